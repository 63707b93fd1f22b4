// Numeric sums of hierarchical sparse matrices under the clean/written rule,
// and I - B for a triangular B with its in-place refresh. mode is 0 for
// addition, 1 for subtraction.
#ifndef RUK_HSMX_SUM_H
#define RUK_HSMX_SUM_H

#include "ruk.h"

// B = B + A or B - A in place; every element of A must exist in B. 0, or -1
// (HBLOCK driver) / 101 (BLOCK and POINT kernels).
int ruk_hsmx_beqbpa_numeric(const hsmx* A, hsmx* B, int mode);
int ruk_bsmx_beqbpa_numeric(const hsmx* A, hsmx* B, int mode);
int ruk_psm_beqbpa_numeric(const hsmx* A, hsmx* B, int mode);

// B = A on B's pattern (its other elements zero and clean): what cleaning B
// and then adding A gives, messages and codes included, in one walk.
int ruk_hsmx_assign_numeric(const hsmx* A, hsmx* B);

// A := (A + A') / 2 as taking A's transpose into *At (ruk_hsmx_transpose_kept),
// adding it and halving would leave it. An A whose every level holds only its
// diagonal, with 1 x 1 blocks, is its own transpose and is done in one walk,
// *At untouched. 0, or 1 when the transpose cannot be made, or the sum's code.
int ruk_hsmx_symmetric_part_kept(hsmx* A, hsmx** At);

// The same over the elements of A that B holds; the others are skipped.
int ruk_hsmx_beqbpa_numeric_masked(const hsmx* A, hsmx* B, int mode);
int ruk_bsmx_beqbpa_numeric_masked(const hsmx* A, hsmx* B, int mode);
int ruk_psm_beqbpa_numeric_masked(const hsmx* A, hsmx* B, int mode);

// C = A + B or A - B into a clean C whose pattern is exactly the union of
// A's and B's. 0 or -1.
int ruk_hsmx_ceqapb_numeric(const hsmx* A, const hsmx* B, hsmx* C, int mode);
int ruk_bsm_ceqapb_numeric(const hsmx* A, const hsmx* B, hsmx* C, int mode);
int ruk_psm_ceqapb_numeric(const hsmx* A, const hsmx* B, hsmx* C, int mode);

// A new C = Eye - B (Eye from ruk_hsmx_I of B), or NULL.
hsmx* ruk_hsmx_ceqimb(const hsmx* Eye, const hsmx* B);
hsmx* ruk_bsm_ceqipb(const hsmx* Eye, const hsmx* B);

// Rewrites C (made by ruk_hsmx_ceqimb from B's pattern) to I - B for B's
// current values. 0 or -1.
int ruk_hsmx_ceqimb_update(const hsmx* B, hsmx* C);
int ruk_bsm_ceqipb_update(const hsmx* B, hsmx* C);

#endif
