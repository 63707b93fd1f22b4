// A caller that drives SQP_SOLVE through its requests one call at a time,
// with every array at hand, for the optimizer's tests.
#ifndef ZEV_SQP_DRIVER_H
#define ZEV_SQP_DRIVER_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sqp_solve.h"
#include "support/nlp_problems.h"

namespace zt {

const double FREE = 1e10;  // "free" bounds: infinite ones would make the KKT sum NaN

// The developers' problems whose start lies within the bounds.
inline std::vector<NlpProblem> developer_problems() {
  std::vector<NlpProblem> ps;
  for (const NlpProblem& p : nlp_problems())
    if (p.name != "HS21a") ps.push_back(p);
  return ps;
}

inline NlpProblem problem_named(const std::string& name) { return nlp_problem(name); }

// All arguments of one run, arrays sized as the engine sizes them.
struct SqpArgs {
  int L = 1, M = 0, ME = 0, MROWS = 1, N = 0, NROWS = 1, MNN2 = 2;
  std::vector<double> X, F, G, GRADF, GRADG, U, XL, XU, B, D, WA;
  std::vector<int> KWA, ACTIVE;
  double ACC = 1e-8, ACCQP = 1e-12, STPMIN = 1e-10, RHOB = 100;
  int MAXFUN = 50, MAXIT = 1000, MAXNM = 50, IPRINT = 0, MODE = 0, IOUT = 6, IFAIL = 0;
  int LWA = 0, LKWA = 0, LACT = 0, FULLB = 1;

  SqpArgs() = default;
  SqpArgs(int n, int m, int me, int l = 1) { size(n, m, me, l); }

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
    X.assign(static_cast<size_t>(NROWS) * L, 0.0);
    F.assign(L, 0.0);
    G.assign(static_cast<size_t>(MROWS) * L, 0.0);
    GRADF.assign(NROWS, 0.0);
    GRADG.assign(static_cast<size_t>(MROWS) * NROWS, 0.0);
    U.assign(MNN2, 0.0);
    XL.assign(N, -1e10);
    XU.assign(N, 1e10);
    B.assign(static_cast<size_t>(NROWS) * NROWS, 0.0);
    D.assign(NROWS, 0.0);
    WA.assign(LWA, 0.0);
    KWA.assign(LKWA, 0);
    ACTIVE.assign(LACT, 0);
  }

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
  int value_requests = 0, gradient_requests = 0, calls = 0;
  std::vector<std::vector<double>> requested;  // every point whose values were asked for
  std::function<bool(const double* x)> evaluable = [](const double*) { return true; };

  explicit SqpDriver(const NlpProblem& problem, int fullb = 1, int l = 1) : p(problem) {
    a.size(p.n, p.m, p.me, l);
    a.FULLB = fullb;
    a.XL = p.xl;
    a.XU = p.xu;
  }

  void eval_values(int k) {
    double* x = a.X.data() + static_cast<size_t>(k) * a.NROWS;
    a.F[k] = p.f(x);
    if (p.m > 0) p.g(x, a.G.data() + static_cast<size_t>(k) * a.MROWS);
  }
  void eval_gradients() {
    p.gradf(a.X.data(), a.GRADF.data());
    if (p.m > 0) p.gradg(a.X.data(), a.GRADG.data(), a.MROWS);
  }

  // The first call: start point and its values and gradients.
  void start() {
    for (int i = 0; i < p.n; ++i) a.X[i] = p.x0[i];
    eval_values(0);
    eval_gradients();
    a.IFAIL = 0;
    step();
  }

  // Answers the pending request and calls again; false once the run ended.
  bool step() {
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
    return a.IFAIL < 0 && calls < 100000;
  }

  int run() {
    start();
    while (step()) {
    }
    return a.IFAIL;
  }
};

}  // namespace zt

#endif
