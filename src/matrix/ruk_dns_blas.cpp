// Products and triangular solves of dense blocks, in place over BLAS and
// LAPACK. Blocks without rows or columns never reach either library, and a
// leading dimension is never below 1.
#include "ruk_dns.h"

#include <cblas.h>

#include <array>
#include <cstdio>
#include <utility>

extern "C" {
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs, const double* a,
             const int* lda, double* b, const int* ldb, int* info, std::size_t uplo_len, std::size_t trans_len,
             std::size_t diag_len);
}

// Below this many multiply-adds a loop beats the library call's overhead.
constexpr long SMALL_GEMM = RUK_SMALL_GEMM;
constexpr int SMALL_TRSM = 8;

namespace {

// Column j of A op(B) for m rows of A into out, summed over l in ascending
// order; a fixed M > 0 rows keeps the sums in registers until the end.
template <int M, bool TB>
inline void column_sums(int m, int k, const double* A, int lda, const double* B, int ldb, int j, double* out) {
  double fixed[M > 0 ? M : 1];
  double* sum = M > 0 ? fixed : out;
  const int rows = M > 0 ? M : m;
  for (int i = 0; i < rows; ++i) sum[i] = 0.0;
  for (int l = 0; l < k; ++l) {
    const double* a = A + static_cast<long>(l) * lda;
    const double b = TB ? B[j + static_cast<long>(l) * ldb] : B[l + static_cast<long>(j) * ldb];
    for (int i = 0; i < rows; ++i) sum[i] += a[i] * b;
  }
  if (M > 0)
    for (int i = 0; i < rows; ++i) out[i] = sum[i];
}

// C = alpha op(A) op(B) + beta C by loops, the transposes fixed at compile
// time. Every element is summed over l in ascending order from 0 whatever
// the path, so results do not depend on the loop order.
template <bool TA, bool TB>
void small_gemm(int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb, double beta,
                double* C, int ldc) {
  double sum[SMALL_GEMM];
  for (int j = 0; j < n; ++j) {
    if (TA || m == 1) {  // a row of op(A) is contiguous, or a single one
      for (int i = 0; i < m; ++i) {
        const double* a = A + (TA ? static_cast<long>(i) * lda : i);
        const long step = TA ? 1 : lda;
        double t = 0.0;
        for (int l = 0; l < k; ++l)
          t += a[l * step] * (TB ? B[j + static_cast<long>(l) * ldb] : B[l + static_cast<long>(j) * ldb]);
        sum[i] = t;
      }
    } else {
      // a column of A at a time: the inner loop runs down contiguous rows
      switch (m) {  // the common block heights keep their sums in registers
        case 2: column_sums<2, TB>(m, k, A, lda, B, ldb, j, sum); break;
        case 3: column_sums<3, TB>(m, k, A, lda, B, ldb, j, sum); break;
        case 4: column_sums<4, TB>(m, k, A, lda, B, ldb, j, sum); break;
        case 5: column_sums<5, TB>(m, k, A, lda, B, ldb, j, sum); break;
        case 6: column_sums<6, TB>(m, k, A, lda, B, ldb, j, sum); break;
        default: column_sums<0, TB>(m, k, A, lda, B, ldb, j, sum);
      }
    }
    double* c = C + static_cast<long>(j) * ldc;
    // as the library does, a zero beta never reads C
    if (beta == 0.0)
      for (int i = 0; i < m; ++i) c[i] = alpha * sum[i];
    else
      for (int i = 0; i < m; ++i) c[i] = alpha * sum[i] + beta * c[i];
  }
}

// small_gemm with the heights of A and the inner dimension fixed at compile
// time (the blocks of a model's variables), every loop but the columns'
// unrolled (the pragmas: at -O2 the compiler would keep the loops); each
// element is summed over l in ascending order from 0 as there.
template <bool TA, bool TB, int M, int K>
void fixed_gemm(int n, double alpha, const double* A, int lda, const double* B, int ldb, double beta, double* C,
                int ldc) {
  for (int j = 0; j < n; ++j) {
    double sum[M];
#pragma GCC unroll 8
    for (int i = 0; i < M; ++i) sum[i] = 0.0;
#pragma GCC unroll 8
    for (int l = 0; l < K; ++l) {
      const double b = TB ? B[j + static_cast<long>(l) * ldb] : B[l + static_cast<long>(j) * ldb];
#pragma GCC unroll 8
      for (int i = 0; i < M; ++i)
        sum[i] += (TA ? A[l + static_cast<long>(i) * lda] : A[i + static_cast<long>(l) * lda]) * b;
    }
    double* c = C + static_cast<long>(j) * ldc;
    if (beta == 0.0) {
#pragma GCC unroll 8
      for (int i = 0; i < M; ++i) c[i] = alpha * sum[i];
    } else {
#pragma GCC unroll 8
      for (int i = 0; i < M; ++i) c[i] = alpha * sum[i] + beta * c[i];
    }
  }
}

constexpr int FIXED_GEMM = RUK_FIXED_GEMM;
using fixed_gemm_fn = ruk_fixed_gemm_fn;

template <bool TA, bool TB, std::size_t... I>
constexpr std::array<fixed_gemm_fn, sizeof...(I)> fixed_gemm_row(std::index_sequence<I...>) {
  return {{&fixed_gemm<TA, TB, static_cast<int>(I) / FIXED_GEMM + 1, static_cast<int>(I) % FIXED_GEMM + 1>...}};
}

}  // namespace

const std::array<ruk_fixed_gemm_fn, RUK_FIXED_GEMM * RUK_FIXED_GEMM> ruk_fixed_gemms[4] = {
    fixed_gemm_row<false, false>(std::make_index_sequence<FIXED_GEMM * FIXED_GEMM>()),
    fixed_gemm_row<false, true>(std::make_index_sequence<FIXED_GEMM * FIXED_GEMM>()),
    fixed_gemm_row<true, false>(std::make_index_sequence<FIXED_GEMM * FIXED_GEMM>()),
    fixed_gemm_row<true, true>(std::make_index_sequence<FIXED_GEMM * FIXED_GEMM>())};

void ruk_dgemm(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
               double beta, double* C, int ldc) {
  if (m <= 0 || n <= 0) return;
  if (static_cast<long>(m) * n * k > SMALL_GEMM) {
    cblas_dgemm(CblasColMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, m, n, k, alpha, A,
                lda, B, ldb, beta, C, ldc);
    return;
  }
  if (k <= 0) {  // an empty sum; m may then exceed the loops' scratch
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        double& c = C[i + static_cast<long>(j) * ldc];
        c = beta == 0.0 ? alpha * 0.0 : alpha * 0.0 + beta * c;
      }
    return;
  }
  if (m == 1 && n == 1 && k == 1) {  // most blocks of a large model
    double sum = 0.0;
    sum += A[0] * B[0];
    C[0] = beta == 0.0 ? alpha * sum : alpha * sum + beta * C[0];
    return;
  }
  if (m <= FIXED_GEMM && k <= FIXED_GEMM) {
    ruk_fixed_gemms[2 * ta + tb][(m - 1) * FIXED_GEMM + k - 1](n, alpha, A, lda, B, ldb, beta, C, ldc);
    return;
  }
  if (ta)
    tb ? small_gemm<true, true>(m, n, k, alpha, A, lda, B, ldb, beta, C, ldc)
       : small_gemm<true, false>(m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  else
    tb ? small_gemm<false, true>(m, n, k, alpha, A, lda, B, ldb, beta, C, ldc)
       : small_gemm<false, false>(m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

namespace {

// op(A) X = B in place for a small triangular A whose diagonal has no zero;
// op(A) is lower (a forward substitution) when FORWARD. A fixed N > 0 unrolls
// the substitution; each x[i] subtracts the terms in the same order either way.
template <bool FORWARD, bool TRANS, bool UNIT, int N>
void small_trsm_of(int n, int nrhs, const double* A, int lda, double* X, int ldx) {
  const int len = N > 0 ? N : n;
  for (int j = 0; j < nrhs; ++j) {
    double* x = X + static_cast<long>(j) * ldx;
#pragma GCC unroll 8
    for (int t = 0; t < len; ++t) {
      const int i = FORWARD ? t : len - 1 - t;
      double v = x[i];
#pragma GCC unroll 8
      for (int u = 0; u < t; ++u) {
        const int l = FORWARD ? u : len - 1 - u;
        v -= (TRANS ? A[l + static_cast<long>(i) * lda] : A[i + static_cast<long>(l) * lda]) * x[l];
      }
      x[i] = UNIT ? v : v / A[i + static_cast<long>(i) * lda];
    }
  }
}

using small_trsm_fn = void (*)(int, int, const double*, int, double*, int);

template <bool FORWARD, bool TRANS, bool UNIT, std::size_t... I>
constexpr std::array<small_trsm_fn, sizeof...(I)> small_trsm_row(std::index_sequence<I...>) {
  return {{&small_trsm_of<FORWARD, TRANS, UNIT, static_cast<int>(I)>...}};
}

constexpr int FIXED_TRSM = 6;
using small_trsm_table = std::array<small_trsm_fn, FIXED_TRSM + 1>;

// [4 * forward + 2 * trans + unit][n, or 0 for any n above FIXED_TRSM]
const small_trsm_table small_trsms[8] = {
    small_trsm_row<false, false, false>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<false, false, true>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<false, true, false>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<false, true, true>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<true, false, false>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<true, false, true>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<true, true, false>(std::make_index_sequence<FIXED_TRSM + 1>()),
    small_trsm_row<true, true, true>(std::make_index_sequence<FIXED_TRSM + 1>())};

}  // namespace

static void small_trsm(bool upper, bool trans, bool unit, int n, int nrhs, const double* A, int lda, double* X,
                       int ldx) {
  // op(A) is lower when exactly one of upper and trans holds
  const bool forward = upper == trans;
  small_trsms[4 * forward + 2 * trans + unit][n <= FIXED_TRSM ? n : 0](n, nrhs, A, lda, X, ldx);
}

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
  ruk_dgemm_blocks(ta, tb, m, n, k, alpha, A->d, ruk_dns_ld(A->m), B->d, ruk_dns_ld(B->m), beta, C->d,
                   ruk_dns_ld(C->m));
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
  ruk_dgemm(false, false, C->m, C->n, A->n, alpha, A->d, ruk_dns_ld(A->m), B->d, ruk_dns_ld(B->m), beta, C->d,
            ruk_dns_ld(C->m));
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
    cblas_dsyrk(CblasColMajor, (CBLAS_UPLO)uplo, CblasTrans, C->m, A->m, alpha, A->d, ruk_dns_ld(A->m), beta, C->d,
                ruk_dns_ld(C->m));
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_dns_dtrtrs(const dns* A, dns* X, const char* uplo, const char* trans, const char* diag) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(X)) return RUK_ERROR;
  if (!RUK_CHECK(uplo && trans && diag)) return RUK_ERROR;
  if (!RUK_CHECK(A->n == X->m)) return RUK_ERROR;
  if (!RUK_CHECK(A->m == A->n)) return RUK_ERROR;
  const int n = A->m, nrhs = X->n, lda = ruk_dns_ld(A->m), ldb = ruk_dns_ld(X->m);
  int info = 0;
  const bool unit = diag[0] == 'U' || diag[0] == 'u';
  if (n == 1 && nrhs == 1 && !unit && A->d[0] != 0.0) {  // most blocks of a large model
    X->d[0] = X->d[0] / A->d[0];
    return 0;
  }
  if (n > 0 && n <= SMALL_TRSM && nrhs > 0) {
    for (int i = 0; i < n && !unit && info == 0; ++i)
      if (A->d[i + i * lda] == 0.0) info = i + 1;
    if (info == 0)
      small_trsm(uplo[0] == 'U' || uplo[0] == 'u', trans[0] != 'N' && trans[0] != 'n', unit, n, nrhs, A->d, lda, X->d,
                 ldb);
  } else if (n > 0 && nrhs > 0) {
    dtrtrs_(uplo, trans, diag, &n, &nrhs, A->d, &lda, X->d, &ldb, &info, 1, 1, 1);
  }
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
