// The backward sweep of the missing-data patterns: present variables reach
// back along the links to the latent and exogenous variables they need, and
// a latent or exogenous variable nothing present reaches is dropped.
#include <cstdlib>

#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_trtrs.h"
#include "ruk_utils.h"
#include "zvMiss.h"
#include "zvMiss_internal.h"

// Kinds run in enum order from MISSY to MISSX. The first kind that fails returns NULL at once, and
// the kinds before it stay flipped.
zv_model* zv_miss2_invert_all(zv_model* model) {
  for (int kind = MISSY; kind <= MISSX; ++kind)
    if (zv_miss2_invert_kind(model, kind) == NULL) return NULL;
  return model;
}

// The kind's indicator matrix holds one element for each level that has variables of that kind, so
// k advances only on such levels. For example, if only levels 0 and 2 have the kind, level 2 uses
// element 1.
zv_model* zv_miss2_invert_kind(zv_model* model, int kind) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && model->miss_hsmx != NULL)) return NULL;
  if (zv_kind_index(kind) < 0) return NULL;
  hsmx* S = model->miss_hsmx[zv_miss_kind_slot(kind)];
  int k = 0;
  for (int l = 0; l < model->levels->count; ++l) {
    if (!zv_miss_level_has(model->levels->items[l], kind)) continue;
    // A missing indicator matrix or too few elements gives a NULL Q, which fails the check below.
    hsmx* Q = S != NULL && k < S->nnz ? S->h[k] : NULL;
    ++k;
    if (!RUK_CHECK(Q) || zv_miss2_invert_blocks(Q) == NULL) return NULL;
  }
  return model;
}

// Each exact 0.0 becomes 1.0 and any other value becomes 0.0, so 1.0 and 2.0 both become 0.0. NULL
// blocks are skipped.
hsmx* zv_miss2_invert_blocks(hsmx* Q) {
  if (!RUK_CHECK(Q != NULL && IS_ELEMENT_TYPE_BLOCK(Q->matinfo))) return NULL;
  for (int b = 0; b < Q->nnz; ++b) {
    dns* D = Q->dd[b];
    if (D == NULL) continue;
    const int len = D->m * D->n;
    for (int e = 0; e < len; ++e) D->d[e] = D->d[e] == 0.0 ? 1.0 : 0.0;
  }
  return Q;
}

// Edges are walked in compressed-row order, row p covering rowptr[p] up to rowptr[p+1]. The k-th
// element of R belongs to the k-th edge that carries a matrix of this type. Every block of that
// element gets 1.0 at each nonzero pattern cell and at each defvars cell. Cells are only ever set,
// never cleared.
zv_model* zv_miss2_link_type(zv_model* model, int type) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL && model->miss_hsmx != NULL)) return NULL;
  hsmx* R = model->miss_hsmx[type];
  if (!RUK_CHECK(R != NULL)) return NULL;
  const zv_edges* G = model->edges;
  int k = 0;
  for (int p = 0; p < G->m; ++p)
    for (int e = G->rowptr[p]; e < G->rowptr[p + 1]; ++e) {
      const zv_edge* ed = G->items[e];
      const zv_matrix* X = ed != NULL && ed->matrices != NULL ? ed->matrices[type] : NULL;
      // An edge without a matrix of this type consumes no element of R, so R's elements must
      // follow this same walk.
      if (X == NULL) continue;
      hsmx* Rh_ = k < R->nnz ? R->h[k] : NULL;
      ++k;
      if (!RUK_CHECK(Rh_)) return NULL;
      for (int b = 0; b < Rh_->nnz; ++b) {
        dns* Bd = Rh_->dd[b];
        if (!RUK_CHECK(Bd)) return NULL;
        // Block cells are indexed flat, with the same m*n layout as X. When there is no pattern,
        // the loop ends before its first cell.
        for (int cell = 0; X->pattern != NULL && cell < X->m * X->n; ++cell)
          if (X->pattern->vals[cell] != 0) Bd->d[cell] = 1.0;
        for (int d = 0; X->defvars != NULL && d < X->defvars->count; ++d) Bd->d[X->defvars->cell[d]] = 1.0;
      }
    }
  return model;
}

// eta := (I - B')^-1 eta in place.
static bool backward_beta(zv_model* model) {
  hsmx** M = model->miss_hsmx;
  hsmx* T = ruk_hsmx_transpose(M[zvxBETA]);
  hsmx* I = T != NULL ? ruk_hsmx_I(model->type_hsmx[zvxPSI]) : NULL;
  hsmx* W = I != NULL ? ruk_hsmx_ceqimb(I, T) : NULL;
  bool ok = W != NULL && ruk_hsmx_set_uplo(W, 0) == 0;
  ok = ok && ruk_hsmx_trtrs_numeric(W, M[zvxETA]) == 0;
  ruk_hsmx_free(W);
  ruk_hsmx_free(I);
  ruk_hsmx_free(T);
  return ok;
}

// The order matters. All kind indicators are flipped first. Lambda then carries y's reach into
// eta, and the beta solve spreads it among the eta. Only after that do kappa and gamma carry y and
// eta reach into x, so gamma has to follow the beta solve. A matrix that is absent skips its step.
// Flip, lambda, beta and pattern failures all return 1.
int zv_model_missing_indicators(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->miss_hsmx != NULL && model->type_hsmx != NULL)) return 1;
  if (zv_miss2_invert_all(model) == NULL) return 1;
  hsmx** M = model->miss_hsmx;
  if (M[zvxLAMBDA] != NULL) {
    if (zv_miss2_link_type(model, zvxLAMBDA) == NULL) return 1;
    if (ruk_hsmx_gemm_numeric(M[zvxLAMBDA], M[zvxY], M[zvxETA], 1, 0, 1.0, 1.0) != 0) return 1;
  }
  if (M[zvxBETA] != NULL) {
    if (zv_miss2_link_type(model, zvxBETA) == NULL || !backward_beta(model)) return 1;
  }
  if (M[zvxKAPPA] != NULL) {
    if (zv_miss2_link_type(model, zvxKAPPA) == NULL) return 2;
    if (ruk_hsmx_gemm_numeric(M[zvxKAPPA], M[zvxY], M[zvxX], 1, 0, 1.0, 1.0) != 0) return 2;
  }
  if (M[zvxGAMMA] != NULL) {
    if (zv_miss2_link_type(model, zvxGAMMA) == NULL) return 3;
    if (ruk_hsmx_gemm_numeric(M[zvxGAMMA], M[zvxETA], M[zvxX], 1, 0, 1.0, 1.0) != 0) return 3;
  }
  if (zv_miss2_patterns_eta_x(model) == NULL) return 1;
  return 0;
}

// Each level with the kind must hold one block per unit, with block i at index i. Each block has
// as many rows as the pattern map is wide. A row j that holds 0.0, meaning nothing reached it,
// sets bit j of the unit's pattern. That bit sits in byte j>>3 at position j&7, so j=10 gives byte
// 1, bit 2. Bits are OR-ed onto the unit's existing pattern, and the pattern is then put into the
// map. The index the map returns is not kept.
zv_model* zv_miss2_patterns_from_reach(zv_model* model, int kind) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && model->miss_hsmx != NULL)) return NULL;
  if (zv_kind_index(kind) < 0) return NULL;
  const hsmx* S = model->miss_hsmx[zv_miss_kind_slot(kind)];
  int k = 0;
  for (int l = 0; l < model->levels->count; ++l) {
    zv_node* L = model->levels->items[l];
    if (!zv_miss_level_has(L, kind)) continue;
    const hsmx* Q = S != NULL && k < S->nnz ? S->h[k] : NULL;
    ++k;
    zvs* ms = L->miss[kind];
    if (!RUK_CHECK(Q != NULL && ms != NULL && IS_ELEMENT_TYPE_BLOCK(Q->matinfo) && Q->nnz == ms->nobs)) return NULL;
    for (int i = 0; i < ms->nobs; ++i) {
      const dns* B = Q->dd[i];
      if (!RUK_CHECK(Q->idx[i] == i && B != NULL && B->m == ms->patmap->n)) return NULL;
      char* bits = ms->patterns[i];
      for (int j = 0; j < B->m; ++j)
        if (B->d[j] == 0.0) bits[j >> 3] = (char)(bits[j >> 3] | (1 << (j & 7)));
      int ret = 0, index = 0;
      ruk_pattern_put(ms->patmap->map, bits, B->m, &ret, &index);
      if (ret == -1) return NULL;
    }
  }
  return model;
}

zv_model* zv_miss2_patterns_kind(zv_model* model, int kind) { return zv_miss2_patterns_from_reach(model, kind); }

// Eta patterns are built before x patterns, and a failure on eta skips x.
zv_model* zv_miss2_patterns_eta_x(zv_model* model) {
  if (zv_miss2_patterns_kind(model, MISSE) == NULL) return NULL;
  return zv_miss2_patterns_kind(model, MISSX);
}
