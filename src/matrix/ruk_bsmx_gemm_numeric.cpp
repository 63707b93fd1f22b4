// The numeric product's BLOCK kernel, which reaches every transpose case
// through transposed views sharing the operands' dense blocks, and its leaf,
// which multiplies the blocks through CBLAS on Z's fixed pattern.
#include "ruk_hsmx_gemm_numeric.h"

#include <cblas.h>
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_internal.h"

namespace {

// A record listing X's own blocks in transposed order, its arrays from the
// kept work lists (a product per evaluation would otherwise allocate them
// anew each time); the blocks are shared, so the record frees none of them.
struct view_keep {
  hsmx rec;
  ruk_scratch_buf<int> ptr, idx;
  ruk_scratch_buf<dns*> dd;
};

// X's transpose for the kernel: X itself when X holds only its diagonal (a
// square pattern that is its own transpose's, the blocks then read
// transposed by their codes as the view's would be), else a view held in
// keep; next serves as running positions. NULL when the view cannot be made.
const hsmx* transposed(const hsmx* X, view_keep& keep, int* next) {
  if (ruk_hsmx_only_diagonal(X)) return X;
  const int nnz = X->ptr[X->n];
  keep.ptr.reset(ruk_scratch_alloc<int>(X->m + 1L));
  keep.idx.reset(ruk_scratch_alloc<int>(nnz));
  keep.dd.reset(ruk_scratch_alloc<dns*>(nnz));
  if (!keep.ptr || !keep.idx || !keep.dd) return NULL;
  ruk_gemm_transpose_index<dns*>(X->m, X->n, X->ptr, X->idx, X->dd, keep.ptr.get(), keep.idx.get(), keep.dd.get(),
                                 next);
  hsmx& V = keep.rec;
  V = hsmx{};
  V.matinfo = HSM_STORAGE_TYPE_COMPRESSED | HSM_ELEMENT_ORDER_COLUMN_MAJOR | BLOCK | HSM_OWNERSHIP_OTHER;
  V.m = X->n;
  V.n = X->m;
  V.nnz = nnz;
  V.ptr = keep.ptr.get();
  V.idx = keep.idx.get();
  V.dd = keep.dd.get();
  return &V;
}

// z (+)= alpha op1(f) op2(s) with op given by CBLAS codes; a clean z is
// overwritten. -1 when the blocks do not fit.
__attribute__((noinline)) int dense_block_product(const dns* f, CBLAS_TRANSPOSE tf, const dns* s,
                                                  CBLAS_TRANSPOSE ts, dns* z, double alpha) {
  const bool ft = tf == CblasTrans, st = ts == CblasTrans;
  const int M = z->m, N = z->n, K = ft ? f->m : f->n;
  if (!RUK_CHECK((ft ? f->n : f->m) == M) || !RUK_CHECK((st ? s->n : s->m) == K) ||
      !RUK_CHECK((st ? s->m : s->n) == N))
    return -1;
  if (K == 0) {
    // An empty inner product is zero; BLAS libraries differ on whether they write it.
    if (IS_ELEMENT_CLEAN(z->matinfo))
      for (long t = 0; t < static_cast<long>(M) * N; t++) z->d[t] = 0.0;
  } else if (M > 0 && N > 0) {
    ruk_dgemm_blocks(ft, st, M, N, K, alpha, f->d, ruk_dns_ld(f->m), s->d, ruk_dns_ld(s->m),
                     IS_ELEMENT_CLEAN(z->matinfo) ? 0.0 : 1.0, z->d, ruk_dns_ld(M));
  }
  z->matinfo |= HSM_WRITTEN;
  return 0;
}

inline int block_product(const dns* f, CBLAS_TRANSPOSE tf, const dns* s, CBLAS_TRANSPOSE ts, dns* z, double alpha,
                         ruk_block_gemm_memo& memo) {
  return ruk_block_product<CBLAS_TRANSPOSE, dense_block_product>(f, tf, s, ts, z, alpha, memo);
}

// The lists of op(A)'s columns (A's own, or its rows for A'), when there are
// at least 64: 1 when made, 0 when A does not qualify, -1 (reported) when the
// lists cannot be allocated.
int scalar_lists_of(const hsmx* A, bool transposed, ruk_gemm_scalar_runs& l) {
  if ((transposed ? A->m : A->n) < 64) return 0;  // not worth the lists
  const int r = ruk_gemm_scalar_runs_of(A, transposed, l);
  if (r < 0) zev_printf("Failed to allocate work array\n");
  return r;
}

// C = beta C + alpha op(A) B, the leaf's walk with op(A) read from its
// lists; the marker holds -1 for every row of C.
int ceqcpaxb_lists(const hsmx* A, const ruk_gemm_scalar_runs& l, const hsmx* B, hsmx* C, CBLAS_TRANSPOSE codeA,
                   CBLAS_TRANSPOSE codeB, int transC, double alpha, double beta, int* marker) {
  // the bounds are read before the marker is written, which could alias them
  const int *const Bp = B->ptr, *const Bi = B->idx, *const Cp = C->ptr, *const Ci = C->idx;
  dns* const* const Bd = B->dd;
  dns* const* const Cd = C->dd;
  const int* const other = l.other.get();
  const double* const val = l.val.get();
  ruk_block_gemm_memo memo;
  for (int j = 0; j < B->n; j++) {
    const int c0 = Cp[j], c1 = Cp[j + 1], b0 = Bp[j], b1 = Bp[j + 1];
    for (int p = c0; p < c1; p++) {
      marker[Ci[p]] = p;
      ruk_gemm_block_beta(Cd[p], beta);
    }
    for (int q = b0; q < b1; q++) {
      const int k = Bi[q], i = other[k];
      if (i < 0) continue;
      const int s = marker[i];
      if (s < 0) continue;
      const dns* b = Bd[q];
      dns* z = Cd[s];
      if (b != NULL && z != NULL && (ruk_dns_is_scalar(b) & ruk_dns_is_scalar(z))) {
        ruk_gemm_scalar_update(val[k], b->d[0], z, alpha);
        continue;
      }
      const dns* a = A->dd[l.pos[k]];
      const int rr = transC ? block_product(b, codeB, a, codeA, z, alpha, memo)
                            : block_product(a, codeA, b, codeB, z, alpha, memo);
      if (rr != 0) return -1;
    }
    for (int p = c0; p < c1; p++) marker[Ci[p]] = -1;
  }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

// C a single column of 1 x 1 blocks (at least 64): the product then adds
// into flat lists of their values and clean flags by position, since the
// rows a column of A reaches can lie anywhere in C.
bool scalar_target(const hsmx* C) {
  if (C->n != 1 || C->nnz < 64) return false;
  for (int p = 0; p < C->nnz; p++)
    if (C->dd[p] == NULL || !ruk_dns_is_scalar(C->dd[p])) return false;
  return true;
}

}  // namespace

int ruk_bsmx_gemm_numeric_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                           double beta) {
  if (!RUK_CHECK(alpha != ZERO)) return -1;
  if (!ruk_gemm_conformal(A, B, C, transA, transB, BLOCK)) return -1;

  const ruk_gemm_way way = ruk_gemm_choose_way(transA, transB, A->nnz, B->nnz, C->nnz, 1);
  if (way == RUK_GEMM_AB) {
    const int rr = ruk_bsmx_ceqcpaxb(A, B, C, 0, 0, 0, alpha, beta, NULL);
    if (!RUK_CHECK(rr == 0)) return rr;
    C->matinfo |= HSM_WRITTEN;
    return 0;
  }

  ruk_scratch_buf<int> work(ruk_scratch_alloc<int>(ruk_gemm_work_length(A, B, C)));
  if (!work) {
    zev_printf("Failed to allocate memory\n");
    return -1;
  }
  if (way == RUK_GEMM_AtB) {
    // A' from A's own rows, without the view
    ruk_gemm_scalar_runs lists;
    const int flat = scalar_lists_of(A, true, lists);
    if (flat < 0) return -1;
    if (flat > 0) {
      for (int i = 0; i < C->m; i++) work[i] = -1;
      const int rr = ceqcpaxb_lists(A, lists, B, C, CblasTrans, CblasNoTrans, 0, alpha, beta, work.get());
      if (!RUK_CHECK(rr == 0)) return rr;
      return 0;
    }
  }
  view_keep views[3];
  const hsmx* At = ruk_gemm_way_transposes_A(way) ? transposed(A, views[0], work.get()) : A;
  const hsmx* Bt = ruk_gemm_way_transposes_B(way) ? transposed(B, views[1], work.get()) : B;
  hsmx* Ct = ruk_gemm_way_transposes_C(way) ? const_cast<hsmx*>(transposed(C, views[2], work.get())) : C;
  if (At == NULL || Bt == NULL || Ct == NULL) {
    zev_printf("Failed to allocate memory\n");
    return -1;
  }

  int rr = 0;
  int* marker = work.get();
  switch (way) {
    case RUK_GEMM_AB: break;
    case RUK_GEMM_AtB: rr = ruk_bsmx_ceqcpaxb(At, B, C, 1, 0, 0, alpha, beta, marker); break;
    case RUK_GEMM_CtBtA: rr = ruk_bsmx_ceqcpaxb(Bt, A, Ct, 1, 0, 1, alpha, beta, marker); break;
    case RUK_GEMM_ABt: rr = ruk_bsmx_ceqcpaxb(A, Bt, C, 0, 1, 0, alpha, beta, marker); break;
    case RUK_GEMM_CtBAt: rr = ruk_bsmx_ceqcpaxb(B, At, Ct, 0, 1, 1, alpha, beta, marker); break;
    case RUK_GEMM_AtBt: rr = ruk_bsmx_ceqcpaxb(At, Bt, C, 1, 1, 0, alpha, beta, marker); break;
    case RUK_GEMM_CtBA: rr = ruk_bsmx_ceqcpaxb(B, A, Ct, 0, 0, 1, alpha, beta, marker); break;
  }
  if (!RUK_CHECK(rr == 0)) return rr;
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_bsmx_ceqcpaxb(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, int transC, double alpha,
                      double beta, int* work) {
  if (!ruk_gemm_conformal(A, B, C, 0, 0, BLOCK)) return -1;
  ruk_scratch_buf<int> own;
  if (work == NULL) {
    own.reset(ruk_scratch_alloc<int>(C->m));
    if (!own) {
      zev_printf("Failed to allocate work array\n");
      return -1;
    }
    work = own.get();
  }

  // With transC the operands swap and their codes invert, so that each block
  // of C receives (op(a) op(b)) transposed.
  const CBLAS_TRANSPOSE codeA = transC ? (transA ? CblasNoTrans : CblasTrans) : (transA ? CblasTrans : CblasNoTrans);
  const CBLAS_TRANSPOSE codeB = transC ? (transB ? CblasNoTrans : CblasTrans) : (transB ? CblasTrans : CblasNoTrans);

  int* marker = work;
  for (int i = 0; i < C->m; i++) marker[i] = -1;
  ruk_block_gemm_memo memo;
  ruk_gemm_scalar_runs lists;
  const int flat = scalar_lists_of(A, false, lists);
  if (flat < 0) return -1;
  if (flat > 0) return ceqcpaxb_lists(A, lists, B, C, codeA, codeB, transC, alpha, beta, marker);
  if (B->n == 1 && scalar_target(C)) {
    ruk_scratch_buf<double> cval(ruk_scratch_alloc<double>(C->nnz));
    ruk_scratch_buf<unsigned char> cclean(ruk_scratch_alloc<unsigned char>(C->nnz));
    if (!cval || !cclean) {
      zev_printf("Failed to allocate work array\n");
      return -1;
    }
    for (int p = 0; p < C->nnz; p++) {
      dns* z = C->dd[p];
      marker[C->idx[p]] = p;
      ruk_gemm_block_beta(z, beta);
      cval[p] = z->d[0];
      cclean[p] = IS_ELEMENT_CLEAN(z->matinfo);
    }
    for (int q = B->ptr[0]; q < B->ptr[1]; q++) {
      const int k = B->idx[q];
      const dns* b = B->dd[q];
      for (int r = A->ptr[k]; r < A->ptr[k + 1]; r++) {
        const int s = marker[A->idx[r]];
        if (s < 0) continue;
        const dns* a = A->dd[r];
        if (a != NULL && b != NULL && (ruk_dns_is_scalar(a) & ruk_dns_is_scalar(b))) {
          cval[s] = ruk_gemm_scalar_value(a->d[0], b->d[0], cval[s], cclean[s] != 0, alpha);
          cclean[s] = 0;
          continue;
        }
        // any other shape: through the block itself, brought up to date
        dns* z = C->dd[s];
        z->d[0] = cval[s];
        z->matinfo = cclean[s] ? z->matinfo & ~HSM_WRITTEN : z->matinfo | HSM_WRITTEN;
        const int rr = transC ? block_product(b, codeB, a, codeA, z, alpha, memo)
                              : block_product(a, codeA, b, codeB, z, alpha, memo);
        if (rr != 0) return -1;
        cval[s] = z->d[0];
        cclean[s] = IS_ELEMENT_CLEAN(z->matinfo);
      }
    }
    for (int p = 0; p < C->nnz; p++) {
      if (cclean[p]) continue;
      C->dd[p]->d[0] = cval[p];
      C->dd[p]->matinfo |= HSM_WRITTEN;
    }
    C->matinfo |= HSM_WRITTEN;
    return 0;
  }
  // the patterns are read once: the blocks' flags written below could alias them
  const int *const Ap = A->ptr, *const Ai = A->idx, *const Bp = B->ptr, *const Bi = B->idx, *const Cp = C->ptr,
                   *const Ci = C->idx;
  dns* const* const Ad = A->dd;
  dns* const* const Bd = B->dd;
  dns* const* const Cd = C->dd;
  const int nB = B->n;
  for (int j = 0; j < nB; j++) {
    const int c0 = Cp[j], c1 = Cp[j + 1], b1 = Bp[j + 1];
    for (int p = c0; p < c1; p++) {
      marker[Ci[p]] = p;
      ruk_gemm_block_beta(Cd[p], beta);
    }
    for (int q = Bp[j]; q < b1; q++) {
      const int k = Bi[q], r1 = Ap[k + 1];
      const dns* b = Bd[q];
      for (int r = Ap[k]; r < r1; r++) {
        const int s = marker[Ai[r]];
        if (s < 0) continue;
        const int rr = transC ? block_product(b, codeB, Ad[r], codeA, Cd[s], alpha, memo)
                              : block_product(Ad[r], codeA, b, codeB, Cd[s], alpha, memo);
        if (rr != 0) return -1;
      }
    }
    for (int p = c0; p < c1; p++) marker[Ci[p]] = -1;
  }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}
