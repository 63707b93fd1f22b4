// Model-wide matrices: the level bit sets that give every level its row and
// column position, one HBLOCK matrix per matrix type in use, and the walk over
// the edge set that fills their patterns and elements pass by pass.
#include "zvHsmx.h"

#include <cstdlib>
#include <cstring>

#include "ruk_hsmx.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvHsmx2.h"
#include "zvMatrix.h"

// These types hold one column per level: the data vectors and the intercepts.
static bool is_one_column(int type) {
  return type == zvxY || type == zvxETA || type == zvxX || type == zvxNU || type == zvxALPHA;
}

// A level counts as having y or x only when it has at least one such column.
static bool level_has_y(const zv_node* L) { return L->y != NULL && L->y->n > 0; }
static bool level_has_x(const zv_node* L) { return L->x != NULL && L->x->n > 0; }

// Sets each level's bits, then builds an index for each set that exists. The made flags are
// recorded before any change, so on failure only the sets this call created are freed, and sets
// that existed before are kept.
zv_model* zv_level_bits_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  zv_level_bits* B = &model->level_bits;
  bi** sets[3] = {&B->has_y, &B->has_eta, &B->has_x};
  bool made[3];
  for (int s = 0; s < 3; ++s) made[s] = *sets[s] == NULL;
  bool ok = true;
  for (int L = 0; L < model->levels->count && ok; ++L) ok = zv_level_bits_set(model, L) != NULL;
  for (int s = 0; s < 3 && ok; ++s)
    if (*sets[s] != NULL) ok = ruk_bi_build(*sets[s], 1) != NULL;
  if (ok) return model;
  for (int s = 0; s < 3; ++s)
    if (made[s]) *sets[s] = zv_level_bits_free_one(*sets[s]);
  return NULL;
}

// Marks the level in up to three sets, creating each set, sized to the level count, when it is
// first needed. Level bits are packed eight to a byte: level 10 sets bit 2 of byte 1.
zv_model* zv_level_bits_set(zv_model* model, int level) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  const int count = model->levels->count;
  if (!RUK_CHECK(level >= 0 && level < count)) return NULL;
  const zv_node* L = model->levels->items[level];
  zv_level_bits* B = &model->level_bits;
  bi** sets[3] = {&B->has_y, &B->has_eta, &B->has_x};
  const bool has[3] = {level_has_y(L), L->neta != 0, level_has_x(L)};
  for (int s = 0; s < 3; ++s) {
    if (!has[s]) continue;
    if (*sets[s] == NULL && (*sets[s] = ruk_bi_new(count)) == NULL) return NULL;
    bi* b = *sets[s];
    // A set made for a different number of levels is refused rather than written past its end.
    if (!RUK_CHECK(b->n == count)) return NULL;
    b->bits[level >> 3] = (char)((unsigned char)b->bits[level >> 3] | (1U << (level & 7)));
  }
  return model;
}

// Types with one column per level set only rows; unknown types leave both NULL. For example, KAPPA
// gets the y levels as rows and the x levels as columns.
void zv_level_bits_for_type(const zv_level_bits* bits, int type, bi** rows, bi** cols) {
  if (!RUK_CHECK(rows != NULL && cols != NULL)) return;
  *rows = NULL;
  *cols = NULL;
  if (!RUK_CHECK(bits != NULL)) return;
  switch (type) {
    case zvxY:
    case zvxNU:
      *rows = bits->has_y;
      break;
    case zvxETA:
    case zvxALPHA:
      *rows = bits->has_eta;
      break;
    case zvxX:
      *rows = bits->has_x;
      break;
    case zvxTHETA:
    case zvxCHOL_THETA:
      *rows = bits->has_y;
      *cols = bits->has_y;
      break;
    case zvxPSI:
    case zvxCHOL_PSI:
    case zvxBETA:
      *rows = bits->has_eta;
      *cols = bits->has_eta;
      break;
    case zvxLAMBDA:
      *rows = bits->has_y;
      *cols = bits->has_eta;
      break;
    case zvxKAPPA:
      *rows = bits->has_y;
      *cols = bits->has_x;
      break;
    case zvxGAMMA:
      *rows = bits->has_eta;
      *cols = bits->has_x;
      break;
    default:
      zv_printf("Not yet defined\n");
      break;
  }
}

// Each set is freed and its pointer reset to NULL, so a second call does nothing.
void zv_level_bits_free(zv_level_bits* bits) {
  if (bits == NULL) return;
  bits->has_y = zv_level_bits_free_one(bits->has_y);
  bits->has_eta = zv_level_bits_free_one(bits->has_eta);
  bits->has_x = zv_level_bits_free_one(bits->has_x);
}

// Element rows (levels of the row kind) and columns of the type's matrix.
static void type_dims(const zv_model* model, int type, int* m, int* n) {
  bi* rows = NULL;
  bi* cols = NULL;
  // m is the number of levels in the row set; n is 1 for one-column types, and otherwise the
  // number of levels in the column set.
  zv_level_bits_for_type(&model->level_bits, type, &rows, &cols);
  *m = rows != NULL ? rows->nv : 0;
  *n = is_one_column(type) ? 1 : (cols != NULL ? cols->nv : 0);
}

// Counts each type's matrices over every edge record to size one HBLOCK matrix per type, with its
// dimensions taken from type_dims. H_ is allocated beside it, all NULL, and is filled by the
// numeric pass. On failure both arrays are released.
zv_model* zv_model_type_hsmx_new(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL)) return NULL;
  // A model's layout is made once; a second one would orphan the first.
  if (!RUK_CHECK(model->type_hsmx == NULL && model->H_ == NULL)) return NULL;
  model->H_ = (hsmx**)ruk_calloc(ZV_NTYPES, sizeof(hsmx*));
  if (model->H_ == NULL) return NULL;
  hsmx** A = (hsmx**)ruk_calloc(ZV_NTYPES, sizeof(hsmx*));
  if (A == NULL) {
    model->H_ = zv_type_hsmx_array_free(model->H_);
    return NULL;
  }
  int count[ZV_NTYPES] = {0};
  int across[ZV_NTYPES] = {0};
  const zv_edges* E = model->edges;
  for (int p = 0; p < E->m; ++p) {
    for (int e = E->rowptr[p]; e < E->rowptr[p + 1]; ++e) {
      const zv_edge* ed = E->items[e];
      if (ed == NULL || ed->matrices == NULL) continue;
      for (int t = 0; t < ZV_NTYPES; ++t) {
        if (ed->matrices[t] == NULL) continue;
        ++count[t];
        // A matrix on any edge whose column differs from its row marks the type as across levels;
        // for example, theta on edge (0, 1) makes theta banded rather than diagonal.
        if (E->colind[e] != p) across[t] = 1;
      }
    }
  }
  for (int t = 0; t < ZV_NTYPES; ++t) {
    if (count[t] == 0) continue;
    int m = 0, n = 0;
    type_dims(model, t, &m, &n);
    A[t] = ruk_hsmx_new(m, n, count[t], HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
    if (A[t] == NULL) {
      zv_type_hsmx_array_free(A);
      model->H_ = zv_type_hsmx_array_free(model->H_);
      return NULL;
    }
    zv_type_hsmx_set_flags(A[t], t, across[t]);
  }
  model->type_hsmx = A;
  return model;
}

// THETA and PSI become symmetric and upper, and exactly one of diagonal or banded is set. Cholesky
// factors and BETA become upper triangular with the other shape flags cleared. All other types
// keep their flags.
void zv_type_hsmx_set_flags(hsmx* A, int type, int across) {
  if (!RUK_CHECK(A != NULL)) return;
  switch (type) {
    case zvxTHETA:
    case zvxPSI:
      A->matinfo |= HSM_SYMMETRIC | UPPER;
      A->matinfo &= ~(HSM_DIAGONAL | HSM_BANDED);
      A->matinfo |= across ? HSM_BANDED : HSM_DIAGONAL;
      break;
    case zvxCHOL_THETA:
    case zvxCHOL_PSI:
    case zvxBETA:
      A->matinfo |= HSM_TRIANGULAR | UPPER;
      A->matinfo &= ~(HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
      break;
    default:
      break;
  }
}

// Before the numeric pass replaces them: the symbolic unit-block matrices
// are released, and no model matrix keeps pointing at them.
static zv_model* numeric_pass_start(zv_model* model, int type) {
  hsmx* H = model->type_hsmx[type];
  const zv_edges* E = model->edges;
  for (int e = 0; e < E->nnz; ++e) {
    zv_matrix* X = E->items[e] != NULL ? E->items[e]->matrices[type] : NULL;
    if (X == NULL) continue;
    X->unit_blocks = NULL;
    X->H_ = NULL;
  }
  // Frees the symbolic blocks and any numeric matrix from an earlier pass before the new one is
  // made.
  for (int k = 0; k < H->nnz; ++k) H->h[k] = ruk_hsmx_free(H->h[k]);
  model->H_[type] = ruk_hsmx_free(model->H_[type]);
  // The numeric matrix copies the n + 1 column pointers and the nnz row indices, so block k sits
  // at the same place as in the pattern.
  hsmx* D = ruk_hsmx_new(H->m, H->n, H->nnz, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (D == NULL) return NULL;
  std::memcpy(D->ptr, H->ptr, ((std::size_t)H->n + 1) * sizeof(int));
  if (H->nnz > 0) std::memcpy(D->idx, H->idx, (std::size_t)H->nnz * sizeof(int));
  model->H_[type] = D;
  return model;
}

// Pass 0 counts the blocks of each column into ptr, records their row positions, then turns the
// counts into offsets. Pass 1 walks the same order, so its k-th block matches. Returns NULL when
// the walk finds a different number of blocks than was allocated.
zv_model* zv_model_build_type(zv_model* model, int type, int pass) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL && model->levels != NULL)) return NULL;
  if (!RUK_CHECK(zv_type_check(type) == 0)) return NULL;
  if (!RUK_CHECK(pass == 0 || pass == 1)) return NULL;
  if (!RUK_CHECK(model->type_hsmx != NULL && model->H_ != NULL)) return NULL;
  hsmx* H = model->type_hsmx[type];
  if (!RUK_CHECK(H != NULL)) return NULL;
  bi* rows = NULL;
  bi* cols = NULL;
  zv_level_bits_for_type(&model->level_bits, type, &rows, &cols);
  zv_edges* E = model->edges;
  if (pass == 1 && numeric_pass_start(model, type) == NULL) return NULL;
  // ptr is cleared because pass 0 adds the counts into it.
  if (pass == 0) std::memset(H->ptr, 0, ((std::size_t)H->n + 1) * sizeof(int));

  int k = 0;
  // One-column types have a single column. Row j is the j-th level of the row kind, and its own
  // edge (the last entry of its row) holds the matrix. For example, with NU on levels 0 and 2, ptr
  // ends as {0, 2} and idx as {0, 1}.
  if (is_one_column(type)) {
    for (int j = 0; rows != NULL && j < rows->nv; ++j) {
      const int L = rows->v[j];
      zv_edge* ed = E->items[E->rowptr[L + 1] - 1];
      if (ed == NULL || ed->matrices[type] == NULL) continue;
      if (!RUK_CHECK(k < H->nnz)) return NULL;
      if (pass == 0) {
        ++H->ptr[1];
        H->idx[k] = j;
      }
      if (zv_type_hsmx_build_block(model, ed, L, L, type, pass, k) == NULL) return NULL;
      ++k;
    }
  } else {
    // cp is parent P's position in the column set and rp is child C's position in the row set; -1
    // means that level lacks the kind. Each block is counted in ptr[cp + 1].
    for (int P = 0; rows != NULL && cols != NULL && P < E->m; ++P) {
      const int cp = cols->idx[P];
      if (cp == -1) continue;
      for (int e = E->rowptr[P]; e < E->rowptr[P + 1]; ++e) {
        const int C = E->colind[e];
        const int rp = rows->idx[C];
        zv_edge* ed = E->items[e];
        if (rp == -1 || ed == NULL || ed->matrices[type] == NULL) continue;
        if (!RUK_CHECK(k < H->nnz)) return NULL;
        if (pass == 0) {
          ++H->ptr[cp + 1];
          H->idx[k] = rp;
        }
        if (zv_type_hsmx_build_block(model, ed, P, C, type, pass, k) == NULL) return NULL;
        ++k;
      }
    }
    // Running sum turns counts into column offsets: with n = 2, ptr {0, 2, 1} becomes {0, 2, 3}.
    if (pass == 0)
      for (int j = 0; j < H->n; ++j) H->ptr[j + 1] += H->ptr[j];
  }
  // The walk must agree both with the final column pointer and with the count that
  // zv_model_type_hsmx_new allocated.
  if (H->ptr[H->n] != k || k != H->nnz) return NULL;
  // In the numeric pass, covariance types fill in the symmetric half of both the model-wide matrix
  // and its covariance store, then link their derivative blocks.
  if (pass == 1 && zv_type_is_covariance(type)) {
    if (!RUK_CHECK(model->C_ != NULL)) return NULL;
    if (zv_hsmx_fill_symmetric(model->H_[type]) == NULL) return NULL;
    if (zv_bsmx_fill_symmetric(model->C_[zv_covariance_slot(type)]) == NULL) return NULL;
    if (zv_model_link_derivative_blocks(model, type) == NULL) return NULL;
  }
  return model;
}

// Pass 0 builds pattern blocks and pass 1 builds numeric blocks; p == c selects the within-level
// form.
zv_model* zv_type_hsmx_build_block(zv_model* model, zv_edge* ed, int p, int c, int type, int pass, int k) {
  if (!RUK_CHECK(pass == 0 || pass == 1)) return NULL;
  if (pass == 1) return p == c ? zv_hsmx2_within(model, ed, p, type, k) : zv_hsmx2_between(model, ed, p, c, type, k);
  if (p == c) return zv_hsmx1_within(model, ed, p, type, k);
  return zv_hsmx1_between(model, ed, p, c, type, k);
}

// Frees each type's matrix, then the array; returns NULL so the caller can reset its pointer.
hsmx** zv_type_hsmx_array_free(hsmx** A) {
  if (A == NULL) return NULL;
  for (int t = 0; t < ZV_NTYPES; ++t) ruk_hsmx_free(A[t]);
  free(A);
  return NULL;
}

// Uses the same type order as kBuildOrder, so the data types and covariances come before the types
// that read them.
zv_model* zv_model_build_types(zv_model* model, int pass) {
  static const int order[] = {zvxY,      zvxETA,  zvxX,     zvxTHETA, zvxPSI,        zvxNU,      zvxALPHA,
                              zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA, zvxCHOL_THETA, zvxCHOL_PSI};
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL)) return NULL;
  for (int t : order)
    if (model->type_hsmx[t] != NULL && zv_model_build_type(model, t, pass) == NULL) return NULL;
  return model;
}

void zv_hsmx_clear_ownership(hsmx* A) { ruk_hsmx_set_ownership(A, 1); }

// Searches column col linearly for the row; returns the block position k, or -1 when the row is
// absent. Needs compressed column-major storage.
int zv_hsmx_find_row(const hsmx* A, int col, int row) {
  if (!RUK_CHECK(A != NULL && A->ptr != NULL)) return -1;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return -1;
  if (!RUK_CHECK(col >= 0 && col < A->n)) return -1;
  for (int k = A->ptr[col]; k < A->ptr[col + 1]; ++k)
    if (A->idx[k] == row) return k;
  return -1;
}

// Accepts NULL and returns NULL, so it can be assigned straight back to the pointer.
bi* zv_level_bits_free_one(bi* b) { return b != NULL ? ruk_bi_free(b) : NULL; }

// Kind numbers here are 0 y, 1 x and 2 eta, which is not the y, eta, x order of the level bit
// sets.
const char* zv_level_kind_name(int kind) {
  switch (kind) {
    case 0:
      return "y";
    case 1:
      return "x";
    case 2:
      return "eta";
    default:
      zv_printf("ERROR: Unrecognized level type\n");
      return NULL;
  }
}
