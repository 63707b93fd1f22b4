// I - B for a square triangular B, built once with the identity Eye of B's
// block structure, then refreshed in place whenever B's values change. The
// refresh tells C's three kinds of elements apart by their flags.
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_sum_internal.h"

namespace {

// The messages are the symbolic sum's own, so a failed build prints the same text as a failed
// symbolic addition.
const char* const kOrder = "Symbolic Addition: Element-order must be Column Major\n";
const char* const kType = "Symbolic Addition: : Element-Type of A & B must be the same\n";
const char* const kDims = "Dimensions of matrices do not match\n";

// Checks Eye and B before a build at a level of type `kernel`: true only when both are column
// major and compressed, have matching element types and equal dimensions, B is square and
// triangular, and Eye carries the identity flag.
bool check_build(const hsmx* Eye, const hsmx* B, matinfo_t kernel) {
  if (!RUK_CHECK(Eye != NULL)) return false;
  if (!RUK_CHECK(B != NULL)) return false;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( Eye->matinfo )) ||
      !RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo ))) {
    zev_printf("%s", kOrder);
    return false;
  }
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( Eye->matinfo )) || !RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( B->matinfo )))
    return false;
  const bool types = kernel == BLOCK
                         ? RUK_CHECK_TEXT(ruk_sum_holds(Eye, BLOCK), "IS_ELEMENT_TYPE_BLOCK( Eye->matinfo )") &&
                               RUK_CHECK_TEXT(ruk_sum_holds(B, BLOCK), "IS_ELEMENT_TYPE_BLOCK( B->matinfo )")
                         : RUK_CHECK_TEXT(ruk_sum_same_type(Eye, B),
                                          "GET_ELEMENT_TYPE( Eye->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )");
  if (!types) {
    zev_printf("%s", kType);
    return false;
  }
  // A POINT pair passes every earlier check but fails here with no message, so a POINT build
  // yields NULL from the driver.
  if (kernel != BLOCK && ruk_sum_type(B, Eye) == POINT) return false;  // not provided, silently
  if (!RUK_CHECK(Eye->m == B->m) || !RUK_CHECK(Eye->n == B->n)) {
    zev_printf("%s", kDims);
    return false;
  }
  if (!RUK_CHECK(B->m == B->n)) {
    zev_printf("Both matrices must be square matrices");
    return false;
  }
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(B->matinfo))) return false;
  if (!RUK_CHECK(IS_ZERO_ONE_MATRIX_TYPE_EYE(Eye->matinfo))) return false;
  return true;
}

// `order` and `square` are the messages of the level's refresh.
int check_update(const hsmx* B, const hsmx* C, matinfo_t kernel, const char* order, const char* square) {
  if (!RUK_CHECK(B != NULL)) return -1;
  if (!RUK_CHECK(C != NULL)) return -1;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo )) ||
      !RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( C->matinfo ))) {
    zev_printf("%s", order);
    return -1;
  }
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( B->matinfo )) || !RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( C->matinfo )))
    return -1;
  const bool types = kernel == BLOCK
                         ? RUK_CHECK_TEXT(ruk_sum_holds(B, BLOCK), "IS_ELEMENT_TYPE_BLOCK( B->matinfo )") &&
                               RUK_CHECK_TEXT(ruk_sum_holds(C, BLOCK), "IS_ELEMENT_TYPE_BLOCK( C->matinfo )")
                         : RUK_CHECK_TEXT(ruk_sum_same_type(B, C),
                                          "GET_ELEMENT_TYPE( B->matinfo ) == GET_ELEMENT_TYPE( C->matinfo )");
  if (!types) {
    zev_printf("%s", kType);
    return -1;
  }
  if (!RUK_CHECK(C->m == B->m) || !RUK_CHECK(C->n == B->n)) {
    zev_printf("%s", kDims);
    return -1;
  }
  if (!RUK_CHECK(C->m == C->n)) {
    zev_printf("%s", square);
    return -1;
  }
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(B->matinfo))) return -1;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(C->matinfo))) return -1;
  return 0;
}

// The unnamed second argument only picks the overload, so assemble stores each element in h or dd
// by its pointer type.
hsmx** slots(hsmx* C, hsmx*) { return C->h; }
dns** slots(hsmx* C, dns*) { return C->dd; }

// Places C's elements column by column, merging Eye's rows with B's (an
// exhausted column reads as row m + 1): diag(e, k) where both hold the row,
// eye(e) where Eye alone does, off(k) where B alone does. Each returns the
// new element or NULL; a partly built C is freed.
template <class T, class Diag, class EyeOnly, class Off>
hsmx* assemble(const hsmx* Eye, const hsmx* B, matinfo_t type, const char* failed, Diag diag, EyeOnly eye,
               Off off) {
  // Capacity m + B->nnz assumes Eye holds just its m diagonal entries. For m = 3 and a B with 2
  // off-diagonal entries, C gets 5 slots; if one of B's entries were diagonal, the merge would
  // fill 4 and the resize would trim to 4.
  const int m = B->m;
  hsmx* C = ruk_hsmx_new(m, m, m + B->nnz, static_cast<int>(type), HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  if (!RUK_CHECK(C)) {
    zev_printf("Failed to allocate memory for hsmx\n");
    return NULL;
  }
  // C copies B's UPPER bit and adds unit diagonal, since each diagonal element is built as I - B's
  // block.
  C->matinfo |= HSM_TRIANGULAR | HSM_UNIT_DIAGONAL | (B->matinfo & UPPER);
  const int end = m + 1;
  int l = 0;
  for (int j = 0; j < m; ++j) {
    int e = Eye->ptr[j], k = B->ptr[j];
    const int eend = Eye->ptr[j + 1], kend = B->ptr[j + 1];
    for (;;) {
      const int iE = e < eend ? Eye->idx[e] : end;
      const int iB = k < kend ? B->idx[k] : end;
      if (iE == end && iB == end) break;
      // Without this, an Eye with more than m entries would write past C's arrays.
      if (!RUK_CHECK(l < C->nnz)) {  // Eye holds more than its diagonal
        zev_printf("%s", failed);
        return ruk_hsmx_free(C);
      }
      T* x;
      if (iE == iB)
        x = diag(e++, k++);
      else if (iE < iB)
        x = eye(e++);
      else
        x = off(k++);
      if (x == NULL) {
        zev_printf("%s", failed);
        return ruk_hsmx_free(C);
      }
      slots(C, x)[l] = x;
      // On a shared row iE equals iB, so the smaller index is right in all three cases.
      C->idx[l++] = iE < iB ? iE : iB;
    }
    C->ptr[j + 1] = l;
  }
  // Resizing happens only after every element is placed, and it trims the slots that shared
  // diagonal rows left unused.
  if (ruk_hsmx_resize(C, l) != 0) return ruk_hsmx_free(C);
  C->matinfo |= HSM_WRITTEN;
  return C;
}

// -X as a new element with X's structure and flags, marked written.
hsmx* negated_copy(const hsmx* X) {
  // The values are copied negated, not left as copied, so the element holds -X before the caller
  // uses it.
  hsmx* Y = ruk_hsmx_copy(X);
  if (Y == NULL) return NULL;
  if (ruk_hsmx_copy_value2(Y, X, 1) != 0) return ruk_hsmx_free(Y);
  Y->matinfo |= HSM_WRITTEN;
  return Y;
}

dns* negated_copy(const dns* X) {
  dns* Y = ruk_dns_copy_structure(X);
  if (Y == NULL) return NULL;
  if (ruk_dns_copy_value2(Y, X, 1) != 0) return ruk_dns_free(Y);
  return Y;
}

// Refreshes C's elements column by column against B's, which must have the
// pattern C was built from: identity elements are skipped, unit-diagonal
// elements go to diag(k, i), structure-free elements to off(k, i). `zero`
// reports zero-diagonal elements first (the BLOCK level).
template <class T, class Diag, class Off>
int refresh(const hsmx* B, hsmx* C, T** elems, bool zero, Diag diag, Off off) {
  // An element without the unit-diagonal flag must carry none of these structure flags. Only the
  // negated copies of B's blocks are expected to qualify, and any other element means C was not
  // built by assemble.
  const matinfo_t structure = HSM_TRIANGULAR | HSM_DIAGONAL | HSM_BANDED;
  for (int j = 0; j < C->n; ++j) {
    int k = B->ptr[j];
    const int kend = B->ptr[j + 1];
    for (int i = C->ptr[j]; i < C->ptr[j + 1]; ++i) {
      const T* x = elems[i];
      if (!RUK_CHECK(x != NULL)) {
        zev_printf("IMB update error\n");
        return -1;
      }
      const matinfo_t mi = x->matinfo;
      if (zero && (mi & HSM_ZERO_DIAGONAL) != 0) zev_printf("jC: %d, iC: %d\n", j, C->idx[i]);
      // Identity elements came from Eye alone and have no partner in B, so they are skipped
      // without advancing k. Every other element consumes exactly one B entry.
      if ((mi & HSM_IDENTITY) != 0) continue;
      const bool unit = (mi & HSM_UNIT_DIAGONAL) != 0;
      if (!unit && (mi & structure) != 0) {
        zev_printf("IMB update error\n");
        return -1;
      }
      if (!RUK_CHECK(k < kend && B->idx[k] == C->idx[i])) {  // B's pattern changed
        zev_printf("IMB update error\n");
        return -1;
      }
      const int r = unit ? diag(k, i) : off(k, i);
      if (r != 0) return r;
      ++k;
    }
    // Any of B's entries left unmatched means B gained rows after C was built.
    if (!RUK_CHECK(k == kend)) {
      zev_printf("IMB update error\n");
      return -1;
    }
  }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

}  // namespace

hsmx* ruk_hsmx_ceqimb(const hsmx* Eye, const hsmx* B) {
  if (!check_build(Eye, B, HBLOCK)) return NULL;
  // check_build has already rejected POINT here, so the default only catches types that are
  // neither BLOCK nor HBLOCK.
  switch (ruk_sum_type(B, Eye)) {
    case BLOCK:
      return ruk_bsm_ceqipb(Eye, B);
    case HBLOCK:
      break;
    default:
      zev_printf("%s", kType);
      return NULL;
  }
  // Shared diagonal rows recurse into I - B of the sub-blocks; rows held only by Eye copy its
  // identity block; rows held only by B become -B.
  return assemble<hsmx>(
      Eye, B, HBLOCK, "Error in hsmx addition \n", [&](int e, int k) { return ruk_hsmx_ceqimb(Eye->h[e], B->h[k]); },
      [&](int e) { return ruk_hsmx_copy(Eye->h[e]); }, [&](int k) { return negated_copy(B->h[k]); });
}

hsmx* ruk_bsm_ceqipb(const hsmx* Eye, const hsmx* B) {
  if (!check_build(Eye, B, BLOCK)) return NULL;
  hsmx* C = assemble<dns>(
      Eye, B, BLOCK, "Error in dns addition \n",
      [&](int, int k) -> dns* {
        const dns* Bdns = B->dd[k];
        if (!RUK_CHECK(Bdns != NULL)) return NULL;
        return ruk_dns_imb(Bdns);
      },
      [&](int e) { return ruk_dns_copy(Eye->dd[e]); }, [&](int k) { return negated_copy(B->dd[k]); });
  return C;
}

int ruk_hsmx_ceqimb_update(const hsmx* B, hsmx* C) {
  int r = check_update(B, C, HBLOCK, kOrder, "Both matrices must be square matrices");
  if (r != 0) return r;
  switch (ruk_sum_type(C, B)) {
    case BLOCK:
      r = ruk_bsm_ceqipb_update(B, C);
      if (!RUK_CHECK(r == 0)) return r;
      return 0;
    // POINT elements carry no values of their own to refresh, so marking C written is all this
    // level does.
    case POINT:  // nothing to refresh at this level
      C->matinfo |= HSM_WRITTEN;
      return 0;
    case HBLOCK:
      break;
    default:
      zev_printf("%s", kType);
      return -1;
  }
  return refresh(
      B, C, C->h, false,
      [&](int k, int i) {
        const int r = ruk_hsmx_ceqimb_update(B->h[k], C->h[i]);
        if (!RUK_CHECK(!r)) return r;
        return 0;
      },
      [&](int k, int i) {
        // The copy with mode 1 stores -B's block. The element is then marked written here, as
        // negated_copy does at build time.
        const int r = ruk_hsmx_copy_value2(C->h[i], B->h[k], 1);
        if (!RUK_CHECK(!r)) return r;
        C->h[i]->matinfo |= HSM_WRITTEN;
        return 0;
      });
}

int ruk_bsm_ceqipb_update(const hsmx* B, hsmx* C) {
  const int r = check_update(B, C, BLOCK, "Element-order must be Column Major\n", kDims);
  if (r != 0) return r;
  // Passing true prints the position of each zero-diagonal block while refreshing continues.
  return refresh(
      B, C, C->dd, true,
      [&](int k, int i) {
        const int r = ruk_dns_imb_update(B->dd[k], C->dd[i]);
        if (!RUK_CHECK(r == 0)) return r;
        return 0;
      },
      [&](int k, int i) {
        const int r = ruk_dns_copy_value2(C->dd[i], B->dd[k], 1);
        if (!RUK_CHECK(r == 0)) return r;
        return 0;
      });
}
