// Union sums of hierarchical matrices against dense sums of their expansions,
// the result's pattern and clean state, and every refusal.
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

// This is the file name that every check report in this file must name.
const char* const kFile = "ruk_hsmx_ceqapb_numeric.cpp";
// This message is printed when C's pattern is not exactly the union of A's and B's.
const char* const kNotUnion = "The pattern of C must be the union of the patterns of A and B\n";

// Each entry becomes A + B when mode is 0 and A - B otherwise.
Dense plus(const Dense& A, const Dense& B, int mode) {
  Dense C = A;
  for (std::size_t t = 0; t < C.v.size(); ++t) C.v[t] += mode == 0 ? B.v[t] : -B.v[t];
  return C;
}

// Every matrix and block at every depth is marked written.
bool all_written(const hsmx* A) {
  if (IS_ELEMENT_CLEAN(A->matinfo)) return false;
  for (int k = 0; k < A->nnz; ++k) {
    if (IS_ELEMENT_TYPE_BLOCK(A->matinfo) && IS_ELEMENT_CLEAN(A->dd[k]->matinfo)) return false;
    if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo) && !all_written(A->h[k])) return false;
  }
  return true;
}

struct Config {
  const char* name;
  int depth;
  matinfo_t leaf;
};

const Config kConfigs[] = {{"point", 1, POINT},         {"block", 1, BLOCK},         {"hblock2_block", 2, BLOCK},
                           {"hblock2_point", 2, POINT}, {"hblock3_block", 3, BLOCK}, {"hblock3_point", 3, POINT}};

class RandomUnionSums : public ::testing::TestWithParam<Config> {};

// For each configuration, 24 seeds are tried. C is built on the union pattern and summed in each
// mode; its expansion must equal the dense sum, and it must be written throughout.
TEST_P(RandomUnionSums, EqualDenseSums) {
  zt::RandomSpec desc;
  desc.depth = GetParam().depth;
  desc.leaf = GetParam().leaf;
  desc.max_elems = GetParam().depth == 3 ? 3 : 4;
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::mt19937 rng(seed);
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
    HsmxPtr B = zt::random_hsmx_for(rng, desc, A.rows, A.cols).A;
    const Dense dB = zt::to_dense(B.get(), A.rows, A.cols);
    for (int mode = 0; mode < 2; ++mode) {
      // A fresh C is made for each mode, because the numeric step refuses a result that is already
      // written.
      HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.A.get(), B.get()));
      ASSERT_EQ(ruk_hsmx_ceqapb_numeric(A.A.get(), B.get(), C.get(), mode), 0) << "seed " << seed;
      EXPECT_TRUE(zt::dense_equal(zt::to_dense(C.get(), A.rows, A.cols), plus(A.dense(), dB, mode)))
          << "seed " << seed << " mode " << mode;
      EXPECT_TRUE(all_written(C.get())) << "seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, RandomUnionSums, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) { return std::string(i.param.name); });

TEST(HsmxCeqapb, SubtractionCopiesAAndNegatesB) {
  // Column 0 of A holds rows 0 and 2 with values 1 and 2. B holds rows 1 and 2 in column 0, valued
  // 10 and 11, and row 0 in column 1, valued 12.
  HsmxPtr A = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {2, 0}}), 1.0);           // a00 = 1, a20 = 2
  HsmxPtr B = zt::numbered(zt::point_matrix(3, 2, {{1, 0}, {2, 0}, {0, 1}}), 10.0);  // b10 = 10, b20 = 11, b01 = 12
  HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
  ASSERT_EQ(ruk_hsmx_ceqapb_numeric(A.get(), B.get(), C.get(), 1), 0);
  // The union has four entries: (0,0), (1,0), (2,0) and (0,1). In mode 1 they hold 1, -10, -9 and
  // -12.
  ASSERT_EQ(C->nnz, 4);
  EXPECT_EQ(C->d[0], 1.0);
  EXPECT_EQ(C->d[1], -10.0);
  EXPECT_EQ(C->d[2], 2.0 - 11.0);
  EXPECT_EQ(C->d[3], -12.0);
}

TEST(HsmxCeqapb, NoColumnsOrEmptyColumnsOnlyMarkWritten) {
  // With no columns or only empty ones, the three operands may even have different element types.
  // The call must return 0 and set C's written bit.
  for (int n : {0, 2}) {
    HsmxPtr A(ruk_hsmx_new(3, n, 0, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
    HsmxPtr B(ruk_hsmx_new(3, n, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
    HsmxPtr C(ruk_hsmx_new(3, n, 0, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
    EXPECT_EQ(ruk_hsmx_ceqapb_numeric(A.get(), B.get(), C.get(), 0), 0);
    EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
  }
}

TEST(HsmxCeqapb, AWrittenResultIsRefused) {
  struct Case {
    const char* name;
    int (*sum)(const hsmx*, const hsmx*, hsmx*, int);
    bool block;
    const char* message;
  };
  // The hblock and block kernels print the same message, and the point kernel prints its own
  // wording. Every kernel returns -1.
  const Case cases[] = {
      {"hblock", ruk_hsmx_ceqapb_numeric, true, "Warning: The result matrix must be clean or zeroed\n"},
      {"block", ruk_bsm_ceqapb_numeric, true, "Warning: The result matrix must be clean or zeroed\n"},
      {"point", ruk_psm_ceqapb_numeric, false, "Warning: Make sure that the result matrix is clean or zeroed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsmxPtr A = c.block ? zt::filled(zt::block_matrix({1, 2}, {2}, {{0, 0}}), 1.0)
                        : zt::numbered(zt::point_matrix(2, 1, {{0, 0}}), 1.0);
    HsmxPtr B = c.block ? zt::filled(zt::block_matrix({1, 2}, {2}, {{1, 0}}), 2.0)
                        : zt::numbered(zt::point_matrix(2, 1, {{1, 0}}), 1.0);
    HsmxPtr C(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
    // Setting the written bit on a C that has the correct union pattern isolates the clean-state
    // check.
    C->matinfo |= HSM_WRITTEN;
    zt::StdoutCapture out;
    EXPECT_EQ(c.sum(A.get(), B.get(), C.get(), 0), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "IS_ELEMENT_CLEAN(C->matinfo)", kFile)) << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.message);
  }
}

TEST(HsmxCeqapb, APatternOtherThanTheUnionIsRefused) {
  // The union is rows 0 and 1 in column 0 and row 2 in column 1.
  HsmxPtr A = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {2, 1}}), 1.0);
  HsmxPtr B = zt::numbered(zt::point_matrix(3, 2, {{1, 0}, {2, 1}}), 1.0);
  {  // C lacks row 1 of column 0: its column would run into column 1
    // This C stores (0,0), (1,1) and (2,1). Looking for row 1 in column 0 finds no such entry
    // inside the column, so the check fails.
    HsmxPtr C = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {1, 1}, {2, 1}}), 1.0);
    C->matinfo &= ~HSM_WRITTEN;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqapb_numeric(A.get(), B.get(), C.get(), 0), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "l < C->ptr[j + 1] && C->idx[l] == i", kFile)) << text;
    EXPECT_NE(text.find(kNotUnion), std::string::npos);
  }
  {  // C lacks the last entry: nothing may be written past its end
    // This C has no entry for (2,1) in column 1, so the POINT kernel must refuse before writing
    // past its last entry.
    HsmxPtr C = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {1, 0}}), 1.0);
    C->matinfo &= ~HSM_WRITTEN;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psm_ceqapb_numeric(A.get(), B.get(), C.get(), 0), -1);
    EXPECT_NE(out.take().find(kNotUnion), std::string::npos);
  }
  {  // C holds an entry neither operand has
    // The extra (2,0) is left over when column 0 ends, so the end-of-column check fails.
    HsmxPtr C = zt::numbered(zt::point_matrix(3, 2, {{0, 0}, {1, 0}, {2, 0}, {2, 1}}), 1.0);
    C->matinfo &= ~HSM_WRITTEN;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqapb_numeric(A.get(), B.get(), C.get(), 0), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "l == C->ptr[j + 1]", kFile)) << text;
  }
  {  // a nested mismatch comes back through the driver
    hsmx* a = zt::block_matrix({1, 1}, {1}, {{0, 0}});
    HsmxPtr A2(zt::hblock_matrix(1, 1, {{0, 0, a}}));
    HsmxPtr B2(zt::hblock_matrix(1, 1, {{0, 0, zt::block_matrix({1, 1}, {1}, {{1, 0}})}}));
    // C2's element copies only a's structure. It lacks B's row 1, so the mismatch arises one level
    // down and is reported again by the driver's "r == 0" check.
    HsmxPtr C2(zt::hblock_matrix(1, 1, {{0, 0, ruk_hsmx_copy_structure(a)}}));
    C2->matinfo &= ~HSM_WRITTEN;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqapb_numeric(A2.get(), B2.get(), C2.get(), 0), -1);
    const std::string text = out.take();
    EXPECT_NE(text.find(kNotUnion), std::string::npos);
    EXPECT_TRUE(zt::reports_check(text, "r == 0", kFile)) << text;
  }
}

TEST(HsmxCeqapb, RefusalsReportAndReturnMinusOne) {
  const char* type = "Element-Type of A & B must be the same\n";
  const char* order = "Element-order must be Column Major\n";
  const char* dims = "Dimensions of matrices do not match\n";
  struct Case {
    const char* name;
    int (*sum)(const hsmx*, const hsmx*, hsmx*, int);
    // Each case uses these values to choose which operand is broken.
    int what;  // 0 null C, 1 B of another type, 2 row-major A, 3 C of other size
    const char* check;
    const char* message;
  };
  const Case cases[] = {
      {"null", ruk_hsmx_ceqapb_numeric, 0, "C != NULL", ""},
      {"type_h", ruk_hsmx_ceqapb_numeric, 1, "GET_ELEMENT_TYPE( A->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )", type},
      {"type_b", ruk_bsm_ceqapb_numeric, 1, "IS_ELEMENT_TYPE_BLOCK( B->matinfo )", type},
      {"order_h", ruk_hsmx_ceqapb_numeric, 2, "IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo )", order},
      {"order_b", ruk_bsm_ceqapb_numeric, 2, "IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo )", order},
      {"dims_h", ruk_hsmx_ceqapb_numeric, 3, "A->n == C->n", dims},
      {"dims_b", ruk_bsm_ceqapb_numeric, 3, "A->n == C->n", dims},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsmxPtr A = zt::filled(zt::block_matrix({1, 1}, {1, 1}, {{0, 0}, {1, 1}}), 1.0);
    HsmxPtr B = c.what == 1 ? zt::numbered(zt::point_matrix(2, 2, {{1, 0}, {0, 1}}), 1.0)
                            : zt::filled(zt::block_matrix({1, 1}, {1, 1}, {{1, 0}, {0, 1}}), 2.0);
    // The dims case gives C one column instead of two, and the type case needs a BLOCK C with all
    // four positions. The other cases use the union of A and B.
    HsmxPtr C = c.what == 3   ? zt::filled(zt::block_matrix({1, 1}, {1}, {{0, 0}, {1, 0}}), 0.0)
                : c.what == 1 ? zt::filled(zt::block_matrix({1, 1}, {1, 1}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}), 0.0)
                              : HsmxPtr(ruk_hsmx_ceqapb_symbolic(A.get(), B.get()));
    // C is cleared to clean so that only the check under test can fail.
    C->matinfo &= ~HSM_WRITTEN;
    if (c.what == 2) A->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
    zt::StdoutCapture out;
    EXPECT_EQ(c.sum(A.get(), B.get(), c.what == 0 ? nullptr : C.get(), 0), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, c.check, kFile)) << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.message);
    // A refused call must not mark C written.
    EXPECT_TRUE(IS_ELEMENT_CLEAN(C->matinfo));
  }
  // the POINT kernel refuses other element types too
  HsmxPtr A = zt::numbered(zt::point_matrix(2, 1, {{0, 0}}), 1.0);
  HsmxPtr B = zt::filled(zt::block_matrix({1, 1}, {1}, {{1, 0}}), 2.0);
  HsmxPtr C = zt::numbered(zt::point_matrix(2, 1, {{0, 0}, {1, 0}}), 1.0);
  C->matinfo &= ~HSM_WRITTEN;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_psm_ceqapb_numeric(A.get(), B.get(), C.get(), 0), -1);
  const std::string text = out.take();
  EXPECT_TRUE(zt::reports_check(text, "IS_ELEMENT_TYPE_POINT( B->matinfo )", kFile)) << text;
  EXPECT_NE(text.find(type), std::string::npos);
}

}  // namespace
