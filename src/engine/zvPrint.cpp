// Console dumps of the library's records. They mirror the library's own
// printers but write through the engine's console, so that they reach R's
// console and the tests' capture.
#include "zvPrint.h"

#include "zvConsole.h"
#include "zvMatrix.h"

// Writes readable dumps of the library's matrix, vector and index records to the engine's console,
// one zv_printf call per header line or value. The integer, string and dense matrix printers share
// the same two layouts. Packed symmetric storage is walked with a running counter that advances
// only on cells inside the stored triangle, and cells outside it print as a zero or a blank. Full
// storage maps each (i, j) through the element order. The hierarchical printer prints a header
// through the info printer, then hands each block to the dense printer or each sub-node back to
// itself; nothing is modified.
static bool is_packed_symmetric(matinfo_t mi) { return (mi & HSM_PACKED) && (mi & HSM_SYMMETRIC); }

// The cell (i, j) of a packed symmetric matrix outside its stored triangle.
static bool outside_packed_triangle(matinfo_t mi, int i, int j) { return (mi & UPPER) ? j < i : j > i; }

// Column-major storage puts (i, j) at i + j*m and row-major at i*n + j; for m = 3, n = 4, the cell
// (1, 2) is slot 7 column-major and slot 6 row-major.
static int element_at(matinfo_t mi, int m, int n, int i, int j) {
  return IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ? i + j * m : i * n + j;
}

void zv_print_imat(const imat* A) {
  if (!RUK_CHECK(A != NULL)) return;
  if (!RUK_CHECK(A->vals != NULL)) return;
  zv_printf("\t Integer matrix: %p, nrows = %d, ncols = %d, ColumnMajor = %d\n", (const void*)A, A->m, A->n,
            IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo) ? 1 : 0);
  // Packed storage that is not also symmetric prints only the header line. For a lower 3x3
  // triangle the counter reads vals[0] in row 0, vals[1..2] in row 1 and vals[3..5] in row 2.
  if (A->matinfo & HSM_PACKED) {
    if (!is_packed_symmetric(A->matinfo)) return;
    int next = 0;
    for (int i = 0; i < A->m; ++i) {
      zv_printf("\t");
      for (int j = 0; j < A->n; ++j) {
        // The counter is not advanced for cells outside the triangle, so the stored values are
        // consumed strictly in row order of the triangle.
        if (outside_packed_triangle(A->matinfo, i, j))
          zv_printf("%f ", 0.0);
        else
          zv_printf("%d ", A->vals[next++]);
      }
      zv_printf("\n");
    }
    return;
  }
  for (int i = 0; i < A->m; ++i) {
    zv_printf("\t");
    for (int j = 0; j < A->n; ++j) zv_printf("%d ", A->vals[element_at(A->matinfo, A->m, A->n, i, j)]);
    zv_printf("\n");
  }
}

// Substitutes a visible marker so that a missing string is never handed to %s as NULL.
static const char* shown(const char* s) { return s ? s : "(null)"; }

void zv_print_cmat(const cmat* A) {
  // Unlike the other printers, a null matrix or string array prints a notice here rather than
  // failing a check.
  if (A == NULL || A->strings == NULL) {
    zv_printf("cmat has null strings\n");
    return;
  }
  zv_printf("\t String matrix: %p, nrows = %d, ncols = %d\n", (const void*)A, A->m, A->n);
  if (A->matinfo & HSM_PACKED) {
    if (!is_packed_symmetric(A->matinfo)) return;
    int next = 0;
    for (int i = 0; i < A->m; ++i) {
      zv_printf("\t");
      for (int j = 0; j < A->n; ++j) {
        if (outside_packed_triangle(A->matinfo, i, j))
          zv_printf("  ");
        else
          zv_printf("%s ", shown(A->strings[next++]));
      }
      zv_printf("\n");
    }
    return;
  }
  for (int i = 0; i < A->m; ++i) {
    zv_printf("\t");
    for (int j = 0; j < A->n; ++j) zv_printf("%s ", shown(A->strings[element_at(A->matinfo, A->m, A->n, i, j)]));
    zv_printf("\n");
  }
}

// The library's dense header; false when an identity ends the dump.
static bool print_dns_structure(const dns* A) {
  matinfo_t mi = A->matinfo;
  zv_printf("Printing dns structure information for A = %p\n", (const void*)A);
  // These storage flags are tested in a fixed order, and only the first one set is reported. An
  // identity matrix returns false right away, which skips both the remaining flags and the value
  // dump.
  if (mi & HSM_ZERO_MATRIX) {
    zv_printf("Zero matrix\n");
  } else if (mi & HSM_IDENTITY) {
    zv_printf("Identity matrix\n");
    return false;
  } else if (mi & HSM_UNIT_DIAGONAL) {
    zv_printf("Unit diagonal matrix\n");
  } else if (mi & HSM_ZERO_DIAGONAL) {
    zv_printf("Zero diagonal matrix\n");
  }
  if (mi & HSM_BANDED) zv_printf("Banded matrix\n");
  if (mi & HSM_DIAGONAL) zv_printf("Diagonal matrix\n");
  if (mi & HSM_SYMMETRIC)
    zv_printf((mi & HSM_PACKED) ? "Symmetric matrix: Packed storage\n" : "Symmetric matrix: Full storage\n");
  if (mi & HSM_TRIANGULAR) zv_printf((mi & UPPER) ? "Upper triangular\n" : "Lower triangular\n");
  if (A->d != NULL)
    zv_printf("\t Dense matrix: %p, nrows: %d, ncols: %d, ColumnMajor: %d\n", (const void*)A, A->m, A->n,
              IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ? 1 : 0);
  return true;
}

void zv_print_dns(const dns* A) {
  if (!RUK_CHECK(A != NULL)) return;
  // A header that ends on an identity, or a matrix with no data array, prints no values.
  if (!print_dns_structure(A) || A->d == NULL) return;
  if (A->matinfo & HSM_PACKED) {
    if (!is_packed_symmetric(A->matinfo)) return;
    // Packed upper triangles print with width 13 and packed lower ones with width 10, while full
    // storage always uses width 13.
    const char* fmt = (A->matinfo & UPPER) ? "%13.8f " : "%10.8f ";
    int next = 0;
    for (int i = 0; i < A->m; ++i) {
      zv_printf("\t");
      for (int j = 0; j < A->n; ++j) zv_printf(fmt, outside_packed_triangle(A->matinfo, i, j) ? 0.0 : A->d[next++]);
      zv_printf("\n");
    }
    return;
  }
  for (int i = 0; i < A->m; ++i) {
    zv_printf("\t");
    for (int j = 0; j < A->n; ++j) zv_printf("%13.8f ", A->d[element_at(A->matinfo, A->m, A->n, i, j)]);
    zv_printf("\n");
  }
}

static void print_node_type(matinfo_t mi) {
  if (IS_ELEMENT_TYPE_HBLOCK(mi))
    zv_printf("\tNode type is HBLOCK\n");
  else if (IS_ELEMENT_TYPE_POINT(mi))
    zv_printf("\tNode type is POINT\n");
  else if (IS_ELEMENT_TYPE_BLOCK(mi))
    zv_printf("\tNode type is BLOCK\n");
}

// An empty zero or identity node has no data to show, so the full printer stops after the info
// block.
static bool is_empty_zero_or_identity(const hsmx* A) {
  return A->m == 0 && (A->matinfo & (HSM_ZERO_MATRIX | HSM_IDENTITY));
}

void zv_print_hsmx_info(const hsmx* A) {
  if (A == NULL) {
    zv_printf("hsmx is Null\n");
    return;
  }
  matinfo_t mi = A->matinfo;
  zv_printf("Printing hsmx structure information for A = %p\n", (const void*)A);
  print_node_type(mi);
  if (mi & HSM_SYMMETRIC) zv_printf("Symmetric matrix\n");
  if (mi & UPPER) zv_printf("Upper matrix\n");
  if (mi & HSM_ZERO_MATRIX) {
    zv_printf("Zero matrix\n");
  } else if (mi & HSM_IDENTITY) {
    zv_printf("Identity matrix\n");
    // An identity with no rows has no storage arrays, so the storage details are skipped.
    if (A->m == 0) return;
  } else if (mi & HSM_UNIT_DIAGONAL) {
    zv_printf("Unit diagonal matrix\n");
  } else if (mi & HSM_ZERO_DIAGONAL) {
    zv_printf("Zero diagonal matrix\n");
  }
  if (mi & HSM_TRIANGULAR) {
    zv_printf("Triangular matrix:\n");
    zv_printf((mi & UPPER) ? "\tUpper \n" : "\tLower \n");
  }
  // nptr is the length of the ptr array for each storage type. Triplet storage has one entry per
  // nonzero, CSR has m + 1 row starts and CSC has n + 1 column starts; CSR with m = 4 prints 5
  // pointers. For any other storage it stays -1 and ptr is not printed.
  int nptr = -1;
  if ((mi & HSM_STORAGE_MASK) == HSM_STORAGE_TYPE_TRIPLET) {
    zv_printf("\tStorage type is Triplet \n");
    nptr = A->nnz;
  } else if (IS_STORAGE_TYPE_COMPRESSED(mi) && !IS_ELEMENT_ORDER_COLUMN_MAJOR(mi)) {
    zv_printf("\tCompressed and Row Major (CSR)\n");
    nptr = A->m + 1;
  } else if (IS_STORAGE_TYPE_COMPRESSED(mi)) {
    zv_printf("Compressed and Column Major (CSC)\n");
    nptr = A->n + 1;
  }
  zv_printf("\tA->NNZ = %d, A->m = %d, A->n = %d \n", A->nnz, A->m, A->n);
  if (A->idx != NULL) {
    zv_printf("\tA->idx\n");
    zv_print_ivec(A->idx, A->nnz);
  }
  if (A->ptr != NULL && nptr >= 0) {
    zv_printf("\tA->ptr\n");
    zv_print_ivec(A->ptr, nptr);
  }
}

void zv_print_hsmx(const hsmx* A) {
  if (A == NULL) {
    zv_printf("hsmx matrix is NULL\n");
    return;
  }
  matinfo_t mi = A->matinfo;
  zv_printf("\n");
  zv_printf("**********Begin Matrix %p\n", (const void*)A);
  print_node_type(mi);
  // The ownership flag picks which of the two fixed messages is printed; the counts shown in them
  // are constant zeros.
  if (mi & HSM_OWNERSHIP_OTHER) {
    zv_printf("\tDatapointer ownership is other, and");
    zv_printf("self is %d\n", 0);
  } else {
    zv_printf("\tDatapointer ownership is self, and");
    zv_printf("other is %d\n", 0);
  }
  zv_print_hsmx_info(A);
  if (is_empty_zero_or_identity(A)) return;
  // The element type chooses the payload. POINT nodes print nnz doubles unless the zero flag is
  // set, BLOCK nodes print each dense block, and HBLOCK nodes recurse into each sub-node. Nested
  // hierarchies therefore print depth-first, each one between its own Begin and End markers.
  if (IS_ELEMENT_TYPE_POINT(mi)) {
    zv_printf("A->d\n");
    zv_printf("nnz = %d", A->nnz);
    zv_printf("\n");
    if (!(mi & HSM_ZERO_MATRIX) && A->d != NULL) zv_print_dvec(A->d, A->nnz);
  } else if (IS_ELEMENT_TYPE_BLOCK(mi)) {
    zv_printf("A->dd\n");
    zv_printf("nnz = %d\n", A->nnz);
    for (int k = 0; A->dd != NULL && k < A->nnz; ++k) {
      zv_printf("**idx = %d\n", k);
      zv_print_dns(A->dd[k]);
    }
  } else if (IS_ELEMENT_TYPE_HBLOCK(mi)) {
    zv_printf("A->h\n");
    zv_printf("nnz = %d\n", A->nnz);
    for (int k = 0; A->h != NULL && k < A->nnz; ++k) {
      zv_printf("**idx = %d\n", k);
      zv_print_hsmx(A->h[k]);
    }
  }
  zv_printf("**********End Matrix %p\n", (const void*)A);
}

// Prints n values from v as index and value pairs; a null vector fails the check and prints
// nothing.
void zv_print_dvec(const double* v, int n) {
  if (!RUK_CHECK(v != NULL)) return;
  for (int i = 0; i < n; ++i) zv_printf("i: val :: %d, %6.6f\n", i, v[i]);
}

void zv_print_ivec(const int* v, int length) {
  if (!RUK_CHECK(v != NULL)) return;
  if (!RUK_CHECK(length >= 0)) return;
  zv_printf("Printing integer vector of length %d\n", length);
  for (int i = 0; i < length; ++i) zv_printf("i: val :: %d, %d\n", i, v[i]);
}

void zv_print_int_vec(const int_vec* ivec) {
  if (!RUK_CHECK(ivec != NULL)) return;
  // A zero length and a missing array print the same notice.
  if (ivec->len == 0 || ivec->v == NULL) {
    zv_printf("Vector is of zero length\n");
    return;
  }
  zv_printf("printing vector of length: %d\n", ivec->len);
  for (int i = 0; i < ivec->len; ++i) zv_printf("i: %d :: val: %d\n", i, ivec->v[i]);
}

void zv_print_strings(char* const* a, int n) {
  if (a == NULL) return;
  for (int i = 0; i < n; ++i) zv_printf("\t  %d: %s\n", i + 1, shown(a[i]));
}

void zv_print_bit_array(const char* bits, int n) {
  zv_printf("Bitarray: length %d: \t", n);
  // Bits are packed eight per byte with the lowest bit first, so bit 10 is bit 2 of byte 1. The
  // cast to unsigned char keeps a high bit from sign-extending into the shifted value.
  for (int i = 0; bits != NULL && i < n; ++i) zv_printf("%d", ((unsigned char)bits[i / 8] >> (i % 8)) & 1);
  zv_printf("\n");
}

void zv_print_bit_index(const bi* b) {
  if (!RUK_CHECK(b != NULL)) return;
  zv_printf("Printing bit-index, Missing Flag: %d\n", b->missing);
  zv_printf("Old length: %d, New length: %d\n", b->n, b->nv);
  zv_printf("bi->v, integer index to flag in bit-vector\n");
  // The v and idx arrays are skipped with a notice when their counts, nv and n respectively, are
  // zero or the array is null.
  if (b->nv == 0 || b->v == NULL)
    zv_printf("bi->v is a NULL vector\n");
  else
    zv_print_ivec(b->v, b->nv);
  zv_printf("\n");
  zv_printf("bi->idx, index to v\n");
  if (b->n == 0 || b->idx == NULL)
    zv_printf("bi->idx is a NULL vector\n");
  else
    zv_print_ivec(b->idx, b->n);
  zv_printf("\n");
}

// Forwards to the matrix module's own printer and adds no console handling of its own.
void zv_print_model_matrix(const zv_matrix* M) { zv_matrix_print(M); }
