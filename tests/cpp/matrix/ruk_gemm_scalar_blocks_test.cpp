// Products of the shapes a large model's unit level gives (a diagonal, units
// loading on one cluster each, clusters in super-clusters, columns of unit
// values) with enough units for the kernels' flat lists of 1 x 1 blocks,
// against the dense product: all blocks 1 x 1, with one larger cluster or
// unit, where the lists give way to the block-by-block products, and with
// units of several extents, whose products recur by shape. The clean/written
// rule is checked on C.
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "ruk_scratch.h"
#include "support/alloc_failures.h"
#include "support/hsmx_product_support.h"
#include "support/support.h"

namespace {

using zt::BlockElem;
using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

constexpr int kUnits = 150, kClusters = 70, kSupers = 9;

// Units in clusters: the cluster of each unit (unit 7 in none; unit 5 in a
// second one when twice is set) and the extents of both. With items, units
// have 1 to 4 rows (a factor model's items, some missing), mostly 4, in runs
// of one extent and alternating ones, and clusters have 5 and a few 2.
struct Layout {
  std::vector<int> cluster, usize, gsize;
  int second = -1;
  Layout(std::mt19937& rng, int big_unit, int big_cluster, bool twice = false, bool items = false)
      : cluster(kUnits), usize(kUnits, 1), gsize(kClusters, 1) {
    std::uniform_int_distribution<int> g(0, kClusters - 1);
    for (int& c : cluster) c = g(rng);
    cluster[7] = -1;
    if (big_unit >= 0) usize[big_unit] = 2;
    if (big_cluster >= 0) gsize[big_cluster] = 2;
    if (twice) second = (cluster[5] + 1) % kClusters;
    if (items) {
      const int cycle[] = {4, 4, 4, 3, 4, 3, 4, 2, 4, 4, 1, 3, 2, 4};
      for (int k = 0; k < kUnits; ++k) usize[k] = cycle[k % 14];
      for (int c = 0; c < kClusters; ++c) gsize[c] = c % 9 == 4 ? 2 : 5;
    }
  }
};

std::vector<Dims> extents(const std::vector<int>& sizes) {
  std::vector<Dims> ds(sizes.size());
  for (std::size_t t = 0; t < sizes.size(); ++t) ds[t].size = sizes[t];
  return ds;
}

// A BLOCK matrix with the given elements, sorted here by column; values are
// multiples of 1/8, so that every product and sum of a few is exact. Every
// third block is clean and holds 99, which no product may read.
HsmxPtr blocks(std::mt19937& rng, const std::vector<int>& rows, const std::vector<int>& cols,
               std::vector<std::pair<int, int>> at, bool some_clean = false) {
  std::stable_sort(at.begin(), at.end(), [](auto x, auto y) { return x.second < y.second; });
  std::uniform_int_distribution<int> u(-64, 64);
  std::vector<BlockElem> els;
  for (auto [i, j] : at) {
    BlockElem e{i, j, rows[i], cols[j], {}};
    e.written = !some_clean || els.size() % 3 != 0;
    for (int t = 0; t < rows[i] * cols[j]; ++t) e.v.push_back(e.written ? u(rng) / 8.0 : 99.0);
    els.push_back(e);
  }
  return zt::bsmx_of(static_cast<int>(rows.size()), static_cast<int>(cols.size()), els);
}

// The dense matrix with clean blocks read as zero.
Dense dense(const hsmx* A, const std::vector<int>& rows, const std::vector<int>& cols) {
  HsmxPtr Z(ruk_hsmx_copy(A));
  for (int k = 0; k < Z->nnz; ++k)
    if (IS_ELEMENT_CLEAN(A->dd[k]->matinfo)) std::fill(Z->dd[k]->d, Z->dd[k]->d + Z->dd[k]->m * Z->dd[k]->n, 0.0);
  return zt::to_dense(Z.get(), extents(rows), extents(cols));
}

// Clusters in super-clusters (a three-level design): cluster c in c % kSupers.
struct Patterns {
  std::vector<std::pair<int, int>> diag, loadings, ucol, gcol, gdiag, supers, usupers;
  explicit Patterns(const Layout& l) {
    std::set<std::pair<int, int>> us;  // by column, then row
    for (int c = 0; c < kClusters; ++c) supers.push_back({c % kSupers, c});
    for (int k = 0; k < kUnits; ++k) {
      if (l.cluster[k] >= 0) us.insert({l.cluster[k] % kSupers, k});
      if (k == 5 && l.second >= 0) us.insert({l.second % kSupers, k});
      if (k % 13 == 0) us.insert({(k / 13) % kSupers, k});  // some no product reaches
    }
    for (auto [h, k] : us) usupers.push_back({k, h});
    for (int k = 0; k < kUnits; ++k) {
      diag.push_back({k, k});
      ucol.push_back({k, 0});
      if (l.cluster[k] >= 0) loadings.push_back({k, l.cluster[k]});
      if (k == 5 && l.second >= 0) loadings.push_back({k, l.second});
    }
    for (int c = 0; c < kClusters; ++c) {
      gcol.push_back({c, 0});
      gdiag.push_back({c, c});
    }
    if (l.second >= 0) {  // the two clusters of unit 5 meet in loadings' times loadings
      gdiag.push_back({l.cluster[5], l.second});
      gdiag.push_back({l.second, l.cluster[5]});
      std::sort(gdiag.begin(), gdiag.end(), [](auto x, auto y) {
        return std::make_pair(x.second, x.first) < std::make_pair(y.second, y.first);
      });
    }
  }
};

// After C := alpha op(A) op(B) + beta C (masked to C's pattern when masked):
// C's values are the dense product's, a block is written where it was or
// where some product reached it, clean otherwise.
void expect_product(const hsmx* A, const hsmx* B, hsmx* C, const std::vector<int>& ar, const std::vector<int>& ac,
                    const std::vector<int>& br, const std::vector<int>& bc, const std::vector<int>& cr,
                    const std::vector<int>& cc, int ta, int tb, double alpha, double beta, bool masked) {
  const Dense da = dense(A, ar, ac), db = dense(B, br, bc), dc = dense(C, cr, cc);
  Dense want = zt::naive_gemm(da, db, dc, ta, tb, alpha, beta);
  if (masked) want = zt::masked(want, zt::pattern_mask(C, extents(cr), extents(cc)));
  // which blocks of C some product reaches: the product of the patterns
  HsmxPtr Ao(ruk_hsmx_copy(A)), Bo(ruk_hsmx_copy(B)), Co(ruk_hsmx_copy(C));
  zt::fill_values(Ao.get(), 1.0);
  zt::fill_values(Bo.get(), 1.0);
  zt::fill_values(Co.get(), 0.0);
  const Dense reach = zt::naive_gemm(zt::to_dense(Ao.get(), extents(ar), extents(ac)),
                                     zt::to_dense(Bo.get(), extents(br), extents(bc)),
                                     zt::to_dense(Co.get(), extents(cr), extents(cc)), ta, tb, 1.0, 0.0);
  std::vector<bool> written(C->nnz);
  for (int p = 0; p < C->nnz; ++p) written[p] = !IS_ELEMENT_CLEAN(C->dd[p]->matinfo);
  const int rc = masked ? ruk_hsmx_gemm_numeric_masked_2(A, B, C, ta, tb, alpha, beta)
                        : ruk_hsmx_gemm_numeric(A, B, C, ta, tb, alpha, beta);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(zt::dense_near(dense(C, cr, cc), want));
  std::vector<int> row0(cr.size() + 1), col0(cc.size() + 1);
  for (std::size_t i = 0; i < cr.size(); ++i) row0[i + 1] = row0[i] + cr[i];
  for (std::size_t j = 0; j < cc.size(); ++j) col0[j + 1] = col0[j] + cc[j];
  for (int j = 0; j < C->n; ++j)
    for (int p = C->ptr[j]; p < C->ptr[j + 1]; ++p) {
      const int i = C->idx[p];
      const bool reached = reach.v[row0[i] + static_cast<std::size_t>(col0[j]) * reach.m] != 0.0;
      const bool was = written[p] && !(beta == 0.0);
      EXPECT_EQ(!IS_ELEMENT_CLEAN(C->dd[p]->matinfo), was || reached) << "block " << i << "," << j;
    }
}

TEST(GemmScalarBlocks, UnitLevelProductsMatchTheDenseProduct) {
  struct Variant {
    int big_unit, big_cluster;
    bool twice, items;
    const char* what;
  };
  const Variant variants[] = {{-1, -1, false, false, "all blocks 1 x 1"},
                              {-1, 3, false, false, "a cluster of extent 2"},
                              {11, -1, false, false, "a unit of extent 2"},
                              {-1, -1, true, false, "a unit in two clusters"},
                              {-1, -1, true, true, "units of 1 to 4 items in clusters of 5 and 2"}};
  std::mt19937 rng(2024);
  for (const Variant& v : variants) {
    const Layout l(rng, v.big_unit, v.big_cluster, v.twice, v.items);
    const Patterns pt(l);
    const std::vector<int>& U = l.usize;
    const std::vector<int>& G = l.gsize;
    const std::vector<int> one = {1};
    for (double alpha : {1.0, -0.37})
      for (double beta : {0.0, 1.0, 2.5}) {
        SCOPED_TRACE(std::string(v.what) + ", alpha " + std::to_string(alpha) + ", beta " + std::to_string(beta));
        const std::vector<int> H(kSupers, 1);
        HsmxPtr S = blocks(rng, H, G, pt.supers);
        HsmxPtr Ti = blocks(rng, U, U, pt.diag), Lam = blocks(rng, U, G, pt.loadings), r = blocks(rng, U, one, pt.ucol),
                bbar = blocks(rng, G, one, pt.gcol), Lt(ruk_hsmx_transpose_sharing(Lam.get()));
        ASSERT_NE(Lt, nullptr);
        // operands with their extents, the transpose codes, C's extents and
        // pattern, and whether the product is the masked second form
        struct Operand {
          const hsmx* A;
          const std::vector<int>& rows;
          const std::vector<int>& cols;
        };
        struct Case {
          const char* what;
          Operand a, b;
          int ta, tb;
          const std::vector<int>& crows;
          const std::vector<int>& ccols;
          const std::vector<std::pair<int, int>>& cpattern;
          bool masked;
        };
        const Case cases[] = {
            {"diagonal times loadings", {Ti.get(), U, U}, {Lam.get(), U, G}, 0, 0, U, G, pt.loadings, false},
            {"loadings' times loadings, on a diagonal (and the two clusters of a unit in two)",
             {Lam.get(), U, G},
             {Lam.get(), U, G},
             1,
             0,
             G,
             G,
             pt.gdiag,
             false},
            {"transpose sharing the loadings' blocks, times a unit column", {Lt.get(), G, U}, {r.get(), U, one}, 0, 0,
             G, one, pt.gcol, false},
            {"loadings' times a unit column", {Lam.get(), U, G}, {r.get(), U, one}, 1, 0, G, one, pt.gcol, false},
            {"loadings times a cluster column", {Lam.get(), U, G}, {bbar.get(), G, one}, 0, 0, U, one, pt.ucol, false},
            {"unit column times cluster column', on the loadings", {r.get(), U, one}, {bbar.get(), G, one}, 0, 1, U, G,
             pt.loadings, true},
            {"loadings times loadings', on the diagonal", {Lam.get(), U, G}, {Lam.get(), U, G}, 0, 1, U, U, pt.diag,
             true},
            {"loadings times super-clusters', on units by super-cluster", {Lam.get(), U, G}, {S.get(), H, G}, 0, 1, U,
             H, pt.usupers, true},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.what);
          HsmxPtr C = blocks(rng, c.crows, c.ccols, c.cpattern, true);
          expect_product(c.a.A, c.b.A, C.get(), c.a.rows, c.a.cols, c.b.rows, c.b.cols, c.crows, c.ccols, c.ta, c.tb,
                         alpha, beta, c.masked);
        }
      }
  }
}

// Every allocation of the flat lists fails in turn: the product reports it
// and frees what it made.
TEST(GemmScalarBlocks, AllocationFailuresAreReported) {
  std::mt19937 rng(77);
  const Layout l(rng, -1, -1);
  const Patterns pt(l);
  const std::vector<int> one = {1};
  HsmxPtr Ti = blocks(rng, l.usize, l.usize, pt.diag), Lam = blocks(rng, l.usize, l.gsize, pt.loadings),
          r = blocks(rng, l.usize, one, pt.ucol), bbar = blocks(rng, l.gsize, one, pt.gcol);
  HsmxPtr G = blocks(rng, l.usize, l.gsize, pt.loadings), R = blocks(rng, l.usize, one, pt.ucol),
          D = blocks(rng, l.usize, l.gsize, pt.loadings);
  const std::vector<int> H(kSupers, 1);
  HsmxPtr S = blocks(rng, H, l.gsize, pt.supers), US = blocks(rng, l.usize, H, pt.usupers);
  struct Case {
    std::function<int()> run;
    const char* what;
  };
  const Case cases[] = {
      {[&] { return ruk_hsmx_gemm_numeric(Ti.get(), Lam.get(), G.get(), 0, 0, 1.0, 0.0); }, "diagonal first"},
      {[&] { return ruk_hsmx_gemm_numeric(Lam.get(), bbar.get(), R.get(), 0, 0, 1.0, 1.0); }, "unit column target"},
      {[&] { return ruk_hsmx_gemm_numeric(Lam.get(), r.get(), bbar.get(), 1, 0, 1.0, 0.0); }, "rows of the first"},
      {[&] { return ruk_hsmx_gemm_numeric_masked_2(r.get(), bbar.get(), D.get(), 0, 1, 1.0, 0.0); }, "merge of runs"},
      {[&] { return ruk_hsmx_gemm_numeric_masked_2(Lam.get(), S.get(), US.get(), 0, 1, 1.0, 0.0); },
       "one block a row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int tried = zt::for_each_allocation_failure(
        [&] {
          zt::StdoutCapture quiet;
          ruk_scratch_release();  // the kept work lists would spare their allocations
          return c.run();
        },
        [](int code) { EXPECT_NE(code, 0); });
    EXPECT_GT(tried, 1);
  }
}

}  // namespace
