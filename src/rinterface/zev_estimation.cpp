// Likelihood, estimation and interval entries, and the getters of the free
// parameters and the fit. Engine steps report failure by their result; the
// entry raises its R error only after the step has released what it made.
#include <cstdio>
#include <string>

#include "zev_args.h"
#include "zev_convert.h"
#include "zev_entries.h"
#include "zvAD.h"
#include "zvCI.h"
#include "zvEstimate.h"
#include "zvLabel.h"

// A second set-up would replace the workspace that a run's fit statistics
// live in, so it is refused like a missing build.
SEXP RC_zevLikelihood(SEXP handle) {
  static const char* const kFailed = "Could not construct likelihood\n";
  zv_model* model = zev_handle_model(handle);
  if (model == NULL) Rf_error("external zev model does not exist\n");
  if (model->type_hsmx == NULL) {
    Rprintf("The model matrices have not been built.\n");
    Rf_error("%s", kFailed);
  }
  if (model->likelihood != NULL) {
    Rprintf("The likelihood has been constructed before.\n");
    Rf_error("%s", kFailed);
  }
  zv_model* done = zev_guard([&] { return zv_model_likelihood_setup(model); });
  if (done == NULL) Rf_error("%s", kFailed);
  Rprintf("Likelihood constructed\n");
  return handle;
}

SEXP RC_zevComputeLikelihood(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) return handle;
  if (model->likelihood == NULL)
    Rprintf("The likelihood has not been constructed.\n");
  else
    zev_guard([&] { return zv_model_deviance(model); });
  return handle;
}

SEXP RC_zevGetParms(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) return R_NilValue;
  const zv_label_table* table = model->free_labels;
  if (table == NULL) {
    Rprintf("The parameter labels have not been collected.\n");
    return R_NilValue;
  }
  const int n = table->count;
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, 1));
  for (int k = 0; k < n; ++k) REAL(result)[k] = table->values[k];
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 0, CR_str_arr_copy(table->labels, n));
  SET_VECTOR_ELT(dimnames, 1, Rf_mkString("Estimate"));
  Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
  UNPROTECT(2);
  return result;
}

SEXP CR_zevGetLikelihood(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) return R_NilValue;
  const zv_likelihood* L = model->likelihood;
  if (model->optim == NULL || L == NULL) {
    Rprintf("Model has not been properly constructed or run\n");
    Rprintf("Please make sure that the parameters were properly estimated.\n");
    return R_NilValue;
  }
  static const char* const names[] = {"deviance", "nParameters", "nObservations", "aic", "bic"};
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, 5));
  for (int k = 0; k < 5; ++k) SET_STRING_ELT(labels, k, Rf_mkChar(names[k]));
  Rf_setAttrib(result, R_NamesSymbol, labels);
  // A run that found no finite -2 log-likelihood has no fit to show.
  const bool fit = model->optim->fit_found != 0;
  SET_VECTOR_ELT(result, 0, Rf_ScalarReal(fit ? model->optim->deviance : NA_REAL));
  SET_VECTOR_ELT(result, 1, Rf_ScalarInteger(L->k));
  SET_VECTOR_ELT(result, 2, Rf_ScalarInteger(L->Nobs));
  SET_VECTOR_ELT(result, 3, Rf_ScalarReal(fit ? L->aic : NA_REAL));
  SET_VECTOR_ELT(result, 4, Rf_ScalarReal(fit ? L->bic : NA_REAL));
  UNPROTECT(2);
  return result;
}

// The run step prints its own reasons; its R error is raised here, after the
// step has returned. A run that did not converge normally is no error, but R
// hears of it through a warning with the console's text.
SEXP RC_zevRun(SEXP handle) {
  zv_model* model = zev_handle_model(handle);
  const char* error = NULL;
  zv_model* done = zev_guard([&] { return zv_model_run(model, &error); });
  if (done == NULL) Rf_error("%s", error != NULL ? error : "Failed to construct matrices\n");
  // copied out of the string: a warning may jump (options(warn = 2))
  char outcome[1024] = "";
  zev_guard([&] {
    std::string text = zv_optim_outcome(model->optim);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::snprintf(outcome, sizeof outcome, "%s", text.c_str());
    return 0;
  });
  if (outcome[0] != '\0') Rf_warning("%s", outcome);
  return handle;
}

SEXP RC_zevCI(SEXP handle) {
  static const char* const kFailed = "Could not compute CIs.\n";
  zv_model* model = zev_handle_model(handle);
  if (!zev_model_exists(model)) Rf_error("%s", kFailed);
  zv_model* done = zev_guard([&] { return zv_model_ci(model); });
  if (done == NULL) Rf_error("%s", kFailed);
  return handle;
}
