// Symbolic product: the pattern of op(A) op(B), built column by column of the
// right operand into one builder whose dimension trees collect the block sizes.
#include "ruk_hsmx_symbolic.h"

#include <cstdio>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmxt.h"
#include "ruk_inode.h"
#include "ruk_stack.h"

namespace {

inline bool bit_is_set(const char* bits, int i) { return ((unsigned char)bits[i >> 3] >> (i & 7)) & 1U; }
inline void bit_set(char* bits, int i) { bits[i >> 3] = (char)((unsigned char)bits[i >> 3] | (1U << (i & 7))); }
inline void bit_clear(char* bits, int i) { bits[i >> 3] = (char)((unsigned char)bits[i >> 3] & ~(1U << (i & 7))); }

// A matrix without stored elements has no element type of its own (its field
// may read as BLOCK whatever it was made as): it takes its partner's.
void pair_types(const hsmx* A, const hsmx* B, int* etA, int* etB) {
  *etA = (int)GET_ELEMENT_TYPE(A->matinfo);
  *etB = (int)GET_ELEMENT_TYPE(B->matinfo);
  if (A->nnz == 0) *etA = *etB;
  if (B->nnz == 0) *etB = *etA;
}

// A tree node of size 0 (not yet known) takes the size; a known one must agree.
bool take_size(inode* node, int size, const char* mismatch) {
  if (node->n == 0) {
    node->n = size;
    return true;
  }
  if (node->n == size) return true;
  zev_printf("%s\n", mismatch);
  return false;
}

// The checks the three kernels share before touching the builder.
bool kernel_inputs_ok(const hsmx* A, const hsmx* B, const hsmxt* C) {
  if (!RUK_CHECK(A != NULL)) return false;
  if (!RUK_CHECK(B != NULL)) return false;
  if (!RUK_CHECK(C != NULL)) return false;
  if (!RUK_CHECK(C->dim == 0)) return false;
  if (!RUK_CHECK(A->n == B->m)) return false;
  if (!RUK_CHECK(C->rowtree->n == A->m)) return false;
  if (!RUK_CHECK(C->coltree->n == B->n)) return false;
  return true;
}

// Sets the bits of the rows already in list i (a builder may be filled by
// several calls).
void mark_list(hsmxt* C, int i) {
  const int* list = C->lists->elem[i];
  for (int p = 0; p < C->lists->size[i]; ++p) bit_set(C->bitmap, list[p]);
}

void unmark_list(hsmxt* C, int i) {
  const int* list = C->lists->elem[i];
  for (int p = 0; p < C->lists->size[i]; ++p) bit_clear(C->bitmap, list[p]);
}

// Appends row to list i of a POINT or BLOCK builder.
bool add_row(hsmxt* C, int i, int row) {
  int r = ruk_int_stacks_push(C->lists, i, row);
  if (!RUK_CHECK(r == 0)) return false;
  C->nnz++;
  C->cnt[row]++;
  bit_set(C->bitmap, row);
  return true;
}

// Element type of the child builders: that of the first element that holds
// anything (B's first, else A's); when every element is empty, B's first
// element's field.
int child_element_type(const hsmx* A, const hsmx* B) {
  for (int k = 0; k < B->nnz; ++k)
    if (B->h[k] != NULL && B->h[k]->nnz > 0) return (int)GET_ELEMENT_TYPE(B->h[k]->matinfo);
  for (int k = 0; k < A->nnz; ++k)
    if (A->h[k] != NULL && A->h[k]->nnz > 0) return (int)GET_ELEMENT_TYPE(A->h[k]->matinfo);
  for (int k = 0; k < B->nnz; ++k)
    if (B->h[k] != NULL) return (int)GET_ELEMENT_TYPE(B->h[k]->matinfo);
  return (int)BLOCK;
}

// HBLOCK: each element (r, i) of the result is one child builder, made on the
// children r and i of the shared trees, that collects the patterns of all
// products A(r, o) B(o, i).
hsmxt* hsmx_gemm_symbolic_hblock(const hsmx* A, const hsmx* B, hsmxt* C) {
  if (!RUK_CHECK(IS_ELEMENT_TYPE_HBLOCK(C->matinfo))) return NULL;
  if (B->nnz == 0) return C;
  if (!RUK_CHECK(C->rowtree->nodes != NULL || A->m == 0)) return NULL;
  if (!RUK_CHECK(C->coltree->nodes != NULL || B->n == 0)) return NULL;
  const int et = child_element_type(A, B);
  if (!RUK_CHECK(et != (int)HSM_ELEMENT_TYPE)) return NULL;

  int* marker = C->marker;
  for (int r = 0; r < A->m; ++r) marker[r] = -1;
  for (int i = 0; i < B->n; ++i) {
    for (int p = 0; p < C->lists->size[i]; ++p) marker[C->lists->elem[i][p]] = p;
    if (B->ptr[i] < B->ptr[i + 1]) {
      const hsmx* first = B->h[B->ptr[i]];
      if (!RUK_CHECK(first != NULL)) return NULL;
      if (!take_size(C->coltree->nodes[i], first->n, "mismatch in number of cols")) return NULL;
    }
    for (int q = B->ptr[i]; q < B->ptr[i + 1]; ++q) {
      const int o = B->idx[q];
      const hsmx* Bo = B->h[q];
      if (!RUK_CHECK(Bo != NULL)) return NULL;
      for (int k = A->ptr[o]; k < A->ptr[o + 1]; ++k) {
        const int row = A->idx[k];
        const hsmx* Ar = A->h[k];
        if (!RUK_CHECK(Ar != NULL)) return NULL;
        // A side of size 0 cannot be told from "not yet known" in the trees:
        // its product has no elements, so it makes no element either.
        if (Ar->m == 0 || Bo->n == 0) continue;
        if (!take_size(C->rowtree->nodes[row], Ar->m, "mismatch in number of rows/cols")) return NULL;
        hsmxt* Ch;
        if (marker[row] == -1) {
          Ch = ruk_hsmxt_new_begin((matinfo_t)et, 0, C->rowtree->nodes[row], C->coltree->nodes[i]);
          if (!RUK_CHECK(Ch)) {
            zev_printf("Failed to allocate memory\n");
            return NULL;
          }
          int r = ruk_int_stacks_push(C->lists, i, row);
          if (!RUK_CHECK(r == 0)) {
            ruk_hsmxt_free_(Ch);
            return NULL;
          }
          r = ruk_hsmxt_stacks_push(C->children, i, Ch);
          if (!RUK_CHECK(r == 0)) {
            ruk_int_stacks_pop(C->lists, i);  // keep lists and children parallel
            ruk_hsmxt_free_(Ch);
            return NULL;
          }
          C->nnz++;
          C->cnt[row]++;
          marker[row] = C->lists->size[i] - 1;
        } else {
          Ch = C->children->elem[i][marker[row]];
        }
        if (!RUK_CHECK_TEXT(ruk_hsmx_gemm_symbolic_(Ar, Bo, Ch) != NULL, "Ch")) return NULL;
      }
    }
    for (int p = 0; p < C->lists->size[i]; ++p) marker[C->lists->elem[i][p]] = -1;
  }
  return C;
}

// D block-diagonal at every level (one element a column, on the diagonal),
// its diagonal blocks square and sized as X's rows (right 0: the product D X)
// or columns (right 1: X D'), X's rows ascending and every size positive:
// the product then has X's pattern and sizes.
bool diagonal_factor_fits(const hsmx* D, const hsmx* X, bool right) {
  const matinfo_t et = GET_ELEMENT_TYPE(D->matinfo);
  if (!ruk_hsmx_only_diagonal(D) || D->n != (right ? X->n : X->m) || X->nnz == 0) return false;
  if (GET_ELEMENT_TYPE(X->matinfo) != et || et == HSM_ELEMENT_TYPE) return false;
  for (int j = 0; j < X->n; ++j)
    for (int q = X->ptr[j]; q < X->ptr[j + 1]; ++q) {
      const int r = X->idx[q], d = right ? j : r;  // D's diagonal element met
      if (q > X->ptr[j] && X->idx[q - 1] >= r) return false;
      if (et == BLOCK) {
        const dns *Dd = D->dd[d], *Xq = X->dd[q];
        if (Dd == NULL || Xq == NULL || Dd->m != Dd->n || (right ? Xq->n : Xq->m) != Dd->m || Xq->m <= 0 ||
            Xq->n <= 0)
          return false;
      } else if (et == HBLOCK) {
        const hsmx *Dd = D->h[d], *Xq = X->h[q];
        if (Dd == NULL || Xq == NULL || Xq->m <= 0 || Xq->n <= 0 || !diagonal_factor_fits(Dd, Xq, right))
          return false;
      }
    }
  return true;
}

// X's pattern and sizes with zero, clean elements, as the builder closes a
// product: its element type the only flag.
hsmx* pattern_copy(const hsmx* X) {
  const matinfo_t et = GET_ELEMENT_TYPE(X->matinfo);
  hsmx* C = ruk_hsmx_new(X->m, X->n, X->nnz, static_cast<int>(et), static_cast<int>(HSM_ELEMENT_ORDER_COLUMN_MAJOR),
                         static_cast<int>(HSM_STORAGE_TYPE_COMPRESSED));
  if (C == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  std::memcpy(C->ptr, X->ptr, (static_cast<std::size_t>(X->n) + 1) * sizeof(int));
  std::memcpy(C->idx, X->idx, static_cast<std::size_t>(X->nnz) * sizeof(int));
  for (int q = 0; q < X->nnz; ++q) {
    if (et == BLOCK && (C->dd[q] = ruk_dns_new(X->dd[q]->m, X->dd[q]->n, NULL, 0)) == NULL) {
      zev_printf("Failed to allocate memory\n");
      return ruk_hsmx_free(C);
    }
    if (et == HBLOCK && (C->h[q] = pattern_copy(X->h[q])) == NULL) return ruk_hsmx_free(C);
  }
  C->matinfo = et;
  return C;
}

}  // namespace

hsmx* ruk_hsmx_gemm_symbolic(const hsmx* A, const hsmx* B, int transA, int transB) {
  if (!RUK_CHECK(A)) return NULL;
  if (!RUK_CHECK(B)) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo))) return NULL;
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(B->matinfo))) return NULL;
  int etA, etB;
  pair_types(A, B, &etA, &etB);
  if (!RUK_CHECK_TEXT(etA == etB, "GET_ELEMENT_TYPE(A->matinfo) == GET_ELEMENT_TYPE(B->matinfo)")) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo))) return NULL;
  if (!RUK_CHECK(etA != (int)HSM_ELEMENT_TYPE)) return NULL;

  // The builder is always filled column by column of the right operand; the
  // cases with B' fill the transpose and close it transposed.
  int rows, cols, trans;
  if (!transA && !transB) {
    if (!RUK_CHECK(A->n == B->m)) return NULL;
    rows = A->m, cols = B->n, trans = 0;
  } else if (transA && !transB) {
    if (!RUK_CHECK(A->m == B->m)) return NULL;
    rows = A->n, cols = B->n, trans = 0;
  } else if (!transA && transB) {
    if (!RUK_CHECK(A->n == B->n)) return NULL;
    rows = B->m, cols = A->m, trans = 1;
  } else {
    if (!RUK_CHECK(A->m == B->n)) return NULL;
    rows = B->m, cols = A->n, trans = 1;
  }

  // A block-diagonal factor keeps the other's pattern: no builder needed.
  if (!transA && !transB && diagonal_factor_fits(A, B, false)) return pattern_copy(B);
  if (!transA && transB && diagonal_factor_fits(B, A, true)) return pattern_copy(A);

  inode* rowtree = ruk_inode_new(rows);
  if (!rowtree) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  inode* coltree = ruk_inode_new(cols);
  if (!coltree) {
    zev_printf("Failed to allocate memory\n");
    ruk_itree_free(rowtree);
    return NULL;
  }
  hsmxt* Ct = ruk_hsmxt_new_begin((matinfo_t)etA, 0, rowtree, coltree);
  if (!RUK_CHECK(Ct)) {
    zev_printf("Failed to allocate memory\n");
    ruk_itree_free(rowtree);
    ruk_itree_free(coltree);
    return NULL;
  }

  hsmx* At = NULL;
  if ((transA && !transB) || (!transA && transB)) {
    At = ruk_hsmx_transpose_sharing(A);  // only its pattern and block sizes are read
    if (!RUK_CHECK(At)) {
      ruk_hsmxt_free(Ct);
      return NULL;
    }
  }
  hsmxt* filled;
  if (!transA && !transB)
    filled = ruk_hsmx_gemm_symbolic_(A, B, Ct);
  else if (transA && !transB)
    filled = ruk_hsmx_gemm_symbolic_(At, B, Ct);
  else if (!transA && transB)
    filled = ruk_hsmx_gemm_symbolic_(B, At, Ct);  // the pattern of B A'
  else
    filled = ruk_hsmx_gemm_symbolic_(B, A, Ct);  // the pattern of B A
  ruk_hsmx_free(At);

  hsmx* C = filled ? ruk_hsmxt_new_end2(Ct, trans, 1) : NULL;
  ruk_hsmxt_free(Ct);
  return C;
}

hsmxt* ruk_hsmx_gemm_symbolic_(const hsmx* A, const hsmx* B, hsmxt* C) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!RUK_CHECK(B != NULL)) return NULL;
  if (!RUK_CHECK(C != NULL)) return NULL;
  int etA, etB;
  pair_types(A, B, &etA, &etB);
  if (!RUK_CHECK(etA == etB)) return NULL;
  if (!RUK_CHECK(A->n == B->m)) return NULL;
  if (!RUK_CHECK(C->rowtree->n == A->m)) return NULL;
  if (!RUK_CHECK(C->coltree->n == B->n)) return NULL;
  if (!RUK_CHECK(C->dim == 0)) return NULL;
  // An empty operand is no product.
  if (A->nnz == 0 || B->nnz == 0) return C;
  switch (etA) {
    case HBLOCK:
      return hsmx_gemm_symbolic_hblock(A, B, C);
    case POINT:
      return ruk_psmx_gemm_symbolic_(A, B, C);
    case BLOCK:
      return ruk_bsmx_gemm_symbolic_(A, B, C);
    default:
      RUK_CHECK(etA != (int)HSM_ELEMENT_TYPE);
      return NULL;
  }
}

hsmxt* ruk_psmx_gemm_symbolic_(const hsmx* A, const hsmx* B, hsmxt* C) {
  if (!kernel_inputs_ok(A, B, C)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(C->matinfo))) return NULL;
  if (!RUK_CHECK(A->nnz == 0 || IS_ELEMENT_TYPE_POINT(A->matinfo))) return NULL;
  if (!RUK_CHECK(B->nnz == 0 || IS_ELEMENT_TYPE_POINT(B->matinfo))) return NULL;
  if (A->m > 0) std::memset(C->bitmap, 0, ((std::size_t)A->m + 7) / 8);
  for (int i = 0; i < B->n; ++i) {
    mark_list(C, i);
    for (int q = B->ptr[i]; q < B->ptr[i + 1]; ++q) {
      const int o = B->idx[q];
      for (int k = A->ptr[o]; k < A->ptr[o + 1]; ++k) {
        const int row = A->idx[k];
        if (!bit_is_set(C->bitmap, row) && !add_row(C, i, row)) return NULL;
      }
    }
    unmark_list(C, i);
  }
  return C;
}

hsmxt* ruk_bsmx_gemm_symbolic_(const hsmx* A, const hsmx* B, hsmxt* C) {
  if (!kernel_inputs_ok(A, B, C)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(C->matinfo))) return NULL;
  if (!RUK_CHECK(A->nnz == 0 || IS_ELEMENT_TYPE_BLOCK(A->matinfo))) return NULL;
  if (!RUK_CHECK(B->nnz == 0 || IS_ELEMENT_TYPE_BLOCK(B->matinfo))) return NULL;
  if (!RUK_CHECK(C->rowtree->nodes != NULL || A->m == 0)) return NULL;
  if (!RUK_CHECK(C->coltree->nodes != NULL || B->n == 0)) return NULL;
  if (A->m > 0) std::memset(C->bitmap, 0, ((std::size_t)A->m + 7) / 8);
  for (int i = 0; i < B->n; ++i) {
    if (B->ptr[i] < B->ptr[i + 1]) {
      const dns* first = B->dd[B->ptr[i]];
      if (!RUK_CHECK(first != NULL)) return NULL;
      if (!take_size(C->coltree->nodes[i], first->n, "mismatch in number of cols")) return NULL;
    }
    mark_list(C, i);
    for (int q = B->ptr[i]; q < B->ptr[i + 1]; ++q) {
      const int o = B->idx[q];
      for (int k = A->ptr[o]; k < A->ptr[o + 1]; ++k) {
        const int row = A->idx[k];
        if (bit_is_set(C->bitmap, row)) continue;
        if (!add_row(C, i, row)) return NULL;
        const dns* Ar = A->dd[k];
        if (!RUK_CHECK(Ar != NULL)) return NULL;
        if (!take_size(C->rowtree->nodes[row], Ar->m, "mismatch in number of rows/cols")) return NULL;
      }
    }
    unmark_list(C, i);
  }
  return C;
}
