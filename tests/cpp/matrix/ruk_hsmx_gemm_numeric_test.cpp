// The numeric product against the naive dense product of the expanded
// operands, at every element type and depth, in every transpose case and by
// both ways of reaching it; and the driver's own paths.
#include <map>
#include <random>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "support/alloc_failures.h"
#include "support/hsmx_product_support.h"
#include "ruk_all.h"

namespace {

using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;
using zt::RandomHsmx;
using zt::RandomSpec;

// 0 for the first way of the cost table, 1 for the second.
int way_taken(int ta, int tb, long nnzA, long nnzB, long nnzC, long cw) {
  // A worked case, transposed A only, nnzA=10, nnzB=3, nnzC=4, cw=1: 3 + 4·1 = 7 is less than 10,
  // so way 1 is chosen.
  if (ta && !tb) return nnzB + cw * nnzC >= nnzA ? 0 : 1;
  if (!ta && tb) return nnzA + cw * nnzC >= nnzB ? 0 : 1;
  // With both operands transposed, way 0 needs cw·nnzC ≥ nnzA + nnzB.
  if (ta && tb) return cw * nnzC >= nnzA + nnzB ? 0 : 1;
  // Neither operand transposed: there is only one way, numbered 0.
  return 0;
}

// The three random operands, each held with its dense extents.
struct Operands {
  RandomHsmx A, B, C;
};

// op(A) is R x K, op(B) K x N, C R x N in elements, at the given depth.
Operands random_operands(std::mt19937& rng, RandomSpec desc, int ta, int tb, double dA, double dB, double dC) {
  // R, K and N are drawn independently. A transposed operand is generated with its extents
  // swapped, so op(A) is always R × K.
  const std::vector<Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc),
                          N = zt::random_extents(rng, desc);
  Operands o;
  desc.density = dA;
  o.A = zt::random_hsmx_for(rng, desc, ta ? K : R, ta ? R : K);
  desc.density = dB;
  o.B = zt::random_hsmx_for(rng, desc, tb ? N : K, tb ? K : N);
  desc.density = dC;
  o.C = zt::random_hsmx_for(rng, desc, R, N);
  return o;
}

// Runs every alpha and beta of the acceptance list on copies of C and compares
// C's pattern entries with the dense product; entries outside it stay zero.
void check_all_scalars(const Operands& o, int ta, int tb, const std::string& what) {
  // Dense snapshots are taken before any call. They serve as the reference inputs and later show
  // that A and B are left unmodified.
  const Dense a = o.A.dense(), b = o.B.dense(), c0 = o.C.dense();
  const Dense mask = zt::pattern_mask(o.C.A.get(), o.C.rows, o.C.cols);
  // 3 alphas × 5 betas makes 15 runs. The betas include -0.0, which should act like 0.0.
  for (double alpha : {1.0, -1.0, 0.37})
    for (double beta : {0.0, 1.0, -1.0, 2.5, -0.0}) {
      SCOPED_TRACE(what + " alpha " + std::to_string(alpha) + " beta " + std::to_string(beta));
      // Each scalar pair starts from an unmodified copy of C.
      HsmxPtr C(ruk_hsmx_copy(o.C.A.get()));
      ASSERT_EQ(ruk_hsmx_gemm_numeric(o.A.A.get(), o.B.A.get(), C.get(), ta, tb, alpha, beta), 0);
      // Entries outside C's pattern are zero in want, matching the zero that to_dense gives where
      // nothing is stored.
      const Dense want = zt::masked(zt::naive_gemm(a, b, c0, ta, tb, alpha, beta), mask);
      EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), o.C.rows, o.C.cols), want));
      // Every run here has a nonzero alpha, so C must end up marked as written.
      EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
      EXPECT_TRUE(zt::dense_equal(o.A.dense(), a));
      EXPECT_TRUE(zt::dense_equal(o.B.dense(), b));
    }
}

// Depth and leaf element type for one instantiation of the suite.
struct SuiteCase {
  int depth;
  matinfo_t leaf;
};

class GemmNumericSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(GemmNumericSuite, MatchesDenseProductInEveryCaseAndWay) {
  const SuiteCase sc = GetParam();
  // A distinct seed for each depth and leaf pair, e.g. 1021 for depth 2 POINT.
  std::mt19937 rng(1000 + 10 * sc.depth + (sc.leaf == POINT));
  RandomSpec desc;
  desc.depth = sc.depth;
  desc.leaf = sc.leaf;
  desc.min_elems = 1;
  // Fewer elements per extent as depth grows (7, 4, 3) keep the nested sizes bounded.
  desc.max_elems = sc.depth == 1 ? 7 : sc.depth == 2 ? 4 : 3;
  desc.min_block = 1;
  desc.max_block = 3;
  // A transposed POINT C is copied there and back, so it counts twice.
  const long cw = sc.leaf == POINT && sc.depth == 1 ? 2 : 1;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (int want = 0; want < ((ta || tb) ? 2 : 1); ++want)
        for (int shuffled = 0; shuffled < 2; ++shuffled) {
          // Dense transposed operands and a sparse C favour the second way.
          const double lo = 0.3, hi = 1.0;
          // Way 0 uses low density for transposed operands and 0.7 otherwise, with a full C. Way 1
          // makes transposed operands full, the others 0.3, and C 0.4. For example, ta=1, tb=0,
          // want=1 gives dA=1.0, dB=0.3, dC=0.4.
          double dA = want ? (ta ? hi : lo) : (ta ? lo : 0.7), dB = want ? (tb ? hi : lo) : (tb ? lo : 0.7);
          const double dC = want ? 0.4 : hi;
          // The both-transposed case needs nnzA + nnzB to exceed cw·nnzC, so both operands are
          // made full.
          if (want && ta && tb) dA = dB = hi;
          Operands o;
          int tries = 0;
          // Operands are redrawn until way_taken picks the wanted way, giving up after 5000 tries.
          do {
            o = random_operands(rng, desc, ta, tb, dA, dB, dC);
          } while (way_taken(ta, tb, o.A.A->nnz, o.B.A->nnz, o.C.A->nnz, cw) != want && ++tries < 5000);
          // The suite cannot claim to cover a way it could not reach, so running out of tries is a
          // failure.
          ASSERT_LT(tries, 5000) << "no operands for way " << want << " of " << ta << tb;
          // Each case runs once as drawn and once after zt::shuffle_rows has been applied to A, B
          // and C, C included.
          if (shuffled) {
            zt::shuffle_rows(o.A.A.get(), rng);
            zt::shuffle_rows(o.B.A.get(), rng);
            zt::shuffle_rows(o.C.A.get(), rng);
          }
          check_all_scalars(o, ta, tb,
                            "trans " + std::to_string(ta) + std::to_string(tb) + " way " + std::to_string(want) +
                                (shuffled ? " shuffled" : ""));
        }
}

// The name generator gives each instance a name such as "PointDepth1" or "BlockDepth3".
INSTANTIATE_TEST_SUITE_P(ElementTypes, GemmNumericSuite,
                         ::testing::Values(SuiteCase{1, POINT}, SuiteCase{1, BLOCK}, SuiteCase{2, POINT},
                                           SuiteCase{2, BLOCK}, SuiteCase{3, POINT}, SuiteCase{3, BLOCK}),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) {
                           return std::string(info.param.leaf == POINT ? "Point" : "Block") + "Depth" +
                                  std::to_string(info.param.depth);
                         });

// A full C pattern holds the whole product: every entry is compared.
TEST(GemmNumeric, FullPatternHoldsTheWholeProduct) {
  // C has density 1.0, so its pattern holds every product entry and the comparison needs no mask.
  std::mt19937 rng(7);
  for (int depth = 1; depth <= 3; ++depth)
    for (matinfo_t leaf : {POINT, BLOCK}) {
      RandomSpec desc;
      desc.depth = depth;
      desc.leaf = leaf;
      desc.min_elems = 1;
      desc.max_elems = 3;
      for (int ta = 0; ta < 2; ++ta)
        for (int tb = 0; tb < 2; ++tb) {
          Operands o = random_operands(rng, desc, ta, tb, 0.6, 0.6, 1.0);
          HsmxPtr C(ruk_hsmx_copy(o.C.A.get()));
          ASSERT_EQ(ruk_hsmx_gemm_numeric(o.A.A.get(), o.B.A.get(), C.get(), ta, tb, 0.37, 2.5), 0);
          EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), o.C.rows, o.C.cols),
                                     zt::naive_gemm(o.A.dense(), o.B.dense(), o.C.dense(), ta, tb, 0.37, 2.5)));
        }
    }
}

// A 2 x 2 HBLOCK of 1 x 1 POINT matrices, every element stored and written.
HsmxPtr hblock_of_points(const std::vector<double>& v) {
  // Column pointers {0, 2, 4} with row indices {0, 1, 0, 1} store the elements in the order (0,0),
  // (1,0), (0,1), (1,1). So v = {1, 2, 3, 4} is the matrix [1 3; 2 4].
  HsmxPtr H(ruk_hsmx_new(2, 2, 4, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  const int ptr[] = {0, 2, 4}, idx[] = {0, 1, 0, 1};
  for (int j = 0; j < 3; ++j) H->ptr[j] = ptr[j];
  for (int k = 0; k < 4; ++k) {
    H->idx[k] = idx[k];
    hsmx* P = ruk_hsmx_new(1, 1, 1, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
    P->ptr[1] = 1;
    P->d[0] = v[k];
    // Each nested element and the parent are marked as written, so a test can clear specific flags
    // to make them clean.
    P->matinfo |= HSM_WRITTEN;
    H->h[k] = P;
  }
  H->matinfo |= HSM_WRITTEN;
  return H;
}

// alpha 0 with beta 1 returns 0 and must leave C both unchanged and clean, even though C is an
// HBLOCK.
TEST(GemmNumeric, AlphaZeroBetaOneChangesNothingNotEvenTheFlag) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), B = hblock_of_points({5, 6, 7, 8}), C = hblock_of_points({9, 9, 9, 9});
  C->matinfo &= ~HSM_WRITTEN;
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 0.0, 1.0), 0);
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->matinfo));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(C->h[k]->d[0], 9.0);
}

TEST(GemmNumeric, AlphaZeroBetaZeroZeroesWrittenHblockAndMakesItClean) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), B = hblock_of_points({5, 6, 7, 8}), C = hblock_of_points({9, 9, 9, 9});
  // The cleared flag sets element 3 apart: the other three are zeroed and made clean, while
  // element 3 keeps its 9.
  C->h[3]->matinfo &= ~HSM_WRITTEN;  // a clean element keeps its values
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 0.0, 0.0), 0);
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->matinfo));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(C->h[k]->d[0], 0.0);
    EXPECT_TRUE(IS_ELEMENT_CLEAN(C->h[k]->matinfo));
  }
  // The clean element was skipped by the zeroing, so it still holds 9.
  EXPECT_EQ(C->h[3]->d[0], 9.0);
}

TEST(GemmNumeric, HblockBetaIsAppliedOnceBeforeTheProducts) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), B = hblock_of_points({5, 6, 7, 8}), C = hblock_of_points({1, 1, 1, 1});
  ASSERT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 2.5), 0);
  // [1 3; 2 4] [5 7; 6 8] = [23 31; 34 46], plus 2.5.
  const double want[] = {25.5, 36.5, 33.5, 48.5};
  // Entries are checked in storage order. For example, (0,1) = 1·7 + 3·8 = 31, plus 2.5·1 gives
  // 33.5.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(C->h[k]->d[0], want[k]);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
}

// alpha 0 only scales, and scaling leaves a clean POINT or BLOCK C as it is,
// values included; the product path would have zeroed them.
TEST(GemmNumeric, AlphaZeroLeavesCleanLeafMatrixAlone) {
  // 1 × 1 POINT matrices with A = 2 and C = 5; A is used as both operands.
  HsmxPtr A = zt::psmx_of(1, 1, {{0, 0, 2}}), C = zt::psmx_of(1, 1, {{0, 0, 5}});
  C->matinfo &= ~HSM_WRITTEN;
  // alpha 0 and beta 0 on a clean C leave its 5 in place.
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), A.get(), C.get(), 0, 0, 0.0, 0.0), 0);
  EXPECT_EQ(C->d[0], 5.0);
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->matinfo));
  // alpha 1 and beta 0 go through the product: 2·2 = 4, and C becomes written.
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), A.get(), C.get(), 0, 0, 1.0, 0.0), 0);
  EXPECT_EQ(C->d[0], 4.0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
}

// An empty nested matrix reads as BLOCK; it must not decide how the POINT
// elements next to it are multiplied.
TEST(GemmNumeric, EmptyNestedElementGivesNoProduct) {
  // A is 1 × 2. Its first element is an empty 1 × 1 POINT matrix and its second holds 2.
  HsmxPtr A(ruk_hsmx_new(1, 2, 2, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  A->ptr[1] = 1;
  A->ptr[2] = 2;
  A->h[0] = ruk_hsmx_new(1, 1, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  A->h[1] = zt::psmx_of(1, 1, {{0, 0, 2}}).release();
  HsmxPtr B(ruk_hsmx_new(2, 1, 2, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  // B is 2 × 1 with both elements in its single column: 3 in row 0 and 4 in row 1.
  B->ptr[1] = 2;
  B->idx[1] = 1;
  B->h[0] = zt::psmx_of(1, 1, {{0, 0, 3}}).release();
  B->h[1] = zt::psmx_of(1, 1, {{0, 0, 4}}).release();
  HsmxPtr C(ruk_hsmx_new(1, 1, 1, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  C->ptr[1] = 1;
  C->h[0] = zt::psmx_of(1, 1, {{0, 0, 1}}).release();
  // This check confirms the case is live: the empty element must not read as POINT, while its
  // neighbours are POINT.
  ASSERT_FALSE(IS_ELEMENT_TYPE_POINT(A->h[0]->matinfo));
  for (int ta = 0; ta < 2; ++ta) {
    HsmxPtr Ci(ruk_hsmx_copy(C.get()));
    // For ta = 1 the transposed A is passed, so op(A) is the same 1 × 2 matrix in both iterations.
    HsmxPtr Ai(ta ? ruk_hsmx_transpose(A.get()) : ruk_hsmx_copy(A.get()));
    ASSERT_EQ(ruk_hsmx_gemm_numeric(Ai.get(), B.get(), Ci.get(), ta, 0, 1.0, 2.5), 0);
    // Only A(0,1)·B(1,0) = 2·4 = 8 contributes, plus 2.5 times the starting 1, giving 10.5.
    EXPECT_EQ(Ci->h[0]->d[0], 2 * 4 + 2.5);
  }
}

// An m x n matrix without elements: its element-type field reads BLOCK.
HsmxPtr empty_hsmx(int m, int n) {
  return HsmxPtr(ruk_hsmx_new(m, n, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
}

TEST(GemmNumeric, EmptyOperandAppliesOnlyBetaByCsOwnType) {
  std::mt19937 rng(3);
  for (int depth = 1; depth <= 2; ++depth)
    for (matinfo_t leaf : {POINT, BLOCK}) {
      RandomSpec desc;
      desc.depth = depth;
      desc.leaf = leaf;
      desc.min_elems = 2;
      desc.max_elems = 3;
      desc.density = 0.7;
      RandomHsmx C = zt::random_hsmx(rng, desc);
      const Dense c0 = C.dense();
      // A is m × 2 and B is 2 × n, both without elements, so the product is empty and only beta
      // applies: C becomes 2.5·c0.
      HsmxPtr A = empty_hsmx(C.A->m, 2), B = empty_hsmx(2, C.A->n);
      // B2 is nonempty, so the second call covers an empty left operand against a stored right
      // operand.
      HsmxPtr B2 = HsmxPtr(ruk_hsmx_copy(C.A.get()));  // nonempty, while A is empty
      // The written flag is cleared so the first call can be seen to set it.
      C.A->matinfo &= ~HSM_WRITTEN;
      ASSERT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.A.get(), 0, 0, 1.0, 2.5), 0);
      EXPECT_TRUE(zt::dense_equal(C.dense(), zt::dense_scaled(c0, 2.5)));
      EXPECT_FALSE(IS_ELEMENT_CLEAN(C.A->matinfo));
      HsmxPtr A2 = empty_hsmx(C.A->m, C.A->m);
      // With alpha -1 and an empty A, only beta -1 applies: 2.5·c0 becomes -2.5·c0.
      ASSERT_EQ(ruk_hsmx_gemm_numeric(A2.get(), B2.get(), C.A.get(), 0, 0, -1.0, -1.0), 0);
      EXPECT_TRUE(zt::dense_equal(C.dense(), zt::dense_scaled(c0, -2.5)));
    }
}

TEST(GemmNumeric, MismatchedOperandsAreRefused) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), C = hblock_of_points({1, 1, 1, 1});
  // B has 3 rows, while A has 2 columns.
  HsmxPtr B(ruk_hsmx_new(3, 2, 0, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), -1);
  EXPECT_NE(out.take().find("Precondition failed: colsA == rowsB"), std::string::npos);
  // C keeps its starting 1.0 after the refused call.
  EXPECT_EQ(C->h[0]->d[0], 1.0);
}

TEST(GemmNumeric, TripletStorageIsRefused) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), B = hblock_of_points({1, 2, 3, 4}), C = hblock_of_points({1, 1, 1, 1});
  // The triplet storage flag is OR-ed into B's flags, so the compressed-storage check must fail.
  B->matinfo |= HSM_STORAGE_TYPE_TRIPLET;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), -1);
  EXPECT_TRUE(zt::reports_check(out.take(), "IS_STORAGE_TYPE_COMPRESSED(B->matinfo)", "ruk_hsmx_gemm_numeric.cpp"));
}

// Nested blocks that do not fit fail the block product; every level reports it.
TEST(GemmNumeric, FailingElementProductIsReportedAndReturned) {
  // Builds a 1 × 1 HBLOCK holding a 1 × 1 BLOCK matrix whose only block is an m × n dense array,
  // with all levels marked as written.
  auto one_block = [](int m, int n) {
    hsmx* X = ruk_hsmx_new(1, 1, 1, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
    X->ptr[1] = 1;
    X->dd[0] = ruk_dns_new(m, n, nullptr, 0);
    X->dd[0]->matinfo |= HSM_WRITTEN;
    X->matinfo |= HSM_WRITTEN;
    HsmxPtr H(ruk_hsmx_new(1, 1, 1, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
    H->ptr[1] = 1;
    H->h[0] = X;
    return H;
  };
  // At block level, A's 2 × 2 block times B's 3 × 2 block has inner sizes 2 and 3, which cannot be
  // multiplied.
  HsmxPtr A = one_block(2, 2), B = one_block(3, 2), C = one_block(2, 2);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), -1);
  const std::string text = out.take();
  // The failure is reported both by the block kernel and by the HBLOCK level above it.
  EXPECT_TRUE(zt::reports_check(text, "rr == 0", "ruk_hsmx_gemm_numeric.cpp"));
  EXPECT_TRUE(zt::reports_check(text, "rr == 0", "ruk_bsmx_gemm_numeric.cpp"));
}

TEST(GemmNumeric, NullNestedElementIsRefused) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), B = hblock_of_points({1, 2, 3, 4}), C = hblock_of_points({1, 1, 1, 1});
  // The element is set aside and put back after the call, so the owning pointer can still free it.
  hsmx* kept = C->h[2];
  C->h[2] = nullptr;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), -1);
  EXPECT_TRUE(zt::reports_check(out.take(), "c != NULL", "ruk_hsmx_gemm_numeric.cpp"));
  C->h[2] = kept;
}

TEST(GemmNumeric, HblockKernelRefusesAlphaZero) {
  HsmxPtr A = hblock_of_points({1, 2, 3, 4}), C = hblock_of_points({1, 1, 1, 1});
  zt::StdoutCapture out;
  // The HBLOCK kernel is called directly, bypassing the public entry point, which handles alpha 0
  // by scaling alone as the tests above show.
  EXPECT_EQ(ruk_hsmx_gemm_numeric_(A.get(), A.get(), C.get(), 0, 0, 0.0, 1.0), -1);
  EXPECT_TRUE(zt::reports_check(out.take(), "alpha != ZERO", "ruk_hsmx_gemm_numeric.cpp"));
}

// Every allocation the HBLOCK kernel makes may fail: -1, C's pattern intact,
// nothing leaked; each way of every case.
TEST(GemmNumeric, HblockAllocationFailuresLeakNothing) {
  std::mt19937 rng(11);
  RandomSpec desc;
  desc.depth = 2;
  desc.leaf = BLOCK;
  desc.min_elems = 2;
  desc.max_elems = 3;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (double dC : {1.0, 0.2}) {
        Operands o = random_operands(rng, desc, ta, tb, 0.8, 0.8, dC);
        // C's column pointers are recorded before the failures, to show afterwards that no failed
        // run changed C's pattern.
        const std::vector<int> ptr(o.C.A->ptr, o.C.A->ptr + o.C.A->n + 1);
        const int tried = zt::for_each_allocation_failure(
            [&] {
              // StdoutCapture absorbs each failed run's report.
              zt::StdoutCapture quiet;
              return ruk_hsmx_gemm_numeric(o.A.A.get(), o.B.A.get(), o.C.A.get(), ta, tb, 1.0, 1.0);
            },
            [](int rr) { EXPECT_NE(rr, 0); });
        EXPECT_GT(tried, 0);
        // After every injected failure, C's column pointers must match the snapshot.
        EXPECT_EQ(std::vector<int>(o.C.A->ptr, o.C.A->ptr + o.C.A->n + 1), ptr);
      }
}

}  // namespace
