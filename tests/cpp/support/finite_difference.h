// Central finite differences of a scalar function of stored matrix values,
// the oracle for reverse-mode adjoints and analytic gradients.
#ifndef ZEV_TEST_FINITE_DIFFERENCE_H
#define ZEV_TEST_FINITE_DIFFERENCE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace zt {

// d f / d x_t for every parameter x_t (a pointer into a matrix), by
// (f(x + h e_t) - f(x - h e_t)) / 2h with h = step max(1, |x_t|). Each
// parameter is restored afterwards.
template <class F>
std::vector<double> central_differences(F f, const std::vector<double*>& params, double step = 1e-6) {
  std::vector<double> g(params.size());
  for (std::size_t t = 0; t < params.size(); ++t) {
    double* x = params[t];
    const double x0 = *x, h = step * std::max(1.0, std::fabs(x0));
    *x = x0 + h;
    const double fp = f();
    *x = x0 - h;
    const double fm = f();
    *x = x0;
    g[t] = (fp - fm) / (2.0 * h);
  }
  return g;
}

// |a_t - n_t| <= rel max(scale, |n_t|) for every t, scale the largest |n|
// (so entries near zero are judged against the gradient's size).
inline ::testing::AssertionResult gradients_near(const std::vector<double>& analytic,
                                                 const std::vector<double>& numeric, double rel = 1e-6) {
  if (analytic.size() != numeric.size())
    return ::testing::AssertionFailure() << analytic.size() << " analytic vs " << numeric.size() << " numeric";
  double scale = 1e-12;
  for (double v : numeric) scale = std::max(scale, std::fabs(v));
  for (std::size_t t = 0; t < numeric.size(); ++t)
    if (!(std::fabs(analytic[t] - numeric[t]) <= rel * std::max(scale, std::fabs(numeric[t]))))
      return ::testing::AssertionFailure() << "component " << t << ": analytic " << analytic[t] << ", numeric "
                                           << numeric[t] << " (scale " << scale << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace zt

#endif
