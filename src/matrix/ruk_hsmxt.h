// The builder hsmxt: collects the pattern of a new hsmx as one list per
// column (dim 0) or per row (dim 1), with block sizes recorded in its trees,
// then closes it into compressed column-major form.
//
// Filling by add calls: the POINT and BLOCK kinds each keep one remembered
// list index for the whole library, so only one builder per kind may be
// filled at a time. Start every fill with a reset (k = -1); after that the
// entries may come in any order of lists and duplicates are ignored.
#ifndef RUK_HSMXT_H
#define RUK_HSMXT_H

#include "ruk.h"

// Takes both trees over (the same tree may serve as both). On failure the
// trees stay the caller's.
hsmxt* ruk_hsmxt_new_begin(matinfo_t element_type, int dim, inode* rowtree, inode* coltree);
hsmxt* ruk_psmxt_add_element_bydim(hsmxt* A, int bydim, int k, int l);
// Null on a size contradiction, with the entry already added: abandon the
// builder then.
hsmxt* ruk_bsmxt_add_element_bydim(hsmxt* A, int bydim, int k, int l, int rows, int cols);

hsmx* ruk_hsmxt_new_end(const hsmxt* At);
hsmx* ruk_hsmxt_new_end2(const hsmxt* At, int trans, int sort);
hsmx* ruk_psmxt_new_end(const hsmxt* At);
hsmx* ruk_bsmxt_new_end(const hsmxt* At);
hsmx* ruk_psmxt_new_end2(const hsmxt* At, int trans, int sort);
hsmx* ruk_bsmxt_new_end2(const hsmxt* At, int trans, int sort);

// With the trees / without them (child builders never own trees).
int ruk_hsmxt_free(hsmxt* A);
int ruk_hsmxt_free_(hsmxt* A);

#endif
