// One triangle of a square POINT matrix: zeroing the values of the other in
// place (the solver sums (i,j) and (j,i) of a symmetric input), or a new
// matrix holding only the kept triangle.
#include "ruk_hsmx_map.h"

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
