// Inverse of the matrix a block-diagonal Cholesky factor factors: every dense
// block replaced by the inverse of its own product. A failure names the
// failing block by its index path, innermost first.
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"

hsmx* ruk_hsmx_diag_inverse(const hsmx* C, hsmx* R, int uplo) {
  if (!RUK_CHECK(C != NULL)) return NULL;
  // Only a matrix flagged triangular is accepted, as ruk_hsmx_chol_blockdiag leaves its factor.
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(C->matinfo))) return NULL;
  // made records whether R is allocated here, so only such an R is freed on failure.
  const bool made = R == NULL;
  int r = 0;
  if (made) {
    R = ruk_hsmx_copy(C);
    r = R == NULL;
  } else {
    // A given R must match C's structure; it then holds C's values and is inverted in place.
    r = ruk_hsmx_copy_values(R, C);
  }
  if (!RUK_CHECK(!r)) return NULL;
  // info starts at 1, so POINT and unknown element types count as failures.
  int info = 1;
  switch (GET_ELEMENT_TYPE(R->matinfo)) {
    case BLOCK:
      info = ruk_hsmx_diag_inverse_blocks(R, uplo);
      break;
    case HBLOCK:
      info = ruk_hsmx_diag_inverse_(R, uplo);
      break;
    case POINT:
      zev_puts("Not yet implemented");
      break;
    default:
      break;
  }
  if (!RUK_CHECK(!info)) {
    zev_puts("Problem with inverse");
    if (made) ruk_hsmx_free(R);
    return NULL;
  }
  return R;
}

// Every element of a block-diagonal level sits on the diagonal.
static bool block_diagonal(const hsmx* A) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(A->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return false;
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k)
      if (!RUK_CHECK(A->idx[k] == j)) return false;
  return true;
}

int ruk_hsmx_diag_inverse_(hsmx* R, int uplo) {
  if (!RUK_CHECK(R != NULL)) return -1;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(R->matinfo))) return -1;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_HBLOCK(R->matinfo))) return -1;
  // An empty level counts as a failure (1), not as done.
  if (R->nnz == 0) return 1;
  if (!block_diagonal(R)) return -1;
  for (int k = 0; k < R->nnz; ++k) {
    hsmx* E = R->h[k];
    int info = 1;
    // A null element or one of any other type keeps info at 1.
    if (E != NULL && IS_ELEMENT_TYPE_BLOCK(E->matinfo))
      info = ruk_hsmx_diag_inverse_blocks(E, uplo);
    else if (E != NULL && IS_ELEMENT_TYPE_HBLOCK(E->matinfo))
      info = ruk_hsmx_diag_inverse_(E, uplo);
    if (info != 0) {
      // Each level prints its own index after the level below printed its, so block 3 of element 2
      // prints "3_ " and then "2_".
      zev_printf("%d_ \n", k);
      return info;
    }
  }
  return 0;
}

int ruk_hsmx_diag_inverse_blocks(hsmx* C, int uplo) {
  if (!RUK_CHECK(C != NULL)) return -1;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(C->matinfo))) return -1;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_BLOCK(C->matinfo))) return -1;
  if (C->nnz == 0) return 1;
  if (!block_diagonal(C)) return -1;
  for (int k = 0; k < C->nnz; ++k) {
    // Each dense block is replaced in place by the inverse from ruk_dns_dpotri, uplo naming the
    // triangle holding its factor; a null block fails with 1.
    const int info = C->dd[k] == NULL ? 1 : ruk_dns_dpotri(C->dd[k], uplo);
    if (info != 0) {
      zev_printf("%d_ ", k);
      return info;
    }
  }
  return 0;
}
