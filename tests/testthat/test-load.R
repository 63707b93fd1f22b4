test_that("the native library is loaded with its routine table", {
  dll <- getLoadedDLLs()[["zev"]]
  expect_false(is.null(dll))
  expect_true(is.list(getDLLRegisteredRoutines(dll)$.Call))
})
