// Console dumps of the library's records for debugging; the listings and
// estimate tables that R reads the model matrices through; the estimate report.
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

// One model matrix as R lists it; every array is owned, all column-major.
struct mzv {
  char type[5];  // "Symm" for theta and psi, else "Full"
  int nrow;
  int ncol;
  int* free;  // the pattern: nonzero = free
  char** labels;
  double* values;  // current values
  char** rownames;
  char** colnames;
  char* name;
};

// One model matrix's estimate table: one entry per listed cell (the upper
// triangle of a within-level theta or psi, else every cell), column by
// column. Every array and text is owned.
struct zvxt {
  char** type;
  char** name;
  char** parent;
  char** child;
  int nrows;
  int ncols;
  char** rownames;  // nrows
  char** colnames;  // ncols; "One" alone for nu and alpha
  int length;
  int* pnum;
  int* cnum;
  int* i;  // 1-based
  int* j;  // 1-based
  char** pattern;  // "free" or "fixed"
  char** labels;
  char** to;
  char** from;
  double* estimate;
  double* low;
  double* high;
};

// counts as given by zv_model_count_matrices: {theta and psi, nu..gamma}. A new
// array of counts[0] + counts[1] records, covariance matrices first, each group
// in edge-set order; the model's values array is replaced by one parallel to it.
mzv** zv_model_get_matrices(zv_model* model, const int* counts);
mzv* zv_mzv_free(mzv* record);
void zv_mzv_print(const mzv* record);
zvxt* zv_matrix_estimate_table(const zv_model* model, const zv_matrix* M);
zvxt* zv_estimate_table_free(zvxt* table);
// NULL when the model has no edge set.
ruk_array* zv_model_estimate_tables(const zv_model* model);
ruk_array* zv_model_estimate_tables_free(ruk_array* tables);
// A copy of the m*n labels, the first "." of each definition-variable cell's
// label turned into "_".
char** zv_matrix_get_labels(const zv_matrix* mx);

// The estimate report on the console.
void zv_print_fit(const zv_model* model);
// The title line of a type, "" for the types without one.
const char* zv_type_title(const zv_matrix* M);
void zv_print_within_covariance(const zv_matrix* M);
void zv_print_between_covariance(const zv_matrix* M);
void zv_print_covariance(const zv_matrix* M);
void zv_print_means(const zv_matrix* M);
void zv_print_regression(const zv_matrix* M);
void zv_print_matrix_estimates(const zv_matrix* M);
void zv_print_across_level(const zv_model* model, int p, int c);
void zv_print_all_across_level(const zv_model* model);
void zv_print_within_level(const zv_model* model, int level);
void zv_print_all_within_level(const zv_model* model);
void zv_print_estimates(const zv_model* model);
void zv_print_summary(const zv_model* model);

#endif
