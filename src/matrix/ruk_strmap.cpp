// Open-addressing hash maps with double hashing over power-of-two tables,
// keyed by strings or by unsigned ints; a key's value is its insertion index.
// One scheme serves both maps: only the hash and the key test differ.
#include "ruk_utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

typedef std::uint32_t u32;

// Two flag bits per bucket: 2 empty, 1 deleted, 0 live.
inline u32 flag_bits(const u32* f, u32 i) { return (f[i >> 4] >> ((i & 0xfU) << 1)) & 3U; }
// Each 32-bit word holds the two flag bits of 16 buckets, with bucket i at bit 2 * (i % 16).
inline bool is_empty(const u32* f, u32 i) { return (flag_bits(f, i) & 2U) != 0; }
inline bool is_deleted(const u32* f, u32 i) { return (flag_bits(f, i) & 1U) != 0; }
inline bool is_either(const u32* f, u32 i) { return flag_bits(f, i) != 0; }
// Only the empty bit is cleared. In a table freshly filled with empty marks (no deleted bits),
// this makes the bucket live.
inline void set_empty_false(u32* f, u32 i) { f[i >> 4] &= ~(2U << ((i & 0xfU) << 1)); }
inline void set_both_false(u32* f, u32 i) { f[i >> 4] &= ~(3U << ((i & 0xfU) << 1)); }
inline void set_deleted_true(u32* f, u32 i) { f[i >> 4] |= 1U << ((i & 0xfU) << 1); }
// Tables smaller than 16 buckets still need one whole word.
inline std::size_t flag_words(u32 n_buckets) { return n_buckets < 16 ? 1 : n_buckets >> 4; }

// The |1 makes the step odd. Since the table size is a power of two, an odd step visits every
// bucket before returning home. A mask of at least 3 keeps bit 0 set.
inline u32 probe_step(u32 h, u32 mask) { return (((h >> 3) ^ (h << 3)) | 1U) & mask; }

// Characters count as signed bytes, so 0x80..0xFF add negative amounts.
inline u32 key_hash(const char* s) {
  // The empty string hashes to 0.
  if (*s == '\0') return 0;
  u32 h = (u32)(int)(signed char)*s;
  // This computes h * 31 + c modulo 2^32: "ab" gives 97 * 31 + 98 = 3105.
  for (++s; *s; ++s) h = h * 31U + (u32)(int)(signed char)*s;
  return h;
}
// Integer keys hash to themselves, so the home bucket is simply the key's low bits.
inline u32 key_hash(u32 k) { return k; }
inline bool key_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
inline bool key_equal(u32 a, u32 b) { return a == b; }

// The bound is about 77 % of the buckets, rounded: 32 buckets give 24.64 + 0.5, truncated to 25.
inline u32 load_bound(u32 n_buckets) { return (u32)((double)n_buckets * 0.77 + 0.5); }

// Sizes the table for target t, rehashing live entries in place. 0 on
// success (also when the map is too full for t: nothing changes), -1 when an
// allocation fails, the map then as it was.
template <class Map>
int map_resize(Map* h, u32 t) {
  typedef typename std::remove_pointer<decltype(h->keys)>::type Key;
  // A target above 2^31 cannot be rounded up to a power of two in 32 bits.
  if (t > 0x80000000U) return -1;
  u32 nb = t;
  // This rounds up to a power of two by smearing the top bit downwards: t 20 gives 19, then 31,
  // then 32. A t that is already a power, such as 32, stays 32, and t 0 stays 0.
  if (nb > 0) {
    --nb;
    nb |= nb >> 1;
    nb |= nb >> 2;
    nb |= nb >> 4;
    nb |= nb >> 8;
    nb |= nb >> 16;
    ++nb;
  }
  u32 bound;
  // Every table has at least 4 buckets, holding at most 3 entries.
  if (nb < 4) {
    nb = 4;
    bound = 3;
  } else {
    bound = load_bound(nb);
  }
  if (h->size >= bound) return 0;

  std::size_t words = flag_words(nb);
  u32* new_flags = (u32*)ruk_malloc(words * sizeof(u32));
  if (!new_flags) return -1;
  // Filling every byte with 0xaa sets each bucket's pair to 2 (empty) in the new flags.
  std::memset(new_flags, 0xaa, words * sizeof(u32));
  // The arrays are enlarged before the rehash, so positions up to nb - 1 exist. A shrink waits
  // until every entry sits below nb.
  if (h->n_buckets < nb) {
    Key* new_keys = (Key*)ruk_realloc(h->keys, (std::size_t)nb * sizeof(Key));
    if (!new_keys) {
      std::free(new_flags);
      return -1;
    }
    h->keys = new_keys;
    // If this reallocation fails, keys stays enlarged but n_buckets is unchanged, so the map keeps
    // working at its old size.
    int* new_vals = (int*)ruk_realloc(h->vals, (std::size_t)nb * sizeof(int));
    if (!new_vals) {
      std::free(new_flags);
      return -1;
    }
    h->vals = new_vals;
  }

  const u32 new_mask = nb - 1;
  // This rehashes in place. Each live entry is lifted out and its old bucket marked deleted. If
  // its new bucket still holds an entry not yet moved, the two are swapped and the evicted entry
  // is placed next, until a bucket with no waiting entry is reached.
  for (u32 j = 0; j != h->n_buckets; ++j) {
    if (is_either(h->flags, j)) continue;
    Key key = h->keys[j];
    int val = h->vals[j];
    set_deleted_true(h->flags, j);
    for (;;) {
      u32 k = key_hash(key);
      u32 i = k & new_mask;
      u32 step = probe_step(k, new_mask);
      while (!is_empty(new_flags, i)) i = (i + step) & new_mask;
      set_empty_false(new_flags, i);
      // Buckets at or beyond the old size hold no entries, so the lifted entry can simply be
      // stored there.
      if (i < h->n_buckets && !is_either(h->flags, i)) {
        Key tk = h->keys[i];
        h->keys[i] = key;
        key = tk;
        int tv = h->vals[i];
        h->vals[i] = val;
        val = tv;
        set_deleted_true(h->flags, i);
      } else {
        h->keys[i] = key;
        h->vals[i] = val;
        break;
      }
    }
  }
  if (h->n_buckets > nb) {
    // A failed shrink keeps the larger arrays, which stay valid.
    Key* k = (Key*)ruk_realloc(h->keys, (std::size_t)nb * sizeof(Key));
    if (k) h->keys = k;
    int* v = (int*)ruk_realloc(h->vals, (std::size_t)nb * sizeof(int));
    if (v) h->vals = v;
  }
  std::free(h->flags);
  h->flags = new_flags;
  h->n_buckets = nb;
  // The rehash drops every deleted mark, so the occupied count falls back to the live count.
  h->n_occupied = h->size;
  h->upper_bound = bound;
  return 0;
}

template <class Map, class Key>
int map_get(const Map* h, Key key) {
  // n_buckets 0 is checked before the mask n_buckets - 1 is formed.
  if (!h || h->n_buckets == 0) return -1;
  const u32 mask = h->n_buckets - 1;
  const u32 k = key_hash(key);
  const u32 step = probe_step(k, mask);
  u32 i = k & mask;
  const u32 home = i;
  // Deleted buckets are stepped over, because the key may lie further along its probe sequence;
  // only an empty bucket ends the search.
  while (!is_empty(h->flags, i) && (is_deleted(h->flags, i) || !key_equal(h->keys[i], key))) {
    i = (i + step) & mask;
    // Reaching home again means every bucket was visited without finding the key.
    if (i == home) return -1;
  }
  // A search that stopped at an empty bucket did not find the key.
  return is_either(h->flags, i) ? -1 : h->vals[i];
}

template <class Map, class Key>
void map_put(Map* h, Key key, int* ret, int* index) {
  if (h->n_occupied >= h->upper_bound) {
    // With more than twice as many buckets as live keys, the target nb - 1 rounds back to nb, so
    // the table is rehashed at the same size just to clear deleted marks. Otherwise nb + 1 rounds
    // up to double: with 32 buckets, 10 keys keep 32, while 20 keys give 64.
    u32 target = h->n_buckets > (h->size << 1) ? h->n_buckets - 1 : h->n_buckets + 1;
    if (map_resize(h, target) != 0) {
      *ret = -1;
      return;
    }
  }
  const u32 nb = h->n_buckets;
  const u32 mask = nb - 1;
  const u32 k = key_hash(key);
  u32 i = k & mask;
  u32 x = nb;
  // site records a deleted bucket passed on the walk, where a new key can be stored.
  u32 site = nb;
  if (is_empty(h->flags, i)) {
    x = i;
  } else {
    const u32 step = probe_step(k, mask);
    const u32 home = i;
    bool wrapped = false;
    while (!is_empty(h->flags, i) && (is_deleted(h->flags, i) || !key_equal(h->keys[i], key))) {
      if (is_deleted(h->flags, i)) site = i;
      i = (i + step) & mask;
      if (i == home) {
        wrapped = true;
        break;
      }
    }
    if (wrapped) x = site;
    else x = (is_empty(h->flags, i) && site != nb) ? site : i;
  }
  if (x == nb) {  // a full walk without a free bucket: the load bound forbids it
    *ret = -1;
    return;
  }
  // ret 1 means a new key in an empty bucket, which also raises the occupied count. ret 2 means a
  // new key reusing a deleted bucket. ret 0 means the key was already present, and its existing
  // index is returned.
  if (is_empty(h->flags, x)) {
    ++h->size;
    ++h->n_occupied;
    *ret = 1;
  } else if (is_deleted(h->flags, x)) {
    ++h->size;
    *ret = 2;
  } else {
    *ret = 0;
    *index = h->vals[x];
    return;
  }
  // The key is stored as given, and for strings only the pointer is stored. destroy with free_keys
  // then frees these pointers.
  h->keys[x] = key;
  set_both_false(h->flags, x);
  // The value is the insertion count: the first key gets 0, the second 1.
  h->vals[x] = (int)h->size - 1;
  *index = h->vals[x];
}

template <class Map>
Map* map_free(Map* h) {
  std::free(h->keys);
  std::free(h->flags);
  std::free(h->vals);
  std::free(h);
  return nullptr;
}

}  // namespace

ruk_strmap* ruk_strmap_new(std::uint32_t n) {
  // calloc zeroes the counts and arrays, so map_resize starts from an empty map, and reallocating
  // null pointers allocates fresh arrays.
  ruk_strmap* m = (ruk_strmap*)ruk_calloc(1, sizeof(ruk_strmap));
  if (!m) return NULL;
  // If sizing fails, map_free also accepts the arrays that are still null.
  if (map_resize(m, n) != 0) return map_free(m);
  return m;
}

ruk_strmap* ruk_strmap_put(ruk_strmap* m, char* key, int* ret, int* index) {
  if (!RUK_CHECK(m != NULL) || !RUK_CHECK(key != NULL)) {
    *ret = -1;
    return m;
  }
  map_put(m, key, ret, index);
  return m;
}

int ruk_strmap_get(const ruk_strmap* m, const char* key) {
  if (!key) return -1;
  return map_get(m, key);
}

ruk_strmap* ruk_strmap_destroy(ruk_strmap* m, int free_keys) {
  if (!m) return NULL;
  if (free_keys) {
    // Only the keys of live buckets are freed.
    for (u32 i = 0; i < m->n_buckets; ++i)
      if (!is_either(m->flags, i)) std::free(m->keys[i]);
  }
  return map_free(m);
}

ruk_intmap* ruk_intmap_new() {
  ruk_intmap* m = (ruk_intmap*)ruk_calloc(1, sizeof(ruk_intmap));
  if (!m) return NULL;
  // An int map always starts with 32 buckets, room for 25 keys before growing.
  if (map_resize(m, 32) != 0) return map_free(m);
  return m;
}

ruk_intmap* ruk_intmap_put(ruk_intmap* m, std::uint32_t key, int* ret, int* index) {
  if (!RUK_CHECK(m != NULL)) {
    *ret = -1;
    return m;
  }
  map_put(m, key, ret, index);
  return m;
}

int ruk_intmap_get(const ruk_intmap* m, std::uint32_t key) { return map_get(m, key); }

ruk_intmap* ruk_intmap_destroy(ruk_intmap* m) {
  if (!m) return NULL;
  return map_free(m);
}
