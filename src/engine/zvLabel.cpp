// Label tables: every cell carries a label and cells that share one are one
// parameter. The tables list the labels of fixed and of free cells with their
// values and cells; the older parameter vector is built on the free table.
#include "zvLabel.h"

#include <cstdlib>
#include <cstring>

#include "ruk_stack.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvConstraint.h"
#include "zvHsmx2.h"
#include "zvMatrix.h"

namespace {

// Theta and psi are the covariance types: within a level the label tables take only their lower
// triangle, and the older parameter vector skips their cells altogether.
bool is_covariance_type(int type) { return type == zvxTHETA || type == zvxPSI; }

// Calls visit(M, cell index) for every cell in the order the tables use:
// levels in list order, the edges of each level's row, types 0..12, columns,
// rows from the top, except that a within-level theta or psi starts each
// column at the diagonal when lower_triangle is set. Stops when visit returns
// false and returns false then.
template <class Visit>
bool walk_cells(const zv_model* model, bool lower_triangle, Visit visit) {
  const zv_edges* E = model->edges;
  const zv_nodes* N = model->levels;
  // With no edges or no levels there is nothing to visit, and that counts as success, so the build
  // goes on to empty tables.
  if (E == NULL || N == NULL) return true;
  // Bounded by both counts so that rowptr[l + 1] is read only for rows the edge list has.
  for (int l = 0; l < N->count && l < E->m; ++l) {
    for (int e = E->rowptr[l]; e < E->rowptr[l + 1]; ++e) {
      zv_edge* ed = E->items[e];
      if (ed == NULL || ed->matrices == NULL) continue;
      // An edge whose column level equals its row level links the level to itself; only those
      // edges get the lower-triangle walk.
      const bool within = E->colind[e] == l;
      for (int t = 0; t < ZV_NTYPES; ++t) {
        zv_matrix* M = ed->matrices[t];
        if (M == NULL || M->n < 1) continue;
        // For a 3x3 within-level theta with lower set, the visited indexes are 0, 1, 2 in column
        // 0, then 4, 5, then 8: six cells, the diagonal included.
        const bool lower = lower_triangle && within && is_covariance_type(t);
        for (int j = 0; j < M->n; ++j)
          for (int i = lower ? j : 0; i < M->m; ++i)
            if (!visit(M, i + j * M->m)) return false;
      }
    }
  }
  return true;
}

// The label of a cell, NULL (reported) when the matrix has none.
char* cell_label(const zv_matrix* M, int idx) {
  // A missing label stops both building walks, so every table cell has a label.
  if (!RUK_CHECK(M->labels != NULL && M->labels->strings != NULL)) return NULL;
  char* label = M->labels->strings[idx];
  if (!RUK_CHECK(label != NULL)) return NULL;
  return label;
}

// Any nonzero pattern entry marks the cell free; a zero marks it fixed.
bool cell_is_free(const zv_matrix* M, int idx) { return M->pattern->vals[idx] != 0; }

// A pointer into the first block's values, so writes through the table change the matrix itself.
double* cell_value(zv_matrix* M, int idx) { return M->blocks->elem[0]->d + idx; }

// Index arrays of a table whose labels have been counted.
bool table_alloc_arrays(zv_label_table* T, const ruk_stack* counts) {
  const std::size_t n = (std::size_t)T->count;
  T->start = (int*)ruk_calloc(n + 1, sizeof(int));
  if (T->start == NULL) return false;
  // Prefix sums of the counts: counts 2, 1, 3 give start 0, 2, 3, 6 and six cell slots.
  for (int k = 0; k < T->count; ++k) T->start[k + 1] = T->start[k] + counts->elem[k];
  const std::size_t c = (std::size_t)T->start[T->count];
  T->values = (double*)ruk_calloc(n, sizeof(double));
  T->labels = (char**)ruk_calloc(n, sizeof(char*));
  T->cells = (double**)ruk_calloc(c, sizeof(double*));
  T->matrices = (zv_matrix**)ruk_calloc(c, sizeof(zv_matrix*));
  T->cell_index = (int*)ruk_calloc(c, sizeof(int));
  // Arrays allocated before a failure stay in T; build_failed releases them along with the table.
  if (T->values == NULL || T->labels == NULL || T->cells == NULL || T->matrices == NULL || T->cell_index == NULL)
    return false;
  // pindex and reserved exist only on the free table; the fixed table leaves them NULL.
  if (T->is_free) {
    T->pindex = (int*)ruk_calloc(n, sizeof(int));
    T->reserved = (int*)ruk_calloc(n, sizeof(int));
    if (T->pindex == NULL || T->reserved == NULL) return false;
  }
  return true;
}

// Failure path of the build: no tables remain.
zv_model* build_failed(zv_model* model, ruk_stack* fixed_counts, ruk_stack* free_counts) {
  ruk_int_stack_free(fixed_counts);
  ruk_int_stack_free(free_counts);
  // Both model pointers end up NULL, so later calls see no tables rather than half-built ones.
  zv_label_tables_free(&model->fixed_labels, &model->free_labels);
  return NULL;
}

// The first cell met of label k, NULL when the label has none.
double* first_cell(const zv_label_table* T, int k) {
  // The first cell met sits at the end of the range because zv_label_table_add_cell fills each
  // label's range from the back.
  return T->start[k + 1] > T->start[k] ? T->cells[T->start[k + 1] - 1] : NULL;
}

}  // namespace

zv_model* zv_model_build_label_tables(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  // A rebuild starts from nothing: earlier tables are released and both pointers emptied.
  zv_label_tables_free(&model->fixed_labels, &model->free_labels);
  // Both older records index the tables they were built on.
  model->parm_vector = zv_parm_vector_free(model->parm_vector);
  model->cc = zv_cov_constraint_free(model->cc);
  model->fixed_labels = zv_label_table_new();
  model->free_labels = zv_label_table_new();
  // Index 0 counts the fixed table and index 1 the free one, matching the is_free flags and the f
  // index used in the walks.
  ruk_stack* counts[2] = {ruk_int_stack_new(100), ruk_int_stack_new(100)};
  if (model->fixed_labels == NULL || model->free_labels == NULL || counts[0] == NULL || counts[1] == NULL)
    return build_failed(model, counts[0], counts[1]);
  model->fixed_labels->is_free = 0;
  model->free_labels->is_free = 1;
  zv_label_table* tables[2] = {model->fixed_labels, model->free_labels};

  // First pass: counts the cells of each label in its table. A label can enter both maps here; the
  // clash is reported in the second pass.
  const bool counted = walk_cells(model, true, [&](zv_matrix* M, int idx) {
    char* label = cell_label(M, idx);
    const int f = cell_is_free(M, idx) ? 1 : 0;
    return label != NULL && zv_label_table_count(tables[f], label, counts[f]) != NULL;
  });
  if (!counted || !table_alloc_arrays(tables[0], counts[0]) || !table_alloc_arrays(tables[1], counts[1]))
    return build_failed(model, counts[0], counts[1]);

  // Second pass, in the same order as the first, so each label receives exactly the number of
  // cells counted for it.
  const bool added = walk_cells(model, true, [&](zv_matrix* M, int idx) {
    char* label = cell_label(M, idx);
    if (label == NULL) return false;
    const int f = cell_is_free(M, idx) ? 1 : 0;
    // A label already in the other table is both fixed and free somewhere; the build stops with no
    // tables.
    if (zv_label_table_has(tables[1 - f], label)) {
      zv_printf("%s is used both as a fixed- and free- parameter\n", label);
      return false;
    }
    // The first cell met of a label sets its value; each later cell of that label is overwritten
    // with it.
    return zv_label_table_add_cell(tables[f], label, cell_value(M, idx), M, idx, counts[f]) != NULL;
  });
  if (!added) return build_failed(model, counts[0], counts[1]);

  zv_label_table_equalise(tables[0]);
  zv_label_table_equalise(tables[1]);
  ruk_int_stack_free(counts[0]);
  ruk_int_stack_free(counts[1]);
  return model;
}

// ruk_strmap_put reports through ret: below 0 failure, 0 for a label already present, otherwise a
// new key with its index.
zv_label_table* zv_label_table_count(zv_label_table* table, char* label, ruk_stack* counts) {
  if (!RUK_CHECK(table != NULL && label != NULL && counts != NULL)) return NULL;
  int ret = -1, index = -1;
  ruk_strmap_put(table->map, label, &ret, &index);
  if (ret < 0) return NULL;
  if (ret == 0) {
    if (!RUK_CHECK(index >= 0 && index < counts->size)) return NULL;
    // An existing label only gains one more cell in its count.
    ++counts->elem[index];
    return table;
  }
  // New labels must take indexes 0, 1, 2 in turn, so index k of the map is slot k of counts.
  if (!RUK_CHECK(index == counts->size)) return NULL;
  if (ruk_int_stack_push(counts, 1) != RUK_SUCCESS) return NULL;
  table->count = counts->size;
  return table;
}

zv_label_table* zv_label_table_add_cell(zv_label_table* table, char* label, double* cell, zv_matrix* matrix,
                                        int cell_index, ruk_stack* counts) {
  if (!RUK_CHECK(table != NULL && label != NULL && cell != NULL && counts != NULL)) return NULL;
  const int k = ruk_strmap_get(table->map, label);
  if (!RUK_CHECK(k >= 0 && k < table->count && k < counts->size)) return NULL;
  // A count already at zero means more cells arrived than the first pass counted.
  if (!RUK_CHECK(counts->elem[k] > 0)) return NULL;
  // No text yet means this is the label's first cell: it gives the label its text and its value.
  if (table->labels[k] == NULL) {
    table->labels[k] = ruk_strdup(label);
    if (table->labels[k] == NULL) return NULL;
    table->values[k] = *cell;
  } else {
    *cell = table->values[k];
  }
  // Fills from the back: with start[k] 3 and a count of 2, the first cell goes to 4 and the next
  // to 3. After the pass every count is 0.
  const int at = table->start[k] + counts->elem[k] - 1;
  table->cells[at] = cell;
  table->matrices[at] = matrix;
  table->cell_index[at] = cell_index;
  --counts->elem[k];
  return table;
}

zv_label_table* zv_label_table_equalise(zv_label_table* table) {
  if (!RUK_CHECK(table != NULL)) return NULL;
  if (table->start == NULL) return table;
  // Only cells that are not almost equal to the label's value are rewritten.
  for (int k = 0; k < table->count; ++k)
    for (int c = table->start[k]; c < table->start[k + 1]; ++c)
      if (!ruk_double_almost_equal(*table->cells[c], table->values[k])) *table->cells[c] = table->values[k];
  return table;
}

zv_label_table* zv_label_table_free(zv_label_table* table) {
  if (table == NULL) return NULL;
  if (table->labels != NULL)
    for (int k = 0; k < table->count; ++k) free(table->labels[k]);
  free(table->labels);
  free(table->values);
  free(table->start);
  free(table->cells);
  // The map is destroyed with 0 because its keys are the matrices' label texts, which the table
  // does not own.
  ruk_strmap_destroy(table->map, 0);
  free(table->pindex);
  free(table->matrices);
  free(table->cell_index);
  free(table->reserved);
  free(table->interval_values);
  free(table->interval_lower);
  free(table->interval_upper);
  free(table);
  return NULL;
}

zv_label_table* zv_label_table_new() {
  // Every array starts NULL, so zv_label_table_free can release a table at any stage of its
  // building.
  zv_label_table* T = (zv_label_table*)ruk_calloc(1, sizeof(zv_label_table));
  if (T == NULL) return NULL;
  T->map = ruk_strmap_new(1024);
  if (T->map == NULL) return zv_label_table_free(T);
  return T;
}

void zv_label_tables_free(zv_label_table** fixed_table, zv_label_table** free_table) {
  if (fixed_table != NULL) *fixed_table = zv_label_table_free(*fixed_table);
  if (free_table != NULL) *free_table = zv_label_table_free(*free_table);
}

void zv_label_table_print(const zv_label_table* table) {
  if (!RUK_CHECK(table != NULL)) return;
  zv_printf(table->is_free ? "Printing Free Parameters\n" : "Printing Fixed Parameters\n");
  zv_printf("\n");
  zv_printf("length: %d\n", table->count);
  for (int k = 0; table->labels != NULL && k < table->count; ++k)
    zv_printf("`%s`: \t\t\t%20.18f\n", table->labels[k] ? table->labels[k] : "", table->values[k]);
  zv_printf("\n");
}

int zv_label_table_has(const zv_label_table* table, const char* label) {
  return zv_label_table_find(table, label) >= 0 ? 1 : 0;
}

// A NULL label gives -1 without a report; otherwise the map's lookup result is returned.
int zv_label_table_find(const zv_label_table* table, const char* label) {
  if (!RUK_CHECK(table != NULL)) return -1;
  if (label == NULL) return -1;
  return ruk_strmap_get(table->map, label);
}

// Takes each free label's value from its first cell, so changes made in the matrices themselves
// reach the table; the other cells of a label are not read.
zv_model* zv_label_table_refresh(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->free_labels != NULL)) return NULL;
  zv_label_table* T = model->free_labels;
  if (T->start == NULL) return model;
  for (int k = 0; k < T->count; ++k) {
    const double* cell = first_cell(T, k);
    // A label with no cells keeps its value.
    if (cell != NULL) T->values[k] = *cell;
  }
  return model;
}

zv_model* zv_label_table_alloc_intervals(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->free_labels != NULL)) return NULL;
  zv_label_table* T = model->free_labels;
  const std::size_t n = (std::size_t)T->count;
  double* values = (double*)ruk_malloc(n * sizeof(double));
  double* lower = (double*)ruk_calloc(n, sizeof(double));
  double* upper = (double*)ruk_calloc(n, sizeof(double));
  // The new arrays are made before the old ones are freed, so a failure leaves the previous
  // interval arrays in place.
  if (values == NULL || lower == NULL || upper == NULL) {
    free(values);
    free(lower);
    free(upper);
    return NULL;
  }
  if (n > 0) std::memcpy(values, T->values, n * sizeof(double));
  free(T->interval_values);
  free(T->interval_lower);
  free(T->interval_upper);
  T->interval_values = values;
  T->interval_lower = lower;
  T->interval_upper = upper;
  return model;
}

zv_parm_vector* zv_parm_vector_new(const zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->free_labels != NULL)) return NULL;
  const int n = model->free_labels->count;
  // Sized for every free label; zv_model_build_parm_vector shrinks it to the labels it actually
  // uses.
  zv_parm_vector* V = (zv_parm_vector*)ruk_calloc(1, sizeof(zv_parm_vector));
  if (V == NULL) return NULL;
  V->n = n;
  V->values = (double*)ruk_calloc((std::size_t)n, sizeof(double));
  V->lower = (double*)ruk_calloc((std::size_t)n, sizeof(double));
  V->upper = (double*)ruk_calloc((std::size_t)n, sizeof(double));
  V->label_index = (int*)ruk_calloc((std::size_t)n, sizeof(int));
  V->gradient = (double*)ruk_calloc((std::size_t)n, sizeof(double));
  V->offsets = (int*)ruk_calloc((std::size_t)n + 1, sizeof(int));
  if (V->values == NULL || V->lower == NULL || V->upper == NULL || V->label_index == NULL || V->gradient == NULL ||
      V->offsets == NULL)
    return zv_parm_vector_free(V);
  for (int j = 0; j < n; ++j) {
    // Default bounds, kept after shrinking.
    V->lower[j] = -1e10;
    V->upper[j] = 1e10;
  }
  return V;
}

zv_parm_vector* zv_parm_vector_free(zv_parm_vector* vector) {
  if (vector == NULL) return NULL;
  free(vector->values);
  free(vector->lower);
  free(vector->upper);
  free(vector->label_index);
  free(vector->gradient);
  free(vector->offsets);
  free(vector->dcells);
  free(vector);
  return NULL;
}

namespace {

// Shrinks an array of n elements to p (0 < p < n); false when it cannot.
template <class T>
bool shrink(T*& a, int p, int n) {
  if (p <= 0 || p >= n) return true;
  T* r = (T*)ruk_realloc(a, (std::size_t)p * sizeof(T));
  if (r == NULL) return false;
  a = r;
  return true;
}

}  // namespace

zv_model* zv_model_build_parm_vector(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->free_labels != NULL)) return NULL;
  zv_label_table* T = model->free_labels;
  // pindex is needed for the positions, unless the table has no labels.
  if (!RUK_CHECK(T->pindex != NULL || T->count == 0)) return NULL;
  model->parm_vector = zv_parm_vector_free(model->parm_vector);
  zv_parm_vector* V = zv_parm_vector_new(model);
  if (V == NULL) return NULL;
  // Cleared so that only labels met in this walk get positions.
  for (int k = 0; k < T->count; ++k) T->pindex[k] = -1;

  int p = 0;
  // Walks full matrices; covariance types are skipped anyway, so the triangle choice matters only
  // for their order.
  const bool found = walk_cells(model, false, [&](zv_matrix* M, int idx) {
    if (is_covariance_type(M->type) || !cell_is_free(M, idx)) return true;
    const int k = zv_label_table_find(T, cell_label(M, idx));
    if (!RUK_CHECK(k >= 0)) return false;
    // A label's first free non-covariance cell gives it the next position, so parameters follow
    // the walk order and a shared label appears once.
    if (T->pindex[k] < 0) {
      T->pindex[k] = p;
      V->label_index[p] = k;
      V->values[p] = T->values[k];
      ++p;
    }
    return true;
  });
  const int n = V->n;
  // shrink leaves an array untouched when p is 0 or equals its length, so an empty vector keeps
  // its n-sized arrays.
  if (!found || !shrink(V->values, p, n) || !shrink(V->lower, p, n) || !shrink(V->upper, p, n) ||
      !shrink(V->label_index, p, n) || !shrink(V->gradient, p, n) || !shrink(V->offsets, p + 1, n + 1)) {
    // Positions are cleared again so that no label refers to a vector that is freed.
    for (int k = 0; k < T->count; ++k) T->pindex[k] = -1;
    zv_parm_vector_free(V);
    return NULL;
  }
  V->n = p;

  for (int j = 0; j < p; ++j) {
    const int k = V->label_index[j];
    // Prefix sums of the labels' cell counts: parameters with 2 and 3 cells give offsets 0, 2, 5.
    V->offsets[j + 1] = V->offsets[j] + T->start[k + 1] - T->start[k];
  }
  V->dcells = (double**)ruk_calloc((std::size_t)V->offsets[p], sizeof(double*));
  if (V->dcells == NULL) {
    for (int k = 0; k < T->count; ++k) T->pindex[k] = -1;
    zv_parm_vector_free(V);
    return NULL;
  }
  for (int j = 0; j < p; ++j) {
    const int k = V->label_index[j];
    for (int c = T->start[k]; c < T->start[k + 1]; ++c)
      V->dcells[V->offsets[j] + c - T->start[k]] = T->matrices[c]->D_->d + T->cell_index[c];
  }
  model->parm_vector = V;
  zv_cov_constraint_set_value(model, 0.01);
  return model;
}

void zv_parm_vector_print(const zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL && model->free_labels != NULL)) return;
  const zv_parm_vector* V = model->parm_vector;
  const zv_label_table* T = model->free_labels;
  zv_printf("Printing parm-vector\n");
  zv_printf("\tlength: %d\n", V->n);
  for (int j = 0; j < V->n; ++j) {
    const int k = V->label_index[j];
    const char* label = (k >= 0 && k < T->count) ? T->labels[k] : "";
    zv_printf("`%s`: \t\t %20.18f\n", label, V->values[j]);
  }
}

int zv_vectors_equal(const double* a, const double* b, int length) {
  if (!RUK_CHECK(length == 0 || (a != NULL && b != NULL))) return 0;
  for (int i = 0; i < length; ++i)
    if (!ruk_double_almost_equal(a[i], b[i])) return 0;
  return 1;
}

// x is read by parameter position, one value per parameter; free labels without a position keep
// their values.
zv_model* zv_model_set_parms(zv_model* model, const double* x) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL && model->free_labels != NULL)) return NULL;
  zv_parm_vector* V = model->parm_vector;
  zv_label_table* T = model->free_labels;
  if (!RUK_CHECK(V->n == 0 || x != NULL)) return NULL;
  for (int j = 0; j < V->n; ++j) {
    const int k = V->label_index[j];
    if (!RUK_CHECK(k >= 0 && k < T->count)) return NULL;
    V->values[j] = x[j];
    T->values[k] = x[j];
    // Writes x[j] into every cell of the label, so all cells sharing the label stay equal.
    for (int c = T->start[k]; c < T->start[k + 1]; ++c) *T->cells[c] = x[j];
  }
  return model;
}
int zv_model_set_parms_and_evaluate(zv_model* model, const double* x) {
  if (zv_model_set_parms(model, x) == NULL) return 1;
  // Any nonzero status from zv_model_evaluate becomes 1, so failed scatter and failed covariances
  // are not told apart here.
  return zv_model_evaluate(model) != 0 ? 1 : 0;
}
