// Triangular copies, dense residuals and solve patterns for the solve tests.
#include "hsmx_triangular.h"

#include <cmath>

#include "hsmx_pattern_support.h"
#include "ruk_dns.h"
#include "ruk_hsmx.h"

namespace zt {

namespace {

// Keeps the sign, with zero counted as positive, and makes the magnitude at least 8: -0.5 becomes
// -8.5 and 0 becomes 8.
double diagonal_value(double v) { return (v < 0 ? -1.0 : 1.0) * (8.0 + std::fabs(v)); }

// Works in two passes: the first chooses the surviving entries and builds the new column pointers,
// the second allocates T with that count and fills it.
hsmx* triangular_copy(const hsmx* A, bool upper, bool zero) {
  std::vector<int> keep;
  std::vector<int> ptr(1, 0);
  for (int j = 0; j < A->n; ++j) {
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      const int i = A->idx[k];
      // Upper keeps rows at or above the diagonal and lower keeps rows at or below it: a column 2
      // with rows {0, 2, 3} keeps {0, 2} or {2, 3}.
      if (upper ? i <= j : i >= j) keep.push_back(k);
    }
    ptr.push_back(static_cast<int>(keep.size()));
  }
  const int type = static_cast<int>(GET_ELEMENT_TYPE(A->matinfo));
  const int nnz = static_cast<int>(keep.size());
  hsmx* T = ruk_hsmx_new(A->m, A->n, nnz, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  for (int j = 0; j <= A->n; ++j) T->ptr[j] = ptr[j];
  for (int j = 0; j < A->n; ++j)
    for (int l = ptr[j]; l < ptr[j + 1]; ++l) {
      const int k = keep[l];
      const int i = A->idx[k];
      T->idx[l] = i;
      if (type == POINT) {
        // Only diagonal entries change; off-diagonal values are copied as they are.
        T->d[l] = i == j ? (zero ? 0.0 : diagonal_value(A->d[k])) : A->d[k];
      } else if (type == BLOCK) {
        dns* D = ruk_dns_copy(A->dd[k]);
        // Diagonal blocks are treated as square: their diagonal is replaced and the strict
        // triangle opposite the kept one is set to zero.
        if (i == j)
          for (int c = 0; c < D->n; ++c)
            for (int r = 0; r < D->m; ++r) {
              double& v = D->d[r + c * D->m];
              if (r == c) v = zero ? 0.0 : diagonal_value(v);
              else if (upper ? r > c : r < c) v = 0.0;
            }
        D->matinfo |= HSM_WRITTEN;
        if (i == j) D->matinfo |= HSM_TRIANGULAR | (upper ? UPPER : 0);
        T->dd[l] = D;
      } else {
        // Recursion runs only along the diagonal, so every depth's diagonal becomes triangular
        // while off-diagonal nested matrices are copied whole.
        T->h[l] = i == j ? triangular_copy(A->h[k], upper, zero) : ruk_hsmx_copy(A->h[k]);
      }
    }
  T->matinfo |= HSM_TRIANGULAR | HSM_WRITTEN | (upper ? UPPER : 0);
  return T;
}

}  // namespace

HsmxPtr triangular_of(const hsmx* A, bool upper, bool zero_diagonal) {
  return HsmxPtr(triangular_copy(A, upper, zero_diagonal));
}

void flag_diagonal_chain(hsmx* A, matinfo_t flag) {
  A->matinfo |= flag;
  // Recursion stops at POINT or BLOCK levels; dense diagonal blocks are not flagged here.
  if (!IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) return;
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k)
      if (A->idx[k] == j) flag_diagonal_chain(A->h[k], flag);
}

Dense dense_times(const Dense& A, const Dense& B) {
  Dense C(A.m, B.n);
  // Looping over columns, then the inner index, then rows keeps the inner loop on contiguous
  // column-major storage; C starts at zero and A.n must equal B.m.
  for (int j = 0; j < B.n; ++j)
    for (int k = 0; k < A.n; ++k)
      for (int i = 0; i < A.m; ++i) C.at(i, j) += A.at(i, k) * B.at(k, j);
  return C;
}

static double norm(const Dense& A) {
  double s = 0.0;
  for (double v : A.v) s += v * v;
  return std::sqrt(s);
}

double relative_residual(const Dense& G, const Dense& X, const Dense& B) {
  Dense R = dense_times(G, X);
  for (std::size_t t = 0; t < R.v.size(); ++t) R.v[t] -= B.v[t];
  const double scale = norm(G) * norm(X) + norm(B);
  // The scale is 0 only when B is zero and G or X is zero; in that case the absolute residual norm
  // is returned instead of dividing by zero.
  return scale == 0.0 ? norm(R) : norm(R) / scale;
}

Dense nonzero_pattern(const Dense& A) {
  Dense P(A.m, A.n);
  for (std::size_t t = 0; t < A.v.size(); ++t) P.v[t] = A.v[t] != 0.0 ? 1.0 : 0.0;
  return P;
}

Dense solve_pattern(const Dense& G, const Dense& B) {
  Dense P = nonzero_pattern(B);
  const Dense PG = nonzero_pattern(G);
  // Repeatedly ORs P with what G reaches from P and stops at the first round that changes nothing;
  // that fixed point is the returned pattern.
  for (;;) {
    Dense next = boolean_or(P, boolean_product(PG, P));
    if (next == P) return P;
    P = next;
  }
}

}  // namespace zt
