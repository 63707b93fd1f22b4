// Value operations on hierarchical matrices under the clean/written rule:
// value copies between equal structures, cleaning and scaling.
#include <cstdio>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

// One level's sizes, form and pattern.
static bool same_level(const hsmx* a, const hsmx* b) {
  // Sizes and counts are compared before any array is read.
  if (a->m != b->m || a->n != b->n || a->nnz != b->nnz) return false;
  // Two empty levels match whatever their flags, so empty matrices with null ptr or idx never
  // reach memcmp.
  if (a->nnz == 0) return true;
  // Only element type, storage and row-major order must agree; flags such as HSM_WRITTEN or
  // symmetry may differ.
  const matinfo_t form = HSM_ELEMENT_TYPE | HSM_STORAGE_MASK | HSM_ELEMENT_ORDER_ROW_MAJOR;
  if ((a->matinfo & form) != (b->matinfo & form)) return false;
  const int plen = ruk_hsmx_ptr_length(a->matinfo, a->m, a->n, a->nnz);
  // A non-positive ptr length skips the ptr comparison, leaving only idx compared.
  if (plen > 0 && std::memcmp(a->ptr, b->ptr, sizeof(int) * static_cast<std::size_t>(plen)) != 0) return false;
  return std::memcmp(a->idx, b->idx, sizeof(int) * static_cast<std::size_t>(a->nnz)) == 0;
}

// Same shape at every depth: sizes, pattern, element types and block sizes.
static bool same_structure(const hsmx* a, const hsmx* b) {
  // Two null elements match; exactly one null does not.
  if (a == NULL || b == NULL) return a == b;
  if (!same_level(a, b)) return false;
  for (int k = 0; k < a->nnz; ++k) {
    switch (GET_ELEMENT_TYPE(a->matinfo)) {
      case BLOCK: {
        const dns* x = a->dd[k];
        const dns* y = b->dd[k];
        if ((x == NULL) != (y == NULL)) return false;
        // Only block sizes are compared, never values or flags.
        if (x != NULL && (x->m != y->m || x->n != y->n)) return false;
        break;
      }
      case HBLOCK:
        if (!same_structure(a->h[k], b->h[k])) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

static bool structures_match(const hsmx* dest, const hsmx* src) {
  if (same_structure(dest, src)) return true;
  zev_puts("Structures of the two matrices do not match");
  return false;
}

// dest := src (negate false) or -src (negate true), n values.
static void copy_or_negate(double* dest, const double* src, int n, bool negate) {
  for (int k = 0; k < n; ++k) dest[k] = negate ? -src[k] : src[k];
}

// Copies level by level, each level compared before any of its values is
// written, a block's sizes just before its values (a separate pass over every
// block would cost as much as the copy). false at the first difference, the
// elements before it already copied.
static bool copy_values(hsmx* dest, const hsmx* src) {
  // As in same_structure: both null is a match, one null is a failure.
  if (dest == NULL || src == NULL) return dest == src;
  if (!same_level(dest, src)) return false;
  switch (GET_ELEMENT_TYPE(dest->matinfo)) {
    case POINT:
      for (int k = 0; k < dest->nnz; ++k) dest->d[k] = src->d[k];
      break;
    case BLOCK:
      for (int k = 0; k < dest->nnz; ++k) {
        dns* x = dest->dd[k];
        const dns* y = src->dd[k];
        if ((x == NULL) != (y == NULL)) return false;
        if (x == NULL) continue;
        // Two scalar blocks copy their single value; when only one side is scalar, the sizes are
        // compared in the other branch.
        if (ruk_dns_is_scalar(x) && ruk_dns_is_scalar(y)) {  // most blocks of a large model
          x->d[0] = y->d[0];
        } else {
          if (x->m != y->m || x->n != y->n) return false;
          copy_or_negate(x->d, y->d, x->m * x->n, false);
        }
        // Each copied block is marked written even when its source was clean, so the copied values
        // count from now on.
        x->matinfo |= HSM_WRITTEN;
      }
      break;
    case HBLOCK:
      for (int k = 0; k < dest->nnz; ++k) {
        // A difference inside an element stops the copy with earlier elements already written and
        // this level's HSM_WRITTEN unset.
        if (!copy_values(dest->h[k], src->h[k])) return false;
        if (dest->h[k] != NULL) dest->h[k]->matinfo |= HSM_WRITTEN;
      }
      break;
    default:
      break;
  }
  // A level is marked written only after all of its elements were copied.
  dest->matinfo |= HSM_WRITTEN;
  return true;
}

int ruk_hsmx_copy_values(hsmx* dest, const hsmx* src) {
  if (dest == NULL || src == NULL) return RUK_NULL_INPUT;
  // On a difference, dest keeps whatever was copied before it.
  if (copy_values(dest, src)) return RUK_SUCCESS;
  zev_puts("Structures of the two matrices do not match");
  return RUK_ERROR;
}

// Mode 0 copies, 1 copies negated, any other mode writes no values but still marks every block and
// level it reaches as written.
static void copy_value2(hsmx* dest, const hsmx* src, int mode) {
  const bool write = mode == 0 || mode == 1;
  const bool negate = mode == 1;
  switch (GET_ELEMENT_TYPE(dest->matinfo)) {
    case POINT:
      // POINT values are rewritten but this level is flagged written; a BLOCK level below keeps
      // its own flag, and the HBLOCK caller flags it.
      if (write) copy_or_negate(dest->d, src->d, dest->nnz, negate);
      dest->matinfo |= HSM_WRITTEN;
      break;
    case BLOCK:
      for (int k = 0; k < dest->nnz; ++k) {
        dns* D = dest->dd[k];
        if (D == NULL) continue;
        // Sizes are not checked here: ruk_hsmx_copy_value2 has already matched the whole tree, so
        // the source block exists and has the same size.
        if (write) copy_or_negate(D->d, src->dd[k]->d, D->m * D->n, negate);
        D->matinfo |= HSM_WRITTEN;
      }
      break;
    case HBLOCK:
      for (int k = 0; k < dest->nnz; ++k) {
        if (dest->h[k] == NULL) continue;
        copy_value2(dest->h[k], src->h[k], mode);
        dest->h[k]->matinfo |= HSM_WRITTEN;
      }
      break;
    default:
      break;
  }
}

int ruk_hsmx_copy_value2(hsmx* dest, const hsmx* src, int mode) {
  if (!RUK_CHECK(src != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(dest != NULL)) return RUK_NULL_INPUT;
  // Unlike ruk_hsmx_copy_values, the whole tree is compared before any value changes.
  if (!structures_match(dest, src)) return RUK_ERROR;
  copy_value2(dest, src, mode);
  return RUK_SUCCESS;
}

// A null matrix counts as cleaned; zero non-zero also sets the values to 0.0.
int ruk_hsmx_clean(hsmx* A, int zero) {
  if (A == NULL) return RUK_SUCCESS;
  A->matinfo &= ~HSM_WRITTEN;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case POINT:
      for (int k = 0; zero && k < A->nnz; ++k) A->d[k] = 0.0;
      break;
    case BLOCK:
      for (int k = 0; k < A->nnz; ++k) {
        dns* D = A->dd[k];
        // Scalar blocks are cleaned inline instead of through ruk_dns_clean.
        if (D != NULL && ruk_dns_is_scalar(D)) {  // most blocks of a large model
          D->matinfo &= ~HSM_WRITTEN;
          if (zero) D->d[0] = 0.0;
        } else if (D != NULL) {
          ruk_dns_clean(D, zero);
        }
      }
      break;
    case HBLOCK:
      for (int k = 0; k < A->nnz; ++k) ruk_hsmx_clean(A->h[k], zero);
      break;
    default:
      break;
  }
  return RUK_SUCCESS;
}

// v *= beta, with -1 as a plain negation.
static void scale_values(double* v, int n, double beta) {
  if (beta == -1.0) {
    for (int k = 0; k < n; ++k) v[k] = -v[k];
  } else {
    for (int k = 0; k < n; ++k) v[k] *= beta;
  }
}

// HBLOCK levels recurse; a clean POINT or BLOCK level is skipped because its values already count
// as zero, and zero times beta stays zero.
static void scale(hsmx* C, double beta) {
  const matinfo_t type = GET_ELEMENT_TYPE(C->matinfo);
  if (type == HBLOCK) {
    for (int k = 0; k < C->nnz; ++k)
      if (C->h[k] != NULL) scale(C->h[k], beta);
    if (beta == 0.0) C->matinfo &= ~HSM_WRITTEN;
    return;
  }
  if ((type != POINT && type != BLOCK) || IS_ELEMENT_CLEAN(C->matinfo)) return;
  for (int k = 0; k < C->nnz; ++k) {
    if (type == POINT) {
      // With beta -1 a value 2.5 becomes -2.5; with beta 0 it becomes exactly 0.0 whatever it
      // held.
      C->d[k] = beta == 0.0 ? 0.0 : (beta == -1.0 ? -C->d[k] : C->d[k] * beta);
      continue;
    }
    dns* D = C->dd[k];
    if (D == NULL || IS_ELEMENT_CLEAN(D->matinfo)) continue;  // only written blocks change
    // A scale by zero turns a written block clean with zero values instead of multiplying it.
    if (beta == 0.0 && ruk_dns_is_scalar(D)) {  // most blocks of a large model
      D->matinfo &= ~HSM_WRITTEN;
      D->d[0] = 0.0;
    } else if (beta == 0.0) {
      ruk_dns_clean(D, 1);
    } else
      scale_values(D->d, D->m * D->n, beta);
  }
  // After a scale by zero the level counts as clean.
  if (beta == 0.0) C->matinfo &= ~HSM_WRITTEN;
}

int ruk_hsmx_scale(hsmx* C, double beta) {
  if (!RUK_CHECK(C != NULL)) return RUK_ERROR;
  // A scale by one changes neither values nor flags.
  if (beta == 1.0) return RUK_SUCCESS;
  scale(C, beta);
  return RUK_SUCCESS;
}
