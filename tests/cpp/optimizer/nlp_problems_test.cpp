// The NLP test problems themselves: published start values, derivatives
// against central differences, optimum and multipliers; and the protocol
// driver against a scripted optimizer entry.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sqp.h"
#include "support/nlp_problems.h"

namespace {

using zt::NlpProblem;

// Relative error against b, falling back to absolute error when |b| < 1; for example rel(101, 100)
// = 0.01 and rel(1e-3, 0) = 1e-3.
double rel(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

TEST(NlpProblems, PublishedStartValues) {
  ASSERT_EQ(zt::nlp_problems().size(), 14u);
  for (const NlpProblem& p : zt::nlp_problems()) {
    EXPECT_LE(rel(p.f(p.x0.data()), p.f0), 1e-9) << p.name;
    std::vector<double> g(p.m);
    if (p.m > 0) p.g(p.x0.data(), g.data());
    ASSERT_EQ((int)p.g0.size(), p.m) << p.name;
    for (int j = 0; j < p.m; ++j) EXPECT_LE(rel(g[j], p.g0[j]), 1e-12) << p.name << " g" << j;
    // The start lies inside the box only if every coordinate is within [xl, xu].
    const bool inside = [&] {
      for (int i = 0; i < p.n; ++i)
        if (p.x0[i] < p.xl[i] || p.x0[i] > p.xu[i]) return false;
      return true;
    }();
    // HS21a must be the one problem whose published start lies outside its bounds; every other
    // problem must start inside them.
    EXPECT_EQ(inside, p.name != "HS21a") << p.name;
  }
}

TEST(NlpProblems, DerivativesMatchCentralDifferences) {
  for (const NlpProblem& p : zt::nlp_problems()) {
    for (const std::vector<double>* at : {&p.x0, &p.xstar}) {
      // mr = max(m, 1) keeps a valid leading dimension for gradg even when there are no
      // constraints.
      const int n = p.n, m = p.m, mr = std::max(m, 1);
      std::vector<double> gf(n), gg((size_t)mr * n, 0.0);
      p.gradf(at->data(), gf.data());
      if (m > 0) p.gradg(at->data(), gg.data(), mr);
      for (int i = 0; i < n; ++i) {
        // The step grows with |x_i| so it is not lost to rounding: at x_i = 100, h = 1e-4, while
        // near zero h stays 1e-6.
        const double h = 1e-6 * std::max(1.0, std::fabs((*at)[i]));
        std::vector<double> xp = *at, xm = *at;
        xp[i] += h;
        xm[i] -= h;
        const double fd = (p.f(xp.data()) - p.f(xm.data())) / (2 * h);
        EXPECT_NEAR(gf[i], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << p.name << " df/dx" << i;
        std::vector<double> gp(m), gm(m);
        if (m > 0) {
          p.g(xp.data(), gp.data());
          p.g(xm.data(), gm.data());
        }
        for (int j = 0; j < m; ++j) {
          const double gfd = (gp[j] - gm[j]) / (2 * h);
          // gradg is column-major with leading dimension mr, so the derivative of g_j with respect
          // to x_i sits at j + i * mr.
          EXPECT_NEAR(gg[j + (size_t)i * mr], gfd, 1e-6 * std::max(1.0, std::fabs(gfd)))
              << p.name << " dg" << j << "/dx" << i;
        }
      }
    }
  }
}

TEST(NlpProblems, OptimaAndMultipliers) {
  for (const NlpProblem& p : zt::nlp_problems()) {
    const double* x = p.xstar.data();
    EXPECT_LE(rel(p.f(x), p.fstar), 1e-7) << p.name;
    EXPECT_LE(zt::nlp_violation(p, x), 1e-5) << p.name;
    for (int i = 0; i < p.n; ++i) {
      EXPECT_GE(x[i], p.xl[i]) << p.name;
      EXPECT_LE(x[i], p.xu[i]) << p.name;
    }
    if (p.ustar.empty()) continue;
    // The multipliers hold m constraint entries, then n lower-bound and n upper-bound entries.
    ASSERT_EQ((int)p.ustar.size(), p.m + 2 * p.n) << p.name;
    std::vector<double> gf(p.n);
    p.gradf(x, gf.data());
    // The stationarity tolerance scales with the largest gradient component, but never drops below
    // 1e-5.
    double scale = 1.0;
    for (double v : gf) scale = std::max(scale, std::fabs(v));
    EXPECT_LE(zt::nlp_stationarity(p, x, p.ustar.data()), 1e-5 * scale) << p.name;
  }
}

// A scripted entry with the optimizer's argument list: asks for values at
// x0 + 1, then gradients there, then reports success.
int script_step = 0;
// script_step counts calls, and each case checks what the driver passed in. IFAIL -1 asks for
// values at the moved x, -2 asks for gradients there, and 0 reports success.
void scripted_solve(int* L, int* M, int* ME, int* MROWS, int* N, int* NROWS, int* MNN2,
                    double* X, double* F, double* G, double* GRADF, double* GRADG, double* U,
                    double* XL, double* XU, double* B, double* D, double* ACC, double* ACCQP,
                    double* STPMIN, int* MAXFUN, int* MAXIT, int* MAXNM, double* RHOB,
                    int* IPRINT, int* MODE, int* IOUT, int* IFAIL, double* WA, int* LWA, int* KWA,
                    int* LKWA, int* ACTIVE, int* LACT, int* FULLB, QPSLVE_PROC QPSLVE) {
  (void)L, (void)ME, (void)MNN2, (void)XL, (void)XU, (void)B, (void)D, (void)ACC, (void)ACCQP,
      (void)STPMIN, (void)MAXFUN, (void)MAXIT, (void)MAXNM, (void)RHOB, (void)IPRINT, (void)MODE,
      (void)IOUT, (void)WA, (void)LWA, (void)LKWA, (void)ACTIVE, (void)LACT, (void)FULLB;
  // The driver must pass QL as the subproblem solver, with leading dimensions N + 1 for the matrix
  // and max(M, 1) for the constraint gradients.
  EXPECT_EQ(QPSLVE, &QL);
  EXPECT_EQ(*NROWS, *N + 1);
  EXPECT_EQ(*MROWS, std::max(*M, 1));
  switch (script_step++) {
    case 0:
      EXPECT_EQ(*IFAIL, 0);
      EXPECT_EQ(F[0], 16.0);  // HS71 at its start
      EXPECT_EQ(G[1], 0.0);
      // Moves the start one unit in each coordinate, to (2, 6, 6, 2), where the next call expects
      // the driver's new values.
      for (int i = 0; i < *N; ++i) X[i] += 1.0;
      *IFAIL = -1;
      return;
    case 1:
      EXPECT_EQ(*IFAIL, -1);
      // x1 x4 (x1 + x2 + x3) + x3 at (2, 6, 6, 2) gives 62.
      EXPECT_EQ(F[0], 2.0 * 2.0 * (2.0 + 6.0 + 6.0) + 6.0);
      *IFAIL = -2;
      return;
    case 2:
      EXPECT_EQ(*IFAIL, -2);
      EXPECT_EQ(GRADF[1], 4.0);          // x1 x4 at (2, 6, 6, 2)
      EXPECT_EQ(GRADG[1 + 3 * *MROWS], 72.0);  // x1 x2 x3
      // The driver must copy these back into run.u and run.kwa.
      U[0] = 0.5;
      KWA[0] = 9;
      *IFAIL = 0;
      return;
    default:
      // A fourth call means the driver ignored the success status, and IFAIL 99 makes the run end
      // in failure.
      ADD_FAILURE() << "called after the final status";
      *IFAIL = 99;
  }
}

TEST(NlpDriver, FollowsTheProtocol) {
  // The counter is file-level state, so it is reset before the run.
  script_step = 0;
  zt::SqpRun run = zt::run_sqp(zt::nlp_problem("HS71"), zt::SqpSettings(), scripted_solve, &QL);
  EXPECT_EQ(run.ifail, 0);
  // Three calls: the first two request values and then gradients, and the last returns success.
  EXPECT_EQ(run.calls, 3);
  EXPECT_EQ(run.value_requests, 1);
  EXPECT_EQ(run.gradient_requests, 1);
  EXPECT_EQ(run.x, (std::vector<double>{2.0, 6.0, 6.0, 2.0}));
  EXPECT_EQ(run.u[0], 0.5);
  EXPECT_EQ(run.kwa[0], 9);
}

}  // namespace
