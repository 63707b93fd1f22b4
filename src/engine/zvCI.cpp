// Profile-likelihood confidence intervals: for every bound, one constrained
// run of the optimizer that maximises the distance px of the parameter from
// its estimate while the -2 log-likelihood lies the cut above its minimum.
#include "zvCI.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_stack.h"
#include "ruk_utils.h"
#include "zvAD.h"
#include "zvConsole.h"
#include "zvConstraints.h"
#include "zvCov.h"
#include "zvEstimate.h"
#include "zvMatrix.h"

// Computes profile-likelihood confidence bounds by rerunning the constrained optimizer once per
// bound. The last two constraints are rewired for the searches: the last ties the -2
// log-likelihood to the deviance and the cut, and the one before ties the target, its estimate and
// the distance px, in an order set by the direction. For each bound, zv_ci_bound wires px and
// prepares a start point from the restored estimates. It then runs the solver, which asks for
// evaluations through negative IFAIL codes, for at most four attempts. Results go to every entry
// sharing the target's label, and estimates are restored afterwards.
static const double kTiny = 2.220446049250313e-16;
// Added to psi diagonals instead of scaling them.
static const double kPsiNudge = 2.220446049250313e-14;
// Indexed by attempt 0 to 3: the inflation of theta diagonals and the relative start offset of the
// target shrink on each retry; attempt 1 inflates by 1% and moves the target 0.1% of its estimate.
static const double kInflation[4] = {0.03, 0.01, 0.001, 0.00001};
static const double kOffset[4] = {0.01, 0.001, 0.0001, 0.00001};
static const char* const kDirection[2] = {"lower", "upper"};

static zv_parm_entry* entry_at(const ruk_array* a, int k) { return (zv_parm_entry*)a->elem[k]; }
static zv_constraint* constraint_at(const zv_constraints* C, int k) { return (zv_constraint*)C->all->elem[k]; }
// Number of workspace slots; 0 when there are no x groups.
static int table_nx(const zv_parm_table* Pt) { return Pt->xgroups ? Pt->xgroups->size : 0; }

static void dash_line() {
  zv_printf("------------------------------------------------------------------------------\n");
}

// The search needs the table, the constraints, the workspace and the blocks.
static bool search_ready(const zv_model* model) {
  // At least two constraints are needed, since the last two are rewired for every search.
  return model != NULL && model->Pt != NULL && model->Pt->x != NULL && model->constraints != NULL &&
         model->constraints->all->size >= 2 && model->constraints->g != NULL && model->likelihood != NULL &&
         model->optim != NULL && model->optim->ci != NULL;
}

// A variance cell: a diagonal cell (row == col) of a within-level (pnum == cnum) matrix of the
// given type.
static bool is_within_diagonal(const zv_parm_entry* p, int type) {
  return p->cell != NULL && p->cell->matrix->type == type && p->cell->matrix->pnum == p->cell->matrix->cnum &&
         p->cell->row == p->cell->col;
}

// Writes v into the entry's value and, for a matrix entry, its matrix cell.
static void entry_set_value(zv_parm_entry* p, double v) {
  // Either pointer may be NULL; an entry without a cell only updates x.
  if (p->x != NULL) *p->x = v;
  if (p->cell != NULL) *p->cell->value = v;
}

// The search block is made here when the optimizer block came without one.
static bool ensure_block(zv_model* model) {
  // The block is made on first use and kept for later searches.
  if (model->optim->ci == NULL) model->optim->ci = zv_ci_block_new(model);
  return model->optim->ci != NULL;
}

// The two bounds and the sign check of one parameter.
static void search_parameter(zv_model* model, zv_parm_entry* target) {
  // Lower bound first, then upper; the sign check then compares both stored bounds.
  zv_printf("\n");
  dash_line();
  zv_printf("Estimating %s confidence interval for `%s`\n", kDirection[0], target->label);
  dash_line();
  zv_ci_bound(model, target, 0);
  zv_printf("\n");
  dash_line();
  zv_printf("Estimating %s confidence interval for `%s`\n", kDirection[1], target->label);
  dash_line();
  zv_ci_bound(model, target, 1);
  zv_ci_sign_check(target);
}

// After the searches the matrices and the workspace describe the estimates again.
static void back_to_estimates(zv_model* model) {
  // Restores the estimates, copies them into the workspace and zeroes the last slot; the deviance
  // is recomputed only when the push succeeds.
  zv_model_restore_estimates(model);
  zv_parm_x_from_entries(model);
  model->Pt->x[table_nx(model->Pt) - 1] = 0.0;
  if (zv_parm_push(model) == 0) zv_model_deviance(model);
}

// The intervals are profiles around an estimate: say so when there is none.
static void note_not_converged(const zv_model* model) {
  if (model->optim->converged) return;
  zv_printf("The model did not converge: the intervals are searched around the last point of the run.\n");
}

// Refuses when no run has made an optim block. Zeroes m2ll and resets the solver settings, which
// also rewires the likelihood constraint, then searches both bounds of each free parameter in list
// order before restoring the estimates.
zv_model* zv_model_ci(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  dash_line();
  zv_printf("Estimating model confidence intervals\n");
  dash_line();
  zv_printf("\n");
  if (model->optim == NULL) {
    zv_printf("It appears that you are trying to compute CIs before estimating parameters\n");
    zv_printf("Please estimate model parameters using zevRun() before invoking zevCI()\n");
    return NULL;
  }
  if (!ensure_block(model) || !RUK_CHECK(search_ready(model))) return NULL;
  note_not_converged(model);
  model->likelihood->m2ll = 0.0;
  zv_ci_reset_optim(model);
  ruk_array* list = zv_parm_free_list(model->Pt);
  if (list == NULL) return NULL;
  for (int j = 0; j < list->size; ++j) {
    zv_parm_entry* p = entry_at(list, j);
    zv_printf("\n");
    zv_printf("................Parameter %d: %s ......................................\n", j, p->label);
    zv_printf("\n");
    search_parameter(model, p);
  }
  ruk_array_free(list);
  back_to_estimates(model);
  dash_line();
  zv_printf("Final summary of parameter estimates and confidence intervals\n");
  dash_line();
  dash_line();
  zv_printf("                             END OUTPUT\n");
  dash_line();
  return model;
}

// Takes the first entry of the group labelled zv_px_label as px; the cut starts at ZV_CI_CUT, and
// calloc leaves attempt and success at 0.
zv_ci* zv_ci_block_new(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL)) return NULL;
  const int g = zv_parm_label_find(model->Pt, zv_px_label);
  if (!RUK_CHECK(g >= 0)) return NULL;
  zv_ci* ci = (zv_ci*)ruk_calloc(1, sizeof(zv_ci));
  if (ci == NULL) return NULL;
  ci->px = entry_at((const ruk_array*)model->Pt->groups->elem[g], 0);
  ci->cut = ZV_CI_CUT;
  return ci;
}

// Wires px, prepares and pushes, then runs at most four attempts: after a failed run the attempt
// count rises and the start point is prepared again with the smaller inflation and offset. The
// result, or the failure marker, is stored either way.
zv_model* zv_ci_bound(zv_model* model, zv_parm_entry* target, int direction) {
  if (!RUK_CHECK(search_ready(model) && target != NULL && (direction == 0 || direction == 1))) return NULL;
  zv_ci* ci = model->optim->ci;
  zv_ci_wire_px(model, target, direction);
  // A refused first preparation (e.g. an estimate on a bound) or push returns without storing, so
  // lci and uci keep their earlier values.
  if (zv_ci_prepare(model) != 0) return model;
  if (zv_parm_push(model) != 0) return model;
  int refused = 0;
  for (;;) {
    // A re-preparation that refuses counts as a failed run.
    if (!refused) zv_ci_run(model);
    if (ci->success) break;
    ci->attempt += 1;
    ci->success = 0;
    refused = zv_ci_prepare(model);
    zv_printf("*%d\n", ci->attempt);
    dash_line();
    if (ci->attempt == 4) break;
  }
  zv_ci_store(model->Pt, ci);
  if (ci->success) {
    zv_printf("%s confidence interval for `%s` is %10.7f\n", kDirection[direction], target->label,
              direction == 0 ? *target->lci : *target->uci);
    dash_line();
    zv_printf("\n");
  } else {
    zv_printf("Failed to estimate %s confidence interval for `%s` \n", kDirection[direction], target->label);
    dash_line();
  }
  return model;
}

// Each attempt starts from the restored estimates, so inflations and offsets never build up across
// attempts. Covariances are rebuilt from the companions before variances are inflated, and px
// bounds are set before the start point may shrink px. The values are pushed into the model and
// checked before being copied into the workspace and its bounds.
int zv_ci_prepare(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return 1;
  const zv_ci* ci = model->optim->ci;
  zv_optim_reset(model);
  zv_model_restore_estimates(model);
  // theta and psi follow their restored companions
  if (zv_cov_from_chol(model) != 0) return 1;
  // Attempt 0 inflates theta diagonals by 3%; an attempt outside 0 to 3 skips inflation.
  if (ci->attempt >= 0 && ci->attempt < 4) zv_ci_inflate_variances(model->Pt, kInflation[ci->attempt]);
  zv_ci_px_bounds(model);
  if (zv_ci_start_point(model) != 0) return 1;
  if (zv_model_scatter_values(model) != 0) return 1;
  if (zv_cov_check(model) != 0) return 1;
  zv_parm_x_from_entries(model);
  zv_parm_bounds_from_entries(model);
  return 0;
}

// The second-to-last constraint holds pointers: lower takes the target's x, its estimate and px;
// upper takes px, the target's x and the estimate. Being pointers, they follow every new value
// without rewiring. Attempt and success restart at 0.
void zv_ci_wire_px(zv_model* model, zv_parm_entry* target, int direction) {
  if (!RUK_CHECK(search_ready(model) && target != NULL)) return;
  zv_ci* ci = model->optim->ci;
  zv_constraints* C = model->constraints;
  zv_constraint* c = constraint_at(C, C->all->size - 2);
  ci->target = target;
  ci->direction = direction;
  ci->attempt = 0;
  ci->success = 0;
  c->p1 = NULL;
  c->p2 = NULL;
  if (direction == 0) {
    c->v1 = target->x;
    c->v2 = target->estimate;
    c->c = ci->px->x;
  } else {
    c->v1 = ci->px->x;
    c->v2 = target->x;
    c->c = target->estimate;
  }
}

// px may reach at most the distance from the estimate to the target's bound in the search
// direction: estimate 0.5 with lower bound 0 gives px in [0, 0.5] for the lower search. px then
// restarts at kTiny, just above its lower bound.
void zv_ci_px_bounds(zv_model* model) {
  if (!RUK_CHECK(search_ready(model) && model->optim->ci->target != NULL)) return;
  const zv_ci* ci = model->optim->ci;
  zv_parm_entry* px = ci->px;
  const zv_parm_entry* t = ci->target;
  zv_parm_table* Pt = model->Pt;
  const double upper = ci->direction == 0 ? *t->estimate - *t->lbound : *t->ubound - *t->estimate;
  *px->lbound = 0.0;
  *px->ubound = upper;
  if (px->xindex >= 0) {
    Pt->xlower[px->xindex] = 0.0;
    Pt->xupper[px->xindex] = upper;
  }
  *px->x = kTiny;
}

// An estimate exactly on a bound refuses, since there is no room to search. Otherwise the target
// starts at est + sign*r*est. Variances always use r = 0, and intercepts use r = 0 on attempt 0.
// Lower search, attempt 0, est 2: v = 2 - 0.01*2 = 1.98.
int zv_ci_start_point(zv_model* model) {
  if (!RUK_CHECK(search_ready(model) && model->optim->ci->target != NULL)) return 1;
  const zv_ci* ci = model->optim->ci;
  zv_parm_entry* p = ci->target;
  double* px = ci->px->x;
  const double est = *p->estimate;
  const double lower = *p->lbound;
  const double upper = *p->ubound;
  if (est == lower) {
    zv_printf("Parameter was estimated at the lower bound. ");
    zv_printf("CI was not estimated.\n");
    return 1;
  }
  if (est == upper) {
    zv_printf("Parameter was estimated at the upper bound. ");
    zv_printf("CI was not estimated.\n");
    return 1;
  }
  const double sign = ci->direction == 0 ? -1.0 : 1.0;
  double r = ci->attempt >= 0 && ci->attempt < 4 ? kOffset[ci->attempt] : 0.0;
  const bool variance = is_within_diagonal(p, zvxTHETA) || is_within_diagonal(p, zvxPSI);
  const bool intercept = p->cell != NULL && zv_type_is_mean(p->cell->matrix->type);
  if (variance || (intercept && ci->attempt == 0)) r = 0.0;
  double v = est + sign * r * est;
  // When the offset reaches the bound, px becomes half the distance: est 1, lower 0.995, r 0.01
  // gives v 0.99, so px = 0.0025 and v = 0.9975.
  if (v <= lower) {
    zv_printf("*p->x <= *p->lbound\n");
    *px = (est - lower) / 2;
    v = est + sign * *px;
  }
  if (v >= upper) {
    zv_printf("*p->x >= *p->lbound\n");
    *px = (upper - est) / 2;
    v = est + sign * *px;
  }
  entry_set_value(p, v);
  return 0;
}

// Skips scalar, user-defined and fixed-computed entries. Theta diagonals are scaled from the
// estimate by (1 + factor); psi diagonals get the fixed nudge whatever the factor.
void zv_ci_inflate_variances(zv_parm_table* Pt, double factor) {
  if (!RUK_CHECK(Pt != NULL)) return;
  for (int g = 0; g < Pt->groups->size; ++g) {
    const ruk_array* group = (const ruk_array*)Pt->groups->elem[g];
    for (int k = 0; k < group->size; ++k) {
      zv_parm_entry* p = entry_at(group, k);
      if (p->isScalar || p->isUserDefined || p->isFixedComputed) continue;
      if (is_within_diagonal(p, zvxTHETA))
        entry_set_value(p, *p->estimate * (1 + factor));
      else if (is_within_diagonal(p, zvxPSI))
        entry_set_value(p, *p->estimate + kPsiNudge);
    }
  }
}

// Zeroes the solver's state and work arrays over their own lengths, skipping NULL ones; settings
// such as ACC and MAXIT keep their values.
void zv_optim_reset(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->optim != NULL)) return;
  zv_optim* o = model->optim;
  auto zero = [](double* a, long n) {
    if (a != NULL && n > 0) std::memset(a, 0, (std::size_t)n * sizeof(double));
  };
  *o->F = 0.0;
  zero(o->X, o->NROWS);
  zero(o->XL, o->N);
  zero(o->XU, o->N);
  zero(o->GRADF, o->NROWS);
  zero(o->G, o->MROWS);
  zero(o->GRADG, (long)o->MROWS * o->NROWS);
  zero(o->U, o->MNN2);
  zero(o->B, (long)o->NROWS * o->NROWS);
  zero(o->D, o->NROWS);
  zero(o->WA, o->LWA);
  if (o->KWA != NULL) std::memset(o->KWA, 0, (std::size_t)o->LKWA * sizeof(int));
  if (o->ACTIVE != NULL) std::memset(o->ACTIVE, 0, (std::size_t)o->LACT * sizeof(int));
  o->IFAIL = 0;
}

// Writes to every entry of the target's label group, so parameters sharing a label get the same
// bound: estimate 1.2 with px 0.4 gives lci 0.8 on success, and the failure marker otherwise.
void zv_ci_store(zv_parm_table* Pt, const zv_ci* ci) {
  if (!RUK_CHECK(Pt != NULL && ci != NULL && ci->target != NULL)) return;
  const int g = zv_parm_label_find(Pt, ci->target->label);
  if (!RUK_CHECK(g >= 0)) return;
  const ruk_array* group = (const ruk_array*)Pt->groups->elem[g];
  const double px = *ci->px->x;
  for (int k = 0; k < group->size; ++k) {
    zv_parm_entry* p = entry_at(group, k);
    if (ci->direction == 0 && p->lci != NULL)
      *p->lci = ci->success ? *p->estimate - px : ZV_CI_LOWER_FAILED;
    else if (ci->direction == 1 && p->uci != NULL)
      *p->uci = ci->success ? *p->estimate + px : ZV_CI_UPPER_FAILED;
  }
}

// Only regression and off-diagonal covariance parameters are checked. Bounds that mirror each
// other (equal magnitude, a sum near 0, or a ratio within 1e-5 of 1) are taken as a sign that is
// not identified, and the bound opposite the estimate's sign becomes 0: lci -0.8, uci 0.8 and
// estimate 0.3 give lci 0. Returns 1 when a bound is reset.
int zv_ci_sign_check(zv_parm_entry* target) {
  if (!RUK_CHECK(target != NULL)) return 0;
  if (target->isScalar || target->isUserDefined || target->lci == NULL || target->uci == NULL) return 0;
  if (!zv_parm_is_regression(target) && !zv_parm_is_offdiag_covariance(target)) return 0;
  const double lo = std::fabs(*target->lci);
  const double up = std::fabs(*target->uci);
  const bool mirrored = ruk_double_almost_equal(lo, up) || std::fabs(*target->lci + *target->uci) < 1e-5 ||
                        std::fabs(1 - lo / up) < 1e-5;
  if (!mirrored) return 0;
  if (*target->estimate >= 0)
    *target->lci = 0.0;
  else
    *target->uci = 0.0;
  zv_printf("Sign of `%s` is probably not identified. This may happen for: \n", target->label);
  zv_printf("(1) Latent correlation, when factor loadings are of different signs.\n");
  zv_printf("(2) Factor-loadings or latent regression coefficients with a single dependent variable.\n");
  zv_printf("A quick way to check is to estimate the model twice, each time fixing the parameter to the same "
            "positive or negative value. If the likelihoods are equal, the sign is not identified. ");
  return 1;
}

// 0 is normal convergence; the other listed codes are failures, and any unlisted code is printed
// as 11.
static void print_status(int status) {
  zv_printf("********************%d******************************\n", status);
  switch (status) {
    case 0:
      zv_printf("Model converged normally\n");
      break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
      zv_printf("Model failed to converge (%d)\n ", status);
      break;
    case 5:
    case 9:
    case 10:
      zv_printf("Model failed to converge (%d): Internal error\n", status);
      break;
    case 8:
      zv_printf("Model failed to converge (8): Internal error\n ");
      break;
    default:
      zv_printf("Model failed to converge (11): Internal error\n");
      break;
  }
}

// The solver returns IFAIL -1 to ask for F and the constraint values, and -2 to ask for both
// gradients; any non-negative IFAIL ends the run, and only 0 counts as success. A failed
// evaluation sets IFAIL to -10 before the solver is called again.
zv_model* zv_ci_run(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return NULL;
  zv_optim* o = model->optim;
  zv_ci* ci = o->ci;
  const zv_constraints* C = model->constraints;
  const int M = C->all->size;
  ci->success = 0;
  // The first evaluation computes everything, so the solver starts with F, G and both gradients.
  if (zv_ci_eval(model, 1, 1, 1, 1) != 0) {
    zv_printf("Failed to begin estimation\n");
    zv_printf("Try different start values\n");
    return model;
  }
  for (;;) {
    zv_optim_solver(&o->L, &o->M, &o->ME, &o->MROWS, &o->N, &o->NROWS, &o->MNN2, o->X, o->F, o->G, o->GRADF,
                    o->GRADG, o->U, o->XL, o->XU, o->B, o->D, &o->ACC, &o->ACCQP, &o->STPMIN, &o->MAXFUN,
                    &o->MAXIT, &o->MAXNM, &o->RHOB, &o->IPRINT, &o->MODE, &o->IOUT, &o->IFAIL, o->WA, &o->LWA,
                    o->KWA, &o->LKWA, o->ACTIVE, &o->LACT, &o->FULLB, o->QPSLVE);
    if (o->IFAIL >= 0) {
      print_status(o->IFAIL);
      ci->success = o->IFAIL == 0;
      return model;
    }
    if (o->IFAIL == -1) {
      if (zv_ci_eval(model, 1, 1, 0, 0) != 0) {
        o->IFAIL = -10;
        zv_printf("\n");
      }
    } else if (o->IFAIL == -2) {
      const int rc = zv_ci_eval(model, 0, 0, 1, 1);
      // Progress line: the target's value and the last two constraint values.
      zv_printf("%20.14f : ", *ci->target->x);
      zv_printf("%17.14f : %17.14f\n", C->g[M - 2], C->g[M - 1]);
      if (rc != 0) {
        o->IFAIL = -10;
        zv_printf("\n");
      }
    }
  }
}

// Pushes the parameters into the model before any evaluation. The objective and its gradient
// cannot fail; the constraint and Jacobian steps return their own codes.
int zv_ci_eval(zv_model* model, int wantF, int wantG, int wantGRADF, int wantGRADG) {
  if (!RUK_CHECK(search_ready(model))) return ZV_CI_EVAL_PUSH;
  if (zv_parm_push(model) != 0) {
    zv_printf("1: ");
    return ZV_CI_EVAL_PUSH;
  }
  if (wantF) zv_ci_eval_objective(model);
  if (wantG && zv_ci_eval_constraints(model) != 0) {
    zv_printf("3: ");
    return ZV_CI_EVAL_LIKELIHOOD;
  }
  if (wantGRADF) zv_ci_eval_objective_gradient(model);
  if (wantGRADG && zv_ci_jacobian(model) != 0) {
    zv_printf("5: ");
    return ZV_CI_EVAL_JACOBIAN;
  }
  return 0;
}

// The deviance gradient is taken and stored first. The numeric Jacobian pass perturbs the values,
// so the constraints are evaluated again afterwards. The last constraint's row then gets minus the
// gradient for all but the last variable, column-major with M rows: entry (M-1, i) is at (M-1) +
// i*M.
int zv_ci_jacobian(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return ZV_CI_EVAL_JACOBIAN;
  zv_constraints* C = model->constraints;
  const int M = C->all->size;
  const int N = table_nx(model->Pt);
  int rc = zv_model_deviance_gradient(model, 1);
  if (rc != 0) {
    zv_printf("\n");
    return rc;
  }
  zv_constraints_eval(C);
  std::vector<double> gradient((std::size_t)N + 1, 0.0);
  if (zv_parm_gradient(model->Pt, gradient.data()) != 0) return ZV_EVAL_GRADIENT;
  rc = zv_numeric_jacobian(model);
  if (rc != 0) return rc;
  // The numeric pass leaves the values of its last perturbed point behind.
  zv_constraints_eval(C);
  for (int i = 0; i < N - 1; ++i) C->jacobian[(M - 1) + (std::size_t)i * M] = -gradient[(std::size_t)i];
  return 0;
}

// ---------------------------------------------------------------------------
// Further operations

zv_model* zv_model_ci_one(zv_model* model, zv_parm_entry* target) {
  // Same flow as zv_model_ci for one target, without the summary output and without zeroing m2ll.
  if (!RUK_CHECK(model != NULL && target != NULL)) return NULL;
  if (model->optim == NULL || !ensure_block(model) || !RUK_CHECK(search_ready(model))) return NULL;
  note_not_converged(model);
  zv_ci_reset_optim(model);
  search_parameter(model, target);
  back_to_estimates(model);
  return model;
}

// Wires and prepares one bound without running the solver.
int zv_ci_prepare_bound(zv_model* model, zv_parm_entry* target, int direction) {
  zv_ci_wire_px(model, target, direction);
  zv_ci_prepare(model);
  return 0;
}

// Sets the accuracies, silent output, mode 0 and the iteration limit, then rewires the likelihood
// constraint; without an optim block it does nothing.
void zv_ci_reset_optim(zv_model* model) {
  if (model == NULL || model->optim == NULL) return;
  zv_optim* o = model->optim;
  o->ACC = 1e-8;
  o->ACCQP = 1e-12;
  o->IPRINT = 0;
  o->MODE = 0;
  o->MAXIT = 1000;
  zv_ci_wire_likelihood(model);
}

// The last constraint points at m2ll, the run's deviance and the cut, so it reads their current
// values at each evaluation.
void zv_ci_wire_likelihood(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return;
  zv_constraints* C = model->constraints;
  zv_constraint* c = constraint_at(C, C->all->size - 1);
  c->p1 = NULL;
  c->p2 = NULL;
  c->v1 = &model->likelihood->m2ll;
  c->v2 = &model->optim->deviance;
  c->c = &model->optim->ci->cut;
}

// Points the second-to-last constraint at px alone, with p1 set and no c.
void zv_ci_wire_px_entry(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return;
  zv_constraints* C = model->constraints;
  zv_constraint* c = constraint_at(C, C->all->size - 2);
  zv_parm_entry* px = model->optim->ci->px;
  c->p1 = px;
  c->p2 = NULL;
  c->v1 = px->x;
  c->v2 = px->x;
  c->c = NULL;
}

void zv_ci_print_bound(const zv_ci* ci) {
  if (!RUK_CHECK(ci != NULL && ci->target != NULL && ci->px != NULL)) return;
  zv_printf("%s for `%s`: ", ci->direction == 0 ? "lower CI" : "upper CI", ci->target->label);
  zv_printf("%7.5f\n", *ci->px->x);
}

// Starting multipliers: -0.4 for the likelihood constraint and +1 or -1 for the px constraint by
// direction; B becomes the NROWS x NROWS identity.
void zv_ci_setup_multipliers(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return;
  zv_optim* o = model->optim;
  const int M = model->constraints->all->size;
  o->U[M - 1] = -0.4;
  o->U[M - 2] = o->ci->direction == 0 ? 1.0 : -1.0;
  std::memset(o->B, 0, (std::size_t)o->NROWS * o->NROWS * sizeof(double));
  for (int i = 0; i < o->NROWS; ++i) o->B[i + (std::size_t)i * o->NROWS] = 1.0;
}

// The solver minimises F, so F = -px makes it push px as far as the constraints allow.
void zv_ci_eval_objective(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return;
  *model->optim->F = -*model->optim->ci->px->x;
}

// Only the last variable carries a gradient: d(-px)/d(px) = -1 at index N-1.
void zv_ci_eval_objective_gradient(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return;
  zv_optim* o = model->optim;
  std::memset(o->GRADF, 0, (std::size_t)o->NROWS * sizeof(double));
  o->GRADF[o->N - 1] = -1.0;
}

// The deviance is computed first, so the likelihood constraint reads a current value when all
// constraints are evaluated.
int zv_ci_eval_constraints(zv_model* model) {
  if (!RUK_CHECK(search_ready(model))) return ZV_EVAL_LIKELIHOOD;
  const int rc = zv_model_deviance(model);
  if (rc != 0) {
    zv_printf("\n");
    return rc;
  }
  zv_constraints_eval(model->constraints);
  return 0;
}
