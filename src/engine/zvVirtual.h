// Virtual levels, the role model that links sibling levels, and unit id maps.
#ifndef ZV_VIRTUAL_H
#define ZV_VIRTUAL_H

#include "zv.h"

zv_model* zv_virtuals_set(zv_model* model, const str_vec* names, const str_vec* const* members);
// ids is an array of n ints, the same pairing of count and array that zv_idmap_build takes.
zv_model* zv_virtual_set_ids(zv_model* model, const char* name, int n, const int* ids);
ruk_intmap* zv_idmap_build(int n, const int* ids);
zv_virtuals* zv_virtuals_new(int count, int nlevels);
zv_virtuals* zv_virtuals_free(zv_virtuals* set);
zv_virtual* zv_virtual_new(const char* name, int naliases);
zv_virtual* zv_virtual_free(zv_virtual* v);
// snames is read as an array of nsibs names; like zv_virtuals_set and zv_virtual_set_ids, it
// returns a zv_model pointer.
zv_model* zv_node_role_model(zv_model* model, int level, int nsibs, const char* const* snames);

int zv_virtual_index(const zv_model* model, const char* name);
void zv_virtual_print(const zv_virtual* v);

#endif
