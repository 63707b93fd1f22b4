// The masked product against the dense product masked to C's stored
// elements, against the numeric product on the full product pattern, and the
// pair and symmetric drivers against the adjoint identity and dense sums.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ruk_hsmx_gemm_masked_cases.h"
#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_values.h"
#include "support/support.h"

namespace {

using zt::Dense;
using zt::HsmxPtr;
using zt::Operands;
using zt::RandomSpec;

// Parameter of both fixtures in this file: the nesting depth and the element type at the bottom
// level. Both parts feed the random seed and the RandomSpec.
struct Level {
  int depth;
  matinfo_t leaf;
};

// Each TEST_P of this fixture runs once for every Level listed in the instantiation below.
class MaskedProduct : public ::testing::TestWithParam<Level> {};

// Densities that send each transposed case both ways of its cost choice.
const double kDensities[][3] = {{0.9, 0.2, 0.2}, {0.2, 0.9, 0.2}, {0.5, 0.5, 0.9}, {0.3, 0.3, 0.1}};

// Random operands are multiplied into a copy of C, and the result must match the dense product
// restricted to C's stored entries.
TEST_P(MaskedProduct, MatchesDenseProductMaskedToC) {
  const Level lv = GetParam();
  // The seed differs for each instantiated Level. For example, {1, BLOCK} gives 38, {1, POINT}
  // gives 39, {2, BLOCK} 45, {2, POINT} 46 and {3, BLOCK} 52.
  std::mt19937 rng(31 + 7 * lv.depth + (lv.leaf == POINT));
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  // 4 transpose cases × 4 density triples × 3 repetitions gives 48 operand sets. Each one runs
  // under 2 alphas × 3 betas, so there are 288 masked products per Level.
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (const auto& d : kDensities)
        for (int rep = 0; rep < 3; ++rep) {
          // The triple's three densities are passed in order after the transpose flags, one for
          // each of A, B and C.
          const Operands o = zt::random_operands(rng, desc, ta, tb, d[0], d[1], d[2]);
          for (double alpha : {1.0, -0.37})
            for (double beta : {0.0, 1.0, 2.5}) {
              // Puts the transpose flags and scalars in every failure message, since one test body
              // covers all combinations.
              SCOPED_TRACE("trans " + std::to_string(ta) + std::to_string(tb) + " alpha " + std::to_string(alpha) +
                           " beta " + std::to_string(beta));
              // o is const and shared by all six scalar pairs, so each call works on a fresh copy
              // of C. Otherwise beta would compound over the runs.
              HsmxPtr C(ruk_hsmx_copy(o.C.A.get()));
              ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(o.A.A.get(), o.B.A.get(), C.get(), ta, tb, alpha, beta), 0);
              // masked_reference supplies the dense value the product should give at each of C's
              // stored entries.
              EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), o.C.rows, o.C.cols),
                                         zt::masked_reference(o, ta, tb, alpha, beta)));
            }
        }
}

// The symbolic pattern of op(A) op(B) holds every entry the product can reach, so masking to it
// removes nothing. The masked kernel must then agree with the unmasked numeric kernel.
TEST_P(MaskedProduct, EqualsNumericProductOnTheFullPattern) {
  const Level lv = GetParam();
  // Seed offset 77 keeps this stream apart from the other test's. The same depth and leaf
  // arithmetic keeps it distinct for each Level.
  std::mt19937 rng(77 + 7 * lv.depth + (lv.leaf == POINT));
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (int rep = 0; rep < 4; ++rep) {
        // C's density is 0.0 because o.C is used only for its extents; the pattern under test
        // comes from the symbolic product.
        const Operands o = zt::random_operands(rng, desc, ta, tb, 0.6, 0.5, 0.0);
        HsmxPtr C1(ruk_hsmx_gemm_symbolic(o.A.A.get(), o.B.A.get(), ta, tb));
        ASSERT_NE(C1, nullptr);
        // C2 starts from the same pattern and values as C1, so the two kernels see identical
        // input.
        HsmxPtr C2(ruk_hsmx_copy(C1.get()));
        // With beta 0.0, the zero values that the symbolic product leaves in the pattern do not
        // enter the result.
        ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(o.A.A.get(), o.B.A.get(), C1.get(), ta, tb, 0.5, 0.0), 0);
        ASSERT_EQ(ruk_hsmx_gemm_numeric(o.A.A.get(), o.B.A.get(), C2.get(), ta, tb, 0.5, 0.0), 0);
        // The reference starts from a zero matrix of C's dense size, so beta 0.0 reduces it to 0.5
        // op(A) op(B).
        const Dense want = zt::naive_gemm(o.A.dense(), o.B.dense(), Dense(o.C.dense().m, o.C.dense().n), ta, tb,
                                          0.5, 0.0);
        EXPECT_TRUE(zt::dense_near(zt::to_dense(C1.get(), o.C.rows, o.C.cols), want));
        // Exact equality: on the full pattern the masked and unmasked kernels must give the same
        // bits, not just close values.
        EXPECT_TRUE(zt::dense_equal(zt::to_dense(C1.get(), o.C.rows, o.C.cols),
                                    zt::to_dense(C2.get(), o.C.rows, o.C.cols)));
      }
}

// Five Levels are used. Depth 3 is exercised with BLOCK leaves only.
INSTANTIATE_TEST_SUITE_P(Levels, MaskedProduct,
                         ::testing::Values(Level{1, POINT}, Level{1, BLOCK}, Level{2, BLOCK}, Level{2, POINT},
                                           Level{3, BLOCK}));

// A 3 x 3 BLOCK matrix with every block stored, 2 x 2 blocks.
HsmxPtr full_blocks(double base) {
  // Builds 9 blocks of 2 × 2, column by column. Block (i, j) holds {base+i, base-j, 0.5i+j,
  // base·j+1}, so with base 1.0 block (1, 2) holds {2, -1, 2.5, 3}.
  std::vector<zt::BlockElem> els;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) els.push_back({i, j, 2, 2, {base + i, base - j, 0.5 * i + j, base * j + 1.0}});
  return zt::bsmx_of(3, 3, els);
}

// A and B are fully stored while C stores only its three diagonal blocks. The kernel must write
// those three blocks and nothing else, even though its work array comes in holding arbitrary
// values.
TEST(MaskedProductEdges, DiagonalCReceivesOnlyTheDiagonalWithAStaleWorkArray) {
  HsmxPtr A = full_blocks(1.0), B = full_blocks(-2.0);
  // The middle diagonal block is given an empty value list, unlike the other two.
  HsmxPtr C = zt::bsmx_of(3, 3, {{0, 0, 2, 2, {1, 2, 3, 4}}, {1, 1, 2, 2, {}}, {2, 2, 2, 2, {5, 6, 7, 8}}});
  // Three extents of 2 elements each, used for both the rows and the columns of all three 6 × 6
  // dense expansions.
  const std::vector<zt::Dims> ext(3, zt::Dims{2, false, {}});
  const Dense a = zt::to_dense(A.get(), ext, ext), b = zt::to_dense(B.get(), ext, ext);
  const Dense c0 = zt::to_dense(C.get(), ext, ext);
  // The mask is taken from C before the call, so it reflects only the pattern the caller supplied.
  const Dense mask = zt::pattern_mask(C.get(), ext, ext);
  // The values are arbitrary. The result must not depend on what the work array holds on entry.
  int stale[3] = {7, -3, 12345};
  // Called with alpha 2.0 and beta 3.0; the reference below uses the same scalars.
  ASSERT_EQ(ruk_bsmx_ceqcpaxb_masked(A.get(), B.get(), C.get(), 0, 0, 0, 2.0, 3.0, stale), 0);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), ext, ext),
                             zt::masked(zt::naive_gemm(a, b, c0, false, false, 2.0, 3.0), mask)));
  // Full A and B would fill every block of the product, but C keeps exactly its 3 stored blocks.
  EXPECT_EQ(C->nnz, 3);
}

TEST(MaskedProductEdges, BlockWithoutContributionUnderBetaZeroEndsZeroAndClean) {
  // A's only block is in column 0, so C's block in column 1 receives nothing.
  HsmxPtr A = zt::bsmx_of(1, 2, {{0, 0, 1, 1, {2.0}}});
  // B is diagonal with 3.0 and 4.0.
  HsmxPtr B = zt::bsmx_of(2, 2, {{0, 0, 1, 1, {3.0}}, {1, 1, 1, 1, {4.0}}});
  // C stores both entries of its single row, each holding 9.0.
  HsmxPtr C = zt::bsmx_of(1, 2, {{0, 0, 1, 1, {9.0}}, {0, 1, 1, 1, {9.0}}});
  // With beta 0.0 the starting 9.0 values are dropped. C(0,0) becomes A(0,0)·B(0,0) = 2·3 = 6,
  // while C(0,1) would need A(0,1), which is not stored.
  ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(A.get(), B.get(), C.get(), 0, 0, 1.0, 0.0), 0);
  EXPECT_EQ(C->dd[0]->d[0], 6.0);
  EXPECT_EQ(C->dd[1]->d[0], 0.0);
  // The block that got no contribution is zeroed and stays clean, while the block that took a
  // product is marked as written.
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->dd[1]->matinfo));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->dd[0]->matinfo));
}

// alpha 0 with beta 1 must leave the values unchanged and must not mark C as written.
TEST(MaskedProductEdges, AlphaZeroWithBetaOneChangesNothing) {
  HsmxPtr A = full_blocks(1.0), B = full_blocks(2.0), C = full_blocks(3.0);
  // The written flag is cleared first, so any write by the kernel would be visible afterwards.
  C->matinfo &= ~HSM_WRITTEN;
  HsmxPtr C0(ruk_hsmx_copy(C.get()));
  ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(A.get(), B.get(), C.get(), 0, 0, 0.0, 1.0), 0);
  // Compared block by block against the untouched copy, which was taken before the call.
  for (int p = 0; p < C->nnz; ++p) EXPECT_EQ(zt::block_values(C->dd[p]), zt::block_values(C0->dd[p]));
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->matinfo));
}

// ---------------------------------------------------------------------------
// Pair driver: with Y = op(A) op(B) and X an adjoint of Y, P and Q are the
// adjoints of A and B, so <X, dY> = <P, dA> + <Q, dB> for any dA, dB.

// A matrix with A's pattern and fresh random values.
HsmxPtr random_values_like(const hsmx* A, std::mt19937& rng) {
  // The copy supplies A's pattern and block sizes; every stored value is then overwritten.
  HsmxPtr D(ruk_hsmx_copy(A));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Recursive filler: a POINT entry takes one draw, a BLOCK takes m·n draws, and an HBLOCK entry
  // recurses into its nested matrix. Draws come from one generator in storage order.
  struct Fill {
    static void run(hsmx* M, std::mt19937& g, std::uniform_real_distribution<double>& u) {
      for (int p = 0; p < M->nnz; ++p) switch (GET_ELEMENT_TYPE(M->matinfo)) {
          case POINT: M->d[p] = u(g); break;
          case BLOCK:
            for (int t = 0; t < M->dd[p]->m * M->dd[p]->n; ++t) M->dd[p]->d[t] = u(g);
            break;
          case HBLOCK: run(M->h[p], g, u); break;
        }
    }
  };
  Fill::run(D.get(), rng, u);
  return D;
}

// Each TEST_P of this fixture runs for the BLOCK Levels listed in its instantiation.
class PairDriver : public ::testing::TestWithParam<Level> {};

// The adjoint identity is checked with dense inner products for random perturbations dA and dB.
TEST_P(PairDriver, SatisfiesTheAdjointIdentity) {
  const Level lv = GetParam();
  std::mt19937 rng(501 + lv.depth);
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  // row 0 is (ta, tb) = (0, 0), row 1 is (1, 0) and row 2 is (0, 1). The both-transposed case is
  // left out because the driver refuses it, as a test below shows.
  for (int row = 0; row < 3; ++row)
    for (int rep = 0; rep < 4; ++rep) {
      const int ta = row == 1, tb = row == 2;
      SCOPED_TRACE("trans " + std::to_string(ta) + std::to_string(tb) + " rep " + std::to_string(rep));
      // X has density 0.7, so it masks the product: only the entries of Y stored in X's pattern
      // carry weight.
      const Operands o = zt::random_operands(rng, desc, ta, tb, 0.6, 0.6, 0.7);  // o.C serves as X
      const Dense a = o.A.dense(), b = o.B.dense(), x = o.C.dense();
      HsmxPtr dA = random_values_like(o.A.A.get(), rng), dB = random_values_like(o.B.A.get(), rng);
      // P and Q start as structure copies, and both accumulation scalars are 0.0, so they receive
      // the bare adjoints.
      HsmxPtr P(ruk_hsmx_copy_structure(o.A.A.get())), Q(ruk_hsmx_copy_structure(o.B.A.get()));
      ASSERT_EQ(ruk_hsmx_gemm_pair_masked(o.A.A.get(), o.B.A.get(), o.C.A.get(), P.get(), Q.get(), 1.0, ta, tb, 0.0,
                                          0.0),
                0);
      const Dense da = zt::to_dense(dA.get(), o.A.rows, o.A.cols), db = zt::to_dense(dB.get(), o.B.rows, o.B.cols);
      const Dense zero(x.m, x.n);
      // dY = op(dA) op(B) + op(A) op(dB), the first-order change of Y. It is built in two dense
      // products and summed entry by entry.
      Dense dy = zt::naive_gemm(da, b, zero, ta, tb, 1.0, 0.0);
      const Dense dy2 = zt::naive_gemm(a, db, zero, ta, tb, 1.0, 0.0);
      for (std::size_t t = 0; t < dy.v.size(); ++t) dy.v[t] += dy2.v[t];
      // frobenius here is the entrywise inner product of two dense matrices, so lhs is <X, dY>.
      const double lhs = zt::frobenius(x, dy);
      const double rhs = zt::frobenius(zt::to_dense(P.get(), o.A.rows, o.A.cols), da) +
                         zt::frobenius(zt::to_dense(Q.get(), o.B.rows, o.B.cols), db);
      // The tolerance is relative: 1e-12 × max(1, |lhs|). For example, |lhs| = 40 allows a
      // difference of 4e-11.
      EXPECT_NEAR(lhs, rhs, 1e-12 * std::max(1.0, std::fabs(lhs)));
      // The driver must not modify A.
      EXPECT_TRUE(zt::dense_equal(o.A.dense(), a));
    }
}

// With its transpose and maps kept, each call of the driver equals the one
// that makes its own, bit for bit, as the operands' values change.
TEST_P(PairDriver, KeptTransposeAndMapsGiveTheSamePair) {
  const Level lv = GetParam();
  std::mt19937 rng(77 + lv.depth);
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  for (int row = 0; row < 3; ++row) {
    const int ta = row == 1, tb = row == 2;
    SCOPED_TRACE("trans " + std::to_string(ta) + std::to_string(tb));
    const Operands o = zt::random_operands(rng, desc, ta, tb, 0.6, 0.6, 0.7);
    // At and the four maps start empty and are kept across the three calls of each transpose row.
    // They are released after the row's calls.
    hsmx* At = NULL;
    ruk_a_to_at_map* maps[4] = {NULL, NULL, NULL, NULL};
    // Fresh values on copies of the patterns, so the first call already differs from the values
    // the random operands were built with.
    HsmxPtr A = random_values_like(o.A.A.get(), rng), B = random_values_like(o.B.A.get(), rng),
            X = random_values_like(o.C.A.get(), rng);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Calls 1 and 2 refill every value but keep the patterns. The kept transpose and maps from the
    // first call must therefore follow the new values.
    for (int call = 0; call < 3; ++call) {
      if (call > 0)
        for (hsmx* M : {A.get(), B.get(), X.get()}) zt::fill_values(M, [&] { return u(rng); });
      // P and Q (and Pk and Qk) start as copies of A and B, so the accumulation scalars 0.5 and
      // -1.0 act on nonzero starting values.
      HsmxPtr P(ruk_hsmx_copy(A.get())), Q(ruk_hsmx_copy(B.get())), Pk(ruk_hsmx_copy(A.get())),
          Qk(ruk_hsmx_copy(B.get()));
      // The same scalars are given to both drivers, so their results must agree.
      ASSERT_EQ(ruk_hsmx_gemm_pair_masked(A.get(), B.get(), X.get(), P.get(), Q.get(), 1.5, ta, tb, 0.5, -1.0), 0);
      ASSERT_EQ(ruk_hsmx_gemm_pair_masked_kept(A.get(), B.get(), X.get(), Pk.get(), Qk.get(), 1.5, ta, tb, 0.5, -1.0,
                                               &At, maps),
                0);
      // Exact vector equality: the kept variant must match bit for bit.
      EXPECT_EQ(zt::to_dense(Pk.get(), o.A.rows, o.A.cols).v, zt::to_dense(P.get(), o.A.rows, o.A.cols).v);
      EXPECT_EQ(zt::to_dense(Qk.get(), o.B.rows, o.B.cols).v, zt::to_dense(Q.get(), o.B.rows, o.B.cols).v);
    }
    // At is released once per transpose row, after all three calls.
    ruk_hsmx_free(At);
    for (ruk_a_to_at_map* map : maps) ruk_a_to_at_map_free(map);
  }
}

// Only BLOCK leaves at depths 1 and 2 are exercised here.
INSTANTIATE_TEST_SUITE_P(Levels, PairDriver, ::testing::Values(Level{1, BLOCK}, Level{2, BLOCK}));

// Runs the driver twice on the same operands to check how the scalars combine: with scale 2 and
// both accumulation scalars 1, each output must equal twice the bare adjoint plus its starting
// value.
TEST(PairDriverEdges, ScalesAndAccumulatesWithAlphaAndBeta) {
  std::mt19937 rng(9);
  RandomSpec desc;
  desc.leaf = BLOCK;
  desc.min_elems = 2;
  const Operands o = zt::random_operands(rng, desc, 0, 0, 0.7, 0.7, 0.7);
  // P1 and Q1 start as copies of A and B; these are the starting values that get accumulated.
  HsmxPtr P1(ruk_hsmx_copy(o.A.A.get())), Q1(ruk_hsmx_copy(o.B.A.get()));
  HsmxPtr P0(ruk_hsmx_copy_structure(o.A.A.get())), Q0(ruk_hsmx_copy_structure(o.B.A.get()));
  ASSERT_EQ(ruk_hsmx_gemm_pair_masked(o.A.A.get(), o.B.A.get(), o.C.A.get(), P1.get(), Q1.get(), 2.0, 0, 0, 1.0,
                                      1.0),
            0);
  // Scale 1 and accumulation 0 give the bare adjoints P0 and Q0.
  ASSERT_EQ(ruk_hsmx_gemm_pair_masked(o.A.A.get(), o.B.A.get(), o.C.A.get(), P0.get(), Q0.get(), 1.0, 0, 0, 0.0,
                                      0.0),
            0);
  const Dense a = o.A.dense(), b = o.B.dense();
  // wantP = 2·P0 + A entrywise. For example, a P0 entry of 0.5 with an A entry of 3 gives 4.
  Dense wantP = zt::dense_scaled(zt::to_dense(P0.get(), o.A.rows, o.A.cols), 2.0);
  Dense wantQ = zt::dense_scaled(zt::to_dense(Q0.get(), o.B.rows, o.B.cols), 2.0);
  for (std::size_t t = 0; t < a.v.size(); ++t) wantP.v[t] += a.v[t];
  for (std::size_t t = 0; t < b.v.size(); ++t) wantQ.v[t] += b.v[t];
  EXPECT_TRUE(zt::dense_near(zt::to_dense(P1.get(), o.A.rows, o.A.cols), wantP));
  EXPECT_TRUE(zt::dense_near(zt::to_dense(Q1.get(), o.B.rows, o.B.cols), wantQ));
}

// Both operands transposed: the driver returns -1, reports the failed check and leaves P
// untouched.
TEST(PairDriverEdges, RefusesBothTransposed) {
  HsmxPtr A = full_blocks(1.0), B = full_blocks(2.0), X = full_blocks(3.0);
  HsmxPtr P(ruk_hsmx_copy(A.get())), Q(ruk_hsmx_copy(B.get()));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_gemm_pair_masked(A.get(), B.get(), X.get(), P.get(), Q.get(), 1.0, 1, 1, 0.0, 0.0), -1);
  EXPECT_TRUE(zt::reports_check(out.take(), "transA == 0 || transB == 0", "ruk_hsmx_gemm_numeric_masked.cpp"));
  // P was a copy of A, so its first block must still equal A's.
  EXPECT_EQ(zt::block_values(P->dd[0]), zt::block_values(A->dd[0]));
}

TEST(PairDriverEdges, ReturnsTheFirstFailure) {
  // A POINT X is refused by the second form (row (0, 1) runs it twice).
  HsmxPtr A = zt::psmx_of(2, 2, {{0, 0, 1.0}, {1, 1, 2.0}}), B = zt::psmx_of(2, 2, {{0, 0, 3.0}});
  HsmxPtr X = zt::psmx_of(2, 2, {{0, 0, 1.0}, {1, 0, 1.0}});
  HsmxPtr P(ruk_hsmx_copy(A.get())), Q(ruk_hsmx_copy(B.get()));
  zt::StdoutCapture out;
  // With transpose flags (0, 1) the driver returns 1 here, not -1; the comment above ties this to
  // the POINT X being refused.
  EXPECT_EQ(ruk_hsmx_gemm_pair_masked(A.get(), B.get(), X.get(), P.get(), Q.get(), 1.0, 0, 1, 0.0, 0.0), 1);
  EXPECT_TRUE(zt::reports_check(out.take(), "et != POINT", "ruk_hsmx_gemm_numeric_masked_2.cpp"));
}

// Every injected allocation failure must give a nonzero return, and an undisturbed run must give
// 0. At least one failure point must be exercised.
TEST(PairDriverEdges, FailedTransposeIsReportedWithoutLeaks) {
  std::mt19937 rng(5);
  RandomSpec desc;
  desc.depth = 2;
  desc.leaf = BLOCK;
  desc.min_elems = 1;
  const Operands o = zt::random_operands(rng, desc, 0, 0, 0.7, 0.7, 0.7);
  HsmxPtr P(ruk_hsmx_copy_structure(o.A.A.get())), Q(ruk_hsmx_copy_structure(o.B.A.get()));
  int failures = zt::check_allocation_failures(
      [&] {
        return ruk_hsmx_gemm_pair_masked(o.A.A.get(), o.B.A.get(), o.C.A.get(), P.get(), Q.get(), 1.0, 0, 0, 0.0,
                                         0.0);
      },
      [](int r) { EXPECT_NE(r, 0); }, [](int r) { EXPECT_EQ(r, 0); });
  EXPECT_GT(failures, 0);
}

// ---------------------------------------------------------------------------
// Symmetric driver: C = A B + A B^T on C's pattern.

TEST(SymDriver, GivesABPlusABTransposedAtCsPattern) {
  // Each rep draws new extents. R and K are used so that A is R × K, B is K × K and C is R × K.
  std::mt19937 rng(808);
  for (int depth = 1; depth <= 2; ++depth)
    for (int rep = 0; rep < 4; ++rep) {
      RandomSpec desc;
      desc.depth = depth;
      desc.leaf = BLOCK;
      desc.min_elems = 1;
      // B must be square for A B and A B^T to have the same shape, so both of its extents are K.
      const std::vector<zt::Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc);
      desc.density = 0.6;
      const zt::RandomHsmx A = zt::random_hsmx_for(rng, desc, R, K), B = zt::random_hsmx_for(rng, desc, K, K);
      desc.density = 0.5;
      const zt::RandomHsmx C = zt::random_hsmx_for(rng, desc, R, K);
      const Dense a = A.dense(), b = B.dense();
      // The zero matrix is R × K in dense terms, the shape of both products.
      const Dense zero(a.m, b.n);
      Dense want = zt::naive_gemm(a, b, zero, false, false, 1.0, 0.0);
      const Dense abt = zt::naive_gemm(a, b, zero, false, true, 1.0, 0.0);
      // want = A B + A B^T entrywise, before masking.
      for (std::size_t t = 0; t < want.v.size(); ++t) want.v[t] += abt.v[t];
      // The mask is taken before the call, from C's own pattern.
      const Dense mask = zt::pattern_mask(C.A.get(), C.rows, C.cols);
      ASSERT_EQ(ruk_hsmx_gemm_sym_masked(A.A.get(), B.A.get(), C.A.get(), 1, 0), 0);
      // Entries of C outside its pattern are compared against zero by the mask.
      EXPECT_TRUE(zt::dense_near(zt::to_dense(C.A.get(), C.rows, C.cols), zt::masked(want, mask)));
    }
}

// A's extents are 2 and 1, giving a 3 × 3 dense matrix. Block (0,0) {1,2,2,5} is symmetric, and
// the off-diagonal 1 × 2 and 2 × 1 blocks both hold {3,-1}, so A equals its transpose.
TEST(SymDriver, WithBEqualToAOnASymmetricPattern) {
  // A A + A A^T, which for a symmetric A is A A + (A A)^T.
  HsmxPtr A = zt::bsmx_of(2, 2, {{0, 0, 2, 2, {1, 2, 2, 5}}, {1, 0, 1, 2, {3, -1}}, {0, 1, 2, 1, {3, -1}},
                                 {1, 1, 1, 1, {4}}});
  // The symbolic product gives C the full pattern of A A, so no entry is masked away.
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), A.get(), 0, 0));
  ASSERT_NE(C, nullptr);
  const std::vector<zt::Dims> ext{zt::Dims{2, false, {}}, zt::Dims{1, false, {}}};
  const Dense a = zt::to_dense(A.get(), ext, ext);
  ASSERT_EQ(ruk_hsmx_gemm_sym_masked(A.get(), A.get(), C.get(), 1, 0), 0);
  const Dense aa = zt::naive_gemm(a, a, Dense(3, 3), false, false, 1.0, 0.0);
  // With A symmetric, A A^T = A A, so the result must be 2·A A.
  EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), ext, ext), zt::dense_scaled(aa, 2.0)));
  const Dense c = zt::to_dense(C.get(), ext, ext);
  // The result of A A + (A A)^T must itself be symmetric.
  EXPECT_TRUE(zt::dense_near(c, zt::dense_transpose(c)));
}

TEST(SymDriver, ReturnsTheFirstFailure) {
  // B is a 2 × 2 block matrix with no blocks, which does not conform with the 3 × 3 A.
  // StdoutCapture absorbs the report.
  HsmxPtr A = full_blocks(1.0), B = zt::bsmx_of(2, 2, {}), C = full_blocks(0.0);
  zt::StdoutCapture out;
  EXPECT_NE(ruk_hsmx_gemm_sym_masked(A.get(), B.get(), C.get(), 1, 0), 0);
}

}  // namespace
