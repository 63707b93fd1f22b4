# The registered routines, the model handle and the structure entries, driven
# through .Call with the console texts they print.

test_that("the 23 routines are registered with their argument counts and nothing else is found", {
  routines <- getDLLRegisteredRoutines("zev")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_identical(counts, c(
    RC_zevModel = 1L, RC_zevFree = 1L, RC_zevSubmodel = 17L, RC_zevEdge = 1L, RC_zevVirtuals = 2L,
    RC_zevVirtualids = 4L, RC_zevWithinMatrix = 7L, RC_zevBetweenMatrix = 8L, RC_zevParm = 1L,
    RC_zevHsmx = 1L, RC_zevGetParms = 1L, RC_zvedPrint = 3L, RC_zvrePrint = 1L, RC_hsmxPrint = 4L,
    CR_zevGetMatrices = 1L, CR_zevGetEstimates = 1L, CR_zevGetLikelihood = 1L, RC_zevLikelihood = 1L,
    RC_zevComputeLikelihood = 1L, RC_zevRun = 1L, RC_zevCI = 1L, RC_zevAddParm1 = 6L,
    RC_zevAddParm2 = 7L))
  expect_error(.Call("RC_str_vec_copy", "a", PACKAGE = "zev"))
  expect_error(.Call("zv_model_new", 1L, NULL, PACKAGE = "zev"))
  expect_error(zcall("RC_zevSubmodel", 1), "Incorrect number of arguments")
})

test_that("a model is created as a handle tagged extptr_zv", {
  res <- console(h <- zcall("RC_zevModel", c("student", "school")))
  expect_identical(res$output, "A new model was created.\n")
  expect_null(res$error)
  expect_identical(typeof(h), "externalptr")
  expect_null(zcall("RC_zevFree", h))
})

test_that("level names given as a factor or as numbers are taken by their texts", {
  h <- quietly(zcall("RC_zevModel", factor(c("pupil", "class"), levels = c("class", "pupil"))))
  res <- console(submodel(h, "class", 1:2))
  expect_identical(res$output, "Submodel for level `class` was created.\n")
  quietly(zcall("RC_zevFree", h))

  h <- quietly(zcall("RC_zevModel", c(1, 20)))
  expect_identical(console(submodel(h, "20", 1:2))$output, "Submodel for level `20` was created.\n")
  zcall("RC_zevFree", h)
})

test_that("factor and number texts reach the engine intact under gctorture", {
  gctorture(TRUE)
  res <- console({
    h <- zcall("RC_zevModel", factor(c("pupil", "class")))
    submodel(h, factor("class"), 1:2, etanames = 7)
    submodel(h, "pupil", 1:4, parents = factor("class"), pids = c(1L, 1L, 2L, 2L), ynames = factor("score"),
             y = c(1, 2, 3, 4))
  })
  gctorture(FALSE)
  expect_identical(res$output, paste0("A new model was created.\n", "Submodel for level `class` was created.\n",
                                      "Submodel for level `pupil` was created.\n"))
  quietly(zcall("RC_zevEdge", h))
  printed <- console(zcall("RC_zvrePrint", h))$output
  expect_true(grepl("\tpupil dependent variables:\n\t  1: score\n", printed, fixed = TRUE))
  expect_true(grepl("\tclass latent variables:\n\t  1: 7\n", printed, fixed = TRUE))
  zcall("RC_zevFree", h)
})

test_that("a model that cannot be made prints its line and gives NULL", {
  res <- console(h <- zcall("RC_zevModel", list("a", "b")))
  expect_identical(res$output,
                   "Argument `level names` must be a character vector.\nModel not created\n")
  expect_null(h)
})

test_that("repeated level names are refused with an R error and no model is made", {
  for (levels in list(c("student", "school", "school"), c("a", "b", "a"), factor(c("x", "x")))) {
    res <- console(h <- zcall("RC_zevModel", levels))
    repeated <- as.character(levels)[anyDuplicated(as.character(levels))]
    expect_identical(res$output, "", info = deparse(levels))
    expect_identical(res$error, sprintf("Model not created: the level name `%s` is given more than once", repeated))
    expect_false(exists("h", inherits = FALSE))
  }
})

test_that("action entries return the handle they received", {
  h <- quietly(zcall("RC_zevModel", c("student", "school")))
  res <- console(h2 <- submodel(h, "school", fixture$schools, etanames = "u"))
  expect_identical(res$output, "Submodel for level `school` was created.\n")
  expect_identical(h2, h)
  zcall("RC_zevFree", h)
})

test_that("freeing twice frees once, and a collected freed handle is left alone", {
  h <- two_level_model()
  expect_null(zcall("RC_zevFree", h))
  expect_null(zcall("RC_zevFree", h))
  res <- console(submodel(h, "school", fixture$schools))
  expect_identical(res$output, "Model, name and ids must be provided.\n")
  expect_identical(res$error, "ERROR: Submodel `school` was not created.\n")
  rm(h)
  invisible(gc())
  # an unfreed handle is released by the finalizer
  h <- two_level_model()
  rm(h)
  invisible(gc())
  succeed()
})

test_that("a second submodel for a level is refused after the engine's five lines, the first kept", {
  h <- two_level_model()
  res <- console(submodel(h, "school", 1:2))
  expect_identical(res$output, paste0(
    "Submodel for 'school' already exists\n",
    "Currently, re-specification of sub-models are not allowed.\n",
    "Please start again: \n",
    "1. Free the model by calling zevFree()\n",
    "2. Begin new model specification zevModel()\n"))
  expect_identical(res$error, "ERROR: Submodel `school` was not created.\n")
  zcall("RC_zevFree", h)
})

test_that("a submodel for an unknown level or parent is refused", {
  h <- quietly(zcall("RC_zevModel", c("student", "school")))
  res <- console(submodel(h, "district", 1:3))
  expect_identical(res$output, "Level `district` does not exist.\n`district` is not listed as a level\n")
  expect_identical(res$error, "ERROR: Submodel `district` was not created.\n")
  res <- console(submodel(h, "student", 1:3, parents = "district", pids = c(1L, 1L, 2L)))
  expect_identical(res$output, "Level `district` does not exist.\n")
  expect_identical(res$error, "ERROR: Submodel `student` was not created.\n")
  zcall("RC_zevFree", h)
})

test_that("virtual levels are set from a named list, and their ids after them", {
  h <- quietly(zcall("RC_zevModel", c("A", "B", "C")))
  res <- console(zcall("RC_zevVirtualids", h, "v", 2L, c(1L, 2L)))
  expect_identical(res$output, "Virtual level v does not exist.\n")
  expect_identical(res$error, "Virtual level `v` was not created, please check your data and try again\n")

  res <- console(h2 <- zcall("RC_zevVirtuals", h, list(v = c("A", "B"), w = factor("C"))))
  expect_identical(res$output, paste0("Creating virtual `v` with 2 aliases\n",
                                      "Creating virtual `w` with 1 aliases\n", "Aliases created\n"))
  expect_identical(h2, h)

  res <- console(h2 <- zcall("RC_zevVirtualids", h, "v", 3L, c(7L, 8L, 9L)))
  expect_identical(res$output, "Virtual level `v` was created\n")
  expect_identical(h2, h)
  res <- console(zcall("RC_zevVirtualids", h, "v", 2L, c(4L, 4L)))
  expect_identical(res$output, "ID value 4 is duplicated.\nThe value is present at locations 0 and 1\n")
  expect_identical(res$error, "Virtual level `v` was not created, please check your data and try again\n")
  zcall("RC_zevFree", h)
})

test_that("an empty named list gives an empty virtual-level set; an unnamed list is refused", {
  h <- quietly(zcall("RC_zevModel", c("A", "B")))
  res <- console(zcall("RC_zevVirtuals", h, setNames(list(), character(0))))
  expect_identical(res$output, "Aliases created\n")
  expect_null(res$error)
  res <- console(zcall("RC_zevVirtuals", h, list(c("A", "B"))))
  expect_identical(res$output, "Argument must be a string vector\n")
  expect_identical(res$error, "Aliases were not created\n")
  res <- console(zcall("RC_zevVirtuals", h, list(v = c("A", "nope"))))
  expect_identical(res$output, paste0("Virtual levels were specified earlier\n",
                                      "Creating virtual `v` with 2 aliases\n",
                                      "Level `nope` does not exist.\n",
                                      "`nope` does not exist as a level in the model:\n"))
  expect_identical(res$error, "Aliases were not created\n")
  zcall("RC_zevFree", h)
})

test_that("members of a virtual level become each other's parents through their submodels", {
  h <- quietly(zcall("RC_zevModel", c("A", "B", "C")))
  quietly(zcall("RC_zevVirtuals", h, list(v = c("A", "B", "C"))))
  res <- console({
    submodel(h, "C", 100:103, etanames = "e")
    submodel(h, "B", 100:103, etanames = "e")
    submodel(h, "A", 100:103, etanames = "e")
  })
  expect_identical(res$output, paste0(
    "Creating role model `C` for virtual `v`\n", "Submodel for level `C` was created.\n",
    "Creating role model `B` for virtual `v`\n", "Submodel for level `B` was created.\n",
    "Creating role model `A` for virtual `v`\n", "Submodel for level `A` was created.\n"))
  zcall("RC_zevFree", h)
})

# The expected console text of an edge-set print, addresses aside.
expected_print <- function(name) {
  path <- test_path("edges", paste0(name, ".txt"))
  readChar(path, file.size(path), useBytes = TRUE)
}

# The observation map of one parent as the printer lists it: for each parent
# unit, the rows of its child units.
printed_map <- function(text, parent, child) {
  header <- sprintf("Printing edge information [%d -> %d]\n", parent, child)
  after <- strsplit(text, header, fixed = TRUE)[[1]][2]
  section <- strsplit(after, "\tPrinting matrices\n", fixed = TRUE)[[1]][1]
  blocks <- strsplit(section, "Printing integer vector of length [0-9]+\n")[[1]][-1]
  lapply(blocks, function(b) as.integer(sub("^i: val :: [0-9]+, ", "", strsplit(b, "\n")[[1]])))
}

test_that("the two-level fixture reaches a built edge set from R", {
  h <- two_level_model()
  res <- console(h2 <- zcall("RC_zevEdge", h))
  expect_identical(res, list(output = "", error = NULL))
  expect_identical(h2, h)
  printed <- console(zcall("RC_zvrePrint", h))
  expect_null(printed$error)
  expect_identical(no_addresses(printed$output), expected_print("two-level"))
  # each school lists its students' rows, in order
  expect_identical(printed_map(printed$output, 1, 0),
                   unname(split(seq_along(fixture$students) - 1L, fixture$school_of)))

  across <- console(zcall("RC_zvedPrint", h, 1L, 0L))$output
  expect_true(startsWith(across, "\tPrinting parent->child edge ids\nPrinting integer vector of length 3\n"))
  expect_true(grepl(across, printed$output, fixed = TRUE))
  own <- no_addresses(console(zcall("RC_zvedPrint", h, 1, 1))$output)
  expect_identical(own, paste0(
    "\tPrinting matrices\n", "***** school_eta matrix\n", "\t\t\t eta matrix, rows = 1, cols = 1 \n",
    "\t\t\t eta Pattern \n", "\t Integer matrix: <address>, nrows = 1, ncols = 1, ColumnMajor = 1\n", "\t0 \n",
    "\t\t\t eta Values \n", "Printing dns structure information for A = <address>\n",
    "\t Dense matrix: <address>, nrows: 1, ncols: 1, ColumnMajor: 1\n", "\t   0.00000000 \n",
    "\t\t\t eta Labels \n", "\t String matrix: <address>, nrows = 1, ncols = 1\n", "\tu \n", "\n"))

  # a second edge step does nothing
  res <- console(h2 <- zcall("RC_zevEdge", h))
  expect_identical(res, list(output = "", error = NULL))
  expect_identical(h2, h)
  expect_identical(no_addresses(console(zcall("RC_zvrePrint", h))$output), expected_print("two-level"))
  zcall("RC_zevFree", h)
})

test_that("the crossed fixture reaches a built edge set from R", {
  h <- crossed_model()
  expect_identical(console(zcall("RC_zevEdge", h)), list(output = "", error = NULL))
  printed <- console(zcall("RC_zvrePrint", h))$output
  expect_identical(no_addresses(printed), expected_print("crossed"))
  rows <- seq_along(fixture$students) - 1L
  expect_identical(printed_map(printed, 1, 0), unname(split(rows, fixture$school_of)))
  expect_identical(printed_map(printed, 2, 0), unname(split(rows, fixture$neighbourhood_of)))
  # neighbourhoods and schools are not linked: nothing to print
  expect_identical(console(zcall("RC_zvedPrint", h, 2L, 1L)), list(output = "", error = NULL))
  zcall("RC_zevFree", h)
})

test_that("the printers print nothing before the edge step, for unknown levels or a freed model", {
  h <- two_level_model()
  for (call in list(quote(zcall("RC_zvrePrint", h)), quote(zcall("RC_zvedPrint", h, 1L, 0L)))) {
    res <- console(value <- eval(call))
    expect_identical(res, list(output = "", error = NULL))
    expect_null(value)
  }
  quietly(zcall("RC_zevEdge", h))
  for (levels in list(c(2L, 0L), c(0L, 2L), c(-1L, 0L), c(1L, 1000000L))) {
    res <- console(value <- zcall("RC_zvedPrint", h, levels[1], levels[2]))
    expect_identical(res, list(output = "", error = NULL), info = toString(levels))
    expect_null(value)
  }
  res <- console(value <- zcall("RC_zvedPrint", h, NA_integer_, 0L))
  expect_identical(res$output, "Argument `parent level` must be a whole number, not NA.\n")
  expect_null(value)
  res <- console(value <- zcall("RC_zvedPrint", h, 1L, "0"))
  expect_identical(res$output, "Argument `child level` must be a whole number, not NA.\n")
  zcall("RC_zevFree", h)
  expect_identical(console(zcall("RC_zvrePrint", h)), list(output = "", error = NULL))
  expect_identical(console(zcall("RC_zvedPrint", h, 1L, 0L)), list(output = "", error = NULL))
  expect_identical(console(zcall("RC_zevEdge", h)),
                   list(output = "Model does not exist\n", error = "ERROR: Edge was not created\n"))
})

test_that("the edge step waits for every submodel and can then run", {
  h <- quietly(zcall("RC_zevModel", c("student", "school")))
  quietly(submodel(h, "student", fixture$students, parents = "school", pids = fixture$school_of,
                   ynames = "math", y = fixture$math))
  res <- console(zcall("RC_zevEdge", h))
  expect_identical(res$output, "Submodel `school`, for level 2 does not exist\nPlease create submodels for all levels.\n")
  expect_identical(res$error, "ERROR: Edge was not created\n")
  expect_identical(console(zcall("RC_zvrePrint", h)), list(output = "", error = NULL))
  quietly(submodel(h, "school", fixture$schools, etanames = "u"))
  expect_identical(console(zcall("RC_zevEdge", h)), list(output = "", error = NULL))
  expect_identical(no_addresses(console(zcall("RC_zvrePrint", h))$output), expected_print("two-level"))
  zcall("RC_zevFree", h)
})

test_that("the role model of a virtual level shows in the edge set", {
  h <- quietly(zcall("RC_zevModel", c("A", "B", "C")))
  quietly({
    zcall("RC_zevVirtuals", h, list(v = c("A", "B", "C")))
    for (level in c("C", "B", "A")) submodel(h, level, 100:103, etanames = "e")
    zcall("RC_zevEdge", h)
  })
  printed <- console(zcall("RC_zvrePrint", h))$output
  edges <- regmatches(printed, gregexpr("Parent: `[A-C]`, Child `[A-C]`", printed))[[1]]
  expect_identical(edges, c("Parent: `A`, Child `A`", "Parent: `B`, Child `A`", "Parent: `B`, Child `B`",
                            "Parent: `C`, Child `A`", "Parent: `C`, Child `B`", "Parent: `C`, Child `C`"))
  # each unit is linked to the unit with the same id on the sibling level
  expect_identical(printed_map(printed, 2, 0), as.list(0:3))
  zcall("RC_zevFree", h)
})
