// Console dumps of the library's records for debugging.
#ifndef ZV_PRINT_H
#define ZV_PRINT_H

#include "zv.h"

void zv_print_imat(const imat* A);
void zv_print_cmat(const cmat* A);
void zv_print_dns(const dns* A);
void zv_print_hsmx_info(const hsmx* A);
void zv_print_hsmx(const hsmx* A);
void zv_print_dvec(const double* v, int n);
void zv_print_ivec(const int* v, int length);
void zv_print_int_vec(const int_vec* ivec);
void zv_print_strings(char* const* a, int n);
void zv_print_bit_array(const char* bits, int n);
void zv_print_bit_index(const bi* b);
void zv_print_model_matrix(const zv_matrix* M);

#endif
