# Builders for the matrix and parameter entries, and the printed edge set as
# a picture of a model (addresses removed).

within_matrix <- function(h, level, type, pattern, values, labels = character(0), name = paste(level, type, sep = "_")) {
  storage.mode(pattern) <- "integer"
  zcall("RC_zevWithinMatrix", h, level, type, pattern, as.double(values), labels, name)
}

between_matrix <- function(h, parent, child, type, pattern, values, labels = character(0),
                           name = paste(parent, child, type, sep = "_")) {
  storage.mode(pattern) <- "integer"
  zcall("RC_zevBetweenMatrix", h, parent, child, type, pattern, as.double(values), labels, name)
}

parm1 <- function(h, kind, var, free, value, label) zcall("RC_zevAddParm1", h, kind, var, as.integer(free), as.double(value), label)
parm2 <- function(h, kind, var1, var2, free, value, label) {
  zcall("RC_zevAddParm2", h, kind, var1, var2, as.integer(free), as.double(value), label)
}

printed_model <- function(h) no_addresses(console(zcall("RC_zvrePrint", h))$output)

one_by_one <- function(x) matrix(x, 1, 1)
