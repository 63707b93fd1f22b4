// Deep copies and structure copies of hierarchical matrices.
#include <cstring>
#include <random>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/alloc_failures.h"
#include "support/support.h"

namespace {

constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;

// The 120 trials cycle depth 1 .. 3, a POINT or BLOCK leaf switching every three trials, and
// density 0.2 .. 0.8. For example, t = 5 gives depth 3, BLOCK and density 0.4.
zt::RandomSpec spec_for(int t) {
  zt::RandomSpec s;
  s.depth = 1 + t % 3;
  s.leaf = (t / 3) % 2 ? BLOCK : POINT;
  s.density = 0.2 + 0.2 * (t % 4);
  return s;
}

// Only compressed column patterns are compared here: ptr has n + 1 entries. idx is skipped when
// nnz is 0, because an empty record holds a null idx.
bool same_pattern(const hsmx* A, const hsmx* B) {
  if (A->m != B->m || A->n != B->n || A->nnz != B->nnz) return false;
  if (std::memcmp(A->ptr, B->ptr, sizeof(int) * (A->n + 1)) != 0) return false;
  return A->nnz == 0 || std::memcmp(A->idx, B->idx, sizeof(int) * A->nnz) == 0;
}

// No record at any depth carries HSM_OWNERSHIP_OTHER, and none shares an
// element array with `other`.
void expect_owns_everything(const hsmx* A, const hsmx* other) {
  EXPECT_FALSE(A->matinfo & HSM_OWNERSHIP_OTHER);
  if (A->nnz > 0) {
    // Element arrays are compared only when the record has elements; the recursion pairs element k
    // of the copy with element k of the source.
    EXPECT_NE(static_cast<const void*>(A->d), static_cast<const void*>(other->d));
  }
  if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo))
    for (int k = 0; k < A->nnz; ++k) expect_owns_everything(A->h[k], other->h[k]);
}

// Returns true when every BLOCK leaf's written state equals `written`, recursing through HBLOCK
// records. POINT records and empty records pass.
bool all_blocks(const hsmx* A, bool written) {
  for (int k = 0; k < A->nnz; ++k) {
    if (IS_ELEMENT_TYPE_BLOCK(A->matinfo) && IS_ELEMENT_CLEAN(A->dd[k]->matinfo) == written) return false;
    if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo) && !all_blocks(A->h[k], written)) return false;
  }
  return true;
}

}  // namespace

TEST(HsmxCopy, CopiesAreDeepAndEqual) {
  std::mt19937 rng(1);
  // The three settings repeat every 12 trials, so each combination is built ten times.
  for (int t = 0; t < 120; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    // The expected dense form is taken before the source is released.
    const zt::Dense before = r.dense();
    hsmx* B = ruk_hsmx_copy(r.A.get());
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->matinfo, r.A->matinfo);
    EXPECT_TRUE(same_pattern(r.A.get(), B));
    expect_owns_everything(B, r.A.get());
    // The written check applies only when the top level is BLOCK; other element types pass.
    EXPECT_TRUE(!IS_ELEMENT_TYPE_BLOCK(B->matinfo) || all_blocks(B, true));  // copied blocks are written
    r.A.reset();  // the copy must not lean on the source (ASan)
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(B, r.rows, r.cols), before));
    ruk_hsmx_free(B);
  }
}

TEST(HsmxCopy, ClearsBorrowedOwnershipAtEveryDepth) {
  std::mt19937 rng(2);
  zt::RandomSpec s;
  s.depth = 3;
  s.min_elems = 1;
  s.density = 0.8;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  // Setting ownership to 0 marks the whole source, at every depth, as borrowed before it is
  // copied.
  ASSERT_EQ(ruk_hsmx_set_ownership(r.A.get(), 0), 0);
  hsmx* B = ruk_hsmx_copy(r.A.get());
  // Ownership is restored on the source before its release, while the copy must still own all of
  // its records.
  ASSERT_EQ(ruk_hsmx_set_ownership(r.A.get(), 1), 0);
  expect_owns_everything(B, r.A.get());
  EXPECT_TRUE(zt::dense_equal(zt::to_dense(B, r.rows, r.cols), r.dense()));
  ruk_hsmx_free(B);
}

TEST(HsmxCopy, EmptyRecordCopiesEmpty) {
  // A record with no elements: the copy keeps its sizes and its matinfo of 0.
  hsmx* A = ruk_hsmx_new(3, 4, 0, POINT, COL, CSC);
  hsmx* B = ruk_hsmx_copy(A);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->m, 3);
  EXPECT_EQ(B->n, 4);
  EXPECT_EQ(B->nnz, 0);
  EXPECT_EQ(B->matinfo, 0u);
  // ptr holds n + 1 = 5 zeros, and idx and d stay null.
  for (int j = 0; j < 5; ++j) EXPECT_EQ(B->ptr[j], 0);
  EXPECT_EQ(B->idx, nullptr);
  EXPECT_EQ(B->d, nullptr);
  ruk_hsmx_free(A);
  ruk_hsmx_free(B);
}

TEST(HsmxCopy, CopiesRowMajorAndTripletPtrByTheirLength) {
  hsmx* R = ruk_hsmx_new(4, 1, 2, POINT, HSM_ELEMENT_ORDER_ROW_MAJOR, CSC);
  // A row-major record has m + 1 = 5 ptr entries, so ptr[4] lies past the n + 1 = 2 entries that a
  // column-major copy would take.
  R->ptr[4] = 2;
  hsmx* T = ruk_hsmx_new(4, 1, 2, POINT, COL, HSM_STORAGE_TYPE_TRIPLET);
  T->ptr[1] = 7;
  hsmx* R2 = ruk_hsmx_copy(R);
  hsmx* T2 = ruk_hsmx_copy(T);
  EXPECT_EQ(R2->ptr[4], 2);
  EXPECT_EQ(T2->ptr[1], 7);
  for (hsmx* A : {R, T, R2, T2}) ruk_hsmx_free(A);
}

TEST(HsmxCopy, RefusesNullAndUnhandledStorage) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_copy(nullptr), nullptr);
  // 0x4 is neither the compressed nor the triplet storage code, so both copies refuse it.
  hsmx* A = ruk_hsmx_new(2, 2, 0, POINT, COL, 0x4);
  EXPECT_EQ(ruk_hsmx_copy(A), nullptr);
  EXPECT_EQ(ruk_hsmx_copy_structure(A), nullptr);
  ruk_hsmx_free(A);
  const std::string s = out.take();
  EXPECT_NE(s.find("Precondition failed: A != NULL"), std::string::npos);
  EXPECT_NE(s.find("Precondition failed: st == HSM_STORAGE_TYPE_COMPRESSED || st == HSM_STORAGE_TYPE_TRIPLET"),
            std::string::npos);
}

TEST(HsmxCopy, AllocationFailuresLeaveNothingBehind) {
  std::mt19937 rng(4);
  for (int t = 0; t < 6; ++t) {
    zt::RandomSpec s = spec_for(t);
    s.min_elems = 1;
    s.density = 0.7;
    zt::RandomHsmx r = zt::random_hsmx(rng, s);
    // Injected allocation failures must make each copy return null. The helper is also handed
    // ruk_hsmx_free, and at least two failing runs are required per call.
    int n = zt::check_allocation_failures(
        [&] { return ruk_hsmx_copy(r.A.get()); }, [](hsmx* B) { EXPECT_EQ(B, nullptr); },
        ruk_hsmx_free);
    EXPECT_GE(n, 2);
    n = zt::check_allocation_failures(
        [&] { return ruk_hsmx_copy_structure(r.A.get()); }, [](hsmx* B) { EXPECT_EQ(B, nullptr); },
        ruk_hsmx_free);
    EXPECT_GE(n, 2);
  }
}

TEST(HsmxCopy, FirstFailuresPrintTheirMessages) {
  hsmx* A = ruk_psmx_I(2);
  const char* copy_msgs[] = {"Failed to allocate memory to hsmx\n", "Failed to allocate memory for B->ptr\n",
                             "Failed to allocate memory for B->idx\n", "Failed to allocate memory for B->d\n"};
  const char* structure_msgs[] = {"Failed to allocate memory to hsmx\n", "Failed to allocate memory for B->ptr\n",
                                  "Failed to allocate memory for B->idx\n",
                                  "Failed to allocate or reallocate memory for B->d\n"};
  // The k-th allocation fails for k = 1 .. 4, and each prints one message naming its step: the
  // record, then ptr, idx and d.
  for (int k = 1; k <= 4; ++k) {
    zt::FailAllocation f(k);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_copy(A), nullptr);
    EXPECT_EQ(out.take(), copy_msgs[k - 1]);
  }
  for (int k = 1; k <= 4; ++k) {
    zt::FailAllocation f(k);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_copy_structure(A), nullptr);
    EXPECT_EQ(out.take(), structure_msgs[k - 1]);
  }
  ruk_hsmx_free(A);
}

// The structure copy of a written BLOCK matrix has zeros on the same pattern. As a side effect,
// the source's blocks turn clean while keeping their values.
TEST(HsmxCopyStructure, WrittenBlockMatrixGivesCleanZerosAndCleansItsSource) {
  std::mt19937 rng(5);
  zt::RandomSpec s;
  s.leaf = BLOCK;
  s.min_elems = 2;
  s.density = 0.7;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  ASSERT_GT(r.A->nnz, 0);
  const zt::Dense before = r.dense();
  hsmx* B = ruk_hsmx_copy_structure(r.A.get());
  ASSERT_NE(B, nullptr);
  EXPECT_TRUE(IS_ELEMENT_CLEAN(B->matinfo));
  // The copy's matinfo is the source's with only HSM_WRITTEN removed.
  EXPECT_EQ(B->matinfo, r.A->matinfo & ~HSM_WRITTEN);
  EXPECT_TRUE(same_pattern(r.A.get(), B));
  for (int k = 0; k < B->nnz; ++k) {
    EXPECT_EQ(B->dd[k]->m, r.A->dd[k]->m);
    EXPECT_EQ(B->dd[k]->n, r.A->dd[k]->n);
    EXPECT_TRUE(IS_ELEMENT_CLEAN(B->dd[k]->matinfo));
  }
  EXPECT_TRUE(all_blocks(r.A.get(), false));  // the source's blocks turned clean ...
  EXPECT_TRUE(zt::dense_equal(r.dense(), before));  // ... but kept their values
  EXPECT_TRUE(zt::dense_equal(zt::to_dense(B, r.rows, r.cols), zt::Dense(before.m, before.n)));
  ruk_hsmx_free(B);
}

TEST(HsmxCopyStructure, NestedAndPointMatricesGiveZerosOfTheSamePattern) {
  std::mt19937 rng(6);
  for (int t = 0; t < 60; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    // HSM_OWNERSHIP_OTHER is set only during the copy and removed at once. The comparison that
    // follows shows the copy did not take that flag.
    r.A->matinfo |= HSM_OWNERSHIP_OTHER;
    hsmx* B = ruk_hsmx_copy_structure(r.A.get());
    r.A->matinfo &= ~HSM_OWNERSHIP_OTHER;
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->matinfo, r.A->matinfo & ~HSM_WRITTEN);
    EXPECT_TRUE(same_pattern(r.A.get(), B));
    const zt::Dense D = zt::to_dense(B, r.rows, r.cols);
    EXPECT_TRUE(zt::dense_equal(D, zt::Dense(D.m, D.n)));
    ruk_hsmx_free(B);
  }
}
