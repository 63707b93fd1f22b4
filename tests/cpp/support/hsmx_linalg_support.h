// Dense linear-algebra oracles for factorisations of hierarchical matrices:
// values written into a stored pattern from a dense matrix, every stored
// scalar as a pointer, and LAPACK Cholesky factors, inverses and
// log-determinants of dense matrices.
#ifndef ZEV_TEST_HSMX_LINALG_SUPPORT_H
#define ZEV_TEST_HSMX_LINALG_SUPPORT_H

#include <vector>

#include "support/hsmx_support.h"

namespace zt {

// Every stored scalar of A (every depth) takes D's value at its position.
void from_dense(hsmx* A, const Dense& D, const std::vector<Dims>& rows, const std::vector<Dims>& cols);

// Every stored scalar of A, depth first in storage order.
std::vector<double*> stored_values(hsmx* A);

// Upper Cholesky factor U (U'U = A, positive diagonal) of a dense SPD matrix by
// LAPACK dpotrf; its lower triangle zero. Empty (0 x 0) when A is not SPD.
Dense dense_chol_upper(const Dense& A);
// Inverse of a square matrix by LU with partial pivoting (LAPACK dgesv).
Dense dense_inverse(const Dense& A);
// ln |det A| by LU with partial pivoting.
double dense_log_abs_det(const Dense& A);
// A B.
Dense dense_product(const Dense& A, const Dense& B);
// sum of A .* B.
double dense_dot(const Dense& A, const Dense& B);

}  // namespace zt

#endif
