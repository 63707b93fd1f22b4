// The optimizer's equality constraints: fixed and shared-label covariance
// cells, the two constraints of the interval search, their values and the
// Jacobian array (column-major, leading dimension M).
#ifndef ZV_CONSTRAINTS_H
#define ZV_CONSTRAINTS_H

#include "zv.h"
#include "zvParameter.h"

// g = v2 - v1 - c, or v2 - v1 without c, or -v1 without v2.
struct zv_constraint {
  int kind;  // 1: equality
  zv_parm_entry* p1;
  zv_parm_entry* p2;
  double* v1;
  double* v2;
  double* c;
  double* g;  // slot in the set's g
};

struct zv_constraints {
  ruk_array* all;  // optimizer order; owns the constraints
  ruk_array* fixed;
  ruk_array* equal;
  double* g;         // M
  double* jacobian;  // (M + 1) x (N + 1), zeroed
};

zv_model* zv_constraints_build(zv_model* model);
zv_constraints* zv_constraints_collect(zv_model* model);
zv_constraints* zv_constraints_add_equal(zv_constraints* C, const ruk_array* group);
zv_constraints* zv_constraints_add_ci(zv_model* model);
int zv_constraint_eval(zv_constraint* c);
int zv_constraints_eval(zv_constraints* C);
int zv_constraints_free(zv_constraints* C);

// Further operations
void zv_constraint_print(const zv_constraint* c);
void zv_constraints_print(const zv_constraints* C);
void zv_constraints_print_jacobian(const zv_model* model);
void zv_constraints_print_numeric_jacobian(const zv_model* model);
zv_constraints* zv_constraints_new(zv_model* model);
// N: the number of optimizer variables.
zv_constraints* zv_constraints_alloc_arrays(zv_constraints* C, int N);
zv_constraints* zv_constraints_free_arrays(zv_constraints* C);
zv_constraints* zv_constraints_add_fixed(zv_constraints* C, const ruk_array* group);
zv_constraints* zv_constraints_add_group(zv_constraints* C, const ruk_array* group);
zv_constraint* zv_constraint_new(zv_parm_entry* p1, zv_parm_entry* p2);
int zv_constraints_jacobian_computed(zv_model* model);

#endif
