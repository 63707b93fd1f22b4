// The build step and the estimation driver: lays a specified model out over
// all units, runs the optimizer by reverse communication on the -2
// log-likelihood under the equality constraints, stores the estimates and the
// fit statistics and prints the estimate table.
#ifndef ZV_ESTIMATE_H
#define ZV_ESTIMATE_H

#include <string>

#include "sqp.h"
#include "zv.h"

struct zv_ci;

// The optimizer block: the first 36 fields are the optimizer's arguments in
// its argument order. X, G, GRADF, GRADG, XL and XU are borrowed from the
// parameter table and the constraint set; the other arrays are owned.
struct zv_optim {
  int L;
  int M;
  int ME;
  int MROWS;
  int N;
  int NROWS;
  int MNN2;
  double* X;
  double* F;
  double* G;
  double* GRADF;
  double* GRADG;  // column-major, leading dimension M
  double* U;
  double* XL;
  double* XU;
  double* B;
  double* D;
  double ACC;
  double ACCQP;
  double STPMIN;
  int MAXFUN;
  int MAXIT;
  int MAXNM;
  double RHOB;
  int IPRINT;
  int MODE;
  int IOUT;
  int IFAIL;
  double* WA;
  int LWA;
  int* KWA;
  int LKWA;
  int* ACTIVE;
  int LACT;
  int FULLB;
  QPSLVE_PROC QPSLVE;
  double deviance;    // the last -2 log-likelihood of the run
  int gradient_mode;  // 0 analytic, 1 numeric
  zv_ci* ci;          // the interval search block, owned
  int converged;      // 1 when the estimation run ended normally (status 0)
  int begun;          // 1 when the start point was evaluated and the optimizer ran
  int status;         // the optimizer's final status of the estimation run
  int fit_found;      // 1 when the run's last -2 log-likelihood came from an evaluation and is finite
};

// Status codes of an evaluation.
constexpr int ZV_EVAL_OK = 0;
constexpr int ZV_EVAL_PUSH = 2000;
constexpr int ZV_EVAL_LIKELIHOOD = 2001;
constexpr int ZV_EVAL_GRADIENT = 2003;
constexpr int ZV_EVAL_JACOBIAN = 2004;
constexpr int ZV_EVAL_WRITE = 2005;
constexpr int ZV_EVAL_FIRST_WRITE = 2006;

// Run step: checks, refusal of a second run, build, likelihood set-up,
// estimation with its report. Returns the model, or NULL with *error set to
// the text of the R error that the caller raises once it has cleaned up.
zv_model* zv_model_run(zv_model* model, const char** error);
// Build step: the model-wide matrices, covariance stores, missing-data
// patterns, parameter table and constraint set. The model, or NULL.
zv_model* zv_model_build(zv_model* model);
zv_model* zv_model_estimate_report(zv_model* model);
zv_model* zv_model_estimate(zv_model* model);

// Creates the block in model->optim (NULL on failure); releases it.
zv_model* zv_optim_new(zv_model* model);
zv_optim* zv_optim_free(zv_optim* optim);
// One answer to the optimizer; flags are 0 or 1. 0 or a status code above.
int zv_optim_eval(zv_model* model, int wantF, int wantG, int wantGRADF, int wantGRADG);
zv_model* zv_optim_run(zv_model* model);
// How the estimation run ended, as the console reported it, in one text
// (pieces that the console runs together are split by a newline); empty when
// the run converged normally.
std::string zv_optim_outcome(const zv_optim* o);
int zv_numeric_jacobian(zv_model* model);
int zv_numeric_gradient(zv_model* model);
void zv_model_save_estimates(zv_model* model);
void zv_model_restore_estimates(zv_model* model);

// Further operations
void zv_model_restore_start_values(zv_model* model);
int zv_parm_vector_numeric_gradient(zv_model* model);
int zv_parm_vector_numeric_jacobian(zv_model* model);

// The optimizer entry the loop calls; tests may put another in its place.
typedef void (*zv_sqp_proc)(const int* L, const int* M, const int* ME, const int* MROWS, const int* N,
                            const int* NROWS, const int* MNN2, double* X, double* F, double* G, double* GRADF,
                            double* GRADG, double* U, const double* XL, const double* XU, double* B, double* D,
                            const double* ACC, const double* ACCQP, const double* STPMIN, const int* MAXFUN,
                            const int* MAXIT, const int* MAXNM, const double* RHOB, const int* IPRINT,
                            const int* MODE, const int* IOUT, int* IFAIL, double* WA, const int* LWA, int* KWA,
                            const int* LKWA, int* ACTIVE, const int* LACT, const int* FULLB, QPSLVE_PROC QPSLVE);
extern zv_sqp_proc zv_optim_solver;

#endif
