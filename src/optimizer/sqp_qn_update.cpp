// Positive and negative rank-one modification of a factorisation L D L'.
#include <cmath>

#include "sqp.h"

void SQP_QN_UPDATE(int n, int nrows, double* b, double* d, double* z, double* w,
                   double floor) {
  const long ld = nrows;
  // Strictly lower entries of the unit lower-triangular factor, column-major with leading
  // dimension nrows; d holds the diagonal of D.
  auto L = [&](int k, int i) -> double& { return b[k + i * ld]; };

  double t_prev = 1.0;
  for (int i = 0; i < n; ++i) {
    const double p = z[i];
    const double t = t_prev + p * p / d[i];
    const double dnew = d[i] * t / t_prev;
    const double bi = p / (d[i] * t);
    // The branch depends on how much d[i] grows. Up to fourfold, z[k] is reduced first and the
    // column is updated from the new z[k]. Beyond that, the column is scaled by t_prev/t and both
    // updates use the old values.
    if (dnew <= 4.0 * d[i]) {
      for (int k = i + 1; k < n; ++k) {
        z[k] -= p * L(k, i);
        L(k, i) += bi * z[k];
      }
    } else {
      const double ratio = t_prev / t;
      for (int k = i + 1; k < n; ++k) {
        const double lki = L(k, i), zk = z[k];
        L(k, i) = ratio * lki + bi * zk;
        z[k] = zk - p * lki;
      }
    }
    d[i] = dnew;
    t_prev = t;
  }

  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    double y = w[k];
    for (int i = 0; i < k; ++i) y -= L(k, i) * z[i];
    z[k] = y;
    s += y * y / d[k];
  }
  // s equals w'(LDL')^-1 w for the factor after the first pass. The floor keeps t positive when s
  // reaches or passes 1, so every new d[i] stays positive.
  double t = std::fmax(1.0 - s, floor);
  for (int i = n - 1; i >= 0; --i) {
    const double p = z[i];
    const double t_before = t + p * p / d[i];
    w[i] = p;
    const double coef = p / (d[i] * t);
    for (int k = i + 1; k < n; ++k) {
      const double lki = L(k, i);
      L(k, i) = lki - coef * w[k];
      w[k] += p * lki;
    }
    d[i] = d[i] * t / t_before;
    t = t_before;
  }
}
