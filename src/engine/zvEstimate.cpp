// The build step and the run step: lay out the model-wide matrices in the
// order that each pass needs, set up the likelihood and estimate, with the
// report around the estimation.
#include "zvEstimate.h"

#include "zvConsole.h"
#include "zvCov.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMiss.h"

// Pass 1 reads the data types' pattern numbers, and theta and psi need the
// covariance stores: the data types come first and the covariances next.
static const int kBuildOrder[] = {zvxY,      zvxETA,  zvxX,     zvxTHETA, zvxPSI,        zvxNU,      zvxALPHA,
                                  zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA, zvxCHOL_THETA, zvxCHOL_PSI};

static zv_model* build_pass(zv_model* model, int pass) {
  for (int t : kBuildOrder)
    if (model->type_hsmx[t] != NULL && zv_model_build_type(model, t, pass) == NULL) return NULL;
  return model;
}

zv_model* zv_model_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  if (!RUK_CHECK(model->type_hsmx == NULL)) return NULL;
  if (zv_level_bits_build(model) == NULL) return NULL;
  if (zv_model_type_hsmx_new(model) == NULL) return NULL;
  if (build_pass(model, 0) == NULL) return NULL;
  if (zv_cov_chol_build(model) == NULL) {
    zv_printf("Start values for a covariance matrix are improper\n");
    zv_printf("Most likely the variances are too small or covariance is too high\n");
    zv_printf("Please provide better start values\n");
    return NULL;
  }
  if (zv_model_missing_build(model) == NULL) return NULL;
  if (build_pass(model, 1) == NULL) return NULL;
  return model;
}
