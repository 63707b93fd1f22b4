// The string and int hash maps: literal sizing and growth, hash and probe
// values, and a differential test against std::unordered_map.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruk_all.h"
#include "support/alloc_failures.h"

namespace {

// Each bucket has two flag bits, sixteen buckets to a 32-bit word. Bucket i is in word i >> 4 at
// bit offset (i & 15) * 2. For example, bucket 5 is in word 0 at shift 10. The checks below count
// 0 as live. A fresh table reads 2 in every bucket, and the tests write 1 to mark a bucket
// deleted.
std::uint32_t flag_of(const std::uint32_t* flags, std::uint32_t i) { return (flags[i >> 4] >> ((i & 15) << 1)) & 3; }

// Independent statement of the string hash: signed bytes, h * 31 + c.
std::uint32_t ref_hash(const std::string& s) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::int32_t c = static_cast<std::int8_t>(s[i]);
    h = i == 0 ? static_cast<std::uint32_t>(c) : h * 31u + static_cast<std::uint32_t>(c);
  }
  return h;
}

// The bound must equal n_buckets * 0.77 rounded half up: 4 gives 3, 8 gives 6.16 and so 6, 32
// gives 24.64 and so 25, 1024 gives 788.48 and so 788. n_occupied counts live and deleted buckets
// together, so it can only be at least size, and it must stay below the bucket count.
template <class Map>
void expect_invariants(const Map* m) {
  ASSERT_GE(m->n_buckets, 4u);
  ASSERT_EQ(m->n_buckets & (m->n_buckets - 1), 0u);
  ASSERT_EQ(m->upper_bound, static_cast<std::uint32_t>(std::trunc(m->n_buckets * 0.77 + 0.5)));
  std::uint32_t live = 0;
  for (std::uint32_t i = 0; i < m->n_buckets; ++i) live += flag_of(m->flags, i) == 0;
  ASSERT_EQ(live, m->size);
  ASSERT_GE(m->n_occupied, m->size);
  ASSERT_LT(m->n_occupied, m->n_buckets);
}

// One row of the sizing table: the count asked of ruk_strmap_new, then the expected bucket count
// and load bound.
struct Sizing {
  std::uint32_t n, buckets, bound;
};

TEST(StrMap, NewSizesToPowerOfTwoWithLoadBound) {
  // The requested count is rounded up to a power of two with a floor of 4, so 0 through 4 all give
  // 4 buckets, 5 gives 8 and 17 gives 32. Each bound follows the 0.77 rule checked in
  // expect_invariants.
  const Sizing cases[] = {{0, 4, 3},  {1, 4, 3},   {3, 4, 3},   {4, 4, 3},   {5, 8, 6},
                          {16, 16, 12}, {17, 32, 25}, {64, 64, 49}, {1024, 1024, 788}};
  for (const Sizing& c : cases) {
    ruk_strmap* m = ruk_strmap_new(c.n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_buckets, c.buckets) << c.n;
    EXPECT_EQ(m->upper_bound, c.bound) << c.n;
    EXPECT_EQ(m->size, 0u);
    EXPECT_EQ(m->n_occupied, 0u);
    // Fresh flag words must read 0xAAAAAAAA, bit pair 10 in every bucket. Tables of fewer than 16
    // buckets still own one word, so 4 buckets check one word and 1024 buckets check 64.
    std::size_t words = c.buckets < 16 ? 1 : c.buckets / 16;
    for (std::size_t w = 0; w < words; ++w) EXPECT_EQ(m->flags[w], 0xAAAAAAAAu);
    // The keys here are the test's own arrays, so destroy gets 0. The differential test passes 1
    // for keys made by ruk_strdup.
    ruk_strmap_destroy(m, 0);
  }
}

// The int map takes no size. It always starts at 32 buckets, which is two flag words.
TEST(IntMap, NewHas32BucketsAndBound25) {
  ruk_intmap* m = ruk_intmap_new();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->n_buckets, 32u);
  EXPECT_EQ(m->upper_bound, 25u);
  EXPECT_EQ(m->flags[0], 0xAAAAAAAAu);
  EXPECT_EQ(m->flags[1], 0xAAAAAAAAu);
  EXPECT_EQ(ruk_intmap_destroy(m), nullptr);
}

// ret is 1 for a new key and 0 for one already present. idx is the key's insertion number, not its
// bucket. The repeated "a" adds no occupancy. So the third new key brings 4 buckets to their bound
// of 3, and the fourth new key grows the table to 8.
TEST(StrMap, PutReturnsInsertionIndexAndGrowsOnFourthKey) {
  ruk_strmap* m = ruk_strmap_new(0);
  char a[] = "a", b[] = "b", a2[] = "a", c[] = "c", d[] = "d";
  // Both outputs start at 99 so that a put which failed to write them would show.
  int ret = 99, idx = 99;
  ruk_strmap_put(m, a, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 0);
  ruk_strmap_put(m, b, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 1);
  ruk_strmap_put(m, a2, &ret, &idx);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(idx, 0);
  ruk_strmap_put(m, c, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(m->n_buckets, 4u);
  EXPECT_EQ(m->n_occupied, 3u);
  ruk_strmap_put(m, d, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 3);
  EXPECT_EQ(m->n_buckets, 8u);
  EXPECT_EQ(m->upper_bound, 6u);
  EXPECT_EQ(ruk_strmap_get(m, "a"), 0);
  EXPECT_EQ(ruk_strmap_get(m, "b"), 1);
  EXPECT_EQ(ruk_strmap_get(m, "c"), 2);
  EXPECT_EQ(ruk_strmap_get(m, "d"), 3);
  EXPECT_EQ(ruk_strmap_get(m, "e"), -1);
  expect_invariants(m);
  ruk_strmap_destroy(m, 0);
}

TEST(StrMap, EmptyKeyAndEmptyTable) {
  // A zero-initialised record has no buckets. Lookups on it, and on a null map, must return -1
  // rather than probe.
  ruk_strmap zero{};
  EXPECT_EQ(ruk_strmap_get(&zero, ""), -1);
  EXPECT_EQ(ruk_strmap_get(&zero, "x"), -1);
  EXPECT_EQ(ruk_strmap_get(nullptr, "x"), -1);

  // A put into an all-zero record sizes it first.
  char x[] = "x";
  int ret, idx;
  ruk_strmap_put(&zero, x, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(zero.n_buckets, 4u);
  EXPECT_EQ(ruk_strmap_get(&zero, "x"), 0);
  // The record itself lives on the stack, so only its three arrays are released, by hand rather
  // than through destroy.
  std::free(zero.keys);
  std::free(zero.flags);
  std::free(zero.vals);

  ruk_strmap* m = ruk_strmap_new(8);
  char e[] = "", f[] = "f";
  ruk_strmap_put(m, f, &ret, &idx);
  // The empty key hashes to 0, as ref_hash shows with no loop pass, so its home is bucket 0. It is
  // the second insertion, so idx is 1.
  ruk_strmap_put(m, e, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 1);
  // This compares pointers: the bucket holds the caller's own char array, not a copy of it.
  EXPECT_EQ(m->keys[0], e);  // home bucket 0
  EXPECT_EQ(ruk_strmap_get(m, ""), 1);
  ruk_strmap_destroy(m, 0);
}

TEST(StrMap, HighBytesHashAsSignedCharacters) {
  // 0xE9 sign-extends to -23, which as uint32 is 0xFFFFFFE9. Masked by 1023 that is bucket 1001.
  EXPECT_EQ(ref_hash("\xE9"), 0xFFFFFFE9u);
  ruk_strmap* m = ruk_strmap_new(1024);
  char k[] = "\xE9";
  int ret, idx;
  ruk_strmap_put(m, k, &ret, &idx);
  EXPECT_EQ(m->keys[0xFFFFFFE9u & 1023u], k);
  EXPECT_EQ(ruk_strmap_get(m, "\xE9"), 0);
  // Several characters: the home bucket follows h * 31 + c.
  char k2[] = "\xC3\xA9t\xE9";
  ruk_strmap_put(m, k2, &ret, &idx);
  EXPECT_EQ(m->keys[ref_hash(k2) & 1023u], k2);
  ruk_strmap_destroy(m, 0);
}

// In 32 buckets the key 5 has home bucket 5. The key 37 is 32 + 5, so it shares that home.
TEST(IntMap, HomeAndStepOfKeyFive) {
  ruk_intmap* m = ruk_intmap_new();
  int ret, idx;
  ruk_intmap_put(m, 5, &ret, &idx);
  EXPECT_EQ(m->keys[5], 5u);
  ruk_intmap_destroy(m);

  // With bucket 5 taken by 37 (also home 5), key 5 moves one step of 9.
  m = ruk_intmap_new();
  ruk_intmap_put(m, 37, &ret, &idx);
  EXPECT_EQ(m->keys[5], 37u);
  ruk_intmap_put(m, 5, &ret, &idx);
  EXPECT_EQ(ret, 1);
  // The second probe is 5 + 9 = 14. The ordinals follow insertion: 37 got 0 and 5 got 1.
  EXPECT_EQ(m->keys[14], 5u);
  EXPECT_EQ(ruk_intmap_get(m, 5), 1);
  EXPECT_EQ(ruk_intmap_get(m, 37), 0);
  ruk_intmap_destroy(m);
}

TEST(StrMap, PutIntoDeletedBucketReportsTwo) {
  ruk_strmap* m = ruk_strmap_new(8);
  // 'a' is 97, and 97 & 7 is 1, so the home is bucket 1 of 8.
  const std::uint32_t home = 'a' & 7u;
  // This clears the bucket's two bits, then sets them to 01. n_occupied is raised by hand to count
  // that deleted bucket.
  m->flags[0] = (m->flags[0] & ~(3u << (2 * home))) | (1u << (2 * home));  // deleted
  m->n_occupied = 1;
  char a[] = "a";
  int ret, idx;
  ruk_strmap_put(m, a, &ret, &idx);
  EXPECT_EQ(ret, 2);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(m->size, 1u);
  // Reusing a deleted bucket adds to size, but not to n_occupied, which already counted it.
  EXPECT_EQ(m->n_occupied, 1u);
  EXPECT_EQ(m->keys[home], a);
  ruk_strmap_destroy(m, 0);
}

TEST(StrMap, GrowthCleansDeletedBucketsWhenSparse) {
  // Occupancy at the bound with few live keys resizes to the same count.
  ruk_strmap* m = ruk_strmap_new(8);
  char a[] = "a";
  int ret, idx;
  ruk_strmap_put(m, a, &ret, &idx);
  // Empty buckets (flag 2) are marked deleted until occupancy reaches the bound of 6: the live "a"
  // plus five deleted buckets. All 8 buckets sit in flags[0].
  for (std::uint32_t i = 0; i < 8 && m->n_occupied < m->upper_bound; ++i) {
    if (flag_of(m->flags, i) == 2) {
      m->flags[0] = (m->flags[0] & ~(3u << (2 * i))) | (1u << (2 * i));
      ++m->n_occupied;
    }
  }
  char b[] = "b";
  // This put would pass the bound. With only one live key the table rehashes at 8 buckets, which
  // drops the deleted marks and leaves n_occupied at 2.
  ruk_strmap_put(m, b, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(m->n_buckets, 8u);
  EXPECT_EQ(m->n_occupied, 2u);
  EXPECT_EQ(ruk_strmap_get(m, "a"), 0);
  expect_invariants(m);
  ruk_strmap_destroy(m, 0);
}

// Keys are 0 to 5 symbols from a nine-symbol alphabet, including the empty string and bytes above
// 0x7F. That allows 66430 distinct keys, so repeats are common.
std::string random_key(std::mt19937& rng) {
  static const char alphabet[] = {'a', 'b', 'c', 'Z', '0', '\x80', '\xE9', '\xFF', ' '};
  int len = static_cast<int>(rng() % 6);
  std::string s;
  for (int i = 0; i < len; ++i) s += alphabet[rng() % sizeof alphabet];
  return s;
}

class StrMapDifferential : public testing::TestWithParam<std::uint32_t> {};

TEST_P(StrMapDifferential, MatchesUnorderedMap) {
  // The seed depends on the starting size, so each instance runs its own sequence.
  std::mt19937 rng(12345 + GetParam());
  ruk_strmap* m = ruk_strmap_new(GetParam());
  std::unordered_map<std::string, int> ref;
  std::vector<std::string> seen;
  for (int step = 0; step < 100000; ++step) {
    std::string key = random_key(rng);
    // Every third step only looks up. The others put a fresh heap copy of the key.
    if (step % 3 == 2) {
      auto it = ref.find(key);
      ASSERT_EQ(ruk_strmap_get(m, key.c_str()), it == ref.end() ? -1 : it->second) << step;
      continue;
    }
    char* owned = ruk_strdup(key.c_str());
    int ret = -5, idx = -5;
    ruk_strmap_put(m, owned, &ret, &idx);
    auto it = ref.find(key);
    if (it == ref.end()) {
      ASSERT_EQ(ret, 1) << step;
      // The reference numbers keys by their count before the insertion, which is the ordinal the
      // map must report.
      int next = static_cast<int>(ref.size());
      ref.emplace(key, next);
      ASSERT_EQ(idx, next);
      seen.push_back(key);
    } else {
      ASSERT_EQ(ret, 0) << step;
      ASSERT_EQ(idx, it->second);
      // A repeated key is not taken by the map, so the test frees the copy it made.
      std::free(owned);
    }
    // Every 997 steps, starting at step 0, all keys seen so far are looked up again, not only the
    // current one.
    if (step % 997 == 0) {
      expect_invariants(m);
      for (const std::string& s : seen) ASSERT_EQ(ruk_strmap_get(m, s.c_str()), ref[s]);
    }
  }
  EXPECT_EQ(m->size, ref.size());
  EXPECT_GT(ref.size(), 1000u);
  expect_invariants(m);
  for (const auto& kv : ref) EXPECT_EQ(ruk_strmap_get(m, kv.first.c_str()), kv.second);
  // Destroy gets 1 here because every stored key came from ruk_strdup.
  EXPECT_EQ(ruk_strmap_destroy(m, 1), nullptr);
}

// Starting sizes 0, 5 and 1024 begin at 4, 8 and 1024 buckets.
INSTANTIATE_TEST_SUITE_P(Sizes, StrMapDifferential, testing::Values(0u, 5u, 1024u));

TEST(IntMap, MatchesUnorderedMap) {
  std::mt19937 rng(777);
  ruk_intmap* m = ruk_intmap_new();
  std::unordered_map<std::uint32_t, int> ref;
  const std::uint32_t specials[] = {0u, 0xFFFFFFFFu, 0x80000000u, 32u, 64u};
  for (int step = 0; step < 100000; ++step) {
    // Steps 0 and 1 put 0 and 0xFFFFFFFF. Step 2 is a lookup of 0x80000000, which is absent. Steps
    // 3 and 4 put 32 and 64, which share home 0 with key 0 in 32 buckets. Later keys are drawn
    // from the full range a quarter of the time, otherwise below 40000 so that they repeat.
    std::uint32_t key = step < 5 ? specials[step] : (rng() % 4 == 0 ? rng() : rng() % 40000u);
    if (step % 3 == 2) {
      auto it = ref.find(key);
      ASSERT_EQ(ruk_intmap_get(m, key), it == ref.end() ? -1 : it->second);
      continue;
    }
    int ret, idx;
    ruk_intmap_put(m, key, &ret, &idx);
    auto it = ref.find(key);
    if (it == ref.end()) {
      ASSERT_EQ(ret, 1);
      int next = static_cast<int>(ref.size());
      ref.emplace(key, next);
      ASSERT_EQ(idx, next);
    } else {
      ASSERT_EQ(ret, 0);
      ASSERT_EQ(idx, it->second);
    }
    if (step % 4999 == 0) expect_invariants(m);
  }
  expect_invariants(m);
  for (const auto& kv : ref) ASSERT_EQ(ruk_intmap_get(m, kv.first), kv.second);
  // 0xFFFFFFFF was the second key inserted, so its ordinal is 1.
  EXPECT_EQ(ruk_intmap_get(m, 0xFFFFFFFFu), 1);
  ruk_intmap_destroy(m);
}

TEST(StrMap, DestroyAcceptsNull) {
  EXPECT_EQ(ruk_strmap_destroy(nullptr, 1), nullptr);
  EXPECT_EQ(ruk_intmap_destroy(nullptr), nullptr);
}

TEST(StrMap, AllocationFailureInNewGivesNull) {
  for (std::uint32_t n : {0u, 5u, 1024u}) {
    int tries = zt::check_allocation_failures(
        [n] { return ruk_strmap_new(n); }, [](ruk_strmap* m) { EXPECT_EQ(m, nullptr); },
        [](ruk_strmap* m) { ruk_strmap_destroy(m, 0); });
    // The count is the same for every requested size, including 0.
    EXPECT_EQ(tries, 4);  // record, flags, keys, vals
  }
  int tries = zt::check_allocation_failures(
      [] { return ruk_intmap_new(); }, [](ruk_intmap* m) { EXPECT_EQ(m, nullptr); },
      [](ruk_intmap* m) { ruk_intmap_destroy(m); });
  EXPECT_EQ(tries, 4);
}

TEST(StrMap, FailedGrowthLeavesMapAsItWas) {
  static char keys[4][2] = {"a", "b", "c", "d"};
  // With three keys the 4-bucket table is at its bound, so putting "d" must grow it. k picks which
  // allocation of that growth fails.
  for (int k = 1; k <= 3; ++k) {
    ruk_strmap* m = ruk_strmap_new(0);
    int ret, idx;
    for (int i = 0; i < 3; ++i) ruk_strmap_put(m, keys[i], &ret, &idx);
    {
      zt::FailAllocation f(k);
      ruk_strmap_put(m, keys[3], &ret, &idx);
      EXPECT_TRUE(f.fired());
    }
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(m->size, 3u);
    EXPECT_EQ(m->n_buckets, 4u);
    EXPECT_EQ(ruk_strmap_get(m, "d"), -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ruk_strmap_get(m, keys[i]), i);
    // The next put succeeds and numbers on.
    ruk_strmap_put(m, keys[3], &ret, &idx);
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(idx, 3);
    expect_invariants(m);
    ruk_strmap_destroy(m, 0);
  }
}

TEST(IntMap, FailedGrowthLeavesMapAsItWas) {
  ruk_intmap* m = ruk_intmap_new();
  int ret, idx;
  // Twenty-five distinct multiples of 7 bring occupancy to the bound of 25, so the next new key
  // must grow the table past 32 buckets.
  for (std::uint32_t i = 0; i < 25; ++i) ruk_intmap_put(m, i * 7, &ret, &idx);
  {
    zt::FailAllocation f(2);
    ruk_intmap_put(m, 1000, &ret, &idx);
  }
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(m->n_buckets, 32u);
  EXPECT_EQ(ruk_intmap_get(m, 1000), -1);
  for (std::uint32_t i = 0; i < 25; ++i) EXPECT_EQ(ruk_intmap_get(m, i * 7), (int)i);
  ruk_intmap_destroy(m);
}

}  // namespace
