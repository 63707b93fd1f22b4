// Adding parameter matrices to a model (within a level or across a parent-child
// pair, covariances with their Cholesky companions) and single parameters by
// variable name ("levelName.VariableName"). Every string passed in is borrowed.
// Each returns the model, or NULL after printing why; a refused call leaves the
// model as it was, and every call is refused once the model-wide matrices exist.
#ifndef ZV_ADD_H
#define ZV_ADD_H

#include "zv.h"

// pattern (1 free, 0 fixed), values and labels (or NULL) are m*n, column-major;
// a NULL label leaves its cell the generated one.
zv_model* zv_within_matrix_add(zv_model* model, const char* level, const char* type, int m, int n, const int* pattern,
                               const double* values, const char* const* labels, const char* name);
zv_model* zv_between_matrix_add(zv_model* model, const char* parent, const char* child, const char* type, int m, int n,
                                const int* pattern, const double* values, const char* const* labels, const char* name);
zv_model* zv_matrix_add(zv_model* model, int p, int c, int type, int m, int n, const int* pattern, const double* values,
                        const char* const* labels, const char* name);

// 0, or -1 (no "."), -2 (unknown level), -3 (level without submodel), -4 (some
// level without submodel), -5 (unknown variable). The outputs are set on 0
// only (else NULL and -1); the two names are new strings the caller frees.
int zv_parse_level_var(const zv_model* model, const char* varname, char** level_name, int* level_index, char** var_name,
                       int* var_index, zv_kind* kind);

// Cell (row, col): value, free flag and label (NULL keeps the label); writes
// the start copy too.
zv_matrix* zv_matrix_set_cell(zv_matrix* M, int row, int col, int free_flag, double value, const char* label);

// kind "var" or "mean"
zv_model* zv_model_add_parm1(zv_model* model, const char* kind, const char* varname, int free_flag, double value,
                             const char* label);
// kind "cov", or any other word for a regression of variable 2 on variable 1
zv_model* zv_model_add_parm2(zv_model* model, const char* kind, const char* varname1, const char* varname2,
                             int free_flag, double value, const char* label);

// Type maps: zvxNONE when the kinds have no matrix.
int zv_type_for_kinds(zv_kind dependent, zv_kind predictor);
int zv_type_for_var(zv_kind kind);
int zv_type_for_mean(zv_kind kind);
// New strings: "level_type" and "level1_level2_type".
char* zv_matrix_name_within(const char* level, int type);
char* zv_matrix_name_between(const char* level1, const char* level2, int type);

#endif
