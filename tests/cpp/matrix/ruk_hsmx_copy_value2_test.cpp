// Value copies, cleaning and scaling under the clean/written rule.
#include <random>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/support.h"

namespace {

// Depth, leaf type and density 0.3 .. 0.7 repeat every six trials.
zt::RandomSpec spec_for(int t) {
  zt::RandomSpec s;
  s.depth = 1 + t % 3;
  s.leaf = (t / 3) % 2 ? BLOCK : POINT;
  s.density = 0.3 + 0.2 * (t % 3);
  return s;
}

// Every element below A (blocks and nested records) is written / clean.
bool elements_written(const hsmx* A, bool written) {
  for (int k = 0; k < A->nnz; ++k) {
    if (IS_ELEMENT_TYPE_BLOCK(A->matinfo) && IS_ELEMENT_CLEAN(A->dd[k]->matinfo) == written) return false;
    if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo) &&
        (IS_ELEMENT_CLEAN(A->h[k]->matinfo) == written || !elements_written(A->h[k], written)))
      return false;
  }
  return true;
}

}  // namespace

TEST(HsmxCopyValues, CopiesIntoAnEqualStructureAndMarksEverything) {
  std::mt19937 rng(51);
  for (int t = 0; t < 60; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    // The destination is a zeroed structure copy of the source, so the pattern check passes and
    // only values move.
    zt::HsmxPtr D(ruk_hsmx_copy_structure(r.A.get()));
    ASSERT_EQ(ruk_hsmx_copy_values(D.get(), r.A.get()), 0);
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(D.get(), r.rows, r.cols), r.dense()));
    EXPECT_FALSE(IS_ELEMENT_CLEAN(D->matinfo));
    EXPECT_TRUE(elements_written(D.get(), true));
  }
}

TEST(HsmxCopyValue2, NegatedBlocksAreWrittenButNotTheRecord) {
  std::mt19937 rng(52);
  zt::RandomSpec s;
  s.leaf = BLOCK;
  s.min_elems = 2;
  s.density = 0.8;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  zt::HsmxPtr D(ruk_hsmx_copy_structure(r.A.get()));
  // Mode 1 copies negated values.
  ASSERT_EQ(ruk_hsmx_copy_value2(D.get(), r.A.get(), 1), 0);
  EXPECT_TRUE(zt::dense_equal(zt::to_dense(D.get(), r.rows, r.cols), zt::dense_scaled(r.dense(), -1.0)));
  EXPECT_TRUE(elements_written(D.get(), true));
  EXPECT_TRUE(IS_ELEMENT_CLEAN(D->matinfo));  // stays as it was
  ASSERT_EQ(ruk_hsmx_copy_values(D.get(), r.A.get()), 0);
  EXPECT_FALSE(IS_ELEMENT_CLEAN(D->matinfo));  // copy_values marks the record too
}

// Mode 0 copies, mode 1 negates and mode 7 leaves zeros. Every element is marked written each
// time, but only a POINT record has its own written flag set.
TEST(HsmxCopyValue2, ModesOnEveryElementType) {
  std::mt19937 rng(53);
  for (int t = 0; t < 60; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    const zt::Dense src = r.dense();
    for (int mode : {0, 1, 7}) {
      zt::HsmxPtr D(ruk_hsmx_copy_structure(r.A.get()));
      ASSERT_EQ(ruk_hsmx_copy_value2(D.get(), r.A.get(), mode), 0);
      const zt::Dense want = mode == 0 ? src : mode == 1 ? zt::dense_scaled(src, -1.0) : zt::Dense(src.m, src.n);
      EXPECT_TRUE(zt::dense_equal(zt::to_dense(D.get(), r.rows, r.cols), want));
      EXPECT_TRUE(elements_written(D.get(), true));
      // POINT marks the record; BLOCK and HBLOCK do not.
      EXPECT_EQ(IS_ELEMENT_CLEAN(D->matinfo), !IS_ELEMENT_TYPE_POINT(D->matinfo));
    }
  }
}

TEST(HsmxCopyValue2, NullAndMismatchedStructures) {
  hsmx* A = ruk_psmx_I(3);
  hsmx* B = ruk_psmx_I(2);
  {
    zt::StdoutCapture out;
    // copy_values returns RUK_NULL_INPUT on a null argument without printing.
    EXPECT_EQ(ruk_hsmx_copy_values(nullptr, A), RUK_NULL_INPUT);
    EXPECT_EQ(ruk_hsmx_copy_values(A, nullptr), RUK_NULL_INPUT);
    EXPECT_EQ(out.take(), "");
  }
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_copy_value2(A, nullptr, 0), RUK_NULL_INPUT);
    EXPECT_EQ(ruk_hsmx_copy_value2(nullptr, A, 0), RUK_NULL_INPUT);
    const std::string s = out.take();
    // copy_value2 prints a precondition line for each null argument. The src message comes first
    // because the first call passes a null src.
    EXPECT_EQ(s.rfind("Precondition failed: src != NULL", 0), 0u);
    EXPECT_NE(s.find("\nPrecondition failed: dest != NULL"), std::string::npos);
  }
  {
    zt::StdoutCapture out;
    // Matrices of different sizes are refused in either direction, and each refusal prints the
    // message once.
    EXPECT_EQ(ruk_hsmx_copy_values(A, B), RUK_ERROR);
    EXPECT_EQ(ruk_hsmx_copy_value2(B, A, 0), RUK_ERROR);
    EXPECT_EQ(out.take(), "Structures of the two matrices do not match\nStructures of the two matrices do not match\n");
  }
  hsmx* C = ruk_psmx_I(3);
  // idx[2] = 1 moves the third entry of the identity to row 1, keeping the sizes and nnz.
  C->idx[2] = 1;  // same sizes, other pattern
  C->ptr[2] = 2;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_copy_values(A, C), RUK_ERROR);
  }
  // The refused copy leaves the destination's values as they were.
  EXPECT_EQ(A->d[2], 1.0);
  for (hsmx* M : {A, B, C}) ruk_hsmx_free(M);
}

TEST(HsmxCopyValue2, BlockSizesMustAgree) {
  std::mt19937 rng(54);
  zt::RandomSpec s;
  s.leaf = BLOCK;
  s.min_elems = 1;
  s.density = 1.0;
  s.min_block = 2;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  zt::HsmxPtr D(ruk_hsmx_copy_structure(r.A.get()));
  // Shrinking one destination block by a row makes the block sizes disagree; both copy functions
  // refuse the pair.
  D->dd[0]->m -= 1;  // a smaller destination block would overflow
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_copy_value2(D.get(), r.A.get(), 0), RUK_ERROR);
  EXPECT_EQ(ruk_hsmx_copy_values(D.get(), r.A.get()), RUK_ERROR);
}

TEST(HsmxClean, ClearsWrittenEverywhereAndZeroesOnRequest) {
  std::mt19937 rng(55);
  for (int t = 0; t < 30; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    const zt::Dense before = r.dense();
    // Mode 0 clears every written flag but keeps the values; mode 1 also zeroes them.
    ASSERT_EQ(ruk_hsmx_clean(r.A.get(), 0), 0);
    EXPECT_TRUE(IS_ELEMENT_CLEAN(r.A->matinfo));
    EXPECT_TRUE(elements_written(r.A.get(), false));
    EXPECT_TRUE(zt::dense_equal(r.dense(), before));
    ASSERT_EQ(ruk_hsmx_clean(r.A.get(), 1), 0);
    EXPECT_TRUE(zt::dense_equal(r.dense(), zt::Dense(before.m, before.n)));
  }
  // A null matrix is accepted and returns 0.
  EXPECT_EQ(ruk_hsmx_clean(nullptr, 1), 0);
}

TEST(HsmxScale, WrittenMatricesScaleLikeTheirDenseExpansion) {
  std::mt19937 rng(56);
  for (int t = 0; t < 90; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    // beta cycles -1, 2.5 and 0; only beta 0 leaves the record clean.
    const double beta = t % 3 == 0 ? -1.0 : t % 3 == 1 ? 2.5 : 0.0;
    const zt::Dense want = zt::dense_scaled(r.dense(), beta);
    ASSERT_EQ(ruk_hsmx_scale(r.A.get(), beta), 0);
    EXPECT_TRUE(zt::dense_equal(r.dense(), want));
    EXPECT_EQ(IS_ELEMENT_CLEAN(r.A->matinfo), beta == 0.0);
  }
}

TEST(HsmxScale, ZeroTouchesOnlyWrittenBlocksAndLeavesTheMatrixClean) {
  std::mt19937 rng(57);
  zt::RandomSpec s;
  s.leaf = BLOCK;
  s.min_elems = 2;
  s.density = 1.0;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  dns* kept = r.A->dd[0];
  // One block is marked clean and given a known value. Scaling skips clean blocks, so 5.0 must
  // survive both scalings below.
  kept->matinfo &= ~HSM_WRITTEN;
  kept->d[0] = 5.0;
  ASSERT_EQ(ruk_hsmx_scale(r.A.get(), 0.0), 0);
  EXPECT_TRUE(IS_ELEMENT_CLEAN(r.A->matinfo));
  EXPECT_EQ(kept->d[0], 5.0);
  for (int k = 1; k < r.A->nnz; ++k) {
    EXPECT_TRUE(IS_ELEMENT_CLEAN(r.A->dd[k]->matinfo));
    for (int i = 0; i < r.A->dd[k]->m * r.A->dd[k]->n; ++i) EXPECT_EQ(r.A->dd[k]->d[i], 0.0);
  }
  // The record is marked written again so that the -1 scaling is carried out, yet the clean block
  // still keeps its value.
  r.A->matinfo |= HSM_WRITTEN;
  ASSERT_EQ(ruk_hsmx_scale(r.A.get(), -1.0), 0);
  EXPECT_EQ(kept->d[0], 5.0);  // a clean block is not negated either
}

TEST(HsmxScale, CleanMatricesAndBetaOneAreLeftAlone) {
  hsmx* P = ruk_psmx_I(2);  // clean
  // A clean identity is not scaled, so its diagonal stays 1.
  ASSERT_EQ(ruk_hsmx_scale(P, 2.0), 0);
  EXPECT_EQ(P->d[0], 1.0);
  P->matinfo |= HSM_WRITTEN;
  const matinfo_t mi = P->matinfo;
  // beta 1 leaves both the values and the flags of a written matrix as they were.
  ASSERT_EQ(ruk_hsmx_scale(P, 1.0), 0);
  EXPECT_EQ(P->d[1], 1.0);
  EXPECT_EQ(P->matinfo, mi);
  zt::StdoutCapture out;
  // A null matrix returns RUK_ERROR and prints the failed precondition.
  EXPECT_EQ(ruk_hsmx_scale(nullptr, 2.0), RUK_ERROR);
  EXPECT_NE(out.take().find("Precondition failed: C != NULL"), std::string::npos);
  ruk_hsmx_free(P);
}
