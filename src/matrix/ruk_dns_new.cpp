// Constructors, copies and destructors of the dense double, int and string
// matrices. A constructor handed an array adopts it; on failure the array
// stays the caller's.
#include "ruk_dns.h"
#include "ruk_utils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Negative sizes and element counts past int range are refused, so that
// i + j*m never overflows in the kernels.
static bool ruk_dims_ok(int m, int n) {
  if (!RUK_CHECK(m >= 0 && n >= 0)) return false;
  return RUK_CHECK_TEXT((long long)m * n <= INT_MAX, "m * n <= INT_MAX");
}

static std::size_t ruk_cells(int m, int n) { return (std::size_t)m * (std::size_t)n; }

// One shape for the three constructors: the record adopts the array it is
// handed, or gets a zeroed one; the messages name the constructor and field.
template <class Rec, class Elem>
static Rec* ruk_mat_new(int m, int n, Elem* data, Elem* Rec::*field, int matinfo, const char* fn,
                        const char* fname) {
  if (!ruk_dims_ok(m, n)) return NULL;
  Rec* B = (Rec*)ruk_malloc(sizeof(Rec));
  if (B == NULL) {
    zev_printf("Failed to allocate memory to dense matrix\n");
    return NULL;
  }
  B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  B->m = m;
  B->n = n;
  B->*field = data;
  if (data == NULL) {
    B->*field = (Elem*)ruk_calloc(ruk_cells(m, n), sizeof(Elem));
    if (B->*field == NULL) {
      zev_printf("IN: %s\n", fn);
      zev_printf("B->%s, not allocated\n", fname);
      free(B);
      return NULL;
    }
  }
  return B;
}

dns* ruk_dns_new(int m, int n, double* d, int matinfo) {
  return ruk_mat_new(m, n, d, &dns::d, matinfo, "ruk_dns_new", "d");
}

dns* ruk_dns_new_copy(int m, int n, const double* d, int matinfo) {
  if (!RUK_CHECK(d)) return NULL;
  if (!ruk_dims_ok(m, n)) return NULL;
  dns* B = (dns*)ruk_malloc(sizeof(dns));
  if (B == NULL) {
    zev_printf("Failed to allocate memory to dense matrix\n");
    return NULL;
  }
  B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  B->m = m;
  B->n = n;
  B->d = (double*)ruk_malloc(ruk_cells(m, n) * sizeof(double));
  if (B->d == NULL) {
    zev_printf("IN: ruk_dns_new\n");
    zev_printf("B->d, not allocated\n");
    free(B);
    return NULL;
  }
  if (ruk_cells(m, n) > 0) std::memcpy(B->d, d, ruk_cells(m, n) * sizeof(double));
  return B;
}

dns* ruk_dns_copy(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  dns* B = (dns*)ruk_malloc(sizeof(dns));
  if (!RUK_CHECK(B)) {
    zev_printf("Failed to allocate dense matrix\n");
    return NULL;
  }
  B->d = (double*)ruk_malloc(ruk_cells(A->m, A->n) * sizeof(double));
  if (!RUK_CHECK(B->d)) {
    zev_printf("Failed to allocate double vector for dense matrix\n");
    free(B);
    return NULL;
  }
  B->matinfo = A->matinfo | HSM_WRITTEN;
  B->m = A->m;
  B->n = A->n;
  if (ruk_cells(A->m, A->n) > 0) std::memcpy(B->d, A->d, ruk_cells(A->m, A->n) * sizeof(double));
  return B;
}

dns* ruk_dns_copy_structure(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  dns* B = (dns*)ruk_malloc(sizeof(dns));
  if (!RUK_CHECK(B)) {
    zev_printf("IN: ruk_dns_copy_structure\n");
    zev_printf("Failed to allocate dense matrix\n");
    return NULL;
  }
  B->d = (double*)ruk_calloc(ruk_cells(A->m, A->n), sizeof(double));
  if (B->d == NULL) {
    zev_printf("Failed to allocate double vector for dense matrix\n");
    free(B);
    return NULL;
  }
  B->matinfo = A->matinfo & ~HSM_WRITTEN;
  B->m = A->m;
  B->n = A->n;
  return B;
}

dns* ruk_dns_transpose(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  const int m = A->m, n = A->n;
  double* d = (double*)ruk_malloc(ruk_cells(m, n) * sizeof(double));
  if (d == NULL) {
    zev_printf("Failed to allocate memory for d of type double\n");
    return NULL;
  }
  // inc[i]: next position of B's column i, which receives A's row i
  int* inc = (int*)ruk_malloc((std::size_t)m * sizeof(int));
  if (inc == NULL) {
    zev_printf("Failed to allocate memory for inc of type int\n");
    free(d);
    return NULL;
  }
  dns* B = (dns*)ruk_malloc(sizeof(dns));
  if (B == NULL) {
    zev_printf("Failed to allocate memory for B of type dns\n");
    free(inc);
    free(d);
    return NULL;
  }
  for (int i = 0; i < m; i++) inc[i] = i * n;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < m; i++) d[inc[i]++] = A->d[i + j * m];
  free(inc);
  B->matinfo = A->matinfo;
  B->m = n;
  B->n = m;
  B->d = d;
  return B;
}

dns* ruk_dns_free(dns* A) {
  if (A == NULL) return NULL;
  free(A->d);
  free(A);
  return NULL;
}

imat* ruk_imat_new(int m, int n, int* vals, int matinfo) {
  return ruk_mat_new(m, n, vals, &imat::vals, matinfo, "ruk_imat_new", "vals");
}

imat* ruk_imat_free(imat* A) {
  if (A == NULL) return NULL;
  free(A->vals);
  free(A);
  return NULL;
}

cmat* ruk_cmat_new(int m, int n, char** strings, int matinfo) {
  return ruk_mat_new(m, n, strings, &cmat::strings, matinfo, "ruk_cmat_new", "strings");
}

cmat* ruk_cmat_new_copy(int m, int n, char** strings, int matinfo) {
  if (!ruk_dims_ok(m, n)) return NULL;
  cmat* B = (cmat*)ruk_malloc(sizeof(cmat));
  if (B == NULL) {
    zev_printf("Failed to allocate memory to dense matrix\n");
    return NULL;
  }
  B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  B->m = m;
  B->n = n;
  B->strings = str_arr_copy(strings, m * n);
  if (B->strings == NULL) {
    free(B);
    return NULL;
  }
  return B;
}

cmat* ruk_cmat_free(cmat* A) {
  if (A == NULL) return NULL;
  ruk_str_arr_free(A->strings, A->m * A->n);
  free(A);
  return NULL;
}

void ruk_dns_free_ptr(dns** A) {
  if (A == NULL || *A == NULL) return;
  *A = ruk_dns_free(*A);
}

void ruk_imat_free_ptr(imat** A) {
  if (A == NULL || *A == NULL) return;
  *A = ruk_imat_free(*A);
}
