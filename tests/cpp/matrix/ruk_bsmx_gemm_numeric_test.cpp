// The BLOCK kernel and leaf: the clean/written rule on C's blocks, the choice
// between the two ways at its boundary, non-square blocks, blocks without
// rows or inner extent, mismatched blocks and allocation failures.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "ruk_scratch.h"
#include "support/alloc_failures.h"
#include "support/hsmx_product_support.h"

namespace {

using zt::BlockElem;
using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

// A(0,0) = [1;2], A(0,1) = I2, B(0,0) = [3 4], B(1,0) = [5 6; 7 8]: C(0,0) of
// A B is [8 10; 13 16]; A has no row 1, so C(1,0) receives nothing.
struct TwoProducts {
  // Blocks are listed as row, column, row count, column count and values stored column by column,
  // so B(1,0) = {5, 7, 6, 8} is [5 6; 7 8].
  HsmxPtr A = zt::bsmx_of(2, 2, {{0, 0, 2, 1, {1, 2}}, {0, 1, 2, 2, {1, 0, 0, 1}}});
  HsmxPtr B = zt::bsmx_of(2, 1, {{0, 0, 1, 2, {3, 4}}, {1, 0, 2, 2, {5, 7, 6, 8}}});
};

TEST(BsmxGemmNumeric, CleanBlockIsOverwrittenThenAccumulated) {
  TwoProducts p;
  // The trailing false marks each block clean; both blocks are filled with values that must not
  // survive a product.
  HsmxPtr C = zt::bsmx_of(2, 1, {{0, 0, 2, 2, {99, 99, 99, 99}, false}, {1, 0, 1, 2, {77, 77}, false}});
  C->matinfo &= ~HSM_WRITTEN;
  // C(0,0) is clean, so the product overwrites it and beta 2 never multiplies the 99s, giving [8
  // 10; 13 16], or {8, 13, 10, 16} by columns. C(1,0) receives no product, so it stays 77 and
  // stays clean.
  ASSERT_EQ(ruk_hsmx_gemm_numeric(p.A.get(), p.B.get(), C.get(), 0, 0, 1.0, 2.0), 0);
  EXPECT_EQ(zt::block_values(C->dd[0]), (std::vector<double>{8, 13, 10, 16}));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->dd[0]->matinfo));
  EXPECT_EQ(zt::block_values(C->dd[1]), (std::vector<double>{77, 77}));
  EXPECT_TRUE(IS_ELEMENT_CLEAN(C->dd[1]->matinfo));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
}

TEST(BsmxGemmNumeric, BetaOnWrittenBlocksOnly) {
  struct Row {
    double beta;
    std::vector<double> first, second;
    bool second_written;
  };
  // All C blocks are written, so beta scales them even where no product arrives. For beta 3, 3·[1
  // 1; 1 1] + [8 10; 13 16] gives {11, 16, 13, 19} and C(1,0) becomes {3, 6}. For beta 0, C(1,0)
  // becomes zero and clean.
  const Row rows[] = {
      {0.0, {8, 13, 10, 16}, {0, 0}, false},
      {3.0, {11, 16, 13, 19}, {3, 6}, true},
      {-1.0, {7, 12, 9, 15}, {-1, -2}, true},
      {1.0, {9, 14, 11, 17}, {1, 2}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("beta " + std::to_string(r.beta));
    TwoProducts p;
    HsmxPtr C = zt::bsmx_of(2, 1, {{0, 0, 2, 2, {1, 1, 1, 1}}, {1, 0, 1, 2, {1, 2}}});
    ASSERT_EQ(ruk_hsmx_gemm_numeric(p.A.get(), p.B.get(), C.get(), 0, 0, 1.0, r.beta), 0);
    EXPECT_EQ(zt::block_values(C->dd[0]), r.first);
    EXPECT_EQ(zt::block_values(C->dd[1]), r.second);
    EXPECT_EQ(!IS_ELEMENT_CLEAN(C->dd[1]->matinfo), r.second_written);
    EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
  }
}

// A BLOCK matrix over the given extents with the given elements (column by
// column) and random values.
HsmxPtr blocks(std::mt19937& rng, const std::vector<int>& rows, const std::vector<int>& cols,
               const std::vector<std::pair<int, int>>& at) {
  // Values are multiples of 1/8 in [-8, 8], so each one is exact in double.
  std::uniform_int_distribution<int> u(-64, 64);
  std::vector<BlockElem> els;
  for (auto [i, j] : at) {
    // Each block takes the extent of its block row and its block column.
    BlockElem e{i, j, rows[i], cols[j], {}};
    for (int t = 0; t < rows[i] * cols[j]; ++t) e.v.push_back(u(rng) / 8.0);
    els.push_back(e);
  }
  return zt::bsmx_of(static_cast<int>(rows.size()), static_cast<int>(cols.size()), els);
}

std::vector<Dims> extents(const std::vector<int>& sizes) {
  std::vector<Dims> ds(sizes.size());
  for (std::size_t t = 0; t < sizes.size(); ++t) ds[t].size = sizes[t];
  return ds;
}

// All elements of an m x n pattern, column by column.
std::vector<std::pair<int, int>> full(int m, int n) {
  std::vector<std::pair<int, int>> at;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) at.push_back({i, j});
  return at;
}

// The element counts put each product just on one side of the cost test; the
// values must not depend on the way taken. Blocks are not square.
TEST(BsmxGemmNumeric, BothWaysAtTheirBoundaryGiveTheDenseProduct) {
  // R, K and N are the block extents of C's rows, the inner dimension and C's columns.
  const std::vector<int> R = {2, 1}, K = {1, 3, 2}, N = {3, 2};
  struct Row {
    int ta, tb;
    std::vector<std::pair<int, int>> a, b;  // patterns of A and B as stored
    const char* what;
  };
  // C is always full: 4 elements.
  const Row table[] = {
      {1, 0, full(3, 2), {{0, 0}, {2, 1}}, "nnz(A) == nnz(B) + nnz(C): A transposed"},
      {1, 0, full(3, 2), {{1, 1}}, "nnz(A) one larger: B and C transposed"},
      {0, 1, {{0, 0}, {1, 2}}, full(2, 3), "nnz(B) == nnz(A) + nnz(C): B transposed"},
      {0, 1, {{0, 1}}, full(2, 3), "nnz(B) larger: A and C transposed"},
      {1, 1, {{0, 0}, {2, 1}}, {{0, 1}, {1, 2}}, "nnz(C) == nnz(A) + nnz(B): A and B transposed"},
      {1, 1, {{0, 0}, {2, 1}, {1, 1}}, {{0, 1}, {1, 2}}, "nnz(C) smaller: C transposed"},
  };
  std::mt19937 rng(5);
  for (const Row& r : table) {
    SCOPED_TRACE(r.what);
    const long nA = static_cast<long>(r.a.size()), nB = static_cast<long>(r.b.size()), nC = 4;
    // This mirrors the cost test between the two ways. In the first row, ta = 1: nA = 6 costs the
    // first way and nB + nC = 2 + 4 = 6 the second, a tie. In the second row, 6 against 1 + 4 = 5
    // picks the second way.
    const long first_cost = r.ta && r.tb ? nA + nB : r.ta ? nA : nB;
    const long second_cost = r.ta && r.tb ? nC : r.ta ? nB + nC : nA + nC;
    const bool tie = first_cost == second_cost, second = first_cost > second_cost;
    // Rows whose description has "==" must sit exactly on the tie; every other row must be one
    // element past it, taking the second way.
    EXPECT_TRUE(std::string(r.what).find("==") != std::string::npos ? tie : second);
    std::vector<std::pair<int, int>> a = r.a, b = r.b;
    // The patterns are written row-first in the table, so a stable sort by column puts them in the
    // column-by-column order blocks() expects.
    auto by_column = [](std::vector<std::pair<int, int>>& v) {
      std::stable_sort(v.begin(), v.end(), [](auto x, auto y) { return x.second < y.second; });
    };
    by_column(a);
    by_column(b);
    // When A is stored transposed, its block rows run over K and its columns over R; B is handled
    // the same way with K and N.
    const std::vector<int>& Ar = r.ta ? K : R;
    const std::vector<int>& Ac = r.ta ? R : K;
    const std::vector<int>& Br = r.tb ? N : K;
    const std::vector<int>& Bc = r.tb ? K : N;
    HsmxPtr A = blocks(rng, Ar, Ac, a), B = blocks(rng, Br, Bc, b), C = blocks(rng, R, N, full(2, 2));
    const Dense da = zt::to_dense(A.get(), extents(Ar), extents(Ac)),
                db = zt::to_dense(B.get(), extents(Br), extents(Bc)),
                dc = zt::to_dense(C.get(), extents(R), extents(N));
    // alpha and beta are chosen so that neither is 0 or 1, and the result must match the naive
    // dense product either way.
    ASSERT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), r.ta, r.tb, -0.37, 2.5), 0);
    EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), extents(R), extents(N)),
                               zt::naive_gemm(da, db, dc, r.ta, r.tb, -0.37, 2.5)));
  }
}

// Blocks without rows never reach BLAS; an empty inner extent gives zero.
TEST(BsmxGemmNumeric, BlocksWithoutRowsOrInnerExtent) {
  std::mt19937 rng(9);
  // Extent 0 gives block row 0 of A and C no rows, inner block 0 no extent, and block column 1 of
  // B and C no columns.
  const std::vector<int> R = {0, 2}, K = {0, 3}, N = {2, 0};
  HsmxPtr A = blocks(rng, R, K, full(2, 2)), B = blocks(rng, K, N, full(2, 2));
  // Every block of C is clean, so the expected result uses beta 0: the 5s in C(1,0) are
  // overwritten, not kept by beta 1.
  HsmxPtr C = zt::bsmx_of(2, 2, {{0, 0, 0, 2, {}, false}, {1, 0, 2, 2, {5, 5, 5, 5}, false},
                                 {0, 1, 0, 0, {}, false}, {1, 1, 2, 0, {}, false}});
  const Dense want = zt::naive_gemm(zt::to_dense(A.get(), extents(R), extents(K)),
                                    zt::to_dense(B.get(), extents(K), extents(N)), Dense(2, 2), false, false, 1.0, 0.0);
  ASSERT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, 0, 1.0, 1.0), 0);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(C.get(), extents(R), extents(N)), want));

  // Only the inner extent 0 reaches C(1, 0): a clean block becomes zero.
  HsmxPtr A0 = blocks(rng, {2}, {0}, {{0, 0}}), B0 = blocks(rng, {0}, {2}, {{0, 0}});
  HsmxPtr C0 = zt::bsmx_of(1, 1, {{0, 0, 2, 2, {5, 5, 5, 5}, false}});
  ASSERT_EQ(ruk_hsmx_gemm_numeric(A0.get(), B0.get(), C0.get(), 0, 0, 1.0, 1.0), 0);
  // The product over an empty inner extent still counts as a write: the clean block becomes zero
  // and is marked written.
  EXPECT_EQ(zt::block_values(C0->dd[0]), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C0->dd[0]->matinfo));
}

TEST(BsmxGemmNumeric, MismatchedBlocksAreRefused) {
  // A is 2 x 2 and B is 3 x 2, so the inner extents disagree; with tb = 1, B's transpose is 2 x 3,
  // and the column check reports instead.
  HsmxPtr A = zt::bsmx_of(1, 1, {{0, 0, 2, 2, {1, 2, 3, 4}}});
  HsmxPtr B = zt::bsmx_of(1, 1, {{0, 0, 3, 2, {1, 2, 3, 4, 5, 6}}});
  HsmxPtr C = zt::bsmx_of(1, 1, {{0, 0, 2, 2, {9, 9, 9, 9}}});
  for (int tb = 0; tb < 2; ++tb) {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), 0, tb, 1.0, 1.0), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, tb ? "(st ? s->m : s->n) == N" : "(st ? s->n : s->m) == K",
                                  "ruk_bsmx_gemm_numeric.cpp"))
        << text;
    EXPECT_TRUE(zt::reports_check(text, "rr == 0", "ruk_hsmx_gemm_numeric.cpp")) << text;
    // The refusal comes before any block of C is written.
    EXPECT_EQ(zt::block_values(C->dd[0]), (std::vector<double>{9, 9, 9, 9}));
  }
}

TEST(BsmxGemmNumeric, KernelRefusesAlphaZero) {
  TwoProducts p;
  HsmxPtr C = zt::bsmx_of(2, 1, {{0, 0, 2, 2, {1, 1, 1, 1}}});
  zt::StdoutCapture out;
  // The kernel itself checks alpha, apart from the wrapper that calls it.
  EXPECT_EQ(ruk_bsmx_gemm_numeric_(p.A.get(), p.B.get(), C.get(), 0, 0, 0.0, 1.0), -1);
  EXPECT_TRUE(zt::reports_check(out.take(), "alpha != ZERO", "ruk_bsmx_gemm_numeric.cpp"));
}

// A caller's marker may hold anything: the leaf sets it up itself.
TEST(BsmxGemmNumeric, LeafWithCallersMarker) {
  TwoProducts p;
  HsmxPtr C = zt::bsmx_of(2, 1, {{0, 0, 2, 2, {1, 1, 1, 1}}, {1, 0, 1, 2, {1, 2}}});
  // The marker starts with stale values, and the result must equal a normal beta 1 accumulation:
  // [1 1; 1 1] + [8 10; 13 16], with C(1,0) untouched.
  std::vector<int> work = {7, 0};
  ASSERT_EQ(ruk_bsmx_ceqcpaxb(p.A.get(), p.B.get(), C.get(), 0, 0, 0, 1.0, 1.0, work.data()), 0);
  EXPECT_EQ(zt::block_values(C->dd[0]), (std::vector<double>{9, 14, 11, 17}));
  EXPECT_EQ(zt::block_values(C->dd[1]), (std::vector<double>{1, 2}));
}

TEST(BsmxGemmNumeric, AllocationFailuresLeakNothing) {
  const std::vector<int> R = {2, 1}, K = {1, 3, 2}, N = {3, 2};
  std::mt19937 rng(13);
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb)
      for (bool sparse_c : {false, true}) {
        const std::vector<int>& Ar = ta ? K : R;
        const std::vector<int>& Ac = ta ? R : K;
        const std::vector<int>& Br = tb ? N : K;
        const std::vector<int>& Bc = tb ? K : N;
        HsmxPtr A = blocks(rng, Ar, Ac, full(static_cast<int>(Ar.size()), static_cast<int>(Ac.size())));
        HsmxPtr B = blocks(rng, Br, Bc, full(static_cast<int>(Br.size()), static_cast<int>(Bc.size())));
        // A sparse C has only block (1,0), so products aimed at the missing C blocks are also
        // covered.
        HsmxPtr C = blocks(rng, R, N, sparse_c ? std::vector<std::pair<int, int>>{{1, 0}} : full(2, 2));
        const int tried = zt::for_each_allocation_failure(
            [&] {
              zt::StdoutCapture quiet;
              ruk_scratch_release();  // the kept work lists would spare their allocations
              return ruk_hsmx_gemm_numeric(A.get(), B.get(), C.get(), ta, tb, 1.0, 1.0);
            },
            [](int rr) { EXPECT_NE(rr, 0); });
        EXPECT_GT(tried, 0);
      }
}

}  // namespace
