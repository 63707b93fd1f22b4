// Helpers shared by the triangular solves; not part of the library's interface.
#ifndef RUK_HSMX_TRTRS_INTERNAL_H
#define RUK_HSMX_TRTRS_INTERNAL_H

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ruk.h"
#include "ruk_hsmx_internal.h"
#include "ruk_hsmx_trtrs.h"

// Visited bits of the reach, one per node.
inline bool ruk_trtrs_marked(const char* bits, int i) { return ((bits[i / 8] >> (i % 8)) & 1) != 0; }
inline void ruk_trtrs_mark(char* bits, int i) { bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8))); }
inline void ruk_trtrs_unmark(char* bits, int i) { bits[i / 8] = static_cast<char>(bits[i / 8] & ~(1 << (i % 8))); }

// An empty matrix records no element type of its own, so it fits any.
inline bool ruk_trtrs_holds(const hsmx* A, matinfo_t type) {
  return A->nnz == 0 || GET_ELEMENT_TYPE(A->matinfo) == type;
}

inline bool ruk_trtrs_upper(const hsmx* G) { return (G->matinfo & UPPER) != 0; }

// G square and B conformal on its left, both compressed column-major with
// elements of the given type (B's may be empty).
inline bool ruk_trtrs_fit(const hsmx* G, const hsmx* B, matinfo_t type) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(G->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(G->matinfo))) return false;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(B->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo))) return false;
  if (!RUK_CHECK(G->m == G->n)) return false;
  if (!RUK_CHECK(B->m == G->n)) return false;
  return RUK_CHECK(ruk_trtrs_holds(G, type)) && RUK_CHECK(ruk_trtrs_holds(B, type));
}

// Position of the diagonal element of column c of a triangular G: the last
// stored element when upper, the first when lower, and only if its row is c
// and (POINT aside) its element is present. -1 after a message otherwise.
inline int ruk_trtrs_diag(const hsmx* G, int c, bool upper) {
  const int begin = G->ptr[c], end = G->ptr[c + 1];
  if (begin < end) {
    const int d = upper ? end - 1 : begin;
    const int r = G->idx[d];
    if ((upper && r > c) || (!upper && r < c)) {
      zev_printf("Matrix must be triangular\n");
      return -1;
    }
    const matinfo_t type = GET_ELEMENT_TYPE(G->matinfo);
    const bool present = type == POINT || (type == BLOCK ? G->dd[d] != NULL : G->h[d] != NULL);
    if (r == c && present) return d;
  }
  ruk_hsmx_diag_missing(c);
  return -1;
}

// The message of a zero on the diagonal, as the dense solve words it.
inline void ruk_trtrs_singular(int order) {
  zev_printf("The leading minor of order %i is not positive ", order);
  zev_printf("definite;\nthe solution could not be computed.\n");
}

// Work memory from the ruk_ allocators, freed at scope exit.
struct ruk_trtrs_free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using ruk_trtrs_buf = std::unique_ptr<T[], ruk_trtrs_free>;
template <class T>
T* ruk_trtrs_calloc(long count) {
  return static_cast<T*>(ruk_calloc(static_cast<std::size_t>(count), sizeof(T)));
}

// Runs the reach of every column of B in G's pattern (ruk_psmx_reach) and
// hands each reached (row, column) to emit, which returns false to stop.
// Work arrays as ruk_psmx_reach wants them. False on failure.
template <class Emit>
bool ruk_trtrs_reach_columns(const hsmx* G, const hsmx* B, int* xi, char* marks, Emit emit) {
  for (int i = 0; i < B->n; ++i) {
    const int top = ruk_psmx_reach(G, B, i, xi, marks);
    if (top < 0) return false;
    for (int p = top; p < G->n; ++p)
      if (!emit(xi[p], i)) return false;
  }
  return true;
}

#endif
