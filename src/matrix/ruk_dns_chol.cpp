// Triangles of a dense block, its Cholesky factor, the inverse from that
// factor and the log-determinant, over LAPACK.
#include "ruk_dns.h"

#include <cmath>
#include <cstdio>
#include <limits>

// LAPACK, with the hidden lengths of the Fortran character arguments.
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
}

int ruk_dns_set_triangular(dns* A, int uplo) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  const int m = A->m, n = A->n;
  double* d = A->d;
  if (uplo == (int)LOWER) {
    for (int j = 0; j < n; j++)
      for (int i = j + 1; i < m; i++) d[i + j * m] = 0.0;
    A->matinfo |= HSM_TRIANGULAR | UPPER;
  } else if (uplo == (int)UPPER) {
    for (int j = 0; j < n; j++)
      for (int i = 0; i < j && i < m; i++) d[i + j * m] = 0.0;
    A->matinfo |= HSM_TRIANGULAR;
    A->matinfo &= ~UPPER;
  } else {
    A->matinfo |= HSM_TRIANGULAR;
  }
  A->matinfo &= ~(HSM_DIAGONAL | HSM_BANDED);
  return 0;
}

int ruk_dns_set_triangular_sq(dns* A, int uplo) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (A->m != A->n) return 1;
  return ruk_dns_set_triangular(A, uplo);
}

// Any uplo other than UPPER factors the lower triangle, so that the flags
// always describe what the block holds.
int ruk_dns_potrf(dns* A, int uplo) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (A->m != A->n) return RUK_NOT_SQUARE;
  const int n = A->n, lda = n > 1 ? n : 1;
  const bool upper = uplo == (int)UPPER;
  int info = 0;
  if (n == 1) {
    // the library's own step for one entry
    if (!(A->d[0] > 0.0))
      info = 1;
    else
      A->d[0] = std::sqrt(A->d[0]);
  } else if (n > 0) {
    dpotrf_(upper ? "u" : "l", &n, A->d, &lda, &info, 1);
  }
  ruk_dns_set_triangular(A, upper ? (int)LOWER : (int)UPPER);
  A->matinfo |= HSM_TRIANGULAR;
  A->matinfo &= ~(HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
  return info;
}

int ruk_dns_dpotri(dns* A, int uplo) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(A->m == A->n)) return RUK_ERROR;
  const int n = A->n, lda = n > 1 ? n : 1;
  const bool upper = uplo == (int)UPPER;
  int info = 0;
  if (n == 1) {
    // the library's own steps for one entry: invert the factor, then square it
    if (A->d[0] == 0.0) return 1;
    const double inv = 1.0 / A->d[0];
    A->d[0] = inv * inv;
  } else if (n > 0) {
    dpotri_(upper ? "u" : "l", &n, A->d, &lda, &info, 1);
  }
  if (info != 0) return info;
  if (upper)
    A->matinfo |= UPPER;
  else
    A->matinfo &= ~UPPER;
  ruk_dns_symmetrize(A);
  return info;
}

double ruk_dns_log_det(const dns* A, int twice) {
  const double fail = std::numeric_limits<double>::quiet_NaN();
  if (!RUK_CHECK(A)) return fail;
  const int mA = A->m, nA = A->n;
  if (!RUK_CHECK(mA == nA)) return fail;
  double s = 0.0;
  for (int i = 0; i < nA; i++) s += std::log(A->d[i + i * mA]);
  return twice != 0 ? 2.0 * s : s;
}
