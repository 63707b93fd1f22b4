// Union sums C = A + B or A - B of hierarchical matrices into a clean C whose
// pattern is exactly the union of A's and B's (made by the symbolic sum).
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_sum_internal.h"

namespace {

// 0 when C can take A +/- B at a level whose elements are `kernel` (HBLOCK:
// the driver, which only asks for equal types); else -1.
int check(const hsmx* A, const hsmx* B, const hsmx* C, matinfo_t kernel, const char* written) {
  if (!RUK_CHECK(A != NULL)) return -1;
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(C != NULL)) return -1;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo )) ||
      !RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )) ||
      !RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( C->matinfo ))) {
    zev_printf("Element-order must be Column Major\n");
    return -1;
  }
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( A->matinfo )) || !RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( B->matinfo )) ||
      !RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( C->matinfo )))
    return -1;
  bool types;
  if (kernel == BLOCK)
    types = RUK_CHECK_TEXT(ruk_sum_holds(A, BLOCK), "IS_ELEMENT_TYPE_BLOCK( A->matinfo )") &&
            RUK_CHECK_TEXT(ruk_sum_holds(B, BLOCK), "IS_ELEMENT_TYPE_BLOCK( B->matinfo )") &&
            RUK_CHECK_TEXT(ruk_sum_holds(C, BLOCK), "IS_ELEMENT_TYPE_BLOCK( C->matinfo )");
  else if (kernel == POINT)
    types = RUK_CHECK_TEXT(ruk_sum_holds(A, POINT), "IS_ELEMENT_TYPE_POINT( A->matinfo )") &&
            RUK_CHECK_TEXT(ruk_sum_holds(B, POINT), "IS_ELEMENT_TYPE_POINT( B->matinfo )") &&
            RUK_CHECK_TEXT(ruk_sum_holds(C, POINT), "IS_ELEMENT_TYPE_POINT( C->matinfo )");
  else
    types = RUK_CHECK_TEXT(ruk_sum_same_type(A, B) && ruk_sum_same_type(A, C) && ruk_sum_same_type(B, C),
                           "GET_ELEMENT_TYPE( A->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )");
  if (!types) {
    zev_printf("Element-Type of A & B must be the same\n");
    return -1;
  }
  if (!RUK_CHECK(A->m == B->m) || !RUK_CHECK(A->n == B->n) || !RUK_CHECK(A->m == C->m) || !RUK_CHECK(A->n == C->n)) {
    zev_printf("Dimensions of matrices do not match\n");
    return -1;
  }
  if (!RUK_CHECK(IS_ELEMENT_CLEAN(C->matinfo))) {
    zev_printf("%s\n", written);
    return -1;
  }
  return 0;
}

const char* const kClean = "Warning: The result matrix must be clean or zeroed";

// A C entry l of column j must exist and hold the union's next row i: C's
// entries are taken strictly in order, so any other pattern would pair
// elements of different rows or run into the next column.
bool in_union(const hsmx* C, int j, int l, int i) {
  if (RUK_CHECK(l < C->ptr[j + 1] && C->idx[l] == i)) return true;
  zev_printf("The pattern of C must be the union of the patterns of A and B\n");
  return false;
}

// Merges the columns of A and B into C's: both(p, k, l) where both hold the
// row, only_a(p, l) and only_b(k, l) where one does. An exhausted column
// reads as row m + 1.
template <class Both, class OnlyA, class OnlyB>
int walk(const hsmx* A, const hsmx* B, const hsmx* C, Both both, OnlyA only_a, OnlyB only_b) {
  const int end = C->m + 1;
  for (int j = 0; j < C->n; ++j) {
    int p = A->ptr[j], k = B->ptr[j], l = C->ptr[j];
    const int pend = A->ptr[j + 1], kend = B->ptr[j + 1];
    for (;;) {
      const int iA = p < pend ? A->idx[p] : end;
      const int iB = k < kend ? B->idx[k] : end;
      if (iA == end && iB == end) break;
      if (!in_union(C, j, l, iA < iB ? iA : iB)) return -1;
      int r;
      if (iA == iB)
        r = both(p++, k++, l);
      else if (iA < iB)
        r = only_a(p++, l);
      else
        r = only_b(k++, l);
      if (!RUK_CHECK(r == 0)) return r;
      ++l;
    }
    if (!RUK_CHECK(l == C->ptr[j + 1])) {
      zev_printf("The pattern of C must be the union of the patterns of A and B\n");
      return -1;
    }
  }
  return 0;
}

}  // namespace

int ruk_hsmx_ceqapb_numeric(const hsmx* A, const hsmx* B, hsmx* C, int mode) {
  int r = check(A, B, C, HBLOCK, kClean);
  if (r != 0) return r;
  switch (ruk_sum_type(C, A, B)) {
    case BLOCK:
      r = ruk_bsm_ceqapb_numeric(A, B, C, mode);
      if (!RUK_CHECK(r == 0)) return r;
      return 0;
    case POINT:
      r = ruk_psm_ceqapb_numeric(A, B, C, mode);
      if (!RUK_CHECK(r == 0)) return r;
      return 0;
    case HBLOCK:
      break;
    default:
      zev_printf("Element-Type of A & B must be the same\n");
      return -1;
  }
  r = walk(
      A, B, C, [&](int p, int k, int l) { return ruk_hsmx_ceqapb_numeric(A->h[p], B->h[k], C->h[l], mode); },
      [&](int p, int l) { return ruk_hsmx_copy_values(C->h[l], A->h[p]); },
      [&](int k, int l) {
        const int rr = ruk_hsmx_copy_value2(C->h[l], B->h[k], mode);
        if (rr == 0) C->h[l]->matinfo |= HSM_WRITTEN;  // the copy marks only what lies below
        return rr;
      });
  if (r != 0) return r;
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_bsm_ceqapb_numeric(const hsmx* A, const hsmx* B, hsmx* C, int mode) {
  int r = check(A, B, C, BLOCK, kClean);
  if (r != 0) return r;
  r = walk(
      A, B, C, [&](int p, int k, int l) { return ruk_dns_ceqapb_numeric(A->dd[p], B->dd[k], C->dd[l], mode); },
      [&](int p, int l) { return ruk_dns_copy_value(C->dd[l], A->dd[p]); },
      [&](int k, int l) { return ruk_dns_copy_value2(C->dd[l], B->dd[k], mode); });
  if (r != 0) return r;
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_psm_ceqapb_numeric(const hsmx* A, const hsmx* B, hsmx* C, int mode) {
  int r = check(A, B, C, POINT, "Warning: Make sure that the result matrix is clean or zeroed");
  if (r != 0) return r;
  r = walk(
      A, B, C,
      [&](int p, int k, int l) {
        if (mode == 0) C->d[l] = A->d[p] + B->d[k];
        if (mode == 1) C->d[l] = A->d[p] - B->d[k];
        return 0;
      },
      [&](int p, int l) {
        C->d[l] = A->d[p];
        return 0;
      },
      [&](int k, int l) {
        if (mode == 0) C->d[l] = B->d[k];
        if (mode == 1) C->d[l] = -B->d[k];
        return 0;
      });
  if (r != 0) return r;
  C->matinfo |= HSM_WRITTEN;
  return 0;
}
