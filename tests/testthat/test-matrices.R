# The matrix and parameter entries: the fixtures specified both ways, label
# tables built from R, the build step, and a table of bad arguments.

two_level_by_matrices <- function(tau = "tau2") quietly({
  h <- two_level_model()
  within_matrix(h, "student", "theta", one_by_one(1L), 8, "s2")
  within_matrix(h, "student", "nu", one_by_one(1L), 53, "mu")
  within_matrix(h, "school", "psi", one_by_one(1L), 30, tau)
  between_matrix(h, "school", "student", "lambda", one_by_one(0L), 1, "one")
})

two_level_by_parms <- function(tau = "tau2") quietly({
  h <- two_level_model()
  parm1(h, "var", "student.math", 1, 8, "s2")
  parm1(h, "mean", "student.math", 1, 53, "mu")
  parm1(h, "var", "school.u", 1, 30, tau)
  parm2(h, "reg", "school.u", "student.math", 0, 1, "one")
})

crossed_by_matrices <- function() quietly({
  h <- crossed_model()
  within_matrix(h, "student", "theta", one_by_one(1L), 8, "s2")
  within_matrix(h, "student", "nu", one_by_one(1L), 53, "mu")
  within_matrix(h, "school", "psi", one_by_one(1L), 30, "tau")
  within_matrix(h, "neighbourhood", "psi", one_by_one(1L), 2, "tau")
  between_matrix(h, "school", "student", "lambda", one_by_one(0L), 1, "one")
  between_matrix(h, "neighbourhood", "student", "lambda", one_by_one(0L), 1, "one")
})

crossed_by_parms <- function() quietly({
  h <- crossed_model()
  parm1(h, "var", "student.math", 1, 8, "s2")
  parm1(h, "mean", "student.math", 1, 53, "mu")
  parm1(h, "var", "school.u", 1, 30, "tau")
  parm1(h, "var", "neighbourhood.v", 1, 2, "tau")
  parm2(h, "reg", "school.u", "student.math", 0, 1, "one")
  parm2(h, "reg", "neighbourhood.v", "student.math", 0, 1, "one")
})

test_that("the two-level and crossed fixtures are the same model by matrices and by single parameters", {
  for (make in list(list(two_level_by_matrices, two_level_by_parms), list(crossed_by_matrices, crossed_by_parms))) {
    a <- make[[1]]()
    b <- make[[2]]()
    expect_identical(printed_model(a), printed_model(b))
    expect_identical(console(zcall("RC_zevParm", a)), list(output = "", error = NULL))
    expect_identical(console(zcall("RC_zevParm", b)), list(output = "", error = NULL))
    expect_identical(printed_model(a), printed_model(b))
    zcall("RC_zevFree", a)
    zcall("RC_zevFree", b)
  }
})

test_that("building the label tables gives every cell of a label the first cell's value", {
  a <- crossed_by_matrices()
  b <- crossed_by_parms()
  before <- printed_model(a)
  expect_true(grepl("   2.00000000 \n", before, fixed = TRUE))
  expect_identical(zcall("RC_zevParm", a), a)
  quietly(zcall("RC_zevParm", b))
  after <- printed_model(a)
  # the neighbourhood's psi takes the school's 30
  expect_false(grepl("   2.00000000 \n", after, fixed = TRUE))
  expect_identical(after, sub("   2.00000000 \n", "  30.00000000 \n", before, fixed = TRUE))
  expect_identical(printed_model(b), after)
  # building again changes nothing
  quietly(zcall("RC_zevParm", a))
  expect_identical(printed_model(a), after)
  zcall("RC_zevFree", a)
  zcall("RC_zevFree", b)
})

test_that("a label used on a fixed and on a free cell is reported by the table step", {
  h <- two_level_by_matrices(tau = "one")
  res <- console(h2 <- zcall("RC_zevParm", h))
  expect_identical(res, list(output = "one is used both as a fixed- and free- parameter\n", error = NULL))
  expect_identical(h2, h)
  zcall("RC_zevFree", h)
})

test_that("labels of length 0 are generated, four labels are taken in column-major order", {
  theta <- matrix(c(1L, 1L, 1L, 1L), 2, 2)
  h <- quietly({
    h <- zcall("RC_zevModel", c("student", "school"))
    submodel(h, "school", fixture$schools, etanames = c("u", "w"))
    submodel(h, "student", fixture$students, parents = "school", pids = fixture$school_of,
             ynames = c("math", "read"), y = c(fixture$math, 100 - fixture$math / 2))
  })
  expect_identical(console(within_matrix(h, "student", "theta", theta, c(4, 1, 1, 3), name = "S"))$error, NULL)
  expect_true(grepl("S_1_1 S_1_2 \n\tS_1_2 S_2_2 \n", printed_model(h), fixed = TRUE))
  res <- console(between_matrix(h, "school", "student", "lambda", theta, c(1, 0, 0, 1), c("a", "b", "c", "d"),
                                name = "L"))
  expect_null(res$error)
  expect_true(grepl("a c \n\tb d \n", printed_model(h), fixed = TRUE))
  zcall("RC_zevFree", h)
})

test_that("adding one parameter prints the variable and label first, also when the step refuses", {
  h <- two_level_model()
  res <- console(h2 <- parm1(h, "mean", "student.math", 1, 53, "mu"))
  expect_identical(h2, h)
  expect_true(startsWith(res$output, "variable name: student.math\nlabel: mu\n"))
  expect_null(res$error)
  expect_true(grepl("student_nu", printed_model(h), fixed = TRUE))
  res <- console(h2 <- parm1(h, "var", "pupil.math", 1, 1, "a"))
  expect_identical(h2, h)
  expect_true(startsWith(res$output, "variable name: pupil.math\nlabel: a\n"))
  expect_true(nchar(res$output) > nchar("variable name: pupil.math\nlabel: a\n"))
  expect_null(res$error)
  res <- console(h2 <- parm2(h, "cov", "student.x9", "student.math", 1, 1, "a"))
  expect_identical(h2, h)
  expect_true(nchar(res$output) > 0)
  expect_null(res$error)
  zcall("RC_zevFree", h)
})

test_that("bad matrix and parameter arguments are refused before anything is read", {
  h <- two_level_by_matrices()
  picture <- printed_model(h)
  p2 <- matrix(1L, 1, 1)
  not_within <- "Within Matrix was not created\n"
  not_between <- "Between Matrix was not created\n"
  not_added <- "Parameter was not added\n"
  # the entry's valid arguments, with argument i replaced by v
  call_with <- function(entry, args) function(i, v) {
    args[i] <- list(v)
    function() do.call(zcall, c(list(entry), args))
  }
  w <- call_with("RC_zevWithinMatrix", list(h, "student", "theta", p2, 8, "s", "S"))
  b <- call_with("RC_zevBetweenMatrix", list(h, "school", "student", "lambda", p2, 1, "l", "L"))
  a1 <- call_with("RC_zevAddParm1", list(h, "var", "student.math", 1L, 8, "s2"))
  a2 <- call_with("RC_zevAddParm2", list(h, "reg", "school.u", "student.math", 0L, 1, "one"))
  integer_matrix <- "Argument `pattern` must be an integer matrix.\n"
  cases <- list(
    list(w(4, matrix(1, 1, 1)), integer_matrix, not_within),
    list(w(4, 1L), integer_matrix, not_within),
    list(w(4, array(1L, c(1, 1, 1))), integer_matrix, not_within),
    list(w(4, factor(1)), integer_matrix, not_within),
    list(w(5, 8L), "Argument `values` must be a double vector of at least 1 values.\n", not_within),
    list(w(5, double(0)), "Argument `values` must be a double vector of at least 1 values.\n", not_within),
    list(w(6, c("a", "b")), "Argument `labels` must be a character vector of length 0 or 1.\n", not_within),
    list(w(6, list("a")), "Argument `labels` must be a character vector of length 0 or 1.\n", not_within),
    list(w(2, character(0)), "Argument `level` must be a character vector of at least 1 values.\n", not_within),
    list(w(3, NULL), "Argument `type` must be a character vector of at least 1 values.\n", not_within),
    list(w(7, environment()), "Argument `name` must be a character vector of at least 1 values.\n", not_within),
    list(w(3, "Gamma"), "Gamma is not a valid SEM matrix type\n", not_within),
    list(w(2, "pupil"), "Level `pupil` does not exist.\n", not_within),
    list(b(2, NULL), "Argument `parent level` must be a character vector of at least 1 values.\n", not_between),
    list(b(3, character(0)), "Argument `child level` must be a character vector of at least 1 values.\n",
         not_between),
    list(b(5, c(1L, 0L)), integer_matrix, not_between),
    list(b(6, "1"), "Argument `values` must be a double vector of at least 1 values.\n", not_between),
    list(b(7, c("a", "b", "c")), "Argument `labels` must be a character vector of length 0 or 1.\n", not_between),
    list(b(3, "pupil"), "Level `pupil` does not exist.\n", not_between),
    list(a1(2, character(0)), "Argument `kind` must be a character vector of at least 1 values.\n", not_added),
    list(a1(3, NULL), "Argument `variable` must be a character vector of at least 1 values.\n", not_added),
    list(a1(4, NA_integer_), "Argument `free` must be a whole number, not NA.\n", not_added),
    list(a1(4, "1"), "Argument `free` must be a whole number, not NA.\n", not_added),
    list(a1(5, 8L), "Argument `value` must be a double vector of at least 1 values.\n", not_added),
    list(a1(6, character(0)), "Argument `label` must be a character vector of at least 1 values.\n", not_added),
    list(a2(3, list()), "Argument `first variable` must be a character vector of at least 1 values.\n", not_added),
    list(a2(4, character(0)), "Argument `second variable` must be a character vector of at least 1 values.\n",
         not_added),
    list(a2(5, 0.5), "Argument `free` must be a whole number, not NA.\n", not_added),
    list(a2(6, NULL), "Argument `value` must be a double vector of at least 1 values.\n", not_added),
    list(a2(7, sum), "Argument `label` must be a character vector of at least 1 values.\n", not_added),
    list(a1(5, Inf), "Argument `value` must be finite, not Inf.\n", not_added),
    list(a2(6, NA_real_), "Argument `value` must be finite, not NA.\n", not_added),
    # cells: NA in a pattern, start values that are not finite, found in column-major order
    list(w(4, matrix(NA_integer_, 1, 1)), "Matrix `S`: the pattern holds NA at row 1, column 1.\n", not_within),
    list(w(5, Inf), "Matrix `S`: the value at row 1, column 1 is Inf; values must be finite.\n", not_within),
    list(w(5, NA_real_), "Matrix `S`: the value at row 1, column 1 is NA; values must be finite.\n", not_within),
    list(b(6, NaN), "Matrix `L`: the value at row 1, column 1 is NaN; values must be finite.\n", not_between),
    list(function() {
      within_matrix(h, "student", "theta", matrix(c(1L, 1L, 1L, NA), 2, 2), c(1, 0, -Inf, 1), character(0), "S")
    },
         "Matrix `S`: the value at row 1, column 2 is -Inf; values must be finite.\n", not_within),
    list(function() {
      between_matrix(h, "school", "student", "lambda", matrix(c(0L, NA), 1, 2), c(1, 1), character(0), "L")
    },
         "Matrix `L`: the pattern holds NA at row 1, column 2.\n", not_between)
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    res <- console(case[[1]]())
    expect_identical(res$output, case[[2]], info = i)
    expect_identical(res$error, case[[3]], info = i)
    expect_identical(printed_model(h), picture, info = i)
  }
  zcall("RC_zevFree", h)
})

test_that("a freed model is refused by every matrix and parameter entry", {
  h <- two_level_by_matrices()
  zcall("RC_zevFree", h)
  p1 <- matrix(1L, 1, 1)
  cases <- list(
    list(quote(zcall("RC_zevWithinMatrix", h, "student", "theta", p1, 8, "s", "S")), "Within Matrix was not created\n"),
    list(quote(zcall("RC_zevBetweenMatrix", h, "school", "student", "lambda", p1, 1, "l", "L")),
         "Between Matrix was not created\n"),
    list(quote(zcall("RC_zevAddParm1", h, "var", "student.math", 1L, 8, "s2")), "Parameter was not added\n"),
    list(quote(zcall("RC_zevAddParm2", h, "reg", "school.u", "student.math", 0L, 1, "one")),
         "Parameter was not added\n"),
    list(quote(zcall("RC_zevParm", h)), "Label tables were not built\n"),
    list(quote(zcall("RC_zevHsmx", h)), "Failed to construct matrices\n")
  )
  for (case in cases) {
    res <- console(eval(case[[1]]))
    expect_identical(res, list(output = "Model does not exist\n", error = case[[2]]), info = deparse(case[[1]]))
  }
})

printed_hsmx <- function(h, type) no_addresses(console(zcall("RC_hsmxPrint", h, type, 0L, 0L))$output)

test_that("the build step makes the model-wide matrices, the same for both ways of specifying", {
  types <- c("y", "eta", "theta", "chol_theta", "psi", "chol_psi", "nu", "lambda")
  for (make in list(list(two_level_by_matrices, two_level_by_parms), list(crossed_by_matrices, crossed_by_parms))) {
    a <- make[[1]]()
    b <- make[[2]]()
    expect_identical(printed_hsmx(a, "theta"), "hsmx matrix is NULL\n")
    # the crossed fixture's shared tau starts at 30 and 2: the parameter table says so
    expect_null(console(h2 <- zcall("RC_zevHsmx", a))$error)
    expect_identical(h2, a)
    quietly(zcall("RC_zevHsmx", b))
    # one 1 x 1 block per student
    expect_true(grepl("A->NNZ = 12, A->m = 12, A->n = 12", printed_hsmx(a, "theta"), fixed = TRUE))
    for (type in types) expect_identical(printed_hsmx(a, type), printed_hsmx(b, type), info = type)
    zcall("RC_zevFree", a)
    zcall("RC_zevFree", b)
  }
})

test_that("after the build step nothing more is added and the step does not run again", {
  h <- two_level_by_matrices()
  quietly(zcall("RC_zevHsmx", h))
  picture <- printed_model(h)
  res <- console(within_matrix(h, "student", "nu", one_by_one(1L), 50, "mu"))
  expect_identical(res$error, "Within Matrix was not created\n")
  expect_true(startsWith(res$output, "The model is already built: matrices and parameters can no longer be added.\n"))
  res <- console(parm1(h, "mean", "student.math", 1, 50, "mu"))
  expect_null(res$error)
  expect_identical(res$output, paste0("variable name: student.math\nlabel: mu\n",
                                      "The model is already built: matrices and parameters can no longer be added.\n"))
  expect_identical(console(zcall("RC_zevHsmx", h))$error, "Failed to construct matrices\n")
  expect_identical(printed_model(h), picture)
  expect_identical(console(zcall("RC_zevRun", h))$error,
                   "The model was run once before. Currently, models are not allowed to be re-estimated.\n")
  zcall("RC_zevFree", h)
})

test_that("the build step makes the edge set when it is missing", {
  h <- two_level_model()
  expect_identical(console(zcall("RC_zevHsmx", h)), list(output = "", error = NULL))
  expect_identical(printed_hsmx(h, "nu"), "hsmx matrix is NULL\n")
  expect_true(grepl("Parent: `school`, Child `student`", printed_model(h), fixed = TRUE))
  zcall("RC_zevFree", h)
})

# The two-level random-intercept model with theta and nu labelled as given
# (labels of length 0: generated ones), under the names given.
random_intercept <- function(theta = character(0), nu = character(0), theta_name = "student_theta") quietly({
  h <- two_level_model()
  within_matrix(h, "student", "theta", one_by_one(1L), 20, theta, theta_name)
  within_matrix(h, "student", "nu", one_by_one(1L), 50, nu)
  between_matrix(h, "school", "student", "lambda", one_by_one(0L), 1)
  within_matrix(h, "school", "psi", one_by_one(1L), 10)
})

run_fit <- function(h) {
  res <- console(zcall("RC_zevRun", h))
  expect_null(res$error)
  expect_match(res$output, "Model converged normally\n", fixed = TRUE)
  quietly(zcall("CR_zevGetLikelihood", h))
}

test_that("NA labels count as no label: the cells keep their generated labels", {
  h <- random_intercept()
  plain <- run_fit(h)
  zcall("RC_zevFree", h)
  expect_identical(plain$nParameters, 3L)
  # an empty label is no label either: shared, it would tie theta and nu into one parameter
  for (na in list(NA_character_, NA, "")) {
    h <- random_intercept(theta = na, nu = na)
    expect_true(grepl("student_theta_1_1", printed_model(h), fixed = TRUE))
    expect_true(grepl("student_nu_1_1", printed_model(h), fixed = TRUE))
    expect_false(grepl("NA", printed_model(h), fixed = TRUE))
    fit <- run_fit(h)
    expect_identical(fit$nParameters, 3L, info = deparse(na))
    expect_equal(fit$deviance, plain$deviance, tolerance = 1e-10)
    zcall("RC_zevFree", h)
  }
  # an NA or empty label among given labels, and as the label of a single parameter
  for (none in c(NA_character_, "")) {
    h <- quietly({
      h <- two_level_model()
      within_matrix(h, "student", "theta", one_by_one(1L), 20, "s2")
      parm1(h, "mean", "student.math", 1, 50, none)
      parm2(h, "reg", "school.u", "student.math", 0, 1, none)
      parm1(h, "var", "school.u", 1, 10, none)
    })
    picture <- printed_model(h)
    for (label in c("s2", "student_nu_1_1", "school_student_lambda_1_1", "school_psi_1_1"))
      expect_true(grepl(label, picture, fixed = TRUE), info = label)
    expect_false(grepl("NA", picture, fixed = TRUE))
    fit <- run_fit(h)
    expect_identical(fit$nParameters, 3L, info = deparse(none))
    expect_equal(fit$deviance, plain$deviance, tolerance = 1e-10)
    zcall("RC_zevFree", h)
  }
  labels <- matrix(c("a", NA, "", "d"), 2, 2)
  h <- quietly({
    h <- zcall("RC_zevModel", c("student", "school"))
    submodel(h, "school", fixture$schools, etanames = c("u", "w"))
    submodel(h, "student", fixture$students, parents = "school", pids = fixture$school_of,
             ynames = c("math", "read"), y = c(fixture$math, 100 - fixture$math / 2))
  })
  expect_null(console(within_matrix(h, "student", "theta", matrix(1L, 2, 2), c(4, 1, 1, 3), labels, "S"))$error)
  expect_true(grepl("a S_1_2 \n\tS_1_2 d \n", printed_model(h), fixed = TRUE))
  zcall("RC_zevFree", h)
})

test_that("a matrix named like another matrix of the model is refused, and the model runs as before", {
  h <- random_intercept(theta_name = "v")
  before <- printed_model(h)
  taken <- "The name `v` is already used by the `theta` matrix of level `student`; please choose another name.\n"
  within_failed <- list(error = "Within Matrix was not created\n", line = "Within matrix was not created.\n")
  between_failed <- list(error = "Between Matrix was not created\n", line = "Between matrix was not created.\n")
  cases <- list(
    list(quote(within_matrix(h, "school", "psi", one_by_one(1L), 10, name = "v")), within_failed),
    list(quote(within_matrix(h, "student", "nu", one_by_one(1L), 50, name = "v")), within_failed),
    list(quote(between_matrix(h, "school", "student", "lambda", one_by_one(0L), 1, name = "v")), between_failed)
  )
  for (case in cases) {
    res <- console(eval(case[[1]]))
    expect_identical(res, list(output = paste0(taken, case[[2]]$line), error = case[[2]]$error),
                     info = deparse(case[[1]]))
    expect_identical(printed_model(h), before, info = deparse(case[[1]]))
  }
  # a matrix replaced under its own name is no clash
  res <- console(within_matrix(h, "student", "theta", one_by_one(1L), 20, name = "v"))
  expect_null(res$error)
  expect_identical(res$output, "'theta' matrix exists and will be replaced by a new matrix\n\tAdded `theta` matrix. \n")
  expect_identical(printed_model(h), before)
  fit <- run_fit(h)
  zcall("RC_zevFree", h)
  h <- random_intercept(theta_name = "v")
  expect_identical(run_fit(h), fit)
  zcall("RC_zevFree", h)
})
