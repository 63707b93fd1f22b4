// Entries that give a model its structure: submodels, virtual levels and
// their ids, the edge step and the edge printers. Each checks every argument
// before anything is read, holds its coerced vectors protected while their
// texts are in use, and raises its R error only after releasing its arrays.
#include <cstdlib>

#include "ruk_utils.h"
#include "zev_args.h"
#include "zev_convert.h"
#include "zev_entries.h"
#include "zvEdge.h"
#include "zvNode.h"
#include "zvVirtual.h"

// Maps an R NULL to a C null pointer so that an absent vector reaches the engine as NULL. Any
// other vector passes its own data pointer, as INTEGER or REAL gives it.
static const int* ints_of(SEXP x) { return x == R_NilValue ? NULL : INTEGER(x); }
static const double* reals_of(SEXP x) { return x == R_NilValue ? NULL : REAL(x); }
// Clamps a negative count to 0 so the expected lengths given to the checks are never negative. For
// example, nobs -3 and ny 2 give rows 0, so y must be empty. long long keeps the products rows *
// count below from overflowing int.
static long long at_least_zero(int n) { return n > 0 ? n : 0; }


SEXP RC_zevSubmodel(SEXP handle, SEXP level, SEXP nobs, SEXP ids, SEXP nparents, SEXP pnames, SEXP pids, SEXP nsibs,
                    SEXP snames, SEXP ny, SEXP ynames, SEXP y, SEXP nx, SEXP xnames, SEXP x, SEXP neta,
                    SEXP etanames) {
  zv_model* model = zev_handle_model(handle);
  // The six coerced vectors stay protected until UNPROTECT(6) at the end. The name text and the
  // alias arrays point into them, so they must outlive the engine call.
  SEXP lv = PROTECT(zev_as_character(level));
  SEXP pn = PROTECT(zev_as_character(pnames));
  SEXP sn = PROTECT(zev_as_character(snames));
  SEXP yn = PROTECT(zev_as_character(ynames));
  SEXP xn = PROTECT(zev_as_character(xnames));
  SEXP en = PROTECT(zev_as_character(etanames));
  // The name is read before any check so that every error message below can name the level, even
  // when the checks fail.
  const char* name = zev_first_text(lv);
  int n_obs = 0, n_parents = 0, n_sibs = 0, n_y = 0, n_x = 0, n_eta = 0;
  // Negative counts are the engine's to refuse; they need no values here.
  bool ok = zev_check_strings(lv, "level", 1) && zev_check_count(nobs, "nobs", &n_obs) &&
            zev_check_count(nparents, "nparents", &n_parents) && zev_check_count(nsibs, "nsibs", &n_sibs) &&
            zev_check_count(ny, "ny", &n_y) && zev_check_count(nx, "nx", &n_x) &&
            zev_check_count(neta, "neta", &n_eta);
  // rows is the length of ids and the row count of each per-observation block. Parent ids, y and x
  // must each hold rows times their column count: nobs 4 with ny 2 needs 8 y values.
  long long rows = at_least_zero(n_obs);
  ok = ok && zev_check_ints(ids, "ids", rows) && zev_check_strings(pn, "parent levels", at_least_zero(n_parents)) &&
       zev_check_ints(pids, "parent ids", rows * at_least_zero(n_parents)) &&
       zev_check_strings(sn, "sibling levels", at_least_zero(n_sibs)) &&
       zev_check_strings(yn, "y names", at_least_zero(n_y)) && zev_check_reals(y, "y", rows * at_least_zero(n_y)) &&
       zev_check_strings(xn, "x names", at_least_zero(n_x)) && zev_check_reals(x, "x", rows * at_least_zero(n_x)) &&
       zev_check_strings(en, "latent names", at_least_zero(n_eta));
  // Raised before any array is allocated, so nothing needs releasing here.
  if (!ok) Rf_error("ERROR: Submodel `%s` was not created.\n", name);

  // If any of the five arrays is null, the engine call is skipped and done stays NULL. Each array
  // is released with free below whether or not the call ran.
  const char** p_texts = RC_str_vec_alias_to_c(pn);
  const char** s_texts = RC_str_vec_alias_to_c(sn);
  const char** y_texts = RC_str_vec_alias_to_c(yn);
  const char** x_texts = RC_str_vec_alias_to_c(xn);
  const char** e_texts = RC_str_vec_alias_to_c(en);
  zv_model* done = NULL;
  if (p_texts && s_texts && y_texts && x_texts && e_texts) {
    // A NULL result from zv_submodel_add leaves done NULL, the same as a skipped call, and both
    // end in the error after the frees.
    done = zev_guard([&] {
      return zv_submodel_add(model, name, n_obs, ints_of(ids), n_parents, p_texts, ints_of(pids), n_sibs, s_texts,
                             n_y, y_texts, reals_of(y), n_x, x_texts, reals_of(x), n_eta, e_texts);
    });
  }
  free(p_texts);
  free(s_texts);
  free(y_texts);
  free(x_texts);
  free(e_texts);
  // Rf_error does not return, so the arrays are freed before it is raised.
  if (done == NULL) Rf_error("ERROR: Submodel `%s` was not created.\n", name);
  Rprintf("Submodel for level `%s` was created.\n", name);
  UNPROTECT(6);
  return handle;
}

// Frees the first n entries and then the array; a NULL array skips the loop.
static void free_members(str_vec** members, int n) {
  for (int i = 0; members != NULL && i < n; ++i) ruk_str_vec_free(members[i]);
  free(members);
}

SEXP RC_zevVirtuals(SEXP handle, SEXP virtuals) {
  static const char* const kFailed = "Aliases were not created\n";
  zv_model* model = zev_handle_model(handle);
  if (TYPEOF(virtuals) != VECSXP) {
    Rprintf("Argument `virtual levels` must be a named list.\n");
    Rf_error("%s", kFailed);
  }
  int n = Rf_length(virtuals);
  // Holding every coerced member vector under this one protected list keeps each one alive while
  // later elements are coerced, since coercion may allocate.
  SEXP members = PROTECT(Rf_allocVector(VECSXP, n));
  for (int i = 0; i < n; ++i) {
    SEXP m = zev_as_character(VECTOR_ELT(virtuals, i));
    if (!zev_check_strings(m, "member levels", 0)) Rf_error("%s", kFailed);
    SET_VECTOR_ELT(members, i, m);
  }
  // The names are copied before the model check, and they are freed on that failure path before
  // the error is raised.
  str_vec* names = RC_str_vec_copy(Rf_getAttrib(virtuals, R_NamesSymbol));
  if (names == NULL || !zev_model_exists(model)) {
    ruk_str_vec_free(names);
    Rf_error("%s", kFailed);
  }
  zv_model* done = NULL;
  // calloc leaves every unfilled slot NULL. The copy loop stops at the first failed copy, and
  // free_members still walks all n slots.
  str_vec** copies = (str_vec**)ruk_calloc((std::size_t)n, sizeof(str_vec*));
  bool copied = copies != NULL;
  for (int i = 0; copied && i < n; ++i) copied = (copies[i] = RC_str_vec_copy(VECTOR_ELT(members, i))) != NULL;
  // The names and the copies are released after the call whether it succeeded or not; only done
  // decides the outcome.
  if (copied) done = zev_guard([&] { return zv_virtuals_set(model, names, copies); });
  ruk_str_vec_free(names);
  free_members(copies, n);
  if (done == NULL) Rf_error("%s", kFailed);
  Rprintf("Aliases created\n");
  UNPROTECT(1);
  return handle;
}

SEXP RC_zevVirtualids(SEXP handle, SEXP name, SEXP n, SEXP ids) {
  static const char* const kFailed = "Virtual level `%s` was not created, please check your data and try again\n";
  zv_model* model = zev_handle_model(handle);
  SEXP vn = PROTECT(zev_as_character(name));
  const char* text = zev_first_text(vn);
  int count = 0;
  // The count that zev_check_size returns sizes the ids check. Short-circuiting means every
  // argument is checked before the model is looked at.
  bool ok = zev_check_strings(vn, "virtual level", 1) && zev_check_size(n, "n", &count) &&
            zev_check_ints(ids, "ids", count) && zev_model_exists(model);
  // kFailed is a format with one %s, filled with the level text in both failures.
  if (!ok) Rf_error(kFailed, text);
  zv_model* done = zev_guard([&] { return zv_virtual_set_ids(model, text, count, ints_of(ids)); });
  if (done == NULL) Rf_error(kFailed, text);
  Rprintf("Virtual level `%s` was created\n", text);
  UNPROTECT(1);
  return handle;
}

// The edge step runs once: a model that has an edge set keeps it.
SEXP RC_zevEdge(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  zv_model* done = NULL;
  // For a model that does not exist, done stays NULL and the same error is raised.
  if (zev_model_exists(model)) done = zev_guard([&] { return zv_edges_build(model); });
  if (done == NULL) Rf_error("ERROR: Edge was not created\n");
  return handle;
}

// Valid levels run from 0 to count - 1: with 3 levels, 3 is refused. This is called only after
// zv_model_has_edges is true.
static bool level_in_model(const zv_model* model, int level) {
  return level >= 0 && level < model->levels->count;
}

// Before the edge step, for a freed model or for levels outside the level
// list, the printers print nothing.
SEXP RC_zvedPrint(SEXP handle, SEXP parent, SEXP child) {
  zv_model* model = zev_handle_model(handle);
  int p = 0, c = 0;
  // Bad level arguments return NULL quietly here instead of raising an R error.
  if (!zev_check_count(parent, "parent level", &p) || !zev_check_count(child, "child level", &c)) return R_NilValue;
  if (!zv_model_has_edges(model) || !level_in_model(model, p) || !level_in_model(model, c)) return R_NilValue;
  zev_guard([&] {
    // A parent and child pair with no edge prints nothing.
    zv_edge* ed = zv_edge_find(model, p, c);
    if (ed != NULL) zv_edge_print(ed);
    // The 0 only gives zev_guard a value to return; the result is ignored.
    return 0;
  });
  return R_NilValue;
}

SEXP RC_zvrePrint(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (zv_model_has_edges(model)) zev_guard([&] {
      zv_edges_print(model);
      return 0;
    });
  return R_NilValue;
}
