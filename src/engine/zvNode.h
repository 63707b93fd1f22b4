// Levels and their submodels.
#ifndef ZV_NODE_H
#define ZV_NODE_H

#include "zv.h"

// Gives a level its units: own ids, parent ids (column-major, nobs x nparents,
// -1 for none), data and names, all copied. Siblings count only for a member of
// a virtual level: nsibs 0 takes the members listed after it, < 0 none. On a
// refusal the result is NULL and the level stays without a submodel.
zv_model* zv_submodel_add(zv_model* model, const char* name, int nobs, const int* ids, int nparents,
                          const char* const* pnames, const int* pids, int nsibs, const char* const* snames, int ny,
                          const char* const* ynames, const double* y, int nx, const char* const* xnames,
                          const double* x, int neta, const char* const* etanames);
// Turns the level's ids into rows: its own, and in each parent level.
zv_model* zv_node_ids_to_rows(zv_model* model, int level);
void zv_node_print(const zv_node* node);
zv_nodes* zv_nodes_new(int n, const char* const* names);
void zv_nodes_free(zv_nodes* nodes);
int zv_node_free(zv_node* node);

int zv_node_lacks_submodel(const zv_model* model, int level);
zv_node* zv_node_new(const char* name, int index);
void zv_nodes_print(const zv_nodes* nodes);

#endif
