// Pieces the numeric-product kernels share: owned scratch, the index
// transpose, the choice of operands to transpose, conformity checks, the walk
// with a row marker, and the beta rules of the two leaves.
#ifndef RUK_HSMX_GEMM_INTERNAL_H
#define RUK_HSMX_GEMM_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ruk.h"
#include "ruk_dns.h"
#include "ruk_scratch.h"

static constexpr double ZERO = 0.0;

struct ruk_gemm_free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using ruk_gemm_buf = std::unique_ptr<T[], ruk_gemm_free>;

// count entries of T through ruk_malloc; never asks for 0 bytes.
template <class T>
T* ruk_gemm_alloc(long count) {
  return static_cast<T*>(ruk_malloc(sizeof(T) * static_cast<std::size_t>(count > 0 ? count : 1)));
}

// The counting sort over rows of an m x n compressed-column pattern: Tp gets
// the m + 1 row starts, and put(s, j, p) places element p of column j at
// slot s of its row; rows ascend within every column of the result and
// columns within every row. next is m ints of scratch.
template <class Put>
void ruk_gemm_row_sort(int m, int n, const int* Ap, const int* Ai, int* Tp, int* next, Put put) {
  for (int i = 0; i <= m; i++) Tp[i] = 0;
  for (int p = 0; p < Ap[n]; p++) Tp[Ai[p] + 1]++;
  for (int i = 0; i < m; i++) Tp[i + 1] += Tp[i];
  for (int i = 0; i < m; i++) next[i] = Tp[i];
  for (int j = 0; j < n; j++)
    for (int p = Ap[j]; p < Ap[j + 1]; p++) put(next[Ai[p]]++, j, p);
}

// The index structure of the transpose, carrying one element slot along when
// Ax is given: Tp gets m + 1 entries, Ti and Tx Ap[n].
template <class T>
void ruk_gemm_transpose_index(int m, int n, const int* Ap, const int* Ai, const T* Ax, int* Tp, int* Ti, T* Tx,
                              int* next) {
  ruk_gemm_row_sort(m, n, Ap, Ai, Tp, next, [&](int s, int j, int p) {
    Ti[s] = j;
    if (Ax) Tx[s] = Ax[p];
  });
}

// The rows of the pattern as lists: row i's entries are rowptr[i] ..
// rowptr[i + 1] - 1, each its column in col and its position in pos.
inline void ruk_gemm_row_lists(int m, int n, const int* Ap, const int* Ai, int* rowptr, int* col, int* pos,
                               int* next) {
  ruk_gemm_row_sort(m, n, Ap, Ai, rowptr, next, [&](int s, int j, int p) {
    col[s] = j;
    pos[s] = p;
  });
}

// How a kernel reaches Z = X Y walked by columns for transA, transB.
enum ruk_gemm_way {
  RUK_GEMM_AB,       // C = A B
  RUK_GEMM_AtB,      // C = (A^T) B
  RUK_GEMM_CtBtA,    // C^T = (B^T) A
  RUK_GEMM_ABt,      // C = A (B^T)
  RUK_GEMM_CtBAt,    // C^T = B (A^T)
  RUK_GEMM_AtBt,     // C = (A^T)(B^T)
  RUK_GEMM_CtBA      // C^T = B A
};

// The way whose transposed operands hold fewer elements, ties to the first;
// cw is the weight of C's elements (2 where C is copied there and back).
inline ruk_gemm_way ruk_gemm_choose_way(int transA, int transB, long nnzA, long nnzB, long nnzC, long cw) {
  if (!transA && !transB) return RUK_GEMM_AB;
  if (transA && !transB) return nnzB + cw * nnzC >= nnzA ? RUK_GEMM_AtB : RUK_GEMM_CtBtA;
  if (!transA && transB) return nnzA + cw * nnzC >= nnzB ? RUK_GEMM_ABt : RUK_GEMM_CtBAt;
  return cw * nnzC >= nnzA + nnzB ? RUK_GEMM_AtBt : RUK_GEMM_CtBA;
}

inline int ruk_gemm_max(int a, int b) { return a > b ? a : b; }

// One more than the largest dimension of the three operands.
inline int ruk_gemm_work_length(const hsmx* A, const hsmx* B, const hsmx* C) {
  int n = ruk_gemm_max(ruk_gemm_max(A->m, A->n), ruk_gemm_max(B->m, B->n));
  return ruk_gemm_max(n, ruk_gemm_max(C->m, C->n)) + 1;
}

// op(A) op(B) fits C, and the operands that hold elements are of one type.
// Reports the first failed check as a precondition.
inline bool ruk_gemm_conformal(const hsmx* A, const hsmx* B, const hsmx* C, int transA, int transB,
                               matinfo_t type) {
  if (!RUK_CHECK(A != NULL) || !RUK_CHECK(B != NULL) || !RUK_CHECK(C != NULL)) return false;
  const int rowsA = transA ? A->n : A->m, colsA = transA ? A->m : A->n;
  const int rowsB = transB ? B->n : B->m, colsB = transB ? B->m : B->n;
  if (!RUK_CHECK(rowsA == C->m) || !RUK_CHECK(colsA == rowsB) || !RUK_CHECK(colsB == C->n)) return false;
  const matinfo_t typeA = GET_ELEMENT_TYPE(A->matinfo), typeB = GET_ELEMENT_TYPE(B->matinfo),
                  typeC = GET_ELEMENT_TYPE(C->matinfo);
  return RUK_CHECK(A->nnz == 0 || typeA == type) && RUK_CHECK(B->nnz == 0 || typeB == type) &&
         RUK_CHECK(C->nnz == 0 || typeC == type);
}

inline bool ruk_gemm_beta_is_zero(double beta) {
  std::uint64_t bits;
  std::memcpy(&bits, &beta, sizeof bits);
  return bits == 0;
}

// alpha f s, or z + alpha f s for a written z, with the arithmetic of the
// dense product of 1 x 1 blocks.
inline double ruk_gemm_scalar_value(double f, double s, double z, bool clean, double alpha) {
  double sum = 0.0;
  sum += f * s;
  return clean ? alpha * sum : alpha * sum + 1.0 * z;
}

// z = alpha f s, or z += alpha f s for a written z, for a 1 x 1 z and the
// values f and s of two 1 x 1 blocks.
inline void ruk_gemm_scalar_update(double f, double s, dns* z, double alpha) {
  z->d[0] = ruk_gemm_scalar_value(f, s, z->d[0], IS_ELEMENT_CLEAN(z->matinfo), alpha);
  z->matinfo |= HSM_WRITTEN;
}

// z = alpha f s, or z += alpha f s for a written z, when all three blocks are
// 1 x 1 (most blocks of a large model), with the arithmetic of the dense
// product; false, touching nothing, for any other shape. Inline so that the
// block loops pay no call for it.
inline bool ruk_gemm_scalar_product(const dns* f, const dns* s, dns* z, double alpha) {
  if (!(ruk_dns_is_scalar(f) & ruk_dns_is_scalar(s) & ruk_dns_is_scalar(z))) return false;
  ruk_gemm_scalar_update(f->d[0], s->d[0], z, alpha);
  return true;
}

// The shapes of the last two dense block products a loop gave fixed-size
// kernels, and those kernels. A loop meets the same shapes block after block
// (or two, where units differ by their missing cells); a match calls the
// kernel with the arguments the full dispatch would give it, so that only
// the first product of a run of shapes pays for the checks.
struct ruk_block_gemm_memo {
  struct entry {
    std::uint64_t f = ~std::uint64_t{0}, s = ~std::uint64_t{0}, z = ~std::uint64_t{0};  // m and n as one word
    bool tf = false, ts = false;
    ruk_fixed_gemm_fn fn = nullptr;
    int n = 0, ldf = 1, lds = 1, ldz = 1;
    bool matches(std::uint64_t fmn, bool tf_, std::uint64_t smn, bool ts_, std::uint64_t zmn) const {
      return fmn == f && smn == s && zmn == z && tf_ == tf && ts_ == ts;
    }
  };
  entry e[2];
  int next = 0;  // the entry the next new shapes replace
};

// z = alpha op(f) op(s) for a clean z, z += that for a written one, when the
// shapes are kept in the memo and z is column-major; false, touching
// nothing, otherwise.
inline bool ruk_block_gemm_memo_run(const ruk_block_gemm_memo& memo, const dns* f, bool tf, const dns* s, bool ts,
                                    dns* z, double alpha) {
  const std::uint64_t fmn = ruk_dns_mn(f), smn = ruk_dns_mn(s), zmn = ruk_dns_mn(z);
  const ruk_block_gemm_memo::entry* m = &memo.e[0];
  if (!m->matches(fmn, tf, smn, ts, zmn)) {
    m = &memo.e[1];
    if (!m->matches(fmn, tf, smn, ts, zmn)) return false;
  }
  if (!IS_ELEMENT_ORDER_COLUMN_MAJOR(z->matinfo)) return false;
  m->fn(m->n, alpha, f->d, m->ldf, s->d, m->lds, IS_ELEMENT_CLEAN(z->matinfo) ? 0.0 : 1.0, z->d, m->ldz);
  z->matinfo |= HSM_WRITTEN;
  return true;
}

// After a dense product of these blocks succeeded: keep their shapes when the
// dispatch gives them a fixed-size kernel.
inline void ruk_block_gemm_memo_learn(ruk_block_gemm_memo& memo, const dns* f, bool tf, const dns* s, bool ts,
                                      const dns* z) {
  const int M = z->m, N = z->n, K = tf ? f->m : f->n;
  if (!ruk_dgemm_is_fixed(M, N, K)) return;
  ruk_block_gemm_memo::entry& m = memo.e[memo.next];
  memo.next ^= 1;
  m.f = ruk_dns_mn(f);
  m.s = ruk_dns_mn(s);
  m.z = ruk_dns_mn(z);
  m.tf = tf;
  m.ts = ts;
  m.fn = ruk_dgemm_fixed_kernel(tf, ts, M, K);
  m.n = N;
  m.ldf = ruk_dns_ld(f->m);
  m.lds = ruk_dns_ld(s->m);
  m.ldz = ruk_dns_ld(M);
}

// z (+)= alpha op(f) op(s) for one pair of blocks of a product loop, with
// Dense the loop's own dispatch (its transpose codes: 111 none, 112
// transposed): all three 1 x 1 inline, recurring shapes by the memo's kernel,
// any other by Dense, its shapes then kept. Nonzero when the blocks are
// missing or do not fit.
template <class Code, int (*Dense)(const dns*, Code, const dns*, Code, dns*, double)>
__attribute__((noinline)) int ruk_nonscalar_block_product(const dns* f, Code cf, const dns* s, Code cs, dns* z,
                                                          double alpha, ruk_block_gemm_memo& memo) {
  const bool tf = static_cast<int>(cf) != 111, ts = static_cast<int>(cs) != 111;
  if (ruk_block_gemm_memo_run(memo, f, tf, s, ts, z, alpha)) return 0;
  const int r = Dense(f, cf, s, cs, z, alpha);
  if (r == 0) ruk_block_gemm_memo_learn(memo, f, tf, s, ts, z);
  return r;
}

template <class Code, int (*Dense)(const dns*, Code, const dns*, Code, dns*, double)>
inline int ruk_block_product(const dns* f, Code cf, const dns* s, Code cs, dns* z, double alpha,
                             ruk_block_gemm_memo& memo) {
  if (!RUK_CHECK(f != NULL) || !RUK_CHECK(s != NULL) || !RUK_CHECK(z != NULL)) return -1;
  if (ruk_gemm_scalar_product(f, s, z, alpha)) return 0;
  return ruk_nonscalar_block_product<Code, Dense>(f, cf, s, cs, z, alpha, memo);
}

// The runs of X (its rows, or its columns) when each holds at most one block
// and every block is 1 x 1 (the rows of a unit column, of a diagonal, of
// loadings with one cluster a unit; the columns of their transposes): for
// each run the other index of its block (-1 for an empty run), the block's
// position in X and its value. Read once in the order X is stored, they let
// a product read flat lists instead of following each run to a block record
// that can lie anywhere.
struct ruk_gemm_scalar_runs {
  ruk_scratch_buf<int> other;
  ruk_scratch_buf<int> pos;
  ruk_scratch_buf<double> val;
};

// The lists' fill, a run being a row of X (ROWS) or a column; 0 as soon as
// a run turns out to hold a second block or a block is not 1 x 1.
template <bool ROWS>
int ruk_gemm_scalar_runs_fill(const hsmx* X, int n, int* other, int* pos, double* val) {
  const int* const ptr = X->ptr;
  const int* const idx = X->idx;
  dns* const* const dd = X->dd;
  if (!ROWS) {  // a run is a column: n is X->n, and each is visited once
    for (int j = 0; j < n; j++) {
      const int p = ptr[j], len = ptr[j + 1] - p;
      if (len == 0) {
        other[j] = -1;
        continue;
      }
      const dns* x = dd[p];
      if (len > 1 || x == NULL || !ruk_dns_is_scalar(x)) return 0;
      other[j] = idx[p];
      pos[j] = p;
      val[j] = x->d[0];
    }
    return 1;
  }
  for (int r = 0; r < n; r++) other[r] = -1;
  for (int j = 0; j < X->n; j++) {
    const int end = ptr[j + 1];
    for (int p = ptr[j]; p < end; p++) {
      const int r = idx[p];
      const dns* x = dd[p];
      if (other[r] >= 0 || x == NULL || !ruk_dns_is_scalar(x)) return 0;
      other[r] = j;
      pos[r] = p;
      val[r] = x->d[0];
    }
  }
  return 1;
}

// 1 when made, 0 when a run holds more than one block or a block is not
// 1 x 1, -1 when the lists cannot be allocated.
inline int ruk_gemm_scalar_runs_of(const hsmx* X, bool rows, ruk_gemm_scalar_runs& s) {
  const int n = rows ? X->m : X->n;
  if (X->nnz > n) return 0;
  s.other.reset(ruk_scratch_alloc<int>(n));
  s.pos.reset(ruk_scratch_alloc<int>(n));
  s.val.reset(ruk_scratch_alloc<double>(n));
  if (!s.other || !s.pos || !s.val) return -1;
  return rows ? ruk_gemm_scalar_runs_fill<true>(X, n, s.other.get(), s.pos.get(), s.val.get())
              : ruk_gemm_scalar_runs_fill<false>(X, n, s.other.get(), s.pos.get(), s.val.get());
}

// The BLOCK leaf's beta on one block: only written blocks change; bitwise
// zero zeroes the block and makes it clean.
inline void ruk_gemm_block_beta(dns* z, double beta) {
  if (beta == 1.0 || IS_ELEMENT_CLEAN(z->matinfo)) return;
  const long len = static_cast<long>(z->m) * z->n;
  if (ruk_gemm_beta_is_zero(beta)) {
    for (long t = 0; t < len; t++) z->d[t] = 0.0;
    z->matinfo &= ~HSM_WRITTEN;
  } else if (beta == -1.0) {
    for (long t = 0; t < len; t++) z->d[t] = -z->d[t];
  } else {
    for (long t = 0; t < len; t++) z->d[t] *= beta;
  }
}

// The POINT leaf's beta on all of C's values, as stored.
inline void ruk_gemm_point_beta(hsmx* C, double beta) {
  if (beta == 1.0) return;
  if (ruk_gemm_beta_is_zero(beta)) {
    for (int p = 0; p < C->nnz; p++) C->d[p] = 0.0;
  } else if (beta == -1.0) {
    for (int p = 0; p < C->nnz; p++) C->d[p] = -C->d[p];
  } else {
    for (int p = 0; p < C->nnz; p++) C->d[p] *= beta;
  }
}

// Which operands a way transposes.
inline bool ruk_gemm_way_transposes_A(ruk_gemm_way w) {
  return w == RUK_GEMM_AtB || w == RUK_GEMM_CtBAt || w == RUK_GEMM_AtBt;
}
inline bool ruk_gemm_way_transposes_B(ruk_gemm_way w) {
  return w == RUK_GEMM_CtBtA || w == RUK_GEMM_ABt || w == RUK_GEMM_AtBt;
}
inline bool ruk_gemm_way_transposes_C(ruk_gemm_way w) {
  return w == RUK_GEMM_CtBtA || w == RUK_GEMM_CtBAt || w == RUK_GEMM_CtBA;
}

#endif
