// Copies between R vectors/matrices and the matrix library's records and bare
// arrays. RC_ functions read an R object and return what the caller owns;
// CR_ functions return a new, unprotected R object. Messages go to R's console.
#ifndef ZEV_CONVERT_H
#define ZEV_CONVERT_H

#include "ruk.h"
#include "zev_r.h"

extern "C" {

real_vec* RC_real_vec_copy(SEXP x);
int RC_real_vec_copy_values(real_vec* v, SEXP x);
SEXP CR_real_vec_copy(const real_vec* v);
SEXP CR_dvec_copy(const double* v, int n);
int_vec* RC_int_vec_copy(SEXP x);
int RC_int_vec_copy_values(int_vec* v, SEXP x);
SEXP CR_int_vec_copy(const int_vec* v);
SEXP CR_ivec_copy(const int* v, int n);
SEXP CR_ivec_to_logical_copy(const int* v, int n);
str_vec* RC_str_vec_copy(SEXP x);
int RC_str_vec_copy_values(str_vec* v, SEXP x);
SEXP CR_str_vec_copy(const str_vec* v);
SEXP CR_str_arr_copy(const char* const* a, int n);
dns* RC_real_mat_copy(SEXP x);
int RC_real_mat_copy_values(dns* A, SEXP x);
SEXP CR_real_mat_copy(const dns* A);
imat* RC_int_mat_copy(SEXP x);
int RC_int_mat_copy_values(imat* A, SEXP x);
SEXP CR_int_mat_copy(const imat* A);
// Unbounded copies into caller buffers: for native callers that size them;
// no entry point uses these two.
void* RC_copy_array_to_c(SEXP x, void* buffer);
SEXP RC_copy_string_array_to_c(SEXP x, char** buffers);
char** RC_copy_string_array_to_c2(SEXP x);
void RC_str_vec_print(SEXP x);
// The texts are R's own: valid while the coerced vector lives. Pass a
// character vector the caller protects (see zev_as_character).
const char** RC_str_vec_alias_to_c(SEXP x);
SEXP CR_dns_copy(const dns* A);
dns* RC_dns_alias_to_rmat(dns* A, SEXP x);
SEXP CR_imat_copy_to_integer(const imat* A);
SEXP CR_imat_copy_to_logical(const imat* A);

}  // extern "C"

// x as a character vector: itself, a factor's labels, or R's coercion of an
// atomic vector (NULL gives a vector of length 0). The result is unprotected;
// other types (lists, environments, pointers) give R_NilValue.
SEXP zev_as_character(SEXP x);

#endif
