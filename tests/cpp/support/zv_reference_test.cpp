// The dense reference -2 log-likelihood against the committed maximum-
// likelihood fits (an independent implementation each).
#include <gtest/gtest.h>

#include <cmath>

#include "support/zv_lme4_fixtures.h"
#include "support/zv_reference.h"

namespace {

TEST(ZvReference, DenseDevianceEqualsTheFixturesDeviance) {
  for (const char* name : {"ri", "crossed", "three", "slope", "factor"}) {
    const auto fit = zt::read_fixture_fit(name);
    const zt::ReferenceFit ref = zt::reference_m2ll(zt::fixture_spec(name));
    EXPECT_NEAR(ref.m2ll, fit.at("deviance"), 1e-8 * std::fabs(fit.at("deviance"))) << name;
    EXPECT_EQ(ref.N, static_cast<int>(fit.at("nobs"))) << name;
  }
}

}  // namespace
