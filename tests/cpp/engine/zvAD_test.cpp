// The -2 log-likelihood's set-up and value route against the dense reference
// and the committed maximum-likelihood fits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/support.h"
#include "support/zv_build.h"
#include "support/zv_lme4_fixtures.h"
#include "support/zv_reference.h"
#include "zvAD.h"

namespace {

struct Case {
  std::string name;
  zt::ModelSpec spec;
};

std::vector<Case> fixture_cases() {
  std::vector<Case> out;
  for (const char* n : {"ri", "crossed", "three", "slope", "factor"}) out.push_back({n, zt::fixture_spec(n)});
  return out;
}

TEST(ZvLikelihood, ValueRouteEqualsTheDenseReference) {
  for (const Case& c : fixture_cases()) {
    zt::FullModel model(zt::build_full_model(c.spec));
    ASSERT_NE(model, nullptr) << c.name;
    zt::ConsoleCapture out;
    ASSERT_EQ(zv_model_likelihood_setup(model.get()), model.get()) << c.name;
    const zt::ReferenceFit ref = zt::reference_m2ll(c.spec);
    const zv_likelihood* L = model->likelihood;
    EXPECT_NEAR(L->m2ll, ref.m2ll, 1e-9 * std::fabs(ref.m2ll)) << c.name << " set-up";
    ASSERT_EQ(zv_model_deviance(model.get()), 0) << c.name;
    EXPECT_NEAR(L->m2ll, ref.m2ll, 1e-9 * std::fabs(ref.m2ll)) << c.name;
    EXPECT_EQ(zv_model_count_observations(model.get()), ref.N) << c.name;
  }
}

}  // namespace
