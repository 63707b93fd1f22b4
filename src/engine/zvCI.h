// Profile-likelihood confidence intervals: each bound of every free parameter
// is one more constrained run of the optimizer, which maximises the distance
// px of the parameter from its estimate while the -2 log-likelihood lies the
// 0.95 chi-square quantile (one degree of freedom) above its minimum.
#ifndef ZV_CI_H
#define ZV_CI_H

#include "zv.h"
#include "zvParameter.h"

// The search block, owned by the optimizer block (released with free()).
struct zv_ci {
  int direction;           // 0 lower bound, 1 upper bound
  zv_parm_entry* px;       // the first entry of the distance parameter's group
  zv_parm_entry* target;   // the free parameter whose bound is searched
  double cut;              // -3.841459
  int attempt;             // 0..3 for the four runs; 4 after the last failure
  int success;             // 1 when the current bound's run converged
};

constexpr double ZV_CI_CUT = -3.841459;
constexpr double ZV_CI_LOWER_FAILED = -999999.99;
constexpr double ZV_CI_UPPER_FAILED = -99999.99;

// Codes of an evaluation inside the search.
constexpr int ZV_CI_EVAL_PUSH = 9991;
constexpr int ZV_CI_EVAL_LIKELIHOOD = 9993;
constexpr int ZV_CI_EVAL_JACOBIAN = 9995;

// Both bounds of every free parameter; NULL when the model was not estimated.
zv_model* zv_model_ci(zv_model* model);
// NULL on failure or without a parameter table.
zv_ci* zv_ci_block_new(zv_model* model);
// One bound, with up to four runs.
zv_model* zv_ci_bound(zv_model* model, zv_parm_entry* target, int direction);
// 0, or 1 when the bound cannot be searched.
int zv_ci_prepare(zv_model* model);
void zv_ci_wire_px(zv_model* model, zv_parm_entry* target, int direction);
void zv_ci_px_bounds(zv_model* model);
// 0, or 1 when the estimate lies at a bound.
int zv_ci_start_point(zv_model* model);
void zv_ci_inflate_variances(zv_parm_table* Pt, double factor);
void zv_optim_reset(zv_model* model);
void zv_ci_store(zv_parm_table* Pt, const zv_ci* ci);
// 1 when the sign warning was given, else 0.
int zv_ci_sign_check(zv_parm_entry* target);
zv_model* zv_ci_run(zv_model* model);
// Flags are 0 or 1. 0, or one of the codes above.
int zv_ci_eval(zv_model* model, int wantF, int wantG, int wantGRADF, int wantGRADG);
// 0, or the failing step's code.
int zv_ci_jacobian(zv_model* model);

// Further operations
zv_model* zv_model_ci_one(zv_model* model, zv_parm_entry* target);
int zv_ci_prepare_bound(zv_model* model, zv_parm_entry* target, int direction);
void zv_ci_reset_optim(zv_model* model);
void zv_ci_wire_likelihood(zv_model* model);
void zv_ci_wire_px_entry(zv_model* model);
void zv_ci_print_bound(const zv_ci* ci);
// Starting multipliers of the two interval constraints and B := I.
void zv_ci_setup_multipliers(zv_model* model);
// F := -px.
void zv_ci_eval_objective(zv_model* model);
// GRADF := 0 but -1 for px.
void zv_ci_eval_objective_gradient(zv_model* model);
// The -2 log-likelihood, then every constraint value. 0, or the likelihood's code.
int zv_ci_eval_constraints(zv_model* model);

#endif
