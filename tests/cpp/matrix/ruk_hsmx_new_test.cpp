// Creating and freeing hierarchical sparse matrices, and who owns what.
#include <cstdlib>
#include <random>
#include <string>

#include "support/hsmx_support.h"
#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/alloc_failures.h"
#include "support/support.h"

namespace {
constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;
}  // namespace

TEST(HsmxNew, EmptyRecordHasAZeroedPtrAndNoElementType) {
  // With nnz 0 only the record and ptr exist; ptr still has n + 1 = 5 entries, all zero.
  hsmx* A = ruk_hsmx_new(3, 4, 0, POINT, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->m, 3);
  EXPECT_EQ(A->n, 4);
  EXPECT_EQ(A->nnz, 0);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(A->ptr[j], 0);
  EXPECT_EQ(A->idx, nullptr);
  EXPECT_EQ(A->d, nullptr);
  EXPECT_EQ(GET_ELEMENT_TYPE(A->matinfo), 0u);
  // Even with element-type bits 0, the BLOCK test answers true.
  EXPECT_TRUE(IS_ELEMENT_TYPE_BLOCK(A->matinfo));
  EXPECT_EQ(ruk_hsmx_free(A), nullptr);
}

TEST(HsmxNew, AllocatesZeroedArraysOfTheElementType) {
  for (int type : {static_cast<int>(POINT), static_cast<int>(BLOCK), static_cast<int>(HBLOCK)}) {
    hsmx* A = ruk_hsmx_new(2, 3, 4, type, COL, CSC);
    ASSERT_NE(A, nullptr);
    // matinfo equals the type alone, so the column-major and compressed arguments add no bits.
    EXPECT_EQ(A->matinfo, static_cast<matinfo_t>(type));
    EXPECT_EQ(A->nnz, 4);
    // The compressed column form gives ptr n + 1 = 4 entries, all zeroed like idx and the element
    // array.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(A->ptr[j], 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(A->idx[k], 0);
      if (type == POINT) {
        EXPECT_EQ(A->d[k], 0.0);
      } else if (type == BLOCK) {
        EXPECT_EQ(A->dd[k], nullptr);
      } else {
        EXPECT_EQ(A->h[k], nullptr);
      }
    }
    ruk_hsmx_free(A);
  }
}

TEST(HsmxNew, PtrLengthFollowsTheStorageForm) {
  // Writing the last entry proves the length under AddressSanitizer.
  hsmx* R = ruk_hsmx_new(5, 2, 3, POINT, HSM_ELEMENT_ORDER_ROW_MAJOR, CSC);
  // Row-major order sets its flag, and ptr then has m + 1 = 6 entries, so ptr[5] is its last one.
  EXPECT_EQ(R->matinfo, POINT | HSM_ELEMENT_ORDER_ROW_MAJOR);
  R->ptr[5] = 3;
  hsmx* T = ruk_hsmx_new(5, 2, 3, POINT, COL, HSM_STORAGE_TYPE_TRIPLET);
  EXPECT_EQ(T->matinfo, POINT | HSM_STORAGE_TYPE_TRIPLET);
  // In triplet storage ptr has nnz = 3 entries, so index 2 is its last one.
  T->ptr[2] = 1;
  hsmx* O = ruk_hsmx_new(5, 2, 3, POINT, COL, 0x4);
  // With storage value 0x4, no ptr is allocated at all.
  EXPECT_EQ(O->ptr, nullptr);
  ruk_hsmx_free(R);
  ruk_hsmx_free(T);
  ruk_hsmx_free(O);
}

TEST(HsmxNew, UnknownElementTypeLeavesNoElementArray) {
  // Passing the element-type mask itself allocates idx but no element array, and it leaves the
  // type bits at 0.
  hsmx* A = ruk_hsmx_new(2, 2, 2, HSM_ELEMENT_TYPE, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->nnz, 2);
  EXPECT_NE(A->idx, nullptr);
  EXPECT_EQ(A->d, nullptr);
  EXPECT_EQ(GET_ELEMENT_TYPE(A->matinfo), 0u);
  ruk_hsmx_free(A);
}

TEST(HsmxNew, RefusesNegativeSizes) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_new(-1, 2, 0, POINT, COL, CSC), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: m >= 0 && n >= 0 && nnz >= 0"), std::string::npos);
}

TEST(HsmxNew, AllocationFailuresPrintTheirMessageAndLeakNothing) {
  const struct {
    int type;
    const char* last;
  } cases[] = {{POINT, "Failed to allocate memory for A->d\n"},
               {BLOCK, "Failed to allocate memory for A->dd\n"},
               {HBLOCK, "Failed to allocate memory for A->h\n"}};
  for (const auto& c : cases) {
    // The allocations run in the order record, ptr, idx, element array; failing the k-th one
    // prints the k-th message and returns null.
    const std::string msgs[] = {"Failed to allocate memory for A\n", "Failed to allocate memory for vector A->ptr\n",
                                "Failed to allocate memory for A->idx\n", c.last};
    for (int k = 1; k <= 4; ++k) {
      zt::FailAllocation f(k);
      zt::StdoutCapture out;
      EXPECT_EQ(ruk_hsmx_new(3, 3, 2, c.type, COL, CSC), nullptr);
      EXPECT_EQ(out.take(), msgs[k - 1]);
    }
    // With five or more allocations allowed, the failure never fires, so a full construction needs
    // exactly four.
    zt::FailAllocation f(5);
    ruk_hsmx_free(ruk_hsmx_new(3, 3, 2, c.type, COL, CSC));
    EXPECT_FALSE(f.fired());
  }
}

TEST(HsmxNew2, GivenValuesMakeAPointMatrixThatLeavesThemToTheCaller) {
  double* d = static_cast<double*>(std::malloc(3 * sizeof(double)));
  d[0] = 1;
  d[1] = 2;
  d[2] = 3;
  int ptr[] = {0, 2, 3};
  int idx[] = {0, 1, 1};
  // A given d overrides the HBLOCK argument and makes the matrix POINT; d is adopted by pointer
  // and marked as owned by someone else.
  hsmx* A = ruk_hsmx_new2(2, 2, 3, idx, ptr, d, nullptr, nullptr, HBLOCK, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(IS_ELEMENT_TYPE_POINT(A->matinfo));
  EXPECT_TRUE(A->matinfo & HSM_OWNERSHIP_OTHER);
  EXPECT_EQ(A->d, d);
  ptr[1] = 9;  // ptr and idx were copied
  idx[0] = 9;
  EXPECT_EQ(A->ptr[1], 2);
  EXPECT_EQ(A->idx[0], 0);
  ruk_hsmx_free(A);
  // The values are still readable after ruk_hsmx_free, so freeing left d alone.
  EXPECT_EQ(d[2], 3.0);  // still ours: ASan would report a use after free
  std::free(d);
}

TEST(HsmxNew2, GivenBlockArrayIsFreedButNotItsBlocks) {
  dns* b0 = ruk_dns_new(2, 2, nullptr, 0);
  dns* b1 = ruk_dns_new(1, 2, nullptr, 0);
  dns** dd = static_cast<dns**>(ruk_malloc(2 * sizeof(dns*)));
  dd[0] = b0;
  dd[1] = b1;
  const int ptr[] = {0, 2};
  const int idx[] = {0, 1};
  // A given dd makes the matrix BLOCK whatever the type argument says.
  hsmx* A = ruk_hsmx_new2(2, 1, 2, idx, ptr, nullptr, dd, nullptr, POINT, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(IS_ELEMENT_TYPE_BLOCK(A->matinfo));
  EXPECT_TRUE(A->matinfo & HSM_OWNERSHIP_OTHER);
  ruk_hsmx_free(A);  // frees dd (else LeakSanitizer reports it), not the blocks
  // Writing into b0 after A is freed shows the blocks outlived it.
  b0->d[3] = 1.0;
  ruk_dns_free(b0);
  ruk_dns_free(b1);
}

TEST(HsmxNew2, GivenNestedArrayIsFreedButNotItsMatrices) {
  hsmx* inner = ruk_psmx_I(2);
  hsmx** h = static_cast<hsmx**>(ruk_malloc(sizeof(hsmx*)));
  h[0] = inner;
  const int ptr[] = {0, 1};
  const int idx[] = {0};
  // A given h makes the matrix HBLOCK; the freed record releases the array h but not inner, which
  // is read below.
  hsmx* A = ruk_hsmx_new2(1, 1, 1, idx, ptr, nullptr, nullptr, h, BLOCK, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(IS_ELEMENT_TYPE_HBLOCK(A->matinfo));
  ruk_hsmx_free(A);
  EXPECT_EQ(inner->d[1], 1.0);
  ruk_hsmx_free(inner);
}

TEST(HsmxNew2, FirstGivenArrayDecides) {
  double d[1] = {4};
  dns* dd[1] = {nullptr};
  const int ptr[] = {0, 1};
  const int idx[] = {0};
  // When both d and dd are given, d wins and the matrix becomes POINT; d is a stack array, so
  // freeing A must not release it.
  hsmx* A = ruk_hsmx_new2(1, 1, 1, idx, ptr, d, dd, nullptr, BLOCK, COL, CSC);
  EXPECT_TRUE(IS_ELEMENT_TYPE_POINT(A->matinfo));
  EXPECT_EQ(A->d, d);
  ruk_hsmx_free(A);
}

TEST(HsmxNew2, WithoutArraysAllocatesByTheTypeArgument) {
  const int ptr[] = {0, 1, 1};
  const int idx[] = {1};
  // With no arrays given, the type argument decides: idx and ptr are copied in and d is zeroed.
  hsmx* A = ruk_hsmx_new2(2, 2, 1, idx, ptr, nullptr, nullptr, nullptr, POINT, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->matinfo, POINT);
  EXPECT_EQ(A->idx[0], 1);
  EXPECT_EQ(A->ptr[1], 1);
  EXPECT_EQ(A->d[0], 0.0);
  ruk_hsmx_free(A);
  // Null idx and ptr leave ptr zeroed over n + 1 entries and every nested slot null.
  hsmx* B = ruk_hsmx_new2(2, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr, HBLOCK, COL, CSC);
  EXPECT_EQ(B->matinfo, HBLOCK);
  EXPECT_EQ(B->ptr[2], 0);
  EXPECT_EQ(B->h[0], nullptr);
  ruk_hsmx_free(B);
}

TEST(HsmxNew2, EmptyRecordReleasesAnAdoptedPointerArray) {
  dns** dd = static_cast<dns**>(ruk_malloc(sizeof(dns*)));
  // With nnz 0 the record keeps no element type and no dd, even though an array was handed in.
  hsmx* A = ruk_hsmx_new2(2, 2, 0, nullptr, nullptr, nullptr, dd, nullptr, BLOCK, COL, CSC);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->matinfo, 0u);
  EXPECT_EQ(A->dd, nullptr);
  ruk_hsmx_free(A);  // LeakSanitizer: dd is not leaked
}

TEST(HsmxNew2, FailureLeavesGivenArraysToTheCaller) {
  const int ptr[] = {0, 1};
  const int idx[] = {0};
  int n = zt::check_allocation_failures(
      [&] {
        dns** dd = static_cast<dns**>(std::calloc(1, sizeof(dns*)));
        hsmx* A = ruk_hsmx_new2(1, 1, 1, idx, ptr, nullptr, dd, nullptr, BLOCK, COL, CSC);
        if (A == nullptr) std::free(dd);  // still ours: ASan would report a double free
        return A;
      },
      [](hsmx* A) { EXPECT_EQ(A, nullptr); }, ruk_hsmx_free);
  // The count of 3 fits the record, ptr and idx being the only allocations when dd is supplied.
  EXPECT_EQ(n, 3);
}

TEST(HsmxFree, NullDoesNothingAndDeepMatricesFreeWithoutLeaks) {
  EXPECT_EQ(ruk_hsmx_free(nullptr), nullptr);
  std::mt19937 rng(11);
  for (int t = 0; t < 30; ++t) {
    zt::RandomSpec s;
    s.depth = 3;
    // Depth-3 random matrices alternate BLOCK and POINT leaves, and each must free completely
    // while returning null.
    s.leaf = t % 2 ? BLOCK : POINT;
    hsmx* A = zt::random_hsmx(rng, s).A.release();
    EXPECT_EQ(ruk_hsmx_free(A), nullptr);
  }
}
