// The numeric product's driver and its HBLOCK kernel, which walks the nested
// matrices by columns and hands each element product to the kernel of that
// element's own type.
#include "ruk_hsmx_gemm_numeric.h"

#include <cstdio>

#include "ruk_hsmx.h"
#include "ruk_hsmx_gemm_internal.h"

namespace {

// The element type of whichever operand holds elements (an empty matrix has none).
matinfo_t operand_type(const hsmx* A, const hsmx* B, const hsmx* C) {
  if (A->nnz > 0) return GET_ELEMENT_TYPE(A->matinfo);
  if (B->nnz > 0) return GET_ELEMENT_TYPE(B->matinfo);
  return GET_ELEMENT_TYPE(C->matinfo);
}

// Without a product C receives only beta, by the rule of its own element type.
void apply_beta_only(hsmx* C, double beta) {
  if (C->nnz > 0) {
    switch (GET_ELEMENT_TYPE(C->matinfo)) {
      case POINT:
        ruk_gemm_point_beta(C, beta);
        break;
      case BLOCK:
        for (int p = 0; p < C->nnz; p++) ruk_gemm_block_beta(C->dd[p], beta);
        break;
      case HBLOCK:
        if (beta != 1.0) ruk_hsmx_scale(C, beta);
        break;
      default:
        break;
    }
  }
  C->matinfo |= HSM_WRITTEN;
}

// Index structure of an HBLOCK operand, as stored or transposed.
struct hview {
  int m;
  int n;
  const int* p;
  const int* i;
  hsmx* const* h;
};

struct htransposed {
  ruk_gemm_buf<int> p;
  ruk_gemm_buf<int> i;
  ruk_gemm_buf<hsmx*> h;
};

hview as_stored(const hsmx* X) { return hview{X->m, X->n, X->ptr, X->idx, X->h}; }

// The transposed arrays of X; next serves as running positions.
bool transpose(const hsmx* X, htransposed& T, hview& V, int* next) {
  const int nnz = X->ptr[X->n];
  T.p.reset(ruk_gemm_alloc<int>(X->m + 1L));
  T.i.reset(ruk_gemm_alloc<int>(nnz));
  T.h.reset(ruk_gemm_alloc<hsmx*>(nnz));
  if (!T.p || !T.i || !T.h) return false;
  ruk_gemm_transpose_index<hsmx*>(X->m, X->n, X->ptr, X->idx, X->h, T.p.get(), T.i.get(), T.h.get(), next);
  V = hview{X->n, X->m, T.p.get(), T.i.get(), T.h.get()};
  return true;
}

// One element product C(i, j) += alpha op(A(.)) op(B(.)) by the element's own
// type; an empty element means no product (beta was applied by the driver).
int element_product(const hsmx* a, const hsmx* b, hsmx* c, int transA, int transB, double alpha) {
  if (!RUK_CHECK(a != NULL) || !RUK_CHECK(b != NULL) || !RUK_CHECK(c != NULL)) return -1;
  if (a->nnz == 0 || b->nnz == 0 || c->nnz == 0) return 0;
  switch (GET_ELEMENT_TYPE(a->matinfo)) {
    case HBLOCK:
      return ruk_hsmx_gemm_numeric_(a, b, c, transA, transB, alpha, 1.0);
    case BLOCK:
      return ruk_bsmx_gemm_numeric_(a, b, c, transA, transB, alpha, 1.0);
    case POINT:
      return ruk_psmx_gemm_numeric_(a, b, c, transA, transB, alpha, 1.0);
    default:
      return 0;
  }
}

// Z = X Y by columns of Y and Z with a row marker over Z's rows. swapped: X
// holds B's elements and Y A's (the ways that produce C^T). Elements of X Y
// with no slot in Z are dropped.
int walk(const hview& X, const hview& Y, const hview& Z, bool swapped, int* marker, int transA, int transB,
         double alpha) {
  for (int i = 0; i < Z.m; i++) marker[i] = -1;
  for (int j = 0; j < Y.n; j++) {
    for (int p = Z.p[j]; p < Z.p[j + 1]; p++) marker[Z.i[p]] = p;
    for (int q = Y.p[j]; q < Y.p[j + 1]; q++) {
      const int k = Y.i[q];
      for (int r = X.p[k]; r < X.p[k + 1]; r++) {
        const int s = marker[X.i[r]];
        if (s < 0) continue;
        const int rr = swapped ? element_product(Y.h[q], X.h[r], Z.h[s], transA, transB, alpha)
                               : element_product(X.h[r], Y.h[q], Z.h[s], transA, transB, alpha);
        if (!RUK_CHECK(rr == 0)) return rr;
      }
    }
    for (int p = Z.p[j]; p < Z.p[j + 1]; p++) marker[Z.i[p]] = -1;
  }
  return 0;
}

}  // namespace

int ruk_hsmx_gemm_numeric(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                          double beta) {
  if (!RUK_CHECK(A != NULL) || !RUK_CHECK(B != NULL) || !RUK_CHECK(C != NULL)) return -1;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo))) return -1;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(B->matinfo))) return -1;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(C->matinfo))) return -1;
  if (!RUK_CHECK(transA == 0 || transA == 1) || !RUK_CHECK(transB == 0 || transB == 1)) return -1;
  if (!ruk_gemm_conformal(A, B, C, transA, transB, operand_type(A, B, C))) return -1;

  if (alpha == ZERO) {
    if (beta != 1.0) ruk_hsmx_scale(C, beta);
    return 0;
  }
  if (A->nnz == 0 || B->nnz == 0 || C->nnz == 0) {
    apply_beta_only(C, beta);
    return 0;
  }

  int rr = 0;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case HBLOCK:
      if (beta != 1.0) ruk_hsmx_scale(C, beta);
      rr = ruk_hsmx_gemm_numeric_(A, B, C, transA, transB, alpha, 1.0);
      break;
    case POINT:
      rr = ruk_psmx_gemm_numeric_(A, B, C, transA, transB, alpha, beta);
      break;
    case BLOCK:
      rr = ruk_bsmx_gemm_numeric_(A, B, C, transA, transB, alpha, beta);
      break;
    default:
      return 0;
  }
  if (!RUK_CHECK(rr == 0)) return rr;
  return 0;
}

int ruk_hsmx_gemm_numeric_(const hsmx* A, const hsmx* B, hsmx* C, int transA, int transB, double alpha,
                           double beta) {
  if (!RUK_CHECK(alpha != ZERO)) return -1;
  if (!ruk_gemm_conformal(A, B, C, transA, transB, HBLOCK)) return -1;
  // Callers scale C beforehand; a direct caller's beta is still honoured.
  if (beta != 1.0) ruk_hsmx_scale(C, beta);

  const ruk_gemm_way way = ruk_gemm_choose_way(transA, transB, A->nnz, B->nnz, C->nnz, 1);
  ruk_gemm_buf<int> work(ruk_gemm_alloc<int>(ruk_gemm_work_length(A, B, C)));
  if (!work) {
    zev_printf("Failed to allocate work array\n");
    return -1;
  }
  htransposed At, Bt, Ct;
  hview a = as_stored(A), b = as_stored(B), c = as_stored(C), at{}, bt{}, ct{};
  if ((ruk_gemm_way_transposes_A(way) && !transpose(A, At, at, work.get())) ||
      (ruk_gemm_way_transposes_B(way) && !transpose(B, Bt, bt, work.get())) ||
      (ruk_gemm_way_transposes_C(way) && !transpose(C, Ct, ct, work.get()))) {
    zev_printf("Failed to allocate memory\n");
    return -1;
  }

  int rr = 0;
  int* marker = work.get();
  switch (way) {
    case RUK_GEMM_AB: rr = walk(a, b, c, false, marker, transA, transB, alpha); break;
    case RUK_GEMM_AtB: rr = walk(at, b, c, false, marker, transA, transB, alpha); break;
    case RUK_GEMM_CtBtA: rr = walk(bt, a, ct, true, marker, transA, transB, alpha); break;
    case RUK_GEMM_ABt: rr = walk(a, bt, c, false, marker, transA, transB, alpha); break;
    case RUK_GEMM_CtBAt: rr = walk(b, at, ct, true, marker, transA, transB, alpha); break;
    case RUK_GEMM_AtBt: rr = walk(at, bt, c, false, marker, transA, transB, alpha); break;
    case RUK_GEMM_CtBA: rr = walk(b, a, ct, true, marker, transA, transB, alpha); break;
  }
  if (rr != 0) return rr;
  C->matinfo |= HSM_WRITTEN;
  return 0;
}
