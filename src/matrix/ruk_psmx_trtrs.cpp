// Triangular solves with POINT matrices: the symbolic solve that fixes the
// pattern of G^-1 B, the in-place solve on a fixed pattern, and the
// depth-first reach and sparse column solve underneath them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruk_hsmx.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_trtrs.h"
#include "ruk_hsmx_trtrs_internal.h"
#include "ruk_hsmxt.h"
#include "ruk_inode.h"

hsmx* ruk_psmx_trtrs_symbolic(const hsmx* G, const hsmx* B) {
  if (!RUK_CHECK(G != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  if (!IS_STRUCTURE_TRIANGULAR(G->matinfo)) {
    zev_printf("Matrix must be triangular\n");
    return NULL;
  }
  if (!ruk_trtrs_fit(G, B, POINT)) return NULL;

  // xi holds 2n ints because the reach uses its upper half as the depth-first resume stack. marks
  // has one bit per column of G and is all clear between columns.
  ruk_trtrs_buf<int> xi(ruk_trtrs_calloc<int>(2L * G->n));
  ruk_trtrs_buf<char> marks(ruk_trtrs_calloc<char>((G->n + 7L) / 8));
  if (xi == nullptr || marks == nullptr) return NULL;
  inode* rowtree = ruk_inode_new(B->m);
  inode* coltree = ruk_inode_new(B->n);
  hsmxt* Xt = rowtree != NULL && coltree != NULL ? ruk_hsmxt_new_begin(POINT, 0, rowtree, coltree) : NULL;
  if (Xt == NULL) {
    ruk_itree_free(rowtree);
    ruk_itree_free(coltree);
    return NULL;
  }
  // The reach yields a column at a time, so the builder lists columns.
  ruk_psmxt_add_element_bydim(Xt, 0, -1, 0);
  // Each column c of B is reached through G, and every reached row i becomes entry (i, c) of X.
  // X's pattern therefore covers B's entries plus every fill the solve can create.
  const bool reached = ruk_trtrs_reach_columns(
      G, B, xi.get(), marks.get(), [&](int c, int i) { return ruk_psmxt_add_element_bydim(Xt, 0, i, c) != NULL; });
  hsmx* X = reached ? ruk_hsmxt_new_end(Xt) : NULL;
  ruk_hsmxt_free(Xt);
  if (X == NULL) return NULL;

  // B's values are merged into X. The merge assumes ascending row indices within each column of
  // both matrices and fails if a B entry is missing from X.
  for (int j = 0; j < X->n; ++j) {
    int p = X->ptr[j];
    for (int q = B->ptr[j]; q < B->ptr[j + 1]; ++q) {
      while (p < X->ptr[j + 1] && X->idx[p] < B->idx[q]) ++p;
      if (!RUK_CHECK_TEXT(p < X->ptr[j + 1] && X->idx[p] == B->idx[q], "0")) return ruk_hsmx_free(X);
      X->d[p] = B->d[q];
    }
  }
  X->matinfo &= ~HSM_WRITTEN;
  return X;
}

// Overwrites X with G^-1 X on X's fixed pattern. Entries are taken from the last upward for an
// upper G and from the first downward for a lower one, which needs ascending rows. Example, lower
// G = [2 0; 1 1], values {4, 3}: x0 = 2, row 1 becomes 3 - 2 = 1, x1 = 1.
int ruk_psmx_trtrs_numeric(const hsmx* G, hsmx* X) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(X != NULL)) return -1;
  if (!ruk_trtrs_fit(G, X, POINT)) return -1;
  if (X->nnz == 0) return 0;
  const bool upper = ruk_trtrs_upper(G);
  const bool unit = (G->matinfo & HSM_UNIT_DIAGONAL) != 0;
  ruk_trtrs_buf<int> map(static_cast<int*>(ruk_malloc(static_cast<std::size_t>(X->m) * sizeof(int))));
  // An allocation failure returns 1; every other failure returns -1.
  if (map == nullptr) return 1;
  for (int i = 0; i < X->m; ++i) map[i] = -1;

  for (int j = 0; j < X->n; ++j) {
    const int begin = X->ptr[j], end = X->ptr[j + 1];
    for (int p = begin; p < end; ++p) map[X->idx[p]] = p;
    for (int t = 0; t < end - begin; ++t) {
      const int p = upper ? end - 1 - t : begin + t;
      const int k = X->idx[p];
      int d = -1;
      if (!unit) {
        d = ruk_trtrs_diag(G, k, upper);
        if (d < 0) return -1;
        if (G->d[d] == 0.0) {
          ruk_trtrs_singular(k + 1);
          return -1;
        }
        X->d[p] /= G->d[d];
      }
      const double xk = X->d[p];
      for (int l = G->ptr[k]; l < G->ptr[k + 1]; ++l) {
        const int s = G->idx[l];
        if (s == k) continue;  // the diagonal, read above or not at all
        // An entry on the wrong side of the diagonal in column k means G is not triangular in the
        // direction ruk_trtrs_upper reported.
        if ((upper && s > k) || (!upper && s < k)) {
          zev_printf("Matrix must be triangular\n");
          return -1;
        }
        if (map[s] >= 0) X->d[map[s]] -= G->d[l] * xk;  // rows outside X's pattern are dropped
      }
    }
    for (int p = begin; p < end; ++p) map[X->idx[p]] = -1;
  }
  return 0;
}

int ruk_psmx_trtrs_numeric2(const hsmx* G, const hsmx* B, hsmx* X) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(X != NULL)) return -1;
  if (!RUK_CHECK(ruk_trtrs_holds(X, POINT))) return -1;
  // Zeroing X and then adding B makes X equal B on X's pattern before the in-place solve.
  for (int k = 0; k < X->nnz; ++k) X->d[k] = 0.0;
  const int rr = ruk_hsmx_beqbpa_numeric(B, X, 0);
  if (!RUK_CHECK(!rr)) return -1;
  return ruk_psmx_trtrs_numeric(G, X);
}

// Iterative depth-first search from j. xi[0..head] is the current path, pstack[head] is where that
// node's column scan resumes, and each finished node goes to xi[--top], leaving xi[top..] in
// reverse postorder. Returns the new top, or top unchanged if j is already marked.
int ruk_psmx_dfs(int j, const hsmx* G, int top, int* xi, int* pstack, char* marks) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(xi != NULL && pstack != NULL && marks != NULL)) return -1;
  if (!RUK_CHECK(j >= 0 && j < G->n && top <= G->n)) return -1;
  if (ruk_trtrs_marked(marks, j)) return top;
  int head = 0;
  if (!RUK_CHECK(head < top)) return -1;
  xi[0] = j;
  while (head >= 0) {
    j = xi[head];
    if (!ruk_trtrs_marked(marks, j)) {
      ruk_trtrs_mark(marks, j);
      pstack[head] = G->ptr[j];
    }
    bool done = true;
    for (int p = pstack[head]; p < G->ptr[j + 1]; ++p) {
      const int i = G->idx[p];
      if (!RUK_CHECK(i >= 0 && i < G->n)) return -1;
      if (ruk_trtrs_marked(marks, i)) continue;
      // The path and the finished nodes share xi: they never meet while the
      // marks of earlier searches are kept.
      if (!RUK_CHECK(head + 1 < top)) return -1;
      pstack[head] = p;
      xi[++head] = i;
      done = false;
      break;
    }
    if (done) {
      --head;
      xi[--top] = j;
    }
  }
  return top;
}

int ruk_psmx_reach(const hsmx* G, const hsmx* B, int k, int* xi, char* marks) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(xi != NULL && marks != NULL)) return -1;
  if (!RUK_CHECK(G->m == G->n && k >= 0 && k < B->n)) return -1;
  const int n = G->n;
  int top = n;
  for (int p = B->ptr[k]; p < B->ptr[k + 1]; ++p) {
    const int i = B->idx[p];
    if (!RUK_CHECK(i >= 0 && i < n)) {
      top = -1;
      break;
    }
    if (ruk_trtrs_marked(marks, i)) continue;
    top = ruk_psmx_dfs(i, G, top, xi, xi + n, marks);
    if (top < 0) break;
  }
  if (top < 0) {
    std::memset(marks, 0, (static_cast<std::size_t>(n) + 7) / 8);
    return -1;
  }
  // Only the reached nodes are unmarked, which clears marks at a cost proportional to the reach
  // rather than n.
  for (int p = top; p < n; ++p) ruk_trtrs_unmark(marks, xi[p]);
  return top;
}

// x is dense with G->n entries. Only B's column k is scattered into it, so reached rows outside B
// must be zero on entry. Returns top, with the solved rows listed in xi[top..n-1].
int ruk_psmx_spsolve(const hsmx* G, const hsmx* B, int k, int* xi, double* x, char* marks, int lo, int unit) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(x != NULL)) return -1;
  if (!RUK_CHECK(ruk_trtrs_holds(G, POINT) && ruk_trtrs_holds(B, POINT))) return -1;
  const int top = ruk_psmx_reach(G, B, k, xi, marks);
  if (top < 0) return -1;
  for (int p = B->ptr[k]; p < B->ptr[k + 1]; ++p) x[B->idx[p]] = B->d[p];
  for (int px = top; px < G->n; ++px) {
    const int j = xi[px];
    int d = -1;
    if (!unit) {
      // lo selects a lower G, while ruk_trtrs_diag receives the upper flag, as in
      // ruk_psmx_trtrs_numeric; hence !lo.
      d = ruk_trtrs_diag(G, j, !lo);
      if (d < 0) return -1;
      if (G->d[d] == 0.0) {
        ruk_trtrs_singular(j + 1);
        return -1;
      }
      x[j] /= G->d[d];
    }
    for (int p = G->ptr[j]; p < G->ptr[j + 1]; ++p)
      if (G->idx[p] != j) x[G->idx[p]] -= G->d[p] * x[j];
  }
  return top;
}
