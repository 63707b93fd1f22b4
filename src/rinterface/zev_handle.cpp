// The model handle: an external pointer tagged extptr_zv that owns one model,
// released by RC_zevFree or by its finalizer, whichever comes first.
#include <cstdlib>

#include "zev_args.h"
#include "zev_convert.h"
#include "zev_entries.h"
#include "zvModel.h"

// The handle and its finalizer exist before the model does, so no R
// allocation can fail while the model has no owner.
SEXP RC_zevModel(SEXP levels) {
  SEXP names = PROTECT(zev_as_character(levels));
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
