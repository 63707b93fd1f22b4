// Creating a hierarchical sparse matrix around arrays the caller already
// holds: ptr and idx are copied, a given element array is adopted.
#include <cstdlib>
#include <cstring>

#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

hsmx* ruk_hsmx_new2(int m, int n, int nnz, const int* idx, const int* ptr, double* d, dns** dd, hsmx** h,
                    int element_type, int element_order, int storage) {
  const bool given = d != NULL || dd != NULL || h != NULL;
  // With an element array given, only ptr and idx are allocated here.
  hsmx* A = ruk_hsmx_new(m, n, nnz, given ? static_cast<int>(HSM_ELEMENT_TYPE) : element_type, element_order,
                         storage);
  if (A == NULL) return NULL;

  const int plen = ruk_hsmx_ptr_length(A->matinfo, m, n, nnz);
  if (ptr != NULL && plen > 0) std::memcpy(A->ptr, ptr, sizeof(int) * static_cast<std::size_t>(plen));
  if (nnz == 0) {
    // The record was handed a pointer array it has no use for: it was
    // adopted, so it is released now rather than leaked.
    if (d == NULL) std::free(dd != NULL ? static_cast<void*>(dd) : static_cast<void*>(h));
    return A;
  }
  if (idx != NULL) std::memcpy(A->idx, idx, sizeof(int) * static_cast<std::size_t>(nnz));

  if (d != NULL) {
    A->d = d;
    A->matinfo |= POINT | HSM_OWNERSHIP_OTHER;
  } else if (dd != NULL) {
    A->dd = dd;
    A->matinfo |= BLOCK | HSM_OWNERSHIP_OTHER;
  } else if (h != NULL) {
    A->h = h;
    A->matinfo |= HBLOCK | HSM_OWNERSHIP_OTHER;
  }
  return A;
}
