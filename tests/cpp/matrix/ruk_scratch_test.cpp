// The kept work lists: a list given back serves the next request it can
// hold, the smallest kept ones go first, and release lets all of them go.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_scratch.h"
#include "support/alloc_failures.h"

namespace {

TEST(Scratch, GivenBackListsServeLaterRequests) {
  ruk_scratch_release();
  char* a = static_cast<char*>(ruk_scratch_get(100000));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  a[0] = 1;
  a[99999] = 2;  // the whole request is usable
  ruk_scratch_put(a);
  EXPECT_EQ(ruk_scratch_get(50000), a);  // kept, and large enough
  char* b = static_cast<char*>(ruk_scratch_get(100000));
  EXPECT_NE(b, a);  // a is in use
  ruk_scratch_put(b);
  ruk_scratch_put(a);
  ruk_scratch_release();
  // the smaller of two kept lists that fit
  void* small = ruk_scratch_get(5000);
  void* large = ruk_scratch_get(100000);
  ruk_scratch_put(large);
  ruk_scratch_put(small);
  EXPECT_EQ(ruk_scratch_get(4000), small);
  EXPECT_EQ(ruk_scratch_get(60000), large);
  ruk_scratch_put(small);
  ruk_scratch_put(large);
  ruk_scratch_put(nullptr);
  ruk_scratch_release();
}

// More lists given back than are kept: the process's leak check sees the
// extra ones freed; the largest stay.
TEST(Scratch, OnlyAFewListsAreKept) {
  ruk_scratch_release();
  std::vector<void*> lists;
  for (int k = 0; k < 20; ++k) lists.push_back(ruk_scratch_get(4096u << (k % 5)));
  for (void* p : lists) ruk_scratch_put(p);
  std::set<void*> again;
  for (int k = 0; k < 4; ++k) again.insert(ruk_scratch_get(4096u << 4));
  int reused = 0;
  for (void* p : again) reused += std::count(lists.begin(), lists.end(), p) > 0;
  EXPECT_EQ(reused, 4);  // the four largest were kept
  for (void* p : again) ruk_scratch_put(p);
  ruk_scratch_release();
}

TEST(Scratch, AFailedAllocationIsNull) {
  ruk_scratch_release();
  const int tried = zt::check_allocation_failures([] { return ruk_scratch_get(1 << 20); },
                                                  [](void* p) { EXPECT_EQ(p, nullptr); },
                                                  [](void* p) { ruk_scratch_put(p); });
  EXPECT_GT(tried, 0);
  ruk_scratch_release();
}

}  // namespace
