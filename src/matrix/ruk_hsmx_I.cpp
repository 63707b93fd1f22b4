// Identities and zero vectors with the block structure of a square
// hierarchical matrix, their empty headers, and the identity tests.
#include <cstdio>
#include <cstdlib>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

// Order n, one element per column on the diagonal; elements left empty.
static hsmx* diagonal_pattern(int n, int type) {
  // For n = 3, ptr becomes {0,1,2,3} and idx becomes {0,1,2}, so column j holds exactly row j.
  hsmx* I = ruk_hsmx_new(n, n, n, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (I == NULL) return NULL;
  for (int i = 0; i <= n; ++i) I->ptr[i] = i;
  for (int i = 0; i < n; ++i) I->idx[i] = i;
  I->matinfo = ruk_matinfo_set_identity(I->matinfo);
  return I;
}

// n element rows, one element column holding every row; elements left empty.
static hsmx* column_pattern(int n, int type) {
  hsmx* V = ruk_hsmx_new(n, 1, n, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  if (V == NULL) return NULL;
  // The single column spans positions up to n, with idx listing rows 0 to n-1 in order.
  V->ptr[1] = n;
  for (int i = 0; i < n; ++i) V->idx[i] = i;
  // The pattern is flagged zero; its elements stay empty until the caller fills them.
  V->matinfo = ruk_matinfo_set_zero(V->matinfo);
  return V;
}

// Square and walkable by columns.
static bool square_csc(const hsmx* P) {
  // A failure is reported through RUK_CHECK and answered with false.
  if (!RUK_CHECK(P->m == P->n)) return false;
  return RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(P->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(P->matinfo));
}

// Position of the diagonal element of column j whose element is not null.
static int diag_element(const hsmx* P, int j) {
  // A missing diagonal position and a null element at that position are both reported through
  // ruk_hsmx_diag_missing and answered with -1.
  const int pos = ruk_hsmx_diag_pos(P, j);
  const bool present = pos >= 0 && (IS_ELEMENT_TYPE_HBLOCK(P->matinfo) ? P->h[pos] != NULL : P->dd[pos] != NULL);
  if (!present) {
    ruk_hsmx_diag_missing(j);
    return -1;
  }
  return pos;
}

hsmx* ruk_hsmx_I(const hsmx* P) {
  if (!RUK_CHECK(P != NULL)) return NULL;
  if (!square_csc(P)) return NULL;
  switch (GET_ELEMENT_TYPE(P->matinfo)) {
    case BLOCK:
      return ruk_bsmx_I(P);
    case POINT:
      return ruk_psmx_I(P->n);
    case HBLOCK:
      break;
    default:
      return NULL;
  }
  hsmx* I = diagonal_pattern(P->n, HBLOCK);
  if (I == NULL) return NULL;
  for (int j = 0; j < P->n; ++j) {
    const int pos = diag_element(P, j);
    // Any failure releases the partly built identity.
    if (pos < 0) return ruk_hsmx_free(I);
    I->h[j] = ruk_hsmx_I(P->h[pos]);
    if (I->h[j] == NULL) return ruk_hsmx_free(I);
  }
  return I;
}

hsmx* ruk_bsmx_I(const hsmx* P) {
  if (!RUK_CHECK(P != NULL)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(P->matinfo))) return NULL;
  if (!square_csc(P)) return NULL;
  hsmx* I = diagonal_pattern(P->n, BLOCK);
  if (I == NULL) return NULL;
  for (int j = 0; j < P->n; ++j) {
    const int pos = diag_element(P, j);
    if (pos < 0) return ruk_hsmx_free(I);
    I->dd[j] = ruk_dns_I(P->dd[pos]->n);
    if (I->dd[j] == NULL) return ruk_hsmx_free(I);
  }
  return I;
}

hsmx* ruk_psmx_I(int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  hsmx* I = diagonal_pattern(n, POINT);
  if (I == NULL) return NULL;
  // POINT values live in d, one per element, and each element is a diagonal one.
  for (int i = 0; i < n; ++i) I->d[i] = 1.0;
  return I;
}

// Builds one HBLOCK level over BLOCK identities, so each diagonal element of P is passed to
// ruk_bsmx_I. An order-0 P gives an empty identity. A square P with no elements passes the check
// but fails at its first diagonal lookup.
hsmx* ruk_hsmx_I2(const hsmx* P) {
  if (!RUK_CHECK(P != NULL)) return NULL;
  if (!square_csc(P)) return NULL;
  if (!RUK_CHECK(P->nnz == 0 || IS_ELEMENT_TYPE_HBLOCK(P->matinfo))) return NULL;
  hsmx* I = diagonal_pattern(P->n, HBLOCK);
  if (I == NULL) return NULL;
  for (int j = 0; j < P->n; ++j) {
    const int pos = diag_element(P, j);
    if (pos < 0) return ruk_hsmx_free(I);
    I->h[j] = ruk_bsmx_I(P->h[pos]);
    if (I->h[j] == NULL) return ruk_hsmx_free(I);
  }
  return I;
}

dns* ruk_dns_I(int n) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  dns* I = ruk_dns_new(n, n, NULL, 0);
  if (I == NULL) return NULL;
  // Only the diagonal cells are set here, at i + i*n.
  for (int i = 0; i < n; ++i) I->d[i + i * n] = 1.0;
  I->matinfo = ruk_matinfo_set_identity(I->matinfo);
  return I;
}

dns* ruk_dns_zeros(int m, int n) {
  if (!RUK_CHECK(m >= 0 && n >= 0)) return NULL;
  dns* Z = ruk_dns_new(m, n, NULL, 0);
  if (Z == NULL) return NULL;
  // No values are written here; only the zero flag is set.
  Z->matinfo = ruk_matinfo_set_zero(Z->matinfo);
  return Z;
}

dns* ruk_dns_I_header(void) {
  // Only matinfo is set by this code: the record has no dimensions or values of its own.
  dns* I = static_cast<dns*>(ruk_calloc(1, sizeof(dns)));
  if (I != NULL) I->matinfo = ruk_matinfo_set_identity(0);
  return I;
}

static hsmx* I_header(matinfo_t type) {
  hsmx* I = static_cast<hsmx*>(ruk_calloc(1, sizeof(hsmx)));
  // The element type passed in becomes matinfo, with the identity flag added.
  if (I != NULL) I->matinfo = ruk_matinfo_set_identity(type);
  return I;
}

hsmx* ruk_psmx_I_header(void) { return I_header(POINT); }

hsmx* ruk_bsmx_I_header(void) { return I_header(BLOCK); }

hsmx* ruk_hsmx_I_header(void) { return I_header(HBLOCK); }

// Builds one block column matching P's diagonal block sizes, each block being an n_j x 1 zero
// matrix for a diagonal block with n_j columns.
hsmx* ruk_bsmx_zero_vector(const hsmx* P) {
  if (!RUK_CHECK(P != NULL)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(P->matinfo))) return NULL;
  if (!square_csc(P)) return NULL;
  hsmx* V = column_pattern(P->n, BLOCK);
  if (V == NULL) return NULL;
  for (int j = 0; j < P->n; ++j) {
    const int pos = diag_element(P, j);
    if (pos < 0) return ruk_hsmx_free(V);
    V->dd[j] = ruk_dns_zeros(P->dd[pos]->n, 1);
    if (V->dd[j] == NULL) return ruk_hsmx_free(V);
  }
  return V;
}

hsmx* ruk_hsmx_zero_vector(const hsmx* P) {
  if (!RUK_CHECK(P != NULL)) return NULL;
  switch (GET_ELEMENT_TYPE(P->matinfo)) {
    case BLOCK:
      return ruk_bsmx_zero_vector(P);
    case POINT:
      // For POINT, the pattern is returned without any value being written here.
      return column_pattern(P->n, POINT);
    case HBLOCK:
      break;
    default:
      return NULL;
  }
  // The squareness check is made only on the HBLOCK path; the BLOCK builder makes its own, and
  // POINT makes none.
  if (!square_csc(P)) return NULL;
  hsmx* V = column_pattern(P->n, HBLOCK);
  if (V == NULL) return NULL;
  for (int j = 0; j < P->n; ++j) {
    const int pos = diag_element(P, j);
    if (pos < 0) return ruk_hsmx_free(V);
    V->h[j] = ruk_hsmx_zero_vector(P->h[pos]);
    if (V->h[j] == NULL) return ruk_hsmx_free(V);
  }
  return V;
}

// The sparse identity tests look at the diagonal only, as the dense test
// does: a square matrix qualifies when every column holds its diagonal
// element and each of those qualifies. Without a trailing underscore the
// diagonal values are read (a POINT value must be 1.0); with it, the
// identity flags of the record and of its diagonal elements.

int ruk_dns_is_identity(const dns* A) {
  if (A == NULL) return 0;
  // Any matrix with no columns counts as an identity before m or d is examined. Only the diagonal
  // cells i + i*m are read.
  if (A->n == 0) return 1;
  if (A->m != A->n || A->d == NULL) return 0;
  for (int i = 0; i < A->n; ++i)
    if (A->d[i + i * A->m] != 1.0) return 0;
  return 1;
}

// Calls qualifies(pos) on the diagonal element of every column.
template <class Qualifies>
static int diagonal_qualifies(const hsmx* A, Qualifies qualifies) {
  // A non-square or non-column-compressed matrix yields 0, as does any column without a diagonal
  // position.
  if (A->m != A->n || !IS_STORAGE_TYPE_COMPRESSED(A->matinfo) || !IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo)) return 0;
  for (int j = 0; j < A->n; ++j) {
    const int pos = ruk_hsmx_diag_pos(A, j);
    if (pos < 0 || !qualifies(pos)) return 0;
  }
  return 1;
}

int ruk_psmx_is_identity(const hsmx* A) {
  if (A == NULL) return 0;
  // Each diagonal value must equal 1.0 exactly.
  return diagonal_qualifies(A, [A](int pos) { return A->d[pos] == 1.0; });
}

int ruk_bsmx_is_identity(const hsmx* A) {
  if (A == NULL) return 0;
  return diagonal_qualifies(A, [A](int pos) { return ruk_dns_is_identity(A->dd[pos]) == 1; });
}

int ruk_bsmx_is_identity_(const hsmx* A) {
  // Both the record and each diagonal block must carry the identity flag; no values are read.
  if (A == NULL || !IS_ZERO_ONE_MATRIX_TYPE_EYE(A->matinfo)) return 0;
  return diagonal_qualifies(
      A, [A](int pos) { return A->dd[pos] != NULL && IS_ZERO_ONE_MATRIX_TYPE_EYE(A->dd[pos]->matinfo); });
}

int ruk_hsmx_is_identity_(const hsmx* A) {
  if (A == NULL) return 0;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case BLOCK:
      return ruk_bsmx_is_identity_(A);
    case POINT:
      // For POINT, the flag and squareness suffice, since no per-element flags exist.
      return IS_ZERO_ONE_MATRIX_TYPE_EYE(A->matinfo) && A->m == A->n ? 1 : 0;
    case HBLOCK:
      if (!IS_ZERO_ONE_MATRIX_TYPE_EYE(A->matinfo)) return 0;
      return diagonal_qualifies(A, [A](int pos) { return ruk_hsmx_is_identity_(A->h[pos]) == 1; });
    default:
      return 1;
  }
}

int ruk_hsmx_is_identity(const hsmx* A) {
  if (A == NULL) return 0;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case BLOCK:
      return ruk_bsmx_is_identity(A);
    case POINT:
      return ruk_psmx_is_identity(A);
    case HBLOCK:
      // Each diagonal sub-matrix is tested recursively by its values.
      return diagonal_qualifies(A, [A](int pos) { return ruk_hsmx_is_identity(A->h[pos]) == 1; });
    default:
      return 1;
  }
}
