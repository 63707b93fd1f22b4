// Wrapper of the sequential sparse direct solver for a flattened symmetric
// positive definite matrix: analysis, factorisation with the determinant,
// Schur complement of the last variable, selected entries of the inverse.
#ifndef RUK_MUMPS_H
#define RUK_MUMPS_H

#include <dmumps_c.h>

#include "ruk.h"

// Returned by ruk_mumps_factor and ruk_mumps_analyse_factor when the solver
// reports success but the matrix is not positive definite (a determinant
// mantissa that is negative, zero or NaN, or a negative or NaN Schur value).
constexpr int RUK_MUMPS_NOT_POSITIVE = -1000;

DMUMPS_STRUC_C* ruk_mumps_new(hsmx* A);
int ruk_mumps_set_schur_last(DMUMPS_STRUC_C* M);
int ruk_mumps_analyse(DMUMPS_STRUC_C* M);
int ruk_mumps_factor(DMUMPS_STRUC_C* M);
int ruk_mumps_set_sparse_rhs(DMUMPS_STRUC_C* M, hsmx* R, int flag);
int ruk_mumps_solve_sparse(DMUMPS_STRUC_C* M, hsmx* F, hsmx* R);
DMUMPS_STRUC_C* ruk_mumps_free(DMUMPS_STRUC_C* M);
int ruk_mumps_analyse_factor(DMUMPS_STRUC_C* M);
int ruk_mumps_solve_dense(DMUMPS_STRUC_C* M, hsmx* F, double* rhs);

#endif
