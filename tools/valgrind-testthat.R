# Runs one testthat file against the package installed in $ZEV_LIB; meant to
# run under valgrind (R -d valgrind), which then decides on memory errors.
suppressMessages(library(testthat))
library(zev, lib.loc = Sys.getenv("ZEV_LIB"))
file <- commandArgs(trailingOnly = TRUE)[1]
res <- as.data.frame(test_file(file, reporter = "summary", load_package = "none"))
failed <- sum(res$failed) + sum(res$error)
cat(sprintf("%s under valgrind: %d expectations, %d failing\n", basename(file), sum(res$passed) + failed, failed))
quit(status = if (failed > 0) 1 else 0)
