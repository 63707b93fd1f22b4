// Levels and their submodels: a level's units, parent links and data.
#include "zvNode.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvMiss.h"
#include "zvModel.h"
#include "zvPrint.h"
#include "zvVirtual.h"

// The ids matrix has one column for the level's own ids and one column per parent, so the parent
// count is the column count minus 1. With no ids the count is 0.
static int node_nparents(const zv_node* node) { return node->ids ? node->ids->n - 1 : 0; }

// Releases what a submodel stored; the level keeps its name and place.
static void node_clear_submodel(zv_node* node) {
  node->ids = ruk_imat_free(node->ids);
  node->ynames = ruk_str_arr_free(node->ynames, node->y ? node->y->n : 0);
  node->y = ruk_dns_free(node->y);
  node->xnames = ruk_str_arr_free(node->xnames, node->x ? node->x->n : 0);
  node->x = ruk_dns_free(node->x);
  node->etanames = ruk_str_arr_free(node->etanames, node->neta);
  node->neta = 0;
  free(node->parents);
  node->parents = NULL;
  node->obs = ruk_bi_free(node->obs);
  // missing-pattern records Y, E, X: released by their own unit
  for (int k = MISSY; k <= MISSX; ++k) {
    zv_miss_free(node->miss[k]);
    node->miss[k] = NULL;
  }
  node->idmap = ruk_intmap_destroy(node->idmap);
}

// A count of 0 with NULL names passes. Any NULL entry in the list fails.
static bool names_given(const char* const* names, int n) {
  if (n > 0 && names == NULL) return false;
  for (int i = 0; i < n; ++i)
    if (names[i] == NULL) return false;
  return true;
}

// Counts and name lists must agree before anything is read.
static bool submodel_args_valid(const char* name, int nlevels, int nobs, int nparents, const char* const* pnames,
                                int nsibs, const char* const* snames, int ny, const char* const* ynames, int nx,
                                const char* const* xnames, int neta, const char* const* etanames) {
  // All counts are checked before any names, so a negative count is reported even when names are
  // also missing. Observations take no names.
  struct count_arg {
    int count;
    const char* what;
    const char* const* names;
    bool named;
    bool negative_ok;  // a negative sibling count means no siblings
  };
  const count_arg args[] = {
      {nobs, "observations", NULL, false, false},         {nparents, "parent levels", pnames, true, false},
      {nsibs, "sibling levels", snames, true, true},      {ny, "dependent variables", ynames, true, false},
      {nx, "independent variables", xnames, true, false}, {neta, "latent variables", etanames, true, false},
  };
  for (const count_arg& a : args) {
    if (a.count < 0 && !a.negative_ok) {
      zv_printf("Level `%s`: the number of %s must not be negative (%d).\n", name, a.what, a.count);
      return false;
    }
  }
  for (const count_arg& a : args) {
    if (a.named && !names_given(a.names, a.count)) {
      zv_printf("Level `%s`: names of the %s must be provided.\n", name, a.what);
      return false;
    }
  }
  // This is the widest matrix built with nobs rows. For example, nobs 1,000,000 and ny 3,000 gives
  // 3e9, which exceeds INT_MAX and is rejected. The long long keeps the product from overflowing.
  long long widest = 1 + (long long)nparents;
  if (ny > widest) widest = ny;
  if (nx > widest) widest = nx;
  if (nlevels > widest) widest = nlevels;  // the role model may add a column per level
  if ((long long)nobs * widest > INT_MAX) {
    zv_printf("Level `%s`: too many observations or variables.\n", name);
    return false;
  }
  return true;
}

// NaN marks a missing value; an infinite one has no likelihood, so the first
// is reported by variable and observation (0-based, as ids are).
static bool data_finite(const char* level, int nobs, int n, const char* const* names, const double* d) {
  for (int j = 0; d != NULL && j < n; ++j) {
    for (int i = 0; i < nobs; ++i) {
      const double v = d[(std::size_t)j * nobs + i];
      if (!std::isinf(v)) continue;
      zv_printf("Value %s of variable `%s` at level `%s` is not valid.\n", v > 0 ? "Inf" : "-Inf", names[j], level);
      zv_printf("The value is present at observation number %d\n", i);
      return false;
    }
  }
  return true;
}

// Looks up the parent levels; every parent must come after the level.
static bool store_parents(zv_model* model, int L, int nparents, const char* const* pnames) {
  zv_node* node = model->levels->items[L];
  if (nparents == 0) return true;
  node->parents = (int*)ruk_malloc(sizeof(int) * nparents);
  if (!RUK_CHECK(node->parents != NULL)) return false;
  for (int k = 0; k < nparents; ++k) {
    int p = zv_level_index(model, pnames[k]);
    if (p < 0) return false;
    if (p == L) {
      zv_printf("Level `%s` cannot be its own parent.\n", node->name);
      return false;
    }
    if (p < L) return false;
    for (int j = 0; j < k; ++j) {
      if (node->parents[j] == p) {
        zv_printf("Parent level `%s` is listed more than once for `%s`.\n", pnames[k], node->name);
        return false;
      }
    }
    node->parents[k] = p;
  }
  return true;
}

// With nobs 0 nothing is copied. The byte count stays within the bound that submodel_args_valid
// checked.
static dns* data_copy(int nobs, int n, const double* d) {
  dns* A = ruk_dns_new(nobs, n, NULL, 0);
  if (A != NULL && nobs > 0) std::memcpy(A->d, d, sizeof(double) * nobs * n);
  return A;
}

// Column 0 of ids takes the level's own ids. Columns 1 to nparents take pids as one block of nobs
// values per parent. Y and x are copied only when their count is nonzero and data is given, and
// their names are optional. Etanames are required whenever neta is nonzero. On failure, whatever
// was already stored stays for the caller to clear.
static bool store_data(zv_model* model, int L, int nobs, const int* ids, int nparents, const char* const* pnames,
                       const int* pids, int ny, const char* const* ynames, const double* y, int nx,
                       const char* const* xnames, const double* x, int neta, const char* const* etanames) {
  zv_node* node = model->levels->items[L];
  if (!store_parents(model, L, nparents, pnames)) return false;
  node->ids = ruk_imat_new(nobs, nparents + 1, NULL, 0);
  if (!RUK_CHECK(node->ids != NULL)) return false;
  if (nobs > 0) {
    std::memcpy(node->ids->vals, ids, sizeof(int) * nobs);
    if (nparents > 0) std::memcpy(node->ids->vals + nobs, pids, sizeof(int) * nobs * nparents);
  }
  bi* obs = ruk_bi_new(nobs);
  if (!RUK_CHECK(obs != NULL)) return false;
  if (ruk_bi_build(obs, 0) == NULL) {
    ruk_bi_free(obs);
    return false;
  }
  node->obs = obs;
  if (ny != 0 && y != NULL) {
    node->y = data_copy(nobs, ny, y);
    if (!RUK_CHECK(node->y != NULL)) return false;
    if (ynames != NULL) {
      node->ynames = str_arr_copy(const_cast<char**>(ynames), ny);
      if (node->ynames == NULL) return false;
    }
  }
  if (nx != 0 && x != NULL) {
    node->x = data_copy(nobs, nx, x);
    if (!RUK_CHECK(node->x != NULL)) return false;
    if (xnames != NULL) {
      node->xnames = str_arr_copy(const_cast<char**>(xnames), nx);
      if (node->xnames == NULL) return false;
    }
  }
  if (neta != 0) {
    node->etanames = str_arr_copy(const_cast<char**>(etanames), neta);
    if (node->etanames == NULL) return false;
    node->neta = neta;
  }
  return true;
}

// Nothing is stored until the presence, lookup, repeat, count, name and Inf checks have all
// passed. After that, a failure in storing, the id map or the role model clears the whole
// submodel, so the level can be added again. The role model runs only when the level has a virtual
// index of 0 or more.
zv_model* zv_submodel_add(zv_model* model, const char* name, int nobs, const int* ids, int nparents,
                          const char* const* pnames, const int* pids, int nsibs, const char* const* snames, int ny,
                          const char* const* ynames, const double* y, int nx, const char* const* xnames,
                          const double* x, int neta, const char* const* etanames) {
  if (name == NULL || model == NULL || ids == NULL || (pids == NULL && nparents != 0)) {
    zv_printf("Model, name and ids must be provided.\n");
    return NULL;
  }
  int L = zv_level_index(model, name);
  if (L < 0) {
    zv_printf("`%s` is not listed as a level\n", name);
    return NULL;
  }
  zv_node* node = model->levels->items[L];
  // A non-NULL ids marks an existing submodel. This path returns without clearing, so the existing
  // submodel is kept.
  if (node->ids != NULL) {
    zv_printf("Submodel for '%s' already exists\n", name);
    zv_printf("Currently, re-specification of sub-models are not allowed.\n");
    zv_printf("Please start again: \n");
    zv_printf("1. Free the model by calling zevFree()\n");
    zv_printf("2. Begin new model specification zevModel()\n");
    return NULL;
  }
  if (!submodel_args_valid(name, model->levels->count, nobs, nparents, pnames, nsibs, snames, ny, ynames, nx, xnames,
                           neta, etanames))
    return NULL;
  if (!data_finite(name, nobs, ny, ynames, y) || !data_finite(name, nobs, nx, xnames, x)) return NULL;
  bool ok = store_data(model, L, nobs, ids, nparents, pnames, pids, ny, ynames, y, nx, xnames, x, neta, etanames);
  if (ok) {
    // zv_node_ids_to_rows later looks ids up in this map to get row numbers.
    node->idmap = zv_idmap_build(nobs, ids);
    ok = node->idmap != NULL;
  }
  if (ok && model->virtuals != NULL && model->virtuals->vidx[L] >= 0)
    ok = zv_node_role_model(model, L, nsibs, snames) != NULL;
  if (!ok) {
    node_clear_submodel(node);
    return NULL;
  }
  return model;
}

// Ids are rewritten in place as row numbers: the parent columns first, then the level's own column
// 0. A parent id of -1 stays -1, and any other negative id becomes -1. So does a link whose parent
// row holds -1 in the parent's column 0; for example, parent id 42 maps to row 7, and -1 at row 7
// of that column gives -1. The values are overwritten, so a second call would look up row numbers
// as ids. An id of -1 in column 0 fails.
zv_model* zv_node_ids_to_rows(zv_model* model, int level) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (!RUK_CHECK(level >= 0 && level < model->levels->count)) return NULL;
  zv_node* node = model->levels->items[level];
  if (!RUK_CHECK(node->ids != NULL && node->idmap != NULL)) return NULL;
  int nobs = node->ids->m;
  int* vals = node->ids->vals;
  for (int k = 1; k <= node_nparents(node); ++k) {
    const zv_node* parent = model->levels->items[node->parents[k - 1]];
    if (!RUK_CHECK(parent->ids != NULL && parent->idmap != NULL)) return NULL;
    int* col = vals + (long)k * nobs;
    for (int i = 0; i < nobs; ++i) {
      if (col[i] == -1) continue;
      int row = col[i] < 0 ? -1 : ruk_intmap_get(parent->idmap, (std::uint32_t)col[i]);
      if (row >= 0 && parent->ids->vals[row] == -1) row = -1;
      col[i] = row;
    }
  }
  for (int i = 0; i < nobs; ++i) {
    int id0 = vals[i];
    if (!RUK_CHECK(id0 != -1)) return NULL;
    vals[i] = ruk_intmap_get(node->idmap, (std::uint32_t)id0);
  }
  return model;
}

// Parts that are absent are skipped, and the parents print only when ids gives a count above zero.
void zv_node_print(const zv_node* node) {
  if (!RUK_CHECK(node != NULL)) return;
  zv_printf("Node: %s\n", node->name);
  int np = node_nparents(node);
  if (np > 0 && node->parents != NULL) {
    zv_printf("Parents:\n");
    zv_print_ivec(node->parents, np);
  }
  if (node->ids != NULL) {
    zv_printf("\t%s Ids:\n", node->name);
    zv_print_imat(node->ids);
  }
  if (node->y != NULL) {
    zv_printf("\t%s dependent variables:\n", node->name);
    if (node->ynames != NULL) zv_print_strings(node->ynames, node->y->n);
    zv_print_dns(node->y);
  }
  if (node->x != NULL) {
    zv_printf("\t%s independent variables:\n", node->name);
    if (node->xnames != NULL) zv_print_strings(node->xnames, node->x->n);
    zv_print_dns(node->x);
  }
  if (node->etanames != NULL) {
    zv_printf("\t%s latent variables:\n", node->name);
    zv_print_strings(node->etanames, node->neta);
  }
}

// If level i fails, count is set to i so that zv_nodes_free releases only the levels already
// built.
zv_nodes* zv_nodes_new(int n, const char* const* names) {
  if (n < 0) return NULL;
  zv_nodes* nodes = (zv_nodes*)ruk_calloc(1, sizeof(zv_nodes));
  if (nodes == NULL) return NULL;
  nodes->items = (zv_node**)ruk_calloc(n, sizeof(zv_node*));
  if (nodes->items == NULL) {
    free(nodes);
    return NULL;
  }
  for (int i = 0; i < n; ++i) {
    nodes->items[i] = zv_node_new(names ? names[i] : NULL, i);
    if (nodes->items[i] == NULL) {
      nodes->count = i;
      zv_nodes_free(nodes);
      return NULL;
    }
  }
  nodes->count = n;
  return nodes;
}

void zv_nodes_free(zv_nodes* nodes) {
  if (nodes == NULL) return;
  for (int i = 0; i < nodes->count; ++i) zv_node_free(nodes->items[i]);
  free(nodes->items);
  free(nodes);
}

// The submodel is cleared first, then the name and the node are freed.
int zv_node_free(zv_node* node) {
  if (node == NULL) return 0;
  node_clear_submodel(node);
  free(node->name);
  free(node);
  return 0;
}

// A bad model or level also returns 1, so callers cannot tell it from a missing submodel.
int zv_node_lacks_submodel(const zv_model* model, int level) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return 1;
  if (!RUK_CHECK(level >= 0 && level < model->levels->count)) return 1;
  return model->levels->items[level]->ids == NULL ? 1 : 0;
}

// An unnamed level takes its index as its name; for example, index 3 is named "3". A 16-byte
// buffer holds any int.
zv_node* zv_node_new(const char* name, int index) {
  zv_node* node = (zv_node*)ruk_calloc(1, sizeof(zv_node));
  if (node == NULL) return NULL;
  if (name != NULL) {
    node->name = ruk_strdup(name);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", index);
    node->name = ruk_strdup(buf);
  }
  if (node->name == NULL) {
    free(node);
    return NULL;
  }
  return node;
}

void zv_nodes_print(const zv_nodes* nodes) {
  if (!RUK_CHECK(nodes != NULL)) return;
  zv_printf("Number of nodes %d\n", nodes->count);
  zv_printf("\n");
  for (int i = 0; i < nodes->count; ++i) {
    zv_printf("\tPrinting node %d\n", i);
    zv_node_print(nodes->items[i]);
  }
}
