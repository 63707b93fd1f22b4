// Bare arrays, vector records, ULP comparisons, random helpers and strings:
// the small tools every other part of the library leans on.
#include "ruk_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef ZEV_R
#include <R_ext/Random.h>
#endif

namespace {

// Every message helper goes through zev_printf, adding the newline that its callers leave off.
void print_line(const char* s) { zev_printf("%s\n", s); }

#ifdef ZEV_R
// R's generator state is read before and written back after a helper's draws,
// so that set.seed() governs them and .Random.seed records them.
struct DrawScope {
  DrawScope() { GetRNGstate(); }
  // The destructor runs on every return path, so R's state is written back even when a helper
  // leaves early.
  ~DrawScope() { PutRNGstate(); }
};

// unif_rand lies in [0, 1), so scaling by 32768 and truncating gives 0..32767, the same range as
// the draw15 used outside R.
int draw15() { return (int)(unif_rand() * 32768.0); }
#else
// The empty scope lets each helper declare a DrawScope the same way in both builds.
struct DrawScope {
  DrawScope() {}  // nothing to hold outside R
};

// Outside R the library keeps a generator of its own (the classic 15-bit
// linear congruential one), which tests seed with ruk_rand_seed.
std::uint32_t rand_state = 1;

int draw15() {
  // Unsigned 32-bit arithmetic wraps modulo 2^32, which this update relies on, so no overflow
  // check is needed.
  rand_state = rand_state * 1103515245u + 12345u;
  // Bits 16..30 of the state form the result, so it always lies in 0..32767.
  return (int)((rand_state >> 16) & 0x7fff);
}
#endif

// Dividing by 32768 rather than 32767 keeps u strictly below 1: the largest draw gives
// 32767/32768.
double runi_draw() { return (double)draw15() / 32768.0; }

// A string formatted to fit, through the library's allocator.
template <class... Args>
char* format_new(const char* fmt, Args... args) {
  // A null buffer of size 0 makes snprintf return only the length the output needs, without the
  // terminator, and a negative value (a formatting error) yields nullptr. Example: "%s%d" with "V"
  // and 12 measures 3, so 4 bytes are allocated and the second call fills them.
  int len = std::snprintf(nullptr, 0, fmt, args...);
  if (len < 0) return nullptr;
  char* s = (char*)ruk_malloc((std::size_t)len + 1);
  if (s) std::snprintf(s, (std::size_t)len + 1, fmt, args...);
  return s;
}

// A null on either side compares unequal, so a null key never matches and null array entries are
// passed over by every search built on this.
bool str_equal(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Images grow with the value; the distance is taken without signed overflow.
template <class U, class S>
U ulp_distance(U ia, U ib) {
  // IEEE values are sign-magnitude, so the raw bits of negatives grow as the value falls. sign -
  // ia turns a negative into the two's-complement negation of its magnitude. After that, +0 and -0
  // both map to 0, and -x and +x sit symmetrically around it.
  const U sign = (U)1 << (sizeof(U) * 8 - 1);
  if (ia & sign) ia = sign - ia;  // modulo 2^bits
  if (ib & sign) ib = sign - ib;
  // Order is decided on the signed images while the subtraction stays unsigned, so a distance that
  // crosses zero cannot overflow. Example: 1.0f is 0x3F800000 and the next float up is 0x3F800001,
  // which gives a distance of 1.
  return (S)ia >= (S)ib ? ia - ib : ib - ia;
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparisons and tests

int ruk_double_almost_equal(double a, double b) {
  std::uint64_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  // Values at most 5 representable doubles apart count as equal. A value and its near neighbours
  // pass, but 1.0 against 1.0 + 1e-10 is far more than 5 steps apart and fails.
  return ulp_distance<std::uint64_t, std::int64_t>(ia, ib) <= 5 ? 1 : 0;
}

// This is a linear scan that returns 1 at the first match; a non-positive n skips the loop and
// gives 0.
int ruk_ivec_contains(const int* v, int n, int x) {
  for (int i = 0; i < n; ++i)
    if (v[i] == x) return 1;
  return 0;
}

// Like the other ruk_ivec_any_* tests, this stops at the first entry that satisfies the
// comparison, and an empty vector gives 0.
int ruk_ivec_any_gt(const int* v, int n, int x) {
  for (int i = 0; i < n; ++i)
    if (v[i] > x) return 1;
  return 0;
}

int ruk_dvec_is_zero(const double* v, int n) {
  // A null v fails the check and is reported as 0, the same result as a nonzero entry.
  if (!RUK_CHECK(v)) return 0;
  const double eps = 2.220446049250313e-16;
  for (int ii = 0; ii < n; ++ii) {
    // The test is written as !(|v| < eps) so that NaN, which fails every comparison, counts as
    // nonzero and ends the scan with its position printed.
    if (!(std::fabs(v[ii]) < eps)) {
      zev_printf("ii = %d, v[ii] = %f, ret=%d \n", ii, v[ii], 0);
      return 0;
    }
  }
  return 1;
}

int ruk_cmp_int_ptr(const void* a, const void* b) {
  // The elements are int* values, as ruk_ivec_sort_idx builds them, so each void* is dereferenced
  // twice.
  int x = **(const int* const*)a;
  int y = **(const int* const*)b;
  // (x > y) - (x < y) yields -1, 0 or 1 without the overflow that x - y can hit for large values
  // of opposite sign.
  return (x > y) - (x < y);
}

int ruk_almost_equal_ulps(float a, float b, int maxUlps) {
  // A bound outside 1..4194303 fails the check and returns 0 without comparing the floats.
  if (!RUK_CHECK(maxUlps > 0 && maxUlps < 4 * 1024 * 1024)) return 0;
  std::uint32_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  return ulp_distance<std::uint32_t, std::int32_t>(ia, ib) <= (std::uint32_t)maxUlps ? 1 : 0;
}

int ruk_dvec_almost_equal(const double* a, const double* b, int n) {
  if (!RUK_CHECK(a != NULL)) return 0;
  if (!RUK_CHECK(b != NULL)) return 0;
  // Bits 0x3F847AE147AE14FB: a little above the double nearest to 0.01.
  const std::uint64_t tol_bits = 0x3F847AE147AE14FBull;
  double tol;
  std::memcpy(&tol, &tol_bits, sizeof tol);
  // A pair passes if any of three tests holds, tried in order: at most 5 ULPs apart, absolute
  // difference below tol, or relative difference against b below tol. Example: a = 100 and b =
  // 100.5 fail the first two tests, but 1 - 100/100.5 ≈ 0.005 passes the third.
  for (int i = 0; i < n; ++i) {
    if (ruk_double_almost_equal(a[i], b[i])) continue;
    if (std::fabs(a[i] - b[i]) < tol) continue;
    // The relative test is skipped when b is 0 to avoid dividing by zero, so only the first two
    // tests can pass there.
    if (b[i] != 0.0 && std::fabs(1.0 - a[i] / b[i]) < tol) continue;
    return 0;
  }
  return 1;
}

int ruk_ivec_equal(const int* a, const int* b, int n) {
  if (!RUK_CHECK(a != NULL)) return 0;
  if (!RUK_CHECK(b != NULL)) return 0;
  // A non-positive n compares nothing and returns 1.
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

int ruk_ivec_any_lt(const int* v, int n, int x) {
  for (int i = 0; i < n; ++i)
    if (v[i] < x) return 1;
  return 0;
}

int ruk_ivec_any_le(const int* v, int n, int x) {
  for (int i = 0; i < n; ++i)
    if (v[i] <= x) return 1;
  return 0;
}

int ruk_ivec_any_ge(const int* v, int n, int x) {
  for (int i = 0; i < n; ++i)
    if (v[i] >= x) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Bare arrays

template <class T>
static T* vec_dup(const T* a, int length) {
  // Both a zero length and a null source give NULL, so a duplicate always has at least one entry.
  if (!RUK_CHECK(a != NULL)) return NULL;
  if (!RUK_CHECK(length > 0)) return NULL;
  T* b = (T*)ruk_malloc(sizeof(T) * (std::size_t)length);
  if (!RUK_CHECK(b != NULL)) {
    zev_printf("Failed to allocate memory");
    return NULL;
  }
  std::memcpy(b, a, sizeof(T) * (std::size_t)length);
  return b;
}

int* ruk_ivec_dup(const int* a, int n) { return vec_dup(a, n); }

double* ruk_dvec_dup(const double* a, int n) { return vec_dup(a, n); }

double* ruk_dvec_realloc(double* v, int oldlen, int newlen) {
  if (!RUK_CHECK(newlen >= 0)) return NULL;
  // A zero length keeps a one-entry buffer: realloc to 0 would free v.
  std::size_t cap = newlen > 0 ? (std::size_t)newlen : 1;
  double* tempd = (double*)ruk_realloc(v, sizeof(double) * cap);
  if (!RUK_CHECK(tempd != NULL)) {
    print_line("Failed to crealloc double vector");
    return NULL;
  }
  // Only the new tail from oldlen up to newlen is zeroed, and a shrink clears nothing. Example:
  // growing from 3 to 5 clears positions 3 and 4. A negative oldlen is treated as 0, so the whole
  // new length is cleared.
  for (int i = oldlen > 0 ? oldlen : 0; i < newlen; ++i) tempd[i] = 0.0;
  return tempd;
}

void ruk_ivec_print(const int* v, int length) {
  if (!RUK_CHECK(v != NULL)) return;
  if (!RUK_CHECK(length >= 0)) return;
  zev_printf("Printing integer vector of length %d\n", length);
  for (int i = 0; i < length; ++i) zev_printf("i: val :: %d, %d\n", i, v[i]);
}

void ruk_dvec_print(const double* v, int n) {
  if (!RUK_CHECK(v != NULL)) return;
  for (int i = 0; i < n; ++i) zev_printf("i: val :: %d, %6.6f\n", i, v[i]);
}

void ruk_ivec_copy(int* dest, const int* src, int n) {
  if (!RUK_CHECK(dest)) return;
  if (!RUK_CHECK(src)) return;
  // n <= 0 copies nothing; memcpy requires the two ranges not to overlap.
  if (n > 0) std::memcpy(dest, src, sizeof(int) * (std::size_t)n);
}

int* ruk_ivec_seq(int start, int length, int step, int end) {
  long long count;
  // There are two modes. When end exceeds start and length is negative, the count comes from end -
  // start over step; otherwise length is the count. Either way the entries are start, start+1, and
  // so on, so start 2 with length 3 gives {2, 3, 4}.
  if (end > start && length < 0) {
    if (!RUK_CHECK(step > 0)) return NULL;
    // The difference is taken in long long so that end - start cannot overflow int.
    count = ((long long)end - start) / step;
  } else {
    count = length;
    if (length <= 0) {
      print_line("Either start or length must be supplied");
      count = 0;
    }
  }
  int* s = (int*)ruk_malloc(sizeof(int) * (std::size_t)count);
  if (!s) return NULL;
  for (long long i = 0; i < count; ++i) s[i] = (int)(start + i);
  return s;
}

int ruk_ivec_tabulate(const int* v, int n, int* counts) {
  // Every value is checked before any count changes, so a negative entry returns 1 with counts
  // untouched. counts is added to, not cleared: it must start at zero or hold running totals, and
  // it needs room for the largest value plus one.
  for (int i = 0; i < n; ++i)
    if (!RUK_CHECK(v[i] >= 0)) return 1;
  for (int i = 0; i < n; ++i) counts[v[i]] += 1;
  return 0;
}

int* ruk_ivec_sort_idx(const int* v, int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  const int** b = (const int**)ruk_malloc(sizeof(int*) * (std::size_t)n);
  if (!RUK_CHECK(b)) return NULL;
  int* sort_idx = (int*)ruk_malloc(sizeof(int) * (std::size_t)n);
  if (!RUK_CHECK(sort_idx)) {
    std::free(b);
    return NULL;
  }
  // b holds pointers into v, so after sorting the offset b[i] - v recovers the original index: v =
  // {30, 10, 20} gives {1, 2, 0}. qsort is not stable, so the order among equal values is
  // unspecified.
  for (int i = 0; i < n; ++i) b[i] = v + i;
  // Sorting is skipped for 0 or 1 elements, whose identity order is already sorted.
  if (n > 1) std::qsort(b, (std::size_t)n, sizeof(int*), ruk_cmp_int_ptr);
  for (int i = 0; i < n; ++i) sort_idx[i] = (int)(b[i] - v);
  std::free(b);
  return sort_idx;
}

template <class T>
static int merge_mask(const T* a, const T* b, const int* mask, int n, T* out) {
  // A nonzero mask entry picks a and a zero entry picks b; the function always returns 0.
  for (int i = 0; i < n; ++i) out[i] = mask[i] != 0 ? a[i] : b[i];
  return 0;
}

int ruk_ivec_merge_mask(const int* a, const int* b, const int* mask, int n, int* out) {
  return merge_mask(a, b, mask, n, out);
}

int ruk_dvec_merge_mask(const double* a, const double* b, const int* mask, int n, double* out) {
  return merge_mask(a, b, mask, n, out);
}

template <class T>
static T* select_mask(const T* v, const int* mask, int n) {
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (mask[i] != 0) ++k;
  // Counting first sizes the result exactly. A mask with no nonzero entry makes k 0 and returns
  // NULL through the same path as an allocation failure, message included.
  T* out = k > 0 ? (T*)ruk_malloc(sizeof(T) * (std::size_t)k) : NULL;
  if (!out) {
    print_line("Failed to allocate memory");
    return NULL;
  }
  k = 0;
  for (int i = 0; i < n; ++i)
    if (mask[i] != 0) out[k++] = v[i];
  return out;
}

int* ruk_ivec_select_mask(const int* v, const int* mask, int n) { return select_mask(v, mask, n); }

double* ruk_dvec_select_mask(const double* v, const int* mask, int n) { return select_mask(v, mask, n); }

template <class T>
static int scatter_mask(const T* packed, const int* mask, T* out, int n) {
  int k = 0;
  // This is the inverse of select_mask: the k-th nonzero mask position receives packed[k], and
  // positions with a zero mask keep what out held. packed needs at least as many entries as the
  // mask has nonzeros. Example: mask {1,0,1} with packed {7,9} sets out[0]=7 and out[2]=9.
  for (int i = 0; i < n; ++i)
    if (mask[i] != 0) out[i] = packed[k++];
  return 0;
}

int ruk_ivec_scatter_mask(const int* packed, const int* mask, int* out, int n) {
  return scatter_mask(packed, mask, out, n);
}

int ruk_dvec_scatter_mask(const double* packed, const int* mask, double* out, int n) {
  return scatter_mask(packed, mask, out, n);
}

// ---------------------------------------------------------------------------
// Random helpers

int ruk_rand15() {
  // The scope brackets a single draw, so in R each call reads and writes the generator state once.
  DrawScope draws;
  return draw15();
}

#ifndef ZEV_R
// Setting the same seed makes the draw sequence repeat exactly; seed 1 reproduces the starting
// state.
void ruk_rand_seed(unsigned seed) { rand_state = seed; }
#endif

template <class T>
static T* random_array(int n) {
  // n is not validated here; on allocation failure this prints and returns NULL, and each caller
  // checks for that.
  T* v = (T*)ruk_malloc(sizeof(T) * (std::size_t)n);
  if (!v) {
    print_line("in ruk_runi");
    print_line("Failed to allocate memory to double vector");
  }
  return v;
}

double* ruk_runi(int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  double* v = random_array<double>(n);
  if (!v) return NULL;
  // The scope opens after the allocation, so a failed allocation leaves R's generator state
  // untouched.
  DrawScope draws;
  for (int i = 0; i < n; ++i) v[i] = runi_draw();
  return v;
}

int* ruk_rint(int n, int lo, int hi) {
  if (!RUK_CHECK(lo < hi)) return NULL;
  if (!RUK_CHECK(n >= 1)) return NULL;
  int* v = random_array<int>(n);
  if (!v) return NULL;
  DrawScope draws;
  // The value lo + (hi - lo) * u is computed in double, so hi - lo cannot overflow int, and then
  // truncated toward zero. For lo = 0, hi = 10 and u = 0.99 it gives 9, so hi itself is never
  // produced when lo >= 0.
  for (int i = 0; i < n; ++i) v[i] = (int)((double)lo + ((double)hi - (double)lo) * runi_draw());
  return v;
}

int* ruk_rbinom01(int n, int p) {
  if (!RUK_CHECK(n >= 1)) return NULL;
  int* v = random_array<int>(n);
  if (!v) return NULL;
  DrawScope draws;
  // An entry is 1 when p >= u. Since u lies in [0, 1), any p >= 1 gives all ones and any negative
  // p gives all zeros.
  for (int i = 0; i < n; ++i) v[i] = (double)p >= runi_draw() ? 1 : 0;
  return v;
}

void ruk_dvec_set_missing(int n, double* v, const int* mask, double p) {
  // With a mask the positions are fixed and no draw is made, so the generator is not touched.
  // Without a mask each entry draws u and becomes NaN when u >= p.
  if (mask) {
    for (int i = 0; i < n; ++i)
      if (mask[i] != 0) v[i] = NAN;
    return;
  }
  DrawScope draws;
  for (int i = 0; i < n; ++i)
    if (runi_draw() >= p) v[i] = NAN;
}

int* ruk_ivec_unique_subset(int N, int n) {
  if (!RUK_CHECK(n <= N)) return NULL;
  if (!RUK_CHECK(n > 0)) return NULL;
  int* v;
  // Taking every index, or the only one, needs no draws: the result is 0..n-1 in ascending order.
  if (N == 1 || n == N) {
    v = (int*)ruk_malloc(sizeof(int) * (std::size_t)n);
    if (!RUK_CHECK(v != NULL)) {
      print_line("in ruk_ivec_unique_subset()");
      print_line("Failed to allocate memory");
      return NULL;
    }
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
  }
  int NN = N - 1;
  if (!RUK_CHECK(NN != 0)) return NULL;
  // Draws r mod NN with r < 32768 reach only min(NN, 32768) positions.
  if (!RUK_CHECK(n <= NN && n <= 32768)) return NULL;
  v = (int*)ruk_malloc(sizeof(int) * (std::size_t)n);
  if (!RUK_CHECK(v != NULL)) {
    print_line("in ruk_ivec_unique_subset()");
    print_line("Failed to allocate memory");
    return NULL;
  }
  // w marks the positions already chosen, and calloc starts them all unmarked.
  int* w = (int*)ruk_calloc((std::size_t)NN, sizeof(int));
  if (!RUK_CHECK(w != NULL)) {
    print_line("in ruk_ivec_unique_subset()");
    print_line("Failed to allocate memory");
    std::free(v);
    return NULL;
  }
  DrawScope draws;
  for (int k = 0; k < n; ++k) {
    int r;
    // This is rejection sampling: a position already marked is drawn again, so the n chosen
    // positions are distinct. Retries grow as w fills, and the bound checked above keeps n within
    // the reachable positions, so the loop can finish.
    do {
      r = draw15() % NN;
    } while (w[r]);
    w[r] = 1;
  }
  int k = 0;
  // Scanning w from the top down returns the chosen positions in descending order, not in draw
  // order.
  for (int i = NN - 1; i >= 0; --i)
    if (w[i]) v[k++] = i;
  std::free(w);
  return v;
}

// ---------------------------------------------------------------------------
// Strings

char* ruk_strdup(const char* s) {
  // A null source returns NULL without allocating; the copy includes the terminator, hence len +
  // 1.
  if (!s) return NULL;
  std::size_t len = std::strlen(s);
  char* d = (char*)ruk_malloc(len + 1);
  if (d) std::memcpy(d, s, len + 1);
  return d;
}

char** str_arr_copy(char** a, int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  if (n > 0 && !RUK_CHECK(a != NULL)) return NULL;
  // calloc leaves every entry NULL, so null entries of a stay null and a partly filled copy can be
  // freed whole.
  char** b = (char**)ruk_calloc((std::size_t)n, sizeof(char*));
  if (!b) {
    print_line("IN: str_arr_copy");
    return NULL;
  }
  for (int i = 0; i < n; ++i) {
    if (!a[i]) continue;
    b[i] = ruk_strdup(a[i]);
    if (!b[i]) {
      print_line("Failed to allocate memory");
      // On failure, entries 0..i-1 are freed along with the array; entry i is already NULL.
      return ruk_str_arr_free(b, i);
    }
  }
  return b;
}

char** ruk_str_arr_free(char** a, int n) {
  // This always returns NULL so a caller can free and clear a pointer in one assignment; null
  // entries go to free, which ignores them.
  if (!a) return NULL;
  for (int i = 0; i < n; ++i) std::free(a[i]);
  std::free(a);
  return NULL;
}

int ruk_str_find(const char* s, int n, char** a) {
  if (!a) return -1;
  // The first match wins, so with duplicates the lowest index is returned, and -1 means no match.
  for (int i = 0; i < n; ++i)
    if (str_equal(a[i], s)) return i;
  return -1;
}

char* ruk_str_paste3(const char* a, const char* b, const char* c) {
  if (!a || !b || !c) return NULL;
  return format_new("%s%s%s", a, b, c);
}

char** ruk_str_arr_paste(char** a, int lena, char** b, int lenb, const char* sep) {
  // The lengths must match or one must be 1, and a side of length 1 is recycled. Example: a = {x},
  // b = {1, 2, 3} and sep "_" give x_1, x_2, x_3.
  if (!RUK_CHECK((lena == lenb) || (lena == 1) || (lenb == 1))) return NULL;
  int n = lena > lenb ? lena : lenb;
  if (n <= 0) return (char**)ruk_malloc(0);
  // A side of length 1 stands for every i; an empty side has nothing to pair.
  if (!RUK_CHECK(lena > 0 && lenb > 0)) return NULL;
  if (!a || !b || !sep) return NULL;
  char** out = (char**)ruk_calloc((std::size_t)n, sizeof(char*));
  if (!out) return NULL;
  for (int i = 0; i < n; ++i) {
    const char* x = a[lena == 1 ? 0 : i];
    const char* y = b[lenb == 1 ? 0 : i];
    out[i] = ruk_str_paste3(x, sep, y);
    // A null element on either side makes ruk_str_paste3 return NULL, which is handled like an
    // allocation failure: entries 0..i-1 are freed.
    if (!out[i]) return ruk_str_arr_free(out, i);
  }
  return out;
}

char** ruk_str_arr_gen_names(const char* prefix, int n, int start) {
  if (!prefix || n < 0) return NULL;
  char** out = (char**)ruk_calloc((std::size_t)n, sizeof(char*));
  if (!out) return NULL;
  for (int i = 0; i < n; ++i) {
    // Names are numbered from start: prefix V, n 3 and start 1 give V1, V2, V3.
    out[i] = format_new("%s%d", prefix, start + i);
    if (!out[i]) return ruk_str_arr_free(out, i);
  }
  return out;
}

int* ruk_str_match(int n, int m, char** a, char** b) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  int* out = (int*)ruk_malloc(sizeof(int) * (std::size_t)n);
  if (!out) {
    print_line("Failed to allocate memory");
    return NULL;
  }
  // out[i] is the index of a[i] in b, or -1 when it is absent or a is NULL.
  for (int i = 0; i < n; ++i) out[i] = a ? ruk_str_find(a[i], m, b) : -1;
  return out;
}

int ruk_str_arr_copy_into(char** dest, char** src, int n) {
  if (n > 0 && (!RUK_CHECK(dest != NULL) || !RUK_CHECK(src != NULL))) return 1;
  for (int i = 0; i < n; ++i) {
    // Each entry is set to NULL before it is copied. On failure, entries 0..i-1 are freed and
    // reset, entry i is already NULL, and entries past i keep their old contents. The function
    // returns 1 on failure and 0 on success.
    dest[i] = NULL;
    if (!src[i]) continue;
    dest[i] = ruk_strdup(src[i]);
    if (!dest[i]) {
      for (int j = 0; j < i; ++j) {
        std::free(dest[j]);
        dest[j] = NULL;
      }
      print_line("Failed to allocate memory");
      return 1;
    }
  }
  return 0;
}

void ruk_str_arr_print(char** a, int n) {
  if (!a) return;
  // Numbering here is 1-based, unlike the other printers.
  for (int i = 0; i < n; ++i) zev_printf("\t  %d: %s\n", i + 1, a[i] ? a[i] : "(null)");
}

// Indexes of every string equal to s, ascending, as an int_vec.
static int_vec* str_which(const char* s, int n, char* const* a) {
  // The first pass counts matches to size the record exactly and the second fills it. No match
  // gives a record of length 0 with a NULL array.
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (str_equal(a[i], s)) ++k;
  int_vec* w = ruk_int_vec_new(NULL, k);
  if (!w) return NULL;
  k = 0;
  for (int i = 0; i < n; ++i)
    if (str_equal(a[i], s)) w->v[k++] = i;
  return w;
}

int_vec* ruk_str_which(const char* s, int n, char** a) {
  if (n > 0 && !RUK_CHECK(a != NULL)) return NULL;
  return str_which(s, n, a);
}

// ---------------------------------------------------------------------------
// Vector records

real_vec* ruk_real_vec_new(const double* src, int length) {
  // Length 0 gives a record with len 0 and a NULL data pointer; only a negative length fails.
  if (length != 0 && !RUK_CHECK(length > 0)) return NULL;
  real_vec* a = (real_vec*)ruk_malloc(sizeof(real_vec));
  if (!RUK_CHECK(a)) return NULL;
  a->len = length;
  a->d = NULL;
  if (length == 0) return a;
  // calloc zero-fills, so without src the entries start at 0.0.
  a->d = (double*)ruk_calloc((std::size_t)length, sizeof(double));
  if (!a->d) {
    print_line("Failed to allocate memory");
    std::free(a);
    return NULL;
  }
  if (src) std::memcpy(a->d, src, sizeof(double) * (std::size_t)length);
  return a;
}

int_vec* ruk_int_vec_new(const int* src, int length) {
  if (length != 0 && !RUK_CHECK(length > 0)) return NULL;
  int_vec* a = (int_vec*)ruk_malloc(sizeof(int_vec));
  if (!a) {
    print_line("Failed to allocate memory");
    return NULL;
  }
  a->len = length;
  a->v = NULL;
  if (length == 0) return a;
  a->v = (int*)ruk_calloc((std::size_t)length, sizeof(int));
  if (!a->v) {
    print_line("Failed to allocate memory");
    std::free(a);
    return NULL;
  }
  if (src) std::memcpy(a->v, src, sizeof(int) * (std::size_t)length);
  return a;
}

str_vec* ruk_str_vec_new(char** src, int n) {
  if (n != 0 && !RUK_CHECK(n > 0)) return NULL;
  str_vec* a = (str_vec*)ruk_malloc(sizeof(str_vec));
  if (!a) {
    print_line("Failed to allocate memory");
    return NULL;
  }
  a->len = n;
  a->s = NULL;
  if (n == 0) return a;
  a->s = (char**)ruk_calloc((std::size_t)n, sizeof(char*));
  if (!a->s) {
    print_line("Failed to allocate memory");
    std::free(a);
    return NULL;
  }
  // After a failed copy, ruk_str_arr_copy_into has already freed the strings it made, so only the
  // array and the record remain to free.
  if (src && ruk_str_arr_copy_into(a->s, src, n) != 0) {
    print_line("Failed to copy array");
    std::free(a->s);
    std::free(a);
    return NULL;
  }
  return a;
}

str_vec* ruk_str_vec_free(str_vec* v) {
  if (!v) return NULL;
  // This frees each string, then the array, then the record, and returns NULL so that v =
  // ruk_str_vec_free(v) clears the pointer.
  ruk_str_arr_free(v->s, v->len);
  std::free(v);
  return NULL;
}

int_vec* ruk_int_vec_free(int_vec* v) {
  if (!v) return NULL;
  std::free(v->v);
  std::free(v);
  return NULL;
}

void ruk_int_vec_print(const int_vec* ivec) {
  if (!RUK_CHECK(ivec != NULL)) return;
  if (ivec->len == 0) {
    print_line("Vector is of zero length");
    return;
  }
  zev_printf("printing vector of length: %d\n", ivec->len);
  for (int i = 0; i < ivec->len; ++i) zev_printf("i: %d :: val: %d\n", i, ivec->v[i]);
}

// This returns 0 in every case, including a null v.
int ruk_real_vec_free(real_vec* v) {
  if (!v) return 0;
  std::free(v->d);
  std::free(v);
  return 0;
}

real_vec* ruk_real_vec_copy(const real_vec* v) {
  if (!RUK_CHECK(v != NULL)) return NULL;
  // The copy goes through the constructor, so a zero-length source yields a zero-length record.
  real_vec* c = ruk_real_vec_new(v->d, v->len);
  if (!c) print_line("Failed to copy vector");
  return c;
}

int_vec* ruk_int_vec_copy(const int_vec* v) {
  if (!RUK_CHECK(v != NULL)) return NULL;
  int_vec* c = ruk_int_vec_new(v->v, v->len);
  if (!c) print_line("Failed to copy vector");
  return c;
}

str_vec* ruk_str_vec_copy(const str_vec* v) {
  if (!RUK_CHECK(v != NULL)) return NULL;
  // The copy is deep: ruk_str_arr_copy_into duplicates each string.
  str_vec* c = ruk_str_vec_new(v->s, v->len);
  if (!c) print_line("Failed to copy vector");
  return c;
}

void ruk_real_vec_print(const real_vec* d) {
  if (!RUK_CHECK(d != NULL)) return;
  for (int i = 0; i < d->len; ++i) zev_printf("i: val :: %d, %6.4f\n", i, d->d[i]);
}

void ruk_str_vec_print(const str_vec* v) {
  if (!v) {
    print_line("String vector is NULL");
    return;
  }
  zev_printf("length is %d: \n", v->len);
  for (int i = 0; i < v->len; ++i) zev_printf("i: val :: %d, %s\n", i, v->s[i] ? v->s[i] : "(null)");
}

int ruk_str_vec_assign(str_vec* dest, const str_vec* src) {
  if (!RUK_CHECK(dest != NULL) || !RUK_CHECK(src != NULL)) return 1;
  if (dest->len != src->len) {
    print_line("Vector length must be the same for values to be copied");
    return 1;
  }
  // Two empty vectors of equal length have nothing to copy.
  if (dest->len == 0) return 0;
  if (!dest->s) {
    print_line("Destination vector is not allocated");
    return 1;
  }
  // Copy aside first so that a failure leaves dest as it was.
  std::vector<char*> copies((std::size_t)src->len, nullptr);
  int r = ruk_str_arr_copy_into(copies.data(), src->s, src->len);
  if (!RUK_CHECK(!r)) return 1;
  // Each old string is freed and ownership of the copy moves to dest. copies holds raw pointers,
  // so destroying the vector frees none of them.
  for (int i = 0; i < dest->len; ++i) {
    std::free(dest->s[i]);
    dest->s[i] = copies[(std::size_t)i];
  }
  return 0;
}

int ruk_str_vec_find(const char* s, const str_vec* v) {
  if (!v) return -1;
  return ruk_str_find(s, v->len, v->s);
}

int_vec* ruk_str_vec_which(const char* s, const str_vec* v) {
  if (!RUK_CHECK(v != NULL)) return NULL;
  return str_which(s, v->len, v->s);
}

int_vec* ruk_str_vec_match(const str_vec* a, const str_vec* b) {
  if (!RUK_CHECK(a != NULL) || !RUK_CHECK(b != NULL)) return NULL;
  int_vec* out = ruk_int_vec_new(NULL, a->len);
  if (!out) return NULL;
  for (int i = 0; i < a->len; ++i) {
    int j = ruk_str_find(a->s[i], b->len, b->s);
    // A string of a with no match in b is recorded as 0.
    out->v[i] = j < 0 ? 0 : j;
  }
  return out;
}

int ruk_int_vec_find(int x, const int_vec* v) {
  if (!v) return -1;
  for (int i = 0; i < v->len; ++i)
    if (v->v[i] == x) return i;
  return -1;
}

int_vec* ruk_int_vec_which(int x, const int_vec* v) {
  if (!RUK_CHECK(v != NULL)) return NULL;
  int k = 0;
  for (int i = 0; i < v->len; ++i)
    if (v->v[i] == x) ++k;
  int_vec* w = ruk_int_vec_new(NULL, k);
  if (!w) return NULL;
  k = 0;
  for (int i = 0; i < v->len; ++i)
    if (v->v[i] == x) w->v[k++] = i;
  return w;
}

int_vec* ruk_int_vec_rep(const int_vec* a, const int_vec* times) {
  if (!RUK_CHECK(a != NULL) || !RUK_CHECK(times != NULL)) return NULL;
  if (!RUK_CHECK(a->len)) return NULL;
  // There are two modes. When a and times have equal length, each a->v[i] is repeated times->v[i]
  // times: a {1,2} with times {2,3} gives 1,1,2,2,2. Otherwise the whole of a is repeated
  // times->len times and the values in times are not read: a {1,2} with a times of length 3 gives
  // 1,2,1,2,1,2.
  bool each = a->len == times->len;
  long long len = 0;
  if (each) {
    for (int i = 0; i < times->len; ++i) {
      if (!RUK_CHECK(times->v[i] >= 0)) return NULL;
      // The total is summed in long long and checked against INT_MAX below, so large counts fail
      // the check instead of wrapping.
      len += times->v[i];
    }
  } else {
    len = (long long)a->len * times->len;
  }
  if (!RUK_CHECK(len <= 0x7fffffff)) return NULL;
  int_vec* c = (int_vec*)ruk_malloc(sizeof(int_vec));
  int* cv = len > 0 ? (int*)ruk_malloc(sizeof(int) * (std::size_t)len) : NULL;
  // If either allocation fails, both are freed; free(NULL) does nothing, so the one that was not
  // allocated costs nothing.
  if (!RUK_CHECK(c) || (len > 0 && !cv)) {
    print_line("Failed to allocate memory");
    std::free(c);
    std::free(cv);
    return NULL;
  }
  c->len = (int)len;
  c->v = cv;
  int k = 0;
  if (each) {
    for (int i = 0; i < a->len; ++i)
      for (int t = 0; t < times->v[i]; ++t) cv[k++] = a->v[i];
  } else {
    for (int t = 0; t < times->len; ++t)
      for (int i = 0; i < a->len; ++i) cv[k++] = a->v[i];
  }
  return c;
}

int_vec* ruk_int_vec_which_nonzero(const int* v, int n) {
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (v[i] != 0) ++k;
  int_vec* w = ruk_int_vec_new(NULL, k);
  if (!w) return NULL;
  k = 0;
  for (int i = 0; i < n; ++i)
    if (v[i] != 0) w->v[k++] = i;
  return w;
}

int_vec* ruk_int_vec_rank_nonzero(const int* v, int n) {
  int_vec* w = ruk_int_vec_new(NULL, n);
  if (!w) return NULL;
  int k = 0;
  // Each nonzero entry gets its rank among the nonzeros and each zero gets -1: v {0,5,0,7} becomes
  // {-1,0,-1,1}. len is then set to the nonzero count, 2, although all n entries were written.
  for (int i = 0; i < n; ++i) w->v[i] = v[i] != 0 ? k++ : -1;
  w->len = k;
  return w;
}

int* ruk_int_vec_indicator(const int_vec* v, int n) {
  if (!RUK_CHECK(v != NULL) || !RUK_CHECK(n >= 0)) return NULL;
  // All indices are checked before allocating, so an out-of-range index returns NULL with nothing
  // allocated. A duplicate index just sets the same flag again.
  for (int i = 0; i < v->len; ++i)
    if (!RUK_CHECK(v->v[i] >= 0 && v->v[i] < n)) return NULL;
  int* out = (int*)ruk_calloc((std::size_t)n, sizeof(int));
  if (!out) return NULL;
  for (int i = 0; i < v->len; ++i) out[v->v[i]] = 1;
  return out;
}

str_vec* ruk_str_vec_gen_names(const char* prefix, int n, int start) {
  if (!RUK_CHECK(prefix != NULL)) return NULL;
  str_vec* out = ruk_str_vec_new(NULL, n);
  if (!out) return NULL;
  for (int i = 0; i < n; ++i) {
    // With n 0 the record has no array and the loop does not run.
    out->s[i] = format_new("%s%d", prefix, start + i);
    if (!out->s[i]) {
      print_line("Failed to allocate memory");
      // Unfilled entries are still NULL from calloc, so freeing the record mid-fill releases only
      // the names made so far.
      return ruk_str_vec_free(out);
    }
  }
  return out;
}

str_vec* ruk_str_vec_gen_cell_names(int m, int n, const char* prefix, int start) {
  if (!RUK_CHECK(prefix != NULL)) return NULL;
  if (!RUK_CHECK(m >= 0 && n >= 0)) return NULL;
  // The product is taken in long long, so an m * n beyond INT_MAX fails the check instead of
  // overflowing.
  long long cells = (long long)m * n;
  if (!RUK_CHECK(cells <= 0x7fffffff)) return NULL;
  str_vec* out = ruk_str_vec_new(NULL, (int)cells);
  if (!out) return NULL;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      // Cells are stored column-major, so cell (i, j) sits at j * m + i. With prefix x, m = n = 2
      // and start 1, the order is x[1,1], x[2,1], x[1,2], x[2,2].
      char*& s = out->s[(std::size_t)j * m + i];
      s = format_new("%s[%d,%d]", prefix, start + i, start + j);
      if (!s) {
        print_line("Failed to allocate memory");
        return ruk_str_vec_free(out);
      }
    }
  }
  return out;
}
