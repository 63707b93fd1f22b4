// QP solver: known solutions, a KKT certificate computed from the inputs only,
// every status and message, work space at its stated minimum.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqp.h"
#include "support/support.h"

namespace {

// A QP in QL's form, arrays column-major with leading dimensions mrows, nrows.
struct Qp {
  int m = 0, me = 0, n = 0, mrows = 0, nrows = 0;
  std::vector<double> G, c, A, b, xl, xu;
  Qp(int m_, int me_, int n_, int mrows_ = -1, int nrows_ = -1)
      : m(m_), me(me_), n(n_), mrows(mrows_ < 0 ? m_ : mrows_), nrows(nrows_ < 0 ? n_ : nrows_),
        G((size_t)nrows * n, 0.0), c(n, 0.0), A((size_t)std::max(mrows, 1) * n, 0.0), b(m, 0.0),
        xl(n, -1e10), xu(n, 1e10) {}
  double& g(int i, int k) { return G[i + (size_t)k * nrows]; }
  double& a(int j, int i) { return A[j + (size_t)j * 0 + (size_t)i * mrows]; }
  double gsym(int i, int k) const { return i <= k ? G[i + (size_t)k * nrows] : G[k + (size_t)i * nrows]; }
  double arow(int j, int i) const { return A[j + (size_t)i * mrows]; }
};

long required_lwar(const Qp& p) {
  return p.m + 3L * p.nrows * p.nrows / 2 + 10L * p.nrows + p.mrows + 1;
}

struct Result {
  int ifail = -99;
  std::vector<double> x, u, wa;
  std::vector<int> iw;
  std::string out;
};

// Calls QL with WA and IW of exactly the required lengths (the sanitizers
// catch any access beyond them) unless other lengths are given.
Result run_ql(Qp& p, int mode, double eps = 1e-12, int iprint = 1, long lwar = -1,
              long liwar = -1, int mnn = -1) {
  Result r;
  if (lwar < 0) lwar = required_lwar(p);
  if (liwar < 0) liwar = p.n;
  if (mnn < 0) mnn = p.m + 2 * p.n;
  r.x.assign(p.n, 12345.0);
  r.u.assign(std::max(mnn, 1), 54321.0);
  r.wa.assign(std::max(lwar, 1L), 777.0);
  r.iw.assign(std::max(liwar, 1L), 888);
  int M = p.m, ME = p.me, MROWS = p.mrows, N = p.n, NROWS = p.nrows, MNN = mnn, MODE = mode,
      IOUT = 6, IPRINT = iprint, LWAR = (int)lwar, LIWAR = (int)liwar;
  std::vector<double> wa((size_t)lwar), u((size_t)mnn);
  std::vector<int> iw((size_t)liwar);
  std::copy(r.wa.begin(), r.wa.begin() + lwar, wa.begin());
  std::copy(r.u.begin(), r.u.begin() + mnn, u.begin());
  std::copy(r.iw.begin(), r.iw.begin() + liwar, iw.begin());
  std::vector<double> A(p.A.begin(), p.A.begin() + (size_t)p.mrows * p.n);
  const std::vector<double> g0 = p.G;
  zt::ConsoleCapture cap;
  QL(&M, &ME, &MROWS, &N, &NROWS, &MNN, p.G.data(), p.c.data(), A.data(), p.b.data(),
     p.xl.data(), p.xu.data(), r.x.data(), u.data(), &eps, &MODE, &IOUT, &r.ifail, &IPRINT,
     wa.data(), &LWAR, iw.data(), &LIWAR);
  r.out = cap.text();
  // G comes back bit for bit after every return.
  EXPECT_TRUE(g0.empty() || std::memcmp(g0.data(), p.G.data(), g0.size() * sizeof(double)) == 0);
  r.wa = wa;
  r.u = u;
  r.iw = iw;
  return r;
}

// KKT certificate from the inputs only; tol is relative to the data's scale.
void expect_kkt(const Qp& p, const Result& r, double tol, const std::string& what) {
  const int m = p.m, n = p.n;
  double scale = 1.0;
  for (double v : r.x) scale = std::max(scale, std::fabs(v));
  for (int j = 0; j < m; ++j) {
    double s = p.b[j], lvl = std::fabs(p.b[j]);
    for (int i = 0; i < n; ++i) {
      s += p.arow(j, i) * r.x[i];
      lvl += std::fabs(p.arow(j, i) * r.x[i]);
    }
    const double t = tol * std::max(1.0, lvl);
    if (j < p.me) {
      EXPECT_NEAR(s, 0.0, t) << what << " equality " << j;
    } else {
      EXPECT_GE(s, -t) << what << " inequality " << j;
    }
    if (j >= p.me) {
      EXPECT_GE(r.u[j], -tol) << what << " sign " << j;
      EXPECT_NEAR(r.u[j] * s, 0.0, t * std::max(1.0, std::fabs(r.u[j]))) << what << " compl " << j;
      if (s > 1e-6 * std::max(1.0, lvl)) {
        EXPECT_EQ(r.u[j], 0.0) << what << " inactive " << j;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const double tl = r.x[i] - p.xl[i], tu = p.xu[i] - r.x[i];
    EXPECT_GE(tl, -tol * scale) << what << " lower " << i;
    EXPECT_GE(tu, -tol * scale) << what << " upper " << i;
    const double ul = r.u[m + i], uu = r.u[m + n + i];
    EXPECT_GE(ul, -tol) << what;
    EXPECT_GE(uu, -tol) << what;
    EXPECT_NEAR(ul * tl, 0.0, tol * scale * std::max(1.0, ul)) << what;
    EXPECT_NEAR(uu * tu, 0.0, tol * scale * std::max(1.0, uu)) << what;
    if (tl > 1e-6 * scale) {
      EXPECT_EQ(ul, 0.0) << what << " inactive lower " << i;
    }
    if (tu > 1e-6 * scale) {
      EXPECT_EQ(uu, 0.0) << what << " inactive upper " << i;
    }
  }
  for (int i = 0; i < n; ++i) {
    double s = p.c[i], lvl = std::fabs(p.c[i]);
    for (int k = 0; k < n; ++k) {
      s += p.gsym(i, k) * r.x[k];
      lvl += std::fabs(p.gsym(i, k) * r.x[k]);
    }
    for (int j = 0; j < m; ++j) {
      s -= r.u[j] * p.arow(j, i);
      lvl += std::fabs(r.u[j] * p.arow(j, i));
    }
    s += -r.u[m + i] + r.u[m + n + i];
    lvl += std::fabs(r.u[m + i]) + std::fabs(r.u[m + n + i]);
    EXPECT_NEAR(s, 0.0, tol * std::max(1.0, lvl)) << what << " stationarity " << i;
  }
}

// Upper Cholesky factor R (G = R'R) in the upper triangle, by the test itself.
std::vector<double> cholesky_upper(const Qp& p) {
  std::vector<double> R((size_t)p.nrows * p.n, -3.0);  // lower part is ignored
  for (int j = 0; j < p.n; ++j) {
    for (int k = 0; k <= j; ++k) {
      double s = p.gsym(k, j);
      for (int i = 0; i < k; ++i) s -= R[i + (size_t)k * p.nrows] * R[i + (size_t)j * p.nrows];
      R[k + (size_t)j * p.nrows] = k == j ? std::sqrt(s) : s / R[k + (size_t)k * p.nrows];
    }
  }
  return R;
}

Qp random_qp(std::mt19937& rng, int rep) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.0, 1.0);
  const int n = 1 + rep % 8;
  const int me = std::min(n, (rep / 8) % 3);
  const int m = me + (rep / 24) % 5;
  Qp p(m, me, n, m + (rep % 3 == 0 ? 2 : 0), n + (rep % 2));
  std::vector<double> B((size_t)n * n);
  for (auto& v : B) v = u(rng);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      double s = i == k ? 0.1 : 0.0;
      for (int l = 0; l < n; ++l) s += B[l + (size_t)i * n] * B[l + (size_t)k * n];
      p.g(i, k) = s;
    }
  std::vector<double> xf(n);
  for (int i = 0; i < n; ++i) {
    xf[i] = u(rng);
    p.c[i] = 5.0 * u(rng);
    p.xl[i] = rep % 5 == 0 ? -1e10 : xf[i] - 2.0 * pos(rng);
    p.xu[i] = rep % 7 == 0 ? 1e10 : xf[i] + 2.0 * pos(rng);
  }
  for (int j = 0; j < m; ++j) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      p.a(j, i) = u(rng);
      s += p.arow(j, i) * xf[i];
    }
    p.b[j] = -s + (j < me || rep % 4 == 0 ? 0.0 : pos(rng));
  }
  return p;
}

TEST(QlRandom, ThousandConvexProblemsSatisfyKkt) {
  std::mt19937 rng(20261214);
  int with_active = 0;
  for (int rep = 0; rep < 1000; ++rep) {
    Qp p = random_qp(rng, rep);
    const std::vector<double> g0 = p.G;
    Result r1 = run_ql(p, 1);
    ASSERT_EQ(r1.ifail, 0) << "case " << rep << " " << r1.out;
    EXPECT_EQ(std::memcmp(g0.data(), p.G.data(), g0.size() * sizeof(double)), 0) << "G changed";
    EXPECT_EQ(r1.out, "");
    expect_kkt(p, r1, 1e-9, "case " + std::to_string(rep));
    for (int k = 0; k < p.m + 2 * p.n; ++k)
      with_active += r1.u[k] != 0.0;

    Qp f = p;
    f.G = cholesky_upper(p);
    Result r0 = run_ql(f, 0);
    ASSERT_EQ(r0.ifail, 0) << "factored case " << rep;
    for (int i = 0; i < p.n; ++i)
      EXPECT_NEAR(r0.x[i], r1.x[i], 1e-9 * std::max(1.0, std::fabs(r1.x[i]))) << "case " << rep;
    for (int k = 0; k < p.m + 2 * p.n; ++k)
      EXPECT_NEAR(r0.u[k], r1.u[k], 1e-7 * std::max(1.0, std::fabs(r1.u[k]))) << "case " << rep;
  }
  EXPECT_GT(with_active, 1000);
}

TEST(QlKnown, EqualityConstrained) {
  // min 1/2 |x|^2 - x1 - x2  s.t.  x1 + 2 x2 - 1 = 0, x1 - x2 + 0.5 >= 0.
  Qp p(2, 1, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.c = {-1.0, -1.0};
  p.a(0, 0) = 1.0;
  p.a(0, 1) = 2.0;
  p.a(1, 0) = 1.0;
  p.a(1, 1) = -1.0;
  p.b = {-1.0, 0.5};
  Result r = run_ql(p, 1);
  ASSERT_EQ(r.ifail, 0);
  EXPECT_NEAR(r.x[0], 0.6, 1e-14);
  EXPECT_NEAR(r.x[1], 0.2, 1e-14);
  EXPECT_NEAR(r.u[0], -0.4, 1e-14);
  for (int k = 1; k < 6; ++k) EXPECT_EQ(r.u[k], 0.0);
  EXPECT_EQ(r.iw[0], 1);
  EXPECT_NEAR(r.wa[p.mrows], -0.4, 1e-14);  // multipliers of IW's list in WA
}

TEST(QlKnown, InequalityAndBounds) {
  // min 1/2 |x - (2, 2)|^2  s.t.  2 - x1 - x2 >= 0: x = (1, 1), U1 = 1.
  Qp p(1, 0, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.c = {-2.0, -2.0};
  p.a(0, 0) = p.a(0, 1) = -1.0;
  p.b = {2.0};
  Result r = run_ql(p, 1);
  ASSERT_EQ(r.ifail, 0);
  EXPECT_NEAR(r.x[0], 1.0, 1e-14);
  EXPECT_NEAR(r.x[1], 1.0, 1e-14);
  EXPECT_NEAR(r.u[0], 1.0, 1e-14);

  // min 1/2 |x - (2, -3)|^2 on [0, 1]^2: x = (1, 0), upper of x1 = 1, lower of x2 = 3.
  Qp q(0, 0, 2);
  q.g(0, 0) = q.g(1, 1) = 1.0;
  q.c = {-2.0, 3.0};
  q.xl = {0.0, 0.0};
  q.xu = {1.0, 1.0};
  Result s = run_ql(q, 1);
  ASSERT_EQ(s.ifail, 0);
  EXPECT_EQ(s.x[0], 1.0);
  EXPECT_EQ(s.x[1], 0.0);
  EXPECT_EQ(s.u, (std::vector<double>{0.0, 3.0, 1.0, 0.0}));
  expect_kkt(q, s, 1e-14, "bounds");
}

TEST(QlKnown, DegenerateAndDuplicateConstraints) {
  // Three constraints active at (1, 1), one of them twice.
  Qp p(4, 0, 2);
  p.g(0, 0) = 2.0;
  p.g(0, 1) = 0.5;
  p.g(1, 1) = 1.0;
  p.c = {-6.0, -5.0};
  const double rows[4][3] = {{-1, 0, 1}, {0, -1, 1}, {-1, -1, 2}, {-1, -1, 2}};
  for (int j = 0; j < 4; ++j) {
    p.a(j, 0) = rows[j][0];
    p.a(j, 1) = rows[j][1];
    p.b[j] = rows[j][2];
  }
  Result r = run_ql(p, 1);
  ASSERT_EQ(r.ifail, 0);
  EXPECT_NEAR(r.x[0], 1.0, 1e-13);
  EXPECT_NEAR(r.x[1], 1.0, 1e-13);
  expect_kkt(p, r, 1e-12, "degenerate");

  // Two equalities that are the same plane.
  Qp e(2, 2, 2);
  e.g(0, 0) = e.g(1, 1) = 1.0;
  e.a(0, 0) = e.a(0, 1) = 1.0;
  e.a(1, 0) = e.a(1, 1) = 2.0;
  e.b = {-2.0, -4.0};
  Result s = run_ql(e, 1);
  ASSERT_EQ(s.ifail, 0) << s.out;
  EXPECT_NEAR(s.x[0], 1.0, 1e-13);
  EXPECT_NEAR(s.x[1], 1.0, 1e-13);
  expect_kkt(e, s, 1e-12, "duplicate equalities");
}

TEST(QlStatus, InconsistentConstraintsListTheActiveSet) {
  // x1 + x2 >= 3 on [0, 1]^2 cannot hold.
  Qp p(1, 0, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.a(0, 0) = p.a(0, 1) = 1.0;
  p.b = {-3.0};
  p.xl = {0.0, 0.0};
  p.xu = {1.0, 1.0};
  Result r = run_ql(p, 1);
  EXPECT_EQ(r.ifail, 105);
  EXPECT_EQ(r.out,
            "\n        *** ERROR (QL): Constraint     5 not consistent to \n"
            "              1    4\n");
  EXPECT_EQ(r.u, std::vector<double>(5, 54321.0));  // U is not written
  Result quiet = run_ql(p, 1, 1e-12, 0);
  EXPECT_EQ(quiet.ifail, 105);
  EXPECT_EQ(quiet.out, "");
}

TEST(QlStatus, InconsistentEqualitiesAndBounds) {
  // x1 + x2 = 1 and 2 x1 + 2 x2 = 4: the second is the more violated at the
  // start, so the first is found inconsistent with it.
  Qp p(2, 2, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.a(0, 0) = p.a(0, 1) = 1.0;
  p.a(1, 0) = p.a(1, 1) = 2.0;
  p.b = {-1.0, -4.0};
  Result r = run_ql(p, 1);
  EXPECT_EQ(r.ifail, 101);
  EXPECT_EQ(r.out, "\n        *** ERROR (QL): Constraint     1 not consistent to \n              2\n");
  // A lower bound above its upper bound: the second bound met is refused.
  Qp q(0, 0, 1);
  q.g(0, 0) = 1.0;
  q.xl = {2.0};
  q.xu = {1.0};
  Result s = run_ql(q, 1);
  EXPECT_EQ(s.ifail, 102);  // the upper bound of x1, number M + N + 1
  EXPECT_EQ(s.x[0], 2.0);
}

TEST(QlStatus, ConstraintListWrapsAfterTenNumbers) {
  // Twelve active bounds, then an inconsistent constraint: sum x >= 13 on [0, 1]^12.
  const int n = 12;
  Qp p(1, 0, n);
  for (int i = 0; i < n; ++i) {
    p.g(i, i) = 1.0;
    p.c[i] = -2.0 - 0.1 * i;
    p.xl[i] = 0.0;
    p.xu[i] = 1.0;
    p.a(0, i) = 1.0;
  }
  p.b = {-13.0};
  Result r = run_ql(p, 1);
  ASSERT_GT(r.ifail, 100);
  const std::string head = "\n        *** ERROR (QL): Constraint " ;
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
  // Two lines of numbers: ten, then the rest.
  const size_t first = r.out.find("\n          ", 1);
  ASSERT_NE(first, std::string::npos);
  const size_t second = r.out.find("\n          ", first + 1);
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_EQ(second - first - 1, 10u + 50u);
}

TEST(QlStatus, ZeroRows) {
  struct Case {
    int me;
    double b;
    int ifail;
  } cases[] = {{1, 0.0, 0}, {0, 0.0, 0}, {1, 2.0, 102}, {1, -2.0, 102}, {0, -2.0, 102}, {0, 2.0, 0}};
  for (const Case& k : cases) {
    // Constraint 1 is a harmless inequality, constraint 2 the zero row.
    Qp p(2, 0, 2);
    p.g(0, 0) = p.g(1, 1) = 1.0;
    p.c = {-1.0, -1.0};
    p.a(0, 0) = 1.0;
    p.b = {5.0, k.b};
    if (k.me) {  // the zero row must come first as the equality
      p.me = 1;
      p.b = {k.b, 5.0};
      p.a(0, 0) = 0.0;
      p.a(1, 0) = 1.0;
    }
    Result r = run_ql(p, 1);
    const int want = k.ifail == 102 && k.me ? 101 : k.ifail;
    EXPECT_EQ(r.ifail, want) << "me " << k.me << " b " << k.b;
    EXPECT_EQ(r.out, "");
    if (want == 0) {
      expect_kkt(p, r, 1e-13, "zero row");
    }
  }
}

TEST(QlStatus, NoVariables) {
  // Only a zero row is left: 0 + b >= 0.
  for (double b : {1.0, 0.0, -1.0}) {
    Qp p(1, 0, 0, 1, 0);
    p.b = {b};
    Result r = run_ql(p, 1);
    EXPECT_EQ(r.ifail, b < 0 ? 101 : 0) << b;
    if (b >= 0) {
      EXPECT_EQ(r.u[0], 0.0);
    }
  }
}

TEST(QlChecks, EachCheckGivesFiveWithItsMessage) {
  Qp p(1, 0, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.a(0, 0) = 1.0;
  const long need = required_lwar(p);
  ASSERT_EQ(need, 1 + 6 + 20 + 1 + 1);
  struct Case {
    long lwar, liwar;
    int mnn;
    double eps;
    std::string msg;
  } cases[] = {
      {need - 1, 2, 5, 1e-12,
       "\n        *** ERROR (QL): LWAR too small! Should be at least       29, but only       28 is available.\n"},
      {need, 1, 5, 1e-12, "\n        *** ERROR (QL): LIWAR too small!\n"},
      {need, 2, 4, 1e-12, "\n        *** ERROR (QL): MNN too small!\n"},
      {need, 2, 5, 0.0, "\n        *** ERROR (QL): EPS not positive!\n"},
      {need, 2, 5, -1.0, "\n        *** ERROR (QL): EPS not positive!\n"},
      {need - 1, 1, 4, 0.0,
       "\n        *** ERROR (QL): LWAR too small! Should be at least       29, but only       28 is available.\n"},
  };
  for (const Case& k : cases) {
    for (int iprint : {1, 0}) {
      Result r = run_ql(p, 1, k.eps, iprint, k.lwar, k.liwar, k.mnn);
      EXPECT_EQ(r.ifail, 5);
      EXPECT_EQ(r.out, iprint ? k.msg : "");
      // Nothing is written before the checks pass.
      for (double v : r.wa) EXPECT_EQ(v, 777.0);
      for (int v : r.iw) EXPECT_EQ(v, 888);
      for (double v : r.u) EXPECT_EQ(v, 54321.0);
      for (double v : r.x) EXPECT_EQ(v, 12345.0);
    }
  }
}

TEST(QlMatrix, IndefiniteMatrixIsEnlarged) {
  // [[1, 2], [2, 1]]: estimated shift 1, doubled to 2.
  Qp p(0, 0, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.g(0, 1) = p.g(1, 0) = 2.0;
  p.c = {-5.0, -1.0};
  const std::vector<double> g0 = p.G;
  Result r = run_ql(p, 1);
  EXPECT_EQ(r.ifail, 0);
  EXPECT_EQ(r.out, "\n        *** ERROR (QL): Matrix G was enlarged  2-times by unit matrix!\n");
  EXPECT_EQ(p.G, g0);
  // The solution is that of G + 2I: [[3, 2], [2, 3]] x = (5, 1).
  EXPECT_NEAR(r.x[0], 13.0 / 5.0, 1e-13);
  EXPECT_NEAR(r.x[1], -7.0 / 5.0, 1e-13);
}

TEST(QlMatrix, SmallShiftsAreNotReported) {
  // diag(1, -0.2): shift 2 (eps + 0.2) < 1, not reported.
  Qp p(0, 0, 2);
  p.g(0, 0) = 1.0;
  p.g(1, 1) = -0.2;
  p.c = {-1.0, -1.0};
  Result r = run_ql(p, 1);
  EXPECT_EQ(r.ifail, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NEAR(r.x[1], 1.0 / (0.2 + 2e-12), 1e-9);
  // Positive definite: no shift at all, exact solution.
  Qp q(0, 0, 2);
  q.g(0, 0) = 4.0;
  q.g(1, 1) = 2.0;
  q.c = {-1.0, -1.0};
  Result s = run_ql(q, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.x[0], 0.25);
  EXPECT_EQ(s.x[1], 0.5);
}

TEST(QlMatrix, FailedPivotRestartsWithLargerShift) {
  // Off-diagonals -0.6: the estimate is negative, the third pivot is -0.8,
  // so the shift becomes 2 (eps + 0.8 / 2.8).
  const int n = 3;
  std::vector<double> g = {1, -0.6, -0.6, -0.6, 1, -0.6, -0.6, -0.6, 1};
  const std::vector<double> g0 = g;
  std::vector<double> c = {-1, -2, -3}, xl(n, -1e10), xu(n, 1e10), x(n), beta(1);
  std::vector<double> wa(3 * n * n / 2 + 10 * n + 1);
  std::vector<int> iw(n);
  int nact = -1, info = -1;
  double h = -1.0;
  const double eps = 1e-12;
  QL_CORE(n, 0, 0, 0, n, n, 1, nullptr, beta.data(), c.data(), g.data(), xl.data(), xu.data(),
          x.data(), &nact, iw.data(), 120, eps, &info, &h, wa.data());
  EXPECT_EQ(info, 0);
  EXPECT_EQ(nact, 0);
  EXPECT_NEAR(h, 2.0 * (eps + 0.8 / 2.8), 1e-14);
  EXPECT_EQ(g, g0);
  for (int i = 0; i < n; ++i) {
    double s = c[i] + h * x[i];
    for (int k = 0; k < n; ++k) s += g0[i + k * n] * x[k];
    EXPECT_NEAR(s, 0.0, 1e-12);
  }
}

TEST(QlStatus, ZeroDiagonalOfGivenFactorIsDivisionByZero) {
  Qp p(0, 0, 2);
  p.g(0, 0) = 1.0;
  p.g(0, 1) = 0.5;
  p.g(1, 1) = 0.0;
  p.c = {1.0, 1.0};
  Result r = run_ql(p, 0);
  EXPECT_EQ(r.ifail, 3);
  EXPECT_EQ(r.x, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(r.out, "\n        *** ERROR (QL): Internal error, division by zero!\n");
  EXPECT_EQ(r.u, std::vector<double>(4, 54321.0));
}

TEST(QlStatus, TinyInfeasibilitySuggestsTolerance) {
  // 1 <= x1 <= 1 - 1e-10: inconsistent by less than 1e-8.
  Qp p(1, 0, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.a(0, 1) = 1.0;
  p.b = {10.0};
  p.xl[0] = 1.0;
  p.xu[0] = 1.0 - 1e-10;
  const std::vector<double> g0 = p.G;
  Result r = run_ql(p, 1);
  EXPECT_EQ(r.ifail, 4);
  EXPECT_EQ(r.x, (std::vector<double>{0.0, 0.0}));
  EXPECT_NEAR(r.wa[0], (1.0 - (1.0 - 1e-10)) + 1e-12, 1e-20);
  EXPECT_EQ(r.out,
            "\n        *** ERROR (QL): Accuracy too small to detect feasibility! Restart with "
            "tolerance   0.1010D-09 in WA(1)!\n");
  EXPECT_EQ(p.G, g0);
  // With the suggested tolerance the bounds count as consistent.
  Result again = run_ql(p, 1, r.wa[0]);
  EXPECT_EQ(again.ifail, 0) << again.out;
}

TEST(QlStatus, RoundingLockedProgressIsAccuracyFailure) {
  // 35 constraints through one point in 9 variables, perturbed at the level
  // of rounding, with a tolerance far below it: the steps stop raising the
  // objective by more than the rounding of its terms. Uniform numbers come
  // straight from the engine's 32-bit words so the case is the same
  // everywhere.
  std::mt19937 rng(17550);
  auto uni = [&]() { return rng() / 2147483648.0 - 1.0; };
  const int n = 9, m = 35;
  Qp p(m, 0, n);
  for (int i = 0; i < n; ++i) {
    p.g(i, i) = 1.0;
    p.c[i] = -(1.0 + 0.01 * uni());
    p.xl[i] = -1e300;
    p.xu[i] = 1e300;
  }
  for (int j = 0; j < m; ++j) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      p.a(j, i) = uni();
      s += p.arow(j, i);
    }
    p.b[j] = -s + 1e-15 * uni();
  }
  const std::vector<double> g0 = p.G;
  Result r = run_ql(p, 1, 1e-300);
  EXPECT_EQ(r.ifail, 2);
  EXPECT_EQ(r.out,
            "\n        *** ERROR (QL): Accuracy insufficient to attain convergence!\n");
  // The multipliers of the active set reached: non-negative, at most n of them.
  int nonzero = 0;
  for (double u : r.u) {
    EXPECT_GE(u, 0.0);
    EXPECT_NE(u, 54321.0);
    if (u != 0.0) ++nonzero;
  }
  EXPECT_LE(nonzero, n);
  EXPECT_EQ(p.G, g0);
  // With a sensible tolerance the same problem solves.
  Result ok = run_ql(p, 1, 1e-12);
  EXPECT_EQ(ok.ifail, 0) << ok.out;
}

TEST(QlCore, IterationLimit) {
  // x >= 1 with the unconstrained minimum at 0: one selection is too many.
  const int n = 1;
  std::vector<double> g = {1.0}, c = {0.0}, xl = {1.0}, xu = {2.0}, x(1), beta(1);
  std::vector<double> wa(3 * n * n / 2 + 10 * n + 1);
  std::vector<int> iw(n);
  int nact = -1, info = -1;
  double h = -1.0;
  QL_CORE(n, 0, 0, 0, n, n, 1, nullptr, beta.data(), c.data(), g.data(), xl.data(), xu.data(),
          x.data(), &nact, iw.data(), 1, 1e-12, &info, &h, wa.data());
  EXPECT_EQ(info, 1);
  EXPECT_EQ(nact, 0);
  QL_CORE(n, 0, 0, 0, n, n, 1, nullptr, beta.data(), c.data(), g.data(), xl.data(), xu.data(),
          x.data(), &nact, iw.data(), 2, 1e-12, &info, &h, wa.data());
  EXPECT_EQ(info, 0);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(nact, 1);
  EXPECT_EQ(iw[0], 1);  // the lower bound of x1
  EXPECT_EQ(wa[0], 1.0);
}

TEST(QlStatus, IterationLimitMessage) {
  // The dual method needs far fewer selections than 40 (M + N) on any real
  // problem; M = -1 with N = 1 makes the limit 0, so the first selection
  // exceeds it (the core takes a negative count as 0).
  Qp p(0, 0, 1);
  p.m = -1;
  p.g(0, 0) = 1.0;
  p.xl = {1.0};
  Result r = run_ql(p, 1, 1e-12, 1, -1, -1, 1);
  EXPECT_EQ(r.ifail, 1);
  EXPECT_EQ(r.out, "\n        *** ERROR (QL): Too many iterations (more than     0)\n");
  EXPECT_EQ(r.u, std::vector<double>{0.0});  // no active constraint yet
}

TEST(QlCore, SmallDivisorThreshold) {
  // The threshold is the first positive power of eps from eps^10 down to
  // eps^3, else eps^2: a subnormal for 1e-40, zero for 1e-200 (every power
  // underflows), about 1e-3 for 0.5. The solve succeeds with each.
  Qp p(1, 0, 2);
  p.g(0, 0) = p.g(1, 1) = 1.0;
  p.a(0, 0) = p.a(0, 1) = 1.0;
  p.b = {-1.0};
  for (double eps : {1e-12, 1e-40, 1e-200, 0.5}) {
    Result r = run_ql(p, 1, eps);
    EXPECT_EQ(r.ifail, 0) << eps;
    EXPECT_NEAR(r.x[0], 0.5, 1e-14);
  }
}

}  // namespace
