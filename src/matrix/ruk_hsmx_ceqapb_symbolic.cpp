// Symbolic sum: the union pattern of A and B with zeroed values, one merge of
// the two sorted row lists per column, the arrays shrunk once at the end.
#include "ruk_hsmx_symbolic.h"

#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"

namespace {

const char* const TYPE_MISMATCH = "Symbolic Addition: : Element-Type of A & B must be the same";

// Element type of the sum: a matrix without stored elements has none of its
// own (its field may read as BLOCK whatever it was made as).
int sum_element_type(const hsmx* A, const hsmx* B) {
  if (A->nnz == 0 && B->nnz > 0) return (int)GET_ELEMENT_TYPE(B->matinfo);
  return (int)GET_ELEMENT_TYPE(A->matinfo);
}

bool same_element_type(const hsmx* A, const hsmx* B) {
  return A->nnz == 0 || B->nnz == 0 || GET_ELEMENT_TYPE(A->matinfo) == GET_ELEMENT_TYPE(B->matinfo);
}

// Step 1 of the POINT and BLOCK kernels, after their own type preconditions.
bool leaf_inputs_ok(const hsmx* A, const hsmx* B, bool types_ok) {
  if (!types_ok || !same_element_type(A, B)) {
    zev_printf("%s\n", TYPE_MISMATCH);
    return false;
  }
  if (!IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo) || !IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo)) {
    zev_printf("Symbolic Addition: Element-order must be Column Major\n");
    return false;
  }
  if (A->m != B->m || A->n != B->n) {
    zev_printf("Dimensions of matrices do not match\n");
    return false;
  }
  return true;
}

// Where a column's merge takes its element from.
enum Source { FROM_A, FROM_B, FROM_BOTH };

// Merges the ascending row lists of every column of A and B into C (sized
// A->nnz + B->nnz), calling make(c, source, a, b) for each element c of C with
// the positions a in A and b in B it comes from; then shrinks C to the union.
// Frees C and returns null when make fails.
template <class Make>
hsmx* merge_columns(const hsmx* A, const hsmx* B, hsmx* C, Make make) {
  const int beyond = A->m + 1;  // an exhausted list reads as this row
  int c = 0;
  C->ptr[0] = 0;
  for (int j = 0; j < A->n; ++j) {
    int a = A->ptr[j], b = B->ptr[j];
    const int aend = A->ptr[j + 1], bend = B->ptr[j + 1];
    while (a < aend || b < bend) {
      const int ra = a < aend ? A->idx[a] : beyond;
      const int rb = b < bend ? B->idx[b] : beyond;
      Source s = ra < rb ? FROM_A : (rb < ra ? FROM_B : FROM_BOTH);
      C->idx[c] = s == FROM_B ? rb : ra;
      if (!make(c, s, a, b)) {
        ruk_hsmx_free(C);
        return NULL;
      }
      ++c;
      if (s != FROM_B) ++a;
      if (s != FROM_A) ++b;
    }
    C->ptr[j + 1] = c;
  }
  if (c < C->nnz) {
    int r = ruk_hsmx_resize(C, c);
    if (!RUK_CHECK(r == 0)) {
      ruk_hsmx_free(C);
      return NULL;
    }
  }
  return C;
}

hsmx* new_sum(const hsmx* A, const hsmx* B, int element_type) {
  hsmx* C = ruk_hsmx_new(A->m, A->n, A->nnz + B->nnz, element_type, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  if (!RUK_CHECK(C)) {
    zev_printf("Failed to allocate memory for hsmx\n");
    return NULL;
  }
  return C;
}

}  // namespace

hsmx* ruk_hsmx_ceqapb_symbolic(hsmx* A, hsmx* B) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo ))) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo ))) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( A->matinfo ))) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( B->matinfo ))) return NULL;
  if (!RUK_CHECK(A->m == B->m)) return NULL;
  if (!RUK_CHECK(A->n == B->n)) return NULL;

  switch (sum_element_type(A, B)) {
    case POINT:
      return ruk_psm_ceqapb_symbolic(A, B);
    case BLOCK:
      return ruk_bsm_ceqapb_symbolic(A, B);
    case HBLOCK:
      break;
    default:
      RUK_CHECK(GET_ELEMENT_TYPE(A->matinfo) != HSM_ELEMENT_TYPE);
      return NULL;
  }
  // B's elements are read as nested matrices only when B is HBLOCK too.
  if (!same_element_type(A, B)) {
    zev_printf("%s\n", TYPE_MISMATCH);
    return NULL;
  }
  hsmx* C = new_sum(A, B, HBLOCK);
  if (!C) return NULL;
  return merge_columns(A, B, C, [&](int c, Source s, int a, int b) {
    if (s == FROM_BOTH)
      C->h[c] = ruk_hsmx_ceqapb_symbolic(A->h[a], B->h[b]);
    else
      C->h[c] = ruk_hsmx_copy_structure(s == FROM_A ? A->h[a] : B->h[b]);
    if (C->h[c] == NULL) {
      zev_printf("Error in hsmx addition \n");
      return false;
    }
    return true;
  });
}

hsmx* ruk_psm_ceqapb_symbolic(const hsmx* A, const hsmx* B) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  // An empty operand has no element type of its own.
  bool types_ok = RUK_CHECK_TEXT(A->nnz == 0 || IS_ELEMENT_TYPE_POINT( A->matinfo ),
                                 "IS_ELEMENT_TYPE_POINT( A->matinfo )") &&
                  RUK_CHECK_TEXT(B->nnz == 0 || IS_ELEMENT_TYPE_POINT( B->matinfo ),
                                 "IS_ELEMENT_TYPE_POINT( B->matinfo )");
  if (!leaf_inputs_ok(A, B, types_ok)) return NULL;
  hsmx* C = new_sum(A, B, POINT);
  if (!C) return NULL;
  // ruk_hsmx_new zeroed the values.
  return merge_columns(A, B, C, [](int, Source, int, int) { return true; });
}

hsmx* ruk_bsm_ceqapb_symbolic(const hsmx* A, const hsmx* B) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  bool types_ok = RUK_CHECK_TEXT(A->nnz == 0 || IS_ELEMENT_TYPE_BLOCK( A->matinfo ),
                                 "IS_ELEMENT_TYPE_BLOCK( A->matinfo )") &&
                  RUK_CHECK_TEXT(B->nnz == 0 || IS_ELEMENT_TYPE_BLOCK( B->matinfo ),
                                 "IS_ELEMENT_TYPE_BLOCK( B->matinfo )");
  if (!leaf_inputs_ok(A, B, types_ok)) return NULL;
  hsmx* C = new_sum(A, B, BLOCK);
  if (!C) return NULL;
  return merge_columns(A, B, C, [&](int c, Source s, int a, int b) {
    const dns* Adns = s == FROM_B ? NULL : A->dd[a];
    const dns* Bdns = s == FROM_A ? NULL : B->dd[b];
    if (s == FROM_BOTH && (!RUK_CHECK(Adns != NULL) || !RUK_CHECK(Bdns != NULL))) return false;
    C->dd[c] = ruk_dns_copy_structure(s == FROM_B ? Bdns : Adns);
    if (C->dd[c] == NULL) {
      zev_printf("Error in dns addition \n");
      return false;
    }
    return true;
  });
}
