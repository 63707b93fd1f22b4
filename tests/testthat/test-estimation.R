# Likelihood, estimation and interval entries with the free-parameter and fit
# getters: their refusals, and the fixture models estimated from R against the
# reference packages' maximum-likelihood fits.

not_run <- paste0("Model has not been properly constructed or run\n",
                  "Please make sure that the parameters were properly estimated.\n")

available <- function(entry) {
  h <- two_level_model()
  on.exit(zcall("RC_zevFree", h))
  res <- console(zcall(entry, h))
  is.null(res$error) || !grepl("is not available yet", res$error)
}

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
  skip_if_not(available("RC_zevRun"), "estimation is not built")
  expect_false(is.null(console(zcall("RC_zevRun", h))$error))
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
  skip_if_not(available("RC_zevCI"), "intervals are not built")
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
