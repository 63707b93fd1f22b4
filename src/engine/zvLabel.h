// Label tables: the model's parameters seen by label, one table for the labels
// of fixed cells and one for those of free cells, each label with its value and
// its cells; and the older parameter vector built on the free table.
#ifndef ZV_LABEL_H
#define ZV_LABEL_H

#include "zv.h"

// n labels, c cells. Texts and arrays are owned unless marked borrowed.
struct zv_label_table {
  int is_free;           // 0 fixed labels, 1 free labels
  int count;             // n
  char** labels;         // [n] by label index, in order of first appearance
  double* values;        // [n] the value of the label's first cell at building time
  int* start;            // [n+1] cells of label k: start[k] .. start[k+1]-1
  double** cells;        // [c] places in the matrices' current values, borrowed
  ruk_strmap* map;       // label -> index; keys borrowed from the matrices
  int* pindex;           // [n] free table: position in the older parameter vector, -1 none
  zv_matrix** matrices;  // [c] each cell's matrix, borrowed
  int* cell_index;       // [c] column-major index of the cell in its matrix
  int* reserved;         // [n] free table only, zeroed, read by nothing
  double* interval_values;  // [n] copies of values (zv_label_table_alloc_intervals)
  double* interval_lower;   // [n] zeroed
  double* interval_upper;   // [n] zeroed
};
// Within a label, cells are stored in the reverse of the order they were met:
// the first cell met is cells[start[k+1]-1].

// Older parameter vector: one parameter per free label of a non-covariance matrix.
struct zv_parm_vector {
  double* values;    // [p]
  double* lower;     // [p]
  double* upper;     // [p]
  int n;             // p
  int* label_index;  // [p] free-table index of each parameter
  double* gradient;  // [p]
  int* offsets;      // [p+1] ranges in dcells
  double** dcells;   // places of each parameter's cells in the matrices' D_ blocks
};

zv_model* zv_model_build_label_tables(zv_model* model);
zv_label_table* zv_label_table_count(zv_label_table* table, char* label, ruk_stack* counts);
zv_label_table* zv_label_table_add_cell(zv_label_table* table, char* label, double* cell, zv_matrix* matrix,
                                        int cell_index, ruk_stack* counts);
zv_label_table* zv_label_table_equalise(zv_label_table* table);
zv_label_table* zv_label_table_free(zv_label_table* table);

zv_label_table* zv_label_table_new();
// Frees both tables of the pair and empties both pointers.
void zv_label_tables_free(zv_label_table** fixed_table, zv_label_table** free_table);
void zv_label_table_print(const zv_label_table* table);
int zv_label_table_has(const zv_label_table* table, const char* label);
int zv_label_table_find(const zv_label_table* table, const char* label);
zv_model* zv_label_table_refresh(zv_model* model);
zv_model* zv_label_table_alloc_intervals(zv_model* model);

zv_parm_vector* zv_parm_vector_new(const zv_model* model);
zv_parm_vector* zv_parm_vector_free(zv_parm_vector* vector);
zv_model* zv_model_build_parm_vector(zv_model* model);
void zv_parm_vector_print(const zv_model* model);
int zv_vectors_equal(const double* a, const double* b, int length);
zv_model* zv_model_set_parms(zv_model* model, const double* x);
// 1 when the evaluation fails, else 0.
int zv_model_set_parms_and_evaluate(zv_model* model, const double* x);

#endif
