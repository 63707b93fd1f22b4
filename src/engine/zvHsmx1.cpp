// The symbolic pass: the unit-block matrix of one model matrix over every
// unit of its level (within) or every linked child/parent unit pair (across).
// Its blocks share the matrix's current values, except where a unit needs
// its own copy: latent vectors, and cells that hold a unit's data.
#include <cstdlib>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "zvHsmx.h"
#include "zvMatrix.h"

// The y, eta, x, nu and alpha types are vectors, so their unit-block matrix has one block column
// that holds every unit. Every other type gets a u-by-u diagonal within a level, or a
// child-by-parent pattern across levels.
static bool is_one_column(int type) {
  return type == zvxY || type == zvxETA || type == zvxX || type == zvxNU || type == zvxALPHA;
}

// Slot k of the type's matrix, checked before anything is built.
static hsmx* target(const zv_model* model, int type, int k) {
  // Both checks fail through RUK_CHECK, so a missing type matrix or an out-of-range slot makes
  // each builder return NULL before it allocates anything.
  if (!RUK_CHECK(model->type_hsmx != NULL && model->type_hsmx[type] != NULL)) return NULL;
  hsmx* H = model->type_hsmx[type];
  if (!RUK_CHECK(k >= 0 && k < H->nnz && IS_ELEMENT_TYPE_HBLOCK(H->matinfo))) return NULL;
  return H;
}

static zv_matrix* current_matrix(const zv_edge* ed, int type) {
  zv_matrix* X = ed->matrices != NULL ? ed->matrices[type] : NULL;
  // Element 0 of blocks is the matrix's current value block, which the builders either share or
  // copy, so it must exist.
  if (!RUK_CHECK(X != NULL && X->blocks != NULL && X->blocks->size > 0 && X->blocks->elem[0] != NULL)) return NULL;
  return X;
}

// The data matrix a definition variable of the matrix reads, or NULL when the
// variable points outside it.
static const dns* defvar_data(const zv_model* model, const zv_matrix* X, int d) {
  const zv_defvars* D = X->defvars;
  const int level = D->level[d];
  if (!RUK_CHECK(level >= 0 && level < model->levels->count)) return NULL;
  const zv_node* node = model->levels->items[level];
  // Only y-typed matrices read the level's y data; every other type reads its x data.
  const dns* data = X->type == zvxY ? node->y : node->x;
  if (!RUK_CHECK(data != NULL && D->column[d] >= 0 && D->column[d] < data->n)) return NULL;
  // cell is a column-major index into the m-by-n value block, so it must lie in [0, m*n).
  if (!RUK_CHECK(D->cell[d] >= 0 && D->cell[d] < X->m * X->n)) return NULL;
  return data;
}

static bool has_defvars(const zv_matrix* X) { return X->defvars != NULL && X->defvars->count > 0; }

// Element k of the type's matrix and the matrix's unit blocks.
static zv_model* store(zv_model* model, hsmx* H, int k, zv_matrix* X, hsmx* Q) {
  // The old element is freed only after Q is stored in both places.
  hsmx* old = H->h[k];
  H->h[k] = Q;
  X->unit_blocks = Q;
  ruk_hsmx_free(old);
  return model;
}

zv_model* zv_hsmx1_within(zv_model* model, zv_edge* ed, int level, int type, int k) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && ed != NULL)) return NULL;
  if (!RUK_CHECK(level >= 0 && level < model->levels->count)) return NULL;
  if (!RUK_CHECK(zv_type_check(type) == 0)) return NULL;
  hsmx* H = target(model, type, k);
  zv_matrix* X = H != NULL ? current_matrix(ed, type) : NULL;
  if (X == NULL) return NULL;
  const zv_node* L = model->levels->items[level];
  if (!RUK_CHECK(L->obs != NULL)) return NULL;
  const bool own_data = has_defvars(X);
  std::vector<const dns*> data(own_data ? (std::size_t)X->defvars->count : 0);
  for (std::size_t d = 0; d < data.size(); ++d) {
    const int snum = X->defvars->level[d];
    const int lnum = level;
    // Within a level, every definition variable must read that same level's data; one that points
    // at another level stops the build.
    if (!RUK_CHECK(snum == lnum) || (data[d] = defvar_data(model, X, (int)d)) == NULL) return NULL;
  }

  // u counts the observed units of the level. Example: u = 3 with a covariance type gives a 3-by-3
  // matrix with diagonal blocks and ptr = {0,1,2,3}; with a mean type it gives a 3-by-1 matrix
  // with ptr = {0,3}. idx is 0..2 in both cases.
  const int u = L->obs->nv;
  hsmx* Q = ruk_hsmx_new(u, is_one_column(type) ? 1 : u, u, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  if (Q == NULL) return NULL;
  zv_type_hsmx_set_flags(Q, type, 0);
  for (int i = 0; i < u; ++i) Q->idx[i] = i;
  if (is_one_column(type))
    Q->ptr[1] = u;
  else
    for (int j = 0; j < u; ++j) Q->ptr[j + 1] = j + 1;
  const int n = Q->n;
  // Either layout must account for exactly u stored blocks.
  if (!RUK_CHECK(Q->ptr[n] == Q->nnz)) {
    ruk_hsmx_free(Q);
    return NULL;
  }

  dns* values = X->blocks->elem[0];
  // When no unit data is needed, every unit points at the one current value block, and
  // HSM_OWNERSHIP_OTHER marks that Q does not own it. A change to that block is then seen by all
  // units. Eta always takes the copying path below.
  if (type != zvxETA && !own_data) {
    for (int i = 0; i < u; ++i) Q->dd[i] = values;
    Q->matinfo |= HSM_OWNERSHIP_OTHER;
    return store(model, H, k, X, Q);
  }
  for (int i = 0; i < u; ++i) {
    dns* B = ruk_dns_copy(values);
    if (B == NULL) {
      ruk_hsmx_free(Q);
      return NULL;
    }
    Q->dd[i] = B;
    // L->obs->v maps unit i to its data row. Each definition variable writes the datum at (row,
    // column) of its data matrix into its cell of unit i's copy.
    const int row = L->obs->v[i];
    for (std::size_t d = 0; d < data.size(); ++d)
      B->d[X->defvars->cell[d]] = data[d]->d[row + (std::size_t)X->defvars->column[d] * data[d]->m];
  }
  return store(model, H, k, X, Q);
}

zv_model* zv_hsmx1_between(zv_model* model, zv_edge* ed, int p, int c, int type, int k) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && ed != NULL)) return NULL;
  if (!RUK_CHECK(p >= 0 && p < model->levels->count && c >= 0 && c < model->levels->count)) return NULL;
  if (!RUK_CHECK(zv_type_check(type) == 0)) return NULL;
  hsmx* H = target(model, type, k);
  zv_matrix* X = H != NULL ? current_matrix(ed, type) : NULL;
  if (X == NULL) return NULL;
  const zv_node* P = model->levels->items[p];
  const zv_node* C = model->levels->items[c];
  if (!RUK_CHECK(P->obs != NULL && C->obs != NULL)) return NULL;
  const ruk_stacks* map = ed->obsmap;
  // obsmap holds one stack per observed parent unit, each listing the child units linked to that
  // parent.
  if (!RUK_CHECK(map != NULL && map->nstacks == P->obs->nv)) return NULL;
  const bool own_data = has_defvars(X);
  std::vector<const dns*> data(own_data ? (std::size_t)X->defvars->count : 0);
  for (std::size_t d = 0; d < data.size(); ++d) {
    const int snum = X->defvars->level[d];
    const int pnum = p;
    const int cnum = c;
    // Across levels, a definition variable may read either the parent's or the child's data.
    if (!RUK_CHECK(snum == pnum || snum == cnum) || (data[d] = defvar_data(model, X, (int)d)) == NULL) return NULL;
  }
  // The link count is summed in a wide type and capped at the number of child units before it is
  // narrowed to int for the allocation.
  long long total = 0;
  for (int j = 0; j < map->nstacks; ++j) {
    for (int s = 0; s < map->size[j]; ++s)
      if (!RUK_CHECK(map->elem[j][s] >= 0 && map->elem[j][s] < C->obs->nv)) return NULL;
    total += map->size[j];
  }
  if (!RUK_CHECK(total <= C->obs->nv)) return NULL;

  const int nnz = (int)total;
  // Q has child units as rows and parent units as columns. Column j lists the children of parent
  // j, so ptr is the running sum of stack sizes. Example: stacks {0,1} and {2} give ptr = {0,2,3}
  // and idx = {0,1,2}.
  hsmx* Q = ruk_hsmx_new(C->obs->nv, P->obs->nv, nnz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  if (Q == NULL) return NULL;
  for (int j = 0; j < map->nstacks; ++j) {
    Q->ptr[j + 1] = Q->ptr[j] + map->size[j];
    for (int s = 0; s < map->size[j]; ++s) Q->idx[Q->ptr[j] + s] = map->elem[j][s];
  }
  const int n = Q->n;
  if (!RUK_CHECK(Q->ptr[n] == Q->nnz)) {
    ruk_hsmx_free(Q);
    return NULL;
  }

  if (!own_data) {
    // In the shared case, every link points at the one value block, which Q does not own.
    for (int e = 0; e < nnz; ++e) Q->dd[e] = X->blocks->elem[0];
    Q->matinfo |= HSM_OWNERSHIP_OTHER;
    return store(model, H, k, X, Q);
  }
  for (int j = 0; j < n; ++j) {
    const int prow = P->obs->v[j];
    for (int e = Q->ptr[j]; e < Q->ptr[j + 1]; ++e) {
      dns* B = ruk_dns_copy(X->blocks->elem[0]);
      if (B == NULL) {
        ruk_hsmx_free(Q);
        return NULL;
      }
      Q->dd[e] = B;
      const int crow = C->obs->v[Q->idx[e]];
      for (std::size_t d = 0; d < data.size(); ++d) {
        // A variable on the child level reads the child's data row, and one on the parent level
        // reads the parent's, so each link combines its own pair of rows.
        const int row = X->defvars->level[d] == c ? crow : prow;
        B->d[X->defvars->cell[d]] = data[d]->d[row + (std::size_t)X->defvars->column[d] * data[d]->m];
      }
    }
  }
  return store(model, H, k, X, Q);
}
