// The second masked form: C = alpha op(A) op(B) + beta C at C's stored
// elements, each element the dot product of a row of op(A) and a column of
// op(B). Rows of a column-compressed operand are read through its row-access
// map. Nested levels merge the two sorted runs; dense-block levels of the
// cases (0, 0) and (1, 0) scatter the denser operand into a bitmap instead,
// and those of (0, 1) and (1, 1) scatter op(B)'s column when op(A)'s rows
// hold one block each.
#include "ruk_hsmx_gemm_masked.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_internal.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_scratch.h"

namespace {

// Failures of this form all give 1: refused case, memory, misfit or a
// failing element kernel.
constexpr int FAIL = 1;

// A run of inner indices in ascending order with the positions of their
// elements: a column read directly (pos null: position = slot) or a row read
// through a map.
struct run {
  const int* k;
  const int* pos;
  int begin;
  int end;
  int at(int t) const { return pos ? pos[t] : t; }
};

run column_run(const hsmx* M, int j) { return run{M->idx, NULL, M->ptr[j], M->ptr[j + 1]}; }
run row_run(const ruk_a_to_at_map* map, int i) { return run{map->col, map->pos, map->rowptr[i], map->rowptr[i + 1]}; }

// Row i of op(A) and column j of op(B).
template <int TA>
run a_run(const hsmx* A, const ruk_a_to_at_map* mapA, int i) {
  return TA ? column_run(A, i) : row_run(mapA, i);
}
template <int TB>
run b_run(const hsmx* B, const ruk_a_to_at_map* mapB, int j) {
  return TB ? row_run(mapB, j) : column_run(B, j);
}

// Checks shared by every kernel: sizes fit, element types agree, and the
// maps the case reads are those of A and B.
template <int TA, int TB>
bool kernel_inputs(const hsmx* A, const hsmx* B, const hsmx* C, matinfo_t type, const ruk_a_to_at_map* mapA,
                   const ruk_a_to_at_map* mapB) {
  if (!ruk_gemm_conformal(A, B, C, TA, TB, type)) return false;
  if (!TA && !RUK_CHECK(mapA != NULL && mapA->mat == A)) return false;
  if (TB && !RUK_CHECK(mapB != NULL && mapB->mat == B)) return false;
  return true;
}

// Beta by C's element type: the nested matrices by scaling, the dense blocks
// and the values by the rules of the numeric product's leaves.
void apply_beta(hsmx* C, double beta) {
  if (beta == 1.0 || C->nnz == 0) return;
  switch (GET_ELEMENT_TYPE(C->matinfo)) {
    case HBLOCK:
      ruk_hsmx_scale(C, beta);
      break;
    case BLOCK:
      for (int p = 0; p < C->nnz; p++) ruk_gemm_block_beta(C->dd[p], beta);
      break;
    case POINT:
      ruk_gemm_point_beta(C, beta);
      break;
    default:
      break;
  }
}

// z += alpha op(a) op(b); a clean z is overwritten by its first product.
__attribute__((noinline)) int dense_block_product(const dns* a, int codeA, const dns* b, int codeB, dns* z,
                                                  double alpha) {
  const bool clean = IS_ELEMENT_CLEAN(z->matinfo);
  const int K = codeA == 112 ? a->m : a->n;
  if (K == 0 && clean)  // an empty inner product is zero; not every BLAS writes it
    for (long t = 0; t < static_cast<long>(z->m) * z->n; t++) z->d[t] = 0.0;
  if (ruk_dns_gemm(a, b, z, codeA, codeB, alpha, clean ? 0.0 : 1.0) != 0) return FAIL;
  return 0;
}

inline int block_product(const dns* a, int codeA, const dns* b, int codeB, dns* z, double alpha,
                         ruk_block_gemm_memo& memo) {
  return ruk_block_product<int, dense_block_product>(a, codeA, b, codeB, z, alpha, memo);
}

// The element product of a nested level by the element's own type; an empty
// element means no product.
template <int TA, int TB>
int element_product(const hsmx* a, const hsmx* b, hsmx* c, double alpha, const ruk_a_to_at_map* subA,
                    const ruk_a_to_at_map* subB);

template <int TA, int TB>
int hsmx_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, const ruk_a_to_at_map* mapA,
                const ruk_a_to_at_map* mapB) {
  if (!kernel_inputs<TA, TB>(A, B, C, HBLOCK, mapA, mapB)) return FAIL;
  apply_beta(C, beta);
  for (int j = 0; j < C->n; j++)
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) {
      const run ra = a_run<TA>(A, mapA, C->idx[p]);
      const run rb = b_run<TB>(B, mapB, j);
      for (int s = ra.begin, t = rb.begin; s < ra.end && t < rb.end;) {
        if (ra.k[s] < rb.k[t]) {
          s++;
        } else if (rb.k[t] < ra.k[s]) {
          t++;
        } else {
          const int pa = ra.at(s), pb = rb.at(t);
          const int rr = element_product<TA, TB>(A->h[pa], B->h[pb], C->h[p], alpha, TA ? NULL : mapA->sub[pa],
                                                 TB ? mapB->sub[pb] : NULL);
          if (!RUK_CHECK(rr == 0)) return rr;
          s++;
          t++;
        }
      }
    }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

// Beta on a POINT value; the (0, 0) kernel takes beta within one rounding of
// 1 or -1 as that value.
template <int TA, int TB>
double point_beta(double c, double beta) {
  const double eps = 2.220446049250313e-16;
  if (ruk_gemm_beta_is_zero(beta)) return 0.0;
  if (beta == 1.0 || (!TA && !TB && std::fabs(beta - 1.0) <= eps)) return c;
  if (beta == -1.0 || (!TA && !TB && std::fabs(beta + 1.0) <= eps)) return -c;
  return c * beta;
}

template <int TA, int TB>
int psmx_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, const ruk_a_to_at_map* mapA,
                const ruk_a_to_at_map* mapB) {
  if (!kernel_inputs<TA, TB>(A, B, C, POINT, mapA, mapB)) return FAIL;
  for (int j = 0; j < C->n; j++)
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) {
      const run ra = a_run<TA>(A, mapA, C->idx[p]);
      const run rb = b_run<TB>(B, mapB, j);
      double sum = 0.0;
      for (int s = ra.begin, t = rb.begin; s < ra.end && t < rb.end;) {
        if (ra.k[s] < rb.k[t]) {
          s++;
        } else if (rb.k[t] < ra.k[s]) {
          t++;
        } else {
          sum += A->d[ra.at(s)] * B->d[rb.at(t)];
          s++;
          t++;
        }
      }
      C->d[p] = point_beta<TA, TB>(C->d[p], beta) + alpha * sum;
    }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

int code(int trans) { return trans ? 112 : 111; }

// Every case when the runs of both operands hold one 1 x 1 block at most and
// C holds at least 64 elements (and the lists are not much longer than the
// operands): each element of C is then the product of two list entries.
// 1 when done, 0 when the case does not apply, -1 when the lists cannot be
// allocated or a block product fails.
template <int TA, int TB>
int scalar_runs_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha) {
  const long work = static_cast<long>(A->nnz) + B->nnz + C->nnz;
  const long lists = static_cast<long>(TA ? A->n : A->m) + (TB ? B->m : B->n);
  if (C->nnz < 64 || lists > 4 * work) return 0;
  ruk_gemm_scalar_runs sa, sb;
  const int ra = ruk_gemm_scalar_runs_of(A, !TA, sa);
  const int rb = ra > 0 ? ruk_gemm_scalar_runs_of(B, TB, sb) : 0;
  if (ra < 0 || rb < 0) return -1;
  if (rb == 0) return 0;
  // C's pattern is read before its values are written, which could alias it
  const int *const Cp = C->ptr, *const Ci = C->idx, *const other = sa.other.get();
  dns* const* const Cd = C->dd;
  ruk_block_gemm_memo memo;
  for (int j = 0; j < C->n; j++) {
    const int kb = sb.other[j];
    if (kb < 0) continue;
    const int pend = Cp[j + 1];
    for (int p = Cp[j]; p < pend; p++) {
      const int i = Ci[p];
      if (other[i] != kb) continue;
      dns* z = Cd[p];
      if (z != NULL && ruk_dns_is_scalar(z))
        ruk_gemm_scalar_update(sa.val[i], sb.val[j], z, alpha);
      else if (block_product(A->dd[sa.pos[i]], code(TA), B->dd[sb.pos[j]], code(TB), z, alpha, memo) != 0)
        return -1;
    }
  }
  return 1;
}

// Cases (0, 1) and (1, 1): the merge of two runs, block by block.
template <int TA, int TB>
int bsmx_merge_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha, const ruk_a_to_at_map* mapA,
                      const ruk_a_to_at_map* mapB) {
  ruk_block_gemm_memo memo;
  for (int j = 0; j < C->n; j++)
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) {
      const run ra = a_run<TA>(A, mapA, C->idx[p]);
      const run rb = b_run<TB>(B, mapB, j);
      for (int s = ra.begin, t = rb.begin; s < ra.end && t < rb.end;) {
        if (ra.k[s] < rb.k[t]) {
          s++;
        } else if (rb.k[t] < ra.k[s]) {
          t++;
        } else {
          if (block_product(A->dd[ra.at(s)], code(TA), B->dd[rb.at(t)], code(TB), C->dd[p], alpha, memo) != 0)
            return FAIL;
          s++;
          t++;
        }
      }
    }
  return 0;
}

// Cases (0, 1) and (1, 1) when each row of op(A) holds one block at most (a
// unit's row of loadings on its one cluster): an element of C then takes the
// merge's single product, op(B)'s block found in column j of op(B) scattered
// by inner index instead of walking both runs. 1 when done, 0 when the case
// does not apply, -1 when the scatter cannot be allocated or a block product
// fails.
template <int TA>
int single_row_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha, const ruk_a_to_at_map* mapA,
                      const ruk_a_to_at_map* mapB) {
  const int* const rp = TA ? A->ptr : mapA->rowptr;
  const long work = static_cast<long>(A->nnz) + B->nnz + C->nnz;
  const int K = B->n;
  if (C->m > 4 * work || K > 4 * work) return 0;
  for (int i = 0; i < C->m; i++)
    if (rp[i + 1] - rp[i] > 1) return 0;
  ruk_scratch_buf<int> where(ruk_scratch_alloc<int>(K));
  if (!where) return -1;
  for (int k = 0; k < K; k++) where[k] = -1;
  const int* const ks = TA ? A->idx : mapA->col;
  const int* const Cp = C->ptr;
  const int* const Ci = C->idx;
  ruk_block_gemm_memo memo;
  for (int j = 0; j < C->n; j++) {
    const run rb = row_run(mapB, j);
    for (int t = rb.begin; t < rb.end; t++) where[rb.k[t]] = rb.at(t);
    const int pend = Cp[j + 1];
    for (int p = Cp[j]; p < pend; p++) {
      const int r = rp[Ci[p]];
      if (r == rp[Ci[p] + 1]) continue;
      const int q = where[ks[r]];
      if (q < 0) continue;
      const dns* a = A->dd[TA ? r : mapA->pos[r]];
      if (block_product(a, code(TA), B->dd[q], code(1), C->dd[p], alpha, memo) != 0) return -1;
    }
    for (int t = rb.begin; t < rb.end; t++) where[rb.k[t]] = -1;
  }
  return 1;
}

// Inner indices of one run, marked in a bitmap with their element positions.
struct scatter {
  ruk_scratch_buf<unsigned char> bits;
  ruk_scratch_buf<int> where;
  explicit scatter(int K)
      : bits(ruk_scratch_alloc<unsigned char>(K / 8 + 1)), where(ruk_scratch_alloc<int>(K)) {
    if (bits) std::memset(bits.get(), 0, static_cast<std::size_t>(K) / 8 + 1);
  }
  bool ok() const { return bits && where; }
  void set(int k, int p) {
    bits[k >> 3] |= static_cast<unsigned char>(1u << (k & 7));
    where[k] = p;
  }
  bool has(int k) const { return (bits[k >> 3] >> (k & 7)) & 1u; }
  void clear(int k) {
    bits[k >> 3] = 0;
    where[k] = 0;
  }
};

// Cases (0, 0) and (1, 0): the sparser operand per inner index is walked,
// the denser one scattered.
template <int TA>
int bsmx_scatter_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha, const ruk_a_to_at_map* mapA) {
  const int K = B->m;
  if (K == 0 || A->nnz == 0 || B->nnz == 0 || C->nnz == 0) return 0;
  scatter w(K);
  if (!w.ok()) return FAIL;
  ruk_block_gemm_memo memo;
  if (!ruk_masked_2_row_order(A->nnz, TA ? A->m : A->n, B->nnz, B->m)) {
    for (int j = 0; j < C->n; j++) {
      for (int q = B->ptr[j]; q < B->ptr[j + 1]; q++) w.set(B->idx[q], q);
      for (int p = C->ptr[j]; p < C->ptr[j + 1]; p++) {
        const run ra = a_run<TA>(A, mapA, C->idx[p]);
        for (int s = ra.begin; s < ra.end; s++)
          if (w.has(ra.k[s]) &&
              block_product(A->dd[ra.at(s)], code(TA), B->dd[w.where[ra.k[s]]], 111, C->dd[p], alpha, memo) != 0)
            return FAIL;
      }
      for (int q = B->ptr[j]; q < B->ptr[j + 1]; q++) w.clear(B->idx[q]);
    }
    return 0;
  }
  // C's rows as lists of (column, position), in the kept work lists: this
  // runs at every gradient evaluation
  ruk_scratch_buf<int> rowptr(ruk_scratch_alloc<int>(C->m + 1L));
  ruk_scratch_buf<int> next(ruk_scratch_alloc<int>(C->m));
  ruk_scratch_buf<int> col(ruk_scratch_alloc<int>(C->nnz));
  ruk_scratch_buf<int> pos(ruk_scratch_alloc<int>(C->nnz));
  if (!rowptr || !next || !col || !pos) {
    zev_printf("Failed to allocate memory for a_to_at map\n");
    return FAIL;
  }
  ruk_gemm_row_lists(C->m, C->n, C->ptr, C->idx, rowptr.get(), col.get(), pos.get(), next.get());
  int rr = 0;
  for (int i = 0; i < C->m && rr == 0; i++) {
    const run ra = a_run<TA>(A, mapA, i);
    for (int s = ra.begin; s < ra.end; s++) w.set(ra.k[s], ra.at(s));
    for (int c = rowptr[i]; c < rowptr[i + 1] && rr == 0; c++) {
      const int j = col[c], p = pos[c];
      for (int q = B->ptr[j]; q < B->ptr[j + 1] && rr == 0; q++)
        if (w.has(B->idx[q]))
          rr = block_product(A->dd[w.where[B->idx[q]]], code(TA), B->dd[q], 111, C->dd[p], alpha, memo);
    }
    for (int s = ra.begin; s < ra.end; s++) w.clear(ra.k[s]);
  }
  return rr != 0 ? FAIL : 0;
}

template <int TA, int TB>
int bsmx_kernel(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta, const ruk_a_to_at_map* mapA,
                const ruk_a_to_at_map* mapB) {
  if (!kernel_inputs<TA, TB>(A, B, C, BLOCK, mapA, mapB)) return FAIL;
  apply_beta(C, beta);
  int flat = scalar_runs_kernel<TA, TB>(A, B, C, alpha);
  if (TB && flat == 0) flat = single_row_kernel<TA>(A, B, C, alpha, mapA, mapB);
  if (flat < 0) return FAIL;
  const int rr = flat > 0 ? 0
                 : TB     ? bsmx_merge_kernel<TA, TB>(A, B, C, alpha, mapA, mapB)
                          : bsmx_scatter_kernel<TA>(A, B, C, alpha, mapA);
  if (rr != 0) return rr;
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

template <int TA, int TB>
int element_product(const hsmx* a, const hsmx* b, hsmx* c, double alpha, const ruk_a_to_at_map* subA,
                    const ruk_a_to_at_map* subB) {
  if (!RUK_CHECK(a != NULL) || !RUK_CHECK(b != NULL) || !RUK_CHECK(c != NULL)) return FAIL;
  if (a->nnz == 0 || b->nnz == 0 || c->nnz == 0) return 0;
  switch (GET_ELEMENT_TYPE(a->matinfo)) {
    case HBLOCK:
      return hsmx_kernel<TA, TB>(a, b, c, alpha, 1.0, subA, subB);
    case BLOCK:
      return bsmx_kernel<TA, TB>(a, b, c, alpha, 1.0, subA, subB);
    case POINT:
      return psmx_kernel<TA, TB>(a, b, c, alpha, 1.0, subA, subB);
    default:
      return 0;
  }
}

// Builds the maps the case reads, runs the case's kernel, frees the maps.
typedef int (*case_kernel)(const hsmx*, const hsmx*, hsmx*, double, double, const ruk_a_to_at_map*,
                           const ruk_a_to_at_map*);

// The map of X in *kept when it was made for X, else a new one (kept there
// when kept is given). NULL when it cannot be made.
ruk_a_to_at_map* map_of(const hsmx* X, ruk_a_to_at_map** kept) {
  if (kept != NULL && *kept != NULL && (*kept)->mat == X) return *kept;
  ruk_a_to_at_map* map = ruk_a_to_at_map_new(const_cast<hsmx*>(X));
  if (kept != NULL && map != NULL) {
    ruk_a_to_at_map_free(*kept);
    *kept = map;
  }
  return map;
}

int run_entry(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha, double beta,
              const case_kernel kernels[4], ruk_a_to_at_map** kept) {
  if (!RUK_CHECK(A != NULL) || !RUK_CHECK(B != NULL) || !RUK_CHECK(C != NULL)) return FAIL;
  if (!RUK_CHECK(transA == 0 || transA == 1) || !RUK_CHECK(transB == 0 || transB == 1)) return FAIL;
  ruk_a_to_at_map* mapA = NULL;
  ruk_a_to_at_map* mapB = NULL;
  if (!transA && (mapA = map_of(A, kept != NULL ? &kept[0] : NULL)) == NULL) return FAIL;
  if (transB && (mapB = map_of(B, kept != NULL ? &kept[1] : NULL)) == NULL) {
    if (kept == NULL) ruk_a_to_at_map_free(mapA);
    return FAIL;
  }
  const int rr = kernels[2 * transA + transB](A, B, C, alpha, beta, mapA, mapB);
  if (kept == NULL) {
    ruk_a_to_at_map_free(mapA);
    ruk_a_to_at_map_free(mapB);
  }
  return rr;
}

const case_kernel hsmx_kernels[4] = {hsmx_kernel<0, 0>, hsmx_kernel<0, 1>, hsmx_kernel<1, 0>, hsmx_kernel<1, 1>};
const case_kernel bsmx_kernels[4] = {bsmx_kernel<0, 0>, bsmx_kernel<0, 1>, bsmx_kernel<1, 0>, bsmx_kernel<1, 1>};
const case_kernel psmx_kernels[4] = {psmx_kernel<0, 0>, psmx_kernel<0, 1>, psmx_kernel<1, 0>, psmx_kernel<1, 1>};

// The element type of whichever operand holds elements (an empty matrix has none).
matinfo_t operand_type(const hsmx* A, const hsmx* B, const hsmx* C) {
  if (A->nnz > 0) return GET_ELEMENT_TYPE(A->matinfo);
  if (B->nnz > 0) return GET_ELEMENT_TYPE(B->matinfo);
  return GET_ELEMENT_TYPE(C->matinfo);
}

}  // namespace

namespace {

int masked_2(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha, double beta,
             ruk_a_to_at_map** kept) {
  if (!RUK_CHECK(A != NULL) || !RUK_CHECK(B != NULL) || !RUK_CHECK(C != NULL)) return FAIL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo))) return FAIL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(B->matinfo))) return FAIL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(C->matinfo))) return FAIL;
  const matinfo_t et = GET_ELEMENT_TYPE(A->matinfo);
  if (!RUK_CHECK(et != POINT)) return FAIL;
  if (!RUK_CHECK(transA == 0 || transA == 1) || !RUK_CHECK(transB == 0 || transB == 1)) return FAIL;
  if (!ruk_gemm_conformal(A, B, C, transA, transB, operand_type(A, B, C))) return FAIL;

  if (alpha == ZERO) {
    if (beta != 1.0) ruk_hsmx_scale(C, beta);
    return 0;
  }
  apply_beta(C, beta);
  const int inner = transA ? A->m : A->n;
  if (!(transA && transB) && (inner == 0 || A->nnz == 0 || B->nnz == 0 || C->nnz == 0)) {
    C->matinfo |= HSM_WRITTEN;
    return 0;
  }

  int rr = 0;
  switch (et) {
    case HBLOCK:
      rr = transA && transB ? FAIL : run_entry(A, B, C, transA, transB, alpha, 1.0, hsmx_kernels, kept);
      break;
    case BLOCK:
      rr = transA && transB ? FAIL : run_entry(A, B, C, transA, transB, alpha, 1.0, bsmx_kernels, kept);
      break;
    default:
      return 0;
  }
  if (!RUK_CHECK(rr == 0)) return rr;
  return 0;
}

}  // namespace

int ruk_hsmx_gemm_numeric_masked_2(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                   double beta) {
  return masked_2(A, B, C, transA, transB, alpha, beta, NULL);
}

int ruk_hsmx_gemm_numeric_masked_2_kept(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB,
                                        double alpha, double beta, ruk_a_to_at_map* maps[2]) {
  if (!RUK_CHECK(maps != NULL)) return FAIL;
  return masked_2(A, B, C, transA, transB, alpha, beta, maps);
}

int ruk_bsmx_gemm_numeric_masked_2_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                    double beta) {
  if (transA == 1 && transB == 1) return FAIL;
  return run_entry(A, B, C, transA, transB, alpha, beta, bsmx_kernels, NULL);
}

int ruk_hsmx_gemm_numeric_masked_2_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                    double beta) {
  if (transA == 1 && transB == 1) return FAIL;
  return run_entry(A, B, C, transA, transB, alpha, beta, hsmx_kernels, NULL);
}

int ruk_psmx_gemm_numeric_masked_2_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                                    double beta) {
  return run_entry(A, B, C, transA, transB, alpha, beta, psmx_kernels, NULL);
}

int ruk_bsmx_gemm_kernel_masked_2_00(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA) {
  return bsmx_kernel<0, 0>(A, B, C, alpha, beta, mapA, NULL);
}
int ruk_bsmx_gemm_kernel_masked_2_10(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta) {
  return bsmx_kernel<1, 0>(A, B, C, alpha, beta, NULL, NULL);
}
int ruk_bsmx_gemm_kernel_masked_2_01(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA, const ruk_a_to_at_map* mapB) {
  return bsmx_kernel<0, 1>(A, B, C, alpha, beta, mapA, mapB);
}
int ruk_bsmx_gemm_kernel_masked_2_11(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapB) {
  return bsmx_kernel<1, 1>(A, B, C, alpha, beta, NULL, mapB);
}

int ruk_hsmx_gemm_kernel_masked_2_00(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA) {
  return hsmx_kernel<0, 0>(A, B, C, alpha, beta, mapA, NULL);
}
int ruk_hsmx_gemm_kernel_masked_2_10(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta) {
  return hsmx_kernel<1, 0>(A, B, C, alpha, beta, NULL, NULL);
}
int ruk_hsmx_gemm_kernel_masked_2_01(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA, const ruk_a_to_at_map* mapB) {
  return hsmx_kernel<0, 1>(A, B, C, alpha, beta, mapA, mapB);
}
int ruk_hsmx_gemm_kernel_masked_2_11(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapB) {
  return hsmx_kernel<1, 1>(A, B, C, alpha, beta, NULL, mapB);
}

int ruk_psmx_gemm_kernel_masked_2_00(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA) {
  return psmx_kernel<0, 0>(A, B, C, alpha, beta, mapA, NULL);
}
int ruk_psmx_gemm_kernel_masked_2_10(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta) {
  return psmx_kernel<1, 0>(A, B, C, alpha, beta, NULL, NULL);
}
int ruk_psmx_gemm_kernel_masked_2_01(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapA, const ruk_a_to_at_map* mapB) {
  return psmx_kernel<0, 1>(A, B, C, alpha, beta, mapA, mapB);
}
int ruk_psmx_gemm_kernel_masked_2_11(const hsmx* A, const hsmx* B, hsmx* C, double alpha, double beta,
                                     const ruk_a_to_at_map* mapB) {
  return psmx_kernel<1, 1>(A, B, C, alpha, beta, NULL, mapB);
}

int ruk_masked_2_row_order(int nnzA, int innerA, int nnzB, int rowsB) {
  if (innerA <= 0 || rowsB <= 0) return 1;
  return nnzA / innerA < nnzB / rowsB ? 0 : 1;
}
