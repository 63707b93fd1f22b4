library(testthat)
library(zev)
test_check("zev")
