// Older covariance constraints over the label tables: a free covariance label
// shared by k cells gives k - 1 equalities, a fixed one k constraints to its value.
#ifndef ZV_CONSTRAINT_H
#define ZV_CONSTRAINT_H

#include "zv.h"

struct zv_cov_constraint {
  int nfree;    // free covariance labels with two or more cells
  int nfixed;   // fixed covariance labels
  int* free;    // [nfree] free-table indexes
  int* fixed;   // [nfixed] fixed-table indexes
  int nconst;   // number of constraints
  double* g;    // [nconst] constraint values
};

zv_model* zv_cov_constraint_new(zv_model* model);
// 0, or 1 without constraints or tables.
int CovConstraint(zv_model* model);
void zv_cov_constraint_print(const zv_model* model);
zv_cov_constraint* zv_cov_constraint_free(zv_cov_constraint* cc);
zv_model* zv_cov_constraint_set_value(zv_model* model, double value);

#endif
