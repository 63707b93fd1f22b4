// Bottom layer of the matrix library: bare arrays and vector records, ULP
// comparisons, random helpers, strings, the open-addressing hash maps,
// pattern keys, bit arrays and the bit-index set.
#ifndef RUK_UTILS_H
#define RUK_UTILS_H

#include "ruk.h"

// ---------------------------------------------------------------------------
// Comparisons and tests
int ruk_double_almost_equal(double a, double b);
// Each ruk_ivec_* test here returns 1 or 0 after scanning the first n entries.
int ruk_ivec_contains(const int* v, int n, int x);
int ruk_ivec_any_gt(const int* v, int n, int x);
// Returns 1 only when every entry has magnitude below 2.220446049250313e-16; NaN entries count as
// nonzero.
int ruk_dvec_is_zero(const double* v, int n);
// qsort comparator over int* elements, ordered by the ints they point to
int ruk_cmp_int_ptr(const void* a, const void* b);
// maxUlps must lie in 1..4194303, otherwise the result is 0.
int ruk_almost_equal_ulps(float a, float b, int maxUlps);
// Returns 1 when every pair passes the ULP, absolute or relative test; a null array gives 0.
int ruk_dvec_almost_equal(const double* a, const double* b, int n);
int ruk_ivec_equal(const int* a, const int* b, int n);
int ruk_ivec_any_lt(const int* v, int n, int x);
int ruk_ivec_any_le(const int* v, int n, int x);
int ruk_ivec_any_ge(const int* v, int n, int x);

// ---------------------------------------------------------------------------
// Bare arrays
int* ruk_ivec_dup(const int* a, int n);
double* ruk_dvec_dup(const double* a, int n);
// Entries from oldlen up to newlen come back zeroed, and newlen 0 still keeps a one-entry buffer.
double* ruk_dvec_realloc(double* v, int oldlen, int newlen);
void ruk_ivec_print(const int* v, int n);
void ruk_dvec_print(const double* v, int n);
void ruk_ivec_copy(int* dest, const int* src, int n);
// Returns consecutive integers from start; the count comes from end - start over step when length
// is negative and end exceeds start.
int* ruk_ivec_seq(int start, int length, int step, int end);
// Adds to counts, which must cover the largest value; returns 1 without counting if any value is
// negative.
int ruk_ivec_tabulate(const int* v, int n, int* counts);
// Returns the original positions in ascending order of value; ties come in no fixed order.
int* ruk_ivec_sort_idx(const int* v, int n);
int ruk_ivec_merge_mask(const int* a, const int* b, const int* mask, int n, int* out);
int ruk_dvec_merge_mask(const double* a, const double* b, const int* mask, int n, double* out);
// Returns NULL when the mask selects nothing.
int* ruk_ivec_select_mask(const int* v, const int* mask, int n);
double* ruk_dvec_select_mask(const double* v, const int* mask, int n);
// Writes packed values only where the mask is nonzero.
int ruk_ivec_scatter_mask(const int* packed, const int* mask, int* out, int n);
int ruk_dvec_scatter_mask(const double* packed, const int* mask, double* out, int n);

// ---------------------------------------------------------------------------
// Random helpers: u = r / 32768 with r a draw in 0..32767 (ruk_rand15), from
// R's generator in the package, from the library's own outside R. Nothing
// here seeds R's generator.
int ruk_rand15();
#ifndef ZEV_R
// Declared only outside R, where the library keeps its own generator state.
void ruk_rand_seed(unsigned seed);
#endif
double* ruk_runi(int n);
// Each value is lo plus a truncated fraction of hi - lo.
int* ruk_rint(int n, int lo, int hi);
int* ruk_rbinom01(int n, int p);
void ruk_dvec_set_missing(int n, double* v, const int* mask, double p);
// Returns n distinct positions in descending order, or 0..n-1 when n equals N or N is 1.
int* ruk_ivec_unique_subset(int N, int n);

// ---------------------------------------------------------------------------
// Strings
char* ruk_strdup(const char* s);
char** str_arr_copy(char** a, int n);
// Frees n strings and the array, then returns NULL.
char** ruk_str_arr_free(char** a, int n);
int ruk_str_find(const char* s, int n, char** a);
char* ruk_str_paste3(const char* a, const char* b, const char* c);
// The lengths must match or one side must be 1, and that side is then recycled.
char** ruk_str_arr_paste(char** a, int lena, char** b, int lenb, const char* sep);
char** ruk_str_arr_gen_names(const char* prefix, int n, int start);
// Result i is the index of a[i] among the m strings of b, or -1.
int* ruk_str_match(int n, int m, char** a, char** b);
// Returns 0 on success; on failure dest keeps no copies made by this call.
int ruk_str_arr_copy_into(char** dest, char** src, int n);
void ruk_str_arr_print(char** a, int n);
int_vec* ruk_str_which(const char* s, int n, char** a);

// ---------------------------------------------------------------------------
// Vector records
real_vec* ruk_real_vec_new(const double* src, int len);
int_vec* ruk_int_vec_new(const int* src, int len);
// Copies strings deeply; n 0 gives a record with no array.
str_vec* ruk_str_vec_new(char** src, int n);
str_vec* ruk_str_vec_free(str_vec* v);
int_vec* ruk_int_vec_free(int_vec* v);
void ruk_int_vec_print(const int_vec* ivec);
int ruk_real_vec_free(real_vec* v);
real_vec* ruk_real_vec_copy(const real_vec* v);
int_vec* ruk_int_vec_copy(const int_vec* v);
str_vec* ruk_str_vec_copy(const str_vec* v);
void ruk_real_vec_print(const real_vec* d);
void ruk_str_vec_print(const str_vec* v);
// Returns 1 and leaves dest unchanged when the lengths differ or copying fails.
int ruk_str_vec_assign(str_vec* dest, const str_vec* src);
int ruk_str_vec_find(const char* s, const str_vec* v);
int_vec* ruk_str_vec_which(const char* s, const str_vec* v);
// Strings with no match map to 0.
int_vec* ruk_str_vec_match(const str_vec* a, const str_vec* b);
int ruk_int_vec_find(int x, const int_vec* v);
int_vec* ruk_int_vec_which(int x, const int_vec* v);
// Repeats each element by its count when the lengths match, otherwise repeats the whole vector
// times->len times.
int_vec* ruk_int_vec_rep(const int_vec* a, const int_vec* times);
int_vec* ruk_int_vec_which_nonzero(const int* v, int n);
// len becomes the number of nonzeros, while all n entries are written.
int_vec* ruk_int_vec_rank_nonzero(const int* v, int n);
// Sets a flag for each listed index in a zeroed array of n ints.
int* ruk_int_vec_indicator(const int_vec* v, int n);
str_vec* ruk_str_vec_gen_names(const char* prefix, int n, int start);
// Names cells prefix[i,j] in column-major order.
str_vec* ruk_str_vec_gen_cell_names(int m, int n, const char* prefix, int start);

// ---------------------------------------------------------------------------
// Hash maps: the value of a key is its insertion index. Put statuses:
// 1 added (empty bucket), 2 added (deleted bucket), 0 present, -1 no room.
ruk_strmap* ruk_strmap_new(std::uint32_t n);
ruk_strmap* ruk_strmap_put(ruk_strmap* m, char* key, int* ret, int* index);
int ruk_strmap_get(const ruk_strmap* m, const char* key);
ruk_strmap* ruk_strmap_destroy(ruk_strmap* m, int free_keys);
ruk_intmap* ruk_intmap_new();
ruk_intmap* ruk_intmap_put(ruk_intmap* m, std::uint32_t key, int* ret, int* index);
int ruk_intmap_get(const ruk_intmap* m, std::uint32_t key);
ruk_intmap* ruk_intmap_destroy(ruk_intmap* m);

// ---------------------------------------------------------------------------
// Pattern keys, bit arrays (bit i = bit i%8 of byte i/8) and bit-index sets
ruk_pattern_map* ruk_pattern_map_new(std::uint32_t n);
ruk_pattern_map* ruk_pattern_map_free(ruk_pattern_map* p, int free_keys);
ruk_strmap* ruk_pattern_put(ruk_strmap* m, const char* bits, int n, int* ret, int* index);
int ruk_pattern_get(const ruk_strmap* m, const char* bits, int n);
ruk_strmap* ruk_pattern2_put(ruk_strmap* m, const char* bits1, int n1, const char* bits2, int n2, int* ret,
                             int* index);
int ruk_pattern2_get(const ruk_strmap* m, const char* bits1, int n1, const char* bits2, int n2);
char* ruk_pattern_zero_string(int n);
int_vec* ruk_bits_which(const char* bits, int n, int flag);
bi* ruk_bi_new(int n);
bi* ruk_bi_build(bi* b, int flag);
void ruk_bi_print(const bi* b);
bi* ruk_bi_free(bi* b);
char* ruk_bits_to_string(const char* bits, int n);
char* ruk_bits_concat_string(const char* bits1, int n1, const char* bits2, int n2);
int ruk_bits_count(const char* bits, int n, int flag);
void ruk_bits_print(const char* bits, int n);

#endif
