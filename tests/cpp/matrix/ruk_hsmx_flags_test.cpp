// Flag setters: triangular direction, symmetry and ownership.
#include <random>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/support.h"

namespace {

constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;

// Two-level block-diagonal matrix: n diagonal HBLOCK elements, each a
// BLOCK matrix with 2 diagonal blocks and one block above them.
hsmx* two_level(int n) {
  // The top level has n columns and n stored elements, one per column.
  hsmx* A = ruk_hsmx_new(n, n, n, HBLOCK, COL, CSC);
  for (int j = 0; j < n; ++j) {
    // Column j spans exactly one element with row j, so every HBLOCK element lies on the diagonal.
    A->ptr[j + 1] = j + 1;
    A->idx[j] = j;
    hsmx* B = ruk_hsmx_new(2, 2, 3, BLOCK, COL, CSC);
    // Column 0 holds row 0 (block 0) and column 1 holds rows 0 and 1 (blocks 1 and 2). Blocks 0
    // and 2 are therefore diagonal, and block 1 is above them.
    const int ptr[] = {0, 1, 3};
    const int idx[] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
      B->idx[k] = idx[k];
      B->dd[k] = ruk_dns_new(2, 2, nullptr, 0);
      // Each block starts with these three flags, so the tests can see which of them a setter
      // clears and which it keeps.
      B->dd[k]->matinfo = HSM_SYMMETRIC | HSM_UNIT_DIAGONAL | HSM_DIAGONAL;
    }
    for (int c = 0; c < 3; ++c) B->ptr[c] = ptr[c];
    B->matinfo |= HSM_SYMMETRIC;
    A->h[j] = B;
  }
  A->matinfo |= HSM_SYMMETRIC | HSM_BANDED;
  return A;
}

const matinfo_t GONE = HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED;

}  // namespace

// Setting UPPER replaces symmetric and banded on both levels with triangular and UPPER. Diagonal
// blocks 0 and 2 keep only their unit-diagonal flag.
TEST(HsmxSetUplo, MarksEveryDiagonalBlockAndKeepsUnitDiagonal) {
  hsmx* A = two_level(2);
  ASSERT_EQ(ruk_hsmx_set_uplo(A, UPPER), 0);
  EXPECT_EQ(A->matinfo, HBLOCK | HSM_TRIANGULAR | UPPER);
  for (int j = 0; j < 2; ++j) {
    const hsmx* B = A->h[j];
    EXPECT_EQ(B->matinfo, BLOCK | HSM_TRIANGULAR | UPPER);
    EXPECT_EQ(B->dd[0]->matinfo, HSM_TRIANGULAR | UPPER | HSM_UNIT_DIAGONAL);
    EXPECT_EQ(B->dd[2]->matinfo, HSM_TRIANGULAR | UPPER | HSM_UNIT_DIAGONAL);
    EXPECT_EQ(B->dd[1]->matinfo, HSM_SYMMETRIC | HSM_UNIT_DIAGONAL | HSM_DIAGONAL);  // off-diagonal untouched
  }
  // Switching to LOWER clears the UPPER bit: in these expected values, lower is the triangular
  // flag without UPPER.
  ASSERT_EQ(ruk_hsmx_set_uplo(A, LOWER), 0);
  EXPECT_EQ(A->matinfo, HBLOCK | HSM_TRIANGULAR);
  EXPECT_EQ(A->h[1]->dd[2]->matinfo, HSM_TRIANGULAR | HSM_UNIT_DIAGONAL);
  ruk_hsmx_free(A);
}

TEST(HsmxMarkTriangular, ReachesTheDiagonalAtEveryDepth) {
  std::mt19937 rng(41);
  // The 40 cases cycle the depth through 1 to 3, alternate the leaf type every three cases and
  // alternate the direction every case.
  for (int t = 0; t < 40; ++t) {
    zt::RandomSpec s;
    s.depth = 1 + t % 3;
    s.leaf = (t / 3) % 2 ? BLOCK : POINT;
    s.square = true;
    s.full_diagonal = true;
    s.density = 0.4;
    zt::RandomHsmx r = zt::random_hsmx(rng, s);
    const int uplo = t % 2 ? UPPER : LOWER;
    ASSERT_EQ(ruk_hsmx_mark_triangular(r.A.get(), uplo), 0);
    // Walk down the diagonal: every record and diagonal block is marked, off-diagonal ones are not.
    std::vector<const hsmx*> todo{r.A.get()};
    while (!todo.empty()) {
      const hsmx* A = todo.back();
      todo.pop_back();
      EXPECT_TRUE(IS_STRUCTURE_TRIANGULAR(A->matinfo));
      EXPECT_EQ((A->matinfo & UPPER) != 0, uplo == UPPER);
      for (int j = 0; j < A->n; ++j) {
        for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
          // An element is diagonal when its stored row equals its column; this is what decides
          // which records the walk descends into.
          const bool diag = A->idx[k] == j;
          if (IS_ELEMENT_TYPE_BLOCK(A->matinfo)) {
            EXPECT_EQ(IS_STRUCTURE_TRIANGULAR(A->dd[k]->matinfo), diag);
          } else if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
            if (diag) {
              todo.push_back(A->h[k]);
            } else {
              EXPECT_FALSE(IS_STRUCTURE_TRIANGULAR(A->h[k]->matinfo));
            }
          }
        }
      }
    }
  }
}

TEST(HsmxMarkTriangular, PointMatrixChangesOnlyItsOwnFlags) {
  hsmx* A = ruk_psmx_I(3);
  A->matinfo |= HSM_SYMMETRIC;
  ASSERT_EQ(ruk_hsmx_mark_triangular(A, UPPER), 0);
  // The expected value has no bits beyond those of a POINT identity plus triangular and UPPER.
  EXPECT_EQ(A->matinfo, ruk_matinfo_set_identity(POINT) | HSM_TRIANGULAR | UPPER);
  ruk_hsmx_free(A);
}

TEST(HsmxMarkTriangular, MissingDiagonalIsRefusedBeforeAnythingChanges) {
  // Column 0 empty: the diagonal by position would be ptr[1] - 1 = -1.
  hsmx* A = ruk_hsmx_new(2, 2, 1, BLOCK, COL, CSC);
  // ptr[1] = 0 leaves column 0 empty; column 1 holds one block in row 1.
  A->ptr[1] = 0;
  A->ptr[2] = 1;
  A->idx[0] = 1;
  A->dd[0] = ruk_dns_new(1, 1, nullptr, 0);
  hsmx* H = two_level(2);
  H->h[1]->idx[2] = 0;  // inner column 1 now holds rows 0 and 0: no diagonal
  zt::StdoutCapture out;
  // All four setters refuse. Each prints the column that lacks its diagonal, which is column 0 for
  // A and inner column 1 for H.
  EXPECT_EQ(ruk_hsmx_mark_triangular(A, UPPER), RUK_ERROR);
  EXPECT_EQ(ruk_bsmx_set_uplo(A, LOWER), RUK_ERROR);
  EXPECT_EQ(ruk_hsmx_set_symmetric(A), RUK_ERROR);
  EXPECT_EQ(ruk_hsmx_set_uplo(H, UPPER), RUK_ERROR);
  EXPECT_EQ(out.take(), "Missing diagonal element in column 0\nMissing diagonal element in column 0\n"
                        "Missing diagonal element in column 0\nMissing diagonal element in column 1\n");
  // Nothing was written, even in H's first inner matrix, which comes before the faulty one. The
  // check runs over the whole tree before any flag changes.
  EXPECT_EQ(A->matinfo, BLOCK);
  EXPECT_EQ(A->dd[0]->matinfo, 0u);
  EXPECT_EQ(H->matinfo, HBLOCK | HSM_SYMMETRIC | HSM_BANDED);
  EXPECT_EQ(H->h[0]->dd[0]->matinfo, HSM_SYMMETRIC | HSM_UNIT_DIAGONAL | HSM_DIAGONAL);
  ruk_hsmx_free(A);
  ruk_hsmx_free(H);
}

TEST(HsmxMarkTriangular, RefusesNullAndUnknownDirections) {
  hsmx* A = ruk_psmx_I(1);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_mark_triangular(nullptr, UPPER), RUK_ERROR);
  // Any direction other than UPPER or LOWER is refused; 3 is neither of them.
  EXPECT_EQ(ruk_bsmx_mark_triangular(A, 3), RUK_ERROR);
  const std::string s = out.take();
  EXPECT_NE(s.find("Precondition failed: A != NULL"), std::string::npos);
  EXPECT_NE(s.find("Precondition failed: uplo == UPPER || uplo == LOWER"), std::string::npos);
  ruk_hsmx_free(A);
}

TEST(HsmxSetSymmetric, FlagsTheDiagonalFoundByRow) {
  // With all block flags cleared, the symmetric flag can only come from the setter.
  hsmx* A = two_level(2);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 3; ++k) A->h[j]->dd[k]->matinfo = 0;
  ASSERT_EQ(ruk_hsmx_set_symmetric(A), 0);
  EXPECT_TRUE(IS_HSM_SYMMETRIC(A->matinfo));
  EXPECT_TRUE(IS_HSM_SYMMETRIC(A->h[1]->matinfo));
  // Only diagonal blocks 0 and 2 become exactly symmetric, and block 1 above them stays at 0.
  EXPECT_EQ(A->h[1]->dd[0]->matinfo, HSM_SYMMETRIC);
  EXPECT_EQ(A->h[1]->dd[1]->matinfo, 0u);
  EXPECT_EQ(A->h[1]->dd[2]->matinfo, HSM_SYMMETRIC);
  ruk_hsmx_free(A);
}

TEST(HsmxSetOwnership, ReachesEveryNestedMatrixButNoBlock) {
  std::mt19937 rng(42);
  zt::RandomSpec s;
  s.depth = 3;
  s.leaf = BLOCK;
  s.min_elems = 1;
  s.density = 0.7;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  // Flag 0 is run first and flag 1 second, so the bit is both set and then cleared on the same
  // tree.
  for (int flag : {0, 1}) {
    ASSERT_EQ(ruk_hsmx_set_ownership(r.A.get(), flag), 0);
    std::vector<const hsmx*> todo{r.A.get()};
    while (!todo.empty()) {
      const hsmx* A = todo.back();
      todo.pop_back();
      // Flag 0 sets HSM_OWNERSHIP_OTHER on every nested record and flag 1 clears it; dense blocks
      // never carry the bit in either case.
      EXPECT_EQ((A->matinfo & HSM_OWNERSHIP_OTHER) != 0, flag == 0);
      for (int k = 0; k < A->nnz; ++k) {
        if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) todo.push_back(A->h[k]);
        if (IS_ELEMENT_TYPE_BLOCK(A->matinfo)) {
          EXPECT_FALSE(A->dd[k]->matinfo & HSM_OWNERSHIP_OTHER);
        }
      }
    }
  }
}
