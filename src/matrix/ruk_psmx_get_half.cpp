// One triangle of a square POINT matrix: zeroing the values of the other in
// place (the solver sums (i,j) and (j,i) of a symmetric input), or a new
// matrix holding only the kept triangle.
#include "ruk_hsmx_map.h"

#include "ruk_hsmx.h"

void ruk_psmx_get_half(hsmx* A, matinfo_t uplo) {
  if (!RUK_CHECK(A != NULL)) return;
  int mA = A->m, nA = A->n;
  if (!RUK_CHECK(GET_ELEMENT_TYPE(A->matinfo) == POINT)) return;
  if (!RUK_CHECK(mA == nA)) return;
  if (uplo != LOWER && uplo != UPPER) return;
  for (int j = 0; j < nA; ++j) {
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      int i = A->idx[k];
      if ((uplo == LOWER && i > j) || (uplo == UPPER && i < j)) A->d[k] = 0.0;
    }
  }
}

hsmx* ruk_psmx_get_half_new(const hsmx* A, matinfo_t uplo) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  int mA = A->m, nA = A->n;
  if (!RUK_CHECK(GET_ELEMENT_TYPE(A->matinfo) == POINT)) return NULL;
  if (!RUK_CHECK(mA == nA)) return NULL;
  hsmx* C = ruk_hsmx_new(mA, nA, A->nnz, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (C == NULL) return NULL;
  int kept = 0;
  C->ptr[0] = 0;
  for (int j = 0; j < nA; ++j) {
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      int i = A->idx[k];
      if ((uplo == LOWER && i >= j) || (uplo == UPPER && i <= j)) {
        C->idx[kept] = i;
        C->d[kept] = A->d[k];
        ++kept;
      }
    }
    C->ptr[j + 1] = kept;
  }
  if (kept < A->nnz) {
    int rr = ruk_hsmx_resize(C, kept);
    if (!RUK_CHECK(rr == 0)) {
      ruk_hsmx_free(C);
      return NULL;
    }
  }
  C->matinfo = POINT | HSM_PACKED | HSM_TRIANGULAR | (uplo == UPPER ? UPPER : LOWER) |
               (A->matinfo & (HSM_SYMMETRIC | HSM_WRITTEN));
  return C;
}
