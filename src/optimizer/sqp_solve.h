// The SQP optimizer's entry, driven by reverse communication, and the
// iteration behind it. Every scalar is passed by pointer and read in place;
// arrays are column-major; logicals are int 0/1. All state of a run lives in
// the caller's arrays WA, KWA, ACTIVE, B, D and U.
#ifndef SQP_SOLVE_H
#define SQP_SOLVE_H

#include "sqp.h"

// Constants of the iteration, recomputed by SQP_SOLVE on every call.
struct sqp_constants {
  double damp;       // damping factor of the quasi-Newton update
  double rho_min;    // start value and lower clamp of RHO; largest start steplength
  double growth;     // growth factor of RHO and of the penalty parameters
  double r_start;    // initial penalty parameters
  double r_max;      // largest penalty parameter
  double rho_max;    // largest RHO before the augmented-Lagrangian direction
  double delta_max;  // largest accepted DELTA
  double mu;         // Armijo constant
  double beta;       // reduction factor of the line search
  int nls;           // most line-search steps
  double eps;        // QP tolerance
  double qn_floor;   // floor of the downdate scalar in the factored update
  double nm_margin;  // margin of the first non-monotone reference
  double reduce;     // reduction after a non-evaluable answer
  int max_list;      // length limit of printed lists
  int merit;         // merit-function selector (1: augmented Lagrangian)
  double stpmin;     // STPMIN raised to its smallest allowed value
};

// Sections of WA, KWA and ACTIVE; 0-based pointers to the start of each.
struct sqp_sections {
  double* x_best;      // N
  double* f_best;      // 1
  double* g_best;      // M
  double* u_best;      // M+2N
  double* lo_best;     // N+1
  double* up_best;     // N+1
  double* huge_slot;   // 1, written only
  double* scal;        // 7: phi, GRADF'd, d'Bd, start steplength, steplength, slope, s'q
  double* v;           // M+2N
  double* d;           // N+1 (DELTA last)
  double* grad_l;      // N
  double* lin;         // N+1
  double* w;           // N
  double* z;           // N; during a search the last point whose values came back
  double* x0;          // N
  double* grad_l_old;  // N
  double* lo;          // N+1
  double* up;          // N+1
  double* v0;          // M+2N
  double* grad_phi;    // M+3N
  double* r;           // M+2N
  double* hist;        // 50
  double* nm_ref;      // 1, written only
  double* f5;          // 1
  double* qp_area;     // MROWS+40 scratch words
  double* qp_wa;       // the QP solver's real work array
  int qp_lwa;          // its length (may be <= 0: the QP solver refuses it)
  int* qp_iw;          // KWA(22..)
  int qp_liw;          // LKWA - 21
};

void SQP_SOLVE(const int* L, const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
               const int* MNN2, double* X, double* F, double* G, double* GRADF, double* GRADG, double* U,
               const double* XL, const double* XU, double* B, double* D, const double* ACC, const double* ACCQP,
               const double* STPMIN, const int* MAXFUN, const int* MAXIT, const int* MAXNM, const double* RHOB,
               const int* IPRINT, const int* MODE, const int* IOUT, int* IFAIL, double* WA, const int* LWA,
               int* KWA, const int* LKWA, int* ACTIVE, const int* LACT, const int* FULLB, QPSLVE_PROC QPSLVE);

// One step of the iteration, with the entry's arguments, its constants and
// the sections of the work arrays.
void SQP_ITERATE(const int* L, const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
                 const int* MNN2, double* X, double* F, double* G, double* GRADF, double* GRADG, double* U,
                 const double* XL, const double* XU, double* B, double* D, const double* ACC,
                 const double* ACCQP, const double* STPMIN, const int* MAXFUN, const int* MAXIT,
                 const int* MAXNM, const double* RHOB, const int* IPRINT, const int* MODE, const int* IOUT,
                 int* IFAIL, double* WA, const int* LWA, int* KWA, const int* LKWA, int* ACTIVE,
                 const int* LACT, const int* FULLB, QPSLVE_PROC QPSLVE, const sqp_constants* c,
                 const sqp_sections* s);

#endif
