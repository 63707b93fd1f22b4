// Covariance parametrisation: the model-wide level-block stores of theta, psi
// and their Cholesky companions, the factor of the start values, Sigma = L'L,
// the unit-level factors and the derivative onto the companions.
#include "zvCov.h"

#include <cstdlib>

#include "ruk_hsmx.h"

// Frees the four slots (two covariances and, at +2, their companions) and then the array;
// returning NULL lets a caller clear its pointer in the same statement, and a NULL array is
// accepted.
hsmx** zv_cov_store_free(hsmx** S) {
  if (S == NULL) return NULL;
  for (int i = 0; i < 4; ++i) ruk_hsmx_free(S[i]);
  free(S);
  return NULL;
}

// Needs the model-wide layout and the block factorisations.
#if __has_include("zvHsmx.h") && __has_include("ruk_hsmx_chol.h")
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"
#include "ruk_hsmx_gemm_masked.h"
#include "zvConsole.h"
#include "zvHsmx.h"
#include "zvMatrix.h"

// Slots 0 and 1 hold theta and psi; their companions sit at s + 2, so every store array has four
// entries.
static const int kCovSlots = 2;  // theta, psi; their companions follow at +2

// A covariance type maps to its own slot; any other type is treated as a Cholesky type and shifted
// past the covariance slots, so the companion of slot 1 lands in slot 3.
static int store_slot(int type) {
  const int s = zv_covariance_slot(type);
  return s >= 0 ? s : zv_cholesky_slot(type) + 2;
}

// The matrices of the type in the order of its per-type matrix's elements,
// with their level-block positions.
struct cov_element {
  zv_matrix* X;
  int rp, cp;
};

// Walks the edges parent column by parent column, and within each in edge order, so the elements
// come out in the per-type matrix's nonzero order; zv_cov_chol_assemble indexes them by that
// order. Edges whose levels have no position for the type, or that lack the type's matrix, are
// skipped. The function returns false only when the type has no level bits.
static bool type_elements(const zv_model* model, int type, std::vector<cov_element>* out) {
  bi* rows = NULL;
  bi* cols = NULL;
  zv_level_bits_for_type(&model->level_bits, type, &rows, &cols);
  if (rows == NULL || cols == NULL) return false;
  const zv_edges* E = model->edges;
  for (int P = 0; P < E->m; ++P) {
    const int cp = cols->idx[P];
    if (cp == -1) continue;
    for (int e = E->rowptr[P]; e < E->rowptr[P + 1]; ++e) {
      const int rp = rows->idx[E->colind[e]];
      const zv_edge* ed = E->items[e];
      if (rp == -1 || ed == NULL || ed->matrices[type] == NULL) continue;
      out->push_back({ed->matrices[type], rp, cp});
    }
  }
  return true;
}

// Maps a level-block position back through rows->v to the model level and returns its name; it
// expects the type to have level bits.
static const char* level_name(const zv_model* model, int type, int position) {
  bi* rows = NULL;
  bi* cols = NULL;
  zv_level_bits_for_type(&model->level_bits, type, &rows, &cols);
  return model->levels->items[rows->v[position]]->name;
}

// A level-block pair of the unit-level elimination: a later unit linked to a
// unit through element k of the per-type matrix.
struct cov_link {
  // level is the later level-block position, unit is a unit index inside the element's block (-1
  // in the level-block pass), and k indexes both H's nonzeros and the element list.
  int level, unit, k;
};

// The unit-level factor must fit the pattern: the later units that one unit
// is linked to must be linked to each other, or the factor needs blocks the
// per-type matrix lacks. Reports the first such pair of matrices.
static bool factor_fits(const zv_model* model, int type, const std::vector<cov_element>& mats) {
  // H is read column by column: an entry in column j whose row is below j records j as a later
  // level linked to that row, so each list holds later levels in increasing order.
  const hsmx* H = model->type_hsmx[type];
  std::vector<std::vector<cov_link>> later(static_cast<std::size_t>(H->m));
  for (int j = 0; j < H->n; ++j)
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k)
      if (H->idx[k] < j) later[static_cast<std::size_t>(H->idx[k])].push_back({j, -1, k});
  // Level-block pass: eliminating level i links every pair of its later levels, so H must hold a
  // block for each pair. For example, level 0 linked to levels 2 and 3 requires a block between
  // levels 3 and 2.
  for (int i = 0; i < H->m; ++i) {
    const std::vector<cov_link>& L = later[static_cast<std::size_t>(i)];
    for (std::size_t p = 0; p < L.size(); ++p)
      for (std::size_t q = p + 1; q < L.size(); ++q)
        if (zv_hsmx_find_row(H, L[q].level, L[p].level) == -1) {
          zv_printf("Covariance matrices %s and %s require a covariance matrix between levels %s and %s\n",
                    mats[static_cast<std::size_t>(L[p].k)].X->name, mats[static_cast<std::size_t>(L[q].k)].X->name,
                    level_name(model, type, L[p].level), level_name(model, type, L[q].level));
          return false;
        }
  }
  // Unit-level pass: for each level, the later units linked to one unit of that level are
  // gathered; every pair of them must be linked inside the block between their levels.
  for (int i = 0; i < H->m; ++i) {
    const std::vector<cov_link>& L = later[static_cast<std::size_t>(i)];
    if (L.empty()) continue;
    std::vector<std::vector<cov_link>> units;
    for (const cov_link& l : L) {
      const hsmx* E = H->h[l.k];
      if (E == NULL) continue;
      // The unit table grows to the largest row count among the element blocks, because the blocks
      // of different later levels can have different unit counts.
      if (units.size() < static_cast<std::size_t>(E->m)) units.resize(static_cast<std::size_t>(E->m));
      for (int c = 0; c < E->n; ++c)
        for (int b = E->ptr[c]; b < E->ptr[c + 1]; ++b)
          units[static_cast<std::size_t>(E->idx[b])].push_back({l.level, c, l.k});
    }
    for (const std::vector<cov_link>& U : units)
      for (std::size_t p = 0; p < U.size(); ++p)
        for (std::size_t q = p + 1; q < U.size(); ++q) {
          const int kk = zv_hsmx_find_row(H, U[q].level, U[p].level);
          const hsmx* E = kk >= 0 ? H->h[kk] : NULL;
          // A pair passes only when its level block exists and that block contains the unit pair.
          if (E != NULL && zv_hsmx_find_row(E, U[q].unit, U[p].unit) != -1) continue;
          zv_printf("Covariance matrices %s and %s link units of level %s to units of levels %s and %s that are "
                    "not linked to each other\n",
                    mats[static_cast<std::size_t>(U[p].k)].X->name, mats[static_cast<std::size_t>(U[q].k)].X->name,
                    level_name(model, type, i), level_name(model, type, U[p].level),
                    level_name(model, type, U[q].level));
          return false;
        }
  }
  return true;
}

// Order matters: the stores are allocated, both structures of each present covariance type are
// assembled, the pattern is checked, and only then are the start values factored into the
// companions. Any failure frees both stores and resets them to NULL, so the guard below allows
// another attempt.
zv_model* zv_cov_chol_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL && model->edges != NULL)) return NULL;
  // The stores are made once, with the model-wide matrices.
  if (!RUK_CHECK(model->store == NULL && model->C_ == NULL)) return NULL;
  // Zero-filled so that slots of absent covariance types stay NULL.
  model->store = (hsmx**)ruk_calloc(4, sizeof(hsmx*));
  model->C_ = (hsmx**)ruk_calloc(4, sizeof(hsmx*));
  bool ok = model->store != NULL && model->C_ != NULL;
  for (int s = 0; ok && s < kCovSlots; ++s) {
    const int t = zv_covariance_type_at(s);
    if (model->type_hsmx[t] == NULL) continue;
    ok = zv_cov_chol_assemble(model, t) != NULL && zv_cov_chol_assemble(model, zv_cholesky_type_at(s)) != NULL;
    std::vector<cov_element> mats;
    ok = ok && type_elements(model, t, &mats) && factor_fits(model, t, mats);
  }
  // Runs after the loop because the factoring reads slots s and s + 2 of every present type.
  ok = ok && zv_cov_check_values(model) == 0;
  if (ok) return model;
  model->store = zv_cov_store_free(model->store);
  model->C_ = zv_cov_store_free(model->C_);
  return NULL;
}

// Builds two structures with H's pattern. S points each nonzero at a matrix's current value block
// and G at its derivative block D_, so writes to the matrices show through the stores and the
// reverse; the ownership flag records that the blocks belong to the matrices.
zv_model* zv_cov_chol_assemble(zv_model* model, int type) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL && model->edges != NULL)) return NULL;
  if (!RUK_CHECK(zv_type_is_covariance_or_cholesky(type))) return NULL;
  if (!RUK_CHECK(model->store != NULL && model->C_ != NULL)) return NULL;
  const hsmx* H = model->type_hsmx[type];
  if (!RUK_CHECK(H != NULL)) return NULL;
  std::vector<cov_element> mats;
  if (!RUK_CHECK(type_elements(model, type, &mats))) return NULL;
  // The element count must equal H's nonzero count, or mats[k] would not line up with H's k-th
  // entry.
  if (!RUK_CHECK(static_cast<int>(mats.size()) == H->nnz)) return NULL;
  const int slot = store_slot(type);
  hsmx* S = ruk_hsmx_new(H->m, H->n, H->nnz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  hsmx* G = ruk_hsmx_new(H->m, H->n, H->nnz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (S == NULL || G == NULL) {
    ruk_hsmx_free(S);
    ruk_hsmx_free(G);
    return NULL;
  }
  S->matinfo |= HSM_OWNERSHIP_OTHER;
  G->matinfo |= HSM_OWNERSHIP_OTHER;
  std::memcpy(S->ptr, H->ptr, ((std::size_t)H->n + 1) * sizeof(int));
  std::memcpy(G->ptr, H->ptr, ((std::size_t)H->n + 1) * sizeof(int));
  // across records whether any element lies off the level-block diagonal; it is passed on to the
  // structure flag setter.
  int across = 0;
  for (int k = 0; k < H->nnz; ++k) {
    const cov_element& c = mats[static_cast<std::size_t>(k)];
    S->idx[k] = G->idx[k] = H->idx[k];
    S->dd[k] = c.X->blocks->elem[0];
    G->dd[k] = c.X->D_;
    if (c.rp != c.cp) across = 1;
  }
  zv_type_hsmx_set_flags(S, type, across);
  zv_type_hsmx_set_flags(G, type, across);
  // Any previous pair in the slot is replaced, so a slot can be reassembled.
  ruk_hsmx_free(model->store[slot]);
  ruk_hsmx_free(model->C_[slot]);
  model->store[slot] = S;
  model->C_[slot] = G;
  return model;
}

// For each present covariance type, the symmetric flag is required and the store is factored into
// its companion store. Because the companion entries point at the companion matrices' blocks, the
// start factor is written into those matrices. The first failure returns 1.
int zv_cov_check_values(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL && model->store != NULL)) return 1;
  for (int s = 0; s < kCovSlots; ++s) {
    const hsmx* H = model->type_hsmx[zv_covariance_type_at(s)];
    if (H == NULL) continue;
    if (!IS_HSM_SYMMETRIC(H->matinfo)) {
      zv_printf("Matrix is not symmetric\n");
      return 1;
    }
    if (zv_cov_store_factor(model->store[s], model->store[s + 2]) != 0) return 1;
  }
  return 0;
}

// Sigma := L'L for each present type: the product is masked to Sigma's pattern and lands in
// theta's or psi's own blocks through the store. The temporary transpose is freed before the
// result is checked.
int zv_cov_from_chol(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL && model->store != NULL)) return 1;
  for (int s = 0; s < kCovSlots; ++s) {
    if (model->type_hsmx[zv_covariance_type_at(s)] == NULL) continue;
    hsmx* L = model->store[s + 2];
    hsmx* Sigma = model->store[s];
    if (!RUK_CHECK(L != NULL && Sigma != NULL)) return 1;
    hsmx* T = ruk_hsmx_transpose(L);
    if (T == NULL) return 1;
    T->matinfo &= ~HSM_OWNERSHIP_OTHER;
    const int r = ruk_hsmx_gemm_numeric_masked(T, L, Sigma, 0, 0, 1.0, 0.0);
    ruk_hsmx_free(T);
    if (r != 0) return 1;
  }
  return 0;
}

// Factorises A into R by the structure flags of A: block-diagonal or banded.
static int factor_by_flags(const hsmx* A, hsmx* R) {
  // The diagonal flag is tested before the banded flag, so a matrix carrying both gets the
  // per-block factor in upper form.
  if ((A->matinfo & HSM_DIAGONAL) != 0) return ruk_hsmx_chol_blockdiag(A, R, (int)UPPER) != NULL ? 0 : 1;
  if ((A->matinfo & HSM_BANDED) != 0) return ruk_hsmx_chol(A, R) != NULL ? 0 : 1;
  zv_printf("Covariance matrix type is not valid\n");
  return 1;
}

// Unlike zv_cov_check_values, this factors the per-type matrices in type_hsmx directly rather than
// the model-wide stores.
int zv_cov_check(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL)) return 1;
  for (int s = 0; s < kCovSlots; ++s) {
    const hsmx* H = model->type_hsmx[zv_covariance_type_at(s)];
    if (H == NULL) continue;
    hsmx* L = model->type_hsmx[zv_cholesky_type_at(s)];
    if (!RUK_CHECK(L != NULL)) return 1;
    if (!IS_HSM_SYMMETRIC(H->matinfo)) {
      zv_printf("Matrix is not symmetric\n");
      return 1;
    }
    if (factor_by_flags(H, L) != 0) return 1;
  }
  return 0;
}

// Combines each companion store L with the derivative store G into the companion derivative store
// through a symmetric masked product. Any missing store or failed product returns 111.
int zv_cov_chol_derivative(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL && model->store != NULL && model->C_ != NULL))
    return 111;
  for (int s = 0; s < kCovSlots; ++s) {
    if (model->type_hsmx[zv_covariance_type_at(s)] == NULL) continue;
    const hsmx* G = model->C_[s];
    const hsmx* L = model->store[s + 2];
    hsmx* D = model->C_[s + 2];
    if (!RUK_CHECK(G != NULL && L != NULL && D != NULL)) return 111;
    if (ruk_hsmx_gemm_sym_masked(L, G, D, 1, 0) != 0) return 111;
  }
  return 0;
}

int zv_cov_store_factor(hsmx* store, hsmx* chol) {
  if (!RUK_CHECK(store != NULL && chol != NULL)) return 1;
  return factor_by_flags(store, chol);
}

// The diagonal flag chooses the per-block inverse; otherwise the banded inverse is used. uplo is
// passed through unchanged.
hsmx* zv_cov_store_inverse(const hsmx* A, hsmx* R, int uplo, int diagonal) {
  return diagonal ? ruk_hsmx_diag_inverse(A, R, uplo) : ruk_hsmx_banded_inverse(A, R, uplo);
}

// A level's own edge is the last entry of its row with the level as its column; levels without one
// are skipped. Each covariance and companion pair present on that edge gets its diagonal start
// values.
void zv_chol_start_values(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL && model->levels != NULL)) return;
  const zv_edges* E = model->edges;
  for (int L = 0; L < E->m && L < model->levels->count; ++L) {
    const int e = E->rowptr[L + 1] - 1;
    if (e < E->rowptr[L] || E->colind[e] != L || E->items[e] == NULL) continue;
    zv_matrix** M = E->items[e]->matrices;
    for (int s = 0; s < kCovSlots; ++s) {
      zv_matrix* cov = M[zv_covariance_type_at(s)];
      zv_matrix* chol = M[zv_cholesky_type_at(s)];
      if (cov != NULL && chol != NULL) zv_chol_start_block(cov, chol);
    }
  }
}

// Only the companion's diagonal is written, and only where the pattern entry is 0; the sum runs
// over the entries above the diagonal in column i (column-major, so U'U matches S there). For
// example, with S = diag(4, 9) and zero off-diagonals, U gets 2 and 3.
void zv_chol_start_block(zv_matrix* cov, zv_matrix* chol) {
  if (!RUK_CHECK(cov != NULL && chol != NULL)) return;
  if (!RUK_CHECK(cov->m == cov->n && chol->m == cov->m && chol->n == cov->n)) return;
  const dns* S = cov->blocks->elem[0];
  dns* U = chol->blocks->elem[0];
  const int m = cov->m;
  for (int i = 0; i < m; ++i) {
    if (cov->pattern->vals[i + i * m] != 0) continue;
    double v = S->d[i + i * m];
    for (int k = 0; k < i; ++k) v -= U->d[k + i * m] * U->d[k + i * m];
    U->d[i + i * m] = std::sqrt(v);
  }
}
#endif
