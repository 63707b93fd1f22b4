// The edge set: one record per level and per parent-child pair, holding the
// pair's matrices and the map from parent units to child units; the level's
// data vectors; and the specification checks.
#ifndef ZV_EDGE_H
#define ZV_EDGE_H

#include "zv.h"

// Builds the edge set once; a model that has one is returned unchanged.
zv_model* zv_edges_build(zv_model* model);
zv_model* zv_edges_new(zv_model* model);
ruk_stacks* zv_edge_obsmap(const zv_model* model, int p, int c);
zv_edge* zv_data_matrix_new(const zv_model* model, zv_edge* ed, const zv_node* level, int type);
zv_edge* zv_data_matrix_new_msg(const zv_model* model, zv_edge* ed, const zv_node* level, int type);
zv_edge* zv_edge_find(const zv_model* model, int p, int c);
zv_edge* zv_edge_new();
int zv_edge_free(zv_edge* ed);
zv_edges* zv_edges_free(zv_edges* E);
void zv_edge_print(const zv_edge* ed);
void zv_edges_print(const zv_model* model);
int zv_model_has_edges(const zv_model* model);
int zv_model_has_edge(const zv_model* model, int p, int c);

// Specification checks
int zv_check_submodel(const zv_model* model, int level);
int zv_check_submodels(const zv_model* model);
int zv_check_parent(const zv_model* model, int p, int c);
int zv_check_connections(const zv_model* model);
int zv_check_theta(const zv_model* model);
int zv_check_psi(const zv_model* model);
int zv_check_intercepts(const zv_model* model);
int zv_check_model(const zv_model* model);
int zv_check_matrix_dims(const zv_model* model, int p, int c, int type, int m, int n);
// A within-level beta may only regress a latent variable on those listed after
// it: refuses a free or non-zero cell on or below the diagonal (values may be
// NULL: then only the pattern is read).
int zv_check_beta_diagonal(int m, int n, const int* pattern, const double* values);

#endif
