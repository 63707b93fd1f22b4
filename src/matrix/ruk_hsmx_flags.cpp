// Flag setters of hierarchical matrices: triangular direction, symmetry and
// ownership. The diagonal element of a column is found by its row, and a
// matrix missing one is refused before any flag changes.
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

static matinfo_t triangular(matinfo_t mi, int uplo) {
  mi |= HSM_TRIANGULAR;
  if (uplo == static_cast<int>(UPPER))
    mi |= UPPER;
  else
    mi &= ~UPPER;
  return mi & ~(HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
}

// Every BLOCK and HBLOCK level reached through diagonals holds a non-null
// diagonal element in each column; reports the first one missing.
static bool diagonals_present(const hsmx* A) {
  const matinfo_t type = GET_ELEMENT_TYPE(A->matinfo);
  if (A->n == 0 || (type != BLOCK && type != HBLOCK)) return true;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return false;
  for (int j = 0; j < A->n; ++j) {
    const int pos = ruk_hsmx_diag_pos(A, j);
    const bool present = pos >= 0 && (type == HBLOCK ? A->h[pos] != NULL : A->dd[pos] != NULL);
    if (!present) {
      ruk_hsmx_diag_missing(j);
      return false;
    }
    if (type == HBLOCK && !diagonals_present(A->h[pos])) return false;
  }
  return true;
}

static bool arguments_ok(const hsmx* A, int uplo) {
  if (!RUK_CHECK(A != NULL)) return false;
  if (!RUK_CHECK(uplo == UPPER || uplo == LOWER)) return false;
  return diagonals_present(A);
}

// Marks a BLOCK level and its diagonal blocks, all present (checked by the caller).
static void mark_level(hsmx* A, int uplo) {
  for (int j = 0; j < A->n; ++j) {
    dns* D = A->dd[ruk_hsmx_diag_pos(A, j)];
    D->matinfo = triangular(D->matinfo, uplo);
  }
  A->matinfo = triangular(A->matinfo, uplo);
}

// Marks A and the diagonal elements below it, every diagonal present.
static void mark_tree(hsmx* A, int uplo) {
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case BLOCK:
      mark_level(A, uplo);
      return;
    case HBLOCK:
      for (int j = 0; j < A->n; ++j) mark_tree(A->h[ruk_hsmx_diag_pos(A, j)], uplo);
      break;
    default:
      break;
  }
  A->matinfo = triangular(A->matinfo, uplo);
}

static int mark_blocks(hsmx* A, int uplo) {
  if (!arguments_ok(A, uplo)) return RUK_ERROR;
  if (!RUK_CHECK(A->n == 0 || IS_ELEMENT_TYPE_BLOCK(A->matinfo))) return RUK_ERROR;
  mark_level(A, uplo);
  return RUK_SUCCESS;
}

int ruk_hsmx_mark_triangular(hsmx* A, int uplo) {
  if (!arguments_ok(A, uplo)) return RUK_ERROR;
  mark_tree(A, uplo);
  return RUK_SUCCESS;
}

int ruk_bsmx_mark_triangular(hsmx* A, int uplo) { return mark_blocks(A, uplo); }

int ruk_bsmx_set_uplo(hsmx* A, int uplo) { return mark_blocks(A, uplo); }

int ruk_hsmx_set_uplo(hsmx* A, int uplo) {
  if (!arguments_ok(A, uplo)) return RUK_ERROR;
  mark_tree(A, uplo);
  return RUK_SUCCESS;
}

static void set_symmetric(hsmx* A) {
  const matinfo_t type = GET_ELEMENT_TYPE(A->matinfo);
  for (int j = 0; j < A->n && (type == BLOCK || type == HBLOCK); ++j) {
    const int pos = ruk_hsmx_diag_pos(A, j);
    if (type == BLOCK)
      A->dd[pos]->matinfo |= HSM_SYMMETRIC;
    else
      set_symmetric(A->h[pos]);
  }
  A->matinfo |= HSM_SYMMETRIC;
}

int ruk_hsmx_set_symmetric(hsmx* A) {
  if (!RUK_CHECK(A != NULL)) return RUK_ERROR;
  if (!diagonals_present(A)) return RUK_ERROR;
  set_symmetric(A);
  return RUK_SUCCESS;
}

static void set_ownership(hsmx* A, int flag) {
  if (flag != 0)
    A->matinfo &= ~HSM_OWNERSHIP_OTHER;
  else
    A->matinfo |= HSM_OWNERSHIP_OTHER;
  if (!IS_ELEMENT_TYPE_HBLOCK(A->matinfo) || A->h == NULL) return;
  for (int k = 0; k < A->nnz; ++k)
    if (A->h[k] != NULL) set_ownership(A->h[k], flag);
}

int ruk_hsmx_set_ownership(hsmx* A, int flag) {
  if (!RUK_CHECK(A != NULL)) return RUK_ERROR;
  set_ownership(A, flag);
  return RUK_SUCCESS;
}

int ruk_hsmx_only_diagonal(const hsmx* A) {
  if (A == NULL || A->ptr == NULL || A->m != A->n) return 0;
  for (int j = 0; j < A->n; ++j)
    if (A->ptr[j + 1] - A->ptr[j] != 1 || A->idx[A->ptr[j]] != j) return 0;
  return 1;
}
