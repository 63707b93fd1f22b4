// Triangles, Cholesky factors, inverses and log-determinants of dense blocks.
#include <cmath>
#include <limits>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// log|det A| by Gaussian elimination with partial pivoting in long double.
static double lu_log_abs_det(const dns* A) {
  const int n = A->n;
  std::vector<long double> a(A->d, A->d + n * n);
  long double s = 0;
  for (int k = 0; k < n; k++) {
    int p = k;
    for (int i = k + 1; i < n; i++)
      if (std::fabs(a[i + k * n]) > std::fabs(a[p + k * n])) p = i;
    for (int j = 0; j < n; j++) std::swap(a[k + j * n], a[p + j * n]);
    s += std::log(std::fabs(a[k + k * n]));
    for (int i = k + 1; i < n; i++) {
      long double f = a[i + k * n] / a[k + k * n];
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
  EXPECT_EQ(ruk_dns_set_triangular(A.get(), (int)LOWER), 0);
  EXPECT_EQ(zt::values(A.get()), zt::values(zt::dns_rows(3, 3, {1, 2, 3, 0, 5, 6, 0, 0, 9}).get()));
  EXPECT_EQ(A->matinfo, HSM_SYMMETRIC | HSM_WRITTEN | HSM_TRIANGULAR | UPPER);
  DnsPtr B = zt::dns_rows(3, 3, rows);
  B->matinfo = start | UPPER;
  EXPECT_EQ(ruk_dns_set_triangular(B.get(), (int)UPPER), 0);
  EXPECT_EQ(zt::values(B.get()), zt::values(zt::dns_rows(3, 3, {1, 0, 0, 4, 5, 0, 7, 8, 9}).get()));
  EXPECT_EQ(B->matinfo, HSM_SYMMETRIC | HSM_WRITTEN | HSM_TRIANGULAR);
  DnsPtr C = zt::dns_rows(3, 3, rows);
  C->matinfo = start | UPPER;
  EXPECT_EQ(ruk_dns_set_triangular(C.get(), 7), 0);
  EXPECT_EQ(zt::values(C.get()), zt::values(zt::dns_rows(3, 3, rows).get()));
  EXPECT_EQ(C->matinfo, HSM_SYMMETRIC | HSM_WRITTEN | HSM_TRIANGULAR | UPPER);
}

TEST(DnsSetTriangular, SquareVariantRefusesRectangles) {
  DnsPtr A = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ruk_dns_set_triangular_sq(A.get(), (int)LOWER), 1);
  EXPECT_EQ(A->matinfo, 0u);
  EXPECT_EQ(zt::values(A.get()), zt::values(zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6}).get()));
  DnsPtr B = zt::dns_rows(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(ruk_dns_set_triangular_sq(B.get(), (int)LOWER), 0);
  EXPECT_EQ(zt::at(B.get(), 1, 0), 0.0);
  EXPECT_EQ(B->matinfo, HSM_TRIANGULAR | UPPER);
}

TEST(DnsPotrf, TheWorkedExamples) {
  DnsPtr A = zt::dns_rows(2, 2, {4, 2, 2, 3});
  A->matinfo = HSM_SYMMETRIC | HSM_DIAGONAL;
  EXPECT_EQ(ruk_dns_potrf(A.get(), (int)UPPER), 0);
  EXPECT_DOUBLE_EQ(zt::at(A.get(), 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(zt::at(A.get(), 0, 1), 1.0);
  EXPECT_EQ(zt::at(A.get(), 1, 0), 0.0);
  EXPECT_DOUBLE_EQ(zt::at(A.get(), 1, 1), std::sqrt(2.0));
  EXPECT_EQ(A->matinfo, HSM_TRIANGULAR | UPPER);
  EXPECT_NEAR(ruk_dns_log_det(A.get(), 1), std::log(8.0), 1e-15);
  EXPECT_NEAR(ruk_dns_log_det(A.get(), 0), std::log(8.0) / 2, 1e-15);

  DnsPtr N = zt::dns_rows(2, 2, {1, 2, 2, 1});
  EXPECT_EQ(ruk_dns_potrf(N.get(), (int)UPPER), 2);
  EXPECT_EQ(zt::at(N.get(), 1, 0), 0.0);  // zeroed whatever INFO says
  EXPECT_EQ(N->matinfo, HSM_TRIANGULAR | UPPER);

  DnsPtr R(ruk_dns_new(2, 3, nullptr, 0));
  EXPECT_EQ(ruk_dns_potrf(R.get(), (int)UPPER), RUK_NOT_SQUARE);
  EXPECT_EQ(R->matinfo, 0u);
}

TEST(DnsPotrf, BothTrianglesReconstructRandomSpdMatrices) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 5, 17}) {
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
          EXPECT_NEAR(s, zt::at(A.get(), i, j), 1e-12 * n * n) << n << " " << uplo;
        }
      EXPECT_NEAR(ruk_dns_log_det(F.get(), 1), lu_log_abs_det(A.get()), 1e-10);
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
      EXPECT_EQ(F->matinfo, HSM_WRITTEN | HSM_SYMMETRIC | (uplo == (int)UPPER ? UPPER : 0));
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          EXPECT_EQ(zt::at(F.get(), i, j), zt::at(F.get(), j, i));
          double s = 0;
          for (int k = 0; k < n; k++) s += zt::at(F.get(), i, k) * zt::at(A.get(), k, j);
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    }
  }
}

TEST(DnsDpotri, SingularFactorReturnsInfoAtOnce) {
  DnsPtr U = zt::dns_rows(2, 2, {1, 1, 0, 0});
  U->matinfo = HSM_TRIANGULAR | UPPER;
  EXPECT_EQ(ruk_dns_dpotri(U.get(), (int)UPPER), 2);
  EXPECT_EQ(U->matinfo, HSM_TRIANGULAR | UPPER);
  DnsPtr R(ruk_dns_new(2, 1, nullptr, 0));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_dpotri(R.get(), (int)UPPER), RUK_ERROR);
  EXPECT_EQ(out.take().rfind(zt::precondition("A->m == A->n", "ruk_dns_chol.cpp"), 0), 0u);
}

TEST(DnsLogDet, RectangleGivesNaN) {
  DnsPtr R(ruk_dns_new(2, 1, nullptr, 0));
  zt::StdoutCapture out;
  EXPECT_TRUE(std::isnan(ruk_dns_log_det(R.get(), 1)));
  EXPECT_EQ(out.take().rfind(zt::precondition("mA == nA", "ruk_dns_chol.cpp"), 0), 0u);
}

TEST(DnsChol, EmptyBlocksSkipLapack) {
  DnsPtr E(ruk_dns_new(0, 0, nullptr, 0));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_potrf(E.get(), (int)UPPER), 0);
  EXPECT_EQ(ruk_dns_dpotri(E.get(), (int)UPPER), 0);
  EXPECT_EQ(ruk_dns_log_det(E.get(), 1), 0.0);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(ruk_dns_potrf(zt::DnsPtr(ruk_dns_new(0, 2, nullptr, 0)).get(), (int)UPPER), RUK_NOT_SQUARE);
}
