// Value copies and sums of dense blocks under the clean/written rule, and the
// block I - B with its refresh.
#include "ruk_dns.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The cell count is formed in size_t so that m * n cannot overflow int.
static std::size_t ruk_cells(const dns* A) { return (std::size_t)A->m * (std::size_t)A->n; }

// Clearing the WRITTEN bit marks B as clean, so the next accumulating sum overwrites B instead of
// adding to it. The zero argument additionally zeroes the values.
void ruk_dns_clean(dns* A, int zero) {
  if (A == NULL) return;
  A->matinfo &= ~HSM_WRITTEN;
  if (zero != 0 && ruk_cells(A) > 0) std::memset(A->d, 0, ruk_cells(A) * sizeof(double));
}

int ruk_dns_same_structure(const dns* A, const dns* B) {
  if (!RUK_CHECK(A != NULL)) return 0;
  if (!RUK_CHECK(B != NULL)) return 0;
  if (!RUK_CHECK(A->d != NULL)) return 0;
  if (!RUK_CHECK(B->d != NULL)) return 0;
  if (A->m != B->m) {
    zev_printf("Number of rows of the two matrices do not match\n");
    return 0;
  }
  if (A->n != B->n) {
    zev_printf("Number of cols of the two matrices do not match\n");
    return 0;
  }
  // Only the row-major bit is compared, so two matrices that both lack it count as having the same
  // order.
  if ((A->matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR) != (B->matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR)) {
    zev_printf("Storage order of the two matrices do not match\n");
    return 0;
  }
  return 1;
}

// Returns RUK_ERROR for a missing destination, 1 for a structure mismatch and 0 after copying;
// memmove also allows to and from to be the same matrix.
int ruk_dns_copy_value(dns* to, const dns* from) {
  if (!RUK_CHECK_TEXT(to != NULL && to->d != NULL, "to->d")) return RUK_ERROR;
  if (!ruk_dns_same_structure(from, to)) return 1;
  if (ruk_cells(to) > 0) std::memmove(to->d, from->d, ruk_cells(to) * sizeof(double));
  to->matinfo |= HSM_WRITTEN;
  return 0;
}

int ruk_dns_copy_value2(dns* B, const dns* A, int mode) {
  int r = ruk_dns_same_structure(A, B);
  // A mismatch is reported through the check and answered with 1.
  if (!RUK_CHECK(r==1)) return 1;
  const std::size_t len = ruk_cells(B);
  // Mode 0 copies A into B; mode 1 stores the negated values.
  if (mode == 0) {
    if (len > 0) std::memmove(B->d, A->d, len * sizeof(double));
  } else if (mode == 1) {
    for (std::size_t k = 0; k < len; k++) B->d[k] = -A->d[k];
  }
  B->matinfo |= HSM_WRITTEN;
  return 0;
}

// Sets C to A + B in mode 0 or to A - B in mode 1; all three matrices must share dimensions, and
// storage order is not compared. Each cell is read before it is written at the same index, so C
// may be A or B.
int ruk_dns_ceqapb_numeric(const dns* A, const dns* B, dns* C, int mode) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(B)) return RUK_ERROR;
  if (!RUK_CHECK(C)) return RUK_ERROR;
  if (A->m != B->m || A->n != B->n || A->m != C->m || A->n != C->n) {
    zev_printf("Dense matrix dimensions do not match\n");
    return RUK_ERROR;
  }
  const std::size_t len = ruk_cells(C);
  if (mode == 0) {
    for (std::size_t k = 0; k < len; k++) C->d[k] = A->d[k] + B->d[k];
  } else if (mode == 1) {
    for (std::size_t k = 0; k < len; k++) C->d[k] = A->d[k] - B->d[k];
  }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}

// A clean B holds nothing meaningful: it is overwritten, not added to.
int ruk_dns_beqbpa_numeric(const dns* A, dns* B, int mode) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!RUK_CHECK(B)) return RUK_ERROR;
  if (!RUK_CHECK(A->m == B->m) || !RUK_CHECK(A->n == B->n)) {
    zev_printf("Dense matrix dimensions do not match\n");
    return RUK_ERROR;
  }
  const std::size_t len = ruk_cells(B);
  // For example, with A = [2] in mode 1, a clean B becomes [-2], while a written B holding [5]
  // becomes [3]. Either way B ends up written, so later calls accumulate.
  const bool clean = IS_ELEMENT_CLEAN(B->matinfo);
  if (mode == 0) {
    if (clean) {
      for (std::size_t k = 0; k < len; k++) B->d[k] = A->d[k];
    } else {
      for (std::size_t k = 0; k < len; k++) B->d[k] += A->d[k];
    }
  } else if (mode == 1) {
    if (clean) {
      for (std::size_t k = 0; k < len; k++) B->d[k] = -A->d[k];
    } else {
      for (std::size_t k = 0; k < len; k++) B->d[k] -= A->d[k];
    }
  }
  B->matinfo |= HSM_WRITTEN;
  return 0;
}

// -0.0 is refused too: every bit of the diagonal must be zero.
static bool ruk_bits_zero(double x) {
  std::uint64_t bits;
  // Copying the bytes into an integer inspects the bit pattern without type-punning through a
  // pointer.
  std::memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

// Builds C = I - B for a square, triangular B with a zero diagonal. The negated strict triangle on
// the side chosen by UPPER is copied, and the other triangle is never written. For an upper 2 x 2
// B with cell (0,1) = 0.3, C = [[1, -0.3], [0, 1]].
dns* ruk_dns_imb(const dns* B) {
  if (!RUK_CHECK(B)) return NULL;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(B->matinfo))) return NULL;
  if (!RUK_CHECK(B->m == B->n)) return NULL;
  const int n = B->n;
  const bool upper = (B->matinfo & UPPER) != 0;
  dns* C = (dns*)ruk_malloc(sizeof(dns));
  if (!RUK_CHECK(C)) {
    zev_printf("Failed to allocate dense matrix\n");
    return NULL;
  }
  C->d = (double*)ruk_calloc((std::size_t)n * (std::size_t)n, sizeof(double));
  if (!RUK_CHECK(C->d)) {
    zev_printf("Failed to allocate double vector for dense matrix\n");
    free(C);
    return NULL;
  }
  C->m = n;
  C->n = n;
  for (int j = 0; j < n; j++) {
    // The diagonal is checked column by column while C is being filled, so a failure frees the
    // partial C through ruk_dns_free.
    if (!ruk_bits_zero(B->d[j + j * n])) {
      zev_printf("Input matrix must have zero diagonal elements\n");
      ruk_dns_free(C);
      return NULL;
    }
    C->d[j + j * n] = 1.0;
    // Upper takes rows 0 to j-1 above the diagonal; lower takes rows j+1 to n-1 below it.
    const int lo = upper ? 0 : j + 1, hi = upper ? j : n;
    for (int i = lo; i < hi; i++) C->d[i + j * n] = -B->d[i + j * n];
  }
  // The zero/one type and the symmetry of B do not describe I - B.
  matinfo_t mi = B->matinfo & ~(HSM_DIAGONAL | HSM_BANDED | HSM_ZERO_DIAGONAL | HSM_ZERO_ONE_MASK | HSM_SYMMETRIC);
  // C keeps B's remaining bits, such as UPPER and element order, and is marked triangular, unit
  // diagonal and written.
  C->matinfo = mi | HSM_TRIANGULAR | HSM_UNIT_DIAGONAL | HSM_WRITTEN;
  return C;
}

// Refreshes the off-diagonal triangle of a C made by ruk_dns_imb after B's values change. The
// triangle side is taken from B's UPPER bit. Neither B's diagonal is rechecked nor C's diagonal
// rewritten, so C keeps its ones.
int ruk_dns_imb_update(const dns* B, dns* C) {
  if (!RUK_CHECK(B)) return RUK_ERROR;
  if (!RUK_CHECK(C)) return RUK_ERROR;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(B->matinfo))) return RUK_ERROR;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(C->matinfo))) return RUK_ERROR;
  if (!RUK_CHECK(B->m == B->n)) return RUK_ERROR;
  if (!RUK_CHECK(C->m == B->m && C->n == B->n)) return RUK_ERROR;
  const int n = B->n;
  const bool upper = (B->matinfo & UPPER) != 0;
  for (int j = 0; j < n; j++) {
    const int lo = upper ? 0 : j + 1, hi = upper ? j : n;
    for (int i = lo; i < hi; i++) C->d[i + j * n] = -B->d[i + j * n];
  }
  C->matinfo |= HSM_WRITTEN;
  return 0;
}
