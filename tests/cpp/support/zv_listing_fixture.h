// A two-level model with a matrix of each listed kind, within and across
// the levels, for the listing, table and report tests.
#ifndef ZEV_TEST_ZV_LISTING_FIXTURE_H
#define ZEV_TEST_ZV_LISTING_FIXTURE_H

#include <vector>

#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvAdd.h"
#include "zvModel.h"
#include "zvNode.h"

namespace zt {

constexpr int kFixed1[1] = {0};

// Students (math, read; ses) in schools (sy; latent u), with a matrix of each
// listed kind within and across the levels (no beta and gamma: no level has
// both latent and exogenous variables); the lambda's second loading is the
// student's ses (a definition variable). NULL when a step fails.
inline zv_model* listing_model() {
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const char* school[] = {"school"};
  const char* sy[] = {"sy"};
  const char* u[] = {"u"};
  const char* ynames[] = {"math", "read"};
  const char* xnames[] = {"ses"};
  const double school_y[4] = {1, 2, 3, 4};
  std::vector<double> y(2 * kStudents), x(kStudents);
  for (int i = 0; i < kStudents; ++i) {
    y[i] = kMath[i];
    y[kStudents + i] = 100.0 - kMath[i] / 2;
    x[i] = 0.1 * i;
  }
  const int free4[4] = {1, 1, 1, 1};
  const double theta[4] = {2, 0.5, 0.5, 1};
  const char* theta_labels[4] = {"e.math", "e_mr", "e_mr", "e.read"};
  const int free2[2] = {1, 1};
  const double means[2] = {50, 80};
  const int between_free[2] = {1, 0};
  const double between[2] = {0.1, 0};
  const int fixed2[2] = {0, 0};
  const double loadings[2] = {1, 0};
  const char* loading_labels[2] = {"l1", "student.ses"};
  const int free1[1] = {1};
  const double three = 3, one = 1, slope[2] = {0.5, -0.25}, mean_u = 0.75;
  ConsoleCapture quiet;
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, kSchoolIds, 0, NULL, NULL, 0, NULL, 1, sy, school_y, 0, NULL, NULL, 1, u) ||
      !zv_submodel_add(m, "student", kStudents, kStudentIds, 1, school, kSchoolOfStudent, 0, NULL, 2,
                       ynames, y.data(), 1, xnames, x.data(), 0, NULL) ||
      !zv_within_matrix_add(m, "student", "theta", 2, 2, free4, theta, theta_labels, "S") ||
      !zv_within_matrix_add(m, "student", "nu", 2, 1, free2, means, NULL, "N") ||
      !zv_within_matrix_add(m, "student", "kappa", 2, 1, free2, slope, NULL, "K") ||
      !zv_between_matrix_add(m, "school", "student", "theta", 2, 1, between_free, between, NULL, "B") ||
      !zv_between_matrix_add(m, "school", "student", "lambda", 2, 1, fixed2, loadings, loading_labels, "L") ||
      !zv_within_matrix_add(m, "school", "psi", 1, 1, free1, &three, NULL, "P") ||
      !zv_within_matrix_add(m, "school", "theta", 1, 1, free1, &one, NULL, "ST") ||
      !zv_within_matrix_add(m, "school", "alpha", 1, 1, kFixed1, &mean_u, NULL, "A")) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

}  // namespace zt

#endif
