// Oracles for products of hierarchical sparse matrices: the naive dense
// product, the scalar mask of a pattern, and operands with shuffled rows.
#ifndef ZEV_TEST_HSMX_PRODUCT_SUPPORT_H
#define ZEV_TEST_HSMX_PRODUCT_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"

namespace zt {

// alpha op(A) op(B) + beta C by the triple loop.
inline Dense naive_gemm(const Dense& A, const Dense& B, const Dense& C, bool ta, bool tb, double alpha,
                        double beta) {
  Dense R(C.m, C.n);
  const int kk = ta ? A.m : A.n;
  for (int j = 0; j < C.n; ++j)
    for (int i = 0; i < C.m; ++i) {
      double s = 0.0;
      for (int k = 0; k < kk; ++k) s += (ta ? A.at(k, i) : A.at(i, k)) * (tb ? B.at(j, k) : B.at(k, j));
      R.at(i, j) = alpha * s + beta * C.at(i, j);
    }
  return R;
}

// Every stored scalar of A, at every depth, set to v.
inline void fill_values(hsmx* A, double v) {
  if (A == nullptr) return;
  for (int k = 0; k < A->nnz; ++k) switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        A->d[k] = v;
        break;
      case BLOCK:
        std::fill(A->dd[k]->d, A->dd[k]->d + A->dd[k]->m * A->dd[k]->n, v);
        break;
      case HBLOCK:
        fill_values(A->h[k], v);
        break;
    }
}

// 1 where A stores a scalar, 0 elsewhere.
inline Dense pattern_mask(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols) {
  HsmxPtr M(ruk_hsmx_copy(A));
  fill_values(M.get(), 1.0);
  return to_dense(M.get(), rows, cols);
}

// R where the mask is set, 0 elsewhere.
inline Dense masked(const Dense& R, const Dense& mask) {
  Dense out = R;
  for (std::size_t t = 0; t < out.v.size(); ++t)
    if (mask.v[t] == 0.0) out.v[t] = 0.0;
  return out;
}

// max |A - B| <= tol max(1, max |B|).
inline ::testing::AssertionResult dense_near(const Dense& A, const Dense& B, double tol = 1e-12) {
  if (A.m != B.m || A.n != B.n)
    return ::testing::AssertionFailure() << "sizes " << A.m << "x" << A.n << " vs " << B.m << "x" << B.n;
  double scale = 1.0, err = 0.0;
  std::size_t worst = 0;
  for (std::size_t t = 0; t < B.v.size(); ++t) scale = std::max(scale, std::fabs(B.v[t]));
  for (std::size_t t = 0; t < B.v.size(); ++t)
    if (!(std::fabs(A.v[t] - B.v[t]) <= err)) {
      err = std::fabs(A.v[t] - B.v[t]);
      worst = t;
    }
  if (err <= tol * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "entry " << worst % B.m << ", " << worst / B.m << ": " << A.v[worst]
                                       << " vs " << B.v[worst] << " (relative error " << err / scale << ")";
}

// Permutes the elements within every column, at every depth, so that rows no
// longer ascend.
inline void shuffle_rows(hsmx* A, std::mt19937& rng) {
  if (A == nullptr) return;
  for (int j = 0; j < A->n; ++j) {
    const int b = A->ptr[j], e = A->ptr[j + 1];
    for (int k = e - 1; k > b; --k) {
      const int t = std::uniform_int_distribution<int>(b, k)(rng);
      std::swap(A->idx[k], A->idx[t]);
      switch (GET_ELEMENT_TYPE(A->matinfo)) {
        case POINT: std::swap(A->d[k], A->d[t]); break;
        case BLOCK: std::swap(A->dd[k], A->dd[t]); break;
        case HBLOCK: std::swap(A->h[k], A->h[t]); break;
      }
    }
  }
  if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo))
    for (int k = 0; k < A->nnz; ++k) shuffle_rows(A->h[k], rng);
}

// Small matrices written out element by element, elements listed column by
// column (within a column in any order). Every element and the record are
// written unless said otherwise.
struct PointElem {
  int i;
  int j;
  double v;
};
inline HsmxPtr psmx_of(int m, int n, const std::vector<PointElem>& els) {
  const int nnz = static_cast<int>(els.size());
  HsmxPtr A(ruk_hsmx_new(m, n, nnz, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  for (int k = 0; k < nnz; ++k) {
    A->ptr[els[k].j + 1]++;
    A->idx[k] = els[k].i;
    A->d[k] = els[k].v;
  }
  for (int j = 0; j < n; ++j) A->ptr[j + 1] += A->ptr[j];
  A->matinfo |= HSM_WRITTEN;
  return A;
}

struct BlockElem {
  int i;
  int j;
  int m;
  int n;
  std::vector<double> v;  // column-major; empty: m x n zeros
  bool written = true;
};
inline HsmxPtr bsmx_of(int m, int n, const std::vector<BlockElem>& els) {
  const int nnz = static_cast<int>(els.size());
  HsmxPtr A(ruk_hsmx_new(m, n, nnz, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  for (int k = 0; k < nnz; ++k) {
    const BlockElem& e = els[k];
    A->ptr[e.j + 1]++;
    A->idx[k] = e.i;
    A->dd[k] = ruk_dns_new(e.m, e.n, nullptr, 0);
    for (int t = 0; t < e.m * e.n; ++t) A->dd[k]->d[t] = e.v.empty() ? 0.0 : e.v[t];
    if (e.written) A->dd[k]->matinfo |= HSM_WRITTEN;
  }
  for (int j = 0; j < n; ++j) A->ptr[j + 1] += A->ptr[j];
  A->matinfo |= HSM_WRITTEN;
  return A;
}

inline std::vector<double> block_values(const dns* D) { return std::vector<double>(D->d, D->d + D->m * D->n); }

}  // namespace zt

#endif
