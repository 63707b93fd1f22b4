// Products and triangular solves of dense blocks, in place over BLAS and
// LAPACK. Blocks without rows or columns never reach either library, and a
// leading dimension is never below 1.
#include "ruk_dns.h"

#include <cblas.h>
#include <cstdio>

extern "C" {
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs, const double* a,
             const int* lda, double* b, const int* ldb, int* info, std::size_t uplo_len, std::size_t trans_len,
             std::size_t diag_len);
}

static int ruk_ld(int m) { return m > 1 ? m : 1; }

int ruk_dns_gemm(const dns* A, const dns* B, dns* C, int transA, int transB, double alpha, double beta) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(B)) return RUK_ERROR;
  if (!RUK_CHECK(C)) return RUK_ERROR;
  const matinfo_t eo = C->matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  if (!RUK_CHECK(eo == HSM_ELEMENT_ORDER_COLUMN_MAJOR)) return RUK_ERROR;
  const bool ta = transA != CblasNoTrans, tb = transB != CblasNoTrans;
  const int m = ta ? A->n : A->m;
  const int k = ta ? A->m : A->n;
  if (!RUK_CHECK(m == C->m)) return RUK_ERROR;
  int n;
  if (tb) {
    if (!RUK_CHECK(k == B->n)) return RUK_ERROR;
    n = B->m;
  } else {
    if (!RUK_CHECK(k == B->m)) return RUK_ERROR;
    n = B->n;
  }
  if (!RUK_CHECK(n == C->n)) return RUK_ERROR;
  if (m > 0 && n > 0)
    cblas_dgemm(CblasColMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, m, n, k, alpha, A->d,
                ruk_ld(A->m), B->d, ruk_ld(B->m), beta, C->d, ruk_ld(C->m));
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

// Integer alpha and beta let the block kernels pass -1 and 1 as they are.
int ruk_dns_gemm_numeric(const dns* A, const dns* B, dns* C, int alpha, int beta) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(B)) return RUK_ERROR;
  if (!RUK_CHECK(C)) return RUK_ERROR;
  if (!RUK_CHECK(A->n == B->m)) return RUK_ERROR;
  if (!RUK_CHECK(A->m == C->m)) return RUK_ERROR;
  if (!RUK_CHECK(B->n == C->n)) return RUK_ERROR;
  const matinfo_t eo = C->matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  if (!RUK_CHECK(eo == HSM_ELEMENT_ORDER_COLUMN_MAJOR)) return RUK_ERROR;
  if (C->m > 0 && C->n > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, C->m, C->n, A->n, (double)alpha, A->d, ruk_ld(A->m),
                B->d, ruk_ld(B->m), (double)beta, C->d, ruk_ld(C->m));
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

// Sized for C := alpha A'A + beta C, the only form the library uses.
int ruk_dns_syrk(const dns* A, dns* C, int uplo, int trans, double alpha, double beta) {
  if (!RUK_CHECK(A) || !RUK_CHECK(C)) {
    zev_printf("syrk: input matrix NULL\n");
    return RUK_ERROR;
  }
  if (!RUK_CHECK(A->n == C->m)) return RUK_ERROR;
  if (!RUK_CHECK(C->n == C->m)) return RUK_ERROR;
  const matinfo_t eo = C->matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  if (!RUK_CHECK(eo == HSM_ELEMENT_ORDER_COLUMN_MAJOR)) return RUK_ERROR;
  if (!RUK_CHECK(trans == CblasTrans)) return RUK_ERROR;
  if (!RUK_CHECK(uplo == CblasUpper || uplo == CblasLower)) return RUK_ERROR;
  if (C->m > 0)
    cblas_dsyrk(CblasColMajor, (CBLAS_UPLO)uplo, CblasTrans, C->m, A->m, alpha, A->d, ruk_ld(A->m), beta, C->d,
                ruk_ld(C->m));
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_dns_dtrtrs(const dns* A, dns* X, const char* uplo, const char* trans, const char* diag) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(X)) return RUK_ERROR;
  if (!RUK_CHECK(uplo && trans && diag)) return RUK_ERROR;
  if (!RUK_CHECK(A->n == X->m)) return RUK_ERROR;
  if (!RUK_CHECK(A->m == A->n)) return RUK_ERROR;
  const int n = A->m, nrhs = X->n, lda = ruk_ld(A->m), ldb = ruk_ld(X->m);
  int info = 0;
  if (n > 0 && nrhs > 0) dtrtrs_(uplo, trans, diag, &n, &nrhs, A->d, &lda, X->d, &ldb, &info, 1, 1, 1);
  if (info > 0) {
    zev_printf("The leading minor of order %i is not positive ", info);
    zev_printf("definite;\nthe solution could not be computed.\n");
  }
  return info;
}

int ruk_dns_dtrtrs_imb(const dns* G, dns* X, const char* uplo, const char* trans, const char* diag) {
  if (!RUK_CHECK(G)) return RUK_ERROR;
  if (!RUK_CHECK(X)) return RUK_ERROR;
  if (!RUK_CHECK(G->n == X->m)) return RUK_ERROR;
  dns* IG = ruk_dns_imb(G);
  if (IG == NULL) return RUK_ERROR;
  const int info = ruk_dns_dtrtrs(IG, X, uplo, trans, diag);
  ruk_dns_free(IG);
  return info;
}
