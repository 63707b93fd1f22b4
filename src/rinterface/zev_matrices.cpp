// Entries that give a model its parameter matrices and single parameters,
// build the label tables and run the build step. Each checks every argument
// before anything is read and raises its R error only after releasing what it
// made; the engine copies what it keeps.
#include <cmath>
#include <cstdlib>

#include "zev_args.h"
#include "zev_convert.h"
#include "zev_entries.h"
#include "zvAdd.h"
#include "zvEstimate.h"
#include "zvLabel.h"

namespace {

// An integer matrix: integer storage and a dim of two non-negative integers.
bool check_pattern(SEXP pattern, SEXP dim, int* m, int* n) {
  if (TYPEOF(pattern) == INTSXP && !Rf_isFactor(pattern) && TYPEOF(dim) == INTSXP && Rf_length(dim) == 2 &&
      INTEGER(dim)[0] >= 0 && INTEGER(dim)[1] >= 0) {
    *m = INTEGER(dim)[0];
    *n = INTEGER(dim)[1];
    if ((long long)Rf_xlength(pattern) == (long long)*m * *n) return true;
  }
  Rprintf("Argument `pattern` must be an integer matrix.\n");
  return false;
}

// A value as R shows it.
const char* value_text(double v) {
  if (R_IsNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Inf" : "-Inf";
}

// NA in a pattern says neither free nor fixed, and a start value that is not
// finite gives no -2 log-likelihood: both are refused cell by cell.
bool check_cells(const char* name, int m, int n, SEXP pattern, SEXP values) {
  const long long cells = (long long)m * n;
  if (cells == 0) return true;
  const int* flags = INTEGER(pattern);
  const double* start = REAL(values);
  for (long long k = 0; k < cells; ++k) {
    const int i = (int)(k % m) + 1, j = (int)(k / m) + 1;
    if (flags[k] == NA_INTEGER) {
      Rprintf("Matrix `%s`: the pattern holds NA at row %d, column %d.\n", name, i, j);
      return false;
    }
    if (!std::isfinite(start[k])) {
      Rprintf("Matrix `%s`: the value at row %d, column %d is %s; values must be finite.\n", name, i, j,
              value_text(start[k]));
      return false;
    }
  }
  return true;
}

// A single parameter's start value: as a matrix cell's, finite.
bool check_value(SEXP value) {
  if (!zev_check_reals(value, "value", 1)) return false;
  if (std::isfinite(REAL(value)[0])) return true;
  Rprintf("Argument `value` must be finite, not %s.\n", value_text(REAL(value)[0]));
  return false;
}

// Labels: none (length 0) or one per cell.
bool check_labels(SEXP labels, long long cells) {
  if (labels != R_NilValue && (Rf_xlength(labels) == 0 || (long long)Rf_xlength(labels) == cells)) return true;
  Rprintf("Argument `labels` must be a character vector of length 0 or %lld.\n", cells);
  return false;
}

// A free flag: one whole number or a logical, not NA.
bool check_flag(SEXP x, const char* what, int* value) {
  if (TYPEOF(x) == LGLSXP && Rf_length(x) >= 1 && LOGICAL(x)[0] != NA_LOGICAL) {
    *value = LOGICAL(x)[0];
    return true;
  }
  return zev_check_count(x, what, value);
}

// NA and "" are no label: the cell keeps its generated one. A shared empty
// label would otherwise tie every cell given it into one parameter.
bool no_label(SEXP text) { return text == NA_STRING || CHAR(text)[0] == '\0'; }

// The first label of a checked vector, or NULL for none.
const char* label_or_none(SEXP s) { return no_label(STRING_ELT(s, 0)) ? NULL : zev_first_text(s); }

// Which of the two matrix steps an entry runs; parent is NULL within a level.
struct MatrixCall {
  const char* parent;
  const char* child;
  const char* type;
  const char* name;
  int m, n;
  const int* pattern;
  const double* values;
};

zv_model* add_matrix(zv_model* model, const MatrixCall& c, SEXP labels) {
  const char** texts = NULL;
  if (Rf_xlength(labels) > 0 && (texts = RC_str_vec_alias_to_c(labels)) == NULL) return NULL;
  for (R_xlen_t k = 0; texts != NULL && k < Rf_xlength(labels); ++k)
    if (no_label(STRING_ELT(labels, k))) texts[k] = NULL;
  zv_model* done = zev_guard([&] {
    return c.parent == NULL
               ? zv_within_matrix_add(model, c.child, c.type, c.m, c.n, c.pattern, c.values, texts, c.name)
               : zv_between_matrix_add(model, c.parent, c.child, c.type, c.m, c.n, c.pattern, c.values, texts,
                                       c.name);
  });
  free(texts);
  return done;
}

// The shared body of the two matrix entries; false when the matrix was not
// added (the caller raises its error). Leaves its protections to the caller.
bool matrix_entry(SEXP handle, SEXP parent, SEXP child, SEXP type, SEXP pattern, SEXP values, SEXP labels, SEXP name,
                  int* nprotect) {
  zv_model* model = zev_handle_model(handle);
  const bool within = parent == R_NilValue;
  SEXP pv = within ? R_NilValue : PROTECT(zev_as_character(parent));
  SEXP cv = PROTECT(zev_as_character(child));
  SEXP tv = PROTECT(zev_as_character(type));
  SEXP lv = PROTECT(zev_as_character(labels));
  SEXP nv = PROTECT(zev_as_character(name));
  SEXP dim = PROTECT(Rf_getAttrib(pattern, R_DimSymbol));
  *nprotect = within ? 5 : 6;
  int m = 0, n = 0;
  bool ok = (within || zev_check_strings(pv, "parent level", 1)) &&
            zev_check_strings(cv, within ? "level" : "child level", 1) && zev_check_strings(tv, "type", 1) &&
            check_pattern(pattern, dim, &m, &n) && zev_check_reals(values, "values", (long long)m * n) &&
            check_labels(lv, (long long)m * n) && zev_check_strings(nv, "name", 1) &&
            check_cells(zev_first_text(nv), m, n, pattern, values) && zev_model_exists(model);
  if (!ok) return false;
  MatrixCall c = {within ? NULL : zev_first_text(pv), zev_first_text(cv), zev_first_text(tv), zev_first_text(nv), m, n,
                  INTEGER(pattern), REAL(values)};
  return add_matrix(model, c, lv) != NULL;
}

}  // namespace

SEXP RC_zevWithinMatrix(SEXP handle, SEXP level, SEXP type, SEXP pattern, SEXP values, SEXP labels, SEXP name) {
  int nprotect = 0;
  if (!matrix_entry(handle, R_NilValue, level, type, pattern, values, labels, name, &nprotect))
    Rf_error("Within Matrix was not created\n");
  UNPROTECT(nprotect);
  return handle;
}

SEXP RC_zevBetweenMatrix(SEXP handle, SEXP parent, SEXP child, SEXP type, SEXP pattern, SEXP values, SEXP labels,
                         SEXP name) {
  int nprotect = 0;
  // A parent given as R's NULL would read as a within-level call.
  if (parent == R_NilValue) {
    zev_handle_model(handle);
    Rprintf("Argument `parent level` must be a character vector of at least 1 values.\n");
    Rf_error("Between Matrix was not created\n");
  }
  if (!matrix_entry(handle, parent, child, type, pattern, values, labels, name, &nprotect))
    Rf_error("Between Matrix was not created\n");
  UNPROTECT(nprotect);
  return handle;
}

SEXP RC_zevAddParm1(SEXP handle, SEXP kind, SEXP var, SEXP free_flag, SEXP value, SEXP label) {
  zv_model* model = zev_handle_model(handle);
  SEXP kv = PROTECT(zev_as_character(kind));
  SEXP vv = PROTECT(zev_as_character(var));
  SEXP lv = PROTECT(zev_as_character(label));
  int flag = 0;
  bool ok = zev_check_strings(kv, "kind", 1) && zev_check_strings(vv, "variable", 1) &&
            check_flag(free_flag, "free", &flag) && check_value(value) &&
            zev_check_strings(lv, "label", 1) && zev_model_exists(model);
  if (!ok) Rf_error("Parameter was not added\n");
  const char* varname = zev_first_text(vv);
  const char* text = zev_first_text(lv);
  Rprintf("variable name: %s\n", varname);
  Rprintf("label: %s\n", text);
  const char* given = label_or_none(lv);
  zev_guard([&] { return zv_model_add_parm1(model, zev_first_text(kv), varname, flag, REAL(value)[0], given); });
  UNPROTECT(3);
  return handle;
}

SEXP RC_zevAddParm2(SEXP handle, SEXP kind, SEXP var1, SEXP var2, SEXP free_flag, SEXP value, SEXP label) {
  zv_model* model = zev_handle_model(handle);
  SEXP kv = PROTECT(zev_as_character(kind));
  SEXP v1 = PROTECT(zev_as_character(var1));
  SEXP v2 = PROTECT(zev_as_character(var2));
  SEXP lv = PROTECT(zev_as_character(label));
  int flag = 0;
  bool ok = zev_check_strings(kv, "kind", 1) && zev_check_strings(v1, "first variable", 1) &&
            zev_check_strings(v2, "second variable", 1) && check_flag(free_flag, "free", &flag) &&
            check_value(value) && zev_check_strings(lv, "label", 1) && zev_model_exists(model);
  if (!ok) Rf_error("Parameter was not added\n");
  zev_guard([&] {
    return zv_model_add_parm2(model, zev_first_text(kv), zev_first_text(v1), zev_first_text(v2), flag, REAL(value)[0],
                              label_or_none(lv));
  });
  UNPROTECT(4);
  return handle;
}

SEXP RC_zevParm(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) Rf_error("Label tables were not built\n");
  zev_guard([&] { return zv_model_build_label_tables(model); });
  return handle;
}

SEXP RC_zevHsmx(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  zv_model* done = NULL;
  if (zev_model_exists(model)) done = zev_guard([&] { return zv_model_build(model); });
  if (done == NULL) Rf_error("Failed to construct matrices\n");
  return handle;
}
