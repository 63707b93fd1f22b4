// The developers' NLP test problems (Hock-Schittkowski set and one with an
// inconsistent first linearisation), coded with analytic derivatives, and a
// driver that runs the optimizer entry by its reverse-communication protocol.
#ifndef ZEV_TEST_NLP_PROBLEMS_H
#define ZEV_TEST_NLP_PROBLEMS_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zt {

// minimise f(x) s.t. g_j(x) = 0 (j < me), g_j(x) >= 0 (j >= me), xl <= x <= xu.
struct NlpProblem {
  std::string name;
  int n = 0, m = 0, me = 0;
  std::vector<double> x0, xl, xu;
  double f0 = 0.0;                 // f(x0) as published
  std::vector<double> g0;          // g(x0) as published
  double fstar = 0.0;              // optimal value
  std::vector<double> xstar;       // optimum (published digits)
  std::vector<double> ustar;       // reference multipliers (length m + 2n), empty if not given
  double (*f)(const double* x) = nullptr;
  void (*g)(const double* x, double* out) = nullptr;                // m values
  void (*gradf)(const double* x, double* out) = nullptr;            // n values
  void (*gradg)(const double* x, double* out, int mrows) = nullptr; // out[j + i*mrows] = dg_j/dx_i
};

// D1..D13 in the order of the developers' list; HS21 appears twice, with the
// start outside its bounds ("HS21a") and with the feasible start ("HS21").
const std::vector<NlpProblem>& nlp_problems();
const NlpProblem& nlp_problem(const std::string& name);

// Largest stationarity residual of the Lagrangian with the optimizer's sign
// convention: grad f - sum U_j grad g_j - U(m+i) e_i + U(m+n+i) e_i.
double nlp_stationarity(const NlpProblem& p, const double* x, const double* u);
// Sum of |g_eq| and of the negative parts of g_in at x.
double nlp_violation(const NlpProblem& p, const double* x);

// The engine's settings (full B, serial search, silent).
struct SqpSettings {
  int L = 1, MAXFUN = 50, MAXIT = 1000, MAXNM = 50, IPRINT = 0, MODE = 0, IOUT = 6, FULLB = 1;
  double ACC = 1e-8, ACCQP = 1e-12, STPMIN = 1e-10, RHOB = 100.0;
};

struct SqpRun {
  int ifail = 0;
  int calls = 0, value_requests = 0, gradient_requests = 0, refused = 0;
  std::vector<double> x, g, u;
  double f = 0.0;
  std::vector<int> kwa;
};

// Runs `solve` (the optimizer entry, 36 arguments) to a final status with
// arrays sized as the engine sizes them. `evaluable` may refuse a point (the
// driver then answers -10). `qpslve` is handed through as the QP procedure.
template <class Solve, class QpProc>
SqpRun run_sqp(const NlpProblem& p, const SqpSettings& s, Solve solve, QpProc qpslve,
               bool (*evaluable)(const double* x) = nullptr, int max_calls = 100000) {
  int L = s.L, M = p.m, ME = p.me, N = p.n;
  int MROWS = std::max(M, 1), NROWS = N + 1, MNN2 = M + 2 * N + 2;
  int LWA = 23 * N + 5 * M + 4 * MROWS + 3 * NROWS * NROWS / 2 + 10 * NROWS + 1251;
  int LKWA = N + 240, LACT = 2 * M + 230;
  std::vector<double> X((size_t)NROWS * L, 0.0), F(L, 0.0), G((size_t)MROWS * L, 0.0);
  std::vector<double> GRADF(NROWS, 0.0), GRADG((size_t)MROWS * NROWS, 0.0), U(MNN2, 0.0);
  std::vector<double> XL(p.xl), XU(p.xu), B((size_t)NROWS * NROWS, 0.0), D(NROWS, 0.0);
  std::vector<double> WA(LWA, 0.0);
  std::vector<int> KWA(LKWA, 0), ACTIVE(LACT, 0);
  double ACC = s.ACC, ACCQP = s.ACCQP, STPMIN = s.STPMIN, RHOB = s.RHOB;
  int MAXFUN = s.MAXFUN, MAXIT = s.MAXIT, MAXNM = s.MAXNM, IPRINT = s.IPRINT, MODE = s.MODE,
      IOUT = s.IOUT, FULLB = s.FULLB, IFAIL = 0;

  auto eval_fg = [&](int col) {
    const double* x = &X[(size_t)col * NROWS];
    F[col] = p.f(x);
    if (M > 0) p.g(x, &G[(size_t)col * MROWS]);
  };
  auto eval_grad = [&]() {
    p.gradf(X.data(), GRADF.data());
    if (M > 0) p.gradg(X.data(), GRADG.data(), MROWS);
  };
  std::copy(p.x0.begin(), p.x0.end(), X.begin());
  eval_fg(0);
  eval_grad();

  SqpRun run;
  for (;;) {
    solve(&L, &M, &ME, &MROWS, &N, &NROWS, &MNN2, X.data(), F.data(), G.data(), GRADF.data(),
          GRADG.data(), U.data(), XL.data(), XU.data(), B.data(), D.data(), &ACC, &ACCQP,
          &STPMIN, &MAXFUN, &MAXIT, &MAXNM, &RHOB, &IPRINT, &MODE, &IOUT, &IFAIL, WA.data(),
          &LWA, KWA.data(), &LKWA, ACTIVE.data(), &LACT, &FULLB, qpslve);
    if (++run.calls > max_calls) break;
    if (IFAIL == -1) {
      ++run.value_requests;
      for (int k = 0; k < L; ++k) {
        if (L == 1 && evaluable && !evaluable(&X[(size_t)k * NROWS])) {
          IFAIL = -10;
          ++run.refused;
          break;
        }
        eval_fg(k);
      }
    } else if (IFAIL == -2) {
      ++run.gradient_requests;
      if (evaluable && !evaluable(X.data())) {
        IFAIL = -10;
        ++run.refused;
      } else {
        eval_grad();
      }
    } else {
      break;
    }
  }
  run.ifail = IFAIL;
  run.x.assign(X.begin(), X.begin() + N);
  run.f = F[0];
  run.g.assign(G.begin(), G.begin() + M);
  run.u.assign(U.begin(), U.begin() + M + 2 * N);
  run.kwa = KWA;
  return run;
}

}  // namespace zt

#endif
