// Merit function: relaxation marks, penalty update, value and gradient.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sqp.h"

namespace {

// A small problem with N = 3, M = 3 (ME = 1) and bounds, analytic derivatives.
struct Problem {
  // The sizes leave one spare row in each dimension (mrows = nrows = 4); mnn = 9 counts the
  // multipliers of the three constraints, then the three lower and the three upper bounds, and m3n
  // = 12 = n + mnn is the length of the gradient, x first and then v.
  static const int n = 3, m = 3, me = 1, mrows = 4, nrows = 4, mnn = m + 2 * n, m3n = m + 3 * n;
  std::vector<double> xl = {-1.0, -2.0, 0.0}, xu = {2.0, 1.0, 3.0};
  double f(const double* x) const { return x[0] * x[0] + x[1] * x[2] + std::exp(0.1 * x[0]); }
  void gradf(const double* x, double* gf) const {
    gf[0] = 2 * x[0] + 0.1 * std::exp(0.1 * x[0]);
    gf[1] = x[2];
    gf[2] = x[1];
  }
  void g(const double* x, double* gv) const {
    gv[0] = x[0] + x[1] * x[1] - 1.0;
    gv[1] = x[0] * x[2] - 0.5;
    gv[2] = 2.0 - x[1] - x[2] * x[2];
  }
  // Column-major with leading dimension mrows: dg_j/dx_i goes at j + i * mrows, and row 3 is never
  // written.
  void gradg(const double* x, double* gg) const {  // mrows x n
    gg[0 + 0 * mrows] = 1.0;
    gg[0 + 1 * mrows] = 2 * x[1];
    gg[0 + 2 * mrows] = 0.0;
    gg[1 + 0 * mrows] = x[2];
    gg[1 + 1 * mrows] = 0.0;
    gg[1 + 2 * mrows] = x[0];
    gg[2 + 0 * mrows] = 0.0;
    gg[2 + 1 * mrows] = -1.0;
    gg[2 + 2 * mrows] = -2 * x[2];
  }
  // Computes the merit value alone, through mode 3 with no derivative arrays. The penalties go in
  // as a copy and the marks start at 9 on each call, so every finite-difference evaluation sees
  // the same inputs.
  double phi(const double* x, const double* v, const double* r) const {
    std::vector<double> gv(m), rr(r, r + mnn);
    g(x, gv.data());
    std::vector<int> active(2 * m, 9);
    double out = 0.0;
    SQP_MERIT(3, m, me, mrows, n, nrows, mnn, m3n, 1e-8, rr.data(), f(x), nullptr, gv.data(),
              nullptr, v, nullptr, x, xl.data(), xu.data(), &out, nullptr, 1e-12, active.data(),
              nullptr);
    return out;
  }
};

// Draws 200 random points, multipliers and penalties, then compares the mode-4 gradient in x and
// in v with central differences of the mode-3 value. The tallies at the end make sure that, out of
// 600 classifications, both the active and the inactive branch were reached.
TEST(SqpMerit, GradientMatchesCentralDifferences) {
  Problem p;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int checked_active = 0, checked_inactive = 0;
  for (int rep = 0; rep < 200; ++rep) {
    std::vector<double> x(3), v(p.mnn), r(p.mnn);
    // Each coordinate stays 5% of its box width inside the bounds, so every bound distance is
    // positive.
    for (int i = 0; i < 3; ++i) x[i] = p.xl[i] + (p.xu[i] - p.xl[i]) * (0.05 + 0.9 * u(rng));
    for (int j = 0; j < p.mnn; ++j) {
      // The equality multiplier lies in [-1, 1) and the others in [-0.3, 1.7), so inequality and
      // bound multipliers take both signs; penalties lie in [0.5, 5.5).
      v[j] = 2.0 * u(rng) - (j < p.me ? 1.0 : 0.3);
      r[j] = 0.5 + 5.0 * u(rng);
    }
    std::vector<double> gv(3), gf(3), gg(p.mrows * 3), dphi(p.m3n, 0.0);
    std::vector<int> active(2 * p.m, 9);
    p.g(x.data(), gv.data());
    p.gradf(x.data(), gf.data());
    p.gradg(x.data(), gg.data());
    double unused = 0.0;
    SQP_MERIT(4, p.m, p.me, p.mrows, p.n, p.nrows, p.mnn, p.m3n, 1e-8, r.data(), p.f(x.data()),
              gf.data(), gv.data(), gg.data(), v.data(), nullptr, x.data(), p.xl.data(),
              p.xu.data(), &unused, dphi.data(), 1e-12, active.data(), nullptr);
    // Entries m..2m-1 of active hold each constraint's active flag, as the classification test
    // below checks.
    for (int j = 0; j < p.m; ++j) (active[p.m + j] ? checked_active : checked_inactive)++;
    // The central-difference error is of order h^2 = 1e-12 times third derivatives, far below the
    // tolerance, which is relative with a floor of 1.
    const double h = 1e-6;
    for (int i = 0; i < 3; ++i) {
      std::vector<double> xp = x, xm = x;
      xp[i] += h;
      xm[i] -= h;
      const double fd = (p.phi(xp.data(), v.data(), r.data()) - p.phi(xm.data(), v.data(), r.data())) / (2 * h);
      EXPECT_NEAR(dphi[i], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "x" << i << " case " << rep;
    }
    for (int j = 0; j < p.mnn; ++j) {
      std::vector<double> vp = v, vm = v;
      vp[j] += h;
      vm[j] -= h;
      const double fd = (p.phi(x.data(), vp.data(), r.data()) - p.phi(x.data(), vm.data(), r.data())) / (2 * h);
      EXPECT_NEAR(dphi[p.n + j], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "v" << j << " case " << rep;
    }
  }
  EXPECT_GT(checked_active, 100);
  EXPECT_GT(checked_inactive, 50);
}

TEST(SqpMerit, ZeroMultipliersGiveQuadraticPenalty) {
  // v = 0: phi = F + 1/2 sum r g^2 over equalities and violated inequalities,
  // + 1/2 r t^2 over violated bound distances.
  Problem p;
  std::vector<double> x = {2.5, 0.5, 1.0};  // x0 above its upper bound 2
  std::vector<double> v(p.mnn, 0.0), r(p.mnn), gv(3);
  for (int j = 0; j < p.mnn; ++j) r[j] = 1.0 + j;
  p.g(x.data(), gv.data());
  // Here g = (1.75, 2, 0.5), so both inequalities hold and the loop adds nothing; the equality
  // always contributes.
  double want = p.f(x.data()) + 0.5 * r[0] * gv[0] * gv[0];
  for (int j = 1; j < 3; ++j)
    if (gv[j] < 0) want += 0.5 * r[j] * gv[j] * gv[j];
  // Every other bound distance is positive (the smallest is xu1 - x1 = 0.5), so only x0's upper
  // bound adds a term: index m + n + 0 with r = 7, giving 0.5 * 7 * 0.25 = 0.875.
  const double tu = p.xu[0] - x[0];
  want += 0.5 * r[p.m + p.n + 0] * tu * tu;
  EXPECT_NEAR(p.phi(x.data(), v.data(), r.data()), want, 1e-14 * std::fabs(want));
}

// With F = 0 and zero gradients passed in, the value and the derivatives hold only multiplier
// terms, so each can be worked by hand with r = 2 everywhere.
TEST(SqpMerit, ClassificationAndTies) {
  Problem p;
  // g = (g1, 1, 2); v2 = r2 g2 exactly (tie: active), v3 < r3 g3 (inactive).
  std::vector<double> g = {0.3, 1.0, 2.0};
  std::vector<double> v(p.mnn, 0.0), r(p.mnn, 2.0);
  v[1] = 2.0;
  v[2] = 1.0;
  // Bound tie: v/r equals the distance x - xl = 1 for x0 (lower).
  std::vector<double> x = {0.0, 0.0, 1.0};
  v[p.m + 0] = 2.0;
  std::vector<int> active(2 * p.m, 9);
  std::vector<double> gf(3, 0.0), gg(p.mrows * 3, 0.0), dphi(p.m3n, 0.0);
  double phi = 0.0;
  SQP_MERIT(3, p.m, p.me, p.mrows, p.n, p.nrows, p.mnn, p.m3n, 1e-8, r.data(), 0.0, gf.data(),
            g.data(), gg.data(), v.data(), nullptr, x.data(), p.xl.data(), p.xu.data(), &phi,
            dphi.data(), 1e-12, active.data(), nullptr);
  EXPECT_EQ(active[0], 9);  // mode 3 leaves the relaxation marks alone
  // The equality's flag sits at entry m + 0 and comes out active.
  EXPECT_EQ(active[3], 1);
  EXPECT_EQ(active[4], 1);
  EXPECT_EQ(active[5], 0);
  // Hand value: -(0 - 0.3) 0.3 - (2 - 1) 1 - 0.25 - bound terms.
  double want = 0.3 * 0.3 - 1.0 - 0.25;
  want -= (2.0 - 0.5 * 2.0 * 1.0) * 1.0;  // lower bound of x0, active at the tie
  // The other five bounds have v = 0 and positive distances (2, 2, 1, 1, 2), so they add nothing
  // and the total stays 0.09 - 1 - 0.25 - 1 = -2.16; the formula kept here is the one used when t
  // <= 0.
  for (int i = 0; i < 3; ++i) {
    const double tl = x[i] - p.xl[i], tu = p.xu[i] - x[i];
    if (i != 0) want -= 0.0 < tl ? 0.0 : (0.0 - 0.5 * 2.0 * tl) * tl;
    want -= 0.0 < tu ? 0.0 : (0.0 - 0.5 * 2.0 * tu) * tu;
  }
  EXPECT_DOUBLE_EQ(phi, want);
  // Mode 4 with the same inputs gives the derivatives; with gf and gg zero, the x part comes only
  // from bound terms.
  SQP_MERIT(4, p.m, p.me, p.mrows, p.n, p.nrows, p.mnn, p.m3n, 1e-8, r.data(), 0.0, gf.data(),
            g.data(), gg.data(), v.data(), nullptr, x.data(), p.xl.data(), p.xu.data(), &phi,
            dphi.data(), 1e-12, active.data(), nullptr);
  EXPECT_EQ(dphi[0], -(2.0 - 2.0 * 1.0));  // active lower bound term, zero at the tie
  EXPECT_EQ(dphi[p.n + 1], -1.0);           // active: -g
  EXPECT_EQ(dphi[p.n + 2], -0.5);           // inactive: -v / r
  EXPECT_EQ(dphi[p.n + p.m + 0], -1.0);     // -min(v/r, t) at the tie
}

TEST(SqpMerit, RelaxationMarks) {
  const int m = 4, me = 1;
  std::vector<double> v = {5.0, 0.0, -1.0, 0.5}, g = {1.0, 1e-3, 1e-9, 1.0};
  std::vector<int> active = {7, 7, 7, 7, 7, 7, 7, 7};
  SQP_MERIT(1, m, me, m, 1, 2, m + 2, m + 3, 1e-8, nullptr, 0.0, nullptr, g.data(), nullptr,
            v.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1e-12, active.data(),
            nullptr);
  EXPECT_EQ(active, (std::vector<int>{7, 0, 1, 1, 7, 7, 7, 7}));
  // All equalities: nothing changes.
  std::vector<int> eq = {7, 7, 7, 7, 7, 7, 7, 7};
  SQP_MERIT(1, m, m, m, 1, 2, m + 2, m + 3, 1e-8, nullptr, 0.0, nullptr, g.data(), nullptr,
            v.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1e-12, eq.data(), nullptr);
  EXPECT_EQ(eq, (std::vector<int>{7, 7, 7, 7, 7, 7, 7, 7}));
}

// Mode 2 updates r from u, v and the four numbers in qp, with ME = m. Here u - v = (2, 0, 0, 0.5),
// so only entries 0 and 3 get a nonzero sigma (u - v)^2, and each new penalty is the larger of
// that and the capped old one given in the comments.
TEST(SqpMerit, PenaltyUpdate) {
  const int m = 2, n = 1, mnn = m + 2 * n;
  const double eps = 1e-6;
  std::vector<double> u = {3.0, 1.0, 0.0, 0.5}, v = {1.0, 1.0, 0.0, 0.0};
  {
    // c1 = 2, c2 = 0.5: sigma = 2M / (c1 (1 - c2)) = 4; iteration 4.
    const double qp[4] = {2.0, 0.5, 1e20, 4.0};
    std::vector<double> r = {1.0, 9.0, 100.0, 0.01};
    SQP_MERIT(2, m, m, m, n, 2, mnn, m + 3 * n, 1e-8, r.data(), 0.0, nullptr, nullptr, nullptr,
              v.data(), u.data(), nullptr, nullptr, nullptr, nullptr, nullptr, eps, nullptr, qp);
    EXPECT_EQ(r[0], 16.0);                 // sigma (u - v)^2 = 16 > min(1, 4)
    EXPECT_EQ(r[1], 9.0);                  // 0 against min(9, 4 * 3) = 9
    EXPECT_EQ(r[2], 40.0);                 // 0 against min(100, 4 * 10) = 40
    EXPECT_EQ(r[3], 1.0);                  // 4 * 0.25 = 1 against min(0.01, 0.4)
  }
  {
    // c1 <= eps^2: sigma is the largest penalty.
    const double qp[4] = {1e-13, 0.5, 1e20, 1.0};
    std::vector<double> r = {1.0, 9.0, 100.0, 0.01};
    SQP_MERIT(2, m, m, m, n, 2, mnn, m + 3 * n, 1e-8, r.data(), 0.0, nullptr, nullptr, nullptr,
              v.data(), u.data(), nullptr, nullptr, nullptr, nullptr, nullptr, eps, nullptr, qp);
    // sigma (u - v)^2 = 1e20 * 4 would be 4e20; it comes out as 1e20.
    EXPECT_EQ(r[0], 1e20);
    EXPECT_EQ(r[1], 3.0);  // min(9, 1 * 3)
    EXPECT_EQ(r[2], 10.0);
    EXPECT_EQ(r[3], 0.25e20);
  }
}

}  // namespace
