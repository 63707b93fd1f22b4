// The free-parameter and fit getters and the likelihood evaluation entry,
// inside an embedded R, on models built by direct calls.
#include "zev_entries.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/embedded_r.h"
#include "support/support.h"
#include "support/zv_listing_fixture.h"
#include "zvAD.h"
#include "zvEstimate.h"
#include "zvLabel.h"
#include "zvModel.h"

namespace {

using zt::RValue;

// The external pointer has no finalizer, so R never frees the model and each test frees it itself.
SEXP handle_of(zv_model* m) { return R_MakeExternalPtr(m, Rf_install("extptr_zv"), R_NilValue); }

// Runs f with stdout captured and returns everything it printed.
template <class F>
std::string printed(F f) {
  zt::StdoutCapture out;
  f();
  return out.take();
}

const char* const kNotRun =
    "Model has not been properly constructed or run\n"
    "Please make sure that the parameters were properly estimated.\n";

}  // namespace

TEST(ZevEstimation, FreeParametersComeBackAsAOneColumnMatrix) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  RValue h(handle_of(m));
  SEXP res = R_NilValue;
  // Before the labels have been collected, the getter prints a message and returns R NULL.
  EXPECT_EQ(printed([&] { res = RC_zevGetParms(h); }), "The parameter labels have not been collected.\n");
  EXPECT_EQ(res, R_NilValue);

  // labels with their first cells' values, by hand
  zv_label_table* T = zv_label_table_new();
  ASSERT_NE(T, nullptr);
  T->is_free = 1;
  T->count = 2;
  T->labels = static_cast<char**>(calloc(2, sizeof(char*)));
  T->values = static_cast<double*>(calloc(2, sizeof(double)));
  T->labels[0] = strdup("e_mr");
  T->labels[1] = strdup("N_1_1");
  T->values[0] = 0.5;
  T->values[1] = 50;
  m->free_labels = T;
  res = RC_zevGetParms(h);
  // The values form a single column named Estimate, and the labels become the row names.
  EXPECT_TRUE(zt::r_identical(RValue(res), RValue(R"(matrix(c(0.5, 50), 2, 1,
      dimnames = list(c("e_mr", "N_1_1"), "Estimate")))")));

  // an empty table gives a 0 x 1 matrix
  T->count = 0;
  res = RC_zevGetParms(h);
  EXPECT_TRUE(zt::r_identical(RValue(res), RValue(R"(matrix(0, 0, 1, dimnames = list(character(0), "Estimate")))")));
  // The count goes back to 2 before the model is freed, matching the two labels allocated for the
  // table.
  T->count = 2;
  zv_model_free(m);
}

TEST(ZevEstimation, FitComesFromTheRunsDevianceAndTheWorkspace) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  RValue h(handle_of(m));
  SEXP res = R_NilValue;
  // The fit is refused until both the likelihood and the optimiser record exist.
  EXPECT_EQ(printed([&] { res = CR_zevGetLikelihood(h); }), kNotRun);
  EXPECT_EQ(res, R_NilValue);

  zv_likelihood* L = static_cast<zv_likelihood*>(calloc(1, sizeof(zv_likelihood)));
  zv_optim* O = static_cast<zv_optim*>(calloc(1, sizeof(zv_optim)));
  L->m2ll = 99;  // a later evaluation's value: not the run's
  L->k = 3;
  L->Nobs = 10;
  L->aic = 18.5;
  // aic 18.5 is 12.5 + 2 * 3 and bic is 12.5 + 3 * log(10), about 19.41: both match the run's
  // deviance, not m2ll.
  L->bic = 12.5 + 3 * std::log(10.0);
  O->deviance = 12.5;
  O->fit_found = 1;
  m->likelihood = L;
  EXPECT_EQ(printed([&] { res = CR_zevGetLikelihood(h); }), kNotRun);  // set up, not run
  m->optim = O;
  EXPECT_EQ(printed([&] { res = CR_zevGetLikelihood(h); }), "");
  EXPECT_TRUE(zt::r_identical(RValue(res), RValue(R"(list(deviance = 12.5, nParameters = 3L,
      nObservations = 10L, aic = 18.5, bic = 12.5 + 3 * log(10)))")));
  // a run without a finite -2 log-likelihood: the counts stay, the fit is NA
  O->fit_found = 0;
  // With fit_found 0, deviance, aic and bic come back as NA while the parameter and observation
  // counts remain.
  res = CR_zevGetLikelihood(h);
  EXPECT_TRUE(zt::r_identical(RValue(res), RValue(R"(list(deviance = NA_real_, nParameters = 3L,
      nObservations = 10L, aic = NA_real_, bic = NA_real_))")));
  // The records were allocated here with calloc, so they are detached from the model and released
  // with free() before the model itself is freed.
  m->likelihood = NULL;
  m->optim = NULL;
  free(L);
  free(O);
  zv_model_free(m);
}

// A handle whose pointer is NULL counts as a freed model. The getters then return R NULL, while
// the compute entry returns the handle it was given.
TEST(ZevEstimation, FreedModelsAndMissingSetUp) {
  RValue freed(handle_of(NULL));
  SEXP res = R_NilValue;
  EXPECT_EQ(printed([&] { res = RC_zevGetParms(freed); }), "Model does not exist\n");
  EXPECT_EQ(res, R_NilValue);
  EXPECT_EQ(printed([&] { res = CR_zevGetLikelihood(freed); }), "Model does not exist\n");
  EXPECT_EQ(res, R_NilValue);
  EXPECT_EQ(printed([&] { res = RC_zevComputeLikelihood(freed); }), "Model does not exist\n");
  EXPECT_EQ(res, static_cast<SEXP>(freed));

  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  RValue h(handle_of(m));
  EXPECT_EQ(printed([&] { res = RC_zevComputeLikelihood(h); }), "The likelihood has not been constructed.\n");
  EXPECT_EQ(res, static_cast<SEXP>(h));
  zv_model_free(m);
}
