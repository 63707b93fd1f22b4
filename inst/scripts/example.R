# The package's main job: simulates pupils in schools, specifies a random-
# intercept model with a covariate through the entry points, estimates it and
# prints the estimates, the fit and the profile-likelihood intervals.
lib <- Sys.getenv("ZEV_LIB")
library(zev, lib.loc = if (nzchar(lib)) lib else NULL)
zcall <- function(entry, ...) .Call(entry, ..., PACKAGE = "zev")
quiet <- function(expr) invisible(utils::capture.output(expr))

# 40 schools of 5 to 15 pupils: score = 50 + 4 ses + school effect + noise.
set.seed(20261214)
schools <- 40
size <- sample(5:15, schools, replace = TRUE)
school <- rep(seq_len(schools), size)
n <- length(school)
ses <- round(rnorm(n), 3)
score <- round(50 + 4 * ses + rnorm(schools, sd = 3)[school] + rnorm(n, sd = 5), 2)
cat(sprintf("Simulated %d pupils in %d schools\n", n, schools))

one <- matrix(1L, 1, 1)
h <- NULL
quiet({
  h <- zcall("RC_zevModel", c("pupil", "school"))
  zcall("RC_zevSubmodel", h, "school", schools, seq_len(schools), 0L, character(0), integer(0), 0L, character(0),
        0L, character(0), double(0), 0L, character(0), double(0), 1L, "u")
  zcall("RC_zevSubmodel", h, "pupil", n, seq_len(n) - 1L, 1L, "school", school, 0L, character(0),
        1L, "score", score, 1L, "ses", ses, 0L, character(0))
})

# Runs one step on the model. A step that refuses with an R error is reported
# with its message; the example then stops, or, for the interval search, goes
# on and prints the estimates without intervals.
step <- function(what, entry, stop = TRUE) {
  res <- NULL
  quiet(res <- tryCatch({
    zcall(entry, h)
    NULL
  }, error = conditionMessage))
  if (!is.null(res)) {
    cat(sprintf("%s is not possible in this build: %s", what, res))
    if (stop) {
      zcall("RC_zevFree", h)
      quit(save = "no", status = 0)
    }
  }
  is.null(res)
}
given <- tryCatch({
  quiet({
    zcall("RC_zevWithinMatrix", h, "pupil", "theta", one, 25, "residual", "Theta")
    zcall("RC_zevWithinMatrix", h, "pupil", "nu", one, mean(score), "intercept", "Nu")
    zcall("RC_zevWithinMatrix", h, "pupil", "kappa", one, 0, "ses", "Kappa")
    zcall("RC_zevBetweenMatrix", h, "school", "pupil", "lambda", matrix(0L, 1, 1), 1, "one", "Lambda")
    zcall("RC_zevWithinMatrix", h, "school", "psi", one, 4, "school", "Psi")
  })
  NULL
}, error = conditionMessage)
if (!is.null(given)) {
  cat(sprintf("Model matrices cannot be given in this build: %s", given))
  zcall("RC_zevFree", h)
  quit(save = "no", status = 0)
}

invisible(step("Estimation", "RC_zevRun"))
fit <- NULL
quiet(fit <- zcall("CR_zevGetLikelihood", h))
intervals <- step("Interval search", "RC_zevCI", stop = FALSE)
tables <- NULL
quiet(tables <- zcall("CR_zevGetEstimates", h))

cat(if (intervals) "\nEstimates with 95% profile-likelihood intervals\n" else "\nEstimates\n")
rows <- do.call(rbind, lapply(tables, function(t) {
  free <- t$pattern == "free"
  rows <- data.frame(parameter = t$labels[free], matrix = t$name[free], estimate = t$estimate[free],
                     lower = t$low[free], upper = t$high[free])
  if (intervals) rows else rows[1:3]
}))
print(rows, row.names = FALSE, digits = 6)
cat(sprintf("\nDeviance %.4f  AIC %.4f  BIC %.4f  (%d parameters, %d observed values)\n", fit$deviance, fit$aic,
            fit$bic, fit$nParameters, fit$nObservations))
invisible(zcall("RC_zevFree", h))
