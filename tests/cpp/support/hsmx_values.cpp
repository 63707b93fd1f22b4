// Filling and exact comparison of hierarchical matrices.
#include "hsmx_values.h"

#include <string>

#include "ruk_hsmx.h"

namespace zt {

// Fills depth-first in storage order: a nested matrix is filled completely before the next
// element, so the numbering follows element order at every depth.
void fill_values(hsmx* A, const std::function<double()>& v) {
  if (A == nullptr) return;
  for (int k = 0; k < A->nnz; ++k) {
    switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        A->d[k] = v();
        break;
      case BLOCK:
        // Missing blocks are skipped and take no values.
        if (A->dd[k] == nullptr) break;
        for (int t = 0; t < A->dd[k]->m * A->dd[k]->n; ++t) A->dd[k]->d[t] = v();
        A->dd[k]->matinfo |= HSM_WRITTEN;
        break;
      case HBLOCK:
        fill_values(A->h[k], v);
        break;
      default:
        break;
    }
  }
  // Set even when nnz is 0, so an empty matrix is also marked written.
  A->matinfo |= HSM_WRITTEN;
}

HsmxPtr numbered(hsmx* A, double first) {
  // The lambda holds first by reference and post-increments it: with first = 1 over three POINT
  // elements, the values are 1, 2, 3.
  fill_values(A, [&first] { return first++; });
  return HsmxPtr(A);
}

HsmxPtr filled(hsmx* A, double v) {
  fill_values(A, [v] { return v; });
  return HsmxPtr(A);
}

::testing::AssertionResult same_hsmx(const hsmx* X, const hsmx* Y) {
  using ::testing::AssertionFailure;
  // Two nulls are equal, which is also how two absent nested matrices compare.
  if (X == nullptr || Y == nullptr) {
    if (X == Y) return ::testing::AssertionSuccess();
    return AssertionFailure() << "one matrix is null";
  }
  // Flags are compared whole, so a difference in HSM_WRITTEN or the triangular flags fails even
  // when the values match.
  if (X->matinfo != Y->matinfo)
    return AssertionFailure() << std::hex << "matinfo " << X->matinfo << " vs " << Y->matinfo;
  // Sizes are checked first so that the ptr loop below reads n + 1 entries from both matrices.
  if (X->m != Y->m || X->n != Y->n || X->nnz != Y->nnz) return AssertionFailure() << "sizes differ";
  for (int j = 0; j <= X->n; ++j)
    if (X->ptr[j] != Y->ptr[j]) return AssertionFailure() << "ptr[" << j << "] differs";
  for (int k = 0; k < X->nnz; ++k) {
    if (X->idx[k] != Y->idx[k]) return AssertionFailure() << "idx[" << k << "] differs";
    switch (GET_ELEMENT_TYPE(X->matinfo)) {
      case POINT:
        // Values compare with != and no tolerance.
        if (X->d[k] != Y->d[k]) return AssertionFailure() << "value " << k << ": " << X->d[k] << " vs " << Y->d[k];
        break;
      case BLOCK: {
        const dns* a = X->dd[k];
        const dns* b = Y->dd[k];
        if (a->matinfo != b->matinfo)
          return AssertionFailure() << std::hex << "block " << k << " matinfo " << a->matinfo << " vs " << b->matinfo;
        if (a->m != b->m || a->n != b->n) return AssertionFailure() << "block " << k << " sizes differ";
        for (int t = 0; t < a->m * a->n; ++t)
          if (a->d[t] != b->d[t]) return AssertionFailure() << "block " << k << " value " << t;
        break;
      }
      case HBLOCK: {
        ::testing::AssertionResult r = same_hsmx(X->h[k], Y->h[k]);
        // A nested mismatch is reported with the outer element index prefixed, which traces a path
        // down the hierarchy.
        if (!r) return AssertionFailure() << "element " << k << ": " << r.message();
        break;
      }
      default:
        break;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zt
