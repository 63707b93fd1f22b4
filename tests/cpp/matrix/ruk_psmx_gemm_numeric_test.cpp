// The POINT kernel and leaf: values read as stored, the beta and alpha
// rules, transposed copies written back into unsorted rows, and the named
// allocation checks of the kernel.
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "support/alloc_failures.h"
#include "support/hsmx_product_support.h"

namespace {

using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

// Stored values in storage order, as the kernel leaves them.
std::vector<double> values(const hsmx* A) { return std::vector<double>(A->d, A->d + A->nnz); }

// n default Dims, one per row or column, as a POINT matrix has.
std::vector<Dims> points(int n) { return std::vector<Dims>(static_cast<std::size_t>(n)); }

Dense dense(const hsmx* A) { return zt::to_dense(A, points(A->m), points(A->n)); }

TEST(PsmxGemmNumeric, CleanCIsReadAsStored) {
  HsmxPtr A = zt::psmx_of(2, 1, {{0, 0, 2}, {1, 0, 3}}), B = zt::psmx_of(1, 1, {{0, 0, 5}});
  HsmxPtr C = zt::psmx_of(2, 1, {{0, 0, 1}, {1, 0, 4}});
  // Clearing HSM_WRITTEN marks C clean; its stored values are still used: with beta 1, 1 + 2*5 =
  // 11 and 4 + 3*5 = 19.
  C->matinfo &= ~HSM_WRITTEN;
  ASSERT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), 0);
  EXPECT_EQ(values(C.get()), (std::vector<double>{11, 19}));
  // After the product C is marked written again.
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
}

// -0.0 is not the zero case: it multiplies, and the sign of a product with
// nothing added shows it.
TEST(PsmxGemmNumeric, BetaMinusZeroMultiplies) {
  // A B = [1; 0], so row 1 gets nothing added and its result is beta * 3: -0.0 for beta -0.0 and
  // +0.0 for beta 0.0.
  HsmxPtr A = zt::psmx_of(2, 1, {{0, 0, 1}}), B = zt::psmx_of(1, 1, {{0, 0, 1}});
  for (double beta : {-0.0, 0.0}) {
    HsmxPtr C = zt::psmx_of(2, 1, {{0, 0, 2}, {1, 0, 3}});
    ASSERT_EQ(ruk_psmx_ceqcpaxb(A.get(), B.get(), C.get(), 1.0, beta, nullptr), 0);
    EXPECT_EQ(C->d[0], 1.0);
    EXPECT_EQ(C->d[1], 0.0);
    EXPECT_EQ(std::signbit(C->d[1]), std::signbit(beta));
  }
}

TEST(PsmxGemmNumeric, LeafAlphaAndBetaRules) {
  // C = beta C + alpha A B on C's pattern; A B = [10; 15].
  HsmxPtr A = zt::psmx_of(2, 1, {{0, 0, 2}, {1, 0, 3}}), B = zt::psmx_of(1, 1, {{0, 0, 5}});
  for (double alpha : {1.0, -1.0, 0.37, -2.0})
    for (double beta : {1.0, 0.0, -1.0, 2.5, -0.0}) {
      // Row 1 is stored first, so d[0] is row 1 (A B = 15) and d[1] is row 0 (A B = 10).
      HsmxPtr C = zt::psmx_of(2, 1, {{1, 0, 4}, {0, 0, 1}});  // rows not ascending
      ASSERT_EQ(ruk_psmx_ceqcpaxb(A.get(), B.get(), C.get(), alpha, beta, nullptr), 0);
      EXPECT_DOUBLE_EQ(C->d[0], beta * 4 + alpha * 15);
      EXPECT_DOUBLE_EQ(C->d[1], beta * 1 + alpha * 10);
    }
}

TEST(PsmxGemmNumeric, LeafRefusesAlphaZero) {
  HsmxPtr A = zt::psmx_of(1, 1, {{0, 0, 2}}), C = zt::psmx_of(1, 1, {{0, 0, 1}});
  zt::StdoutCapture out;
  // Refused with -1 before any write, so C keeps 1.0.
  EXPECT_EQ(ruk_psmx_ceqcpaxb(A.get(), A.get(), C.get(), 0.0, 1.0, nullptr), -1);
  const std::string text = out.take();
  EXPECT_TRUE(zt::reports_check(text, "alpha != ZERO", "ruk_psmx_gemm_numeric.cpp"));
  EXPECT_NE(text.find("Alpha must not be zero\n"), std::string::npos);
  EXPECT_EQ(C->d[0], 1.0);
  zt::StdoutCapture out2;
  // The underscored entry point makes the same check.
  EXPECT_EQ(ruk_psmx_gemm_numeric_(A.get(), A.get(), C.get(), 1, 0, 0.0, 1.0), -1);
  EXPECT_TRUE(zt::reports_check(out2.take(), "alpha != ZERO", "ruk_psmx_gemm_numeric.cpp"));
}

TEST(PsmxGemmNumeric, LeafRefusesMismatchedOperands) {
  // A is 2 x 1, so A times A has inner orders 1 and 2.
  HsmxPtr A = zt::psmx_of(2, 1, {{0, 0, 2}}), C = zt::psmx_of(2, 2, {{0, 0, 1}});
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_psmx_ceqcpaxb(A.get(), A.get(), C.get(), 1.0, 1.0, nullptr), -1);
  EXPECT_TRUE(zt::reports_check(out.take(), "colsA == rowsB", "ruk_hsmx_gemm_internal.h"));
}

// Ways that copy C transposed write back into C's own positions, whatever
// order C's rows are stored in.
TEST(PsmxGemmNumeric, TransposedCopyOfCWrittenBackIntoUnsortedRows) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> u(-64, 64);
  // Rows are listed from m - 1 down to 0 in each column, so every stored column is unsorted;
  // values are multiples of 1/8 in [-8, 8].
  auto full = [&](int m, int n) {
    std::vector<zt::PointElem> els;
    for (int j = 0; j < n; ++j)
      for (int i = m - 1; i >= 0; --i) els.push_back({i, j, u(rng) / 8.0});
    return zt::psmx_of(m, n, els);
  };
  // A C^T way in each transposed case: the transposed operand dominates.
  struct Row { int ta, tb, r, k, c; };
  for (const Row& w : {Row{1, 0, 2, 9, 2}, Row{0, 1, 2, 9, 2}, Row{1, 1, 2, 9, 2}}) {
    HsmxPtr A = w.ta ? full(w.k, w.r) : full(w.r, w.k), B = w.tb ? full(w.c, w.k) : full(w.k, w.c);
    HsmxPtr C = full(w.r, w.c);
    // Replacing the untransposed operand by a two-entry matrix makes the transposed one dominate:
    // nA = 18, nB = 2, nC = 4 gives 2 + 8 < 18.
    if (w.ta && !w.tb) B = zt::psmx_of(w.k, w.c, {{3, 0, 1.5}, {1, 1, -2}});
    if (!w.ta && w.tb) A = zt::psmx_of(w.r, w.k, {{1, 2, 0.5}, {0, 7, 3}});
    const long nA = A->nnz, nB = B->nnz, nC = C->nnz;
    // Restates the size test under which, per the comment above, C is copied transposed; the
    // assert keeps each row in that case.
    const bool c_transposed = w.ta && w.tb ? 2 * nC < nA + nB : w.ta ? nB + 2 * nC < nA : nA + 2 * nC < nB;
    ASSERT_TRUE(c_transposed);
    // Dense reference for alpha 0.37 and beta -1.
    const Dense want = zt::naive_gemm(dense(A.get()), dense(B.get()), dense(C.get()), w.ta, w.tb, 0.37, -1.0);
    ASSERT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), w.ta, w.tb, 0.37, -1.0), 0);
    EXPECT_TRUE(zt::dense_near(dense(C.get()), want));
    EXPECT_EQ(C->idx[0], w.r - 1);  // the pattern itself is untouched
  }
}

// Transposed copies of A and C: each array is a named check, and every
// failure returns -1 with nothing leaked.
TEST(PsmxGemmNumeric, AllocationFailuresNameTheirArrays) {
  // One-row A and C against a full 5 x 5 B with tb = 1; this case makes seven allocations, and
  // each failure must name its array and print the allocation message.
  HsmxPtr A = zt::psmx_of(1, 5, {{0, 2, 1.0}});
  std::vector<zt::PointElem> b;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) b.push_back({i, j, 1.0 + i + j});
  HsmxPtr B = zt::psmx_of(5, 5, b);
  HsmxPtr C = zt::psmx_of(1, 5, {{0, 4, 1.0}});
  std::set<std::string> named;
  const int tried = zt::for_each_allocation_failure(
      [&] {
        zt::StdoutCapture out;
        const int rr = ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 1, 1.0, 1.0);
        const std::string text = out.take();
        for (const char* name : {"Atp", "Ati", "Atd", "w1", "Ctp", "Cti", "Ctd"})
          if (zt::reports_check(text, name, "ruk_psmx_gemm_numeric.cpp") &&
              text.find("Failed to allocate memory\n") != std::string::npos)
            named.insert(name);
        return rr;
      },
      [](int rr) { EXPECT_EQ(rr, -1); });
  EXPECT_EQ(tried, 7);
  EXPECT_EQ(named, (std::set<std::string>{"Atp", "Ati", "Atd", "w1", "Ctp", "Cti", "Ctd"}));
}

TEST(PsmxGemmNumeric, AllocationFailuresInEveryWayLeakNothing) {
  std::mt19937 rng(17);
  zt::RandomSpec desc;
  desc.leaf = POINT;
  desc.min_elems = 3;
  desc.max_elems = 6;
  // All four transposition pairs, each with a dense and a sparse C.
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (double dC : {1.0, 0.1}) {
        desc.density = 0.9;
        // Extents are drawn so that A and B are conformal under the chosen transpositions and C is
        // R x N.
        const std::vector<Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc),
                                N = zt::random_extents(rng, desc);
        zt::RandomHsmx A = zt::random_hsmx_for(rng, desc, ta ? K : R, ta ? R : K);
        zt::RandomHsmx B = zt::random_hsmx_for(rng, desc, tb ? N : K, tb ? K : N);
        desc.density = dC;
        zt::RandomHsmx C = zt::random_hsmx_for(rng, desc, R, N);
        const int tried = zt::for_each_allocation_failure(
            [&] {
              // Swallows the failure messages.
              zt::StdoutCapture quiet;
              return ruk_hsmx_gemm_numeric(A.A.get(), B.A.get(), C.A.get(), ta, tb, 1.0, 1.0);
            },
            [](int rr) { EXPECT_EQ(rr, -1); });
        if (A.A->nnz > 0 && B.A->nnz > 0 && C.A->nnz > 0) {
          EXPECT_GT(tried, 0);  // otherwise only beta applies
        }
      }
}

}  // namespace
