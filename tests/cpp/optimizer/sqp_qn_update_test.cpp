// Factored rank-one update against the dense update of the formed matrix.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sqp.h"

namespace {

const double kFloor = 1.0000000000000003e-13;

// Holds a factor L D L'. The unit lower triangular L is stored below the diagonal of b, with
// leading dimension nrows, and the diagonal D is stored in d. A new Factor, with b zero and d one,
// is the identity.
struct Factor {
  int n, nrows;
  std::vector<double> b, d;
  Factor(int n_, int nrows_) : n(n_), nrows(nrows_), b((size_t)nrows_ * nrows_, 0.0), d(n_, 1.0) {}
  // Entry of L in row k, column i.
  double& l(int k, int i) { return b[k + (size_t)i * nrows]; }
  // L D L' formed densely (n x n, column-major).
  std::vector<double> dense() const {
    std::vector<double> out((size_t)n * n, 0.0);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        double s = 0.0;
        for (int k = 0; k <= std::min(r, c); ++k) {
          // L's unit diagonal is implied, so nothing b holds on or above its diagonal is ever
          // read.
          const double lr = r == k ? 1.0 : b[r + (size_t)k * nrows];
          const double lc = c == k ? 1.0 : b[c + (size_t)k * nrows];
          s += lr * d[k] * lc;
        }
        out[r + (size_t)c * n] = s;
      }
    return out;
  }
};

// Gives two spare rows and columns (nrows = n + 2), D in [0.2, 3) and the strictly lower entries
// of L in [-1, 1); the diagonal, the upper part and the spare rows keep 77.
Factor random_factor(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.2, 3.0);
  Factor f(n, n + 2);
  // Marks the unused part of the array: the update must not touch it.
  for (auto& x : f.b) x = 77.0;
  for (int i = 0; i < n; ++i) {
    f.d[i] = pos(rng);
    for (int k = i + 1; k < n; ++k) f.l(k, i) = u(rng);
  }
  return f;
}

double max_abs(const std::vector<double>& a) {
  double m = 0.0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}

// Builds a BFGS pair for a random factor and forms the target B0 + zz' - ww' densely. It then
// checks three things: the factored update matches that target, D stays positive, and no entry
// outside L's strictly lower n x n part is written.
TEST(SqpQnUpdate, MatchesDenseBfgsUpdate) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int rep = 0; rep < 500; ++rep) {
    const int n = 1 + rep % 8;
    Factor f = random_factor(rng, n);
    const std::vector<double> b0 = f.dense();
    // BFGS pair: z = y / sqrt(y's), w = Bs / sqrt(s'Bs) with y's > 0.
    std::vector<double> s(n), y(n), bs(n, 0.0);
    for (int i = 0; i < n; ++i) s[i] = u(rng);
    // Each y_i s_i = s_i^2 + 0.5 u |s_i| s_i is at least half of s_i^2, so y's > 0 whenever s is
    // nonzero.
    for (int i = 0; i < n; ++i) y[i] = s[i] + 0.5 * u(rng) * std::fabs(s[i]);
    double ys = 0.0, sbs = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) bs[i] += b0[i + (size_t)k * n] * s[k];
      ys += y[i] * s[i];
    }
    for (int i = 0; i < n; ++i) sbs += s[i] * bs[i];
    ASSERT_GT(ys, 0.0);
    std::vector<double> z(n), w(n);
    for (int i = 0; i < n; ++i) {
      z[i] = y[i] / std::sqrt(ys);
      w[i] = bs[i] / std::sqrt(sbs);
    }
    std::vector<double> want = b0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) want[r + (size_t)c * n] += z[r] * z[c] - w[r] * w[c];

    SQP_QN_UPDATE(n, f.nrows, f.b.data(), f.d.data(), z.data(), w.data(), kFloor);

    const std::vector<double> got = f.dense();
    std::vector<double> diff(got.size());
    for (size_t k = 0; k < got.size(); ++k) diff[k] = got[k] - want[k];
    // Relative tolerance, with a floor of 1 on the largest target entry.
    EXPECT_LE(max_abs(diff), 1e-12 * std::max(1.0, max_abs(want))) << "case " << rep;
    for (int i = 0; i < n; ++i) EXPECT_GT(f.d[i], 0.0);
    // Upper triangle with the diagonal and the rows beyond n stay untouched.
    for (int c = 0; c < f.nrows; ++c)
      for (int r = 0; r < f.nrows; ++r) {
        if (r <= c || r >= n || c >= n) {
          EXPECT_EQ(f.b[r + (size_t)c * f.nrows], 77.0);
        }
      }
  }
}

// With z = w the two rank-one terms cancel, so the factor must come back as it was, up to
// rounding.
TEST(SqpQnUpdate, EqualVectorsLeaveMatrixUnchanged) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= 8; ++n) {
    Factor f = random_factor(rng, n);
    const std::vector<double> b0 = f.dense();
    std::vector<double> z(n), w(n);
    for (int i = 0; i < n; ++i) z[i] = w[i] = 0.3 * u(rng);
    SQP_QN_UPDATE(n, f.nrows, f.b.data(), f.d.data(), z.data(), w.data(), kFloor);
    const std::vector<double> got = f.dense();
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], b0[k], 1e-13 * max_abs(b0));
  }
}

// The target B + zz' - ww' need not be positive definite here, so only D's positivity and
// finiteness are checked, not the formed matrix.
TEST(SqpQnUpdate, IndefiniteTargetKeepsDiagonalPositive) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int rep = 0; rep < 200; ++rep) {
    const int n = 1 + rep % 8;
    Factor f = random_factor(rng, n);
    std::vector<double> z(n), w(n);
    for (int i = 0; i < n; ++i) {
      z[i] = 0.1 * u(rng);
      w[i] = 5.0 * u(rng);  // w w' far larger than B: 1 - s is negative
    }
    SQP_QN_UPDATE(n, f.nrows, f.b.data(), f.d.data(), z.data(), w.data(), kFloor);
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(f.d[i], 0.0) << "case " << rep;
      EXPECT_TRUE(std::isfinite(f.d[i]));
    }
  }
}

TEST(SqpQnUpdate, BothBranchesOfPositivePart) {
  // D = 1, L = I: z = (3, 1) makes D1' = 10 > 4 D1 (second branch); z = (0.5, 1)
  // stays in the first branch. Both must give I + zz'.
  for (double z0 : {3.0, 0.5}) {
    Factor f(2, 2);
    std::vector<double> z = {z0, 1.0}, w = {0.0, 0.0};
    SQP_QN_UPDATE(2, 2, f.b.data(), f.d.data(), z.data(), w.data(), kFloor);
    const std::vector<double> got = f.dense();
    // For z0 = 3 the target is [[10, 3], [3, 2]], and for z0 = 0.5 it is [[1.25, 0.5], [0.5, 2]];
    // storage is column-major, so got[1] is row 1, column 0.
    EXPECT_NEAR(got[0], 1.0 + z0 * z0, 1e-14);
    EXPECT_NEAR(got[1], z0, 1e-14);
    EXPECT_NEAR(got[3], 2.0, 1e-14);
  }
}

}  // namespace
