// Augmented-Lagrangian merit function of the SQP iteration: relaxation marks,
// penalty update, value and gradient.
#include <cmath>

#include "sqp.h"

namespace {

// Contribution of a bound distance t with multiplier v and penalty r.
double psi_bound(double t, double v, double r) {
  // A bound far enough away (v/r < t) contributes the constant v²/2r. Example: v = 2, r = 1, t = 3
  // gives 2, while t = 1 gives (2 - 0.5)·1 = 1.5.
  if (v / r < t) return 0.5 * v * v / r;
  return (v - 0.5 * r * t) * t;
}

}  // namespace

void SQP_MERIT(int mode, int m, int me, int mrows, int n, int nrows, int mnn, int m3n,
               double acc, double* r, double f, const double* gradf, const double* g,
               const double* gradg, const double* v, const double* u, const double* x,
               const double* xl, const double* xu, double* phi, double* dphi, double eps,
               int* active, const double* qp) {
  (void)nrows;
  (void)m3n;
  // Only inequalities are marked: one becomes relaxed when its multiplier is non-positive and it
  // holds with margin acc.
  if (mode == 1) {
    for (int j = me; j < m; ++j) {
      active[j] = 1;
      if (v[j] <= 0.0 && g[j] > acc) active[j] = 0;
    }
    return;
  }
  if (mode == 2) {
    const double c1 = qp[0], c2 = qp[1], c3 = qp[2], c4 = qp[3];
    // The product d'Bd (1 - DELTA): a sum would make the guard meaningless.
    const double sigma = c1 > eps * eps ? 2.0 * m / (c1 * (1.0 - c2)) : c3;
    for (int j = 0; j < mnn; ++j) {
      const double du = u[j] - v[j];
      const double grow = std::fmin(sigma * du * du, c3);
      // Example: r = 100 with iteration count 3 keeps min(100, 30) = 30. The new penalty is the
      // larger of this and the multiplier-change term, so large penalties can drop between
      // iterations.
      const double keep = std::fmin(r[j], c4 * std::sqrt(r[j]));
      r[j] = std::fmax(grow, keep);
    }
    return;
  }
  if (mode != 3 && mode != 4) return;

  for (int j = 0; j < m; ++j) {
    active[m + j] = 1;
    // These marks use the second half of active; an inequality leaves the penalty term when v <
    // r·g.
    if (j >= me && v[j] < r[j] * g[j]) active[m + j] = 0;
  }

  if (mode == 3) {
    double s = f;
    for (int j = 0; j < m; ++j) {
      if (active[m + j])
        s -= (v[j] - 0.5 * r[j] * g[j]) * g[j];
      else
        s -= 0.5 * v[j] * v[j] / r[j];
    }
    for (int i = 0; i < n; ++i) {
      const int lo = m + i, up = m + n + i;
      s -= psi_bound(x[i] - xl[i], v[lo], r[lo]);
      s -= psi_bound(xu[i] - x[i], v[up], r[up]);
    }
    *phi = s;
    return;
  }

  for (int i = 0; i < n; ++i) {
    double s = gradf[i];
    for (int j = 0; j < m; ++j)
      if (active[m + j]) s -= (v[j] - r[j] * g[j]) * gradg[j + (long)i * mrows];
    dphi[i] = s;
  }
  // Derivative with respect to each constraint multiplier: -g for active constraints, -v/r
  // otherwise.
  for (int j = 0; j < m; ++j) dphi[n + j] = active[m + j] ? -g[j] : -v[j] / r[j];
  for (int i = 0; i < n; ++i) {
    const int lo = m + i, up = m + n + i;
    const double tl = x[i] - xl[i], tu = xu[i] - x[i];
    const double a = v[lo] / r[lo], b = v[up] / r[up];
    // The bound terms enter the x gradient only when the bound is close (v/r >= t), matching the
    // branch in psi_bound.
    if (a >= tl) dphi[i] -= v[lo] - r[lo] * tl;
    if (b >= tu) dphi[i] += v[up] - r[up] * tu;
    dphi[n + m + i] = -std::fmin(a, tl);
    dphi[n + m + n + i] = -std::fmin(b, tu);
  }
}
