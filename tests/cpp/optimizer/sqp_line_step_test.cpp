// Scripted sequences of the Armijo line-search step.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sqp.h"

namespace {

// Holds the in/out arguments of SQP_LINE_STEP between calls, one call per function value. State -1
// asks for a value at the new alpha, 0 accepts it and 1 fails. The sentinel initial values must
// all be overwritten by the first call.
struct Search {
  double alpha = -1.0, slope, phi0 = -1.0, last = -1.0;
  int count = -5, state = 3;
  int k, limit;
  double alpha0, mu = 0.1, beta = 0.1;
  Search(double slope_, int k_ = 0, int limit_ = 10, double alpha0_ = 1.0)
      : slope(slope_), k(k_), limit(limit_), alpha0(alpha0_) {}
  void step(double phi) {
    SQP_LINE_STEP(k, &alpha, alpha0, phi, &slope, mu, beta, &count, limit, &state, &phi0, &last);
  }
};

// Starting stores phi0 and sets alpha to alpha0, and it scales slope by alpha: -2 * 0.5 = -1.
TEST(SqpLineStep, StartSetsUpTheSearch) {
  Search s(-2.0, 0, 10, 0.5);
  s.step(3.0);
  EXPECT_EQ(s.state, -1);
  EXPECT_EQ(s.phi0, 3.0);
  EXPECT_EQ(s.alpha, 0.5);
  EXPECT_EQ(s.last, 0.5);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.slope, -1.0);
}

TEST(SqpLineStep, AcceptsArmijoPoint) {
  Search s(-2.0);
  s.step(0.0);
  s.step(-0.2);  // exactly phi0 + mu * slope
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.alpha, 1.0);
  EXPECT_EQ(s.count, 1);
}

// A rejected trial shrinks alpha by f = 0.5 * slope / (slope - (phi - phi0)), which here is 0.5 *
// (-2) / (-2 - 1) = 1/3. Slope is scaled by the same factor.
TEST(SqpLineStep, RejectsWithQuadraticInterpolation) {
  Search s(-2.0);
  s.step(1.0);
  s.step(2.0);  // f = 0.5 * (-2) / (-2 - 1) = 1/3
  EXPECT_EQ(s.state, -1);
  EXPECT_DOUBLE_EQ(s.last, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.alpha, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.slope, -2.0 / 3.0);
  EXPECT_EQ(s.count, 2);
  s.step(1.0 - 0.05);  // phi - phi0 = -0.05 <= 0.1 * (-2/3)? no: -0.05 > -0.0667
  EXPECT_EQ(s.state, -1);
  s.step(0.5);
  EXPECT_EQ(s.state, 0);
}

// The interpolated factor is clamped below at beta.
TEST(SqpLineStep, FactorNeverBelowBeta) {
  Search s(-1.0);
  s.step(0.0);
  s.step(1000.0);  // f = 0.5 / 1001 < beta
  EXPECT_EQ(s.last, 0.1);
  EXPECT_EQ(s.alpha, 0.1);
  EXPECT_EQ(s.slope, -1.0 * 0.1);
}

// With k = 2 the factor is exactly beta each time and is not interpolated: 1, then 0.25, then
// 0.0625.
TEST(SqpLineStep, ParallelSearchReducesByBetaExactly) {
  Search s(-1.0, 2, 10, 1.0);
  s.beta = 0.25;
  s.step(0.0);
  s.step(0.5);
  EXPECT_EQ(s.last, 0.25);
  EXPECT_EQ(s.alpha, 0.25);
  s.step(0.5);
  EXPECT_EQ(s.alpha, 0.0625);
  EXPECT_EQ(s.count, 3);
}

// Once count reaches limit, even an acceptable value fails, and alpha, slope and count stay as
// they were.
TEST(SqpLineStep, CountLimitComesBeforeAcceptance) {
  Search s(-1.0, 0, 2);
  s.step(0.0);
  s.step(5.0);
  EXPECT_EQ(s.state, -1);
  EXPECT_EQ(s.count, 2);
  const double alpha = s.alpha, slope = s.slope;
  s.step(-100.0);  // would be accepted, but the limit is reached
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.alpha, alpha);
  EXPECT_EQ(s.slope, slope);
  EXPECT_EQ(s.count, 2);
}

TEST(SqpLineStep, LimitOneFailsOnFirstValue) {
  Search s(-1.0, 0, 1);
  s.step(0.0);
  s.step(-100.0);
  EXPECT_EQ(s.state, 1);
}

// A NaN value gets the smallest factor, beta.
TEST(SqpLineStep, NanTrialIsRejectedWithBeta) {
  Search s(-1.0);
  s.step(0.0);
  s.step(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(s.state, -1);
  EXPECT_EQ(s.last, 0.1);
  EXPECT_EQ(s.alpha, 0.1);
}

// A finished state of 0 or 1 starts afresh: count goes back to 1 and slope is scaled to -4 * 0.5 =
// -2.
TEST(SqpLineStep, FinishedStateStartsANewSearch) {
  for (int finished : {0, 1}) {
    Search s(-4.0, 0, 10, 0.5);
    s.state = finished;
    s.count = 9;
    s.step(7.0);
    EXPECT_EQ(s.state, -1);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.phi0, 7.0);
    EXPECT_EQ(s.slope, -2.0);
  }
}

}  // namespace
