# The committed data sets of tests/fixtures with the maximum-likelihood fits of
# the reference packages, and their models specified through the entries.

fixture_data <- function(name) {
  utils::read.csv(test_path("..", "fixtures", paste0(name, "_data.csv")))
}

fixture_fit <- function(name) {
  f <- utils::read.csv(test_path("..", "fixtures", paste0(name, "_fit.csv")))
  stats::setNames(f$value, f$name)
}

int_matrix <- function(x, m, n) matrix(as.integer(x), m, n)

within <- function(h, level, type, pattern, values, labels, name) {
  zcall("RC_zevWithinMatrix", h, level, type, pattern, as.double(values), as.character(labels), name)
}

between <- function(h, parent, child, type, pattern, values, labels, name) {
  zcall("RC_zevBetweenMatrix", h, parent, child, type, pattern, as.double(values), as.character(labels), name)
}

# Labels of a symmetric m x m matrix: one per cell pair.
sym_labels <- function(prefix, m) {
  i <- row(diag(m))
  j <- col(diag(m))
  matrix(sprintf("%s_%d_%d", prefix, pmin(i, j), pmax(i, j)), m, m)
}

group_level <- function(h, name, ids, eta) submodel(h, name, sort(unique(ids)), etanames = eta)

# Observations on level "obs" in the groups of the fixture's grouping
# columns; every free cell has a label of its own, and the start values are
# away from the fitted ones.
fixture_model <- function(name) quietly({
  d <- fixture_data(name)
  groups <- switch(name, ri = "cluster", slope = "cluster", factor = "cluster", crossed = c("a", "b"),
                   three = c("class", "school"))
  h <- zcall("RC_zevModel", c("obs", groups))
  ys <- if (name == "factor") paste0("y", 1:4) else "y"
  xs <- if (name %in% c("ri", "slope")) "x" else character(0)
  eta <- if (name == "factor") "fw" else character(0)
  submodel(h, "obs", d$id, parents = groups, pids = unlist(d[groups]), ynames = ys,
           y = unlist(d[ys]), xnames = xs, x = unlist(d[xs]), etanames = eta)
  if (name == "factor") {
    group_level(h, "cluster", d$cluster, c(paste0("yb", 1:4), "fb"))
    diag4 <- int_matrix(diag(4), 4, 4)
    labels <- sym_labels("Tw", 4)
    diag(labels) <- paste0("theta_w", 1:4)
    within(h, "obs", "theta", diag4, diag(4), labels, "Tw")
    within(h, "obs", "nu", int_matrix(1, 4, 1), rep(0, 4), paste0("nu", 1:4), "N")
    within(h, "obs", "lambda", int_matrix(c(0, 1, 1, 1), 4, 1), rep(1, 4), paste0("lw", 1:4), "Lw")
    within(h, "obs", "psi", int_matrix(1, 1, 1), 1, "psi_w", "Pw")
    between(h, "cluster", "obs", "lambda", int_matrix(0, 4, 5), cbind(diag(4), 0), character(0), "Lb")
    psi_b <- diag(c(0.5, 0.5, 0.5, 0.5, 1))
    labels <- sym_labels("Pb", 5)
    diag(labels) <- c(paste0("theta_b", 1:4), "psi_b")
    within(h, "cluster", "psi", int_matrix(diag(5), 5, 5), psi_b, labels, "Pb")
    beta <- matrix(0, 5, 5)
    beta[1:4, 5] <- 1
    pattern <- matrix(0L, 5, 5)
    pattern[2:4, 5] <- 1L
    labels <- sprintf("B_%d", 1:25)
    labels[21:24] <- paste0("lb", 1:4)
    within(h, "cluster", "beta", pattern, beta, labels, "B")
  } else {
    eta_of <- c(cluster = "u", a = "u", b = "v", class = "u", school = "v")
    if (name == "slope") eta_of["cluster"] <- list(c("u0", "u1"))
    for (g in groups) group_level(h, g, d[[g]], eta_of[[g]])
    within(h, "obs", "theta", int_matrix(1, 1, 1), 1, "theta", "T")
    within(h, "obs", "nu", int_matrix(1, 1, 1), 0, "nu", "N")
    if (length(xs)) within(h, "obs", "kappa", int_matrix(1, 1, 1), 0, "kappa", "K")
    if (name == "slope") {
      between(h, "cluster", "obs", "lambda", int_matrix(0, 1, 2), c(1, 0), c("one", "obs.x"), "L")
      within(h, "cluster", "psi", int_matrix(1, 2, 2), c(1, 0, 0, 1), c("psi_11", "psi_21", "psi_21", "psi_22"),
             "P")
    } else {
      for (g in groups) {
        between(h, g, "obs", "lambda", int_matrix(0, 1, 1), 1, character(0), paste0("L_", g))
        within(h, g, "psi", int_matrix(1, 1, 1), 1, paste0("psi_", g), paste0("P_", g))
      }
    }
  }
  h
})

# label -> estimate of the free cells over all estimate tables.
free_estimates <- function(tables) {
  out <- c()
  for (t in tables) {
    free <- t$pattern == "free"
    out[t$labels[free]] <- t$estimate[free]
  }
  out
}

