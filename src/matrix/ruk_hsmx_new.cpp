// Creating and freeing hierarchical sparse matrices. A record owns its
// arrays and, unless HSM_OWNERSHIP_OTHER is set, every element.
#include <cstdio>
#include <cstdlib>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"

// Only the storage bits and the row-major bit of matinfo are set here; the element type is added
// at the end, once its array exists, so a record with nnz 0 or an unknown type has type 0.
hsmx* ruk_hsmx_new(int m, int n, int nnz, int element_type, int element_order, int storage) {
  if (!RUK_CHECK(m >= 0 && n >= 0 && nnz >= 0)) return NULL;
  hsmx* A = static_cast<hsmx*>(ruk_calloc(1, sizeof(hsmx)));
  if (A == NULL) {
    zev_puts("Failed to allocate memory for A");
    return NULL;
  }
  A->m = m;
  A->n = n;
  A->matinfo = (static_cast<matinfo_t>(storage) & HSM_STORAGE_MASK) |
               (static_cast<matinfo_t>(element_order) & HSM_ELEMENT_ORDER_ROW_MAJOR);
  // For an unknown storage form the length is -1 and ptr stays NULL.
  const int plen = ruk_hsmx_ptr_length(A->matinfo, m, n, nnz);
  if (plen >= 0) {
    A->ptr = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(plen), sizeof(int)));
    if (A->ptr == NULL) {
      zev_puts("Failed to allocate memory for vector A->ptr");
      std::free(A);
      return NULL;
    }
  }
  // With nnz 0 there is no idx and no element array, and the record's nnz stays 0 from calloc.
  if (nnz == 0) return A;

  A->nnz = nnz;
  A->idx = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(nnz), sizeof(int)));
  if (A->idx == NULL) {
    zev_puts("Failed to allocate memory for A->idx");
    // ruk_hsmx_free releases what has been allocated so far.
    return ruk_hsmx_free(A);
  }
  const matinfo_t type = static_cast<matinfo_t>(element_type);
  if (type == HBLOCK) {
    A->h = static_cast<hsmx**>(ruk_calloc(static_cast<std::size_t>(nnz), sizeof(hsmx*)));
    if (A->h == NULL) {
      zev_puts("Failed to allocate memory for A->h");
      return ruk_hsmx_free(A);
    }
  } else if (type == POINT) {
    A->d = static_cast<double*>(ruk_calloc(static_cast<std::size_t>(nnz), sizeof(double)));
    if (A->d == NULL) {
      zev_puts("Failed to allocate memory for A->d");
      return ruk_hsmx_free(A);
    }
  } else if (type == BLOCK) {
    A->dd = static_cast<dns**>(ruk_calloc(static_cast<std::size_t>(nnz), sizeof(dns*)));
    if (A->dd == NULL) {
      zev_puts("Failed to allocate memory for A->dd");
      return ruk_hsmx_free(A);
    }
  } else {
    return A;  // unknown element type: no element array, type field 0
  }
  A->matinfo |= type;
  return A;
}

// Element arrays are always freed with the record, but the values of a POINT record and the
// elements of a BLOCK or HBLOCK record are freed only when the record owns them. A record of type
// 0 has no element array. Returns NULL so callers can write A = ruk_hsmx_free(A).
hsmx* ruk_hsmx_free(hsmx* A) {
  if (A == NULL) return NULL;
  const bool owns = (A->matinfo & HSM_OWNERSHIP_OTHER) == 0;
  switch (GET_ELEMENT_TYPE(A->matinfo)) {
    case POINT:
      if (owns) std::free(A->d);
      break;
    case BLOCK:
      if (owns && A->dd != NULL)
        for (int k = 0; k < A->nnz; ++k) ruk_dns_free(A->dd[k]);
      std::free(A->dd);
      break;
    case HBLOCK:
      if (owns && A->h != NULL)
        for (int k = 0; k < A->nnz; ++k) ruk_hsmx_free(A->h[k]);
      std::free(A->h);
      break;
    default:
      break;
  }
  std::free(A->idx);
  std::free(A->ptr);
  std::free(A);
  return NULL;
}
