// The optimizer block and the estimation loop: the block holds the
// optimizer's arguments, the loop answers its requests for values and
// derivatives at the points it chooses and reports how the run ended.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "sqp_solve.h"
#include "zvAD.h"
#include "zvCI.h"
#include "zvConsole.h"
#include "zvConstraint.h"
#include "zvConstraints.h"
#include "zvEstimate.h"
#include "zvHsmx2.h"
#include "zvLabel.h"
#include "zvParameter.h"

// Every call_solver invocation goes through this pointer, so reassigning it before a run redirects
// all optimizer calls for every model.
zv_sqp_proc zv_optim_solver = SQP_SOLVE;

// Sizes of the owned arrays, computed wide so that a huge model is refused
// instead of overflowing.
struct optim_sizes {
  // Mirrors the optimizer's dimension and workspace-length arguments. N is the count of
  // free-parameter groups and M the count of constraints, as zv_optim_new fills it.
  int N, M, MROWS, NROWS, MNN2, LWA, LKWA, LACT;
};

// Works in 64-bit arithmetic and returns false, leaving *s untouched, when LWA, MNN2, LACT or
// NROWS squared would exceed INT32_MAX. For example, N = 3 and M = 0 give MROWS 1, NROWS 4, LWA 69
// + 0 + 4 + 24 + 40 + 1251 = 1388, MNN2 8, LKWA 243 and LACT 230.
static bool optim_sizes_of(int N, int M, optim_sizes* s) {
  const int64_t n = N, m = M;
  // Keeps at least one row when there are no constraints, so the lengths derived from MROWS never
  // drop to zero.
  const int64_t mrows = m > 0 ? m : 1;
  // NROWS is N + 1 with a floor of 2. N = 0 and N = 1 both give 2, and N = 5 gives 6.
  const int64_t nrows = n >= 2 ? n + 1 : 2;
  const int64_t lwa = 23 * n + 5 * m + 4 * mrows + (3 * nrows * nrows) / 2 + 10 * nrows + 1251;
  const int64_t mnn2 = m + 2 * n + 2;
  const int64_t lkwa = n + 240, lact = 2 * m + 230;
  const int64_t most = INT32_MAX;
  // NROWS squared is checked because B is allocated with NROWS * NROWS doubles.
  if (lwa > most || mnn2 > most || lact > most || nrows * nrows > most) return false;
  s->N = N;
  s->M = M;
  s->MROWS = static_cast<int>(mrows);
  s->NROWS = static_cast<int>(nrows);
  s->MNN2 = static_cast<int>(mnn2);
  s->LWA = static_cast<int>(lwa);
  s->LKWA = static_cast<int>(lkwa);
  s->LACT = static_cast<int>(lact);
  return true;
}

// Requires the parameter table and the constraints to be built and no block to be attached yet. X,
// G, GRADF, GRADG, XL and XU are borrowed from the parameter table and the constraints, so the
// optimizer writes its points straight into Pt->x. Only F, U, B, D, WA, KWA, ACTIVE and the ci
// block are owned. The block is attached to model->optim only after every allocation succeeds.
zv_model* zv_optim_new(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->constraints != NULL)) return NULL;
  if (!RUK_CHECK(model->optim == NULL)) return NULL;
  zv_parm_table* Pt = model->Pt;
  zv_constraints* C = model->constraints;
  if (!RUK_CHECK(Pt->xgroups != NULL && C->all != NULL)) return NULL;
  optim_sizes s;
  if (!optim_sizes_of(Pt->xgroups->size, C->all->size, &s)) {
    zv_printf("The model has too many parameters or constraints for the optimizer\n");
    return NULL;
  }
  zv_optim* o = (zv_optim*)ruk_calloc(1, sizeof(zv_optim));
  if (o == NULL) return NULL;
  o->L = 1;
  o->M = s.M;
  o->ME = s.M;
  o->MROWS = s.MROWS;
  o->N = s.N;
  o->NROWS = s.NROWS;
  o->MNN2 = s.MNN2;
  // These six pointers alias arrays owned elsewhere. zv_optim_free leaves them alone, and they
  // become stale if the parameter table or the constraints are rebuilt.
  o->X = Pt->x;
  o->G = C->g;
  o->GRADF = Pt->gradient;
  o->GRADG = C->jacobian;
  o->XL = Pt->xlower;
  o->XU = Pt->xupper;
  // The defaults for accuracy, step and iteration limits stay in the block, so a caller may change
  // them between zv_optim_new and zv_optim_run.
  o->ACC = 1e-8;
  o->ACCQP = 1e-12;
  o->STPMIN = 1e-10;
  o->MAXFUN = 50;
  o->MAXIT = 1000;
  o->MAXNM = 50;
  o->RHOB = 100.0;
  o->IPRINT = 0;
  o->MODE = 0;
  o->IOUT = 6;
  o->IFAIL = 0;
  o->LWA = s.LWA;
  o->LKWA = s.LKWA;
  o->LACT = s.LACT;
  o->FULLB = 1;
  o->QPSLVE = QL;
  o->deviance = 0.0;
  o->gradient_mode = 0;
  o->converged = 0;
  // F is a one-element owned array: the objective value handed to the solver is kept in F[0].
  o->F = (double*)ruk_calloc(1, sizeof(double));
  o->U = (double*)ruk_calloc(static_cast<std::size_t>(s.MNN2), sizeof(double));
  o->B = (double*)ruk_calloc(static_cast<std::size_t>(s.NROWS) * s.NROWS, sizeof(double));
  o->D = (double*)ruk_calloc(static_cast<std::size_t>(s.NROWS), sizeof(double));
  o->WA = (double*)ruk_calloc(static_cast<std::size_t>(s.LWA), sizeof(double));
  o->KWA = (int*)ruk_calloc(static_cast<std::size_t>(s.LKWA), sizeof(int));
  o->ACTIVE = (int*)ruk_calloc(static_cast<std::size_t>(s.LACT), sizeof(int));
  o->ci = zv_ci_block_new(model);
  // A partly built block is released through zv_optim_free. That works because calloc left every
  // unset pointer NULL and free(NULL) does nothing.
  if (o->ci == NULL || o->F == NULL || o->U == NULL || o->B == NULL || o->D == NULL || o->WA == NULL || o->KWA == NULL ||
      o->ACTIVE == NULL) {
    zv_optim_free(o);
    return NULL;
  }
  model->optim = o;
  return model;
}

// Frees only what zv_optim_new allocated, including the ci block. It always returns NULL so the
// caller can clear its pointer in one statement. It does not reset model->optim; that is the
// caller's job.
zv_optim* zv_optim_free(zv_optim* optim) {
  if (optim == NULL) return NULL;
  free(optim->F);
  free(optim->U);
  free(optim->B);
  free(optim->D);
  free(optim->WA);
  free(optim->KWA);
  free(optim->ACTIVE);
  free(optim->ci);
  free(optim);
  return NULL;
}

// Central-difference step: 2^-26 relative to the value (absolute below 1),
// pointing the way the value's sign points.
static double numeric_step(double x) {
  // For x = -3 the size is 3 * 2^-26, about 4.47e-8, and the returned step is -4.47e-8. For x =
  // 0.5 the floor of 1 applies, giving 1.49e-8.
  const double h = std::fmax(std::fabs(x), 1.0) * 1.4901161193847656e-8;
  return x < 0 ? -h : h;
}

// Pushes X into the matrices first, so every requested piece describes the current X. It then
// fills F, the constraint values, GRADF and GRADG as the flags ask, and returns the first
// failure's code. Constraint work is skipped when M is 0.
int zv_optim_eval(zv_model* model, int wantF, int wantG, int wantGRADF, int wantGRADG) {
  if (!RUK_CHECK(model != NULL && model->optim != NULL && model->likelihood != NULL)) return ZV_EVAL_PUSH;
  zv_optim* o = model->optim;
  if (zv_parm_push(model) != 0) return ZV_EVAL_PUSH;
  if (wantF) {
    if (zv_model_deviance(model) != 0) {
      zv_printf("\n");
      return ZV_EVAL_LIKELIHOOD;
    }
    o->F[0] = model->likelihood->m2ll;
  }
  if (wantG && o->M > 0) zv_constraints_eval(model->constraints);
  if (wantGRADF) {
    // With gradient_mode 0 the analytic pass also yields the deviance, so F is refreshed here. The
    // per-cell derivatives are then summed into GRADF by zv_parm_gradient.
    if (o->gradient_mode == 0) {
      if (zv_model_deviance_gradient(model, 1) != 0) {
        zv_printf("\n");
        return ZV_EVAL_LIKELIHOOD;
      }
      o->F[0] = model->likelihood->m2ll;
      zv_parm_gradient(model->Pt, o->GRADF);
    } else if (zv_numeric_gradient(model) != 0) {
      return ZV_EVAL_GRADIENT;
    }
  }
  if (wantGRADG && o->M > 0 && zv_numeric_jacobian(model) != 0) return ZV_EVAL_JACOBIAN;
  return ZV_EVAL_OK;
}

// Fills GRADG column by column with central differences (g(x+h) - g(x-h)) / 2h, using M as the
// leading dimension. It pushes with zv_parm_push_free, so the covariance check is not run at
// perturbed points. If a push fails, X[i] is restored and the code is returned, with earlier
// columns already written.
int zv_numeric_jacobian(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->optim != NULL && model->constraints != NULL)) return ZV_EVAL_FIRST_WRITE;
  zv_optim* o = model->optim;
  const int M = o->M;
  double* g = model->constraints->g;
  std::vector<double> gplus(static_cast<std::size_t>(M));
  for (int i = 0; i < o->N; ++i) {
    const double x = o->X[i];
    const double h = numeric_step(x);
    o->X[i] = x + h;
    if (zv_parm_push_free(model) != 0) {
      o->X[i] = x;
      return ZV_EVAL_FIRST_WRITE;
    }
    zv_constraints_eval(model->constraints);
    // The constraint values live in the shared array model->constraints->g, so they must be copied
    // before the x - h evaluation overwrites them.
    for (int j = 0; j < M; ++j) gplus[j] = g[j];
    o->X[i] = x - h;
    if (zv_parm_push_free(model) != 0) {
      o->X[i] = x;
      return ZV_EVAL_FIRST_WRITE;
    }
    zv_constraints_eval(model->constraints);
    double* column = o->GRADG + static_cast<std::size_t>(i) * M;
    // At this point g holds the values at x - h.
    for (int j = 0; j < M; ++j) column[j] = (gplus[j] - g[j]) / (2 * h);
    o->X[i] = x;
  }
  zv_parm_push_free(model);
  // The optimizer reads the constraint values with the Jacobian: give it
  // those of X, not of the last perturbed point.
  zv_constraints_eval(model->constraints);
  return ZV_EVAL_OK;
}

// -2 log-likelihood at X; 0, or the push code, or the likelihood's code.
static int deviance_at(zv_model* model, int push_code, double* f) {
  if (zv_parm_push(model) != 0) return push_code;
  const int rc = zv_model_deviance(model);
  if (rc != 0) return rc;
  *f = model->likelihood->m2ll;
  return 0;
}

// Uses the five-point stencil (f(x-2h) - 8f(x-h) + 8f(x+h) - f(x+2h)) / 12h for each X[i]. It is
// exact for cubics: for f = x^3 at x = 1 the numerator is 8(6h + 2h^3) - (12h + 16h^3) = 36h,
// which gives 3.
int zv_numeric_gradient(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->optim != NULL && model->likelihood != NULL)) return ZV_EVAL_FIRST_WRITE;
  zv_optim* o = model->optim;
  for (int i = 0; i < o->N; ++i) {
    const double x = o->X[i];
    const double h = numeric_step(x);
    const double offsets[4] = {h, -h, 2 * h, -2 * h};
    double f[4] = {0, 0, 0, 0};
    for (int s = 0; s < 4; ++s) {
      o->X[i] = x + offsets[s];
      // The first of each parameter's four pushes reports ZV_EVAL_FIRST_WRITE and the others
      // ZV_EVAL_WRITE, so callers can tell at which push the failure came.
      const int rc = deviance_at(model, s == 0 ? ZV_EVAL_FIRST_WRITE : ZV_EVAL_WRITE, &f[s]);
      if (rc != 0) {
        o->X[i] = x;
        return rc;
      }
    }
    o->GRADF[i] = (f[3] - 8 * f[1] + 8 * f[0] - f[2]) / (12 * h);
    o->X[i] = x;
    // Re-pushes the restored X[i] so that the next parameter is perturbed from the unperturbed
    // matrices. The deviance is not recomputed afterwards.
    if (zv_parm_push(model) != 0) return ZV_EVAL_WRITE;
  }
  return ZV_EVAL_OK;
}

// Passes every scalar by address, so values the solver changes, such as IFAIL or MODE, persist in
// the block and are passed back unchanged on the next call of the loop.
static void call_solver(zv_optim* o) {
  zv_optim_solver(&o->L, &o->M, &o->ME, &o->MROWS, &o->N, &o->NROWS, &o->MNN2, o->X, o->F, o->G, o->GRADF, o->GRADG,
                  o->U, o->XL, o->XU, o->B, o->D, &o->ACC, &o->ACCQP, &o->STPMIN, &o->MAXFUN, &o->MAXIT, &o->MAXNM,
                  &o->RHOB, &o->IPRINT, &o->MODE, &o->IOUT, &o->IFAIL, o->WA, &o->LWA, o->KWA, &o->LKWA, o->ACTIVE,
                  &o->LACT, &o->FULLB, o->QPSLVE);
}

// Appended after the message for statuses 1, 2, 3, 4, 7 and 10, and for any status not listed.
static const char* const kAdvice[] = {"Model may not be identified. Try:\n", "(1) Different start values\n",
                                     "(2) Fewer free parameters\n", "(3) Fewer levels/random-effects\n"};

// The pieces the console prints for the run's end, in order.
static std::vector<std::string> outcome_pieces(const zv_optim* o) {
  // begun stays 0 when the first evaluation failed before the solver ever ran. Any status outside
  // 0 to 10, such as -10, is shown as 11 with the advice, for example "Model failed to converge
  // (11): " followed by the four advice lines.
  if (!o->begun) return {"Failed to begin estimation\n", "Try different start values\n"};
  if (o->status == 0) return {"Model converged normally\n"};
  int shown = o->status;
  bool advice = false;
  std::vector<std::string> tail;
  switch (o->status) {
    case 1:
      tail = {"Maximum iterations exceeded.\n"};
      advice = true;
      break;
    case 2:
    case 3:
    case 4:
    case 7:
      advice = true;
      break;
    case 5:
    case 9:
      tail = {"Internal error"};
      break;
    case 6:
      tail = {"Incorrect dimensions\n"};
      break;
    case 8:
      tail = {"Starting point violates lower or upper bound.\n", "Please change start values and try again. ",
              "In particular, check that covariance matrices are valid."};
      break;
    case 10:
      tail = {"Internal error"};
      advice = true;
      break;
    default:
      shown = 11;
      advice = true;
      break;
  }
  char head[64];
  std::snprintf(head, sizeof head, "Model failed to converge (%d): ", shown);
  std::vector<std::string> pieces = {head};
  pieces.insert(pieces.end(), tail.begin(), tail.end());
  if (advice) pieces.insert(pieces.end(), std::begin(kAdvice), std::end(kAdvice));
  return pieces;
}

static void report_outcome(const zv_optim* o) {
  // Prints the pieces exactly as they are, so a piece without a trailing newline runs into the
  // next one.
  for (const std::string& piece : outcome_pieces(o)) zv_printf("%s", piece.c_str());
}

// Returns an empty string after convergence. Otherwise it joins the pieces, adding a newline only
// when the text so far ends in neither a newline nor a space. Status 10 gives "Model failed to
// converge (10): Internal error", then a newline, then the advice. The pieces for status 8 join as
// they are.
std::string zv_optim_outcome(const zv_optim* o) {
  if (o == NULL) return "The estimation did not run\n";
  if (o->converged) return "";
  std::string text;
  for (const std::string& piece : outcome_pieces(o)) {
    const char last = text.empty() ? '\n' : text.back();
    if (last != '\n' && last != ' ') text += '\n';
    text += piece;
  }
  return text;
}

// Runs the solver in a loop of requests. IFAIL -1 asks for F and G at X, and IFAIL -2 asks for
// GRADF and GRADG. A failed evaluation sets IFAIL to -10, which is passed to the solver on the
// next call. The loop ends when IFAIL is neither -1 nor -2. The model is returned even on failure,
// and the outcome is read from the status fields.
zv_model* zv_optim_run(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->optim != NULL && model->likelihood != NULL)) return NULL;
  zv_optim* o = model->optim;
  o->begun = 0;
  o->converged = 0;
  o->fit_found = 0;
  // All four pieces must be valid at the start point before the solver is called at all; otherwise
  // begun stays 0.
  if (zv_optim_eval(model, 1, 1, 1, 1) != 0) {
    report_outcome(o);
    return model;
  }
  o->begun = 1;
  o->IFAIL = 0;
  call_solver(o);
  while (o->IFAIL == -1 || o->IFAIL == -2) {
    if (o->IFAIL == -1) {
      if (zv_optim_eval(model, 1, 1, 0, 0) != 0) {
        o->IFAIL = -10;
        zv_printf("1010\n");
      }
    } else {
      if (zv_optim_eval(model, 0, 0, 1, 1) != 0) {
        o->IFAIL = -10;
        zv_printf("1010\n");
      }
      // Prints the deviance held by the likelihood after each gradient request.
      zv_printf("%30.10f \n", model->likelihood->m2ll);
    }
    call_solver(o);
  }
  // The optimizer returns its best point; the matrices and the -2
  // log-likelihood are brought to that point so that the estimates and the
  // fit statistics describe it, whatever the status.
  o->fit_found = zv_parm_push(model) == 0 && zv_model_deviance(model) == 0 && std::isfinite(model->likelihood->m2ll);
  o->converged = o->IFAIL == 0 ? 1 : 0;
  o->status = o->IFAIL;
  report_outcome(o);
  return model;
}

// Writes the older parameter vector into the matrices and refreshes the
// covariances: 0, or 1.
static int set_older_parms(zv_model* model, const double* x) {
  if (zv_model_set_parms(model, x) == NULL) return 1;
  return zv_model_evaluate(model) != 0 ? 1 : 0;
}

// Applies the same five-point stencil to the entries of parm_vector rather than to X, writing
// through set_older_parms. Each derivative also goes into GRADF when a block exists and i < N, so
// entries at or beyond N reach only v->gradient. After each parameter the unperturbed vector is
// written back.
int zv_parm_vector_numeric_gradient(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL && model->likelihood != NULL)) return ZV_EVAL_WRITE;
  zv_parm_vector* v = model->parm_vector;
  zv_optim* o = model->optim;
  for (int i = 0; i < v->n; ++i) {
    const double x = v->values[i];
    const double h = numeric_step(x);
    const double offsets[4] = {h, -h, 2 * h, -2 * h};
    double f[4] = {0, 0, 0, 0};
    for (int s = 0; s < 4; ++s) {
      v->values[i] = x + offsets[s];
      if (set_older_parms(model, v->values) != 0) {
        v->values[i] = x;
        return ZV_EVAL_WRITE;
      }
      const int rc = zv_model_deviance(model);
      if (rc != 0) {
        v->values[i] = x;
        return rc;
      }
      f[s] = model->likelihood->m2ll;
    }
    const double d = (f[3] - 8 * f[1] + 8 * f[0] - f[2]) / (12 * h);
    v->gradient[i] = d;
    if (o != NULL && i < o->N) o->GRADF[i] = d;
    v->values[i] = x;
    if (set_older_parms(model, v->values) != 0) return ZV_EVAL_WRITE;
  }
  return ZV_EVAL_OK;
}

// Builds central-difference columns of the CovConstraint values over parm_vector. Each column
// starts at i * M in GRADG, and only the first nconst rows are written, so rows nconst to M - 1
// keep their earlier contents.
int zv_parm_vector_numeric_jacobian(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL && model->cc != NULL && model->optim != NULL))
    return ZV_EVAL_FIRST_WRITE;
  zv_parm_vector* v = model->parm_vector;
  zv_cov_constraint* cc = model->cc;
  zv_optim* o = model->optim;
  // The columns go into GRADG with its leading dimension.
  if (!RUK_CHECK(cc->nconst <= o->M && v->n <= o->N)) return ZV_EVAL_FIRST_WRITE;
  std::vector<double> gplus(static_cast<std::size_t>(cc->nconst));
  for (int i = 0; i < v->n; ++i) {
    const double x = v->values[i];
    const double h = numeric_step(x);
    v->values[i] = x + h;
    if (set_older_parms(model, v->values) != 0) {
      v->values[i] = x;
      return ZV_EVAL_FIRST_WRITE;
    }
    // CovConstraint refills cc->g, so the x + h values are copied before the x - h call overwrites
    // them.
    CovConstraint(model);
    for (int j = 0; j < cc->nconst; ++j) gplus[j] = cc->g[j];
    v->values[i] = x - h;
    if (set_older_parms(model, v->values) != 0) {
      v->values[i] = x;
      return ZV_EVAL_FIRST_WRITE;
    }
    CovConstraint(model);
    double* column = o->GRADG + static_cast<std::size_t>(i) * o->M;
    for (int j = 0; j < cc->nconst; ++j) column[j] = (gplus[j] - cc->g[j]) / (2 * h);
    v->values[i] = x;
  }
  // Writes back the unperturbed vector. cc->g is not recomputed, so it still holds the values at
  // the last x - h.
  if (set_older_parms(model, v->values) != 0) return ZV_EVAL_FIRST_WRITE;
  return ZV_EVAL_OK;
}
