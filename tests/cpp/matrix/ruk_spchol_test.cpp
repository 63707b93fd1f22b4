// The supernodal Cholesky factorisation and selected inverse against dense
// LAPACK (the inverse by LU, the log-determinant by Cholesky) on a table of
// patterns under the natural order and random orders; refusals, failed
// factorisations, allocation failures, and the sparse direct solver's own
// inverse entries under its own ordering.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ruk_all.h"
#include "support/alloc_failures.h"
#include "support/hsmx_linalg_support.h"
#include "support/support.h"

using zt::Dense;

namespace {

// A POINT matrix on owned arrays with the nonzero pattern of a dense matrix
// (both triangles). Values of the strictly lower triangle are set to junk:
// the factorisation must read only row <= column.
struct Point {
  std::vector<int> ptr, idx;
  std::vector<double> d;
  hsmx h{};
  Point() = default;
  Point(const Point&) = delete;
  explicit Point(const Dense& a) {
    ptr.push_back(0);
    for (int j = 0; j < a.n; ++j) {
      for (int i = 0; i < a.n; ++i)
        if (a.at(i, j) != 0.0) idx.push_back(i);
      ptr.push_back(static_cast<int>(idx.size()));
    }
    d.assign(idx.size(), 0.0);
    set(a);
    h.matinfo = POINT | HSM_SYMMETRIC | HSM_TRIANGULAR;
    h.m = h.n = a.n;
    h.nnz = static_cast<int>(idx.size());
    h.ptr = ptr.data();
    h.idx = idx.data();
    h.d = d.data();
  }
  void set(const Dense& a) {
    for (int j = 0; j < a.n; ++j)
      for (int k = ptr[j]; k < ptr[j + 1]; ++k) d[k] = idx[k] <= j ? a.at(idx[k], j) : 1e3 + k;
  }
};

// Symmetric pattern builder; values come later.
struct Pattern {
  int n;
  std::vector<char> on;
  explicit Pattern(int n_) : n(n_), on(static_cast<std::size_t>(n_) * n_, 0) {
    for (int i = 0; i < n; ++i) link(i, i);
  }
  void link(int i, int j) { on[i + static_cast<std::size_t>(j) * n] = on[j + static_cast<std::size_t>(i) * n] = 1; }
  void unlink(int i, int j) { on[i + static_cast<std::size_t>(j) * n] = on[j + static_cast<std::size_t>(i) * n] = 0; }
  void clique(int first, int size) {
    for (int i = first; i < first + size; ++i)
      for (int j = first; j < first + size; ++j) link(i, j);
  }
  void border() {
    for (int i = 0; i < n; ++i) link(i, n - 1);
  }
};

// Random values on the pattern, diagonally dominant: well conditioned.
Dense spd_on(const Pattern& p, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(p.n, p.n);
  for (int j = 0; j < p.n; ++j)
    for (int i = j + 1; i < p.n; ++i)
      if (p.on[i + static_cast<std::size_t>(j) * p.n]) a.at(i, j) = a.at(j, i) = u(rng);
  for (int i = 0; i < p.n; ++i) {
    double s = 1.0 + 0.5 * (u(rng) + 1.0);
    for (int j = 0; j < p.n; ++j)
      if (j != i) s += std::fabs(a.at(i, j));
    a.at(i, i) = s;
  }
  return a;
}

Pattern diagonal(std::mt19937&) { return Pattern(7); }

Pattern tridiagonal(std::mt19937&) {
  Pattern p(12);
  for (int i = 0; i + 1 < p.n; ++i) p.link(i, i + 1);
  return p;
}

Pattern arrowhead(std::mt19937&) {
  Pattern p(30);
  p.border();
  return p;
}

// Groups of the first level (dense blocks of 1..4) inside groups of the
// second (a dense block of 1..2 coupled to all its first-level groups), and
// the border, in an order without fill.
Pattern nested(std::mt19937& rng) {
  std::uniform_int_distribution<int> size1(1, 4), size2(1, 2), count(2, 4);
  std::vector<std::vector<int>> layout;  // per second-level group: its first-level sizes, then its own size
  int n = 1;
  for (int g = 0; g < 4; ++g) {
    std::vector<int> sizes;
    for (int c = count(rng); c > 0; --c) sizes.push_back(size1(rng));
    sizes.push_back(size2(rng));
    n += std::accumulate(sizes.begin(), sizes.end(), 0);
    layout.push_back(sizes);
  }
  Pattern p(n);
  int at = 0;
  for (const std::vector<int>& sizes : layout) {
    const int own = sizes.back();
    int first_own = at;
    for (std::size_t c = 0; c + 1 < sizes.size(); ++c) first_own += sizes[c];
    for (std::size_t c = 0; c + 1 < sizes.size(); ++c) {
      p.clique(at, sizes[c]);
      for (int i = at; i < at + sizes[c]; ++i)
        for (int j = first_own; j < first_own + own; ++j) p.link(i, j);
      at += sizes[c];
    }
    p.clique(at, own);
    at += own;
  }
  p.border();
  return p;
}

// g1 variables of a first kind, each coupled to `links` random variables of
// a second kind (g2 of them), and the border: fill makes the second kind dense.
Pattern crossed(std::mt19937& rng, int g1, int g2, int links) {
  Pattern p(g1 + g2 + 1);
  std::uniform_int_distribution<int> pick(0, g2 - 1);
  for (int i = 0; i < g1; ++i)
    for (int l = 0; l < links; ++l) p.link(i, g1 + pick(rng));
  p.border();
  return p;
}
Pattern crossed_small(std::mt19937& rng) { return crossed(rng, 20, 10, 3); }
Pattern crossed_large(std::mt19937& rng) { return crossed(rng, 80, 40, 10); }

// Dense blocks of 10 in a chain, each coupled to the next by a few entries:
// supernodes wide enough for the BLAS kernels, with rows below them.
Pattern block_chain(std::mt19937& rng) {
  Pattern p(41);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int b = 0; b < 4; ++b) {
    p.clique(10 * b, 10);
    if (b < 3)
      for (int l = 0; l < 4; ++l) p.link(10 * b + pick(rng), 10 * (b + 1) + pick(rng));
  }
  p.border();
  return p;
}

Pattern dense(std::mt19937&) {
  Pattern p(12);
  p.clique(0, 12);
  return p;
}

Pattern single(std::mt19937&) { return Pattern(1); }

// Dense blocks of every order from 2 to 17 and one of 20, each tied to the
// border by one entry: under the natural order a supernode of each of those
// orders with the border row below it (the last block takes in the border).
Pattern blocks(std::mt19937& rng) {
  std::vector<int> sizes;
  for (int k = 2; k <= 17; ++k) sizes.push_back(k);
  sizes.push_back(20);
  Pattern p(std::accumulate(sizes.begin(), sizes.end(), 1));
  int at = 0;
  for (int k : sizes) {
    p.clique(at, k);
    p.link(at + std::uniform_int_distribution<int>(0, k - 1)(rng), p.n - 1);
    at += k;
  }
  return p;
}

struct Case {
  const char* name;
  Pattern (*make)(std::mt19937&);
};

const Case kCases[] = {{"diagonal", diagonal},         {"tridiagonal", tridiagonal},
                       {"arrowhead", arrowhead},       {"nested", nested},
                       {"crossed", crossed_small},     {"crossed large", crossed_large},
                       {"block chain", block_chain},   {"dense", dense},
                       {"n = 1", single},              {"blocks", blocks}};

std::vector<int> random_order(int n, std::mt19937& rng) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Every stored entry of H against the reference inverse, relative to its
// largest entry.
::testing::AssertionResult inverse_on_pattern(const Point& H, const Dense& inv, double tol) {
  double scale = 0.0;
  for (double v : inv.v) scale = std::max(scale, std::fabs(v));
  for (int j = 0; j < H.h.n; ++j)
    for (int k = H.ptr[j]; k < H.ptr[j + 1]; ++k) {
      const int i = H.idx[k];
      if (!(std::fabs(H.d[k] - inv.at(i, j)) <= tol * scale))
        return ::testing::AssertionFailure()
               << "entry (" << i << ", " << j << "): " << H.d[k] << " vs " << inv.at(i, j);
    }
  return ::testing::AssertionSuccess();
}

double dense_log_det_spd(const Dense& a) {
  const Dense U = zt::dense_chol_upper(a);
  EXPECT_EQ(U.n, a.n);
  double s = 0.0;
  for (int i = 0; i < U.n; ++i) s += 2.0 * std::log(U.at(i, i));
  return s;
}

// Entries of the factor as stored, explicit zeros included.
long factor_entries(const ruk_spchol* S) {
  long e = 0;
  for (int s = 0; s < S->nsuper; ++s) {
    const long ncol = S->super[s + 1] - S->super[s], nrow = S->rowptr[s + 1] - S->rowptr[s];
    e += ncol * nrow - ncol * (ncol - 1) / 2;
  }
  return e;
}

}  // namespace

TEST(RukSpchol, InverseOnThePatternAndLogDetMatchDense) {
  unsigned seed = 100;
  for (const Case& c : kCases) {
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(variant));
      std::mt19937 rng(++seed);
      const Pattern p = c.make(rng);
      // Variant 0: the natural order; 1, 2: random orders; 3: the reverse.
      std::vector<int> order(static_cast<std::size_t>(p.n));
      std::iota(order.begin(), order.end(), 0);
      if (variant == 1 || variant == 2) order = random_order(p.n, rng);
      if (variant == 3) std::reverse(order.begin(), order.end());
      Dense a = spd_on(p, rng);
      Point F(a), H(a);
      ruk_spchol* S = ruk_spchol_new(&F.h, variant == 0 ? nullptr : order.data());
      ASSERT_NE(S, nullptr);
      for (int round = 0; round < 2; ++round) {
        if (round == 1) {  // new values on the same pattern, no new analysis
          a = spd_on(p, rng);
          F.set(a);
        }
        std::fill(H.d.begin(), H.d.end(), 7.0);
        ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
        const double log_det = dense_log_det_spd(a);
        EXPECT_NEAR(ruk_spchol_log_det(S), log_det, 1e-12 * std::max(1.0, std::fabs(log_det)));
        ASSERT_EQ(ruk_spchol_inverse(S, &H.h), 0);
        EXPECT_TRUE(inverse_on_pattern(H, zt::dense_inverse(a), 1e-12));
      }
      S = ruk_spchol_free(S);
      EXPECT_EQ(S, nullptr);
    }
  }
}

// Supernode orders, each with whether rows lie below it.
std::vector<std::pair<int, bool>> block_supernodes(const ruk_spchol* S) {
  std::vector<std::pair<int, bool>> out;
  for (int s = 0; s < S->nsuper; ++s) {
    const int ncol = S->super[s + 1] - S->super[s];
    out.emplace_back(ncol, S->rowptr[s + 1] - S->rowptr[s] > ncol);
  }
  return out;
}

TEST(RukSpchol, TheWideKernelsAreReached) {
  // The block chain's first supernodes are wide and have rows below them, so
  // the table above runs the BLAS branches as well as the loops.
  std::mt19937 rng(7);
  const Pattern p = block_chain(rng);
  Point F(spd_on(p, rng));
  ruk_spchol* S = ruk_spchol_new(&F.h, nullptr);
  ASSERT_NE(S, nullptr);
  int wide_with_rows_below = 0;
  for (const auto& [ncol, rows_below] : block_supernodes(S)) wide_with_rows_below += ncol >= 8 && rows_below;
  EXPECT_GE(wide_with_rows_below, 2);
  ruk_spchol_free(S);
}

TEST(RukSpchol, BlocksReachEveryDiagonalOrder) {
  // The diagonal blocks of orders 2..16 take the dense loops, 17 and above
  // LAPACK; the table above runs them all, with rows below and without.
  std::mt19937 rng(13);
  const Pattern p = blocks(rng);
  Point F(spd_on(p, rng));
  ruk_spchol* S = ruk_spchol_new(&F.h, nullptr);
  ASSERT_NE(S, nullptr);
  std::vector<std::pair<int, bool>> expected;
  for (int k = 2; k <= 17; ++k) expected.emplace_back(k, true);
  expected.emplace_back(21, false);
  EXPECT_EQ(block_supernodes(S), expected);
  ruk_spchol_free(S);
}

TEST(RukSpchol, NotPositiveInsideSupernodesOfEachKind) {
  // A negative pivot, a NaN on the diagonal and one off it, at the first,
  // a middle and the last column of supernodes of the loops (2, 7), of the
  // small dense blocks (8, 12, 16) and of LAPACK (17, 21).
  std::mt19937 rng(14);
  const Pattern p = blocks(rng);
  const Dense good = spd_on(p, rng);
  Point F(good), H(good);
  ruk_spchol* S = ruk_spchol_new(&F.h, nullptr);
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
  const double log_det = ruk_spchol_log_det(S);
  const Dense inv = zt::dense_inverse(good);
  int tried = 0;
  for (int s = 0; s < S->nsuper; ++s) {
    const int f = S->super[s], ncol = S->super[s + 1] - f;
    if (ncol != 2 && ncol != 7 && ncol != 8 && ncol != 12 && ncol != 16 && ncol != 17 && ncol != 21) continue;
    for (int c : {0, ncol / 2, ncol - 1}) {
      for (int bad = 0; bad < 3; ++bad) {
        SCOPED_TRACE("order " + std::to_string(ncol) + ", column " + std::to_string(c) + ", bad " +
                     std::to_string(bad));
        const int v = S->perm[f + c];
        int w = -1;  // another column of the supernode coupled to v
        for (int k = 0; k < ncol && w < 0; ++k)
          if (k != c && good.at(v, S->perm[f + k]) != 0.0) w = S->perm[f + k];
        ASSERT_GE(w, 0);
        Dense a = good;
        if (bad == 0) a.at(v, v) = -0.5 * a.at(v, v);
        if (bad == 1) a.at(v, v) = std::nan("");
        if (bad == 2) a.at(v, w) = a.at(w, v) = std::nan("");
        F.set(a);
        EXPECT_EQ(ruk_spchol_factor(S, &F.h), RUK_SPCHOL_NOT_POSITIVE);
        EXPECT_EQ(ruk_spchol_log_det(S), log_det);
        F.set(good);
        ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
        ASSERT_EQ(ruk_spchol_inverse(S, &H.h), 0);
        EXPECT_TRUE(inverse_on_pattern(H, inv, 1e-12));
        ++tried;
      }
    }
  }
  EXPECT_EQ(tried, 7 * 3 * 3);
  ruk_spchol_free(S);
}

TEST(RukSpchol, FillFreeOrderStoresNoExtraEntries) {
  std::mt19937 rng(8);
  const Pattern p = nested(rng);
  Point F(spd_on(p, rng));
  ruk_spchol* S = ruk_spchol_new(&F.h, nullptr);
  ASSERT_NE(S, nullptr);
  long lower = 0;
  for (char on : p.on) lower += on;
  lower = (lower + p.n) / 2;
  EXPECT_EQ(factor_entries(S), lower);
  ruk_spchol_free(S);
}

// The work estimate orders an arrowhead as fill does: hub last costs a
// column per variable, hub first fills everything; a dense matrix is one
// supernode of n columns and n rows.
TEST(RukSpchol, WorkFollowsTheFill) {
  std::mt19937 rng(10);
  const Pattern p = arrowhead(rng);  // the border (hub) is the last variable
  Point F(spd_on(p, rng));
  std::vector<int> hub_first(p.n);
  hub_first[0] = p.n - 1;
  for (int k = 1; k < p.n; ++k) hub_first[k] = k - 1;
  ruk_spchol* last = ruk_spchol_new(&F.h, nullptr);
  ruk_spchol* first = ruk_spchol_new(&F.h, hub_first.data());
  ASSERT_NE(last, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_LT(ruk_spchol_work(last), 5.0 * p.n);
  EXPECT_DOUBLE_EQ(ruk_spchol_work(first), static_cast<double>(p.n) * p.n * p.n);
  ruk_spchol_free(last);
  ruk_spchol_free(first);
}

TEST(RukSpchol, PartOfThePatternIsWrittenAlone) {
  std::mt19937 rng(9);
  const Pattern p = crossed_small(rng);
  const Dense a = spd_on(p, rng);
  Point F(a);
  // The upper triangle with the diagonal, and the last column only.
  Dense upper = a, last(p.n, p.n);
  for (int j = 0; j < p.n; ++j)
    for (int i = j + 1; i < p.n; ++i) upper.at(i, j) = 0.0;
  for (int i = 0; i < p.n; ++i) last.at(i, p.n - 1) = a.at(i, p.n - 1);
  const Dense inv = zt::dense_inverse(a);
  ruk_spchol* S = ruk_spchol_new(&F.h, random_order(p.n, rng).data());
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
  for (const Dense* part : {&upper, &last}) {
    Point H(*part);
    ASSERT_EQ(ruk_spchol_inverse(S, &H.h), 0);
    EXPECT_TRUE(inverse_on_pattern(H, inv, 1e-12));
  }
  ruk_spchol_free(S);
}

TEST(RukSpchol, NotPositiveThenAGoodFactorisation) {
  // A negative pivot, a NaN off the diagonal and on it, in a tiny supernode
  // (the panel loops) and in the dense one of order 12 (the dense block's loops).
  const Case* where[] = {&kCases[3], &kCases[7]};
  unsigned seed = 200;
  for (const Case* c : where) {
    for (int bad = 0; bad < 3; ++bad) {
      SCOPED_TRACE(std::string(c->name) + ", bad " + std::to_string(bad));
      std::mt19937 rng(++seed);
      const Pattern p = c->make(rng);
      const Dense good = spd_on(p, rng);
      Dense a = good;
      const int i = p.n / 2;
      if (bad == 0) a.at(i, i) = -0.5 * a.at(i, i);
      if (bad == 1) a.at(i, p.n - 1) = a.at(p.n - 1, i) = std::nan("");
      if (bad == 2) a.at(i, i) = std::nan("");
      Point F(good), H(good);
      ruk_spchol* S = ruk_spchol_new(&F.h, random_order(p.n, rng).data());
      ASSERT_NE(S, nullptr);
      EXPECT_TRUE(std::isnan(ruk_spchol_log_det(S)));
      ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
      const double log_det = ruk_spchol_log_det(S);
      F.set(a);
      EXPECT_EQ(ruk_spchol_factor(S, &F.h), RUK_SPCHOL_NOT_POSITIVE);
      EXPECT_EQ(ruk_spchol_log_det(S), log_det);  // the last successful one
      {
        zt::StdoutCapture out;
        EXPECT_EQ(ruk_spchol_inverse(S, &H.h), RUK_ERROR);
        EXPECT_TRUE(zt::reports_check(out.take(), "a successful ruk_spchol_factor", "ruk_spchol.cpp"));
      }
      F.set(good);
      ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
      ASSERT_EQ(ruk_spchol_inverse(S, &H.h), 0);
      EXPECT_TRUE(inverse_on_pattern(H, zt::dense_inverse(good), 1e-12));
      ruk_spchol_free(S);
    }
  }
}

TEST(RukSpchol, EmptyMatrix) {
  Point F(Dense(0, 0));
  ruk_spchol* S = ruk_spchol_new(&F.h, nullptr);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(ruk_spchol_factor(S, &F.h), 0);
  EXPECT_EQ(ruk_spchol_log_det(S), 0.0);
  EXPECT_EQ(ruk_spchol_inverse(S, &F.h), 0);
  ruk_spchol_free(S);
}

TEST(RukSpchol, Refusals) {
  std::mt19937 rng(10);
  const Pattern p = nested(rng);
  const Dense a = spd_on(p, rng);
  Point F(a);
  std::vector<int> order(static_cast<std::size_t>(p.n));
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> twice = order, outside = order;
  twice[3] = twice[4];
  outside[0] = p.n;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_spchol_new(&F.h, twice.data()), nullptr);
    EXPECT_EQ(ruk_spchol_new(&F.h, outside.data()), nullptr);
    EXPECT_EQ(ruk_spchol_new(nullptr, nullptr), nullptr);
    const std::string refused = out.take();
    const std::regex order_check("Precondition failed: order is a permutation of 0..n-1, file ruk_spchol.cpp");
    EXPECT_EQ(std::distance(std::sregex_iterator(refused.begin(), refused.end(), order_check), std::sregex_iterator()),
              2)
        << refused;
    EXPECT_TRUE(zt::reports_check(refused, "F != NULL", "ruk_spchol.cpp"));
  }

  // A matrix of another pattern with as many entries, an inverse pattern
  // outside the matrix's.
  ruk_spchol* S = ruk_spchol_new(&F.h, order.data());
  ASSERT_NE(S, nullptr);
  Pattern q = p;
  q.link(0, p.n - 2);  // the first group and the last second-level block
  q.unlink(0, p.n - 1);
  Point G(spd_on(q, rng));
  ASSERT_EQ(G.h.nnz, F.h.nnz);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_spchol_factor(S, &G.h), RUK_DIM_MISMATCH);
  ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
  EXPECT_EQ(ruk_spchol_inverse(S, &G.h), RUK_ERROR);
  const std::string mismatch = out.take();
  EXPECT_TRUE(zt::reports_check(mismatch, "F has the pattern given to ruk_spchol_new", "ruk_spchol.cpp"));
  EXPECT_TRUE(zt::reports_check(mismatch, "H's pattern within the pattern given to ruk_spchol_new", "ruk_spchol.cpp"));
  ruk_spchol_free(S);
}

TEST(RukSpchol, AllocationFailuresInTheAnalysisLeakNothing) {
  std::mt19937 rng(11);
  for (Pattern (*make)(std::mt19937&) : {nested, block_chain}) {
    const Pattern p = make(rng);
    Point F(spd_on(p, rng));
    const std::vector<int> order = random_order(p.n, rng);
    const int failures = zt::check_allocation_failures([&] { return ruk_spchol_new(&F.h, order.data()); },
                                                       [](ruk_spchol* S) { EXPECT_EQ(S, nullptr); },
                                                       [](ruk_spchol* S) { ruk_spchol_free(S); });
    EXPECT_GT(failures, 10);
  }
}

TEST(RukSpchol, OrderFromPositions) {
  const std::vector<int> pos1 = {3, 1, 4, 2};
  std::vector<int> order(4);
  ASSERT_EQ(ruk_spchol_order_from_positions(pos1.data(), 4, order.data()), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2}));
  zt::StdoutCapture out;
  const std::vector<int> twice = {3, 1, 3, 2}, outside = {0, 1, 4, 2};
  EXPECT_EQ(ruk_spchol_order_from_positions(twice.data(), 4, order.data()), RUK_ERROR);
  EXPECT_EQ(ruk_spchol_order_from_positions(outside.data(), 4, order.data()), RUK_ERROR);
  EXPECT_TRUE(zt::reports_check(out.take(), "positions are a permutation of 1..n", "ruk_spchol.cpp"));
}

TEST(RukSpchol, SameEntriesAsTheSparseSolverUnderItsOrdering) {
  // One level of groups (dense blocks of 1..4) and the border, put first so
  // that reading the solver's permutation the wrong way round would show.
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> size(1, 4);
  std::vector<int> sizes;
  int n = 1;
  while (n < 60) {
    sizes.push_back(size(rng));
    n += sizes.back();
  }
  Pattern p(n);
  for (int at = 1, g = 0; g < static_cast<int>(sizes.size()); at += sizes[g++]) p.clique(at, sizes[g]);
  for (int i = 0; i < n; ++i) p.link(0, i);
  const Dense a = spd_on(p, rng);
  Point F(a), H(a), Hm(a);
  ruk_psmx_get_half(&F.h, LOWER);

  zt::StdoutCapture out;
  zt::StderrCapture err;
  DMUMPS_STRUC_C* M = ruk_mumps_new(&F.h);
  ASSERT_NE(M, nullptr);
  ASSERT_EQ(ruk_mumps_analyse(M), 0);
  ASSERT_EQ(ruk_mumps_factor(M), 0);
  ASSERT_EQ(ruk_mumps_set_sparse_rhs(M, &Hm.h, 1), 0);
  ASSERT_EQ(ruk_mumps_solve_sparse(M, &F.h, &Hm.h), 0);
  const double mumps_log_det = std::log(M->rinfog[11]) + M->infog[33] * std::log(2.0);

  // sym_perm[i] is variable i's 1-based place in the pivot order: the border
  // goes last, and that order makes no fill.
  EXPECT_EQ(M->sym_perm[0], n);
  std::vector<int> order(static_cast<std::size_t>(n)), wrong(static_cast<std::size_t>(n));
  ASSERT_EQ(ruk_spchol_order_from_positions(M->sym_perm, n, order.data()), 0);
  for (int k = 0; k < n; ++k) wrong[k] = M->sym_perm[k] - 1;
  ruk_spchol* S = ruk_spchol_new(&F.h, order.data());
  ruk_spchol* W = ruk_spchol_new(&F.h, wrong.data());
  ASSERT_NE(S, nullptr);
  ASSERT_NE(W, nullptr);
  long lower = 0;
  for (char on : p.on) lower += on;
  lower = (lower + n) / 2;
  EXPECT_EQ(factor_entries(S), lower);
  EXPECT_GT(factor_entries(W), lower);

  ASSERT_EQ(ruk_spchol_factor(S, &F.h), 0);
  ASSERT_EQ(ruk_spchol_inverse(S, &H.h), 0);
  EXPECT_NEAR(ruk_spchol_log_det(S), mumps_log_det, 1e-12 * std::fabs(mumps_log_det));
  double scale = 0.0;
  for (double v : Hm.d) scale = std::max(scale, std::fabs(v));
  for (std::size_t k = 0; k < H.d.size(); ++k) EXPECT_NEAR(H.d[k], Hm.d[k], 1e-12 * scale);
  ruk_spchol_free(S);
  ruk_spchol_free(W);
  ruk_mumps_free(M);
  EXPECT_EQ(err.take(), "");
}
