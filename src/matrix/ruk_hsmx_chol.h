// Cholesky factors of symmetric hierarchical matrices (block-diagonal and
// banded), the inverses they give, log-determinants of triangular factors and
// the reverse-mode adjoints through an inverse and a triangular solve.
#ifndef RUK_HSMX_CHOL_H
#define RUK_HSMX_CHOL_H

#include "ruk.h"

// Upper block Cholesky factor of A (flagged symmetric and UPPER, banded or
// block-diagonal pattern), computed in place in R. R, when given, has A's
// structure and receives A's values; when null a copy of A is made (and freed
// again on failure). The factor, or null.
hsmx* ruk_hsmx_chol(const hsmx* A, hsmx* R);
hsmx* ruk_bsmx_chol(const hsmx* A, hsmx* R);   // BLOCK form
hsmx* ruk_hsmx_chol_(const hsmx* A, hsmx* R);  // HBLOCK form, BLOCK elements

// Every dense block of a block-diagonal A factored in place (uplo UPPER or
// LOWER). The factor, or null.
hsmx* ruk_hsmx_chol_blockdiag(const hsmx* A, hsmx* R, int uplo);
// HBLOCK and BLOCK levels of it: 0, the first failing INFO, or 1 for a level
// without elements or with POINT elements.
int ruk_hsmx_chol_blockdiag_(hsmx* R, int uplo);
int ruk_bsmx_chol_blockdiag(hsmx* B, int uplo);

// Inverse of the matrix a block-diagonal factor C factors (U'U for UPPER,
// L L' for LOWER), each dense block replaced by its inverse. Or null.
hsmx* ruk_hsmx_diag_inverse(const hsmx* C, hsmx* R, int uplo);
// HBLOCK and BLOCK levels of it: 0, the failing INFO, or 1 for a level
// without blocks.
int ruk_hsmx_diag_inverse_(hsmx* R, int uplo);
int ruk_hsmx_diag_inverse_blocks(hsmx* C, int uplo);

// (U'U)^-1 from an upper factor U, on R's pattern when R is given, else on
// the full pattern. uplo must be UPPER. Or null.
hsmx* ruk_hsmx_banded_inverse(const hsmx* U, hsmx* R, int uplo);

// ln det(C'C) = 2 sum ln diag(C) of a triangular factor; 0.0 with *error = 1
// on failure.
double ruk_hsmx_log_det(const hsmx* C, int* error);
// Kernels per element type: sum ln diag (not doubled); 99999 with *error = 1.
double ruk_bsmx_log_det(const hsmx* C, int* error);
double ruk_psmx_log_det(const hsmx* C, int* error);
double ruk_hsmx_log_det_(const hsmx* C, int* error);

// C := x C - Ai' (Abar Ai') on C's pattern (Ai symmetric). The masked
// product's code, or -1.
int ruk_hsmx_rmad_inverse(const hsmx* Abar, const hsmx* Ai, hsmx* C, double x);
// The same with the product's pattern kept in *T between calls (made when NULL).
int ruk_hsmx_rmad_inverse_kept(const hsmx* Abar, const hsmx* Ai, hsmx* C, double x, hsmx** T);
// Y := A'^-1 B on Y's pattern, then C := -Y X' on C's pattern (A triangular).
// The masked product's code, or -1.
int ruk_hsmx_rmad_trtrs(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* C, hsmx* Y);
// The same with A' kept in *At between calls (made when NULL, refilled otherwise).
int ruk_hsmx_rmad_trtrs_kept(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* C, hsmx* Y, hsmx** At);

#endif
