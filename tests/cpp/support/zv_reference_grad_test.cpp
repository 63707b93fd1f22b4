// The closed-form matrix derivatives of the test oracle against central
// differences of its own dense -2 log-likelihood.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/zv_reference_grad.h"

namespace {

class ReferenceGradient : public ::testing::TestWithParam<zt::GradientFixture> {};

// Perturbs each described cell of every non-Cholesky matrix and compares the central difference of
// the dense -2LL with the gathered closed form.
TEST_P(ReferenceGradient, ClosedFormsMatchCentralDifferences) {
  zt::ModelSpec desc = GetParam().desc;
  const zt::ReferenceGradient g = zt::reference_gradient(desc);
  ASSERT_TRUE(std::isfinite(g.m2ll));
  int checked = 0;
  for (std::size_t s = 0; s < desc.matrices.size(); ++s) {
    const zt::MatrixSpec S = desc.matrices[s];
    if (S.type == zvxCHOL_THETA || S.type == zvxCHOL_PSI) continue;
    const zt::MatrixGradient want = zt::reference_matrix_gradient(desc, g, S);
    const bool across_cov = want.Dt.m > 0;
    for (int b = 0; b < S.n; ++b)
      for (int a = 0; a < S.m; ++a) {
        const int k = a + b * S.m;
        // These are the same freedom rules as is_free_cell applies for non-Cholesky types, so
        // fixed cells are not compared.
        if (!S.labels.empty() && S.labels[k].find('.') != std::string::npos) continue;
        if (S.type == zvxBETA && S.parent == S.child && a >= b) continue;
        double& v = desc.matrices[s].values[k];
        // The relative step keeps h meaningful for large values, for example 5e-5 at 50.
        const double v0 = v, h = 1e-6 * std::max(1.0, std::fabs(v0));
        v = v0 + h;
        const double fp = zt::reference_gradient(desc).m2ll;
        v = v0 - h;
        const double fm = zt::reference_gradient(desc).m2ll;
        v = v0;
        const double numeric = (fp - fm) / (2 * h);
        // an across-level covariance cell also moves its mirror
        const double analytic = want.D.at(a, b) + (across_cov ? want.Dt.at(b, a) : 0.0);
        // The tolerance is relative to large slopes: a numeric 200 allows 2e-3.
        EXPECT_NEAR(analytic, numeric, 1e-5 * std::max(1.0, std::fabs(numeric)))
            << GetParam().name << " matrix " << s << " cell " << a << "," << b;
        ++checked;
      }
  }
  // At least four compared cells keep a fixture from passing with nothing checked.
  EXPECT_GE(checked, 4);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceGradient, ::testing::ValuesIn(zt::gradient_fixtures()),
                         [](const ::testing::TestParamInfo<zt::GradientFixture>& info) { return info.param.name; });

}  // namespace
