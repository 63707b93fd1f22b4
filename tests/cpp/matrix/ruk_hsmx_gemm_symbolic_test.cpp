// Symbolic product: patterns against the boolean dense product, the shape of
// each transpose case, block-size contradictions and failure paths.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmxt.h"
#include "ruk_inode.h"
#include "ruk_hsmx_symbolic.h"
#include "support/support.h"

namespace {

using zt::Cell;
using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

// Source file name that the reported checks are expected to carry.
const char* const SRC = "ruk_hsmx_gemm_symbolic.cpp";

// Row indices of column j, read from C's ptr and idx arrays.
std::vector<int> column(const hsmx* C, int j) { return std::vector<int>(C->idx + C->ptr[j], C->idx + C->ptr[j + 1]); }

// The 3 x 3 and 3 x 2 POINT operands of the worked example.
HsmxPtr example_A() { return HsmxPtr(zt::point_matrix(3, 3, {{0, 0}, {2, 0}, {1, 1}, {2, 2}})); }
// In the worked example, B(0,0) selects A's column 0 (rows 0 and 2) and B(2,1) selects A's column
// 2 (row 2). So C has columns {0,2} and {2}, 3 entries in all.
HsmxPtr example_B() { return HsmxPtr(zt::point_matrix(3, 2, {{0, 0}, {2, 1}})); }

TEST(HsmxGemmSymbolic, PointExample) {
  HsmxPtr A = example_A(), B = example_B();
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0));
  ASSERT_TRUE(C);
  EXPECT_EQ(C->m, 3);
  EXPECT_EQ(C->n, 2);
  EXPECT_EQ(C->nnz, 3);
  EXPECT_EQ(column(C.get(), 0), (std::vector<int>{0, 2}));
  EXPECT_EQ(column(C.get(), 1), (std::vector<int>{2}));
  // The whole flag word is compared, so the symbolic result carries no flag bit besides the POINT
  // type.
  EXPECT_EQ(C->matinfo, POINT);
  // The symbolic product only fills the pattern; every value is 0.
  for (int k = 0; k < C->nnz; ++k) EXPECT_EQ(C->d[k], 0.0);
}

TEST(HsmxGemmSymbolic, TransposedLeftOperandGivesTheSamePattern) {
  HsmxPtr A = example_A(), B = example_B();
  HsmxPtr At(ruk_hsmx_transpose(A.get()));
  // A's transpose is passed with transA = 1, so op(A) is the original A and the pattern must not
  // change.
  HsmxPtr C(ruk_hsmx_gemm_symbolic(At.get(), B.get(), 1, 0));
  ASSERT_TRUE(C);
  EXPECT_EQ(C->nnz, 3);
  EXPECT_EQ(column(C.get(), 0), (std::vector<int>{0, 2}));
  EXPECT_EQ(column(C.get(), 1), (std::vector<int>{2}));
}

TEST(HsmxGemmSymbolic, TransposedRightOperandHasShapeAmByBm) {
  // A 4 x 3, B 2 x 3: A B' is 4 x 2.
  HsmxPtr A(zt::point_matrix(4, 3, {{3, 0}, {0, 0}, {2, 1}, {1, 2}, {3, 2}}));
  HsmxPtr B(zt::point_matrix(2, 3, {{1, 0}, {0, 2}}));
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 1));
  ASSERT_TRUE(C);
  EXPECT_EQ(C->m, 4);
  EXPECT_EQ(C->n, 2);
  EXPECT_EQ(column(C.get(), 0), (std::vector<int>{1, 3}));
  EXPECT_EQ(column(C.get(), 1), (std::vector<int>{0, 3}));
  // A's column 0 is given with row 3 before row 0, but the product's rows must ascend.
  EXPECT_TRUE(zt::rows_ascend(C.get()));
}

// For every transpose case: op(A) is R x K and op(B) is K x C in element
// extents; the operands are stored transposed where the flag says so.
struct Case {
  // One random scenario per case: nesting and leaf type, element counts per extent, the lowest
  // operand density, how many products to draw, and a floor on the stored total.
  const char* name;
  int depth;
  matinfo_t leaf;
  int min_elems;
  int max_elems;
  double min_density;
  int count;
  long min_stored;  // the products must not be trivially empty
};

// Returns the number of stored scalars over all products.
long check_random_products(const Case& c, unsigned seed) {
  // Accumulates the number of nonzero entries in the expected boolean products.
  long stored = 0;
  std::mt19937 rng(seed);
  zt::RandomSpec desc;
  desc.depth = c.depth;
  desc.leaf = c.leaf;
  desc.min_elems = c.min_elems;
  desc.max_elems = c.max_elems;
  // Each operand's density is drawn uniformly from [min_density, 0.95).
  std::uniform_real_distribution<double> density(c.min_density, 0.95);
  for (int t = 0; t < c.count; ++t) {
    // The low two bits of t cycle through the four transpose cases. For example, t = 5 gives
    // transA = 1, transB = 0.
    const int transA = t & 1, transB = (t >> 1) & 1;
    SCOPED_TRACE(std::string(c.name) + " pair " + std::to_string(t));
    std::vector<Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc),
                      Cc = zt::random_extents(rng, desc);
    desc.density = density(rng);
    // A transposed operand is generated as K × R, so op(A) is R × K in every case.
    HsmxPtr A = transA ? zt::random_hsmx_for(rng, desc, K, R).A : zt::random_hsmx_for(rng, desc, R, K).A;
    desc.density = density(rng);
    HsmxPtr B = transB ? zt::random_hsmx_for(rng, desc, Cc, K).A : zt::random_hsmx_for(rng, desc, K, Cc).A;
    // opA and opB are the dense patterns of op(A) and op(B), transposed where the flag says so.
    Dense opA = transA ? zt::dense_transpose(zt::pattern_of(A.get(), K, R)) : zt::pattern_of(A.get(), R, K);
    Dense opB = transB ? zt::dense_transpose(zt::pattern_of(B.get(), Cc, K)) : zt::pattern_of(B.get(), K, Cc);

    HsmxPtr P(ruk_hsmx_gemm_symbolic(A.get(), B.get(), transA, transB));
    EXPECT_TRUE(P);
    // If the product is missing there is nothing to compare, so the loop stops and returns the
    // count so far.
    if (!P) return stored;
    const ::testing::AssertionResult ok = zt::zero_pattern_invariants(P.get(), R, Cc, true);
    EXPECT_TRUE(ok);
    if (!ok) return stored;
    Dense expected = zt::boolean_product(opA, opB);
    EXPECT_TRUE(zt::dense_equal(zt::pattern_of(P.get(), R, Cc), expected));
    // Each nonzero of the expected pattern counts once toward the stored total.
    for (double x : expected.v) stored += x != 0.0;
  }
  return stored;
}

TEST(HsmxGemmSymbolic, RandomPatternsMatchTheBooleanProduct) {
  // Each row gives name, depth, leaf, min and max elements, minimum density, product count and the
  // stored-total floor. The floor makes sure the products did not come out trivially empty.
  const Case cases[] = {
      {"POINT", 1, POINT, 0, 7, 0.1, 80, 300},
      {"BLOCK", 1, BLOCK, 0, 6, 0.1, 80, 1000},
      {"two-level POINT", 2, POINT, 1, 4, 0.4, 60, 600},
      {"two-level BLOCK", 2, BLOCK, 1, 4, 0.4, 60, 3000},
      {"two-level, empty extents", 2, POINT, 0, 3, 0.3, 60, 100},
      {"three-level POINT", 3, POINT, 1, 3, 0.5, 40, 800},
      {"three-level BLOCK", 3, BLOCK, 1, 3, 0.5, 40, 2000},
      {"three-level, empty extents", 3, BLOCK, 0, 3, 0.4, 40, 100},
  };
  // The seed advances per case, so each case draws its own stream.
  unsigned seed = 20261214;
  for (const Case& c : cases) EXPECT_GT(check_random_products(c, seed++), c.min_stored) << c.name;
}

// Two records alike at every level: sizes, flags, pattern, block sizes,
// block flags and values.
::testing::AssertionResult same_record(const hsmx* A, const hsmx* B) {
  // Headers are compared first; a mismatch there makes the deeper comparison meaningless.
  if (A->m != B->m || A->n != B->n || A->nnz != B->nnz || A->matinfo != B->matinfo)
    return ::testing::AssertionFailure() << "record " << A->m << "x" << A->n << " nnz " << A->nnz << " flags "
                                         << A->matinfo << " against " << B->m << "x" << B->n << " nnz " << B->nnz
                                         << " flags " << B->matinfo;
  if (!std::equal(A->ptr, A->ptr + A->n + 1, B->ptr) || !std::equal(A->idx, A->idx + A->nnz, B->idx))
    return ::testing::AssertionFailure() << "pattern";
  // Values are compared by element type: POINT scalars directly, BLOCK arrays with their sizes and
  // flags, and HBLOCK entries by recursing.
  for (int k = 0; k < A->nnz; ++k) switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        if (A->d[k] != B->d[k]) return ::testing::AssertionFailure() << "value " << k;
        break;
      case BLOCK: {
        const dns *a = A->dd[k], *b = B->dd[k];
        if (a->m != b->m || a->n != b->n || a->matinfo != b->matinfo ||
            !std::equal(a->d, a->d + a->m * a->n, b->d))
          return ::testing::AssertionFailure() << "block " << k;
        break;
      }
      case HBLOCK: {
        ::testing::AssertionResult r = same_record(A->h[k], B->h[k]);
        if (!r) return r << " in element " << k;
        break;
      }
    }
  return ::testing::AssertionSuccess();
}

// A block-diagonal factor: the product keeps the other operand's pattern and
// sizes, made without the builder, and is the record the builder makes
// (reached here through the transposed left operand, or D's place on the
// right untransposed).
TEST(HsmxGemmSymbolic, BlockDiagonalFactorKeepsTheOtherPattern) {
  std::mt19937 rng(515);
  int checked = 0;
  for (int depth = 1; depth <= 3; ++depth)
    for (matinfo_t leaf : {POINT, BLOCK})
      for (int rep = 0; rep < 8; ++rep) {
        SCOPED_TRACE("depth " + std::to_string(depth) + (leaf == POINT ? " POINT" : " BLOCK") + " rep " +
                     std::to_string(rep));
        zt::RandomSpec dd;
        dd.depth = depth;
        dd.leaf = leaf;
        dd.min_elems = 1;
        dd.max_elems = 5;
        // D is square, its diagonal is full and there is nothing off the diagonal. It is block
        // diagonal, so its transpose has the same pattern.
        dd.square = true;
        dd.full_diagonal = true;
        dd.density = 0.0;
        const zt::RandomHsmx D = zt::random_hsmx(rng, dd);
        zt::RandomSpec dx = dd;
        dx.square = false;
        dx.full_diagonal = false;
        dx.density = 0.5;
        const std::vector<Dims> other = zt::random_extents(rng, dx);
        // X has D's rows as its rows, so D X conforms. Y has D's rows as its columns, so Y D
        // conforms.
        HsmxPtr X = zt::random_hsmx_for(rng, dx, D.rows, other).A, Y = zt::random_hsmx_for(rng, dx, other, D.rows).A;
        // Draws with an empty X or Y are skipped, and only non-skipped draws are counted.
        if (X->nnz == 0 || Y->nnz == 0) continue;
        // D's transpose has D's pattern, so passing D with transA = 1 must produce the same record
        // as the untransposed product.
        HsmxPtr fast(ruk_hsmx_gemm_symbolic(D.A.get(), X.get(), 0, 0)),
            general(ruk_hsmx_gemm_symbolic(D.A.get(), X.get(), 1, 0));
        ASSERT_TRUE(fast && general);
        EXPECT_TRUE(same_record(fast.get(), general.get()));
        // The same check on the right: Y D^T against Y D.
        HsmxPtr fastR(ruk_hsmx_gemm_symbolic(Y.get(), D.A.get(), 0, 1)),
            generalR(ruk_hsmx_gemm_symbolic(Y.get(), D.A.get(), 0, 0));
        ASSERT_TRUE(fastR && generalR);
        EXPECT_TRUE(same_record(fastR.get(), generalR.get()));
        ++checked;
      }
  // At least 31 of the 48 draws must have been checked.
  EXPECT_GT(checked, 30);
}

TEST(HsmxGemmSymbolic, EmptyOperandGivesAnEmptyProductOfTheOtherType) {
  // A made empty reads as BLOCK; the product takes B's POINT type.
  HsmxPtr A(ruk_hsmx_new(2, 3, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  HsmxPtr B(zt::point_matrix(3, 2, {{0, 0}, {2, 1}}));
  for (int t = 0; t < 4; ++t) {
    const int transA = t & 1, transB = t >> 1;
    // Transposed copies are made only when a flag is set, so op(A) stays 2 × 3 and op(B) stays 3 ×
    // 2 in all four cases.
    HsmxPtr At(transA ? ruk_hsmx_transpose(A.get()) : nullptr), Bt(transB ? ruk_hsmx_transpose(B.get()) : nullptr);
    HsmxPtr C(ruk_hsmx_gemm_symbolic(transA ? At.get() : A.get(), transB ? Bt.get() : B.get(), transA, transB));
    ASSERT_TRUE(C) << t;
    EXPECT_EQ(C->m, 2);
    EXPECT_EQ(C->n, 2);
    EXPECT_EQ(C->nnz, 0);
    // The empty product is 2 × 2 and carries B's POINT type.
    EXPECT_EQ(C->matinfo, POINT);
  }
}

TEST(HsmxGemmSymbolic, EmptyNestedElementsDoNotDecideTheChildType) {
  // B's first element is an empty nested matrix (its field reads BLOCK); the
  // others hold POINT elements, so every child builder is POINT.
  hsmx* empty = ruk_hsmx_new(2, 1, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  // B's column 0 has the empty 2 × 1 matrix in row 0 and a 1 × 1 POINT in row 1.
  HsmxPtr B(zt::hblock_matrix(2, 1, {{0, 0, empty}, {1, 0, zt::point_matrix(1, 1, {{0, 0}})}}));
  // C(0,0) = A(0,0)·B(0,0) + A(0,1)·B(1,0). The first term has an empty factor, and the second is
  // a 2 × 1 times a 1 × 1 with an entry in row 1.
  HsmxPtr A(zt::hblock_matrix(1, 2, {{0, 0, zt::point_matrix(2, 2, {{0, 0}, {1, 1}})},
                                     {0, 1, zt::point_matrix(2, 1, {{1, 0}})}}));
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0));
  ASSERT_TRUE(C);
  ASSERT_EQ(C->nnz, 1);
  const hsmx* e = C->h[0];
  EXPECT_EQ(e->matinfo, POINT);
  EXPECT_EQ(e->m, 2);
  EXPECT_EQ(e->n, 1);
  EXPECT_EQ(column(e, 0), (std::vector<int>{1}));
}

TEST(HsmxGemmSymbolic, BlockRowSizeMismatch) {
  // Block row 0 of A holds a 2-row block in column 0 and a 3-row block in column 1.
  HsmxPtr A(zt::block_matrix({2, 1}, {1, 1}, {{0, 0}, {0, 1}}));
  hsmx* a = A.get();
  ruk_dns_free(a->dd[1]);
  // The second block is replaced by a 3 × 1 block, which contradicts the 2-row size of its block
  // row.
  a->dd[1] = ruk_dns_new(3, 1, nullptr, 0);
  HsmxPtr B(zt::block_matrix({1, 1}, {2, 2}, {{0, 0}, {1, 1}}));
  zt::StdoutCapture out;
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0));
  EXPECT_FALSE(C);
  // The whole output must be exactly this one line.
  EXPECT_EQ(out.take(), "mismatch in number of rows/cols\n");
}

TEST(HsmxGemmSymbolic, BlockColumnSizeMismatch) {
  // Element column 0 of the product collects B(0,0) (a 1 x 2 block) and then
  // B(1,0) (a 1 x 3 block) into the same nested column.
  HsmxPtr A(zt::hblock_matrix(1, 2, {{0, 0, zt::block_matrix({1}, {1}, {{0, 0}})},
                                     {0, 1, zt::block_matrix({1}, {1}, {{0, 0}})}}));
  HsmxPtr B(zt::hblock_matrix(2, 1, {{0, 0, zt::block_matrix({1}, {2}, {{0, 0}})},
                                     {1, 0, zt::block_matrix({1}, {3}, {{0, 0}})}}));
  {
    zt::StdoutCapture out;
    HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0));
    EXPECT_FALSE(C);
    const std::string text = out.take();
    // rfind at position 0 tests that the output starts with this message; the check report follows
    // it.
    EXPECT_EQ(text.rfind("mismatch in number of cols\n", 0), 0u) << text;
    EXPECT_TRUE(zt::reports_check(text, "Ch", SRC)) << text;
  }

  // A second call into one builder: the column sizes recorded by the first
  // product contradict those of the second.
  inode* rows = ruk_inode_new(1);
  inode* cols = ruk_inode_new(2);
  hsmxt* Ct = ruk_hsmxt_new_begin(BLOCK, 0, rows, cols);
  ASSERT_TRUE(Ct);
  HsmxPtr L(zt::block_matrix({1}, {1}, {{0, 0}}));
  HsmxPtr R1(zt::block_matrix({1}, {2, 2}, {{0, 0}, {0, 1}}));
  HsmxPtr R2(zt::block_matrix({1}, {3, 2}, {{0, 0}}));
  // A successful call returns the builder itself and records R1's column sizes.
  EXPECT_EQ(ruk_bsmx_gemm_symbolic_(L.get(), R1.get(), Ct), Ct);
  {
    zt::StdoutCapture out;
    // R2's first column has width 3 where R1 recorded 2, so the second call returns null.
    EXPECT_EQ(ruk_bsmx_gemm_symbolic_(L.get(), R2.get(), Ct), nullptr);
    EXPECT_EQ(out.take(), "mismatch in number of cols\n");
  }
  ruk_hsmxt_free(Ct);
}

TEST(HsmxGemmSymbolic, NestedSizeContradictionIsReportedThroughTheChild) {
  // Element row 0 of A holds nested matrices of 2 and 3 element rows.
  HsmxPtr A(zt::hblock_matrix(1, 2, {{0, 0, zt::point_matrix(2, 1, {{0, 0}})},
                                     {0, 1, zt::point_matrix(3, 1, {{2, 0}})}}));
  HsmxPtr B(zt::hblock_matrix(2, 2, {{0, 0, zt::point_matrix(1, 1, {{0, 0}})},
                                     {1, 1, zt::point_matrix(1, 1, {{0, 0}})}}));
  zt::StdoutCapture out;
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0));
  EXPECT_FALSE(C);
  EXPECT_EQ(out.take(), "mismatch in number of rows/cols\n");
}

TEST(HsmxGemmSymbolic, InnerNestedMismatchFailsInTheChild) {
  // A(0,0) has 2 element columns, B(0,0) 3 element rows.
  HsmxPtr A(zt::hblock_matrix(1, 1, {{0, 0, zt::point_matrix(1, 2, {{0, 0}})}}));
  HsmxPtr B(zt::hblock_matrix(1, 1, {{0, 0, zt::point_matrix(3, 1, {{0, 0}})}}));
  zt::StdoutCapture out;
  HsmxPtr C(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0));
  EXPECT_FALSE(C);
  const std::string text = out.take();
  EXPECT_TRUE(zt::reports_check(text, "A->n == B->m", SRC)) << text;
  EXPECT_TRUE(zt::reports_check(text, "Ch", SRC)) << text;
}

// Each row breaks exactly one precondition. For example, P (3 × 2) times Q (3 × 3) fails A->n ==
// B->m, since 2 ≠ 3.
TEST(HsmxGemmSymbolic, Preconditions) {
  HsmxPtr P(zt::point_matrix(3, 2, {{0, 0}}));
  HsmxPtr Q(zt::point_matrix(3, 3, {{0, 0}}));
  HsmxPtr Bk(zt::block_matrix({1, 1, 1}, {1, 1}, {{0, 0}}));
  HsmxPtr R(zt::point_matrix(2, 2, {{0, 0}}));
  HsmxPtr Rm(zt::point_matrix(3, 3, {{0, 0}}));
  // The row-major flag bit is OR-ed into Rm's flags.
  Rm->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
  HsmxPtr T(zt::point_matrix(3, 2, {{0, 0}}));
  T->matinfo |= HSM_STORAGE_TYPE_TRIPLET;
  struct Row {
    const hsmx* A;
    const hsmx* B;
    int ta, tb;
    const char* check;
  } rows[] = {
      {nullptr, P.get(), 0, 0, "A"},
      {P.get(), nullptr, 0, 0, "B"},
      {T.get(), P.get(), 0, 0, "IS_STORAGE_TYPE_COMPRESSED(A->matinfo)"},
      {P.get(), T.get(), 0, 0, "IS_STORAGE_TYPE_COMPRESSED(B->matinfo)"},
      {P.get(), Bk.get(), 1, 0, "GET_ELEMENT_TYPE(A->matinfo) == GET_ELEMENT_TYPE(B->matinfo)"},
      {Rm.get(), Q.get(), 0, 0, "IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo)"},
      {Q.get(), Rm.get(), 0, 0, "IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo)"},
      {P.get(), Q.get(), 0, 0, "A->n == B->m"},
      {Q.get(), R.get(), 1, 0, "A->m == B->m"},
      {Q.get(), R.get(), 0, 1, "A->n == B->n"},
      {Q.get(), P.get(), 1, 1, "A->m == B->n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.check);
    zt::StdoutCapture out;
    // Every row must return null and report its own check.
    hsmx* C = ruk_hsmx_gemm_symbolic(r.A, r.B, r.ta, r.tb);
    EXPECT_EQ(C, nullptr);
    ruk_hsmx_free(C);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, r.check, SRC)) << text;
  }
}

// Ct is built with 3 rows, so a 2-row operand fails the row check in the last row of the table.
TEST(HsmxGemmSymbolic, KernelPreconditions) {
  HsmxPtr P(zt::point_matrix(2, 2, {{0, 0}}));
  inode* rows = ruk_inode_new(3);
  inode* cols = ruk_inode_new(2);
  // A POINT builder of 3 rows and 2 columns.
  hsmxt* Ct = ruk_hsmxt_new_begin(POINT, 0, rows, cols);
  ASSERT_TRUE(Ct);
  struct Row {
    const hsmx* A;
    const hsmx* B;
    hsmxt* C;
    const char* check;
  } table[] = {
      {nullptr, P.get(), Ct, "A != NULL"},
      {P.get(), nullptr, Ct, "B != NULL"},
      {P.get(), P.get(), nullptr, "C != NULL"},
      {P.get(), P.get(), Ct, "C->rowtree->n == A->m"},
  };
  for (const Row& r : table) {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_gemm_symbolic_(r.A, r.B, r.C), nullptr);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, r.check, SRC)) << text;
  }
  ruk_hsmxt_free(Ct);
}

TEST(HsmxGemmSymbolic, ElementTypeFieldThreeIsAFailure) {
  HsmxPtr A(zt::point_matrix(2, 2, {{0, 0}}));
  HsmxPtr B(zt::point_matrix(2, 2, {{1, 1}}));
  // Setting every bit of the element-type field gives a value that is none of the valid types.
  A->matinfo |= HSM_ELEMENT_TYPE;
  B->matinfo |= HSM_ELEMENT_TYPE;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_gemm_symbolic(A.get(), B.get(), 0, 0), nullptr);
  EXPECT_TRUE(zt::reports_check(out.take(), "etA != (int)HSM_ELEMENT_TYPE", SRC));
  A->matinfo &= ~HSM_ELEMENT_TYPE;  // so that the values are freed
  B->matinfo &= ~HSM_ELEMENT_TYPE;
  A->matinfo |= POINT;
  B->matinfo |= POINT;
}

// Both operands are R × K; each transpose case picks a right operand that conforms.
TEST(HsmxGemmSymbolic, AllocationFailuresLeakNothing) {
  std::mt19937 rng(7);
  for (int depth = 1; depth <= 2; ++depth) {
    zt::RandomSpec desc;
    desc.depth = depth;
    desc.leaf = depth == 1 ? BLOCK : POINT;
    desc.min_elems = 2;
    desc.max_elems = 3;
    desc.density = 0.7;
    std::vector<Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc);
    HsmxPtr A = zt::random_hsmx_for(rng, desc, R, K).A;
    HsmxPtr B = zt::random_hsmx_for(rng, desc, R, K).A;
    for (int t = 0; t < 4; ++t) {
      const int transA = t & 1, transB = t >> 1;
      // (R x K) against (R x K): A B' and A' B conform; use A A' shapes for the rest.
      const hsmx* left = A.get();
      // In the (1,0) and (0,1) cases, B itself conforms. In (0,0) and (1,1) its transpose, K × R,
      // is used instead, so A·(B^T) and A^T·B both conform.
      const hsmx* right = (transA == transB) ? nullptr : B.get();
      HsmxPtr Bt;
      if (!right) {
        Bt.reset(ruk_hsmx_transpose(B.get()));
        right = Bt.get();
      }
      // The first callback expects null at every injected failure, and the second frees the
      // product of an undisturbed run.
      int failures = zt::check_allocation_failures(
          [&] { return ruk_hsmx_gemm_symbolic(left, right, transA, transB); },
          [](hsmx* C) { EXPECT_EQ(C, nullptr); }, [](hsmx* C) { ruk_hsmx_free(C); });
      // More than three allocation points must have been exercised in each case.
      EXPECT_GT(failures, 3) << depth << " " << t;
    }
  }
}

}  // namespace
