// Printers of hierarchical matrices on standard output: the structure
// information, the whole matrix, and a column-by-column listing.
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_internal.h"
#include "ruk_utils.h"

void ruk_hsmx_print_structure(const hsmx* A) {
  if (A == NULL) {
    zev_puts("hsmx is Null");
    return;
  }
  const matinfo_t mi = A->matinfo;
  zev_printf("Printing hsmx structure information for A = %p\n", static_cast<const void*>(A));
  switch (GET_ELEMENT_TYPE(mi)) {
    case HBLOCK:
      zev_puts("\tNode type is HBLOCK");
      break;
    case POINT:
      zev_puts("\tNode type is POINT");
      break;
    case BLOCK:
      zev_puts("\tNode type is BLOCK");
      break;
    default:
      break;
  }
  if (IS_HSM_SYMMETRIC(mi)) zev_puts("Symmetric matrix");
  if (mi & UPPER) zev_puts("Upper matrix");
  if (mi & HSM_ZERO_MATRIX) {
    zev_puts("Zero matrix");
  } else if (IS_ZERO_ONE_MATRIX_TYPE_EYE(mi)) {
    zev_puts("Identity matrix");
    // An identity record with no rows stops here, before its storage form and arrays are printed.
    if (A->m == 0) return;
  } else if (mi & HSM_UNIT_DIAGONAL) {
    zev_puts("Unit diagonal matrix");
  } else if (mi & HSM_ZERO_DIAGONAL) {
    zev_puts("Zero diagonal matrix");
  }
  if (IS_STRUCTURE_TRIANGULAR(mi)) {
    zev_puts("Triangular matrix:");
    zev_puts((mi & UPPER) ? "\tUpper " : "\tLower ");
  }
  const matinfo_t st = mi & HSM_STORAGE_MASK;
  if (st == HSM_STORAGE_TYPE_TRIPLET)
    zev_puts("\tStorage type is Triplet ");
  else if (st == HSM_STORAGE_TYPE_COMPRESSED && !IS_ELEMENT_ORDER_COLUMN_MAJOR(mi))
    zev_puts("\tCompressed and Row Major (CSR)");
  else if (st == HSM_STORAGE_TYPE_COMPRESSED)
    zev_puts("Compressed and Column Major (CSC)");
  zev_printf("\tA->NNZ = %d, A->m = %d, A->n = %d \n", A->nnz, A->m, A->n);
  if (A->idx != NULL) {
    zev_puts("\tA->idx");
    ruk_ivec_print(A->idx, A->nnz);
  }
  // The ptr length follows the storage form, for example n + 1 for compressed column-major; an
  // unknown form gives -1 and ptr is not printed.
  const int plen = ruk_hsmx_ptr_length(mi, A->m, A->n, A->nnz);
  if (A->ptr != NULL && plen >= 0) {
    zev_puts("\tA->ptr");
    ruk_ivec_print(A->ptr, plen);
  }
}

// Prints the ownership, then the structure, then the elements, recursing into HBLOCK sub-matrices
// so that each nested level appears between its own Begin and End lines.
void ruk_hsmx_print(const hsmx* A) {
  if (A == NULL) {
    zev_puts("hsmx matrix is NULL");
    return;
  }
  const matinfo_t mi = A->matinfo;
  zev_printf("\n**********Begin Matrix %p\n", static_cast<const void*>(A));
  if (mi & HSM_OWNERSHIP_OTHER) {
    zev_puts("\tDatapointer ownership is other, and");
    zev_printf("self is %d\n", 0);
  } else {
    zev_puts("\tDatapointer ownership is self, and");
    zev_printf("other is %d\n", 0);
  }
  ruk_hsmx_print_structure(A);
  // A zero or identity record with no rows stops after the structure, without the element listing
  // or the End line.
  if ((mi & (HSM_ZERO_MATRIX | HSM_IDENTITY)) != 0 && A->m == 0) return;
  switch (GET_ELEMENT_TYPE(mi)) {
    case POINT:
      zev_puts("A->d");
      zev_printf("nnz = %d\n", A->nnz);
      // A zero-matrix record prints its count but not its values, even when d is allocated.
      if ((mi & HSM_ZERO_MATRIX) == 0 && A->d != NULL && A->nnz > 0) ruk_dvec_print(A->d, A->nnz);
      break;
    case BLOCK:
      zev_puts("A->dd");
      zev_printf("nnz = %d\n", A->nnz);
      // A null dd array prints nothing, and a null block prints its row index alone.
      for (int k = 0; k < A->nnz && A->dd != NULL; ++k) {
        zev_printf("**idx = %d\n", A->idx[k]);
        if (A->dd[k] != NULL) ruk_dns_print(A->dd[k]);
      }
      break;
    case HBLOCK:
      zev_puts("A->h");
      zev_printf("nnz = %d\n", A->nnz);
      for (int k = 0; k < A->nnz && A->h != NULL; ++k) {
        zev_printf("**idx = %d\n", A->idx[k]);
        ruk_hsmx_print(A->h[k]);
      }
      break;
    default:
      break;
  }
  zev_printf("**********End Matrix %p\n", static_cast<const void*>(A));
}

// Lists the elements column by column through ptr and idx, printing at most maxcols columns and
// maxrows elements per column; a limit of 0 or less means no limit.
void ruk_hsmx_print_columns(const hsmx* A, int maxrows, int maxcols) {
  if (A == NULL) {
    zev_puts("hsmx matrix is NULL");
    return;
  }
  zev_printf("\n**********Begin Matrix %p\n", static_cast<const void*>(A));
  zev_printf("Rows: %d, Columns: %d, non-zeros: %d\n", A->m, A->n, A->nnz);
  // Example: maxcols 3 with n 10 prints columns 0 to 2, while maxcols 0 or 12 prints all 10.
  const int ncols = (maxcols > 0 && maxcols < A->n) ? maxcols : A->n;
  const matinfo_t type = GET_ELEMENT_TYPE(A->matinfo);
  for (int j = 0; j < ncols && A->ptr != NULL; ++j) {
    zev_printf("Column number:%d\n", j);
    int end = A->ptr[j + 1];
    // Example: ptr[j] 4, ptr[j+1] 12 and maxrows 5 give end 9, so only the column's first five
    // elements are printed.
    if (maxrows > 0 && end - A->ptr[j] > maxrows) end = A->ptr[j] + maxrows;
    // The element type line is printed again for every column.
    if (type == POINT) zev_puts("Matrix type is POINT\n");
    if (type == BLOCK) zev_puts("Matrix type is BLOCK");
    if (type == HBLOCK) zev_puts("Matrix type is HBLOCK");
    for (int k = A->ptr[j]; k < end; ++k) {
      if (type == POINT) {
        zev_printf("\tRow: %d, Value: %f\n", A->idx[k], A->d[k]);
      } else if (type == BLOCK) {
        zev_printf("Row: %d \n", A->idx[k]);
        if (A->dd[k] != NULL) ruk_dns_print(A->dd[k]);
      } else if (type == HBLOCK) {
        zev_printf("Row: %d \n", A->idx[k]);
        // Sub-matrices get the same limits and print their own Begin and End frame.
        ruk_hsmx_print_columns(A->h[k], maxrows, maxcols);
      }
    }
  }
  zev_printf("**********End Matrix %p\n", static_cast<const void*>(A));
}
