// Dense strictly convex QP solver by a dual active-set method: the argument
// checks and status reports of QL, and the active-set core QL_CORE. All work
// space is the caller's; nothing is allocated.
#include <cmath>
#include <vector>

#include "sqp.h"
#include "sqp_format.h"

namespace {

const double kInf = 1e300;

// The core's state. Active constraints are listed in iw by their 1-based
// number, negated for an equality entered with its normal reversed; their
// multipliers are in u, for the normal as entered. J holds the inverse
// Cholesky factor times the orthogonal factor of the active normals, R
// (packed upper triangle) the triangular factor: J'N = [R; 0].
struct Core {
  int n, m, meq, mmax, nmax;
  bool full;
  const double* a;
  double* beta;
  const double* c;
  const double* g;
  const double* xl;
  const double* xu;
  double* x;
  int* iw;
  double eps, tauq, shift;
  int q;
  double *u, *J, *R, *wt, *bact, *d, *z, *r, *xs, *t1, *t2;

  double& Jm(int i, int k) { return J[i + (long)k * n]; }
  double& Rp(int i, int k) { return R[(long)k * (k + 1) / 2 + i]; }
  double A(int j, int i) const { return a[j + (long)i * mmax]; }
  double Gu(int i, int k) const { return g[i + (long)k * nmax]; }  // i <= k

  // Constraint number with orientation -> its normal and right-hand side.
  int number(int kk) const { return kk < 0 ? -kk : kk; }
  double sign(int kk) const { return kk < 0 ? -1.0 : 1.0; }
  bool is_equality(int kk) const { return number(kk) <= meq; }

  double normal_dot(int kk, const double* v) const {
    const int j = number(kk) - 1;
    if (j < m) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += A(j, i) * v[i];
      return sign(kk) * s;
    }
    if (j < m + n) return v[j - m];
    return -v[j - m - n];
  }
  double rhs(int kk) const {
    const int j = number(kk) - 1;
    if (j < m) return sign(kk) * beta[j];
    if (j < m + n) return xl[j - m];
    return -xu[j - m - n];
  }
  void set_active(int kk, bool on) {
    const int j = number(kk) - 1;
    if (j < m)
      wt[j] = on ? -std::fabs(wt[j]) : std::fabs(wt[j]);
    else
      bact[j - m] = on ? 1.0 : 0.0;
  }

  double gdiag(int i) const {
    if (full) return Gu(i, i) + shift;
    double s = 0.0;
    for (int k = 0; k <= i; ++k) s += Gu(k, i) * Gu(k, i);
    return s;
  }
  // out := G v; tmp is scratch (factored form).
  void gmul(const double* v, double* out, double* tmp) const {
    if (full) {
      for (int i = 0; i < n; ++i) {
        double s = shift * v[i];
        for (int k = 0; k < n; ++k) s += (i <= k ? Gu(i, k) : Gu(k, i)) * v[k];
        out[i] = s;
      }
      return;
    }
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = i; k < n; ++k) s += Gu(i, k) * v[k];
      tmp[i] = s;
    }
    for (int k = 0; k < n; ++k) {
      double s = 0.0;
      for (int i = 0; i <= k; ++i) s += Gu(i, k) * tmp[i];
      out[k] = s;
    }
  }

  static void rotate(double& p, double& s, double c, double sn) {
    const double a = c * p + sn * s;
    s = -sn * p + c * s;
    p = a;
  }
  void rotate_columns(int k0, int k1, double c, double sn) {
    for (int i = 0; i < n; ++i) rotate(Jm(i, k0), Jm(i, k1), c, sn);
  }

  int factorise();
  void unconstrained_start();
  bool nonzero(double level, double v) const {
    const double av = std::fabs(v);
    return level + 0.1 * av > level && level + 0.2 * av > level + 0.1 * av;
  }
  int step(int p);
  void add(int p, double unew);
  void drop(int l);
  void recompute();
  void refine();
  double measure() const {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::fabs(x[i]) * (std::fabs(x[i] * gdiag(i)) + std::fabs(c[i]));
    return s;
  }
};

// Leaves J = R^{-1} with G (+ shift) = R'R; returns 0, or 3 for a zero pivot
// of a given factor.
int Core::factorise() {
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) Jm(i, k) = 0.0;
  if (full) {
    double h = -kInf;
    for (int i = 0; i < n; ++i) {
      h = std::fmax(h, eps - Gu(i, i));
      for (int j = i + 1; j < n; ++j) {
        const double gij = std::fabs(Gu(i, j)), den = gij + std::fabs(Gu(i, i) - Gu(j, j));
        const double low = std::fmin(Gu(i, i), Gu(j, j));
        h = std::fmax(h, den != 0.0 ? gij * gij / den - low : -low);
      }
    }
    shift = h > 0.0 ? 2.0 * h : 0.0;
    for (;;) {
      bool restart = false;
      for (int j = 0; j < n && !restart; ++j) {
        double sw = 0.0;
        for (int k = 0; k < j; ++k) {
          double s = Gu(k, j);
          for (int i = 0; i < k; ++i) s -= Jm(i, k) * Jm(i, j);
          double w;
          if (Jm(k, k) != 0.0) {
            w = s / Jm(k, k);
            sw += w * w;
          } else {
            w = 1e30;
            sw += 1e60;
          }
          Jm(k, j) = w;
        }
        const double p = Gu(j, j) + shift - sw;
        if (p < eps) {
          shift = 2.0 * (eps + shift - p / (1.0 + sw));
          restart = true;
        } else {
          Jm(j, j) = std::sqrt(p);
        }
      }
      if (!restart) break;
    }
  } else {
    shift = 0.0;
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i <= k; ++i) Jm(i, k) = Gu(i, k);
      const double p = Gu(k, k);
      if (!(std::fabs(p) > 0.0) || !std::isfinite(1.0 / p)) return 3;
    }
  }
  // Invert the upper triangle in place, last column first, so that the
  // columns still needed are intact.
  for (int j = n - 1; j >= 0; --j) {
    t1[j] = 1.0 / Jm(j, j);
    for (int i = j - 1; i >= 0; --i) {
      double s = 0.0;
      for (int k = i + 1; k <= j; ++k) s += Jm(i, k) * t1[k];
      t1[i] = -s / Jm(i, i);
    }
    for (int i = 0; i <= j; ++i) Jm(i, j) = t1[i];
  }
  return 0;
}

void Core::unconstrained_start() {
  for (int k = 0; k < n; ++k) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += Jm(i, k) * c[i];
    t1[k] = s;
  }
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += Jm(i, k) * t1[k];
    x[i] = -s;
  }
}

// Adds constraint p, whose J'n is in d (d[q..] significant part only).
void Core::add(int p, double unew) {
  for (int k = n - 1; k > q; --k) {
    if (d[k] == 0.0) continue;
    const double rho = std::hypot(d[k - 1], d[k]);
    const double cs = d[k - 1] / rho, sn = d[k] / rho;
    d[k - 1] = rho;
    d[k] = 0.0;
    rotate_columns(k - 1, k, cs, sn);
  }
  if (d[q] < 0.0) {
    d[q] = -d[q];
    for (int i = 0; i < n; ++i) Jm(i, q) = -Jm(i, q);
  }
  for (int i = 0; i <= q; ++i) Rp(i, q) = d[i];
  u[q] = unew;
  iw[q] = p;
  set_active(p, true);
  ++q;
}

// Removes the active constraint at position l and restores the triangle.
void Core::drop(int l) {
  set_active(iw[l], false);
  for (int k = l + 1; k < q; ++k) {
    const double a0 = Rp(k - 1, k), b0 = Rp(k, k);
    if (b0 != 0.0) {
      const double rho = std::hypot(a0, b0);
      const double cs = a0 / rho, sn = b0 / rho;
      for (int col = k; col < q; ++col) rotate(Rp(k - 1, col), Rp(k, col), cs, sn);
      rotate_columns(k - 1, k, cs, sn);
    }
    for (int i = 0; i < k; ++i) R[(long)(k - 1) * k / 2 + i] = Rp(i, k);
    u[k - 1] = u[k];
    iw[k - 1] = iw[k];
  }
  --q;
}

// The minimiser for the current active set taken as equalities, with its
// multipliers, computed from scratch.
void Core::recompute() {
  for (int i = 0; i < q; ++i) {
    double s = rhs(iw[i]);
    for (int k = 0; k < i; ++k) s -= Rp(k, i) * d[k];
    d[i] = s / Rp(i, i);
  }
  for (int k = 0; k < n; ++k) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += Jm(i, k) * c[i];
    t1[k] = s;
  }
  for (int k = q; k < n; ++k) d[k] = -t1[k];
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += Jm(i, k) * d[k];
    x[i] = s;
  }
  for (int i = q - 1; i >= 0; --i) {
    double s = d[i] + t1[i];
    for (int k = i + 1; k < q; ++k) s -= Rp(i, k) * u[k];
    u[i] = s / Rp(i, i);
  }
}

// One correction of x and the multipliers from the gradient and the active
// residuals at the current point.
void Core::refine() {
  gmul(x, t1, t2);
  for (int i = 0; i < n; ++i) t1[i] += c[i];
  for (int k = 0; k < q; ++k) r[k] = normal_dot(iw[k], x) - rhs(iw[k]);
  for (int i = 0; i < q; ++i) {
    double s = -r[i];
    for (int k = 0; k < i; ++k) s -= Rp(k, i) * d[k];
    d[i] = s / Rp(i, i);
  }
  for (int k = 0; k < n; ++k) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += Jm(i, k) * t1[i];
    if (k >= q)
      d[k] = -s;
    else
      r[k] = s + d[k];
  }
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += Jm(i, k) * d[k];
    x[i] += s;
  }
  for (int i = q - 1; i >= 0; --i) {
    double s = r[i];
    for (int k = i + 1; k < q; ++k) s -= Rp(i, k) * u[k];
    u[i] = s / Rp(i, i);
  }
}

// Takes constraint p (oriented) into the active set, dropping inequalities
// as the dual steps require. Returns 0, 3 or -(number of p).
int Core::step(int p) {
  const int jp = number(p) - 1;
  double unew = 0.0;
  for (;;) {
    bool indep = false;
    for (int k = 0; k < n; ++k) {
      double s = 0.0, level = 0.0;
      if (jp < m) {
        for (int i = 0; i < n; ++i) {
          const double t = Jm(i, k) * A(jp, i);
          s += t;
          level += std::fabs(t);
        }
        s *= sign(p);
      } else {
        s = jp < m + n ? Jm(jp - m, k) : -Jm(jp - m - n, k);
        level = std::fabs(s);
      }
      d[k] = s;
      if (k >= q) {
        if (nonzero(level, s))
          indep = true;
        else
          d[k] = 0.0;
      }
    }
    double ztn = 0.0;
    if (indep) {
      for (int k = q; k < n; ++k) ztn += d[k] * d[k];
      if (std::fabs(ztn) < tauq) return 3;
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = q; k < n; ++k) s += Jm(i, k) * d[k];
        z[i] = s;
      }
    }
    for (int i = q - 1; i >= 0; --i) {
      double s = d[i];
      for (int k = i + 1; k < q; ++k) s -= Rp(i, k) * r[k];
      if (std::fabs(Rp(i, i)) < tauq) return 3;
      r[i] = s / Rp(i, i);
    }
    double tdual = kInf;
    int l = -1;
    for (int k = 0; k < q; ++k) {
      if (is_equality(iw[k]) || !(r[k] > 0.0)) continue;
      if (r[k] < tauq) return 3;
      const double t = u[k] / r[k];
      if (t < tdual) {
        tdual = t;
        l = k;
      }
    }
    if (!indep && l < 0) return -(jp + 1);
    const double sp = normal_dot(p, x) - rhs(p);
    const double tprim = indep ? -sp / ztn : kInf;
    const bool full_step = indep && tprim <= tdual;
    const double t = full_step ? tprim : tdual;
    if (indep)
      for (int i = 0; i < n; ++i) x[i] += t * z[i];
    for (int k = 0; k < q; ++k) u[k] -= t * r[k];
    unew += t;
    if (full_step) {
      add(p, unew);
      return 0;
    }
    u[l] = 0.0;
    drop(l);
  }
}

}  // namespace

void QL_CORE(int n, int m, int meq, int mmax, int mn, int nmax, int lql, const double* a,
             double* beta, const double* c, double* g, const double* xl, const double* xu,
             double* x, int* nact, int* iw, int maxit, double eps, int* info, double* h,
             double* wa) {
  (void)mn;
  // Negative counts would lay the work space out over itself.
  if (n < 0) n = 0;
  if (m < 0) m = 0;
  Core s;
  s.n = n;
  s.m = m;
  // Only general constraints can be equalities.
  s.meq = meq < 0 ? 0 : (meq > m ? m : meq);
  s.mmax = mmax;
  s.nmax = nmax;
  s.full = lql == 1;
  s.a = a;
  s.beta = beta;
  s.c = c;
  s.g = g;
  s.xl = xl;
  s.xu = xu;
  s.x = x;
  s.iw = iw;
  s.eps = eps;
  s.shift = 0.0;
  s.q = 0;
  // Work space: u (n+1), J (n*n), R (n(n+1)/2 packed), weights (m), bound
  // marks (2n), six vectors of n; u first, as the caller reads it there.
  double* w = wa;
  s.u = w;
  w += n + 1;
  s.J = w;
  w += (long)n * n;
  s.R = w;
  w += (long)n * (n + 1) / 2;
  s.wt = w;
  w += m;
  s.bact = w;
  w += 2 * n;
  s.d = w;
  s.z = w + n;
  s.r = w + 2 * n;
  s.xs = w + 3 * n;
  s.t1 = w + 4 * n;
  s.t2 = w + 5 * n;

  *nact = 0;
  *h = 0.0;
  *info = 0;

  // The small-divisor threshold: the highest power of eps that is still
  // positive.
  s.tauq = eps * eps;
  for (int k = 10; k >= 3; --k) {
    const double v = std::pow(eps, k);
    if (v > 0.0) {
      s.tauq = v;
      break;
    }
  }

  for (int j = 0; j < m; ++j) {
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss += s.A(j, i) * s.A(j, i);
    if (ss > 0.0) {
      s.wt[j] = 1.0 / std::sqrt(ss);
    } else {
      s.wt[j] = 0.0;
      if (beta[j] != 0.0 && (j < s.meq || beta[j] > 0.0)) {
        *info = -(j + 1);
        return;
      }
    }
  }
  for (int i = 0; i < 2 * n; ++i) s.bact[i] = 0.0;

  const int fst = s.factorise();
  *h = s.shift;
  if (fst != 0) {
    *info = fst;
    return;
  }
  s.unconstrained_start();

  auto finish = [&](int status) {
    for (int k = 0; k < s.q; ++k) {
      if (iw[k] < 0) {
        iw[k] = -iw[k];
        s.u[k] = -s.u[k];
      }
    }
    *nact = s.q;
    *info = status;
  };

  bool refined = false;
  double vmin = 1e30;
  const int pc_start = -(n > 10 ? n : 10);
  int pc = pc_start, iter = 1;
  double scale = 1.0, mmax_meas = s.measure();

  for (;;) {
    // Selection: the largest weighted violation among inactive constraints.
    int sel = 0;
    double vmax = 0.0;
    for (int j = 0; j < m; ++j) {
      if (s.wt[j] < 0.0) continue;
      double res = -beta[j], level = std::fabs(beta[j]);
      for (int i = 0; i < n; ++i) {
        const double t = s.A(j, i) * x[i];
        res += t;
        level += std::fabs(t);
      }
      const double ar = std::fabs(res);
      if (!(ar + level > level && 1.5 * ar + level > ar + level)) continue;
      const double v = (j < s.meq ? ar : -res) * s.wt[j];
      if (v > vmax) {
        vmax = v;
        sel = j < s.meq && res > 0.0 ? -(j + 1) : j + 1;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (s.bact[i] == 0.0 && xl[i] - x[i] > vmax) {
        vmax = xl[i] - x[i];
        sel = m + i + 1;
      }
      if (s.bact[n + i] == 0.0 && x[i] - xu[i] > vmax) {
        vmax = x[i] - xu[i];
        sel = m + n + i + 1;
      }
    }
    if (vmax < vmin) vmin = vmax;

    int end = 1;  // 1: no end reached
    if (vmax <= eps) {
      end = 0;
    } else {
      ++pc;
      if (pc == 0) {
        for (int i = 0; i < n; ++i) s.xs[i] = x[i];
      } else if (pc == 3) {
        // Twice the increase of the objective since the saved point against
        // the rounding level of its terms.
        s.gmul(x, s.t1, s.z);
        s.gmul(s.xs, s.t2, s.z);
        double delta = 0.0, rho = 0.0;
        for (int i = 0; i < n; ++i) {
          const double p1 = x[i] * s.t1[i], p2 = s.xs[i] * s.t2[i];
          const double c1 = 2.0 * c[i] * x[i], c2 = 2.0 * c[i] * s.xs[i];
          delta += p1 - p2 + c1 - c2;
          rho += std::fabs(p1) + std::fabs(p2) + std::fabs(c1) + std::fabs(c2);
        }
        if (delta + rho <= rho || 1.5 * delta + rho <= delta + rho) {
          end = 2;
        } else {
          for (int i = 0; i < n; ++i) s.xs[i] = x[i];
          pc = 0;
        }
      }
    }
    if (end == 1) {
      ++iter;
      if (iter > maxit) {
        finish(1);
        return;
      }
      const int st = s.step(sel);
      if (st == 3) {
        finish(3);
        return;
      }
      if (st < 0) {
        end = st;
      } else {
        // Drop the first active inequality whose multiplier went negative.
        for (;;) {
          int neg = -1;
          for (int k = 0; k < s.q; ++k)
            if (!s.is_equality(iw[k]) && s.u[k] < 0.0) {
              neg = k;
              break;
            }
          if (neg < 0) break;
          s.drop(neg);
          s.recompute();
        }
        double meas = scale * s.measure();
        if (meas > mmax_meas) mmax_meas = meas;
        if (meas >= 1e30) {
          scale *= 1e-5;
          meas *= 1e-5;
          mmax_meas *= 1e-5;
        }
        if (meas < 0.01 * mmax_meas) {
          s.recompute();
          mmax_meas = scale * s.measure();
        }
        continue;
      }
    }
    // An end: refine once and go on, or stop.
    if (!refined) {
      refined = true;
      s.refine();
      pc = pc_start;
      continue;
    }
    if (end < 0 && vmin < 1e-8) {
      beta[0] = vmin + eps;
      end = 4;
    }
    finish(end);
    return;
  }
}

void QL(const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
        const int* MNN, double* G, const double* C, const double* A, const double* B,
        const double* XL, const double* XU, double* X, double* U, const double* EPS,
        const int* MODE, const int* IOUT, int* IFAIL, const int* IPRINT, double* WA,
        const int* LWAR, int* IW, const int* LIWAR) {
  const int m = *M, n = *N, mrows = *MROWS, nrows = *NROWS;
  const bool print = *IPRINT > 0;
  const long need = (long)m + 3L * nrows * nrows / 2 + 10L * nrows + mrows + 1;
  // Every check comes before anything is written.
  if (*LWAR < need) {
    *IFAIL = 5;
    if (print)
      sqp_write(*IOUT,
                "(/8X,'*** ERROR (QL): LWAR too small! Should be at least ',       I8,', but "
                "only ',I8,' is available.')",
                {need, (long)*LWAR});
    return;
  }
  if (*LIWAR < n) {
    *IFAIL = 5;
    if (print) sqp_write(*IOUT, "(/8X,'*** ERROR (QL): LIWAR too small!')", {});
    return;
  }
  if (*MNN < m + 2 * n) {
    *IFAIL = 5;
    if (print) sqp_write(*IOUT, "(/8X,'*** ERROR (QL): MNN too small!')", {});
    return;
  }
  if (!(*EPS > 0.0)) {
    *IFAIL = 5;
    if (print) sqp_write(*IOUT, "(/8X,'*** ERROR (QL): EPS not positive!')", {});
    return;
  }
  const int maxit = 40 * (m + n);
  for (int j = 0; j < m; ++j) WA[j] = -B[j];

  int q = 0, t = 0;
  double h = 0.0;
  QL_CORE(n, m, *ME, mrows, m + n, nrows, *MODE == 1 ? 1 : 0, A, WA, C, G, XL, XU, X, &q, IW,
          maxit, *EPS, &t, &h, WA + mrows);

  if (t == 3 || t == 4) {
    for (int i = 0; i < n; ++i) X[i] = 0.0;
    *IFAIL = t;
    if (print) {
      if (t == 3)
        sqp_write(*IOUT, "(/8X,'*** ERROR (QL): Internal error, division by zero!')", {});
      else
        sqp_write(*IOUT,
                  "(/8X,'*** ERROR (QL): Accuracy too small to detect ',                  "
                  "'feasibility! Restart with tolerance ',d12.4,                     ' in WA(1)!')",
                  {WA[0]});
    }
    return;
  }
  // Statuses 1 and 2 still hand back the multipliers of the active set
  // reached: the optimizer goes on with the direction of such a solve.
  if (t == 1 || t == 2) {
    for (int k = 0; k < *MNN; ++k) U[k] = 0.0;
    for (int k = 0; k < q; ++k) U[IW[k] - 1] = WA[mrows + k];
  }
  if (t == 1) {
    *IFAIL = 1;
    if (print)
      sqp_write(*IOUT, "(/8X,'*** ERROR (QL): Too many iterations (more than',I6,              ')')",
                {maxit});
    return;
  }
  if (t == 2) {
    *IFAIL = 2;
    if (print)
      sqp_write(*IOUT,
                "(/8X,'*** ERROR (QL): Accuracy insufficient to attain ',               "
                "'convergence!')",
                {});
    return;
  }
  *IFAIL = 0;
  if (h > 0.0 && h < 1000.0) {
    const int k = (int)h;
    if (k > 0 && print)
      sqp_write(*IOUT,
                "(/8X,'*** ERROR (QL): Matrix G was enlarged',I3,                    '-times by "
                "unit matrix!')",
                {k});
  }
  if (t < 0) {
    *IFAIL = 100 - t;
    if (q > 0 && print) {
      std::vector<sqp_value> values;
      values.push_back(-t);
      for (int k = 0; k < q; ++k) values.push_back(IW[k]);
      sqp_write(*IOUT,
                "(/8X,'*** ERROR (QL): Constraint ',I5,                              ' not "
                "consistent to ',/,(10X,10I5))",
                values);
    }
    return;
  }
  for (int k = 0; k < *MNN; ++k) U[k] = 0.0;
  for (int k = 0; k < q; ++k) U[IW[k] - 1] = WA[mrows + k];
}
