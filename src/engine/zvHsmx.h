// Model-wide matrices: every matrix type laid out over all units of all
// levels as one HBLOCK matrix whose elements are the unit-block matrices of
// the type's model matrices, in edge-set order; the level bit sets that place
// them; and the symbolic pass that fills them over every unit.
#ifndef ZV_HSMX_H
#define ZV_HSMX_H

#include "zv.h"

// Level bit sets: has-y, has-eta, has-x; each indexed over its set bits.
zv_model* zv_level_bits_build(zv_model* model);
zv_model* zv_level_bits_set(zv_model* model, int level);
// Column set NULL for the one-column types; both NULL for an unknown type.
void zv_level_bits_for_type(const zv_level_bits* bits, int type, bi** rows, bi** cols);
void zv_level_bits_free(zv_level_bits* bits);

// Per-type matrices (type_hsmx) and the empty derivative array (H_).
zv_model* zv_model_type_hsmx_new(zv_model* model);
void zv_type_hsmx_set_flags(hsmx* A, int type, int across);
// pass 0 symbolic (all units), 1 numeric (kept units).
zv_model* zv_model_build_type(zv_model* model, int type, int pass);
zv_model* zv_type_hsmx_build_block(zv_model* model, zv_edge* ed, int p, int c, int type, int pass, int k);
// Symbolic builders: the unit-block matrix of the edge's matrix of the type
// becomes element k of the type's matrix and the matrix's unit_blocks.
zv_model* zv_hsmx1_within(zv_model* model, zv_edge* ed, int level, int type, int k);
zv_model* zv_hsmx1_between(zv_model* model, zv_edge* ed, int p, int c, int type, int k);
// Frees the matrices of a 13-slot array and the array; returns NULL.
hsmx** zv_type_hsmx_array_free(hsmx** A);

zv_model* zv_model_build_types(zv_model* model, int pass);
void zv_hsmx_clear_ownership(hsmx* A);
int zv_hsmx_find_row(const hsmx* A, int col, int row);
bi* zv_level_bits_free_one(bi* b);
// 0 "y", 1 "x", 2 "eta"; NULL otherwise.
const char* zv_level_kind_name(int kind);

#endif
