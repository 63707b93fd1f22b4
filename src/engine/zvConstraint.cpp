// Older covariance constraints over the label tables of the theta and psi
// matrices: equalities between the cells of a shared free label and the
// distance of each fixed cell from its label's value.
#include "zvConstraint.h"

#include <cstdlib>
#include <vector>

#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvLabel.h"

namespace {

// Label k's cells occupy slots start[k] to start[k+1] - 1, so start needs count + 1 entries. For
// example, start {0, 2, 5} gives label 1 three cells.
int cell_count(const zv_label_table* T, int k) { return T->start[k + 1] - T->start[k]; }

// This check must pass before cell_count or any other read of start[k], because it is what keeps k
// inside the table.
bool valid_label(const zv_label_table* T, int k) { return T != NULL && T->start != NULL && k >= 0 && k < T->count; }

// Calls visit(M, cell index) for the theta and psi cells of every edge, a
// within-level matrix from the diagonal down; stops when visit returns false.
template <class Visit>
bool walk_covariance_cells(const zv_model* model, Visit visit) {
  const zv_edges* E = model->edges;
  const zv_nodes* N = model->levels;
  if (E == NULL || N == NULL) return true;
  // Only the first min(N->count, E->m) levels are walked. Edges are read row by row through
  // rowptr, so edge e belongs to level l.
  for (int l = 0; l < N->count && l < E->m; ++l)
    for (int e = E->rowptr[l]; e < E->rowptr[l + 1]; ++e) {
      const zv_edge* ed = E->items[e];
      if (ed == NULL || ed->matrices == NULL) continue;
      // An edge is within-level when its column equals its own row. Such matrices are visited only
      // on and below the diagonal, in column-major order, so a 3x3 gives 6 cells while a
      // between-level 2x3 gives all 6 of its cells.
      const bool within = E->colind[e] == l;
      for (int t : {zvxTHETA, zvxPSI}) {
        const zv_matrix* M = ed->matrices[t];
        if (M == NULL) continue;
        for (int j = 0; j < M->n; ++j)
          for (int i = within ? j : 0; i < M->m; ++i)
            if (!visit(M, i + j * M->m)) return false;
      }
    }
  return true;
}

// Copies a list into a new array; NULL when it cannot be allocated.
int* copy_list(const std::vector<int>& v) {
  int* a = (int*)ruk_calloc(v.size(), sizeof(int));
  for (std::size_t i = 0; a != NULL && i < v.size(); ++i) a[i] = v[i];
  return a;
}

}  // namespace

zv_model* zv_cov_constraint_new(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->fixed_labels != NULL && model->free_labels != NULL)) return NULL;
  const zv_label_table* tables[2] = {model->fixed_labels, model->free_labels};
  ruk_intmap* seen = ruk_intmap_new();
  if (seen == NULL) return NULL;
  std::vector<int> lists[2];
  int nconst = 0;
  const bool walked = walk_covariance_cells(model, [&](const zv_matrix* M, int idx) {
    const char* label = M->labels != NULL ? M->labels->strings[idx] : NULL;
    // A nonzero pattern entry picks the free table (index 1) and a zero entry picks the fixed
    // table (index 0).
    const int f = M->pattern->vals[idx] != 0 ? 1 : 0;
    const int k = zv_label_table_find(tables[f], label);
    // A label missing from its table stops the walk. The function then returns NULL and leaves
    // model->cc as it was.
    if (!RUK_CHECK(valid_label(tables[f], k))) return false;
    int ret = -1, index = -1;
    // The key 2k + f keeps index k of the fixed table apart from index k of the free table. ret 0
    // means the pair was met before, so each label is counted once however many cells carry it.
    ruk_intmap_put(seen, (std::uint32_t)k * 2U + (std::uint32_t)f, &ret, &index);
    if (ret < 0) return false;
    if (ret == 0) return true;
    const int cells = cell_count(tables[f], k);
    // A free label on a single cell has nothing to be equated with, so it adds no constraint.
    if (f == 1 && cells < 2) return true;
    lists[f].push_back(k);
    // A free label on 3 cells adds 2 equalities, and a fixed label on 2 cells adds 2 constraints.
    nconst += f == 1 ? cells - 1 : cells;
    return true;
  });
  ruk_intmap_destroy(seen);
  if (!walked) return NULL;

  zv_cov_constraint* cc = (zv_cov_constraint*)ruk_calloc(1, sizeof(zv_cov_constraint));
  if (cc == NULL) return NULL;
  cc->nfixed = (int)lists[0].size();
  cc->nfree = (int)lists[1].size();
  cc->nconst = nconst;
  cc->fixed = copy_list(lists[0]);
  cc->free = copy_list(lists[1]);
  // g stays zeroed until CovConstraint fills it.
  cc->g = (double*)ruk_calloc((std::size_t)nconst, sizeof(double));
  if (cc->fixed == NULL || cc->free == NULL || cc->g == NULL) {
    zv_cov_constraint_free(cc);
    return NULL;
  }
  // The old block is replaced only after every array has been allocated, so a failure keeps the
  // previous constraints.
  zv_cov_constraint_free(model->cc);
  model->cc = cc;
  return model;
}

int CovConstraint(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->cc != NULL && model->fixed_labels != NULL && model->free_labels != NULL))
    return 1;
  zv_cov_constraint* cc = model->cc;
  const zv_label_table* F = model->fixed_labels;
  const zv_label_table* P = model->free_labels;
  zv_printf("Printing Parms before CovConstraint()\n");
  zv_label_table_print(F);
  zv_label_table_print(P);
  zv_printf("N unique parameters with fixed constraints: %d\n", cc->nfixed);
  zv_printf("N unique parameters with equality constraints: %d\n", cc->nfree);
  zv_printf("Total constraints: %d \n", cc->nconst);
  int nc = 0;
  for (int a = 0; a < cc->nfixed; ++a) {
    const int k = cc->fixed[a];
    if (!RUK_CHECK(valid_label(F, k))) return 1;
    const int count = cell_count(F, k);
    zv_printf("`%s` at pidx: %d, constrained @value %10.8f\n", F->labels[k], k, F->values[k]);
    zv_printf("\tCount with this value: %d\n", count);
    // Fixed constraints fill g first and equalities follow. The nc < nconst test keeps writes
    // inside g.
    for (int i = 0; i < count && nc < cc->nconst; ++i, ++nc) {
      const double d = *F->cells[F->start[k] + i];
      zv_printf("k: %d, d[k]: %10.8f\n", i, d);
      // Cells are read through pointers, so the current cell values are used. For example, value
      // 1.0 with cells 1.0 and 0.8 gives 0 and 0.2.
      cc->g[nc] = F->values[k] - d;
      zv_printf("\tj: %d, g[%d]: %10.8f\n", nc, nc, cc->g[nc]);
    }
  }
  for (int a = 0; a < cc->nfree; ++a) {
    const int k = cc->free[a];
    if (!RUK_CHECK(valid_label(P, k))) return 1;
    const int count = cell_count(P, k);
    zv_printf("`%s` at pidx `%d` with equality constraint\n", P->labels[k], P->pindex[k]);
    zv_printf("\tNumber of constraints: %d\n", count - 1);
    for (int i = 0; i + 1 < count && nc < cc->nconst; ++i, ++nc) {
      const double d0 = *P->cells[P->start[k] + i];
      const double d1 = *P->cells[P->start[k] + i + 1];
      zv_printf("k: %d, d[k]: %10.8f, d[k+1]: %10.8f \n", i, d0, d1);
      // Each equality is the difference of neighbouring cells, so cells 1.2, 1.5, 1.4 give 0.3 and
      // -0.1.
      cc->g[nc] = d1 - d0;
      zv_printf("\tj: %d, g[%d]: %10.8f\n", nc, nc, cc->g[nc]);
    }
  }
  // The count differs from nconst when the tables have changed since zv_cov_constraint_new; 1 is
  // then returned.
  if (!RUK_CHECK(nc == cc->nconst)) return 1;
  zv_printf("Done covariance constraints\n");
  return 0;
}

void zv_cov_constraint_print(const zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->cc != NULL && model->fixed_labels != NULL && model->free_labels != NULL))
    return;
  const zv_cov_constraint* cc = model->cc;
  const zv_label_table* F = model->fixed_labels;
  const zv_label_table* P = model->free_labels;
  // These counts come from the current tables, not from cc->nconst.
  int nfree = 0, nfixed = 0;
  for (int a = 0; a < cc->nfree; ++a)
    if (valid_label(P, cc->free[a])) nfree += cell_count(P, cc->free[a]) - 1;
  for (int a = 0; a < cc->nfixed; ++a)
    if (valid_label(F, cc->fixed[a])) nfixed += cell_count(F, cc->fixed[a]);

  zv_printf("Printing free covariance constraints\n");
  if (nfree > 0) {
    zv_printf("Number of free covariance constraints: %d\n", nfree);
    int j = 0;
    for (int a = 0; a < cc->nfree; ++a) {
      const int k = cc->free[a];
      if (!valid_label(P, k)) continue;
      // Each later cell against the label's first cell met.
      const int first = P->start[k + 1] - 1;
      for (int c = P->start[k]; c < first; ++c, ++j)
        zv_printf("constraints #:%d, value: %f\n", j, *P->cells[first] - *P->cells[c]);
    }
  } else {
    zv_printf("Model has no free covariance constraints\n");
  }
  zv_printf("Printing fixed covariance constraints\n");
  if (nfixed > 0) {
    zv_printf("Number of fixed covariance constraints: %d\n", nfixed);
    int j = 0;
    for (int a = 0; a < cc->nfixed; ++a) {
      const int k = cc->fixed[a];
      if (!valid_label(F, k)) continue;
      for (int c = F->start[k]; c < F->start[k + 1]; ++c, ++j)
        zv_printf("constraint #:%d, value: %f\n", j, F->values[k] - *F->cells[c]);
    }
  } else {
    zv_printf("Model has no fixed covariance constraints\n");
  }
}

// NULL is accepted. Returning NULL lets a caller clear its pointer in the same statement.
zv_cov_constraint* zv_cov_constraint_free(zv_cov_constraint* cc) {
  if (cc == NULL) return NULL;
  free(cc->free);
  free(cc->fixed);
  free(cc->g);
  free(cc);
  return NULL;
}

zv_model* zv_cov_constraint_set_value(zv_model* model, double value) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL && model->free_labels != NULL)) return NULL;
  const zv_edges* E = model->edges;
  const zv_nodes* N = model->levels;
  const zv_label_table* T = model->free_labels;
  zv_parm_vector* V = model->parm_vector;
  for (int l = 0; E != NULL && N != NULL && l < N->count && l < E->m; ++l)
    for (int e = E->rowptr[l]; e < E->rowptr[l + 1]; ++e) {
      // Only within-level edges are used, and their Cholesky theta and psi matrices are taken
      // instead of theta and psi.
      if (E->colind[e] != l || E->items[e] == NULL || E->items[e]->matrices == NULL) continue;
      for (int t : {zvxCHOL_THETA, zvxCHOL_PSI}) {
        const zv_matrix* M = E->items[e]->matrices[t];
        if (M == NULL || M->labels == NULL) continue;
        for (int i = 0; i < M->m && i < M->n; ++i) {
          // Only diagonal cells are used, at index i + i*m, so a 2x2 matrix gives cells 0 and 3.
          const int idx = i + i * M->m;
          if (M->pattern->vals[idx] == 0) continue;
          const int k = zv_label_table_find(T, M->labels->strings[idx]);
          if (k < 0 || T->pindex == NULL) continue;
          const int p = T->pindex[k];
          // The lower bound of the label's parameter slot becomes value. A label that is not in
          // the free table, a missing pindex or a slot outside the vector is skipped.
          if (p >= 0 && p < V->n) V->lower[p] = value;
        }
      }
    }
  return model;
}
