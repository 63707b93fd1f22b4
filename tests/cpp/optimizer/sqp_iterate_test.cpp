// The SQP iteration driven through its entry: the classic test problems reach
// their known solutions in full and factored form, and scripted callers reach
// the iteration's other paths (line-search failure, restarts, non-evaluable
// points, best feasible iterate).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optimizer/sqp_driver.h"
#include "support/support.h"

namespace {

using zt::NlpProblem;
using zt::SqpArgs;
using zt::SqpDriver;

// Checks a final point against the problem's known solution, with the
// multipliers the run returned.
void expect_solution(const SqpDriver& r, const char* variant) {
  const NlpProblem& p = r.p;
  SCOPED_TRACE(p.name + " " + variant);
  ASSERT_EQ(r.a.IFAIL, 0);
  const double* x = r.a.X.data();
  const double f = p.f(x);
  EXPECT_LE(std::fabs(f - p.fstar), 1e-5 * std::max(1.0, std::fabs(p.fstar))) << "f = " << f;
  std::vector<double> g(std::max(p.m, 1)), gf(p.n), gg(static_cast<size_t>(std::max(p.m, 1)) * p.n);
  if (p.m > 0) p.g(x, g.data());
  double viol = 0.0;
  for (int j = 0; j < p.m; ++j) viol += j < p.me ? std::fabs(g[j]) : std::max(0.0, -g[j]);
  // The termination test only asks SCV <= sqrt(ACC): HS6, whose constraint
  // multiplier vanishes at the solution, stops at 2.2e-5.
  EXPECT_LE(viol, p.name == "HS6" ? 1e-4 : 1e-5);
  for (int i = 0; i < p.n; ++i) {
    EXPECT_GE(x[i], p.xl[i]);
    EXPECT_LE(x[i], p.xu[i]);
    if (!p.xstar.empty()) {
      EXPECT_NEAR(x[i], p.xstar[i], 1e-3 * std::max(1.0, std::fabs(p.xstar[i]))) << i;
    }
  }
  // A recommended restart zeroes U: then there is nothing to check.
  if (r.a.KWA[4] == 1) return;
  p.gradf(x, gf.data());
  const int mr = std::max(p.m, 1);
  if (p.m > 0) p.gradg(x, gg.data(), mr);
  const double* U = r.a.U.data();
  double gnorm = 0.0, res = 0.0;
  for (int i = 0; i < p.n; ++i) {
    double t = gf[i] - U[p.m + i] + U[p.m + p.n + i];
    for (int j = 0; j < p.m; ++j) t -= U[j] * gg[j + static_cast<size_t>(i) * mr];
    gnorm = std::max(gnorm, std::fabs(gf[i]));
    res = std::max(res, std::fabs(t));
    EXPECT_GE(U[p.m + i], -1e-8);
    EXPECT_GE(U[p.m + p.n + i], -1e-8);
  }
  EXPECT_LE(res, 1e-3 * std::max(1.0, gnorm)) << "KKT residual";
  for (int j = p.me; j < p.m; ++j) {
    EXPECT_GE(U[j], -1e-8);
    EXPECT_LE(std::fabs(U[j] * g[j]), 1e-6);
  }
}

TEST(SqpIterate, DeveloperProblemsFullForm) {
  for (const NlpProblem& p : zt::developer_problems()) {
    SqpDriver r(p, 1);
    r.run();
    expect_solution(r, "full");
  }
}

TEST(SqpIterate, DeveloperProblemsFactoredForm) {
  for (const NlpProblem& p : zt::developer_problems()) {
    SqpDriver r(p, 0);
    r.run();
    expect_solution(r, "factored");
    // B holds R with R'R = L D L' and D > 0.
    const int n = p.n, nr = r.a.NROWS;
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(r.a.D[i], 0.0);
      EXPECT_NEAR(r.a.B[i + i * nr], std::sqrt(r.a.D[i]), 1e-12 * (1 + std::sqrt(r.a.D[i])));
      for (int j = i + 1; j < n; ++j)
        EXPECT_NEAR(r.a.B[i + j * nr], std::sqrt(r.a.D[i]) * r.a.B[j + i * nr], 1e-12 * (1 + std::fabs(r.a.B[i + j * nr])));
    }
  }
}

TEST(SqpIterate, DeveloperProblemsParallelLineSearch) {
  for (const NlpProblem& p : zt::developer_problems()) {
    SqpDriver r(p, 1, 3);
    r.a.STPMIN = 1e-4;
    r.run();
    expect_solution(r, "L = 3");
  }
}

TEST(SqpIterate, RequestCountsMatchTheCounters) {
  for (const NlpProblem& p : zt::developer_problems()) {
    SqpDriver r(p);
    r.run();
    SCOPED_TRACE(p.name);
    EXPECT_EQ(r.a.KWA[0], 1 + r.value_requests);
    EXPECT_EQ(r.a.KWA[1], 1 + r.gradient_requests);
    EXPECT_GE(r.a.KWA[3], 1);
  }
}

TEST(SqpIterate, InconsistentLinearisationUsesDeltaAndAugmentedLagrangian) {
  // At x = 0 the constraint gradient vanishes: the first QP is inconsistent.
  for (int fullb = 0; fullb <= 1; ++fullb) {
    SqpDriver r(zt::problem_named("PINC"), fullb);
    r.a.IPRINT = 3;
    zt::ConsoleCapture cap;
    r.run();
    expect_solution(r, fullb ? "full" : "factored");
    const std::string& out = cap.text();
    EXPECT_NE(out.find("Additional variable to prevent inconsistency:DELTA ="), std::string::npos);
    EXPECT_NE(out.find(" *** INFO: Augmented Lagrangian search direction"), std::string::npos);
    // The first accepted point is (-1, -1).
    ASSERT_FALSE(r.requested.empty());
    EXPECT_NEAR(r.requested[0][0], -1.0, 1e-12);
    EXPECT_NEAR(r.requested[0][1], -1.0, 1e-12);
  }
}

TEST(SqpIterate, StartAtTheOptimumEndsWithoutRequests) {
  NlpProblem p;
  p.name = "quadratic";
  p.n = 2;
  p.xl = {-zt::FREE, -zt::FREE};
  p.xu = {zt::FREE, zt::FREE};
  p.x0 = {1, 2};
  p.xstar = {1, 2};
  p.f = [](const double* x) { return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); };
  p.gradf = [](const double* x, double* gf) {
    gf[0] = 2 * (x[0] - 1);
    gf[1] = 2 * (x[1] - 2);
  };
  SqpDriver r(p);
  r.a.IPRINT = 1;
  zt::ConsoleCapture cap;
  r.run();
  EXPECT_EQ(r.a.IFAIL, 0);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.value_requests + r.gradient_requests, 0);
  EXPECT_NE(cap.text().find("         *** INFO: Zero search direction at feasible point\n"
                            "                   The final iterate may not be optimal!\n"),
            std::string::npos);
}

TEST(SqpIterate, MaxitZeroAndOneStopBeforeAnyQp) {
  for (int maxit : {0, 1}) {
    SqpDriver r(zt::problem_named("HS6"));
    r.a.MAXIT = maxit;
    r.a.IPRINT = 1;
    zt::ConsoleCapture cap;
    r.run();
    EXPECT_EQ(r.a.IFAIL, 1);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.a.KWA[3], 0);
    EXPECT_NE(cap.text().find("         *** ERROR 1: More than MAXIT iterations\n"), std::string::npos);
  }
}

TEST(SqpIterate, IterationLimitReturnsTheBestFeasibleIterate) {
  // Linear equalities and a feasible start: every iterate is feasible. With
  // MAXIT = 3 two subproblems are solved; the iterate recorded at the second
  // is the first accepted point, and the second accepted point is never
  // tested, so the run returns the first one.
  SqpDriver r(zt::problem_named("HS48"));
  r.a.MAXIT = 3;
  r.run();
  EXPECT_EQ(r.a.IFAIL, 1);
  EXPECT_EQ(r.a.KWA[2], 3);
  EXPECT_EQ(r.a.KWA[3], 2);
  EXPECT_EQ(r.a.KWA[9], 2);
  // The first search accepted its second trial point.
  ASSERT_EQ(r.requested.size(), 3u);
  const double* x = r.a.X.data();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], r.requested[1][i]);
  // X, F and G describe one and the same point.
  EXPECT_DOUBLE_EQ(r.a.F[0], r.p.f(x));
  double g[2];
  r.p.g(x, g);
  EXPECT_NEAR(r.a.G[0], g[0], 1e-12);
  EXPECT_NEAR(r.a.G[1], g[1], 1e-12);
}

TEST(SqpIterate, FailedLineSearchEndsWithFour) {
  // F = 0 and GRADF = (1, 1) at the start, F = 1e10 everywhere else.
  NlpProblem p;
  p.name = "wall";
  p.n = 2;
  p.xl = {-zt::FREE, -zt::FREE};
  p.xu = {zt::FREE, zt::FREE};
  p.x0 = {0, 0};
  p.f = [](const double* x) { return x[0] == 0.0 && x[1] == 0.0 ? 0.0 : 1e10; };
  p.gradf = [](const double*, double* gf) { gf[0] = gf[1] = 1; };
  for (int maxnm : {0, 50}) {
    for (int maxfun : {5, 50}) {
      SqpDriver r(p);
      r.a.MAXNM = maxnm;
      r.a.MAXFUN = maxfun;
      r.a.IPRINT = 1;
      zt::ConsoleCapture cap;
      r.run();
      SCOPED_TRACE(maxnm);
      EXPECT_EQ(r.a.IFAIL, 4);
      EXPECT_EQ(r.value_requests, maxnm == 0 ? maxfun : 2 * maxfun);
      EXPECT_NE(cap.text().find("         *** ERROR 4: Error in line search, e.g., more than MAXFUN iterations\n"),
                std::string::npos);
      EXPECT_EQ(cap.text().find("Starting non-monotone line search") != std::string::npos, maxnm > 0);
    }
  }
}

TEST(SqpIterate, ParallelRetryStartsFromTheFirstTrialPoints) {
  // Three trial points per request, all refused by their values: the
  // non-monotone retry asks for the same first column as the failed search.
  NlpProblem p;
  p.name = "wall";
  p.n = 2;
  p.xl = {-zt::FREE, -zt::FREE};
  p.xu = {zt::FREE, zt::FREE};
  p.x0 = {0, 0};
  p.f = [](const double* x) { return x[0] == 0.0 && x[1] == 0.0 ? 0.0 : 1e10; };
  p.gradf = [](const double*, double* gf) { gf[0] = gf[1] = 1; };
  SqpDriver r(p, 1, 3);
  r.a.STPMIN = 1e-4;
  r.run();
  EXPECT_EQ(r.a.IFAIL, 4);
  ASSERT_EQ(r.requested.size(), 2u);
  EXPECT_EQ(r.requested[1], r.requested[0]);
  EXPECT_EQ(r.requested[0], (std::vector<double>{-1.0, -1.0}));
}

TEST(SqpIterate, NonEvaluablePointsHalveTheStep) {
  // f = 4 (x - 1)^2 on [-10, 10] from 0; nothing beyond 2.5 can be evaluated.
  NlpProblem p;
  p.name = "cliff";
  p.n = 1;
  p.xl = {-10};
  p.xu = {10};
  p.x0 = {0};
  p.xstar = {1};
  p.fstar = 0;
  p.f = [](const double* x) { return 4 * (x[0] - 1) * (x[0] - 1); };
  p.gradf = [](const double* x, double* gf) { gf[0] = 8 * (x[0] - 1); };
  for (int fullb = 0; fullb <= 1; ++fullb) {
    SqpDriver r(p, fullb);
    r.evaluable = [](const double* x) { return x[0] <= 2.5; };
    r.run();
    expect_solution(r, "cliff");
    ASSERT_GE(r.requested.size(), 3u);
    EXPECT_DOUBLE_EQ(r.requested[0][0], 8.0);
    EXPECT_DOUBLE_EQ(r.requested[1][0], 4.0);
    EXPECT_DOUBLE_EQ(r.requested[2][0], 2.0);
  }
}

TEST(SqpIterate, ReductionImpossibleKeepsThePoint) {
  // A zero direction cannot be shortened: the same point is asked for again.
  SqpDriver r(zt::problem_named("HS6"));
  r.start();
  ASSERT_EQ(r.a.IFAIL, -1);
  // Fake a vanishing direction in the work array: the direction d starts at
  // 3M + 7N + 11 (0-based).
  const int m = 1, n = 2;
  double* d = r.a.WA.data() + 3 * m + 7 * n + 11;
  d[0] = d[1] = 0.0;
  std::vector<double> before(r.a.X.begin(), r.a.X.begin() + n);
  zt::ConsoleCapture cap;
  r.a.IPRINT = 1;
  r.a.IFAIL = -10;
  r.a.call();
  EXPECT_EQ(r.a.IFAIL, -1);
  EXPECT_EQ(std::vector<double>(r.a.X.begin(), r.a.X.begin() + n), before);
  EXPECT_EQ(cap.text(), "         *** INFO: Reduction of iterate X not possible (IFAIL=-10)\n");
}

TEST(SqpIterate, NegativeDefiniteWarmStartRestartsWithScaledIdentity) {
  // MODE = 1 with B = -I: d'Bd < 0 stops with 2, which restarts with RHOB I.
  for (double rhob : {100.0, 0.0}) {
    SqpDriver r(zt::problem_named("HS5"));
    r.a.MODE = 1;
    r.a.RHOB = rhob;
    r.a.IPRINT = 1;
    for (int i = 0; i < 2; ++i) r.a.B[i + i * r.a.NROWS] = -1.0;
    zt::ConsoleCapture cap;
    r.run();
    const std::string& out = cap.text();
    EXPECT_NE(out.find("         *** ERROR 2: Search direction not profitable:  D*B*D ="), std::string::npos);
    if (rhob > 0) {
      expect_solution(r, "restart");
      EXPECT_NE(out.find("         *** INFO: Restart with rho*I in case of IFAIL=2\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.a.IFAIL, 2);
      EXPECT_EQ(out.find("Restart with rho*I"), std::string::npos);
    }
  }
}

TEST(SqpIterate, BetterEarlyPointRecommendsRestart) {
  // The caller reports F = 10 at the start, below the minimum 10.5 of the
  // function it reports elsewhere: the monotone search fails, the
  // non-monotone one accepts x = 1, the run converges to 10.5, and the better
  // value met in the first iterations makes it recommend a restart.
  NlpProblem p;
  p.name = "lie";
  p.n = 1;
  p.xl = {-10};
  p.xu = {10};
  p.x0 = {0};
  p.f = [](const double* x) { return x[0] == 0.0 ? 10.0 : 0.25 * (x[0] - 2) * (x[0] - 2) + 10.5; };
  p.gradf = [](const double* x, double* gf) { gf[0] = 0.5 * (x[0] - 2); };
  SqpDriver r(p);
  r.a.MAXFUN = 5;
  r.a.IPRINT = 1;
  zt::ConsoleCapture cap;
  r.run();
  EXPECT_EQ(r.a.IFAIL, 0);
  EXPECT_NEAR(r.a.X[0], 2.0, 1e-3);
  EXPECT_EQ(r.a.KWA[4], 1);
  for (double u : r.a.U) EXPECT_EQ(u, 0.0);
  EXPECT_NE(cap.text().find("         *** INFO: A better feasible function value has been found during \n"
                            "                   the first 5 iterations. It is recommended to restart \n"
                            "                   SQP_SOLVE again with MODE=1 at the same starting point.\n"
                            "                   B and U are reset by SQP_SOLVE (F=  0.10000000D+02)\n"),
            std::string::npos)
      << cap.text();
}

TEST(SqpIterate, WarmStartFromASolvedRunEndsQuickly) {
  for (int fullb = 0; fullb <= 1; ++fullb) {
    SqpDriver first(zt::problem_named("HS71"), fullb);
    first.run();
    ASSERT_EQ(first.a.IFAIL, 0);
    SqpDriver warm(zt::problem_named("HS71"), fullb);
    warm.p.x0.assign(first.a.X.begin(), first.a.X.begin() + 4);
    warm.a.B = first.a.B;
    warm.a.D = first.a.D;
    warm.a.U = first.a.U;
    warm.a.MODE = 1;
    warm.run();
    expect_solution(warm, fullb ? "warm full" : "warm factored");
    EXPECT_LE(warm.a.KWA[2], 2);
  }
}

TEST(SqpIterate, ResetModesConverge) {
  for (int mode : {2, 3, 4}) {
    for (int fullb = 0; fullb <= 1; ++fullb) {
      for (const char* name : {"HS14", "HS43", "HS71"}) {
        SqpDriver r(zt::problem_named(name), fullb);
        r.a.MODE = mode;
        r.a.IPRINT = 2;
        zt::ConsoleCapture cap;
        r.run();
        expect_solution(r, ("mode " + std::to_string(mode)).c_str());
        // Mode 2 resets at the first update, mode 4 at updates 1, 5, 9, ...
        if (mode != 3) {
          EXPECT_NE(cap.text().find("         *** INFO: Reset of BFGS-matrix\n"), std::string::npos);
        }
      }
    }
  }
}

TEST(SqpIterate, InterleavedRunsAreIndependent) {
  SqpDriver a1(zt::problem_named("HS71")), b1(zt::problem_named("HS43"));
  a1.run();
  b1.run();
  SqpDriver a2(zt::problem_named("HS71")), b2(zt::problem_named("HS43"));
  a2.start();
  b2.start();
  bool more_a = true, more_b = true;
  while (more_a || more_b) {
    if (more_a) more_a = a2.step();
    if (more_b) more_b = b2.step();
  }
  EXPECT_EQ(a1.a.X, a2.a.X);
  EXPECT_EQ(a1.a.U, a2.a.U);
  EXPECT_EQ(a1.a.KWA, a2.a.KWA);
  EXPECT_EQ(b1.a.X, b2.a.X);
  EXPECT_EQ(b1.a.U, b2.a.U);
  EXPECT_EQ(b1.a.KWA, b2.a.KWA);
}

TEST(SqpIterate, GarbageWorkArraysGiveTheSameRun) {
  for (int fullb = 0; fullb <= 1; ++fullb) {
    SqpDriver clean(zt::problem_named("HS14"), fullb);
    clean.run();
    SqpDriver dirty(zt::problem_named("HS14"), fullb);
    std::fill(dirty.a.WA.begin(), dirty.a.WA.end(), 12345.678);
    std::fill(dirty.a.KWA.begin(), dirty.a.KWA.end(), 777);
    std::fill(dirty.a.ACTIVE.begin(), dirty.a.ACTIVE.end(), 1);
    std::fill(dirty.a.B.begin(), dirty.a.B.end(), -3.5);
    std::fill(dirty.a.D.begin(), dirty.a.D.end(), -2.0);
    std::fill(dirty.a.U.begin(), dirty.a.U.end(), 9.0);
    dirty.run();
    EXPECT_EQ(clean.a.IFAIL, dirty.a.IFAIL);
    EXPECT_EQ(clean.a.X, dirty.a.X);
    const int mnn = clean.a.M + 2 * clean.a.N;  // beyond that U is scratch
    EXPECT_EQ(std::vector<double>(clean.a.U.begin(), clean.a.U.begin() + mnn),
              std::vector<double>(dirty.a.U.begin(), dirty.a.U.begin() + mnn));
    EXPECT_EQ(clean.value_requests, dirty.value_requests);
  }
}

TEST(SqpIterate, PrintLevelZeroIsSilent) {
  zt::ConsoleCapture cap;
  for (int fullb = 0; fullb <= 1; ++fullb)
    for (const NlpProblem& p : zt::developer_problems()) {
      SqpDriver r(p, fullb);
      r.run();
    }
  EXPECT_EQ(cap.text(), "");
}

}  // namespace

namespace {

// A QP procedure that solves as QL does but reports the DELTA subproblems
// (one variable more than the problem) with the status in g_delta_status.
int g_delta_status = 0;
int g_problem_n = 0;
int g_delta_solves = 0;
void delta_status_qp(const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
                     const int* MNN, double* G, const double* C, const double* A, const double* B,
                     const double* XL, const double* XU, double* X, double* U, const double* EPS, const int* MODE,
                     const int* IOUT, int* IFAIL, const int* IPRINT, double* WA, const int* LWAR, int* IW,
                     const int* LIWAR) {
  QL(M, ME, MROWS, N, NROWS, MNN, G, C, A, B, XL, XU, X, U, EPS, MODE, IOUT, IFAIL, IPRINT, WA, LWAR, IW, LIWAR);
  if (*N == g_problem_n + 1 && *IFAIL == 0) {
    ++g_delta_solves;
    *IFAIL = g_delta_status;
  }
}

TEST(SqpIterate, DeltaSubproblemStatusesOneAndTwoUseTheDirection) {
  for (int status : {1, 2}) {
    for (int fullb = 0; fullb <= 1; ++fullb) {
      SqpDriver r(zt::problem_named("PINC"), fullb);
      g_delta_status = status;
      g_problem_n = 2;
      g_delta_solves = 0;
      SqpArgs& a = r.a;
      for (int i = 0; i < 2; ++i) a.X[i] = r.p.x0[i];
      r.eval_values(0);
      r.eval_gradients();
      a.IFAIL = 0;
      for (int calls = 0; calls < 10000; ++calls) {
        SQP_SOLVE(&a.L, &a.M, &a.ME, &a.MROWS, &a.N, &a.NROWS, &a.MNN2, a.X.data(), a.F.data(), a.G.data(),
                  a.GRADF.data(), a.GRADG.data(), a.U.data(), a.XL.data(), a.XU.data(), a.B.data(), a.D.data(),
                  &a.ACC, &a.ACCQP, &a.STPMIN, &a.MAXFUN, &a.MAXIT, &a.MAXNM, &a.RHOB, &a.IPRINT, &a.MODE,
                  &a.IOUT, &a.IFAIL, a.WA.data(), &a.LWA, a.KWA.data(), &a.LKWA, a.ACTIVE.data(), &a.LACT,
                  &a.FULLB, delta_status_qp);
        if (a.IFAIL == -1)
          r.eval_values(0);
        else if (a.IFAIL == -2)
          r.eval_gradients();
        else
          break;
      }
      EXPECT_GE(g_delta_solves, 1);
      expect_solution(r, status == 1 ? "delta status 1" : "delta status 2");
    }
  }
}

}  // namespace
