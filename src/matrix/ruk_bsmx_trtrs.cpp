// Triangular solves with BLOCK matrices: the symbolic solve that fixes the
// block pattern of G^-1 B, and block substitution over dense triangular
// solves and products on a fixed block pattern.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_trtrs.h"
#include "ruk_hsmx_trtrs_internal.h"
#include "ruk_hsmxt.h"
#include "ruk_inode.h"
#include "ruk_scratch.h"

namespace {

// X_r := D^-1 X_r with G's diagonal block D: 0, or the dense solve's code.
inline int solve_block(const dns* D, dns* Xr, bool upper, const char* diag) {
  if (ruk_dns_is_scalar(D) && ruk_dns_is_scalar(Xr) && diag[0] == 'N' && D->d[0] != 0.0) {
    Xr->d[0] = Xr->d[0] / D->d[0];  // the dense solve's scalar step, without its call
    return 0;
  }
  return ruk_dns_dtrtrs(D, Xr, upper ? "U" : "L", "N", diag);
}

// Block substitution in column j of X; x is a cleared array over X's block
// rows, cleared again on return. Blocks outside X's pattern are dropped.
int substitute_column(const hsmx* G, hsmx* X, int j, dns** x) {
  const bool upper = ruk_trtrs_upper(G);
  const char* diag = (G->matinfo & HSM_UNIT_DIAGONAL) != 0 ? "U" : "N";
  const int begin = X->ptr[j], end = X->ptr[j + 1];
  for (int p = begin; p < end; ++p) x[X->idx[p]] = X->dd[p];
  int rc = 0;
  for (int t = 0; t < end - begin && rc == 0; ++t) {
    const int p = upper ? end - 1 - t : begin + t;
    const int r = X->idx[p];
    dns* Xr = X->dd[p];
    if (Xr == NULL) continue;
    const int d = ruk_trtrs_diag(G, r, upper);
    if (d < 0) {
      rc = -1;
      break;
    }
    int rr = solve_block(G->dd[d], Xr, upper, diag);
    if (!RUK_CHECK(!rr)) {
      rc = -1;
      break;
    }
    for (int l = G->ptr[r]; l < G->ptr[r + 1]; ++l) {
      const int s = G->idx[l];
      if (l == d || G->dd[l] == NULL || x[s] == NULL) continue;
      rr = ruk_dns_gemm_numeric(G->dd[l], Xr, x[s], -1, 1);
      if (!RUK_CHECK(!rr)) {
        rc = -1;
        break;
      }
    }
  }
  for (int p = begin; p < end; ++p) x[X->idx[p]] = NULL;
  return rc;
}

// G holds its diagonal blocks and nothing else.
bool block_diagonal(const hsmx* G) {
  if (!ruk_hsmx_only_diagonal(G)) return false;
  for (int c = 0; c < G->n; ++c)
    if (G->dd[c] == NULL) return false;
  return true;
}

// With a block-diagonal G each column of B reaches only its own rows, so X
// takes B's pattern, sized as the reach would size it. False where the reach
// would meet anything else (unsorted rows, a missing first block, a size of
// 0): the general route then runs, with its messages.
bool diagonal_reach_applies(const hsmx* G, const hsmx* B) {
  if (!block_diagonal(G)) return false;
  for (int i = 0; i < B->n; ++i) {
    const int begin = B->ptr[i], end = B->ptr[i + 1];
    if (begin == end) continue;
    const dns* first = B->dd[begin];
    if (first == NULL || first->n <= 0) return false;
    for (int q = begin; q < end; ++q) {
      const int r = B->idx[q];
      if (r < 0 || r >= G->n || (q > begin && r <= B->idx[q - 1]) || G->dd[G->ptr[r]]->m <= 0) return false;
    }
  }
  return true;
}

hsmx* diagonal_reach_pattern(const hsmx* G, const hsmx* B) {
  const int nnz = B->ptr[B->n];
  hsmx* X = ruk_hsmx_new(B->m, B->n, nnz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (X == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  for (int i = 0; i <= B->n; ++i) X->ptr[i] = B->ptr[i];
  for (int i = 0; i < B->n; ++i) {
    for (int q = B->ptr[i]; q < B->ptr[i + 1]; ++q) {
      const int r = B->idx[q];
      X->idx[q] = r;
      X->dd[q] = ruk_dns_new(G->dd[G->ptr[r]]->m, B->dd[B->ptr[i]]->n, NULL, 0);
      if (X->dd[q] == NULL) {
        zev_printf("Failed to allocate memory\n");
        return ruk_hsmx_free(X);
      }
    }
  }
  return X;
}

hsmx* reach_pattern(const hsmx* G, const hsmx* B) {
  if (diagonal_reach_applies(G, B)) return diagonal_reach_pattern(G, B);
  const bool upper = ruk_trtrs_upper(G);
  ruk_trtrs_buf<int> xi(ruk_trtrs_calloc<int>(2L * G->n));
  ruk_trtrs_buf<char> marks(ruk_trtrs_calloc<char>((G->n + 7L) / 8));
  if (xi == nullptr || marks == nullptr) return NULL;
  inode* rowtree = ruk_inode_new(B->m);
  inode* coltree = ruk_inode_new(B->n);
  hsmxt* Xt = rowtree != NULL && coltree != NULL ? ruk_hsmxt_new_begin(BLOCK, 0, rowtree, coltree) : NULL;
  if (Xt == NULL) {
    ruk_itree_free(rowtree);
    ruk_itree_free(coltree);
    return NULL;
  }
  // The reach yields a column at a time, so the builder lists columns.
  ruk_bsmxt_add_element_bydim(Xt, 0, -1, 0, 0, 0);
  const bool reached = ruk_trtrs_reach_columns(G, B, xi.get(), marks.get(), [&](int c, int i) {
    const int d = ruk_trtrs_diag(G, c, upper);
    const dns* Bi = B->dd[B->ptr[i]];  // B's column i holds the start of every reach
    if (d < 0 || !RUK_CHECK(Bi != NULL)) return false;
    return ruk_bsmxt_add_element_bydim(Xt, 0, i, c, G->dd[d]->m, Bi->n) != NULL;
  });
  hsmx* X = reached ? ruk_hsmxt_new_end(Xt) : NULL;
  ruk_hsmxt_free(Xt);
  return X;
}

}  // namespace

hsmx* ruk_bsmx_trtrs_symbolic(const hsmx* G, const hsmx* B) {
  if (!RUK_CHECK(G != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(G->matinfo))) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(B->matinfo))) return NULL;
  if (!IS_STRUCTURE_TRIANGULAR(G->matinfo)) {
    zev_printf("Matrix must be triangular\n");
    return NULL;
  }
  if (!ruk_trtrs_fit(G, B, BLOCK)) return NULL;
  hsmx* X = reach_pattern(G, B);
  if (X == NULL) return NULL;

  for (int j = 0; j < X->n; ++j) {
    int p = X->ptr[j];
    for (int q = B->ptr[j]; q < B->ptr[j + 1]; ++q) {
      while (p < X->ptr[j + 1] && X->idx[p] < B->idx[q]) ++p;
      if (!RUK_CHECK_TEXT(p < X->ptr[j + 1] && X->idx[p] == B->idx[q], "0")) return ruk_hsmx_free(X);
      if (B->dd[q] == NULL) continue;
      const int rr = ruk_dns_copy_value(X->dd[p], B->dd[q]);
      if (!RUK_CHECK(!rr)) return ruk_hsmx_free(X);
    }
  }
  return X;
}

namespace {

// With a block-diagonal G every block of X is solved on its own, as the
// substitution solves it: here row by row, so that G's blocks are read in
// the order they lie in memory (a column of X reaches rows anywhere). 0 or -1.
int solve_by_rows(const hsmx* G, hsmx* X) {
  const bool upper = ruk_trtrs_upper(G);
  const char* diag = (G->matinfo & HSM_UNIT_DIAGONAL) != 0 ? "U" : "N";
  ruk_scratch_buf<int> start(ruk_scratch_alloc<int>(X->m + 1L));
  if (!RUK_CHECK(start)) return -1;
  std::memset(start.get(), 0, (static_cast<std::size_t>(X->m) + 1) * sizeof(int));
  ruk_scratch_buf<int> at(ruk_scratch_alloc<int>(X->nnz));
  if (!RUK_CHECK(at)) return -1;
  for (int p = 0; p < X->nnz; ++p) start[X->idx[p] + 1]++;
  for (int r = 0; r < X->m; ++r) start[r + 1] += start[r];
  for (int j = 0; j < X->n; ++j)
    for (int p = X->ptr[j]; p < X->ptr[j + 1]; ++p) at[start[X->idx[p]]++] = p;
  for (int t = 0; t < X->nnz; ++t) {
    const int p = at[t], r = X->idx[p];
    dns* Xr = X->dd[p];
    if (Xr == NULL) continue;
    if (!RUK_CHECK(!solve_block(G->dd[G->ptr[r]], Xr, upper, diag))) return -1;
  }
  return 0;
}

// The same when G's diagonal blocks are 1 x 1, nonzero and not taken as
// unit (at least 64 of them): their values read once into a flat list, X is
// walked as it is stored. 1 when done, 0 when G is not such a factor, -1
// when the list cannot be allocated or a block solve fails.
int solve_by_scalar_diagonal(const hsmx* G, hsmx* X) {
  if (G->n < 64 || (G->matinfo & HSM_UNIT_DIAGONAL) != 0) return 0;
  for (int r = 0; r < G->n; ++r) {
    const dns* D = G->dd[G->ptr[r]];
    if (!ruk_dns_is_scalar(D) || D->d[0] == 0.0) return 0;
  }
  ruk_scratch_buf<double> g(ruk_scratch_alloc<double>(G->n));
  if (!RUK_CHECK(g)) return -1;
  for (int r = 0; r < G->n; ++r) g[r] = G->dd[G->ptr[r]]->d[0];
  const bool upper = ruk_trtrs_upper(G);
  for (int p = 0; p < X->nnz; ++p) {
    dns* Xr = X->dd[p];
    if (Xr == NULL) continue;
    const int r = X->idx[p];
    if (ruk_dns_is_scalar(Xr))
      Xr->d[0] = Xr->d[0] / g[r];  // the dense solve's scalar step, as solve_block takes it
    else if (!RUK_CHECK(!solve_block(G->dd[G->ptr[r]], Xr, upper, "N")))
      return -1;
  }
  return 1;
}

}  // namespace

int ruk_bsmx_trtrs_numeric(const hsmx* G, hsmx* X) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(X != NULL)) return -1;
  if (!ruk_trtrs_fit(G, X, BLOCK)) return -1;
  if (block_diagonal(G)) {
    const int flat = solve_by_scalar_diagonal(G, X);
    if (flat != 0) return flat > 0 ? 0 : -1;
    if (X->n > 1) return solve_by_rows(G, X);
  }
  ruk_scratch_buf<dns*> x(ruk_scratch_alloc<dns*>(X->m));
  if (!RUK_CHECK(x)) return -1;
  std::fill(x.get(), x.get() + X->m, nullptr);
  for (int j = 0; j < X->n; ++j)
    if (substitute_column(G, X, j, x.get()) != 0) return -1;
  return 0;
}

int ruk_bsmx_trtrs_numeric2(const hsmx* G, const hsmx* B, hsmx* X) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(X != NULL)) return -1;
  if (!ruk_trtrs_fit(G, X, BLOCK)) return -1;
  if (!RUK_CHECK(ruk_trtrs_holds(B, BLOCK) && B->m == X->m && B->n == X->n)) return -1;
  ruk_scratch_buf<dns*> x(ruk_scratch_alloc<dns*>(X->m));
  if (!RUK_CHECK(x)) return -1;
  std::fill(x.get(), x.get() + X->m, nullptr);
  for (int j = 0; j < X->n; ++j) {
    int q = B->ptr[j];
    const int qend = B->ptr[j + 1];
    for (int p = X->ptr[j]; p <= X->ptr[j + 1]; ++p) {
      const int row = p < X->ptr[j + 1] ? X->idx[p] : X->m;
      if (!RUK_CHECK_TEXT(q == qend || B->idx[q] >= row, "0")) {
        zev_printf("A non-zero row is present in B but not in X\n");
        return -1;
      }
      if (p == X->ptr[j + 1]) break;
      dns* Xp = X->dd[p];
      if (q < qend && B->idx[q] == row) {
        const dns* Bq = B->dd[q++];
        if (Bq != NULL) {
          if (!RUK_CHECK(Xp != NULL)) return -1;
          const int rr = ruk_dns_copy_value(Xp, Bq);
          if (!RUK_CHECK(!rr)) return -1;
          continue;
        }
      }
      ruk_dns_clean(Xp, 1);
    }
    if (substitute_column(G, X, j, x.get()) != 0) return -1;
  }
  return 0;
}
