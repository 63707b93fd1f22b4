// Upper block Cholesky factors of symmetric hierarchical matrices stored by
// their upper triangle: the right-looking banded factorisation in place on a
// fixed pattern, and the block-diagonal one that factors every block alone.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"
#include "ruk_hsmx_gemm_masked.h"
#include "ruk_hsmx_symbolic.h"
#include "ruk_hsmx_trtrs.h"
#include "ruk_hsmx_internal.h"
#include "ruk_utils.h"

// R receives A's values when given, else R is a new copy of A (*made set).
static hsmx* result_of(const hsmx* A, hsmx* R, bool* made) {
  *made = false;
  if (R != NULL) return ruk_hsmx_copy_values(R, A) == RUK_SUCCESS ? R : NULL;
  *made = true;
  return ruk_hsmx_copy(A);
}

static hsmx* fail(hsmx* R, bool made) {
  if (made) ruk_hsmx_free(R);
  return NULL;
}

// Square, compressed column-major, non-null elements, rows ascending and each
// column's diagonal element last: the upper pattern the factor is made in.
static bool upper_pattern(const hsmx* A) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return false;
  if (!RUK_CHECK(A->m == A->n)) return false;
  for (int j = 0; j < A->n; ++j) {
    const int last = A->ptr[j + 1] - 1;
    if (last < A->ptr[j] || A->idx[last] != j) {
      ruk_hsmx_diag_missing(j);
      return false;
    }
    for (int k = A->ptr[j]; k <= last; ++k) {
      if (!RUK_CHECK(k == A->ptr[j] || A->idx[k - 1] < A->idx[k])) return false;
      const bool present = IS_ELEMENT_TYPE_HBLOCK(A->matinfo) ? A->h[k] != NULL : A->dd[k] != NULL;
      if (!RUK_CHECK(present)) return false;
    }
  }
  return true;
}

static void fill_refused(int s, int j) {
  zev_printf("The Cholesky factor needs fill that the pattern lacks in block (%d, %d)\n", s, j);
}

// Reports the first of the rows cols[0..t-1] that column j lacks from
// position `from` on.
static void report_missing(const hsmx* R, int from, int j, const std::vector<int>& cols, std::size_t t) {
  for (std::size_t u = 0; u < t; ++u) {
    int k = from;
    while (k < R->ptr[j + 1] && R->idx[k] < cols[u]) ++k;
    if (k == R->ptr[j + 1] || R->idx[k] != cols[u]) {
      fill_refused(cols[u], j);
      return;
    }
  }
}

// The factor's flags: triangular upper, no longer symmetric, diagonal or banded.
static void flag_factor(hsmx* R) {
  R->matinfo = (R->matinfo | HSM_TRIANGULAR | UPPER) & ~(HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
}

hsmx* ruk_hsmx_chol(const hsmx* A, hsmx* R) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!IS_HSM_SYMMETRIC(A->matinfo)) return NULL;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case HBLOCK:
      return ruk_hsmx_chol_(A, R);
    case BLOCK:
      return ruk_bsmx_chol(A, R);
    case POINT:
      zev_puts("Not yet implemented");
      return NULL;
    default:
      return NULL;
  }
}

// Right-looking over block steps i: U_ii from A_ii, the row U_ij = U_ii^-T A_ij,
// then A_sj -= U_is' U_ij for the rows s of column j with i < s <= j. A
// contribution to a block the pattern lacks would make the factor wrong, so
// the factorisation refuses it.
hsmx* ruk_bsmx_chol(const hsmx* A, hsmx* R) {
  if (A == NULL || !IS_ELEMENT_TYPE_BLOCK(A->matinfo)) return NULL;
  bool made = false;
  R = result_of(A, R, &made);
  if (R == NULL) return NULL;
  if ((A->matinfo & UPPER) == 0) {
    zev_puts("Lower triangular has not yet been implemented");
    return fail(R, made);
  }
  if (!upper_pattern(R)) return fail(R, made);
  R->matinfo |= UPPER;

  const int n = R->n;
  int* next = ruk_ivec_dup(R->ptr, n + 1);  // first block of each column not yet reached
  if (next == NULL) return fail(R, made);
  std::vector<dns*> row(static_cast<std::size_t>(n), NULL);
  std::vector<int> cols;  // columns with a block in row i, ascending
  bool ok = true;
  for (int i = 0; ok && i < n; ++i) {
    dns* D = R->dd[R->ptr[i + 1] - 1];
    D->matinfo |= HSM_SYMMETRIC;
    ok = ruk_dns_potrf(D, UPPER) == 0;
    cols.clear();
    for (int j = i + 1; ok && j < n; ++j) {
      const int k = next[j];
      if (k >= R->ptr[j + 1] || R->idx[k] != i) continue;
      next[j] = k + 1;
      row[j] = R->dd[k];
      cols.push_back(j);
      ok = ruk_dns_dtrtrs(D, row[j], "U", "T", "N") == 0;
    }
    for (std::size_t t = 0; ok && t < cols.size(); ++t) {
      const int j = cols[t];
      std::size_t found = 0;  // earlier recorded rows s < j met in column j
      for (int k = next[j]; ok && k < R->ptr[j + 1]; ++k) {
        const int s = R->idx[k];
        if (s == j)
          ok = ruk_dns_syrk(row[j], R->dd[k], 121, 112, -1.0, 1.0) == 0;
        else if (row[s] != NULL) {
          ok = ruk_dns_gemm(row[s], row[j], R->dd[k], 112, 111, -1.0, 1.0) == 0;
          ++found;
        }
      }
      if (ok && found < t) {
        report_missing(R, next[j], j, cols, t);
        ok = false;
      }
    }
    for (int j : cols) row[j] = NULL;
  }
  std::free(next);
  if (!ok) return fail(R, made);
  flag_factor(R);
  return R;
}

// Whether the block pattern of op(A)' B lies inside C's: 0 yes, 1 no (the
// refusal reported for element (s, j)), -1 when the pattern cannot be made.
static int product_fits(const hsmx* A, const hsmx* B, const hsmx* C, int s, int j) {
  hsmx* P = ruk_hsmx_gemm_symbolic(A, B, 1, 0);
  if (P == NULL) return -1;
  int r = P->n == C->n ? 0 : 1;
  for (int c = 0; r == 0 && c < P->n; ++c) {
    int k = C->ptr[c];
    for (int p = P->ptr[c]; r == 0 && p < P->ptr[c + 1]; ++p) {
      while (k < C->ptr[c + 1] && C->idx[k] < P->idx[p]) ++k;
      if (k == C->ptr[c + 1] || C->idx[k] != P->idx[p]) r = 1;
    }
  }
  ruk_hsmx_free(P);
  if (r == 1) fill_refused(s, j);
  return r;
}

// C := C - op(A)' B on C's pattern, refused when the pattern lacks a block of it.
static bool update_element(const hsmx* A, const hsmx* B, hsmx* C, int s, int j) {
  return product_fits(A, B, C, s, j) == 0 && ruk_hsmx_gemm_numeric_masked(A, B, C, 1, 0, -1.0, 1.0) == 0;
}

// As the BLOCK form, one level up: the diagonal elements are block-diagonal
// BLOCK matrices factored block by block, the row solve runs with U_ii' and
// the updates are products on the elements' fixed patterns.
hsmx* ruk_hsmx_chol_(const hsmx* A, hsmx* R) {
  if (A == NULL || !IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) return NULL;
  if (A->nnz > 0 && (A->h[0] == NULL || !IS_ELEMENT_TYPE_BLOCK(A->h[0]->matinfo))) return NULL;
  bool made = false;
  R = result_of(A, R, &made);
  if (R == NULL) return NULL;
  if ((A->matinfo & UPPER) == 0) {
    zev_puts("Lower triangular has not yet been implemented");
    return fail(R, made);
  }
  if (!upper_pattern(R)) return fail(R, made);
  for (int k = 0; k < R->nnz; ++k)
    if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(R->h[k]->matinfo))) return fail(R, made);
  R->matinfo |= UPPER;

  const int n = R->n;
  int* next = ruk_ivec_dup(R->ptr, n + 1);
  if (next == NULL) return fail(R, made);
  std::vector<hsmx*> row(static_cast<std::size_t>(n), NULL);
  std::vector<int> cols;
  bool ok = true;
  for (int i = 0; ok && i < n; ++i) {
    hsmx* D = R->h[R->ptr[i + 1] - 1];
    D->matinfo |= HSM_SYMMETRIC;
    ok = ruk_bsmx_chol_blockdiag(D, UPPER) == 0;
    cols.clear();
    hsmx* T = NULL;  // U_ii' marked lower, made at the first block of row i
    for (int j = i + 1; ok && j < n; ++j) {
      const int k = next[j];
      if (k >= R->ptr[j + 1] || R->idx[k] != i) continue;
      next[j] = k + 1;
      row[j] = R->h[k];
      cols.push_back(j);
      if (T == NULL) ok = (T = ruk_hsmx_transpose(D)) != NULL && ruk_bsmx_set_uplo(T, LOWER) == 0;
      ok = ok && ruk_bsmx_trtrs_numeric(T, row[j]) == 0;
    }
    ruk_hsmx_free(T);
    for (std::size_t t = 0; ok && t < cols.size(); ++t) {
      const int j = cols[t];
      std::size_t found = 0;
      for (int k = next[j]; ok && k < R->ptr[j + 1]; ++k) {
        const int s = R->idx[k];
        if (s == j)
          ok = update_element(row[j], row[j], R->h[k], s, j);
        else if (row[s] != NULL) {
          ok = update_element(row[s], row[j], R->h[k], s, j);
          ++found;
        }
      }
      if (ok && found < t) {
        report_missing(R, next[j], j, cols, t);
        ok = false;
      }
    }
    for (int j : cols) row[j] = NULL;
  }
  std::free(next);
  if (!ok) return fail(R, made);
  flag_factor(R);
  return R;
}

static void set_direction(hsmx* A, int uplo) {
  if (uplo == static_cast<int>(UPPER))
    A->matinfo |= UPPER;
  else
    A->matinfo &= ~UPPER;
}

// The factor is triangular at every level, so that the inverse and the
// log-determinant accept it.
static void flag_blockdiag_factor(hsmx* A, int uplo) {
  A->matinfo = (A->matinfo | HSM_TRIANGULAR) & ~HSM_SYMMETRIC;
  set_direction(A, uplo);
  if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo))
    for (int k = 0; k < A->nnz; ++k) flag_blockdiag_factor(A->h[k], uplo);
}

hsmx* ruk_hsmx_chol_blockdiag(const hsmx* A, hsmx* R, int uplo) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  bool made = false;
  R = result_of(A, R, &made);
  if (R == NULL) return NULL;
  int r = 1;
  switch (GET_ELEMENT_TYPE(R->matinfo)) {
    case BLOCK:
      r = ruk_bsmx_chol_blockdiag(R, uplo);
      break;
    case HBLOCK:
      r = ruk_hsmx_chol_blockdiag_(R, uplo);
      break;
    case POINT:
      zev_puts("Not yet implemented");
      break;
    default:
      break;
  }
  if (r != 0) return fail(R, made);
  flag_blockdiag_factor(R, uplo);
  return R;
}

// Every element of a block-diagonal level sits on the diagonal.
static bool block_diagonal(const hsmx* A) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return false;
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k)
      if (!RUK_CHECK(A->idx[k] == j)) return false;
  return true;
}

static int bsmx_chol_blockdiag(hsmx* B, int uplo, ruk_potrf_memo* memo) {
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(B->matinfo))) return -1;
  if (!block_diagonal(B)) return -1;
  set_direction(B, uplo);
  for (int k = 0; k < B->nnz; ++k) {
    if (!RUK_CHECK(B->dd[k] != NULL)) return -1;
    dns* D = B->dd[k];
    const int info = ruk_dns_is_scalar(D) ? ruk_dns_potrf_scalar(D, uplo) : ruk_dns_potrf_memo(D, uplo, memo);
    if (info != 0) return info;
  }
  return 0;
}

// One memo serves the whole tree: its unit blocks lie in many BLOCK levels.
static int hsmx_chol_blockdiag(hsmx* R, int uplo, ruk_potrf_memo* memo) {
  if (!RUK_CHECK(R != NULL)) return -1;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_HBLOCK(R->matinfo))) return -1;
  if (R->nnz == 0) return 1;
  if (!block_diagonal(R)) return -1;
  set_direction(R, uplo);
  for (int k = 0; k < R->nnz; ++k) {
    hsmx* E = R->h[k];
    if (E == NULL) return 1;
    int info = 1;
    if (IS_ELEMENT_TYPE_BLOCK(E->matinfo))
      info = bsmx_chol_blockdiag(E, uplo, memo);
    else if (IS_ELEMENT_TYPE_HBLOCK(E->matinfo))
      info = hsmx_chol_blockdiag(E, uplo, memo);
    if (info != 0) return info;
  }
  return 0;
}

int ruk_hsmx_chol_blockdiag_(hsmx* R, int uplo) {
  ruk_potrf_memo memo;
  return hsmx_chol_blockdiag(R, uplo, &memo);
}

int ruk_bsmx_chol_blockdiag(hsmx* B, int uplo) {
  ruk_potrf_memo memo;
  return bsmx_chol_blockdiag(B, uplo, &memo);
}
