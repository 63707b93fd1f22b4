// I - B for triangular B against dense I - B, the flags of its three kinds of
// elements, the in-place refresh against a fresh build, and every refusal.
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

// Source-file name expected in every precondition report checked below.
const char* const kFile = "ruk_hsmx_ceqimb.cpp";

// Draws a multiple of 0.25 in [-10, 10]; -40 / 4 gives -10. Quarters are exact in binary, so dense
// results compare without tolerance. Zero can be drawn.
double value(std::mt19937& rng) { return std::uniform_int_distribution<int>(-40, 40)(rng) / 4.0; }

// Fills the strict triangle of a square block with values and zeroes the rest.
void fill_triangle(dns* D, bool upper, std::mt19937& rng) {
  // Indexing is column-major, i + j * m. Upper keeps i < j and lower keeps i > j, so the diagonal
  // and the other triangle are zero.
  for (int j = 0; j < D->n; ++j)
    for (int i = 0; i < D->m; ++i) D->d[i + j * D->m] = (upper ? i < j : i > j) ? value(rng) : 0.0;
  D->matinfo |= HSM_WRITTEN;
}

// The triangle of a square P with full diagonals, as a triangular B: each
// diagonal element kept with chance keep_diag and made triangular with a zero
// diagonal at every depth; off-diagonal elements copied as they are.
HsmxPtr triangular_from(const hsmx* P, bool upper, double keep_diag, std::mt19937& rng) {
  // Because of the short-circuit in the test below, keep is drawn only for diagonal elements;
  // strictly triangular ones are always kept and the other triangle is always dropped.
  std::bernoulli_distribution keep(keep_diag);
  // ptr and idx form B's compressed pattern. from[l] is the position in P of the element that
  // became B's l-th element.
  std::vector<int> ptr(1, 0), idx, from;
  for (int j = 0; j < P->n; ++j) {
    for (int k = P->ptr[j]; k < P->ptr[j + 1]; ++k) {
      const int i = P->idx[k];
      if ((upper ? i < j : i > j) || (i == j && keep(rng))) {
        idx.push_back(i);
        from.push_back(k);
      }
    }
    ptr.push_back(static_cast<int>(idx.size()));
  }
  const matinfo_t type = GET_ELEMENT_TYPE(P->matinfo);
  const int nnz = static_cast<int>(idx.size());
  HsmxPtr B(ruk_hsmx_new(P->m, P->n, nnz, static_cast<int>(type), HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED));
  for (int j = 0; j <= P->n; ++j) B->ptr[j] = ptr[j];
  for (int j = 0; j < P->n; ++j) {
    for (int l = ptr[j]; l < ptr[j + 1]; ++l) {
      B->idx[l] = idx[l];
      const bool diag = idx[l] == j;
      if (type == BLOCK) {
        // Off-diagonal blocks are copied with P's values. Diagonal blocks are overwritten with a
        // strict triangle and flagged triangular, with UPPER for upper.
        B->dd[l] = ruk_dns_copy(P->dd[from[l]]);
        if (diag) {
          fill_triangle(B->dd[l], upper, rng);
          B->dd[l]->matinfo |= HSM_TRIANGULAR | (upper ? UPPER : 0);
        }
      } else {
        // A diagonal nested element is rebuilt by recursion, so its own diagonal elements are kept
        // at random and made triangular at every depth. Off-diagonal nested elements are plain
        // copies.
        B->h[l] = diag ? triangular_from(P->h[from[l]], upper, keep_diag, rng).release() : ruk_hsmx_copy(P->h[from[l]]);
      }
    }
  }
  // Only the top level is flagged here; the recursive calls flag their own levels.
  B->matinfo |= HSM_TRIANGULAR | HSM_WRITTEN | (upper ? UPPER : 0);
  return B;
}

// New values for B, keeping its pattern, triangles and zero diagonals.
void refill(hsmx* B, bool upper, std::mt19937& rng) {
  // The pattern is walked as stored. Diagonal elements keep a strict triangle, through
  // fill_triangle or recursion, and off-diagonal ones get arbitrary values.
  for (int j = 0; j < B->n; ++j) {
    for (int k = B->ptr[j]; k < B->ptr[j + 1]; ++k) {
      const bool diag = B->idx[k] == j;
      if (IS_ELEMENT_TYPE_BLOCK(B->matinfo)) {
        if (diag)
          fill_triangle(B->dd[k], upper, rng);
        else
          for (int t = 0; t < B->dd[k]->m * B->dd[k]->n; ++t) B->dd[k]->d[t] = value(rng);
      } else if (diag) {
        refill(B->h[k], upper, rng);
      } else {
        zt::fill_values(B->h[k], [&] { return value(rng); });
      }
    }
  }
}

Dense i_minus(const Dense& B) {
  // Dense reference for I - B, subtracting entrywise over equal-size arrays. B's 3 at (1, 0) gives
  // -3, and a zero diagonal gives 1.
  Dense C = zt::dense_identity(B.m);
  for (std::size_t t = 0; t < C.v.size(); ++t) C.v[t] -= B.v[t];
  return C;
}

// Linear scan of column j for the given row. It returns the storage position or -1.
int find(const hsmx* A, int j, int row) {
  for (int p = A->ptr[j]; p < A->ptr[j + 1]; ++p)
    if (A->idx[p] == row) return p;
  return -1;
}

// C = I - B carries the flags of its three kinds of elements, at every depth,
// and holds exactly the union of the diagonal with B's pattern.
::testing::AssertionResult imb_flags(const hsmx* C, const hsmx* B, bool upper) {
  using ::testing::AssertionFailure;
  // At matrix level, C must be triangular with a unit diagonal. It must have none of the four
  // flags in off and must not be clean, and UPPER must match B's orientation.
  const matinfo_t mi = C->matinfo;
  const matinfo_t off = HSM_DIAGONAL | HSM_BANDED | HSM_ZERO_DIAGONAL | HSM_IDENTITY;
  if ((mi & HSM_TRIANGULAR) == 0 || (mi & HSM_UNIT_DIAGONAL) == 0 || (mi & off) != 0 || IS_ELEMENT_CLEAN(mi) ||
      ((mi & UPPER) != 0) != upper)
    return AssertionFailure() << std::hex << "matrix flags " << mi;
  // The union holds every element of B plus one for each column whose diagonal element B lacks.
  int union_count = B->nnz;
  for (int j = 0; j < C->n; ++j) {
    if (find(B, j, j) < 0) ++union_count;
    for (int l = C->ptr[j]; l < C->ptr[j + 1]; ++l) {
      const int i = C->idx[l];
      const int k = find(B, j, i);
      const bool block = IS_ELEMENT_TYPE_BLOCK(C->matinfo);
      const matinfo_t e = block ? C->dd[l]->matinfo : C->h[l]->matinfo;
      // A diagonal element only Eye supplies must be flagged identity.
      if (i == j && k < 0) {
        if ((e & HSM_IDENTITY) == 0) return AssertionFailure() << "Eye-only element without the identity flag";
      } else if (i == j) {
        // A diagonal BLOCK made from B must be triangular with a unit diagonal, not identity and
        // not clean, with B's orientation. A nested one is checked by recursing with B's element.
        if (block && ((e & HSM_TRIANGULAR) == 0 || (e & HSM_UNIT_DIAGONAL) == 0 || (e & HSM_IDENTITY) != 0 ||
                      IS_ELEMENT_CLEAN(e) || ((e & UPPER) != 0) != upper))
          return AssertionFailure() << std::hex << "diagonal block flags " << e;
        if (!block) {
          ::testing::AssertionResult r = imb_flags(C->h[l], B->h[k], upper);
          if (!r) return r;
        }
      } else {
        const matinfo_t b = block ? B->dd[k]->matinfo : B->h[k]->matinfo;
        // An off-diagonal element must exist in B, and its flags must equal B's with HSM_WRITTEN
        // added.
        if (k < 0 || e != (b | HSM_WRITTEN)) return AssertionFailure() << std::hex << "off-diagonal flags " << e;
      }
    }
  }
  if (C->nnz != union_count) return AssertionFailure() << "nnz " << C->nnz << ", union " << union_count;
  return ::testing::AssertionSuccess();
}

// One parameterisation: nesting depth and whether B is upper or lower triangular.
struct Config {
  const char* name;
  int depth;
  bool upper;
};

const Config kConfigs[] = {{"block_upper", 1, true},    {"block_lower", 1, false},  {"hblock2_upper", 2, true},
                           {"hblock2_lower", 2, false}, {"hblock3_upper", 3, true}, {"hblock3_lower", 3, false}};

class RandomImb : public ::testing::TestWithParam<Config> {};

TEST_P(RandomImb, EqualsDenseIMinusBAndRefreshesLikeAFreshBuild) {
  const Config& cfg = GetParam();
  zt::RandomSpec desc;
  desc.depth = cfg.depth;
  desc.leaf = BLOCK;
  desc.min_elems = 1;
  // Three-level matrices are held to 3 elements per dimension, the others to 4.
  desc.max_elems = cfg.depth == 3 ? 3 : 4;
  desc.square = true;
  // Square extents with a full diagonal give Eye every diagonal element. triangular_from can then
  // drop some from B, so C mixes all three kinds of element.
  desc.full_diagonal = true;
  desc.density = 0.6;
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    const zt::RandomHsmx P = zt::random_hsmx(rng, desc);
    HsmxPtr Eye(ruk_hsmx_I(P.A.get()));
    HsmxPtr B = triangular_from(P.A.get(), cfg.upper, 0.6, rng);
    HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
    ASSERT_NE(C, nullptr) << "seed " << seed;
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(C.get(), P.rows, P.cols), i_minus(zt::to_dense(B.get(), P.rows, P.cols))))
        << "seed " << seed;
    EXPECT_TRUE(imb_flags(C.get(), B.get(), cfg.upper)) << "seed " << seed;

    refill(B.get(), cfg.upper, rng);
    // refill keeps B's pattern, so the in-place update must succeed and return 0.
    ASSERT_EQ(ruk_hsmx_ceqimb_update(B.get(), C.get()), 0) << "seed " << seed;
    HsmxPtr fresh(ruk_hsmx_ceqimb(Eye.get(), B.get()));
    // The refreshed C must match a fresh build in structure, flags and values, not only in its
    // dense form.
    EXPECT_TRUE(zt::same_hsmx(C.get(), fresh.get())) << "seed " << seed;
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(C.get(), P.rows, P.cols), i_minus(zt::to_dense(B.get(), P.rows, P.cols))));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, RandomImb, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) { return std::string(i.param.name); });

// A lower BLOCK B of 2 x 2 elements (blocks 2 and 1): b00 triangular, b10, and
// no b11, so column 1 of I - B takes Eye's identity block.
HsmxPtr lower_block() {
  // Blocks of sizes 2 and 1 make b00 2 x 2 and b10 1 x 2. All entries are first filled with 3.0.
  HsmxPtr B = zt::filled(zt::block_matrix({2, 1}, {2, 1}, {{0, 0}, {1, 0}}), 3.0);
  dns* D = B->dd[0];
  // In column-major order d[0] is (0,0), d[1] is (1,0), d[2] is (0,1) and d[3] is (1,1), so only
  // d[1] keeps its 3.
  D->d[0] = D->d[2] = D->d[3] = 0.0;  // zero diagonal, strict lower triangle holds 3
  D->matinfo |= HSM_TRIANGULAR;
  B->matinfo |= HSM_TRIANGULAR;
  return B;
}

HsmxPtr eye_of(const std::vector<int>& sizes) {
  // A block-diagonal P with square blocks of the given sizes is built only to shape the identity.
  // P is freed on return.
  std::vector<zt::Cell> diagonal;
  for (int j = 0; j < static_cast<int>(sizes.size()); ++j) diagonal.push_back({j, j});
  HsmxPtr P(zt::block_matrix(sizes, sizes, diagonal));
  return HsmxPtr(ruk_hsmx_I(P.get()));
}

TEST(HsmxCeqimb, BlockLevelElementsAndFlags) {
  HsmxPtr B = lower_block();
  HsmxPtr Eye = eye_of({2, 1});
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->matinfo, BLOCK | HSM_TRIANGULAR | HSM_UNIT_DIAGONAL | HSM_WRITTEN);
  ASSERT_EQ(C->nnz, 3);  // the union, not m + nnz(B) = 4
  // Column 0 holds (0,0) from both sides and (1,0) from B only. Column 1 holds just Eye's (1,1),
  // so ptr runs 0, 2, 3.
  EXPECT_EQ(C->ptr[1], 2);
  EXPECT_EQ(C->ptr[2], 3);
  // dd[0] is I - b00: 1 on the diagonal and -3 where b00 held 3. dd[1] is -b10.
  EXPECT_EQ(C->dd[0]->d[1], -3.0);
  EXPECT_EQ(C->dd[0]->d[0], 1.0);
  EXPECT_EQ(C->dd[1]->d[0], -3.0);
  EXPECT_TRUE(C->dd[2]->matinfo & HSM_IDENTITY);
  EXPECT_EQ(C->dd[2]->d[0], 1.0);

  // an upper B keeps C upper
  HsmxPtr U = zt::filled(zt::block_matrix({2, 1}, {2, 1}, {{0, 1}}), 3.0);
  U->matinfo |= HSM_TRIANGULAR | UPPER;
  HsmxPtr CU(ruk_hsmx_ceqimb(Eye.get(), U.get()));
  ASSERT_NE(CU, nullptr);
  EXPECT_EQ(CU->matinfo, BLOCK | HSM_TRIANGULAR | HSM_UNIT_DIAGONAL | UPPER | HSM_WRITTEN);
  EXPECT_EQ(CU->nnz, 3);
}

TEST(HsmxCeqimb, AnEmptyMatrixGivesAnEmptyResult) {
  HsmxPtr P(ruk_hsmx_new(0, 0, 0, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  HsmxPtr Eye(ruk_hsmx_I(P.get()));
  // The triangular flag is set after the identity is built, so the empty P passes as B.
  P->matinfo |= HSM_TRIANGULAR;
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), P.get()));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->nnz, 0);
  EXPECT_EQ(ruk_hsmx_ceqimb_update(P.get(), C.get()), 0);
}

TEST(HsmxCeqimb, RefusalsReportAndReturnNull) {
  const char* type = "Symbolic Addition: : Element-Type of A & B must be the same\n";
  const char* order = "Symbolic Addition: Element-order must be Column Major\n";
  struct Case {
    const char* name;
    hsmx* (*imb)(const hsmx*, const hsmx*);
    // For ruk_bsm_ceqipb, the BLOCK-level kernel called directly, only some of these checks apply,
    // so each row pairs one corruption with the function that catches it.
    int what;  // 0 null B, 1 POINT Eye, 2 row-major B, 3 Eye of other size, 4 B not triangular, 5 Eye not identity
    const char* check;
    const char* message;
  };
  const Case cases[] = {
      {"null", ruk_hsmx_ceqimb, 0, "B != NULL", ""},
      {"type_h", ruk_hsmx_ceqimb, 1, "GET_ELEMENT_TYPE( Eye->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )", type},
      {"type_b", ruk_bsm_ceqipb, 1, "IS_ELEMENT_TYPE_BLOCK( Eye->matinfo )", type},
      {"order_h", ruk_hsmx_ceqimb, 2, "IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )", order},
      {"order_b", ruk_bsm_ceqipb, 2, "IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )", order},
      {"dims", ruk_hsmx_ceqimb, 3, "Eye->m == B->m", "Dimensions of matrices do not match\n"},
      {"triangular", ruk_bsm_ceqipb, 4, "IS_STRUCTURE_TRIANGULAR(B->matinfo)", ""},
      {"identity", ruk_hsmx_ceqimb, 5, "IS_ZERO_ONE_MATRIX_TYPE_EYE(Eye->matinfo)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsmxPtr B = lower_block();
    // A POINT identity of order 2 breaks the type match. Blocks 2, 1, 1 give an Eye larger than B.
    HsmxPtr Eye = c.what == 1 ? HsmxPtr(ruk_psmx_I(2)) : c.what == 3 ? eye_of({2, 1, 1}) : eye_of({2, 1});
    if (c.what == 2) B->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
    if (c.what == 4) B->matinfo &= ~HSM_TRIANGULAR;
    if (c.what == 5) Eye->matinfo &= ~HSM_IDENTITY;
    zt::StdoutCapture out;
    EXPECT_EQ(c.imb(Eye.get(), c.what == 0 ? nullptr : B.get()), nullptr);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, c.check, kFile)) << text;
    // The message is what follows the check line. An empty message means the check report is all
    // that is printed.
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.message);
  }
}

TEST(HsmxCeqimb, ANonSquareMatrixIsRefusedWithoutALineEnd) {
  // Two block rows against three block columns make B non-square while Eye matches its shape. The
  // expected message has no trailing newline.
  HsmxPtr B = zt::filled(zt::block_matrix({1, 1}, {1, 1, 1}, {{1, 0}}), 1.0);
  B->matinfo |= HSM_TRIANGULAR;
  HsmxPtr Eye = zt::filled(zt::block_matrix({1, 1}, {1, 1, 1}, {{0, 0}, {1, 1}}), 1.0);
  Eye->matinfo |= HSM_IDENTITY;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_ceqimb(Eye.get(), B.get()), nullptr);
  const std::string text = out.take();
  EXPECT_TRUE(zt::reports_check(text, "B->m == B->n", kFile)) << text;
  EXPECT_EQ(text.substr(text.find('\n') + 1), "Both matrices must be square matrices");
}

TEST(HsmxCeqimb, PointMatricesAreNotProvided) {
  // An HBLOCK-free POINT pair is refused with null and no output at all.
  HsmxPtr B = zt::numbered(zt::point_matrix(2, 2, {{1, 0}}), 1.0);
  B->matinfo |= HSM_TRIANGULAR;
  HsmxPtr Eye(ruk_psmx_I(2));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_ceqimb(Eye.get(), B.get()), nullptr);
  EXPECT_EQ(out.take(), "");
}

// A lower B whose last diagonal block (1 x 1) has a non-zero diagonal, so
// I - B fails after column 0's elements are made.
HsmxPtr bad_last_diagonal() {
  // b11 is 1 x 1, filled with 3.0 and flagged triangular, but its only entry sits on the diagonal
  // and is not zero.
  HsmxPtr B = zt::filled(zt::block_matrix({2, 1}, {2, 1}, {{0, 0}, {1, 0}, {1, 1}}), 3.0);
  dns* D = B->dd[0];
  D->d[0] = D->d[2] = D->d[3] = 0.0;
  D->matinfo |= HSM_TRIANGULAR;
  B->dd[2]->matinfo |= HSM_TRIANGULAR;
  B->matinfo |= HSM_TRIANGULAR;
  return B;
}

TEST(HsmxCeqimb, AnElementThatCannotBeMadeFreesThePartialResult) {
  {
    HsmxPtr B = bad_last_diagonal();
    HsmxPtr Eye = eye_of({2, 1});
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_bsm_ceqipb(Eye.get(), B.get()), nullptr);
    // The failure is found in the last column, and its report is followed by the kernel's own
    // error line.
    EXPECT_EQ(out.take(), "Input matrix must have zero diagonal elements\nError in dns addition \n");
  }
  {  // the same one level down, after an off-diagonal element was made
    // B has no element in column 0, so Eye's (0,0) is used. In column 1 the off-diagonal (0,1) is
    // made before (1,1) fails, and each level adds its error line on the way up.
    HsmxPtr B(zt::hblock_matrix(
        2, 2, {{0, 1, zt::block_matrix({2, 1}, {2, 1}, {{0, 0}, {1, 1}})}, {1, 1, bad_last_diagonal().release()}}));
    B->matinfo |= HSM_TRIANGULAR | UPPER;
    HsmxPtr P(zt::hblock_matrix(2, 2,
                                {{0, 0, zt::block_matrix({2, 1}, {2, 1}, {{0, 0}, {1, 1}})},
                                 {1, 1, zt::block_matrix({2, 1}, {2, 1}, {{0, 0}, {1, 1}})}}));
    HsmxPtr Eye(ruk_hsmx_I(P.get()));
    ASSERT_NE(Eye, nullptr);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqimb(Eye.get(), B.get()), nullptr);
    EXPECT_EQ(out.take(),
              "Input matrix must have zero diagonal elements\nError in dns addition \nError in hsmx addition \n");
  }
  {  // POINT elements below an HBLOCK level
    // The nested 2 x 2 POINT element goes to the POINT case, which prints nothing, so only the
    // HBLOCK level's error line appears.
    hsmx* b = zt::point_matrix(2, 2, {{1, 0}});
    b->matinfo |= HSM_TRIANGULAR;
    HsmxPtr B(zt::hblock_matrix(1, 1, {{0, 0, b}}));
    B->matinfo |= HSM_TRIANGULAR;
    HsmxPtr P(zt::hblock_matrix(1, 1, {{0, 0, zt::point_matrix(2, 2, {{0, 0}, {1, 1}})}}));
    HsmxPtr Eye(ruk_hsmx_I(P.get()));
    ASSERT_NE(Eye, nullptr);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqimb(Eye.get(), B.get()), nullptr);
    EXPECT_EQ(out.take(), "Error in hsmx addition \n");
  }
}

TEST(HsmxCeqimb, EveryAllocationFailureReturnsNullWithoutLeaks) {
  std::mt19937 rng(3);
  zt::RandomSpec desc;
  desc.depth = 2;
  desc.leaf = BLOCK;
  desc.min_elems = 2;
  desc.max_elems = 3;
  desc.square = true;
  desc.full_diagonal = true;
  const zt::RandomHsmx P = zt::random_hsmx(rng, desc);
  HsmxPtr Eye(ruk_hsmx_I(P.A.get()));
  HsmxPtr B = triangular_from(P.A.get(), false, 0.5, rng);
  const int failures =
      zt::check_allocation_failures([&] { return ruk_hsmx_ceqimb(Eye.get(), B.get()); },
                                    [](hsmx* C) { EXPECT_EQ(C, nullptr); }, [](hsmx* C) { ruk_hsmx_free(C); });
  EXPECT_GT(failures, 3);

  // Output is captured before the scope, so the report of the failing call is kept. Failing the
  // first allocation, the one for C, must quote check "C" and the hsmx allocation message.
  zt::StdoutCapture out;
  {
    zt::FailAllocation first(1);
    EXPECT_EQ(ruk_hsmx_ceqimb(Eye.get(), B.get()), nullptr);
  }
  const std::string text = out.take();
  EXPECT_TRUE(zt::reports_check(text, "C", kFile)) << text;
  EXPECT_NE(text.find("Failed to allocate memory for hsmx\n"), std::string::npos);
}

// --- the refresh -------------------------------------------------------------

TEST(HsmxCeqimbUpdate, RewritesOnlyWhatBDetermines) {
  // B is refilled with 5.0 and its diagonal zeroed. B's (0,1) still holds 5 above the diagonal of
  // a lower block, and C must ignore it.
  HsmxPtr B = lower_block();
  HsmxPtr Eye = eye_of({2, 1});
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
  zt::fill_values(B.get(), [] { return 5.0; });
  B->dd[0]->d[0] = B->dd[0]->d[3] = 0.0;
  // HSM_WRITTEN is cleared first, so the final check shows the update itself marks C as not clean.
  C->matinfo &= ~HSM_WRITTEN;
  ASSERT_EQ(ruk_hsmx_ceqimb_update(B.get(), C.get()), 0);
  EXPECT_EQ(C->dd[0]->d[1], -5.0);
  EXPECT_EQ(C->dd[0]->d[2], 0.0);  // the other triangle stays
  EXPECT_EQ(C->dd[0]->d[0], 1.0);  // and so does the unit diagonal
  EXPECT_EQ(C->dd[1]->d[0], -5.0);
  EXPECT_EQ(C->dd[2]->d[0], 1.0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
}

TEST(HsmxCeqimbUpdate, AChangedPatternOfBIsRefused) {
  HsmxPtr Eye = eye_of({2, 1});
  HsmxPtr B = lower_block();
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
  struct Case {
    const char* name;
    std::vector<zt::Cell> cells;
  };
  // Each pattern differs from the one C was built from, so the update returns -1 and reports its
  // failed "r == 0" check.
  const Case cases[] = {
      {"an off-diagonal element less", {{0, 0}}},
      {"a diagonal element more", {{0, 0}, {1, 0}, {1, 1}}},
      {"an element in another row", {{0, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsmxPtr B2(zt::block_matrix({2, 1}, {2, 1}, c.cells));
    B2->matinfo |= HSM_TRIANGULAR;
    B2->dd[0]->matinfo |= HSM_TRIANGULAR;
    // Only the three-element case has a third block to flag.
    if (B2->nnz == 3) B2->dd[2]->matinfo |= HSM_TRIANGULAR;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_ceqimb_update(B2.get(), C.get()), -1);
    const std::string text = out.take();
    EXPECT_NE(text.find("IMB update error\n"), std::string::npos) << text;
    EXPECT_TRUE(zt::reports_check(text, "r == 0", kFile)) << text;
  }
}

TEST(HsmxCeqimbUpdate, ANestedFailureIsPassedUp) {
  HsmxPtr P(zt::hblock_matrix(1, 1, {{0, 0, zt::block_matrix({2, 1}, {2, 1}, {{0, 0}, {1, 1}})}}));
  HsmxPtr Eye(ruk_hsmx_I(P.get()));
  HsmxPtr B(zt::hblock_matrix(1, 1, {{0, 0, lower_block().release()}}));
  B->matinfo |= HSM_TRIANGULAR;
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
  ASSERT_NE(C, nullptr);
  // The inner B loses b10, so the nested update fails and the outer level reports "!r".
  hsmx* changed = zt::block_matrix({2, 1}, {2, 1}, {{0, 0}});  // b10 gone
  changed->matinfo |= HSM_TRIANGULAR;
  changed->dd[0]->matinfo |= HSM_TRIANGULAR;
  HsmxPtr B2(zt::hblock_matrix(1, 1, {{0, 0, changed}}));
  B2->matinfo |= HSM_TRIANGULAR;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_ceqimb_update(B2.get(), C.get()), -1);
  const std::string text = out.take();
  EXPECT_NE(text.find("IMB update error\n"), std::string::npos) << text;
  EXPECT_TRUE(zt::reports_check(text, "!r", kFile)) << text;
}

TEST(HsmxCeqimbUpdate, AnElementOfUnknownKindIsRefused) {
  HsmxPtr Eye = eye_of({2, 1});
  HsmxPtr B = lower_block();
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
  // With HSM_BANDED added, the element matches none of the kinds the update handles, and only the
  // error line is printed.
  C->dd[1]->matinfo |= HSM_BANDED;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_bsm_ceqipb_update(B.get(), C.get()), -1);
  EXPECT_EQ(out.take(), "IMB update error\n");
}

TEST(HsmxCeqimbUpdate, ZeroDiagonalElementsAreReportedFirst) {
  HsmxPtr Eye = eye_of({2, 1});
  HsmxPtr B = lower_block();
  HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
  // The update prints the position of an element flagged zero-diagonal, column 0 and row 1, and
  // still succeeds.
  C->dd[1]->matinfo |= HSM_ZERO_DIAGONAL;
  B->dd[1]->matinfo |= HSM_ZERO_DIAGONAL;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_ceqimb_update(B.get(), C.get()), 0);
  EXPECT_EQ(out.take(), "jC: 0, iC: 1\n");
}

TEST(HsmxCeqimbUpdate, RefusalsReportAndReturnMinusOne) {
  const char* type = "Symbolic Addition: : Element-Type of A & B must be the same\n";
  const char* dims = "Dimensions of matrices do not match\n";
  struct Case {
    const char* name;
    int (*update)(const hsmx*, hsmx*);
    int what;  // 0 null C, 1 POINT B, 2 row-major C, 3 B of other size, 4 C not triangular
    const char* check;
    const char* message;
  };
  const Case cases[] = {
      {"null", ruk_hsmx_ceqimb_update, 0, "C != NULL", ""},
      {"type_h", ruk_hsmx_ceqimb_update, 1, "GET_ELEMENT_TYPE( B->matinfo ) == GET_ELEMENT_TYPE( C->matinfo )", type},
      {"type_b", ruk_bsm_ceqipb_update, 1, "IS_ELEMENT_TYPE_BLOCK( B->matinfo )", type},
      {"order_h", ruk_hsmx_ceqimb_update, 2, "IS_ELEMENT_ORDER_COLUMN_MAJOR( C->matinfo )",
       "Symbolic Addition: Element-order must be Column Major\n"},
      {"order_b", ruk_bsm_ceqipb_update, 2, "IS_ELEMENT_ORDER_COLUMN_MAJOR( C->matinfo )",
       "Element-order must be Column Major\n"},
      {"dims", ruk_hsmx_ceqimb_update, 3, "C->m == B->m", dims},
      {"triangular", ruk_bsm_ceqipb_update, 4, "IS_STRUCTURE_TRIANGULAR(C->matinfo)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsmxPtr Eye = eye_of({2, 1});
    HsmxPtr B = lower_block();
    HsmxPtr C(ruk_hsmx_ceqimb(Eye.get(), B.get()));
    if (c.what == 1) B = zt::numbered(zt::point_matrix(2, 2, {{1, 0}}), 1.0);
    // A B with three block rows has other dimensions than C.
    if (c.what == 3) B = zt::filled(zt::block_matrix({2, 1, 1}, {2, 1, 1}, {{1, 0}}), 0.0);
    if (c.what == 1 || c.what == 3) B->matinfo |= HSM_TRIANGULAR;
    if (c.what == 2) C->matinfo |= HSM_ELEMENT_ORDER_ROW_MAJOR;
    if (c.what == 4) C->matinfo &= ~HSM_TRIANGULAR;
    // The copy taken before the call lets same_hsmx prove that a refused update leaves C
    // unchanged.
    HsmxPtr before(ruk_hsmx_copy(C.get()));
    zt::StdoutCapture out;
    EXPECT_EQ(c.update(B.get(), c.what == 0 ? nullptr : C.get()), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, c.check, kFile)) << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.message);
    EXPECT_TRUE(zt::same_hsmx(C.get(), before.get()));
  }
}

TEST(HsmxCeqimbUpdate, NonSquareMatricesAreRefusedWithEachLevelsMessage) {
  HsmxPtr B = zt::filled(zt::block_matrix({1, 1}, {1, 1, 1}, {{1, 0}}), 1.0);
  B->matinfo |= HSM_TRIANGULAR;
  HsmxPtr C = zt::filled(zt::block_matrix({1, 1}, {1, 1, 1}, {{0, 0}, {1, 0}, {1, 1}}), 1.0);
  C->matinfo |= HSM_TRIANGULAR;
  {
    zt::StdoutCapture out;
    // The HBLOCK level quotes the squareness check with a message lacking a newline; the BLOCK
    // kernel below reports a dimension mismatch instead.
    EXPECT_EQ(ruk_hsmx_ceqimb_update(B.get(), C.get()), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "C->m == C->n", kFile)) << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), "Both matrices must be square matrices");
  }
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_bsm_ceqipb_update(B.get(), C.get()), -1);
  const std::string text = out.take();
  EXPECT_EQ(text.substr(text.find('\n') + 1), "Dimensions of matrices do not match\n");
}

TEST(HsmxCeqimbUpdate, APointResultTakesNoValues) {
  HsmxPtr B = zt::numbered(zt::point_matrix(2, 2, {{1, 0}}), 4.0);
  B->matinfo |= HSM_TRIANGULAR;
  HsmxPtr C = zt::numbered(zt::point_matrix(2, 2, {{0, 0}, {1, 0}, {1, 1}}), 1.0);
  C->matinfo = (C->matinfo & ~HSM_WRITTEN) | HSM_TRIANGULAR;
  // C->d[1] still holds the value numbered gave it, not one derived from B. A POINT update writes
  // no values, yet C no longer reads as clean.
  ASSERT_EQ(ruk_hsmx_ceqimb_update(B.get(), C.get()), 0);
  EXPECT_EQ(C->d[1], 2.0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(C->matinfo));
}

}  // namespace
