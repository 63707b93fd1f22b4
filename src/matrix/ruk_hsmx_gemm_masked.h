// Products C = alpha op(A) op(B) + beta C computed only at the elements C's
// pattern already holds: the masked product (driven by the operands, with the
// element-type kernels and leaves of the numeric product), the second masked
// form (driven by C's stored elements, one dot product each), and the two
// gradient drivers built on them.
#ifndef RUK_HSMX_GEMM_MASKED_H
#define RUK_HSMX_GEMM_MASKED_H

#include "ruk.h"

// Masked product. Contributions whose target is not stored in C are dropped.
// Driver: 0, or the failing kernel's code.
int ruk_hsmx_gemm_numeric_masked(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                 double beta);

// Kernels, one per element type; the HBLOCK one expects C already scaled (beta 1).
int ruk_hsmx_gemm_numeric_masked_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                  double beta);
int ruk_bsmx_gemm_numeric_masked_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                  double beta);
int ruk_psmx_gemm_numeric_masked_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                  double beta);

// Leaves: Z = beta Z + alpha X Y on Z's pattern. work: a row marker of at
// least Z->m ints in any state, or null to let the leaf allocate its own.
int ruk_bsmx_ceqcpaxb_masked(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, int transC,
                             double alpha, double beta, int* work);
int ruk_psmx_ceqcpaxb_masked(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, int* work);

// The two factors' derivatives of Y = op(A) op(B) given Y's derivative X:
// P (for A) and Q (for B), each alpha times the derivative plus beta times its
// old value, on P's and Q's patterns. transA 1 with transB 1 is refused (-1).
// 0, or the first nonzero code of the two products.
int ruk_hsmx_gemm_pair_masked(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* P, hsmx* Q, double alpha,
                              int transA, int transB, double betaP, double betaQ);
// The same with A' (needed when neither is transposed; At may be NULL
// otherwise) kept in *At between calls: made when NULL (by ruk_hsmx_transpose_sharing, so A's blocks must
// stay A's while it is kept), refilled otherwise; and, when maps is not NULL, the
// row-access maps of the second masked form kept in maps[0..3] as
// ruk_hsmx_gemm_numeric_masked_2_kept keeps them (A, B and X keeping their
// patterns; the caller frees the maps).
int ruk_hsmx_gemm_pair_masked_kept(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* P, hsmx* Q, double alpha,
                                   int transA, int transB, double betaP, double betaQ, hsmx** At,
                                   ruk_a_to_at_map** maps);

// C = b C + a (A B + A B^T) on C's pattern. 0, or the first nonzero code.
int ruk_hsmx_gemm_sym_masked(const hsmx* A, const hsmx* B, hsmx* C, int a, int b);

// Second masked form: one dot product of a row of op(A) and a column of
// op(B) per stored element of C. A may not be POINT; transA 1 with transB 1
// is refused. 0, or 1 (refused, out of memory, or a failing element kernel).
int ruk_hsmx_gemm_numeric_masked_2(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                   double beta);
// The same with the row-access maps it reads kept between calls in maps[0]
// (A's) and maps[1] (B's): made when NULL or made for another matrix, reused
// otherwise, so A and B must keep their patterns while the maps are kept.
// The caller frees them with ruk_a_to_at_map_free.
int ruk_hsmx_gemm_numeric_masked_2_kept(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB,
                                        double alpha, double beta, ruk_a_to_at_map* maps[2]);

// Entries per element type of A: build the row-access maps the case reads,
// run the case's kernel, free the maps. The POINT entry serves all four cases.
int ruk_bsmx_gemm_numeric_masked_2_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                    double beta);
int ruk_hsmx_gemm_numeric_masked_2_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                    double beta);
int ruk_psmx_gemm_numeric_masked_2_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                    double beta);

// Kernels, one per element type and case (suffix: transA transB). Rows of a
// column-compressed operand are read through its map: A's in (0, 0), B's in
// (1, 1), both in (0, 1), none in (1, 0). C's blocks receive the products
// (a clean block is overwritten by its first one); beta is applied to C
// first (by the kernel's own element rule) when it is not 1.
int ruk_bsmx_gemm_kernel_masked_2_00(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA);
int ruk_bsmx_gemm_kernel_masked_2_10(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta);
int ruk_bsmx_gemm_kernel_masked_2_01(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA, const ruk_a_to_at_map* mapB);
int ruk_bsmx_gemm_kernel_masked_2_11(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapB);

int ruk_hsmx_gemm_kernel_masked_2_00(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA);
int ruk_hsmx_gemm_kernel_masked_2_10(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta);
int ruk_hsmx_gemm_kernel_masked_2_01(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA, const ruk_a_to_at_map* mapB);
int ruk_hsmx_gemm_kernel_masked_2_11(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapB);

int ruk_psmx_gemm_kernel_masked_2_00(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA);
int ruk_psmx_gemm_kernel_masked_2_10(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta);
int ruk_psmx_gemm_kernel_masked_2_01(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA, const ruk_a_to_at_map* mapB);
int ruk_psmx_gemm_kernel_masked_2_11(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapB);

// Loop order of the BLOCK kernels (0, 0) and (1, 0): 1 (row order, scatter
// A's rows) unless A holds fewer elements per inner index than B, by integer
// division; 0 (column order, scatter B's columns) otherwise. Inner sizes > 0.
int ruk_masked_2_row_order(int nnzA, int innerA, int nnzB, int rowsB);

#endif
