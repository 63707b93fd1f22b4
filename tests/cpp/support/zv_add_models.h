// Small models described as levels and add calls, built the way a user builds
// them (companions made by the add step), then laid out up to the point where
// the parameter table is made, or through the table and constraint set.
#ifndef ZEV_TEST_ZV_ADD_MODELS_H
#define ZEV_TEST_ZV_ADD_MODELS_H

#include "zv_model_handle.h"
#include <memory>
#include <string>
#include <vector>

#include "zv.h"

namespace zt {

struct AddLevel {
  std::string name;
  int nobs;
  std::string parent;       // empty: none
  std::vector<int> parent_of;  // per unit: index of its parent unit
  std::vector<std::string> y, x, eta;
};

// parent == child: a within-level matrix. Empty labels: generated.
struct AddMatrix {
  std::string parent, child;
  int type;
  int m, n;
  std::vector<int> pattern;
  std::vector<double> values;
  std::vector<std::string> labels;
};

struct AddModel {
  std::vector<AddLevel> levels;  // children before parents
  std::vector<AddMatrix> matrices;
};

using ModelHandle = std::unique_ptr<zv_model, ModelDeleter>;

// Levels, data (deterministic), edges and the add calls; NULL when any fails.
// Console output is discarded.
ModelHandle add_model(const AddModel& desc);
// The build step up to the parameter table: layout, covariance stores,
// missing-data patterns and numeric pass. false on failure.
bool lay_out(zv_model* model);
// The parameter table, the constraint set, then theta and psi from their
// companions, scattered and checked. false on failure.
bool build_parameters(zv_model* model);
// add_model + lay_out + build_parameters; NULL when any fails.
ModelHandle built_model(const AddModel& desc);

}  // namespace zt

#endif
