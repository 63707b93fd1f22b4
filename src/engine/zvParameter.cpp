// The parameter table: entries for every model-matrix cell grouped by label,
// the optimizer's vector with its bounds, the push of that vector into the
// matrices and the gradient summed per parameter.
#include "zvParameter.h"

#include <cstdlib>
#include <cstring>

#include "ruk_stack.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvCov.h"
#include "zvMatrix.h"
#include "zvPrint.h"

// The label reserved for the interval search. zv_parm_add_px inserts it after every matrix cell,
// and zv_parm_add_matrix refuses any cell that carries it.
const char* const zv_px_label = "__px__";

static const int kMapBuckets = 1024;
static const int kGroupRoom = 50;
static const int kGroupCapacity = 3;

// A group's position in Pt->groups equals the value the label map holds for its label.
// zv_parm_insert checks this, and zv_parm_remove_cell keeps it true.
static ruk_array* group_at(const zv_parm_table* Pt, int g) { return (ruk_array*)Pt->groups->elem[g]; }
static zv_parm_entry* entry_at(const ruk_array* a, int k) { return (zv_parm_entry*)a->elem[k]; }
// Returns 0 until zv_parm_x_build has created the group stack.
static int table_nx(const zv_parm_table* Pt) { return Pt->xgroups ? Pt->xgroups->size : 0; }

// A push that fails may still have stored the element (only the growth
// failed): take it back, so the caller keeps sole ownership.
static bool push_or_undo(ruk_array* l, void* p) {
  const int before = l->size;
  if (ruk_array_push(l, p) != NULL) return true;
  if (l->size > before) l->elem[--l->size] = NULL;
  return false;
}

// True for a matrix whose pnum equals its cnum. Only such matrices get the upper-triangle walk and
// the diagonal bounds below.
static bool is_within(const zv_matrix* M) { return M->pnum == M->cnum; }
// A user-defined entry has no cell and reports zvxNONE.
static int cell_type(const zv_parm_entry* p) { return p->cell ? p->cell->matrix->type : zvxNONE; }

// Free for the optimizer: a free entry that is not computed.
static bool is_free_entry(const zv_parm_entry* p) { return p->isFree == 1 && p->isComputed == 0; }

// The pattern entry of a matrix cell; a user entry's free flag.
static int pattern_of(const zv_parm_entry* p) {
  // A cell entry reads the matrix pattern; a user entry falls back to its own free flag. Both
  // compare as 0 or 1.
  if (p->cell == NULL) return p->isFree != 0;
  const zv_matrix* M = p->cell->matrix;
  return M->pattern->vals[p->cell->index] != 0;
}

// ---------------------------------------------------------------------------
// The label map keeps the scheme's buckets: two flag bits per bucket, 0 live.
static bool bucket_live(const ruk_strmap* m, std::uint32_t i) {
  // For bucket 17, the test reads flags[1] shifted right by 2 and checks that bits 2 and 3 are
  // both clear.
  return ((m->flags[i >> 4] >> ((i & 0xfU) << 1)) & 3U) == 0;
}

// Scans every bucket in order and returns the bucket index, not the group index. The result is -1
// when the map is NULL or the key is absent.
static int bucket_of(const ruk_strmap* m, const char* key) {
  for (std::uint32_t i = 0; m != NULL && i < m->n_buckets; ++i)
    if (bucket_live(m, i) && std::strcmp(m->keys[i], key) == 0) return (int)i;
  return -1;
}

// ---------------------------------------------------------------------------
// Build

zv_model* zv_parm_table_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL)) return NULL;
  if (!RUK_CHECK(model->Pt == NULL)) return NULL;
  zv_parm_table* Pt = zv_parm_table_new();
  if (Pt == NULL) return NULL;
  model->Pt = Pt;
  if (zv_parm_add_model(model) == NULL) return NULL;
  if (zv_parm_add_px(model) == NULL) return NULL;
  // The three lists are: free non-computed entries of any origin, free non-computed matrix cells
  // only, and computed entries whatever their free flag.
  Pt->free_entries = zv_parm_filter(Pt, 1, 0, -1);
  Pt->free_matrix_entries = zv_parm_filter(Pt, 1, 0, 0);
  Pt->computed_entries = zv_parm_filter(Pt, -1, 1, -1);
  if (Pt->free_entries == NULL || Pt->free_matrix_entries == NULL || Pt->computed_entries == NULL) return NULL;
  if (zv_parm_x_build(Pt) == NULL) return NULL;
  if (zv_parm_computed_link(Pt) != 0) return NULL;
  return model;
}

zv_parm_table* zv_parm_table_new() {
  zv_parm_table* Pt = (zv_parm_table*)ruk_calloc(1, sizeof(zv_parm_table));
  if (Pt == NULL) return NULL;
  Pt->labelmap = ruk_strmap_new(kMapBuckets);
  Pt->groups = ruk_array_new(kGroupRoom);
  if (Pt->labelmap == NULL || Pt->groups == NULL) {
    zv_parm_table_free(Pt);
    return NULL;
  }
  return Pt;
}

// Walks the edges in row order through rowptr, then the matrix types of each edge. Groups are
// therefore numbered by the first appearance of each label in this walk.
zv_parm_table* zv_parm_add_model(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL && model->Pt != NULL)) return NULL;
  const zv_edges* E = model->edges;
  for (int r = 0; r < E->m; ++r)
    for (int e = E->rowptr[r]; e < E->rowptr[r + 1]; ++e) {
      zv_edge* ed = E->items[e];
      if (ed == NULL) continue;
      for (int t = 0; t < ZV_NTYPES; ++t)
        if (ed->matrices[t] != NULL && zv_parm_add_matrix(model->Pt, ed->matrices[t]) == NULL) return NULL;
    }
  return model->Pt;
}

zv_parm_table* zv_parm_add_matrix(zv_parm_table* Pt, zv_matrix* M) {
  if (!RUK_CHECK(Pt != NULL && M != NULL)) return NULL;
  // In a covariance matrix whose pnum equals its cnum only the upper triangle is entered, so a 3 x
  // 3 matrix gives 6 entries instead of 9.
  const bool upper = is_within(M) && zv_type_is_covariance(M->type);
  for (int k = 0; k < M->n; ++k)
    for (int r = 0; r < M->m && (!upper || r <= k); ++r) {
      zv_parm_entry* p = zv_parm_entry_from_cell(M, r, k);
      if (p == NULL) return NULL;
      // The interval search's parameter must stay the last group.
      if (std::strcmp(p->label, zv_px_label) == 0) {
        zv_printf("The label `%s` is reserved; please choose another label.\n", zv_px_label);
        zv_parm_entry_free(p);
        return NULL;
      }
      if (zv_parm_insert(Pt, p) == NULL) {
        zv_parm_entry_free(p);
        return NULL;
      }
    }
  return Pt;
}

// Start, bounds, estimate and interval fields point into the matrix's own arrays at the
// column-major index, so the entry does not own them. Covariance cells become computed, pattern-0
// cells fixed, and the others free with xindex -2 until X exists. The bounds are written into the
// matrix's arrays, replacing what was stored there.
zv_parm_entry* zv_parm_entry_from_cell(zv_matrix* M, int row, int col) {
  if (!RUK_CHECK(M != NULL && row >= 0 && row < M->m && col >= 0 && col < M->n)) return NULL;
  const int index = row + col * M->m;
  if (!RUK_CHECK(M->labels != NULL && M->labels->strings[index] != NULL)) return NULL;
  zv_parm_entry* p = (zv_parm_entry*)ruk_calloc(1, sizeof(zv_parm_entry));
  if (p == NULL) return NULL;
  p->cell = zv_cell_new(M, row, col);
  p->label = ruk_strdup(M->labels->strings[index]);
  if (p->cell == NULL || p->label == NULL) {
    zv_parm_entry_free(p);
    return NULL;
  }
  p->start = M->start->d + index;
  p->lbound = M->lbound->d + index;
  p->ubound = M->ubound->d + index;
  p->estimate = M->estimate->d + index;
  p->lci = M->lci->d + index;
  p->uci = M->uci->d + index;
  const int type = M->type;
  const int pattern = M->pattern->vals[index] != 0;
  p->isComputed = zv_type_is_covariance(type) ? 1 : 0;
  if (p->isComputed) {
    p->isFree = 1;
    p->isFixedComputed = pattern ? 0 : 1;
    p->x = p->cell->value;
    p->xindex = -1;
  } else if (!pattern) {
    p->isFree = 0;
    p->x = p->cell->value;
    p->xindex = -1;
    // Marked only for a fixed cell whose label contains a dot, in a matrix that has at least one
    // definition variable.
    p->isDefvar = M->defvars != NULL && M->defvars->count > 0 && std::strchr(p->label, '.') != NULL;
  } else {
    p->isFree = 1;
    p->x = NULL;
    p->xindex = -2;
  }
  const bool diagonal = row == col && is_within(M);
  double lower = -1e10;
  // Diagonals of pnum-equals-cnum matrices get a floor: 0.01 for Cholesky types and 0.001 for
  // covariance types. Every other cell gets -1e10.
  if (diagonal && zv_type_is_cholesky(type)) lower = 0.01;
  if (diagonal && zv_type_is_covariance(type)) lower = 0.001;
  *p->lbound = lower;
  *p->ubound = 1e10;
  // Cholesky cells and fixed computed cells are kept out of the reported estimates.
  p->inEstimates = !zv_type_is_cholesky(type) && p->isFree != 0 && p->isFixedComputed == 0;
  p->isScalar = 0;
  p->isUserDefined = 0;
  return p;
}

// Sets *ok to false only on failure and never back to true, so a chain of calls keeps any earlier
// failure.
static double* owned_double(double v, bool* ok) {
  double* d = (double*)ruk_malloc(sizeof(double));
  if (d == NULL) {
    *ok = false;
    return NULL;
  }
  *d = v;
  return d;
}

// Builds a scalar user entry that owns its label. Free entries also own start, bounds, estimate
// and interval fields, while fixed ones leave them NULL. The value is owned only when own_value is
// set and the entry is fixed or computed. A free non-computed entry waits with xindex -2 for a
// slot in X.
zv_parm_entry* zv_parm_entry_new(int isFree, double value, const char* label, double lower, double upper,
                                 int isComputed, int isFixedComputed, int own_value, int inEstimates) {
  if (!RUK_CHECK(label != NULL)) return NULL;
  zv_parm_entry* p = (zv_parm_entry*)ruk_calloc(1, sizeof(zv_parm_entry));
  if (p == NULL) return NULL;
  p->isUserDefined = 1;
  p->isScalar = 1;
  p->isFree = isFree;
  p->isComputed = isComputed;
  p->isFixedComputed = isFixedComputed;
  p->inEstimates = inEstimates;
  p->label = ruk_strdup(label);
  bool ok = p->label != NULL;
  if (!isFree) {
    if (own_value) p->x = owned_double(value, &ok);
    p->xindex = -1;
  } else {
    if (isComputed) {
      p->xindex = -1;
      if (own_value) p->x = owned_double(value, &ok);
    } else {
      p->xindex = -2;
    }
    p->start = owned_double(0.0, &ok);
    p->lbound = owned_double(lower, &ok);
    p->ubound = owned_double(upper, &ok);
    p->estimate = owned_double(0.0, &ok);
    p->lci = owned_double(0.0, &ok);
    p->uci = owned_double(0.0, &ok);
  }
  if (!ok) {
    zv_parm_entry_free(p);
    return NULL;
  }
  return p;
}

// Adds the interval-search parameter as a free, non-computed entry with bounds [0, 1e10], outside
// the estimates. It is refused if the label is already present.
zv_parm_table* zv_parm_add_px(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL)) return NULL;
  if (!RUK_CHECK(zv_parm_label_find(model->Pt, zv_px_label) == -1)) return NULL;
  zv_parm_entry* p = zv_parm_entry_new(1, 0.0, zv_px_label, 0.0, 1e10, 0, 0, 0, 0);
  if (p == NULL) return NULL;
  if (zv_parm_insert(model->Pt, p) == NULL) {
    zv_parm_entry_free(p);
    return NULL;
  }
  return model->Pt;
}

// A known label appends the entry to that label's group; non-scalar entries must first agree with
// the group's first entry. A new label is put into the map and gets a new one-entry group appended
// to Pt->groups. If building the group fails, the label is removed from the map again. The
// ownership of p passes to the table only on success.
zv_parm_table* zv_parm_insert(zv_parm_table* Pt, zv_parm_entry* p) {
  if (!RUK_CHECK(Pt != NULL && p != NULL && p->label != NULL)) return NULL;
  const int found = zv_parm_label_find(Pt, p->label);
  if (found >= 0) {
    ruk_array* group = group_at(Pt, found);
    if (!p->isScalar && !zv_parm_check_same(entry_at(group, 0), p)) return NULL;
    return push_or_undo(group, p) ? Pt : NULL;
  }
  int idx = -1;
  const int ret = zv_parm_label_put(Pt, p->label, &idx);
  // ret below 1 is treated as a refusal by ruk_strmap_put, and no group is created.
  if (ret < 1) return NULL;
  ruk_array* group = ruk_array_new(kGroupCapacity);
  if (group == NULL || !push_or_undo(group, p) || !push_or_undo(Pt->groups, group)) {
    ruk_array_free(group);
    int gone = -1;
    zv_parm_label_delete(Pt, p->label, &gone);
    return NULL;
  }
  if (!RUK_CHECK_TEXT(Pt->groups->size == (idx + 1), "Pt->size == (idx + 1)")) return NULL;
  return Pt;
}

int zv_parm_check_same(const zv_parm_entry* first, const zv_parm_entry* p) {
  if (!RUK_CHECK(first != NULL && p != NULL)) return 0;
  const int a = pattern_of(first);
  if (a != pattern_of(p)) {
    zv_printf("Model specification is ambiguous\n");
    zv_printf("Parameter `%s` is used as a free and fixed parameter at different locations\n", p->label);
    zv_printf("I am torn. Please make up your mind and try again!\n");
    return 0;
  }
  const double s1 = first->start ? *first->start : 0.0;
  const double s2 = p->start ? *p->start : 0.0;
  if (first->isDefvar || ruk_double_almost_equal(s1, s2)) return 1;
  if (a) {
    zv_printf("Parameter `%s` uses multiple different start values\n", p->label);
    zv_printf("I will use the first value (%10.5f) assigned to the parameter for all locations\n", s1);
    return 1;
  }
  zv_printf("Model specification is ambiguous\n");
  zv_printf("Parameter `%s` is fixed to multiple different values\n", p->label);
  zv_printf("I am torn. Please make up your mind and try again!\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Label map

int zv_parm_label_find(const zv_parm_table* Pt, const char* label) {
  if (!RUK_CHECK(Pt != NULL && label != NULL)) return -1;
  return ruk_strmap_get(Pt->labelmap, label);
}

// Passes on ruk_strmap_put's status in ret; zv_parm_insert treats values below 1 as failure.
int zv_parm_label_put(zv_parm_table* Pt, char* label, int* idx) {
  if (!RUK_CHECK(Pt != NULL && label != NULL && idx != NULL)) return -1;
  int ret = -1;
  ruk_strmap_put(Pt->labelmap, label, &ret, idx);
  return ret;
}

// Marks the bucket deleted by setting the low bit of its two-bit flag, for example bit 2 of
// flags[1] for bucket 17. The key and value stay in place, and the group index is returned through
// *idx.
int zv_parm_label_delete(zv_parm_table* Pt, const char* label, int* idx) {
  if (!RUK_CHECK(Pt != NULL && label != NULL && idx != NULL)) return -1;
  ruk_strmap* m = Pt->labelmap;
  const int b = bucket_of(m, label);
  if (b < 0) return -1;
  const std::uint32_t i = (std::uint32_t)b;
  *idx = m->vals[i];
  m->flags[i >> 4] |= 1U << ((i & 0xfU) << 1);
  m->size--;
  return 0;
}

// ---------------------------------------------------------------------------
// Lists

int zv_parm_entry_matches(const zv_parm_entry* p, int isFree, int isComputed, int isUserDefined, int isScalar,
                          int inEstimates) {
  // A flag argument of -1 matches any value; every other value must match exactly.
  if (!RUK_CHECK(p != NULL)) return 0;
  return (isFree == -1 || p->isFree == isFree) && (isComputed == -1 || p->isComputed == isComputed) &&
         (isUserDefined == -1 || p->isUserDefined == isUserDefined) && (isScalar == -1 || p->isScalar == isScalar) &&
         (inEstimates == -1 || p->inEstimates == inEstimates);
}

// Leaves isScalar and inEstimates open. The lists hold pointers to entries owned by the groups,
// which is why zv_parm_table_free frees entries only through the groups.
ruk_array* zv_parm_filter(const zv_parm_table* Pt, int isFree, int isComputed, int isUserDefined) {
  return zv_parm_select(Pt, isFree, isComputed, isUserDefined, -1, -1);
}

ruk_array* zv_parm_select(const zv_parm_table* Pt, int isFree, int isComputed, int isUserDefined, int isScalar,
                          int inEstimates) {
  if (!RUK_CHECK(Pt != NULL)) return NULL;
  ruk_array* out = ruk_array_new(kGroupRoom);
  if (out == NULL) return NULL;
  for (int g = 0; g < Pt->groups->size; ++g)
    if (zv_parm_select_from(group_at(Pt, g), out, isFree, isComputed, isUserDefined, isScalar, inEstimates) == NULL)
      return ruk_array_free(out);
  return out;
}

// Collects, in table order, the group indexes that contain at least one free non-computed entry.
// Position i of this stack is the group behind X[i].
ruk_stack* zv_parm_free_groups(const zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL)) return NULL;
  ruk_stack* s = ruk_int_stack_new(kGroupRoom);
  if (s == NULL) return NULL;
  for (int g = 0; g < Pt->groups->size; ++g) {
    const ruk_array* group = group_at(Pt, g);
    bool owns = false;
    for (int k = 0; k < group->size && !owns; ++k) owns = is_free_entry(entry_at(group, k));
    if (owns && ruk_int_stack_push(s, g) != RUK_SUCCESS) return ruk_int_stack_free(s);
  }
  return s;
}

// Gives every free non-computed entry of group i the slot X[i] and the gradient slot i, so cells
// sharing a label move together. x and gradient get N + 1 slots, and the bounds at least one. Each
// free entry overwrites the bounds, so the last one in the group sets them, while X[i] starts from
// the first entry's start.
zv_parm_table* zv_parm_x_build(zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL)) return NULL;
  if (!RUK_CHECK(Pt->x == NULL && Pt->xgroups == NULL)) return NULL;
  Pt->xgroups = zv_parm_free_groups(Pt);
  if (Pt->xgroups == NULL) return NULL;
  const std::size_t N = (std::size_t)Pt->xgroups->size;
  Pt->x = (double*)ruk_calloc(N + 1, sizeof(double));
  Pt->gradient = (double*)ruk_calloc(N + 1, sizeof(double));
  Pt->xlower = (double*)ruk_calloc(N > 0 ? N : 1, sizeof(double));
  Pt->xupper = (double*)ruk_calloc(N > 0 ? N : 1, sizeof(double));
  if (Pt->x == NULL || Pt->gradient == NULL || Pt->xlower == NULL || Pt->xupper == NULL) {
    zv_parm_x_free(Pt);
    return NULL;
  }
  for (int i = 0; i < (int)N; ++i) {
    const ruk_array* group = group_at(Pt, Pt->xgroups->elem[i]);
    const zv_parm_entry* first = NULL;
    for (int k = 0; k < group->size; ++k) {
      zv_parm_entry* p = entry_at(group, k);
      // Fixed and computed entries of a group that has a slot are marked -1, as entries without
      // their own position in X.
      if (!is_free_entry(p)) {
        p->xindex = -1;
        continue;
      }
      if (first == NULL) first = p;
      p->x = Pt->x + i;
      p->deriv = Pt->gradient + i;
      p->xindex = i;
      Pt->xlower[i] = *p->lbound;
      Pt->xupper[i] = *p->ubound;
      // Companions start at the factor of the covariance start values.
      if (zv_type_is_cholesky(cell_type(p))) *p->start = *p->cell->value;
    }
    // first is never NULL here, because zv_parm_free_groups kept only groups holding a free
    // non-computed entry.
    Pt->x[i] = *first->start;
  }
  return Pt;
}

// Adds at most one entry per group: the first that is free and in the estimates. A group with none
// adds nothing.
ruk_array* zv_parm_group_first_free(const ruk_array* group, ruk_array* list) {
  if (!RUK_CHECK(group != NULL && list != NULL)) return NULL;
  for (int k = 0; k < group->size; ++k) {
    zv_parm_entry* p = entry_at(group, k);
    if (p->isFree == 1 && p->inEstimates == 1) return push_or_undo(list, p) ? list : NULL;
  }
  return list;
}

ruk_array* zv_parm_free_list(const zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL)) return NULL;
  ruk_array* list = ruk_array_new(kGroupRoom);
  if (list == NULL) return NULL;
  for (int g = 0; g < Pt->groups->size; ++g)
    if (zv_parm_group_first_free(group_at(Pt, g), list) == NULL) return ruk_array_free(list);
  return list;
}

// ---------------------------------------------------------------------------
// Values and derivatives

int zv_parm_push(zv_model* model) {
  if (zv_parm_push_free(model) != 0) return 1;
  return zv_cov_check(model) != 0 ? 1 : 0;
}

// The order matters: the free cells receive X, then zv_cov_from_chol recomputes the covariance
// cells, then zv_model_scatter_values spreads the values.
int zv_parm_push_free(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL)) return 1;
  if (zv_parm_x_to_cells(model->Pt) != 0) return 1;
  if (zv_cov_from_chol(model) != 0) return 1;
  return zv_model_scatter_values(model) != 0 ? 1 : 0;
}

// Sums each free matrix cell's D_ value into its parameter's slot. A label used in two cells with
// D_ values 0.3 and -0.1 gives 0.2. Slots of user-defined free entries stay 0.
int zv_parm_gradient(const zv_parm_table* Pt, double* gradient) {
  if (!RUK_CHECK(Pt != NULL && gradient != NULL && Pt->free_matrix_entries != NULL)) return 1;
  const int N = table_nx(Pt);
  for (int i = 0; i < N; ++i) gradient[i] = 0.0;
  const ruk_array* L = Pt->free_matrix_entries;
  for (int k = 0; k < L->size; ++k) {
    const zv_parm_entry* p = entry_at(L, k);
    const dns* D = p->cell->matrix->D_;
    if (!RUK_CHECK(D != NULL && p->xindex >= 0 && p->xindex < N)) return 1;
    gradient[p->xindex] += D->d[p->cell->index];
  }
  return 0;
}

// Copies cell values back into X, the reverse of zv_parm_x_to_cells. When cells share a slot, the
// last cell in the list decides the value.
int zv_parm_x_from_entries(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->Pt->x != NULL)) return 1;
  const zv_parm_table* Pt = model->Pt;
  const ruk_array* L = Pt->free_matrix_entries;
  for (int k = 0; k < L->size; ++k) {
    const zv_parm_entry* p = entry_at(L, k);
    Pt->x[p->xindex] = *p->cell->value;
  }
  return 0;
}

// Reads the bounds from free_entries, so user-defined free parameters are included. The last entry
// of a shared slot wins.
int zv_parm_bounds_from_entries(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->Pt->x != NULL)) return 1;
  const zv_parm_table* Pt = model->Pt;
  const ruk_array* L = Pt->free_entries;
  for (int k = 0; k < L->size; ++k) {
    const zv_parm_entry* p = entry_at(L, k);
    Pt->xlower[p->xindex] = *p->lbound;
    Pt->xupper[p->xindex] = *p->ubound;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Entry predicates

int zv_parm_is_variance(const zv_parm_entry* p) {
  // A variance here is a diagonal cell of a covariance-type matrix whose pnum equals its cnum.
  if (!RUK_CHECK(p != NULL)) return 0;
  return p->cell != NULL && zv_type_is_covariance(cell_type(p)) && is_within(p->cell->matrix) &&
         p->cell->row == p->cell->col;
}

int zv_parm_is_regression(const zv_parm_entry* p) {
  if (!RUK_CHECK(p != NULL)) return 0;
  return p->cell != NULL && zv_type_is_regression(cell_type(p));
}

int zv_parm_is_offdiag_covariance(const zv_parm_entry* p) {
  if (!RUK_CHECK(p != NULL)) return 0;
  // Every covariance cell that is not such a diagonal counts, including all cells of matrices
  // whose pnum differs from their cnum.
  return p->cell != NULL && zv_type_is_covariance(cell_type(p)) &&
         (!is_within(p->cell->matrix) || p->cell->row != p->cell->col);
}

// Prints one numbered line per group that has a free entry in the estimates, numbering from 1.
void zv_parm_estimates_print(const zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL)) return;
  ruk_array* list = zv_parm_free_list(Pt);
  if (list == NULL) return;
  for (int k = 0; k < list->size; ++k) {
    const zv_parm_entry* p = entry_at(list, k);
    zv_printf("%2d: ", k + 1);
    zv_printf("%25s :: ", p->label);
    if (p->estimate) zv_printf("%9.3f ", *p->estimate);
    if (p->lci) zv_printf("[%9.3f, ", *p->lci);
    if (p->uci) zv_printf("%9.3f]\n", *p->uci);
    zv_printf("\n");
  }
  ruk_array_free(list);
}

// ---------------------------------------------------------------------------
// Release

int zv_parm_entry_free(zv_parm_entry* p) {
  // User entries own their six value fields. Cell entries own their cell and label, and computed
  // cell entries own deriv, which zv_parm_computed_link allocated.
  if (p == NULL) return 0;
  if (p->isUserDefined) {
    free(p->start);
    free(p->lbound);
    free(p->ubound);
    free(p->estimate);
    free(p->lci);
    free(p->uci);
    // A user entry owns its value unless it is a slot of X.
    if (!p->isFree || p->isComputed) free(p->x);
  }
  if (p->isComputed && p->cell != NULL) free(p->deriv);
  free(p->cell);
  free(p->label);
  free(p);
  return 0;
}

// Each entry is freed exactly once, through its group. The filtered lists and xgroups only lose
// their containers.
int zv_parm_table_free(zv_parm_table* Pt) {
  if (Pt == NULL) return 0;
  ruk_strmap_destroy(Pt->labelmap, 0);
  free(Pt->x);
  free(Pt->gradient);
  free(Pt->xlower);
  free(Pt->xupper);
  for (int g = 0; Pt->groups != NULL && g < Pt->groups->size; ++g) {
    ruk_array* group = group_at(Pt, g);
    for (int k = 0; k < group->size; ++k) zv_parm_entry_free(entry_at(group, k));
    ruk_array_free(group);
  }
  ruk_array_free(Pt->free_entries);
  ruk_array_free(Pt->free_matrix_entries);
  ruk_array_free(Pt->computed_entries);
  ruk_int_stack_free(Pt->xgroups);
  ruk_array_free(Pt->groups);
  free(Pt);
  return 0;
}

// ---------------------------------------------------------------------------
// Further operations

int zv_free_ptr(void* p) {
  if (p != NULL) free(p);
  return 0;
}

// Scans the label's group linearly. User-defined entries never match because they have no cell.
zv_parm_entry* zv_parm_find_cell(const zv_parm_table* Pt, const char* label, const zv_matrix* M, int row, int col) {
  const int g = zv_parm_label_find(Pt, label);
  if (g < 0) return NULL;
  const ruk_array* group = group_at(Pt, g);
  for (int k = 0; k < group->size; ++k) {
    zv_parm_entry* p = entry_at(group, k);
    if (p->cell != NULL && p->cell->matrix == M && p->cell->row == row && p->cell->col == col) return p;
  }
  return NULL;
}

ruk_array* zv_parm_select_from(const ruk_array* list, ruk_array* out, int isFree, int isComputed, int isUserDefined,
                               int isScalar, int inEstimates) {
  if (!RUK_CHECK(list != NULL && out != NULL)) return NULL;
  for (int k = 0; k < list->size; ++k) {
    zv_parm_entry* p = entry_at(list, k);
    if (zv_parm_entry_matches(p, isFree, isComputed, isUserDefined, isScalar, inEstimates) && !push_or_undo(out, p))
      return NULL;
  }
  return out;
}

int zv_parm_any(const ruk_array* list, int isFree, int isComputed, int isUserDefined, int isScalar, int inEstimates) {
  if (!RUK_CHECK(list != NULL)) return 0;
  for (int k = 0; k < list->size; ++k)
    if (zv_parm_entry_matches(entry_at(list, k), isFree, isComputed, isUserDefined, isScalar, inEstimates)) return 1;
  return 0;
}

int zv_parm_label_has(const zv_parm_table* Pt, const char* label) { return zv_parm_label_find(Pt, label) >= 0; }

// Removes only the first occurrence; select pushes each entry at most once, so that is enough.
static void list_drop(ruk_array* list, const zv_parm_entry* p) {
  for (int k = 0; list != NULL && k < list->size; ++k)
    if (list->elem[k] == p) {
      ruk_array_remove(list, k);
      return;
    }
}

// Group indexes move once X exists, so removal stops there. The map's key is
// the first entry's label: a new first entry re-keys it, an emptied group
// leaves the map and the later groups' indexes shift down by one.
int zv_parm_remove_cell(zv_parm_table* Pt, const zv_matrix* M, int row, int col) {
  // With groups a, b and c at indexes 0, 1 and 2, removing b's only cell deletes b from the map,
  // drops group 1, and lowers c's map value from 2 to 1. Deleted buckets are skipped by
  // bucket_live, so their stale values stay untouched.
  if (!RUK_CHECK(Pt != NULL && M != NULL)) return 1;
  if (!RUK_CHECK(Pt->x == NULL && Pt->xgroups == NULL)) return 1;
  if (!RUK_CHECK(row >= 0 && row < M->m && col >= 0 && col < M->n)) return 1;
  const char* label = M->labels->strings[row + col * M->m];
  const int g = label != NULL ? zv_parm_label_find(Pt, label) : -1;
  if (g < 0) return 1;
  ruk_array* group = group_at(Pt, g);
  int at = -1;
  for (int k = 0; k < group->size && at < 0; ++k) {
    const zv_parm_entry* p = entry_at(group, k);
    if (p->cell != NULL && p->cell->matrix == M && p->cell->row == row && p->cell->col == col) at = k;
  }
  if (at < 0) return 1;
  zv_parm_entry* p = entry_at(group, at);
  ruk_array_remove(group, at);
  list_drop(Pt->free_entries, p);
  list_drop(Pt->free_matrix_entries, p);
  list_drop(Pt->computed_entries, p);
  ruk_strmap* m = Pt->labelmap;
  if (group->size == 0) {
    int gone = -1;
    zv_parm_label_delete(Pt, p->label, &gone);
    ruk_array_remove(Pt->groups, g);
    ruk_array_free(group);
    for (std::uint32_t i = 0; i < m->n_buckets; ++i)
      if (bucket_live(m, i) && m->vals[i] > g) m->vals[i]--;
  } else if (at == 0) {
    // The removed entry's label is freed just below, so the map key must first be pointed at the
    // new first entry's label.
    m->keys[bucket_of(m, p->label)] = entry_at(group, 0)->label;
  }
  zv_parm_entry_free(p);
  return 0;
}

// The cell's value points into the matrix's first block at the column-major index. A matrix with 3
// rows gives row 1, column 2 the index 1 + 2 * 3 = 7.
zv_cell* zv_cell_new(zv_matrix* M, int row, int col) {
  if (!RUK_CHECK(M != NULL && row >= 0 && row < M->m && col >= 0 && col < M->n)) return NULL;
  zv_cell* c = (zv_cell*)ruk_calloc(1, sizeof(zv_cell));
  if (c == NULL) return NULL;
  c->matrix = M;
  c->row = row;
  c->col = col;
  c->index = row + col * M->m;
  c->value = M->blocks->elem[0]->d + c->index;
  return c;
}

int zv_int_free(int* p) {
  free(p);
  return 0;
}

// Detaches every free non-computed entry from the arrays before freeing them, returning it to
// xindex -2 as before zv_parm_x_build, so no entry keeps a pointer into freed memory.
int zv_parm_x_free(zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL)) return 1;
  for (int g = 0; g < Pt->groups->size; ++g) {
    const ruk_array* group = group_at(Pt, g);
    for (int k = 0; k < group->size; ++k) {
      zv_parm_entry* p = entry_at(group, k);
      if (!is_free_entry(p)) continue;
      p->x = NULL;
      p->deriv = NULL;
      p->xindex = -2;
    }
  }
  free(Pt->x);
  free(Pt->gradient);
  free(Pt->xlower);
  free(Pt->xupper);
  Pt->x = Pt->gradient = Pt->xlower = Pt->xupper = NULL;
  Pt->xgroups = ruk_int_stack_free(Pt->xgroups);
  return 0;
}

// Must run after zv_parm_x_build, since it needs N. Each computed matrix cell gets a zeroed deriv
// row of N doubles (at least one), and any previous row is freed first, so relinking after
// rebuilding X resizes the rows.
int zv_parm_computed_link(zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL && Pt->computed_entries != NULL && Pt->xgroups != NULL)) return 1;
  const int N = table_nx(Pt);
  const ruk_array* L = Pt->computed_entries;
  for (int k = 0; k < L->size; ++k) {
    zv_parm_entry* p = entry_at(L, k);
    if (p->isUserDefined || p->cell == NULL) continue;
    p->x = p->cell->value;
    free(p->deriv);
    p->deriv = (double*)ruk_calloc(N > 0 ? (std::size_t)N : 1, sizeof(double));
    if (p->deriv == NULL) return 1;
  }
  return 0;
}

// Frees only the rows that zv_parm_computed_link allocated, leaving user-defined entries alone.
int zv_parm_computed_unlink(zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL && Pt->computed_entries != NULL)) return 1;
  const ruk_array* L = Pt->computed_entries;
  for (int k = 0; k < L->size; ++k) {
    zv_parm_entry* p = entry_at(L, k);
    if (p->isUserDefined || p->cell == NULL) continue;
    free(p->deriv);
    p->deriv = NULL;
  }
  return 0;
}

// Writes each free cell from its slot in X, so every cell sharing a label receives the same value.
int zv_parm_x_to_cells(zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL && Pt->free_matrix_entries != NULL && Pt->x != NULL)) return 1;
  const ruk_array* L = Pt->free_matrix_entries;
  for (int k = 0; k < L->size; ++k) {
    const zv_parm_entry* p = entry_at(L, k);
    *p->cell->value = *p->x;
  }
  return 0;
}

// Copies exactly N values. The extra slot of x is left alone, and a length other than N is
// refused.
int zv_parm_x_copy_in(zv_parm_table* Pt, const double* v, int npv) {
  if (!RUK_CHECK(Pt != NULL && v != NULL && Pt->x != NULL)) return 1;
  const int nrp = table_nx(Pt);
  if (!RUK_CHECK(npv == nrp)) return 1;
  std::memcpy(Pt->x, v, (std::size_t)nrp * sizeof(double));
  return 0;
}

int zv_parm_is_covariance(const zv_parm_entry* p) {
  if (!RUK_CHECK(p != NULL)) return 0;
  return p->cell != NULL && zv_type_is_covariance(cell_type(p));
}

int zv_parm_is_chol_diagonal(const zv_parm_entry* p) {
  if (!RUK_CHECK(p != NULL)) return 0;
  return p->cell != NULL && zv_type_is_cholesky(cell_type(p)) && is_within(p->cell->matrix) &&
         p->cell->row == p->cell->col;
}

// ---------------------------------------------------------------------------
// Printers

void zv_parm_entry_print(const zv_parm_entry* p) {
  if (!RUK_CHECK(p != NULL)) return;
  zv_printf("`%s`: ", p->label);
  zv_printf("`%s`, `%s`, ", p->isFree ? "FREE" : "FIXED", p->isComputed ? "Computed" : "Not Computed");
  if (p->start) zv_printf("start: %7.5f, ", *p->start);
  if (p->x) zv_printf("value: %7.5f, ", *p->x);
  if (p->estimate) zv_printf("estimate: %7.5f, ", *p->estimate);
  if (p->lci) zv_printf("lci: %7.5f, ", *p->lci);
  if (p->uci) zv_printf("uci: %7.5f\n", *p->uci);
  if (p->cell) zv_cell_print(p->cell);
  zv_printf("\n");
}

void zv_parm_entry_print_estimate(const zv_parm_entry* p) {
  if (!RUK_CHECK(p != NULL)) return;
  zv_printf("`%s`: ", p->label);
  if (p->estimate) zv_printf("estimate: %7.5f, ", *p->estimate);
  if (p->lci) zv_printf("lci: %7.5f, ", *p->lci);
  if (p->uci) zv_printf("uci: %7.5f", *p->uci);
  zv_printf("\n");
}

void zv_cell_print(const zv_cell* c) {
  if (!RUK_CHECK(c != NULL && c->matrix != NULL)) return;
  zv_printf("\tMatrix: `%s`, \n", c->matrix->name);
  zv_printf("type: `%s`, ", zv_type_name(c->matrix->type));
  zv_printf("row: %d, col: %d,  ", c->row, c->col);
  zv_printf("value: %10.5f\n", *c->value);
}

void zv_parm_list_print(const ruk_array* list) {
  if (!RUK_CHECK(list != NULL)) return;
  zv_printf("\n");
  zv_printf("Printing parameter array, length: %d\n", list->size);
  for (int k = 0; k < list->size; ++k) {
    zv_printf("*******************************************\n");
    zv_printf("Parameter element: %d\n", k);
    zv_parm_entry_print(entry_at(list, k));
    zv_printf("*******************************************\n");
  }
}

void zv_parm_table_print(const zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL && Pt->free_entries != NULL && Pt->computed_entries != NULL)) return;
  zv_printf("****************************************\n");
  zv_printf("Printing all Free and non Computed parameters\n");
  zv_printf("\n");
  zv_parm_list_print(Pt->free_entries);
  zv_printf("\n");
  zv_printf("****************************************\n");
  zv_printf("Printing all computed parameters\n");
  zv_printf("\n");
  zv_parm_list_print(Pt->computed_entries);
  zv_printf("\n");
}

// The entry standing for variable i: its group's first free entry.
static const zv_parm_entry* x_owner(const zv_parm_table* Pt, int i) {
  const ruk_array* group = group_at(Pt, Pt->xgroups->elem[i]);
  for (int k = 0; k < group->size; ++k)
    if (is_free_entry(entry_at(group, k))) return entry_at(group, k);
  return NULL;
}

void zv_parm_x_print(const zv_parm_table* Pt) {
  // Stops printing at the first owner whose value pointer is not slot i of X.
  if (!RUK_CHECK(Pt != NULL && Pt->x != NULL)) return;
  const zv_parm_table* rp = Pt;
  const int N = table_nx(rp);
  zv_printf("Printing pidx, nx = %d\n", N);
  for (int i = 0; i < N; ++i) {
    const zv_parm_entry* p = x_owner(rp, i);
    if (!RUK_CHECK(rp->x + i == p->x)) return;
    zv_printf("Index in x: %d, ", i);
    zv_printf("Index in Pp: %d.\n", rp->xgroups->elem[i]);
    zv_printf("`%s`, Ref: %p, Value: %20.10f\n", p->label, (const void*)p->x, *p->x);
  }
}

void zv_parm_gradient_print(const zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL && Pt->gradient != NULL)) return;
  const int N = table_nx(Pt);
  for (int i = 0; i < N; ++i) zv_printf("%d: %s: %20.10f\n", i, x_owner(Pt, i)->label, Pt->gradient[i]);
}

void zv_parm_derivatives_print(const zv_parm_table* Pt) {
  if (!RUK_CHECK(Pt != NULL && Pt->computed_entries != NULL)) return;
  const int N = table_nx(Pt);
  const ruk_array* L = Pt->computed_entries;
  for (int k = 0; k < L->size; ++k) {
    const zv_parm_entry* p = entry_at(L, k);
    if (p->deriv == NULL) continue;
    zv_printf("%d: %s\n", k, p->label);
    zv_print_dvec(p->deriv, N);
  }
}

// ---------------------------------------------------------------------------
// Derivatives of computed cells (the analytic constraint Jacobian)

static void zero_dns(dns* D) {
  // Clears m * n doubles; a NULL matrix or NULL data is skipped.
  if (D != NULL && D->d != NULL) std::memset(D->d, 0, (std::size_t)D->m * D->n * sizeof(double));
}

// Zeroes D_ of every matrix behind a listed cell, and Dt as well when pnum differs from cnum. A
// matrix with several cells is simply zeroed several times.
static void zero_list(const ruk_array* L) {
  for (int k = 0; L != NULL && k < L->size; ++k) {
    const zv_parm_entry* p = entry_at(L, k);
    if (p->isScalar || p->isUserDefined || p->cell == NULL) continue;
    zv_matrix* M = p->cell->matrix;
    zero_dns(M->D_);
    if (!is_within(M)) zero_dns(M->Dt);
  }
}

int zv_parm_zero_derivatives(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL)) return 1;
  zero_list(model->Pt->free_matrix_entries);
  zero_list(model->Pt->computed_entries);
  return 0;
}

// Accepts only a computed PSI or THETA cell. It clears all derivative matrices, seeds this cell's
// D_ with sign, and runs zv_cov_chol_derivative. It then sums the resulting D_ values of free
// Cholesky cells into p->deriv by slot. Two Cholesky cells sharing slot 3 with D_ values 0.4 and
// 0.2 give deriv[3] = 0.6.
int zv_parm_computed_derivative(zv_model* model, zv_parm_entry* p, double sign) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && p != NULL)) return 1;
  if (!RUK_CHECK(p->isComputed && !p->isScalar && !p->isUserDefined)) return 1;
  const int type = cell_type(p);
  if (!RUK_CHECK(type == zvxPSI || type == zvxTHETA)) return 1;
  if (!RUK_CHECK(p->deriv != NULL && p->cell->matrix->D_ != NULL)) return 1;
  const zv_parm_table* Pt = model->Pt;
  // The zeroing must come before the seed, or derivatives left from an earlier call would mix into
  // the propagation.
  if (zv_parm_zero_derivatives(model) != 0) return 1;
  p->cell->matrix->D_->d[p->cell->index] = sign;
  if (zv_cov_chol_derivative(model) != 0) return 1;
  const int N = table_nx(Pt);
  for (int i = 0; i < N; ++i) p->deriv[i] = 0.0;
  const ruk_array* L = Pt->free_matrix_entries;
  for (int k = 0; k < L->size; ++k) {
    const zv_parm_entry* q = entry_at(L, k);
    if (zv_type_is_cholesky(cell_type(q))) p->deriv[q->xindex] += q->cell->matrix->D_->d[q->cell->index];
  }
  return 0;
}
