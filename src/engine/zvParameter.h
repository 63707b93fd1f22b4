// The parameter table: one entry per model-matrix cell, entries with equal
// labels grouped into one parameter, the optimizer's vector with its bounds,
// the writing of that vector into the matrices and the per-parameter gradient.
#ifndef ZV_PARAMETER_H
#define ZV_PARAMETER_H

#include "zv.h"

// A matrix cell: value points into the matrix's block 0.
struct zv_cell {
  zv_matrix* matrix;
  int row;
  int col;
  int index;  // row + col * m
  double* value;
};

// One cell of a model matrix, or a user entry (cell NULL) that owns its doubles.
struct zv_parm_entry {
  zv_cell* cell;
  char* label;  // owned copy
  double* start;
  double* lbound;
  double* ubound;
  double* estimate;
  double* lci;
  double* uci;
  double* x;      // block-0 cell (fixed, computed) or the slot in X (free)
  double* deriv;  // free: slot in the gradient; computed: owned column of N doubles
  int xindex;     // position in X; -1 none; -2 free, not yet placed
  int isFree;
  int isComputed;
  int isScalar;
  int isUserDefined;
  int isDefvar;
  int inEstimates;
  int isFixedComputed;
};

// Entries grouped by label. The table owns groups, entries and arrays; the
// lists and the map only point.
struct zv_parm_table {
  ruk_strmap* labelmap;  // label -> group index; keys are the groups' first labels
  ruk_array* groups;     // each a ruk_array of entries, in insertion order
  ruk_array* free_entries;
  ruk_array* free_matrix_entries;
  ruk_array* computed_entries;
  ruk_stack* xgroups;  // groups owning an optimizer variable, in X order; size N
  double* x;           // N + 1
  double* gradient;    // N + 1
  double* xlower;      // N
  double* xupper;      // N
};

// The reserved label of the interval search's parameter.
extern const char* const zv_px_label;

// Build
zv_model* zv_parm_table_build(zv_model* model);
zv_parm_table* zv_parm_table_new();
zv_parm_table* zv_parm_add_model(zv_model* model);
zv_parm_table* zv_parm_add_matrix(zv_parm_table* Pt, zv_matrix* M);
zv_parm_entry* zv_parm_entry_from_cell(zv_matrix* M, int row, int col);
zv_parm_entry* zv_parm_entry_new(int isFree, double value, const char* label, double lower, double upper,
                                 int isComputed, int isFixedComputed, int own_value, int inEstimates);
zv_parm_table* zv_parm_add_px(zv_model* model);
// NULL when refused: the entry then stays the caller's.
zv_parm_table* zv_parm_insert(zv_parm_table* Pt, zv_parm_entry* p);
// 1 accepted, 0 refused (after printing why).
int zv_parm_check_same(const zv_parm_entry* first, const zv_parm_entry* p);

// Label map
int zv_parm_label_find(const zv_parm_table* Pt, const char* label);
// Map status of the put (1 or 2 added, 0 present, -1 no room); idx receives the group index.
int zv_parm_label_put(zv_parm_table* Pt, char* label, int* idx);
// 0 removed (idx receives its group index), -1 absent.
int zv_parm_label_delete(zv_parm_table* Pt, const char* label, int* idx);

// Lists (-1 matches any value of a flag); new arrays the caller frees.
ruk_array* zv_parm_filter(const zv_parm_table* Pt, int isFree, int isComputed, int isUserDefined);
ruk_array* zv_parm_select(const zv_parm_table* Pt, int isFree, int isComputed, int isUserDefined, int isScalar,
                          int inEstimates);
ruk_stack* zv_parm_free_groups(const zv_parm_table* Pt);
zv_parm_table* zv_parm_x_build(zv_parm_table* Pt);
// Appends the group's first free entry that may stand in the estimates; the list, or NULL.
ruk_array* zv_parm_group_first_free(const ruk_array* group, ruk_array* list);
// One entry per free label, in group order.
ruk_array* zv_parm_free_list(const zv_parm_table* Pt);

// Values and derivatives. Push: 0, or 1 on failure.
int zv_parm_push(zv_model* model);
int zv_parm_push_free(zv_model* model);
// gradient: N doubles.
int zv_parm_gradient(const zv_parm_table* Pt, double* gradient);
int zv_parm_x_from_entries(zv_model* model);
int zv_parm_bounds_from_entries(zv_model* model);

// Entry predicates: 1 or 0.
int zv_parm_is_variance(const zv_parm_entry* p);
int zv_parm_is_regression(const zv_parm_entry* p);
int zv_parm_is_offdiag_covariance(const zv_parm_entry* p);

void zv_parm_estimates_print(const zv_parm_table* Pt);
int zv_parm_entry_free(zv_parm_entry* p);
int zv_parm_table_free(zv_parm_table* Pt);

// Further operations
int zv_free_ptr(void* p);
zv_parm_entry* zv_parm_find_cell(const zv_parm_table* Pt, const char* label, const zv_matrix* M, int row, int col);
ruk_array* zv_parm_select_from(const ruk_array* list, ruk_array* out, int isFree, int isComputed, int isUserDefined,
                               int isScalar, int inEstimates);
int zv_parm_any(const ruk_array* list, int isFree, int isComputed, int isUserDefined, int isScalar, int inEstimates);
int zv_parm_entry_matches(const zv_parm_entry* p, int isFree, int isComputed, int isUserDefined, int isScalar,
                          int inEstimates);
int zv_parm_label_has(const zv_parm_table* Pt, const char* label);
// Before the vector exists only: 0 removed, 1 not found or refused.
int zv_parm_remove_cell(zv_parm_table* Pt, const zv_matrix* M, int row, int col);
zv_cell* zv_cell_new(zv_matrix* M, int row, int col);
int zv_int_free(int* p);
int zv_parm_x_free(zv_parm_table* Pt);
// 0, or 1 when a derivative column cannot be allocated.
int zv_parm_computed_link(zv_parm_table* Pt);
int zv_parm_computed_unlink(zv_parm_table* Pt);
int zv_parm_x_to_cells(zv_parm_table* Pt);
int zv_parm_x_copy_in(zv_parm_table* Pt, const double* v, int npv);
int zv_parm_is_covariance(const zv_parm_entry* p);
int zv_parm_is_chol_diagonal(const zv_parm_entry* p);

void zv_parm_entry_print(const zv_parm_entry* p);
void zv_parm_entry_print_estimate(const zv_parm_entry* p);
void zv_cell_print(const zv_cell* c);
void zv_parm_list_print(const ruk_array* list);
void zv_parm_table_print(const zv_parm_table* Pt);
void zv_parm_x_print(const zv_parm_table* Pt);
void zv_parm_gradient_print(const zv_parm_table* Pt);
void zv_parm_derivatives_print(const zv_parm_table* Pt);

// Derivative column of a computed entry with respect to X, seeded with sign
// (+1 or -1). 0, or 1.
int zv_parm_computed_derivative(zv_model* model, zv_parm_entry* p, double sign);
int zv_parm_zero_derivatives(zv_model* model);

#endif
