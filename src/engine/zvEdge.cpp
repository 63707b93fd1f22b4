// The edge set over levels: own edges holding a level's within-level matrices
// and data vectors, across-level edges holding the matrices of a parent-child
// pair and the map from parent units to their child units.
#include "zvEdge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_stack.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvMatrix.h"
#include "zvNode.h"
#include "zvPrint.h"

// ids holds a unit id column followed by one column per parent, so the parent count is the column
// count minus one; a level without ids has none.
static int nparents_of(const zv_node* node) { return node->ids ? node->ids->n - 1 : 0; }

// The original ids of every level, so that a failed build can undo the
// translation to rows: ids are translated once, by a build that succeeds.
typedef std::vector<std::vector<int>> ids_snapshot;

// Copies every level's whole ids matrix; a level without ids keeps an empty vector, which
// restore_ids skips.
static void snapshot_ids(const zv_model* model, ids_snapshot* saved) {
  const zv_nodes* N = model->levels;
  saved->resize((std::size_t)N->count);
  for (int L = 0; L < N->count; ++L) {
    const imat* ids = N->items[L]->ids;
    if (ids != NULL) (*saved)[L].assign(ids->vals, ids->vals + (std::size_t)ids->m * ids->n);
  }
}

static void restore_ids(zv_model* model, const ids_snapshot& saved) {
  const zv_nodes* N = model->levels;
  for (int L = 0; L < N->count; ++L) {
    imat* ids = N->items[L]->ids;
    if (ids != NULL && !saved[L].empty()) std::memcpy(ids->vals, saved[L].data(), saved[L].size() * sizeof(int));
  }
}

// Undoes the id translation and frees the whole edge set, including edges already filled, so the
// model is left as it was before the build.
static zv_model* edges_build_failed(zv_model* model, const ids_snapshot& saved) {
  restore_ids(model, saved);
  model->edges = zv_edges_free(model->edges);
  return NULL;
}

// Already-built edges are returned as they are. In row j the child edges come before the own edge,
// which is last. Each child i < j had its own edge and id translation done in row i, and level j's
// ids are translated only after its obsmaps are built.
zv_model* zv_edges_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (model->edges != NULL) return model;
  if (!zv_check_submodels(model)) {
    zv_printf("Please create submodels for all levels.\n");
    return NULL;
  }
  ids_snapshot saved;
  snapshot_ids(model, &saved);
  zv_model* built = zv_edges_new(model);
  if (!RUK_CHECK_TEXT(built != NULL, "model")) return NULL;
  zv_edges* E = model->edges;
  for (int j = 0; j < E->m; ++j) {
    for (int e = E->rowptr[j]; e < E->rowptr[j + 1]; ++e) {
      const int i = E->colind[e];
      // Rows are parents and columns are children, and parents follow children, so the column
      // never exceeds the row.
      if (!RUK_CHECK(j >= i)) return edges_build_failed(model, saved);
      zv_edge* ed = zv_edge_new();
      if (ed == NULL) return edges_build_failed(model, saved);
      E->items[e] = ed;
      if (i == j) {
        const zv_node* node = model->levels->items[j];
        if ((node->y != NULL && zv_data_matrix_new_msg(model, ed, node, zvxY) == NULL) ||
            (node->x != NULL && zv_data_matrix_new_msg(model, ed, node, zvxX) == NULL) ||
            (node->neta > 0 && zv_data_matrix_new_msg(model, ed, node, zvxETA) == NULL))
          return edges_build_failed(model, saved);
        if (zv_node_ids_to_rows(model, j) == NULL) return edges_build_failed(model, saved);
      } else {
        ed->obsmap = zv_edge_obsmap(model, j, i);
        if (ed->obsmap == NULL) return edges_build_failed(model, saved);
      }
    }
  }
  return model;
}

// Frees the record and its arrays when any is missing; items entries are none.
static zv_edges* edges_alloc(int n, int nnz) {
  // Allocates a square n x n edge pattern; a failed allocation frees what was made and returns
  // NULL.
  zv_edges* E = (zv_edges*)ruk_calloc(1, sizeof(zv_edges));
  if (E == NULL) return NULL;
  E->rowptr = (int*)ruk_calloc((std::size_t)n + 1, sizeof(int));
  E->colind = (int*)ruk_calloc((std::size_t)nnz, sizeof(int));
  E->items = (zv_edge**)ruk_calloc((std::size_t)nnz, sizeof(zv_edge*));
  if (E->rowptr == NULL || E->colind == NULL || E->items == NULL) return zv_edges_free(E);
  E->nnz = nnz;
  E->m = n;
  E->n = n;
  return E;
}

// Builds the pattern one stack per level: a level pushes itself onto its own stack, then pushes
// itself onto each parent's stack. Since parents have higher indices, row p lists its children in
// increasing order and then p last. The initial capacity is n for fewer than 100 levels (at least
// 1), otherwise sqrt(n), e.g. 20 for 400 levels.
zv_model* zv_edges_new(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  const int n = model->levels->count;
  const int capacity = n < 100 ? (n > 0 ? n : 1) : (int)std::sqrt((double)n);
  ruk_stacks* S = ruk_int_stacks_new(n, capacity, NULL);
  if (S == NULL) {
    zv_printf("Failed to allocate memory\n");
    return NULL;
  }
  for (int i = 0; i < n; ++i) {
    const zv_node* node = model->levels->items[i];
    if (ruk_int_stacks_push(S, i, i) != RUK_SUCCESS) {
      zv_printf("Failed to allocate memory\n");
      ruk_int_stacks_free(S);
      return NULL;
    }
    for (int k = 0; k < nparents_of(node); ++k) {
      const int p = node->parents[k];
      if (p < i) {
        zv_printf("`%s` is listed before `%s`\n", model->levels->items[p]->name, node->name);
        zv_printf("A parent must be listed after the child\n");
        zv_printf("Please use proper parent-child order\n");
        ruk_int_stacks_free(S);
        return NULL;
      }
      if (!RUK_CHECK(p < n) || ruk_int_stacks_push(S, p, i) != RUK_SUCCESS) {
        zv_printf("Failed to allocate memory\n");
        ruk_int_stacks_free(S);
        return NULL;
      }
    }
  }
  // Summed in a wider integer before the cast to int.
  long long nnz = 0;
  for (int i = 0; i < n; ++i) nnz += S->size[i];
  zv_edges* E = edges_alloc(n, (int)nnz);
  if (E == NULL) {
    ruk_int_stacks_free(S);
    return NULL;
  }
  for (int i = 0; i < n; ++i) {
    // Prefix sums give the row starts. For three levels where level 2 is the parent of 0 and 1,
    // the stack sizes 1, 1, 3 give rowptr 0, 1, 2, 5 and colind 0 | 1 | 0, 1, 2.
    E->rowptr[i + 1] = E->rowptr[i] + S->size[i];
    if (S->size[i] > 0) std::memcpy(E->colind + E->rowptr[i], S->elem[i], (std::size_t)S->size[i] * sizeof(int));
  }
  ruk_int_stacks_free(S);
  model->edges = E;
  return model;
}

// Maps each unit position of parent level p to the positions k of its child units in level c. The
// column of the child's ids that refers to p is located first. A count pass then sizes each stack
// and validates every parent row, and a push pass fills the stacks. Child units whose parent entry
// is negative are left out.
ruk_stacks* zv_edge_obsmap(const zv_model* model, int p, int c) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (!RUK_CHECK(p >= 0 && p < model->levels->count && c >= 0 && c < model->levels->count)) return NULL;
  const zv_node* P = model->levels->items[p];
  const zv_node* C = model->levels->items[c];
  if (!RUK_CHECK(P->obs != NULL && C->obs != NULL && C->ids != NULL)) return NULL;
  int pos = -1;
  for (int k = 0; k < nparents_of(C) && pos < 0; ++k)
    if (C->parents[k] == p) pos = k;
  if (!RUK_CHECK(pos >= 0)) return NULL;
  const int nobs = C->ids->m;
  const int* column = C->ids->vals + (std::size_t)(1 + pos) * nobs;
  // Each parent's stack is sized by its count of children: a common capacity
  // would make the map grow with parents x children. The spare entry keeps
  // the array non-null for a level without units.
  std::vector<int> sizes((std::size_t)P->obs->nv + 1, 0);
  for (int k = 0; k < C->obs->nv; ++k) {
    const int r = column[C->obs->v[k]];
    if (r < 0) continue;
    const int at = r < P->obs->n ? P->obs->idx[r] : -1;
    // A parent row outside the parent's observation table, or one with no position, fails the
    // whole map.
    if (!RUK_CHECK(at >= 0)) return NULL;
    ++sizes[at];
  }
  // Parents without children still get a capacity of 1.
  for (int& size : sizes) size = size > 0 ? size : 1;
  ruk_stacks* S = ruk_int_stacks_new(P->obs->nv, 0, sizes.data());
  if (S == NULL) {
    zv_printf("Failed to allocate memory\n");
    return NULL;
  }
  for (int k = 0; k < C->obs->nv; ++k) {
    const int r = column[C->obs->v[k]];
    if (r < 0) continue;
    // No range check is needed here, since the count pass already checked the same rows.
    const int at = P->obs->idx[r];
    if (ruk_int_stacks_push(S, at, k) != RUK_SUCCESS) {
      zv_printf("Failed to allocate memory\n");
      return ruk_int_stacks_free(S);
    }
  }
  return S;
}

// Finds the level's index by pointer identity; -1 when the node is not one of the model's levels.
static int level_of(const zv_model* model, const zv_node* level) {
  for (int L = 0; L < model->levels->count; ++L)
    if (model->levels->items[L] == level) return L;
  return -1;
}

// Builds a count x 1 matrix of the variable type for a level, with a zero pattern and zero values.
// Eta uses the level's eta names. y and x take their width from the data and use the given names,
// or generated ones, pasted after the level name. pnum and cnum both mark the level as its own
// edge. A failure in the definition variables frees the matrix, and any previous matrix of the
// type on the edge is replaced.
zv_edge* zv_data_matrix_new(const zv_model* model, zv_edge* ed, const zv_node* level, int type) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && ed != NULL && level != NULL)) return NULL;
  if (!RUK_CHECK(zv_type_is_variable(type))) return NULL;
  const int L = level_of(model, level);
  if (!RUK_CHECK(L >= 0)) return NULL;
  int count = 0;
  char** labels = NULL;
  const char* suffix = zv_type_name(type);
  if (type == zvxETA) {
    count = level->neta;
    labels = str_arr_copy(level->etanames, count);
  } else {
    const dns* data = type == zvxY ? level->y : level->x;
    char** names = type == zvxY ? level->ynames : level->xnames;
    count = data ? data->n : 0;
    char** generated = NULL;
    if (names == NULL) names = generated = ruk_str_arr_gen_names(type == zvxY ? "y" : "x", count, 1);
    char* lname = level->name;
    if (names != NULL) labels = ruk_str_arr_paste(&lname, 1, names, count, ".");
    ruk_str_arr_free(generated, count);
  }
  char* name = ruk_str_paste3(level->name, "_", suffix);
  std::vector<int> pattern((std::size_t)count, 0);
  std::vector<double> values((std::size_t)count, 0.0);
  zv_matrix* M = NULL;
  if (labels != NULL && name != NULL) M = zv_matrix_new(type, count, 1, pattern.data(), values.data(), labels, name, 0);
  ruk_str_arr_free(labels, count);
  free(name);
  if (M == NULL) {
    zv_printf("Failed to create %s matrix \n", suffix);
    return NULL;
  }
  M->pnum = L;
  M->cnum = L;
  int code = 0;
  zv_defvars* D = zv_matrix_definition_variables(model, M, &code);
  if (code > 0) {
    zv_matrix_free(M);
    return NULL;
  }
  M->defvars = D;
  zv_matrix_free(ed->matrices[type]);
  ed->matrices[type] = M;
  return ed;
}

// Same as zv_data_matrix_new, adding a message that names the level when creation fails.
zv_edge* zv_data_matrix_new_msg(const zv_model* model, zv_edge* ed, const zv_node* level, int type) {
  zv_edge* r = zv_data_matrix_new(model, ed, level, type);
  if (r == NULL && level != NULL) zv_printf("Failed to create datazv for level `%s`\n", level->name);
  return r;
}

// p is the parent row and c the child. The own edge is the row's last entry, so the search for a
// child edge stops before it. Without an edge set the result is NULL with no check message.
zv_edge* zv_edge_find(const zv_model* model, int p, int c) {
  if (model == NULL || model->edges == NULL) return NULL;
  const zv_edges* E = model->edges;
  if (!RUK_CHECK(p >= 0 && p < E->m && c >= 0 && c < E->n)) return NULL;
  if (p == c) return E->items[E->rowptr[p + 1] - 1];
  for (int e = E->rowptr[p]; e < E->rowptr[p + 1] - 1; ++e)
    if (E->colind[e] == c) return E->items[e];
  return NULL;
}

// One zeroed matrix slot per type; a failed allocation frees the record and returns NULL.
zv_edge* zv_edge_new() {
  zv_edge* ed = (zv_edge*)ruk_calloc(1, sizeof(zv_edge));
  if (ed != NULL) ed->matrices = (zv_matrix**)ruk_calloc(ZV_NTYPES, sizeof(zv_matrix*));
  if (ed == NULL || ed->matrices == NULL) {
    zv_printf("Failed to allocate memory\n");
    free(ed);
    return NULL;
  }
  return ed;
}

// Frees the obsmap, every typed matrix and the record; NULL is accepted, and the result is always
// 0.
int zv_edge_free(zv_edge* ed) {
  if (ed == NULL) return 0;
  ruk_int_stacks_free(ed->obsmap);
  if (ed->matrices != NULL)
    for (int t = 0; t < ZV_NTYPES; ++t) zv_matrix_free(ed->matrices[t]);
  free(ed->matrices);
  free(ed);
  return 0;
}

// Frees every edge record and the pattern arrays; returning NULL lets the caller clear its pointer
// in one statement.
zv_edges* zv_edges_free(zv_edges* E) {
  if (E == NULL) return NULL;
  if (E->items != NULL)
    for (int e = 0; e < E->nnz; ++e) zv_edge_free(E->items[e]);
  free(E->items);
  free(E->colind);
  free(E->rowptr);
  free(E);
  return NULL;
}

void zv_edge_print(const zv_edge* ed) {
  if (!RUK_CHECK(ed != NULL)) return;
  if (ed->obsmap != NULL) {
    zv_printf("\tPrinting parent->child edge ids\n");
    for (int k = 0; k < ed->obsmap->nstacks; ++k) zv_print_ivec(ed->obsmap->elem[k], ed->obsmap->size[k]);
  }
  if (ed->matrices != NULL) {
    zv_printf("\tPrinting matrices\n");
    for (int t = 0; t < ZV_NTYPES; ++t)
      if (ed->matrices[t] != NULL) zv_matrix_print(ed->matrices[t]);
  }
}

void zv_edges_print(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  const zv_edges* E = model->edges;
  if (E == NULL) return;
  for (int p = 0; p < E->m; ++p) {
    for (int e = E->rowptr[p]; e < E->rowptr[p + 1]; ++e) {
      const int c = E->colind[e];
      zv_printf("Parent: `%s`, Child `%s`\n", model->levels->items[p]->name, model->levels->items[c]->name);
      zv_printf("pnum: %d, cnum: %d\n", p, c);
      if (p == c) {
        zv_printf("\tPrinting node information for `%s`\n", model->levels->items[p]->name);
        zv_node_print(model->levels->items[p]);
      } else {
        zv_printf("\tPrinting edge information [%d -> %d]\n", p, c);
      }
      if (E->items[e] != NULL) zv_edge_print(E->items[e]);
    }
  }
}

int zv_model_has_edges(const zv_model* model) { return (model != NULL && model->edges != NULL) ? 1 : 0; }

// Present only when the edge set exists and (p, c) is in its pattern with an edge record.
int zv_model_has_edge(const zv_model* model, int p, int c) { return zv_edge_find(model, p, c) != NULL ? 1 : 0; }
