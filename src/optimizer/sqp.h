// The optimizer's numerical kernels: the dense QP solver and the merit
// function, line-search step and factored quasi-Newton update of the SQP
// iteration. Arrays are column-major; 1-based positions of the comments are
// offsets from the pointer (position k is p[k - 1]). Logicals are int 0/1.
#ifndef ZEV_SQP_H
#define ZEV_SQP_H

// QP solver: minimise 1/2 x'Gx + c'x subject to a_j'x + b_j = 0 (j <= ME),
// a_j'x + b_j >= 0 (j > ME), XL <= x <= XU. Scalars are read in place so that
// the function can be handed to the SQP iteration as its QP procedure.
void QL(const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
        const int* MNN, double* G, const double* C, const double* A, const double* B,
        const double* XL, const double* XU, double* X, double* U, const double* EPS,
        const int* MODE, const int* IOUT, int* IFAIL, const int* IPRINT, double* WA,
        const int* LWAR, int* IW, const int* LIWAR);

// The type of a QP procedure with the argument list of QL.
typedef void (*QPSLVE_PROC)(const int* M, const int* ME, const int* MROWS, const int* N,
                            const int* NROWS, const int* MNN, double* G, const double* C,
                            const double* A, const double* B, const double* XL,
                            const double* XU, double* X, double* U, const double* EPS,
                            const int* MODE, const int* IOUT, int* IFAIL, const int* IPRINT,
                            double* WA, const int* LWAR, int* IW, const int* LIWAR);

// Dual active-set core of QL. beta holds the constraint constants of
// a_j'x >= beta_j; lql is 1 when G is the full matrix (factorised here, its
// diagonal shifted by *h when not positive definite enough), else G's upper
// triangle holds R with G = R'R. On return *nact constraints are active,
// listed in iw(1..nact) with their multipliers in wa(1..nact); *info is the
// status (0 optimal, 1 iterations, 2 accuracy, 3 division by zero,
// 4 feasibility undecided, -k constraint k inconsistent).
void QL_CORE(int n, int m, int meq, int mmax, int mn, int nmax, int lql, const double* a,
             double* beta, const double* c, double* g, const double* xl, const double* xu,
             double* x, int* nact, int* iw, int maxit, double eps, int* info, double* h,
             double* wa);

// Merit function of the SQP iteration, selected by mode: 1 relaxation marks,
// 2 penalty update, 3 merit value phi, 4 merit gradient dphi (length m3n).
// qp holds c1..c4 (d'Bd, DELTA, largest penalty, iteration number).
void SQP_MERIT(int mode, int m, int me, int mrows, int n, int nrows, int mnn, int m3n,
               double acc, double* r, double f, const double* gradf, const double* g,
               const double* gradg, const double* v, const double* u, const double* x,
               const double* xl, const double* xu, double* phi, double* dphi, double eps,
               int* active, const double* qp);

// One step of the Armijo line search. state -1 means a search is running and
// phi holds the merit value of the trial point; 0 accepted, 1 failed.
void SQP_LINE_STEP(int k, double* alpha, double alpha0, double phi, double* slope, double mu,
                   double beta, int* count, int limit, int* state, double* phi0, double* last);

// L D L' := L D L' + z z' - w w' with L unit lower triangular in the strict
// lower triangle of b (leading dimension nrows) and D in d; z and w are
// overwritten.
void SQP_QN_UPDATE(int n, int nrows, double* b, double* d, double* z, double* w,
                   double floor);

#endif
