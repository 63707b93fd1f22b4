// Transposes of hierarchical sparse matrices at every depth, by a counting
// sort over the rows, so that rows ascend within every column of the result.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_scratch.h"

static const char* const kPatternText = "A->ptr and A->idx form a pattern of A->m rows";

// A compressed column-major pattern whose ptr and idx can be walked safely.
static bool pattern_ok(const hsmx* A) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return false;
  if (A->ptr == NULL) return RUK_CHECK(A->n == 0 && A->nnz == 0);
  bool ok = A->ptr[0] == 0 && A->ptr[A->n] == A->nnz;
  for (int j = 0; ok && j < A->n; ++j) ok = A->ptr[j] <= A->ptr[j + 1];
  for (int k = 0; ok && k < A->nnz; ++k) ok = A->idx[k] >= 0 && A->idx[k] < A->m;
  return RUK_CHECK_TEXT(ok, kPatternText);
}

// Running positions of B's columns (B's column r = A's row r): counts A's
// rows into B->ptr and forms the starts. NULL when they cannot be allocated.
static int* column_starts(const hsmx* A, hsmx* B) {
  for (int k = 0; k < A->nnz; ++k) B->ptr[A->idx[k] + 1]++;
  for (int r = 0; r < A->m; ++r) B->ptr[r + 1] += B->ptr[r];
  int* next = static_cast<int*>(ruk_malloc(sizeof(int) * static_cast<std::size_t>(A->m + 1)));
  if (next != NULL) std::memcpy(next, B->ptr, sizeof(int) * static_cast<std::size_t>(A->m + 1));
  return next;
}

// The transpose of A with element type `type`; move(k, p) places A's element
// k, transposed, at position p of B and returns false when it fails.
template <class Move>
static hsmx* transpose_new(const hsmx* A, int type, const char* no_record_msg, const char* no_element_msg,
                           Move move, matinfo_t extra = 0) {
  if (!pattern_ok(A)) return NULL;
  hsmx* B = ruk_hsmx_new(A->n, A->m, A->nnz, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (!RUK_CHECK(B)) {
    if (no_record_msg != NULL) zev_puts(no_record_msg);
    return NULL;
  }
  B->matinfo = (A->matinfo & ~HSM_OWNERSHIP_OTHER) | extra;
  int* Bp_ = column_starts(A, B);
  if (Bp_ == NULL) {
    zev_puts("Failed to allocate memory for Bp_ of type int");
    return ruk_hsmx_free(B);
  }
  for (int j = 0; j < A->n; ++j) {
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      const int p = Bp_[A->idx[k]]++;
      B->idx[p] = j;
      if (!move(k, p, B)) {
        zev_puts(no_element_msg);
        std::free(Bp_);
        return ruk_hsmx_free(B);
      }
    }
  }
  std::free(Bp_);
  return B;
}

// Every block of a BLOCK level 1 x 1 (or absent): its own transpose.
static bool scalar_blocks(const hsmx* A) {
  for (int k = 0; k < A->nnz; ++k)
    if (A->dd[k] != NULL && !ruk_dns_is_scalar(A->dd[k])) return false;
  return true;
}

// sharing: BLOCK levels of 1 x 1 blocks point at A's blocks, marked as not
// owning them; else every level holds transposed copies.
static hsmx* transpose_tree(const hsmx* A, bool sharing) {
  if (!RUK_CHECK(A)) return NULL;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case POINT:
      return ruk_psmx_transpose(A);
    case BLOCK:
      if (!sharing || !scalar_blocks(A)) return ruk_bsmx_transpose(A);
      return transpose_new(
          A, BLOCK, "Failed to allocate memory for B  of type hsmx", "",
          [A](int k, int p, hsmx* B) {
            B->dd[p] = A->dd[k];
            return true;
          },
          HSM_OWNERSHIP_OTHER);
    case HBLOCK:
      break;
    default:
      return NULL;
  }
  return transpose_new(A, HBLOCK, NULL, "Failed to allocate memory for B of type hsmx",
                       [A, sharing](int k, int p, hsmx* B) {
                         if (A->h[k] == NULL) return true;
                         B->h[p] = transpose_tree(A->h[k], sharing);
                         return B->h[p] != NULL;
                       });
}

hsmx* ruk_hsmx_transpose(const hsmx* A) { return transpose_tree(A, false); }

hsmx* ruk_hsmx_transpose_sharing(const hsmx* A) { return transpose_tree(A, true); }

hsmx* ruk_bsmx_transpose(const hsmx* A) {
  if (A == NULL) {
    zev_puts("Input matrix NULL");
    return NULL;
  }
  if (!RUK_CHECK(A->nnz == 0 || IS_ELEMENT_TYPE_BLOCK(A->matinfo))) return NULL;
  return transpose_new(A, BLOCK, "Failed to allocate memory for B  of type hsmx",
                       "Failed to allocate memory for B of type dns", [A](int k, int p, hsmx* B) {
                         if (A->dd[k] == NULL) return true;
                         B->dd[p] = ruk_dns_transpose(A->dd[k]);
                         return B->dd[p] != NULL;
                       });
}

hsmx* ruk_psmx_transpose(const hsmx* A) {
  if (A == NULL) {
    zev_puts("Input matrix NULL");
    return NULL;
  }
  if (!RUK_CHECK(A->nnz == 0 || IS_ELEMENT_TYPE_POINT(A->matinfo))) return NULL;
  return transpose_new(A, POINT, "Failed to allocate memory for B  of type hsmx", "", [A](int k, int p, hsmx* B) {
    B->d[p] = A->d[k];
    return true;
  });
}

// Walks A by columns and hands each element k with its position p in B,
// which must already hold A's transposed pattern.
// A's pattern is checked as it is walked (a separate pass would cost as much
// as the walk on a large model); a bad pattern stops the walk part way.
template <class Move>
static hsmx* transpose_values_walk(const hsmx* A, hsmx* B, const char* alloc_msg, Move move) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return NULL;
  if (A->ptr == NULL) {
    if (!RUK_CHECK(A->n == 0 && A->nnz == 0)) return NULL;
  } else if (!RUK_CHECK_TEXT(A->ptr[0] == 0 && A->ptr[A->n] == A->nnz, kPatternText)) {
    return NULL;
  }
  if (!RUK_CHECK(B->m == A->n && B->n == A->m && B->nnz == A->nnz)) return NULL;
  if (A->nnz == 0) return B;
  if (!RUK_CHECK(B->ptr != NULL && B->idx != NULL && B->ptr[B->n] == B->nnz)) return NULL;
  // A matrix holding only its diagonal is its own transpose's pattern: element
  // k goes to position k (a large model refills such a factor at every evaluation)
  if (ruk_hsmx_only_diagonal(A) && ruk_hsmx_only_diagonal(B)) {
    for (int k = 0; k < A->nnz; ++k)
      if (!move(k, k)) return NULL;
    return B;
  }
  // kept between calls: refilling a large transpose at every evaluation
  // would otherwise fault this list's pages in each time
  ruk_scratch_buf<int> next(ruk_scratch_alloc<int>(B->n + 1L));
  if (next == NULL) {
    zev_puts(alloc_msg);
    return NULL;
  }
  std::memcpy(next.get(), B->ptr, sizeof(int) * static_cast<std::size_t>(B->n + 1));
  for (int j = 0; j < A->n; ++j) {
    if (!RUK_CHECK_TEXT(A->ptr[j] <= A->ptr[j + 1] && A->ptr[j + 1] <= A->nnz, kPatternText)) return NULL;
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      const int r = A->idx[k];
      if (!RUK_CHECK_TEXT(r >= 0 && r < A->m, kPatternText)) return NULL;
      const int p = next[r]++;
      if (!RUK_CHECK(p < B->ptr[r + 1] && B->idx[p] == j) || !move(k, p)) return NULL;
    }
  }
  return B;
}

// The values of A into its transposed pattern B. sharing: B was made by
// ruk_hsmx_transpose_sharing, whose BLOCK levels that share A's blocks hold
// them already.
static hsmx* values_into(const hsmx* A, hsmx* B, bool sharing) {
  if (A == NULL || B == NULL) {
    zev_puts("Input matrix is NULL");
    return NULL;
  }
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case POINT:
      return ruk_psmx_transpose_values(A, B);
    case BLOCK:
      if (sharing && IS_ELEMENT_TYPE_BLOCK(B->matinfo) && (B->matinfo & HSM_OWNERSHIP_OTHER) != 0) return B;
      return ruk_bsmx_transpose_values(A, B);
    case HBLOCK:
      break;
    default:
      return B;
  }
  if (!RUK_CHECK(B->nnz == 0 || IS_ELEMENT_TYPE_HBLOCK(B->matinfo))) return NULL;
  return transpose_values_walk(A, B, "Failed to allocate memory", [A, B, sharing](int k, int p) {
    if (A->h[k] == NULL && B->h[p] == NULL) return true;
    return values_into(A->h[k], B->h[p], sharing) != NULL;
  });
}

hsmx* ruk_hsmx_transpose_values(const hsmx* A, hsmx* B) { return values_into(A, B, false); }

hsmx* ruk_bsmx_transpose_values(const hsmx* A, hsmx* B) {
  if (A == NULL || B == NULL) {
    zev_puts("Input matrix is NULL");
    return NULL;
  }
  if (!RUK_CHECK(A->nnz == 0 || (IS_ELEMENT_TYPE_BLOCK(A->matinfo) && IS_ELEMENT_TYPE_BLOCK(B->matinfo)))) return NULL;
  return transpose_values_walk(A, B, "Failed to allocate memory", [A, B](int k, int p) {
    const dns *a = A->dd[k];
    dns* b = B->dd[p];
    if (a == NULL && b == NULL) return true;
    if (a != NULL && b != NULL && a != b && ruk_dns_is_scalar(a) && ruk_dns_is_scalar(b)) {
      b->d[0] = a->d[0];  // most blocks of a large model
      b->matinfo = a->matinfo;
      return true;
    }
    return ruk_dns_transpose_into(a, b) != NULL;
  });
}

hsmx* ruk_psmx_transpose_values(const hsmx* A, hsmx* B) {
  if (A == NULL || B == NULL) {
    zev_puts("Input matrix NULL");
    return NULL;
  }
  if (!RUK_CHECK(A->nnz == 0 || (IS_ELEMENT_TYPE_POINT(A->matinfo) && IS_ELEMENT_TYPE_POINT(B->matinfo)))) return NULL;
  return transpose_values_walk(A, B, "Failed to allocate memory for Bp_ of type int", [A, B](int k, int p) {
    B->d[p] = A->d[k];
    return true;
  });
}

hsmx* ruk_hsmx_transpose_sharing_kept(const hsmx* A, hsmx** kept) {
  if (!RUK_CHECK(A != NULL && kept != NULL)) return NULL;
  if (*kept == NULL) return *kept = ruk_hsmx_transpose_sharing(A);
  return values_into(A, *kept, true);
}

hsmx* ruk_hsmx_transpose_kept(const hsmx* A, hsmx** kept) {
  if (!RUK_CHECK(A != NULL && kept != NULL)) return NULL;
  if (*kept == NULL) return *kept = ruk_hsmx_transpose(A);
  return ruk_hsmx_transpose_values(A, *kept);
}

namespace {

// B = A' for an M x N block A, the loops unrolled (the unit blocks of a
// model's variables are transposed at every evaluation).
template <int M, int N>
void transpose_fixed(const double* a, double* b) {
#pragma GCC unroll 8
  for (int j = 0; j < M; ++j)
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) b[i + j * N] = a[j + i * M];
}

using transpose_fn = void (*)(const double*, double*);
constexpr int FIXED_TRANSPOSE = 6;

template <std::size_t... I>
constexpr std::array<transpose_fn, sizeof...(I)> transpose_table(std::index_sequence<I...>) {
  return {{&transpose_fixed<static_cast<int>(I) / FIXED_TRANSPOSE + 1, static_cast<int>(I) % FIXED_TRANSPOSE + 1>...}};
}

const std::array<transpose_fn, FIXED_TRANSPOSE * FIXED_TRANSPOSE> fixed_transposes =
    transpose_table(std::make_index_sequence<FIXED_TRANSPOSE * FIXED_TRANSPOSE>());

}  // namespace

dns* ruk_dns_transpose_into(const dns* A, dns* B) {
  if (!RUK_CHECK(A != NULL && B != NULL && A != B)) return NULL;
  if (!RUK_CHECK(B->m == A->n && B->n == A->m)) return NULL;
  if (A->m > 0 && A->n > 0 && !RUK_CHECK(A->d != NULL && B->d != NULL)) return NULL;
  if (ruk_dns_is_scalar(A))
    B->d[0] = A->d[0];
  else if (A->m >= 1 && A->m <= FIXED_TRANSPOSE && A->n >= 1 && A->n <= FIXED_TRANSPOSE)
    fixed_transposes[(A->m - 1) * FIXED_TRANSPOSE + A->n - 1](A->d, B->d);
  else
    for (int j = 0; j < B->n; ++j)
      for (int i = 0; i < B->m; ++i) B->d[i + j * B->m] = A->d[j + i * A->m];
  B->matinfo = A->matinfo;
  return B;
}
