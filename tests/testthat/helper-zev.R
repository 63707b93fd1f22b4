# Calls the registered routines and builds the test models through them.

zcall <- function(entry, ...) .Call(get(entry, envir = asNamespace("zev")), ...)

# What an expression prints on R's console (lines joined, each ended by a
# newline) and the message of the R error it raises (NULL for none).
console <- function(expr) {
  err <- NULL
  lines <- utils::capture.output(err <- tryCatch({
    force(expr)
    NULL
  }, error = conditionMessage))
  list(output = if (length(lines)) paste0(lines, "\n", collapse = "") else "", error = err)
}

# The console text with addresses replaced, as printers show record addresses.
no_addresses <- function(text) gsub("0x[0-9a-f]+|\\(nil\\)", "<address>", text)

submodel <- function(h, level, ids, parents = character(0), pids = integer(0), nsibs = 0L,
                     siblings = character(0), ynames = character(0), y = double(0),
                     xnames = character(0), x = double(0), etanames = character(0)) {
  zcall("RC_zevSubmodel", h, level, length(ids), as.integer(ids), length(parents), parents,
        as.integer(pids), as.integer(nsibs), siblings, length(ynames), ynames, as.double(y),
        length(xnames), xnames, as.double(x), length(etanames), etanames)
}

# 12 students in 4 schools, and the same students in 3 neighbourhoods.
fixture <- list(
  students = 0:11,
  school_of = rep(c(10L, 20L, 30L, 40L), each = 3),
  neighbourhood_of = rep(5:7, 4),
  math = c(56.1, 55.3, 45.8, 65, 58.2, 59.5, 49.2, 47.9, 40.1, 61.7, 54, 56.3),
  schools = c(10L, 20L, 30L, 40L),
  neighbourhoods = 5:7
)

quietly <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

two_level_model <- function(math = fixture$math) quietly({
  h <- zcall("RC_zevModel", c("student", "school"))
  submodel(h, "school", fixture$schools, etanames = "u")
  submodel(h, "student", fixture$students, parents = "school", pids = fixture$school_of,
           ynames = "math", y = math)
})

crossed_model <- function() quietly({
  h <- zcall("RC_zevModel", c("student", "school", "neighbourhood"))
  submodel(h, "school", fixture$schools, etanames = "u")
  submodel(h, "neighbourhood", fixture$neighbourhoods, etanames = "v")
  submodel(h, "student", fixture$students, parents = c("school", "neighbourhood"),
           pids = c(fixture$school_of, fixture$neighbourhood_of), ynames = "math", y = fixture$math)
})
