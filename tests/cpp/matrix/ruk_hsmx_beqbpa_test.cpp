// In-place and masked sums of hierarchical matrices against dense sums of
// their expansions, the clean/written rule, and every refusal.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ruk_all.h"
#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_support.h"
#include "support/hsmx_values.h"
#include "support/support.h"

namespace {

using zt::Dense;
using zt::HsmxPtr;

// This is the file name that every printed check report in these tests must name.
const char* const kFile = "ruk_hsmx_beqbpa.cpp";

// Each entry becomes B + A when mode is 0 and B - A otherwise; for example B = 10 and A = 5 give
// 15 or 5. Both matrices must have the same size.
Dense plus(const Dense& B, const Dense& A, int mode) {
  Dense C = B;
  for (std::size_t t = 0; t < C.v.size(); ++t) C.v[t] += mode == 0 ? A.v[t] : -A.v[t];
  return C;
}

// Where mask holds 1: sign * A; elsewhere B.
Dense overwrite(const Dense& B, const Dense& A, const Dense& mask, int mode) {
  Dense C = B;
  for (std::size_t t = 0; t < C.v.size(); ++t)
    if (mask.v[t] != 0.0) C.v[t] = mode == 0 ? A.v[t] : -A.v[t];
  return C;
}

// The mask holds 1 where there is a stored entry and 0 elsewhere, so the product keeps A only on
// the pattern.
Dense masked(const Dense& A, const Dense& mask) {
  Dense C = A;
  for (std::size_t t = 0; t < C.v.size(); ++t) C.v[t] *= mask.v[t];
  return C;
}

// Position k of B's column j in A's column j, or -1.
int find(const hsmx* A, int j, int row) {
  // This is a linear scan over column j's stored row indices, from ptr[j] up to but not including
  // ptr[j + 1].
  for (int p = A->ptr[j]; p < A->ptr[j + 1]; ++p)
    if (A->idx[p] == row) return p;
  return -1;
}

// After a sum of A into a B that was clean at every depth: exactly the
// matrices and blocks of B that A reaches are written.
::testing::AssertionResult written_where_reached(const hsmx* A, const hsmx* B) {
  // The check recurses through every level. The matrix's own bit must be set; a block must be
  // clean exactly when A lacks it; an unreached nested matrix must stay clean; a reached nested
  // matrix is checked the same way. POINT leaves have no parts below them, so only their own bit
  // counts.
  if (IS_ELEMENT_CLEAN(B->matinfo)) return ::testing::AssertionFailure() << "a reached matrix is clean";
  for (int j = 0; j < B->n; ++j) {
    for (int k = B->ptr[j]; k < B->ptr[j + 1]; ++k) {
      const int p = find(A, j, B->idx[k]);
      if (IS_ELEMENT_TYPE_BLOCK(B->matinfo) && B->nnz > 0) {
        if (IS_ELEMENT_CLEAN(B->dd[k]->matinfo) != (p < 0))
          return ::testing::AssertionFailure() << "block (" << B->idx[k] << ", " << j << ") has the wrong mark";
      } else if (IS_ELEMENT_TYPE_HBLOCK(B->matinfo) && B->nnz > 0) {
        if (p < 0) {
          if (!IS_ELEMENT_CLEAN(B->h[k]->matinfo))
            return ::testing::AssertionFailure() << "an unreached matrix is written";
        } else {
          ::testing::AssertionResult r = written_where_reached(A->h[p], B->h[k]);
          if (!r) return r;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// name becomes the suffix of the test name, depth is the number of levels, and leaf is the bottom
// element type.
struct Config {
  const char* name;
  int depth;
  matinfo_t leaf;
};

// Every TEST_P below runs once with each of these six configurations.
const Config kConfigs[] = {{"point", 1, POINT},         {"block", 1, BLOCK},         {"hblock2_block", 2, BLOCK},
                           {"hblock2_point", 2, POINT}, {"hblock3_block", 3, BLOCK}, {"hblock3_point", 3, POINT}};

class RandomSums : public ::testing::TestWithParam<Config> {
 protected:
  zt::RandomSpec desc() const {
    zt::RandomSpec s;
    s.depth = GetParam().depth;
    s.leaf = GetParam().leaf;
    // At depth 3, at most 3 elements are drawn per level, instead of 4.
    s.max_elems = GetParam().depth == 3 ? 3 : 4;
    return s;
  }
};

// For each seed and each mode, the in-place sum into an already written B must equal the dense B
// plus or minus the dense A.
TEST_P(RandomSums, InPlaceIntoWrittenEqualsDenseSum) {
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::mt19937 rng(seed);
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc());
    HsmxPtr X = zt::random_hsmx_for(rng, desc(), A.rows, A.cols).A;
    std::uniform_int_distribution<int> v(-40, 40);
    for (int mode = 0; mode < 2; ++mode) {
      // B comes from the union pattern of A and X, so it stores every element of A and the sum
      // cannot stop on a missing row.
      HsmxPtr B(ruk_hsmx_ceqapb_symbolic(A.A.get(), X.get()));
      // Each value is an integer from -40 to 40 divided by 4, so it is a quarter in [-10, 10].
      // Sums of quarters are exact in double precision, which lets dense_equal compare without a
      // tolerance.
      zt::fill_values(B.get(), [&] { return v(rng) / 4.0; });
      const Dense before = zt::to_dense(B.get(), A.rows, A.cols);
      ASSERT_EQ(ruk_hsmx_beqbpa_numeric(A.A.get(), B.get(), mode), 0) << "seed " << seed;
      EXPECT_TRUE(zt::dense_equal(zt::to_dense(B.get(), A.rows, A.cols), plus(before, A.dense(), mode)))
          << "seed " << seed << " mode " << mode;
      EXPECT_FALSE(IS_ELEMENT_CLEAN(B->matinfo));
    }
  }
}

// For each seed and each mode, B starts clean. Where A reaches, B must hold +A or -A; everywhere
// else it must keep what cleaning left there.
TEST_P(RandomSums, InPlaceIntoCleanOverwritesWhatAReaches) {
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::mt19937 rng(seed);
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc());
    HsmxPtr X = zt::random_hsmx_for(rng, desc(), A.rows, A.cols).A;
    for (int mode = 0; mode < 2; ++mode) {
      HsmxPtr B(ruk_hsmx_ceqapb_symbolic(A.A.get(), X.get()));
      zt::fill_values(B.get(), [] { return 1000.0; });  // stale values
      // Cleaning happens after the 1000s are written in. The expected result is built from the
      // cleaned snapshot, so the test does not depend on what ruk_hsmx_clean leaves in the values.
      ruk_hsmx_clean(B.get(), 0);
      const Dense stale = zt::to_dense(B.get(), A.rows, A.cols);
      const Dense reach = zt::pattern_of(A.A.get(), A.rows, A.cols);
      ASSERT_EQ(ruk_hsmx_beqbpa_numeric(A.A.get(), B.get(), mode), 0);
      EXPECT_TRUE(zt::dense_equal(zt::to_dense(B.get(), A.rows, A.cols), overwrite(stale, A.dense(), reach, mode)))
          << "seed " << seed << " mode " << mode;
      // Beyond the values, the flags must follow the clean/written rule at every level.
      EXPECT_TRUE(written_where_reached(A.A.get(), B.get())) << "seed " << seed;
    }
  }
}

// For each seed and each mode, B is drawn on its own and need not store all of A. The masked sum
// adds only the parts of A that B stores, and it must leave B's pattern unchanged.
TEST_P(RandomSums, MaskedAddsOnlyWhereBStores) {
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::mt19937 rng(seed);
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc());
    for (int mode = 0; mode < 2; ++mode) {
      HsmxPtr B = zt::random_hsmx_for(rng, desc(), A.rows, A.cols).A;
      HsmxPtr pattern(ruk_hsmx_copy(B.get()));
      const Dense before = zt::to_dense(B.get(), A.rows, A.cols);
      // stores is B's pattern as a 0/1 dense matrix; it masks A's expansion in the expected sum.
      const Dense stores = zt::pattern_of(B.get(), A.rows, A.cols);
      ASSERT_EQ(ruk_hsmx_beqbpa_numeric_masked(A.A.get(), B.get(), mode), 0);
      EXPECT_TRUE(zt::dense_equal(zt::to_dense(B.get(), A.rows, A.cols), plus(before, masked(A.dense(), stores), mode)))
          << "seed " << seed << " mode " << mode;
      // the pattern is untouched: only stored scalars can have changed
      zt::fill_values(pattern.get(), [] { return 0.0; });
      // Values are zeroed in both copies, so same_hsmx can find differences only outside the
      // stored scalars.
      HsmxPtr now(ruk_hsmx_copy(B.get()));
      zt::fill_values(now.get(), [] { return 0.0; });
      EXPECT_TRUE(zt::same_hsmx(now.get(), pattern.get()));
    }
  }
}

// The one-walk assignment leaves what cleaning and adding leave, flags
// included, where A fits B's pattern and where it does not (then with the
// same message and code).
TEST_P(RandomSums, AssignEqualsCleanThenAdd) {
  // This counts the refused runs across all seeds. The final check needs at least one, so the path
  // where A does not fit is also covered.
  int refused = 0;
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::mt19937 rng(seed);
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc());
    HsmxPtr X = zt::random_hsmx_for(rng, desc(), A.rows, A.cols).A;
    std::uniform_int_distribution<int> v(-40, 40);
    for (int fits = 0; fits < 2; ++fits) {
      // When fits is 1, B is the union pattern and stores all of A. When fits is 0, B copies X
      // alone and may lack some of A's elements.
      HsmxPtr B(fits ? ruk_hsmx_ceqapb_symbolic(A.A.get(), X.get()) : ruk_hsmx_copy(X.get()));
      zt::fill_values(B.get(), [&] { return v(rng) / 4.0; });
      // Every third seed starts from a clean B, so clean and written starting states both get
      // compared.
      if (seed % 3 == 0) ruk_hsmx_clean(B.get(), 0);
      HsmxPtr B2(ruk_hsmx_copy(B.get()));
      zt::StdoutCapture one;
      const int r1 = ruk_hsmx_assign_numeric(A.A.get(), B.get());
      // Line numbers are stripped before comparing, so the two paths must print the same checks
      // and messages while failing at different source lines.
      const std::string said1 = zt::without_line_numbers(one.take());
      zt::StdoutCapture two;
      // The reference path cleans with flag 1 and then adds with mode 0. Its results, printed text
      // and final matrix must all match the one-walk call's.
      ruk_hsmx_clean(B2.get(), 1);
      const int r2 = ruk_hsmx_beqbpa_numeric(A.A.get(), B2.get(), 0);
      const std::string said2 = zt::without_line_numbers(two.take());
      EXPECT_EQ(r1, r2) << "seed " << seed;
      EXPECT_EQ(said1, said2) << "seed " << seed;
      EXPECT_TRUE(zt::same_hsmx(B.get(), B2.get())) << "seed " << seed << " fits " << fits;
      if (fits) {
        // When B stores all of A, the assignment must succeed.
        EXPECT_EQ(r1, 0);
      }
      refused += r1 != 0;
    }
  }
  EXPECT_GT(refused, 0);
}

// Each instantiation is named after its Config's name field.
INSTANTIATE_TEST_SUITE_P(Depths, RandomSums, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) { return std::string(i.param.name); });

// --- the clean/written rule at the leaves ------------------------------------

TEST(HsmxBeqbpa, CleanPointTargetTakesAAndKeepsItsOtherEntries) {
  HsmxPtr A = zt::numbered(zt::point_matrix(3, 2, {{2, 0}}), 5.0);  // a(2,0) = 5
  for (int mode = 0; mode < 2; ++mode) {
    // Column-major order puts d[0] at (0,0), d[1] at (2,0) and d[2] at (1,1), holding 10, 11 and
    // 12.
    HsmxPtr B = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {2, 0}, {1, 1}}), 10.0);  // 10, 11, 12
    // Clearing the written bit makes B clean.
    B->matinfo &= ~HSM_WRITTEN;
    // The POINT kernel is called directly here.
    ASSERT_EQ(ruk_psm_beqbpa_numeric(A.get(), B.get(), mode), 0);
    EXPECT_EQ(B->d[0], 10.0);
    // In a clean target, the reached entry is replaced by +5 or -5 and not added to 11. The
    // entries A does not reach keep 10 and 12.
    EXPECT_EQ(B->d[1], mode == 0 ? 5.0 : -5.0);
    EXPECT_EQ(B->d[2], 12.0);
    EXPECT_FALSE(IS_ELEMENT_CLEAN(B->matinfo));
  }
}

TEST(HsmxBeqbpa, WrittenPointTargetIsAddedTo) {
  HsmxPtr A = zt::numbered(zt::point_matrix(3, 2, {{2, 0}}), 5.0);
  for (int mode = 0; mode < 2; ++mode) {
    HsmxPtr B = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {2, 0}, {1, 1}}), 10.0);
    ASSERT_EQ(ruk_hsmx_beqbpa_numeric(A.get(), B.get(), mode), 0);
    EXPECT_EQ(B->d[0], 10.0);
    // In a written target, the reached entry gets 11 + 5 = 16 in mode 0 and 11 - 5 = 6 in mode 1.
    EXPECT_EQ(B->d[1], mode == 0 ? 16.0 : 6.0);
    EXPECT_EQ(B->d[2], 12.0);
  }
}

TEST(HsmxBeqbpa, EachBlockDecidesForItself) {
  // Row blocks have sizes 2 and 1, and column blocks have sizes 1 and 2. In column order, B's
  // dd[0] is block (0,0), which is 2 x 1; dd[1] is (1,0), which is 1 x 1; dd[2] is (1,1), which is
  // 1 x 2.
  HsmxPtr A = zt::filled(zt::block_matrix({2, 1}, {1, 2}, {{0, 0}, {1, 1}}), 3.0);
  HsmxPtr B = zt::filled(zt::block_matrix({2, 1}, {1, 2}, {{0, 0}, {1, 0}, {1, 1}}), 7.0);
  B->dd[0]->matinfo &= ~HSM_WRITTEN;  // clean, reached by A: overwritten
  B->dd[1]->matinfo &= ~HSM_WRITTEN;  // clean, not reached: kept and clean
  B->matinfo &= ~HSM_WRITTEN;         // the matrix's own bit does not decide for blocks
  // Mode 1 subtracts. The clean reached block becomes -3, -3; the unreached block keeps 7; the
  // written reached block becomes 7 - 3 = 4.
  ASSERT_EQ(ruk_hsmx_beqbpa_numeric(A.get(), B.get(), 1), 0);
  EXPECT_EQ(B->dd[0]->d[0], -3.0);
  EXPECT_EQ(B->dd[0]->d[1], -3.0);
  EXPECT_EQ(B->dd[1]->d[0], 7.0);
  EXPECT_EQ(B->dd[2]->d[0], 4.0);
  EXPECT_EQ(B->dd[2]->d[1], 4.0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(B->dd[0]->matinfo));
  EXPECT_TRUE(IS_ELEMENT_CLEAN(B->dd[1]->matinfo));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(B->dd[2]->matinfo));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(B->matinfo));
}

TEST(HsmxBeqbpa, NoColumnsOrEmptyColumnsOnlyMarkWritten) {
  // The check runs with zero columns and with three empty columns. Both the plain and the masked
  // sum must succeed and only set B's written bit.
  for (int n : {0, 3}) {
    HsmxPtr A(ruk_hsmx_new(2, n, 0, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
    HsmxPtr B(ruk_hsmx_new(2, n, 0, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
    EXPECT_EQ(ruk_hsmx_beqbpa_numeric(A.get(), B.get(), 0), 0);
    EXPECT_FALSE(IS_ELEMENT_CLEAN(B->matinfo));
    B->matinfo &= ~HSM_WRITTEN;
    EXPECT_EQ(ruk_hsmx_beqbpa_numeric_masked(A.get(), B.get(), 1), 0);
    EXPECT_FALSE(IS_ELEMENT_CLEAN(B->matinfo));
  }
  // an empty A into a POINT B leaves its values
  HsmxPtr A(ruk_hsmx_new(3, 2, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  HsmxPtr B = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {2, 0}, {1, 1}}), 10.0);
  EXPECT_EQ(ruk_hsmx_beqbpa_numeric(A.get(), B.get(), 0), 0);
  EXPECT_EQ(B->d[0], 10.0);
  EXPECT_EQ(B->d[2], 12.0);
}

TEST(HsmxBeqbpa, EmptyNestedMatricesFitAnyElementType) {
  // nested A element is empty (no element type), B's holds POINT entries
  HsmxPtr A(zt::hblock_matrix(
      1, 1, {{0, 0, ruk_hsmx_new(2, 2, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED)}}));
  // The nested POINT matrix holds 1 and 2 on its diagonal. Adding an empty A must leave d[1] at 2,
  // not refuse the pair for a type mismatch.
  HsmxPtr B(zt::hblock_matrix(1, 1, {{0, 0, zt::numbered(zt::point_matrix(2, 2, {{0, 0}, {1, 1}}), 1.0).release()}}));
  EXPECT_EQ(ruk_hsmx_beqbpa_numeric(A.get(), B.get(), 0), 0);
  EXPECT_EQ(B->h[0]->d[1], 2.0);
}

TEST(HsmxBeqbpa, MaskedSumWithDisjointPatternsOnlyMarksWritten) {
  // A stores (1,0), (0,1) and (2,1), and B stores (0,0), (2,0) and (1,1). They share no position,
  // so the masked sum changes no value but still marks B written.
  HsmxPtr A = zt::numbered(zt::point_matrix(3, 2, {{1, 0}, {0, 1}, {2, 1}}), 5.0);
  HsmxPtr B = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {2, 0}, {1, 1}}), 10.0);
  B->matinfo &= ~HSM_WRITTEN;
  ASSERT_EQ(ruk_hsmx_beqbpa_numeric_masked(A.get(), B.get(), 0), 0);
  EXPECT_EQ(B->d[0], 10.0);
  EXPECT_EQ(B->d[1], 11.0);
  EXPECT_EQ(B->d[2], 12.0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(B->matinfo));

  // The block version is the same: A's single block (1,0) is absent from B, so both of B's blocks
  // keep 7 under subtraction.
  HsmxPtr Ab = zt::filled(zt::block_matrix({1, 1}, {1, 1}, {{1, 0}}), 3.0);
  HsmxPtr Bb = zt::filled(zt::block_matrix({1, 1}, {1, 1}, {{0, 0}, {1, 1}}), 7.0);
  ASSERT_EQ(ruk_bsmx_beqbpa_numeric_masked(Ab.get(), Bb.get(), 1), 0);
  EXPECT_EQ(Bb->dd[0]->d[0], 7.0);
  EXPECT_EQ(Bb->dd[1]->d[0], 7.0);
}

// --- an element of A that B lacks ---------------------------------------------

struct Missing {
  const char* name;
  // This is the kernel under test. Each case sums A into B with mode 0 and must get RUK_ERROR
  // back.
  int (*sum)(const hsmx*, hsmx*, int);
  matinfo_t leaf;  // POINT, BLOCK or HBLOCK (over POINT)
  bool below;      // A's row lies past B's last row in the column
  // This text must appear in the output. An empty string matches any output.
  const char* message;
};

// A matrix of m x 2 elements at the cells, each 1 x 1 and valued v.
HsmxPtr make(matinfo_t leaf, int m, std::vector<zt::Cell> cells, double v) {
  if (leaf == POINT) return zt::filled(zt::point_matrix(m, 2, cells), v);
  if (leaf == BLOCK) return zt::filled(zt::block_matrix(std::vector<int>(m, 1), {1, 1}, cells), v);
  for (zt::Cell& c : cells) c.h = zt::point_matrix(1, 1, {{0, 0}});
  return zt::filled(zt::hblock_matrix(m, 2, cells), v);
}

// Every matrix built by make puts cell (0,0) first in column 0, so this reads the value of element
// (0,0) at any leaf type.
double first_value(const hsmx* B, matinfo_t leaf) {
  if (leaf == POINT) return B->d[0];
  if (leaf == BLOCK) return B->dd[0]->d[0];
  return B->h[0]->d[0];
}

// Column 0 holds (0,0) in both matrices and is summed first, giving 10 + 1 = 11. Column 1 then
// fails. In the plain cases, A's row 1 falls between B's rows 0 and 2. In the below cases, A's row
// 2 lies past B's only row, 0.
TEST(HsmxBeqbpa, AnElementMissingInBStopsWith101AfterEarlierColumns) {
  // The printed message differs by kernel: the POINT kernel prints only the check line, the BLOCK
  // cases add an "ERROR: " prefix, and the HBLOCK cases do not.
  const Missing cases[] = {
      {"point", ruk_psm_beqbpa_numeric, POINT, false, ""},
      {"point_below", ruk_hsmx_beqbpa_numeric, POINT, true, ""},
      {"block", ruk_bsmx_beqbpa_numeric, BLOCK, false, "ERROR: A non-zero row is present in A but not in B\n"},
      {"block_below", ruk_hsmx_beqbpa_numeric, BLOCK, true, "ERROR: A non-zero row is present in A but not in B\n"},
      {"hblock", ruk_hsmx_beqbpa_numeric, HBLOCK, false, "A non-zero row is present in A but not in B\n"},
      {"hblock_below", ruk_hsmx_beqbpa_numeric, HBLOCK, true, "A non-zero row is present in A but not in B\n"},
  };
  for (const Missing& c : cases) {
    SCOPED_TRACE(c.name);
    // column 0 sums fine; column 1 of A holds row 1 (B: rows 0, 2) or row 2 (B: row 0)
    HsmxPtr A = make(c.leaf, 3, {{0, 0}, {c.below ? 2 : 1, 1}}, 1.0);
    HsmxPtr B =
        make(c.leaf, 3, c.below ? std::vector<zt::Cell>{{0, 0}, {0, 1}} : std::vector<zt::Cell>{{0, 0}, {0, 1}, {2, 1}},
             10.0);
    zt::StdoutCapture out;
    EXPECT_EQ(c.sum(A.get(), B.get(), 0), RUK_ERROR);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "!( iA < iB )", kFile)) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // The refusal comes after column 0 was written, so B is left partly summed.
    EXPECT_EQ(first_value(B.get(), c.leaf), 11.0);  // column 0 already changed
  }
}

// With the same shapes as above, the masked sum skips A's row 1 in column 1. It prints nothing,
// returns 0 and still sums column 0 to 11.
TEST(HsmxBeqbpa, MaskedSumsSkipWhatBLacks) {
  for (matinfo_t leaf : {POINT, BLOCK, HBLOCK}) {
    HsmxPtr A = make(leaf, 3, {{0, 0}, {1, 1}}, 1.0);
    HsmxPtr B = make(leaf, 3, {{0, 0}, {0, 1}, {2, 1}}, 10.0);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_beqbpa_numeric_masked(A.get(), B.get(), 0), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(first_value(B.get(), leaf), 11.0);
  }
}

// --- refusals -------------------------------------------------------------------

struct Refusal {
  const char* name;
  // This is the kernel under test. The hsmx-level kernels return -1 and the block and point
  // kernels return RUK_ERROR.
  int (*sum)(const hsmx*, hsmx*, int);
  matinfo_t a_leaf, b_leaf;
  int what;  // 0 null A, 1 element types, 2 row-major B, 3 dimensions, 4 triplet A
  int code;
  // This is the check expression that must appear in the first printed line.
  const char* check;
  // This is the exact text expected after the check line; it is empty where the kernel prints
  // nothing more.
  const char* message;
};

TEST(HsmxBeqbpa, RefusalsReportAndReturnTheLevelsCode) {
  const char* type_h = "Element-Type of A & B must be the same\n";
  // This is the BLOCK kernel's message text; the exact string, prefix included, is what the test
  // expects.
  const char* type_b = "Symbolic Addition: : Element-Type of A & B must be the same\n";
  const char* order_h = "Element-order must be Column Major\n";
  const char* order_b = "Symbolic Addition: Element-order must be Column Major\n";
  const char* dims = "Dimensions of matrices do not match\n";
  const Refusal cases[] = {
      {"null", ruk_hsmx_beqbpa_numeric, POINT, POINT, 0, -1, "A != NULL", ""},
      {"null_block", ruk_bsmx_beqbpa_numeric, BLOCK, BLOCK, 0, RUK_ERROR, "A != NULL", ""},
      {"type_h", ruk_hsmx_beqbpa_numeric, HBLOCK, BLOCK, 1, -1,
       "GET_ELEMENT_TYPE( A->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )", type_h},
      {"type_h_masked", ruk_hsmx_beqbpa_numeric_masked, BLOCK, POINT, 1, -1,
       "GET_ELEMENT_TYPE( A->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )", type_h},
      {"type_b", ruk_bsmx_beqbpa_numeric, BLOCK, POINT, 1, RUK_ERROR, "IS_ELEMENT_TYPE_BLOCK( B->matinfo )", type_b},
      {"type_b_masked", ruk_bsmx_beqbpa_numeric_masked, POINT, BLOCK, 1, RUK_ERROR,
       "IS_ELEMENT_TYPE_BLOCK( A->matinfo )", type_b},
      {"type_p", ruk_psm_beqbpa_numeric, POINT, BLOCK, 1, RUK_ERROR, "IS_ELEMENT_TYPE_POINT( B->matinfo )", ""},
      {"order_h", ruk_hsmx_beqbpa_numeric, HBLOCK, HBLOCK, 2, -1, "IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )",
       order_h},
      {"order_b", ruk_bsmx_beqbpa_numeric, BLOCK, BLOCK, 2, RUK_ERROR, "IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )",
       order_b},
      {"order_p", ruk_psm_beqbpa_numeric_masked, POINT, POINT, 2, RUK_ERROR,
       "IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )", ""},
      {"dims_h", ruk_hsmx_beqbpa_numeric_masked, HBLOCK, HBLOCK, 3, -1, "A->m == B->m", dims},
      {"dims_b", ruk_bsmx_beqbpa_numeric, BLOCK, BLOCK, 3, RUK_ERROR, "A->m == B->m", dims},
      {"dims_p", ruk_psm_beqbpa_numeric, POINT, POINT, 3, RUK_ERROR, "A->m == B->m", ""},
      {"triplet", ruk_hsmx_beqbpa_numeric, POINT, POINT, 4, -1, "IS_STORAGE_TYPE_COMPRESSED( A->matinfo )", ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Both operands are 2 x 2 with elements on the diagonal. Only the dims case gives B a third
    // row.
    HsmxPtr A = make(c.a_leaf, 2, {{0, 0}, {1, 1}}, 1.0);
    HsmxPtr B = make(c.b_leaf, c.what == 3 ? 3 : 2, {{0, 0}, {1, 1}}, 10.0);
    if (c.what == 2) B->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
    if (c.what == 4) A->matinfo |= HSM_STORAGE_TYPE_TRIPLET;
    // A refusal must leave B exactly as it was, values and flags alike.
    HsmxPtr before(ruk_hsmx_copy(B.get()));
    zt::StdoutCapture out;
    EXPECT_EQ(c.sum(c.what == 0 ? nullptr : A.get(), B.get(), 0), c.code);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, c.check, kFile)) << text;
    // The first line is the check report, and everything after it must be the message exactly.
    const std::string after_check = text.substr(text.find('\n') + 1);
    EXPECT_EQ(after_check, c.message);
    EXPECT_TRUE(zt::same_hsmx(B.get(), before.get()));
  }
}

TEST(HsmxBeqbpa, AFailingNestedSumIsPassedUp) {
  // the nested POINT sum lacks a row: 101 comes back through the driver
  HsmxPtr A(zt::hblock_matrix(1, 1, {{0, 0, zt::point_matrix(2, 1, {{1, 0}})}}));
  HsmxPtr B(zt::hblock_matrix(1, 1, {{0, 0, zt::point_matrix(2, 1, {{0, 0}})}}));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_beqbpa_numeric(A.get(), B.get(), 0), RUK_ERROR);
  const std::string text = out.take();
  EXPECT_TRUE(zt::reports_check(text, "!( iA < iB )", kFile)) << text;
  EXPECT_TRUE(zt::reports_check(text, "r == 0", kFile)) << text;
}

// Cleans every third block at every depth (the clean ones hold zero).
void clean_some_blocks(hsmx* A, int& count) {
  // count is shared across the whole recursion. Each non-null block takes the next count value,
  // and it is cleaned when that value is a multiple of 3. Starting from 1, the blocks get 1, 2 and
  // 3, so the third one is cleaned.
  for (int k = 0; k < A->nnz; ++k) {
    if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
      if (A->h[k] != NULL) clean_some_blocks(A->h[k], count);
    } else if (IS_ELEMENT_TYPE_BLOCK(A->matinfo) && A->dd[k] != NULL && count++ % 3 == 0) {
      ruk_dns_clean(A->dd[k], 1);
    }
  }
}

// The symmetric part equals taking the transpose, adding it and halving,
// values and flags alike: one walk for diagonal matrices of 1 x 1 blocks
// (no transpose made), the three steps for larger blocks or other patterns.
TEST(HsmxBeqbpa, SymmetricPartEqualsTransposeAddAndHalve) {
  // one_walk marks the cases whose result must come back without a transpose, that is, with At
  // left null.
  struct Case {
    const char* name;
    int depth, max_block;
    double density;
    bool one_walk;
  };
  const Case cases[] = {{"diagonal_scalars", 2, 1, 0.0, true},
                        {"diagonal_scalars_deep", 3, 1, 0.0, true},
                        {"diagonal_blocks", 2, 2, 0.0, false},
                        {"general_scalars", 2, 1, 0.6, false}};
  for (const Case& c : cases) {
    // This counts the seeds where a transpose came back. For the three-step cases, more than 6 of
    // the 12 seeds must produce one.
    int three_steps = 0;
    for (unsigned seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      zt::RandomSpec desc;
      desc.depth = c.depth;
      desc.leaf = BLOCK;
      desc.min_elems = 1;
      desc.max_elems = 4;
      desc.max_block = c.max_block;
      desc.density = c.density;
      desc.square = true;
      desc.full_diagonal = true;
      const zt::RandomHsmx R = zt::random_hsmx(rng, desc);
      HsmxPtr A(ruk_hsmx_copy(R.A.get()));
      // a symmetric pattern, as the sum with the transpose needs
      if (c.density > 0.0) A.reset(ruk_hsmx_ceqapb_symbolic(R.A.get(), HsmxPtr(ruk_hsmx_transpose(R.A.get())).get()));
      std::uniform_int_distribution<int> v(-40, 40);
      // Values are integers over 8. After halving they are sixteenths, which stay exact, so
      // same_hsmx can compare values exactly.
      zt::fill_values(A.get(), [&] { return v(rng) / 8.0; });
      // Starting the count at the seed changes which blocks get cleaned from one seed to the next.
      int count = static_cast<int>(seed);
      clean_some_blocks(A.get(), count);
      // B keeps A's state before the in-place call and is the input to the reference path.
      HsmxPtr B(ruk_hsmx_copy(A.get()));
      hsmx* At = NULL;
      // When the three-step path was taken, the transpose it made comes back in At, and the test
      // frees it.
      ASSERT_EQ(ruk_hsmx_symmetric_part_kept(A.get(), &At), 0);
      if (c.one_walk) {
        EXPECT_EQ(At, nullptr);
      }
      three_steps += At != NULL;
      ruk_hsmx_free(At);
      // On the reference path, the transpose of B is added into B and the sum is halved. The
      // result must match A in values and flags.
      HsmxPtr Bt(ruk_hsmx_transpose(B.get()));
      ASSERT_EQ(ruk_hsmx_beqbpa_numeric(Bt.get(), B.get(), 0), 0);
      ASSERT_EQ(ruk_hsmx_scale(B.get(), 0.5), 0);
      EXPECT_TRUE(zt::same_hsmx(A.get(), B.get()));
    }
    if (!c.one_walk) {
      EXPECT_GT(three_steps, 6) << c.name;
    }
  }
}

}  // namespace
