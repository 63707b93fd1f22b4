// The numeric pass: every unit-block matrix rebuilt over the kept units, its
// blocks filtered to the present variables. Units with one missing pattern
// share one value block of the matrix, so a parameter change refreshes one
// dense block per pattern; data, Cholesky companions and definition-variable
// cells keep per-unit copies.
#include "zvHsmx2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvCov.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMatrix.h"

static bool is_one_column(int type) {
  return type == zvxY || type == zvxETA || type == zvxX || type == zvxNU || type == zvxALPHA;
}

// Lambda, kappa and gamma join two kinds of one unit; a unit may keep one
// kind and lose the other.
static bool is_pair_type(int type) { return type == zvxLAMBDA || type == zvxKAPPA || type == zvxGAMMA; }

static bool has_defvars(const zv_matrix* X) { return X->defvars != NULL && X->defvars->count > 0; }

// Column list of the mean types: column 0. Keep lists are borrowed, never freed.
static int column0_index = 0;
// A one-element keep list that holds column 0. It is used as the column filter for one-column
// blocks.
static int_vec column0 = {1, &column0_index};

// The data row of unit u of a level.
static int data_row(const zv_node* L, int u) { return L->obs != NULL && u < L->obs->nv ? L->obs->v[u] : u; }

// Zero bits enough for n variables.
static std::vector<char> zero_bits(int n) { return std::vector<char>((std::size_t)(n + 7) / 8 + 1, 0); }

// A map of pair keys seeded with the all-zero key, so that 0 means nothing missing.
static ruk_strmap* pair_map_new(std::uint32_t capacity, int m, int n) {
  ruk_strmap* map = ruk_strmap_new(capacity);
  if (map == NULL) return NULL;
  const std::vector<char> zr = zero_bits(m), zc = zero_bits(n);
  int ret = 0, index = 0;
  // The zero pair is put before any unit pair so that it takes the first number. If the put fails
  // (ret == -1), the map is destroyed and NULL is returned.
  ruk_pattern2_put(map, zr.data(), m, zc.data(), n, &ret, &index);
  if (ret == -1) return ruk_strmap_destroy(map, 1);
  return map;
}

// The number of a pair of unit patterns. Equal pattern numbers mean equal
// patterns, so the map is asked only when the pair of numbers changes.
struct pair_numbers {
  // row and col hold the last pair of pattern numbers that was put; -1 means none yet, so the
  // first call always reaches the map. index holds the number the map gave that pair.
  int row = -1, col = -1, index = 0;
  bool put(ruk_strmap* map, int rnum, const char* rpat, int m, int cnum, const char* cpat, int n) {
    // Consecutive units with the same pattern numbers reuse index, so the bit patterns are not
    // looked up again.
    if (rnum == row && cnum == col) return true;
    int ret = 0;
    ruk_pattern2_put(map, rpat, m, cpat, n, &ret, &index);
    // On failure, row and col keep the earlier pair, so the next call asks the map again.
    if (ret == -1) return false;
    row = rnum;
    col = cnum;
    return true;
  }
};

// One int per block; at least one so that an empty matrix is not a failure.
static int* new_uidx(zv_matrix* X, int nnz) {
  // Any earlier pattern numbers are discarded here; the numeric builders that call this fill the
  // new array.
  free(X->uidx);
  X->uidx = (int*)ruk_calloc((std::size_t)std::max(nnz, 1), sizeof(int));
  return X->uidx;
}

// Element k of the type's derivative array: zero blocks with Q's pattern.
static zv_model* derivative_blocks(zv_model* model, zv_matrix* X, int type, int k, hsmx* Q) {
  hsmx* D = model->H_ != NULL ? model->H_[type] : NULL;
  // H_ must have a slot for every element of the type's matrix.
  if (!RUK_CHECK(D != NULL && k >= 0 && k < D->nnz)) return NULL;
  hsmx* G = ruk_hsmx_copy_structure(Q);
  if (G == NULL) return NULL;
  // G copies only Q's structure. Clearing the flag makes G own its blocks, even when Q borrows the
  // matrix's value blocks.
  G->matinfo &= ~HSM_OWNERSHIP_OTHER;
  // The previous derivative element is freed before it is replaced, so rebuilding does not leave
  // old copies behind.
  ruk_hsmx_free(D->h[k]);
  D->h[k] = G;
  X->H_ = G;
  return model;
}

// The keep list of pattern number s of a zvs record, or NULL.
static int_vec* keep_list(const zvs* ms, int s) {
  // s comes from a pattern lookup or from a kind's uidx. A number outside [0, nunique) fails here
  // instead of indexing past keepvars.
  if (!RUK_CHECK(ms != NULL && s >= 0 && s < ms->nunique && ms->keepvars != NULL)) return NULL;
  int_vec* keep = ms->keepvars[s];
  if (!RUK_CHECK(keep != NULL)) return NULL;
  return keep;
}

static zv_matrix* current_matrix(const zv_edge* ed, int type) {
  zv_matrix* X = ed->matrices != NULL ? ed->matrices[type] : NULL;
  if (!RUK_CHECK(X != NULL && X->blocks != NULL && X->blocks->size > 0 && X->blocks->elem[0] != NULL)) return NULL;
  return X;
}

// Slot k of the type's matrix.
static hsmx* target(const zv_model* model, int type, int k) {
  if (!RUK_CHECK(model->type_hsmx != NULL && model->type_hsmx[type] != NULL)) return NULL;
  hsmx* H = model->type_hsmx[type];
  if (!RUK_CHECK(k >= 0 && k < H->nnz && IS_ELEMENT_TYPE_HBLOCK(H->matinfo))) return NULL;
  return H;
}

// Element k of the type's matrix and the matrix's unit blocks; the matrix
// learns its block position in the type's matrix.
static zv_model* store(zv_model* model, hsmx* H, int k, zv_matrix* X, hsmx* Q, int p, int c) {
  bi* rows = NULL;
  bi* cols = NULL;
  zv_level_bits_for_type(&model->level_bits, X->type, &rows, &cols);
  // brow and bcol place X's blocks in the type's matrix. The row comes from the rows bit set at
  // the child level c. The column comes from the cols bit set at the parent level p, or is 0 for
  // one-column types. Either is -1 when that bit set is absent.
  X->brow = rows != NULL ? rows->idx[c] : -1;
  X->bcol = is_one_column(X->type) ? 0 : cols != NULL ? cols->idx[p] : -1;
  hsmx* old = H->h[k];
  H->h[k] = Q;
  X->unit_blocks = Q;
  ruk_hsmx_free(old);
  return model;
}

zv_model* zv_hsmx2_within(zv_model* model, zv_edge* ed, int level, int type, int k) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && ed != NULL)) return NULL;
  if (!RUK_CHECK(level >= 0 && level < model->levels->count)) return NULL;
  if (!RUK_CHECK(zv_type_check(type) == 0)) return NULL;
  hsmx* H = target(model, type, k);
  zv_matrix* X = H != NULL ? current_matrix(ed, type) : NULL;
  if (X == NULL) return NULL;
  zv_hsmx2_ops ops;
  // Within a level, the row and column operands both come from this one level.
  if (zv_hsmx2_operands(model, type, level, level, &ops) == NULL) return NULL;
  hsmx* Q = zv_hsmx2_within_pattern(X, type, &ops);
  if (Q == NULL) return NULL;
  zv_model* r = NULL;
  // The pattern step has already fixed Q's structure, and each branch fills its blocks. Pair types
  // first number their pattern pairs in uidx, and the regression step then reads those numbers.
  switch (type) {
    case zvxY:
    case zvxETA:
    case zvxX:
      r = zv_hsmx2_within_variable(model, X, level, &ops, Q);
      break;
    case zvxTHETA:
    case zvxPSI:
      r = zv_hsmx2_within_covariance(model, X, type, k, &ops, Q);
      break;
    case zvxCHOL_THETA:
    case zvxCHOL_PSI:
      r = zv_hsmx2_within_cholesky(model, X, &ops, Q);
      break;
    case zvxNU:
    case zvxALPHA:
      r = zv_hsmx2_within_mean(model, X, type, k, &ops, Q);
      break;
    default:
      r = zv_hsmx2_within_pair_blocks(model, X, &ops, Q);
      if (r != NULL) r = zv_hsmx2_within_regression(model, X, level, type, k, &ops, Q);
      break;
  }
  // On failure only Q is freed, so element k of the type and X->unit_blocks keep their previous
  // matrix.
  if (r == NULL) {
    ruk_hsmx_free(Q);
    return NULL;
  }
  return store(model, H, k, X, Q, level, level);
}

zv_model* zv_hsmx2_between(zv_model* model, zv_edge* ed, int p, int c, int type, int k) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && ed != NULL)) return NULL;
  if (!RUK_CHECK(p >= 0 && p < model->levels->count && c >= 0 && c < model->levels->count)) return NULL;
  // One-column types have no across-level form and are refused here.
  if (!RUK_CHECK(zv_type_check(type) == 0 && !is_one_column(type))) return NULL;
  hsmx* H = target(model, type, k);
  zv_matrix* X = H != NULL ? current_matrix(ed, type) : NULL;
  if (X == NULL) return NULL;
  zv_hsmx2_ops ops;
  if (zv_hsmx2_operands(model, type, p, c, &ops) == NULL) return NULL;
  hsmx* Q = zv_hsmx2_between_pattern(ed, X, type, &ops);
  if (Q == NULL) return NULL;
  if (zv_hsmx2_between_values(model, X, p, c, type, k, &ops, Q) == NULL) {
    ruk_hsmx_free(Q);
    return NULL;
  }
  return store(model, H, k, X, Q, p, c);
}

// Numbers of a kind on a level: the uidx of the level's data matrix of the kind.
static const int* kind_numbers(const zv_edge* own, zv_kind kind) {
  // A kind's pattern numbers live in the uidx of the level's own data matrix of that kind: y for
  // MISSY, eta for MISSE, and x otherwise.
  const int type = kind == MISSY ? zvxY : kind == MISSE ? zvxETA : zvxX;
  const zv_matrix* V = own->matrices != NULL ? own->matrices[type] : NULL;
  return V != NULL ? V->uidx : NULL;
}

zv_hsmx2_ops* zv_hsmx2_operands(const zv_model* model, int type, int A, int B, zv_hsmx2_ops* ops) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && ops != NULL)) return NULL;
  if (!RUK_CHECK(A >= 0 && A < model->levels->count && B >= 0 && B < model->levels->count)) return NULL;
  // ped is the within-level edge of level A, which supplies the columns; ced is that of level B,
  // which supplies the rows. Both must exist.
  const zv_edge* ped = zv_edge_find(model, A, A);
  const zv_edge* ced = zv_edge_find(model, B, B);
  if (!RUK_CHECK(ped)) return NULL;
  if (!RUK_CHECK(ced)) return NULL;
  int rk = -1, ck = -1;
  // rk and ck are the missing-data kinds of the rows and columns. Example: lambda has y rows and
  // eta columns, so a unit's y pattern and its eta pattern together select its block. One-column
  // types leave ck at -1.
  switch (type) {
    case zvxY:
    case zvxNU:
      rk = MISSY;
      break;
    case zvxETA:
    case zvxALPHA:
      rk = MISSE;
      break;
    case zvxX:
      rk = MISSX;
      break;
    case zvxTHETA:
    case zvxCHOL_THETA:
      rk = MISSY, ck = MISSY;
      break;
    case zvxPSI:
    case zvxCHOL_PSI:
    case zvxBETA:
      rk = MISSE, ck = MISSE;
      break;
    case zvxLAMBDA:
      rk = MISSY, ck = MISSE;
      break;
    case zvxKAPPA:
      rk = MISSY, ck = MISSX;
      break;
    case zvxGAMMA:
      rk = MISSE, ck = MISSX;
      break;
    default:
      zv_printf("Not yet defined\n");
      return NULL;
  }
  // Rows come from level B and columns from level A. m and n count kept units; n stays 1 when
  // there is no column kind.
  zvs* rows = model->levels->items[B]->miss[rk];
  if (!RUK_CHECK(rows != NULL && rows->kept != NULL)) return NULL;
  ops->rows = rows;
  ops->rownum = kind_numbers(ced, rk);
  ops->rowkept = rows->kept;
  ops->m = rows->kept->nv;
  ops->cols = NULL;
  ops->colnum = NULL;
  ops->colkept = NULL;
  ops->n = 1;
  if (ck >= 0) {
    zvs* cols = model->levels->items[A]->miss[ck];
    if (!RUK_CHECK(cols != NULL && cols->kept != NULL)) return NULL;
    ops->cols = cols;
    ops->colnum = kind_numbers(ped, ck);
    ops->colkept = cols->kept;
    ops->n = cols->kept->nv;
  }
  return ops;
}

// The datum of definition variable d for data row `row`, or false.
static bool defvar_value(const zv_matrix* X, const zv_nodes* levels, int d, int row, double* value) {
  const zv_defvars* D = X->defvars;
  const int level = D->level[d];
  if (!RUK_CHECK(level >= 0 && level < levels->count)) return false;
  const zv_node* node = levels->items[level];
  const dns* data = X->type == zvxY ? node->y : node->x;
  // Unlike the symbolic pass, this also range-checks the data row against the data's row count.
  if (!RUK_CHECK(data != NULL && D->column[d] >= 0 && D->column[d] < data->n && row >= 0 && row < data->m))
    return false;
  if (!RUK_CHECK(D->cell[d] >= 0 && D->cell[d] < X->m * X->n)) return false;
  *value = data->d[row + (std::size_t)D->column[d] * data->m];
  return true;
}

dns* zv_hsmx2_block_filter(const zv_matrix* X, const zv_nodes* levels, int p, int c, int crow, int prow,
                           const int_vec* rowkeep, const int_vec* colkeep) {
  if (!RUK_CHECK(X != NULL && levels != NULL && X->blocks != NULL && X->blocks->size > 0)) return NULL;
  // The block starts as a copy of the current value block, receives the unit's data cells, and is
  // then filtered; the intermediate copy is freed.
  dns* copy = ruk_dns_copy(X->blocks->elem[0]);
  if (copy == NULL) return NULL;
  for (int d = 0; X->defvars != NULL && d < X->defvars->count; ++d) {
    const int snum = X->defvars->level[d];
    const int pnum = p;
    const int cnum = c;
    double v = 0.0;
    // A variable on the child level c reads crow, and any other reads prow. For within-level calls
    // p == c and both rows are the same.
    if (!RUK_CHECK(snum == pnum || snum == cnum) || !defvar_value(X, levels, d, snum == cnum ? crow : prow, &v)) {
      ruk_dns_free(copy);
      return NULL;
    }
    copy->d[X->defvars->cell[d]] = v;
  }
  // Without both keep lists, the full copy is returned unfiltered.
  if (rowkeep == NULL || colkeep == NULL) return copy;
  dns* B = ruk_dns_filter(copy, rowkeep->v, rowkeep->len, colkeep->v, colkeep->len, 1);
  ruk_dns_free(copy);
  return B;
}

// ---------------------------------------------------------------------------
// Symmetric fills

// Fills an upper-stored square matrix out to both triangles; elems is H's
// element array, mirror(e) makes the transpose of an element, release(e)
// frees one.
template <class Elem, class Mirror, class Release>
static hsmx* fill_symmetric(hsmx* H, Elem*& elems, Mirror mirror, Release release) {
  // The first pass counts strictly upper entries (row < column), because each will get a mirror
  // below the diagonal; a lower entry stops the fill. Example: blocks at (0,0), (0,1) and (1,1)
  // give off = 1, so nnz grows from 3 to 4.
  const int n = H->n;
  int off = 0;
  for (int j = 0; j < n; ++j)
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k) {
      if (!RUK_CHECK(H->idx[k] >= 0 && H->idx[k] <= j)) return NULL;
      if (H->idx[k] != j) ++off;
    }
  const int nnz = H->nnz + off;
  Elem* old = elems;
  // mirrored is indexed like the old elements; diagonal and NULL entries stay NULL.
  std::vector<Elem> mirrored((std::size_t)H->nnz);
  bool ok = true;
  for (int j = 0; j < n && ok; ++j)
    for (int k = H->ptr[j]; k < H->ptr[j + 1] && ok; ++k) {
      if (H->idx[k] == j || old[k] == NULL) continue;
      mirrored[(std::size_t)k] = mirror(old[k]);
      ok = mirrored[(std::size_t)k] != NULL;
    }
  // The allocations are chained, so the first failure leaves the later pointers NULL, and every
  // mirror already made is released.
  int* ptr = ok ? (int*)ruk_calloc((std::size_t)n + 1, sizeof(int)) : NULL;
  int* idx = ptr != NULL ? (int*)ruk_malloc((std::size_t)std::max(nnz, 1) * sizeof(int)) : NULL;
  Elem* el = idx != NULL ? (Elem*)ruk_calloc((std::size_t)std::max(nnz, 1), sizeof(Elem)) : NULL;
  if (el == NULL) {
    for (Elem e : mirrored) release(e);
    free(ptr);
    free(idx);
    return NULL;
  }
  // Each entry adds one to its own column's count, and each off-diagonal entry adds one more to
  // column i, where its mirror goes. The prefix sums on the next line turn these counts into
  // column starts.
  for (int j = 0; j < n; ++j)
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k) {
      ++ptr[j + 1];
      if (H->idx[k] != j) ++ptr[H->idx[k] + 1];
    }
  for (int j = 0; j < n; ++j) ptr[j + 1] += ptr[j];
  // next[j] is the next free slot of column j. Because columns are scanned in ascending order,
  // column i first gets its own rows (at most i), then mirrors with rows j > i in ascending order,
  // so row indices stay sorted.
  std::vector<int> next(ptr, ptr + n);
  for (int j = 0; j < n; ++j)
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k) {
      const int i = H->idx[k];
      const int a = next[(std::size_t)j]++;
      idx[a] = i;
      el[a] = old[k];
      if (i == j) continue;
      const int b = next[(std::size_t)i]++;
      idx[b] = j;
      el[b] = mirrored[(std::size_t)k];
    }
  // elems is a reference, so the caller's h or dd array is swapped in place together with ptr and
  // idx.
  free(H->ptr);
  free(H->idx);
  free(old);
  H->ptr = ptr;
  H->idx = idx;
  elems = el;
  H->nnz = nnz;
  return H;
}

// For hierarchical blocks, each element is mirrored by transposing it. An empty matrix passes
// whatever its element type.
hsmx* zv_hsmx_fill_symmetric(hsmx* H) {
  if (!RUK_CHECK(H != NULL)) return NULL;
  if (!RUK_CHECK(H->m == H->n)) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(H->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(H->matinfo))) return NULL;
  if (!RUK_CHECK(H->nnz == 0 || IS_ELEMENT_TYPE_HBLOCK(H->matinfo))) return NULL;
  return fill_symmetric<hsmx*>(
      H, H->h, [](const hsmx* e) { return ruk_hsmx_transpose(e); }, [](hsmx* e) { ruk_hsmx_free(e); });
}

// This is the same fill for dense blocks, which are mirrored with a dense transpose.
hsmx* zv_bsmx_fill_symmetric(hsmx* H) {
  if (!RUK_CHECK(H != NULL)) return NULL;
  if (!RUK_CHECK(H->m == H->n)) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(H->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(H->matinfo))) return NULL;
  if (!RUK_CHECK(H->nnz == 0 || IS_ELEMENT_TYPE_BLOCK(H->matinfo))) return NULL;
  return fill_symmetric<dns*>(
      H, H->dd, [](const dns* e) { return ruk_dns_transpose(e); }, [](dns* e) { ruk_dns_free(e); });
}

zv_model* zv_model_link_derivative_blocks(zv_model* model, int type) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL && model->H_ != NULL && model->C_ != NULL)) return NULL;
  if (!RUK_CHECK(zv_type_is_covariance(type))) return NULL;
  // The covariance derivative array H_ and its dense companion C_ are expected to have the same
  // layout, so one position lH indexes both.
  hsmx* H_ = model->H_[type];
  hsmx* C_ = model->C_[zv_covariance_slot(type)];
  if (!RUK_CHECK(H_ != NULL && C_ != NULL && C_->nnz == H_->nnz)) return NULL;
  bi* rows = NULL;
  bi* cols = NULL;
  zv_level_bits_for_type(&model->level_bits, type, &rows, &cols);
  if (!RUK_CHECK(rows != NULL && cols != NULL)) return NULL;
  const zv_edges* E = model->edges;
  // E is compressed by row level P, and edge e runs from P to level colind[e]. A level without a
  // column bit, an edge whose level has no row bit, and an edge with no matrix of the type are all
  // skipped.
  for (int P = 0; P < E->m; ++P) {
    const int cp = cols->idx[P];
    if (cp == -1) continue;
    for (int e = E->rowptr[P]; e < E->rowptr[P + 1]; ++e) {
      const int rp = rows->idx[E->colind[e]];
      zv_matrix* X = E->items[e] != NULL ? E->items[e]->matrices[type] : NULL;
      if (rp == -1 || X == NULL) continue;
      const int lH = zv_hsmx_find_row(H_, cp, rp);
      if (!RUK_CHECK(lH > -1)) return NULL;
      // On and above the diagonal, the filled arrays must still hold the blocks the matrix made
      // itself.
      if (rp <= cp) {
        if (!RUK_CHECK(H_->h[lH] == X->H_)) return NULL;
        if (!RUK_CHECK(C_->dd[lH] == X->D_)) return NULL;
      }
      // For a strictly upper block, Ht and Dt are pointed at the mirror at the transposed position
      // made by the symmetric fill.
      if (rp < cp) {
        const int lHt = zv_hsmx_find_row(H_, rp, cp);
        if (!RUK_CHECK(lHt > -1)) return NULL;
        X->Ht = H_->h[lHt];
        // the mirrored block made by the fill is the matrix's to free
        if (X->Dt != C_->dd[lHt]) ruk_dns_free(X->Dt);
        X->Dt = C_->dd[lHt];
      }
    }
  }
  return model;
}

// Covariances are formed from the Cholesky factors, values are then scattered, and the result is
// checked. It returns 2 only when scattering fails, 1 for the other failures, and 0 otherwise.
int zv_model_evaluate(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return 1;
  if (zv_cov_from_chol(model) != 0) return 1;
  if (zv_model_scatter_values(model) != 0) return 2;
  return zv_cov_check(model) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Within-level steps

hsmx* zv_hsmx2_within_pattern(zv_matrix* X, int type, const zv_hsmx2_ops* ops) {
  if (!RUK_CHECK(X != NULL && ops != NULL && ops->rowkept != NULL)) return NULL;
  const int m = ops->m;
  const int n = ops->n;
  const bool pair = is_pair_type(type);
  if (!RUK_CHECK(!pair || ops->colkept != NULL)) return NULL;
  // Non-pair, non-vector types are square over the kept units, with one diagonal block each.
  if (!RUK_CHECK(pair || is_one_column(type) || m == n)) return NULL;
  int count = m;
  // Pair types get a block only for units kept in both kinds; colkept->idx maps a unit to its kept
  // column, or to -1.
  if (pair) {
    count = 0;
    for (int i = 0; i < m; ++i)
      if (ops->colkept->idx[ops->rowkept->v[i]] != -1) ++count;
  }
  hsmx* Q = ruk_hsmx_new(m, n, count, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (Q == NULL) return NULL;
  zv_type_hsmx_set_flags(Q, type, 0);
  // Cholesky, variable and definition-variable blocks are per-unit copies that Q frees; all other
  // types borrow the pattern blocks.
  const bool owns = zv_type_is_cholesky(type) || has_defvars(X) || zv_type_is_variable(type);
  if (!owns) Q->matinfo |= HSM_OWNERSHIP_OTHER;
  int* Qp = Q->ptr;
  int lQ = 0;
  // Each kept row i gets one block: in its unit's kept column for pair types, in column 0 for
  // one-column types, and in column i for square types. The counts are prefix-summed into column
  // starts below.
  for (int i = 0; i < m; ++i) {
    if (pair) {
      const int j = ops->colkept->idx[ops->rowkept->v[i]];
      if (j == -1) continue;
      ++Qp[j + 1];
    } else if (is_one_column(type)) {
      ++Qp[1];
    } else {
      ++Qp[i + 1];
    }
    Q->idx[lQ++] = i;
  }
  for (int j = 0; j < n; ++j) Qp[j + 1] += Qp[j];
  if (!RUK_CHECK(lQ == Qp[n]) || !RUK_CHECK(Qp[n] == Q->nnz)) return ruk_hsmx_free(Q);
  return Q;
}

zv_model* zv_hsmx2_within_variable(zv_model* model, zv_matrix* X, int level, const zv_hsmx2_ops* ops, hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL)) return NULL;
  const zvs* ms = ops->rows;
  // patmap->n must equal the matrix's row count, so a unit's pattern covers every variable of the
  // kind.
  if (!RUK_CHECK(ms->patmap != NULL && ms->patmap->n == X->m)) return NULL;
  new_uidx(X, Q->nnz);
  if (!RUK_CHECK(X->uidx)) return NULL;
  const zv_node* L = model->levels->items[level];
  for (int i = 0; i < Q->nnz; ++i) {
    dns* copy = ruk_dns_copy(X->blocks->elem[0]);
    if (copy == NULL) return NULL;
    // Q->idx[i] is a kept-unit position. rowkept->v turns it into a unit, and data_row turns that
    // unit into its data row.
    const int r = ops->rowkept->v[Q->idx[i]];
    for (int d = 0; X->defvars != NULL && d < X->defvars->count; ++d) {
      const int snum = X->defvars->level[d];
      const int lnum = level;
      double v = 0.0;
      if (!RUK_CHECK(snum == lnum) || !defvar_value(X, model->levels, d, data_row(L, r), &v)) {
        ruk_dns_free(copy);
        return NULL;
      }
      copy->d[X->defvars->cell[d]] = v;
    }
    // The unit's missing pattern gives its number s. s is recorded in uidx and picks the rows to
    // keep.
    const int s = ruk_pattern_get(ms->patmap->map, ms->patterns[r], X->m);
    int_vec* keep = keep_list(ms, s);
    if (keep == NULL) {
      ruk_dns_free(copy);
      return NULL;
    }
    X->uidx[i] = s;
    // A unit missing nothing keeps the whole block, which the filter would copy.
    if (keep->len == copy->m && column0.len == copy->n) {
      Q->dd[i] = copy;
      continue;
    }
    // The filter keeps the present rows and column 0, so each unit's vector shrinks to its
    // observed variables.
    Q->dd[i] = ruk_dns_filter(copy, keep->v, keep->len, column0.v, column0.len, 1);
    ruk_dns_free(copy);
    if (Q->dd[i] == NULL) return NULL;
  }
  return model;
}

// Value block of the pattern number of every block of Q, made the first
// time a number is met.
static bool unit_pattern_blocks(zv_matrix* X, const zv_hsmx2_ops* ops, hsmx* Q, bool mean) {
  const zvs* ms = ops->rows;
  if (!RUK_CHECK(ops->rownum != NULL)) return false;
  // X gets one pattern slot per unique pattern. Each block's number comes from the kind's uidx
  // through ops->rownum.
  if (zv_matrix_resize_patterns(X, ms->nunique) == NULL) return false;
  for (int i = 0; i < Q->nnz; ++i) {
    const int s = ops->rownum[Q->idx[i]];
    int_vec* keep = keep_list(ms, s);
    // Covariances keep the same variables as rows and columns; means keep the present rows and
    // column 0.
    if (keep == NULL || zv_matrix_add_pattern_block(X, s, keep, mean ? &column0 : keep) == NULL) return false;
  }
  return true;
}

zv_model* zv_hsmx2_within_covariance(zv_model* model, zv_matrix* X, int type, int k, const zv_hsmx2_ops* ops,
                                     hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL)) return NULL;
  if (!unit_pattern_blocks(X, ops, Q, false)) return NULL;
  // Each unit points at its pattern's block, so units that share a pattern share one block.
  for (int i = 0; i < Q->nnz; ++i) Q->dd[i] = X->blocks->elem[ops->rownum[Q->idx[i]]];
  return derivative_blocks(model, X, type, k, Q);
}

zv_model* zv_hsmx2_within_cholesky(zv_model* model, zv_matrix* X, const zv_hsmx2_ops* ops, hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL)) return NULL;
  if (!unit_pattern_blocks(X, ops, Q, false)) return NULL;
  for (int i = 0; i < Q->nnz; ++i)
    if ((Q->dd[i] = ruk_dns_copy(X->blocks->elem[ops->rownum[Q->idx[i]]])) == NULL) return NULL;
  return model;
}

zv_model* zv_hsmx2_within_mean(zv_model* model, zv_matrix* X, int type, int k, const zv_hsmx2_ops* ops, hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL)) return NULL;
  if (!unit_pattern_blocks(X, ops, Q, true)) return NULL;
  for (int i = 0; i < Q->nnz; ++i) Q->dd[i] = X->blocks->elem[ops->rownum[Q->idx[i]]];
  return derivative_blocks(model, X, type, k, Q);
}

zv_model* zv_hsmx2_within_pair_blocks(zv_model* model, zv_matrix* X, const zv_hsmx2_ops* ops, hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL)) return NULL;
  if (!RUK_CHECK(ops->cols != NULL && ops->rownum != NULL && ops->colnum != NULL)) return NULL;
  const zvs* R = ops->rows;
  const zvs* C = ops->cols;
  if (!RUK_CHECK(R->patmap->n == X->m && C->patmap->n == X->n)) return NULL;
  new_uidx(X, Q->nnz);
  if (!RUK_CHECK(X->uidx)) return NULL;
  // The capacity is only a hint to the map: half the block count.
  ruk_strmap* map = pair_map_new((std::uint32_t)(Q->nnz / 2), X->m, X->n);
  if (map == NULL) return NULL;
  bool ok = true;
  int lQ = 0;
  pair_numbers pair;
  // The first pass numbers each unit's pair of row and column patterns into uidx. Units not kept
  // in the row kind are skipped.
  for (int i = 0; i < ops->colkept->nv && ok; ++i) {
    const int u = ops->colkept->v[i];
    const int r = ops->rowkept->idx[u];
    if (r == -1) continue;
    ok = pair.put(map, ops->rownum[r], R->patterns[u], X->m, ops->colnum[i], C->patterns[u], X->n) &&
         RUK_CHECK(lQ < Q->nnz);
    if (ok) X->uidx[lQ++] = pair.index;
  }
  ok = ok && RUK_CHECK(lQ == Q->nnz);
  // The number of distinct pairs, including the zero pair, is known only after every unit has been
  // numbered, so X's pattern slots are resized here.
  ok = ok && zv_matrix_resize_patterns(X, (int)map->size) != NULL;
  lQ = 0;
  // The second pass visits the same units in the same order, so lQ lines up with the numbers
  // stored in uidx.
  for (int i = 0; i < ops->colkept->nv && ok; ++i) {
    const int u = ops->colkept->v[i];
    const int r = ops->rowkept->idx[u];
    if (r == -1) continue;
    int_vec* rk = keep_list(R, ops->rownum[r]);
    int_vec* ck = keep_list(C, ops->colnum[i]);
    ok = rk != NULL && ck != NULL && zv_matrix_add_pattern_block(X, X->uidx[lQ], rk, ck) != NULL;
    ++lQ;
  }
  ok = ok && RUK_CHECK(lQ == Q->nnz);
  // The map is destroyed on success and on failure alike.
  ruk_strmap_destroy(map, 1);
  return ok ? model : NULL;
}

zv_model* zv_hsmx2_within_regression(zv_model* model, zv_matrix* X, int level, int type, int k,
                                     const zv_hsmx2_ops* ops, hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL && X->uidx != NULL)) return NULL;
  const zv_node* L = model->levels->items[level];
  for (int b = 0; b < Q->nnz; ++b) {
    // uidx holds the pair numbers set by the pair-block step.
    const int s = X->uidx[b];
    if (!RUK_CHECK(s >= 0 && s < X->blocks->size && X->blocks->elem[s] != NULL)) return NULL;
    // Without definition variables, every unit borrows its pair's block.
    if (!has_defvars(X)) {
      Q->dd[b] = X->blocks->elem[s];
      continue;
    }
    const int r = data_row(L, ops->rowkept->v[Q->idx[b]]);
    // With definition variables, each unit gets its own block: the data is filled in and then
    // filtered by the keep lists of pair s.
    Q->dd[b] = zv_hsmx2_block_filter(X, model->levels, level, level, r, r, X->rowkeep[s], X->colkeep[s]);
    if (Q->dd[b] == NULL) return NULL;
  }
  return derivative_blocks(model, X, type, k, Q);
}

// ---------------------------------------------------------------------------
// Across-level steps

hsmx* zv_hsmx2_between_pattern(const zv_edge* ed, zv_matrix* X, int type, const zv_hsmx2_ops* ops) {
  if (!RUK_CHECK(ed != NULL && X != NULL && ops != NULL && ops->colkept != NULL)) return NULL;
  const ruk_stacks* map = ed->obsmap;
  // obsmap has one stack per parent unit, kept or not, so its size is colkept->n rather than the
  // kept count.
  if (!RUK_CHECK(map != NULL && map->nstacks == ops->colkept->n)) return NULL;
  const int m = ops->m;
  const int n = ops->n;
  int nz = 0;
  for (int j = 0; j < n; ++j) {
    const int pu = ops->colkept->v[j];
    // Only links whose child unit is kept in the row kind count toward nz.
    for (int s = 0; s < map->size[pu]; ++s) {
      const int cu = map->elem[pu][s];
      if (!RUK_CHECK(cu >= 0 && cu < ops->rowkept->n)) return NULL;
      if (ops->rowkept->idx[cu] != -1) ++nz;
    }
  }
  hsmx* Q = ruk_hsmx_new(m, n, nz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (Q == NULL) return NULL;
  int* Qp = Q->ptr;
  int lQ = 0;
  for (int j = 0; j < n; ++j) {
    const int pu = ops->colkept->v[j];
    for (int s = 0; s < map->size[pu]; ++s) {
      // rowkept->idx turns a child unit into its kept row; children that are not kept are skipped.
      const int r = ops->rowkept->idx[map->elem[pu][s]];
      if (r != -1) Q->idx[lQ++] = r;
    }
    Qp[j + 1] = lQ;
  }
  if (!RUK_CHECK(lQ == nz) || !RUK_CHECK(Qp[n] == Q->nnz)) return ruk_hsmx_free(Q);
  // Ownership: definition variables make per-unit copies, covariance blocks are always borrowed,
  // and Cholesky blocks are always owned copies.
  bool owns = has_defvars(X);
  if (zv_type_is_covariance(type)) owns = false;
  if (zv_type_is_cholesky(type)) owns = true;
  if (!owns) Q->matinfo |= HSM_OWNERSHIP_OTHER;
  return Q;
}

zv_model* zv_hsmx2_between_values(zv_model* model, zv_matrix* X, int p, int c, int type, int k,
                                  const zv_hsmx2_ops* ops, hsmx* Q) {
  if (!RUK_CHECK(model != NULL && X != NULL && ops != NULL && Q != NULL)) return NULL;
  if (!RUK_CHECK(ops->cols != NULL && ops->rownum != NULL && ops->colnum != NULL)) return NULL;
  const zvs* R = ops->rows;
  const zvs* C = ops->cols;
  if (!RUK_CHECK(R->patmap->n == X->m && C->patmap->n == X->n)) return NULL;
  const zv_node* Pl = model->levels->items[p];
  const zv_node* Cl = model->levels->items[c];
  // Covariance and Cholesky blocks never take unit data here, even when definition variables are
  // present.
  const bool own_data = has_defvars(X) && !zv_type_is_covariance_or_cholesky(type);
  const long long cells = (long long)X->m * X->n;
  // The capacity is only a hint to the map: the larger of the block's cell count and the number of
  // links.
  ruk_strmap* map = pair_map_new((std::uint32_t)std::max(cells, (long long)Q->nnz), X->m, X->n);
  if (map == NULL) return NULL;
  new_uidx(X, Q->nnz);
  bool ok = RUK_CHECK(X->uidx);
  pair_numbers pair;
  for (int j = 0; j < Q->n && ok; ++j) {
    const int pr = ops->colkept->v[j];
    const char* cpat = C->patterns[pr];
    int_vec* ck = keep_list(C, ops->colnum[j]);
    ok = ck != NULL;
    for (int e = Q->ptr[j]; e < Q->ptr[j + 1] && ok; ++e) {
      const int r = Q->idx[e];
      int_vec* rk = keep_list(R, ops->rownum[r]);
      const int cr = ops->rowkept->v[r];
      // The child's pattern is read through its unit number cr, and the parent's through pr.
      ok = rk != NULL && pair.put(map, ops->rownum[r], R->patterns[cr], X->m, ops->colnum[j], cpat, X->n);
      if (!ok) break;
      X->uidx[e] = pair.index;
      if (own_data) {
        // With unit data, each link gets its own block, filled from the child's and the parent's
        // data rows and filtered by both keep lists.
        dns* d0 = zv_hsmx2_block_filter(X, model->levels, p, c, data_row(Cl, cr), data_row(Pl, pr), rk, ck);
        ok = RUK_CHECK(d0);
        Q->dd[e] = d0;
      }
    }
  }
  // Once every link is numbered, X gets one slot per distinct pair. The second pass then adds each
  // pair's block and points each link at it.
  ok = ok && zv_matrix_resize_patterns(X, (int)map->size) != NULL;
  for (int j = 0; j < Q->n && ok; ++j) {
    int_vec* ck = keep_list(C, ops->colnum[j]);
    ok = ck != NULL;
    for (int lQ = Q->ptr[j]; lQ < Q->ptr[j + 1] && ok; ++lQ) {
      const int r = Q->idx[lQ];
      int_vec* rk = keep_list(R, ops->rownum[r]);
      const int idx = X->uidx[lQ];
      ok = rk != NULL && zv_matrix_add_pattern_block(X, idx, rk, ck) != NULL;
      if (!ok || own_data) continue;
      dns* block = X->blocks->elem[idx];
      // Cholesky blocks are copied because between_pattern marks them as owned by Q.
      if (zv_type_is_cholesky(type)) ok = (block = ruk_dns_copy(block)) != NULL;
      Q->dd[lQ] = block;
    }
  }
  ruk_strmap_destroy(map, 1);
  if (!ok) return NULL;
  return derivative_blocks(model, X, type, k, Q);
}

// Each kept parent unit is linked to the same unit as a row when that unit is kept in the row
// kind. Example: colkept v = {0,2} with rowkept idx[0] = 0 and idx[2] = -1 gives nz = 1, so only
// unit 0 gets a block.
hsmx* zv_hsmx2_between_pattern_same(zv_matrix* X, int type, const zv_hsmx2_ops* ops) {
  if (!RUK_CHECK(X != NULL && ops != NULL && ops->rowkept != NULL && ops->colkept != NULL)) return NULL;
  const int m = ops->m;
  const int n = ops->n;
  int nz = 0;
  for (int j = 0; j < n; ++j) {
    const int u = ops->colkept->v[j];
    if (u < ops->rowkept->n && ops->rowkept->idx[u] != -1) ++nz;
  }
  hsmx* Q = ruk_hsmx_new(m, n, nz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (Q == NULL) return NULL;
  int* Qp = Q->ptr;
  int lQ = 0;
  for (int j = 0; j < n; ++j) {
    const int u = ops->colkept->v[j];
    if (u < ops->rowkept->n && ops->rowkept->idx[u] != -1) Q->idx[lQ++] = ops->rowkept->idx[u];
    Qp[j + 1] = lQ;
  }
  if (!RUK_CHECK(lQ == nz) || !RUK_CHECK(Qp[n] == Q->nnz)) return ruk_hsmx_free(Q);
  // Only Cholesky blocks are owned here; all others are borrowed.
  if (!zv_type_is_cholesky(type)) Q->matinfo |= HSM_OWNERSHIP_OTHER;
  return Q;
}
