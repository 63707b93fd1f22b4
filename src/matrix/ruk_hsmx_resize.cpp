// Resizing the index and element arrays of a hierarchical matrix while its
// pattern is being built; ptr stays the caller's to maintain.
#include <cstdlib>

#include "ruk_hsmx.h"
#include "ruk_utils.h"

int ruk_hsmx_resize(hsmx* A, int nnz) {
  if (!RUK_CHECK(A != NULL)) return RUK_ERROR;
  if (!RUK_CHECK(nnz >= 0)) return RUK_ERROR;
  // Borrowed values would be moved under their owner's feet.
  if (!RUK_CHECK((A->matinfo & HSM_OWNERSHIP_OTHER) == 0)) return RUK_ERROR;
  const int old = A->nnz;
  const matinfo_t type = GET_ELEMENT_TYPE(A->matinfo);
  if (nnz == 0) {  // never realloc to 0 bytes: release and keep a valid empty record
    std::free(A->idx);
    A->idx = NULL;
    if (type == POINT) std::free(A->d);
    if (type == BLOCK) std::free(A->dd);
    if (type == HBLOCK) std::free(A->h);
    A->d = NULL;
    A->nnz = 0;
    return RUK_SUCCESS;
  }
  // After a failure every array still holds at least min(old, nnz) entries.
  const int kept = old < nnz ? old : nnz;
  const std::size_t n = static_cast<std::size_t>(nnz);
  {
    int* t = static_cast<int*>(ruk_realloc(A->idx, sizeof(int) * n));
    if (!RUK_CHECK(t)) {
      A->nnz = kept;
      return RUK_ERROR;
    }
    A->idx = t;
    for (int k = old; k < nnz; ++k) A->idx[k] = 0;
  }
  if (type == POINT) {
    double* t = A->d != NULL ? ruk_dvec_realloc(A->d, old, nnz)
                             : static_cast<double*>(ruk_calloc(n, sizeof(double)));
    if (!RUK_CHECK(t)) {
      A->nnz = kept;
      return RUK_ERROR;
    }
    A->d = t;
  } else if (type == BLOCK) {
    dns** tdns = static_cast<dns**>(ruk_realloc(A->dd, sizeof(dns*) * n));
    if (!RUK_CHECK(tdns)) {
      A->nnz = kept;
      return RUK_ERROR;
    }
    A->dd = tdns;
    for (int k = old; k < nnz; ++k) A->dd[k] = NULL;
  } else if (type == HBLOCK) {
    hsmx** th = static_cast<hsmx**>(ruk_realloc(A->h, sizeof(hsmx*) * n));
    if (!RUK_CHECK(th)) {
      A->nnz = kept;
      return RUK_ERROR;
    }
    A->h = th;
    for (int k = old; k < nnz; ++k) A->h[k] = NULL;
  }
  A->nnz = nnz;
  return RUK_SUCCESS;
}
