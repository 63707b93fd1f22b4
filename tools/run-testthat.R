# Runs tests/testthat against the package installed in $ZEV_LIB and prints
# "N passed, N failed".
suppressMessages(library(testthat))
lib <- Sys.getenv("ZEV_LIB")
library(zev, lib.loc = lib)
res <- as.data.frame(test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE,
                              load_package = "none"))
passed <- sum(res$passed)
failed <- sum(res$failed) + sum(res$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
