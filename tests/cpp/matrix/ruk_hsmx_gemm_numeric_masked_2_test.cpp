// The second masked form against the dense product masked to C's stored
// elements and against the masked product, in both loop orders of its dense
// block kernels, and its refusals, empty operands and allocation failures.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ruk_hsmx_gemm_masked_cases.h"
#include "ruk_scratch.h"
#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_values.h"
#include "support/support.h"

namespace {

using zt::Dense;
using zt::HsmxPtr;
using zt::Operands;
using zt::RandomSpec;

// These are the parameters of one instantiation: how deep the nesting goes and the element type at
// the bottom.
struct Level {
  int depth;
  matinfo_t leaf;
};

class SecondForm : public ::testing::TestWithParam<Level> {};

// Loop order the top-level BLOCK kernel takes: 1 row order, 0 column order.
int order_of(const Operands& o, int ta) {
  // The inner extent of op(A) is m when A is transposed and n otherwise. B's m is its inner extent
  // only when B is not transposed, which is why the counting below skips tb.
  return ruk_masked_2_row_order(o.A.A->nnz, ta ? o.A.A->m : o.A.A->n, o.B.A->nnz, o.B.A->m);
}

TEST_P(SecondForm, MatchesDenseAndMaskedProductInBothLoopOrders) {
  const Level lv = GetParam();
  std::mt19937 rng(4242 + 5 * lv.depth + (lv.leaf == POINT));
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  int orders[2] = {0, 0};
  // Both transposed is skipped here; that case is refused, as BothTransposedIsRefusedAfterBeta
  // shows.
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb) {
      if (ta && tb) continue;
      // A denser than B per inner index, then sparser: forces each loop order.
      for (const auto& d : {std::pair<double, double>{0.9, 0.15}, std::pair<double, double>{0.15, 0.9},
                            std::pair<double, double>{0.5, 0.5}})
        for (int rep = 0; rep < 4; ++rep) {
          const Operands o = zt::random_operands(rng, desc, ta, tb, d.first, d.second, 0.6);
          // Only depth 1 with untransposed B and non-empty operands is counted, since only there
          // does order_of see the top-level kernel's real inputs.
          if (lv.depth == 1 && !tb && o.A.A->nnz > 0 && o.B.A->nnz > 0) orders[order_of(o, ta)]++;
          for (double alpha : {1.0, -0.37})
            for (double beta : {0.0, 1.0, -1.0, 2.5}) {
              SCOPED_TRACE("trans " + std::to_string(ta) + std::to_string(tb) + " alpha " + std::to_string(alpha) +
                           " beta " + std::to_string(beta));
              // C and M start as identical copies, so the second form and the first masked form
              // can be compared on the same input.
              HsmxPtr C(ruk_hsmx_copy(o.C.A.get())), M(ruk_hsmx_copy(o.C.A.get()));
              ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(o.A.A.get(), o.B.A.get(), C.get(), ta, tb, alpha, beta), 0);
              ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(o.A.A.get(), o.B.A.get(), M.get(), ta, tb, alpha, beta), 0);
              const Dense got = zt::to_dense(C.get(), o.C.rows, o.C.cols);
              EXPECT_TRUE(zt::dense_near(got, zt::masked_reference(o, ta, tb, alpha, beta)));
              EXPECT_TRUE(zt::dense_near(got, zt::to_dense(M.get(), o.C.rows, o.C.cols)));
              // Any C that stores elements loses its clean flag after the product.
              if (C->nnz > 0) {
                EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
              }
            }
        }
    }
  // Both counters must be positive, so the density pairs did drive each loop order at least once.
  if (lv.depth == 1) {
    EXPECT_GT(orders[0], 0);
    EXPECT_GT(orders[1], 0);
  }
}

TEST_P(SecondForm, EqualsNumericProductOnTheFullPattern) {
  const Level lv = GetParam();
  std::mt19937 rng(99 + 5 * lv.depth);
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb) {
      if (ta && tb) continue;
      for (int rep = 0; rep < 4; ++rep) {
        // C's density is 0 because its pattern comes from ruk_hsmx_gemm_symbolic; o.C is used only
        // for its extents.
        const Operands o = zt::random_operands(rng, desc, ta, tb, 0.6, 0.5, 0.0);
        HsmxPtr C1(ruk_hsmx_gemm_symbolic(o.A.A.get(), o.B.A.get(), ta, tb));
        ASSERT_NE(C1, nullptr);
        HsmxPtr C2(ruk_hsmx_copy(C1.get()));
        // With beta 0 on the full symbolic pattern there is nothing to mask, so the masked form
        // must equal the plain numeric product.
        ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(o.A.A.get(), o.B.A.get(), C1.get(), ta, tb, -2.0, 0.0), 0);
        ASSERT_EQ(ruk_hsmx_gemm_numeric(o.A.A.get(), o.B.A.get(), C2.get(), ta, tb, -2.0, 0.0), 0);
        EXPECT_TRUE(zt::dense_near(zt::to_dense(C1.get(), o.C.rows, o.C.cols),
                                   zt::to_dense(C2.get(), o.C.rows, o.C.cols)));
      }
    }
}

// Maps kept between calls: each call equals the one that makes its own maps
// bit for bit, new values in A and B included; a map is reused while its
// matrix is the same and replaced for another matrix.
TEST_P(SecondForm, KeptMapsGiveTheSameProduct) {
  const Level lv = GetParam();
  std::mt19937 rng(7 + 5 * lv.depth);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RandomSpec desc;
  desc.depth = lv.depth;
  desc.leaf = lv.leaf;
  desc.min_elems = 1;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb) {
      if (ta && tb) continue;
      Operands o = zt::random_operands(rng, desc, ta, tb, 0.6, 0.5, 0.6);
      // Operands are drawn again until all three store elements, so that maps are actually built
      // and used.
      while (o.A.A->nnz == 0 || o.B.A->nnz == 0 || o.C.A->nnz == 0)
        o = zt::random_operands(rng, desc, ta, tb, 0.6, 0.5, 0.6);
      // A2 has the same contents as A but is a different matrix; the third call passes it to force
      // the kept map to be replaced.
      HsmxPtr A2(ruk_hsmx_copy(o.A.A.get()));
      // The caller owns the kept maps and frees them after the three calls.
      ruk_a_to_at_map* maps[2] = {NULL, NULL};
      ruk_a_to_at_map* first[2] = {NULL, NULL};
      for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("trans " + std::to_string(ta) + std::to_string(tb) + " call " + std::to_string(call));
        hsmx* A = call < 2 ? o.A.A.get() : A2.get();
        // Call 1 refills A and B with new values but the same pattern, so a reused map must still
        // give identical bits.
        if (call == 1) {
          zt::fill_values(o.A.A.get(), [&] { return u(rng); });
          zt::fill_values(o.B.A.get(), [&] { return u(rng); });
        }
        HsmxPtr C(ruk_hsmx_copy(o.C.A.get())), K(ruk_hsmx_copy(o.C.A.get()));
        ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(A, o.B.A.get(), C.get(), ta, tb, -0.37, 2.5), 0);
        ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2_kept(A, o.B.A.get(), K.get(), ta, tb, -0.37, 2.5, maps), 0);
        // The value vectors are compared exactly and not within a tolerance.
        EXPECT_EQ(zt::to_dense(K.get(), o.C.rows, o.C.cols).v, zt::to_dense(C.get(), o.C.rows, o.C.cols).v);
        // A map is kept for A only when A is not transposed, and for B only when B is transposed.
        EXPECT_EQ(maps[0] != NULL, ta == 0);
        EXPECT_EQ(maps[1] != NULL, tb == 1);
        if (call == 0) {
          first[0] = maps[0];
          first[1] = maps[1];
        } else if (!ta) {
          // On every later call, map 0 refers to the current A. On call 1 it is also the very
          // object made by call 0, while on call 2 it refers to A2.
          EXPECT_EQ(maps[0]->mat, A);
          if (call == 1) {
            EXPECT_EQ(maps[0], first[0]);
          }
        }
        // B is the same matrix on all three calls, so its map is never replaced.
        if (tb) {
          EXPECT_EQ(maps[1], first[1]);
        }
      }
      ruk_a_to_at_map_free(maps[0]);
      ruk_a_to_at_map_free(maps[1]);
    }
}

// POINT leaves below nested levels add their products too.
INSTANTIATE_TEST_SUITE_P(Levels, SecondForm,
                         ::testing::Values(Level{1, BLOCK}, Level{2, BLOCK}, Level{2, POINT}, Level{3, BLOCK}));

TEST(SecondFormOrder, TieAfterIntegerDivisionTakesTheRowOrder) {
  // Row order is taken when nnzA / innerA >= nnzB / mB in integer division. For example, 6/3 = 2
  // against 4/2 = 2 is a tie, and 7/3 = 2 against 5/2 = 2 ties only after truncation; both give 1.
  // 5/3 = 1 against 2 gives 0, and 9/3 = 3 against 2 gives 1.
  EXPECT_EQ(ruk_masked_2_row_order(6, 3, 4, 2), 1);  // 2 vs 2
  EXPECT_EQ(ruk_masked_2_row_order(7, 3, 5, 2), 1);  // 2 vs 2 after truncation
  EXPECT_EQ(ruk_masked_2_row_order(5, 3, 4, 2), 0);  // 1 vs 2: A is walked
  EXPECT_EQ(ruk_masked_2_row_order(9, 3, 4, 2), 1);  // 3 vs 2
}

// Unlike the hsmx entry, the point entry is given all four transpose cases here, both transposed
// included, with at most 6 elements per extent.
TEST(SecondFormPointKernels, EveryCaseMatchesDenseThroughThePointEntry) {
  std::mt19937 rng(17);
  RandomSpec desc;
  desc.leaf = POINT;
  desc.min_elems = 1;
  desc.max_elems = 6;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (int rep = 0; rep < 5; ++rep) {
        const Operands o = zt::random_operands(rng, desc, ta, tb, 0.5, 0.5, 0.6);
        HsmxPtr C(ruk_hsmx_copy(o.C.A.get()));
        ASSERT_EQ(ruk_psmx_gemm_numeric_masked_2_(o.A.A.get(), o.B.A.get(), C.get(), ta, tb, 0.75, -1.0), 0);
        EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), o.C.rows, o.C.cols),
                                   zt::masked_reference(o, ta, tb, 0.75, -1.0)));
      }
}

TEST(SecondFormKernels, BothTransposedKernelsReadBsRowsThroughItsMap) {
  std::mt19937 rng(2024);
  for (int depth = 1; depth <= 2; ++depth)
    for (int rep = 0; rep < 4; ++rep) {
      RandomSpec desc;
      desc.depth = depth;
      desc.leaf = BLOCK;
      desc.min_elems = 1;
      const Operands o = zt::random_operands(rng, desc, 1, 1, 0.6, 0.6, 0.6);
      HsmxPtr C(ruk_hsmx_copy(o.C.A.get()));
      // The both-transposed kernels take B's map from the caller; depth 1 calls the BLOCK kernel
      // and depth 2 the nested kernel.
      ruk_a_to_at_map* mapB = ruk_a_to_at_map_new(o.B.A.get());
      ASSERT_NE(mapB, nullptr);
      const int rr = depth == 1 ? ruk_bsmx_gemm_kernel_masked_2_11(o.A.A.get(), o.B.A.get(), C.get(), 0.5, 2.0, mapB)
                                : ruk_hsmx_gemm_kernel_masked_2_11(o.A.A.get(), o.B.A.get(), C.get(), 0.5, 2.0, mapB);
      // The map is freed before the assertion so that a failing ASSERT, which leaves the test at
      // once, leaks nothing.
      ruk_a_to_at_map_free(mapB);
      ASSERT_EQ(rr, 0);
      EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), o.C.rows, o.C.cols), zt::masked_reference(o, 1, 1, 0.5, 2.0)));
    }
}

TEST(SecondFormKernels, MapOfAnotherMatrixIsRefused) {
  HsmxPtr A = zt::bsmx_of(1, 1, {{0, 0, 1, 1, {2.0}}});
  HsmxPtr B(ruk_hsmx_copy(A.get())), C(ruk_hsmx_copy(A.get()));
  ruk_a_to_at_map* mapB = ruk_a_to_at_map_new(B.get());
  zt::StdoutCapture out;
  // B's map is passed where A's is expected, so the check mapA->mat == A fails, the kernel returns
  // 1 and C keeps its copied value 2.0.
  EXPECT_EQ(ruk_bsmx_gemm_kernel_masked_2_00(A.get(), B.get(), C.get(), 1.0, 1.0, mapB), 1);
  EXPECT_TRUE(zt::reports_check(out.take(), "mapA != NULL && mapA->mat == A", "ruk_hsmx_gemm_numeric_masked_2.cpp"));
  ruk_a_to_at_map_free(mapB);
  EXPECT_EQ(C->dd[0]->d[0], 2.0);
}

TEST(SecondFormEdges, BetaZeroWithThreeContributionsIntoOneBlock) {
  // A's three blocks in row 0 meet B's three blocks in column 0, so three products add into C's
  // single 2 x 2 block. With beta 0, the old values 100 to 400 must not appear.
  HsmxPtr A = zt::bsmx_of(1, 3, {{0, 0, 2, 1, {1, 2}}, {0, 1, 2, 2, {3, 4, 5, 6}}, {0, 2, 2, 1, {-1, 7}}});
  HsmxPtr B = zt::bsmx_of(3, 1, {{0, 0, 1, 2, {1, 2}}, {1, 0, 2, 2, {1, 0, 0, 1}}, {2, 0, 1, 2, {3, -2}}});
  HsmxPtr C = zt::bsmx_of(1, 1, {{0, 0, 2, 2, {100, 200, 300, 400}}});
  const std::vector<zt::Dims> r{zt::Dims{2, false, {}}}, k{zt::Dims{1, false, {}}, zt::Dims{2, false, {}},
                                                           zt::Dims{1, false, {}}};
  const Dense want = zt::naive_gemm(zt::to_dense(A.get(), r, k), zt::to_dense(B.get(), k, r), Dense(2, 2), false,
                                    false, 1.5, 0.0);
  // This loop runs only once, with ta = 0.
  for (int ta = 0; ta < 1; ++ta) {
    ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(A.get(), B.get(), C.get(), 0, 0, 1.5, 0.0), 0);
    EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), r, r), want));
  }
}

TEST(SecondFormEdges, StoredElementWithoutMatchingInnerIndexKeepsBetaTimesOld) {
  // C(0, 1) pairs A's row 0 (inner 0) with B's column 1 (inner 1): no match.
  HsmxPtr A = zt::bsmx_of(1, 2, {{0, 0, 1, 1, {2.0}}});
  HsmxPtr B = zt::bsmx_of(2, 2, {{0, 0, 1, 1, {3.0}}, {1, 1, 1, 1, {4.0}}});
  HsmxPtr C = zt::bsmx_of(1, 2, {{0, 0, 1, 1, {1.0}}, {0, 1, 1, 1, {5.0}}});
  // C(0, 0) = 3 * 1 + 2 * 3 = 9. C(0, 1) has no matching inner index, so it stays at 3 * 5 = 15.
  ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(A.get(), B.get(), C.get(), 0, 0, 1.0, 3.0), 0);
  EXPECT_EQ(C->dd[0]->d[0], 9.0);
  EXPECT_EQ(C->dd[1]->d[0], 15.0);
}

TEST(SecondFormEdges, CleanBlockIsOverwrittenByItsFirstProduct) {
  HsmxPtr A = zt::bsmx_of(1, 1, {{0, 0, 1, 1, {2.0}}});
  HsmxPtr B = zt::bsmx_of(1, 1, {{0, 0, 1, 1, {3.0}}});
  // The false marks this block as clean, so its 77 is not kept: the first product overwrites it,
  // giving 2 * 3 = 6 instead of 77 * 1 + 6.
  HsmxPtr C = zt::bsmx_of(1, 1, {{0, 0, 1, 1, {77.0}, false}});
  ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), 0);
  EXPECT_EQ(C->dd[0]->d[0], 6.0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->dd[0]->matinfo));
}

TEST(SecondFormEdges, BothTransposedIsRefusedAfterBeta) {
  HsmxPtr A = zt::bsmx_of(1, 1, {{0, 0, 1, 1, {2.0}}});
  HsmxPtr C = zt::bsmx_of(1, 1, {{0, 0, 1, 1, {5.0}}});
  zt::StdoutCapture out;
  // Beta 0 has already been applied when the transpose pair is refused, so C ends up holding 0 and
  // still flagged clean.
  EXPECT_EQ(ruk_hsmx_gemm_numeric_masked_2(A.get(), A.get(), C.get(), 1, 1, 1.0, 0.0), 1);
  EXPECT_TRUE(zt::reports_check(out.take(), "rr == 0", "ruk_hsmx_gemm_numeric_masked_2.cpp"));
  EXPECT_EQ(C->dd[0]->d[0], 0.0);
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->dd[0]->matinfo));
}

TEST(SecondFormEdges, PointAIsRefusedAndCUnchanged) {
  HsmxPtr A = zt::psmx_of(2, 2, {{0, 0, 1.0}, {1, 1, 2.0}});
  HsmxPtr C = zt::psmx_of(2, 2, {{0, 0, 4.0}, {1, 1, 8.0}});
  zt::StdoutCapture out;
  // A POINT A is refused before beta is applied, so C keeps 4 and 8.
  EXPECT_EQ(ruk_hsmx_gemm_numeric_masked_2(A.get(), A.get(), C.get(), 0, 0, 1.0, 0.0), 1);
  EXPECT_TRUE(zt::reports_check(out.take(), "et != POINT", "ruk_hsmx_gemm_numeric_masked_2.cpp"));
  EXPECT_EQ(C->d[0], 4.0);
  EXPECT_EQ(C->d[1], 8.0);
}

// With an inner extent of 0 there are no products, so every stored value of C is just doubled by
// beta 2. Both forms agree.
TEST(SecondFormEdges, InnerDimensionZeroAppliesBetaOnly) {
  HsmxPtr A = zt::bsmx_of(2, 0, {}), B = zt::bsmx_of(0, 2, {});
  HsmxPtr At = zt::bsmx_of(0, 2, {}), Bt = zt::bsmx_of(2, 0, {});
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb) {
      if (ta && tb) continue;
      HsmxPtr C = zt::bsmx_of(2, 2, {{0, 0, 1, 2, {1, 2}}, {1, 1, 3, 1, {3, 4, 5}}});
      HsmxPtr M(ruk_hsmx_copy(C.get()));
      const hsmx* a = ta ? At.get() : A.get();
      const hsmx* b = tb ? Bt.get() : B.get();
      ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(a, b, C.get(), ta, tb, 1.0, 2.0), 0);
      ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(a, b, M.get(), ta, tb, 1.0, 2.0), 0);
      EXPECT_EQ(zt::block_values(C->dd[0]), (std::vector<double>{2, 4}));
      EXPECT_EQ(zt::block_values(C->dd[1]), (std::vector<double>{6, 8, 10}));
      EXPECT_EQ(zt::block_values(M->dd[1]), (std::vector<double>{6, 8, 10}));
    }
}

TEST(SecondFormEdges, EmptyNestedElementsGiveNoProduct) {
  // Nested 2 x 2 POINT/BLOCK-free matrices: one of A's elements stores nothing.
  auto nested = [](std::vector<zt::Cell> cells) { return zt::block_matrix({1, 2}, {2, 1}, cells); };
  auto nestedK = [](std::vector<zt::Cell> cells) { return zt::block_matrix({2, 1}, {1, 2}, cells); };
  auto nestedC = [](std::vector<zt::Cell> cells) { return zt::block_matrix({1, 2}, {1, 2}, cells); };
  HsmxPtr A(zt::hblock_matrix(2, 2, {{0, 0, nested({{0, 0}, {1, 1}})}, {1, 0, nested({})},
                                     {1, 1, nested({{1, 0}})}}));
  HsmxPtr B(zt::hblock_matrix(2, 2, {{0, 0, nestedK({{0, 1}})}, {1, 1, nestedK({})}, {0, 1, nestedK({{1, 0}})}}));
  HsmxPtr C(zt::hblock_matrix(2, 2, {{0, 0, nestedC({{0, 0}, {1, 1}})}, {1, 0, nestedC({})},
                                     {0, 1, nestedC({{0, 1}})}, {1, 1, nestedC({{1, 0}, {1, 1}})}}));
  // The nested extents are 1 and 2 for rows and 2 and 1 for the inner index, matching the block
  // sizes given to nested and nestedK.
  const zt::Dims r{0, true, {zt::Dims{1, false, {}}, zt::Dims{2, false, {}}}};
  const zt::Dims k{0, true, {zt::Dims{2, false, {}}, zt::Dims{1, false, {}}}};
  const std::vector<zt::Dims> R{r, r}, K{k, k};
  const Dense want = zt::masked(zt::naive_gemm(zt::to_dense(A.get(), R, K), zt::to_dense(B.get(), K, R),
                                               zt::to_dense(C.get(), R, R), false, false, 1.0, 0.5),
                                zt::pattern_mask(C.get(), R, R));
  HsmxPtr M(ruk_hsmx_copy(C.get()));
  ASSERT_EQ(ruk_hsmx_gemm_numeric_masked_2(A.get(), B.get(), C.get(), 0, 0, 1.0, 0.5), 0);
  ASSERT_EQ(ruk_hsmx_gemm_numeric_masked(A.get(), B.get(), M.get(), 0, 0, 1.0, 0.5), 0);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), R, R), want));
  EXPECT_TRUE(zt::dense_near(zt::to_dense(M.get(), R, R), want));
}

TEST(SecondFormEdges, AllocationFailuresReturnOneWithoutLeaks) {
  std::mt19937 rng(123);
  RandomSpec desc;
  desc.depth = 2;
  desc.leaf = BLOCK;
  desc.min_elems = 2;
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb) {
      if (ta && tb) continue;
      const Operands o = zt::random_operands(rng, desc, ta, tb, 0.7, 0.7, 0.7);
      HsmxPtr C(ruk_hsmx_copy(o.C.A.get()));
      // Runs with an injected allocation failure must return 1 and a complete run must return 0.
      // The count of runs must be positive.
      const int n = zt::check_allocation_failures(
          [&] {
            ruk_scratch_release();  // the kept work lists would spare their allocations
            return ruk_hsmx_gemm_numeric_masked_2(o.A.A.get(), o.B.A.get(), C.get(), ta, tb, 1.0, 1.0);
          },
          [](int r) { EXPECT_EQ(r, 1); }, [](int r) { EXPECT_EQ(r, 0); });
      EXPECT_GT(n, 0);
    }
}

}  // namespace
