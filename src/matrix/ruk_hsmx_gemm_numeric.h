// The numeric product C = alpha op(A) op(B) + beta C on C's fixed pattern,
// its element-type kernels and leaves, and the row-access map of a pattern.
#ifndef RUK_HSMX_GEMM_NUMERIC_H
#define RUK_HSMX_GEMM_NUMERIC_H

#include "ruk.h"

// Driver: 0, or the failing kernel's code. transA, transB: 0 as stored, 1 transposed.
int ruk_hsmx_gemm_numeric(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                          double beta);

// Kernels, one per element type; the HBLOCK one expects C already scaled (beta 1).
int ruk_hsmx_gemm_numeric_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                           double beta);
int ruk_bsmx_gemm_numeric_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                           double beta);
int ruk_psmx_gemm_numeric_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                           double beta);

// Leaves: Z = beta Z + alpha X Y with X, Y, Z walked as stored. work is a row
// marker of at least Z->m ints, or null to let the leaf allocate its own.
// The BLOCK leaf's flags say how each dense block enters its product; transZ 1
// means Z is the transposed pattern of the real result. 0 or -1.
int ruk_bsmx_ceqcpaxb(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, int transC, double alpha,
                      double beta, int* work);
int ruk_psmx_ceqcpaxb(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, int* work);

// Row-access map; the map borrows A, whose pattern must not change while it lives.
ruk_a_to_at_map* ruk_a_to_at_map_new(hsmx* A);
ruk_a_to_at_map* ruk_a_to_at_map_free(ruk_a_to_at_map* map);

#endif
