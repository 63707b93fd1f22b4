// Flattening of a BLOCK or HBLOCK matrix into one POINT matrix with a fixed
// map between the two, and extraction of one triangle of a POINT matrix.
#ifndef RUK_HSMX_MAP_H
#define RUK_HSMX_MAP_H

#include "ruk.h"

// Flattening map
ruk_psm_map* ruk_hsmx_map_to_psm(hsmx* A);
ruk_psm_map* ruk_psm_map_copy_to_psm(ruk_psm_map* map);
void ruk_psm_map_copy_from_psm(ruk_psm_map* map);
ruk_psm_map* ruk_psm_map_free(ruk_psm_map* map, int freeA, int freeB, int freeC);

// Steps of ruk_hsmx_map_to_psm, used by it alone
ruk_psm_map* ruk_hsmx_get_dimtrees(hsmx* A, ruk_psm_map* map, inode* rownode, inode* colnode);
ruk_psm_map* ruk_hsmx_compute_structure_B(ruk_psm_map* map);
int ruk_hsmx_map_to_B(hsmx* A, ruk_psm_map* map, int* positions, int* rowcounts, int* rowoffsets, int* coloffsets,
                      inode* rownode, inode* colnode, int depth);
ruk_psm_map* ruk_hsmx_map_to_C(ruk_psm_map* map);

// Half extraction: get_half zeroes the values of the named triangle in place,
// get_half_new returns a new matrix holding the named triangle.
void ruk_psmx_get_half(hsmx* A, matinfo_t uplo);
hsmx* ruk_psmx_get_half_new(const hsmx* A, matinfo_t uplo);

#endif
