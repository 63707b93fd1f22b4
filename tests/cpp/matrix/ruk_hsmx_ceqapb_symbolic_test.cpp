// Symbolic sum: union patterns against the dense OR, one-sided nested
// elements, element-type and shape mismatches, failure paths.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_symbolic.h"
#include "support/support.h"

namespace {

using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

// SRC is the source-file name that reports_check must find in a precondition report. TYPE_MISMATCH
// is the exact line printed when the element types of the operands differ, doubled colon included.
const char* const SRC = "ruk_hsmx_ceqapb_symbolic.cpp";
const char* const TYPE_MISMATCH = "Symbolic Addition: : Element-Type of A & B must be the same\n";

// Returns the row indices stored in column j, read from idx between ptr[j] and ptr[j + 1]. For
// PointColumnsMerge this is {0, 1, 3}, the sorted union of A's {0, 3} and B's {1, 3}.
std::vector<int> column(const hsmx* C, int j) { return std::vector<int>(C->idx + C->ptr[j], C->idx + C->ptr[j + 1]); }

// Counts the nonzero entries of a dense pattern. It gives the expected nnz of a flat POINT sum and
// the total of pattern entries a random case produced.
int count(const Dense& D) {
  int c = 0;
  for (double x : D.v) c += x != 0.0;
  return c;
}

TEST(HsmxCeqapbSymbolic, PointColumnsMerge) {
  HsmxPtr A(zt::point_matrix(4, 1, {{0, 0}, {3, 0}}));
  HsmxPtr B(zt::point_matrix(4, 1, {{1, 0}, {3, 0}}));
  HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
  ASSERT_TRUE(C);
  // Row 3 is stored in both operands but appears once in the sum, so nnz is 3 rather than 4.
  EXPECT_EQ(C->nnz, 3);
  EXPECT_EQ(column(C.get(), 0), (std::vector<int>{0, 1, 3}));
  // A symbolic sum only builds structure, so every stored value is zero.
  for (int k = 0; k < C->nnz; ++k) EXPECT_EQ(C->d[k], 0.0);
  // Exact equality shows the result carries no HSM_WRITTEN or structure flag, only type, order and
  // storage.
  EXPECT_EQ(C->matinfo, POINT | HSM_ELEMENT_ORDER_COLUMN_MAJOR | HSM_STORAGE_TYPE_COMPRESSED);
}

TEST(HsmxCeqapbSymbolic, TwoEmptyMatricesGiveAnEmptySum) {
  HsmxPtr A(ruk_hsmx_new(3, 2, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  HsmxPtr B(ruk_hsmx_new(3, 2, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
  ASSERT_TRUE(C);
  EXPECT_EQ(C->m, 3);
  EXPECT_EQ(C->n, 2);
  EXPECT_EQ(C->nnz, 0);
  // With nothing stored, the closing column pointer must still be set, and it must be 0.
  EXPECT_EQ(C->ptr[2], 0);
}

TEST(HsmxCeqapbSymbolic, EmptyOperandTakesTheOtherType) {
  // An empty matrix reads as BLOCK; it adds nothing to a POINT matrix.
  HsmxPtr A(ruk_hsmx_new(3, 1, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  HsmxPtr B(zt::point_matrix(3, 1, {{2, 0}}));
  // Both argument orders are run, since the empty operand may sit on either side.
  for (int swap = 0; swap < 2; ++swap) {
    HsmxPtr C(swap ? ruk_hsmx_ceqapb_symbolic(B.get(), A.get()) : ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
    ASSERT_TRUE(C);
    EXPECT_TRUE(IS_ELEMENT_TYPE_POINT(C->matinfo));
    EXPECT_EQ(column(C.get(), 0), (std::vector<int>{2}));
  }
}

TEST(HsmxCeqapbSymbolic, OneSidedNestedElementIsAZeroedStructureCopy) {
  // Element (2, 1) exists only in B and holds a written BLOCK matrix.
  HsmxPtr A2(zt::hblock_matrix(3, 2, {{0, 0, zt::block_matrix({2}, {1}, {{0, 0}})}}));
  HsmxPtr B(zt::hblock_matrix(3, 2, {{2, 1, zt::block_matrix({2, 1}, {3}, {{0, 0}, {1, 0}})},
                                     {0, 0, zt::block_matrix({2}, {1}, {})}}));
  HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A2.get(), B.get()));
  ASSERT_TRUE(C);
  ASSERT_EQ(C->nnz, 2);
  EXPECT_EQ(column(C.get(), 0), (std::vector<int>{0}));
  EXPECT_EQ(column(C.get(), 1), (std::vector<int>{2}));
  // Column 0 holds one element, so h[1] is the nested matrix at (2, 1) that only B has.
  const hsmx* e = C->h[1];
  ASSERT_EQ(e->nnz, 2);
  EXPECT_TRUE(IS_ELEMENT_TYPE_BLOCK(e->matinfo));
  // The copied element and each of its dense blocks lose HSM_WRITTEN, although B's were written.
  EXPECT_FALSE(e->matinfo & HSM_WRITTEN);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(e->dd[k]->m, k == 0 ? 2 : 1);
    EXPECT_EQ(e->dd[k]->n, 3);
    EXPECT_FALSE(e->dd[k]->matinfo & HSM_WRITTEN);
    // Every entry of each copied block is zero, while B's block keeps its 1.0, so the copy is deep
    // and zeroed.
    for (int t = 0; t < e->dd[k]->m * e->dd[k]->n; ++t) EXPECT_EQ(e->dd[k]->d[t], 0.0);
  }
  // B's own values stay.
  EXPECT_EQ(B->h[1]->dd[0]->d[0], 1.0);
}

TEST(HsmxCeqapbSymbolic, BlockBothSidesCopiesAsBlock) {
  HsmxPtr A(zt::block_matrix({2, 1}, {3}, {{0, 0}}));
  HsmxPtr B(zt::block_matrix({2, 1}, {3}, {{0, 0}, {1, 0}}));
  HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
  ASSERT_TRUE(C);
  ASSERT_EQ(C->nnz, 2);
  EXPECT_EQ(C->dd[0]->m, 2);
  EXPECT_EQ(C->dd[1]->m, 1);
  // A different pointer shows the dense block was allocated anew rather than shared with A.
  EXPECT_NE(C->dd[0], A->dd[0]);
  for (int k = 0; k < 2; ++k) EXPECT_FALSE(C->dd[k]->matinfo & HSM_WRITTEN);
}

// One family of random operands: its nesting depth, its leaf element type, and the element limit
// per dimension handed to RandomSpec.
struct SumCase {
  const char* name;
  int depth;
  matinfo_t leaf;
  int max_elems;
};

TEST(HsmxCeqapbSymbolic, RandomUnionsMatchTheDenseOr) {
  const SumCase cases[] = {{"POINT", 1, POINT, 8},          {"BLOCK", 1, BLOCK, 6},
                           {"two-level POINT", 2, POINT, 4}, {"two-level BLOCK", 2, BLOCK, 4},
                           {"three-level POINT", 3, POINT, 3}, {"three-level BLOCK", 3, BLOCK, 3}};
  // The fixed seed makes every run draw the same pairs.
  std::mt19937 rng(1214);
  std::uniform_real_distribution<double> density(0.1, 0.9);
  for (const SumCase& c : cases) {
    zt::RandomSpec desc;
    desc.depth = c.depth;
    desc.leaf = c.leaf;
    desc.max_elems = c.max_elems;
    long stored = 0;
    for (int t = 0; t < 40; ++t) {
      SCOPED_TRACE(std::string(c.name) + " pair " + std::to_string(t));
      // R and K are drawn once per pair and shared by A and B, so both operands have the same
      // extents at every level.
      std::vector<Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc);
      // Each operand gets its own density, so the union usually differs from either pattern.
      desc.density = density(rng);
      HsmxPtr A = zt::random_hsmx_for(rng, desc, R, K).A;
      desc.density = density(rng);
      HsmxPtr B = zt::random_hsmx_for(rng, desc, R, K).A;
      Dense expected = zt::boolean_or(zt::pattern_of(A.get(), R, K), zt::pattern_of(B.get(), R, K));
      HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
      ASSERT_TRUE(C);
      ASSERT_TRUE(zt::zero_pattern_invariants(C.get(), R, K, false));
      Dense got = zt::pattern_of(C.get(), R, K);
      EXPECT_TRUE(zt::dense_equal(got, expected));
      // Only a one-level POINT matrix stores one entry per pattern nonzero. With BLOCK leaves or
      // deeper nesting, one element covers many entries, so nnz cannot be compared to the count.
      if (c.depth == 1 && c.leaf == POINT) {
        EXPECT_EQ(C->nnz, count(expected));
      }
      stored += count(expected);
    }
    // Over 40 pairs, more than 100 pattern nonzeros must have been compared, so a case that drew
    // only near-empty operands fails.
    EXPECT_GT(stored, 100) << c.name;
  }
}

// A row with a check expects a one-line precondition report followed by the mismatch message. A
// row with nullptr expects the message alone; this happens when the first operand is HBLOCK.
TEST(HsmxCeqapbSymbolic, ElementTypeMismatch) {
  HsmxPtr P(zt::point_matrix(2, 1, {{0, 0}}));
  HsmxPtr Bk(zt::block_matrix({1, 1}, {1}, {{1, 0}}));
  HsmxPtr H(zt::hblock_matrix(2, 1, {{0, 0, zt::point_matrix(1, 1, {{0, 0}})}}));
  struct Row {
    const hsmx* A;
    const hsmx* B;
    const char* check;  // the failed precondition, or none
  } rows[] = {
      {P.get(), Bk.get(), "IS_ELEMENT_TYPE_POINT( B->matinfo )"},
      {Bk.get(), P.get(), "IS_ELEMENT_TYPE_BLOCK( B->matinfo )"},
      {P.get(), H.get(), "IS_ELEMENT_TYPE_POINT( B->matinfo )"},
      {H.get(), P.get(), nullptr},
      {H.get(), Bk.get(), nullptr},
  };
  for (const Row& r : rows) {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqapb_symbolic(const_cast<hsmx*>(r.A), const_cast<hsmx*>(r.B)), nullptr);
    const std::string text = out.take();
    if (r.check) {
      EXPECT_TRUE(zt::reports_check(text, r.check, SRC)) << text;
      // The text after the first newline must be exactly the mismatch message, so the check report
      // takes exactly one line.
      EXPECT_EQ(text.substr(text.find('\n') + 1), TYPE_MISMATCH);
    } else {
      EXPECT_EQ(text, TYPE_MISMATCH);
    }
  }
}

TEST(HsmxCeqapbSymbolic, LeafKernelMessages) {
  HsmxPtr P(zt::point_matrix(2, 1, {{0, 0}}));
  HsmxPtr Q(zt::point_matrix(3, 1, {{0, 0}}));
  HsmxPtr R(zt::point_matrix(2, 1, {{1, 0}}));
  // OR-ing in the row-major flag makes R fail the leaf kernel's column-major order test.
  R->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psm_ceqapb_symbolic(P.get(), R.get()), nullptr);
    EXPECT_EQ(out.take(), "Symbolic Addition: Element-order must be Column Major\n");
  }
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psm_ceqapb_symbolic(P.get(), Q.get()), nullptr);
    EXPECT_EQ(out.take(), "Dimensions of matrices do not match\n");
  }
  HsmxPtr B1(zt::block_matrix({1, 1}, {1}, {{1, 0}}));
  HsmxPtr B2(zt::block_matrix({1, 1}, {1}, {{1, 0}}));
  // Freeing and nulling B2's only dense block leaves a stored element with no data behind it.
  ruk_dns_free(B2->dd[0]);
  B2->dd[0] = nullptr;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_bsm_ceqapb_symbolic(B1.get(), B2.get()), nullptr);
    // B1 and B2 store the same element, so the null block is met where both sides have it, and the
    // failing check is named.
    EXPECT_TRUE(zt::reports_check(out.take(), "Bdns != NULL", SRC));
  }
  // B3 stores (0, 0) while B2's null block sits at (1, 0). The null block is therefore met where
  // only B2 has an element, and the output must contain the dns addition error.
  HsmxPtr B3(zt::block_matrix({1, 1}, {1}, {{0, 0}}));
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_bsm_ceqapb_symbolic(B3.get(), B2.get()), nullptr);
    const std::string text = out.take();
    EXPECT_NE(text.find("Error in dns addition \n"), std::string::npos) << text;
  }
}

TEST(HsmxCeqapbSymbolic, NullNestedElement) {
  HsmxPtr A(zt::hblock_matrix(2, 1, {{0, 0, zt::point_matrix(1, 1, {{0, 0}})}}));
  // B's element (1, 0) exists only in B and holds no nested matrix, so the HBLOCK level fails and
  // reports its own error line.
  HsmxPtr B(zt::hblock_matrix(2, 1, {{1, 0, nullptr}}));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()), nullptr);
  const std::string text = out.take();
  EXPECT_NE(text.find("Error in hsmx addition \n"), std::string::npos) << text;
}

TEST(HsmxCeqapbSymbolic, Preconditions) {
  HsmxPtr P(zt::point_matrix(2, 2, {{0, 0}}));
  HsmxPtr Q(zt::point_matrix(3, 2, {{0, 0}}));
  HsmxPtr W(zt::point_matrix(2, 3, {{0, 0}}));
  HsmxPtr Rm(zt::point_matrix(2, 2, {{0, 0}}));
  // Each corrupted copy breaks exactly one precondition. Each row of the table names the
  // expression the report must quote.
  Rm->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
  HsmxPtr T(zt::point_matrix(2, 2, {{0, 0}}));
  T->matinfo |= HSM_STORAGE_TYPE_TRIPLET;
  struct Row {
    hsmx* A;
    hsmx* B;
    const char* check;
  } rows[] = {
      {nullptr, P.get(), "A != NULL"},
      {P.get(), nullptr, "B != NULL"},
      {Rm.get(), P.get(), "IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo )"},
      {P.get(), Rm.get(), "IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )"},
      {T.get(), P.get(), "IS_STORAGE_TYPE_COMPRESSED( A->matinfo )"},
      {P.get(), T.get(), "IS_STORAGE_TYPE_COMPRESSED( B->matinfo )"},
      {P.get(), Q.get(), "A->m == B->m"},
      {P.get(), W.get(), "A->n == B->n"},
  };
  for (const Row& r : rows) {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqapb_symbolic(r.A, r.B), nullptr);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, r.check, SRC)) << text;
  }
}

TEST(HsmxCeqapbSymbolic, AllocationFailuresLeakNothing) {
  std::mt19937 rng(11);
  for (int depth = 1; depth <= 3; ++depth) {
    zt::RandomSpec desc;
    desc.depth = depth;
    // Depth 2 uses POINT leaves and the other depths BLOCK, so the allocation failures reach both
    // leaf kernels below nested levels.
    desc.leaf = depth == 2 ? POINT : BLOCK;
    desc.min_elems = 2;
    desc.max_elems = 3;
    desc.density = 0.6;
    std::vector<Dims> R = zt::random_extents(rng, desc), K = zt::random_extents(rng, desc);
    HsmxPtr A = zt::random_hsmx_for(rng, desc, R, K).A;
    HsmxPtr B = zt::random_hsmx_for(rng, desc, R, K).A;
    // The first lambda runs the sum under each injected failure. The second requires a failed run
    // to return null. The third frees a result that did come back. More than one failing point
    // must be found.
    int failures = zt::check_allocation_failures([&] { return ruk_hsmx_ceqapb_symbolic(A.get(), B.get()); },
                                                 [](hsmx* C) { EXPECT_EQ(C, nullptr); },
                                                 [](hsmx* C) { ruk_hsmx_free(C); });
    EXPECT_GT(failures, 1) << depth;
  }
}

}  // namespace
