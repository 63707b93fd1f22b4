/*
 * Writes a dense matrix's values into the stored positions of a hierarchical matrix, and lists
 * every stored scalar by pointer. Both are recursive walks that place each element at a scalar
 * offset built from its extent totals. The walk descends into nested matrices and treats point,
 * block and nested elements each in their own way. The rest are dense oracles: a Cholesky factor,
 * an inverse and a log-determinant through LAPACK, plus a product and an elementwise dot by plain
 * loops.
 */
#include "support/hsmx_linalg_support.h"

#include <cmath>

extern "C" {
// Fortran-convention prototype: every argument is passed by pointer, and the trailing uplo_len is
// the hidden length of the character argument.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
}

namespace zt {

// roff and coff are prefix sums of extent totals, starting at the parent's offset. For example,
// row totals 2 and 3 with r0 = 4 give roff {4, 6, 9}. A null matrix or a null block is left
// untouched.
static void scatter(hsmx* A, const Dense& D, const std::vector<Dims>& rows, const std::vector<Dims>& cols, int r0,
                    int c0) {
  if (A == nullptr) return;
  std::vector<int> roff(rows.size() + 1, r0), coff(cols.size() + 1, c0);
  for (std::size_t i = 0; i < rows.size(); ++i) roff[i + 1] = roff[i] + total(rows[i]);
  for (std::size_t j = 0; j < cols.size(); ++j) coff[j + 1] = coff[j] + total(cols[j]);
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      const int i = A->idx[k];
      // Element types other than these three are skipped silently rather than reported.
      switch (GET_ELEMENT_TYPE(A->matinfo)) {
        case POINT:
          A->d[k] = D.at(roff[i], coff[j]);
          break;
        case BLOCK: {
          dns* B = A->dd[k];
          if (B == nullptr) break;
          for (int c = 0; c < B->n; ++c)
            for (int r = 0; r < B->m; ++r) B->d[r + c * B->m] = D.at(roff[i] + r, coff[j] + c);
          break;
        }
        case HBLOCK:
          // A nested matrix takes the sub-extents of its row and column and starts at this
          // element's offset.
          scatter(A->h[k], D, rows[i].sub, cols[j].sub, roff[i], coff[j]);
          break;
        default:
          break;
      }
    }
}

void from_dense(hsmx* A, const Dense& D, const std::vector<Dims>& rows, const std::vector<Dims>& cols) {
  scatter(A, D, rows, cols, 0, 0);
}

// Walks storage positions k = 0..nnz-1 rather than by column. Block scalars come in the block's
// own column-major order, and nested matrices are walked depth first, so the pointer order matches
// the matrix's storage order.
static void collect(hsmx* A, std::vector<double*>& out) {
  if (A == nullptr) return;
  for (int k = 0; k < A->nnz; ++k) switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        out.push_back(&A->d[k]);
        break;
      case BLOCK:
        if (A->dd[k] != nullptr)
          for (int t = 0; t < A->dd[k]->m * A->dd[k]->n; ++t) out.push_back(&A->dd[k]->d[t]);
        break;
      case HBLOCK:
        collect(A->h[k], out);
        break;
    }
}

std::vector<double*> stored_values(hsmx* A) {
  std::vector<double*> out;
  collect(A, out);
  return out;
}

// dpotrf reads and writes only the upper triangle, so the copied lower triangle still holds A's
// values and is zeroed afterwards. lda is at least 1, as LAPACK requires even when n = 0. A
// nonzero info gives an empty result; n = 0 returns a copy of A.
Dense dense_chol_upper(const Dense& A) {
  Dense U = A;
  const int n = A.n, lda = n > 1 ? n : 1;
  int info = 0;
  if (n > 0) dpotrf_("U", &n, U.v.data(), &lda, &info, 1);
  if (info != 0) return Dense();
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) U.at(i, j) = 0.0;
  return U;
}

Dense dense_inverse(const Dense& A) {
  Dense M = A, X = dense_identity(A.n);
  const int n = A.n, ld = n > 1 ? n : 1;
  std::vector<int> piv(static_cast<std::size_t>(n) + 1);
  int info = 0;
  if (n > 0) dgesv_(&n, &n, M.v.data(), &ld, piv.data(), X.v.data(), &ld, &info);
  if (info != 0) ADD_FAILURE() << "singular matrix in dense_inverse";
  return X;
}

// The LU diagonal gives det A up to the pivot sign, so ln |det A| is the sum of ln |u_ii|. info is
// ignored: a zero pivot adds -inf, and n = 0 gives 0.
double dense_log_abs_det(const Dense& A) {
  Dense M = A;
  const int n = A.n, ld = n > 1 ? n : 1;
  std::vector<int> piv(static_cast<std::size_t>(n) + 1);
  int info = 0;
  if (n > 0) dgetrf_(&n, &n, M.v.data(), &ld, piv.data(), &info);
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += std::log(std::fabs(M.at(i, i)));
  return s;
}

// Accumulates column by column in j-k-i order, so A.n must equal B.m.
Dense dense_product(const Dense& A, const Dense& B) {
  Dense C(A.m, B.n);
  for (int j = 0; j < B.n; ++j)
    for (int k = 0; k < A.n; ++k)
      for (int i = 0; i < A.m; ++i) C.at(i, j) += A.at(i, k) * B.at(k, j);
  return C;
}

// Sums over A's storage without checking shapes, so B must have at least as many entries as A.
double dense_dot(const Dense& A, const Dense& B) {
  double s = 0.0;
  for (std::size_t t = 0; t < A.v.size(); ++t) s += A.v[t] * B.v[t];
  return s;
}

}  // namespace zt
