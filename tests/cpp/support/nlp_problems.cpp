// The developers' NLP test problems with analytic derivatives.
#include "support/nlp_problems.h"

#include <cmath>
#include <stdexcept>

namespace zt {

namespace {

// Bound magnitude used for variables that a problem leaves unbounded.
const double kFree = 1e10;
const double kPi = 3.14159265358979323846;

// A vector of n copies of v, used for bounds that are equal in every coordinate.
std::vector<double> free_bounds(int n, double v) { return std::vector<double>(n, v); }

NlpProblem hs4() {
  NlpProblem p;
  p.name = "HS4";
  p.n = 2;
  p.x0 = {1.125, 0.125};
  p.xl = {1.0, 0.0};
  p.xu = {kFree, kFree};
  // f0 is f(x0): 2.125^3 / 3 + 0.125 = 3.323567708.
  p.f0 = 3.323567708;
  p.fstar = 8.0 / 3.0;
  p.xstar = {1.0, 0.0};
  // ustar holds m constraint multipliers, then n lower-bound and n upper-bound multipliers, which
  // is the layout nlp_stationarity reads; here m = 0, so 4 and 1 are lower-bound multipliers and
  // match gradf(1, 0) = (4, 1).
  p.ustar = {4.0, 1.0, 0.0, 0.0};
  p.f = [](const double* x) { return std::pow(x[0] + 1.0, 3) / 3.0 + x[1]; };
  p.gradf = [](const double* x, double* o) {
    o[0] = (x[0] + 1.0) * (x[0] + 1.0);
    o[1] = 1.0;
  };
  return p;
}

NlpProblem hs5() {
  NlpProblem p;
  p.name = "HS5";
  p.n = 2;
  p.x0 = {0.0, 0.0};
  p.xl = {-1.5, -3.0};
  p.xu = {4.0, 3.0};
  // f0: sin(0) + 0 + 1 = 1.
  p.f0 = 1.0;
  p.fstar = -std::sqrt(3.0) / 2.0 - kPi / 3.0;
  p.xstar = {0.5 - kPi / 3.0, -0.5 - kPi / 3.0};
  p.ustar = {0.0, 0.0, 0.0, 0.0};
  p.f = [](const double* x) {
    return std::sin(x[0] + x[1]) + (x[0] - x[1]) * (x[0] - x[1]) - 1.5 * x[0] + 2.5 * x[1] + 1.0;
  };
  p.gradf = [](const double* x, double* o) {
    const double c = std::cos(x[0] + x[1]), d = 2.0 * (x[0] - x[1]);
    o[0] = c + d - 1.5;
    o[1] = c - d + 2.5;
  };
  return p;
}

NlpProblem hs6() {
  NlpProblem p;
  p.name = "HS6";
  p.n = 2;
  // The first me of the m constraints are equalities g = 0 and the rest are inequalities g >= 0,
  // which is how nlp_violation reads them.
  p.m = p.me = 1;
  p.x0 = {-1.2, 1.0};
  p.xl = free_bounds(2, -kFree);
  p.xu = free_bounds(2, kFree);
  p.f0 = 4.84;
  // g0 is g(x0): 10 (1 - 1.44) = -4.4; likewise f0 = 2.2^2 = 4.84.
  p.g0 = {-4.4};
  p.fstar = 0.0;
  p.xstar = {1.0, 1.0};
  p.ustar = {0.0, 0.0, 0.0, 0.0, 0.0};
  p.f = [](const double* x) { return (1.0 - x[0]) * (1.0 - x[0]); };
  p.g = [](const double* x, double* o) { o[0] = 10.0 * (x[1] - x[0] * x[0]); };
  p.gradf = [](const double* x, double* o) {
    o[0] = -2.0 * (1.0 - x[0]);
    o[1] = 0.0;
  };
  // gradg fills the m x n Jacobian column-major with leading dimension mr: o[j + i mr] is dg_j /
  // dx_i, so o[mr] is the derivative by x[1].
  p.gradg = [](const double* x, double* o, int mr) {
    o[0] = -20.0 * x[0];
    o[mr] = 10.0;
  };
  return p;
}

NlpProblem hs7() {
  NlpProblem p;
  p.name = "HS7";
  p.n = 2;
  p.m = p.me = 1;
  p.x0 = {2.0, 2.0};
  p.xl = free_bounds(2, -kFree);
  p.xu = free_bounds(2, kFree);
  p.f0 = -0.3905620876;
  // g0: (1 + 4)^2 + 4 - 4 = 25.
  p.g0 = {25.0};
  p.fstar = -std::sqrt(3.0);
  p.xstar = {0.0, std::sqrt(3.0)};
  // At xstar gradf = (0, -1) and gradg = (0, 2 sqrt 3), so u0 = -1 / (2 sqrt 3) cancels the second
  // component: -1 - u0 * 2 sqrt 3 = 0.
  p.ustar = {-1.0 / (2.0 * std::sqrt(3.0)), 0.0, 0.0, 0.0, 0.0};
  p.f = [](const double* x) { return std::log(1.0 + x[0] * x[0]) - x[1]; };
  p.g = [](const double* x, double* o) {
    const double t = 1.0 + x[0] * x[0];
    o[0] = t * t + x[1] * x[1] - 4.0;
  };
  p.gradf = [](const double* x, double* o) {
    o[0] = 2.0 * x[0] / (1.0 + x[0] * x[0]);
    o[1] = -1.0;
  };
  p.gradg = [](const double* x, double* o, int mr) {
    o[0] = 4.0 * x[0] * (1.0 + x[0] * x[0]);
    o[mr] = 2.0 * x[1];
  };
  return p;
}

NlpProblem hs14() {
  NlpProblem p;
  p.name = "HS14";
  p.n = 2;
  p.m = 2;
  p.me = 1;
  p.x0 = {2.0, 2.0};
  p.xl = free_bounds(2, -kFree);
  p.xu = free_bounds(2, kFree);
  p.f0 = 1.0;
  // g0 at (2, 2): 2 - 4 + 1 = -1 and 1 - 1 - 4 = -4.
  p.g0 = {-1.0, -4.0};
  p.fstar = 9.0 - 23.0 * std::sqrt(7.0) / 8.0;
  p.xstar = {(std::sqrt(7.0) - 1.0) / 2.0, (std::sqrt(7.0) + 1.0) / 4.0};
  p.f = [](const double* x) { return (x[0] - 2.0) * (x[0] - 2.0) + (x[1] - 1.0) * (x[1] - 1.0); };
  p.g = [](const double* x, double* o) {
    o[0] = x[0] - 2.0 * x[1] + 1.0;
    o[1] = 1.0 - x[0] * x[0] / 4.0 - x[1] * x[1];
  };
  p.gradf = [](const double* x, double* o) {
    o[0] = 2.0 * (x[0] - 2.0);
    o[1] = 2.0 * (x[1] - 1.0);
  };
  // Row 0 holds the constant gradient (1, -2) of the linear constraint, and row 1 holds the
  // gradient (-x0/2, -2 x1) of the second.
  p.gradg = [](const double* x, double* o, int mr) {
    o[0] = 1.0;
    o[mr] = -2.0;
    o[1] = -x[0] / 2.0;
    o[1 + mr] = -2.0 * x[1];
  };
  return p;
}

// outside selects the start (-1, -1), which breaks the lower bound on x[0] and the constraint (g0
// = -19), under the name HS21a; otherwise the start (2, -1) is feasible with g0 = 11.
NlpProblem hs21(bool outside) {
  NlpProblem p;
  p.name = outside ? "HS21a" : "HS21";
  p.n = 2;
  p.m = 1;
  p.x0 = outside ? std::vector<double>{-1.0, -1.0} : std::vector<double>{2.0, -1.0};
  p.xl = {2.0, -50.0};
  p.xu = {50.0, 50.0};
  p.f0 = outside ? -98.99 : -98.96;
  p.g0 = {outside ? -19.0 : 11.0};
  p.fstar = -99.96;
  p.xstar = {2.0, 0.0};
  // Only the lower bound on x[0] is active at xstar, and its multiplier 0.04 equals df/dx0 = 0.02
  // * 2.
  p.ustar = {0.0, 0.04, 0.0, 0.0, 0.0};
  p.f = [](const double* x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100.0; };
  p.g = [](const double* x, double* o) { o[0] = 10.0 * x[0] - x[1] - 10.0; };
  p.gradf = [](const double* x, double* o) {
    o[0] = 0.02 * x[0];
    o[1] = 2.0 * x[1];
  };
  // The constraint is linear, so its gradient does not read x.
  p.gradg = [](const double*, double* o, int mr) {
    o[0] = 10.0;
    o[mr] = -1.0;
  };
  return p;
}

NlpProblem hs35() {
  NlpProblem p;
  p.name = "HS35";
  p.n = 3;
  p.m = 1;
  p.x0 = {0.5, 0.5, 0.5};
  p.xl = {0.0, 0.0, 0.0};
  p.xu = free_bounds(3, kFree);
  p.f0 = 2.25;
  // g0 = 3 - 0.5 - 0.5 - 1 = 1.
  p.g0 = {1.0};
  p.fstar = 1.0 / 9.0;
  p.xstar = {4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0};
  // At xstar gradf = (-2/9, -2/9, -4/9) and gradg = (-1, -1, -2), so the constraint multiplier 2/9
  // alone gives stationarity.
  p.ustar = {2.0 / 9.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  p.f = [](const double* x) {
    return 9.0 - 8.0 * x[0] - 6.0 * x[1] - 4.0 * x[2] + 2.0 * x[0] * x[0] + 2.0 * x[1] * x[1] +
           x[2] * x[2] + 2.0 * x[0] * x[1] + 2.0 * x[0] * x[2];
  };
  p.g = [](const double* x, double* o) { o[0] = 3.0 - x[0] - x[1] - 2.0 * x[2]; };
  p.gradf = [](const double* x, double* o) {
    o[0] = -8.0 + 4.0 * x[0] + 2.0 * x[1] + 2.0 * x[2];
    o[1] = -6.0 + 4.0 * x[1] + 2.0 * x[0];
    o[2] = -4.0 + 2.0 * x[2] + 2.0 * x[0];
  };
  p.gradg = [](const double*, double* o, int mr) {
    o[0] = -1.0;
    o[mr] = -1.0;
    o[2 * mr] = -2.0;
  };
  return p;
}

NlpProblem hs36() {
  NlpProblem p;
  p.name = "HS36";
  p.n = 3;
  p.m = 1;
  p.x0 = {10.0, 10.0, 10.0};
  p.xl = {0.0, 0.0, 0.0};
  p.xu = {20.0, 11.0, 42.0};
  p.f0 = -1000.0;
  // g0 = 72 - 10 - 20 - 20 = 22.
  p.g0 = {22.0};
  p.fstar = -3300.0;
  p.xstar = {20.0, 11.0, 15.0};
  // The upper-bound multipliers 55 and 80 belong to x[0] = 20 and x[1] = 11, whose bounds are
  // active at xstar; for x[0]: -165 + 55 + 110 = 0.
  p.ustar = {110.0, 0.0, 0.0, 0.0, 55.0, 80.0, 0.0};
  p.f = [](const double* x) { return -x[0] * x[1] * x[2]; };
  p.g = [](const double* x, double* o) { o[0] = 72.0 - x[0] - 2.0 * x[1] - 2.0 * x[2]; };
  p.gradf = [](const double* x, double* o) {
    o[0] = -x[1] * x[2];
    o[1] = -x[0] * x[2];
    o[2] = -x[0] * x[1];
  };
  p.gradg = [](const double*, double* o, int mr) {
    o[0] = -1.0;
    o[mr] = -2.0;
    o[2 * mr] = -2.0;
  };
  return p;
}

NlpProblem hs39() {
  NlpProblem p;
  p.name = "HS39";
  p.n = 4;
  p.m = p.me = 2;
  p.x0 = {2.0, 2.0, 2.0, 2.0};
  p.xl = free_bounds(4, -kFree);
  p.xu = free_bounds(4, kFree);
  p.f0 = -2.0;
  // g0 at (2, 2, 2, 2): 2 - 8 - 4 = -10 and 4 - 2 - 4 = -2.
  p.g0 = {-10.0, -2.0};
  p.fstar = -1.0;
  p.xstar = {1.0, 1.0, 0.0, 0.0};
  // Both equality multipliers are 1; all bounds are free, so the remaining 8 entries are 0.
  p.ustar = {1.0, 1.0, 0, 0, 0, 0, 0, 0, 0, 0};
  p.f = [](const double* x) { return -x[0]; };
  p.g = [](const double* x, double* o) {
    o[0] = x[1] - x[0] * x[0] * x[0] - x[2] * x[2];
    o[1] = x[0] * x[0] - x[1] - x[3] * x[3];
  };
  p.gradf = [](const double*, double* o) {
    o[0] = -1.0;
    o[1] = o[2] = o[3] = 0.0;
  };
  // j indexes the constraint and i the variable in o[j + i mr].
  p.gradg = [](const double* x, double* o, int mr) {
    o[0] = -3.0 * x[0] * x[0];
    o[mr] = 1.0;
    o[2 * mr] = -2.0 * x[2];
    o[3 * mr] = 0.0;
    o[1] = 2.0 * x[0];
    o[1 + mr] = -1.0;
    o[1 + 2 * mr] = 0.0;
    o[1 + 3 * mr] = -2.0 * x[3];
  };
  return p;
}

NlpProblem hs43() {
  NlpProblem p;
  p.name = "HS43";
  p.n = 4;
  p.m = 3;
  p.x0 = {0.0, 0.0, 0.0, 0.0};
  p.xl = free_bounds(4, -kFree);
  p.xu = free_bounds(4, kFree);
  p.f0 = 0.0;
  // At the origin each g equals its constant term.
  p.g0 = {8.0, 10.0, 5.0};
  p.fstar = -44.0;
  p.xstar = {0.0, 1.0, 2.0, -1.0};
  // Constraint 1 is inactive at xstar (g = 1), so its multiplier is 0; the other two are active,
  // with multipliers 1 and 2.
  p.ustar = {1.0, 0.0, 2.0, 0, 0, 0, 0, 0, 0, 0, 0};
  p.f = [](const double* x) {
    return x[0] * x[0] + x[1] * x[1] + 2.0 * x[2] * x[2] + x[3] * x[3] - 5.0 * x[0] - 5.0 * x[1] -
           21.0 * x[2] + 7.0 * x[3];
  };
  p.g = [](const double* x, double* o) {
    o[0] = 8.0 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3];
    o[1] = 10.0 - x[0] * x[0] - 2.0 * x[1] * x[1] - x[2] * x[2] - 2.0 * x[3] * x[3] + x[0] + x[3];
    o[2] = 5.0 - 2.0 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2.0 * x[0] + x[1] + x[3];
  };
  p.gradf = [](const double* x, double* o) {
    o[0] = 2.0 * x[0] - 5.0;
    o[1] = 2.0 * x[1] - 5.0;
    o[2] = 4.0 * x[2] - 21.0;
    o[3] = 2.0 * x[3] + 7.0;
  };
  p.gradg = [](const double* x, double* o, int mr) {
    // The Jacobian is written as rows[constraint][variable] and then scattered column-major into
    // o.
    const double rows[3][4] = {
        {-2.0 * x[0] - 1.0, -2.0 * x[1] + 1.0, -2.0 * x[2] - 1.0, -2.0 * x[3] + 1.0},
        {-2.0 * x[0] + 1.0, -4.0 * x[1], -2.0 * x[2], -4.0 * x[3] + 1.0},
        {-4.0 * x[0] - 2.0, -2.0 * x[1] + 1.0, -2.0 * x[2], 1.0}};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) o[j + i * mr] = rows[j][i];
  };
  return p;
}

NlpProblem hs48() {
  NlpProblem p;
  p.name = "HS48";
  p.n = 5;
  p.m = p.me = 2;
  // x0 already satisfies both equalities: 3 + 5 - 3 + 2 - 2 - 5 = 0 and -3 - 0 + 3 = 0.
  p.x0 = {3.0, 5.0, -3.0, 2.0, -2.0};
  p.xl = free_bounds(5, -kFree);
  p.xu = free_bounds(5, kFree);
  p.f0 = 84.0;
  p.g0 = {0.0, 0.0};
  p.fstar = 0.0;
  p.xstar = {1.0, 1.0, 1.0, 1.0, 1.0};
  // All m + 2n = 12 entries are zero: xstar is an unconstrained minimum (f = 0) that also
  // satisfies both equalities.
  p.ustar = std::vector<double>(12, 0.0);
  p.f = [](const double* x) {
    return (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - x[2]) * (x[1] - x[2]) + (x[3] - x[4]) * (x[3] - x[4]);
  };
  p.g = [](const double* x, double* o) {
    o[0] = x[0] + x[1] + x[2] + x[3] + x[4] - 5.0;
    o[1] = x[2] - 2.0 * (x[3] + x[4]) + 3.0;
  };
  p.gradf = [](const double* x, double* o) {
    o[0] = 2.0 * (x[0] - 1.0);
    o[1] = 2.0 * (x[1] - x[2]);
    o[2] = -2.0 * (x[1] - x[2]);
    o[3] = 2.0 * (x[3] - x[4]);
    o[4] = -2.0 * (x[3] - x[4]);
  };
  p.gradg = [](const double*, double* o, int mr) {
    const double rows[2][5] = {{1, 1, 1, 1, 1}, {0, 0, 1, -2, -2}};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 5; ++i) o[j + i * mr] = rows[j][i];
  };
  return p;
}

NlpProblem hs71() {
  NlpProblem p;
  p.name = "HS71";
  p.n = 4;
  p.m = 2;
  p.me = 1;
  p.x0 = {1.0, 5.0, 5.0, 1.0};
  p.xl = {1.0, 1.0, 1.0, 1.0};
  p.xu = {5.0, 5.0, 5.0, 5.0};
  p.f0 = 16.0;
  // g0: 1 + 25 + 25 + 1 - 40 = 12 and 1 * 5 * 5 * 1 - 25 = 0.
  p.g0 = {12.0, 0.0};
  p.fstar = 17.0140173;
  p.xstar = {1.0, 4.7429996, 3.8211500, 1.3794083};
  // The first two entries are constraint multipliers; the third is the lower-bound multiplier of
  // x[0], whose bound 1 is active.
  p.ustar = {-0.1614686, 0.5522937, 1.0878712, 0, 0, 0, 0, 0, 0, 0};
  p.f = [](const double* x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; };
  p.g = [](const double* x, double* o) {
    o[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40.0;
    o[1] = x[0] * x[1] * x[2] * x[3] - 25.0;
  };
  p.gradf = [](const double* x, double* o) {
    o[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
    o[1] = x[0] * x[3];
    o[2] = x[0] * x[3] + 1.0;
    o[3] = x[0] * (x[0] + x[1] + x[2]);
  };
  p.gradg = [](const double* x, double* o, int mr) {
    // Row 0, the sum of squares, has gradient 2 x; row 1, the product, has in column i the product
    // of the other three variables.
    for (int i = 0; i < 4; ++i) o[i * mr] = 2.0 * x[i];
    o[1] = x[1] * x[2] * x[3];
    o[1 + mr] = x[0] * x[2] * x[3];
    o[1 + 2 * mr] = x[0] * x[1] * x[3];
    o[1 + 3 * mr] = x[0] * x[1] * x[2];
  };
  return p;
}

NlpProblem pinc() {
  NlpProblem p;
  p.name = "PINC";
  p.n = 2;
  p.m = p.me = 1;
  p.x0 = {0.0, 0.0};
  p.xl = free_bounds(2, -kFree);
  p.xu = free_bounds(2, kFree);
  p.f0 = 0.0;
  p.g0 = {-1.0};
  p.fstar = -std::sqrt(2.0);
  p.xstar = {-1.0 / std::sqrt(2.0), -1.0 / std::sqrt(2.0)};
  // At xstar gradg = (-sqrt 2, -sqrt 2), so u = -1/sqrt 2 gives 1 - u (-sqrt 2) = 0 in each
  // component.
  p.ustar = {-1.0 / std::sqrt(2.0), 0.0, 0.0, 0.0, 0.0};
  p.f = [](const double* x) { return x[0] + x[1]; };
  p.g = [](const double* x, double* o) { o[0] = x[0] * x[0] + x[1] * x[1] - 1.0; };
  // gradf is the constant (1, 1).
  p.gradf = [](const double*, double* o) { o[0] = o[1] = 1.0; };
  p.gradg = [](const double* x, double* o, int mr) {
    o[0] = 2.0 * x[0];
    o[mr] = 2.0 * x[1];
  };
  return p;
}

}  // namespace

const std::vector<NlpProblem>& nlp_problems() {
  // Built once on the first call as a function-local static and returned by reference, so
  // references into it stay valid; HS21 appears twice, as HS21a with the outside start and as
  // HS21.
  static const std::vector<NlpProblem> all = {hs4(),  hs5(),  hs6(),  hs7(),  hs14(), hs21(true),
                                              hs21(false), hs35(), hs36(), hs39(), hs43(), hs48(),
                                              hs71(), pinc()};
  return all;
}

// Linear search by exact name that returns the first match; an unknown name throws
// std::invalid_argument.
const NlpProblem& nlp_problem(const std::string& name) {
  for (const NlpProblem& p : nlp_problems())
    if (p.name == name) return p;
  throw std::invalid_argument("no NLP test problem " + name);
}

double nlp_stationarity(const NlpProblem& p, const double* x, const double* u) {
  // mr is at least 1 so the Jacobian buffer has a valid leading dimension even with no
  // constraints; gradg is called only when m > 0.
  const int n = p.n, m = p.m, mr = std::max(m, 1);
  std::vector<double> gf(n), gg((size_t)mr * n, 0.0);
  p.gradf(x, gf.data());
  if (m > 0) p.gradg(x, gg.data(), mr);
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    // Component i of the residual is gradf_i minus the lower-bound multiplier plus the upper-bound
    // multiplier minus sum_j u_j dg_j/dx_i, and the largest absolute component is returned.
    double s = gf[i] - u[m + i] + u[m + n + i];
    for (int j = 0; j < m; ++j) s -= u[j] * gg[j + (size_t)i * mr];
    worst = std::max(worst, std::fabs(s));
  }
  return worst;
}

double nlp_violation(const NlpProblem& p, const double* x) {
  std::vector<double> g(p.m);
  if (p.m > 0) p.g(x, g.data());
  double v = 0.0;
  // Equalities add |g| and inequalities add only their shortfall below 0; bounds are not counted,
  // so HS21a at x0 gives 19.
  for (int j = 0; j < p.m; ++j) v += j < p.me ? std::fabs(g[j]) : std::max(0.0, -g[j]);
  return v;
}

}  // namespace zt
