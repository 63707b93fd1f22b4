// Constructors, copies and destructors of dns, imat and cmat.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// A null values pointer gives a zero-filled matrix, and the flags argument is masked to the
// element-order bit. So symmetric and written are dropped here, and a flags value of HSM_SYMMETRIC
// alone leaves matinfo at 0.
TEST(DnsNew, NullValuesGiveZerosAndOnlyTheOrderBitSurvives) {
  DnsPtr A(ruk_dns_new(2, 3, nullptr, (int)(HSM_ELEMENT_ORDER_ROW_MAJOR | HSM_SYMMETRIC | HSM_WRITTEN)));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->m, 2);
  EXPECT_EQ(A->n, 3);
  EXPECT_EQ(A->matinfo, HSM_ELEMENT_ORDER_ROW_MAJOR);
  // 2 rows times 3 columns gives 6 values, and every one must read 0.0.
  for (int k = 0; k < 6; k++) EXPECT_EQ(A->d[k], 0.0);
  DnsPtr B(ruk_dns_new(1, 1, nullptr, (int)HSM_SYMMETRIC));
  EXPECT_EQ(B->matinfo, 0u);
}

// The record takes over the pointer instead of copying it, so the array must come from ruk_malloc
// and must not be freed by the caller.
TEST(DnsNew, AdoptsTheGivenArray) {
  double* d = (double*)ruk_malloc(4 * sizeof(double));
  for (int k = 0; k < 4; k++) d[k] = k + 1;
  DnsPtr A(ruk_dns_new(2, 2, d, 0));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->d, d);  // freed with the record: ASan reports a leak otherwise
}

// Each refused size returns null and prints a precondition line, which StdoutCapture collects.
// INT_MAX * 2 and 70000 * 70000 (4.9e9) both exceed INT_MAX, so the product check catches them.
// Only the dns messages are searched for, and each may appear anywhere in the captured text.
TEST(DnsNew, RefusesNegativeAndOverflowingSizes) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_new(-1, 2, nullptr, 0), nullptr);
  EXPECT_EQ(ruk_dns_new(INT_MAX, 2, nullptr, 0), nullptr);
  EXPECT_EQ(ruk_imat_new(2, -3, nullptr, 0), nullptr);
  EXPECT_EQ(ruk_cmat_new(70000, 70000, nullptr, 0), nullptr);
  std::string s = out.take();
  EXPECT_NE(s.find(zt::precondition("m >= 0 && n >= 0", "ruk_dns_new.cpp")), std::string::npos) << s;
  EXPECT_NE(s.find(zt::precondition("m * n <= INT_MAX", "ruk_dns_new.cpp")), std::string::npos) << s;
}

// A 0 x 3 matrix is a real record: copying keeps both sizes, and transposing swaps them to 3 x 0.
TEST(DnsNew, EmptyMatricesAreValid) {
  DnsPtr A(ruk_dns_new(0, 3, nullptr, 0));
  ASSERT_NE(A, nullptr);
  DnsPtr B(ruk_dns_copy(A.get()));
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->m, 0);
  EXPECT_EQ(B->n, 3);
  DnsPtr T(ruk_dns_transpose(A.get()));
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->m, 3);
  EXPECT_EQ(T->n, 0);
}

// failure_outputs collects one output per failed allocation of the call, so one entry means
// ruk_dns_new allocates only once here.
TEST(DnsNew, AllocationFailuresPrintTheirMessages) {
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_new(2, 2, nullptr, 0); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 1u);  // the block and its values are one allocation
  EXPECT_EQ(outs[0], "Failed to allocate memory to dense matrix\n");
}

// Values made with the block live in its allocation; handed-over values stay
// separate, and freeing either kind frees everything (the sanitizer build checks).
TEST(DnsNew, ValuesInlineUnlessHandedOver) {
  // With a null values pointer, the values share the record's allocation, so ruk_dns_values_inline
  // reports true.
  DnsPtr A(ruk_dns_new(2, 3, nullptr, 0));
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(ruk_dns_values_inline(A.get()));
  EXPECT_EQ(zt::values(A.get()), std::vector<double>(6, 0.0));
  // An adopted array stays a separate allocation, and the record reports it as not inline.
  double* d = static_cast<double*>(ruk_malloc(4 * sizeof(double)));
  DnsPtr B(ruk_dns_new(2, 2, d, 0));
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->d, d);
  EXPECT_FALSE(ruk_dns_values_inline(B.get()));
  // With no values at all, a 0 x 0 matrix still counts as inline.
  DnsPtr Z(ruk_dns_new(0, 0, nullptr, 0));
  ASSERT_NE(Z, nullptr);
  EXPECT_TRUE(ruk_dns_values_inline(Z.get()));
  // Every matrix derived from the adopted-array record gets inline values of its own. These
  // results are not wrapped in DnsPtr, so the loop frees each one.
  for (dns* C : {ruk_dns_copy(B.get()), ruk_dns_copy_structure(B.get()), ruk_dns_transpose(B.get()),
                 ruk_dns_new_copy(2, 2, d, 0)}) {
    ASSERT_NE(C, nullptr);
    EXPECT_TRUE(ruk_dns_values_inline(C));
    ruk_dns_free(C);
  }
}

// The values are copied, so the record's pointer differs from the stack array d and freeing the
// record leaves d alone.
TEST(DnsNewCopy, CopiesTheValuesAndRefusesNull) {
  double d[6] = {1, 2, 3, 4, 5, 6};
  DnsPtr A(ruk_dns_new_copy(3, 2, d, (int)HSM_ELEMENT_ORDER_ROW_MAJOR));
  ASSERT_NE(A, nullptr);
  EXPECT_NE(A->d, d);
  EXPECT_EQ(zt::values(A.get()), std::vector<double>(d, d + 6));
  EXPECT_EQ(A->matinfo, HSM_ELEMENT_ORDER_ROW_MAJOR);
  zt::StdoutCapture out;
  // A null values pointer is refused. rfind(..., 0) == 0 checks that the output starts with the
  // precondition line.
  EXPECT_EQ(ruk_dns_new_copy(1, 1, nullptr, 0), nullptr);
  EXPECT_EQ(out.take().rfind(zt::precondition("d", "ruk_dns_new.cpp"), 0), 0u);
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_new_copy(3, 2, d, 0); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0], "Failed to allocate memory to dense matrix\n");
}

// The copy keeps the source flags and adds HSM_WRITTEN. Writing 9 into B then leaves A's first
// value at 1, which shows the values are not shared.
TEST(DnsCopy, IsDeepAndMarkedWritten) {
  DnsPtr A = zt::dns_rows(2, 2, {1, 2, 3, 4});
  A->matinfo |= HSM_TRIANGULAR | UPPER;
  DnsPtr B(ruk_dns_copy(A.get()));
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->matinfo, HSM_TRIANGULAR | UPPER | HSM_WRITTEN);
  EXPECT_EQ(zt::values(B.get()), zt::values(A.get()));
  B->d[0] = 9;
  EXPECT_EQ(A->d[0], 1);
}

// A failed allocation inside ruk_dns_copy prints the failed check on B and then the allocation
// message. A null source fails the check on A.
TEST(DnsCopy, FailuresReportTheirChecks) {
  DnsPtr A = zt::dns_rows(2, 2, {1, 2, 3, 4});
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_copy(A.get()); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].rfind(zt::precondition("B", "ruk_dns_new.cpp"), 0), 0u);
  EXPECT_NE(outs[0].find("\nFailed to allocate dense matrix\n"), std::string::npos);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_copy(nullptr), nullptr);
  EXPECT_EQ(out.take().rfind(zt::precondition("A", "ruk_dns_new.cpp"), 0), 0u);
}

// copy_structure keeps the sizes and HSM_SYMMETRIC, drops HSM_WRITTEN and zero-fills the values.
// The source's flags stay as they were.
TEST(DnsCopyStructure, ZeroValuesAndClean) {
  DnsPtr A = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6});
  A->matinfo |= HSM_WRITTEN | HSM_SYMMETRIC;
  DnsPtr B(ruk_dns_copy_structure(A.get()));
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->matinfo, HSM_SYMMETRIC);
  EXPECT_EQ(B->m, 2);
  EXPECT_EQ(B->n, 3);
  EXPECT_EQ(zt::values(B.get()), std::vector<double>(6, 0.0));
  EXPECT_EQ(A->matinfo, HSM_WRITTEN | HSM_SYMMETRIC);
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_copy_structure(A.get()); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].rfind(zt::precondition("B", "ruk_dns_new.cpp"), 0), 0u);
  EXPECT_NE(outs[0].find("\nIN: ruk_dns_copy_structure\nFailed to allocate dense matrix\n"), std::string::npos);
}

// Unlike ruk_dns_copy, transpose copies matinfo unchanged, HSM_WRITTEN included, and element (i,
// j) of A appears at (j, i) of B.
TEST(DnsTranspose, TransposesAndKeepsTheFlags) {
  DnsPtr A = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6});
  A->matinfo |= HSM_TRIANGULAR | UPPER | HSM_WRITTEN;
  DnsPtr B(ruk_dns_transpose(A.get()));
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->m, 3);
  EXPECT_EQ(B->n, 2);
  EXPECT_EQ(B->matinfo, A->matinfo);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(zt::at(B.get(), j, i), zt::at(A.get(), i, j));
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_transpose(A.get()); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 1u);
  // The transpose reports allocation failure in its own wording, not the constructor's.
  EXPECT_EQ(outs[0], "Failed to allocate memory for B of type dns\n");
}

// Small records share slots of a few sizes: a slot handed out again (after a
// free, or after every slot was freed and their pages given back) must come
// as a fresh record, and each of many live records must be its own. The
// shapes span every slot size and one past the largest.
TEST(DnsNew, SmallRecordsComeFreshAfterReuse) {
  // The 11 shapes hold 1, 0, 4, 9, 16, 20, 25, 27, 30, 4 and 28 values. Record k takes shape k %
  // 11, and the later loops read each shape back from m and n.
  const std::vector<std::pair<int, int>> shapes = {{1, 1}, {0, 1}, {1, 4}, {3, 3}, {4, 4}, {4, 5},
                                                   {5, 5}, {3, 9}, {6, 5}, {2, 2}, {7, 4}};
  // There are 60000 live records per round. Three rounds make the second and third reuse slots
  // freed by the round before.
  constexpr int kMany = 60000;
  for (int round = 0; round < 3; ++round) {
    std::vector<dns*> blocks;
    blocks.reserve(kMany);
    for (int k = 0; k < kMany; ++k) {
      const auto& shape = shapes[k % shapes.size()];
      dns* b = ruk_dns_new(shape.first, shape.second, nullptr, 0);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->matinfo, 0u);
      ASSERT_TRUE(ruk_dns_values_inline(b));
      ASSERT_EQ(zt::values(b), std::vector<double>(shape.first * shape.second, 0.0));
      blocks.push_back(b);
    }
    for (int k = 0; k < kMany; ++k)
      for (int t = 0; t < blocks[k]->m * blocks[k]->n; ++t) blocks[k]->d[t] = k + 0.5 * t;
    for (int k = 0; k < kMany; ++k)
      for (int t = 0; t < blocks[k]->m * blocks[k]->n; ++t) ASSERT_EQ(blocks[k]->d[t], k + 0.5 * t);
    // freed in an order unlike the allocation's, half of them first
    for (int k = 1; k < kMany; k += 2) ruk_dns_free(blocks[k]);
    // For k below kMany / 2, 2 * k never reaches kMany, so this visits only the even records that
    // are still live. New records made here can take the freed odd slots and must still come
    // zeroed or equal to their source.
    for (int k = 0; k < kMany / 2; ++k) {
      DnsPtr again(ruk_dns_copy_structure(blocks[(2 * k) % kMany]));
      ASSERT_EQ(zt::values(again.get()), std::vector<double>(again->m * again->n, 0.0));
      DnsPtr copy(ruk_dns_copy(blocks[(2 * k) % kMany]));
      ASSERT_EQ(zt::values(copy.get()), zt::values(blocks[(2 * k) % kMany]));
    }
    // Freeing the even records empties every slot before the next round.
    for (int k = 0; k < kMany; k += 2) ruk_dns_free(blocks[k]);
  }
}

// The 1 x 1 and 4 x 4 records come from the shared small slots, yet each still takes exactly one
// allocation that can fail.
TEST(DnsNew, SmallRecordsCountAsAllocations) {
  for (int n : {1, 4}) {
    std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_new(n, n, nullptr, 0); }, ruk_dns_free);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0], "Failed to allocate memory to dense matrix\n");
  }
}

// Each free returns null, so callers can write A = free(A). The _ptr forms null the caller's
// pointer and accept an already-null pointer or a null address.
TEST(DnsFree, AcceptsNullAndClearsThePointer) {
  EXPECT_EQ(ruk_dns_free(nullptr), nullptr);
  EXPECT_EQ(ruk_imat_free(nullptr), nullptr);
  EXPECT_EQ(ruk_cmat_free(nullptr), nullptr);
  dns* A = ruk_dns_new(2, 2, nullptr, 0);
  ruk_dns_free_ptr(&A);
  EXPECT_EQ(A, nullptr);
  ruk_dns_free_ptr(&A);
  ruk_dns_free_ptr(nullptr);
  imat* I = ruk_imat_new(2, 2, nullptr, 0);
  ruk_imat_free_ptr(&I);
  EXPECT_EQ(I, nullptr);
  ruk_imat_free_ptr(&I);
  ruk_imat_free_ptr(nullptr);
}

// imat follows the same flag masking as dns. Its values, though, are a second allocation, so two
// failure points appear, each with its own message.
TEST(ImatNew, ZerosOrAdoptedValues) {
  zt::ImatPtr A(ruk_imat_new(2, 2, nullptr, (int)(HSM_ELEMENT_ORDER_ROW_MAJOR | HSM_WRITTEN)));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->matinfo, HSM_ELEMENT_ORDER_ROW_MAJOR);
  for (int k = 0; k < 4; k++) EXPECT_EQ(A->vals[k], 0);
  int* v = (int*)ruk_malloc(2 * sizeof(int));
  v[0] = 7;
  v[1] = 8;
  zt::ImatPtr B(ruk_imat_new(1, 2, v, 0));
  EXPECT_EQ(B->vals, v);
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_imat_new(2, 2, nullptr, 0); }, ruk_imat_free);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], "Failed to allocate memory to dense matrix\n");
  EXPECT_EQ(outs[1], "IN: ruk_imat_new\nB->vals, not allocated\n");
}

// dup copies into ruk_malloc memory so that a cmat record can free the copy.
static char* dup(const char* s) {
  char* p = (char*)ruk_malloc(std::strlen(s) + 1);
  std::strcpy(p, s);
  return p;
}

// A new cmat starts with every entry null. Freeing the record frees any strings put into it
// afterwards.
TEST(CmatNew, NullEntriesAndAdoptedStrings) {
  zt::CmatPtr A(ruk_cmat_new(2, 3, nullptr, 0));
  ASSERT_NE(A, nullptr);
  for (int k = 0; k < 6; k++) EXPECT_EQ(A->strings[k], nullptr);
  A->strings[4] = dup("psi_1_2");  // freed by the record, the null ones skipped
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_cmat_new(2, 2, nullptr, 0); }, ruk_cmat_free);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], "Failed to allocate memory to dense matrix\n");
  EXPECT_EQ(outs[1], "IN: ruk_cmat_new\nB->strings, not allocated\n");
}

// new_copy duplicates each non-null string and keeps null entries null. Four allocations can fail:
// the record, the pointer array, and one each for "a" and "bb".
TEST(CmatNewCopy, DeepCopyKeepsNullEntries) {
  char a[] = "a", b[] = "bb";
  char* src[4] = {a, nullptr, b, nullptr};
  zt::CmatPtr A(ruk_cmat_new_copy(2, 2, src, 0));
  ASSERT_NE(A, nullptr);
  EXPECT_STREQ(A->strings[0], "a");
  EXPECT_NE(A->strings[0], a);
  EXPECT_EQ(A->strings[1], nullptr);
  EXPECT_STREQ(A->strings[2], "bb");
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_cmat_new_copy(2, 2, src, 0); }, ruk_cmat_free);
  ASSERT_EQ(outs.size(), 4u);  // record, array, two strings
  EXPECT_EQ(outs[0], "Failed to allocate memory to dense matrix\n");
  EXPECT_EQ(outs[1], "IN: str_arr_copy\n");
  EXPECT_EQ(outs[2], "Failed to allocate memory\n");
  EXPECT_EQ(outs[3], "Failed to allocate memory\n");
  // With no entries to read, a null source is accepted.
  zt::CmatPtr E(ruk_cmat_new_copy(0, 4, nullptr, 0));
  EXPECT_NE(E, nullptr);
}
