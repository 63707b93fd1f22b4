// Bit arrays, their "0"/"1" pattern keys numbered through a string map, and
// the bit-index set that renumbers the selected positions of a bit array.
#include "ruk_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Bit i lives in byte i >> 3 at position i & 7, lowest bit first, so i = 10 reads bit 2 of byte 1.
inline bool bit_set(const char* bits, int i) { return ((unsigned char)bits[i >> 3] >> (i & 7)) & 1U; }

// Writes the n characters of the key of bits at out.
void write_key(const char* bits, int n, char* out) {
  // Character i is '1' for a set bit and '0' for a clear one; no terminator is written here.
  for (int i = 0; i < n; ++i) out[i] = bit_set(bits, i) ? '1' : '0';
}

// A nonzero flag selects set bits and a zero flag selects clear ones.
bool selected(const char* bits, int i, int flag) { return bit_set(bits, i) == (flag != 0); }

// The key of one or two bit arrays, on the stack when short: looking up a
// known pattern then allocates nothing.
class key_buffer {
 public:
  key_buffer(const char* bits1, int n1, const char* bits2, int n2)
      : heap_((std::size_t)n1 + (std::size_t)n2 < sizeof(local_) ? 0 : (std::size_t)n1 + (std::size_t)n2 + 1) {
    char* out = data();
    write_key(bits1, n1, out);
    // The second array's characters follow the first's, so bits "10" and "011" give the key
    // "10011".
    write_key(bits2, n2, out + n1);
    out[n1 + n2] = '\0';
  }
  char* data() { return heap_.empty() ? local_ : heap_.data(); }

 private:
  char local_[64];
  std::vector<char> heap_;
};

// A key already in the map: its number, with ret 0, as a put would give.
bool known_key(const ruk_strmap* m, key_buffer& key, int* ret, int* index) {
  // A negative result means the key is absent; a found number is reported with ret 0, just as put
  // reports an existing key.
  const int found = ruk_strmap_get(m, key.data());
  if (found < 0) return false;
  *ret = 0;
  *index = found;
  return true;
}

// Puts a freshly built key; the map keeps it only when the key is new.
ruk_strmap* put_key(ruk_strmap* m, char* key, int* ret, int* index) {
  // A null key comes from a failed allocation or a rejected length; the map is left unchanged and
  // ret is set to -1.
  if (!key) {
    *ret = -1;
    return m;
  }
  ruk_strmap_put(m, key, ret, index);
  // Ret 0 means the key was already present and -1 means the put failed; in both cases the map did
  // not take the string, so it is freed here, otherwise the map owns it.
  if (*ret == 0 || *ret == -1) std::free(key);
  return m;
}

}  // namespace

ruk_pattern_map* ruk_pattern_map_new(std::uint32_t n) {
  ruk_pattern_map* p = (ruk_pattern_map*)ruk_malloc(sizeof(ruk_pattern_map));
  if (!p) return NULL;
  p->map = ruk_strmap_new(n);
  if (!p->map) {
    std::free(p);
    return NULL;
  }
  p->n = (int)n;
  return p;
}

ruk_pattern_map* ruk_pattern_map_free(ruk_pattern_map* p, int free_keys) {
  if (!p) return NULL;
  ruk_strmap_destroy(p->map, free_keys);
  std::free(p);
  return NULL;
}

ruk_strmap* ruk_pattern_put(ruk_strmap* m, const char* bits, int n, int* ret, int* index) {
  // The stack key is tried first, so a known pattern costs no allocation; only an absent key, a
  // null map or a negative length reaches the heap copy below.
  if (m != NULL && n >= 0) {
    key_buffer key(bits, n, NULL, 0);
    if (known_key(m, key, ret, index)) return m;
  }
  return put_key(m, ruk_bits_to_string(bits, n), ret, index);
}

int ruk_pattern_get(const ruk_strmap* m, const char* bits, int n) {
  // A negative length is reported and gives -1 without any lookup.
  if (!RUK_CHECK(n >= 0)) return -1;
  key_buffer key(bits, n, NULL, 0);
  return ruk_strmap_get(m, key.data());
}

ruk_strmap* ruk_pattern2_put(ruk_strmap* m, const char* bits1, int n1, const char* bits2, int n2, int* ret,
                             int* index) {
  if (m != NULL && n1 >= 0 && n2 >= 0) {
    key_buffer key(bits1, n1, bits2, n2);
    if (known_key(m, key, ret, index)) return m;
  }
  return put_key(m, ruk_bits_concat_string(bits1, n1, bits2, n2), ret, index);
}

int ruk_pattern2_get(const ruk_strmap* m, const char* bits1, int n1, const char* bits2, int n2) {
  if (!RUK_CHECK(n1 >= 0 && n2 >= 0)) return -1;
  key_buffer key(bits1, n1, bits2, n2);
  return ruk_strmap_get(m, key.data());
}

char* ruk_pattern_zero_string(int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  char* s = (char*)ruk_malloc((std::size_t)n + 1);
  if (!s) return NULL;
  // n '0' characters form the key of an n-bit array with no bits set.
  std::memset(s, '0', (std::size_t)n);
  s[n] = '\0';
  return s;
}

int_vec* ruk_bits_which(const char* bits, int n, int flag) {
  // Counts first so the vector is sized exactly, then stores the selected positions in ascending
  // order: bits set at 0 and 2 of n = 4 give {0, 2} for flag 1 and {1, 3} for flag 0.
  int k = ruk_bits_count(bits, n, flag);
  int_vec* w = ruk_int_vec_new(NULL, k);
  if (!w) return NULL;
  k = 0;
  for (int i = 0; i < n; ++i)
    if (selected(bits, i, flag)) w->v[k++] = i;
  return w;
}

bi* ruk_bi_new(int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  bi* b = (bi*)ruk_malloc(sizeof(bi));
  if (!b) return NULL;
  // (n + 7) / 8 zeroed bytes are allocated, so n = 10 takes 2 and every bit starts clear.
  b->bits = (char*)ruk_calloc(((std::size_t)n + 7) / 8, 1);
  if (!b->bits) {
    std::free(b);
    return NULL;
  }
  b->n = n;
  b->missing = 0;
  b->nv = 0;
  // v and idx stay NULL until ruk_bi_build fills them.
  b->v = NULL;
  b->idx = NULL;
  return b;
}

bi* ruk_bi_build(bi* b, int flag) {
  if (!RUK_CHECK(b != NULL)) return NULL;
  int k = ruk_bits_count(b->bits, b->n, flag);
  // No array is allocated for an empty selection or an empty set, so v or idx may still be NULL
  // after a build.
  int* v = k > 0 ? (int*)ruk_malloc(sizeof(int) * (std::size_t)k) : NULL;
  int* idx = b->n > 0 ? (int*)ruk_malloc(sizeof(int) * (std::size_t)b->n) : NULL;
  // Both arrays are made before the old ones are released, so a failed rebuild returns NULL and
  // leaves b as it was.
  if ((k > 0 && !v) || (b->n > 0 && !idx)) {
    std::free(v);
    std::free(idx);
    return NULL;
  }
  k = 0;
  // v lists the selected positions and idx maps each position to its rank in v, or -1: bits set at
  // 1 and 3 of n = 4 with flag 1 give v = {1, 3} and idx = {-1, 0, -1, 1}.
  for (int i = 0; i < b->n; ++i) {
    if (selected(b->bits, i, flag)) {
      v[k] = i;
      idx[i] = k++;
    } else {
      idx[i] = -1;
    }
  }
  // A rebuild replaces the arrays of the previous one.
  std::free(b->v);
  std::free(b->idx);
  b->v = v;
  b->idx = idx;
  b->nv = k;
  // missing records which flag value the build selected.
  b->missing = flag;
  return b;
}

void ruk_bi_print(const bi* b) {
  if (!RUK_CHECK(b != NULL)) return;
  zev_printf("Printing bit-index, Missing Flag: %d\n", b->missing);
  zev_printf("Old length: %d, New length: %d\n", b->n, b->nv);
  zev_printf("bi->v, integer index to flag in bit-vector\n");
  if (b->nv == 0 || !b->v) zev_printf("bi->v is a NULL vector\n");
  else ruk_ivec_print(b->v, b->nv);
  zev_printf("\n");
  zev_printf("bi->idx, index to v\n");
  if (b->n == 0 || !b->idx) zev_printf("bi->idx is a NULL vector\n");
  else ruk_ivec_print(b->idx, b->n);
  zev_printf("\n");
}

bi* ruk_bi_free(bi* b) {
  if (!b) return NULL;
  std::free(b->bits);
  std::free(b->idx);
  std::free(b->v);
  std::free(b);
  return NULL;
}

char* ruk_bits_to_string(const char* bits, int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  // The string has n + 1 bytes and belongs to the caller, who frees it or hands it to a map.
  char* s = (char*)ruk_malloc((std::size_t)n + 1);
  if (!s) return NULL;
  write_key(bits, n, s);
  s[n] = '\0';
  return s;
}

char* ruk_bits_concat_string(const char* bits1, int n1, const char* bits2, int n2) {
  if (!RUK_CHECK(n1 >= 0 && n2 >= 0)) return NULL;
  char* s = (char*)ruk_malloc((std::size_t)n1 + (std::size_t)n2 + 1);
  if (!s) return NULL;
  write_key(bits1, n1, s);
  write_key(bits2, n2, s + n1);
  s[n1 + n2] = '\0';
  return s;
}

int ruk_bits_count(const char* bits, int n, int flag) {
  // A length of zero or below gives a count of 0.
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (selected(bits, i, flag)) ++k;
  return k;
}

void ruk_bits_print(const char* bits, int n) {
  zev_printf("Bitarray: length %d: \t", n);
  // Bits are printed in position order, starting with bit 0.
  for (int i = 0; i < n; ++i) zev_printf("%d", bit_set(bits, i) ? 1 : 0);
  zev_printf("\n");
}
