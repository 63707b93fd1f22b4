// The committed data sets of tests/fixtures (made by make_lme4_fixtures.R)
// and their maximum-likelihood fits, as described models.
#ifndef ZEV_TEST_ZV_LME4_FIXTURES_H
#define ZEV_TEST_ZV_LME4_FIXTURES_H

#include <map>
#include <string>
#include <vector>

#include "support/zv_reference.h"

namespace zt {

// Columns of a CSV file by header name; "NA" reads as NaN.
std::map<std::string, std::vector<double>> read_fixture_data(const std::string& name);
// name -> value of NAME_fit.csv.
std::map<std::string, double> read_fixture_fit(const std::string& name);

// The fixture's model at the fit's estimates: "ri" (random intercept with a
// covariate), "crossed", "three" (three levels), "slope" (random slope),
// "factor" (two-level one-factor model with missing values).
ModelSpec fixture_spec(const std::string& name);

}  // namespace zt

#endif
