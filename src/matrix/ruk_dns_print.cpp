// Printers of dense and integer matrices (standard output).
#include "ruk_dns.h"

#include <cstdio>

// Prints the flag lines; false when the matrix is an identity, after which
// nothing more is printed.
static bool ruk_dns_print_flags(matinfo_t mi) {
  // The four cases in this chain exclude one another: only the first set flag, tested in this
  // order, is printed. A matrix flagged both zero and identity prints "Zero matrix" and goes on to
  // the remaining flags.
  if (mi & HSM_ZERO_MATRIX) {
    zev_printf("Zero matrix\n");
  } else if (mi & HSM_IDENTITY) {
    zev_printf("Identity matrix\n");
    // Returning false tells the caller to print nothing further for an identity.
    return false;
  } else if (mi & HSM_UNIT_DIAGONAL) {
    zev_printf("Unit diagonal matrix\n");
  } else if (mi & HSM_ZERO_DIAGONAL) {
    zev_printf("Zero diagonal matrix\n");
  }
  if (mi & HSM_BANDED) zev_printf("Banded matrix\n");
  if (mi & HSM_DIAGONAL) zev_printf("Diagonal matrix\n");
  if (mi & HSM_SYMMETRIC)
    zev_printf((mi & HSM_PACKED) ? "Symmetric matrix: Packed storage\n" : "Symmetric matrix: Full storage\n");
  // Any triangular matrix without the UPPER bit is reported as lower.
  if (mi & HSM_TRIANGULAR) zev_printf((mi & UPPER) ? "Upper triangular\n" : "Lower triangular\n");
  return true;
}

void ruk_dns_print_structure(const dns* A) {
  if (A == NULL) return;
  zev_printf("Printing dns structure information for A = %p\n", (const void*)A);
  // An identity stops here, so its storage line is never printed.
  if (!ruk_dns_print_flags(A->matinfo)) return;
  if (A->d != NULL)
    zev_printf("\t Dense matrix: %p, nrows: %d, ncols: %d, ColumnMajor: %d\n", (const void*)A->d, A->m, A->n,
               IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo) ? 1 : 0);
}

void ruk_dns_print(const dns* A) {
  if (!RUK_CHECK(A != NULL)) return;
  ruk_dns_print_structure(A);
  const matinfo_t mi = A->matinfo;
  const int m = A->m, n = A->n;
  // This mirrors the flags helper: an identity prints no values unless it is also flagged zero.
  if (!(mi & HSM_ZERO_MATRIX) && (mi & HSM_IDENTITY)) return;
  if (A->d == NULL) return;
  if (!(mi & HSM_PACKED)) {
    const bool col = IS_ELEMENT_ORDER_COLUMN_MAJOR(mi);
    for (int i = 0; i < m; i++) {
      zev_printf("\t");
      // The same cell has a different offset in each order. In a 3 x 2 matrix, cell (1,1) sits at
      // 1 + 1*3 = 4 in column-major order and at 1*2 + 1 = 3 in row-major order.
      for (int j = 0; j < n; j++) zev_printf("%10.6f ", A->d[col ? i + j * m : i * n + j]);
      zev_printf("\n");
    }
    return;
  }
  if (!(mi & HSM_SYMMETRIC)) return;
  // one triangle stored row by row
  const bool upper = (mi & UPPER) != 0;
  const char* fmt = upper ? "%13.8f " : "%10.8f ";
  int next = 0;
  for (int i = 0; i < m; i++) {
    zev_printf("\t");
    for (int j = 0; j < n; j++) {
      // Cells outside the stored triangle print 0.0 and do not advance next. For an upper 3 x 3
      // matrix, row 0 reads d[0..2], row 1 reads d[3..4] and row 2 reads d[5].
      const bool zero = upper ? j < i : j > i;
      zev_printf(fmt, zero ? 0.0 : A->d[next++]);
    }
    zev_printf("\n");
  }
}

void ruk_imat_print_structure(const imat* A) {
  // The integer printer prints nothing when either the matrix or its value array is null.
  if (!RUK_CHECK(A != NULL)) return;
  if (!RUK_CHECK(A->vals != NULL)) return;
  zev_printf("\t Integer matrix: %p, nrows = %d, ncols = %d, ColumnMajor = %d\n", (const void*)A->vals, A->m, A->n,
             IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo) ? 1 : 0);
}
