// Resizing the index and element arrays of a hierarchical matrix.
#include <cstdlib>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/support.h"

namespace {
constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;
}  // namespace

TEST(HsmxResize, GrowingZeroesIdxAndValuesAndNullsSlots) {
  // ruk_psmx_I(2) gives a 2 x 2 identity with nnz 2. Growing it to 5 keeps entries 0 and 1 and
  // zero-fills entries 2 to 4 of both idx and d.
  hsmx* P = ruk_psmx_I(2);
  ASSERT_EQ(ruk_hsmx_resize(P, 5), 0);
  EXPECT_EQ(P->nnz, 5);
  EXPECT_EQ(P->d[1], 1.0);
  EXPECT_EQ(P->idx[1], 1);
  for (int k = 2; k < 5; ++k) {
    EXPECT_EQ(P->idx[k], 0);
    EXPECT_EQ(P->d[k], 0.0);
  }
  // ptr is not resized or rewritten, so ptr[2] still reads 2 and any fixing of the pattern falls
  // to the caller.
  EXPECT_EQ(P->ptr[2], 2);  // ptr is the caller's
  ruk_hsmx_free(P);
  // For BLOCK and HBLOCK the added slots hold null pointers, not empty blocks, and their idx
  // entries are 0.
  for (int type : {static_cast<int>(BLOCK), static_cast<int>(HBLOCK)}) {
    hsmx* A = ruk_hsmx_new(2, 2, 1, type, COL, CSC);
    ASSERT_EQ(ruk_hsmx_resize(A, 4), 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(A->idx[k], 0);
      EXPECT_EQ(type == BLOCK ? static_cast<void*>(A->dd[k]) : static_cast<void*>(A->h[k]), nullptr);
    }
    ruk_hsmx_free(A);
  }
}

TEST(HsmxResize, EmptyPointRecordGrowsFromNothing) {
  hsmx* A = ruk_hsmx_new(2, 2, 0, POINT, COL, CSC);
  A->matinfo |= POINT;  // as the builders set it
  ASSERT_EQ(ruk_hsmx_resize(A, 3), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(A->d[k], 0.0);
  ruk_hsmx_free(A);
}

TEST(HsmxResize, ShrinkingToNothingLeavesAValidEmptyRecord) {
  for (int type : {static_cast<int>(POINT), static_cast<int>(BLOCK), static_cast<int>(HBLOCK)}) {
    // Shrinking to 0 leaves idx and d null for every element type, rather than zero-length
    // buffers. The regrow must therefore allocate from nothing.
    hsmx* A = ruk_hsmx_new(3, 3, 3, type, COL, CSC);
    ASSERT_EQ(ruk_hsmx_resize(A, 0), 0);
    EXPECT_EQ(A->nnz, 0);
    EXPECT_EQ(A->idx, nullptr);
    EXPECT_EQ(A->d, nullptr);
    ASSERT_EQ(ruk_hsmx_resize(A, 2), 0);  // and grows again
    EXPECT_EQ(A->nnz, 2);
    ruk_hsmx_free(A);  // no double free under ASan
  }
}

TEST(HsmxResize, RefusesNullAndBorrowedValues) {
  double d[2] = {1, 2};
  const int ptr[] = {0, 2};
  const int idx[] = {0, 1};
  // d is the caller's array, so the record's values are borrowed. resize refuses and leaves nnz
  // and d untouched rather than reallocate memory it does not own.
  hsmx* A = ruk_hsmx_new2(2, 1, 2, idx, ptr, d, nullptr, nullptr, POINT, COL, CSC);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_resize(nullptr, 3), RUK_ERROR);
  EXPECT_EQ(ruk_hsmx_resize(A, 3), RUK_ERROR);
  const std::string s = out.take();
  // rfind with position 0 returning 0 checks that the captured text starts with the null-argument
  // message.
  EXPECT_EQ(s.rfind("Precondition failed: A != NULL, file ruk_hsmx_resize.cpp", 0), 0u);
  EXPECT_NE(s.find("Precondition failed: (A->matinfo & HSM_OWNERSHIP_OTHER) == 0"), std::string::npos);
  EXPECT_EQ(A->nnz, 2);
  EXPECT_EQ(A->d, d);
  ruk_hsmx_free(A);
}

// FailAllocation(k) makes the k-th allocation fail. k = 1 fails the first reallocation, reported
// as "t" for every type. k = 2 fails the element array, whose message names t, tdns or th
// depending on the type. A failed grow always leaves nnz at 2.
TEST(HsmxResize, FailedReallocationReportsItsArray) {
  const struct {
    int type;
    const char* expr;
  } cases[] = {{POINT, "Precondition failed: t, file"}, {BLOCK, "Precondition failed: tdns, file"},
               {HBLOCK, "Precondition failed: th, file"}};
  for (const auto& c : cases) {
    hsmx* A = ruk_hsmx_new(2, 2, 2, c.type, COL, CSC);
    for (int k = 1; k <= 2; ++k) {
      zt::FailAllocation f(k);
      zt::StdoutCapture out;
      EXPECT_EQ(ruk_hsmx_resize(A, 6), RUK_ERROR);
      const std::string s = out.take();
      EXPECT_NE(s.find(k == 1 ? "Precondition failed: t, file" : c.expr), std::string::npos) << s;
      EXPECT_EQ(A->nnz, 2);
    }
    {
      zt::FailAllocation f(2);  // idx shrinks, the element array fails: nnz follows idx
      zt::StdoutCapture out;
      EXPECT_EQ(ruk_hsmx_resize(A, 1), RUK_ERROR);
      // When shrinking, idx was already cut to one entry before the failure, so nnz reads 1 even
      // though the call reports an error.
      EXPECT_EQ(A->nnz, 1);
    }
    ruk_hsmx_free(A);
  }
}
