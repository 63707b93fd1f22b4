// Shared walks of the missing-data units over the indicator matrices.
#ifndef ZV_MISS_INTERNAL_H
#define ZV_MISS_INTERNAL_H

#include "zv.h"

// Does the level have variables of the kind?
bool zv_miss_level_has(const zv_node* L, int kind);
// The indicator slot of a kind: y, eta or x.
int zv_miss_kind_slot(int kind);
// Calls f on every unit block of an HBLOCK matrix of BLOCK elements; false
// when an element is not a BLOCK matrix.
template <class F>
bool zv_miss_each_block(hsmx* H, F f) {
  for (int k = 0; H != NULL && k < H->nnz; ++k) {
    hsmx* E = H->h[k];
    if (E == NULL) continue;
    if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(E->matinfo))) return false;
    for (int b = 0; b < E->nnz; ++b)
      if (E->dd[b] != NULL) f(E->dd[b]);
  }
  return true;
}

#endif
