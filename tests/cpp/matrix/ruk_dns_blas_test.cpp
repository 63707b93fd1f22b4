// Dense products and triangular solves against plain loops.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// Checks the lengths first, then each element within tol, with the index added to the failure
// message.
static void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], want[k], tol) << k;
}

// The codes follow the CBLAS enum values, where 111 is no transpose and 112 is transpose. A
// transposed operand is allocated the other way round, so op(A) is still m x k.
TEST(DnsGemm, AllTransposeCodesMatchTheLoop) {
  std::mt19937 rng(1);
  struct Shape {
    int m, n, k;
  } shapes[] = {{3, 4, 5}, {1, 4, 3}, {4, 1, 3}, {3, 2, 1}, {1, 1, 6}, {6, 5, 4}};
  for (const Shape& s : shapes)
    for (int ta : {111, 112})
      for (int tb : {111, 112})
        for (double alpha : {1.0, -1.0, 0.5})
          for (double beta : {0.0, 1.0, -2.0}) {
            DnsPtr A = ta == 111 ? zt::random_dns(s.m, s.k, rng) : zt::random_dns(s.k, s.m, rng);
            DnsPtr B = tb == 111 ? zt::random_dns(s.k, s.n, rng) : zt::random_dns(s.n, s.k, rng);
            DnsPtr C = zt::random_dns(s.m, s.n, rng);
            // The reference is computed before the call, because ruk_dns_gemm overwrites C in
            // place.
            std::vector<double> want = zt::naive_gemm(A.get(), B.get(), C.get(), ta == 112, tb == 112, alpha, beta);
            ASSERT_EQ(ruk_dns_gemm(A.get(), B.get(), C.get(), ta, tb, alpha, beta), 0);
            expect_near_all(zt::values(C.get()), want, 1e-13);
            // A successful product leaves C's flags at exactly HSM_WRITTEN.
            EXPECT_EQ(C->matinfo, HSM_WRITTEN);
          }
}

// The loop path of small products against the library on padded leading
// dimensions: every transpose; beta 0 (C holds NaN, never read), 1 and 0.5;
// an empty inner dimension under a tall C; the largest loop size.
TEST(Dgemm, LoopsAgreeWithTheLibrary) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1, 1);
  struct Shape {
    int m, n, k;
  } shapes[] = {{1, 1, 1}, {4, 4, 4}, {3, 1, 7}, {1, 5, 2}, {8, 8, 8}, {512, 1, 1}, {2000, 3, 0}, {9, 9, 7},
                {2, 3, 5}, {5, 5, 5}, {6, 2, 3}};
  for (const Shape& s : shapes)
    for (bool ta : {false, true})
      for (bool tb : {false, true})
        for (double beta : {0.0, 1.0, 0.5}) {
          // ar and ac are A's stored rows and columns, and br and bc are B's. Transposition swaps
          // them.
          const int ar = ta ? s.k : s.m, ac = ta ? s.m : s.k, br = tb ? s.n : s.k, bc = tb ? s.k : s.n;
          // The leading dimensions exceed the row counts, so the kernels must step by ld rather
          // than by the row count. max(ar, 1) keeps lda positive when k is 0 under transposition.
          const int lda = std::max(ar, 1) + 2, ldb = std::max(br, 1) + 1, ldc = s.m + 3;
          std::vector<double> A(static_cast<std::size_t>(lda) * std::max(ac, 1));
          std::vector<double> B(static_cast<std::size_t>(ldb) * std::max(bc, 1));
          std::vector<double> C(static_cast<std::size_t>(ldc) * s.n);
          for (double& x : A) x = U(rng);
          for (double& x : B) x = U(rng);
          // With beta 0, C is filled with NaN. Any read of C would leave NaN in the result, since
          // 0 * NaN is NaN.
          for (double& x : C) x = beta == 0.0 ? std::nan("") : U(rng);
          std::vector<double> want = C;
          // For k equal to 0 the library is not called. The reference becomes beta * C, with beta
          // 0 giving 0 rather than 0 * NaN, as in the 2000 x 3 x 0 shape.
          if (s.k > 0)
            cblas_dgemm(CblasColMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, s.m, s.n, s.k,
                        1.5, A.data(), lda, B.data(), ldb, beta, want.data(), ldc);
          else
            for (int j = 0; j < s.n; ++j)
              for (int i = 0; i < s.m; ++i) want[i + j * ldc] = beta == 0.0 ? 0.0 : beta * want[i + j * ldc];
          ruk_dgemm(ta, tb, s.m, s.n, s.k, 1.5, A.data(), lda, B.data(), ldb, beta, C.data(), ldc);
          for (int j = 0; j < s.n; ++j)
            for (int i = 0; i < ldc; ++i) {
              const double g = C[i + j * ldc], w = want[i + j * ldc];
              // Rows at or beyond m are padding and must come back bit for bit, with NaN matching
              // NaN.
              if (i >= s.m)  // the padding is never written
                EXPECT_TRUE((std::isnan(g) && std::isnan(w)) || g == w);
              else
                EXPECT_NEAR(g, w, 1e-13) << s.m << "x" << s.n << "x" << s.k << " " << ta << tb << " beta " << beta;
            }
        }
}

// Every small shape, whichever kernel or entry takes it, sums each element over the
// inner index in ascending order from zero and scales once, bit for bit as
// this loop does: fits must not depend on which kernel a block size selects.
TEST(Dgemm, SmallShapesSumInAscendingOrder) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> U(-1, 1);
  for (int m = 1; m <= 8; ++m)
    for (int k = 1; k <= 8; ++k)
      for (int n : {1, 3})
        for (bool ta : {false, true})
          for (bool tb : {false, true})
            for (double beta : {0.0, 1.0, -0.75}) {
              // Each leading dimension gets its own padding, so mixing up lda, ldb and ldc changes
              // the result.
              const int lda = (ta ? k : m) + 1, ldb = (tb ? n : k) + 2, ldc = m + 1;
              std::vector<double> A(static_cast<std::size_t>(lda) * (ta ? m : k));
              std::vector<double> B(static_cast<std::size_t>(ldb) * (tb ? k : n));
              std::vector<double> C(static_cast<std::size_t>(ldc) * n);
              for (double& x : A) x = U(rng);
              for (double& x : B) x = U(rng);
              for (double& x : C) x = U(rng);
              std::vector<double> want = C;
              for (int j = 0; j < n; ++j)
                for (int i = 0; i < m; ++i) {
                  double t = 0.0;
                  for (int l = 0; l < k; ++l)
                    t += (ta ? A[l + i * lda] : A[i + l * lda]) * (tb ? B[j + l * ldb] : B[l + j * ldb]);
                  double& w = want[i + j * ldc];
                  // Alpha scales the finished sum once, and beta * C is added after it. Beta 0
                  // drops C entirely.
                  w = beta == 0.0 ? 1.25 * t : 1.25 * t + beta * w;
                }
              std::vector<double> Cb = C;
              ruk_dgemm(ta, tb, m, n, k, 1.25, A.data(), lda, B.data(), ldb, beta, C.data(), ldc);
              // Cb starts as the same C, so both entries are checked bit for bit against one
              // reference.
              ruk_dgemm_blocks(ta, tb, m, n, k, 1.25, A.data(), lda, B.data(), ldb, beta, Cb.data(), ldc);
              for (std::size_t q = 0; q < C.size(); ++q) {
                ASSERT_EQ(C[q], want[q]) << m << "x" << n << "x" << k << " " << ta << tb << " beta " << beta;
                ASSERT_EQ(Cb[q], want[q]) << "blocks' entry, " << m << "x" << n << "x" << k << " " << ta << tb;
              }
            }
}

// A is 2 x 3, B is 3 x 4 and C is 2 x 4. For example, transposing A gives op(A) as 3 x 2, whose 3
// rows fail m == C->m. Passing A as B makes k = 3 fail k == B->m, since B->m is then 2.
TEST(DnsGemm, MismatchesAreRefused) {
  DnsPtr A(ruk_dns_new(2, 3, nullptr, 0));
  DnsPtr B(ruk_dns_new(3, 4, nullptr, 0));
  DnsPtr C(ruk_dns_new(2, 4, nullptr, 0));
  DnsPtr Cr(ruk_dns_new(2, 4, nullptr, (int)HSM_ELEMENT_ORDER_ROW_MAJOR));
  struct Case {
    const dns *a, *b;
    dns* c;
    int ta, tb;
    const char* check;
  } cases[] = {
      {nullptr, B.get(), C.get(), 111, 111, "A"},
      {A.get(), nullptr, C.get(), 111, 111, "B"},
      {A.get(), B.get(), nullptr, 111, 111, "C"},
      {A.get(), B.get(), Cr.get(), 111, 111, "eo == HSM_ELEMENT_ORDER_COLUMN_MAJOR"},
      {A.get(), B.get(), C.get(), 112, 111, "m == C->m"},
      {A.get(), A.get(), C.get(), 111, 111, "k == B->m"},
      {A.get(), B.get(), C.get(), 111, 112, "k == B->n"},
      {A.get(), A.get(), C.get(), 111, 112, "n == C->n"},
      {A.get(), B.get(), A.get(), 111, 111, "n == C->n"},
  };
  for (const Case& c : cases) {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_gemm(c.a, c.b, c.c, c.ta, c.tb, 1.0, 0.0), RUK_ERROR);
    // The captured output must begin with the precondition report that names the failing check and
    // this source file.
    EXPECT_EQ(out.take().rfind(zt::precondition(c.check, "ruk_dns_blas.cpp"), 0), 0u) << c.check;
  }
  // None of the refused calls may mark C as written.
  EXPECT_EQ(C->matinfo, 0u);
}

TEST(DnsGemmNumeric, IntegerScalars) {
  std::mt19937 rng(2);
  for (int alpha : {1, -1, 3})
    for (int beta : {0, 1, -1}) {
      DnsPtr A = zt::random_dns(3, 2, rng);
      DnsPtr B = zt::random_dns(2, 4, rng);
      DnsPtr C = zt::random_dns(3, 4, rng);
      std::vector<double> want = zt::naive_gemm(A.get(), B.get(), C.get(), false, false, alpha, beta);
      ASSERT_EQ(ruk_dns_gemm_numeric(A.get(), B.get(), C.get(), alpha, beta), 0);
      expect_near_all(zt::values(C.get()), want, 1e-13);
      EXPECT_EQ(C->matinfo, HSM_WRITTEN);
    }
  // The final call passes the 3 x 2 matrix A as every operand, so its 2 columns fail A->n == B->m
  // against the 3 rows of B.
  DnsPtr A(ruk_dns_new(3, 2, nullptr, 0));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_gemm_numeric(A.get(), A.get(), A.get(), 1, 1), RUK_ERROR);
  EXPECT_EQ(out.take().rfind(zt::precondition("A->n == B->m", "ruk_dns_blas.cpp"), 0), 0u);
}

TEST(DnsSyrk, UpdatesTheUpperTriangleOnly) {
  std::mt19937 rng(4);
  for (int k : {1, 3, 6}) {
    DnsPtr A = zt::random_dns(k, 4, rng);
    DnsPtr C = zt::random_dns(4, 4, rng);
    std::vector<double> want = zt::naive_gemm(A.get(), A.get(), C.get(), true, false, -1.0, 1.0);
    std::vector<double> before = zt::values(C.get());
    // With 121 (upper) and 112 (transpose), the call computes C := -A^T A + C on the upper
    // triangle of the 4 x 4 C, since A is k x 4.
    ASSERT_EQ(ruk_dns_syrk(A.get(), C.get(), 121, 112, -1.0, 1.0), 0);
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 4; i++) {
        if (i <= j)
          EXPECT_NEAR(zt::at(C.get(), i, j), want[i + j * 4], 1e-13);
        else
          EXPECT_EQ(zt::at(C.get(), i, j), before[i + j * 4]);
      }
    EXPECT_EQ(C->matinfo, HSM_WRITTEN);
  }
}

TEST(DnsSyrk, RefusesNullAndOtherForms) {
  DnsPtr A(ruk_dns_new(3, 4, nullptr, 0));
  DnsPtr C(ruk_dns_new(4, 4, nullptr, 0));
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_syrk(nullptr, C.get(), 121, 112, 1.0, 0.0), RUK_ERROR);
    std::string s = out.take();
    EXPECT_EQ(s.rfind(zt::precondition("A", "ruk_dns_blas.cpp"), 0), 0u);
    // A null A also prints a second line after the precondition report.
    EXPECT_NE(s.find("\nsyrk: input matrix NULL\n"), std::string::npos);
  }
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_syrk(A.get(), C.get(), 121, 111, 1.0, 0.0), RUK_ERROR);
    // Only the transposed form is accepted, so 111 is refused.
    EXPECT_EQ(out.take().rfind(zt::precondition("trans == CblasTrans", "ruk_dns_blas.cpp"), 0), 0u);
  }
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_syrk(A.get(), C.get(), 0, 112, 1.0, 0.0), RUK_ERROR);
    EXPECT_EQ(out.take().rfind(zt::precondition("uplo == CblasUpper || uplo == CblasLower", "ruk_dns_blas.cpp"), 0),
              0u);
  }
  EXPECT_EQ(C->matinfo, 0u);
}

// X := op(A)^-1 X checked by the residual op(A) Y - X.
// Every triangle size on both sides of the unrolled kernels' limit.
TEST(DnsDtrtrs, SolvesAllFormsInPlace) {
  std::mt19937 rng(8);
  const int nrhs = 3;
  for (int n : {1, 2, 4, 5, 6, 7, 9})
    for (const char* uplo : {"U", "L"})
      for (const char* trans : {"N", "T"})
        for (const char* diag : {"N", "U"}) {
          DnsPtr A = zt::random_dns(n, n, rng);
          const bool up = uplo[0] == 'U', unit = diag[0] == 'U';
          for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
              if (up ? i > j : i < j) zt::at(A.get(), i, j) = 1e300;  // never read
            // The diagonal is 2 + i, away from zero, so every solve stays well conditioned. A unit
            // diagonal stores 1e300 instead, which the solver must never read.
            zt::at(A.get(), i, i) = unit ? 1e300 : 2.0 + i;
          }
          DnsPtr X = zt::random_dns(n, nrhs, rng);
          DnsPtr X0(ruk_dns_copy(X.get()));
          ASSERT_EQ(ruk_dns_dtrtrs(A.get(), X.get(), uplo, trans, diag), 0);
          // Recomputes op(A) times the solution from the stored triangle only, with ones on a unit
          // diagonal. ri and ck index A and swap under transposition. The product must give back
          // the original right-hand side.
          for (int r = 0; r < nrhs; r++)
            for (int i = 0; i < n; i++) {
              double s = 0;
              for (int k = 0; k < n; k++) {
                const int ri = trans[0] == 'T' ? k : i, ck = trans[0] == 'T' ? i : k;
                const bool stored = ri == ck || (up ? ri < ck : ri > ck);
                const double a = ri == ck && unit ? 1.0 : stored ? zt::at(A.get(), ri, ck) : 0.0;
                s += a * zt::at(X.get(), k, r);
              }
              EXPECT_NEAR(s, zt::at(X0.get(), i, r), 1e-12) << n << uplo << trans << diag;
            }
        }
}

TEST(DnsDtrtrs, SingularTrianglePrintsTheMessage) {
  DnsPtr A = zt::dns_rows(2, 2, {1, 1, 0, 0});
  DnsPtr X = zt::dns_rows(2, 1, {1, 1});
  zt::StdoutCapture out;
  // The second diagonal entry is zero, so the solve stops with info 2 and prints the dense
  // solver's message.
  EXPECT_EQ(ruk_dns_dtrtrs(A.get(), X.get(), "U", "N", "N"), 2);
  EXPECT_EQ(out.take(),
            "The leading minor of order 2 is not positive "
            "definite;\nthe solution could not be computed.\n");
  DnsPtr R(ruk_dns_new(2, 3, nullptr, 0));
  DnsPtr Y(ruk_dns_new(3, 1, nullptr, 0));
  DnsPtr Z(ruk_dns_new(2, 1, nullptr, 0));
  zt::StdoutCapture out2;
  // R is not square, so both calls are refused. The text must start with the squareness check.
  // Only the second call has 3 columns of R against 2 rows of Z, so the row-match check appears
  // later in the text.
  EXPECT_EQ(ruk_dns_dtrtrs(R.get(), Y.get(), "U", "N", "N"), RUK_ERROR);
  EXPECT_EQ(ruk_dns_dtrtrs(R.get(), Z.get(), "U", "N", "N"), RUK_ERROR);
  std::string s = out2.take();
  EXPECT_EQ(s.rfind(zt::precondition("A->m == A->n", "ruk_dns_blas.cpp"), 0), 0u) << s;
  EXPECT_NE(s.find(zt::precondition("A->n == X->m", "ruk_dns_blas.cpp")), std::string::npos) << s;
}

TEST(DnsDtrtrsImb, SolvesWithIdentityMinusG) {
  DnsPtr G = zt::dns_rows(3, 3, {0, 0.5, -1, 0, 0, 2, 0, 0, 0});
  G->matinfo = HSM_TRIANGULAR | UPPER;
  DnsPtr X = zt::dns_rows(3, 2, {1, 2, 3, 4, 5, 6});
  DnsPtr X0(ruk_dns_copy(X.get()));
  // G has a zero diagonal and is flagged upper triangular, so the solve is (I - G) X = X0. The
  // residual X - G X must therefore return X0.
  ASSERT_EQ(ruk_dns_dtrtrs_imb(G.get(), X.get(), "U", "N", "U"), 0);
  for (int r = 0; r < 2; r++)
    for (int i = 0; i < 3; i++) {
      double s = zt::at(X.get(), i, r);
      for (int k = 0; k < 3; k++) s -= zt::at(G.get(), i, k) * zt::at(X.get(), k, r);
      EXPECT_NEAR(s, zt::at(X0.get(), i, r), 1e-14);
    }
  G->matinfo = 0;
  zt::StdoutCapture out;
  // Without the triangular flag the call is refused with the structure check.
  EXPECT_EQ(ruk_dns_dtrtrs_imb(G.get(), X.get(), "U", "N", "U"), RUK_ERROR);
  EXPECT_NE(out.take().find("IS_STRUCTURE_TRIANGULAR(B->matinfo)"), std::string::npos);
}

// Blocks without rows or columns pass every kernel without a LAPACK message.
TEST(DnsKernels, EmptyBlocks) {
  struct Shape {
    int m, n, k;
  } shapes[] = {{0, 0, 0}, {0, 3, 2}, {3, 0, 2}, {2, 3, 0}};
  for (const Shape& s : shapes)
    for (int ta : {111, 112})
      for (int tb : {111, 112}) {
        DnsPtr A(ta == 111 ? ruk_dns_new(s.m, s.k, nullptr, 0) : ruk_dns_new(s.k, s.m, nullptr, 0));
        DnsPtr B(tb == 111 ? ruk_dns_new(s.k, s.n, nullptr, 0) : ruk_dns_new(s.n, s.k, nullptr, 0));
        DnsPtr C(ruk_dns_new(s.m, s.n, nullptr, 0));
        // C's elements are set to 3, so beta 2 must leave 6 wherever C has elements, with no inner
        // terms added.
        for (int q = 0; q < s.m * s.n; q++) C->d[q] = 3.0;
        zt::StdoutCapture out;
        EXPECT_EQ(ruk_dns_gemm(A.get(), B.get(), C.get(), ta, tb, 1.0, 2.0), 0);
        EXPECT_EQ(out.take(), "");
        for (int q = 0; q < s.m * s.n; q++) EXPECT_EQ(C->d[q], 6.0);  // only beta applies
      }
  DnsPtr A0(ruk_dns_new(0, 3, nullptr, 0));
  DnsPtr C3(ruk_dns_new(3, 3, nullptr, 0));
  DnsPtr E(ruk_dns_new(0, 0, nullptr, 0));
  DnsPtr X0(ruk_dns_new(0, 4, nullptr, 0));
  DnsPtr U = zt::dns_rows(2, 2, {2, 1, 0, 3});
  DnsPtr X2(ruk_dns_new(2, 0, nullptr, 0));
  DnsPtr A2(ruk_dns_new(2, 0, nullptr, 0));
  DnsPtr C0(ruk_dns_new(0, 0, nullptr, 0));
  // Every call on empty operands must succeed and print nothing: syrk with k = 0, solves with an
  // empty triangle or no right-hand sides, and a 2 x 0 product.
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_syrk(A0.get(), C3.get(), 121, 112, 1.0, 0.0), 0);
  EXPECT_EQ(ruk_dns_syrk(A2.get(), C0.get(), 121, 112, 1.0, 0.0), 0);
  EXPECT_EQ(ruk_dns_dtrtrs(E.get(), X0.get(), "U", "N", "N"), 0);
  EXPECT_EQ(ruk_dns_dtrtrs(U.get(), X2.get(), "U", "N", "N"), 0);
  EXPECT_EQ(ruk_dns_gemm_numeric(A2.get(), E.get(), X2.get(), 1, 1), 0);
  EXPECT_EQ(out.take(), "");
  // Syrk with k = 0 and beta 0 must still write C3, leaving all 9 elements equal to zero.
  EXPECT_EQ(zt::values(C3.get()), std::vector<double>(9, 0.0));
}
