// Log-determinants of triangular factors against LAPACK's dense values, and
// the misplaced-diagonal refusals.
#include <random>
#include <regex>
#include <string>

#include "matrix/ruk_hsmx_chol_fixtures.h"
#include "support/support.h"

using zt::Cell;
using zt::Dense;
using zt::HsmxPtr;
using namespace zt_chol;

// Ten random block patterns are factored, and the log-determinant of each factor U is checked
// against the dense value computed from S itself.
TEST(HsmxLogDet, FactorOfSGivesLnDetS) {
  std::mt19937 rng(41);
  for (int trial = 0; trial < 10; ++trial) {
    // The number of block columns n cycles through 1 to 4 as trial advances.
    const int n = 1 + trial % 4;
    std::vector<int> sizes(n), start(n);
    for (int j = 0; j < n; ++j) {
      // Each block is 1 to 3 rows wide, and start[j] is drawn from 0..j, so it never passes the
      // diagonal block of column j.
      sizes[j] = 1 + static_cast<int>(rng() % 3);
      start[j] = static_cast<int>(rng() % (j + 1));
    }
    Spd s = spd_on(skyline(sizes, start), sizes, rng);
    HsmxPtr U(ruk_hsmx_chol(s.A.get(), nullptr));
    ASSERT_NE(U, nullptr);
    int error = -1;
    // The hsmx entry point returns ln det S for the factor U, while the block kernel called next
    // returns only half of that.
    EXPECT_NEAR(ruk_hsmx_log_det(U.get(), &error), zt::dense_log_abs_det(s.dense), 1e-10);
    EXPECT_EQ(error, 0);
    // The kernel sums without doubling.
    EXPECT_NEAR(ruk_bsmx_log_det(U.get(), &error), zt::dense_log_abs_det(s.dense) / 2, 1e-10);
  }
}

TEST(HsmxLogDet, LowerBlockDiagonalAndTwoLevels) {
  std::mt19937 rng(42);
  TwoLevel t = two_level_blockdiag(rng, {{2, 1}, {3, 2}});
  // Both orientations of the block-diagonal factor must give the same ln det of the assembled
  // matrix.
  for (int uplo : {static_cast<int>(UPPER), static_cast<int>(LOWER)}) {
    HsmxPtr F(ruk_hsmx_chol_blockdiag(t.A.get(), nullptr, uplo));
    ASSERT_NE(F, nullptr);
    int error = -1;
    EXPECT_NEAR(ruk_hsmx_log_det(F.get(), &error), zt::dense_log_abs_det(t.dense), 1e-10);
    EXPECT_EQ(error, 0);
  }
}

TEST(HsmxLogDet, PointFactors) {
  // Upper: column j holds rows <= j, its diagonal last; lower: diagonal first.
  HsmxPtr U(zt::point_matrix(3, 3, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}));
  U->matinfo |= HSM_TRIANGULAR | UPPER;
  // The diagonal entries sit at positions 0, 2 and 4 and hold 2, 3 and 0.5, whose product is 3, so
  // the expected value for this factor is 2 ln 3.
  U->d[0] = 2.0;
  U->d[2] = 3.0;
  U->d[4] = 0.5;
  int error = -1;
  EXPECT_NEAR(ruk_hsmx_log_det(U.get(), &error), 2 * std::log(3.0), 1e-15);
  EXPECT_EQ(error, 0);
  HsmxPtr L(ruk_hsmx_transpose(U.get()));
  // Clearing UPPER makes the transposed factor read as lower, with each column starting at its
  // diagonal as the comment above describes.
  L->matinfo &= ~UPPER;
  EXPECT_NEAR(ruk_hsmx_log_det(L.get(), &error), 2 * std::log(3.0), 1e-15);
  EXPECT_EQ(error, 0);
  // A negative diagonal entry is not tested for: NaN.
  U->d[4] = -0.5;
  // The logarithm of -0.5 gives NaN, and error stays 0 because no check refuses the sign.
  EXPECT_TRUE(std::isnan(ruk_hsmx_log_det(U.get(), &error)));
  EXPECT_EQ(error, 0);
}

TEST(HsmxLogDet, EmptyMatrixIsZero) {
  HsmxPtr E(zt::block_matrix({}, {}, {}));
  int error = -1;
  // With no diagonal entries the sum is empty, so the result is exactly 0.
  EXPECT_EQ(ruk_hsmx_log_det(E.get(), &error), 0.0);
  EXPECT_EQ(error, 0);
}

// Each case gives a label for failure output, a builder for a fresh matrix, the orientation flag
// to add, and the exact first line it must print.
struct Misplaced {
  const char* name;
  hsmx* (*make)();
  matinfo_t flags;
  const char* line;
};

static hsmx* point_below() { return zt::point_matrix(2, 2, {{0, 0}, {1, 0}, {1, 1}}); }
static hsmx* point_empty_first() { return zt::point_matrix(2, 2, {{0, 1}, {1, 1}}); }
static hsmx* block_below() { return zt::block_matrix({1, 1}, {1, 1}, {{0, 0}, {1, 0}, {1, 1}}); }
static hsmx* block_empty_column() { return zt::block_matrix({1, 1}, {1, 1}, {{0, 0}}); }
static hsmx* hblock_below() {
  return zt::hblock_matrix(2, 2,
                           {{0, 0, zt::point_matrix(1, 1, {{0, 0}})},
                            {1, 0, zt::point_matrix(1, 1, {{0, 0}})},
                            {1, 1, zt::point_matrix(1, 1, {{0, 0}})}});
}
static hsmx* nested_below() {
  return zt::hblock_matrix(1, 1, {{0, 0, zt::point_matrix(2, 2, {{0, 0}, {1, 0}, {1, 1}})}});
}

TEST(HsmxLogDet, MisplacedDiagonalsAreRefused) {
  const char* above = "Matrix has non-zero above the diagonal\n";
  const char* below = "Matrix has non-zero below the diagonal\n";
  const Misplaced cases[] = {
      {"POINT upper, entry below", point_below, UPPER, below},
      {"POINT lower, empty first column", point_empty_first, LOWER, above},
      {"POINT upper, empty first column", point_empty_first, UPPER, below},
      {"BLOCK upper, entry below", block_below, UPPER, above},
      {"BLOCK upper, empty column", block_empty_column, UPPER, above},
      {"HBLOCK upper, entry below", hblock_below, UPPER, above},
      {"nested POINT upper", nested_below, UPPER, below},
  };
  for (const Misplaced& c : cases) {
    HsmxPtr A(c.make());
    A->matinfo |= HSM_TRIANGULAR | c.flags;
    // For HBLOCK matrices each child gets the same orientation flag as its parent, so the nested
    // check reads them with the same orientation.
    if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo))
      for (int k = 0; k < A->nnz; ++k) A->h[k]->matinfo |= c.flags;
    zt::StdoutCapture out;
    int error = 0;
    // The entry point reports a refusal through its return value of 0.0, error set to 1, and the
    // kernel's message followed by its own line.
    EXPECT_EQ(ruk_hsmx_log_det(A.get(), &error), 0.0) << c.name;
    EXPECT_EQ(error, 1) << c.name;
    EXPECT_EQ(out.take(), std::string(c.line) + "Log-determinant not computed\n") << c.name;
    error = 0;
    // The second capture keeps the kernel's printout out of the test output; only its return value
    // and error are checked.
    zt::StdoutCapture out2;
    // Here the kernel for the element type is called directly, and it signals a refusal by
    // returning 99999.0 rather than 0.0.
    double k = IS_ELEMENT_TYPE_POINT(A->matinfo)   ? ruk_psmx_log_det(A.get(), &error)
               : IS_ELEMENT_TYPE_BLOCK(A->matinfo) ? ruk_bsmx_log_det(A.get(), &error)
                                                   : ruk_hsmx_log_det_(A.get(), &error);
    EXPECT_EQ(k, 99999.0) << c.name;
    EXPECT_EQ(error, 1);
  }
}

TEST(HsmxLogDet, NonSquareIsRefused) {
  HsmxPtr A(zt::point_matrix(2, 1, {{0, 0}}));
  zt::StdoutCapture out;
  int error = 0;
  EXPECT_EQ(ruk_hsmx_log_det(A.get(), &error), 0.0);
  EXPECT_EQ(error, 1);
  // The regex accepts any line number, so only the precondition text and the file name are fixed.
  EXPECT_TRUE(std::regex_match(
      out.take(), std::regex("Precondition failed: C->m == C->n, file ruk_hsmx_log_det.cpp, line [0-9]+\n")));
}
