// Triangular solves G X = B with a block-triangular hierarchical G: the reach
// that fixes the solution's pattern, the element-level POINT and BLOCK solves,
// and the hierarchical solves that grow element patterns with the fill or
// write into a pattern made earlier. G is upper when its matinfo holds UPPER.
#ifndef RUK_HSMX_TRTRS_H
#define RUK_HSMX_TRTRS_H

#include "ruk.h"

// A new X = G^-1 B (HBLOCK), element patterns grown by the fill; or null.
hsmx* ruk_hsmx_trtrs(const hsmx* G, const hsmx* B);
// Solves G X = X in place; X's block pattern must hold the reach of each of
// its columns. 0, 1 (work array not allocated) or -1.
int ruk_hsmx_trtrs_numeric(const hsmx* G, hsmx* X);
// X = G^-1 B into X's fixed pattern (as made by ruk_hsmx_trtrs for the same
// patterns); contributions outside it are dropped. 0, 1 or -1.
int ruk_hsmx_trtrs_into(const hsmx* G, const hsmx* B, hsmx* X);

// POINT elements: the pattern of G^-1 B with B's values copied in (clean), or
// null; the in-place solve on X's pattern: 0, 1 (allocation) or -1.
hsmx* ruk_psmx_trtrs_symbolic(const hsmx* G, const hsmx* B);
int ruk_psmx_trtrs_numeric(const hsmx* G, hsmx* X);

// BLOCK elements: the block pattern of G^-1 B with B's blocks copied in, or
// null; the in-place solve on X's blocks: 0 or -1.
hsmx* ruk_bsmx_trtrs_symbolic(const hsmx* G, const hsmx* B);
int ruk_bsmx_trtrs_numeric(const hsmx* G, hsmx* X);

// X = G^-1 B on X's POINT pattern: zeroed, B added in, solved. 0, 1 or -1.
int ruk_psmx_trtrs_numeric2(const hsmx* G, const hsmx* B, hsmx* X);
// Depth-first search from node j over G's pattern; finished nodes go to
// xi[--top]. pstack holds G->n ints, marks is a bit array over G's n nodes.
// The new top, or -1.
int ruk_psmx_dfs(int j, const hsmx* G, int top, int* xi, int* pstack, char* marks);
// Reach of B's column k in G: xi (2 G->n ints) holds it at xi[top..n-1] in
// topological order; marks are cleared afterwards. top, or -1.
int ruk_psmx_reach(const hsmx* G, const hsmx* B, int k, int* xi, char* marks);
// Sparse solve with B's column k into the dense x (zero at the reached rows
// on entry); lo: G lower; unit: the diagonal is not read. top, or -1.
int ruk_psmx_spsolve(const hsmx* G, const hsmx* B, int k, int* xi, double* x, char* marks, int lo, int unit);
// X = G^-1 B on X's BLOCK pattern. 0 or -1.
int ruk_bsmx_trtrs_numeric2(const hsmx* G, const hsmx* B, hsmx* X);

#endif
