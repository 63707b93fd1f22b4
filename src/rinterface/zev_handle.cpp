// The model handle: an external pointer tagged extptr_zv that owns one model,
// released by RC_zevFree or by its finalizer, whichever comes first.
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "zev_args.h"
#include "zev_convert.h"
#include "zev_entries.h"
#include "zvModel.h"

// The first name that an earlier one repeats, or NULL. Levels are found by
// name, so a repeated one could never be reached.
static const char* repeated_name(SEXP names) {
  return zev_guard([&]() -> const char* {
    std::unordered_set<std::string> seen;
    for (R_xlen_t k = 0; k < Rf_xlength(names); ++k)
      if (!seen.insert(CHAR(STRING_ELT(names, k))).second) return CHAR(STRING_ELT(names, k));
    return NULL;
  });
}

// The handle and its finalizer exist before the model does, so no R
// allocation can fail while the model has no owner.
SEXP RC_zevModel(SEXP levels) {
  SEXP names = PROTECT(zev_as_character(levels));
  const char* repeated = names != R_NilValue ? repeated_name(names) : NULL;
  if (repeated != NULL) Rf_error("Model not created: the level name `%s` is given more than once", repeated);
  SEXP handle = PROTECT(R_MakeExternalPtr(NULL, Rf_install("extptr_zv"), R_NilValue));
  R_RegisterCFinalizerEx(handle, RC_zevModelFinalizer, TRUE);
  zv_model* model = NULL;
  if (zev_check_strings(names, "level names", 0)) {
    const char** texts = RC_str_vec_alias_to_c(names);
    if (texts != NULL) model = zev_guard([&] { return zv_model_new(Rf_length(names), texts); });
    free(texts);
  }
  if (model == NULL) {
    Rprintf("Model not created\n");
    UNPROTECT(2);
    return R_NilValue;
  }
  R_SetExternalPtrAddr(handle, model);
  Rprintf("A new model was created.\n");
  UNPROTECT(2);
  return handle;
}

SEXP RC_zevFree(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (model != NULL) {
    zev_guard([&] { return zv_model_free(model); });
    R_ClearExternalPtr(handle);
  }
  return R_NilValue;
}

void RC_zevModelFinalizer(SEXP handle) { RC_zevFree(handle); }
