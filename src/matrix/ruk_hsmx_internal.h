// Helpers shared by the hierarchical sparse matrix sources; not part of the
// library's interface.
#ifndef RUK_HSMX_INTERNAL_H
#define RUK_HSMX_INTERNAL_H

#include <cstdio>

#include "ruk.h"

// Length of ptr for a storage form: n + 1 (compressed, column-major),
// m + 1 (compressed, row-major), nnz (triplet); -1 for any other form.
inline int ruk_hsmx_ptr_length(matinfo_t mi, int m, int n, int nnz) {
  const matinfo_t st = mi & HSM_STORAGE_MASK;
  if (st == HSM_STORAGE_TYPE_COMPRESSED) return IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ? n + 1 : m + 1;
  if (st == HSM_STORAGE_TYPE_TRIPLET) return nnz;
  return -1;
}

// Position of the element of column j whose row is j, or -1.
inline int ruk_hsmx_diag_pos(const hsmx* A, int j) {
  if (A->ptr == NULL || A->idx == NULL) return -1;
  for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k)
    if (A->idx[k] == j) return k;
  return -1;
}

// Reports a column without its diagonal element (or with a null one).
inline void ruk_hsmx_diag_missing(int j) { zev_printf("Missing diagonal element in column %d\n", j); }

// Record, ptr and idx of a copy of A (flags less clear); elements left empty.
hsmx* ruk_hsmx_copy_frame(const hsmx* A, matinfo_t clear);

#endif
