// BLOCK triangular solves against dense residuals and brute-force patterns:
// the symbolic and numeric solves, the refill of a kept pattern, the unit
// diagonal and every refusal.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "ruk_scratch.h"
#include "support/alloc_failures.h"
#include "support/dense_support.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_support.h"
#include "support/hsmx_triangular.h"
#include "support/hsmx_values.h"
#include "support/support.h"

namespace {

using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

// Source file name that every precondition report in these tests must cite; reports_check is given
// it along with the expected check text.
const char* const kFile = "ruk_bsmx_trtrs.cpp";

// One solve form: upper picks the triangle kept from the random matrix, and unit sets
// HSM_UNIT_DIAGONAL on G.
struct Case {
  bool upper;
  bool unit;
};

// Builds the gtest suffix from the case, so {false, true} becomes "lower_unit" and {true, false}
// becomes "upper".
std::string case_name(const ::testing::TestParamInfo<Case>& i) {
  return std::string(i.param.upper ? "upper" : "lower") + (i.param.unit ? "_unit" : "");
}

// One random solve. G and B are the block matrices; rows are G's extents, which also give B its
// block rows; cols are B's column extents. dG and dB are dense copies that the residual and
// equality checks compare against.
struct Problem {
  HsmxPtr G, B;
  std::vector<Dims> rows, cols;
  Dense dG, dB;
};

// Builds a square random block matrix with every diagonal block present, keeps one triangle as G,
// then draws B on G's row extents so that each block row of B matches a block row of G.
Problem random_problem(std::mt19937& rng, const Case& c) {
  zt::RandomSpec desc;
  desc.leaf = BLOCK;
  desc.min_elems = 1;
  desc.max_elems = 6;
  desc.density = 0.35;
  desc.square = true;
  desc.full_diagonal = true;
  const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
  Problem p;
  p.G = zt::triangular_of(A.A.get(), c.upper);
  p.rows = A.rows;
  p.dG = zt::to_dense(p.G.get(), p.rows, p.rows);
  // Under a unit diagonal the stored diagonal values of G stay as drawn. Only the dense reference
  // gets ones, because the solver is told to assume them.
  if (c.unit) {
    p.G->matinfo |= HSM_UNIT_DIAGONAL;
    for (int i = 0; i < p.dG.m; ++i) p.dG.at(i, i) = 1.0;
  }
  // B copies G's leaf kind and minimum size but is rectangular and sparser, with at most 3 column
  // extents.
  zt::RandomSpec bspec = desc;
  bspec.square = false;
  bspec.density = 0.3;
  bspec.max_elems = 3;
  p.cols = zt::random_extents(rng, bspec);
  p.B = std::move(zt::random_hsmx_for(rng, bspec, p.rows, p.cols).A);
  p.dB = zt::to_dense(p.B.get(), p.rows, p.cols);
  return p;
}

// Every stored block of X is sized by its extents (to_dense checks) and
// B's blocks hold their values.
class BsmxSolve : public ::testing::TestWithParam<Case> {};

TEST_P(BsmxSolve, SymbolicHoldsTheReachAndNumericSolves) {
  int filled = 0;
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    // The symbolic step must always succeed here. filled counts the seeds whose reach added blocks
    // beyond B's own.
    HsmxPtr X(ruk_bsmx_trtrs_symbolic(p.G.get(), p.B.get()));
    ASSERT_NE(X, nullptr) << "seed " << seed;
    filled += X->nnz > p.B->nnz;
    EXPECT_TRUE(zt::rows_ascend(X.get()));
    const Dense pattern = zt::pattern_of(X.get(), p.rows, p.cols);
    // The brute-force reach of B's pattern through G's pattern must equal the stored pattern
    // exactly: no missing and no extra blocks.
    EXPECT_EQ(pattern, zt::solve_pattern(zt::pattern_of(p.G.get(), p.rows, p.rows), zt::pattern_of(p.B.get(), p.rows, p.cols)))
        << "seed " << seed;
    // Before the numeric step X must read densely as B, so every fill block holds zeros and every
    // copied block holds B's values.
    EXPECT_EQ(zt::to_dense(X.get(), p.rows, p.cols), p.dB) << "seed " << seed;
    ASSERT_EQ(ruk_bsmx_trtrs_numeric(p.G.get(), X.get()), 0);
    // The relative residual of G X against B must stay within 1e-12 in all four triangle and
    // diagonal forms.
    EXPECT_LE(zt::relative_residual(p.dG, zt::to_dense(X.get(), p.rows, p.cols), p.dB), 1e-12) << "seed " << seed;
  }
  EXPECT_GT(filled, 10);  // the cases exercise fill
}

// Numeric2 reloads B's values into an existing X pattern and solves again. It must reproduce the
// first solve bit for bit.
TEST_P(BsmxSolve, Numeric2RefillsAKeptPattern) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    HsmxPtr X(ruk_bsmx_trtrs_symbolic(p.G.get(), p.B.get()));
    ASSERT_EQ(ruk_bsmx_trtrs_numeric(p.G.get(), X.get()), 0);
    const Dense expected = zt::to_dense(X.get(), p.rows, p.cols);
    // Every stored value is set to 7 so that the result can only match if numeric2 ignores X's old
    // contents.
    zt::fill_values(X.get(), [] { return 7.0; });
    ASSERT_EQ(ruk_bsmx_trtrs_numeric2(p.G.get(), p.B.get(), X.get()), 0);
    EXPECT_EQ(zt::to_dense(X.get(), p.rows, p.cols), expected) << "seed " << seed;
  }
}

// A block-diagonal G: X's blocks are solved one by one, each exactly as its
// own solve with its diagonal block would leave it. The later seeds give G
// enough diagonal blocks for the flat list of 1 x 1 ones (half of them with
// 1 x 1 blocks only).
TEST_P(BsmxSolve, BlockDiagonalSolvesEachBlockOnItsOwn) {
  const Case c = GetParam();
  // A general problem with off-diagonal blocks. Its X's flags are the reference that the
  // block-diagonal path must reproduce.
  std::mt19937 rng0(1);
  Problem filled = random_problem(rng0, c);
  HsmxPtr general(ruk_bsmx_trtrs_symbolic(filled.G.get(), filled.B.get()));
  ASSERT_NE(general, nullptr);
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    zt::RandomSpec desc;
    desc.leaf = BLOCK;
    // Seeds 12 to 19 give 70 to 90 diagonal blocks. Even seeds among them limit blocks to 1 x 1,
    // and odd seeds allow up to 2.
    const bool large = seed >= 12;
    desc.min_elems = large ? 70 : 2;
    desc.max_elems = large ? 90 : 8;
    desc.max_block = large && seed % 2 == 0 ? 1 : 2;
    desc.density = 0.0;  // the full diagonal only
    desc.square = true;
    desc.full_diagonal = true;
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
    HsmxPtr G = zt::triangular_of(A.A.get(), c.upper);
    if (c.unit) G->matinfo |= HSM_UNIT_DIAGONAL;
    zt::RandomSpec bspec = desc;
    bspec.square = false;
    // B need not hold any diagonal block, and it takes 60 percent of the block positions.
    bspec.full_diagonal = false;
    bspec.density = 0.6;
    bspec.min_elems = large ? 1 : 3;
    bspec.max_elems = 5;
    const std::vector<Dims> cols = zt::random_extents(rng, bspec);
    HsmxPtr B = std::move(zt::random_hsmx_for(rng, bspec, A.rows, cols).A);
    HsmxPtr X(ruk_bsmx_trtrs_symbolic(G.get(), B.get()));
    ASSERT_NE(X, nullptr);
    ASSERT_EQ(X->nnz, B->nnz);  // no fill
    // the pattern, sizes, values and flags that the general reach gives
    EXPECT_TRUE(zt::rows_ascend(X.get()));
    EXPECT_EQ(zt::pattern_of(X.get(), A.rows, cols),
              zt::solve_pattern(zt::pattern_of(G.get(), A.rows, A.rows), zt::pattern_of(B.get(), A.rows, cols)));
    EXPECT_EQ(zt::to_dense(X.get(), A.rows, cols), zt::to_dense(B.get(), A.rows, cols));
    // The flags of X must not depend on whether the block-diagonal path or the general reach built
    // it.
    EXPECT_EQ(X->matinfo, general->matinfo);
    ASSERT_EQ(ruk_bsmx_trtrs_numeric(G.get(), X.get()), 0) << "seed " << seed;
    // Each stored block (r, j) of X is checked against its own dense solve. With density 0,
    // G->ptr[r] points at the only block of column r, which is the diagonal block (r, r).
    for (int j = 0; j < X->n; ++j)
      for (int p = X->ptr[j]; p < X->ptr[j + 1]; ++p) {
        const int r = X->idx[p];
        zt::DnsPtr want(ruk_dns_copy(B->dd[p]));
        // The triangle and diagonal letters follow the case, so each block sees the same form as
        // the block solve.
        ASSERT_EQ(ruk_dns_dtrtrs(G->dd[G->ptr[r]], want.get(), c.upper ? "U" : "L", "N", c.unit ? "U" : "N"), 0);
        // Exact equality: the block-diagonal path must produce the same floating-point values as
        // one dense solve per block.
        EXPECT_EQ(zt::values(X->dd[p]), zt::values(want.get())) << "seed " << seed << " block (" << r << ", " << j << ")";
      }
  }
}

// All four combinations of triangle and unit diagonal run every parameterised test above.
INSTANTIATE_TEST_SUITE_P(Triangles, BsmxSolve,
                         ::testing::Values(Case{true, false}, Case{false, false}, Case{true, true},
                                           Case{false, true}),
                         case_name);

// Upper 2 x 2 blocks of 2 x 2: G = [D0 G01; 0 D1]; B only in block row 1.
struct Small {
  // G is the upper block triangle described above; B is the right-hand side with a single block.
  HsmxPtr G, B;
};

Small small_upper() {
  Small s;
  // Row and column extents {2, 2} give a 4 x 4 matrix made of three 2 x 2 blocks at (0,0), (0,1)
  // and (1,1).
  s.G.reset(zt::block_matrix({2, 2}, {2, 2}, {{0, 0}, {0, 1}, {1, 1}}));
  s.G->matinfo |= HSM_TRIANGULAR | UPPER;
  // D0 = [2 1; 0 2], G01 = ones, D1 = [4 1; 0 1]
  double* d0 = s.G->dd[0]->d;
  // Block elements are column-major: d[0] is (0,0), d[1] is (1,0), d[2] is (0,1) and d[3] is
  // (1,1).
  d0[0] = 2.0, d0[1] = 0.0, d0[2] = 1.0, d0[3] = 2.0;
  double* d1 = s.G->dd[2]->d;
  d1[0] = 4.0, d1[1] = 0.0, d1[2] = 1.0, d1[3] = 1.0;
  // B has the same two block rows and one column extent of width 1, with only block (1,0) stored.
  s.B.reset(zt::block_matrix({2, 2}, {1}, {{1, 0}}));
  return s;
}

TEST(BsmxSolveCases, FillFromTheLastBlockRowOfAnUpperG) {
  Small s = small_upper();
  HsmxPtr X(ruk_bsmx_trtrs_symbolic(s.G.get(), s.B.get()));
  ASSERT_NE(X, nullptr);
  // Through G01, the block in row 1 reaches block row 0, so X gains exactly one fill block.
  ASSERT_EQ(X->nnz, 2);
  // With rows ascending, dd[0] is the fill block (0,0). It is sized 2 x 1 from row extent 2 and
  // column extent 1.
  EXPECT_EQ(X->dd[0]->m, 2);
  EXPECT_EQ(X->dd[0]->n, 1);
  ASSERT_EQ(ruk_bsmx_trtrs_numeric(s.G.get(), X.get()), 0);
  // x1 = D1^-1 (1, 1) = (0, 1); x0 = D0^-1 (-(1, 1)) = (-0.25, -0.5)
  EXPECT_EQ(X->dd[1]->d[0], 0.0);
  EXPECT_EQ(X->dd[1]->d[1], 1.0);
  // All the results can be represented exactly in binary, so exact comparison is safe.
  EXPECT_EQ(X->dd[0]->d[0], -0.25);
  EXPECT_EQ(X->dd[0]->d[1], -0.5);
}

TEST(BsmxSolveCases, SingularDiagonalBlock) {
  Small s = small_upper();
  // Zeroes the (1,1) element of D1. The second diagonal entry of that block is then zero, so its
  // dense solve fails at order 2.
  s.G->dd[2]->d[3] = 0.0;
  HsmxPtr X(ruk_bsmx_trtrs_symbolic(s.G.get(), s.B.get()));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_bsmx_trtrs_numeric(s.G.get(), X.get()), -1);
  const std::string text = out.take();
  // rfind at position 0 checks that the captured text starts with the message from the dense
  // solve.
  EXPECT_EQ(text.rfind("The leading minor of order 2 is not positive definite;\nthe solution could not be computed.\n", 0),
            0u);
  // The report that follows the message must carry the check text "!rr" and cite kFile.
  EXPECT_TRUE(zt::reports_check(text, "!rr", kFile));
}

TEST(BsmxSolveCases, Refusals) {
  Small s = small_upper();
  {
    // The flag is cleared only for this refusal and restored afterwards, because the later blocks
    // reuse G.
    s.G->matinfo &= ~HSM_TRIANGULAR;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_bsmx_trtrs_symbolic(s.G.get(), s.B.get()), nullptr);
    EXPECT_EQ(out.take(), "Matrix must be triangular\n");
    s.G->matinfo |= HSM_TRIANGULAR;
  }
  {
    zt::StdoutCapture out;
    // Marking B as triplet storage breaks the compressed-storage precondition. Clearing the
    // storage bits then makes the later symbolic call on B succeed again.
    s.B->matinfo |= HSM_STORAGE_TYPE_TRIPLET;
    EXPECT_EQ(ruk_bsmx_trtrs_symbolic(s.G.get(), s.B.get()), nullptr);
    s.B->matinfo &= ~HSM_STORAGE_MASK;
    EXPECT_TRUE(zt::reports_check(out.take(), "IS_STORAGE_TYPE_COMPRESSED(B->matinfo)", kFile));
  }
  HsmxPtr X(ruk_bsmx_trtrs_symbolic(s.G.get(), s.B.get()));
  ASSERT_NE(X, nullptr);
  ruk_scratch_release();  // so that the work list is allocated, not taken from the kept ones
  {
    zt::StdoutCapture out;
    // With an allocation forced to fail, numeric must return -1 and report rather than solve.
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_bsmx_trtrs_numeric(s.G.get(), X.get()), -1);
    EXPECT_TRUE(zt::reports_check(out.take(), "x", kFile));
  }
  {
    zt::StdoutCapture out;
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_bsmx_trtrs_numeric2(s.G.get(), s.B.get(), X.get()), -1);
    EXPECT_TRUE(zt::reports_check(out.take(), "x", kFile));
  }
  {
    // B holds block row 0, which Y lacks
    HsmxPtr B2(zt::block_matrix({2, 2}, {1}, {{0, 0}, {1, 0}}));
    // Y holds only block row 1, so B2's block in row 0 has nowhere to go.
    HsmxPtr Y(zt::block_matrix({2, 2}, {1}, {{1, 0}}));
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_bsmx_trtrs_numeric2(s.G.get(), B2.get(), Y.get()), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "0", kFile));
    EXPECT_NE(text.find("A non-zero row is present in B but not in X\n"), std::string::npos);
  }
  {
    // Missing diagonal block in column 1
    HsmxPtr M(zt::block_matrix({2, 2}, {2, 2}, {{0, 0}, {0, 1}}));
    M->matinfo |= HSM_TRIANGULAR | UPPER;
    HsmxPtr Y(zt::block_matrix({2, 2}, {1}, {{1, 0}}));
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_bsmx_trtrs_numeric(M.get(), Y.get()), -1);
    EXPECT_EQ(out.take(), "Missing diagonal element in column 1\n");
  }
  {
    zt::StdoutCapture out;
    // One capture collects three null refusals: null G to symbolic, null X to numeric and null G
    // to numeric2.
    EXPECT_EQ(ruk_bsmx_trtrs_symbolic(nullptr, s.B.get()), nullptr);
    EXPECT_EQ(ruk_bsmx_trtrs_numeric(s.G.get(), nullptr), -1);
    EXPECT_EQ(ruk_bsmx_trtrs_numeric2(nullptr, s.B.get(), X.get()), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "G != NULL", kFile));
    EXPECT_TRUE(zt::reports_check(text, "X != NULL", kFile));
  }
}

TEST(BsmxSolveCases, AllocationFailuresLeakNothing) {
  std::mt19937 rng(5);
  Problem p = random_problem(rng, Case{true, false});
  // Each allocation inside symbolic is failed in turn. Every failed run must return null, and the
  // run that completes is freed. n is the count that check_allocation_failures returns.
  const int n = zt::check_allocation_failures([&] { return ruk_bsmx_trtrs_symbolic(p.G.get(), p.B.get()); },
                                              [](hsmx* X) { EXPECT_EQ(X, nullptr); },
                                              [](hsmx* X) { ruk_hsmx_free(X); });
  // More than 3 is required, so the failure paths of more than three allocations are exercised.
  EXPECT_GT(n, 3);
}

}  // namespace
