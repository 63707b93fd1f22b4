# The measuring tool: for each design and size, simulates a data set, fits it
# with this package by direct engine calls (zev_steps), through the R entries
# (step by step, then as a user fits) and with the peer (lme4 for random
# intercepts, lavaan for the factor models), each fit in a process of its own
# under a timeout, and prints one table. Started by bench/run.sh, which builds
# what it needs; see bench/README.md.
#   Rscript bench/bench.R [--large] [--wall] [--timeout=S] [--memory=GB] [--min-seconds=S] [design...] [size...]
args <- commandArgs(trailingOnly = TRUE)
all_designs <- c("two-level", "three-level", "crossed", "factor", "factor-missing")

option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[length(hit)])) else default
}
timeout <- option("timeout", 600)
memory_gb <- option("memory", 12)
min_seconds <- option("min-seconds", 1)
large <- "--large" %in% args
# Processor time by default: the machine may be shared, and every fit runs on
# one thread, so on an idle machine it equals the wall clock.
Sys.setenv(ZEV_BENCH_CLOCK = if ("--wall" %in% args) "wall" else "cpu")
rest <- args[!startsWith(args, "--")]
unknown <- rest[!(rest %in% all_designs) & is.na(suppressWarnings(as.numeric(rest)))]
if (length(unknown)) stop("unknown argument: ", paste(unknown, collapse = " "), "; designs are ",
                          paste(all_designs, collapse = ", "), call. = FALSE)
designs <- if (any(rest %in% all_designs)) all_designs[all_designs %in% rest] else all_designs
sizes_given <- as.numeric(rest[!(rest %in% all_designs)])

sizes_of <- function(design) {
  if (length(sizes_given)) return(sizes_given)
  if (startsWith(design, "factor")) return(c(3000, 30000))
  s <- if (design == "crossed") c(10000, 50000, 100000) else c(10000, 100000)
  if (large) c(s, 1e6) else s
}

bench_dir <- normalizePath(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
steps_bin <- Sys.getenv("ZEV_STEPS", file.path(bench_dir, "..", "build-bench", "cmake", "zev_steps"))
work <- Sys.getenv("ZEV_BENCH_DATA", tempfile("zev-bench-"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)

# Observations y = 1 + 0.5 x + random intercepts + e. Two-level: groups of
# about 10; three-level: classes of about 10, 10 classes in a school; crossed:
# n students in n / 50 schools x n / 62.5 neighbourhoods (50,000 in 1,000 x
# 800). Factor: students in schools of about 10, four items, one factor on
# each level; "factor-missing" removes about 10% of the cells (a student keeps
# at least one).
simulate <- function(design, n) {
  if (startsWith(design, "factor")) {
    g <- sample(n %/% 10, n, replace = TRUE)
    J <- max(g)
    lw <- c(1, 0.8, 1.2, 0.7)
    lb <- c(1, 0.9, 0.6, 1.1)
    fw <- rnorm(n)
    fb <- rnorm(J, sd = 0.7)[g]
    Y <- sapply(1:4, function(k) 0.5 * k + lw[k] * fw + lb[k] * fb + rnorm(J, sd = 0.3)[g] + rnorm(n, sd = 0.6))
    Y <- round(Y, 4)
    if (design == "factor-missing") {
      miss <- matrix(runif(n * 4) < 0.1, n, 4)
      none <- which(rowSums(miss) == 4)
      miss[cbind(none, sample(4, length(none), replace = TRUE))] <- FALSE
      Y[miss] <- NA
    }
    colnames(Y) <- paste0("y", 1:4)
    return(data.frame(id = seq_len(n) - 1L, cluster = g, Y))
  }
  if (design == "two-level") {
    g <- list(cluster = sample(n %/% 10, n, replace = TRUE))
  } else if (design == "three-level") {
    class <- sample(n %/% 10, n, replace = TRUE)
    g <- list(class = class, school = (class - 1L) %/% 10L + 1L)
  } else {
    g <- list(school = sample(n %/% 50, n, replace = TRUE), neighbourhood = sample(round(n / 62.5), n, replace = TRUE))
  }
  sds <- c(cluster = 0.8, class = 0.6, school = 0.9, neighbourhood = 0.5)
  x <- round(rnorm(n), 4)
  y <- 1 + 0.5 * x + rnorm(n, sd = 0.6)
  for (k in names(g)) y <- y + rnorm(max(g[[k]]), sd = sds[[k]])[g[[k]]]
  data.frame(id = seq_len(n) - 1L, as.data.frame(g), x = x, y = round(y, 4))
}

# Runs one process under the timeout and the memory cap (address space, so
# that a fit that outgrows the machine fails instead); its "key value" lines
# as a list (est: the named estimates), with $timeout, $failed and $error set.
run_one <- function(cmd, cmd_args) {
  out <- tempfile(tmpdir = work)
  err <- tempfile(tmpdir = work)
  script <- sprintf("ulimit -v %.0f && exec timeout -k 10 %g \"$@\"", memory_gb * 1024^2, timeout)
  code <- suppressWarnings(system2("sh", shQuote(c("-c", script, "sh", cmd, cmd_args)), stdout = out, stderr = err))
  lines <- if (file.exists(out)) readLines(out, warn = FALSE) else character(0)
  r <- list(est = c(), timeout = code %in% c(124, 137), failed = FALSE, error = NULL)
  for (line in lines) {
    key <- sub(" .*", "", line)
    value <- sub("^[^ ]* ", "", line)
    if (key == "est") {
      parts <- strsplit(value, " ")[[1]]
      r$est[parts[1]] <- as.numeric(parts[2])
    } else {
      num <- suppressWarnings(as.numeric(value))
      r[[key]] <- if (is.na(num) || key %in% c("status", "failed_step", "refused", "warnings")) value else num
    }
  }
  if (!r$timeout && code != 0) {
    r$failed <- TRUE
    e <- if (file.exists(err)) readLines(err, warn = FALSE) else character(0)
    r$error <- paste(utils::tail(e[nzchar(e)], 3), collapse = " ")
  }
  unlink(c(out, err))
  r
}

fmt_time <- function(x) {
  if (is.null(x) || is.na(x)) return("-")
  if (x >= 100) sprintf("%.0f", x) else if (x >= 10) sprintf("%.1f", x) else if (x >= 1) sprintf("%.2f", x) else
    if (x >= 0.1) sprintf("%.3f", x) else sprintf("%.4f", x)
}
fmt_num <- function(x, f) if (is.null(x) || is.na(x)) "-" else sprintf(f, x)
num <- function(x) if (is.null(x)) NA_real_ else x

columns <- c(design = 14, n = 9, fit_by = 7, specify = 7, edge = 7, build = 7, setup = 7, value = 7, grad1 = 7,
             grad = 7, `g/v` = 5, nval = 5, ngrad = 5, run = 7, fit = 7, peakMB = 7, `-2LL` = 19, ratio = 7, `rel.2LL` = 9,
             `rel.est` = 9)
put_row <- function(cells, note = "") {
  text <- mapply(function(cell, w) formatC(cell, width = w), cells, columns)
  cat(paste(c(text, if (nzchar(note)) paste0(" ", note)), collapse = " "), "\n", sep = "")
}

notes <- character(0)
note_of <- function(r, who) {
  if (isTRUE(r$timeout)) return(sprintf("timeout %gs", timeout))
  text <- NULL
  if (isTRUE(r$failed)) text <- paste("failed:", if (!is.null(r$failed_step)) r$failed_step else "", r$error)
  if (!is.null(r$refused)) text <- paste("refused:", r$refused)
  if (!is.null(r$status) && r$status != "converged") text <- paste(c(text, r$status), collapse = "; ")
  if (!is.null(r$warnings)) text <- paste(c(text, paste("warnings:", r$warnings)), collapse = "; ")
  if (is.null(text)) return("")
  if (nchar(text) <= 30) return(text)
  notes <<- c(notes, paste0("[", length(notes) + 1, "] ", who, ": ", text))
  sprintf("see [%d]", length(notes))
}

rel <- function(a, b) if (is.na(a) || is.na(b)) NA_real_ else (a - b) / abs(b)
rel_est <- function(a, b) {
  k <- intersect(names(a), names(b))
  if (!length(k)) return(NA_real_)
  max(abs(a[k] - b[k]) / pmax(abs(a[k]), abs(b[k]), 1e-300))
}

machine <- sub(".*: *", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
commit <- suppressWarnings(tryCatch(system2("git", c("-C", bench_dir, "describe", "--always", "--dirty"),
                                            stdout = TRUE, stderr = FALSE), error = function(e) character(0)))
commit <- if (length(commit)) commit[1] else "?"
cat(sprintf("zev %s, %s, %d cores, load %s, %s; %s seconds; timeout %gs", commit, machine,
            parallel::detectCores(), strsplit(readLines("/proc/loadavg"), " ")[[1]][1],
            format(Sys.time(), "%Y-%m-%d %H:%M"), if ("--wall" %in% args) "wall-clock" else "processor", timeout))
cat(sprintf(" and %g GB of memory per fit\n", memory_gb))
put_row(names(columns), "note")

# The engine row's numbers over the same at the design's previous size.
growth_row <- function(label, cpp, prev, n, n_prev) {
  ratios <- function(keys) sapply(keys, function(k) fmt_num(num(cpp[[k]]) / num(prev[[k]]), "%.1f"))
  put_row(c(label, "growth", ratios(c("specify", "edge", "build", "setup", "value", "grad1", "grad")), "-",
            ratios(c("nval", "ngrad", "run", "fit", "peak_kb")), "-", "-", "-", "-"),
          sprintf("over %s (x%.3g data)", format(as.integer(n_prev), big.mark = ","), n / n_prev))
}

for (design in designs) {
  prev <- NULL
  for (n in sizes_of(design)) {
    set.seed(20261214 + n)
    d <- simulate(design, n)
    csv <- file.path(work, sprintf("%s-%d.csv", design, as.integer(n)))
    utils::write.csv(d, csv, row.names = FALSE, na = "NA")
    rm(d)
    kind <- if (startsWith(design, "factor")) "factor" else "ri"
    peer <- if (kind == "factor") "lavaan" else "lme4"
    fit_r <- file.path(bench_dir, "fit.R")
    cpp <- run_one(steps_bin, c(kind, csv, min_seconds))
    steps <- run_one("Rscript", c(fit_r, "zev-steps", kind, csv, min_seconds))
    fit <- run_one("Rscript", c(fit_r, "zev-fit", kind, csv))
    other <- run_one("Rscript", c(fit_r, peer, kind, csv))
    label <- c(design, format(as.integer(n), big.mark = ","))

    cpp$fit <- if (is.null(cpp$run)) NA else cpp$specify + cpp$edge + cpp$build + cpp$setup + cpp$run
    put_row(c(label, "engine", fmt_time(cpp$specify), fmt_time(cpp$edge), fmt_time(cpp$build), fmt_time(cpp$setup),
              fmt_time(cpp$value), fmt_time(cpp$grad1), fmt_time(cpp$grad),
              fmt_num(num(cpp$grad) / num(cpp$value), "%.1f"),
              fmt_num(cpp$nval, "%.0f"), fmt_num(cpp$ngrad, "%.0f"), fmt_time(cpp$run), fmt_time(cpp$fit),
              fmt_num(num(cpp$peak_kb) / 1024, "%.0f"), fmt_num(cpp$m2ll, "%.8f"), "-",
              fmt_num(rel(num(cpp$m2ll), num(fit$m2ll)), "%.1e"), "-"),
            note_of(cpp, "engine"))
    if (!is.null(prev)) growth_row(label, cpp, prev, n, n_prev)
    prev <- cpp
    n_prev <- n
    fit_note <- note_of(fit, "R fit")
    steps_note <- note_of(steps, "R steps")
    put_row(c(label, "R", fmt_time(steps$specify), fmt_time(steps$edge), fmt_time(steps$build), fmt_time(steps$setup),
              fmt_time(steps$value), "-", "-", "-", "-", "-", "-", fmt_time(fit$fit),
              fmt_num(num(fit$peak_kb) / 1024, "%.0f"), fmt_num(fit$m2ll, "%.8f"), "-", "-", "-"),
            paste(c(if (nzchar(steps_note)) paste("steps:", steps_note), if (nzchar(fit_note)) paste("fit:", fit_note)),
                  collapse = "; "))
    # zev's time over the peer's; a lower bound when zev ran out of time
    ratio <- if (isTRUE(fit$timeout) && !is.null(other$fit)) sprintf(">%.0f", timeout / other$fit) else
      fmt_num(num(fit$fit) / num(other$fit), "%.1f")
    put_row(c(label, peer, "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", fmt_time(other$fit),
              fmt_num(num(other$peak_kb) / 1024, "%.0f"), fmt_num(other$m2ll, "%.8f"), ratio,
              fmt_num(rel(num(fit$m2ll), num(other$m2ll)), "%.1e"), fmt_num(rel_est(fit$est, other$est), "%.1e")),
            note_of(other, peer))
  }
}
if (length(notes)) cat("", notes, sep = "\n")
if (!nzchar(Sys.getenv("ZEV_BENCH_DATA"))) unlink(work, recursive = TRUE)
