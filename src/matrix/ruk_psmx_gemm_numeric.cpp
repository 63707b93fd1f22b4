// The numeric product's POINT kernel, which reaches every transpose case
// through transposed copies of the operands, and its leaf, which updates C's
// values on C's fixed pattern with loops specialised for alpha and beta.
#include "ruk_hsmx_gemm_numeric.h"

#include <cstdio>

#include "ruk_hsmx_gemm_internal.h"

namespace {

// A transposed POINT copy (values included) held in its own arrays.
struct point_copy {
  ruk_gemm_buf<int> p;
  ruk_gemm_buf<int> i;
  ruk_gemm_buf<double> d;
  // rec is the hsmx view over the three buffers, set up by fill_transposed. Its pointers borrow
  // that memory.
  hsmx rec{};
};

// Fills T from X once its three arrays are in place; next serves as running positions.
void fill_transposed(const hsmx* X, point_copy& T, int* next) {
  // next needs one slot per row of X and serves as each row's running write position during the
  // transpose. The copy keeps only POINT plus X's HSM_WRITTEN bit and swaps m and n.
  const int nnz = X->ptr[X->n];
  ruk_gemm_transpose_index<double>(X->m, X->n, X->ptr, X->idx, X->d, T.p.get(), T.i.get(), T.d.get(), next);
  T.rec.matinfo = POINT | (X->matinfo & HSM_WRITTEN);
  T.rec.nnz = nnz;
  T.rec.m = X->n;
  T.rec.n = X->m;
  T.rec.ptr = T.p.get();
  T.rec.idx = T.i.get();
  T.rec.d = T.d.get();
}

// Values of C's transposed copy back into C's own positions. The counting
// sort is replayed, so the positions hold whatever order C's rows have.
void write_back(const point_copy& T, hsmx* C, int* next) {
  // next restarts at each row's first slot in the copy. Walking C's columns in order meets each
  // row's entries in the order the transpose placed them. Example: row 1 entries in columns 0 and
  // 2 sit at T.p[1] and T.p[1]+1 and are taken in turn.
  for (int i = 0; i < C->m; i++) next[i] = T.p[i];
  for (int j = 0; j < C->n; j++)
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) C->d[p] = T.d[next[C->idx[p]]++];
}

enum { SCALE_ONE = 1, SCALE_MINUS_ONE = -1, SCALE_OTHER = 0 };

// C = beta C + alpha A B column by column; beta zero was applied beforehand.
template <int ALPHA, int BETA>
void point_loop(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, int* marker) {
  // marker maps a row to its entry's position in C->d for column j, or -1 where column j has no
  // entry. It must be all -1 on entry and is restored to that after each column, so one array
  // serves every column.
  double* c = C->d;
  const double* a = A->d;
  for (int j = 0; j < B->n; j++) {
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) {
      marker[C->idx[p]] = p;
      if constexpr (BETA == SCALE_MINUS_ONE) c[p] = -c[p];
      if constexpr (BETA == SCALE_OTHER) c[p] *= beta;
    }
    for (int q = B->ptr[j]; q < B->ptr[j + 1]; q++) {
      const int k = B->idx[q];
      const double b = B->d[q];
      // Column k of A times B(k,j) is added only where column j of C has an entry; contributions
      // outside C's fixed pattern are dropped.
      for (int r = A->ptr[k]; r < A->ptr[k + 1]; r++) {
        const int s = marker[A->idx[r]];
        if (s < 0) continue;  // outside C's pattern
        if constexpr (ALPHA == SCALE_ONE) c[s] += a[r] * b;
        if constexpr (ALPHA == SCALE_MINUS_ONE) c[s] -= a[r] * b;
        if constexpr (ALPHA == SCALE_OTHER) c[s] += (a[r] * alpha) * b;
      }
    }
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) marker[C->idx[p]] = -1;
  }
}

template <int ALPHA>
void point_loop_beta(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, int* marker) {
  // Beta one and beta zero both skip scaling, and -1 gets its own loop so that no multiplication
  // by beta is done.
  if (beta == 1.0 || ruk_gemm_beta_is_zero(beta))
    point_loop<ALPHA, SCALE_ONE>(A, B, C, alpha, beta, marker);
  else if (beta == -1.0)
    point_loop<ALPHA, SCALE_MINUS_ONE>(A, B, C, alpha, beta, marker);
  else
    point_loop<ALPHA, SCALE_OTHER>(A, B, C, alpha, beta, marker);
}

}  // namespace

int ruk_psmx_gemm_numeric_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                           double beta) {
  if (!RUK_CHECK(alpha != ZERO)) return -1;
  if (!ruk_gemm_conformal(A, B, C, transA, transB, POINT)) return -1;

  // A transposed C is copied and copied back: its elements count twice.
  const ruk_gemm_way way = ruk_gemm_choose_way(transA, transB, A->nnz, B->nnz, C->nnz, 2);
  // The untransposed case needs no copies, and ceqcpaxb allocates its own row marker.
  if (way == RUK_GEMM_AB) {
    const int rr = ruk_psmx_ceqcpaxb(A, B, C, alpha, beta, NULL);
    if (!RUK_CHECK(rr == 0)) return rr;
    C->matinfo |= HSM_WRITTEN;
    return 0;
  }

  const long nnzA = A->ptr[A->n], nnzB = B->ptr[B->n], nnzC = C->ptr[C->n];
  point_copy At, Bt, Ct;
  if (ruk_gemm_way_transposes_A(way)) {
    At.p.reset(ruk_gemm_alloc<int>(A->m + 1L));
    At.i.reset(ruk_gemm_alloc<int>(nnzA));
    At.d.reset(ruk_gemm_alloc<double>(nnzA));
    int* Atp = At.p.get();
    int* Ati = At.i.get();
    double* Atd = At.d.get();
    if (!RUK_CHECK(Atp) || !RUK_CHECK(Ati) || !RUK_CHECK(Atd)) {
      zev_printf("Failed to allocate memory\n");
      return -1;
    }
  }
  if (ruk_gemm_way_transposes_B(way)) {
    Bt.p.reset(ruk_gemm_alloc<int>(B->m + 1L));
    Bt.i.reset(ruk_gemm_alloc<int>(nnzB));
    Bt.d.reset(ruk_gemm_alloc<double>(nnzB));
    int* Btp = Bt.p.get();
    int* Bti = Bt.i.get();
    double* Btd = Bt.d.get();
    if (!RUK_CHECK(Btp) || !RUK_CHECK(Bti) || !RUK_CHECK(Btd)) {
      zev_printf("Failed to allocate memory\n");
      return -1;
    }
  }
  // One work array serves first as the running row positions of each transpose, then as ceqcpaxb's
  // row marker, which ceqcpaxb resets to -1 itself.
  ruk_gemm_buf<int> work(ruk_gemm_alloc<int>(ruk_gemm_work_length(A, B, C)));
  int* w1 = work.get();
  if (!RUK_CHECK(w1)) {
    zev_printf("Failed to allocate memory\n");
    return -1;
  }
  if (ruk_gemm_way_transposes_C(way)) {
    Ct.p.reset(ruk_gemm_alloc<int>(C->m + 1L));
    Ct.i.reset(ruk_gemm_alloc<int>(nnzC));
    Ct.d.reset(ruk_gemm_alloc<double>(nnzC));
    int* Ctp = Ct.p.get();
    int* Cti = Ct.i.get();
    double* Ctd = Ct.d.get();
    if (!RUK_CHECK(Ctp) || !RUK_CHECK(Cti) || !RUK_CHECK(Ctd)) {
      zev_printf("Failed to allocate memory\n");
      return -1;
    }
  }
  // The copies are filled only after every allocation has succeeded, so an early return leaves C
  // unchanged.
  if (ruk_gemm_way_transposes_A(way)) fill_transposed(A, At, w1);
  if (ruk_gemm_way_transposes_B(way)) fill_transposed(B, Bt, w1);
  if (ruk_gemm_way_transposes_C(way)) fill_transposed(C, Ct, w1);

  int rr = 0;
  // When C's transposed copy is the target, the operands swap: CtBA computes Ct = beta Ct + alpha
  // B A, which is C = beta C + alpha A^T B^T without transposing A or B. Ct carries C's current
  // values, so beta scales them there.
  switch (way) {
    case RUK_GEMM_AB: break;
    case RUK_GEMM_AtB: rr = ruk_psmx_ceqcpaxb(&At.rec, B, C, alpha, beta, w1); break;
    case RUK_GEMM_CtBtA: rr = ruk_psmx_ceqcpaxb(&Bt.rec, A, &Ct.rec, alpha, beta, w1); break;
    case RUK_GEMM_ABt: rr = ruk_psmx_ceqcpaxb(A, &Bt.rec, C, alpha, beta, w1); break;
    case RUK_GEMM_CtBAt: rr = ruk_psmx_ceqcpaxb(B, &At.rec, &Ct.rec, alpha, beta, w1); break;
    case RUK_GEMM_AtBt: rr = ruk_psmx_ceqcpaxb(&At.rec, &Bt.rec, C, alpha, beta, w1); break;
    case RUK_GEMM_CtBA: rr = ruk_psmx_ceqcpaxb(B, A, &Ct.rec, alpha, beta, w1); break;
  }
  if (!RUK_CHECK(!rr)) return rr;
  // In the ways that target Ct, C's own values are unchanged until this write-back.
  if (ruk_gemm_way_transposes_C(way)) write_back(Ct, C, w1);
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_psmx_ceqcpaxb(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, int* work) {
  if (!RUK_CHECK(alpha != ZERO)) {
    zev_printf("Alpha must not be zero\n");
    return -1;
  }
  if (!ruk_gemm_conformal(A, B, C, 0, 0, POINT)) return -1;
  ruk_gemm_buf<int> own;
  if (work == NULL) {
    own.reset(ruk_gemm_alloc<int>(C->m));
    if (!own) {
      zev_printf("Failed to allocate work array\n");
      return -1;
    }
    work = own.get();
  }
  for (int i = 0; i < C->m; i++) work[i] = -1;

  // Clearing first lets beta zero use the unscaled loop, and it drops any NaN or infinity in C
  // that multiplying by zero would keep.
  if (ruk_gemm_beta_is_zero(beta))
    for (int p = 0; p < C->nnz; p++) C->d[p] = 0.0;
  if (alpha == 1.0)
    point_loop_beta<SCALE_ONE>(A, B, C, alpha, beta, work);
  else if (alpha == -1.0)
    point_loop_beta<SCALE_MINUS_ONE>(A, B, C, alpha, beta, work);
  else
    point_loop_beta<SCALE_OTHER>(A, B, C, alpha, beta, work);
  C->matinfo |= HSM_WRITTEN;
  return 0;
}
