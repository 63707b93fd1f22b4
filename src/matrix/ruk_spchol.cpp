// Supernodal sparse Cholesky factorisation and selected inversion (the
// Takahashi recurrence by supernodes). The symbolic phase finds the
// elimination tree of the ordered pattern, postorders it, counts the factor's
// columns, groups columns into supernodes (fundamental ones, then a relaxed
// amalgamation that adds few explicit zeros), and precomputes every index
// map; the numeric phases are plain loops on small supernodes and BLAS and
// LAPACK calls on large ones.
#include "ruk_spchol.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ruk_dns.h"

extern "C" {
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t side_len,
            std::size_t uplo_len, std::size_t transa_len, std::size_t diag_len);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, std::size_t uplo_len,
            std::size_t trans_len);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transa_len, std::size_t transb_len);
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc,
            std::size_t side_len, std::size_t uplo_len);
}

namespace {

// Below this many columns a supernode is done by loops: a BLAS call costs
// more than the few flops of a tiny block.
constexpr int kBlasCols = 8;

std::size_t len(long k) { return k > 0 ? static_cast<std::size_t>(k) : 1; }

int* new_ints(long k) { return static_cast<int*>(ruk_malloc(len(k) * sizeof(int))); }

std::size_t* new_sizes(long k) { return static_cast<std::size_t*>(ruk_malloc(len(k) * sizeof(std::size_t))); }

// Work arrays of the symbolic phase only.
struct Temps {
  int* pinv = nullptr;    // n: elimination position of each variable
  int* colptr = nullptr;  // n + 1: strictly upper ordered pattern, by columns
  int* colidx = nullptr;  // nnz
  int* parent = nullptr;  // n: elimination tree
  int* cnt = nullptr;     // n: below-diagonal count of each factor column
  int* snode = nullptr;   // n: supernode of each column
  int* w = nullptr;       // 4n + 2: scratch, laid out by each step
};

void temps_free(Temps& t) {
  std::free(t.pinv);
  std::free(t.colptr);
  std::free(t.colidx);
  std::free(t.parent);
  std::free(t.cnt);
  std::free(t.snode);
  std::free(t.w);
}

ruk_spchol* spchol_done(ruk_spchol* S, Temps& t, bool ok) {
  temps_free(t);
  if (ok) return S;
  return ruk_spchol_free(S);
}

// The pattern of F under pinv, strictly upper, by columns; the lower and
// upper copies of an entry both land here (duplicates do no harm).
void ordered_upper(const hsmx* F, const int* pinv, int* colptr, int* colidx, int* next) {
  const int n = F->n;
  std::fill(colptr, colptr + n + 1, 0);
  for (int j = 0; j < n; ++j)
    for (int k = F->ptr[j]; k < F->ptr[j + 1]; ++k) {
      const int a = pinv[F->idx[k]], b = pinv[j];
      if (a != b) ++colptr[std::max(a, b) + 1];
    }
  for (int j = 0; j < n; ++j) colptr[j + 1] += colptr[j];
  std::copy(colptr, colptr + n, next);
  for (int j = 0; j < n; ++j)
    for (int k = F->ptr[j]; k < F->ptr[j + 1]; ++k) {
      const int a = pinv[F->idx[k]], b = pinv[j];
      if (a != b) colidx[next[std::max(a, b)]++] = std::min(a, b);
    }
}

// Elimination tree with path-compressed ancestors.
void etree(int n, const int* colptr, const int* colidx, int* parent, int* ancestor) {
  for (int k = 0; k < n; ++k) {
    parent[k] = -1;
    ancestor[k] = -1;
    for (int p = colptr[k]; p < colptr[k + 1]; ++p) {
      int i = colidx[p];
      while (i != -1 && i < k) {
        const int next = ancestor[i];
        ancestor[i] = k;
        if (next == -1) parent[i] = k;
        i = next;
      }
    }
  }
}

// post[k] = the node visited k-th by a depth-first walk of the forest,
// children in ascending order. w: 3n.
void postorder(int n, const int* parent, int* post, int* w) {
  int *head = w, *next = w + n, *stack = w + 2 * n;
  std::fill(head, head + n, -1);
  for (int j = n - 1; j >= 0; --j) {
    if (parent[j] == -1) continue;
    next[j] = head[parent[j]];
    head[parent[j]] = j;
  }
  int k = 0;
  for (int root = 0; root < n; ++root) {
    if (parent[root] != -1) continue;
    int top = 0;
    stack[0] = root;
    while (top >= 0) {
      const int p = stack[top];
      const int child = head[p];
      if (child == -1) {
        --top;
        post[k++] = p;
      } else {
        head[p] = next[child];
        stack[++top] = child;
      }
    }
  }
}

// Whether a supernode of ncol columns and nrow rows, of which zeros stored
// entries are explicit zeros, is still worth keeping as one block.
bool relaxed_ok(long ncol, long nrow, double zeros) {
  if (ncol <= 4 || zeros == 0.0) return true;
  const double stored = static_cast<double>(ncol) * nrow - 0.5 * static_cast<double>(ncol) * (ncol - 1);
  const double frac = zeros / stored;
  if (ncol <= 16) return frac < 0.8;
  if (ncol <= 48) return frac < 0.1;
  return frac < 0.05;
}

// A supernode's sizes and its rows below the diagonal block.
struct Super {
  int f, ncol, nrow, nr;
  const int* below;  // the nr rows below the diagonal block
};

Super super_of(const ruk_spchol* S, int s) {
  Super u;
  u.f = S->super[s];
  u.ncol = S->super[s + 1] - u.f;
  u.nrow = S->rowptr[s + 1] - S->rowptr[s];
  u.nr = u.nrow - u.ncol;
  u.below = S->rows + S->rowptr[s] + u.ncol;
  return u;
}

// ---------------------------------------------------------------------------
// The symbolic phase, step by step; each step false on failure. t.w is
// scratch that every step lays out afresh.

// The given order followed by a postorder of its elimination tree: the same
// fill, with the columns of every supernode next to each other. Leaves
// S->perm, t.pinv, t.parent and the ordered pattern in t.colptr, t.colidx.
bool order_and_tree(ruk_spchol* S, const hsmx* F, const int* order, Temps& t) {
  const int n = S->n;
  int* pinv = t.pinv;
  int* w = t.w;
  std::fill(pinv, pinv + n, -1);
  for (int k = 0; k < n; ++k) {
    const int v = order != NULL ? order[k] : k;
    if (!RUK_CHECK_TEXT(v >= 0 && v < n && pinv[v] == -1, "order is a permutation of 0..n-1")) return false;
    pinv[v] = k;
  }
  ordered_upper(F, pinv, t.colptr, t.colidx, w);
  etree(n, t.colptr, t.colidx, t.parent, w);
  int* post = t.cnt;
  int* ipost = t.snode;
  postorder(n, t.parent, post, w);
  for (int k = 0; k < n; ++k) ipost[post[k]] = k;
  for (int k = 0; k < n; ++k) {
    S->perm[k] = order != NULL ? order[post[k]] : post[k];
    w[k] = t.parent[post[k]] == -1 ? -1 : ipost[t.parent[post[k]]];
  }
  std::copy(w, w + n, t.parent);
  for (int k = 0; k < n; ++k) pinv[S->perm[k]] = k;
  ordered_upper(F, pinv, t.colptr, t.colidx, w);
  return true;
}

// Below-diagonal counts of the factor's columns: row k of L is the set of
// columns met on the paths up the tree from the entries of row k of A.
void column_counts(int n, Temps& t) {
  int* cnt = t.cnt;
  int* mark = t.w;
  std::fill(cnt, cnt + n, 0);
  for (int k = 0; k < n; ++k) {
    mark[k] = k;
    for (int p = t.colptr[k]; p < t.colptr[k + 1]; ++p)
      for (int j = t.colidx[p]; j != -1 && mark[j] != k; j = t.parent[j]) {
        mark[j] = k;
        ++cnt[j];
      }
  }
}

// Fundamental supernodes (j + 1 joins j's when it is j's only parent, has j
// as its only child and the same rows below), then a relaxed amalgamation
// from the root down: a supernode merges into the group of the next one when
// that is its parent and the explicit zeros stay few. Sets S->nsuper,
// S->super and the sizes in S->rowptr; t.snode maps columns to supernodes.
bool supernodes(ruk_spchol* S, Temps& t) {
  const int n = S->n;
  const int* parent = t.parent;
  const int* cnt = t.cnt;
  int* nchild = t.w;               // n
  int* first = t.w + n;            // nf + 1: first column of each fundamental supernode
  int* g_ncol = t.w + 2 * n + 1;   // nf: columns of the group that starts at s
  int* g_nrow = t.w + 3 * n + 1;   // nf: its rows
  int* merges = nchild;            // nf: 1 where s merges into s + 1
  int* fsnode = t.snode;
  std::fill(nchild, nchild + n, 0);
  for (int j = 0; j < n; ++j)
    if (parent[j] != -1) ++nchild[parent[j]];
  int nf = 0;
  for (int j = 0; j < n; ++j)
    if (!(j > 0 && parent[j - 1] == j && cnt[j - 1] == cnt[j] + 1 && nchild[j] == 1)) first[nf++] = j;
  first[nf] = n;
  for (int s = 0; s < nf; ++s)
    for (int j = first[s]; j < first[s + 1]; ++j) fsnode[j] = s;

  std::fill(merges, merges + n, 0);
  double zeros_next = 0.0;  // explicit zeros of the group that starts at s + 1
  for (int s = nf - 1; s >= 0; --s) {
    const int f = first[s], last = first[s + 1] - 1;
    const int ncol = last - f + 1, nrow = cnt[f] + 1;
    g_ncol[s] = ncol;
    g_nrow[s] = nrow;
    double zeros = 0.0;
    if (s + 1 < nf && parent[last] != -1 && fsnode[parent[last]] == s + 1) {
      // s's columns take the group's rows: ncol x (group rows - s's rows below) zeros more.
      const long mcol = static_cast<long>(ncol) + g_ncol[s + 1];
      const long mrow = static_cast<long>(ncol) + g_nrow[s + 1];
      const double mzeros = zeros_next + static_cast<double>(ncol) * (g_nrow[s + 1] - (nrow - ncol));
      if (mrow <= INT_MAX && relaxed_ok(mcol, mrow, mzeros)) {
        merges[s] = 1;
        g_ncol[s] = static_cast<int>(mcol);
        g_nrow[s] = static_cast<int>(mrow);
        zeros = mzeros;
      }
    }
    zeros_next = zeros;
  }

  int ns = 0;
  for (int s = 0; s < nf; ++s)
    if (s == 0 || !merges[s - 1]) ++ns;
  S->nsuper = ns;
  S->super = new_ints(static_cast<long>(ns) + 1);
  S->rowptr = new_ints(static_cast<long>(ns) + 1);
  if (!S->super || !S->rowptr) return false;
  long nrows = 0;
  int sn = 0;
  S->rowptr[0] = 0;
  for (int s = 0; s < nf; ++s) {
    if (s > 0 && merges[s - 1]) continue;
    S->super[sn] = first[s];
    nrows += g_nrow[s];
    if (!RUK_CHECK(nrows <= INT_MAX)) return false;
    S->rowptr[++sn] = static_cast<int>(nrows);
  }
  S->super[ns] = n;
  for (int s = 0; s < ns; ++s)
    for (int j = S->super[s]; j < S->super[s + 1]; ++j) t.snode[j] = s;
  return true;
}

// Row structures: own columns, then the rows below in ascending order, by
// the tree walks of column_counts at the level of supernodes. Their sizes
// from the amalgamation are checked, not trusted.
bool row_structures(ruk_spchol* S, Temps& t) {
  const int n = S->n, ns = S->nsuper;
  const int* snode = t.snode;
  int* sparent = t.w;      // ns
  int* next = t.w + n;     // ns: next free place in each structure
  int* mark = t.w + 2 * n; // ns
  S->rows = new_ints(S->rowptr[ns]);
  if (!S->rows) return false;
  for (int s = 0; s < ns; ++s) {
    const int f = S->super[s], ncol = S->super[s + 1] - f, last = S->super[s + 1] - 1;
    sparent[s] = t.parent[last] == -1 ? -1 : snode[t.parent[last]];
    mark[s] = -1;
    int* r = S->rows + S->rowptr[s];
    for (int c = 0; c < ncol; ++c) r[c] = f + c;
    next[s] = S->rowptr[s] + ncol;
  }
  for (int k = 0; k < n; ++k) {
    const int sk = snode[k];
    for (int p = t.colptr[k]; p < t.colptr[k + 1]; ++p)
      for (int s = snode[t.colidx[p]]; s != -1 && s != sk && mark[s] != k; s = sparent[s]) {
        mark[s] = k;
        if (!RUK_CHECK(next[s] < S->rowptr[s + 1])) return false;
        S->rows[next[s]++] = k;
      }
  }
  for (int s = 0; s < ns; ++s)
    if (!RUK_CHECK(next[s] == S->rowptr[s + 1])) return false;
  return true;
}

// Runs of each supernode's below rows by owner, and where each below row
// sits in its owner's block: the owners' rows are marked one owner at a
// time, for all the runs that it owns.
bool index_runs(ruk_spchol* S, Temps& t) {
  const int n = S->n, ns = S->nsuper;
  const int* snode = t.snode;
  long nseg = 0;
  std::size_t nrel = 0;
  for (int s = 0; s < ns; ++s) {
    const Super u = super_of(S, s);
    for (int q = 0; q < u.nr; ++q)
      if (q == 0 || snode[u.below[q]] != snode[u.below[q - 1]]) {
        ++nseg;
        nrel += static_cast<std::size_t>(u.nr - q);
      }
  }
  if (!RUK_CHECK(nseg <= INT_MAX - static_cast<long>(ns) - 1)) return false;
  S->segptr = new_ints(static_cast<long>(ns) + 1);
  S->seg_owner = new_ints(nseg);
  S->seg_begin = new_ints(nseg);
  S->seg_end = new_ints(nseg);
  S->relptr = new_sizes(nseg);
  S->rel = static_cast<int*>(ruk_malloc((nrel > 0 ? nrel : 1) * sizeof(int)));
  int* seg_super = new_ints(nseg);
  int* bucket = new_ints(nseg + ns + 1);
  bool ok = S->segptr && S->seg_owner && S->seg_begin && S->seg_end && S->relptr && S->rel && seg_super && bucket;

  if (ok) {
    int k = 0;
    std::size_t r = 0;
    for (int s = 0; s < ns; ++s) {
      S->segptr[s] = k;
      const Super u = super_of(S, s);
      for (int q = 0; q < u.nr; ++q) {
        const int owner = snode[u.below[q]];
        if (q > 0 && owner == snode[u.below[q - 1]]) continue;
        if (k > S->segptr[s]) S->seg_end[k - 1] = q;
        S->seg_owner[k] = owner;
        S->seg_begin[k] = q;
        S->relptr[k] = r;
        seg_super[k] = s;
        r += static_cast<std::size_t>(u.nr - q);
        ++k;
      }
      if (k > S->segptr[s]) S->seg_end[k - 1] = u.nr;
    }
    S->segptr[ns] = k;

    int* bptr = bucket;              // ns + 1: runs by owner
    int* blist = bucket + ns + 1;    // nseg
    int* bnext = t.w;                // ns
    int* where = t.w + n;            // n: local row in the current owner, or -1
    std::fill(bptr, bptr + ns + 1, 0);
    for (int k2 = 0; k2 < k; ++k2) ++bptr[S->seg_owner[k2] + 1];
    for (int s = 0; s < ns; ++s) bptr[s + 1] += bptr[s];
    std::copy(bptr, bptr + ns, bnext);
    for (int k2 = 0; k2 < k; ++k2) blist[bnext[S->seg_owner[k2]]++] = k2;
    std::fill(where, where + n, -1);
    for (int o = 0; o < ns && ok; ++o) {
      for (int p = S->rowptr[o]; p < S->rowptr[o + 1]; ++p) where[S->rows[p]] = p - S->rowptr[o];
      for (int b = bptr[o]; b < bptr[o + 1] && ok; ++b) {
        const int k2 = blist[b];
        const Super u = super_of(S, seg_super[k2]);
        int* rel = S->rel + S->relptr[k2];
        for (int q = S->seg_begin[k2]; q < u.nr && ok; ++q) {
          rel[q - S->seg_begin[k2]] = where[u.below[q]];
          ok = RUK_CHECK(rel[q - S->seg_begin[k2]] >= 0);
        }
      }
      for (int p = S->rowptr[o]; p < S->rowptr[o + 1]; ++p) where[S->rows[p]] = -1;
    }
  }
  std::free(seg_super);
  std::free(bucket);
  return ok;
}

// The value blocks of the factor and of the inverse, and the workspaces of
// the numeric phases at their largest.
bool values_and_workspace(ruk_spchol* S) {
  const int ns = S->nsuper;
  S->valptr = new_sizes(static_cast<long>(ns) + 1);
  if (!S->valptr) return false;
  std::size_t lsize = 0, ysize = 1, wsize = 1;
  S->valptr[0] = 0;
  for (int s = 0; s < ns; ++s) {
    const Super u = super_of(S, s);
    lsize += static_cast<std::size_t>(u.nrow) * u.ncol;
    S->valptr[s + 1] = lsize;
    ysize = std::max(ysize, static_cast<std::size_t>(u.nr) * u.ncol);
    if (u.ncol >= kBlasCols) wsize = std::max(wsize, static_cast<std::size_t>(u.nr) * u.nr);
  }
  S->lsize = lsize;
  S->Lx = static_cast<double*>(ruk_calloc(lsize > 0 ? lsize : 1, sizeof(double)));
  S->Zx = static_cast<double*>(ruk_calloc(lsize > 0 ? lsize : 1, sizeof(double)));
  S->ybuf = static_cast<double*>(ruk_malloc(ysize * sizeof(double)));
  S->work = static_cast<double*>(ruk_malloc(wsize * sizeof(double)));
  return S->Lx && S->Zx && S->ybuf && S->work;
}

// Where every entry of F, and its mirror, sits in the stored factor.
bool entry_places(ruk_spchol* S, const hsmx* F, const Temps& t) {
  for (int j = 0; j < S->n; ++j)
    for (int k = F->ptr[j]; k < F->ptr[j + 1]; ++k) {
      const int a = t.pinv[F->idx[k]], b = t.pinv[j];
      const int lo = std::min(a, b), hi = std::max(a, b);
      const int s = t.snode[lo];
      const Super u = super_of(S, s);
      int local = hi - u.f;
      if (hi >= u.f + u.ncol) {
        const int* at = std::lower_bound(u.below, u.below + u.nr, hi);
        if (!RUK_CHECK(at != u.below + u.nr && *at == hi)) return false;
        local = u.ncol + static_cast<int>(at - u.below);
      }
      S->fpos[k] = S->valptr[s] + static_cast<std::size_t>(lo - u.f) * u.nrow + local;
    }
  return true;
}

// ---------------------------------------------------------------------------
// Dense kernels of one supernode: X is its nrow x ncol block (ld nrow), the
// ncol x ncol diagonal block on top of the nr = nrow - ncol rows below.

bool positive_finite(double d) { return d > 0.0 && d <= DBL_MAX; }

// The whole panel by loops: L_JJ and L_RJ = A_RJ L_JJ^-T.
bool panel_chol_loops(double* X, int nrow, int ncol) {
  for (int c = 0; c < ncol; ++c) {
    double* xc = X + static_cast<std::size_t>(c) * nrow;
    if (!positive_finite(xc[c])) return false;
    const double d = std::sqrt(xc[c]);
    xc[c] = d;
    const double inv = 1.0 / d;
    for (int r = c + 1; r < nrow; ++r) xc[r] *= inv;
    for (int c2 = c + 1; c2 < ncol; ++c2) {
      const double l = xc[c2];
      double* x2 = X + static_cast<std::size_t>(c2) * nrow;
      for (int r = c2; r < nrow; ++r) x2[r] -= xc[r] * l;
    }
  }
  return true;
}

bool panel_chol_blas(double* X, int nrow, int ncol) {
  if (ruk_dpotrf(false, ncol, X, nrow) != 0) return false;
  for (int c = 0; c < ncol; ++c)
    if (!positive_finite(X[c + static_cast<std::size_t>(c) * nrow])) return false;
  const int nr = nrow - ncol;
  const double one = 1.0;
  if (nr > 0) dtrsm_("R", "L", "T", "N", &nr, &ncol, &one, X, &nrow, X + ncol, &nrow, 1, 1, 1, 1);
  return true;
}

// Y = L_RJ L_JJ^-1 (nr x ncol, ld nr) by loops, the last column first.
void right_solve_loops(const double* X, int nrow, int ncol, double* Y) {
  const int nr = nrow - ncol;
  for (int c = ncol - 1; c >= 0; --c) {
    double* yc = Y + static_cast<std::size_t>(c) * nr;
    const double* xc = X + static_cast<std::size_t>(c) * nrow;
    std::copy(xc + ncol, xc + nrow, yc);
    for (int c2 = c + 1; c2 < ncol; ++c2) {
      const double l = xc[c2];
      const double* y2 = Y + static_cast<std::size_t>(c2) * nr;
      for (int q = 0; q < nr; ++q) yc[q] -= y2[q] * l;
    }
    const double inv = 1.0 / xc[c];
    for (int q = 0; q < nr; ++q) yc[q] *= inv;
  }
}

// Lower triangle of (L_JJ L_JJ')^-1 - Y' Z_RJ into Z's diagonal block, by
// loops: M = L_JJ^-1 and (L L')^-1 = M'M.
void diag_inverse_loops(const double* X, int nrow, int ncol, const double* Y, double* Z) {
  double M[kBlasCols * kBlasCols];
  const int nr = nrow - ncol;
  for (int c = 0; c < ncol; ++c) {
    M[c + c * ncol] = 1.0 / X[c + static_cast<std::size_t>(c) * nrow];
    for (int r = c + 1; r < ncol; ++r) {
      double s = 0.0;
      for (int k = c; k < r; ++k) s += X[r + static_cast<std::size_t>(k) * nrow] * M[k + c * ncol];
      M[r + c * ncol] = -s / X[r + static_cast<std::size_t>(r) * nrow];
    }
  }
  for (int j = 0; j < ncol; ++j) {
    const double* zrj = Z + ncol + static_cast<std::size_t>(j) * nrow;
    for (int i = j; i < ncol; ++i) {
      double s = 0.0;
      for (int k = i; k < ncol; ++k) s += M[k + i * ncol] * M[k + j * ncol];
      const double* yi = Y + static_cast<std::size_t>(i) * nr;
      for (int q = 0; q < nr; ++q) s -= yi[q] * zrj[q];
      Z[i + static_cast<std::size_t>(j) * nrow] = s;
    }
  }
}

// ---------------------------------------------------------------------------
// The numeric phases over all supernodes.

// Subtracts supernode s's contribution L_R L_R' from the later supernodes
// that own its below rows, one run of rows at a time.
void update_ancestors(ruk_spchol* S, int s, const Super& u, const double* X) {
  for (int k = S->segptr[s]; k < S->segptr[s + 1]; ++k) {
    const int t = S->seg_owner[k], a = S->seg_begin[k], b = S->seg_end[k];
    const int* rel = S->rel + S->relptr[k];
    const int ft = S->super[t], ldt = S->rowptr[t + 1] - S->rowptr[t];
    double* T = S->Lx + S->valptr[t];
    const double* XR = X + u.ncol;
    if (u.ncol < kBlasCols) {
      for (int ic = a; ic < b; ++ic) {
        double* tc = T + static_cast<std::size_t>(u.below[ic] - ft) * ldt;
        for (int q = ic; q < u.nr; ++q) {
          double s2 = 0.0;
          for (int c = 0; c < u.ncol; ++c)
            s2 += XR[q + static_cast<std::size_t>(c) * u.nrow] * XR[ic + static_cast<std::size_t>(c) * u.nrow];
          tc[rel[q - a]] -= s2;
        }
      }
      continue;
    }
    const int m = u.nr - a, w = b - a, below = m - w;
    const double one = 1.0, zero = 0.0;
    double* W = S->work;
    dsyrk_("L", "N", &w, &u.ncol, &one, XR + a, &u.nrow, &zero, W, &m, 1, 1);
    if (below > 0)
      dgemm_("N", "T", &below, &w, &u.ncol, &one, XR + b, &u.nrow, XR + a, &u.nrow, &zero, W + w, &m, 1, 1);
    for (int ic = 0; ic < w; ++ic) {
      double* tc = T + static_cast<std::size_t>(u.below[a + ic] - ft) * ldt;
      const double* wc = W + static_cast<std::size_t>(ic) * m;
      for (int q = ic; q < m; ++q) tc[rel[q]] -= wc[q];
    }
  }
}

// Z_RJ = -Z_RR Y for supernode s, Z_RR read from the owners of its rows.
void below_inverse(ruk_spchol* S, int s, const Super& u, const double* Y, double* Z) {
  double* ZR = Z + u.ncol;
  if (u.ncol < kBlasCols) {
    for (int c = 0; c < u.ncol; ++c) {
      double* zc = ZR + static_cast<std::size_t>(c) * u.nrow;
      std::fill(zc, zc + u.nr, 0.0);
    }
    for (int k = S->segptr[s]; k < S->segptr[s + 1]; ++k) {
      const int t = S->seg_owner[k], a = S->seg_begin[k], b = S->seg_end[k];
      const int* rel = S->rel + S->relptr[k];
      const int ft = S->super[t], ldt = S->rowptr[t + 1] - S->rowptr[t];
      const double* T = S->Zx + S->valptr[t];
      for (int ic = a; ic < b; ++ic) {
        const double* tc = T + static_cast<std::size_t>(u.below[ic] - ft) * ldt;
        for (int c = 0; c < u.ncol; ++c) {
          double* zc = ZR + static_cast<std::size_t>(c) * u.nrow;
          const double* yc = Y + static_cast<std::size_t>(c) * u.nr;
          const double yic = yc[ic];
          double acc = tc[rel[ic - a]] * yic;  // the diagonal entry of Z_RR
          for (int q = ic + 1; q < u.nr; ++q) {
            const double z = tc[rel[q - a]];
            zc[q] -= z * yic;
            acc += z * yc[q];
          }
          zc[ic] -= acc;
        }
      }
    }
    return;
  }
  double* W = S->work;
  const int nr = u.nr;
  for (int k = S->segptr[s]; k < S->segptr[s + 1]; ++k) {
    const int t = S->seg_owner[k], a = S->seg_begin[k], b = S->seg_end[k];
    const int* rel = S->rel + S->relptr[k];
    const int ft = S->super[t], ldt = S->rowptr[t + 1] - S->rowptr[t];
    const double* T = S->Zx + S->valptr[t];
    for (int ic = a; ic < b; ++ic) {
      const double* tc = T + static_cast<std::size_t>(u.below[ic] - ft) * ldt;
      double* wc = W + static_cast<std::size_t>(ic) * nr;
      for (int q = ic; q < nr; ++q) wc[q] = tc[rel[q - a]];
    }
  }
  const double minus_one = -1.0, zero = 0.0;
  dsymm_("L", "L", &nr, &u.ncol, &minus_one, W, &nr, Y, &nr, &zero, ZR, &u.nrow, 1, 1);
}

bool selected_inverse(ruk_spchol* S) {
  for (int s = S->nsuper - 1; s >= 0; --s) {
    const Super u = super_of(S, s);
    const double* X = S->Lx + S->valptr[s];
    double* Z = S->Zx + S->valptr[s];
    double* Y = S->ybuf;
    if (u.ncol < kBlasCols) {
      if (u.nr > 0) {
        right_solve_loops(X, u.nrow, u.ncol, Y);
        below_inverse(S, s, u, Y, Z);
      }
      diag_inverse_loops(X, u.nrow, u.ncol, Y, Z);
      continue;
    }
    const double one = 1.0, minus_one = -1.0;
    if (u.nr > 0) {
      for (int c = 0; c < u.ncol; ++c) {
        const double* xc = X + static_cast<std::size_t>(c) * u.nrow;
        std::copy(xc + u.ncol, xc + u.nrow, Y + static_cast<std::size_t>(c) * u.nr);
      }
      dtrsm_("R", "L", "N", "N", &u.nr, &u.ncol, &one, X, &u.nrow, Y, &u.nr, 1, 1, 1, 1);
      below_inverse(S, s, u, Y, Z);
    }
    for (int c = 0; c < u.ncol; ++c) {
      const std::size_t o = static_cast<std::size_t>(c) * u.nrow;
      std::copy(X + o + c, X + o + u.ncol, Z + o + c);
    }
    if (ruk_dpotri(false, u.ncol, Z, u.nrow) != 0) return false;
    if (u.nr > 0)
      dgemm_("T", "N", &u.ncol, &u.ncol, &u.nr, &minus_one, Y, &u.nr, Z + u.ncol, &u.nrow, &one, Z, &u.nrow, 1, 1);
  }
  return true;
}

// Entry of F's column j with row i, looked for from position p on (where the
// previous entry of a matching pattern left off), then from the start.
int find_entry(const ruk_spchol* S, int j, int i, int p) {
  const int begin = S->fptr[j], end = S->fptr[j + 1];
  for (int k = p; k < end; ++k)
    if (S->fidx[k] == i) return k;
  for (int k = begin; k < p && k < end; ++k)
    if (S->fidx[k] == i) return k;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------

ruk_spchol* ruk_spchol_new(const hsmx* F, const int* order) {
  if (!RUK_CHECK(F != NULL)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(F->matinfo))) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(F->matinfo))) return NULL;
  if (!RUK_CHECK(F->m == F->n && F->n >= 0)) return NULL;
  const int n = F->n, nnz = F->nnz;
  if (!RUK_CHECK(F->ptr != NULL && F->ptr[0] == 0 && F->ptr[n] == nnz)) return NULL;
  if (!RUK_CHECK(nnz == 0 || F->idx != NULL)) return NULL;
  for (int j = 0; j < n; ++j)
    if (!RUK_CHECK_TEXT(F->ptr[j] <= F->ptr[j + 1], "column pointers ascend")) return NULL;
  for (int k = 0; k < nnz; ++k)
    if (!RUK_CHECK_TEXT(F->idx[k] >= 0 && F->idx[k] < n, "row indices within 0..n-1")) return NULL;

  Temps t;
  ruk_spchol* S = static_cast<ruk_spchol*>(ruk_calloc(1, sizeof(ruk_spchol)));
  if (S == NULL) return NULL;
  S->n = n;
  S->nnz = nnz;
  S->log_det = std::numeric_limits<double>::quiet_NaN();
  S->perm = new_ints(n);
  S->fptr = new_ints(static_cast<long>(n) + 1);
  S->fidx = new_ints(nnz);
  S->fpos = new_sizes(nnz);
  t.pinv = new_ints(n);
  t.colptr = new_ints(static_cast<long>(n) + 1);
  t.colidx = new_ints(nnz);
  t.parent = new_ints(n);
  t.cnt = new_ints(n);
  t.snode = new_ints(n);
  t.w = new_ints(4L * n + 2);
  if (!S->perm || !S->fptr || !S->fidx || !S->fpos || !t.pinv || !t.colptr || !t.colidx || !t.parent || !t.cnt ||
      !t.snode || !t.w)
    return spchol_done(S, t, false);
  std::copy(F->ptr, F->ptr + n + 1, S->fptr);
  std::copy(F->idx, F->idx + nnz, S->fidx);

  if (!order_and_tree(S, F, order, t)) return spchol_done(S, t, false);
  column_counts(n, t);
  const bool ok = supernodes(S, t) && row_structures(S, t) && index_runs(S, t) && values_and_workspace(S) &&
                  entry_places(S, F, t);
  return spchol_done(S, t, ok);
}

int ruk_spchol_factor(ruk_spchol* S, const hsmx* F) {
  if (!RUK_CHECK(S != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(F != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(F->matinfo))) return RUK_ERROR;
  if (!RUK_CHECK(F->m == S->n && F->n == S->n && F->nnz == S->nnz)) return RUK_DIM_MISMATCH;
  if (!RUK_CHECK(F->d != NULL || F->nnz == 0)) return RUK_NULL_INPUT;
  const int n = S->n;
  if (!RUK_CHECK_TEXT(std::equal(F->ptr, F->ptr + n + 1, S->fptr) && std::equal(F->idx, F->idx + S->nnz, S->fidx),
                      "F has the pattern given to ruk_spchol_new"))
    return RUK_DIM_MISMATCH;
  S->factored = 0;
  std::fill(S->Lx, S->Lx + S->lsize, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = S->fptr[j]; k < S->fptr[j + 1]; ++k)
      if (S->fidx[k] <= j) S->Lx[S->fpos[k]] += F->d[k];

  double half_log_det = 0.0;
  for (int s = 0; s < S->nsuper; ++s) {
    const Super u = super_of(S, s);
    double* X = S->Lx + S->valptr[s];
    const bool ok = u.ncol < kBlasCols ? panel_chol_loops(X, u.nrow, u.ncol) : panel_chol_blas(X, u.nrow, u.ncol);
    if (!ok) return RUK_SPCHOL_NOT_POSITIVE;
    for (int c = 0; c < u.ncol; ++c) half_log_det += std::log(X[c + static_cast<std::size_t>(c) * u.nrow]);
    update_ancestors(S, s, u, X);
  }
  S->log_det = 2.0 * half_log_det;
  S->factored = 1;
  return 0;
}

double ruk_spchol_work(const ruk_spchol* S) {
  if (!RUK_CHECK(S != NULL)) return 0.0;
  double work = 0.0;
  for (int s = 0; s < S->nsuper; ++s) {
    const double w = S->super[s + 1] - S->super[s], h = S->rowptr[s + 1] - S->rowptr[s];
    work += w * h * h;
  }
  return work;
}

double ruk_spchol_log_det(const ruk_spchol* S) {
  if (!RUK_CHECK(S != NULL)) return std::numeric_limits<double>::quiet_NaN();
  return S->log_det;
}

int ruk_spchol_inverse(ruk_spchol* S, hsmx* H) {
  if (!RUK_CHECK(S != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(H != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(H->matinfo))) return RUK_ERROR;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(H->matinfo))) return RUK_ERROR;
  if (!RUK_CHECK(H->m == S->n && H->n == S->n)) return RUK_DIM_MISMATCH;
  if (!RUK_CHECK_TEXT(S->factored, "a successful ruk_spchol_factor")) return RUK_ERROR;
  if (!selected_inverse(S)) return RUK_ERROR;
  for (int j = 0; j < S->n; ++j) {
    int p = S->fptr[j];
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k) {
      const int i = H->idx[k];
      const int at = find_entry(S, j, i, p);
      if (!RUK_CHECK_TEXT(at >= 0, "H's pattern within the pattern given to ruk_spchol_new")) return RUK_ERROR;
      H->d[k] = S->Zx[S->fpos[at]];
      p = at + 1;
    }
  }
  return 0;
}

ruk_spchol* ruk_spchol_free(ruk_spchol* S) {
  if (S == NULL) return NULL;
  std::free(S->perm);
  std::free(S->fptr);
  std::free(S->fidx);
  std::free(S->fpos);
  std::free(S->super);
  std::free(S->rowptr);
  std::free(S->rows);
  std::free(S->valptr);
  std::free(S->segptr);
  std::free(S->seg_owner);
  std::free(S->seg_begin);
  std::free(S->seg_end);
  std::free(S->relptr);
  std::free(S->rel);
  std::free(S->Lx);
  std::free(S->Zx);
  std::free(S->work);
  std::free(S->ybuf);
  std::free(S);
  return NULL;
}

int ruk_spchol_order_from_positions(const int* pos1, int n, int* order) {
  if (!RUK_CHECK(n >= 0)) return RUK_ERROR;
  if (!RUK_CHECK(n == 0 || (pos1 != NULL && order != NULL))) return RUK_NULL_INPUT;
  std::fill(order, order + n, -1);
  for (int i = 0; i < n; ++i) {
    const int p = pos1[i] - 1;
    if (!RUK_CHECK_TEXT(p >= 0 && p < n && order[p] == -1, "positions are a permutation of 1..n")) return RUK_ERROR;
    order[p] = i;
  }
  return 0;
}
