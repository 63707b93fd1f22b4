// Copies of a hierarchical sparse matrix's pattern with zero values. The
// source's blocks are left clean: from here on their values count as zero
// wherever the clean/written rule applies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

hsmx* ruk_hsmx_copy_structure(hsmx* A) {
  // HSM_WRITTEN is cleared as well, so each level of the copy starts clean; the recursion below
  // does the same for every HBLOCK element.
  hsmx* B = ruk_hsmx_copy_frame(A, HSM_WRITTEN | HSM_OWNERSHIP_OTHER);
  if (B == NULL || B->nnz == 0) return B;
  const std::size_t nnz = static_cast<std::size_t>(B->nnz);

  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case HBLOCK:
      B->h = static_cast<hsmx**>(ruk_calloc(nnz, sizeof(hsmx*)));
      if (B->h == NULL) {
        zev_puts("Failed to allocate memory for B->h");
        return ruk_hsmx_free(B);
      }
      for (std::size_t k = 0; k < nnz; ++k) {
        if (A->h[k] == NULL) continue;
        B->h[k] = ruk_hsmx_copy_structure(A->h[k]);
        if (B->h[k] == NULL) return ruk_hsmx_free(B);
      }
      break;
    case POINT:
      // The zeroed allocation gives POINT elements their zero values.
      B->d = static_cast<double*>(ruk_calloc(nnz, sizeof(double)));
      if (B->d == NULL) {
        zev_puts("Failed to allocate or reallocate memory for B->d");
        return ruk_hsmx_free(B);
      }
      break;
    case BLOCK:
      B->dd = static_cast<dns**>(ruk_calloc(nnz, sizeof(dns*)));
      if (B->dd == NULL) {
        zev_puts("Failed to allocate memory for B->dd");
        return ruk_hsmx_free(B);
      }
      for (std::size_t k = 0; k < nnz; ++k) {
        dns* a = A->dd[k];
        if (a == NULL) continue;
        // A new block with A's block sizes and flags and no source data.
        B->dd[k] = ruk_dns_new(a->m, a->n, NULL, static_cast<int>(a->matinfo));
        if (B->dd[k] == NULL) {
          zev_puts("Failed to allocate memory for B->dd->d");
          return ruk_hsmx_free(B);
        }
        // The source block is marked clean only after its copy exists; since this runs at every
        // BLOCK level reached by the recursion, every dense block of A ends clean, which is why A
        // is not const.
        a->matinfo &= ~HSM_WRITTEN;
      }
      break;
    default:
      break;
  }
  return B;
}
