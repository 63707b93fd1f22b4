# The whole workflow on a small model, from the level names to the freed
# handle: specification, run, intervals, every getter, then the refusals of
# the freed model. Small enough to run under valgrind.

test_that("a small random-intercept model goes through the whole workflow", {
  h <- two_level_model()
  quietly({
    within(h, "student", "theta", int_matrix(1, 1, 1), 20, "sigma2", "T")
    within(h, "student", "nu", int_matrix(1, 1, 1), 50, "mean", "N")
    between(h, "school", "student", "lambda", int_matrix(0, 1, 1), 1, character(0), "L")
    within(h, "school", "psi", int_matrix(1, 1, 1), 10, "tau2", "P")
  })
  expect_identical(quietly(zcall("RC_zevParm", h)), h)
  p <- zcall("RC_zevGetParms", h)
  expect_identical(colnames(p), "Estimate")
  expect_identical(p[c("sigma2", "mean", "tau2"), "Estimate"], c(sigma2 = 20, mean = 50, tau2 = 10))
  res <- console(value <- zcall("RC_zevRun", h))
  expect_null(res$error)
  expect_identical(value, h)
  expect_match(res$output, "nParms: 3\n", fixed = TRUE)
  lik <- quietly(zcall("CR_zevGetLikelihood", h))
  expect_identical(lik$nParameters, 3L)
  expect_identical(lik$nObservations, 12L)
  # the marginal -2 log-likelihood at the estimates, densely
  est <- free_estimates(quietly(zcall("CR_zevGetEstimates", h)))
  S <- est[["tau2"]] * kronecker(diag(4), matrix(1, 3, 3)) + est[["sigma2"]] * diag(12)
  r <- fixture$math - est[["mean"]]
  dense <- 12 * log(2 * pi) + c(determinant(S)$modulus) + sum(r * solve(S, r))
  expect_equal(lik$deviance, dense, tolerance = 1e-8)
  expect_equal(est[["mean"]], mean(fixture$math), tolerance = 1e-5)
  mats <- quietly(zcall("CR_zevGetMatrices", h))
  expect_identical(lengths(mats), c(2L, 2L))
  expect_identical(quietly(zcall("RC_zevCI", h)), h)
  for (t in quietly(zcall("CR_zevGetEstimates", h))) {
    free <- t$pattern == "free"
    expect_true(all(t$low[free] < t$estimate[free] & t$estimate[free] < t$high[free]), info = t$name[1])
  }
  # the search leaves the run's fit alone
  expect_identical(quietly(zcall("CR_zevGetLikelihood", h)), lik)
  expect_null(zcall("RC_zevFree", h))
  expect_null(quietly(zcall("CR_zevGetLikelihood", h)))
  expect_null(quietly(zcall("RC_zevGetParms", h)))
  expect_identical(console(zcall("RC_zevLikelihood", h))$error, "external zev model does not exist\n")
  expect_identical(console(zcall("RC_zevCI", h))$error, "Could not compute CIs.\n")
})
