// The masked product C = alpha op(A) op(B) + beta C at C's stored elements
// only, and the two gradient drivers that pair it with the second masked form.
// The numeric product's row marker already drops every contribution without a
// slot in C, so the masked driver, kernels and leaves run that code: one
// implementation of the walks, views and block rules serves both names.
#include "ruk_hsmx_gemm_masked.h"

#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_numeric.h"

int ruk_hsmx_gemm_numeric_masked(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                 double beta) {
  return ruk_hsmx_gemm_numeric(A, B, C, transA, transB, alpha, beta);
}

int ruk_hsmx_gemm_numeric_masked_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                  double beta) {
  return ruk_hsmx_gemm_numeric_(A, B, C, transA, transB, alpha, beta);
}

int ruk_bsmx_gemm_numeric_masked_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                  double beta) {
  return ruk_bsmx_gemm_numeric_(A, B, C, transA, transB, alpha, beta);
}

int ruk_psmx_gemm_numeric_masked_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                  double beta) {
  return ruk_psmx_gemm_numeric_(A, B, C, transA, transB, alpha, beta);
}

int ruk_bsmx_ceqcpaxb_masked(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, int transC,
                             double alpha, double beta, int* work) {
  return ruk_bsmx_ceqcpaxb(A, B, C, transA, transB, transC, alpha, beta, work);
}

int ruk_psmx_ceqcpaxb_masked(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, int* work) {
  return ruk_psmx_ceqcpaxb(A, B, C, alpha, beta, work);
}

int ruk_hsmx_gemm_pair_masked(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* P, hsmx* Q, double alpha,
                              int transA, int transB, double betaP, double betaQ) {
  hsmx* At = NULL;
  const int r = ruk_hsmx_gemm_pair_masked_kept(A, B, X, P, Q, alpha, transA, transB, betaP, betaQ, &At, NULL);
  ruk_hsmx_free(At);
  return r;
}

// The second masked form with maps[first..first + 1] kept, or its own maps.
static int second_form(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha, double beta,
                       ruk_a_to_at_map** maps, int first) {
  if (maps == NULL) return ruk_hsmx_gemm_numeric_masked_2(A, B, C, transA, transB, alpha, beta);
  return ruk_hsmx_gemm_numeric_masked_2_kept(A, B, C, transA, transB, alpha, beta, maps + first);
}

int ruk_hsmx_gemm_pair_masked_kept(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* P, hsmx* Q, double alpha,
                                   int transA, int transB, double betaP, double betaQ, hsmx** At,
                                   ruk_a_to_at_map** maps) {
  if (!RUK_CHECK(A != NULL) || !RUK_CHECK(B != NULL) || !RUK_CHECK(X != NULL)) return -1;
  if (!RUK_CHECK(P != NULL) || !RUK_CHECK(Q != NULL)) return -1;
  if (!RUK_CHECK(At != NULL || transA != 0 || transB != 0)) return -1;
  // For A^T B^T the pair of products below is not the derivative.
  if (!RUK_CHECK(transA == 0 || transB == 0)) return -1;

  int r1 = 0, r2 = 0;
  if (transA == 0 && transB == 0) {
    // A' is only read: its 1 x 1 blocks are A's own
    if (!RUK_CHECK(ruk_hsmx_transpose_sharing_kept(A, At) != NULL)) return -1;
    r1 = ruk_hsmx_gemm_numeric_masked(*At, X, Q, 0, 0, alpha, betaQ);
    r2 = second_form(X, B, P, 0, 1, alpha, betaP, maps, 0);
  } else if (transA == 1 && transB == 0) {
    r1 = ruk_hsmx_gemm_numeric_masked(A, X, Q, 0, 0, alpha, betaQ);
    r2 = second_form(B, X, P, 0, 1, alpha, betaP, maps, 0);
  } else if (transA == 0 && transB == 1) {
    r1 = second_form(X, B, P, 0, 0, alpha, betaP, maps, 0);
    r2 = second_form(X, A, Q, 1, 0, alpha, betaQ, maps, 2);
  } else {
    RUK_CHECK(transA == 0 || transA == 1);
    RUK_CHECK(transB == 0 || transB == 1);
    return -1;
  }
  return r1 != 0 ? r1 : r2;
}

int ruk_hsmx_gemm_sym_masked(const hsmx* A, const hsmx* B, hsmx* C, int a, int b) {
  const double alpha = a, beta = b;
  const int r1 = ruk_hsmx_gemm_numeric_masked(A, B, C, 0, 0, alpha, beta);
  const int r2 = ruk_hsmx_gemm_numeric_masked_2(A, B, C, 0, 1, alpha, 1.0);
  return r1 != 0 ? r1 : r2;
}
