// The -2 log-likelihood of the present observed values and its gradient with
// respect to every model matrix, evaluated through the augmented matrix
// E = [[M, b], [b', c]]: the sparse solver's Schur instance gives the value,
// a factor of our own in the solver's elimination order gives the entries of
// E^-1 that the gradient reads.
// Set-up and value route: zvAD.cpp; gradient route: zvAD_gradient.cpp.
#ifndef ZV_AD_H
#define ZV_AD_H

#include "ruk_mumps.h"
#include "ruk_spchol.h"
#include "zv.h"

// What the evaluations keep from one call to the next: the patterns of their
// products and their temporaries, made by the first evaluation of each route,
// so that later evaluations only refill values.
struct zv_likelihood_work {
  // value route
  hsmx* T;        // chol_theta', lower
  hsmx* P;        // chol_psi', lower
  hsmx* Vt;       // psi_solve'
  hsmx* rt;       // r_solve'
  hsmx* Psi_inv;  // psi^-1 without beta
  // gradient route
  hsmx* hbar;     // adjoint of h
  hsmx* Ti;       // theta inverse
  hsmx* Tbar;     // adjoint of Ti
  hsmx* G;        // Ti lambda
  hsmx* Gbar;
  hsmx* Pi;       // psi inverse
  hsmx* Q;        // Pi (I - B)
  hsmx* Psibar;   // adjoint of Pi
  hsmx* Wbar;     // adjoint of I - B
  hsmx* Qbar;
  hsmx* Abar;     // adjoint of (I - B)^-1 h
  hsmx* R;        // Ti r
  hsmx* Rbar;
  hsmx* rbar;
  double* u;      // the last column of E^-1, dense
  hsmx* Tbar_t;   // Tbar', to symmetrise it
  hsmx* imb_t;    // (I - B)', for the adjoint of the solve
  hsmx* psi_prod;    // pattern of the adjoint product through psi's inverse
  hsmx* theta_prod;  // the same through theta's inverse
  hsmx* Ti_t;        // transposes the adjoint products read: Ti', lambda', Pi'
  hsmx* lambda_t;
  hsmx* Pi_t;
  hsmx* lambda_free;  // a view of lambda's derivative without fixed matrices' elements, or NULL
  bool lambda_free_ready;
  ruk_a_to_at_map* kappa_maps[2];  // row-access maps of rbar and x for kappa's derivative
  ruk_a_to_at_map* gamma_maps[2];  // of hbar and x for gamma's
  ruk_a_to_at_map* pair_maps[8][4];  // of the reverse pass's derivative pairs, one set per call
  bool gradient_ready;
};

// The likelihood workspace (the model's `likelihood`). Matrices are owned by
// the workspace; the maps borrow E and Einv.
struct zv_likelihood {
  hsmx* r;             // residual; structure of the y per-type matrix
  hsmx* h;             // alpha + gamma x, structure of eta; NULL without alpha and gamma
  hsmx* imb;           // I - B
  hsmx* imb_h;         // (I - B)^-1 h
  hsmx* psi_solve;     // P^-1 (I - B), P = chol_psi'
  hsmx* lambda_solve;  // T^-1 Lambda, T = chol_theta'
  hsmx* r_solve;       // T^-1 r
  hsmx* E;             // 2 x 2 HBLOCK [[M, b], [b', c]], symmetric
  ruk_psm_map* E_map;  // its POINT matrix F is what both solver instances factorise
  hsmx* Einv;          // zero copy of E's structure: entries of E^-1, or the adjoint of E
  ruk_psm_map* Einv_map;  // its POINT matrix H holds the selected entries of E^-1
  ruk_spchol* inverse_factor;  // E = L L' in the solver's order, and the entries of E^-1 on E's pattern
  DMUMPS_STRUC_C* schur_solver;
  double n_log_2pi;
  double logdet_theta;
  double logdet_psi;
  double logdet_E;  // ln|E| on the gradient route, ln|M| on the value route
  double m2ll;
  int Nobs;
  int k;
  double aic;
  double bic;
  zv_likelihood_work* work;
};

// ln(2 pi) correctly rounded, and ln 2.
constexpr double ZV_LOG_2PI = 1.8378770664093456;
constexpr double ZV_LOG_2 = 0.6931471805599453;

// Fixes every pattern, analyses E with both solver instances and evaluates
// the first -2LL. The model, or NULL after a refusal or a failure.
zv_model* zv_model_likelihood_setup(zv_model* model);
// Value route: 0, or 1004-1009, 1013, 2084.
int zv_model_deviance(zv_model* model);
// Gradient route; with a nonzero flag every matrix's derivative too. 0, or a code.
int zv_model_deviance_gradient(zv_model* model, int gradient);
// Every matrix's D_ (and Dt) from the derivative blocks. 0, or nonzero on failure.
int zv_model_gather_derivatives(zv_model* model);
int zv_matrix_gather_derivative(zv_model* model, zv_edge* ed, int p, int c, int type);
int zv_covariance_gather_derivative(zv_model* model, zv_edge* ed, int p, int c, int type);
// New 2 x 2 HBLOCK [[m11, m12], [m12', m22]]; the three are taken over, the
// transpose of m12 is new. NULL on failure (nothing taken over then).
hsmx* zv_hsmx_block2x2(hsmx* m11, hsmx* m12, hsmx* m22);
// Number of present observed values.
int zv_model_count_observations(const zv_model* model);
// Frees the workspace and all it owns; returns NULL.
zv_likelihood* zv_likelihood_free(zv_likelihood* L);
// The evaluations' kept workspace, made empty on first use; NULL when it cannot be.
zv_likelihood_work* zv_likelihood_work_of(zv_likelihood* L);
// Frees the kept patterns and temporaries of the evaluations; returns NULL.
zv_likelihood_work* zv_likelihood_work_free(zv_likelihood_work* w);

// Further operations
// Older parameter vector: each parameter's gradient is the sum of its derivative cells.
int zv_parm_gradient_sum(zv_model* model);
// The same, adding the mirrored D_ cell of an off-diagonal theta or psi cell.
int zv_parm_gradient_sum_symmetric(zv_model* model);
// A 1 x 1 HBLOCK holding a 1 x 1 BLOCK with one 1 x 1 dense block of the
// value, all flagged upper triangular and symmetric. NULL on failure.
hsmx* zv_hsmx_scalar_block(double value);
// X := G^-1 B into X's pattern, then C := X'X on C's pattern (added to C when
// flag is 0). 0, or the failing step's code.
int zv_hsmx_solve_crossprod(const hsmx* G, const hsmx* B, hsmx* X, hsmx* C, int flag);
void zv_likelihood_empty_1(void);
void zv_likelihood_empty_2(void);

// Shared by both routes (defined in zvAD.cpp).
// r := y values, h := gamma x + alpha, r -= kappa x, r -= nu. 0, or 1004-1007
// for the failing step (2084 when r cannot be refilled).
int zv_likelihood_mean_structure(zv_model* model);
// Flattens E into F and zeroes F below its diagonal.
void zv_likelihood_flatten(zv_likelihood* L);
// ln|A| of the solver's last factorisation: ln(mantissa) + exponent ln 2.
double zv_likelihood_solver_log_det(const DMUMPS_STRUC_C* M);

#endif
