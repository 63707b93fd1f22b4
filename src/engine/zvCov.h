// Covariance parametrisation: theta and psi move through their upper Cholesky
// companions (Sigma = L'L). Model-wide level-block stores share the matrices'
// current values and derivative blocks, so one product serves every level.
#ifndef ZV_COV_H
#define ZV_COV_H

#include "zv.h"

// Creates store and C_, then factorises the covariance start values into the
// companions. The model, or NULL.
zv_model* zv_cov_chol_build(zv_model* model);
// One structure pair for type 3, 4, 5 or 6 (theta, chol_theta, psi, chol_psi).
zv_model* zv_cov_chol_assemble(zv_model* model, int type);
// 0, or 1 when the start values have no Cholesky factor.
int zv_cov_check_values(zv_model* model);
// theta := L'L and psi := L'L from the companions. 0, or 1.
int zv_cov_from_chol(zv_model* model);
// Every unit covariance block factorised into its companion block. 0, or 1.
int zv_cov_check(zv_model* model);
// Companion derivatives L (G + G'). 0, or 111.
int zv_cov_chol_derivative(zv_model* model);
// Frees the four structures and the array; returns NULL.
hsmx** zv_cov_store_free(hsmx** S);

// Further operations
int zv_cov_store_factor(hsmx* store, hsmx* chol);
hsmx* zv_cov_store_inverse(const hsmx* A, hsmx* R, int uplo, int diagonal);
void zv_chol_start_values(zv_model* model);
void zv_chol_start_block(zv_matrix* cov, zv_matrix* chol);

#endif
