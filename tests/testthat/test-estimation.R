# Likelihood, estimation and interval entries with the free-parameter and fit
# getters: their refusals, and the fixture models estimated from R against the
# reference packages' maximum-likelihood fits.

not_run <- paste0("Model has not been properly constructed or run\n",
                  "Please make sure that the parameters were properly estimated.\n")

test_that("a freed model is refused by every entry", {
  h <- two_level_model()
  zcall("RC_zevFree", h)
  expect_identical(console(zcall("RC_zevLikelihood", h)),
                   list(output = "", error = "external zev model does not exist\n"))
  res <- console(value <- zcall("RC_zevComputeLikelihood", h))
  expect_identical(res, list(output = "Model does not exist\n", error = NULL))
  expect_identical(value, h)
  for (entry in c("RC_zevGetParms", "CR_zevGetLikelihood")) {
    res <- console(value <- zcall(entry, h))
    expect_identical(res, list(output = "Model does not exist\n", error = NULL), info = entry)
    expect_null(value)
  }
  res <- console(zcall("RC_zevRun", h))
  expect_identical(res$error, "One or more aspect of model specification is incorrect\n")
  expect_identical(console(zcall("RC_zevCI", h)),
                   list(output = "Model does not exist\n", error = "Could not compute CIs.\n"))
})

test_that("entries refuse a model whose earlier steps have not run", {
  h <- two_level_model()
  expect_identical(console(zcall("RC_zevLikelihood", h)),
                   list(output = "The model matrices have not been built.\n",
                        error = "Could not construct likelihood\n"))
  res <- console(value <- zcall("RC_zevComputeLikelihood", h))
  expect_identical(res, list(output = "The likelihood has not been constructed.\n", error = NULL))
  expect_identical(value, h)
  res <- console(value <- zcall("RC_zevGetParms", h))
  expect_identical(res, list(output = "The parameter labels have not been collected.\n", error = NULL))
  expect_null(value)
  res <- console(value <- zcall("CR_zevGetLikelihood", h))
  expect_identical(res, list(output = not_run, error = NULL))
  expect_null(value)
  dash <- paste0(strrep("-", 78), "\n")
  expect_identical(console(zcall("RC_zevCI", h)), list(
    output = paste0(dash, "Estimating model confidence intervals\n", dash, "\n",
                    "It appears that you are trying to compute CIs before estimating parameters\n",
                    "Please estimate model parameters using zevRun() before invoking zevCI()\n"),
    error = "Could not compute CIs.\n"))
  zcall("RC_zevFree", h)
})

test_that("any other first argument is refused", {
  for (entry in c("RC_zevLikelihood", "RC_zevComputeLikelihood", "RC_zevRun", "RC_zevCI", "RC_zevGetParms",
                  "CR_zevGetLikelihood"))
    expect_identical(console(zcall(entry, 1))$error, "Argument is not an external pointer", info = entry)
})

fit_names <- c("deviance", "nParameters", "nObservations", "aic", "bic")
estimate_names <- c("type", "name", "parent", "child", "nrows", "ncols", "length", "pnum", "cnum", "i", "j", "to",
                    "from", "pattern", "labels", "estimate", "low", "high")
matrix_names <- c("type", "name", "nrow", "ncol", "values", "free", "labels", "rownames", "colnames")

# The fixture's reference estimates under the labels that fixture_model gives.
reference_estimates <- function(name, fit) {
  keep <- setdiff(names(fit), c("deviance", "nobs", "k", "aic", "bic", "converged", "lw1", "lb1"))
  fit[keep]
}

for (name in c("ri", "crossed", "three", "slope", "factor")) {
  test_that(paste("the", name, "fixture estimated from R reaches the reference fit"), {
    fit <- fixture_fit(name)
    h <- fixture_model(name)
    res <- console(value <- zcall("RC_zevRun", h))
    expect_null(res$error)
    expect_identical(value, h)
    expect_match(res$output, "Model converged normally\n", fixed = TRUE)
    lik <- quietly(zcall("CR_zevGetLikelihood", h))
    expect_named(lik, fit_names)
    expect_type(lik$deviance, "double")
    expect_type(lik$nParameters, "integer")
    expect_type(lik$nObservations, "integer")
    expect_equal(lik$deviance, fit[["deviance"]], tolerance = 1e-5, scale = 1)
    expect_identical(lik$nObservations, as.integer(fit[["nobs"]]))
    expect_identical(lik$nParameters, as.integer(fit[["k"]]))
    expect_equal(lik$aic, lik$deviance + 2 * lik$nParameters, tolerance = 1e-12)
    expect_equal(lik$bic, lik$deviance + lik$nParameters * log(lik$nObservations), tolerance = 1e-12)
    tables <- quietly(zcall("CR_zevGetEstimates", h))
    expect_null(names(tables))
    for (t in tables) {
      expect_named(t, estimate_names)
      n <- t$length
      expect_true(all(lengths(t[c(1:4, 8:18)]) == n))
      expect_true(all(lengths(t[5:7]) == 1))
      expect_type(t$estimate, "double")
      expect_type(t$i, "integer")
    }
    ref <- reference_estimates(name, fit)
    est <- free_estimates(tables)
    expect_setequal(names(est), names(ref))
    expect_equal(est[names(ref)], ref, tolerance = 1e-4, scale = 1)
    mats <- quietly(zcall("CR_zevGetMatrices", h))
    expect_length(mats, 2)
    for (m in c(mats[[1]], mats[[2]])) {
      expect_named(m, matrix_names)
      expect_length(m$values, m$nrow * m$ncol)
      expect_type(m$free, "logical")
    }
    expect_true(all(vapply(mats[[1]], function(m) m$type, "") == "Symm"))
    # the model is estimated once, and its likelihood set up once
    expect_identical(console(zcall("RC_zevLikelihood", h)),
                     list(output = "The likelihood has been constructed before.\n",
                          error = "Could not construct likelihood\n"))
    res <- console(zcall("RC_zevRun", h))
    expect_identical(res$error,
                     "The model was run once before. Currently, models are not allowed to be re-estimated.\n")
    expect_identical(quietly(zcall("CR_zevGetLikelihood", h)), lik)
    zcall("RC_zevFree", h)
  })
}

test_that("the step-by-step route evaluates the likelihood that a run starts from", {
  h <- fixture_model("ri")
  expect_identical(quietly(zcall("RC_zevParm", h)), h)
  p <- zcall("RC_zevGetParms", h)
  expect_true(is.matrix(p) && is.double(p))
  expect_identical(colnames(p), "Estimate")
  expect_identical(p[c("theta", "nu", "kappa", "psi_cluster"), "Estimate"],
                   c(theta = 1, nu = 0, kappa = 0, psi_cluster = 1))
  quietly(zcall("RC_zevHsmx", h))
  res <- console(value <- zcall("RC_zevLikelihood", h))
  expect_null(res$error)
  expect_match(res$output, "Likelihood constructed\n", fixed = TRUE)
  expect_identical(value, h)
  expect_identical(console(value <- zcall("RC_zevComputeLikelihood", h)), list(output = "", error = NULL))
  expect_identical(value, h)
  expect_identical(console(zcall("RC_zevLikelihood", h))$error, "Could not construct likelihood\n")
  # built but not run: no fit
  res <- console(value <- zcall("CR_zevGetLikelihood", h))
  expect_identical(res, list(output = not_run, error = NULL))
  expect_null(value)
  zcall("RC_zevFree", h)
})

test_that("a model without free labels lists none", {
  h <- two_level_model()
  quietly(zcall("RC_zevEdge", h))
  quietly(zcall("RC_zevParm", h))
  p <- zcall("RC_zevGetParms", h)
  expect_identical(dim(p), c(0L, 1L))
  expect_identical(colnames(p), "Estimate")
  zcall("RC_zevFree", h)
})

test_that("the random-intercept intervals are the reference profile intervals", {
  ci <- utils::read.csv(test_path("..", "fixtures", "ri_profile.csv"))
  h <- fixture_model("ri")
  quietly(zcall("RC_zevRun", h))
  res <- console(value <- zcall("RC_zevCI", h))
  expect_null(res$error)
  expect_identical(value, h)
  tables <- quietly(zcall("CR_zevGetEstimates", h))
  low <- high <- c()
  for (t in tables) {
    free <- t$pattern == "free"
    low[t$labels[free]] <- t$low[free]
    high[t$labels[free]] <- t$high[free]
  }
  expect_equal(unname(low[ci$name]), ci$lower, tolerance = 1e-6, scale = 1)
  expect_equal(unname(high[ci$name]), ci$upper, tolerance = 1e-6, scale = 1)
  zcall("RC_zevFree", h)
})

# The twelve students' random-intercept model with the scores multiplied by
# scale and every start value 1.
scaled_scores <- function(scale) quietly({
  h <- two_level_model(fixture$math * scale)
  within_matrix(h, "student", "theta", one_by_one(1L), 1, "s2")
  within_matrix(h, "student", "nu", one_by_one(1L), 1, "mu")
  between_matrix(h, "school", "student", "lambda", one_by_one(0L), 1)
  within_matrix(h, "school", "psi", one_by_one(1L), 1, "tau")
})

test_that("a run that does not converge normally warns with the console's reason; a converged one does not", {
  advice <- paste0("Model may not be identified. Try:\n(1) Different start values\n(2) Fewer free parameters\n",
                   "(3) Fewer levels/random-effects")
  cases <- list(
    list(scale = 1, warning = NULL, console = "Model converged normally\n"),
    list(scale = 1e8, warning = paste0("Model failed to converge (2): ", advice),
         console = paste0("Model failed to converge (2): ", advice, "\n")),
    list(scale = 1e200, warning = "Failed to begin estimation\nTry different start values",
         console = "Failed to begin estimation\nTry different start values\n")
  )
  for (case in cases) {
    h <- scaled_scores(case$scale)
    out <- NULL
    run <- function() out <<- paste0(utils::capture.output(value <- zcall("RC_zevRun", h)), "\n", collapse = "")
    if (is.null(case$warning)) expect_no_warning(run()) else expect_warning(run(), case$warning, fixed = TRUE)
    expect_true(grepl(case$console, out, fixed = TRUE), info = case$scale)
    # the run still returns normally with its estimates and the fit list
    lik <- quietly(zcall("CR_zevGetLikelihood", h))
    expect_named(lik, fit_names)
    expect_identical(lik$nParameters, 3L)
    expect_identical(lik$nObservations, 12L)
    expect_length(quietly(zcall("CR_zevGetEstimates", h)), 4)
    zcall("RC_zevFree", h)
  }
})

test_that("a run without a finite -2 log-likelihood gives a fit list of NAs; one that has it, its numbers", {
  h <- scaled_scores(1e200)
  suppressWarnings(quietly(zcall("RC_zevRun", h)))
  lik <- quietly(zcall("CR_zevGetLikelihood", h))
  expect_identical(lik, list(deviance = NA_real_, nParameters = 3L, nObservations = 12L, aic = NA_real_,
                             bic = NA_real_))
  zcall("RC_zevFree", h)
  # not converged, but every number comes from an evaluation
  h <- scaled_scores(1e8)
  suppressWarnings(quietly(zcall("RC_zevRun", h)))
  lik <- quietly(zcall("CR_zevGetLikelihood", h))
  expect_true(is.finite(lik$deviance))
  expect_equal(lik$aic, lik$deviance + 6, tolerance = 1e-12)
  zcall("RC_zevFree", h)
})

test_that("a warning turned into an error leaves the model whole", {
  old <- options(warn = 2)
  on.exit(options(old))
  h <- scaled_scores(1e200)
  res <- console(zcall("RC_zevRun", h))
  expect_match(res$error, "Failed to begin estimation", fixed = TRUE)
  expect_true(is.na(quietly(zcall("CR_zevGetLikelihood", h))$deviance))
  expect_null(zcall("RC_zevFree", h))
})
