// Helpers shared by the sums and I - B; not part of the library's interface.
#ifndef RUK_HSMX_SUM_INTERNAL_H
#define RUK_HSMX_SUM_INTERNAL_H

#include <cstdio>

#include "ruk.h"

// An empty matrix records no element type of its own, so it fits any.
inline bool ruk_sum_holds(const hsmx* A, matinfo_t type) {
  return A->nnz == 0 || GET_ELEMENT_TYPE(A->matinfo) == type;
}

inline bool ruk_sum_same_type(const hsmx* A, const hsmx* B) {
  return A->nnz == 0 || B->nnz == 0 || GET_ELEMENT_TYPE(A->matinfo) == GET_ELEMENT_TYPE(B->matinfo);
}

// Element type of the first non-empty matrix; HBLOCK, whose walk over empty
// columns does nothing, when all are empty.
inline matinfo_t ruk_sum_type(const hsmx* A, const hsmx* B, const hsmx* C = NULL) {
  if (A->nnz > 0) return GET_ELEMENT_TYPE(A->matinfo);
  if (B->nnz > 0) return GET_ELEMENT_TYPE(B->matinfo);
  if (C != NULL && C->nnz > 0) return GET_ELEMENT_TYPE(C->matinfo);
  return HBLOCK;
}

// Prints a level's message; levels without one pass NULL.
inline void ruk_sum_say(const char* s) {
  if (s != NULL) zev_printf("%s", s);
}

#endif
