// Inverses from block-diagonal factors against dense inverses, and the index
// path a failing block is reported by.
#include <random>
#include <regex>
#include <string>

#include "matrix/ruk_hsmx_chol_fixtures.h"
#include "support/support.h"

using zt::Cell;
using zt::Dense;
using zt::HsmxPtr;
using namespace zt_chol;

// For each triangle direction the block-diagonal Cholesky factor is inverted. The dense result
// must multiply the original dense matrix to the identity within 1e-12, and it must also match the
// dense inverse.
TEST(HsmxDiagInverse, BlockFactorsBothTriangles) {
  std::mt19937 rng(31);
  const std::vector<int> sizes = {2, 3, 1};
  Spd s = spd_on(skyline(sizes, {0, 1, 2}), sizes, rng);
  // Both values are cast so that the braced list deduces the single element type int.
  for (int uplo : {static_cast<int>(UPPER), static_cast<int>(LOWER)}) {
    HsmxPtr F(ruk_hsmx_chol_blockdiag(s.A.get(), nullptr, uplo));
    ASSERT_NE(F, nullptr);
    HsmxPtr Ai(ruk_hsmx_diag_inverse(F.get(), nullptr, uplo));
    ASSERT_NE(Ai, nullptr);
    const Dense inv = zt::to_dense(Ai.get(), s.dims, s.dims);
    EXPECT_TRUE(zt::dense_near(zt::dense_product(inv, s.dense), zt::dense_identity(s.dense.n), 1e-12));
    EXPECT_TRUE(zt::dense_near(inv, zt::dense_inverse(s.dense), 1e-12));
    // Into a given result.
    HsmxPtr R(ruk_hsmx_copy(F.get()));
    // R starts as a copy of F with every value zeroed, so any value it holds after the call was
    // written by the inverse and was not left over from F.
    zt::fill_values(R.get(), 0.0);
    // When a result matrix is given, the call writes into it and returns that same pointer.
    EXPECT_EQ(ruk_hsmx_diag_inverse(F.get(), R.get(), uplo), R.get());
    // The comparison is exact, so writing into R must give the same bits as the call that
    // allocates its own result.
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(R.get(), s.dims, s.dims), inv));
  }
}

// Only the product with the original dense matrix is checked here, so two nesting levels must
// still invert to the identity within 1e-12.
TEST(HsmxDiagInverse, TwoLevelFactor) {
  std::mt19937 rng(32);
  TwoLevel t = two_level_blockdiag(rng, {{2, 1}, {3, 2, 1}});
  HsmxPtr F(ruk_hsmx_chol_blockdiag(t.A.get(), nullptr, UPPER));
  ASSERT_NE(F, nullptr);
  HsmxPtr Ai(ruk_hsmx_diag_inverse(F.get(), nullptr, UPPER));
  ASSERT_NE(Ai, nullptr);
  const Dense inv = zt::to_dense(Ai.get(), t.dims, t.dims);
  EXPECT_TRUE(zt::dense_near(zt::dense_product(inv, t.dense), zt::dense_identity(t.dense.n), 1e-12));
}

// Block 3 of element 1 of element 0 has a zero on its diagonal.
TEST(HsmxDiagInverse, FailurePrintsTheIndexPath) {
  std::vector<Cell> inner0 = {{0, 0}};
  // The outer 1 x 1 HBLOCK holds a 2 x 2 HBLOCK. Its element (0, 0) is a BLOCK matrix with one 1 x
  // 1 block, and its element (1, 1) is a BLOCK matrix with four 1 x 1 blocks on the diagonal.
  HsmxPtr C(zt::hblock_matrix(
      1, 1,
      {{0, 0,
        zt::hblock_matrix(2, 2,
                          {{0, 0, zt::block_matrix({1}, {1}, {{0, 0}})},
                           {1, 1, zt::block_matrix({1, 1, 1, 1}, {1, 1, 1, 1}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}})}})}}));
  C->h[0]->h[1]->dd[3]->d[0] = 0.0;
  // Marking must succeed first, because the inverse refuses a structure that is not triangular
  // (see RefusalsAndEmptyLevels).
  ASSERT_EQ(ruk_hsmx_mark_triangular(C.get(), UPPER), 0);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_diag_inverse(C.get(), nullptr, UPPER), nullptr);
  const std::string text = out.take();
  // The path is printed innermost first, block 3 and then element 1 on one line and element 0 on
  // the next. The precondition report and the final message follow it.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("3_ 1_ \n0_ \nPrecondition failed: !info, file ruk_hsmx_diag_inverse.cpp, line [0-9]+\n"
                       "Problem with inverse\n")))
      << text;
  // A given R is left to its caller.
  HsmxPtr R(ruk_hsmx_copy(C.get()));
  {
    // This capture only silences the same report for the second failing call.
    zt::StdoutCapture quiet;
    // A given result does not change the outcome: the call still returns null.
    EXPECT_EQ(ruk_hsmx_diag_inverse(C.get(), R.get(), UPPER), nullptr);
  }
  // R stays valid after the failure, so the test can read it and HsmxPtr can still free it.
  EXPECT_EQ(R->h[0]->h[1]->dd[0]->d[0], 1.0);  // inverse of 1'1 is 1
}

TEST(HsmxDiagInverse, RefusalsAndEmptyLevels) {
  // This block matrix was never marked triangular, so the structure precondition rejects it before
  // any inversion.
  HsmxPtr B(zt::block_matrix({2}, {2}, {{0, 0}}));
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_diag_inverse(B.get(), nullptr, UPPER), nullptr);
    EXPECT_TRUE(std::regex_match(out.take(), std::regex("Precondition failed: IS_STRUCTURE_TRIANGULAR\\(C->matinfo\\), "
                                                        "file ruk_hsmx_diag_inverse.cpp, line [0-9]+\n")));
  }
  HsmxPtr E(zt::block_matrix({}, {}, {}));
  // The flags are set by hand because there is no block here to mark.
  E->matinfo |= HSM_TRIANGULAR | UPPER;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_diag_inverse(E.get(), nullptr, UPPER), nullptr);  // a matrix without blocks fails
    EXPECT_TRUE(std::regex_match(out.take(), std::regex("Precondition failed: !info, file ruk_hsmx_diag_inverse.cpp, "
                                                        "line [0-9]+\nProblem with inverse\n")));
  }
  HsmxPtr P(zt::point_matrix(1, 1, {{0, 0}}));
  // A POINT matrix gets past the structure check only because it is flagged triangular by hand.
  P->matinfo |= HSM_TRIANGULAR;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_diag_inverse(P.get(), nullptr, UPPER), nullptr);
    const std::string text = out.take();
    // rfind with position 0 checks only for a prefix: the point case must report first, and the
    // generic message may follow later.
    EXPECT_EQ(text.rfind("Not yet implemented\n", 0), 0u) << text;
    EXPECT_NE(text.find("Problem with inverse\n"), std::string::npos);
  }
}

TEST(HsmxDiagInverse, AllocationFailuresLeakNothing) {
  std::mt19937 rng(33);
  TwoLevel t = two_level_blockdiag(rng, {{2, 1}, {1}});
  HsmxPtr F(ruk_hsmx_chol_blockdiag(t.A.get(), nullptr, UPPER));
  ASSERT_NE(F, nullptr);
  zt::StdoutCapture out;
  // The helper's count must be positive, and every result it passes to the second callable must be
  // null. Stdout is captured to swallow the failure reports.
  EXPECT_GT(zt::for_each_allocation_failure([&] { return HsmxPtr(ruk_hsmx_diag_inverse(F.get(), nullptr, UPPER)); },
                                            [](const HsmxPtr& R) { EXPECT_EQ(R, nullptr); }),
            0);
}
