// The build step and the run step: lay out the model-wide matrices in the
// order that each pass needs, set up the likelihood and estimate, with the
// report around the estimation.
#include "zvEstimate.h"

#include <cmath>
#include <cstring>

#include "ruk_scratch.h"
#include "ruk_stack.h"
#include "zvAD.h"
#include "zvConsole.h"
#include "zvConstraints.h"
#include "zvCov.h"
#include "zvHsmx2.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMatrix.h"
#include "zvMiss.h"
#include "zvParameter.h"

// Pass 1 reads the data types' pattern numbers, and theta and psi need the
// covariance stores: the data types come first and the covariances next.
static const int kBuildOrder[] = {zvxY,      zvxETA,  zvxX,     zvxTHETA, zvxPSI,        zvxNU,      zvxALPHA,
                                  zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA, zvxCHOL_THETA, zvxCHOL_PSI};

// Builds each type that has a model-wide matrix, in kBuildOrder, for pass 0 (pattern) or pass 1
// (numeric). Types with no matrix in type_hsmx are skipped, and the first failure stops the pass.
static zv_model* build_pass(zv_model* model, int pass) {
  for (int t : kBuildOrder)
    if (model->type_hsmx[t] != NULL && zv_model_build_type(model, t, pass) == NULL) return NULL;
  return model;
}

// Returns NULL with *error set at the first failing stage. A check result of 2 (intercepts
// possibly missing) does not stop the run. A non-NULL type_hsmx marks a model that was already
// built, and it is refused.
zv_model* zv_model_run(zv_model* model, const char** error) {
  if (!RUK_CHECK(error != NULL)) return NULL;
  *error = NULL;
  if (zv_check_model(model) < 0) {
    *error = "One or more aspect of model specification is incorrect\n";
    return NULL;
  }
  if (model->type_hsmx != NULL) {
    zv_printf("Please start again: \n");
    zv_printf("1. Free the model by calling zevFree()\n");
    zv_printf("2. Re-run all model specification commands\n");
    *error = "The model was run once before. Currently, models are not allowed to be re-estimated.\n";
    return NULL;
  }
  if (zv_model_build(model) == NULL) {
    *error = "Failed to construct matrices\n";
    return NULL;
  }
  if (zv_model_likelihood_setup(model) == NULL) {
    *error = "Failed to compute likelihood\n";
    return NULL;
  }
  zv_model_estimate_report(model);
  return model;
}

// The steps must run in this order: edges, level bits, one matrix per type, pass 0, Cholesky
// factors of the start values, missing-data patterns, pass 1, parameter table, constraints, and a
// first evaluation at the start point. Any failure returns NULL.
zv_model* zv_model_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  if (!RUK_CHECK(model->type_hsmx == NULL)) return NULL;
  // The edge set is built only when the model has none yet.
  if (!zv_model_has_edges(model) && zv_edges_build(model) == NULL) return NULL;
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
  if (zv_parm_table_build(model) == NULL) return NULL;
  if (zv_constraints_build(model) == NULL) return NULL;
  // A first evaluation with a non-zero status means the start point cannot be evaluated, so the
  // build fails.
  if (zv_model_evaluate(model) != 0) return NULL;
  return model;
}

static void print_dash_line() {
  zv_printf("------------------------------------------------------------------------------\n");
}

// Wraps zv_model_estimate in dashed rules; the estimate table is printed only after a successful
// run.
zv_model* zv_model_estimate_report(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  print_dash_line();
  zv_printf("Estimating model parameters\n");
  print_dash_line();
  if (zv_model_estimate(model) == NULL) return NULL;
  print_dash_line();
  zv_printf("*\n");
  zv_parm_estimates_print(model->Pt);
  print_dash_line();
  zv_printf("\n");
  return model;
}

// Needs the parameter table, constraints and likelihood made by the build. After the run, k is the
// number of free parameters. AIC is m2ll + 2k, and BIC is m2ll + k ln(Nobs). For example, m2ll
// 1000, k 5 and Nobs 100 give AIC 1010 and BIC about 1023.03.
zv_model* zv_model_estimate(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->constraints != NULL && model->likelihood != NULL))
    return NULL;
  if (zv_optim_new(model) == NULL) return NULL;
  const zv_model* run = zv_optim_run(model);
  ruk_scratch_release();  // the evaluations' work lists are not needed between runs
  if (run == NULL) return NULL;
  zv_model_save_estimates(model);
  zv_likelihood* lik = model->likelihood;
  model->optim->deviance = lik->m2ll;
  // The free-parameter list is used only for its size and is freed right away.
  ruk_array* list = zv_parm_free_list(model->Pt);
  if (list == NULL) return NULL;
  const int k = list->size;
  ruk_array_free(list);
  zv_printf("nParms: %d\n", k);
  lik->k = k;
  lik->Nobs = zv_model_count_observations(model);
  lik->aic = lik->m2ll + 2.0 * k;
  lik->bic = lik->m2ll + k * std::log(static_cast<double>(lik->Nobs));
  return model;
}

// The edge records' matrices, in edge-set order, of the types given.
template <class Visit>
static void for_each_matrix(zv_model* model, const int* types, int ntypes, Visit visit) {
  const zv_edges* E = model->edges;
  if (E == NULL) return;
  for (int e = 0; e < E->nnz; ++e) {
    zv_edge* ed = E->items[e];
    if (ed == NULL) continue;
    for (int i = 0; i < ntypes; ++i)
      if (ed->matrices[types[i]] != NULL) visit(ed->matrices[types[i]]);
  }
}

void zv_model_save_estimates(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  static const int types[] = {zvxTHETA, zvxPSI,    zvxCHOL_THETA, zvxCHOL_PSI, zvxNU,
                              zvxALPHA, zvxLAMBDA, zvxBETA,       zvxKAPPA,    zvxGAMMA};
  // Copies each matrix's first block (its current values) into estimate when the two have the same
  // shape. Matrices with no blocks or no estimate store are skipped.
  for_each_matrix(model, types, 10, [](zv_matrix* X) {
    if (X->blocks == NULL || X->blocks->size < 1 || X->estimate == NULL) return;
    const dns* current = X->blocks->elem[0];
    if (!RUK_CHECK(current->m == X->estimate->m && current->n == X->estimate->n)) return;
    std::memcpy(X->estimate->d, current->d, sizeof(double) * current->m * current->n);
  });
}

// Writes *field of every free matrix entry into its cell's current value.
static void free_cells_from(zv_model* model, double* zv_parm_entry::*field) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->Pt->free_matrix_entries != NULL)) return;
  const ruk_array* list = model->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    // Entries missing a cell, a value pointer or the chosen field are skipped. The write goes
    // through the cell's value pointer, so the matrix element itself changes.
    if (p->cell != NULL && p->cell->value != NULL && p->*field != NULL) *p->cell->value = *(p->*field);
  }
}

// Puts the saved estimates back into the free cells.
void zv_model_restore_estimates(zv_model* model) { free_cells_from(model, &zv_parm_entry::estimate); }

// Puts the start values back into the free cells, so they can be evaluated again.
void zv_model_restore_start_values(zv_model* model) { free_cells_from(model, &zv_parm_entry::start); }
