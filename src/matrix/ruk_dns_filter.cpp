// Row and column filters of dense blocks: the observed part of a block is
// extracted, written back or added back. Also the masks of missing cells.
#include "ruk_dns.h"
#include "ruk_utils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The kept rows (or columns) of a filter, in the order they are taken.
// With on_stack, lists of a block's size stay on the stack (the gradient's
// gather filters every unit's blocks, and two allocations a block cost more
// than the filter).
struct ruk_kept {
  static constexpr int LOCAL = 16;
  int* idx = nullptr;  // owned, when the list had to be made
  const int* at = nullptr;  // the kept indexes: idx, or the caller's own list
  int n = 0;
  bool on_stack = false;
  int local[LOCAL];
  ruk_kept() = default;
  explicit ruk_kept(bool stack) : on_stack(stack) {}
  ruk_kept(const ruk_kept&) = delete;
  ruk_kept& operator=(const ruk_kept&) = delete;
  ~ruk_kept() {
    if (idx != local) free(idx);
  }
  // room for len indexes; NULL when it cannot be had
  int* room(int len) {
    idx = on_stack && len <= LOCAL ? local : (int*)ruk_malloc((std::size_t)len * sizeof(int));
    return idx;
  }
};

enum { KEPT_OK = 0, KEPT_RANGE = 1, KEPT_MEMORY = 2 };

// keep 1: list names the kept indexes in order; keep 0: it names the dropped
// ones and the others are kept ascending; any other keep selects nothing.
// Every index is range-checked, in both modes.
int ruk_kept_list(const int* list, int nlist, int dim, int keep, bool rows, ruk_kept* out) {
  if (nlist > dim) {
    if (rows)
      zev_printf("Number of rows in drop/keep %d must be less than number of rows %d in matrix\n", nlist, dim);
    else
      zev_printf("Number of cols in drop/keep %d must be less than number of cols %d in matrix\n", nlist, dim);
  }
  if (keep != 0 && keep != 1) return KEPT_OK;
  if (!RUK_CHECK(nlist >= 0 && (list != NULL || nlist == 0))) return KEPT_RANGE;
  for (int k = 0; k < nlist; k++) {
    if (list[k] < 0 || list[k] >= dim) {
      if (rows)
        zev_printf("`rows` %d greater than number of rows of matrix %d\n", list[k], dim);
      else
        zev_printf("`cols` %d greater than number of columns of matrix %d\n", list[k], dim);
      return KEPT_RANGE;
    }
  }
  if (keep == 1) {  // read in place: the gather filters every unit's blocks through here
    out->at = list;
    out->n = nlist;
    return KEPT_OK;
  }
  // a repeated drop index is dropped once
  char small[ruk_kept::LOCAL];
  char* dropped = out->on_stack && dim <= ruk_kept::LOCAL ? small : (char*)ruk_malloc((std::size_t)dim);
  if (dropped == NULL) return KEPT_MEMORY;
  for (int i = 0; i < dim; i++) dropped[i] = 0;
  for (int k = 0; k < nlist; k++) dropped[list[k]] = 1;
  int count = 0;
  for (int i = 0; i < dim; i++) count += dropped[i] == 0;
  if (out->room(count) == NULL) {
    if (dropped != small) free(dropped);
    return KEPT_MEMORY;
  }
  for (int i = 0; i < dim; i++)
    if (dropped[i] == 0) out->idx[out->n++] = i;
  out->at = out->idx;
  if (dropped != small) free(dropped);
  return KEPT_OK;
}

// Both kept lists; prints "Failed to allocate memory" when one cannot be made.
int ruk_kept_lists(const dns* A, const int* rows, int nrows, const int* cols, int ncols, int keep, ruk_kept* kr,
                   ruk_kept* kc) {
  int r = ruk_kept_list(rows, nrows, A->m, keep, true, kr);
  if (r == KEPT_OK) r = ruk_kept_list(cols, ncols, A->n, keep, false, kc);
  if (r == KEPT_MEMORY) zev_printf("Failed to allocate memory\n");
  return r;
}

// The kept counts must be the other matrix's size.
bool ruk_kept_match(const ruk_kept& kr, const ruk_kept& kc, const dns* R, int keep) {
  if (keep != 0 && keep != 1) {
    zev_printf("Number of rows to keep %d do not match number of rows of result matrix %d\n", kr.n, R->m);
    return false;
  }
  if (kr.n != R->m) {
    zev_printf("Number of rows to keep %d do not match number of rows of result matrix %d\n", kr.n, R->m);
    return false;
  }
  if (kc.n != R->n) {
    zev_printf("Number of columns to keep %d do not match number of columns of result matrix %d\n", kc.n, R->n);
    return false;
  }
  return true;
}

}  // namespace

dns* ruk_dns_filter(const dns* A, const int* rows, int nrows, const int* cols, int ncols, int keep) {
  if (!RUK_CHECK(A)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))) return NULL;
  ruk_kept kr, kc;
  if (ruk_kept_lists(A, rows, nrows, cols, ncols, keep, &kr, &kc) != KEPT_OK) return NULL;
  if (kr.n == A->m && kc.n == A->n) return ruk_dns_copy(A);
  dns* B = (dns*)ruk_malloc(sizeof(dns));
  if (B == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  B->d = (double*)ruk_malloc((std::size_t)kr.n * (std::size_t)kc.n * sizeof(double));
  if (B->d == NULL) {
    zev_printf("Failed to allocate double vector for dense matrix\n");
    free(B);
    return NULL;
  }
  B->matinfo = A->matinfo | HSM_WRITTEN;
  B->m = kr.n;
  B->n = kc.n;
  for (int l = 0; l < kc.n; l++)
    for (int k = 0; k < kr.n; k++) B->d[k + l * B->m] = A->d[kr.at[k] + kc.at[l] * A->m];
  return B;
}

int ruk_dns_filter_update_masked(const dns* src, dns* dest, const int* mask, const int* rows, int nrows,
                                 const int* cols, int ncols, int keep) {
  if (!RUK_CHECK(src)) return RUK_ERROR;
  if (!RUK_CHECK(dest)) return RUK_ERROR;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR(src->matinfo))) return RUK_ERROR;
  ruk_kept kr, kc;
  if (ruk_kept_lists(src, rows, nrows, cols, ncols, keep, &kr, &kc) != KEPT_OK) return RUK_ERROR;
  if (!ruk_kept_match(kr, kc, dest, keep)) return RUK_DIM_MISMATCH;
  for (int l = 0; l < kc.n; l++) {
    for (int k = 0; k < kr.n; k++) {
      const int s = kr.at[k] + kc.at[l] * src->m;
      if (mask == NULL || mask[s] != 0) dest->d[k + l * dest->m] = src->d[s];
    }
  }
  return 0;
}

int ruk_dns_beqbpa_filter_lists(const dns* A, dns* B, const int* mask, const int* rows, int nrows, const int* cols,
                                int ncols, int keep) {
  if (!RUK_CHECK(B)) return RUK_ERROR;
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo))) return RUK_ERROR;
  ruk_kept kr(true), kc(true);
  if (ruk_kept_lists(B, rows, nrows, cols, ncols, keep, &kr, &kc) != KEPT_OK) return RUK_ERROR;
  if (!ruk_kept_match(kr, kc, A, keep)) return RUK_DIM_MISMATCH;
  ruk_dns_beqbpa_kept_lists(A, B, mask, kr.at, kr.n, kc.at, kc.n);
  return 0;
}

void ruk_dns_beqbpa_kept_lists(const dns* A, dns* B, const int* mask, const int* rows, int nrows, const int* cols,
                               int ncols) {
  for (int l = 0; l < ncols; l++) {
    for (int k = 0; k < nrows; k++) {
      const int b = rows[k] + cols[l] * B->m;
      if (mask == NULL || mask[b] != 0) B->d[b] += A->d[k + l * A->m];
    }
  }
}

int ruk_imat_scatter_block(imat* big, const imat* small, const int* rows, const int* cols) {
  if (big == NULL || small == NULL || rows == NULL || cols == NULL) {
    zev_printf("Inputs are NULL\n");
    return 1;
  }
  const int m1 = small->m, n1 = small->n, m2 = big->m, n2 = big->n;
  if (!RUK_CHECK(m1 <= m2)) return 1;
  if (!RUK_CHECK(n1 <= n2)) return 1;
  for (int j = 0; j < n1; j++) {
    const int c = cols[j];
    if (c < 0 || c >= n2) {
      zev_printf("Column idx greater than the number of columns\n");
      return 1;
    }
    for (int i = 0; i < m1; i++) {
      const int r = rows[i];
      if (r < 0 || r >= m2) {
        zev_printf("Row idx greater than the number of row\n");
        return 1;
      }
      big->vals[r + c * m2] = small->vals[i + j * m1];
    }
  }
  return 0;
}

dns* ruk_dns_zero_mask(dns* A, const int* mask, double p) {
  if (!RUK_CHECK(A)) return NULL;
  const int len = A->m * A->n;
  if (len == 0) return A;
  int* drawn = NULL;
  if (mask == NULL) {
    drawn = ruk_rbinom01(len, (int)p);
    if (drawn == NULL) return NULL;
    mask = drawn;
  }
  for (int k = 0; k < len; k++)
    if (mask[k] != 0) A->d[k] = 0.0;
  free(drawn);
  return A;
}

char** ruk_dns_row_missing_bits(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  const int m = A->m, n = A->n;
  char** bits = (char**)ruk_calloc((std::size_t)m, sizeof(char*));
  if (bits == NULL) return NULL;
  for (int i = 0; i < m; i++) {
    bits[i] = (char*)ruk_calloc((std::size_t)(n + 7) / 8, 1);
    if (bits[i] == NULL) {
      for (int k = 0; k < i; k++) free(bits[k]);
      free(bits);
      return NULL;
    }
    for (int j = 0; j < n; j++)
      if (std::isnan(A->d[i + j * m])) bits[i][j / 8] |= (char)(1 << (j % 8));
  }
  return bits;
}
