# Times this package side by side with lme4 (random-effects models) and
# lavaan (two-level SEM) on the same simulated data at growing sizes, and
# prints each fit's -2 log-likelihood, its time and the time ratio to this
# package. Usage (from the repository root, after installing the package):
#   ZEV_LIB=<library> Rscript bench/bench.R [sizes...]
# Sizes are numbers of observations; the default is 1000 10000 100000.
suppressPackageStartupMessages({
  lib <- Sys.getenv("ZEV_LIB")
  library(zev, lib.loc = if (nzchar(lib)) lib else NULL)
  library(lme4)
  library(lavaan)
})

zcall <- function(entry, ...) .Call(entry, ..., PACKAGE = "zev")

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1000, 10000, 100000)

# Observations y = 1 + 0.5 x + random intercepts + e, in groups of about 10
# (two-level), 10 classes of 10 in each school (three-level), or two crossed
# groupings of n / 10 and n / 20 units (crossed).
simulate <- function(design, n) {
  x <- round(rnorm(n), 4)
  if (design == "two-level") {
    g <- list(cluster = sample(n %/% 10, n, replace = TRUE))
  } else if (design == "three-level") {
    class <- sample(n %/% 10, n, replace = TRUE)
    g <- list(class = class, school = (class - 1L) %/% 10L + 1L)
  } else {
    g <- list(a = sample(n %/% 10, n, replace = TRUE), b = sample(n %/% 20, n, replace = TRUE))
  }
  sds <- c(cluster = 0.8, class = 0.6, school = 0.9, a = 0.8, b = 0.5)
  y <- 1 + 0.5 * x + rnorm(n, sd = 0.6)
  for (k in names(g)) y <- y + rnorm(max(g[[k]]), sd = sds[[k]])[g[[k]]]
  data.frame(id = seq_len(n) - 1L, as.data.frame(g), x = x, y = round(y, 4))
}

one <- function(n) matrix(1L, 1, 1)

# The random-intercept model with the covariate, through the entry points:
# observations on level "obs", one latent intercept per grouping level.
zev_fit <- function(d, groups) {
  out <- utils::capture.output({
    h <- zcall("RC_zevModel", c("obs", groups))
    for (k in groups) {
      ids <- as.integer(sort(unique(d[[k]])))
      zcall("RC_zevSubmodel", h, k, length(ids), ids, 0L, character(0), integer(0), 0L, character(0), 0L,
            character(0), double(0), 0L, character(0), double(0), 1L, paste0("u_", k))
    }
    pids <- as.integer(unlist(d[groups], use.names = FALSE))
    zcall("RC_zevSubmodel", h, "obs", nrow(d), d$id, length(groups), groups, pids, 0L, character(0), 1L, "y", d$y,
          1L, "x", d$x, 0L, character(0))
    zcall("RC_zevWithinMatrix", h, "obs", "theta", one(), 1, "theta", "T")
    zcall("RC_zevWithinMatrix", h, "obs", "nu", one(), 0, "nu", "N")
    zcall("RC_zevWithinMatrix", h, "obs", "kappa", one(), 0, "kappa", "K")
    for (k in groups) {
      zcall("RC_zevBetweenMatrix", h, k, "obs", "lambda", matrix(0L, 1, 1), 1, character(0), paste0("L_", k))
      zcall("RC_zevWithinMatrix", h, k, "psi", one(), 1, paste0("psi_", k), paste0("P_", k))
    }
    zcall("RC_zevRun", h)
    fit <- zcall("CR_zevGetLikelihood", h)
    zcall("RC_zevFree", h)
  })
  fit$deviance
}

lme4_fit <- function(d, groups) {
  f <- stats::as.formula(paste("y ~ 1 + x +", paste0("(1 | ", groups, ")", collapse = " + ")))
  -2 * as.numeric(logLik(lmer(f, data = d, REML = FALSE)))
}

lavaan_fit <- function(d, groups) {
  model <- "
    level: 1
      y ~ x
    level: 2
      y ~~ y
  "
  -2 * as.numeric(logLik(sem(model, data = d, cluster = groups)))
}

timed <- function(f, ...) {
  t0 <- proc.time()[["elapsed"]]
  m2ll <- tryCatch(f(...), error = function(e) {
    message("  ", conditionMessage(e))
    NA_real_
  })
  c(m2ll = m2ll, time = proc.time()[["elapsed"]] - t0)
}

set.seed(20261214)
cat(sprintf("%-12s %8s %-7s %16s %10s %8s\n", "design", "n", "package", "-2LL", "seconds", "ratio"))
for (design in c("two-level", "three-level", "crossed")) {
  for (n in sizes) {
    d <- simulate(design, n)
    groups <- setdiff(names(d), c("id", "x", "y"))
    fits <- list(zev = timed(zev_fit, d, groups), lme4 = timed(lme4_fit, d, groups))
    if (design == "two-level") fits$lavaan <- timed(lavaan_fit, d, groups)
    base <- fits$zev[["time"]]
    for (p in names(fits))
      cat(sprintf("%-12s %8d %-7s %16.6f %10.3f %8.2f\n", design, as.integer(n), p, fits[[p]][["m2ll"]],
                  fits[[p]][["time"]], fits[[p]][["time"]] / base))
  }
}
