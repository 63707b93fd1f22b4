// The row-access map of a compressed-column pattern: its transposed index
// structure with a pointer back into the matrix, so that a product can read
// a row in order. Nested matrices get maps of their own.
#include "ruk_hsmx_gemm_numeric.h"

#include <cstdio>

#include "ruk_hsmx_gemm_internal.h"

ruk_a_to_at_map* ruk_a_to_at_map_new(hsmx* A) {
  if (A == NULL) {
    zev_printf("Input matrix NULL\n");
    return NULL;
  }
  const int nnz = A->nnz;
  ruk_a_to_at_map* map = static_cast<ruk_a_to_at_map*>(ruk_calloc(1, sizeof(ruk_a_to_at_map)));
  if (map != NULL) {
    map->mat = A;
    map->col = ruk_gemm_alloc<int>(nnz);
    map->pos = ruk_gemm_alloc<int>(nnz);
    map->rowptr = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(A->m) + 1, sizeof(int)));
  }
  ruk_gemm_buf<int> next(map != NULL ? ruk_gemm_alloc<int>(A->m) : NULL);
  if (map == NULL || map->col == NULL || map->pos == NULL || map->rowptr == NULL || !next) {
    zev_printf("Failed to allocate memory for a_to_at map\n");
    return ruk_a_to_at_map_free(map);
  }

  ruk_gemm_row_lists(A->m, A->n, A->ptr, A->idx, map->rowptr, map->col, map->pos, next.get());

  if (nnz > 0 && IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
    // One slot more than the elements stays null and ends the list for the free.
    map->sub = static_cast<ruk_a_to_at_map**>(ruk_calloc(static_cast<std::size_t>(nnz) + 1, sizeof(*map->sub)));
    if (map->sub == NULL) return ruk_a_to_at_map_free(map);
    for (int p = 0; p < nnz; p++) {
      map->sub[p] = ruk_a_to_at_map_new(A->h[p]);
      if (map->sub[p] == NULL) return ruk_a_to_at_map_free(map);
    }
  }
  return map;
}

ruk_a_to_at_map* ruk_a_to_at_map_free(ruk_a_to_at_map* map) {
  if (map == NULL) return NULL;
  if (map->sub != NULL)
    for (int p = 0; map->sub[p] != NULL; p++) ruk_a_to_at_map_free(map->sub[p]);
  std::free(map->sub);
  std::free(map->col);
  std::free(map->rowptr);
  std::free(map->pos);
  std::free(map);
  return NULL;
}
