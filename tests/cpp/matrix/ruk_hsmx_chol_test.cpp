// Cholesky factors of symmetric hierarchical matrices against LAPACK's factor
// of the dense matrix, their refusals, and the block-diagonal forms.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix/ruk_hsmx_chol_fixtures.h"
#include "ruk_all.h"
#include "support/dense_support.h"
#include "support/hsmx_linalg_support.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_product_support.h"
#include "support/support.h"

using zt::Cell;
using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;
using namespace zt_chol;

// Each of the 40 trials builds a skyline pattern (one to five block columns, blocks of order one
// to three) and its matrix U0'U0. The factor of a skyline pattern stays inside the pattern. A
// Cholesky factor with a positive diagonal is unique, and U0's diagonal is at least 1.5, so the
// result must match both LAPACK's dense factor and U0 itself.
TEST(BsmxChol, SkylinePatternsGiveLapacksFactor) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    // The column count cycles 1, 2, 3, 4, 5 over the trials; trial 7, for example, gets n = 3.
    const int n = 1 + trial % 5;
    std::vector<int> sizes(n), start(n);
    for (int j = 0; j < n; ++j) {
      sizes[j] = 1 + static_cast<int>(rng() % 3);
      // start[j] is drawn from 0 .. j, so column j always reaches its diagonal block, and column 0
      // always starts at row 0.
      start[j] = static_cast<int>(rng() % (j + 1));
    }
    // spd_on takes the pattern into s.A, so the skyline record is owned from here on.
    Spd s = spd_on(skyline(sizes, start), sizes, rng);
    // HSM_BANDED is added to the symmetric and upper flags; the factor must still come out on this
    // path.
    s.A->matinfo |= HSM_BANDED;
    // A null result asks the routine to make the factor record itself; U owns what comes back.
    HsmxPtr U(ruk_hsmx_chol(s.A.get(), nullptr));
    ASSERT_NE(U, nullptr) << "trial " << trial;
    const Dense got = zt::to_dense(U.get(), s.dims, s.dims);
    EXPECT_TRUE(zt::dense_near(got, zt::dense_chol_upper(s.dense), 1e-12)) << "trial " << trial;
    EXPECT_TRUE(zt::dense_near(got, s.U0, 1e-12));
    // structure_flags keeps only the five structural bits, so other bits in matinfo cannot break
    // the comparison. The input's HSM_SYMMETRIC must be gone and HSM_TRIANGULAR set.
    EXPECT_EQ(structure_flags(U->matinfo), HSM_TRIANGULAR | UPPER);
    // U->ptr[j + 1] - 1 is the last stored block of column j, which in an upper pattern is the
    // diagonal block. Each of these blocks must carry the triangular upper flags too.
    for (int j = 0; j < n; ++j) EXPECT_EQ(structure_flags(U->dd[U->ptr[j + 1] - 1]->matinfo), HSM_TRIANGULAR | UPPER);
    // The input is left alone.
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(s.A.get(), s.dims, s.dims),
                                zt::masked(s.dense, zt::pattern_mask(s.A.get(), s.dims, s.dims))));
  }
}

// start {0, 0, 1} gives column 0 row 0, column 1 rows 0 and 1, and column 2 rows 1 and 2.
TEST(BsmxChol, GivenResultReceivesTheFactor) {
  std::mt19937 rng(12);
  const std::vector<int> sizes = {2, 1, 3};
  Spd s = spd_on(skyline(sizes, {0, 0, 1}), sizes, rng);
  // R shares A's pattern and gets its values zeroed, so anything left in it afterwards was written
  // by the factorisation.
  HsmxPtr R(ruk_hsmx_copy(s.A.get()));
  zt::fill_values(R.get(), 0.0);
  // Setting matinfo to plain BLOCK drops the symmetric and upper flags that the copy inherited.
  // The triangular upper flags checked below must therefore be set by the call.
  R->matinfo = BLOCK;
  EXPECT_EQ(ruk_hsmx_chol(s.A.get(), R.get()), R.get());
  EXPECT_TRUE(zt::dense_near(zt::to_dense(R.get(), s.dims, s.dims), s.U0, 1e-12));
  EXPECT_EQ(structure_flags(R->matinfo), HSM_TRIANGULAR | UPPER);
}

// start {0, 1, 2} leaves only the diagonal blocks, so the factor is the dense factor of each block
// on its own. The values are compared exactly, not to a tolerance.
TEST(BsmxChol, BlockDiagonalInputFactorsEachBlock) {
  std::mt19937 rng(13);
  const std::vector<int> sizes = {3, 2, 1};
  Spd s = spd_on(skyline(sizes, {0, 1, 2}), sizes, rng);
  HsmxPtr U(ruk_hsmx_chol(s.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  for (int j = 0; j < 3; ++j) {
    // The block is copied first because potrf factors in place, and A must stay unchanged. A
    // return of 0 is LAPACK's INFO for success.
    dns* B = ruk_dns_copy(s.A->dd[j]);
    ASSERT_EQ(ruk_dns_potrf(B, UPPER), 0);
    EXPECT_EQ(zt::values(B), zt::values(U->dd[j]));
    ruk_dns_free(B);
  }
}

// Two block columns of orders 2 and 3 with all three upper blocks give a 5 x 5 matrix. The
// off-diagonal and trailing blocks are checked against the block formulas, built from dense
// pieces.
TEST(BsmxChol, OneOffDiagonalBlockPerColumn) {
  std::mt19937 rng(14);
  const std::vector<int> sizes = {2, 3};
  Spd s = spd_on(skyline(sizes, {0, 0}), sizes, rng);
  HsmxPtr U(ruk_hsmx_chol(s.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  // U_01 = U_00^-T A_01; U_11 = chol(A_11 - U_01'U_01).
  const Dense A = s.dense;
  // Despite its name, U00 is the whole 5 x 5 factor; only its leading 2 x 2 part is copied into
  // Uii.
  const Dense U00 = zt::to_dense(U.get(), s.dims, s.dims);
  Dense Uii(2, 2), A01(2, 3), A11(3, 3);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) Uii.at(i, j) = U00.at(i, j);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) A01.at(i, j) = A.at(i, 2 + j);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) A11.at(i, j) = A.at(2 + i, 2 + j);
  // From A = U'U, the upper right block satisfies U_00' U_01 = A_01. It is therefore the
  // transposed inverse of U_00 times A_01.
  const Dense U01 = zt::dense_product(zt::dense_transpose(zt::dense_inverse(Uii)), A01);
  // naive_gemm(X, Y, C, true, false, alpha, beta) forms alpha X'Y + beta C. With -1 and 1 this is
  // the Schur complement A11 - U01'U01, whose factor is U_11.
  const Dense U11 = zt::dense_chol_upper(zt::naive_gemm(U01, U01, A11, true, false, -1.0, 1.0));
  for (int j = 0; j < 3; ++j) {
    // Columns 2 .. 4 of the factor are split at row 2: the first two rows are U_01 and the next
    // three are U_11.
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(U00.at(i, 2 + j), U01.at(i, j), 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(U00.at(2 + i, 2 + j), U11.at(i, j), 1e-12);
  }
}

// Column 2 holds rows 0 and 2 and column 1 rows 0 and 1: U_01' U_02 lands on
// block (1, 2), which the pattern lacks.
TEST(BsmxChol, FillOutsideThePatternIsRefused) {
  std::mt19937 rng(15);
  const std::vector<int> sizes = {1, 2, 2};
  // Blocks (0, 1) and (0, 2) are both stored, so row 0 of the factor links block columns 1 and 2.
  Spd s = spd_on(zt::block_matrix(sizes, sizes, {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {2, 2}}), sizes, rng);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_chol(s.A.get(), nullptr), nullptr);
  // The refusal returns null and prints the zero-based (row, column) of the first block the
  // pattern lacks.
  EXPECT_EQ(out.take(), "The Cholesky factor needs fill that the pattern lacks in block (1, 2)\n");
}

// A gap that needs no fill: only column 2 has a block in row 0.
TEST(BsmxChol, GapWithoutFillIsExact) {
  std::mt19937 rng(16);
  const std::vector<int> sizes = {2, 1, 2};
  // Column 1 shares no row with any other column, so no product lands outside the pattern, and the
  // factor matches LAPACK's.
  Spd s = spd_on(zt::block_matrix(sizes, sizes, {{0, 0}, {1, 1}, {0, 2}, {2, 2}}), sizes, rng);
  HsmxPtr U(ruk_hsmx_chol(s.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(U.get(), s.dims, s.dims), zt::dense_chol_upper(s.dense), 1e-12));
}

TEST(BsmxChol, NotPositiveDefiniteStopsAtThatStep) {
  std::mt19937 rng(17);
  const std::vector<int> sizes = {2, 2};
  // start {0, 1} stores only the two diagonal blocks, so the second block is factored on its own.
  Spd s = spd_on(skyline(sizes, {0, 1}), sizes, rng);
  // d[0] is the (0, 0) entry of the block. A negative leading entry makes that block fail potrf at
  // once, while the first block still factors.
  s.A->dd[1]->d[0] = -1.0;  // second diagonal block indefinite
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_chol(s.A.get(), nullptr), nullptr);  // made R freed (leak check)
  HsmxPtr R(ruk_hsmx_copy(s.A.get()));
  // With a given R, the call fails at the second block, after R has already received the first
  // block's factor.
  EXPECT_EQ(ruk_hsmx_chol(s.A.get(), R.get()), nullptr);
  // Both failures return null without printing anything.
  EXPECT_EQ(out.take(), "");
  dns* B = ruk_dns_copy(s.A->dd[0]);
  ASSERT_EQ(ruk_dns_potrf(B, UPPER), 0);
  EXPECT_EQ(zt::values(B), zt::values(R->dd[0]));  // the given R keeps the first step
  ruk_dns_free(B);
}

TEST(HsmxChol, Refusals) {
  std::mt19937 rng(18);
  const std::vector<int> sizes = {2};
  // One 2 x 2 block is enough for the flag checks. Each case restores the flag it removed, so the
  // next case starts from a valid input.
  Spd s = spd_on(skyline(sizes, {0}), sizes, rng);
  {
    zt::StdoutCapture out;
    // Without HSM_SYMMETRIC the call is refused without a message.
    s.A->matinfo &= ~HSM_SYMMETRIC;
    EXPECT_EQ(ruk_hsmx_chol(s.A.get(), nullptr), nullptr);
    s.A->matinfo |= HSM_SYMMETRIC;
    EXPECT_EQ(out.take(), "");
  }
  {
    zt::StdoutCapture out;
    // A symmetric matrix stored by its lower part is refused, with a printed message.
    s.A->matinfo &= ~UPPER;
    EXPECT_EQ(ruk_hsmx_chol(s.A.get(), nullptr), nullptr);
    s.A->matinfo |= UPPER;
    EXPECT_EQ(out.take(), "Lower triangular has not yet been implemented\n");
  }
  {
    zt::StdoutCapture out;
    // A POINT matrix with the symmetric upper flags: its element type is what gets it refused.
    HsmxPtr P(zt::point_matrix(2, 2, {{0, 0}, {1, 1}}));
    P->matinfo |= HSM_SYMMETRIC | UPPER;
    EXPECT_EQ(ruk_hsmx_chol(P.get(), nullptr), nullptr);
    EXPECT_EQ(ruk_bsmx_chol(P.get(), nullptr), nullptr);  // wrong element type: silent
    // ruk_hsmx_chol_ refuses the one-level BLOCK matrix as well. Only one message is printed
    // across these three calls.
    EXPECT_EQ(ruk_hsmx_chol_(s.A.get(), nullptr), nullptr);
    EXPECT_EQ(out.take(), "Not yet implemented\n");
  }
  {
    // A column without its diagonal block.
    HsmxPtr B(zt::block_matrix({1, 1}, {1, 1}, {{0, 0}, {0, 1}}));
    B->matinfo |= HSM_SYMMETRIC | UPPER;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_chol(B.get(), nullptr), nullptr);
    EXPECT_EQ(out.take(), "Missing diagonal element in column 1\n");
  }
}

TEST(BsmxChol, AllocationFailuresLeakNothing) {
  std::mt19937 rng(19);
  const std::vector<int> sizes = {2, 1, 2};
  Spd s = spd_on(skyline(sizes, {0, 0, 1}), sizes, rng);
  zt::StdoutCapture out;
  // The helper runs the call under its injected allocation failures, and every such run must give
  // null. The positive count shows the call was made to fail at least once. StdoutCapture swallows
  // the messages that the failures print.
  const int n = zt::for_each_allocation_failure([&] { return HsmxPtr(ruk_hsmx_chol(s.A.get(), nullptr)); },
                                                [](const HsmxPtr& U) { EXPECT_EQ(U, nullptr); });
  EXPECT_GT(n, 0);
}

// ---------------------------------------------------------------------------
// HBLOCK form: levels of units, elements BLOCK

// Students (level 0) in classes (level 1) in schools (level 2).
static Banded nested_three_levels(std::mt19937& rng) {
  // Classes 0 and 1 belong to school 0 and class 2 to school 1. Each student's school is derived
  // from its class, so the memberships nest and the factor needs no fill.
  const std::vector<int> school_of_class = {0, 0, 1};
  const std::vector<int> class_of_student = {0, 1, 1, 2, 2, 0};
  std::vector<int> school_of_student;
  // For example, student 3 is in class 2, and school_of_class[2] = 1, so student 3 is in school 1.
  for (int c : class_of_student) school_of_student.push_back(school_of_class[c]);
  // There are six students of orders {1, 2, 1, 2, 1, 1}, three classes of orders {2, 1, 1} and two
  // schools of orders {1, 2}. Only parents[i][j] with i < j is read, so the other entries stay
  // empty.
  return banded_two_level(rng, {{1, 2, 1, 2, 1, 1}, {2, 1, 1}, {1, 2}},
                          {{{}, class_of_student, school_of_student}, {{}, {}, school_of_class}, {{}, {}, {}}});
}

TEST(HsmxChol_, NestedLevelsGiveLapacksFactor) {
  // Five seeds, 51 .. 55, repeat the whole check with different values on the same pattern.
  for (unsigned seed = 51; seed < 56; ++seed) {
    std::mt19937 rng(seed);
    Banded b = nested_three_levels(rng);
    HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
    ASSERT_NE(U, nullptr);
    const Dense got = zt::to_dense(U.get(), b.dims, b.dims);
    EXPECT_TRUE(zt::dense_near(got, zt::dense_chol_upper(b.dense), 1e-12));
    EXPECT_TRUE(zt::dense_near(got, b.U0, 1e-12));
    EXPECT_EQ(structure_flags(U->matinfo), HSM_TRIANGULAR | UPPER);
    for (int j = 0; j < 3; ++j) {
      // Level elements are pushed column by column with the diagonal element last, so this is
      // element (j, j).
      const hsmx* D = U->h[U->ptr[j + 1] - 1];
      EXPECT_EQ(structure_flags(D->matinfo), HSM_SYMMETRIC | UPPER);  // as the factorisation leaves them
      // Inside the symmetric upper diagonal element, each diagonal block is now an upper
      // triangular factor.
      for (int k = 0; k < D->nnz; ++k) EXPECT_EQ(structure_flags(D->dd[k]->matinfo), HSM_TRIANGULAR | UPPER);
    }
    HsmxPtr R(ruk_hsmx_copy(b.A.get()));
    zt::fill_values(R.get(), 0.0);
    // The factor written into a given, zeroed copy must be bit-equal to the factor the routine
    // allocates itself.
    EXPECT_EQ(ruk_hsmx_chol(b.A.get(), R.get()), R.get());
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(R.get(), b.dims, b.dims), got));
  }
}

TEST(HsmxChol_, TwoLevelsOneParentEach) {
  std::mt19937 rng(57);
  // Four units of orders {2, 1, 3, 1} under two parents of orders {2, 1}; units 0 and 3 belong to
  // parent 0, and units 1 and 2 to parent 1.
  Banded b = banded_two_level(rng, {{2, 1, 3, 1}, {2, 1}}, {{{}, {0, 1, 1, 0}}, {{}, {}}});
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(U.get(), b.dims, b.dims), zt::dense_chol_upper(b.dense), 1e-12));
}

// Crossed memberships: students in classes and, independently, in schools.
// The factor needs class-school blocks that the pattern lacks: refused.
TEST(HsmxChol_, CrossedLevelsAreRefused) {
  std::mt19937 rng(58);
  // Students 0 .. 3 are in classes {0, 0, 1, 1} and schools {0, 1, 0, 1}. Student 1 links class 0
  // with school 1, but element (1, 2) stores only blocks (0, 0) and (1, 1). The message names the
  // element by its levels (1, 2), since a block inside that element can be at most (1, 1).
  Banded b = banded_two_level(rng, {{1, 1, 1, 1}, {1, 1}, {1, 1}},
                              {{{}, {0, 0, 1, 1}, {0, 1, 0, 1}}, {{}, {}, {0, 1}}, {{}, {}, {}}});
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_chol(b.A.get(), nullptr), nullptr);
  EXPECT_EQ(out.take(), "The Cholesky factor needs fill that the pattern lacks in block (1, 2)\n");
  // No class-school element at all: refused at the element level.
  Banded c = banded_two_level(rng, {{1, 1}, {1}, {1}}, {{{}, {0, 0}, {0, 0}}, {{}, {}, {-1}}, {{}, {}, {}}});
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_hsmx_chol(c.A.get(), nullptr), nullptr);
  EXPECT_EQ(out2.take(), "The Cholesky factor needs fill that the pattern lacks in block (1, 2)\n");
}

// A student in two classes makes U_01'U_01 reach off the diagonal of the
// block-diagonal class element: refused.
TEST(HsmxChol_, MultipleMembershipIsRefused) {
  std::mt19937 rng(59);
  // Two students and two classes, with student u in class u; level 0 has no parents above it.
  Banded b = banded_two_level(rng, {{1, 1}, {1, 1}}, {{{}, {0, 1}}, {{}, {}}});
  // Add the second membership of student 0 by hand: a block in column 1.
  ruk_hsmx_free(b.A->h[1]);
  // The replacement stores blocks (0, 0), (0, 1) and (1, 1), putting student 0 in both classes.
  b.A->h[1] = zt::block_matrix({1, 1}, {1, 1}, {{0, 0}, {0, 1}, {1, 1}});
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_chol(b.A.get(), nullptr), nullptr);
  EXPECT_EQ(out.take(), "The Cholesky factor needs fill that the pattern lacks in block (1, 1)\n");
}

TEST(HsmxChol_, AllocationFailuresLeakNothing) {
  std::mt19937 rng(60);
  Banded b = nested_three_levels(rng);
  zt::StdoutCapture out;
  // Allocation failures are injected into the three-level factorisation as well; each failing run
  // must return null.
  EXPECT_GT(zt::for_each_allocation_failure([&] { return HsmxPtr(ruk_hsmx_chol(b.A.get(), nullptr)); },
                                            [](const HsmxPtr& U) { EXPECT_EQ(U, nullptr); }),
            0);
}

// ---------------------------------------------------------------------------
// Block-diagonal forms

TEST(HsmxCholBlockdiag, BlockMatrixBothTriangles) {
  std::mt19937 rng(21);
  const std::vector<int> sizes = {2, 3, 1};
  // start {0, 1, 2} gives a block-diagonal BLOCK matrix of orders 2, 3 and 1.
  Spd s = spd_on(skyline(sizes, {0, 1, 2}), sizes, rng);
  HsmxPtr U(ruk_hsmx_chol_blockdiag(s.A.get(), nullptr, UPPER));
  ASSERT_NE(U, nullptr);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(U.get(), s.dims, s.dims), zt::dense_chol_upper(s.dense), 1e-12));
  EXPECT_EQ(structure_flags(U->matinfo), HSM_TRIANGULAR | UPPER);
  // With LOWER the result is the transpose of the upper factor, and its flags hold HSM_TRIANGULAR
  // without UPPER.
  HsmxPtr L(ruk_hsmx_chol_blockdiag(s.A.get(), nullptr, LOWER));
  ASSERT_NE(L, nullptr);
  EXPECT_TRUE(
      zt::dense_near(zt::to_dense(L.get(), s.dims, s.dims), zt::dense_transpose(zt::dense_chol_upper(s.dense)), 1e-12));
  EXPECT_EQ(structure_flags(L->matinfo), HSM_TRIANGULAR);
  // R is a copy of A whose values are not zeroed. The factor must overwrite them, and R itself is
  // returned.
  HsmxPtr R(ruk_hsmx_copy(s.A.get()));
  EXPECT_EQ(ruk_hsmx_chol_blockdiag(s.A.get(), R.get(), UPPER), R.get());
  EXPECT_TRUE(zt::dense_near(zt::to_dense(R.get(), s.dims, s.dims), zt::dense_chol_upper(s.dense), 1e-12));
}

TEST(HsmxCholBlockdiag, TwoLevels) {
  std::mt19937 rng(22);
  // The first element holds blocks of orders {2, 1} and the second {3, 2, 1}, both block-diagonal,
  // inside a 2 x 2 block-diagonal HBLOCK.
  TwoLevel t = two_level_blockdiag(rng, {{2, 1}, {3, 2, 1}});
  HsmxPtr U(ruk_hsmx_chol_blockdiag(t.A.get(), nullptr, UPPER));
  ASSERT_NE(U, nullptr);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(U.get(), t.dims, t.dims), zt::dense_chol_upper(t.dense), 1e-12));
  // The outer record keeps HSM_DIAGONAL next to the triangular upper flags.
  EXPECT_EQ(structure_flags(U->matinfo), HSM_TRIANGULAR | UPPER | HSM_DIAGONAL);
  EXPECT_EQ(structure_flags(U->h[1]->matinfo), HSM_TRIANGULAR | UPPER);
}

TEST(HsmxCholBlockdiag, EmptyAndFailingInputs) {
  zt::StdoutCapture out;
  HsmxPtr E(zt::block_matrix({}, {}, {}));
  // A BLOCK matrix with no blocks has nothing to factor; the result is a copy with nnz 0.
  HsmxPtr C(ruk_hsmx_chol_blockdiag(E.get(), nullptr, UPPER));
  ASSERT_NE(C, nullptr);  // a BLOCK matrix without blocks: the copy
  EXPECT_EQ(C->nnz, 0);
  HsmxPtr H(zt::hblock_matrix(0, 0, {}));
  H->matinfo |= HBLOCK;  // an empty matrix is made without an element type
  EXPECT_EQ(ruk_hsmx_chol_blockdiag(H.get(), nullptr, UPPER), nullptr);  // HBLOCK without elements
  HsmxPtr P(zt::point_matrix(1, 1, {{0, 0}}));
  // Neither the elementless HBLOCK nor the POINT matrix is accepted. Only one message is printed
  // for the three calls.
  EXPECT_EQ(ruk_hsmx_chol_blockdiag(P.get(), nullptr, UPPER), nullptr);
  EXPECT_EQ(out.take(), "Not yet implemented\n");

  HsmxPtr B(zt::block_matrix({2, 2}, {2, 2}, {{0, 0}, {1, 1}}));
  // A -1 leading entry makes the second block fail potrf, while zeroing the first block's
  // off-diagonal entries makes it diagonal.
  B->dd[1]->d[0] = -1.0;
  B->dd[0]->d[1] = B->dd[0]->d[2] = 0.0;
  // potrf's INFO for the second block is 1, because its first leading minor, -1, is not positive.
  // The routine passes that number back.
  EXPECT_EQ(ruk_bsmx_chol_blockdiag(B.get(), UPPER), 1);  // INFO of the second block
  EXPECT_EQ(ruk_hsmx_chol_blockdiag(B.get(), nullptr, UPPER), nullptr);
}

TEST(HsmxCholBlockdiag, RefusesOffDiagonalBlocks) {
  // Block (0, 1) is off the diagonal, which breaks the routine's precondition that each column's
  // block sits on its diagonal.
  HsmxPtr B(zt::block_matrix({2, 2}, {2, 2}, {{0, 0}, {0, 1}, {1, 1}}));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_chol_blockdiag(B.get(), nullptr, UPPER), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: A->idx[k] == j"), std::string::npos);
}

TEST(HsmxCholBlockdiag, AllocationFailuresLeakNothing) {
  std::mt19937 rng(23);
  // Allocation failures are injected into the block-diagonal routine on a small two-level input.
  TwoLevel t = two_level_blockdiag(rng, {{2, 1}, {1}});
  zt::StdoutCapture out;
  EXPECT_GT(zt::for_each_allocation_failure([&] { return HsmxPtr(ruk_hsmx_chol_blockdiag(t.A.get(), nullptr, UPPER)); },
                                            [](const HsmxPtr& U) { EXPECT_EQ(U, nullptr); }),
            0);
}

// Equal unit blocks take a copy of the factor before them, which must be the
// factor itself to the bit, flags included, across levels too; the
// log-determinant reuses the term of an equal diagonal the same way.
TEST(HsmxCholBlockdiag, EqualBlocksGiveTheFactorsOwnBits) {
  std::mt19937 rng(24);
  // Level 0 holds blocks of orders {3, 3, 2, 3} and level 1 holds {3, 3, 3, 1, 1}.
  TwoLevel t = two_level_blockdiag(rng, {{3, 3, 2, 3}, {3, 3, 3, 1, 1}});
  const std::vector<double> m1 = {4, 1, 0.5, 1, 3, 0.25, 0.5, 0.25, 2}, m2 = {5, 1, 0, 1, 2, 0.5, 0, 0.5, 3},
                            p = {2, 0.5, 0.5, 1};
  // m1 repeats within level 0, within level 1 and across the two levels. m2 and p occur once, and
  // the null entries mark the 1 x 1 blocks, which get 2.25.
  const std::vector<std::vector<const std::vector<double>*>> values = {{&m1, &m1, &p, &m1},
                                                                       {&m1, &m1, &m2, nullptr, nullptr}};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < t.A->h[e]->nnz; ++k) {
      dns* D = t.A->h[e]->dd[k];
      if (values[e][k] != nullptr)
        std::copy(values[e][k]->begin(), values[e][k]->end(), D->d);
      else
        D->d[0] = 2.25;
    }
  for (int uplo : {static_cast<int>(UPPER), static_cast<int>(LOWER)}) {
    HsmxPtr F(ruk_hsmx_chol_blockdiag(t.A.get(), nullptr, uplo));
    ASSERT_NE(F, nullptr);
    double terms = 0.0;  // summed level by level, as the log-determinant sums them
    for (int e = 0; e < 2; ++e) {
      double level = 0.0;
      for (int k = 0; k < F->h[e]->nnz; ++k) {
        // Each reference factor is made from its own copy of the input block. Equal bits therefore
        // show that every reused copy matches an independent factor.
        dns* own = ruk_dns_copy(t.A->h[e]->dd[k]);
        ASSERT_EQ(ruk_dns_potrf(own, uplo), 0);
        const dns* D = F->h[e]->dd[k];
        EXPECT_EQ(std::memcmp(D->d, own->d, sizeof(double) * D->m * D->n), 0) << e << " " << k;
        EXPECT_EQ(D->matinfo, own->matinfo) << e << " " << k;
        // Per-block terms are summed within a level first and then across levels, because a
        // different order could change the last bits.
        level += ruk_dns_log_det(own, 0);
        ruk_dns_free(own);
      }
      terms += level;
    }
    int error = -1;
    const double log_det = ruk_hsmx_log_det(F.get(), &error);
    EXPECT_EQ(error, 0);
    // Since A = U'U (or LL'), log det A is twice the log-determinant of the factor. The comparison
    // is bitwise.
    EXPECT_EQ(std::memcmp(&log_det, &(terms *= 2.0), sizeof log_det), 0);
  }
}
