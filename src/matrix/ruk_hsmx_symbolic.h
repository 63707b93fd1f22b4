// Symbolic products and sums of hierarchical sparse matrices: each builds the
// result's full pattern at every depth with zeroed values, for a numeric step
// to fill later. Operands are compressed column-major, one element type per
// depth.
#ifndef RUK_HSMX_SYMBOLIC_H
#define RUK_HSMX_SYMBOLIC_H

#include "ruk.h"

// Pattern of op(A) op(B), op(X) = X' when its flag is nonzero; rows ascend in
// every column at every depth; matinfo is the element type alone. Null on
// failure.
hsmx* ruk_hsmx_gemm_symbolic(const hsmx* A, const hsmx* B, int transA, int transB);

// Adds the pattern of A B to the dim-0 builder C and records block sizes in
// C's trees. C or null; after null the builder must be abandoned.
hsmxt* ruk_hsmx_gemm_symbolic_(const hsmx* A, const hsmx* B, hsmxt* C);
hsmxt* ruk_psmx_gemm_symbolic_(const hsmx* A, const hsmx* B, hsmxt* C);
hsmxt* ruk_bsmx_gemm_symbolic_(const hsmx* A, const hsmx* B, hsmxt* C);

// Union pattern of A and B with zeroed values. The structure copies of
// one-sided HBLOCK elements clear the WRITTEN bit of the source's blocks, so
// the operands are not const. Null on failure.
hsmx* ruk_hsmx_ceqapb_symbolic(hsmx* A, hsmx* B);
hsmx* ruk_psm_ceqapb_symbolic(const hsmx* A, const hsmx* B);
hsmx* ruk_bsm_ceqapb_symbolic(const hsmx* A, const hsmx* B);

#endif
