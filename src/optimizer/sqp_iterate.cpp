// The SQP iteration: one re-entrant step of the method per call, from where
// the caller's arrays say the run stands to the next request for values (-1)
// or gradients (-2), or to a final status. QP subproblem with the DELTA and
// augmented-Lagrangian fallbacks, optimality test, penalty update, Armijo
// search with a non-monotone retry, damped BFGS update in full or factored
// form.
#include <cmath>
#include <vector>

#include "sqp_format.h"
#include "sqp_messages.h"
#include "sqp_solve.h"

namespace {

// Where the iteration goes next within one call.
enum Step { START, ITERATION, DELTA_RHO, DELTA_LOOP, AUGLAG, AFTER_QP, SEARCH_START, SEARCH, VALUES,
            // Entry points beyond START are chosen from *IFAIL on entry: -1 resumes at VALUES, -2
            // at GRADIENTS, and -10 (after at least one evaluation) at NOT_EVALUABLE. DONE only
            // ends the dispatch loop.
            GRADIENTS, NOT_EVALUABLE, FINAL, DONE };

// The arguments of one call, the constants and the sections, by short names.
struct Run {
  // mnn = m + 2n counts the multipliers (constraints, then lower bounds, then upper bounds) and
  // m3n = m + 3n. mnn2 comes from the caller and is used wherever the subproblem carries the extra
  // DELTA variable.
  int l, m, me, mrows, n, nrows, mnn, mnn2, m3n;
  double* X;
  double* F;
  double* G;
  double* GRADF;
  double* GRADG;
  double* U;
  const double* XL;
  const double* XU;
  double* B;
  double* D;
  double acc;
  int maxnm, maxit, iprint, mode, iout;
  bool fullb;
  QPSLVE_PROC qpslve;
  const sqp_constants* c;
  const sqp_sections* s;
  int* kwa;      // kw(k) is KWA(k)
  int* active;   // ACTIVE(k) is active[k - 1]
  double tau, huge;
  bool auglag;   // the current direction is the augmented-Lagrangian one
  bool delta_used;

  int& kw(int k) const { return kwa[k - 1]; }
  // Column-major with leading dimension nrows, so B needs at least n+1 rows and columns: rho()
  // lives in the corner (n, n).
  double& b(int i, int j) const { return B[i + static_cast<long>(j) * nrows]; }  // 0-based
  // Row j is a constraint and column i a variable; column n is overwritten with the DELTA
  // coefficients in DELTA_LOOP.
  double& gradg(int j, int i) const { return GRADG[j + static_cast<long>(i) * mrows]; }
  // The scalars phi through sq live in s->scal, so they survive between the re-entrant calls; a
  // local copy would be lost at each return to the caller.
  double& phi() const { return s->scal[0]; }
  double& gfd() const { return s->scal[1]; }
  double& dbd() const { return s->scal[2]; }
  double& alpha0() const { return s->scal[3]; }
  double& alpha() const { return s->scal[4]; }
  double& slope() const { return s->scal[5]; }
  double& sq() const { return s->scal[6]; }
  // RHO, the weight of DELTA, is kept in the unused corner of B. clear_delta_border keeps the rest
  // of that border at zero.
  double& rho() const { return b(n, n); }
  void print(const char* format, const std::vector<sqp_value>& values) const { sqp_write(iout, format, values); }
};

// Copies k doubles as REAL record values for the listing formats.
std::vector<sqp_value> list(const double* v, int k) { return std::vector<sqp_value>(v, v + k); }

// Sum of |g| over the equalities and the violated inequalities.
double violation(const Run& r) {
  // Example: me = 1 and G = {-2, 3, -1} give 2 + 0 + 1 = 3, because the satisfied inequality 3
  // does not count.
  double scv = 0.0;
  for (int j = 0; j < r.m; ++j)
    if (j < r.me || r.G[j] < 0.0) scv += std::fabs(r.G[j]);
  return scv;
}

// Mode 1 sets the relaxation marks, 2 updates the penalties s->r, 3 puts the merit value into
// phi(), and 4 puts its gradient into grad_phi.
void merit(Run& r, int mode) {
  const sqp_sections* s = r.s;
  SQP_MERIT(mode, r.m, r.me, r.mrows, r.n, r.nrows, r.mnn, r.m3n, r.acc, s->r, r.F[0], r.GRADF, r.G, r.GRADG,
            s->v, r.U, r.X, r.XL, r.XU, &r.phi(), s->grad_phi, r.c->eps, r.active, s->qp_area);
}

// The QP subproblem with nvar variables and m general constraints, at
// tolerance eps; returns the QP status.
int solve_qp(Run& r, int m, int me, int nvar, int mnn, double eps) {
  const sqp_sections* s = r.s;
  // The solver is told whether B is the full matrix (1) or the factored form (0).
  int qpmode = r.fullb ? 1 : 0;
  // Only iprint from 11 to 999 prints inside the solver, shifted down by 10: for example, 13 gives
  // level 3.
  int qpprint = r.iprint >= 11 && r.iprint <= 999 ? r.iprint - 10 : 0;
  int status = 0;
  r.qpslve(&m, &me, &r.mrows, &nvar, &r.nrows, &mnn, r.B, s->lin, r.GRADG, r.G, s->lo, s->up, s->d, r.U, &eps,
           &qpmode, &r.iout, &status, &qpprint, s->qp_wa, &s->qp_lwa, s->qp_iw, &s->qp_liw);
  return status;
}

// The same, solved once more with the tolerance the solver suggests when it
// could not decide feasibility (status 4).
int solve_qp_retry(Run& r, int m, int me, int nvar, int mnn) {
  const int status = solve_qp(r, m, me, nvar, mnn, r.c->eps);
  // On status 4 the solver leaves a suggested tolerance in qp_wa[0], and the second solve uses it.
  return status == 4 ? solve_qp(r, m, me, nvar, mnn, r.s->qp_wa[0]) : status;
}

// Gradient of the Lagrangian at x into grad_l; the merit gradient takes the
// place of GRADF (without the constraint sum) under the augmented-Lagrangian
// direction.
void lagrangian_gradient(Run& r, bool auglag) {
  const sqp_sections* s = r.s;
  for (int i = 0; i < r.n; ++i) {
    // U holds constraint multipliers first, then n lower-bound multipliers at m, then n
    // upper-bound ones at m+n, hence the opposite signs.
    double g = (auglag ? s->grad_phi[i] : r.GRADF[i]) - r.U[r.m + i] + r.U[r.m + r.n + i];
    // Constraint terms are skipped for zero multipliers, and for the augmented-Lagrangian
    // direction grad_phi already contains them.
    if (!auglag)
      for (int j = 0; j < r.m; ++j)
        if (r.U[j] != 0.0) g -= r.U[j] * r.gradg(j, i);
    s->grad_l[i] = g;
  }
}

// Directional derivative of the merit function along (d, U - v).
double merit_slope(const Run& r) {
  const sqp_sections* s = r.s;
  double sl = 0.0;
  for (int i = 0; i < r.n; ++i) sl += s->grad_phi[i] * s->d[i];
  // grad_phi beyond index n holds the merit derivative with respect to each multiplier, paired
  // with the multiplier step U - v.
  for (int j = 0; j < r.mnn; ++j) sl += (r.U[j] - s->v[j]) * s->grad_phi[r.n + j];
  return sl;
}

// B := scale * I on the N x N part; the factored form keeps L = I, D = scale
// and R = sqrt(scale) I.
void reset_b(Run& r, double scale) {
  for (int j = 0; j < r.n; ++j)
    for (int i = 0; i < r.n; ++i) r.b(i, j) = 0.0;
  for (int i = 0; i < r.n; ++i) {
    // In the factored form the diagonal of B holds square roots: scale 4 stores 2 on the diagonal
    // and 4 in D.
    r.b(i, i) = r.fullb ? scale : std::sqrt(scale);
    if (!r.fullb) r.D[i] = scale;
  }
}

// Row and column N+1 of B hold only RHO.
void clear_delta_border(Run& r) {
  for (int i = 0; i < r.n; ++i) {
    r.b(i, r.n) = 0.0;
    r.b(r.n, i) = 0.0;
  }
}

// Trial columns of the parallel line search: x0 + alpha0 beta^(k-1) d.
void lay_trial_columns(Run& r) {
  const sqp_sections* s = r.s;
  double step = r.alpha0();
  for (int k = 0; k < r.l; ++k) {
    // Column k of X starts k*nrows entries in; the caller evaluates all l columns at once.
    double* col = r.X + static_cast<long>(k) * r.nrows;
    for (int i = 0; i < r.n; ++i) col[i] = s->x0[i] + step * s->d[i];
    // Example: alpha0 = 1, beta = 0.5 and l = 3 give steps 1, 0.5 and 0.25. SQP_LINE_STEP with k >
    // 0 multiplies by beta each time, so alpha follows the same sequence.
    step *= r.c->beta;
  }
}

void print_iteration(Run& r) {
  using namespace sqp_msg;
  const sqp_sections* s = r.s;
  // The iteration record carries the iteration count, the objective and then every coordinate of
  // x.
  std::vector<sqp_value> v = {r.kw(3), r.F[0]};
  for (int i = 0; i < r.n; ++i) v.push_back(r.X[i]);
  r.print(ITER, v);
  if (r.n <= r.c->max_list) {
    r.print(MULT_LO, list(s->v + r.m, r.n));
    r.print(MULT_UP, list(s->v + r.m + r.n, r.n));
  }
  if (r.m > 0 && r.m <= r.c->max_list) {
    r.print(CONSTR, list(r.G, r.m));
    r.print(MULT_CON, list(s->v, r.m));
  }
}

void print_final(Run& r) {
  using namespace sqp_msg;
  r.print(BLANK, {});
  r.print(OBJ, {r.F[0]});
  r.print(SOL, list(r.X, r.n));
  if (r.n <= r.c->max_list) {
    std::vector<sqp_value> lo, up;
    for (int i = 0; i < r.n; ++i) {
      // Distances of the final point from each bound; both are non-negative when x is within its
      // bounds.
      lo.push_back(r.X[i] - r.XL[i]);
      up.push_back(r.XU[i] - r.X[i]);
    }
    r.print(DIST_LO, lo);
    r.print(DIST_UP, up);
    r.print(MULT_LO, list(r.U + r.m, r.n));
    r.print(MULT_UP, list(r.U + r.m + r.n, r.n));
  }
  if (r.m > 0 && r.m <= r.c->max_list) {
    r.print(CON_VALUES, list(r.G, r.m));
    r.print(MULT_CON, list(r.U, r.m));
  }
  // kw(1) counts value requests, kw(2) answered gradient calls and kw(4) QP solves.
  r.print(NFUNC, {r.kw(1)});
  r.print(NGRAD, {r.kw(2)});
  r.print(NQL, {r.kw(4)});
}

}  // namespace

void SQP_ITERATE(const int* L, const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
                 const int* MNN2, double* X, double* F, double* G, double* GRADF, double* GRADG, double* U,
                 const double* XL, const double* XU, double* B, double* D, const double* ACC,
                 const double* ACCQP, const double* STPMIN, const int* MAXFUN, const int* MAXIT,
                 const int* MAXNM, const double* RHOB, const int* IPRINT, const int* MODE, const int* IOUT,
                 int* IFAIL, double* WA, const int* LWA, int* KWA, const int* LKWA, int* ACTIVE,
                 const int* LACT, const int* FULLB, QPSLVE_PROC QPSLVE, const sqp_constants* c,
                 const sqp_sections* s) {
  (void)ACCQP;
  (void)STPMIN;
  (void)MAXFUN;
  (void)WA;
  (void)LWA;
  (void)LKWA;
  (void)LACT;
  using namespace sqp_msg;

  Run r;
  r.l = *L;
  r.m = *M;
  r.me = *ME;
  r.mrows = *MROWS;
  r.n = *N;
  r.nrows = *NROWS;
  r.mnn = r.m + 2 * r.n;
  r.mnn2 = *MNN2;
  r.m3n = r.m + 3 * r.n;
  r.X = X;
  r.F = F;
  r.G = G;
  r.GRADF = GRADF;
  r.GRADG = GRADG;
  r.U = U;
  r.XL = XL;
  r.XU = XU;
  r.B = B;
  r.D = D;
  r.acc = *ACC;
  r.maxnm = *MAXNM;
  r.maxit = *MAXIT;
  r.iprint = *IPRINT;
  r.mode = *MODE;
  r.iout = *IOUT;
  r.fullb = *FULLB != 0;
  r.qpslve = QPSLVE;
  r.c = c;
  r.s = s;
  r.kwa = KWA;
  r.active = ACTIVE;
  r.auglag = false;
  r.delta_used = false;

  const int n = r.n, m = r.m, mnn = r.mnn;
  const double acc = r.acc;
  double* x = X;
  double* d = s->d;
  // Both flags live in ACTIVE past the 2m relaxation marks, so ACTIVE needs at least 2m+3 entries.
  // act_accepted must persist across returns, since it tells VALUES and GRADIENTS whether the line
  // search already accepted the point.
  int& act_accepted = ACTIVE[2 * m + 1];  // ACTIVE(2M+2)
  int& act_auglag = ACTIVE[2 * m + 2];    // ACTIVE(2M+3)

  // Thresholds from the QP tolerance.
  {
    const double eps = c->eps;
    // tau is eps^6, or the highest power down to eps^2 that does not underflow to zero. Example:
    // eps = 1e-60 underflows at the sixth power, so tau = 1e-300 and huge = 1e300.
    double t = std::pow(eps, 6);
    for (int k = 5; t <= 0.0 && k >= 2; --k) t = std::pow(eps, k);
    if (t <= 0.0) t = eps;
    r.tau = t;
    r.huge = 1.0 / t;
  }
  const double tau = r.tau, huge = r.huge;
  // IFAIL on entry: 0 starts a run, -1 and -2 answer requests for values and gradients, and -10
  // reports a point that could not be evaluated.
  const int entry = *IFAIL;
  // Cleared before the check below, so a fresh run's start point counts as within the first five
  // iterations.
  if (entry == 0) r.kw(3) = 0;
  if (entry == -2) r.kw(9) = 0;
  act_auglag = 0;
  if (entry == 0 || entry == -1) {
    // f5 is the best objective among nearly feasible points of the first five iterations; FINAL
    // compares the final objective against it.
    if (entry == 0) *s->f5 = huge;
    if (r.kw(3) <= 5 && violation(r) < acc && F[0] < *s->f5) *s->f5 = F[0];
  }

  Step step;
  if (entry == -1)
    step = VALUES;
  else if (entry == -2)
    step = GRADIENTS;
  else if (entry == -10 && r.kw(1) >= 1)
    step = NOT_EVALUABLE;
  else
    step = START;

  int status = 0;  // final status once step is FINAL

  while (step != DONE) {
    switch (step) {
      case START: {  // a new run: counters, best record, B, multipliers, penalties
        // kw(5) counts line-search trials, kw(7) near-optimal iterations, kw(8) the history slot,
        // kw(9) the non-monotone mode, kw(10) the iteration of the best record, and kw(12) and
        // kw(13) the restart allowances.
        r.kw(5) = 0;
        r.alpha() = 0.0;
        r.kw(1) = 1;
        r.kw(2) = 1;
        r.kw(3) = 0;
        r.kw(4) = 0;
        r.kw(7) = 0;
        r.kw(8) = 0;
        r.kw(9) = 0;
        r.kw(10) = 0;
        r.kw(12) = 1;
        r.kw(13) = 1;
        *s->nm_ref = -huge;
        // Filling with -huge lets the maximum taken in SEARCH see only recorded values.
        for (int k = 0; k < r.maxnm; ++k) s->hist[k] = -huge;
        *s->huge_slot = huge;
        // The best record starts from the initial point only when it is feasible within acc.
        // Otherwise f_best = huge, so the first feasible iterate replaces it.
        if (violation(r) <= acc) {
          *s->f_best = F[0];
          for (int i = 0; i < n; ++i) s->x_best[i] = x[i];
          for (int j = 0; j < m; ++j) s->g_best[j] = G[j];
        } else {
          *s->f_best = huge;
          for (int i = 0; i < n; ++i) s->x_best[i] = 0.0;
          for (int j = 0; j < m; ++j) s->g_best[j] = 0.0;
        }
        // The bound records have n+1 entries so that they include DELTA.
        for (int i = 0; i <= n; ++i) s->lo_best[i] = s->up_best[i] = 0.0;
        for (int j = 0; j < mnn; ++j) s->u_best[j] = 0.0;
        // Every constraint starts active, so the first DELTA column covers all of them.
        for (int j = 0; j < m; ++j) ACTIVE[j] = 1;
        GRADF[n] = 0.0;
        s->lin[n] = 0.0;
        for (int i = 0; i < n; ++i) d[i] = -GRADF[i];
        d[n] = 0.0;
        clear_delta_border(r);
        r.rho() = c->rho_min;
        // Mode 1 warm-starts from the caller's B, D and U: U becomes the multiplier estimate v.
        // Other modes start from the identity.
        if (r.mode != 1) {
          reset_b(r, 1.0);
          for (int i = 0; i < n; ++i) D[i] = 1.0;
        }
        for (int j = 0; j < mnn; ++j) {
          s->r[j] = c->r_start;
          s->v[j] = r.mode == 1 ? U[j] : 0.0;
        }
        // Merit value at the start point, the reference for the first line search.
        merit(r, 3);
        step = ITERATION;
        break;
      }

      case ITERATION: {  // next iteration: the QP subproblem
        // Both flags are cleared for each new iteration; delta_used records whether the DELTA
        // relaxation gave the direction.
        act_accepted = 0;
        r.delta_used = false;
        if (r.iprint > 2) print_iteration(r);
        r.kw(3) += 1;
        // With maxit = 10 the run stops when the count reaches 10, so at most nine subproblems are
        // solved.
        if (r.kw(3) >= r.maxit) {
          if (r.iprint > 0) r.print(ERR1, {});
          status = 1;
          step = FINAL;
          break;
        }
        for (int i = 0; i < n; ++i) {
          s->lin[i] = GRADF[i];
          // The QP variable is the step d, so the bounds are shifted by x: XL - x <= d <= XU - x.
          s->lo[i] = XL[i] - x[i];
          s->up[i] = XU[i] - x[i];
        }
        // Status 0 gives a direction and 5 aborts with IFAIL 5; any other status treats the
        // subproblem as inconsistent and relaxes it with DELTA.
        const int qs = solve_qp_retry(r, m, r.me, n, mnn);
        if (qs == 5) {
          if (r.iprint > 0) r.print(ERR5_QP, {});
          *IFAIL = 5;
          return;
        }
        r.kw(4) += 1;
        // DELTA is not part of an unrelaxed direction; AFTER_QP reports d[n] and merit mode 2 uses
        // it.
        d[n] = 0.0;
        step = qs == 0 ? AFTER_QP : DELTA_RHO;
        break;
      }

      case DELTA_RHO: {  // inconsistent subproblem: RHO from the last iteration
        // From the second iteration on, RHO derives from the previous iteration's gfd and dbd.
        // Example: dbd = 4, gfd = -3 and acc = 1e-6 give den = 2 and rho = 12, or 144 with full B,
        // then clamped to [rho_min, rho_max].
        if (r.kw(3) != 1) {
          const double cc = s->scal[2], bb = s->scal[1];
          // With ACC >= 1 a vanishing d'Bd would divide by zero.
          const double den = (acc < 1.0 || cc <= 0.0) ? std::sqrt(std::fmax(acc * acc, cc)) : std::sqrt(cc);
          double rho = 2.0 * std::fabs(cc * bb) / den;
          // The full form works with the square of the factored value, which is also why growth is
          // applied twice there; the RHO printout reverses this.
          if (r.fullb) rho *= rho;
          if (rho < c->rho_min) rho = c->rho_min;
          if (rho > c->rho_max) rho = c->rho_max;
          r.rho() = rho;
        }
        step = DELTA_LOOP;
        break;
      }

      case DELTA_LOOP: {  // subproblem relaxed by the extra variable DELTA
        for (int i = 0; i < n; ++i) d[i] = 0.0;
        d[n] = 1.0;
        // Each active constraint g_j + grad g_j'd >= 0 is relaxed to g_j(1 - DELTA) + grad g_j'd
        // >= 0, so DELTA = 1 satisfies it with d = 0.
        for (int j = 0; j < m; ++j) r.gradg(j, n) = ACTIVE[j] ? -G[j] : 0.0;
        s->lo[n] = 0.0;
        s->up[n] = 1.0;
        // The subproblem now has n+1 variables, and DELTA is bounded to [0, 1] by the lines above.
        const int qs = solve_qp_retry(r, m, r.me, n + 1, r.mnn2);
        r.kw(4) += 1;
        if (qs == 5) {
          if (r.iprint > 0) r.print(ERR5_QP, {});
          *IFAIL = 5;
          return;
        }
        // Status 3 ends the run with status 10, and solver codes above 100 end it with the code
        // itself.
        if (qs == 3) {
          if (r.iprint > 0) r.print(ERR10, {});
          status = 10;
          step = FINAL;
          break;
        }
        if (qs > 100) {
          if (r.iprint > 0) r.print(ERR_QL, {qs});
          status = qs;
          step = FINAL;
          break;
        }
        // The lower bound of DELTA has no place among the multipliers.
        for (int k = m + n; k < m + 2 * n; ++k) U[k] = U[k + 1];
        if (r.iprint > 2) {
          r.print(DELTA, {d[n]});
          r.print(RHO, {r.fullb ? r.rho() : std::sqrt(r.rho())});
        }
        // A DELTA below delta_max is accepted as a usable direction; otherwise RHO grows and the
        // relaxed subproblem is solved again.
        if (d[n] < c->delta_max) {
          r.delta_used = true;
          step = AFTER_QP;
          break;
        }
        const double before = r.rho();
        r.rho() *= c->growth;
        if (r.fullb) r.rho() *= c->growth;
        // The test uses RHO before growth, so one solve still happens with RHO above rho_max
        // before the augmented-Lagrangian direction is taken.
        step = before >= c->rho_max ? AUGLAG : DELTA_LOOP;
        break;
      }

      case AUGLAG: {  // direction of the augmented Lagrangian
        // act_auglag reports this direction through ACTIVE(2M+3); it is cleared again on every
        // entry.
        act_auglag = 1;
        r.auglag = true;
        if (r.iprint > 2) r.print(INFO_AUGLAG, {});
        merit(r, 4);
        for (int i = 0; i < n; ++i) s->lin[i] = s->grad_phi[i];
        // Only the bounds remain in this subproblem, and the merit gradient is its linear term;
        // the QP status is not retried here.
        const int qs = solve_qp(r, 0, 0, n, r.mnn2, c->eps);
        if (qs == 3) {
          if (r.iprint > 0) r.print(ERR10, {});
          status = 10;
          step = FINAL;
          break;
        }
        if (qs > 100) {
          if (r.iprint > 0) r.print(ERR_QL, {qs});
          status = qs;
          step = FINAL;
          break;
        }
        if (m > 0) {
          // The solver put the 2n bound multipliers at index 0. Moving them up to index m from the
          // top down keeps overlapping entries intact when m < 2n. Constraint multipliers then
          // follow from v and the merit derivatives.
          for (int k = 2 * n - 1; k >= 0; --k) U[m + k] = U[k];  // overlapping: from the top down
          for (int j = 0; j < m; ++j) U[j] = s->v[j] - s->grad_phi[n + j];
        }
        step = AFTER_QP;
        break;
      }

      case AFTER_QP: {  // tests, best record, termination, penalties
        for (int i = 0; i < n; ++i) {
          // Clips the first n components of d into the shifted bounds the QP was given.
          if (d[i] < s->lo[i]) d[i] = s->lo[i];
          if (d[i] > s->up[i]) d[i] = s->up[i];
        }
        // The first trial step of the line search is taken from rho_min.
        r.alpha0() = c->rho_min;
        lagrangian_gradient(r, r.auglag);
        double bb = 0.0, nlg = 0.0;
        for (int i = 0; i < n; ++i) {
          bb += GRADF[i] * d[i];
          nlg = std::fmax(nlg, std::fabs(s->grad_l[i]));
          // The Lagrangian gradient, x and v at the start of the step are kept: the BFGS
          // difference and the line search build on them.
          s->grad_l_old[i] = s->grad_l[i];
          s->x0[i] = x[i];
        }
        for (int j = 0; j < mnn; ++j) s->v0[j] = s->v[j];
        r.gfd() = bb;
        double cc = 0.0;
        // Full form: w = Bd and cc = d'Bd. Factored form: the upper triangle is an R with B = R'R,
        // so y = Rd, cc = |y|^2 and w = R'y.
        if (r.fullb) {
          for (int i = 0; i < n; ++i) {
            double t = 0.0;
            for (int k = 0; k < n; ++k) t += r.b(i, k) * d[k];
            s->w[i] = t;
            cc += d[i] * t;
          }
        } else {
          double* y = s->z;  // scratch until the update needs z
          for (int i = 0; i < n; ++i) {
            double t = 0.0;
            for (int k = i; k < n; ++k) t += r.b(i, k) * d[k];
            y[i] = t;
            cc += t * t;
          }
          for (int i = 0; i < n; ++i) {
            double t = 0.0;
            for (int k = 0; k <= i; ++k) t += r.b(k, i) * y[k];
            s->w[i] = t;
          }
        }
        r.dbd() = cc;
        // Until the update needs it, z keeps the last point whose values
        // were answered: a run ended by non-evaluable answers returns it.
        for (int i = 0; i < n; ++i) s->z[i] = x[i];
        // Only the full form can give a negative d'Bd; in the factored form cc is a sum of
        // squares.
        if (r.fullb && cc < -tau) {
          if (r.iprint > 0) r.print(ERR2_DBD, {cc});
          status = 2;
          step = FINAL;
          break;
        }
        const double scv = violation(r);
        int nac = 0;
        // The optimality measure adds |gfd| to the complementarity terms of the constraints and of
        // both bounds.
        double kkt = std::fabs(bb);
        for (int j = 0; j < m; ++j) {
          if (ACTIVE[j]) ++nac;
          kkt += std::fabs(G[j] * U[j]);
        }
        for (int i = 0; i < n; ++i)
          kkt += std::fabs(U[m + n + i] * s->up[i]) + std::fabs(U[m + i] * s->lo[i]);
        if (r.iprint > 2) {
          r.print(SCV, {scv});
          r.print(NAC, {nac});
        }
        // Only points feasible within acc and strictly better than f_best enter the best record,
        // with their bounds, constraints and multipliers.
        if (scv < acc && F[0] < *s->f_best) {
          for (int i = 0; i < n; ++i) s->x_best[i] = x[i];
          *s->f_best = F[0];
          for (int i = 0; i <= n; ++i) {
            s->lo_best[i] = s->lo[i];
            s->up_best[i] = s->up[i];
          }
          for (int j = 0; j < m; ++j) s->g_best[j] = G[j];
          for (int j = 0; j < mnn; ++j) s->u_best[j] = U[j];
          r.kw(10) = r.kw(3);
        }
        if (r.iprint == 2) {
          // A constraint count above 1000 switches to a wider line layout.
          if (m > 1000)
            r.print(LINE_BIG, {r.kw(3), F[0], scv, nac, r.kw(5), r.alpha(), d[n], kkt});
          else
            r.print(LINE, {r.kw(3), F[0], scv, nac, r.kw(5), r.alpha(), d[n], kkt});
        } else if (r.iprint > 2) {
          r.print(KKT, {kkt});
          r.print(NLG, {nlg});
        }
        // Termination.
        if (cc >= tau) {
          // Example with acc = 1e-8: kkt < 1e-8 and scv <= 1e-4 are needed, and then nlg <= 1e-2
          // or cc <= 1e-8. Otherwise the third such near-optimal iteration also ends the run.
          if (kkt < acc && scv <= std::sqrt(acc)) {
            if (nlg <= std::pow(acc, 0.25) || cc <= acc) {
              status = 0;
              step = FINAL;
              break;
            }
            r.kw(7) += 1;
            if (r.kw(7) > 2) {
              status = 0;
              step = FINAL;
              break;
            }
          }
        } else if (scv < std::sqrt(acc)) {
          // A vanishing d'Bd at a nearly feasible point means the step is zero, so the run ends
          // successfully.
          if (r.iprint > 0) r.print(INFO_ZERO, {});
          status = 0;
          step = FINAL;
          break;
        } else if (cc <= 0.0) {
          // A non-positive d'Bd ends the run with status 7 in the factored form or after the
          // augmented-Lagrangian direction; with full B it switches to that direction first. Small
          // positive values fall through to the penalty update.
          if (!r.fullb || r.auglag) {
            if (r.iprint > 0) r.print(ERR7, {});
            status = 7;
            step = FINAL;
          } else {
            step = AUGLAG;
          }
          break;
        }
        // Penalty update.
        if (!r.auglag) {
          // Merit mode 2 reads d'Bd, DELTA, r_max and the iteration count from qp_area[0..3].
          s->qp_area[0] = cc;
          s->qp_area[1] = d[n];
          s->qp_area[2] = c->r_max;
          s->qp_area[3] = r.kw(3);
          merit(r, 2);
        } else {
          double t = 0.0;
          for (int i = 0; i < n; ++i)
            t += std::fabs(U[m + n + i] * s->up[i]) + std::fabs(U[m + i] * s->lo[i]) + s->grad_phi[i] * d[i];
          // Under the augmented-Lagrangian direction the penalties grow, capped at rho_max, only
          // once complementarity plus the merit slope falls below acc^(1/4).
          if (t <= std::pow(acc, 0.25)) {
            for (int j = 0; j < mnn; ++j) s->r[j] = std::fmin(c->growth * s->r[j], c->rho_max);
            merit(r, 4);
          }
        }
        if (r.iprint > 2) {
          r.print(DBD, {cc});
          if (mnn <= c->max_list) r.print(PEN_R, list(s->r, mnn));
        }
        // Raise the penalties until the direction descends.
        bool descent = false;
        // Each pass raises every penalty by growth until the merit slope is negative. It stops
        // without descent once the largest penalty reaches r_max; the negated comparison also
        // stops on NaN.
        for (;;) {
          merit(r, 3);
          if (!r.auglag) merit(r, 4);
          r.slope() = merit_slope(r);
          if (r.slope() < 0.0) {
            descent = true;
            break;
          }
          double rmax = 0.0;
          for (int j = 0; j < mnn; ++j) {
            s->r[j] *= c->growth;
            rmax = std::fmax(rmax, s->r[j]);
          }
          if (!(rmax < c->r_max)) break;
        }
        if (descent) {
          step = SEARCH_START;
          break;
        }
        // Without descent the run fails only under the augmented-Lagrangian direction. After a
        // DELTA direction, RHO is raised and the relaxed QP solved again; otherwise the
        // augmented-Lagrangian direction is tried.
        if (r.auglag) {
          if (r.iprint > 0) r.print(ERR2_DPHI, {r.slope()});
          status = 2;
          step = FINAL;
        } else if (r.delta_used && cc >= tau && r.rho() < c->rho_max) {
          r.rho() *= c->growth;
          if (r.fullb) r.rho() *= c->growth;
          step = DELTA_LOOP;
        } else {
          step = AUGLAG;
        }
        break;
      }

      case SEARCH_START: {
        if (r.iprint > 2) r.print(DLP, {r.slope()});
        // A state other than -1 makes the next SQP_LINE_STEP call start a new search: alpha =
        // alpha0, count 1 and phi0 = the current phi.
        r.kw(6) = 0;
        // Trial columns are laid out only for parallel evaluation; with l = 1 one point per
        // request is used.
        if (r.l > 1) lay_trial_columns(r);
        step = SEARCH;
        break;
      }

      case SEARCH: {  // one step of the line search
        if (r.iprint == 4 && r.kw(6) < 0) {
          // In non-monotone mode the reported count adds nls to show that a full monotone search
          // came first.
          const int count = r.kw(5) + (r.kw(9) == 1 && r.maxnm >= 1 ? c->nls : 0);
          r.print(LS_STEP, {count, r.alpha(), r.phi()});
        }
        for (;;) {
          // The state kw(6) comes back -1 when a value is needed, 0 when the step is accepted and
          // 1 after nls trials; phi0 and the last factor stay in qp_area[5] and [6].
          SQP_LINE_STEP(r.l - 1, &r.alpha(), r.alpha0(), r.phi(), &r.slope(), c->mu, c->beta, &r.kw(5), c->nls,
                        &r.kw(6), &s->qp_area[5], &s->qp_area[6]);
          if (r.maxnm < 1) break;
          // At the first trial phi is the start value of the search and is stored cyclically: with
          // maxnm = 3 and kw(8) = 3 the slot wraps to 1.
          if (r.kw(5) == 1) {
            if (r.kw(9) == 1) break;
            int pos = r.kw(8) + 1;
            if (pos > r.maxnm || pos < 1) pos = 1;
            s->hist[pos - 1] = r.phi();
            r.kw(8) = pos;
          } else if (r.kw(9) == 1) {
            break;
          }
          // Only a failed monotone search goes on to the non-monotone retry; any other result or a
          // second failure leaves the loop.
          if (r.kw(6) != 1) break;
          // The monotone search failed: once more against a reference value.
          r.kw(6) = 0;
          if (r.iprint > 0) r.print(INFO_NONMON, {});
          if (!r.fullb)
            for (int j = 0; j < r.mnn2; ++j) U[j] = 0.0;
          r.kw(9) = 1;
          double ref;
          // In the first iteration the reference lies above the single recorded value: margin 0.1
          // turns 10 into 11 and -10 into -9. Later it is the largest recorded value.
          if (r.kw(3) == 1) {
            const double h1 = s->hist[0];
            if (h1 > acc)
              ref = (1.0 + c->nm_margin) * h1;
            else if (std::fabs(h1) <= acc)
              ref = c->nm_margin;
            else
              ref = (1.0 - c->nm_margin) * h1;
          } else {
            ref = -huge;
            for (int k = 0; k < r.maxnm; ++k) ref = std::fmax(ref, s->hist[k]);
          }
          *s->nm_ref = ref;
          // The restarted search stores the reference as phi0, so trials are measured against it
          // instead of the current merit value.
          r.phi() = ref;
          // The failed search left its last trial point in column 1.
          if (r.l > 1) lay_trial_columns(r);
        }
        if (r.kw(6) == 1) {
          if (r.iprint > 0) r.print(ERR4, {});
          status = 4;
          step = FINAL;
          break;
        }
        if (r.l == 1) {
          // Serially x follows alpha; in parallel it is the column of the current trial, and an
          // out-of-range count falls back to column 1.
          for (int i = 0; i < n; ++i) x[i] = s->x0[i] + r.alpha() * d[i];
        } else {
          int k = r.kw(5);
          if (k < 1 || k > r.l) k = 1;
          const double* col = X + static_cast<long>(k - 1) * r.nrows;
          for (int i = 0; i < n; ++i) x[i] = col[i];
        }
        // The multiplier estimates take the same step alpha toward the QP multipliers.
        for (int j = 0; j < mnn; ++j) s->v[j] = s->v0[j] + r.alpha() * (U[j] - s->v0[j]);
        // Accepted: merit mode 1 refreshes the relaxation marks, then gradients are requested at
        // the new x.
        if (r.kw(6) == 0) {
          act_accepted = 1;
          if (r.iprint > 2) {
            if (r.kw(5) == 1)
              r.print(LS_ONE, {});
            else
              r.print(LS_MANY, {r.kw(5), r.alpha()});
          }
          merit(r, 1);
          *IFAIL = -2;
          return;
        }
        // The serial search, and any first trial, asks for one value; kw(1) counts these requests.
        if (r.l == 1 || r.kw(5) == 1) {
          r.kw(1) += 1;
          *IFAIL = -1;
          return;
        }
        {
          int k = r.kw(5);
          if (k < 1 || k > r.l) k = 1;
          // The parallel answer holds all l trials, so trial k's objective and constraints are
          // copied to the first slot and the search goes on without another request.
          F[0] = F[k - 1];
          for (int j = 0; j < m; ++j) G[j] = G[j + static_cast<long>(k - 1) * r.mrows];
        }
        step = VALUES;
        break;
      }

      case VALUES: {  // values answered
        // z keeps the last point whose values were answered, which NOT_EVALUABLE runs rely on.
        for (int i = 0; i < n; ++i) s->z[i] = x[i];
        merit(r, 3);
        // When the step was already accepted, only the gradients are missing; otherwise the new
        // merit value drives the next search step.
        if (act_accepted) {
          merit(r, 1);
          *IFAIL = -2;
          return;
        }
        step = SEARCH;
        break;
      }

      case GRADIENTS: {  // gradients answered: quasi-Newton update
        r.kw(2) += 1;
        // Gradients answered before any acceptance refresh the merit gradient and slope, and the
        // search continues.
        if (!act_accepted) {
          merit(r, 4);
          r.slope() = merit_slope(r);
          step = SEARCH;
          break;
        }
        lagrangian_gradient(r, false);
        const double a = r.alpha();
        double* w = s->w;
        double* q = s->z;
        // With s = alpha d, sbs = s'Bs and w becomes Bs; q is the change of the Lagrangian
        // gradient.
        double sbs = a * a * r.dbd();
        double dq = 0.0, dd = 0.0;
        for (int i = 0; i < n; ++i) {
          w[i] *= a;
          q[i] = s->grad_l[i] - s->grad_l_old[i];
          dq += d[i] * q[i];
          dd += d[i] * d[i];
        }
        double sq = a * dq;
        // Damping keeps s'q >= damp s'Bs. Example: damp 0.2, sbs 10, sq 1 give theta = 8/9 and a
        // new s'q of exactly 2.
        auto damp = [&]() {
          if (sq < c->damp * sbs) {
            const double theta = (1.0 - c->damp) * sbs / (sbs - sq);
            for (int i = 0; i < n; ++i) q[i] = theta * q[i] + (1.0 - theta) * w[i];
            sq = c->damp * sbs;
          }
        };
        damp();
        if (sbs <= 0.0) {
          r.sq() = sq;
          step = AUGLAG;
          break;
        }
        // Scale d'q / (alpha d'd) of the identity used on a reset, clamped to [eps, 1/eps]; a zero
        // denominator or NaN gives eps.
        double gamma = a * dd != 0.0 ? dq / (a * dd) : c->eps;
        if (!(gamma >= c->eps)) gamma = c->eps;
        if (gamma > 1.0 / c->eps) gamma = 1.0 / c->eps;
        const int it = r.kw(3);
        // Mode 2 resets at iteration 1, mode 3 whenever gamma <= sqrt(acc), and mode k >= 4 every
        // k-th iteration: with mode 5 at iterations 1, 6, 11.
        const bool reset = (r.mode == 2 && it == 1) || (r.mode == 3 && gamma <= std::sqrt(acc)) ||
                           (r.mode >= 4 && it % r.mode == 1);
        if (reset) {
          if (r.iprint > 1) r.print(r.mode == 3 ? INFO_RESET_SMALL : INFO_RESET, {});
          reset_b(r, gamma);
          // After the reset B = gamma I, so Bs and s'Bs are recomputed from d before damping
          // again.
          for (int i = 0; i < n; ++i) w[i] = gamma * a * d[i];
          sbs = gamma * a * a * dd;
          damp();
          if (sbs <= 0.0) {
            r.sq() = sq;
            step = AUGLAG;
            break;
          }
        }
        r.sq() = sq;
        // The scaled vectors give the update B + qq'/s'q - ww'/s'Bs; a non-positive s'q drops the
        // q term.
        const double zs = sq > 0.0 ? 1.0 / std::sqrt(sq) : 0.0;
        const double ws = 1.0 / std::sqrt(sbs);
        for (int i = 0; i < n; ++i) {
          q[i] *= zs;
          w[i] *= ws;
        }
        if (r.fullb) {
          for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
              // Both triangles are written, so the full B stays symmetric.
              r.b(i, j) += q[i] * q[j] - w[i] * w[j];
              r.b(j, i) = r.b(i, j);
            }
        } else {
          SQP_QN_UPDATE(n, r.nrows, B, D, q, w, c->qn_floor);
          bool under = false;
          // Any factor entry D[i] at or below tau ends the run with status 3.
          for (int i = 0; i < n; ++i)
            if (D[i] <= tau) under = true;
          if (under) {
            if (r.iprint > 0) r.print(ERR3, {});
            status = 3;
            step = FINAL;
            break;
          }
          for (int i = 0; i < n; ++i) {
            // The upper triangle is rebuilt as sqrt(D_i) times the entries below the diagonal.
            // This is the R that the product y = Rd in AFTER_QP reads.
            const double sd = std::sqrt(D[i]);
            r.b(i, i) = sd;
            for (int j = i + 1; j < n; ++j) r.b(i, j) = sd * r.b(j, i);
          }
        }
        step = ITERATION;
        break;
      }

      case NOT_EVALUABLE: {  // the caller could not evaluate the point
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += std::fabs(d[i]);
        // While d is not negligible, alpha and the slope shrink by the same factor and x is
        // recomputed. Either way another value is requested.
        if (sum >= tau) {
          // The step shrinks with the point, so that x = x0 + alpha d holds.
          r.alpha() *= c->reduce;
          r.slope() *= c->reduce;
          for (int i = 0; i < n; ++i) x[i] = s->x0[i] + r.alpha() * d[i];
        } else if (r.iprint > 0) {
          r.print(INFO_NOREDUCE, {});
        }
        *IFAIL = -1;
        return;
      }

      case FINAL: {  // restarts, best record, report
        // Status 2 with RHOB > 0 restarts from B = RHOB I. kw(13) cycles through 1 to nls - 1 and
        // then 0: with nls = 3 two such restarts are allowed.
        if (status == 2 && *RHOB > 0.0 && r.kw(13) >= 1) {
          reset_b(r, *RHOB);
          clear_delta_border(r);
          if (r.iprint > 0) r.print(INFO_RESTART, {});
          r.kw(13) = r.kw(13) + 1 < c->nls ? r.kw(13) + 1 : 0;
          step = ITERATION;
          break;
        }
        // Example: F = 10, f5 = 9 and acc = 1e-6 give a threshold of 0.01, so B and U are reset
        // and KWA(21) becomes 1. The run still ends with status 0 here, and kw(12) = 0 allows this
        // only once.
        if (status == 0 && r.kw(12) >= 1 && *RHOB > 0.0) {
          KWA[20] = 0;
          if (F[0] - *s->f5 > std::fmax(std::fabs(F[0]), 1.0) * std::sqrt(acc)) {
            if (r.iprint > 0) r.print(INFO_BETTER, {*s->f5});
            *s->f5 = huge;
            reset_b(r, *RHOB);
            clear_delta_border(r);
            for (int j = 0; j < r.mnn2; ++j) U[j] = 0.0;
            r.kw(12) = 0;
            KWA[20] = 1;
          }
        }
        // Any failure status returns the best feasible record, if one was made in some iteration.
        if (status >= 1 && r.kw(10) > 0) {
          F[0] = *s->f_best;
          for (int i = 0; i < n; ++i) x[i] = s->x_best[i];
          for (int i = 0; i <= n; ++i) {
            s->lo[i] = s->lo_best[i];
            s->up[i] = s->up_best[i];
          }
          for (int j = 0; j < m; ++j) G[j] = s->g_best[j];
          for (int j = 0; j < mnn; ++j) U[j] = s->u_best[j];
        }
        if (r.iprint > 0) print_final(r);
        *IFAIL = status;
        step = DONE;
        break;
      }

      case DONE:
        break;
    }
  }
}
