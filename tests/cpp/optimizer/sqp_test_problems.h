// Classic small nonlinear programs with known solutions, and a caller that
// drives SQP_SOLVE through its requests, for the optimizer's tests.
#ifndef ZEV_SQP_TEST_PROBLEMS_H
#define ZEV_SQP_TEST_PROBLEMS_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sqp_solve.h"

namespace zt {

// SqpArgs::size uses the same 1e10 for its default bounds, before the driver copies in the
// problem's own.
const double FREE = 1e10;  // "free" bounds: infinite ones would make the KKT sum NaN

// minimise f(x) s.t. g_j(x) = 0 (j < me), g_j(x) >= 0 (j >= me), xl <= x <= xu.
struct NlpProblem {
  // Each problem carries analytic derivatives and, for checking, the solution point and value; the
  // first me constraints are equalities.
  std::string name;
  int n = 0, m = 0, me = 0;
  std::vector<double> xl, xu, x0, xstar;  // xstar empty when not unique
  double fstar = 0.0;
  std::function<double(const double* x)> f;
  std::function<void(const double* x, double* g)> g;      // m values
  std::function<void(const double* x, double* gf)> df;    // n values
  // Entry (j, i), that is dg_j/dx_i, goes at gg[j + i * mrows].
  std::function<void(const double* x, double* gg, int mrows)> dg;  // mrows x n, column-major
};

// Builds a fresh list on every call, in a fixed order.
inline std::vector<NlpProblem> developer_problems() {
  std::vector<NlpProblem> ps;
  // Empty constraint functions for HS4 and HS5, which have m = 0; the driver never calls them,
  // since it checks m first.
  auto none_g = [](const double*, double*) {};
  auto none_dg = [](const double*, double*, int) {};
  {
    NlpProblem p;  // bounds only, both lower bounds active
    p.name = "HS4";
    p.n = 2;
    p.xl = {1, 0};
    p.xu = {FREE, FREE};
    p.x0 = {1.125, 0.125};
    p.xstar = {1, 0};
    // f(1, 0) = 2^3 / 3 + 0 = 8/3, and both partial derivatives are positive, so both variables
    // rest on their lower bounds.
    p.fstar = 8.0 / 3.0;
    p.f = [](const double* x) { return std::pow(x[0] + 1, 3) / 3 + x[1]; };
    p.df = [](const double* x, double* gf) {
      gf[0] = (x[0] + 1) * (x[0] + 1);
      gf[1] = 1;
    };
    p.g = none_g;
    p.dg = none_dg;
    ps.push_back(p);
  }
  {
    NlpProblem p;  // bounds only, interior solution
    p.name = "HS5";
    p.n = 2;
    p.xl = {-1.5, -3};
    p.xu = {4, 3};
    p.x0 = {0, 0};
    const double pi = std::acos(-1.0);
    // At this point x0 - x1 = 1 and cos(x0 + x1) = cos(-2pi/3) = -1/2, so gf = (-0.5 + 2 - 1.5,
    // -0.5 - 2 + 2.5) = (0, 0).
    p.xstar = {0.5 - pi / 3, -0.5 - pi / 3};
    p.fstar = -std::sqrt(3.0) / 2 - pi / 3;
    p.f = [](const double* x) {
      return std::sin(x[0] + x[1]) + (x[0] - x[1]) * (x[0] - x[1]) - 1.5 * x[0] + 2.5 * x[1] + 1;
    };
    p.df = [](const double* x, double* gf) {
      const double c = std::cos(x[0] + x[1]);
      gf[0] = c + 2 * (x[0] - x[1]) - 1.5;
      gf[1] = c - 2 * (x[0] - x[1]) + 2.5;
    };
    p.g = none_g;
    p.dg = none_dg;
    ps.push_back(p);
  }
  {
    NlpProblem p;  // one nonlinear equality
    p.name = "HS6";
    p.n = 2;
    p.m = p.me = 1;
    p.xl = {-FREE, -FREE};
    p.xu = {FREE, FREE};
    p.x0 = {-1.2, 1};
    p.xstar = {1, 1};
    p.fstar = 0;
    p.f = [](const double* x) { return (1 - x[0]) * (1 - x[0]); };
    p.df = [](const double* x, double* gf) {
      gf[0] = -2 * (1 - x[0]);
      gf[1] = 0;
    };
    p.g = [](const double* x, double* g) { g[0] = 10 * (x[1] - x[0] * x[0]); };
    // Row 0 of the mrows x n array: gg[0] is dg/dx0 and gg[mr] is dg/dx1.
    p.dg = [](const double* x, double* gg, int mr) {
      gg[0] = -20 * x[0];
      gg[mr] = 10;
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // one nonlinear equality, log objective
    p.name = "HS7";
    p.n = 2;
    p.m = p.me = 1;
    p.xl = {-FREE, -FREE};
    p.xu = {FREE, FREE};
    p.x0 = {2, 2};
    // At (0, sqrt 3), g = 1 + 3 - 4 = 0 and f = 0 - sqrt 3.
    p.xstar = {0, std::sqrt(3.0)};
    p.fstar = -std::sqrt(3.0);
    p.f = [](const double* x) { return std::log(1 + x[0] * x[0]) - x[1]; };
    p.df = [](const double* x, double* gf) {
      gf[0] = 2 * x[0] / (1 + x[0] * x[0]);
      gf[1] = -1;
    };
    p.g = [](const double* x, double* g) {
      const double a = 1 + x[0] * x[0];
      g[0] = a * a + x[1] * x[1] - 4;
    };
    p.dg = [](const double* x, double* gg, int mr) {
      gg[0] = 4 * x[0] * (1 + x[0] * x[0]);
      gg[mr] = 2 * x[1];
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // linear equality and active nonlinear inequality
    p.name = "HS14";
    p.n = 2;
    p.m = 2;
    p.me = 1;
    p.xl = {-FREE, -FREE};
    p.xu = {FREE, FREE};
    p.x0 = {2, 2};
    const double s7 = std::sqrt(7.0);
    // Both constraints vanish here. For example, g0 = (s7 - 1)/2 - (s7 + 1)/2 + 1 = 0 and g1 = 1 -
    // (8 - 2 s7)/16 - (8 + 2 s7)/16 = 0, while f = (8 - 2.5 s7) + (1 - 0.375 s7) = 9 - 23 s7 / 8.
    p.xstar = {(s7 - 1) / 2, (s7 + 1) / 4};
    p.fstar = 9 - 23 * s7 / 8;
    p.f = [](const double* x) { return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1); };
    p.df = [](const double* x, double* gf) {
      gf[0] = 2 * (x[0] - 2);
      gf[1] = 2 * (x[1] - 1);
    };
    p.g = [](const double* x, double* g) {
      g[0] = x[0] - 2 * x[1] + 1;
      g[1] = 1 - x[0] * x[0] / 4 - x[1] * x[1];
    };
    p.dg = [](const double* x, double* gg, int mr) {
      gg[0] = 1;
      gg[mr] = -2;
      gg[1] = -x[0] / 2;
      gg[1 + mr] = -2 * x[1];
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // inactive linear inequality and bounds
    p.name = "HS21";
    p.n = 2;
    p.m = 1;
    p.xl = {2, -50};
    p.xu = {50, 50};
    p.x0 = {2, -1};
    // At (2, 0), x0 sits on its lower bound and g = 20 - 10 = 10 > 0, so the inequality is
    // inactive, and f = 0.04 - 100 = -99.96; the start (2, -1) also has x0 on its lower bound.
    p.xstar = {2, 0};
    p.fstar = -99.96;
    p.f = [](const double* x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100; };
    p.df = [](const double* x, double* gf) {
      gf[0] = 0.02 * x[0];
      gf[1] = 2 * x[1];
    };
    p.g = [](const double* x, double* g) { g[0] = 10 * x[0] - x[1] - 10; };
    p.dg = [](const double*, double* gg, int mr) {
      gg[0] = 10;
      gg[mr] = -1;
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // convex QP
    p.name = "HS35";
    p.n = 3;
    p.m = 1;
    p.xl = {0, 0, 0};
    p.xu = {FREE, FREE, FREE};
    p.x0 = {0.5, 0.5, 0.5};
    // At this point g = 3 - 4/3 - 7/9 - 8/9 = 0, so the inequality is active.
    p.xstar = {4.0 / 3, 7.0 / 9, 4.0 / 9};
    p.fstar = 1.0 / 9;
    p.f = [](const double* x) {
      return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
             2 * x[0] * x[1] + 2 * x[0] * x[2];
    };
    p.df = [](const double* x, double* gf) {
      gf[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
      gf[1] = -6 + 4 * x[1] + 2 * x[0];
      gf[2] = -4 + 2 * x[2] + 2 * x[0];
    };
    p.g = [](const double* x, double* g) { g[0] = 3 - x[0] - x[1] - 2 * x[2]; };
    p.dg = [](const double*, double* gg, int mr) {
      gg[0] = -1;
      gg[mr] = -1;
      gg[2 * mr] = -2;
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // two upper bounds and a linear inequality active
    p.name = "HS36";
    p.n = 3;
    p.m = 1;
    p.xl = {0, 0, 0};
    p.xu = {20, 11, 42};
    p.x0 = {10, 10, 10};
    // g = 72 - 20 - 22 - 30 = 0 and f = -20 * 11 * 15 = -3300.
    p.xstar = {20, 11, 15};
    p.fstar = -3300;
    p.f = [](const double* x) { return -x[0] * x[1] * x[2]; };
    p.df = [](const double* x, double* gf) {
      gf[0] = -x[1] * x[2];
      gf[1] = -x[0] * x[2];
      gf[2] = -x[0] * x[1];
    };
    p.g = [](const double* x, double* g) { g[0] = 72 - x[0] - 2 * x[1] - 2 * x[2]; };
    p.dg = [](const double*, double* gg, int mr) {
      gg[0] = -1;
      gg[mr] = -2;
      gg[2 * mr] = -2;
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // two nonlinear equalities, degenerate
    p.name = "HS39";
    p.n = 4;
    p.m = p.me = 2;
    p.xl.assign(4, -FREE);
    p.xu.assign(4, FREE);
    p.x0 = {2, 2, 2, 2};
    // Both equalities vanish at (1, 1, 0, 0): g0 = 1 - 1 - 0 and g1 = 1 - 1 - 0.
    p.xstar = {1, 1, 0, 0};
    p.fstar = -1;
    p.f = [](const double* x) { return -x[0]; };
    p.df = [](const double*, double* gf) {
      gf[0] = -1;
      gf[1] = gf[2] = gf[3] = 0;
    };
    p.g = [](const double* x, double* g) {
      g[0] = x[1] - x[0] * x[0] * x[0] - x[2] * x[2];
      g[1] = x[0] * x[0] - x[1] - x[3] * x[3];
    };
    p.dg = [](const double* x, double* gg, int mr) {
      gg[0] = -3 * x[0] * x[0];
      gg[mr] = 1;
      gg[2 * mr] = -2 * x[2];
      gg[3 * mr] = 0;
      gg[1] = 2 * x[0];
      gg[1 + mr] = -1;
      gg[1 + 2 * mr] = 0;
      gg[1 + 3 * mr] = -2 * x[3];
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // Rosen-Suzuki
    p.name = "HS43";
    p.n = 4;
    p.m = 3;
    p.xl.assign(4, -FREE);
    p.xu.assign(4, FREE);
    p.x0 = {0, 0, 0, 0};
    // With me left at 0, all three constraints are inequalities. At (0, 1, 2, -1) g0 and g2 are 0
    // while g1 = 10 - 2 - 4 - 2 - 1 = 1 is inactive, and f = 1 + 8 + 1 - 5 - 42 - 7 = -44.
    p.xstar = {0, 1, 2, -1};
    p.fstar = -44;
    p.f = [](const double* x) {
      return x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] - 21 * x[2] +
             7 * x[3];
    };
    p.df = [](const double* x, double* gf) {
      gf[0] = 2 * x[0] - 5;
      gf[1] = 2 * x[1] - 5;
      gf[2] = 4 * x[2] - 21;
      gf[3] = 2 * x[3] + 7;
    };
    p.g = [](const double* x, double* g) {
      g[0] = 8 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3];
      g[1] = 10 - x[0] * x[0] - 2 * x[1] * x[1] - x[2] * x[2] - 2 * x[3] * x[3] + x[0] + x[3];
      g[2] = 5 - 2 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2 * x[0] + x[1] + x[3];
    };
    p.dg = [](const double* x, double* gg, int mr) {
      gg[0] = -2 * x[0] - 1;
      gg[mr] = -2 * x[1] + 1;
      gg[2 * mr] = -2 * x[2] - 1;
      gg[3 * mr] = -2 * x[3] + 1;
      gg[1] = -2 * x[0] + 1;
      gg[1 + mr] = -4 * x[1];
      gg[1 + 2 * mr] = -2 * x[2];
      gg[1 + 3 * mr] = -4 * x[3] + 1;
      gg[2] = -4 * x[0] - 2;
      gg[2 + mr] = -2 * x[1] + 1;
      gg[2 + 2 * mr] = -2 * x[2];
      gg[2 + 3 * mr] = 1;
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // two linear equalities, feasible start
    p.name = "HS48";
    p.n = 5;
    p.m = p.me = 2;
    p.xl.assign(5, -FREE);
    p.xu.assign(5, FREE);
    // At the start g0 = 3 + 5 - 3 + 2 - 2 - 5 = 0 and g1 = -3 - 0 + 3 = 0, so both equalities
    // already hold.
    p.x0 = {3, 5, -3, 2, -2};
    p.xstar = {1, 1, 1, 1, 1};
    p.fstar = 0;
    p.f = [](const double* x) {
      return (x[0] - 1) * (x[0] - 1) + (x[1] - x[2]) * (x[1] - x[2]) + (x[3] - x[4]) * (x[3] - x[4]);
    };
    p.df = [](const double* x, double* gf) {
      gf[0] = 2 * (x[0] - 1);
      gf[1] = 2 * (x[1] - x[2]);
      gf[2] = -2 * (x[1] - x[2]);
      gf[3] = 2 * (x[3] - x[4]);
      gf[4] = -2 * (x[3] - x[4]);
    };
    p.g = [](const double* x, double* g) {
      g[0] = x[0] + x[1] + x[2] + x[3] + x[4] - 5;
      g[1] = x[2] - 2 * (x[3] + x[4]) + 3;
    };
    p.dg = [](const double*, double* gg, int mr) {
      // The Jacobian is constant, with row j holding the coefficients of g_j.
      const double a[2][5] = {{1, 1, 1, 1, 1}, {0, 0, 1, -2, -2}};
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 5; ++i) gg[j + i * mr] = a[j][i];
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // equality, inequality and an active lower bound
    p.name = "HS71";
    p.n = 4;
    p.m = 2;
    p.me = 1;
    p.xl.assign(4, 1);
    p.xu.assign(4, 5);
    // The start lies on bounds, with x0 and x3 at 1 and x1 and x2 at 5; there g1 = 25 - 25 = 0 and
    // g0 = 52 - 40 = 12.
    p.x0 = {1, 5, 5, 1};
    p.xstar = {1, 4.7429996, 3.8211500, 1.3794083};
    p.fstar = 17.0140173;
    p.f = [](const double* x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; };
    p.df = [](const double* x, double* gf) {
      gf[0] = x[3] * (2 * x[0] + x[1] + x[2]);
      gf[1] = x[0] * x[3];
      gf[2] = x[0] * x[3] + 1;
      gf[3] = x[0] * (x[0] + x[1] + x[2]);
    };
    p.g = [](const double* x, double* g) {
      g[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
      g[1] = x[0] * x[1] * x[2] * x[3] - 25;
    };
    p.dg = [](const double* x, double* gg, int mr) {
      // Row 0 holds 2 x_i in column i, and row 1 holds the product of the other three variables.
      for (int i = 0; i < 4; ++i) gg[i * mr] = 2 * x[i];
      gg[1] = x[1] * x[2] * x[3];
      gg[1 + mr] = x[0] * x[2] * x[3];
      gg[1 + 2 * mr] = x[0] * x[1] * x[3];
      gg[1 + 3 * mr] = x[0] * x[1] * x[2];
    };
    ps.push_back(p);
  }
  {
    NlpProblem p;  // linearisation inconsistent at the start
    p.name = "PINC";
    p.n = 2;
    p.m = p.me = 1;
    p.xl = {-FREE, -FREE};
    p.xu = {FREE, FREE};
    // At (0, 0) dg = (0, 0), so the linearised equality -1 + 0 * d = 0 has no solution.
    p.x0 = {0, 0};
    const double h = 1 / std::sqrt(2.0);
    // At (-h, -h), g = 1/2 + 1/2 - 1 = 0 and f = -2h = -sqrt 2.
    p.xstar = {-h, -h};
    p.fstar = -std::sqrt(2.0);
    p.f = [](const double* x) { return x[0] + x[1]; };
    p.df = [](const double*, double* gf) { gf[0] = gf[1] = 1; };
    p.g = [](const double* x, double* g) { g[0] = x[0] * x[0] + x[1] * x[1] - 1; };
    p.dg = [](const double* x, double* gg, int mr) {
      gg[0] = 2 * x[0];
      gg[mr] = 2 * x[1];
    };
    ps.push_back(p);
  }
  return ps;
}

// Searches a freshly built list; an unknown name gives a default NlpProblem with n = m = 0 and
// empty functions.
inline NlpProblem problem_named(const std::string& name) {
  for (const NlpProblem& p : developer_problems())
    if (p.name == name) return p;
  return NlpProblem();
}

// All arguments of one run, arrays sized as the engine sizes them.
struct SqpArgs {
  // These are the values of a default-constructed SqpArgs; size() replaces the dimensions and
  // array lengths.
  int L = 1, M = 0, ME = 0, MROWS = 1, N = 0, NROWS = 1, MNN2 = 2;
  std::vector<double> X, F, G, GRADF, GRADG, U, XL, XU, B, D, WA;
  std::vector<int> KWA, ACTIVE;
  double ACC = 1e-8, ACCQP = 1e-12, STPMIN = 1e-10, RHOB = 100;
  int MAXFUN = 50, MAXIT = 1000, MAXNM = 50, IPRINT = 0, MODE = 0, IOUT = 6, IFAIL = 0;
  int LWA = 0, LKWA = 0, LACT = 0, FULLB = 1;

  SqpArgs() = default;
  SqpArgs(int n, int m, int me, int l = 1) { size(n, m, me, l); }

  // MROWS is at least 1, so G and GRADG stay nonempty when m = 0. For HS14 (n = m = 2) this gives
  // LWA = 46 + 10 + 8 + 13 + 30 + 1251 = 1358, LKWA = 242 and LACT = 234, well above the 126, 27
  // and 14 that the entry asks for.
  void size(int n, int m, int me, int l = 1) {
    N = n;
    M = m;
    ME = me;
    L = l;
    MROWS = m > 1 ? m : 1;
    NROWS = n + 1;
    MNN2 = m + 2 * n + 2;
    LWA = 23 * N + 5 * M + 4 * MROWS + (3 * NROWS * NROWS) / 2 + 10 * NROWS + 1251;
    LKWA = N + 240;
    LACT = 2 * M + 230;
    // X holds L points of NROWS entries each, and F and G hold one value and one column per point,
    // while gradients are kept for one point only.
    X.assign(static_cast<size_t>(NROWS) * L, 0.0);
    F.assign(L, 0.0);
    G.assign(static_cast<size_t>(MROWS) * L, 0.0);
    GRADF.assign(NROWS, 0.0);
    GRADG.assign(static_cast<size_t>(MROWS) * NROWS, 0.0);
    U.assign(MNN2, 0.0);
    XL.assign(N, -1e10);
    XU.assign(N, 1e10);
    B.assign(static_cast<size_t>(NROWS) * NROWS, 0.0);
    // D starts at zero; with the default FULLB = 1 it is not inspected.
    D.assign(NROWS, 0.0);
    WA.assign(LWA, 0.0);
    KWA.assign(LKWA, 0);
    ACTIVE.assign(LACT, 0);
  }

  // Every scalar goes by address, so the engine can write back into it, as it does with IFAIL; QL
  // is the QP procedure.
  void call() {
    SQP_SOLVE(&L, &M, &ME, &MROWS, &N, &NROWS, &MNN2, X.data(), F.data(), G.data(), GRADF.data(), GRADG.data(),
              U.data(), XL.data(), XU.data(), B.data(), D.data(), &ACC, &ACCQP, &STPMIN, &MAXFUN, &MAXIT, &MAXNM,
              &RHOB, &IPRINT, &MODE, &IOUT, &IFAIL, WA.data(), &LWA, KWA.data(), &LKWA, ACTIVE.data(), &LACT,
              &FULLB, QL);
  }
};

// A run of one problem through the request protocol, step by step, so that
// runs can be interleaved.
struct SqpDriver {
  NlpProblem p;
  SqpArgs a;
  // Counts of answered value and gradient requests and of engine calls.
  int value_requests = 0, gradient_requests = 0, calls = 0;
  std::vector<std::vector<double>> requested;  // every point whose values were asked for
  // Decides whether a point may be evaluated; by default every point may.
  std::function<bool(const double* x)> evaluable = [](const double*) { return true; };

  // size() sets XL and XU to plus or minus 1e10, so the problem's bounds are copied after it.
  explicit SqpDriver(const NlpProblem& problem, int fullb = 1, int l = 1) : p(problem) {
    a.size(p.n, p.m, p.me, l);
    a.FULLB = fullb;
    a.XL = p.xl;
    a.XU = p.xu;
  }

  // Writes F[k] and column k of G for the k-th point in X, which starts at offset k * NROWS.
  void eval_values(int k) {
    double* x = a.X.data() + static_cast<size_t>(k) * a.NROWS;
    a.F[k] = p.f(x);
    if (p.m > 0) p.g(x, a.G.data() + static_cast<size_t>(k) * a.MROWS);
  }
  // Gradients are always taken at the first point.
  void eval_gradients() {
    p.df(a.X.data(), a.GRADF.data());
    if (p.m > 0) p.dg(a.X.data(), a.GRADG.data(), a.MROWS);
  }

  // The first call: start point and its values and gradients.
  void start() {
    // Puts x0 in the first column, fills in its values and gradients, and then makes the first
    // call with IFAIL = 0.
    for (int i = 0; i < p.n; ++i) a.X[i] = p.x0[i];
    eval_values(0);
    eval_gradients();
    a.IFAIL = 0;
    step();
  }

  // Answers the pending request and calls again; false once the run ended.
  bool step() {
    // IFAIL = -1 asks for values at all L points and -2 for gradients at the first; any other
    // IFAIL after the first call means the run is over. evaluable is asked about values only when
    // L = 1, so a parallel search always gets values.
    if (a.IFAIL == -1) {
      ++value_requests;
      requested.emplace_back(a.X.begin(), a.X.begin() + p.n);
      if (a.L == 1 && !evaluable(a.X.data())) {
        a.IFAIL = -10;
      } else {
        for (int k = 0; k < a.L; ++k) eval_values(k);
      }
    } else if (a.IFAIL == -2) {
      ++gradient_requests;
      if (!evaluable(a.X.data()))
        a.IFAIL = -10;
      else
        eval_gradients();
    } else if (calls > 0) {
      return false;
    }
    ++calls;
    a.call();
    // The call cap ends a run that is still asking after 100000 calls.
    return a.IFAIL < 0 && calls < 100000;
  }

  // Runs from the start point until the engine stops asking, then returns the final IFAIL.
  int run() {
    start();
    while (step()) {
    }
    return a.IFAIL;
  }
};

}  // namespace zt

#endif
