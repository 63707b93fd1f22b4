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

// Shared by the kernels: the index structure of the transpose of an m x n
// pattern by a counting sort over rows, carrying one element slot along when
// Ax is given. Tp gets m + 1 entries, Ti and Tx Ap[n]; next is m ints of
// scratch. Rows ascend within every column of the result.
template <class T>
void ruk_gemm_transpose_index(int m, int n, const int* Ap, const int* Ai, const T* Ax, int* Tp, int* Ti, T* Tx,
                              int* next) {
  for (int i = 0; i <= m; i++) Tp[i] = 0;
  for (int p = 0; p < Ap[n]; p++) Tp[Ai[p] + 1]++;
  for (int i = 0; i < m; i++) Tp[i + 1] += Tp[i];
  for (int i = 0; i < m; i++) next[i] = Tp[i];
  for (int j = 0; j < n; j++)
    for (int p = Ap[j]; p < Ap[j + 1]; p++) {
      const int s = next[Ai[p]]++;
      Ti[s] = j;
      if (Ax) Tx[s] = Ax[p];
    }
}

#endif
