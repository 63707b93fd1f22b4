// The numeric pass over the model-wide matrices: unit-block matrices over the
// kept units, blocks filtered to the present variables, one value block per
// missing pattern, the derivative structures, the symmetric fills with their
// transposed links, and the covariance refresh after new parameter values.
#ifndef ZV_HSMX2_H
#define ZV_HSMX2_H

#include "zv.h"

// What one matrix of a level pair is built over: the zvs records of its row
// and column kinds (columns NULL for one-column types), the pattern number of
// every kept position (NULL until the data matrix has its numbers), the kept
// bit indexes and the kept counts (n is 1 for one-column types).
struct zv_hsmx2_ops {
  zvs* rows;
  zvs* cols;
  const int* rownum;
  const int* colnum;
  bi* rowkept;
  bi* colkept;
  int m;
  int n;
};

// Numeric builders: the unit-block matrix of the edge's matrix of the type
// becomes element k of the type's matrix and the matrix's unit_blocks.
zv_model* zv_hsmx2_within(zv_model* model, zv_edge* ed, int level, int type, int k);
zv_model* zv_hsmx2_between(zv_model* model, zv_edge* ed, int p, int c, int type, int k);
// Operands of type t with column level A and row level B; NULL when a record
// is missing or the type is unknown.
zv_hsmx2_ops* zv_hsmx2_operands(const zv_model* model, int type, int A, int B, zv_hsmx2_ops* ops);
// A copy of X's current values with the definition-variable cells of the
// child row crow and parent row prow, filtered by the keep lists when both
// are given; NULL on failure.
dns* zv_hsmx2_block_filter(const zv_matrix* X, const zv_nodes* levels, int p, int c, int crow, int prow,
                           const int_vec* rowkeep, const int_vec* colkeep);
// A square matrix stored by its upper triangle gets both triangles; the
// mirrored elements are new transposes, the stored ones are moved.
hsmx* zv_hsmx_fill_symmetric(hsmx* H);
hsmx* zv_bsmx_fill_symmetric(hsmx* H);
// Ht and Dt of every across-level matrix of type t (theta or psi).
zv_model* zv_model_link_derivative_blocks(zv_model* model, int type);
// Covariances from their companions, value scatter, unit factors: 0; 1 when
// the covariances or their unit factors fail, 2 when the scatter fails.
int zv_model_evaluate(zv_model* model);

// Steps of the within-level builder. The pattern returns the new unit-block
// matrix; the value steps fill it and return the model, or NULL.
hsmx* zv_hsmx2_within_pattern(zv_matrix* X, int type, const zv_hsmx2_ops* ops);
zv_model* zv_hsmx2_within_variable(zv_model* model, zv_matrix* X, int level, const zv_hsmx2_ops* ops, hsmx* Q);
zv_model* zv_hsmx2_within_covariance(zv_model* model, zv_matrix* X, int type, int k, const zv_hsmx2_ops* ops,
                                     hsmx* Q);
zv_model* zv_hsmx2_within_cholesky(zv_model* model, zv_matrix* X, const zv_hsmx2_ops* ops, hsmx* Q);
zv_model* zv_hsmx2_within_mean(zv_model* model, zv_matrix* X, int type, int k, const zv_hsmx2_ops* ops, hsmx* Q);
zv_model* zv_hsmx2_within_pair_blocks(zv_model* model, zv_matrix* X, const zv_hsmx2_ops* ops, hsmx* Q);
zv_model* zv_hsmx2_within_regression(zv_model* model, zv_matrix* X, int level, int type, int k,
                                     const zv_hsmx2_ops* ops, hsmx* Q);
// Steps of the across-level builder.
hsmx* zv_hsmx2_between_pattern(const zv_edge* ed, zv_matrix* X, int type, const zv_hsmx2_ops* ops);
zv_model* zv_hsmx2_between_values(zv_model* model, zv_matrix* X, int p, int c, int type, int k,
                                  const zv_hsmx2_ops* ops, hsmx* Q);

// Further operations
// One block per column-kept unit at the row position of the unit with the
// same observation index; NULL when there is none or on failure.
hsmx* zv_hsmx2_between_pattern_same(zv_matrix* X, int type, const zv_hsmx2_ops* ops);

#endif
