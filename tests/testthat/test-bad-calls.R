# Calls with wrong arguments: each prints why and raises the entry's R error
# (or gives the specified result), and the model stays usable.

routine_counts <- function() {
  routines <- getDLLRegisteredRoutines("zev")$.Call
  vapply(routines, function(r) r$numParameters, integer(1))
}

test_that("every entry but RC_zevModel refuses what is not a model handle", {
  counts <- routine_counts()
  for (entry in setdiff(names(counts), "RC_zevModel")) {
    for (bad in list(1, "h", NULL, new("externalptr"))) {
      args <- c(list(entry, bad), rep(list(NULL), counts[[entry]] - 1))
      res <- console(do.call(zcall, args))
      expect_identical(res$error, "Argument is not an external pointer", info = entry)
      expect_identical(res$output, "", info = entry)
    }
  }
})

# The arguments of a valid student submodel of the two-level model, by name.
student_args <- function(h) {
  list(h, "student", 12L, fixture$students, 1L, "school", fixture$school_of, 0L, character(0), 1L,
       "math", fixture$math, 0L, character(0), double(0), 0L, character(0))
}
arg_pos <- c(level = 2, nobs = 3, ids = 4, nparents = 5, pnames = 6, pids = 7, nsibs = 8, snames = 9,
             ny = 10, ynames = 11, y = 12, nx = 13, xnames = 14, x = 15, neta = 16, etanames = 17)

test_that("bad submodel arguments are refused before anything is read", {
  not_created <- "ERROR: Submodel `student` was not created.\n"
  cases <- list(
    list(set = list(level = character(0)), output = "Argument `level` must be a character vector of at least 1 values.\n",
         error = "ERROR: Submodel `` was not created.\n"),
    list(set = list(level = list("student")),
         output = "Argument `level` must be a character vector of at least 1 values.\n",
         error = "ERROR: Submodel `` was not created.\n"),
    list(set = list(nobs = NA_integer_), output = "Argument `nobs` must be a whole number, not NA.\n"),
    list(set = list(nobs = "12"), output = "Argument `nobs` must be a whole number, not NA.\n"),
    list(set = list(nobs = integer(0)), output = "Argument `nobs` must be a whole number, not NA.\n"),
    list(set = list(nx = 2.5), output = "Argument `nx` must be a whole number, not NA.\n"),
    list(set = list(nsibs = NA_real_), output = "Argument `nsibs` must be a whole number, not NA.\n"),
    list(set = list(nobs = 13L), output = "Argument `ids` must be an integer vector of at least 13 values.\n"),
    list(set = list(ids = as.double(fixture$students)),
         output = "Argument `ids` must be an integer vector of at least 12 values.\n"),
    list(set = list(ids = factor(fixture$students)),
         output = "Argument `ids` must be an integer vector of at least 12 values.\n"),
    list(set = list(pnames = character(0)),
         output = "Argument `parent levels` must be a character vector of at least 1 values.\n"),
    list(set = list(pids = fixture$school_of[-1]),
         output = "Argument `parent ids` must be an integer vector of at least 12 values.\n"),
    list(set = list(nparents = 2L, pnames = c("school", "school")),
         output = "Argument `parent ids` must be an integer vector of at least 24 values.\n"),
    list(set = list(nsibs = 1L), output = "Argument `sibling levels` must be a character vector of at least 1 values.\n"),
    list(set = list(ynames = NULL), output = "Argument `y names` must be a character vector of at least 1 values.\n"),
    list(set = list(y = as.integer(fixture$math)),
         output = "Argument `y` must be a double vector of at least 12 values.\n"),
    list(set = list(y = fixture$math[1:11]), output = "Argument `y` must be a double vector of at least 12 values.\n"),
    list(set = list(nx = 1L, xnames = "ses"), output = "Argument `x` must be a double vector of at least 12 values.\n"),
    list(set = list(neta = 2L, etanames = "e"),
         output = "Argument `latent names` must be a character vector of at least 2 values.\n"),
    list(set = list(etanames = environment()), output = "Argument `latent names` must be a character vector.\n"),
    # counts the engine refuses
    list(set = list(nobs = -1L), output = "Level `student`: the number of observations must not be negative (-1).\n"),
    list(set = list(ny = -2L), output = "Level `student`: the number of dependent variables must not be negative (-2).\n"),
    list(set = list(ids = c(0:10, 0L)), output = "ID value 0 is duplicated.\nThe value is present at locations 0 and 11\n"),
    list(set = list(pnames = "student"), output = "Level `student` cannot be its own parent.\n"),
    # data the engine refuses: infinite values (NaN is a missing value)
    list(set = list(y = replace(fixture$math, 5, Inf)),
         output = paste0("Value Inf of variable `math` at level `student` is not valid.\n",
                         "The value is present at observation number 4\n")),
    list(set = list(nx = 1L, xnames = "ses", x = c(NaN, 1:10, -Inf)),
         output = paste0("Value -Inf of variable `ses` at level `student` is not valid.\n",
                         "The value is present at observation number 11\n"))
  )
  h <- quietly(zcall("RC_zevModel", c("student", "school")))
  quietly(submodel(h, "school", fixture$schools, etanames = "u"))
  for (case in cases) {
    args <- student_args(h)
    for (name in names(case$set)) args[arg_pos[[name]]] <- list(case$set[[name]])
    res <- console(do.call(zcall, c(list("RC_zevSubmodel"), args)))
    label <- deparse(case$set)
    expect_identical(res$output, case$output, info = label)
    expect_identical(res$error, if (is.null(case$error)) not_created else case$error, info = label)
  }
  # none of them gave the level a submodel
  res <- console(do.call(zcall, c(list("RC_zevSubmodel"), student_args(h))))
  expect_identical(res$output, "Submodel for level `student` was created.\n")
  zcall("RC_zevFree", h)
})

test_that("bad virtual-level arguments are refused and the model keeps what it had", {
  h <- quietly(zcall("RC_zevModel", c("A", "B")))
  quietly(zcall("RC_zevVirtuals", h, list(v = c("A", "B"))))
  failed <- "Aliases were not created\n"
  ids_failed <- "Virtual level `v` was not created, please check your data and try again\n"
  cases <- list(
    list(call = quote(zcall("RC_zevVirtuals", h, c(v = "A"))),
         output = "Argument `virtual levels` must be a named list.\n", error = failed),
    list(call = quote(zcall("RC_zevVirtuals", h, list(v = list("A")))),
         output = "Argument `member levels` must be a character vector.\n", error = failed),
    list(call = quote(zcall("RC_zevVirtuals", h, list(w = c("A", "C")))),
         output = paste0("Virtual levels were specified earlier\nCreating virtual `w` with 2 aliases\n",
                         "Level `C` does not exist.\n`C` does not exist as a level in the model:\n"),
         error = failed),
    list(call = quote(zcall("RC_zevVirtualids", h, "v", NA_integer_, 1:2)),
         output = "Argument `n` must be a whole number, not NA.\n", error = ids_failed),
    list(call = quote(zcall("RC_zevVirtualids", h, "v", -1L, 1:2)),
         output = "Argument `n` must not be negative.\n", error = ids_failed),
    list(call = quote(zcall("RC_zevVirtualids", h, "v", 3L, 1:2)),
         output = "Argument `ids` must be an integer vector of at least 3 values.\n", error = ids_failed),
    list(call = quote(zcall("RC_zevVirtualids", h, "v", 2L, c(1, 2))),
         output = "Argument `ids` must be an integer vector of at least 2 values.\n", error = ids_failed),
    list(call = quote(zcall("RC_zevVirtualids", h, character(0), 2L, 1:2)),
         output = "Argument `virtual level` must be a character vector of at least 1 values.\n",
         error = "Virtual level `` was not created, please check your data and try again\n"),
    list(call = quote(zcall("RC_zevVirtualids", h, "w", 2L, 1:2)),
         output = "Virtual level w does not exist.\n",
         error = "Virtual level `w` was not created, please check your data and try again\n"),
    list(call = quote(zcall("RC_zevVirtualids", h, "v", 2L, c(1L, -4L))),
         output = "ID value for observation number 1 is not valid\n", error = ids_failed)
  )
  for (case in cases) {
    res <- console(eval(case$call))
    expect_identical(res$output, case$output, info = deparse(case$call))
    expect_identical(res$error, case$error, info = deparse(case$call))
  }
  # the virtual level set earlier is still there
  expect_identical(console(zcall("RC_zevVirtualids", h, "v", 2L, 1:2))$output, "Virtual level `v` was created\n")
  zcall("RC_zevFree", h)
})

test_that("a freed model is refused by every structure entry, and freeing again does nothing", {
  h <- quietly(zcall("RC_zevModel", c("A", "B")))
  expect_null(zcall("RC_zevFree", h))
  cases <- list(
    list(call = quote(zcall("RC_zevFree", h)), output = "", error = NULL),
    list(call = quote(zcall("RC_zevVirtuals", h, list(v = "A"))), output = "Model does not exist\n",
         error = "Aliases were not created\n"),
    list(call = quote(zcall("RC_zevVirtualids", h, "v", 1L, 1L)), output = "Model does not exist\n",
         error = "Virtual level `v` was not created, please check your data and try again\n"),
    list(call = quote(submodel(h, "A", 1:2)), output = "Model, name and ids must be provided.\n",
         error = "ERROR: Submodel `A` was not created.\n")
  )
  for (case in cases) {
    res <- console(eval(case$call))
    expect_identical(res$output, case$output, info = deparse(case$call))
    expect_identical(res$error, case$error, info = deparse(case$call))
  }
})

test_that("infinite data and cells that are NA or not finite are refused, and the model then runs to the same fit", {
  ref <- fixture_model("ri")
  quietly(zcall("RC_zevRun", ref))
  ref_fit <- quietly(zcall("CR_zevGetLikelihood", ref))
  ref_est <- free_estimates(quietly(zcall("CR_zevGetEstimates", ref)))
  zcall("RC_zevFree", ref)

  d <- fixture_data("ri")
  h <- quietly(zcall("RC_zevModel", c("obs", "cluster")))
  obs <- function(y = d$y, x = d$x) {
    submodel(h, "obs", d$id, parents = "cluster", pids = d$cluster, ynames = "y", y = y, xnames = "x", x = x)
  }
  refusals <- list(
    list(quote(obs(y = replace(d$y, 3, -Inf))), "ERROR: Submodel `obs` was not created.\n"),
    list(quote(obs(x = replace(d$x, nrow(d), Inf))), "ERROR: Submodel `obs` was not created.\n"),
    list(quote(within(h, "obs", "theta", int_matrix(1, 1, 1), Inf, "theta", "T")), "Within Matrix was not created\n"),
    list(quote(within(h, "obs", "nu", int_matrix(NA, 1, 1), 0, "nu", "N")), "Within Matrix was not created\n"),
    list(quote(between(h, "cluster", "obs", "lambda", int_matrix(0, 1, 1), NaN, character(0), "L_cluster")),
         "Between Matrix was not created\n")
  )
  for (r in refusals[1:2]) expect_identical(console(eval(r[[1]]))$error, r[[2]], info = deparse(r[[1]]))
  quietly(obs())
  quietly(group_level(h, "cluster", d$cluster, "u"))
  for (r in refusals[3:5]) expect_identical(console(eval(r[[1]]))$error, r[[2]], info = deparse(r[[1]]))
  quietly({
    within(h, "obs", "theta", int_matrix(1, 1, 1), 1, "theta", "T")
    within(h, "obs", "nu", int_matrix(1, 1, 1), 0, "nu", "N")
    within(h, "obs", "kappa", int_matrix(1, 1, 1), 0, "kappa", "K")
    between(h, "cluster", "obs", "lambda", int_matrix(0, 1, 1), 1, character(0), "L_cluster")
    within(h, "cluster", "psi", int_matrix(1, 1, 1), 1, "psi_cluster", "P_cluster")
  })
  expect_no_warning(quietly(zcall("RC_zevRun", h)))
  expect_equal(quietly(zcall("CR_zevGetLikelihood", h)), ref_fit, tolerance = 1e-12)
  est <- free_estimates(quietly(zcall("CR_zevGetEstimates", h)))
  expect_equal(est[names(ref_est)], ref_est, tolerance = 1e-12)
  zcall("RC_zevFree", h)
})
