// Test helpers for triangular hierarchical matrices: triangular copies of
// random square matrices, dense products and residuals, and the boolean
// closure that gives the pattern of a triangular solve.
#ifndef ZEV_TEST_HSMX_TRIANGULAR_H
#define ZEV_TEST_HSMX_TRIANGULAR_H

#include "hsmx_support.h"

namespace zt {

// A triangular copy of the square A (rows and columns on the same extents):
// along the diagonal, at every depth, only the triangle's elements are kept,
// dense diagonal blocks keep their triangle, and every scalar on the diagonal
// becomes s (8 + |v|), s its sign, so that solves stay well conditioned.
// Diagonal elements and dense diagonal blocks are flagged HSM_TRIANGULAR (and
// UPPER when upper) at every depth; everything is written. Elements off the diagonal are copied whole.
// zero_diagonal: the diagonal scalars become 0 instead (a strict triangle,
// as the B of I - B).
HsmxPtr triangular_of(const hsmx* A, bool upper, bool zero_diagonal = false);

// Sets flag on A and on every diagonal element below it.
void flag_diagonal_chain(hsmx* A, matinfo_t flag);

Dense dense_times(const Dense& A, const Dense& B);
// |G X - B| / (|G| |X| + |B|), Frobenius norms.
double relative_residual(const Dense& G, const Dense& X, const Dense& B);
// The smallest pattern P holding B's with G P inside P (no cancellation):
// the pattern of G^-1 B for a triangular G with its diagonal.
Dense solve_pattern(const Dense& G, const Dense& B);
// 1.0 where A is nonzero.
Dense nonzero_pattern(const Dense& A);

}  // namespace zt

#endif
