// Deep copies of hierarchical sparse matrices. A copy owns everything it
// holds, at every depth.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

// The record, ptr and idx of a copy of A, flags as A's less those in clear;
// elements are left to the caller. NULL (all freed) on failure.
hsmx* ruk_hsmx_copy_frame(const hsmx* A, matinfo_t clear) {
  // Only compressed and triplet storage pass; any other storage returns null before anything is
  // allocated.
  if (!RUK_CHECK(A != NULL)) return NULL;
  const matinfo_t st = A->matinfo & HSM_STORAGE_MASK;
  if (!RUK_CHECK(st == HSM_STORAGE_TYPE_COMPRESSED || st == HSM_STORAGE_TYPE_TRIPLET)) return NULL;

  // The record starts zeroed, so B's idx and element arrays stay null until filled, and each
  // failure path below can hand B to ruk_hsmx_free as it stands.
  hsmx* B = static_cast<hsmx*>(ruk_calloc(1, sizeof(hsmx)));
  if (B == NULL) {
    zev_puts("Failed to allocate memory to hsmx");
    return NULL;
  }
  // ruk_hsmx_copy passes HSM_OWNERSHIP_OTHER here, so the copy's own level is marked as owning its
  // arrays.
  B->matinfo = A->matinfo & ~clear;
  B->m = A->m;
  B->n = A->n;
  // The ptr length depends on storage type, element order and sizes; a negative length means the
  // combination is not handled.
  const int plen = ruk_hsmx_ptr_length(A->matinfo, A->m, A->n, A->nnz);
  if (plen < 0) {
    zev_puts("Unhandled Storage type or element order");
    return ruk_hsmx_free(B);
  }
  // A null ptr in A stays null in B.
  if (A->ptr != NULL) {
    B->ptr = static_cast<int*>(ruk_malloc(sizeof(int) * static_cast<std::size_t>(plen)));
    if (B->ptr == NULL) {
      zev_puts("Failed to allocate memory for B->ptr");
      return ruk_hsmx_free(B);
    }
    std::memcpy(B->ptr, A->ptr, sizeof(int) * static_cast<std::size_t>(plen));
  }
  // An empty matrix comes back with ptr only, idx null and nnz 0; ruk_hsmx_copy then returns it
  // without element arrays.
  if (A->nnz == 0) return B;

  const std::size_t nnz = static_cast<std::size_t>(A->nnz);
  B->idx = static_cast<int*>(ruk_malloc(sizeof(int) * nnz));
  if (B->idx == NULL) {
    zev_puts("Failed to allocate memory for B->idx");
    return ruk_hsmx_free(B);
  }
  std::memcpy(B->idx, A->idx, sizeof(int) * nnz);
  // nnz is set only after idx is copied, so a failed idx allocation leaves a frame with nnz 0.
  B->nnz = A->nnz;
  return B;
}

hsmx* ruk_hsmx_copy(const hsmx* A) {
  hsmx* B = ruk_hsmx_copy_frame(A, HSM_OWNERSHIP_OTHER);
  if (B == NULL || B->nnz == 0) return B;
  const std::size_t nnz = static_cast<std::size_t>(B->nnz);

  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case HBLOCK:
      // Zeroed slots let null elements of A stay null in B and leave the rest null if a deeper
      // copy fails midway.
      B->h = static_cast<hsmx**>(ruk_calloc(nnz, sizeof(hsmx*)));
      if (B->h == NULL) {
        zev_puts("Failed to allocate memory for B->h");
        return ruk_hsmx_free(B);
      }
      for (std::size_t k = 0; k < nnz; ++k) {
        if (A->h[k] == NULL) continue;
        // The recursion makes every sub-matrix a copy of its own.
        B->h[k] = ruk_hsmx_copy(A->h[k]);
        if (B->h[k] == NULL) return ruk_hsmx_free(B);
      }
      break;
    case POINT:
      B->d = static_cast<double*>(ruk_malloc(sizeof(double) * nnz));
      if (B->d == NULL) {
        zev_puts("Failed to allocate memory for B->d");
        return ruk_hsmx_free(B);
      }
      std::memcpy(B->d, A->d, sizeof(double) * nnz);
      break;
    case BLOCK:
      B->dd = static_cast<dns**>(ruk_calloc(nnz, sizeof(dns*)));
      if (B->dd == NULL) {
        zev_puts("Failed to allocate memory for B->dd");
        return ruk_hsmx_free(B);
      }
      for (std::size_t k = 0; k < nnz; ++k) {
        if (A->dd[k] == NULL) continue;
        // A null block in A stays null; any other is copied whole by ruk_dns_copy.
        B->dd[k] = ruk_dns_copy(A->dd[k]);
        if (B->dd[k] == NULL) return ruk_hsmx_free(B);
      }
      break;
    // Other element types get only the frame.
    default:
      break;
  }
  return B;
}
