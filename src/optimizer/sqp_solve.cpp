// Entry of the SQP optimizer: checks the arguments in their fixed order, sets
// the constants of the iteration, lays out the caller's work arrays and runs
// one step of the iteration. Requests for values and gradients go back to the
// caller through IFAIL (reverse communication).
#include "sqp_solve.h"

#include <climits>
#include <cmath>
#include <vector>

#include "sqp_format.h"
#include "sqp_messages.h"

namespace {

// The doubles one or two units in the last place above 1e-15, 1e-14, 1e-13.
const double SQP_1E15 = 1.0000000000000003e-15;
const double SQP_1E14 = 1.0000000000000003e-14;
const double SQP_1E13 = 1.0000000000000003e-13;

const char* const SQP_VERSION = "1.0                 ";

int clamp_int(long v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

void layout(int m, int n, int mrows, double* wa, int lwa, int* kwa, int lkwa, sqp_sections* s) {
  const long M = m, N = n, mnn = M + 2 * N;
  s->x_best = wa;
  s->f_best = wa + N;
  s->g_best = wa + N + 1;
  s->u_best = wa + M + N + 1;
  s->lo_best = wa + M + N + 1 + mnn;
  s->up_best = s->lo_best + N + 1;
  s->huge_slot = s->up_best + N + 1;
  s->scal = s->huge_slot + 1;
  s->v = s->scal + 7;
  s->d = s->v + mnn;
  s->grad_l = s->d + N + 1;
  s->lin = s->grad_l + N;
  s->w = s->lin + N + 1;
  s->z = s->w + N;
  s->x0 = s->z + N;
  s->grad_l_old = s->x0 + N;
  s->lo = s->grad_l_old + N;
  s->up = s->lo + N + 1;
  s->v0 = s->up + N + 1;
  s->grad_phi = s->v0 + mnn;
  s->r = s->grad_phi + M + 3 * N;
  s->hist = s->r + mnn;
  s->nm_ref = s->hist + 50;
  s->f5 = s->nm_ref + 1;
  s->qp_area = s->f5 + 1;
  // The QP solver checks its own length; a short one is refused before use.
  const long qp_lwa = static_cast<long>(lwa) - 6 * M - 23 * N - 68 - mrows - 50;
  s->qp_lwa = clamp_int(qp_lwa);
  s->qp_wa = qp_lwa > 0 ? s->qp_area + mrows + 40 : s->qp_area;
  s->qp_iw = kwa + 21;
  s->qp_liw = lkwa - 21;
}

}  // namespace

void SQP_SOLVE(const int* L, const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
               const int* MNN2, double* X, double* F, double* G, double* GRADF, double* GRADG, double* U,
               const double* XL, const double* XU, double* B, double* D, const double* ACC, const double* ACCQP,
               const double* STPMIN, const int* MAXFUN, const int* MAXIT, const int* MAXNM, const double* RHOB,
               const int* IPRINT, const int* MODE, const int* IOUT, int* IFAIL, double* WA, const int* LWA,
               int* KWA, const int* LKWA, int* ACTIVE, const int* LACT, const int* FULLB, QPSLVE_PROC QPSLVE) {
  const int entry = *IFAIL;
  const bool talk = *IPRINT != 0;
  const int unit = *IOUT < 0 ? 6 : *IOUT;
  auto fail = [&](int code, const char* format, const std::vector<sqp_value>& values) {
    if (talk) sqp_write(unit, format, values);
    *IFAIL = code;
  };

  // Input checks, in their order.
  using namespace sqp_msg;
  if (*IOUT < 0) return fail(9, CHK_IOUT, {*IOUT});
  if (*L < 1) return fail(6, CHK_L, {*L});
  if (!(0 < *N && *N < *NROWS)) return fail(6, CHK_N, {*N});
  if (*M < 0 || *M > *MROWS) return fail(6, CHK_M, {*M});
  if (*ME < 0 || *ME > *M || *ME > *MROWS) return fail(6, CHK_ME, {*ME});
  if (static_cast<long>(*MNN2) <= static_cast<long>(*M) + 2L * *N + 1) return fail(6, CHK_MNN2, {*MNN2});
  if (*IPRINT < 0 || *IPRINT > 4) return fail(9, CHK_IPRINT, {*IPRINT});
  if (*MODE < 0) return fail(9, CHK_MODE, {*MODE});
  if (*MAXNM < 0 || *MAXNM > 50) return fail(9, CHK_MAXNM, {*MAXNM});
  if (*MAXFUN < 0 || *MAXFUN > 50) return fail(9, CHK_MAXFUN, {*MAXFUN});
  if (*MAXIT < 0) return fail(9, CHK_MAXIT, {*MAXIT});
  if (*L != 1 && entry == -10) return fail(9, CHK_L10, {});
  if (entry == 0) {
    if (*LKWA >= 1) KWA[0] = 0;  // a run that has not started
  } else if (entry != -1 && entry != -2 && entry != -10) {
    return fail(9, CHK_IFAIL, {entry});
  }
  if (*L != 1 && *STPMIN <= 0.0) return fail(9, CHK_STPMIN, {*STPMIN});
  if (*RHOB < 0.0) return fail(9, CHK_RHOB, {*RHOB});
  if (*ACCQP < 0.0) return fail(9, CHK_ACCQP, {*ACCQP});
  if (*ACC <= 0.0) return fail(9, CHK_ACC, {*ACC});
  if (*MODE == 1 && !*FULLB) {
    for (int i = 0; i < *N; ++i)
      if (D[i] <= 0.0) return fail(9, CHK_D, {});
  }

  // Successive answers "cannot evaluate"; KWA(19) only when KWA reaches it.
  if (*LKWA >= 19) {
    if (entry >= -9)
      KWA[18] = 0;
    else if (entry == -10)
      KWA[18] += 1;
    if (KWA[18] > *MAXFUN) {
      // Back to the last point whose values were answered (F and G still
      // hold them), when the run has one and WA holds it.
      const long need = 6L * *M + 23L * *N + 68;
      if (KWA[0] >= 1 && *LWA >= need && *LKWA > static_cast<long>(*N) + 24) {
        sqp_sections s;
        layout(*M, *N, *MROWS, WA, *LWA, KWA, *LKWA, &s);
        for (int i = 0; i < *N; ++i) X[i] = s.z[i];
      }
      return fail(11, ERR11, {});
    }
  }

  // Constants of the iteration.
  sqp_constants c;
  c.damp = 0.2;
  c.rho_min = 1.0;
  c.growth = 10000.0;
  c.r_start = 0.001;
  c.r_max = 1e20;
  c.rho_max = *FULLB ? 1e6 : 1000.0;
  c.delta_max = 0.9;
  c.mu = 0.0001;
  c.stpmin = *STPMIN > SQP_1E15 ? *STPMIN : SQP_1E15;
  c.beta = *L == 1 ? 0.1 : std::pow(c.stpmin, 1.0 / (*L - 1));
  c.nls = *L == 1 ? *MAXFUN : *L;
  c.eps = *ACCQP <= SQP_1E15 ? SQP_1E14 : *ACCQP;
  c.qn_floor = SQP_1E13;
  c.nm_margin = 0.1;
  c.reduce = 0.5;
  c.max_list = 1000;
  c.merit = 1;

  // Banner and parameters.
  if (*IPRINT > 0 && entry == 0) {
    sqp_write(*IOUT, BANNER, {SQP_VERSION});
    std::vector<sqp_value> p;
    if (*L > 1) p.push_back(*L);
    std::vector<sqp_value> rest = {*N,        *M,    *ME,     *MODE,  *ACC,   c.eps,
                                   c.stpmin,  *RHOB, c.nls,   *MAXNM, *MAXIT, *IPRINT};
    p.insert(p.end(), rest.begin(), rest.end());
    sqp_write(*IOUT, *L > 1 ? PARAMS_L : PARAMS, p);
    if (*IPRINT == 2) {
      sqp_write(*IOUT, LEGEND, {});
      sqp_write(*IOUT, *M > 1000 ? HEADER_BIG : HEADER, {});
    }
  }

  // Work space.
  const long need_wa = 6L * *M + 23L * *N + 68;
  if (need_wa > *LWA)
    return fail(5, CHK_WA, {need_wa});
  if (*LKWA <= static_cast<long>(*N) + 24) return fail(5, CHK_KWA, {*N + 25, *LKWA});
  if (*LACT < 2L * *M + 10) return fail(5, CHK_ACTIVE, {2 * *M + 10});

  // Start point: refused beyond a tiny slack, then moved into its bounds.
  if (entry == 0) {
    for (int i = 0; i < *N; ++i) {
      if (XL[i] - SQP_1E15 > X[i] || X[i] > XU[i] + SQP_1E15) {
        if (*IPRINT > 0)
          sqp_write(*IOUT, ERR8, {i + 1, XL[i], X[i], XU[i]});
        *IFAIL = 8;
        return;
      }
    }
    for (int i = 0; i < *N; ++i) {
      if (X[i] < XL[i]) X[i] = XL[i];
      if (X[i] > XU[i]) X[i] = XU[i];
    }
  }

  // One step of the iteration.
  KWA[20] = 0;
  sqp_sections s;
  layout(*M, *N, *MROWS, WA, *LWA, KWA, *LKWA, &s);
  SQP_ITERATE(L, M, ME, MROWS, N, NROWS, MNN2, X, F, G, GRADF, GRADG, U, XL, XU, B, D, ACC, ACCQP, STPMIN, MAXFUN,
              MAXIT, MAXNM, RHOB, IPRINT, MODE, IOUT, IFAIL, WA, LWA, KWA, LKWA, ACTIVE, LACT, FULLB, QPSLVE, &c,
              &s);

  // Restart recommendation.
  if (*IFAIL == 0) KWA[4] = KWA[20];
}
