# One fit of one benchmark data set, in a process of its own so that the peak
# memory it reports is that fit's. Started by bench.R:
#   Rscript bench/fit.R WHAT KIND DATA.csv [MIN_SECONDS]
# WHAT: "zev-steps" (the step-by-step entries and value evaluations),
# "zev-fit" (the specification entries and the run, as a user fits), "lme4"
# or "lavaan". KIND: "ri" (a random intercept for every grouping column, a
# fixed slope of x) or "factor" (one factor on each of two levels). Prints
# "key value" lines as it goes; "est LABEL VALUE" for each free estimate under
# this package's labels.
# Compiling this script's own functions on their first call would be timed
# with the entries.
invisible(compiler::enableJIT(0))
args <- commandArgs(trailingOnly = TRUE)
what <- args[1]
kind <- args[2]
min_seconds <- if (length(args) > 3) as.numeric(args[4]) else 1

put <- function(key, value) {
  cat(key, " ", if (is.numeric(value)) format(value, digits = 15) else value, "\n", sep = "")
  flush(stdout())
}

peak_kb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Processor seconds of this process (the fits run on one thread), or the wall
# clock when ZEV_BENCH_CLOCK is "wall".
elapsed <- if (Sys.getenv("ZEV_BENCH_CLOCK") == "wall") function() proc.time()[["elapsed"]] else
  function() sum(proc.time()[c("user.self", "sys.self")])

timed <- function(expr) {
  t0 <- elapsed()
  force(expr)
  elapsed() - t0
}

suppressPackageStartupMessages({
  if (startsWith(what, "zev")) {
    lib <- Sys.getenv("ZEV_LIB")
    library(zev, lib.loc = if (nzchar(lib)) lib else NULL)
  } else {
    library(what, character.only = TRUE)
  }
})

d <- utils::read.csv(args[3])
groups <- setdiff(names(d), c("id", "x", grep("^y", names(d), value = TRUE)))
ys <- grep("^y", names(d), value = TRUE)
xs <- intersect("x", names(d))

zcall <- function(entry, ...) .Call(entry, ..., PACKAGE = "zev")
quietly <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

# The levels through the entries: the group levels first, then the
# observations.
zev_levels <- function() {
  h <- zcall("RC_zevModel", c("obs", groups))
  for (g in groups) {
    ids <- as.integer(sort(unique(d[[g]])))
    eta <- if (kind == "factor") c(paste0("yb", 1:4), "fb") else paste0("u_", g)
    zcall("RC_zevSubmodel", h, g, length(ids), ids, 0L, character(0), integer(0), 0L, character(0), 0L,
          character(0), double(0), 0L, character(0), double(0), length(eta), eta)
  }
  pids <- as.integer(unlist(d[groups], use.names = FALSE))
  eta <- if (kind == "factor") "fw" else character(0)
  zcall("RC_zevSubmodel", h, "obs", nrow(d), as.integer(d$id), length(groups), groups, pids, 0L, character(0),
        length(ys), ys, as.double(unlist(d[ys], use.names = FALSE)), length(xs), xs,
        as.double(unlist(d[xs], use.names = FALSE)), length(eta), eta)
  h
}

within <- function(h, level, type, pattern, values, labels, name) {
  zcall("RC_zevWithinMatrix", h, level, type, pattern, as.double(values), as.character(labels), name)
}

between <- function(h, parent, child, type, pattern, values, name) {
  zcall("RC_zevBetweenMatrix", h, parent, child, type, pattern, as.double(values), character(0), name)
}

sym_labels <- function(prefix, m) {
  i <- row(diag(m))
  j <- col(diag(m))
  matrix(sprintf("%s_%d_%d", prefix, pmin(i, j), pmax(i, j)), m, m)
}

int_matrix <- function(x, m, n) matrix(as.integer(x), m, n)

# The matrices, with the start values and labels of the tests' fixture models.
zev_matrices <- function(h) {
  if (kind == "ri") {
    one <- int_matrix(1, 1, 1)
    within(h, "obs", "theta", one, 1, "theta", "T")
    within(h, "obs", "nu", one, 0, "nu", "N")
    if (length(xs)) within(h, "obs", "kappa", one, 0, "kappa", "K")
    for (g in groups) {
      between(h, g, "obs", "lambda", int_matrix(0, 1, 1), 1, paste0("L_", g))
      within(h, g, "psi", one, 1, paste0("psi_", g), paste0("P_", g))
    }
  } else {
    labels <- sym_labels("Tw", 4)
    diag(labels) <- paste0("theta_w", 1:4)
    within(h, "obs", "theta", int_matrix(diag(4), 4, 4), diag(4), labels, "Tw")
    within(h, "obs", "nu", int_matrix(1, 4, 1), rep(0, 4), paste0("nu", 1:4), "N")
    within(h, "obs", "lambda", int_matrix(c(0, 1, 1, 1), 4, 1), rep(1, 4), paste0("lw", 1:4), "Lw")
    within(h, "obs", "psi", int_matrix(1, 1, 1), 1, "psi_w", "Pw")
    between(h, "cluster", "obs", "lambda", int_matrix(0, 4, 5), cbind(diag(4), 0), "Lb")
    labels <- sym_labels("Pb", 5)
    diag(labels) <- c(paste0("theta_b", 1:4), "psi_b")
    within(h, "cluster", "psi", int_matrix(diag(5), 5, 5), diag(c(0.5, 0.5, 0.5, 0.5, 1)), labels, "Pb")
    beta <- matrix(0, 5, 5)
    beta[1:4, 5] <- 1
    pattern <- matrix(0L, 5, 5)
    pattern[2:4, 5] <- 1L
    labels <- sprintf("B_%d", 1:25)
    labels[21:24] <- paste0("lb", 1:4)
    within(h, "cluster", "beta", pattern, beta, labels, "B")
  }
  h
}

put_estimates <- function(est) {
  for (k in names(est)) put(paste("est", k), est[[k]])
}

if (what == "zev-steps") {
  # The edge step runs before the matrices, whose first addition would
  # otherwise take it.
  t_levels <- timed(h <- quietly(zev_levels()))
  t_edge <- timed(quietly(zcall("RC_zevEdge", h)))
  t_matrices <- timed(quietly(zev_matrices(h)))
  put("specify", t_levels + t_matrices)
  put("edge", t_edge)
  put("build", timed(quietly(zcall("RC_zevHsmx", h))))
  put("setup", timed(quietly(zcall("RC_zevLikelihood", h))))
  put("peak_kb", peak_kb())
  calls <- 0
  t0 <- elapsed()
  repeat {
    quietly(zcall("RC_zevComputeLikelihood", h))
    calls <- calls + 1
    if (elapsed() - t0 >= min_seconds || calls >= 20) break
  }
  put("value", (elapsed() - t0) / calls)
  put("value_calls", calls)
  put("peak_kb", peak_kb())
  invisible(zcall("RC_zevFree", h))
} else if (what == "zev-fit") {
  t0 <- elapsed()
  out <- utils::capture.output({
    h <- zev_matrices(zev_levels())
    t_spec <- elapsed() - t0
    zcall("RC_zevRun", h)
  })
  fit_time <- elapsed() - t0
  put("specify", t_spec)
  put("fit", fit_time)
  lik <- quietly(zcall("CR_zevGetLikelihood", h))
  put("m2ll", lik$deviance)
  put("status", if (any(grepl("Model converged normally", out, fixed = TRUE))) "converged" else "not-converged")
  est <- c()
  for (t in quietly(zcall("CR_zevGetEstimates", h))) {
    free <- t$pattern == "free"
    est[t$labels[free]] <- t$estimate[free]
  }
  put_estimates(est[!duplicated(names(est))])
  put("peak_kb", peak_kb())
  invisible(zcall("RC_zevFree", h))
} else if (what == "lme4") {
  f <- stats::as.formula(paste("y ~ 1 +", if (length(xs)) "x +", paste0("(1 | ", groups, ")", collapse = " + ")))
  put("fit", timed(fit <- lmer(f, data = d, REML = FALSE)))
  put("m2ll", -2 * as.numeric(logLik(fit)))
  msgs <- fit@optinfo$conv$lme4$messages
  put("status", if (length(msgs)) paste("warning:", msgs[1]) else "converged")
  v <- as.data.frame(VarCorr(fit))
  est <- c(nu = fixef(fit)[["(Intercept)"]], theta = sigma(fit)^2)
  if (length(xs)) est["kappa"] <- fixef(fit)[["x"]]
  for (g in groups) est[paste0("psi_", g)] <- v$vcov[v$grp == g]
  put_estimates(est)
  put("peak_kb", peak_kb())
} else if (what == "lavaan") {
  model <- "
    level: 1
      fw =~ y1 + y2 + y3 + y4
    level: 2
      fb =~ y1 + y2 + y3 + y4
  "
  missing <- anyNA(d[ys])
  warnings <- character(0)
  t0 <- elapsed()
  fit <- tryCatch(withCallingHandlers(
    if (missing) sem(model, data = d, cluster = "cluster", missing = "ml") else sem(model, data = d, cluster = "cluster"),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) {
      put("refused", gsub("\\s+", " ", conditionMessage(e)))
      NULL
    })
  if (is.null(fit)) quit(status = 0)
  put("fit", elapsed() - t0)
  put("m2ll", -2 * as.numeric(suppressWarnings(logLik(fit))))
  warnings <- unique(gsub("\\s+", " ", trimws(warnings)))
  put("status", if (lavInspect(fit, "converged")) "converged" else "not-converged")
  if (length(warnings)) put("warnings", paste(warnings, collapse = " | "))
  e <- parameterEstimates(fit)
  pick <- function(lhs, op, rhs, level) e$est[e$lhs == lhs & e$op == op & e$rhs == rhs & e$level == level]
  est <- c()
  for (k in 1:4) {
    y <- paste0("y", k)
    if (k > 1) {
      est[paste0("lw", k)] <- pick("fw", "=~", y, 1)
      est[paste0("lb", k)] <- pick("fb", "=~", y, 2)
    }
    est[paste0("theta_w", k)] <- pick(y, "~~", y, 1)
    est[paste0("theta_b", k)] <- pick(y, "~~", y, 2)
    est[paste0("nu", k)] <- pick(y, "~1", "", 2)
  }
  est["psi_w"] <- pick("fw", "~~", "fw", 1)
  est["psi_b"] <- pick("fb", "~~", "fb", 2)
  put_estimates(est)
  put("peak_kb", peak_kb())
}
