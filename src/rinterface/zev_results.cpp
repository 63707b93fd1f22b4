// Result getters and the model-wide matrix printer. The getters copy the
// engine's listing records into new R lists; the records are released by a
// cleanup that also runs when an R allocation fails part way.
#include "zev_results.h"

#include <cstdlib>

#include "ruk_stack.h"
#include "zev_args.h"
#include "zev_convert.h"
#include "zev_entries.h"
#include "zvEdge.h"
#include "zvMatrix.h"

// Returns an unprotected list of n elements whose names attribute holds the first n entries of
// names, so the caller must protect it before allocating anything else, as both copiers below do.
static SEXP new_named_list(const char* const* names, int n) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, n));
  for (int k = 0; k < n; ++k) SET_STRING_ELT(labels, k, Rf_mkChar(names[k]));
  Rf_setAttrib(list, R_NamesSymbol, labels);
  UNPROTECT(2);
  return list;
}

// A NULL record gives R_NilValue; otherwise the record is printed to the console and copied into a
// nine-element named list, with the free flags turned into R logicals. Each element is stored as
// soon as it is made, so the protected list keeps it reachable through later allocations.
SEXP CR_mzvCopy(const mzv* record) {
  if (record == NULL) return R_NilValue;
  zv_mzv_print(record);
  static const char* const names[] = {"type",   "name",   "nrow",     "ncol",    "values",
                                      "free",   "labels", "rownames", "colnames"};
  // Values, free flags and labels each hold nrow * ncol cells: a 2 by 3 record gives six of each,
  // two row names and three column names.
  const int cells = record->nrow * record->ncol;
  SEXP list = PROTECT(new_named_list(names, 9));
  SET_VECTOR_ELT(list, 0, Rf_mkString(record->type));
  SET_VECTOR_ELT(list, 1, Rf_mkString(record->name));
  SET_VECTOR_ELT(list, 2, Rf_ScalarInteger(record->nrow));
  SET_VECTOR_ELT(list, 3, Rf_ScalarInteger(record->ncol));
  SET_VECTOR_ELT(list, 4, CR_dvec_copy(record->values, cells));
  SET_VECTOR_ELT(list, 5, CR_ivec_to_logical_copy(record->free, cells));
  SET_VECTOR_ELT(list, 6, CR_str_arr_copy(record->labels, cells));
  SET_VECTOR_ELT(list, 7, CR_str_arr_copy(record->rownames, record->nrow));
  SET_VECTOR_ELT(list, 8, CR_str_arr_copy(record->colnames, record->ncol));
  UNPROTECT(1);
  return list;
}

// The model argument is not read. A NULL table gives R_NilValue; otherwise each per-entry field is
// copied with the table's length, while nrows, ncols and length become single integers.
SEXP CR_zvxtCopy(const zv_model*, const zvxt* table) {
  if (table == NULL) return R_NilValue;
  static const char* const names[] = {"type", "name", "parent", "child", "nrows",   "ncols", "length",
                                      "pnum", "cnum", "i",      "j",     "to",      "from",  "pattern",
                                      "labels", "estimate", "low", "high"};
  const int L = table->length;
  SEXP list = PROTECT(new_named_list(names, 18));
  SET_VECTOR_ELT(list, 0, CR_str_arr_copy(table->type, L));
  SET_VECTOR_ELT(list, 1, CR_str_arr_copy(table->name, L));
  SET_VECTOR_ELT(list, 2, CR_str_arr_copy(table->parent, L));
  SET_VECTOR_ELT(list, 3, CR_str_arr_copy(table->child, L));
  SET_VECTOR_ELT(list, 4, Rf_ScalarInteger(table->nrows));
  SET_VECTOR_ELT(list, 5, Rf_ScalarInteger(table->ncols));
  SET_VECTOR_ELT(list, 6, Rf_ScalarInteger(L));
  SET_VECTOR_ELT(list, 7, CR_ivec_copy(table->pnum, L));
  SET_VECTOR_ELT(list, 8, CR_ivec_copy(table->cnum, L));
  SET_VECTOR_ELT(list, 9, CR_ivec_copy(table->i, L));
  SET_VECTOR_ELT(list, 10, CR_ivec_copy(table->j, L));
  SET_VECTOR_ELT(list, 11, CR_str_arr_copy(table->to, L));
  SET_VECTOR_ELT(list, 12, CR_str_arr_copy(table->from, L));
  SET_VECTOR_ELT(list, 13, CR_str_arr_copy(table->pattern, L));
  SET_VECTOR_ELT(list, 14, CR_str_arr_copy(table->labels, L));
  SET_VECTOR_ELT(list, 15, CR_dvec_copy(table->estimate, L));
  SET_VECTOR_ELT(list, 16, CR_dvec_copy(table->low, L));
  SET_VECTOR_ELT(list, 17, CR_dvec_copy(table->high, L));
  UNPROTECT(1);
  return list;
}

// What a matrix listing owns while its R lists are made.
struct zev_listing {
  // Two counts; the console labels the first as the covariance matrices and the second as the
  // others.
  int* counts;
  // counts[0] + counts[1] records, those of the first count first.
  mzv** records;
};

// Splits the records into two lists by the first count: with counts {2, 3}, records 0 and 1 go to
// the first list and records 2 to 4 to the second at positions 0 to 2.
static SEXP listing_to_r(void* data) {
  zev_listing* l = static_cast<zev_listing*>(data);
  const int ncov = l->counts[0], total = l->counts[0] + l->counts[1];
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  // Neither sub-list is protected by itself; each is stored in the protected result before the
  // next allocation.
  SEXP cov = Rf_allocVector(VECSXP, ncov);
  SET_VECTOR_ELT(result, 0, cov);
  SEXP others = Rf_allocVector(VECSXP, l->counts[1]);
  SET_VECTOR_ELT(result, 1, others);
  for (int k = 0; k < total; ++k) {
    if (k < ncov)
      SET_VECTOR_ELT(cov, k, CR_mzvCopy(l->records[k]));
    else
      SET_VECTOR_ELT(others, k - ncov, CR_mzvCopy(l->records[k]));
    // Each record is freed once its copy is stored, and its slot is overwritten with zv_mzv_free's
    // result before listing_release walks the array again.
    l->records[k] = zv_mzv_free(l->records[k]);
  }
  UNPROTECT(1);
  return result;
}

// Runs through R_ExecWithCleanup, both after listing_to_r returns and when an R error leaves it
// part way, so the records and both arrays are freed either way.
static void listing_release(void* data) {
  zev_listing* l = static_cast<zev_listing*>(data);
  const int total = l->counts[0] + l->counts[1];
  for (int k = 0; k < total; ++k) zv_mzv_free(l->records[k]);
  free(l->records);
  free(l->counts);
}

// Before the edge step a model has no matrices to list.
SEXP CR_zevGetMatrices(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) return R_NilValue;
  if (!zv_model_has_edges(model)) {
    Rprintf("Model has not been properly constructed or run. \n");
    return R_NilValue;
  }
  zev_listing l = {NULL, NULL};
  l.counts = zev_guard([&] { return zv_model_count_matrices(model); });
  if (l.counts == NULL) return R_NilValue;
  Rprintf("count cov: %d, others: %d\n", l.counts[0], l.counts[1]);
  // The records are sized by the counts, so the counts must be fetched first.
  l.records = zev_guard([&] { return zv_model_get_matrices(model, l.counts); });
  if (l.records == NULL) {
    // The cleanup is not armed yet, so the counts are released here.
    free(l.counts);
    return R_NilValue;
  }
  // From here on listing_release owns the counts and the records.
  return R_ExecWithCleanup(listing_to_r, &l, listing_release, &l);
}

// What an estimates listing owns while its R lists are made; tables_release frees the array.
struct zev_tables {
  const zv_model* model;
  ruk_array* tables;
};

// One list per table, in the engine array's order, each made by CR_zvxtCopy.
static SEXP tables_to_r(void* data) {
  zev_tables* t = static_cast<zev_tables*>(data);
  const int n = t->tables->size;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, n));
  for (int k = 0; k < n; ++k)
    SET_VECTOR_ELT(result, k, CR_zvxtCopy(t->model, static_cast<const zvxt*>(t->tables->elem[k])));
  UNPROTECT(1);
  return result;
}

static void tables_release(void* data) {
  zev_tables* t = static_cast<zev_tables*>(data);
  // Runs on a normal return and when an R error leaves tables_to_r.
  t->tables = zv_model_estimate_tables_free(t->tables);
}

SEXP CR_zevGetEstimates(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) return R_NilValue;
  zev_tables t = {model, NULL};
  // A NULL array from the engine is reported as a model not yet constructed or run.
  t.tables = zev_guard([&] { return zv_model_estimate_tables(model); });
  if (t.tables == NULL) {
    Rprintf("Model has not been properly constructed or run. \n");
    Rprintf("Please make sure that the parameters were properly estimated.\n");
    return R_NilValue;
  }
  return R_ExecWithCleanup(tables_to_r, &t, tables_release, &t);
}

// The two integers are read and not used. Before the build step every type
// prints as a missing matrix.
SEXP RC_hsmxPrint(SEXP handle, SEXP type, SEXP i, SEXP j) {
  zv_model* model = zev_handle_model(handle);
  SEXP tn = PROTECT(zev_as_character(type));
  int unused = 0;
  bool ok = zev_check_strings(tn, "type", 1) && zev_check_count(i, "i", &unused) &&
            zev_check_count(j, "j", &unused);
  ok = ok && zev_model_exists(model);
  if (ok) {
    // The text is read from the coerced vector, which stays protected until the end.
    const char* name = CHAR(STRING_ELT(tn, 0));
    zev_guard([&] {
      // A name that zv_type_from_name does not know gives a negative index, and then nothing is
      // printed and no error is raised.
      const int t = zv_type_from_name(name);
      if (t >= 0) zv_print_hsmx(model->type_hsmx != NULL ? model->type_hsmx[t] : NULL);
      return 0;
    });
  }
  UNPROTECT(1);
  return R_NilValue;
}
