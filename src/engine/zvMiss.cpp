// Missing-data patterns: the records per level and kind, the forward sweep
// that spreads missingness along the model's links, the pattern numbering
// and the keep lists the numeric pass builds its unit blocks from.
#include "zvMiss.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_trtrs.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvMiss_internal.h"
#include "zvPrint.h"

// A level without ids has no kind at all. Otherwise y and x need data and latent variables need a
// non-zero count. An unknown kind gives false.
bool zv_miss_level_has(const zv_node* L, int kind) {
  if (L == NULL || L->ids == NULL) return false;
  if (kind == MISSY) return L->y != NULL;
  if (kind == MISSE) return L->neta != 0;
  if (kind == MISSX) return L->x != NULL;
  return false;
}

// Maps a kind to the type slot of its indicator in miss_hsmx. Any kind other than MISSY and MISSE
// maps to x.
int zv_miss_kind_slot(int kind) { return kind == MISSY ? zvxY : kind == MISSE ? zvxETA : zvxX; }

// Number of variables of the kind, which is also the bit width of its patterns.
static int kind_width(const zv_node* L, int kind) {
  if (kind == MISSY) return L->y ? L->y->n : 0;
  if (kind == MISSE) return L->neta;
  return L->x ? L->x->n : 0;
}

// The order is required. Records come first because pattern numbering writes into them.
// Propagation fills the indicators that patterns_from_indicators reads. Keep lists come last
// because they are indexed by the patterns the maps hold by then. Any failure returns NULL, and
// earlier steps' results stay in place.
zv_model* zv_model_missing_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  zv_nodes* N = model->levels;
  for (int l = 0; l < N->count; ++l)
    for (int kind = MISSY; kind <= MISSX; ++kind)
      if (zv_miss_level_has(N->items[l], kind) && zv_miss_new(N->items[l], kind) == NULL) return NULL;
  model = zv_model_missing_propagate(model);
  if (!RUK_CHECK(model)) return NULL;
  model = zv_miss_patterns_from_indicators(model);
  if (!RUK_CHECK(model)) return NULL;
  if (zv_model_missing_indicators(model) != 0) return NULL;
  for (int l = 0; l < N->count; ++l)
    for (int kind = MISSY; kind <= MISSX; ++kind)
      if (N->items[l]->miss[kind] != NULL && zv_miss_keepvars(N->items[l], kind) == NULL) return NULL;
  return model;
}

zv_node* zv_miss_new(zv_node* level, int kind) {
  if (!RUK_CHECK(level != NULL && level->ids != NULL)) return NULL;
  if (zv_kind_index(kind) < 0) return NULL;
  const int n = kind_width(level, kind);
  const int nobs = level->ids->m;
  zvs* ms = (zvs*)ruk_calloc(1, sizeof(zvs));
  if (ms == NULL) return NULL;
  ms->nobs = nobs;
  ms->kind = kind;
  // At least one pointer is allocated, so a level with no units still gets a non-NULL array.
  ms->patterns = (char**)ruk_calloc(nobs > 0 ? (std::size_t)nobs : 1, sizeof(char*));
  if (ms->patterns == NULL) {
    free(ms);
    return NULL;
  }
  // Every unit's bit array in one block: a large level has a unit per
  // observation, and an allocation each would cost more than the bits.
  const std::size_t stride = (std::size_t)(n + 7) / 8 + 1;
  // Example: 10 variables take 2 bytes of bits plus one spare byte, so each unit gets 3 bytes and
  // unit i's array starts at i*3. The zeroed block starts every unit with no bit set.
  char* bits = nobs > 0 ? (char*)ruk_calloc((std::size_t)nobs, stride) : NULL;
  if (nobs > 0 && bits == NULL) {
    zv_miss_free(ms);
    return NULL;
  }
  for (int i = 0; i < nobs; ++i) ms->patterns[i] = bits + (std::size_t)i * stride;
  ms->patmap = zv_miss_pattern_map_new(n);
  if (ms->patmap == NULL) {  // reported by the map's maker
    zv_miss_free(ms);
    return NULL;
  }
  ms->kept = ruk_bi_new(nobs);
  if (ms->kept == NULL) {
    zv_printf("Failed to create new zvs\n");
    zv_miss_free(ms);
    return NULL;
  }
  // The new record is complete before it replaces the old one. A failure above therefore leaves
  // the level's previous record in place, while success frees it.
  zv_miss_free(level->miss[kind]);
  level->miss[kind] = ms;
  return level;
}

void zv_miss_free(zvs* ms) {
  if (ms == NULL) return;
  // patterns[0] is the start of the shared bit block, so this single free releases every unit's
  // bits. No unit's array may be freed on its own.
  if (ms->patterns != NULL && ms->nobs > 0) free(ms->patterns[0]);  // the block of all units' bits
  free(ms->patterns);
  for (int k = 0; ms->keepvars != NULL && k < ms->nunique; ++k) ruk_int_vec_free(ms->keepvars[k]);
  free(ms->keepvars);
  ruk_bi_free(ms->kept);
  ruk_pattern_map_free(ms->patmap, 1);
  free(ms);
}

// Creates the 13-slot array on first use.
static bool miss_array(zv_model* model) {
  // Slots are indexed by type code and stay NULL until filled.
  if (model->miss_hsmx != NULL) return true;
  model->miss_hsmx = (hsmx**)ruk_calloc(ZV_NTYPES, sizeof(hsmx*));
  return model->miss_hsmx != NULL;
}

static void put_slot(zv_model* model, int type, hsmx* Q) {
  // Any indicator already in the slot is freed, so each slot owns one matrix at a time.
  ruk_hsmx_free(model->miss_hsmx[type]);
  model->miss_hsmx[type] = Q;
}

// Builds the y or x missingness indicator: a copy of the type's data in which each entry becomes
// 1.0 for NaN and 0.0 otherwise. For example, a unit block {2.5, NaN, 0} becomes {0, 1, 0}. Every
// block must have one column; on any failure the copy is dropped and the slot keeps its old
// contents.
zv_model* zv_miss_indicator_new(zv_model* model, int type) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL)) return NULL;
  if (!RUK_CHECK(type == zvxY || type == zvxX)) return NULL;
  if (!RUK_CHECK(model->type_hsmx[type] != NULL) || !miss_array(model)) return NULL;
  hsmx* D_ = ruk_hsmx_copy(model->type_hsmx[type]);
  if (!RUK_CHECK(D_)) return NULL;
  bool ok = true;
  bool shaped = zv_miss_each_block(D_, [&](dns* dd_) {
    if (!ok || !RUK_CHECK(dd_->n == 1)) {
      ok = false;
      return;
    }
    for (int r = 0; r < dd_->m; ++r) dd_->d[r] = std::isnan(dd_->d[r]) ? 1.0 : 0.0;
  });
  if (!ok || !shaped) {
    ruk_hsmx_free(D_);
    return NULL;
  }
  put_slot(model, type, D_);
  return model;
}

// Position of the level's element in a one-column indicator of the kind.
static int element_of_level(const zv_nodes* N, int level, int kind) {
  // Indicator elements exist only for levels that have the kind, in level order. If levels 0 and 2
  // have y and level 1 has none, level 2's element is 1.
  int k = 0;
  for (int l = 0; l < level; ++l)
    if (zv_miss_level_has(N->items[l], kind)) ++k;
  return k;
}

// The block of unit u in a one-column level element, or NULL. Such an
// element usually holds every unit in order, unit u at position u.
static dns* unit_block(const hsmx* E, int u) {
  if (E == NULL || !IS_ELEMENT_TYPE_BLOCK(E->matinfo) || E->n < 1) return NULL;
  // Fast path when position u holds unit u. Otherwise the blocks of the first column are scanned
  // by unit index; no other column is searched.
  if (u >= 0 && u < E->ptr[1] - E->ptr[0] && E->idx[E->ptr[0] + u] == u) return E->dd[E->ptr[0] + u];
  for (int b = E->ptr[0]; b < E->ptr[1]; ++b)
    if (E->idx[b] == u) return E->dd[b];
  return NULL;
}

// A definition variable with no data for a unit makes the cell's row variable
// missing for that unit in the target indicator.
static bool mark_defvar_rows(zv_model* model, const zv_matrix* X, const hsmx* Rh_, int c, int type) {
  // Rows of lambda and kappa are y variables, and rows of beta and gamma are latent ones. The flag
  // therefore goes into that kind's indicator, at the child level c.
  const int kind = (type == zvxLAMBDA || type == zvxKAPPA) ? MISSY : MISSE;
  hsmx* target = model->miss_hsmx[zv_miss_kind_slot(kind)];
  if (!RUK_CHECK(target != NULL)) return false;
  const int k = element_of_level(model->levels, c, kind);
  if (!RUK_CHECK(k < target->nnz)) return false;
  const hsmx* T = target->h[k];
  for (int j = 0; j < Rh_->n; ++j)
    for (int b = Rh_->ptr[j]; b < Rh_->ptr[j + 1]; ++b) {
      const dns* Rd = Rh_->dd[b];
      for (int d = 0; d < X->defvars->count; ++d) {
        const int cell = X->defvars->cell[d];
        // Rd is the unit's own copy of the matrix, so a NaN in a definition-variable cell means
        // the unit lacks that datum.
        if (!std::isnan(Rd->d[cell])) continue;
        dns* U = unit_block(T, Rh_->idx[b]);
        // Cells are column-major, so the row is cell % m. In a 4-row matrix, cell 6 is row 2, and
        // row 2 of that unit's indicator is set to 1.
        if (!RUK_CHECK(U != NULL && cell % X->m < U->m)) return false;
        U->d[cell % X->m] = 1.0;
      }
    }
  return true;
}

// Link weights: 1 for every free, definition-variable or fixed non-zero cell,
// 0 for a fixed zero, so that no sum of links can cancel.
static void set_link_weights(const zv_matrix* X, dns* Rd) {
  const int cells = X->m * X->n;
  for (int cell = 0; cell < cells; ++cell) {
    const double v = Rd->d[cell];
    // A free cell or a fixed cell holding 0.5 weighs 1, and a fixed 0 weighs 0. NaN != 0.0 holds,
    // so a NaN cell also weighs 1.
    Rd->d[cell] = (X->pattern != NULL && X->pattern->vals[cell] != 0) || v != 0.0 ? 1.0 : 0.0;
  }
  // Definition-variable cells weigh 1 even where the pattern is fixed and the value is 0.
  for (int d = 0; X->defvars != NULL && d < X->defvars->count; ++d) Rd->d[X->defvars->cell[d]] = 1.0;
}

zv_model* zv_miss_indicator_type(zv_model* model, int type) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL && model->edges != NULL)) return NULL;
  if (!RUK_CHECK(type == zvxLAMBDA || type == zvxBETA || type == zvxKAPPA || type == zvxGAMMA)) return NULL;
  if (!RUK_CHECK(model->type_hsmx[type] != NULL) || !miss_array(model)) return NULL;
  hsmx* R = ruk_hsmx_copy(model->type_hsmx[type]);
  if (R == NULL) return NULL;
  const zv_edges* G = model->edges;
  int k = 0;
  // Edges are walked in row order, and k counts only edges carrying the type, so it stays aligned
  // with the elements of R. An element missing for such an edge frees the copy and fails.
  for (int p = 0; p < G->m; ++p)
    for (int e = G->rowptr[p]; e < G->rowptr[p + 1]; ++e) {
      const zv_edge* ed = G->items[e];
      const zv_matrix* X = ed != NULL && ed->matrices != NULL ? ed->matrices[type] : NULL;
      if (X == NULL) continue;
      hsmx* Rh_ = k < R->nnz ? R->h[k] : NULL;
      ++k;
      if (!RUK_CHECK(Rh_)) return ruk_hsmx_free(R), nullptr;
      const bool defvars = X->defvars != NULL && X->defvars->count > 0;
      // Definition-variable rows must be marked before the weights are set, because
      // set_link_weights overwrites the NaN cells that mark_defvar_rows reads.
      if (defvars && !mark_defvar_rows(model, X, Rh_, G->colind[e], type)) return ruk_hsmx_free(R), nullptr;
      for (int b = 0; b < Rh_->nnz; ++b) {
        dns* Rd = Rh_->dd[b];
        if (!RUK_CHECK(Rd)) return ruk_hsmx_free(R), nullptr;
        set_link_weights(X, Rd);
      }
    }
  put_slot(model, type, R);
  return model;
}

// eta := (I - B)^-1 eta over the latent links.
static bool forward_beta(zv_model* model) {
  hsmx** M = model->miss_hsmx;
  // The identity is built on psi's structure, latent by latent like beta.
  hsmx* I = ruk_hsmx_I(model->type_hsmx[zvxPSI]);
  if (I == NULL) return false;
  hsmx* W = ruk_hsmx_ceqimb(I, M[zvxBETA]);
  ruk_hsmx_free(I);
  if (W == NULL) return false;
  // trtrs is a triangular solve, so W * eta' = eta is solved directly, without forming an inverse.
  hsmx* eta = ruk_hsmx_trtrs(W, M[zvxETA]);
  ruk_hsmx_free(W);
  if (eta == NULL) return false;
  put_slot(model, zvxETA, eta);
  return true;
}

// Spreads missingness forward along the links. Each gemm call uses 1.0, 1.0, so it adds into its
// target instead of replacing it. The order matters: gamma adds x into eta before beta spreads eta
// among the latents, and lambda reads eta after both. A missing x thus reaches y through gamma,
// beta and lambda, and through kappa directly.
zv_model* zv_model_missing_propagate(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->type_hsmx != NULL)) return NULL;
  hsmx** T = model->type_hsmx;
  if (!miss_array(model)) return NULL;
  // The eta indicator starts as a copy of the model's eta matrix, before anything is added into
  // it.
  if (T[zvxETA] != NULL) {
    hsmx* eta = ruk_hsmx_copy(T[zvxETA]);
    if (eta == NULL) return NULL;
    put_slot(model, zvxETA, eta);
  }
  if (T[zvxY] != NULL && zv_miss_indicator_new(model, zvxY) == NULL) return NULL;
  if (T[zvxX] != NULL && zv_miss_indicator_new(model, zvxX) == NULL) return NULL;
  hsmx** M = model->miss_hsmx;
  if (T[zvxGAMMA] != NULL) {
    if (zv_miss_indicator_type(model, zvxGAMMA) == NULL) return NULL;
    const int r = ruk_hsmx_gemm_numeric(M[zvxGAMMA], M[zvxX], M[zvxETA], 0, 0, 1.0, 1.0);
    if (!RUK_CHECK(!r)) return NULL;
  }
  if (T[zvxBETA] != NULL) {
    if (zv_miss_indicator_type(model, zvxBETA) == NULL) return NULL;
    if (!forward_beta(model)) return NULL;
  }
  if (T[zvxKAPPA] != NULL) {
    if (zv_miss_indicator_type(model, zvxKAPPA) == NULL) return NULL;
    if (ruk_hsmx_gemm_numeric(M[zvxKAPPA], M[zvxX], M[zvxY], 0, 0, 1.0, 1.0) != 0) return NULL;
  }
  if (T[zvxLAMBDA] != NULL) {
    if (zv_miss_indicator_type(model, zvxLAMBDA) == NULL) return NULL;
    if (ruk_hsmx_gemm_numeric(M[zvxLAMBDA], M[zvxETA], M[zvxY], 0, 0, 1.0, 1.0) != 0) return NULL;
  }
  return model;
}

zv_node* zv_miss_patterns(zv_node* level, const hsmx* Q, int kind) {
  if (!RUK_CHECK(level != NULL && Q != NULL)) return NULL;
  if (zv_kind_index(kind) < 0) return NULL;
  zvs* ms = level->miss[kind];
  if (!RUK_CHECK(ms != NULL)) return NULL;
  // Q must be block-typed, with exactly one block per unit.
  if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(Q->matinfo) && Q->nnz == ms->nobs)) return NULL;
  for (int i = 0; i < ms->nobs; ++i) {
    const dns* B = Q->dd[i];
    // block i must be unit i's, with one entry per variable of the kind
    if (!RUK_CHECK(Q->idx[i] == i && B != NULL && B->m == ms->patmap->n)) return NULL;
    char* bits = ms->patterns[i];
    for (int j = 0; j < B->m; ++j)
      if (B->d[j] != 0.0 || std::isnan(B->d[j])) bits[j >> 3] = (char)(bits[j >> 3] | (1 << (j & 7)));
    int ret = 0, index = 0;
    // The pattern is added to the map; ret of -1 is a failure. The index is not used here, because
    // zv_miss_keepvars looks each pattern up again.
    ruk_pattern_put(ms->patmap->map, bits, B->m, &ret, &index);
    if (ret == -1) return NULL;
  }
  return level;
}

zv_model* zv_miss_patterns_from_indicators(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && model->miss_hsmx != NULL)) return NULL;
  // Per kind, next counts the levels with that kind seen so far. This follows the element order of
  // the indicators, as element_of_level does.
  int next[3] = {0, 0, 0};
  for (int l = 0; l < model->levels->count; ++l) {
    zv_node* nd = model->levels->items[l];
    for (int kind = MISSY; kind <= MISSX; ++kind) {
      if (!zv_miss_level_has(nd, kind)) continue;
      const hsmx* S = model->miss_hsmx[zv_miss_kind_slot(kind)];
      const hsmx* temp = S != NULL && next[kind] < S->nnz ? S->h[next[kind]] : NULL;
      ++next[kind];
      if (!RUK_CHECK(temp)) return NULL;
      if (kind == MISSE && !RUK_CHECK(nd->miss[MISSE])) return NULL;
      if (zv_miss_patterns(nd, temp, kind) == NULL) return NULL;
    }
  }
  return model;
}

// Rebuilds one keep list per pattern in the map, at the map's own index. Each list is computed
// from the first unit with that pattern and shared by the rest. A stored pattern that no unit has
// keeps a NULL list.
zv_node* zv_miss_keepvars(zv_node* level, int kind) {
  if (!RUK_CHECK(level != NULL) || zv_kind_index(kind) < 0) return NULL;
  zvs* ms = level->miss[kind];
  if (!RUK_CHECK(ms)) return NULL;
  for (int k = 0; ms->keepvars != NULL && k < ms->nunique; ++k) ruk_int_vec_free(ms->keepvars[k]);
  free(ms->keepvars);
  // The map size counts every stored pattern, including the one zv_miss_pattern_map_new puts in
  // first.
  ms->nunique = ms->patmap->map->size;
  ms->keepvars = (int_vec**)ruk_calloc(ms->nunique > 0 ? (std::size_t)ms->nunique : 1, sizeof(int_vec*));
  if (ms->keepvars == NULL) {
    ms->nunique = 0;
    return NULL;
  }
  const int n = ms->patmap->n;
  // kept is cleared before being filled, so a rebuild does not carry over bits from an earlier
  // call.
  std::memset(ms->kept->bits, 0, ((std::size_t)ms->nobs + 7) / 8);
  for (int i = 0; i < ms->nobs; ++i) {
    const int idx = ruk_pattern_get(ms->patmap->map, ms->patterns[i], n);
    if (!RUK_CHECK(idx >= 0 && idx < ms->nunique)) return NULL;
    if (ms->keepvars[idx] == NULL) {
      ms->keepvars[idx] = ruk_bits_which(ms->patterns[i], n, 0);
      if (!RUK_CHECK(ms->keepvars[idx])) return NULL;
    }
    // A unit whose pattern keeps no variable stays out of kept.
    if (ms->keepvars[idx]->len > 0) ms->kept->bits[i >> 3] = (char)(ms->kept->bits[i >> 3] | (1 << (i & 7)));
  }
  if (ruk_bi_build(ms->kept, 1) == NULL) return NULL;
  return level;
}

// Valid kinds are their own indices. Anything else prints an error and gives -1.
int zv_kind_index(int kind) {
  if (kind >= MISSY && kind <= MISSX) return kind;
  zv_printf("ERROR: Unrecognized matrix type\n");
  return -1;
}

// The map starts holding a pattern of n bits with none set, sized like a unit's array in
// zv_miss_new. A negative n or any failure gives NULL after the message.
ruk_pattern_map* zv_miss_pattern_map_new(int n) {
  ruk_pattern_map* p = n >= 0 ? ruk_pattern_map_new((std::uint32_t)n) : NULL;
  if (p != NULL) {
    std::vector<char> zeros((std::size_t)(n + 7) / 8 + 1, 0);
    int ret = 0, index = 0;
    ruk_pattern_put(p->map, zeros.data(), n, &ret, &index);
    if (ret == -1) p = ruk_pattern_map_free(p, 1);
  }
  if (p == NULL) zv_printf("Failed to create new zvs\n");
  return p;
}

// Failures of single levels are not reported or passed on here.
void zv_model_miss_keepvars(zv_nodes* levels) {
  for (int l = 0; levels != NULL && l < levels->count; ++l)
    for (int kind = MISSY; kind <= MISSX; ++kind)
      if (levels->items[l]->miss[kind] != NULL) zv_miss_keepvars(levels->items[l], kind);
}

// Each pointer is cleared after freeing, so a second call or a later zv_miss_new finds NULL rather
// than a freed record.
void zv_model_miss_free(zv_nodes* levels) {
  for (int l = 0; levels != NULL && l < levels->count; ++l)
    for (int kind = MISSY; kind <= MISSX; ++kind) {
      zv_miss_free(levels->items[l]->miss[kind]);
      levels->items[l]->miss[kind] = NULL;
    }
}

void zv_miss_print(const zvs* ms) {
  if (!RUK_CHECK(ms != NULL)) return;
  const int n = ms->patmap->n;
  zv_printf("Printing zvs\n");
  zv_printf("Number of unique missing patterns %d\n", ms->nunique);
  zv_printf("Printing pattern for each observation\n");
  for (int i = 0; i < ms->nobs; ++i) {
    zv_printf("\ti: %d, pattern:\n", i);
    zv_print_bit_array(ms->patterns[i], n);
    const int idx = ruk_pattern_get(ms->patmap->map, ms->patterns[i], n);
    zv_printf("\t\tStored at index: %d\n", idx);
    // A unit's keep list is printed only when one exists at its pattern's index.
    if (ms->keepvars != NULL && idx >= 0 && idx < ms->nunique && ms->keepvars[idx] != NULL) {
      zv_printf("\t\tKeeping variables\n");
      zv_print_int_vec(ms->keepvars[idx]);
    }
  }
  zv_printf("Printing kept obs:\n");
  zv_print_bit_index(ms->kept);
}

void zvsPrint(const zv_nodes* levels) {
  if (!RUK_CHECK(levels != NULL)) return;
  zv_printf("\n");
  zv_printf("MISSING: zvsPrint()\n");
  for (int kind = MISSY; kind <= MISSX; ++kind) {
    zv_printf("****Printing missing type: %d\n", kind);
    zv_printf("\n");
    for (int l = 0; l < levels->count; ++l) {
      const zv_node* L = levels->items[l];
      if (L->miss[kind] == NULL) continue;
      zv_printf("\tLevel: `%s`\n", L->name);
      zv_miss_print(L->miss[kind]);
    }
  }
}

const char* zv_kind_name(int kind) {
  // Names follow the kind order Y, E, X. An invalid kind prints the error from zv_kind_index and
  // gives NULL.
  static const char* const names[] = {"Y", "E", "X"};
  if (zv_kind_index(kind) < 0) return NULL;
  return names[kind];
}
