// Value blocks of a model matrix: one filtered copy of the current values per
// missing-data pattern, the keep lists that made them, and the scatter that
// brings every copy up to date after the current values change.
#include <cstdlib>
#include <vector>

#include "ruk_dns.h"
#include "ruk_stack.h"
#include "zvConsole.h"
#include "zvEdge.h"
#include "zvMatrix.h"

// Releases value blocks from..size-1 and leaves the stack holding from blocks.
static void release_blocks_from(zv_matrix* M, int from) {
  ruk_dns_stack* S = M->blocks;
  for (int k = from; k < S->size; ++k) S->elem[k] = ruk_dns_free(S->elem[k]);
  if (S->size > from) S->size = from;
}

zv_matrix* zv_matrix_resize_patterns(zv_matrix* M, int count) {
  if (!RUK_CHECK(M != NULL && M->blocks != NULL)) return NULL;
  if (!RUK_CHECK(count >= 1)) return NULL;
  // Blocks made for earlier keep lists would outlive those lists.
  release_blocks_from(M, 1);
  ruk_dns_stack* S = M->blocks;
  if (S->max < count && ruk_dns_stack_resize(S, count) != RUK_SUCCESS) return NULL;
  for (int k = S->size; k < count; ++k) S->elem[k] = NULL;
  S->size = count;
  free(M->rowkeep);
  free(M->colkeep);
  M->rowkeep = (int_vec**)ruk_calloc((std::size_t)count, sizeof(int_vec*));
  M->colkeep = (int_vec**)ruk_calloc((std::size_t)count, sizeof(int_vec*));
  if (M->rowkeep == NULL || M->colkeep == NULL) {
    zv_printf("Failed to resize matrix\n");
    free(M->rowkeep);
    free(M->colkeep);
    M->rowkeep = NULL;
    M->colkeep = NULL;
    return NULL;
  }
  return M;
}

zv_matrix* zv_matrix_add_pattern_block(zv_matrix* M, int k, int_vec* rows, int_vec* cols) {
  if (!RUK_CHECK(M != NULL && M->blocks != NULL)) return NULL;
  if (!RUK_CHECK(M->rowkeep != NULL && M->colkeep != NULL)) return NULL;
  if (!RUK_CHECK(k >= 0 && k < M->blocks->size)) return NULL;
  if (!RUK_CHECK(rows != NULL && cols != NULL)) return NULL;
  dns** slot = &M->blocks->elem[k];
  if (*slot == NULL) {
    dns* B = ruk_dns_filter(M->blocks->elem[0], rows->v, rows->len, cols->v, cols->len, 1);
    if (B == NULL) return NULL;
    *slot = B;
    M->rowkeep[k] = rows;
    M->colkeep[k] = cols;
  } else if (k == 0 && !(M->rowkeep[0] != NULL && M->colkeep[0] != NULL)) {
    M->rowkeep[0] = rows;
    M->colkeep[0] = cols;
  }
  return M;
}

// The data vector of a kind on a level's own edge.
static const zv_matrix* data_vector(const zv_edge* own, int type) { return own ? own->matrices[type] : NULL; }

static int_vec** level_keepvars(const zv_model* model, int level, zv_kind kind) {
  const zvs* ms = model->levels->items[level]->miss[kind];
  return ms ? ms->keepvars : NULL;
}

void zv_matrix_pattern_index_sets(const zv_model* model, const zv_edge* ed, int p, int c, int type, int** uidx,
                                  int_vec*** rows, int_vec*** cols) {
  if (!RUK_CHECK(model != NULL && ed != NULL && uidx != NULL && rows != NULL && cols != NULL)) return;
  const zv_edge* ped = zv_edge_find(model, p, p);
  const zv_edge* ced = zv_edge_find(model, c, c);
  if (!RUK_CHECK(ped)) return;
  if (!RUK_CHECK(ced)) return;
  const zv_matrix* X = ed->matrices[type];
  if (p == c && (type == zvxTHETA || type == zvxNU || type == zvxPSI || type == zvxALPHA)) {
    const bool observed = type == zvxTHETA || type == zvxNU;
    const zv_matrix* V = data_vector(ced, observed ? zvxY : zvxETA);
    int_vec** keep = level_keepvars(model, c, observed ? MISSY : MISSE);
    *uidx = V ? V->uidx : NULL;
    *rows = keep;
    *cols = zv_type_is_covariance(type) ? keep : NULL;
    return;
  }
  const bool own = zv_type_is_regression(type) || (p != c && zv_type_is_covariance(type));
  if (!own || X == NULL) return;
  *uidx = X->uidx;
  *rows = X->rowkeep;
  *cols = X->colkeep;
}

// Copies the cells of block 0 that mask marks (all when NULL) through the keep
// lists of value block s into dest: 0, or the filter's failure code.
static int scatter_into(const zv_matrix* X, dns* dest, const int* mask, int_vec** rows, int_vec** cols, int s) {
  static const int column0 = 0;
  if (rows == NULL || rows[s] == NULL) return 0;
  const int* cv = &column0;
  int nc = 1;
  if (!zv_type_is_mean(X->type)) {
    if (cols == NULL || cols[s] == NULL) return 0;
    cv = cols[s]->v;
    nc = cols[s]->len;
  }
  return ruk_dns_filter_update_masked(X->blocks->elem[0], dest, mask, rows[s]->v, rows[s]->len, cv, nc, 1);
}

int zv_matrix_scatter_values(zv_model* model, zv_edge* ed, int p, int c, int type) {
  if (!RUK_CHECK(model != NULL && ed != NULL)) return 1;
  if (!RUK_CHECK(zv_type_check(type) == 0)) return 1;
  zv_matrix* X = ed->matrices[type];
  if (X == NULL) return 0;
  int* uidx = NULL;
  int_vec** rows = NULL;
  int_vec** cols = NULL;
  zv_matrix_pattern_index_sets(model, ed, p, c, type, &uidx, &rows, &cols);
  // Covariances follow in every cell, so that the function evaluated is the
  // one the gradient differentiates; other types only in their free cells.
  const bool covariance = zv_type_is_covariance(type) != 0;
  const int* mask = covariance ? NULL : X->pattern->vals;
  const ruk_dns_stack* S = X->blocks;
  for (int k = 1; k < S->size; ++k)
    if (S->elem[k] != NULL && scatter_into(X, S->elem[k], mask, rows, cols, k) != 0) return 1;

  const hsmx* U = X->unit_blocks;
  if (X->defvars == NULL || U == NULL || U->nnz <= 0 || !IS_ELEMENT_TYPE_BLOCK(U->matinfo)) return 0;
  if (!RUK_CHECK(uidx != NULL)) return 1;
  // Unit blocks are the units' own copies: their definition-variable cells
  // hold the units' data and are never written here.
  std::vector<int> unit_mask(X->pattern->vals, X->pattern->vals + X->m * X->n);
  for (int& v : unit_mask) v = (covariance || v != 0) ? 1 : 0;
  for (int d = 0; d < X->defvars->count; ++d) unit_mask[X->defvars->cell[d]] = 0;
  for (int i = 0; i < U->nnz; ++i) {
    const int s = uidx[i];
    if (U->dd[i] == NULL || s < 0 || s >= S->size) continue;
    if (scatter_into(X, U->dd[i], unit_mask.data(), rows, cols, s) != 0) return 1;
  }
  return 0;
}

int zv_model_scatter_values(zv_model* model) {
  static const int order[] = {zvxTHETA, zvxPSI, zvxNU, zvxALPHA, zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA};
  if (!RUK_CHECK(model != NULL)) return 1;
  const zv_edges* E = model->edges;
  if (E == NULL) return 0;
  for (int p = 0; p < E->m; ++p) {
    for (int e = E->rowptr[p]; e < E->rowptr[p + 1]; ++e) {
      zv_edge* ed = E->items[e];
      if (ed == NULL) continue;
      for (int t : order) {
        const zv_matrix* X = ed->matrices[t];
        if (X == NULL || (!zv_type_is_covariance(t) && X->has_free != 1)) continue;
        if (zv_matrix_scatter_values(model, ed, p, E->colind[e], t) != 0) return 1;
      }
    }
  }
  return 0;
}

void zv_matrix_clear_pattern_blocks(zv_matrix* M) {
  if (M == NULL || M->blocks == NULL) return;
  release_blocks_from(M, 1);
  free(M->rowkeep);
  free(M->colkeep);
  free(M->uidx);
  M->rowkeep = NULL;
  M->colkeep = NULL;
  M->uidx = NULL;
}

void zv_edge_clear_pattern_blocks(zv_edge* ed) {
  if (ed == NULL) return;
  for (int t = 0; t < ZV_NTYPES; ++t) zv_matrix_clear_pattern_blocks(ed->matrices[t]);
}

void zv_edges_clear_pattern_blocks(ruk_array* list) {
  if (list == NULL) return;
  for (int i = 0; i < list->size; ++i) zv_edge_clear_pattern_blocks((zv_edge*)list->elem[i]);
  ruk_array_free(list);
}
