// Dense double, int and string matrices (column-major) and the dense kernels
// every block operation of the hierarchical matrices ends in.
#ifndef RUK_DNS_H
#define RUK_DNS_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ruk.h"

// Constructors, copies and destructors
dns* ruk_dns_new(int m, int n, double* d, int matinfo);
dns* ruk_dns_new_copy(int m, int n, const double* d, int matinfo);
dns* ruk_dns_copy(const dns* A);
dns* ruk_dns_copy_structure(const dns* A);
dns* ruk_dns_transpose(const dns* A);
dns* ruk_dns_free(dns* A);
// Whether A's values share its own allocation (then they are never freed or replaced alone).
bool ruk_dns_values_inline(const dns* A);

// A block's m and n read as one word, which the kernels compare for every
// block they touch.
inline std::uint64_t ruk_dns_mn(const dns* A) {
  static_assert(offsetof(dns, n) == offsetof(dns, m) + sizeof(int), "m and n lie side by side");
  std::uint64_t mn;
  std::memcpy(&mn, &A->m, sizeof mn);
  return mn;
}
inline bool ruk_dns_is_scalar(const dns* A) { return ruk_dns_mn(A) == ((std::uint64_t{1} << 32) | 1u); }
imat* ruk_imat_new(int m, int n, int* vals, int matinfo);
imat* ruk_imat_free(imat* A);
cmat* ruk_cmat_new(int m, int n, char** strings, int matinfo);
cmat* ruk_cmat_new_copy(int m, int n, char** strings, int matinfo);
cmat* ruk_cmat_free(cmat* A);
void ruk_dns_free_ptr(dns** A);
void ruk_imat_free_ptr(imat** A);

// Labels and symmetry
cmat* ruk_cmat_gen_labels(int m, int n, const char* prefix, int start, int symmetric);
int ruk_cmat_check_symmetric(cmat* A);
int ruk_imat_check_symmetric(imat* A);
dns* ruk_dnsMakeSymmetric(dns* A);
int ruk_dns_symmetrize(dns* A);
int ruk_dns_diag_from_colsums(dns* A);

// Triangles, Cholesky, inverse and log-determinant. uplo is UPPER or LOWER.
int ruk_dns_set_triangular(dns* A, int uplo);
int ruk_dns_set_triangular_sq(dns* A, int uplo);
int ruk_dns_potrf(dns* A, int uplo);
// ruk_dns_potrf on a 1 x 1 block (the library's own step for one entry; no
// triangle to zero), inline for the loops over many.
inline int ruk_dns_potrf_scalar(dns* A, int uplo) {
  const int info = A->d[0] > 0.0 ? 0 : 1;
  if (info == 0) A->d[0] = std::sqrt(A->d[0]);
  const matinfo_t mi = A->matinfo | HSM_TRIANGULAR;
  A->matinfo = (uplo == (int)UPPER ? mi | UPPER : mi & ~UPPER) & ~(HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
  return info;
}
// The last small block factored in a pass over many: a block equal to it
// (the unit blocks of one covariance) takes a copy of its factor, the same to
// the bit. Valid while that factor stays as made.
struct ruk_potrf_memo {
  const dns* done = nullptr;
  double input[16 * 16];
};
// ruk_dns_potrf, through the memo.
int ruk_dns_potrf_memo(dns* A, int uplo, ruk_potrf_memo* memo);
int ruk_dns_dpotri(dns* A, int uplo);
double ruk_dns_log_det(const dns* A, int twice);
// The n x n triangle at a (leading dimension lda) factored as LAPACK's dpotrf does, its info; loops for small n.
int ruk_dpotrf(bool upper, int n, double* a, int lda);
// The inverse from that factor as LAPACK's dpotri forms it in the same triangle, its info; loops for small n.
int ruk_dpotri(bool upper, int n, double* a, int lda);

// Values under the clean/written rule
void ruk_dns_clean(dns* A, int zero);
int ruk_dns_same_structure(const dns* A, const dns* B);
int ruk_dns_copy_value(dns* to, const dns* from);
int ruk_dns_copy_value2(dns* B, const dns* A, int mode);
int ruk_dns_ceqapb_numeric(const dns* A, const dns* B, dns* C, int mode);
int ruk_dns_beqbpa_numeric(const dns* A, dns* B, int mode);
dns* ruk_dns_imb(const dns* B);
int ruk_dns_imb_update(const dns* B, dns* C);

// Products and solves over BLAS and LAPACK. trans codes: 111 no transpose,
// 112 transpose; syrk uplo: 121 upper, 122 lower; dtrtrs takes LAPACK letters.
int ruk_dns_gemm(const dns* A, const dns* B, dns* C, int transA, int transB, double alpha, double beta);
// C := alpha op(A) op(B) + beta C as the BLAS call has it, in a loop for small sizes.
void ruk_dgemm(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
               double beta, double* C, int ldc);

// The leading dimension BLAS takes for a column-major block of m rows.
inline int ruk_dns_ld(int m) { return m > 1 ? m : 1; }

// ruk_dgemm's kernels with op(A)'s height and the inner size fixed (1 to
// RUK_FIXED_GEMM each), by transposes: [2 ta + tb][(m - 1) RUK_FIXED_GEMM + k - 1].
constexpr int RUK_FIXED_GEMM = 6;
constexpr long RUK_SMALL_GEMM = 512;  // m n k above this goes to BLAS
using ruk_fixed_gemm_fn = void (*)(int, double, const double*, int, const double*, int, double, double*, int);
extern const std::array<ruk_fixed_gemm_fn, RUK_FIXED_GEMM * RUK_FIXED_GEMM> ruk_fixed_gemms[4];

// ruk_dgemm, with the fixed kernels reached without its call: the block
// products of a model's variables run it for every pair of blocks.
inline bool ruk_dgemm_is_fixed(int m, int n, int k) {
  return m > 0 && n > 0 && k > 0 && m <= RUK_FIXED_GEMM && k <= RUK_FIXED_GEMM &&
         static_cast<long>(m) * n * k <= RUK_SMALL_GEMM && !(m == 1 && n == 1 && k == 1);
}
inline ruk_fixed_gemm_fn ruk_dgemm_fixed_kernel(bool ta, bool tb, int m, int k) {
  return ruk_fixed_gemms[2 * ta + tb][(m - 1) * RUK_FIXED_GEMM + k - 1];
}
inline void ruk_dgemm_blocks(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, int lda,
                             const double* B, int ldb, double beta, double* C, int ldc) {
  if (ruk_dgemm_is_fixed(m, n, k)) {
    ruk_dgemm_fixed_kernel(ta, tb, m, k)(n, alpha, A, lda, B, ldb, beta, C, ldc);
    return;
  }
  ruk_dgemm(ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}
int ruk_dns_gemm_numeric(const dns* A, const dns* B, dns* C, int alpha, int beta);
int ruk_dns_syrk(const dns* A, dns* C, int uplo, int trans, double alpha, double beta);
int ruk_dns_dtrtrs(const dns* A, dns* X, const char* uplo, const char* trans, const char* diag);
int ruk_dns_dtrtrs_imb(const dns* G, dns* X, const char* uplo, const char* trans, const char* diag);

// Row and column filters. keep 1: the lists name what to keep, in order;
// keep 0: they name what to drop.
dns* ruk_dns_filter(const dns* A, const int* rows, int nrows, const int* cols, int ncols, int keep);
int ruk_dns_filter_update_masked(const dns* src, dns* dest, const int* mask, const int* rows, int nrows,
                                 const int* cols, int ncols, int keep);
int ruk_dns_beqbpa_filter_lists(const dns* A, dns* B, const int* mask, const int* rows, int nrows, const int* cols,
                                int ncols, int keep);
// Its additions alone, for kept lists (keep 1) that it has accepted for
// blocks of A's and B's shapes.
void ruk_dns_beqbpa_kept_lists(const dns* A, dns* B, const int* mask, const int* rows, int nrows, const int* cols,
                               int ncols);
// B's kept cells += A's where the mask allows. One kept cell of a 1 x 1 block
// (most calls of a large model's gather) is added here, without the call.
inline int ruk_dns_beqbpa_filter_masked(const dns* A, dns* B, const int* mask, const int* rows, int nrows,
                                        const int* cols, int ncols, int keep) {
  if (A != NULL && B != NULL && IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo) && keep == 1 && nrows == 1 &&
      ncols == 1 && ruk_dns_is_scalar(A) && rows[0] >= 0 && rows[0] < B->m && cols[0] >= 0 && cols[0] < B->n) {
    const int b = rows[0] + cols[0] * B->m;
    if (mask == NULL || mask[b] != 0) B->d[b] += A->d[0];
    return 0;
  }
  return ruk_dns_beqbpa_filter_lists(A, B, mask, rows, nrows, cols, ncols, keep);
}
int ruk_imat_scatter_block(imat* big, const imat* small, const int* rows, const int* cols);
dns* ruk_dns_zero_mask(dns* A, const int* mask, double p);
char** ruk_dns_row_missing_bits(const dns* A);

// Printers (standard output)
void ruk_dns_print_structure(const dns* A);
void ruk_dns_print(const dns* A);
void ruk_imat_print_structure(const imat* A);

#endif
