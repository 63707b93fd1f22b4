// The hierarchical sparse matrix: construction, copies, transposes,
// identities, flag setters, value copies, scaling, resizing and printers.
// Matrices are compressed column-major unless said otherwise.
#ifndef RUK_HSMX_H
#define RUK_HSMX_H

#include "ruk.h"

// Construction and destruction. element_type is POINT, BLOCK or HBLOCK;
// element_order and storage are the matinfo values of those fields.
hsmx* ruk_hsmx_new(int m, int n, int nnz, int element_type, int element_order, int storage);
hsmx* ruk_hsmx_new2(int m, int n, int nnz, const int* idx, const int* ptr, double* d, dns** dd, hsmx** h,
                    int element_type, int element_order, int storage);
hsmx* ruk_hsmx_free(hsmx* A);

// Copies. The structure copy clears the WRITTEN bit of the source's blocks.
hsmx* ruk_hsmx_copy(const hsmx* A);
hsmx* ruk_hsmx_copy_structure(hsmx* A);

// Transposes
hsmx* ruk_hsmx_transpose(const hsmx* A);
hsmx* ruk_bsmx_transpose(const hsmx* A);
hsmx* ruk_psmx_transpose(const hsmx* A);

// Identities with the block structure of a square matrix
hsmx* ruk_hsmx_I(const hsmx* P);
hsmx* ruk_bsmx_I(const hsmx* P);
hsmx* ruk_psmx_I(int n);

// Flag setters; uplo is UPPER or LOWER. 0 or RUK_ERROR.
int ruk_hsmx_mark_triangular(hsmx* A, int uplo);
int ruk_bsmx_mark_triangular(hsmx* A, int uplo);
int ruk_bsmx_set_uplo(hsmx* A, int uplo);
int ruk_hsmx_set_uplo(hsmx* A, int uplo);
int ruk_hsmx_set_symmetric(hsmx* A);
int ruk_hsmx_set_ownership(hsmx* A, int flag);

// Values
// dest := src for equal structures, marking dest written; RUK_ERROR with
// "Structures of the two matrices do not match" otherwise (a difference below
// the top level is found as the copy reaches it: what came before is copied).
int ruk_hsmx_copy_values(hsmx* dest, const hsmx* src);
int ruk_hsmx_copy_value2(hsmx* dest, const hsmx* src, int mode);
int ruk_hsmx_clean(hsmx* A, int zero);
int ruk_hsmx_scale(hsmx* C, double beta);
int ruk_hsmx_resize(hsmx* A, int nnz);

// Printers (standard output); maxrows and maxcols 0 mean all.
void ruk_hsmx_print_structure(const hsmx* A);
void ruk_hsmx_print(const hsmx* A);
void ruk_hsmx_print_columns(const hsmx* A, int maxrows, int maxcols);

// Values of a transpose into an existing transposed pattern
hsmx* ruk_hsmx_transpose_values(const hsmx* A, hsmx* B);
hsmx* ruk_bsmx_transpose_values(const hsmx* A, hsmx* B);
hsmx* ruk_psmx_transpose_values(const hsmx* A, hsmx* B);
dns* ruk_dns_transpose_into(const dns* A, dns* B);
// A' kept in *kept between calls: made when NULL, refilled otherwise. NULL on failure.
hsmx* ruk_hsmx_transpose_kept(const hsmx* A, hsmx** kept);
// A transpose whose BLOCK levels of 1 x 1 blocks share A's blocks (each its
// own transpose; the level is marked as not owning them), the other levels
// holding transposed copies; and its kept form, which refreshes only the
// copies. For an A whose blocks stay A's (values change in place) and whose
// transpose is read, never written.
hsmx* ruk_hsmx_transpose_sharing(const hsmx* A);
hsmx* ruk_hsmx_transpose_sharing_kept(const hsmx* A, hsmx** kept);

// Further identities, zeros and headers
hsmx* ruk_hsmx_I2(const hsmx* P);
dns* ruk_dns_I(int n);
dns* ruk_dns_zeros(int m, int n);
dns* ruk_dns_I_header(void);
hsmx* ruk_psmx_I_header(void);
hsmx* ruk_bsmx_I_header(void);
hsmx* ruk_hsmx_I_header(void);
hsmx* ruk_bsmx_zero_vector(const hsmx* P);
hsmx* ruk_hsmx_zero_vector(const hsmx* P);

// Square, with exactly one element a column, on the diagonal (its own
// transpose's pattern): 1 or 0.
int ruk_hsmx_only_diagonal(const hsmx* A);

// Identity tests: 1 or 0. Without a trailing underscore they read the values
// of the diagonal; with it, the identity flags of the diagonal.
int ruk_dns_is_identity(const dns* A);
int ruk_psmx_is_identity(const hsmx* A);
int ruk_bsmx_is_identity(const hsmx* A);
int ruk_bsmx_is_identity_(const hsmx* A);
int ruk_hsmx_is_identity_(const hsmx* A);
int ruk_hsmx_is_identity(const hsmx* A);

#endif
