# What the package leaves in the R session: everything it prints reaches R's
# console, and its runs neither draw from nor reseed R's random numbers.

test_that("a line that the matrix library prints is seen by capture.output", {
  h <- quietly({
    h <- zcall("RC_zevModel", c("student", "school"))
    submodel(h, "school", fixture$schools, etanames = "u")
    submodel(h, "student", fixture$students, parents = "school", pids = fixture$school_of,
             ynames = c("math", "read"), y = c(fixture$math, rev(fixture$math)))
  })
  res <- console(within(h, "student", "theta", int_matrix(1, 2, 2), diag(2), c("a", "b", "c", "d"), "S"))
  expect_identical(res, list(
    output = paste0("Label matrix is not symmetric.\n", "Element [1, 0] = b\n", "Element [0, 1] = c\n",
                    "Covariance matrix must be symmetric\n", "Please check the label matrix for symmetry\n",
                    "Covariance matrix is not symmetric\n", "Within matrix was not created.\n"),
    error = "Within Matrix was not created\n"))
  zcall("RC_zevFree", h)
})

test_that("a run and an interval search leave R's random numbers as they were", {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", saved, envir = globalenv()))
  h <- fixture_model("ri")
  set.seed(38)
  seed <- get(".Random.seed", envir = globalenv())
  quietly(zcall("RC_zevRun", h))
  expect_identical(get(".Random.seed", envir = globalenv()), seed)
  quietly(zcall("RC_zevCI", h))
  expect_identical(get(".Random.seed", envir = globalenv()), seed)
  # nor do they start R's generator when the session has not
  rm(".Random.seed", envir = globalenv())
  g <- fixture_model("ri")
  quietly(zcall("RC_zevRun", g))
  quietly(zcall("RC_zevCI", g))
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  zcall("RC_zevFree", h)
  zcall("RC_zevFree", g)
})
