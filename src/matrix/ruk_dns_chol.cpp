// Triangles of a dense block, its Cholesky factor, the inverse from that
// factor and the log-determinant: plain loops for small blocks, LAPACK above.
#include "ruk_dns.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// LAPACK, with the hidden lengths of the Fortran character arguments.
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
}

// Up to this order the loops below beat LAPACK, whose fixed cost per call
// (recursion, BLAS calls, argument checks) dominates small blocks.
constexpr int SMALL_CHOL = 16;

// The unblocked column algorithm on an n x n block. On failure at column j
// the reduced diagonal is left there and j + 1 returned.
static int small_potrf(bool upper, int n, double* a, int lda) {
  const std::size_t ld = static_cast<std::size_t>(lda);
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int k = 0; k < j; ++k) {
      const double u = upper ? a[k + j * ld] : a[j + k * ld];
      s += u * u;
    }
    double ajj = a[j + j * ld] - s;
    if (!(ajj > 0.0)) {  // NaN fails too
      a[j + j * ld] = ajj;
      return j + 1;
    }
    ajj = std::sqrt(ajj);
    a[j + j * ld] = ajj;
    const double r = 1.0 / ajj;
    for (int i = j + 1; i < n; ++i) {
      double& x = upper ? a[j + i * ld] : a[i + j * ld];
      s = 0.0;
      for (int k = 0; k < j; ++k) s += upper ? a[k + i * ld] * a[k + j * ld] : a[i + k * ld] * a[j + k * ld];
      x = (x - s) * r;
    }
  }
  return 0;
}

// The inverse from the factor: the triangle inverted in place, then U U'
// (upper) or L' L (lower) formed in it, as LAPACK's unblocked steps do. A zero
// on the diagonal returns its position before anything is changed.
static int small_potri(bool upper, int n, double* a, int lda) {
  const std::size_t ld = static_cast<std::size_t>(lda);
  for (int j = 0; j < n; ++j)
    if (a[j + j * ld] == 0.0) return j + 1;
  if (upper) {
    for (int j = 0; j < n; ++j) {
      a[j + j * ld] = 1.0 / a[j + j * ld];
      const double ajj = -a[j + j * ld];
      double* x = a + j * ld;  // column j above the diagonal, times the inverted leading triangle
      for (int k = 0; k < j; ++k) {
        if (x[k] == 0.0) continue;  // as the BLAS does: an infinite entry times zero adds nothing
        const double t = x[k];
        for (int i = 0; i < k; ++i) x[i] += t * a[i + k * ld];
        x[k] = t * a[k + k * ld];
      }
      for (int i = 0; i < j; ++i) x[i] *= ajj;
    }
    for (int i = 0; i < n; ++i) {
      const double aii = a[i + i * ld];
      double s = 0.0;
      for (int k = i; k < n; ++k) s += a[i + k * ld] * a[i + k * ld];
      for (int r = 0; r < i; ++r) {
        double y = aii * a[r + i * ld];
        for (int k = i + 1; k < n; ++k) y += a[r + k * ld] * a[i + k * ld];
        a[r + i * ld] = y;
      }
      a[i + i * ld] = s;
    }
  } else {
    for (int j = n - 1; j >= 0; --j) {
      a[j + j * ld] = 1.0 / a[j + j * ld];
      const double ajj = -a[j + j * ld];
      double* x = a + j * ld;  // column j below the diagonal, times the inverted trailing triangle
      for (int k = n - 1; k > j; --k) {
        if (x[k] == 0.0) continue;
        const double t = x[k];
        for (int i = n - 1; i > k; --i) x[i] += t * a[i + k * ld];
        x[k] = t * a[k + k * ld];
      }
      for (int i = j + 1; i < n; ++i) x[i] *= ajj;
    }
    for (int i = 0; i < n; ++i) {
      const double aii = a[i + i * ld];
      double s = 0.0;
      for (int k = i; k < n; ++k) s += a[k + i * ld] * a[k + i * ld];
      for (int c = 0; c < i; ++c) {
        double y = aii * a[i + c * ld];
        for (int k = i + 1; k < n; ++k) y += a[k + c * ld] * a[k + i * ld];
        a[i + c * ld] = y;
      }
      a[i + i * ld] = s;
    }
  }
  return 0;
}

int ruk_dpotrf(bool upper, int n, double* a, int lda) {
  if (n <= 0) return 0;
  if (n <= SMALL_CHOL) return small_potrf(upper, n, a, lda);
  int info = 0;
  dpotrf_(upper ? "u" : "l", &n, a, &lda, &info, 1);
  return info;
}

int ruk_dpotri(bool upper, int n, double* a, int lda) {
  if (n <= 0) return 0;
  if (n <= SMALL_CHOL) return small_potri(upper, n, a, lda);
  int info = 0;
  dpotri_(upper ? "u" : "l", &n, a, &lda, &info, 1);
  return info;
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

// The other triangle zeroed and the flags of a factor set.
static void flag_factor(dns* A, bool upper) {
  ruk_dns_set_triangular(A, upper ? (int)LOWER : (int)UPPER);
  A->matinfo |= HSM_TRIANGULAR;
  A->matinfo &= ~(HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
}

// Any uplo other than UPPER factors the lower triangle, so that the flags
// always describe what the block holds.
int ruk_dns_potrf(dns* A, int uplo) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (A->m != A->n) return RUK_NOT_SQUARE;
  if (A->n == 1) return ruk_dns_potrf_scalar(A, uplo);
  const int n = A->n, lda = ruk_dns_ld(n);
  const bool upper = uplo == (int)UPPER;
  int info = 0;
  if (n > 1 && n <= SMALL_CHOL) {
    info = small_potrf(upper, n, A->d, n);
  } else if (n > 0) {
    dpotrf_(upper ? "u" : "l", &n, A->d, &lda, &info, 1);
  }
  flag_factor(A, upper);
  return info;
}

int ruk_dns_potrf_memo(dns* A, int uplo, ruk_potrf_memo* memo) {
  static_assert(sizeof memo->input == SMALL_CHOL * SMALL_CHOL * sizeof(double), "the memo holds a small block");
  if (memo == NULL || A == NULL || A->m != A->n || A->n < 2 || A->n > SMALL_CHOL) return ruk_dns_potrf(A, uplo);
  const std::size_t bytes = static_cast<std::size_t>(A->n) * A->n * sizeof(double);
  const dns* done = memo->done;
  if (done != NULL && done->m == A->m && done->n == A->n && std::memcmp(memo->input, A->d, bytes) == 0) {
    std::memcpy(A->d, done->d, bytes);
    flag_factor(A, uplo == (int)UPPER);
    return 0;
  }
  std::memcpy(memo->input, A->d, bytes);
  const int info = ruk_dns_potrf(A, uplo);
  memo->done = info == 0 ? A : nullptr;
  return info;
}

int ruk_dns_dpotri(dns* A, int uplo) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(A->m == A->n)) return RUK_ERROR;
  const int n = A->n, lda = ruk_dns_ld(n);
  const bool upper = uplo == (int)UPPER;
  int info = 0;
  if (n == 1) {
    // the library's own steps for one entry: invert the factor, then square it
    if (A->d[0] == 0.0) return 1;
    const double inv = 1.0 / A->d[0];
    A->d[0] = inv * inv;
  } else if (n > 1 && n <= SMALL_CHOL) {
    info = small_potri(upper, n, A->d, n);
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
