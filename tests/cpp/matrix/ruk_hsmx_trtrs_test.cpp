// Hierarchical triangular solves against dense residuals of the expanded
// operands and brute-force reaches: fill, identity diagonal elements of
// I - B, the repeat solve into a kept pattern, refusals, allocation failures
// and the memory of a block-diagonal solve over many units.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header is not always installed).
extern "C" {
// The malloc hook receives each allocation's size and the free hook only the pointer. The result
// is used as a flag: nonzero means the hooks are in place.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
// The free hook has only a pointer, so the block's size is looked up here to subtract it from the
// running total.
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

#include "ruk_all.h"
#include "support/alloc_failures.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_support.h"
#include "support/hsmx_triangular.h"
#include "support/hsmx_values.h"
#include "support/support.h"

namespace {

using zt::Cell;
using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;

// The source name that every expected error report must carry; reports_check looks for it next to
// the failed expression.
const char* const kFile = "ruk_hsmx_trtrs.cpp";

// 1.0 at every element position A stores (its own level only).
Dense top_pattern(const hsmx* A) {
  // Only A's own ptr/idx are read, so the contents of nested elements play no part. Two results
  // compare equal when their top-level stored positions agree.
  Dense P(A->m, A->n);
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) P.at(A->idx[k], j) = 1.0;
  return P;
}

// Each of the first nnz nested element pointers must be set. This includes positions the solve
// added as fill, which B never held.
bool no_null_elements(const hsmx* X) {
  for (int k = 0; k < X->nnz; ++k)
    if (X->h[k] == nullptr) return false;
  return true;
}

// A POINT matrix with the given values in storage order.
hsmx* point(int m, int n, const std::vector<Cell>& cells, const std::vector<double>& values) {
  hsmx* A = zt::point_matrix(m, n, cells);
  // Values are written in whatever order point_matrix stores the cells, so values needs at least
  // A->nnz entries in that order.
  for (int k = 0; k < A->nnz; ++k) A->d[k] = values[k];
  return A;
}

std::function<double()> eighths(std::mt19937& rng) {
  // Draws an integer in [-64, 64] and divides by 8, e.g. 13 gives 1.625. Every value is exactly
  // representable. The lambda holds rng by reference, so rng must outlive the returned function.
  return [&rng] { return std::uniform_int_distribution<int>(-64, 64)(rng) / 8.0; };
}

// One solve configuration: name becomes the test-name suffix, leaf is the bottom element type, and
// upper selects which triangle of G is kept.
struct Case {
  const char* name;
  matinfo_t leaf;
  bool upper;
};

const Case kCases[] = {{"point_upper", POINT, true},
                       {"point_lower", POINT, false},
                       {"block_upper", BLOCK, true},
                       {"block_lower", BLOCK, false}};

// G is square and triangular on rows x rows. B uses the same row extents, so its block rows line
// up with G's, and has its own column extents cols.
struct Problem {
  HsmxPtr G, B;
  std::vector<Dims> rows, cols;
};

// Two levels with 1 to 5 elements per level. square and full_diagonal make every diagonal block
// exist, which the solve needs: a missing diagonal element is refused in Refusals.
zt::RandomSpec two_level(matinfo_t leaf) {
  zt::RandomSpec desc;
  desc.depth = 2;
  desc.leaf = leaf;
  desc.min_elems = 1;
  desc.max_elems = 5;
  desc.density = 0.35;
  desc.square = true;
  desc.full_diagonal = true;
  return desc;
}

// The order of draws from rng is fixed: A's structure and values first, then B's column extents,
// then B. The same seed therefore always gives the same problem.
Problem random_problem(std::mt19937& rng, const Case& c) {
  const zt::RandomSpec desc = two_level(c.leaf);
  const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
  Problem p;
  p.G = zt::triangular_of(A.A.get(), c.upper);
  p.rows = A.rows;
  // B starts from the same description but is rectangular, sparser (0.3) and has at most 3 column
  // elements. This leaves room for the solve to add fill.
  zt::RandomSpec bspec = desc;
  bspec.square = false;
  bspec.density = 0.3;
  bspec.max_elems = 3;
  p.cols = zt::random_extents(rng, bspec);
  // B is built on G's row extents p.rows, so the product G*X has B's shape.
  p.B = std::move(zt::random_hsmx_for(rng, bspec, p.rows, p.cols).A);
  return p;
}

class HsmxSolve : public ::testing::TestWithParam<Case> {};

// Over 30 seeds, X's stored positions must equal the brute-force reach of B through G, both at
// block level and fully expanded. X must also solve G X = B to a relative residual of 1e-12.
TEST_P(HsmxSolve, SolvesWithTheReachAsPattern) {
  int filled = 0;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    HsmxPtr X(ruk_hsmx_trtrs(p.G.get(), p.B.get()));
    ASSERT_NE(X, nullptr) << "seed " << seed;
    // Adds 1 when X stores more top-level elements than B, that is, when this seed produced fill.
    filled += X->nnz > p.B->nnz;
    EXPECT_TRUE(zt::rows_ascend(X.get()));
    EXPECT_TRUE(no_null_elements(X.get()));
    // Block level: the positions X stores must be exactly the reach of B's block pattern through
    // G's block pattern, computed on dense 0/1 patterns.
    EXPECT_EQ(top_pattern(X.get()), zt::solve_pattern(top_pattern(p.G.get()), top_pattern(p.B.get())))
        << "seed " << seed;
    // Scalar level: the same reach, taken on the fully expanded patterns, so the inner elements
    // must also store exactly what is reachable.
    EXPECT_EQ(zt::pattern_of(X.get(), p.rows, p.cols),
              zt::solve_pattern(zt::pattern_of(p.G.get(), p.rows, p.rows), zt::pattern_of(p.B.get(), p.rows, p.cols)))
        << "seed " << seed;
    const Dense dG = zt::to_dense(p.G.get(), p.rows, p.rows);
    const Dense dB = zt::to_dense(p.B.get(), p.rows, p.cols);
    // Checks G*X against B through the dense expansions of all three on the shared extents.
    EXPECT_LE(zt::relative_residual(dG, zt::to_dense(X.get(), p.rows, p.cols), dB), 1e-12) << "seed " << seed;
  }
  // At least 4 of the 30 seeds must fill, so the pattern checks above are not met trivially by X =
  // B's pattern.
  EXPECT_GT(filled, 3);  // the cases exercise fill
}

// A solve into X's existing pattern, with new values for G and B on the same patterns, must give
// exactly what a fresh solve gives. It must also leave X's pattern unchanged.
TEST_P(HsmxSolve, IntoAKeptPatternEqualsAFreshSolve) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    Problem p = random_problem(rng, GetParam());
    HsmxPtr X(ruk_hsmx_trtrs(p.G.get(), p.B.get()));
    ASSERT_NE(X, nullptr);
    // Recorded before the second solve so it can be compared after trtrs_into has rewritten X's
    // values.
    const Dense pattern = zt::pattern_of(X.get(), p.rows, p.cols);
    HsmxPtr G2(ruk_hsmx_copy(p.G.get()));
    zt::fill_values(G2.get(), eighths(rng));
    // The refilled copy keeps G's pattern; taking the triangle again keeps the triangular flags
    // the solve requires.
    G2 = zt::triangular_of(G2.get(), GetParam().upper);
    HsmxPtr B2(ruk_hsmx_copy(p.B.get()));
    zt::fill_values(B2.get(), eighths(rng));
    // A return of 0 means the solve into X succeeded.
    ASSERT_EQ(ruk_hsmx_trtrs_into(G2.get(), B2.get(), X.get()), 0) << "seed " << seed;
    HsmxPtr Y(ruk_hsmx_trtrs(G2.get(), B2.get()));
    ASSERT_NE(Y, nullptr);
    EXPECT_EQ(zt::pattern_of(X.get(), p.rows, p.cols), pattern) << "seed " << seed;
    // Compared exactly, not within a tolerance: writing into a kept pattern must produce the same
    // numbers as a fresh solve.
    EXPECT_EQ(zt::to_dense(X.get(), p.rows, p.cols), zt::to_dense(Y.get(), p.rows, p.cols)) << "seed " << seed;
  }
}

// The suffix comes from Case::name, e.g.
// TwoLevels/HsmxSolve.SolvesWithTheReachAsPattern/point_upper.
INSTANTIATE_TEST_SUITE_P(TwoLevels, HsmxSolve, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// G = I - B for a strictly triangular B whose missing diagonal elements
// leave identity elements in G.
class HsmxSolveIminusB : public ::testing::TestWithParam<bool> {};

// Builds G = I - B, counts G's diagonal elements flagged as identity, and checks a solve against
// the residual. Then it refreshes B's values, updates G in place, solves into the old X and
// compares with a fresh solve.
TEST_P(HsmxSolveIminusB, IdentityElementsAreSkippedAndTheSolveRefreshes) {
  const bool upper = GetParam();
  int identities = 0;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    zt::RandomSpec desc = two_level(BLOCK);
    const zt::RandomHsmx P = zt::random_hsmx(rng, desc);
    HsmxPtr Eye(ruk_hsmx_I(P.A.get()));
    ASSERT_NE(Eye, nullptr);
    desc.square = false;
    desc.density = 0.4;
    HsmxPtr Bm = zt::triangular_of(zt::random_hsmx_for(rng, desc, P.rows, P.rows).A.get(), upper, true);
    ruk_hsmx_scale(Bm.get(), 0.125);
    HsmxPtr G(ruk_hsmx_ceqimb(Eye.get(), Bm.get()));
    ASSERT_NE(G, nullptr) << "seed " << seed;
    // Counts diagonal elements of G that carry the identity type. Across all seeds the total must
    // exceed 10, so the path that skips their solve is exercised.
    for (int k = 0; k < G->nnz; ++k) identities += IS_ZERO_ONE_MATRIX_TYPE_EYE(G->h[k]->matinfo);

    desc.max_elems = 3;
    // Right-hand sides get their own column extents with at most 3 elements per level.
    const std::vector<Dims> cols = zt::random_extents(rng, desc);
    HsmxPtr R = std::move(zt::random_hsmx_for(rng, desc, P.rows, cols).A);
    HsmxPtr X(ruk_hsmx_trtrs(G.get(), R.get()));
    ASSERT_NE(X, nullptr) << "seed " << seed;
    const Dense dR = zt::to_dense(R.get(), P.rows, cols);
    EXPECT_LE(zt::relative_residual(zt::to_dense(G.get(), P.rows, P.rows), zt::to_dense(X.get(), P.rows, cols), dR),
              1e-12)
        << "seed " << seed;

    // New values of B and of the right-hand side, same patterns.
    zt::fill_values(Bm.get(), eighths(rng));
    // The refill writes new values on the same pattern. The strict triangle is taken again and
    // scaled by 1/8 as before, so G's pattern stays valid for the in-place update.
    Bm = zt::triangular_of(Bm.get(), upper, true);
    ruk_hsmx_scale(Bm.get(), 0.125);
    // ruk_hsmx_ceqimb_update rewrites G's values from the new B in place and returns 0 when it
    // succeeds.
    ASSERT_EQ(ruk_hsmx_ceqimb_update(Bm.get(), G.get()), 0);
    zt::fill_values(R.get(), eighths(rng));
    // X still has the pattern from the first solve, and G and R kept their patterns, so the solve
    // can write into it.
    ASSERT_EQ(ruk_hsmx_trtrs_into(G.get(), R.get(), X.get()), 0);
    HsmxPtr Y(ruk_hsmx_trtrs(G.get(), R.get()));
    ASSERT_NE(Y, nullptr);
    EXPECT_EQ(zt::to_dense(X.get(), P.rows, cols), zt::to_dense(Y.get(), P.rows, cols)) << "seed " << seed;
    EXPECT_LE(zt::relative_residual(zt::to_dense(G.get(), P.rows, P.rows), zt::to_dense(X.get(), P.rows, cols),
                                    zt::to_dense(R.get(), P.rows, cols)),
              1e-12)
        << "seed " << seed;
  }
  EXPECT_GT(identities, 10);
}

INSTANTIATE_TEST_SUITE_P(Triangles, HsmxSolveIminusB, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "upper" : "lower"; });

// The lower Cholesky factor L of a random symmetric positive definite
// matrix on two-level extents with BLOCK leaves, stored with every block of
// its lower triangle; L holds it dense.
HsmxPtr cholesky_factor(std::mt19937& rng, const std::vector<Dims>& ext, Dense& L) {
  // A = M^T M + nI is symmetric positive definite: M^T M is positive semidefinite, and the added n
  // lifts every eigenvalue to at least n. For n = 1, A = m^2 + 1 and L = sqrt(m^2 + 1).
  const int n = zt::total(ext);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense M(n, n), A(n, n);
  for (double& v : M.v) v = u(rng);
  A = zt::dense_times(zt::dense_transpose(M), M);
  for (int i = 0; i < n; ++i) A.at(i, i) += n;
  L = Dense(n, n);
  // Column-by-column Cholesky. L(j,j) = sqrt(A(j,j) - sum of L(j,k)^2 for k < j), and L(i,j) =
  // (A(i,j) - sum of L(i,k)L(j,k)) / L(j,j) for rows below j.
  for (int j = 0; j < n; ++j) {
    double d = A.at(j, j);
    for (int k = 0; k < j; ++k) d -= L.at(j, k) * L.at(j, k);
    L.at(j, j) = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double v = A.at(i, j);
      for (int k = 0; k < j; ++k) v -= L.at(i, k) * L.at(j, k);
      L.at(i, j) = v / L.at(j, j);
    }
  }
  // Prefix sums of the top-level extents: off[I] is the first scalar row of block I. For sizes 3
  // and 2, off is {0, 3, 5}.
  std::vector<int> off(1, 0);
  for (const Dims& d : ext) off.push_back(off.back() + zt::total(d));
  std::vector<Cell> top;
  for (int J = 0; J < static_cast<int>(ext.size()); ++J)
    for (int I = J; I < static_cast<int>(ext.size()); ++I) {
      std::vector<Cell> cells;
      std::vector<int> rs, cs, ro(1, off[I]), co(1, off[J]);
      for (const Dims& d : ext[I].sub) rs.push_back(d.size), ro.push_back(ro.back() + d.size);
      for (const Dims& d : ext[J].sub) cs.push_back(d.size), co.push_back(co.back() + d.size);
      for (int c = 0; c < static_cast<int>(cs.size()); ++c)
        for (int r = I == J ? c : 0; r < static_cast<int>(rs.size()); ++r) cells.push_back({r, c});
      hsmx* e = zt::block_matrix(rs, cs, cells);
      for (int c = 0; c < e->n; ++c)
        for (int k = e->ptr[c]; k < e->ptr[c + 1]; ++k) {
          dns* D = e->dd[k];
          for (int q = 0; q < D->n; ++q)
            for (int p = 0; p < D->m; ++p) D->d[p + q * D->m] = L.at(ro[e->idx[k]] + p, co[c] + q);
          // Only inner diagonal blocks are flagged triangular; without UPPER (which full_triangle
          // sets for the upper case) they are taken as lower.
          if (I == J && e->idx[k] == c) D->matinfo |= HSM_TRIANGULAR;
        }
      if (I == J) e->matinfo |= HSM_TRIANGULAR;
      top.push_back({I, J, e});
    }
  HsmxPtr G(zt::hblock_matrix(static_cast<int>(ext.size()), static_cast<int>(ext.size()), top));
  G->matinfo |= HSM_TRIANGULAR;
  return G;
}

// The construction is first checked to expand exactly to L. Only then is the residual of the solve
// trusted against L.
TEST(HsmxSolveCases, CholeskyFactor) {
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937 rng(seed);
    zt::RandomSpec desc = two_level(BLOCK);
    const std::vector<Dims> rows = zt::random_extents(rng, desc);
    Dense L;
    HsmxPtr G = cholesky_factor(rng, rows, L);
    // Exact equality confirms every entry of L landed in the right block at the right offset.
    ASSERT_EQ(zt::to_dense(G.get(), rows, rows), L);
    desc.density = 0.3;
    desc.max_elems = 3;
    const std::vector<Dims> cols = zt::random_extents(rng, desc);
    HsmxPtr B = std::move(zt::random_hsmx_for(rng, desc, rows, cols).A);
    HsmxPtr X(ruk_hsmx_trtrs(G.get(), B.get()));
    ASSERT_NE(X, nullptr) << "seed " << seed;
    EXPECT_LE(zt::relative_residual(L, zt::to_dense(X.get(), rows, cols), zt::to_dense(B.get(), rows, cols)), 1e-12)
        << "seed " << seed;
  }
}

// Lower, POINT leaves: D0 = [2], G10 = [1; 1], D1 the identity of order 2
// (flagged so), B only in block row 0.
struct Fill {
  HsmxPtr G, B;
};

Fill fill_case(bool identity) {
  Fill f;
  // G expands to the 3x3 lower matrix [2 0 0; 1 1 0; 3 0 1], and B to [4; 0; 0] with block row 1
  // absent.
  hsmx* D0 = point(1, 1, {{0, 0}}, {2.0});
  D0->matinfo |= HSM_TRIANGULAR;
  // G10 holds 1 in row 0 and 3 in row 1.
  hsmx* G10 = point(2, 1, {{0, 0}, {1, 0}}, {1.0, 3.0});
  hsmx* D1 = point(2, 2, {{0, 0}, {1, 1}}, {1.0, 1.0});
  D1->matinfo |= HSM_TRIANGULAR;
  // With the identity flag the diagonal solve on D1 may be skipped. D1's values are 1 either way,
  // so both variants must give the same X.
  if (identity) D1->matinfo = ruk_matinfo_set_identity(D1->matinfo);
  f.G.reset(zt::hblock_matrix(2, 2, {{0, 0, D0}, {1, 0, G10}, {1, 1, D1}}));
  f.G->matinfo |= HSM_TRIANGULAR;
  f.B.reset(zt::hblock_matrix(2, 1, {{0, 0, point(1, 1, {{0, 0}}, {4.0})}}));
  return f;
}

// Block row 1 of X is reached only through G10: x0 = 4/2 = 2, then D1 x1 = -G10 x0 = [-1*2; -3*2]
// = [-2; -6].
TEST(HsmxSolveCases, ABlockReachedOnlyThroughFillIsMinusGsrXr) {
  for (bool identity : {true, false}) {
    Fill f = fill_case(identity);
    HsmxPtr X(ruk_hsmx_trtrs(f.G.get(), f.B.get()));
    ASSERT_NE(X, nullptr);
    ASSERT_EQ(X->nnz, 2);
    EXPECT_EQ(X->h[0]->d[0], 2.0);
    ASSERT_EQ(X->h[1]->nnz, 2);
    EXPECT_EQ(X->h[1]->d[0], -2.0);
    EXPECT_EQ(X->h[1]->d[1], -6.0);
  }
}

// With G10 empty, block row 1 is still reached through G's pattern, so X stores that block. The
// block holds no entries but keeps its 2x1 shape, and the same X accepts a repeat solve.
TEST(HsmxSolveCases, AnEmptyOffDiagonalElementGivesAnEmptyBlock) {
  Fill f = fill_case(false);
  // The old G10 is freed before its slot is overwritten with an empty 2x1 element.
  ruk_hsmx_free(f.G->h[1]);
  f.G->h[1] = ruk_hsmx_new(2, 1, 0, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  HsmxPtr X(ruk_hsmx_trtrs(f.G.get(), f.B.get()));
  ASSERT_NE(X, nullptr);
  ASSERT_EQ(X->nnz, 2);
  ASSERT_NE(X->h[1], nullptr);
  EXPECT_EQ(X->h[1]->nnz, 0);
  EXPECT_EQ(X->h[1]->m, 2);
  EXPECT_EQ(X->h[1]->n, 1);
  EXPECT_EQ(ruk_hsmx_trtrs_into(f.G.get(), f.B.get(), X.get()), 0);
}

// Updates that land outside X's stored pattern are dropped, not refused. This holds both for a row
// missing from a block and for a whole missing block row.
TEST(HsmxSolveCases, IntoDropsWhatFallsOutsideXsPattern) {
  // X made for a G without G10's second row: its block 1 holds row 0 only.
  Fill f = fill_case(false);
  f.B.reset(zt::hblock_matrix(2, 1, {{0, 0, point(1, 1, {{0, 0}}, {4.0})}, {1, 0, point(2, 1, {{0, 0}}, {10.0})}}));
  Fill narrow = fill_case(false);
  // G10 has one column, so ptr[1] ends it. With nnz and ptr[1] set to 1, only the row-0 entry
  // (value 1) remains visible.
  narrow.G->h[1]->nnz = 1;  // G10 keeps row 0
  narrow.G->h[1]->ptr[1] = 1;
  HsmxPtr X(ruk_hsmx_trtrs(narrow.G.get(), f.B.get()));
  ASSERT_NE(X, nullptr);
  ASSERT_EQ(X->h[1]->nnz, 1);
  ASSERT_EQ(ruk_hsmx_trtrs_into(f.G.get(), f.B.get(), X.get()), 0);
  EXPECT_EQ(X->h[0]->d[0], 2.0);
  ASSERT_EQ(X->h[1]->nnz, 1);
  // With the full G: x0 = 4/2 = 2, and block 1's right-hand side is [10; 0] - [1; 3]*2 = [8; -6].
  // Row 1 lies outside X's pattern and is dropped, and D1 is the identity, so x1 = 8.
  EXPECT_EQ(X->h[1]->d[0], 8.0);

  // Without block row 1 at all, its updates are dropped.
  Fill full = fill_case(false);
  // A diagonal-only G reaches nothing from block row 0, so Z stores only block 0.
  HsmxPtr Gd(zt::hblock_matrix(2, 2, {{0, 0, ruk_hsmx_copy(full.G->h[0])}, {1, 1, ruk_hsmx_copy(full.G->h[2])}}));
  Gd->matinfo |= HSM_TRIANGULAR;
  HsmxPtr Z(ruk_hsmx_trtrs(Gd.get(), full.B.get()));
  ASSERT_NE(Z, nullptr);
  ASSERT_EQ(Z->nnz, 1);
  ASSERT_EQ(ruk_hsmx_trtrs_into(full.G.get(), full.B.get(), Z.get()), 0);
  // The G10 update to block row 1 had nowhere to go in Z; block 0 still holds 4/2.
  EXPECT_EQ(Z->h[0]->d[0], 2.0);
}

// Upper and lower G of 3 x 3 POINT elements of order 1, every element stored
// on its side; B holds only the last block row.
HsmxPtr full_triangle(bool upper) {
  // Diagonal elements hold 2 and the other stored elements 1. In the upper case both the diagonal
  // elements and G carry UPPER.
  std::vector<Cell> cells;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      if (upper ? i <= j : i >= j) {
        hsmx* e = point(1, 1, {{0, 0}}, {i == j ? 2.0 : 1.0});
        if (i == j) e->matinfo |= HSM_TRIANGULAR | (upper ? UPPER : 0);
        cells.push_back({i, j, e});
      }
  HsmxPtr G(zt::hblock_matrix(3, 3, cells));
  G->matinfo |= HSM_TRIANGULAR | (upper ? UPPER : 0);
  return G;
}

// B's only entry is in the last block row. An upper G propagates it to rows 0 and 1 by back
// substitution. A lower G has nothing below row 2, so x2 = 1/2 = 0.5 is all it stores.
TEST(HsmxSolveCases, LastBlockRowFillsUpwardOnlyForAnUpperG) {
  HsmxPtr B(zt::hblock_matrix(3, 2, {{2, 0, point(1, 1, {{0, 0}}, {1.0})}}));
  HsmxPtr U(ruk_hsmx_trtrs(full_triangle(true).get(), B.get()));
  ASSERT_NE(U, nullptr);
  EXPECT_EQ(std::vector<int>(U->idx, U->idx + U->nnz), (std::vector<int>{0, 1, 2}));
  // Equal ptr values mean column 1 of B, which is empty, stays empty in X.
  EXPECT_EQ(U->ptr[2], U->ptr[1]);  // the empty column stays empty
  HsmxPtr L(ruk_hsmx_trtrs(full_triangle(false).get(), B.get()));
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(L->nnz, 1);
  EXPECT_EQ(L->idx[0], 2);
  EXPECT_EQ(L->h[0]->d[0], 0.5);
}

TEST(HsmxSolveCases, NestedHblockElementsAreNotYetImplemented) {
  std::mt19937 rng(1);
  zt::RandomSpec desc = two_level(POINT);
  // Depth 3 gives HBLOCK elements whose own elements are HBLOCK, which the solve refuses.
  desc.depth = 3;
  desc.max_elems = 2;
  const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
  HsmxPtr G = zt::triangular_of(A.A.get(), false);
  HsmxPtr B(ruk_hsmx_copy(G.get()));
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_trtrs(G.get(), B.get()), nullptr);
    const std::string text = out.take();
    // rfind with start position 0 only matches at the front, so this checks the output begins with
    // the message.
    EXPECT_EQ(text.rfind("Not yet implemented\n", 0), 0u);
    EXPECT_TRUE(zt::reports_check(text, "!r", kFile));
  }
  // An HBLOCK right-hand side with 2 columns and no entries.
  HsmxPtr empty(ruk_hsmx_new(G->m, 2, 0, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  {
    zt::StdoutCapture out;
    // With nothing to solve, the numeric pass and the solve into the empty result both succeed
    // silently. The refusal is only reached when there is work.
    EXPECT_EQ(ruk_hsmx_trtrs_numeric(G.get(), empty.get()), 0);
    EXPECT_EQ(ruk_hsmx_trtrs_into(G.get(), empty.get(), empty.get()), 0);
    EXPECT_EQ(out.take(), "");
  }
  {
    HsmxPtr X(ruk_hsmx_copy(B.get()));
    zt::StdoutCapture out;
    // X is a copy of B, so its pattern covers B. The solve therefore reaches the nested elements
    // and refuses them with -1.
    EXPECT_EQ(ruk_hsmx_trtrs_into(G.get(), B.get(), X.get()), -1);
    EXPECT_NE(out.take().find("Not yet implemented\n"), std::string::npos);
  }
}

TEST(HsmxSolveCases, Refusals) {
  Fill f = fill_case(false);
  {
    // The triangular flag is cleared to provoke the exact refusal message, then restored so the
    // later checks use a valid G.
    f.G->matinfo &= ~HSM_TRIANGULAR;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_trtrs(f.G.get(), f.B.get()), nullptr);
    EXPECT_EQ(out.take(), "Matrix must be triangular\n");
    f.G->matinfo |= HSM_TRIANGULAR;
  }
  HsmxPtr X(ruk_hsmx_trtrs(f.G.get(), f.B.get()));
  ASSERT_NE(X, nullptr);
  {
    zt::StdoutCapture out;
    // Each null argument is refused and reports its own precondition. numeric's second operand is
    // checked as X, while trtrs_into's second is checked as B.
    EXPECT_EQ(ruk_hsmx_trtrs(nullptr, f.B.get()), nullptr);
    EXPECT_EQ(ruk_hsmx_trtrs_numeric(f.G.get(), nullptr), -1);
    EXPECT_EQ(ruk_hsmx_trtrs_into(f.G.get(), nullptr, X.get()), -1);
    const std::string text = out.take();
    EXPECT_TRUE(zt::reports_check(text, "G != NULL", kFile));
    EXPECT_TRUE(zt::reports_check(text, "X != NULL", kFile));
    EXPECT_TRUE(zt::reports_check(text, "B != NULL", kFile));
  }
  {
    // A zero on the diagonal of a POINT diagonal element
    Fill s = fill_case(false);
    // D0's only value becomes 0, so the first diagonal pivot fails. The report names a leading
    // minor of order 1.
    s.G->h[0]->d[0] = 0.0;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_trtrs(s.G.get(), s.B.get()), nullptr);
    const std::string text = out.take();
    EXPECT_EQ(text.rfind("The leading minor of order 1 is not positive definite;\nthe solution could not be computed.\n", 0),
              0u);
    EXPECT_TRUE(zt::reports_check(text, "!r", kFile));
  }
  {
    // Block column 1 of G lacks its diagonal element
    HsmxPtr M(zt::hblock_matrix(2, 2, {{0, 0, ruk_hsmx_copy(f.G->h[0])}, {1, 0, ruk_hsmx_copy(f.G->h[1])}}));
    M->matinfo |= HSM_TRIANGULAR;
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_trtrs(M.get(), f.B.get()), nullptr);
    EXPECT_EQ(out.take().rfind("Missing diagonal element in column 1\n", 0), 0u);
  }
  {
    // B holds block row 1 of column 1, which X lacks
    HsmxPtr B2(zt::hblock_matrix(2, 1, {{0, 0, point(1, 1, {{0, 0}}, {1.0})}, {1, 0, point(2, 1, {{1, 0}}, {1.0})}}));
    HsmxPtr Y(zt::hblock_matrix(2, 1, {{0, 0, point(1, 1, {{0, 0}}, {1.0})}}));
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_trtrs_into(f.G.get(), B2.get(), Y.get()), -1);
    EXPECT_TRUE(zt::reports_check(out.take(), "!rr", kFile));
  }
}

TEST(HsmxSolveCases, SingularBlockDiagonal) {
  HsmxPtr D(zt::block_matrix({2}, {2}, {{0, 0}}));
  // In column-major storage d[3] is entry (1,1), so the second pivot is zero and the report names
  // order 2.
  D->dd[0]->d[3] = 0.0;  // lower triangle [1 0; 1 0]
  D->matinfo |= HSM_TRIANGULAR;
  HsmxPtr G(zt::hblock_matrix(1, 1, {{0, 0, D.release()}}));
  G->matinfo |= HSM_TRIANGULAR;
  HsmxPtr B(zt::hblock_matrix(1, 1, {{0, 0, zt::block_matrix({2}, {1}, {{0, 0}})}}));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_trtrs(G.get(), B.get()), nullptr);
  const std::string text = out.take();
  EXPECT_EQ(text.rfind("The leading minor of order 2 is not positive definite;\nthe solution could not be computed.\n", 0),
            0u);
  EXPECT_TRUE(zt::reports_check(text, "!r", kFile));
}

// For each leaf type, every allocation inside the solve is failed in turn. Each failure must yield
// nullptr, and at least 11 allocation points must exist. The solve into a kept X must return
// nonzero under each failure.
TEST(HsmxSolveCases, AllocationFailuresLeakNothing) {
  for (matinfo_t leaf : {POINT, BLOCK}) {
    std::mt19937 rng(7);
    // The POINT run uses an upper G and the BLOCK run a lower one, both from seed 7.
    Problem p = random_problem(rng, Case{"", leaf, leaf == POINT});
    const int n = zt::check_allocation_failures([&] { return ruk_hsmx_trtrs(p.G.get(), p.B.get()); },
                                                [](hsmx* X) { EXPECT_EQ(X, nullptr); },
                                                [](hsmx* X) { ruk_hsmx_free(X); });
    EXPECT_GT(n, 10);
    HsmxPtr X(ruk_hsmx_trtrs(p.G.get(), p.B.get()));
    ASSERT_NE(X, nullptr);
    int code = 0;
    zt::for_each_allocation_failure(
        [&] {
          zt::StdoutCapture quiet;
          code = ruk_hsmx_trtrs_into(p.G.get(), p.B.get(), X.get());
          return code;
        },
        [&](int r) { EXPECT_NE(r, 0); });
    // code keeps the last run's result, which must be the successful 0.
    EXPECT_EQ(code, 0);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Bytes allocated while counting is on, and their peak.
struct HeapMeter {
  // on gates the hooks, so only allocations made during the measured call are counted. current is
  // the net live byte count and peak its maximum.
  static bool on;
  static long current, peak;
  static void on_malloc(const volatile void*, std::size_t size) {
    if (!on) return;
    current += static_cast<long>(size);
    peak = std::max(peak, current);
  }
  static void on_free(const volatile void* p) {
    // The size comes from the allocator because the free hook gets no size.
    if (on) current -= static_cast<long>(__sanitizer_get_allocated_size(p));
  }
};
bool HeapMeter::on = false;
long HeapMeter::current = 0, HeapMeter::peak = 0;

// Block-diagonal G and B over many units, as the likelihood solves them.
TEST(HsmxSolveMemory, BlockDiagonalSolveStaysNearItsOutput) {
  const int units = 20000;
  std::vector<Cell> gc, bc;
  for (int u = 0; u < units; ++u) {
    hsmx* D = zt::block_matrix({2}, {2}, {{0, 0}});
    D->dd[0]->d[0] = 2.0;
    // Each unit's right-hand side column has entries 1. This gives x0 = 1/2 = 0.5 and x1 = (1 -
    // 1*0.5)/4 = 0.125, checked below on the last unit.
    D->dd[0]->d[3] = 4.0;  // lower [2 0; 1 4]
    D->matinfo |= HSM_TRIANGULAR;
    gc.push_back({u, u, D});
    bc.push_back({u, u, zt::block_matrix({2}, {3}, {{0, 0}})});
  }
  HsmxPtr G(zt::hblock_matrix(units, units, gc));
  G->matinfo |= HSM_TRIANGULAR;
  HsmxPtr B(zt::hblock_matrix(units, units, bc));

  static bool installed = false;
  // Static, so the hooks are installed only once per process even if the test runs repeatedly.
  if (!installed) installed = __sanitizer_install_malloc_and_free_hooks(HeapMeter::on_malloc, HeapMeter::on_free);
  ASSERT_TRUE(installed);
  // Counters are reset so that only the solve's allocations count.
  HeapMeter::current = HeapMeter::peak = 0;
  HeapMeter::on = true;
  hsmx* X = ruk_hsmx_trtrs(G.get(), B.get());
  HeapMeter::on = false;
  // The net live bytes after the solve are about X's own footprint. The peak, which includes
  // temporaries, must stay below three times that.
  const long output = HeapMeter::current, peak = HeapMeter::peak;
  ASSERT_NE(X, nullptr);
  // keep takes ownership only after the readings, so freeing X happens outside the metered window.
  HsmxPtr keep(X);
  EXPECT_EQ(X->nnz, units);
  EXPECT_EQ(X->h[units - 1]->dd[0]->d[0], 0.5);
  EXPECT_EQ(X->h[units - 1]->dd[0]->d[1], (1.0 - 0.5) / 4.0);
  EXPECT_GT(output, 0);
  EXPECT_LT(peak, 3 * output) << "output " << output << " bytes, peak " << peak;
}
#endif

}  // namespace
