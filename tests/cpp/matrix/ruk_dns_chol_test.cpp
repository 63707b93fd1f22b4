// Triangles, Cholesky factors, inverses and log-determinants of dense blocks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

extern "C" {
// Fortran bindings: arrays and scalars go by pointer, and the trailing size_t is the hidden length
// of the uplo string, passed by value; each call here passes 1 for the one-character "U" or "L".
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
}

// Orders around the switch to LAPACK: 16 is the largest the loops take.
static const int kOrders[] = {2, 3, 4, 5, 8, 16, 17};

// LAPACK's factor (inverse when potri) of A's values, called directly.
static std::vector<double> lapack(bool potri, const dns* A, bool upper, int* info) {
  // LAPACK works in place, so it runs on a copy of A's values, column-major as the indexing below
  // reads them, and A itself is left untouched.
  std::vector<double> a = zt::values(A);
  // n serves as both order and leading dimension, so A must be square with its columns packed
  // without padding.
  const int n = A->n;
  if (potri)
    dpotri_(upper ? "U" : "L", &n, a.data(), &n, info, 1);
  else
    dpotrf_(upper ? "U" : "L", &n, a.data(), &n, info, 1);
  // Returned whatever info says, so on failure the caller gets LAPACK's partly worked array.
  return a;
}

// max |X - R| / max |R| over the named triangle of the leading k x k block.
static double triangle_diff(const dns* X, const std::vector<double>& R, bool upper, int k) {
  double diff = 0, scale = 0;
  for (int j = 0; j < k; j++)
    for (int i = upper ? 0 : j; i < (upper ? j + 1 : k); i++) {
      // R is read with X's row count as its leading dimension, so it must share X's column-major
      // layout even when k is less than the order.
      diff = std::max(diff, std::fabs(zt::at(X, i, j) - R[i + j * X->m]));
      scale = std::max(scale, std::fabs(R[i + j * X->m]));
    }
  return diff / scale;
}

// log|det A| by Gaussian elimination with partial pivoting in long double.
static double lu_log_abs_det(const dns* A) {
  const int n = A->n;
  // Column-major copy with leading dimension n, held in long double for the whole elimination.
  std::vector<long double> a(A->d, A->d + n * n);
  long double s = 0;
  for (int k = 0; k < n; k++) {
    int p = k;
    for (int i = k + 1; i < n; i++)
      if (std::fabs(a[i + k * n]) > std::fabs(a[p + k * n])) p = i;
    // Swapping whole rows changes only the determinant's sign, which the absolute value discards,
    // so no sign is tracked.
    for (int j = 0; j < n; j++) std::swap(a[k + j * n], a[p + j * n]);
    // |det A| is the product of the pivots' magnitudes, so their logs add; a zero pivot makes the
    // sum -inf.
    s += std::log(std::fabs(a[k + k * n]));
    for (int i = k + 1; i < n; i++) {
      long double f = a[i + k * n] / a[k + k * n];
      // Starting at column k is enough because columns left of k are already eliminated in the
      // rows below the pivot.
      for (int j = k; j < n; j++) a[i + j * n] -= f * a[k + j * n];
    }
  }
  return (double)s;
}

TEST(DnsSetTriangular, UploNamesTheTriangleToRemove) {
  const std::vector<double> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const matinfo_t start = HSM_DIAGONAL | HSM_BANDED | HSM_SYMMETRIC | HSM_WRITTEN;
  DnsPtr A = zt::dns_rows(3, 3, rows);
  A->matinfo = start;
  // LOWER names the triangle that is zeroed: the rows given row by row lose their below-diagonal
  // entries, and the flags drop DIAGONAL and BANDED and gain TRIANGULAR | UPPER.
  EXPECT_EQ(ruk_dns_set_triangular(A.get(), (int)LOWER), 0);
  EXPECT_EQ(zt::values(A.get()), zt::values(zt::dns_rows(3, 3, {1, 2, 3, 0, 5, 6, 0, 0, 9}).get()));
  EXPECT_EQ(A->matinfo, HSM_SYMMETRIC | HSM_WRITTEN | HSM_TRIANGULAR | UPPER);
  DnsPtr B = zt::dns_rows(3, 3, rows);
  B->matinfo = start | UPPER;
  // UPPER zeroes above the diagonal, and the UPPER flag set at the start is cleared because a
  // lower triangle remains.
  EXPECT_EQ(ruk_dns_set_triangular(B.get(), (int)UPPER), 0);
  EXPECT_EQ(zt::values(B.get()), zt::values(zt::dns_rows(3, 3, {1, 0, 0, 4, 5, 0, 7, 8, 9}).get()));
  EXPECT_EQ(B->matinfo, HSM_SYMMETRIC | HSM_WRITTEN | HSM_TRIANGULAR);
  DnsPtr C = zt::dns_rows(3, 3, rows);
  C->matinfo = start | UPPER;
  // An uplo that is neither LOWER nor UPPER leaves every value in place, yet the flags still drop
  // DIAGONAL and BANDED and gain TRIANGULAR, with UPPER kept from the start.
  EXPECT_EQ(ruk_dns_set_triangular(C.get(), 7), 0);
  EXPECT_EQ(zt::values(C.get()), zt::values(zt::dns_rows(3, 3, rows).get()));
  EXPECT_EQ(C->matinfo, HSM_SYMMETRIC | HSM_WRITTEN | HSM_TRIANGULAR | UPPER);
}

TEST(DnsSetTriangular, SquareVariantRefusesRectangles) {
  DnsPtr A = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6});
  // The square variant returns 1 on a 2 x 3 block before touching its values or flags.
  EXPECT_EQ(ruk_dns_set_triangular_sq(A.get(), (int)LOWER), 1);
  EXPECT_EQ(A->matinfo, 0u);
  EXPECT_EQ(zt::values(A.get()), zt::values(zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6}).get()));
  DnsPtr B = zt::dns_rows(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(ruk_dns_set_triangular_sq(B.get(), (int)LOWER), 0);
  EXPECT_EQ(zt::at(B.get(), 1, 0), 0.0);
  EXPECT_EQ(B->matinfo, HSM_TRIANGULAR | UPPER);
}

TEST(DnsPotrf, TheWorkedExamples) {
  // [[4,2],[2,3]] = U'U with U = [[2,1],[0,√2]]: 2·2 = 4, 2·1 = 2, 1 + 2 = 3.
  DnsPtr A = zt::dns_rows(2, 2, {4, 2, 2, 3});
  A->matinfo = HSM_SYMMETRIC | HSM_DIAGONAL;
  EXPECT_EQ(ruk_dns_potrf(A.get(), (int)UPPER), 0);
  EXPECT_DOUBLE_EQ(zt::at(A.get(), 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(zt::at(A.get(), 0, 1), 1.0);
  EXPECT_EQ(zt::at(A.get(), 1, 0), 0.0);
  EXPECT_DOUBLE_EQ(zt::at(A.get(), 1, 1), std::sqrt(2.0));
  // The input's SYMMETRIC and DIAGONAL flags are replaced, not kept.
  EXPECT_EQ(A->matinfo, HSM_TRIANGULAR | UPPER);
  // det A = 4·3 − 2·2 = 8. With 1 the call returns twice the log-sum of U's diagonal, 2(log 2 +
  // log √2) = log 8; with 0 it returns the sum itself, log det U.
  EXPECT_NEAR(ruk_dns_log_det(A.get(), 1), std::log(8.0), 1e-15);
  EXPECT_NEAR(ruk_dns_log_det(A.get(), 0), std::log(8.0) / 2, 1e-15);

  // The eigenvalues are −1 and 3: the first pivot is 1 and the second is 1 − 2·2 = −3, so INFO is
  // 2.
  DnsPtr N = zt::dns_rows(2, 2, {1, 2, 2, 1});
  EXPECT_EQ(ruk_dns_potrf(N.get(), (int)UPPER), 2);
  EXPECT_EQ(zt::at(N.get(), 1, 0), 0.0);  // zeroed whatever INFO says
  EXPECT_EQ(N->matinfo, HSM_TRIANGULAR | UPPER);

  // m = 2, n = 3: refused with RUK_NOT_SQUARE before the flags change.
  DnsPtr R(ruk_dns_new(2, 3, nullptr, 0));
  EXPECT_EQ(ruk_dns_potrf(R.get(), (int)UPPER), RUK_NOT_SQUARE);
  EXPECT_EQ(R->matinfo, 0u);
}

TEST(DnsPotrf, BothTrianglesReconstructRandomSpdMatrices) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 5, 17}) {
    // 3 is neither UPPER nor LOWER and is factored as lower, as the check of `upper` below
    // expects.
    for (int uplo : {(int)UPPER, (int)LOWER, 3}) {
      DnsPtr A = zt::random_spd(n, rng);
      DnsPtr F(ruk_dns_copy(A.get()));
      F->matinfo |= HSM_SYMMETRIC | HSM_BANDED;
      if (uplo != (int)UPPER) F->matinfo |= UPPER;  // cleared by a lower factor
      ASSERT_EQ(ruk_dns_potrf(F.get(), uplo), 0);
      const bool upper = uplo == (int)UPPER;
      EXPECT_EQ(F->matinfo, HSM_WRITTEN | HSM_TRIANGULAR | (upper ? UPPER : 0));
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          if (upper ? i > j : i < j) {
            EXPECT_EQ(zt::at(F.get(), i, j), 0.0);
          }
          double s = 0;  // U'U or LL'
          for (int k = 0; k < n; k++)
            s += upper ? zt::at(F.get(), k, i) * zt::at(F.get(), k, j) : zt::at(F.get(), i, k) * zt::at(F.get(), j, k);
          // Rounding in the sums grows with n, hence a bound scaled by n².
          EXPECT_NEAR(s, zt::at(A.get(), i, j), 1e-12 * n * n) << n << " " << uplo;
        }
      // With 1, the log-determinant of the factor's product must equal log|det A| from the
      // independent LU route.
      EXPECT_NEAR(ruk_dns_log_det(F.get(), 1), lu_log_abs_det(A.get()), 1e-10);
    }
  }
}

TEST(DnsPotrf, FactorAndInverseAgreeWithLapack) {
  std::mt19937 rng(23);
  for (int n : kOrders) {
    for (bool upper : {true, false}) {
      const int uplo = upper ? (int)UPPER : (int)LOWER;
      DnsPtr A = zt::random_spd(n, rng);
      DnsPtr F(ruk_dns_copy(A.get()));
      int info = -1;
      const std::vector<double> U = lapack(false, A.get(), upper, &info);
      ASSERT_EQ(info, 0);
      ASSERT_EQ(ruk_dns_potrf(F.get(), uplo), 0);
      // Only the named triangle is compared, because LAPACK leaves A's values in the other one
      // while this route zeroes it.
      EXPECT_LE(triangle_diff(F.get(), U, upper, n), 1e-13) << n << " " << upper;
      double err = 0, scale = 0;  // U'U or LL' against A
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          double s = 0;
          for (int k = 0; k < n; k++)
            s += upper ? zt::at(F.get(), k, i) * zt::at(F.get(), k, j) : zt::at(F.get(), i, k) * zt::at(F.get(), j, k);
          err = std::max(err, std::fabs(s - zt::at(A.get(), i, j)));
          scale = std::max(scale, std::fabs(zt::at(A.get(), i, j)));
        }
      EXPECT_LE(err / scale, 1e-13) << n << " " << upper;

      DnsPtr G = zt::dns_rows(n, n, std::vector<double>(n * n));  // LAPACK's factor, both routes start from it
      std::copy(U.begin(), U.end(), G->d);
      const std::vector<double> Ainv = lapack(true, G.get(), upper, &info);
      ASSERT_EQ(info, 0);
      // Both inverses start from LAPACK's factor, so any difference comes from the inversion
      // alone; lapack() worked on a copy, so ruk_dns_dpotri still sees the factor.
      ASSERT_EQ(ruk_dns_dpotri(G.get(), uplo), 0);
      EXPECT_LE(triangle_diff(G.get(), Ainv, upper, n), 1e-13) << n << " " << upper;
    }
  }
}

// A not positive definite from column `col` on (0-based): its leading block
// of that order is left alone and the next pivot is -1.
static void break_at(dns* A, int col) {
  const int n = A->n;
  // For column 0, a negative first entry makes the very first pivot fail.
  if (col == 0) {
    zt::at(A, 0, 0) = -1;
    return;
  }
  // Row and column col become copies of row 0, and only that row and column change, so the leading
  // col x col block stays as it was; after the j = 0 step, A(0,col) equals A(0,0).
  for (int j = 0; j < n; j++) zt::at(A, col, j) = zt::at(A, j, col) = zt::at(A, 0, j);
  // The cross column over the leading block B is B e0, so the Schur complement is (A00 − 1) − e0'B
  // e0 = (A00 − 1) − A00 = −1.
  zt::at(A, col, col) = zt::at(A, 0, 0) - 1;
}

TEST(DnsPotrf, FailureColumnAgreesWithLapack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int n, col;       // pivot of column col fails
    int nan_i, nan_j;  // or a NaN at (i, j) and (j, i) when nan_i >= 0
  };
  const Case cases[] = {{2, 0, -1, -1},  {2, 1, -1, -1},  {4, 2, -1, -1}, {5, 4, -1, -1}, {8, 3, -1, -1},
                        {16, 15, -1, -1}, {17, 9, -1, -1}, {3, 0, 0, 0},   {4, 3, 1, 3},   {5, 2, 2, 2},
                        {8, 7, 7, 7},    {16, 5, 0, 5}};
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    for (bool upper : {true, false}) {
      DnsPtr A = zt::random_spd(c.n, rng);
      // A NaN makes the factorization fail at column max(nan_i, nan_j), which each NaN case lists
      // as its col.
      if (c.nan_i >= 0)
        zt::at(A.get(), c.nan_i, c.nan_j) = zt::at(A.get(), c.nan_j, c.nan_i) = nan;
      else
        break_at(A.get(), c.col);
      int expected = -1;
      const std::vector<double> U = lapack(false, A.get(), upper, &expected);
      // LAPACK's INFO is 1-based: a failing pivot at 0-based column col gives col + 1.
      EXPECT_EQ(expected, c.col + 1);
      DnsPtr F(ruk_dns_copy(A.get()));
      EXPECT_EQ(ruk_dns_potrf(F.get(), upper ? (int)UPPER : (int)LOWER), expected) << c.n << " " << c.col;
      // Flags are rewritten even when the factorization fails.
      EXPECT_EQ(F->matinfo, HSM_WRITTEN | HSM_TRIANGULAR | (upper ? UPPER : 0));
      // Only the leading col x col block is complete when column col's pivot fails, so only that
      // block is compared; for col 0 there is nothing to compare.
      if (c.col > 0) {
        EXPECT_LE(triangle_diff(F.get(), U, upper, c.col), 1e-13) << c.n << " " << c.col;
      }
    }
  }
}

TEST(DnsDpotri, InverseTimesMatrixIsIdentity) {
  std::mt19937 rng(5);
  for (int n : {1, 3, 12}) {
    for (int uplo : {(int)UPPER, (int)LOWER}) {
      DnsPtr A = zt::random_spd(n, rng);
      DnsPtr F(ruk_dns_copy(A.get()));
      ASSERT_EQ(ruk_dns_potrf(F.get(), uplo), 0);
      ASSERT_EQ(ruk_dns_dpotri(F.get(), uplo), 0);
      // TRIANGULAR gives way to SYMMETRIC, and UPPER follows the uplo used.
      EXPECT_EQ(F->matinfo, HSM_WRITTEN | HSM_SYMMETRIC | (uplo == (int)UPPER ? UPPER : 0));
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          // Exact equality holds because the inverse is written to both triangles, one mirrored
          // from the other.
          EXPECT_EQ(zt::at(F.get(), i, j), zt::at(F.get(), j, i));
          double s = 0;
          for (int k = 0; k < n; k++) s += zt::at(F.get(), i, k) * zt::at(A.get(), k, j);
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    }
  }
}

TEST(DnsDpotri, SingularFactorReturnsInfoAtOnce) {
  // The rows, given row by row, form U = [[1,1],[0,0]], whose second diagonal entry is zero, so
  // INFO is 2.
  DnsPtr U = zt::dns_rows(2, 2, {1, 1, 0, 0});
  U->matinfo = HSM_TRIANGULAR | UPPER;
  EXPECT_EQ(ruk_dns_dpotri(U.get(), (int)UPPER), 2);
  EXPECT_EQ(U->matinfo, HSM_TRIANGULAR | UPPER);
  std::mt19937 rng(41);
  for (int n : {3, 5, 16, 17}) {
    for (int zero : {0, n / 2, n - 1}) {
      for (bool upper : {true, false}) {
        DnsPtr F = zt::random_spd(n, rng);
        ASSERT_EQ(ruk_dns_potrf(F.get(), upper ? (int)UPPER : (int)LOWER), 0);
        // A zero on the factor's diagonal makes it singular, and the inversion must report that
        // column.
        zt::at(F.get(), zero, zero) = 0;
        const matinfo_t flags = F->matinfo;
        int expected = -1;
        const std::vector<double> L = lapack(true, F.get(), upper, &expected);
        EXPECT_EQ(expected, zero + 1);
        EXPECT_EQ(ruk_dns_dpotri(F.get(), upper ? (int)UPPER : (int)LOWER), expected) << n << " " << zero;
        // On finding a diagonal zero, both routes leave the factor as it was, so the values
        // compare exactly.
        EXPECT_EQ(zt::values(F.get()), L);  // left as it was
        EXPECT_EQ(F->matinfo, flags);
      }
    }
  }
  DnsPtr R(ruk_dns_new(2, 1, nullptr, 0));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_dpotri(R.get(), (int)UPPER), RUK_ERROR);
  // rfind(..., 0) == 0 checks that the output begins with the precondition message.
  EXPECT_EQ(out.take().rfind(zt::precondition("A->m == A->n", "ruk_dns_chol.cpp"), 0), 0u);
}

// A's values in the leading n rows of an lda x n array, the rows below
// holding a marker that neither route may touch.
static std::vector<double> padded(const dns* A, int lda) {
  const int n = A->n;
  // Every slot starts as the marker -777, and rows n..lda-1 of each column keep it.
  std::vector<double> a(static_cast<std::size_t>(lda) * n, -777.0);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) a[i + j * lda] = zt::at(A, i, j);
  return a;
}

// max |x - r| / max |r| over the named triangle of the n x n block at lda.
static double padded_diff(const std::vector<double>& x, const std::vector<double>& r, bool upper, int n, int lda) {
  double diff = 0, scale = 0;
  for (int j = 0; j < n; j++)
    for (int i = upper ? 0 : j; i < (upper ? j + 1 : n); i++) {
      diff = std::max(diff, std::fabs(x[i + j * lda] - r[i + j * lda]));
      scale = std::max(scale, std::fabs(r[i + j * lda]));
    }
  return diff / scale;
}

// Entries outside the named triangle, padding included, equal bit for bit.
static bool outside_same(const std::vector<double>& x, const std::vector<double>& r, bool upper, int n, int lda) {
  for (int j = 0; j < n; j++)
    for (int i = 0; i < lda; i++) {
      // A cell is inside when its row lies within the n x n block and on the named side of the
      // diagonal; everything else, padding rows included, must match.
      const bool inside = i < n && (upper ? i <= j : i >= j);
      // memcmp compares bits, so a NaN counts as equal to itself and −0 differs from 0.
      if (!inside && std::memcmp(&x[i + j * lda], &r[i + j * lda], sizeof(double)) != 0) return false;
    }
  return true;
}

TEST(DnsPotrfLd, FactorAndInverseInsideALargerArrayAgreeWithLapack) {
  std::mt19937 rng(43);
  const int orders[] = {1, 2, 3, 5, 8, 11, 16, 17, 20};
  for (int n : orders) {
    for (int extra : {1, 7}) {
      for (bool upper : {true, false}) {
        const int lda = n + extra;
        DnsPtr A = zt::random_spd(n, rng);
        // Values from a second SPD matrix fill the unnamed triangle, so a route that read them
        // would differ from LAPACK.
        DnsPtr M = zt::random_spd(n, rng);  // junk for the other triangle
        for (int j = 0; j < n; j++)
          for (int i = 0; i < n; i++)
            if (upper ? i > j : i < j) zt::at(A.get(), i, j) = zt::at(M.get(), i, j);
        std::vector<double> ref = padded(A.get(), lda), got = ref;
        int info = -1;
        dpotrf_(upper ? "U" : "L", &n, ref.data(), &lda, &info, 1);
        ASSERT_EQ(info, 0);
        ASSERT_EQ(ruk_dpotrf(upper, n, got.data(), lda), 0);
        EXPECT_LE(padded_diff(got, ref, upper, n, lda), 1e-13) << n << " " << lda << " " << upper;
        // Outside the triangle, both arrays must still hold the junk and the markers, which shows
        // neither route wrote there.
        EXPECT_TRUE(outside_same(got, ref, upper, n, lda)) << n << " " << lda << " " << upper;

        // got takes LAPACK's factor so both inversions start from the same numbers.
        got = ref;  // both inverses from LAPACK's factor
        dpotri_(upper ? "U" : "L", &n, ref.data(), &lda, &info, 1);
        ASSERT_EQ(info, 0);
        ASSERT_EQ(ruk_dpotri(upper, n, got.data(), lda), 0);
        EXPECT_LE(padded_diff(got, ref, upper, n, lda), 1e-13) << n << " " << lda << " " << upper;
        EXPECT_TRUE(outside_same(got, ref, upper, n, lda)) << n << " " << lda << " " << upper;
      }
    }
  }
  double none = 5.0;
  // Order 0 returns 0 and writes nothing, as the unchanged 5.0 shows.
  EXPECT_EQ(ruk_dpotrf(true, 0, &none, 1), 0);
  EXPECT_EQ(ruk_dpotri(false, 0, &none, 1), 0);
  EXPECT_EQ(none, 5.0);
}

TEST(DnsPotrfLd, FailuresInsideALargerArrayAgreeWithLapack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int n, col;  // the pivot of column col fails, or a zero there on the factor's diagonal
    bool nan;    // a NaN on the diagonal instead of a negative pivot
  };
  const Case cases[] = {{2, 0, false}, {3, 2, false}, {9, 4, false}, {16, 15, false}, {17, 8, false},
                        {8, 7, true},  {12, 0, true}, {16, 6, true}, {20, 19, true}};
  std::mt19937 rng(47);
  for (const Case& c : cases) {
    for (bool upper : {true, false}) {
      const int n = c.n, lda = n + 3;
      DnsPtr A = zt::random_spd(n, rng);
      if (c.nan)
        zt::at(A.get(), c.col, c.col) = nan;
      else
        break_at(A.get(), c.col);
      std::vector<double> ref = padded(A.get(), lda), got = ref;
      int info = -1;
      dpotrf_(upper ? "U" : "L", &n, ref.data(), &lda, &info, 1);
      EXPECT_EQ(info, c.col + 1);
      EXPECT_EQ(ruk_dpotrf(upper, n, got.data(), lda), info) << n << " " << c.col;
      if (c.col > 0) {
        EXPECT_LE(padded_diff(got, ref, upper, c.col, lda), 1e-13) << n << " " << c.col;
      }
      // Even after a failure, nothing outside the named triangle or in the padding is written.
      EXPECT_TRUE(outside_same(got, ref, upper, n, lda)) << n << " " << c.col;

      DnsPtr F = zt::random_spd(n, rng);  // a factor with a zero on its diagonal
      ASSERT_EQ(ruk_dns_potrf(F.get(), upper ? (int)UPPER : (int)LOWER), 0);
      // Zeroing a diagonal entry of a good factor makes the inversion fail at that column.
      zt::at(F.get(), c.col, c.col) = 0;
      ref = padded(F.get(), lda);
      got = ref;
      dpotri_(upper ? "U" : "L", &n, ref.data(), &lda, &info, 1);
      EXPECT_EQ(info, c.col + 1);
      EXPECT_EQ(ruk_dpotri(upper, n, got.data(), lda), info) << n << " " << c.col;
      // Exact equality over the whole padded array: on this failure both routes leave it as it
      // was.
      EXPECT_EQ(got, ref);  // left as it was
    }
  }
}

TEST(DnsLogDet, RectangleGivesNaN) {
  DnsPtr R(ruk_dns_new(2, 1, nullptr, 0));
  zt::StdoutCapture out;
  // A 2 x 1 block gives NaN and prints the failed precondition.
  EXPECT_TRUE(std::isnan(ruk_dns_log_det(R.get(), 1)));
  EXPECT_EQ(out.take().rfind(zt::precondition("mA == nA", "ruk_dns_chol.cpp"), 0), 0u);
}

TEST(DnsChol, EmptyBlocksSkipLapack) {
  DnsPtr E(ruk_dns_new(0, 0, nullptr, 0));
  zt::StdoutCapture out;
  // For 0 x 0, every call succeeds and nothing is printed; log_det returns the empty sum 0.
  EXPECT_EQ(ruk_dns_potrf(E.get(), (int)UPPER), 0);
  EXPECT_EQ(ruk_dns_dpotri(E.get(), (int)UPPER), 0);
  EXPECT_EQ(ruk_dns_log_det(E.get(), 1), 0.0);
  EXPECT_EQ(out.take(), "");
  // A 0 x 2 block is refused as not square even though it has no entries.
  EXPECT_EQ(ruk_dns_potrf(zt::DnsPtr(ruk_dns_new(0, 2, nullptr, 0)).get(), (int)UPPER), RUK_NOT_SQUARE);
}
