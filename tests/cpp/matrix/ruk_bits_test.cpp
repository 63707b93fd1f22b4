// Bit arrays, pattern keys and the bit-index set against brute-force references.
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ruk_all.h"
#include "support/alloc_failures.h"

namespace {

// A packed bit array built from a reference vector of bools.
std::vector<char> pack(const std::vector<bool>& b) {
  // Bit i sits at bit i % 8 of byte i / 8, lowest bit first; one spare zero byte is added, so the
  // buffer is never empty even for n = 0.
  std::vector<char> bytes((b.size() + 7) / 8 + 1, 0);
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
  return bytes;
}

// The key is one '0' or '1' per bit in bit order, the same form the library uses as the map key
// (checked against ruk_strmap_get below).
std::string ref_key(const std::vector<bool>& b) {
  std::string s;
  for (bool x : b) s += x ? '1' : '0';
  return s;
}

std::vector<bool> random_bits(std::mt19937& rng, int n) {
  std::vector<bool> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = rng() % 2 == 1;
  return b;
}

TEST(Bits, KeyOfTwoBytes) {
  const char bytes[] = {0x05, 0x02};
  char* s = ruk_bits_to_string(bytes, 10);
  // 0x05 sets bits 0 and 2, and 0x02 sets bit 1 of the second byte, which is bit 9.
  EXPECT_STREQ(s, "1010000001");
  std::free(s);
  // The first 3 bits of byte 0 give "101" and the first 2 bits of byte 1 give "01".
  char* c = ruk_bits_concat_string(bytes, 3, bytes + 1, 2);
  EXPECT_STREQ(c, "10101");
  std::free(c);
  char* z = ruk_pattern_zero_string(4);
  EXPECT_STREQ(z, "0000");
  std::free(z);
  z = ruk_pattern_zero_string(0);
  EXPECT_STREQ(z, "");
  std::free(z);
  EXPECT_EQ(ruk_bits_count(bytes, 10, 1), 3);
  EXPECT_EQ(ruk_bits_count(bytes, 10, 0), 7);
  // Within the first 8 bits only bits 0 and 2 are set, so the count is 2.
  EXPECT_EQ(ruk_bits_count(bytes, 8, 1), 2);
  zt::StdoutCapture out;
  ruk_bits_print(bytes, 10);
  EXPECT_EQ(out.take(), "Bitarray: length 10: \t1010000001\n");
}

TEST(Bits, HighBitOfAByte) {
  const char bytes[] = {static_cast<char>(0x80)};
  char* s = ruk_bits_to_string(bytes, 8);
  // 0x80 is bit 7, so it prints as the last character.
  EXPECT_STREQ(s, "00000001");
  std::free(s);
}

TEST(Bits, WhichAgainstReference) {
  std::mt19937 rng(9);
  for (int n : {0, 1, 7, 8, 9, 100}) {
    std::vector<bool> b = random_bits(rng, n);
    std::vector<char> bytes = pack(b);
    // Flag 3 is included because any nonzero flag selects the set bits, just as flag 1 does.
    for (int flag : {0, 1, 3}) {
      int_vec* w = ruk_bits_which(bytes.data(), n, flag);
      std::vector<int> expect;
      for (int i = 0; i < n; ++i)
        if (b[static_cast<std::size_t>(i)] == (flag != 0)) expect.push_back(i);
      ASSERT_EQ(w->len, static_cast<int>(expect.size()));
      if (w->len == 0) {
        // An empty selection is returned with a null v.
        EXPECT_EQ(w->v, nullptr);
      } else {
        EXPECT_EQ(std::vector<int>(w->v, w->v + w->len), expect);
      }
      ruk_int_vec_free(w);
    }
  }
  const char clear[] = {0, 0};
  int_vec* w = ruk_bits_which(clear, 12, 1);
  EXPECT_EQ(w->len, 0);
  ruk_int_vec_free(w);
}

TEST(Bi, ExampleByteBothFlags) {
  bi* b = ruk_bi_new(8);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->bits[0], 0);
  EXPECT_EQ(b->v, nullptr);
  EXPECT_EQ(b->idx, nullptr);
  b->bits[0] = 0x05;
  // With flag 1 the set bits 0 and 2 are selected: v lists them in order, idx maps each bit to its
  // place in v or -1, and missing records the flag.
  EXPECT_EQ(ruk_bi_build(b, 1), b);
  EXPECT_EQ(b->nv, 2);
  EXPECT_EQ(b->missing, 1);
  EXPECT_EQ(std::vector<int>(b->v, b->v + 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(std::vector<int>(b->idx, b->idx + 8), (std::vector<int>{0, -1, 1, -1, -1, -1, -1, -1}));
  // A second build replaces the arrays (ASan sees any leak).
  EXPECT_EQ(ruk_bi_build(b, 0), b);
  // Flag 0 selects the six clear bits instead.
  EXPECT_EQ(b->nv, 6);
  EXPECT_EQ(b->missing, 0);
  EXPECT_EQ(std::vector<int>(b->v, b->v + 6), (std::vector<int>{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ruk_bi_free(b), nullptr);
  EXPECT_EQ(ruk_bi_free(nullptr), nullptr);
}

TEST(Bi, BuildAgainstBruteForce) {
  std::mt19937 rng(21);
  for (int n : {0, 1, 7, 8, 9, 100}) {
    for (int flag : {0, 1}) {
      std::vector<bool> ref = random_bits(rng, n);
      bi* b = ruk_bi_new(n);
      std::vector<char> bytes = pack(ref);
      // Only the bytes that hold the n bits are copied; pack leaves the unused high bits of the
      // last byte zero.
      for (int i = 0; i < (n + 7) / 8; ++i) b->bits[i] = bytes[static_cast<std::size_t>(i)];
      ASSERT_EQ(ruk_bi_build(b, flag), b);
      std::vector<int> v, idx;
      for (int i = 0; i < n; ++i) {
        bool sel = ref[static_cast<std::size_t>(i)] == (flag != 0);
        idx.push_back(sel ? static_cast<int>(v.size()) : -1);
        if (sel) v.push_back(i);
      }
      ASSERT_EQ(b->nv, static_cast<int>(v.size()));
      if (b->nv == 0) {
        EXPECT_EQ(b->v, nullptr);
      } else {
        EXPECT_EQ(std::vector<int>(b->v, b->v + b->nv), v);
      }
      // For n = 0 nothing is compared, since idx has no entries to check.
      if (n > 0) {
        EXPECT_EQ(std::vector<int>(b->idx, b->idx + n), idx);
      }
      // idx is the inverse of v: looking up each listed bit gives back its own position in v.
      for (int k = 0; k < b->nv; ++k) EXPECT_EQ(b->idx[b->v[k]], k);
      ruk_bi_free(b);
    }
  }
}

TEST(Bi, Print) {
  bi* b = ruk_bi_new(3);
  // Bit 1 is set in a 3-bit array, so with flag 1 v is {1} and idx is {-1, 0, -1}.
  b->bits[0] = 0x02;
  ruk_bi_build(b, 1);
  zt::StdoutCapture out;
  ruk_bi_print(b);
  EXPECT_EQ(out.take(),
            "Printing bit-index, Missing Flag: 1\n"
            "Old length: 3, New length: 1\n"
            "bi->v, integer index to flag in bit-vector\n"
            "Printing integer vector of length 1\ni: val :: 0, 1\n"
            "\n"
            "bi->idx, index to v\n"
            "Printing integer vector of length 3\ni: val :: 0, -1\ni: val :: 1, 0\ni: val :: 2, -1\n"
            "\n");
  ruk_bi_free(b);
  bi* e = ruk_bi_new(0);
  // With no bits, both v and idx are null and are printed as NULL vectors.
  ruk_bi_build(e, 1);
  zt::StdoutCapture out2;
  ruk_bi_print(e);
  EXPECT_EQ(out2.take(),
            "Printing bit-index, Missing Flag: 1\n"
            "Old length: 0, New length: 0\n"
            "bi->v, integer index to flag in bit-vector\n"
            "bi->v is a NULL vector\n"
            "\n"
            "bi->idx, index to v\n"
            "bi->idx is a NULL vector\n"
            "\n");
  ruk_bi_free(e);
}

TEST(Bi, FailedBuildLeavesItAsItWas) {
  bi* b = ruk_bi_new(8);
  b->bits[0] = 0x05;
  ruk_bi_build(b, 1);
  int* v = b->v;
  int* idx = b->idx;
  // Failing the rebuild's first or second allocation returns null and keeps the old arrays and
  // counts from the flag-1 build.
  for (int k = 1; k <= 2; ++k) {
    zt::FailAllocation f(k);
    EXPECT_EQ(ruk_bi_build(b, 0), nullptr);
  }
  EXPECT_EQ(b->v, v);
  EXPECT_EQ(b->idx, idx);
  EXPECT_EQ(b->nv, 2);
  EXPECT_EQ(b->missing, 1);
  ruk_bi_free(b);
  // ruk_bi_new takes two allocations, and a failure of either gives null.
  int tries = zt::check_allocation_failures([] { return ruk_bi_new(20); }, [](bi* r) { EXPECT_EQ(r, nullptr); },
                                            [](bi* r) { ruk_bi_free(r); });
  EXPECT_EQ(tries, 2);
}

TEST(Pattern, NumbersDistinctPatternsInFirstSeenOrder) {
  std::mt19937 rng(4);
  ruk_pattern_map* pm = ruk_pattern_map_new(0);
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->n, 0);
  std::map<std::string, int> ref;
  const int n = 6;
  // The fixed seed makes the 2000 random 6-bit draws reach all 64 patterns, which the size check
  // after the loop relies on.
  for (int step = 0; step < 2000; ++step) {
    std::vector<bool> b = random_bits(rng, n);
    std::vector<char> bytes = pack(b);
    std::string key = ref_key(b);
    int ret, idx;
    EXPECT_EQ(ruk_pattern_put(pm->map, bytes.data(), n, &ret, &idx), pm->map);
    auto it = ref.find(key);
    if (it == ref.end()) {
      // A new pattern reports ret 1 and takes the next number, so numbers run 0, 1, 2, and so on
      // in first-seen order; a repeat reports ret 0 and its old number.
      EXPECT_EQ(ret, 1);
      int next = static_cast<int>(ref.size());
      ref.emplace(key, next);
      EXPECT_EQ(idx, next);
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(idx, it->second);
    }
    EXPECT_EQ(ruk_pattern_get(pm->map, bytes.data(), n), ref[key]);
  }
  EXPECT_EQ(pm->map->size, ref.size());
  EXPECT_EQ(ref.size(), 64u);
  for (const auto& kv : ref) EXPECT_EQ(ruk_strmap_get(pm->map, kv.first.c_str()), kv.second);
  EXPECT_EQ(ruk_pattern_map_free(pm, 1), nullptr);
  EXPECT_EQ(ruk_pattern_map_free(nullptr, 1), nullptr);
}

TEST(Pattern, SamePatternTwiceKeepsOneString) {
  ruk_strmap* m = ruk_strmap_new(4);
  const char bytes[] = {0x05, 0x02};
  int ret, idx;
  ruk_pattern_put(m, bytes, 10, &ret, &idx);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 0);
  ruk_pattern_put(m, bytes, 10, &ret, &idx);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(m->size, 1u);
  EXPECT_EQ(ruk_strmap_get(m, "1010000001"), 0);
  // Nine bits give a different key, one character shorter, which is absent from the map, so the
  // lookup returns -1.
  EXPECT_EQ(ruk_pattern_get(m, bytes, 9), -1);
  ruk_strmap_destroy(m, 1);
}

TEST(Pattern, TwoArraysTogether) {
  std::mt19937 rng(8);
  ruk_strmap* m = ruk_strmap_new(16);
  std::map<std::string, int> ref;
  for (int step = 0; step < 500; ++step) {
    std::vector<bool> b1 = random_bits(rng, 3), b2 = random_bits(rng, 4);
    std::vector<char> p1 = pack(b1), p2 = pack(b2);
    // The key of a pair is the first array's string followed by the second's; with the lengths
    // fixed at 3 and 4, different pairs never share a key.
    std::string key = ref_key(b1) + ref_key(b2);
    int ret, idx;
    ruk_pattern2_put(m, p1.data(), 3, p2.data(), 4, &ret, &idx);
    // emplace keeps the existing number on a repeat, so it gives the number the library must
    // report.
    auto it = ref.emplace(key, static_cast<int>(ref.size())).first;
    EXPECT_EQ(idx, it->second);
    EXPECT_EQ(ruk_pattern2_get(m, p1.data(), 3, p2.data(), 4), it->second);
    EXPECT_EQ(ruk_strmap_get(m, key.c_str()), it->second);
  }
  ruk_strmap_destroy(m, 1);
}

TEST(Pattern, AllocationFailuresLeakNothing) {
  int tries = zt::check_allocation_failures(
      [] { return ruk_pattern_map_new(8); }, [](ruk_pattern_map* p) { EXPECT_EQ(p, nullptr); },
      [](ruk_pattern_map* p) { ruk_pattern_map_free(p, 1); });
  // Making a pattern map takes five allocations.
  EXPECT_EQ(tries, 5);
  // A failed key allocation or a failed growth adds nothing and frees the key.
  ruk_strmap* m = ruk_strmap_new(0);
  const char b[] = {0x01, 0x02, 0x04};
  int ret, idx;
  for (int i = 0; i < 3; ++i) ruk_pattern_put(m, b + i, 8, &ret, &idx);
  const char fourth[] = {0x08};
  for (int k = 1; k <= 4; ++k) {
    zt::FailAllocation f(k);
    ruk_pattern_put(m, fourth, 8, &ret, &idx);
    EXPECT_EQ(ret, -1) << k;
  }
  EXPECT_EQ(m->size, 3u);
  ruk_pattern_put(m, fourth, 8, &ret, &idx);
  // The failed tries used up no number, so the fourth pattern still gets 3.
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(idx, 3);
  EXPECT_EQ(ruk_pattern_get(m, fourth, 8), 3);
  ruk_strmap_destroy(m, 1);
}

}  // namespace
