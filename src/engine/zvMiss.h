// Missing-data patterns: per level and variable kind, which variables take
// part in the likelihood for each unit, the distinct patterns numbered in the
// order they first occur, and the kept variables and units of each pattern.
#ifndef ZV_MISS_H
#define ZV_MISS_H

#include "zv.h"

zv_model* zv_model_missing_build(zv_model* model);
zv_node* zv_miss_new(zv_node* level, int kind);
void zv_miss_free(zvs* ms);
zv_model* zv_miss_indicator_new(zv_model* model, int type);
zv_model* zv_miss_indicator_type(zv_model* model, int type);
zv_model* zv_model_missing_propagate(zv_model* model);
zv_node* zv_miss_patterns(zv_node* level, const hsmx* Q, int kind);
zv_model* zv_miss_patterns_from_indicators(zv_model* model);
// 0, or 1, 2, 3 when the lambda, kappa or gamma product fails.
int zv_model_missing_indicators(zv_model* model);
zv_node* zv_miss_keepvars(zv_node* level, int kind);
int zv_kind_index(int kind);

// Further operations
ruk_pattern_map* zv_miss_pattern_map_new(int n);
void zv_model_miss_keepvars(zv_nodes* levels);
void zv_model_miss_free(zv_nodes* levels);
void zv_miss_print(const zvs* ms);
void zvsPrint(const zv_nodes* levels);
const char* zv_kind_name(int kind);

// Backward sweep (zvMiss2)
zv_model* zv_miss2_invert_all(zv_model* model);
zv_model* zv_miss2_invert_kind(zv_model* model, int kind);
hsmx* zv_miss2_invert_blocks(hsmx* Q);
zv_model* zv_miss2_link_type(zv_model* model, int type);
zv_model* zv_miss2_patterns_from_reach(zv_model* model, int kind);
zv_model* zv_miss2_patterns_kind(zv_model* model, int kind);
zv_model* zv_miss2_patterns_eta_x(zv_model* model);

#endif
