// Listings and estimate tables: each model matrix copied out, as a whole or
// cell by cell, in edge-set order, for R to turn into lists.
#include <cstdlib>
#include <cstring>

#include "ruk_stack.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvMatrix.h"
#include "zvPrint.h"

// Arrays of no entries are still allocated, so that NULL always means failure.
static std::size_t at_least_one(long long n) { return n > 0 ? (std::size_t)n : 1; }

// Frees the first n texts and then the array; a NULL array is ignored. Entries past a failure are
// NULL from ruk_calloc, so a count larger than the filled part also frees correctly.
static void free_texts(char** a, long long n) {
  if (a == NULL) return;
  for (long long k = 0; k < n; ++k) free(a[k]);
  free(a);
}

// n copies of src's texts; a missing list or text is copied as "".
static char** copy_texts(const char* const* src, long long n) {
  // ruk_calloc leaves every slot NULL, so on a failed copy only the first k texts need freeing.
  char** a = (char**)ruk_calloc(at_least_one(n), sizeof(char*));
  if (a == NULL) return NULL;
  for (long long k = 0; k < n; ++k) {
    if ((a[k] = ruk_strdup(src != NULL && src[k] != NULL ? src[k] : "")) == NULL) {
      free_texts(a, k);
      return NULL;
    }
  }
  return a;
}

// n owned copies of one text; used for the "One" column names of nu and alpha tables.
static char** repeat_text(const char* s, long long n) {
  char** a = (char**)ruk_calloc(at_least_one(n), sizeof(char*));
  if (a == NULL) return NULL;
  for (long long k = 0; k < n; ++k) {
    if ((a[k] = ruk_strdup(s)) == NULL) {
      free_texts(a, k);
      return NULL;
    }
  }
  return a;
}

// The titles of a str_vec padded with "" to n.
static char** copy_titles(const str_vec* v, int n) {
  // When v is NULL or shorter than n, the missing titles become "", so the result always has
  // exactly n entries.
  char** a = (char**)ruk_calloc(at_least_one(n), sizeof(char*));
  if (a == NULL) return NULL;
  for (int k = 0; k < n; ++k) {
    const char* s = (v != NULL && k < v->len && v->s[k] != NULL) ? v->s[k] : "";
    if ((a[k] = ruk_strdup(s)) == NULL) {
      free_texts(a, k);
      return NULL;
    }
  }
  return a;
}

// True only for an index into the model's level list; the estimate table reads level names through
// it.
static bool level_ok(const zv_model* model, int L) {
  return model->levels != NULL && L >= 0 && L < model->levels->count;
}

// Offset of cell (i, j) in a record of either element order.
static long long cell_at(matinfo_t mi, int m, int n, int i, int j) {
  // Column-major puts cell (i, j) at i + j*m, row-major at i*n + j. For m = 3, n = 2, cell (1, 1)
  // is at 1 + 3 = 4 in column-major and 1*2 + 1 = 3 in row-major.
  return IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ? i + (long long)j * m : (long long)i * n + j;
}

// NULL when the matrix has no labels at all; callers turn that into "".
static const char* label_at(const cmat* L, int i, int j) {
  if (L == NULL || L->strings == NULL) return NULL;
  return L->strings[cell_at(L->matinfo, L->m, L->n, i, j)];
}

// The copy is always column-major, whatever order the labels matrix uses, so the
// definition-variable cells below are read as column-major offsets. A missing label becomes "".
char** zv_matrix_get_labels(const zv_matrix* mx) {
  if (!RUK_CHECK(mx != NULL)) return NULL;
  if (!RUK_CHECK(mx->labels)) return NULL;
  const long long cells = (long long)mx->m * mx->n;
  char** labels = (char**)ruk_calloc(at_least_one(cells), sizeof(char*));
  if (!RUK_CHECK(labels)) return NULL;
  for (int j = 0; j < mx->n; ++j) {
    for (int i = 0; i < mx->m; ++i) {
      const char* s = label_at(mx->labels, i, j);
      char*& dest = labels[i + (long long)j * mx->m];
      if ((dest = ruk_strdup(s != NULL ? s : "")) == NULL) {
        // The unfilled slots are NULL, so freeing all cells frees just the texts made so far.
        free_texts(labels, cells);
        labels = NULL;
        RUK_CHECK(labels);
        return NULL;
      }
    }
  }
  // Cells outside 0..m*n-1 are skipped. Only the first dot changes: a label "a.b.c" becomes
  // "a_b.c".
  const zv_defvars* D = mx->defvars;
  for (int k = 0; D != NULL && D->cell != NULL && k < D->count; ++k) {
    if (D->cell[k] < 0 || D->cell[k] >= cells) continue;
    char* dot = std::strchr(labels[D->cell[k]], '.');
    if (dot != NULL) *dot = '_';
  }
  return labels;
}

// Returns NULL so that callers can free and clear in one assignment. The text counts come from
// nrow and ncol, which mzv_new sets before allocating anything.
mzv* zv_mzv_free(mzv* record) {
  if (record == NULL) return NULL;
  free(record->free);
  free_texts(record->labels, (long long)record->nrow * record->ncol);
  free(record->values);
  free_texts(record->rownames, record->nrow);
  free_texts(record->colnames, record->ncol);
  free(record->name);
  free(record);
  return NULL;
}

// The current values are the first block of the matrix; the pattern and values are copied into
// column-major whatever their own order. Row and column names come from zv_matrix_dimnames, whose
// vectors are freed here after copying. If any part fails, including missing dimnames, the whole
// record is freed and NULL returned.
static mzv* mzv_new(const zv_model* model, const zv_matrix* M) {
  if (!RUK_CHECK(M->pattern != NULL && M->blocks != NULL && M->blocks->size > 0)) return NULL;
  mzv* r = (mzv*)ruk_calloc(1, sizeof(mzv));
  if (r == NULL) return NULL;
  // type has room for four letters and the terminator.
  std::strcpy(r->type, zv_type_is_covariance(M->type) ? "Symm" : "Full");
  r->nrow = M->m;
  r->ncol = M->n;
  const long long cells = (long long)M->m * M->n;
  r->free = (int*)ruk_malloc(at_least_one(cells) * sizeof(int));
  r->values = (double*)ruk_malloc(at_least_one(cells) * sizeof(double));
  const dns* current = M->blocks->elem[0];
  // When either array failed, filling is skipped; the check at the end then frees the record.
  if (r->free != NULL && r->values != NULL) {
    for (int j = 0; j < M->n; ++j)
      for (int i = 0; i < M->m; ++i) {
        const long long k = i + (long long)j * M->m;
        r->free[k] = M->pattern->vals[cell_at(M->pattern->matinfo, M->m, M->n, i, j)];
        r->values[k] = current->d[cell_at(current->matinfo, M->m, M->n, i, j)];
      }
  }
  r->labels = zv_matrix_get_labels(M);
  str_vec** dimnames = zv_matrix_dimnames(model, M->pnum, M->cnum, M->type);
  if (dimnames != NULL) {
    r->rownames = copy_titles(dimnames[0], M->m);
    r->colnames = copy_titles(dimnames[1], M->n);
    ruk_str_vec_free(dimnames[0]);
    ruk_str_vec_free(dimnames[1]);
    free(dimnames);
  }
  r->name = ruk_strdup(M->name != NULL ? M->name : "");
  if (r->free == NULL || r->values == NULL || r->labels == NULL || r->rownames == NULL || r->colnames == NULL ||
      r->name == NULL)
    return zv_mzv_free(r);
  return r;
}

// Where a matrix type is listed: 0 with the covariances, 1 with the others,
// -1 not at all.
static int listing_group(int type) {
  // Covariances are tested first, so a type that were both covariance and mean would still be
  // listed as a covariance.
  if (zv_type_is_covariance(type)) return 0;
  if (zv_type_is_mean(type) || zv_type_is_regression(type)) return 1;
  return -1;
}

// Empty slots are NULL from ruk_calloc and zv_mzv_free ignores NULL, so a partly filled listing
// frees correctly.
static mzv** free_listing(mzv** mm, int total) {
  for (int k = 0; k < total; ++k) zv_mzv_free(mm[k]);
  free(mm);
  return NULL;
}

// The values array holds borrowed blocks: nothing may read it after a matrix
// is replaced, so it is only ever freed.
mzv** zv_model_get_matrices(zv_model* model, const int* counts) {
  // The covariance records fill slots 0..counts[0]-1 and the others the rest, each group in the
  // order the edges are walked. With counts {2, 3}, theta and psi records take slots 0 and 1 and
  // the other five types slots 2 to 4. model->values[k] borrows the current block of the matrix
  // listed in mm[k]; only the array is owned.
  if (!RUK_CHECK(model != NULL && counts != NULL)) return NULL;
  if (!RUK_CHECK(counts[0] >= 0 && counts[1] >= 0)) return NULL;
  const int total = counts[0] + counts[1];
  mzv** mm = (mzv**)ruk_calloc(at_least_one(total), sizeof(mzv*));
  if (!RUK_CHECK(mm)) return NULL;
  // The old values array is dropped before anything is built, so on failure the model is left with
  // NULL values.
  free(model->values);
  model->values = (dns**)ruk_calloc(at_least_one(total), sizeof(dns*));
  if (!RUK_CHECK(model->values)) return free_listing(mm, total);

  const zv_edges* E = model->edges;
  int next[2] = {0, counts[0]};
  const int end[2] = {counts[0], total};
  // Without edges or levels no row is walked and only the final count check can pass, when both
  // counts are 0.
  const int rows = (E != NULL && E->rowptr != NULL && model->levels != NULL) ? E->m : 0;
  bool ok = true;
  for (int r = 0; ok && r < rows && r < model->levels->count; ++r) {
    for (int e = E->rowptr[r]; ok && e < E->rowptr[r + 1]; ++e) {
      const zv_edge* ed = E->items[e];
      for (int t = 0; ok && ed != NULL && ed->matrices != NULL && t < ZV_NTYPES; ++t) {
        const zv_matrix* M = ed->matrices[t];
        const int g = listing_group(t);
        if (M == NULL || g < 0) continue;
        // A group that already has its given count fails the check here instead of writing past
        // its range.
        ok = RUK_CHECK(next[g] < end[g]) && (mm[next[g]] = mzv_new(model, M)) != NULL;
        if (ok) model->values[next[g]++] = M->blocks->elem[0];
      }
    }
  }
  // Fewer matrices than counted also fails, so the listing never holds empty slots.
  if (ok) ok = RUK_CHECK(next[0] == end[0] && next[1] == end[1]);
  if (!ok) {
    free(model->values);
    model->values = NULL;
    return free_listing(mm, total);
  }
  return mm;
}

void zv_mzv_print(const mzv* record) {
  if (record == NULL) return;
  const int cells = record->nrow * record->ncol;
  zv_printf("Name: %s\n", record->name);
  zv_printf("Type: %s\n", record->type);
  zv_printf("Pattern: \n");
  zv_print_ivec(record->free, cells);
  zv_printf("Values: \n");
  zv_print_dvec(record->values, cells);
  zv_printf("Labels: \n");
  zv_print_strings(record->labels, cells);
  zv_printf("Rownames: \n");
  zv_print_strings(record->rownames, record->nrow);
  zv_printf("Colnames: \n");
  zv_print_strings(record->colnames, record->ncol);
}

// Every per-cell array is freed with length; the ruk_calloc zeroing lets a half-built table be
// freed the same way.
zvxt* zv_estimate_table_free(zvxt* table) {
  if (table == NULL) return NULL;
  const int L = table->length;
  free_texts(table->type, L);
  free_texts(table->name, L);
  free_texts(table->parent, L);
  free_texts(table->child, L);
  free_texts(table->rownames, table->nrows);
  free_texts(table->colnames, table->ncols);
  free(table->pnum);
  free(table->cnum);
  free(table->i);
  free(table->j);
  free_texts(table->pattern, L);
  free_texts(table->labels, L);
  free_texts(table->to, L);
  free_texts(table->from, L);
  free(table->estimate);
  free(table->low);
  free(table->high);
  free(table);
  return NULL;
}

static bool is_within_covariance(const zv_matrix* M) {
  // Only a theta or psi on a level with itself is listed as an upper triangle; across-level ones
  // are listed whole.
  return M->pnum == M->cnum && (M->type == zvxTHETA || M->type == zvxPSI);
}

// 0.0 stands for a cell of a missing estimate or interval matrix.
static double cell_of(const dns* A, int i, int j) {
  return (A != NULL && A->d != NULL) ? A->d[cell_at(A->matinfo, A->m, A->n, i, j)] : 0.0;
}

// The helpers zero-fill, so a table that fails midway holds NULL entries that free_texts ignores.
static char** new_texts(int L) { return (char**)ruk_calloc(at_least_one(L), sizeof(char*)); }
static int* new_ints(int L) { return (int*)ruk_calloc(at_least_one(L), sizeof(int)); }
static double* new_doubles(int L) { return (double*)ruk_calloc(at_least_one(L), sizeof(double)); }

// A NULL text is stored as "".
static bool set_text(char** a, int k, const char* s) { return (a[k] = ruk_strdup(s != NULL ? s : "")) != NULL; }

zvxt* zv_matrix_estimate_table(const zv_model* model, const zv_matrix* M) {
  if (!RUK_CHECK(model != NULL && M != NULL)) return NULL;
  if (!RUK_CHECK(level_ok(model, M->pnum) && level_ok(model, M->cnum))) return NULL;
  if (!RUK_CHECK(M->pattern != NULL)) return NULL;
  zvxt* T = (zvxt*)ruk_calloc(1, sizeof(zvxt));
  if (T == NULL) return NULL;
  const int m = M->m, n = M->n;
  const bool upper = is_within_covariance(M);
  // m(m+1)/2 for a square upper triangle; counted so that no shape overruns.
  int L = 0;
  // Column j lists min(j + 1, m) cells in the triangle case, else m. For m = n = 3 that is 1 + 2 +
  // 3 = 6 = 3*4/2; for m = 2, n = 3 it is 1 + 2 + 2 = 5, matching the row bound in the fill loop.
  for (int j = 0; j < n; ++j) L += upper && j + 1 < m ? j + 1 : m;
  T->nrows = m;
  T->ncols = n;
  T->rownames = copy_texts(M->rownames, m);
  // nu and alpha always get "One" as every column name, ignoring their own column names.
  T->colnames = (M->type == zvxNU || M->type == zvxALPHA) ? repeat_text("One", n) : copy_texts(M->colnames, n);
  T->length = L;
  T->type = new_texts(L), T->name = new_texts(L), T->parent = new_texts(L), T->child = new_texts(L);
  T->pnum = new_ints(L), T->cnum = new_ints(L), T->i = new_ints(L), T->j = new_ints(L);
  T->pattern = new_texts(L), T->labels = new_texts(L), T->to = new_texts(L), T->from = new_texts(L);
  T->estimate = new_doubles(L), T->low = new_doubles(L), T->high = new_doubles(L);
  // On any failed allocation the fill is skipped and the table freed below.
  bool ok = T->rownames && T->colnames && T->type && T->name && T->parent && T->child && T->pnum && T->cnum &&
            T->i && T->j && T->pattern && T->labels && T->to && T->from && T->estimate && T->low && T->high;

  const char* type = zv_type_check(M->type) == 0 ? zv_type_name(M->type) : "";
  // Safe to index: level_ok has checked both level numbers above.
  const char* parent = model->levels->items[M->pnum]->name;
  const char* child = model->levels->items[M->cnum]->name;
  int k = 0;
  for (int j = 0; ok && j < n; ++j) {
    // k counts cells in the same order and bounds that produced L, so it ends at length exactly.
    for (int i = 0; ok && i < (upper ? j + 1 : m) && i < m; ++i, ++k) {
      const bool free_cell = M->pattern->vals[cell_at(M->pattern->matinfo, m, n, i, j)] != 0;
      T->pnum[k] = M->pnum;
      T->cnum[k] = M->cnum;
      // i and j are stored 1-based for R.
      T->i[k] = i + 1;
      T->j[k] = j + 1;
      T->estimate[k] = cell_of(M->estimate, i, j);
      T->low[k] = cell_of(M->lci, i, j);
      T->high[k] = cell_of(M->uci, i, j);
      // to is the row name and from the column name of the cell; the chain stops at the first
      // failed copy.
      ok = set_text(T->type, k, type) && set_text(T->name, k, M->name) && set_text(T->parent, k, parent) &&
           set_text(T->child, k, child) && set_text(T->pattern, k, free_cell ? "free" : "fixed") &&
           set_text(T->labels, k, label_at(M->labels, i, j)) && set_text(T->to, k, T->rownames[i]) &&
           set_text(T->from, k, T->colnames[j]);
    }
  }
  if (!ok) return zv_estimate_table_free(T);
  return T;
}

ruk_array* zv_model_estimate_tables_free(ruk_array* tables) {
  if (tables == NULL) return NULL;
  while (tables->size > 0) zv_estimate_table_free((zvxt*)ruk_array_pop(tables));
  return ruk_array_free(tables);
}

// Unlike the listing, tables are not grouped by kind: within each edge they follow the fixed order
// below, edge by edge. Any failure frees every table built so far and returns NULL.
ruk_array* zv_model_estimate_tables(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  const zv_edges* E = model->edges;
  if (E == NULL || E->rowptr == NULL || E->colind == NULL || E->items == NULL || model->levels == NULL) return NULL;
  static const int order[] = {zvxTHETA, zvxPSI, zvxNU, zvxALPHA, zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA};
  ruk_array* tables = ruk_array_new(10);
  if (tables == NULL) return NULL;
  for (int r = 0; r < E->m && r < model->levels->count; ++r) {
    for (int e = E->rowptr[r]; e < E->rowptr[r + 1]; ++e) {
      const zv_edge* ed = E->items[e];
      if (ed == NULL || ed->matrices == NULL) continue;
      for (int t : order) {
        if (ed->matrices[t] == NULL) continue;
        zvxt* T = zv_matrix_estimate_table(model, ed->matrices[t]);
        if (T == NULL) return zv_model_estimate_tables_free(tables);
        if (ruk_array_push(tables, T) == NULL) {
          // A failed growth may or may not have kept the table.
          if (ruk_array_top(tables) != T) zv_estimate_table_free(T);
          zv_printf("Failed to allocate memory. \n");
          return zv_model_estimate_tables_free(tables);
        }
      }
    }
  }
  return tables;
}
