// POINT triangular solves against dense residuals and brute-force patterns:
// the symbolic and numeric solves, the reach, the sparse column solve, the
// fixed-pattern forms and every refusal.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_support.h"
#include "support/hsmx_triangular.h"
#include "support/hsmx_values.h"
#include "support/support.h"

namespace {

using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

const char* const kFile = "ruk_psmx_trtrs.cpp";

// Which triangle G keeps and whether its diagonal is taken as unit.
struct Case {
  bool upper;
  bool unit;
};

// Gives instance names such as lower_unit.
std::string case_name(const ::testing::TestParamInfo<Case>& i) {
  return std::string(i.param.upper ? "upper" : "lower") + (i.param.unit ? "_unit" : "");
}

// A random triangular G of order n0..n1 and a conformal B.
struct Problem {
  HsmxPtr G, B;
  std::vector<Dims> rows, cols;
  Dense dG, dB;
};

// G is one triangle of a random square POINT matrix with its diagonal stored; dG and dB are dense
// copies used as references.
Problem random_problem(std::mt19937& rng, const Case& c, double density = 0.3) {
  zt::RandomSpec desc;
  desc.leaf = POINT;
  desc.min_elems = 1;
  desc.max_elems = 12;
  desc.density = density;
  desc.square = true;
  desc.full_diagonal = true;
  const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
  Problem p;
  p.G = zt::triangular_of(A.A.get(), c.upper);
  p.rows = A.rows;
  p.dG = zt::to_dense(p.G.get(), p.rows, p.rows);
  if (c.unit) {
    p.G->matinfo |= HSM_UNIT_DIAGONAL;  // the stored diagonal must not be read
    // The dense reference uses 1 on the diagonal while the stored values stay, so reading them
    // would spoil the residual.
    for (int i = 0; i < p.dG.m; ++i) p.dG.at(i, i) = 1.0;
  }
  zt::RandomSpec bspec = desc;
  bspec.square = false;
  bspec.density = 0.2;
  bspec.max_elems = 4;
  p.cols = zt::random_extents(rng, bspec);
  // B has G's row extents and 1 to 4 random columns at density 0.2.
  p.B = std::move(zt::random_hsmx_for(rng, bspec, p.rows, p.cols).A);
  p.dB = zt::to_dense(p.B.get(), p.rows, p.cols);
  return p;
}

class PsmxSolve : public ::testing::TestWithParam<Case> {};

TEST_P(PsmxSolve, SymbolicHoldsTheReachAndNumericSolves) {
  int filled = 0;
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    HsmxPtr X(ruk_psmx_trtrs_symbolic(p.G.get(), p.B.get()));
    ASSERT_NE(X, nullptr) << "seed " << seed;
    // Counts seeds where the solve adds fill, so the check at the end proves fill was exercised.
    filled += X->nnz > p.B->nnz;
    EXPECT_TRUE(zt::rows_ascend(X.get()));
    EXPECT_TRUE(IS_ELEMENT_CLEAN(X->matinfo));
    EXPECT_EQ(zt::pattern_of(X.get(), p.rows, p.cols), zt::solve_pattern(p.dG, p.dB)) << "seed " << seed;
    // Before the numeric step X holds B's values at B's positions and zeros at the fill.
    EXPECT_EQ(zt::to_dense(X.get(), p.rows, p.cols), p.dB) << "seed " << seed;  // B's values, zeros elsewhere
    // The numeric step solves in place on X's pattern.
    ASSERT_EQ(ruk_psmx_trtrs_numeric(p.G.get(), X.get()), 0);
    EXPECT_LE(zt::relative_residual(p.dG, zt::to_dense(X.get(), p.rows, p.cols), p.dB), 1e-12) << "seed " << seed;
  }
  EXPECT_GT(filled, 10);  // the cases exercise fill
}

// numeric2 reads B again, so values left in X (here all 7) do not matter; the exact comparison
// shows the same result as symbolic then numeric.
TEST_P(PsmxSolve, Numeric2RefillsAKeptPattern) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    HsmxPtr X(ruk_psmx_trtrs_symbolic(p.G.get(), p.B.get()));
    ASSERT_EQ(ruk_psmx_trtrs_numeric(p.G.get(), X.get()), 0);
    const Dense expected = zt::to_dense(X.get(), p.rows, p.cols);
    zt::fill_values(X.get(), [] { return 7.0; });
    ASSERT_EQ(ruk_psmx_trtrs_numeric2(p.G.get(), p.B.get(), X.get()), 0);
    EXPECT_EQ(zt::to_dense(X.get(), p.rows, p.cols), expected) << "seed " << seed;
  }
}

TEST_P(PsmxSolve, SpsolveSolvesEachColumnOnItsReach) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    const int n = p.G->n;
    const Dense pattern = zt::solve_pattern(p.dG, p.dB);
    // xi takes 2n entries; on return the reached rows sit in xi[top, n).
    std::vector<int> xi(2 * n);
    // One mark bit per row, (n + 7) / 8 bytes; the call must clear them again, as checked below,
    // or the next column would see stale marks.
    std::vector<char> marks((n + 7) / 8, 0);
    Dense X(n, p.B->n);
    for (int k = 0; k < p.B->n; ++k) {
      std::vector<double> x(n, 0.0);
      // The lower flag is the opposite of upper; x starts at zero for every column.
      const int top = ruk_psmx_spsolve(p.G.get(), p.B.get(), k, xi.data(), x.data(), marks.data(),
                                       !GetParam().upper, GetParam().unit);
      ASSERT_GE(top, 0);
      std::vector<int> reached(xi.begin() + top, xi.begin() + n), expected;
      for (int i = 0; i < n; ++i)
        if (pattern.at(i, k) != 0.0) expected.push_back(i);
      // The reach comes in solve order, so it is sorted before comparing with the brute-force
      // pattern.
      std::sort(reached.begin(), reached.end());
      EXPECT_EQ(reached, expected) << "seed " << seed << " column " << k;
      EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](char b) { return b == 0; }));
      for (int i = 0; i < n; ++i) X.at(i, k) = x[i];
    }
    EXPECT_LE(zt::relative_residual(p.dG, X, p.dB), 1e-12) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Triangles, PsmxSolve,
                         ::testing::Values(Case{true, false}, Case{false, false}, Case{true, true},
                                           Case{false, true}),
                         case_name);

// Lower G of order 5: 0 -> 2 -> 4, 1 -> 3 (column j holds its diagonal and
// the rows listed).
HsmxPtr chain_g() {
  // No HSM_TRIANGULAR flag is set here; tests that solve add it.
  return HsmxPtr(zt::point_matrix(5, 5,
                                  {{0, 0}, {2, 0}, {1, 1}, {3, 1}, {2, 2}, {4, 2}, {3, 3}, {4, 4}}));
}

TEST(PsmxReach, ListsEveryReachedNodeAfterThoseReachingIt) {
  HsmxPtr G = chain_g();
  HsmxPtr B(zt::point_matrix(5, 1, {{0, 0}, {3, 0}}));
  std::vector<int> xi(10);
  std::vector<char> marks(1, 0);
  // Rows 0 and 3 reach 0, 2, 4 and 3, four of five nodes, so top = 5 - 4 = 1.
  const int top = ruk_psmx_reach(G.get(), B.get(), 0, xi.data(), marks.data());
  ASSERT_EQ(top, 1);
  std::vector<int> order(xi.begin() + top, xi.begin() + 5);
  auto at = [&](int node) { return std::find(order.begin(), order.end(), node) - order.begin(); };
  EXPECT_LT(at(0), at(2));
  EXPECT_LT(at(2), at(4));
  // std::find returns the end for an absent node, so index 4, the size of order, means node 1 is
  // missing.
  EXPECT_EQ(at(1), 4);  // not reached
  EXPECT_EQ(marks[0], 0);
}

TEST(PsmxReach, DfsStoresFinishedNodesBelowTop) {
  HsmxPtr G = chain_g();
  std::vector<int> xi(5), pstack(5);
  std::vector<char> marks(1, 0);
  // Nodes finish deepest first and are written below top: 4 at xi[4], 2 at xi[3], 0 at xi[2],
  // leaving top = 2.
  int top = ruk_psmx_dfs(0, G.get(), 5, xi.data(), pstack.data(), marks.data());
  ASSERT_EQ(top, 2);
  EXPECT_EQ(std::vector<int>(xi.begin() + 2, xi.end()), (std::vector<int>{0, 2, 4}));
  // 2 is still marked from the first search, so nothing is added.
  top = ruk_psmx_dfs(2, G.get(), top, xi.data(), pstack.data(), marks.data());  // already visited
  EXPECT_EQ(top, 2);
  // 3 finishes at xi[1] and 1 at xi[0].
  top = ruk_psmx_dfs(1, G.get(), top, xi.data(), pstack.data(), marks.data());
  EXPECT_EQ(top, 0);
  EXPECT_EQ(xi[0], 1);
  EXPECT_EQ(xi[1], 3);
}

TEST(PsmxSolveCases, UnitDiagonalNeedsNoStoredDiagonal) {
  // Strictly lower L with a unit diagonal: (I + L) x = b.
  HsmxPtr G(zt::point_matrix(3, 3, {{1, 0}, {2, 1}}));
  G->d[0] = 2.0;
  G->d[1] = 3.0;
  G->matinfo |= HSM_TRIANGULAR | HSM_UNIT_DIAGONAL;
  HsmxPtr B(zt::point_matrix(3, 1, {{0, 0}}));
  HsmxPtr X(ruk_psmx_trtrs_symbolic(G.get(), B.get()));
  ASSERT_NE(X, nullptr);
  ASSERT_EQ(ruk_psmx_trtrs_numeric(G.get(), X.get()), 0);
  ASSERT_EQ(X->nnz, 3);
  EXPECT_EQ(X->d[0], 1.0);
  EXPECT_EQ(X->d[1], -2.0);
  EXPECT_EQ(X->d[2], 6.0);
}

TEST(PsmxSolveCases, EmptyColumnOfBStaysEmpty) {
  HsmxPtr G = chain_g();
  G->matinfo |= HSM_TRIANGULAR;
  // Column 0 of B is empty and column 1 holds row 1, which reaches 1 and 3, so X's column starts
  // are 0, 0, 2.
  HsmxPtr B(zt::point_matrix(5, 2, {{1, 1}}));
  HsmxPtr X(ruk_psmx_trtrs_symbolic(G.get(), B.get()));
  ASSERT_NE(X, nullptr);
  EXPECT_EQ(X->ptr[1], 0);
  EXPECT_EQ(X->ptr[2], 2);
}

TEST(PsmxSolveCases, NumericDropsRowsOutsideXsPattern) {
  // Lower: x0 = b0 / 2, then x1 -= 1 * x0 and x2 -= 1 * x0; X lacks row 1.
  HsmxPtr G(zt::point_matrix(3, 3, {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 2}}));
  G->d[0] = 2.0;
  G->matinfo |= HSM_TRIANGULAR;
  HsmxPtr X(zt::point_matrix(3, 1, {{0, 0}, {2, 0}}));
  X->d[0] = 4.0;
  X->d[1] = 1.0;
  // x0 = 4 / 2 = 2 and x2 = 1 - 1 * 2 = -1; the update to row 1 is skipped.
  ASSERT_EQ(ruk_psmx_trtrs_numeric(G.get(), X.get()), 0);
  EXPECT_EQ(X->d[0], 2.0);
  EXPECT_EQ(X->d[1], -1.0);
}

TEST(PsmxSolveCases, Refusals) {
  HsmxPtr G = chain_g();
  HsmxPtr B(zt::point_matrix(5, 1, {{0, 0}}));
  {
    zt::StdoutCapture out;
    // chain_g lacks HSM_TRIANGULAR.
    EXPECT_EQ(ruk_psmx_trtrs_symbolic(G.get(), B.get()), nullptr);
    EXPECT_EQ(out.take(), "Matrix must be triangular\n");
  }
  G->matinfo |= HSM_TRIANGULAR;
  HsmxPtr X(ruk_psmx_trtrs_symbolic(G.get(), B.get()));
  ASSERT_NE(X, nullptr);
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psmx_trtrs_symbolic(nullptr, B.get()), nullptr);
    EXPECT_EQ(ruk_psmx_trtrs_numeric(G.get(), nullptr), -1);
    EXPECT_EQ(ruk_psmx_trtrs_numeric2(G.get(), nullptr, X.get()), -1);
    EXPECT_EQ(ruk_psmx_dfs(0, nullptr, 5, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ruk_psmx_reach(G.get(), nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(ruk_psmx_spsolve(G.get(), B.get(), 0, nullptr, nullptr, nullptr, 1, 0), -1);
    const std::string s = out.take();
    EXPECT_TRUE(zt::reports_check(s, "G != NULL", kFile));
    EXPECT_TRUE(zt::reports_check(s, "X != NULL", kFile));
    EXPECT_TRUE(zt::reports_check(s, "B != NULL", kFile));
  }
  {
    // Entries are stored as (0,0), (2,0), (1,1), (3,1), (2,2), so d[4] is the pivot of column 2,
    // reported as order 3.
    G->d[4] = 0.0;  // diagonal of column 2
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psmx_trtrs_numeric(G.get(), X.get()), -1);
    EXPECT_EQ(out.take(),
              "The leading minor of order 3 is not positive definite;\nthe solution could not be computed.\n");
  }
  {
    HsmxPtr M(zt::point_matrix(3, 3, {{0, 0}, {1, 0}, {2, 1}, {2, 2}}));  // column 1 lacks its diagonal
    M->matinfo |= HSM_TRIANGULAR;
    HsmxPtr b(zt::point_matrix(3, 1, {{1, 0}}));
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psmx_trtrs_numeric(M.get(), b.get()), -1);
    EXPECT_EQ(out.take(), "Missing diagonal element in column 1\n");
  }
  {
    // Without the UPPER flag G is lower, so the entry at row 0, column 1 breaks it.
    HsmxPtr M(zt::point_matrix(2, 2, {{0, 0}, {0, 1}, {1, 1}}));  // upper entry in a lower G
    M->matinfo |= HSM_TRIANGULAR;
    HsmxPtr b(zt::point_matrix(2, 1, {{1, 0}}));
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psmx_trtrs_numeric(M.get(), b.get()), -1);
    EXPECT_EQ(out.take(), "Matrix must be triangular\n");
  }
}

TEST(PsmxSolveCases, AllocationFailuresLeakNothing) {
  std::mt19937 rng(3);
  Problem p = random_problem(rng, Case{false, false}, 0.5);
  // Every allocation failure of the symbolic step must give nullptr, a successful run is freed,
  // and more than 3 failure points are expected.
  const int n = zt::check_allocation_failures([&] { return ruk_psmx_trtrs_symbolic(p.G.get(), p.B.get()); },
                                              [](hsmx* X) { EXPECT_EQ(X, nullptr); },
                                              [](hsmx* X) { ruk_hsmx_free(X); });
  EXPECT_GT(n, 3);
  HsmxPtr X(ruk_psmx_trtrs_symbolic(p.G.get(), p.B.get()));
  zt::FailAllocation f(1);
  // A failed allocation in the numeric step returns 1, apart from the -1 of the refusals.
  EXPECT_EQ(ruk_psmx_trtrs_numeric(p.G.get(), X.get()), 1);
}

}  // namespace
