// The model record: creation, destruction and level lookup.
#ifndef ZV_MODEL_H
#define ZV_MODEL_H

#include "zv.h"

zv_model* zv_model_new(int n, const char* const* names);
int zv_model_free(zv_model* model);
int zv_level_index(const zv_model* model, const char* name);

// Prints the edge set and the model-wide matrices.
void zv_model_print(const zv_model* model);

#endif
