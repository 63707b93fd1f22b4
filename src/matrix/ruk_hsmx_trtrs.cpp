// Triangular solves G X = B with a block-triangular hierarchical G: the new X
// whose block pattern is the reach of B's and whose element patterns grow
// with the fill, the solve in place on such an X, and the repeat solve into
// an X kept from an earlier one, which changes no pattern.
#include <cstdio>
#include <cstdlib>

#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_symbolic.h"
#include "ruk_hsmx_trtrs.h"
#include "ruk_hsmx_trtrs_internal.h"
#include "ruk_stack.h"

namespace {

// Element type of G's elements: that of the first one holding anything (an
// empty one records none); 0x30 when G has none.
matinfo_t element_type_of(const hsmx* G) {
  matinfo_t type = HSM_ELEMENT_TYPE;
  for (int k = 0; k < G->nnz; ++k) {
    const hsmx* e = G->h[k];
    if (e == NULL) continue;
    if (e->nnz > 0) return GET_ELEMENT_TYPE(e->matinfo);
    if (type == HSM_ELEMENT_TYPE) type = GET_ELEMENT_TYPE(e->matinfo);
  }
  return type;
}

bool hblock_fit(const hsmx* G, const hsmx* X) { return ruk_trtrs_fit(G, X, HBLOCK); }

// X_r = D^-1 X_r. grow: a new element with the pattern of the solve takes the
// old one's place; else in place on X_r's pattern.
int solve_diagonal(const hsmx* D, hsmx*& Xr, matinfo_t type, bool grow) {
  if (!RUK_CHECK(ruk_trtrs_holds(Xr, type))) return -1;
  if (Xr->nnz == 0) return 0;
  if (!grow) {
    const int rr = type == POINT ? ruk_psmx_trtrs_numeric(D, Xr) : ruk_bsmx_trtrs_numeric(D, Xr);
    if (!RUK_CHECK(!rr)) return -1;
    return 0;
  }
  hsmx* N = type == POINT ? ruk_psmx_trtrs_symbolic(D, Xr) : ruk_bsmx_trtrs_symbolic(D, Xr);
  int rr = N == NULL ? -1 : (type == POINT ? ruk_psmx_trtrs_numeric(D, N) : ruk_bsmx_trtrs_numeric(D, N));
  if (!RUK_CHECK(!rr)) {
    ruk_hsmx_free(N);
    return -1;
  }
  ruk_hsmx_free(Xr);
  Xr = N;
  return 0;
}

// X_s -= G_sr X_r. grow: X_s's pattern becomes the union with the product's
// (an absent or empty X_s is the product); else products outside X_s's
// pattern are dropped.
int update(const hsmx* Gsr, const hsmx* Xr, hsmx*& Xs, bool grow) {
  const bool no_product = Gsr->nnz == 0 || Xr->nnz == 0;
  if (!grow) {
    if (no_product || Xs == NULL || Xs->nnz == 0) return 0;
    const int rr = ruk_hsmx_gemm_numeric(Gsr, Xr, Xs, 0, 0, -1.0, 1.0);
    if (!RUK_CHECK(!rr)) return -1;
    return 0;
  }
  if (Xs != NULL && Xs->nnz > 0 && no_product) return 0;
  hsmx* P = ruk_hsmx_gemm_symbolic(Gsr, Xr, 0, 0);
  int rr = P == NULL ? -1 : 0;
  if (rr == 0 && Xs != NULL && Xs->nnz > 0) {
    hsmx* N = ruk_hsmx_ceqapb_symbolic(Xs, P);
    ruk_hsmx_free(P);
    P = N;
    rr = P == NULL ? -1 : ruk_hsmx_beqbpa_numeric(Xs, P, 0);
  }
  if (rr == 0 && !no_product) rr = ruk_hsmx_gemm_numeric(Gsr, Xr, P, 0, 0, -1.0, 1.0);
  if (!RUK_CHECK(!rr)) {
    ruk_hsmx_free(P);
    return -1;
  }
  ruk_hsmx_free(Xs);
  Xs = P;
  return 0;
}

// Block substitution over X's columns, from the last block row up when G is
// upper, from the first down when lower. grow: the fill rule of the first
// solve; else X's patterns stay as they are.
int substitute(const hsmx* G, hsmx* X, bool grow) {
  const bool upper = ruk_trtrs_upper(G);
  const matinfo_t type = element_type_of(G);
  ruk_trtrs_buf<int> pos(static_cast<int*>(ruk_malloc(static_cast<std::size_t>(X->m) * sizeof(int))));
  if (pos == nullptr) return 1;
  for (int i = 0; i < X->m; ++i) pos[i] = -1;

  for (int i = 0; i < X->n; ++i) {
    const int begin = X->ptr[i], end = X->ptr[i + 1];
    for (int p = begin; p < end; ++p) pos[X->idx[p]] = p;
    for (int t = 0; t < end - begin; ++t) {
      if (type == HBLOCK) {
        zev_printf("Not yet implemented\n");
        return -1;
      }
      const int p = upper ? end - 1 - t : begin + t;
      const int r = X->idx[p];
      if (X->h[p] == NULL) continue;  // nothing arrived: a zero element
      const int d = ruk_trtrs_diag(G, r, upper);
      if (d < 0) return -1;
      const hsmx* D = G->h[d];
      if (!IS_ZERO_ONE_MATRIX_TYPE_EYE(D->matinfo) && solve_diagonal(D, X->h[p], type, grow) != 0) return -1;
      for (int l = G->ptr[r]; l < G->ptr[r + 1]; ++l) {
        const int s = G->idx[l];
        if (l == d || G->h[l] == NULL) continue;
        const int q = pos[s];
        if (q < 0) {
          if (grow && !RUK_CHECK(q >= 0)) return -1;  // X's pattern must hold the reach
          continue;
        }
        if (update(G->h[l], X->h[p], X->h[q], grow) != 0) return -1;
      }
    }
    for (int p = begin; p < end; ++p) pos[X->idx[p]] = -1;
  }
  return 0;
}

}  // namespace

hsmx* ruk_hsmx_trtrs(const hsmx* G, const hsmx* B) {
  if (!RUK_CHECK(G != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  if (!IS_STRUCTURE_TRIANGULAR(G->matinfo)) {
    zev_printf("Matrix must be triangular\n");
    return NULL;
  }
  if (!hblock_fit(G, B)) return NULL;
  const int m = B->m, n = B->n;

  // The reach runs twice: first to count, then to fill row stacks sized by
  // what they hold.
  ruk_trtrs_buf<int> xi(ruk_trtrs_calloc<int>(2L * G->n));
  ruk_trtrs_buf<char> marks(ruk_trtrs_calloc<char>((G->n + 7L) / 8));
  ruk_trtrs_buf<int> rowcount(ruk_trtrs_calloc<int>(m));
  ruk_trtrs_buf<int> next(ruk_trtrs_calloc<int>(n + 1L));
  if (xi == nullptr || marks == nullptr || rowcount == nullptr || next == nullptr) return NULL;
  long nnz = 0;
  const bool counted = ruk_trtrs_reach_columns(G, B, xi.get(), marks.get(), [&](int c, int i) {
    rowcount[c]++;
    next[i + 1]++;
    return ++nnz <= 2147483647L;
  });
  if (!RUK_CHECK(counted)) return NULL;
  ruk_stacks* rows = ruk_int_stacks_new(m, 0, rowcount.get());
  if (rows == NULL) return NULL;
  const bool filled = ruk_trtrs_reach_columns(G, B, xi.get(), marks.get(), [&](int c, int i) {
    const int r = ruk_int_stacks_push(rows, c, i);
    return RUK_CHECK(r == 0);
  });
  hsmx* X = filled ? ruk_hsmx_new(m, n, static_cast<int>(nnz), HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                                  HSM_STORAGE_TYPE_COMPRESSED)
                   : NULL;
  if (X == NULL) {
    ruk_int_stacks_free(rows);
    return NULL;
  }
  // A counting sort: each row joins the columns it was pushed for, rows
  // taken in ascending order.
  for (int i = 0; i < n; ++i) next[i + 1] += next[i];
  for (int i = 0; i <= n; ++i) X->ptr[i] = next[i];
  for (int c = 0; c < m; ++c)
    for (int k = 0; k < rows->size[c]; ++k) X->idx[next[rows->elem[c][k]]++] = c;
  ruk_int_stacks_free(rows);

  for (int j = 0; j < n; ++j) {
    int p = X->ptr[j];
    for (int q = B->ptr[j]; q < B->ptr[j + 1]; ++q) {
      while (p < X->ptr[j + 1] && X->idx[p] < B->idx[q]) ++p;
      if (!RUK_CHECK_TEXT(p < X->ptr[j + 1] && X->idx[p] == B->idx[q], "0")) {
        zev_printf("A non-zero row is present in B but not in X\n");
        return ruk_hsmx_free(X);
      }
      if (B->h[q] == NULL) continue;
      X->h[p] = ruk_hsmx_copy(B->h[q]);
      if (X->h[p] == NULL) return ruk_hsmx_free(X);
    }
  }
  const int r = ruk_hsmx_trtrs_numeric(G, X);
  if (!RUK_CHECK(!r)) return ruk_hsmx_free(X);
  X->matinfo |= HSM_WRITTEN;
  return X;
}

int ruk_hsmx_trtrs_numeric(const hsmx* G, hsmx* X) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(X != NULL)) return -1;
  if (!hblock_fit(G, X)) return -1;
  return substitute(G, X, true);
}

int ruk_hsmx_trtrs_into(const hsmx* G, const hsmx* B, hsmx* X) {
  if (!RUK_CHECK(G != NULL)) return -1;
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(X != NULL)) return -1;
  if (!hblock_fit(G, X)) return -1;
  if (!RUK_CHECK(B->m == X->m && B->n == X->n)) return -1;
  const int rr = ruk_hsmx_assign_numeric(B, X);
  if (!RUK_CHECK(!rr)) return -1;
  return substitute(G, X, false);
}
