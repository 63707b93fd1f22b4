// Filling, masks, union patterns and exact comparison of hierarchical matrices.
#include "hsmx_values.h"

#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"

namespace zt {

void fill_values(hsmx* A, const std::function<double()>& v) {
  if (A == nullptr) return;
  for (int k = 0; k < A->nnz; ++k) {
    switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        A->d[k] = v();
        break;
      case BLOCK:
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
  A->matinfo |= HSM_WRITTEN;
}

HsmxPtr ones_of(const hsmx* A) {
  HsmxPtr B(ruk_hsmx_copy(A));
  fill_values(B.get(), [] { return 1.0; });
  return B;
}

HsmxPtr union_pattern(const hsmx* A, const hsmx* B) {
  const hsmx* R = A != nullptr ? A : B;
  const hsmx* T = A != nullptr && A->nnz > 0 ? A : B != nullptr && B->nnz > 0 ? B : R;
  const int type = static_cast<int>(GET_ELEMENT_TYPE(T->matinfo));
  std::vector<int> ptr(1, 0), idx, ka, kb;
  for (int j = 0; j < R->n; ++j) {
    int p = A ? A->ptr[j] : 0, pend = A ? A->ptr[j + 1] : 0;
    int k = B ? B->ptr[j] : 0, kend = B ? B->ptr[j + 1] : 0;
    while (p < pend || k < kend) {
      const int ia = p < pend ? A->idx[p] : R->m + 1;
      const int ib = k < kend ? B->idx[k] : R->m + 1;
      idx.push_back(ia < ib ? ia : ib);
      ka.push_back(ia <= ib ? p++ : -1);
      kb.push_back(ib <= ia ? k++ : -1);
    }
    ptr.push_back(static_cast<int>(idx.size()));
  }
  const int nnz = static_cast<int>(idx.size());
  HsmxPtr C(ruk_hsmx_new(R->m, R->n, nnz, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  for (int j = 0; j <= R->n; ++j) C->ptr[j] = ptr[j];
  for (int l = 0; l < nnz; ++l) {
    C->idx[l] = idx[l];
    if (type == BLOCK) {
      const dns* D = ka[l] >= 0 ? A->dd[ka[l]] : B->dd[kb[l]];
      C->dd[l] = ruk_dns_new(D->m, D->n, nullptr, 0);
    } else if (type == HBLOCK) {
      C->h[l] = union_pattern(ka[l] >= 0 ? A->h[ka[l]] : nullptr, kb[l] >= 0 ? B->h[kb[l]] : nullptr).release();
    }
  }
  return C;
}

HsmxPtr point_matrix(int m, const Pattern& p, double first) {
  int nnz = 0;
  for (const auto& c : p) nnz += static_cast<int>(c.size());
  const int n = static_cast<int>(p.size());
  HsmxPtr A(ruk_hsmx_new(m, n, nnz, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  int l = 0;
  for (int j = 0; j < n; ++j) {
    for (int i : p[j]) {
      A->idx[l] = i;
      A->d[l] = first + l;
      ++l;
    }
    A->ptr[j + 1] = l;
  }
  A->matinfo |= HSM_WRITTEN;
  return A;
}

HsmxPtr block_matrix(const std::vector<int>& rows, const std::vector<int>& cols, const Pattern& p, double v) {
  int nnz = 0;
  for (const auto& c : p) nnz += static_cast<int>(c.size());
  const int n = static_cast<int>(cols.size());
  HsmxPtr A(ruk_hsmx_new(static_cast<int>(rows.size()), n, nnz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED));
  int l = 0;
  for (int j = 0; j < n; ++j) {
    for (int i : p[j]) {
      A->idx[l] = i;
      A->dd[l] = ruk_dns_new(rows[i], cols[j], nullptr, 0);
      for (int t = 0; t < rows[i] * cols[j]; ++t) A->dd[l]->d[t] = v;
      A->dd[l]->matinfo |= HSM_WRITTEN;
      ++l;
    }
    A->ptr[j + 1] = l;
  }
  A->matinfo |= HSM_WRITTEN;
  return A;
}

HsmxPtr hblock_matrix(int m, const Pattern& p, std::vector<HsmxPtr> elems) {
  const int nnz = static_cast<int>(elems.size());
  const int n = static_cast<int>(p.size());
  HsmxPtr A(ruk_hsmx_new(m, n, nnz, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  int l = 0;
  for (int j = 0; j < n; ++j) {
    for (int i : p[j]) {
      A->idx[l] = i;
      A->h[l] = elems[static_cast<std::size_t>(l)].release();
      ++l;
    }
    A->ptr[j + 1] = l;
  }
  A->matinfo |= HSM_WRITTEN;
  return A;
}

::testing::AssertionResult same_hsmx(const hsmx* X, const hsmx* Y) {
  using ::testing::AssertionFailure;
  if (X == nullptr || Y == nullptr) {
    if (X == Y) return ::testing::AssertionSuccess();
    return AssertionFailure() << "one matrix is null";
  }
  if (X->matinfo != Y->matinfo) return AssertionFailure() << std::hex << "matinfo " << X->matinfo << " vs " << Y->matinfo;
  if (X->m != Y->m || X->n != Y->n || X->nnz != Y->nnz) return AssertionFailure() << "sizes differ";
  for (int j = 0; j <= X->n; ++j)
    if (X->ptr[j] != Y->ptr[j]) return AssertionFailure() << "ptr[" << j << "] differs";
  for (int k = 0; k < X->nnz; ++k) {
    if (X->idx[k] != Y->idx[k]) return AssertionFailure() << "idx[" << k << "] differs";
    switch (GET_ELEMENT_TYPE(X->matinfo)) {
      case POINT:
        if (X->d[k] != Y->d[k]) return AssertionFailure() << "value " << k << ": " << X->d[k] << " vs " << Y->d[k];
        break;
      case BLOCK: {
        const dns* a = X->dd[k];
        const dns* b = Y->dd[k];
        if (a->matinfo != b->matinfo) return AssertionFailure() << std::hex << "block " << k << " matinfo " << a->matinfo << " vs " << b->matinfo;
        if (a->m != b->m || a->n != b->n) return AssertionFailure() << "block " << k << " sizes differ";
        for (int t = 0; t < a->m * a->n; ++t)
          if (a->d[t] != b->d[t]) return AssertionFailure() << "block " << k << " value " << t;
        break;
      }
      case HBLOCK: {
        ::testing::AssertionResult r = same_hsmx(X->h[k], Y->h[k]);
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
