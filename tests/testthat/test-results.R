# The matrix and estimate getters and the model-wide matrix printer, on models
# that have no matrices yet (the matrix entries come later): what they print,
# what they return, and their refusals of freed and unbuilt models.

not_built <- "Model has not been properly constructed or run. \n"
not_estimated <- "Please make sure that the parameters were properly estimated.\n"

test_that("a freed model is refused by the getters and the printer", {
  h <- two_level_model()
  zcall("RC_zevFree", h)
  for (entry in c("CR_zevGetMatrices", "CR_zevGetEstimates")) {
    res <- console(value <- zcall(entry, h))
    expect_identical(res, list(output = "Model does not exist\n", error = NULL), info = entry)
    expect_null(value)
  }
  res <- console(value <- zcall("RC_hsmxPrint", h, "nu", 0L, 0L))
  expect_identical(res$output, "Model does not exist\n")
  expect_null(value)
})

test_that("before the edge step there is nothing to list", {
  h <- two_level_model()
  res <- console(value <- zcall("CR_zevGetMatrices", h))
  expect_identical(res$output, not_built)
  expect_null(value)
  res <- console(value <- zcall("CR_zevGetEstimates", h))
  expect_identical(res$output, paste0(not_built, not_estimated))
  expect_null(value)
  zcall("RC_zevFree", h)
})

test_that("a model with edges and no matrices lists two empty lists and no tables", {
  h <- crossed_model()
  quietly(zcall("RC_zevEdge", h))
  res <- console(value <- zcall("CR_zevGetMatrices", h))
  expect_identical(res$output, "count cov: 0, others: 0\n")
  expect_identical(value, list(list(), list()))
  res <- console(value <- zcall("CR_zevGetEstimates", h))
  expect_identical(res$output, "")
  expect_identical(value, list())
  zcall("RC_zevFree", h)
})

test_that("the model-wide matrix printer names unknown types and missing matrices", {
  h <- two_level_model()
  quietly(zcall("RC_zevEdge", h))
  res <- console(value <- zcall("RC_hsmxPrint", h, "nu", 0L, 0L))
  expect_identical(res, list(output = "hsmx matrix is NULL\n", error = NULL))
  expect_null(value)
  expect_identical(console(zcall("RC_hsmxPrint", h, "mu", 1, 2))$output, "mu is not a valid SEM matrix type\n")
  expect_identical(console(zcall("RC_hsmxPrint", h, factor("theta"), 0L, 0L))$output, "hsmx matrix is NULL\n")
  expect_identical(console(zcall("RC_hsmxPrint", h, character(0), 0L, 0L))$output,
                   "Argument `type` must be a character vector of at least 1 values.\n")
  expect_identical(console(zcall("RC_hsmxPrint", h, "nu", "a", 0L))$output,
                   "Argument `i` must be a whole number, not NA.\n")
  expect_identical(console(zcall("RC_hsmxPrint", h, "nu", 0L, NULL))$output,
                   "Argument `j` must be a whole number, not NA.\n")
  zcall("RC_zevFree", h)
})
