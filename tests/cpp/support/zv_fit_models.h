// Models for estimation tests, built the way a user builds them: levels with
// their data, then matrices added by type name (covariances with their
// companions), each cell free or fixed as given.
#ifndef ZEV_TEST_ZV_FIT_MODELS_H
#define ZEV_TEST_ZV_FIT_MODELS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/zv_reference.h"
#include "zv.h"

namespace zt {

struct AddSpec {
  std::string type;  // "theta", "psi", "nu", "lambda", ...
  std::string parent;
  std::string child;  // equal to parent within a level
  int m;
  int n;
  std::vector<int> pattern;  // column-major; 1 free, 0 fixed
  std::vector<double> values;
  std::vector<std::string> labels;  // empty: generated
};

struct FitSpec {
  std::vector<LevelSpec> levels;  // children before parents
  std::vector<AddSpec> matrices;
};

// The model with every level and matrix in place; NULL when a step is refused.
zv_model* make_fit_model(const FitSpec& model_desc);

struct FitModelFree {
  void operator()(zv_model* m) const;
};
using FitModelPtr = std::unique_ptr<zv_model, FitModelFree>;

// Balanced random intercept: `schools` schools of `per_school` students, y =
// 50 + school effect + noise, with nu, theta and psi free and the loading
// fixed at 1; the data come from a fixed generator.
FitSpec random_intercept_spec(int schools, int per_school);

// A committed fixture: NAME_data.csv (columns by header, NA read as NaN) and
// NAME_fit.csv (name,value) under tests/fixtures.
struct Fixture {
  std::map<std::string, std::vector<double>> data;
  std::map<std::string, double> fit;
  bool ok = false;
};
Fixture read_fixture(const std::string& name);

// The peer's models of the fixtures, as the engine states them: "ri" random
// intercept with a covariate; "crossed" two crossed random intercepts;
// "three" random intercepts of classes and schools; "slope" a random slope
// whose loading is the unit's covariate; "factor" a one-factor model at
// each of two levels with a random intercept per indicator.
FitSpec fixture_spec(const std::string& name, const Fixture& f);

}  // namespace zt

#endif
