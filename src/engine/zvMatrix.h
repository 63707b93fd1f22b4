// Model matrices: the thirteen types and their classes, the matrix record,
// its dimension and name rules, definition variables, value blocks per
// missing-data pattern and the scatter of current values into them.
#ifndef ZV_MATRIX_H
#define ZV_MATRIX_H

#include "zv.h"

// Type classes: 1 or 0; slot maps: the slot, or -1 outside the class.
int zv_type_check(int type);
int zv_type_is_covariance(int type);
int zv_type_is_cholesky(int type);
int zv_type_is_covariance_or_cholesky(int type);
int zv_type_is_variable(int type);
int zv_type_is_observed(int type);
int zv_type_is_mean(int type);
int zv_type_is_regression(int type);
int zv_covariance_slot(int type);
int zv_cholesky_slot(int type);
int zv_observed_slot(int type);
int zv_variable_slot(int type);
int zv_mean_slot(int type);
int zv_regression_slot(int type);
int zv_covariance_type_at(int slot);
int zv_cholesky_type_at(int slot);
int zv_variable_type_at(int slot);
int zv_observed_type_at(int slot);
int zv_mean_type_at(int slot);
int zv_regression_type_at(int slot);
const char* zv_type_name(int type);
int zv_type_from_name(const char* name);

// pattern and values are m*n column-major; labels m*n strings or NULL (then
// generated from the name, symmetric for a within-level theta or psi); a NULL
// string among them is a cell without a label, which gets its generated one.
zv_matrix* zv_matrix_new(int type, int m, int n, const int* pattern, const double* values, const char* const* labels,
                         const char* name, int between);
zv_matrix* zv_matrix_free(zv_matrix* M);
// New pair {rows, columns}; the caller frees it.
int* zv_matrix_valid_dims(const zv_model* model, int p, int c, int type);
void zv_matrix_set_dimnames(const zv_model* model, int p, int c, int type, char*** rownames, char*** colnames);
// New pair {row titles, column titles}; the caller frees both and the pair.
str_vec** zv_matrix_dimnames(const zv_model* model, int p, int c, int type);
int zv_matrix_check_symmetric(zv_matrix* M);
int zv_matrix_is_pd(zv_matrix* M);
// code: 0 found, -1 none, 1..5 failure, 6 out of memory (the result is then NULL).
zv_defvars* zv_matrix_definition_variables(const zv_model* model, const zv_matrix* M, int* code);
zv_defvars* zv_defvars_free(zv_defvars* D);
// New pair {theta and psi matrices, nu..gamma matrices}; the caller frees it.
int* zv_model_count_matrices(const zv_model* model);
zv_matrix* zv_matrix_resize_patterns(zv_matrix* M, int count);
zv_matrix* zv_matrix_add_pattern_block(zv_matrix* M, int k, int_vec* rows, int_vec* cols);
// Borrowed outputs; cols is NULL for nu and alpha (column 0 only).
void zv_matrix_pattern_index_sets(const zv_model* model, const zv_edge* ed, int p, int c, int type, int** uidx,
                                  int_vec*** rows, int_vec*** cols);
// 0, or 1 when a filtered copy could not be brought up to date (it is then stale).
int zv_matrix_scatter_values(zv_model* model, zv_edge* ed, int p, int c, int type);
int zv_model_scatter_values(zv_model* model);
void zv_matrix_print(const zv_matrix* M);
void zv_matrix_check_dims(const zv_model* model, int p, int c, int type, int m, int n);
void zv_matrix_clear_pattern_blocks(zv_matrix* M);
void zv_edge_clear_pattern_blocks(zv_edge* ed);
// Clears every edge record of the list, then frees the list (not the records).
void zv_edges_clear_pattern_blocks(ruk_array* list);

#endif
