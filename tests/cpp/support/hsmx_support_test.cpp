// The hsmx test oracles themselves: hand-checked expansions and the shape of
// what the generator makes.
#include <random>

#include "hsmx_support.h"
#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support.h"

namespace {

// Leaf extent of s scalars, not nested; the tests use it to spell out row and column extents for
// to_dense.
zt::Dims leaf(int s) {
  zt::Dims d;
  d.size = s;
  return d;
}

// Nested extent whose scalar size is the sum over the element rows or columns listed in sub.
zt::Dims nest(std::vector<zt::Dims> sub) {
  zt::Dims d;
  d.nested = true;
  d.sub = std::move(sub);
  return d;
}

}  // namespace

TEST(HsmxSupport, ExpandsABlockMatrixByItsExtents) {
  // 2 x 2 element rows/cols of sizes {2, 1} x {1, 2}; blocks at (0,0) and (1,1).
  hsmx* A = ruk_hsmx_new(2, 2, 2, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  // One element per column: column 0 holds the 2 x 1 block in row idx[0], and column 1 holds the 1
  // x 2 block in row 1.
  A->ptr[1] = 1;
  A->ptr[2] = 2;
  A->idx[1] = 1;
  A->dd[0] = ruk_dns_new(2, 1, nullptr, 0);
  A->dd[0]->d[0] = 1;
  A->dd[0]->d[1] = 2;
  A->dd[1] = ruk_dns_new(1, 2, nullptr, 0);
  A->dd[1]->d[0] = 3;
  A->dd[1]->d[1] = 4;
  // Row offsets are 0 and 2 and column offsets are 0 and 1, so the second block lands in scalar
  // row 2, columns 1 and 2.
  zt::Dense D = zt::to_dense(A, {leaf(2), leaf(1)}, {leaf(1), leaf(2)});
  zt::Dense E(3, 3);
  E.at(0, 0) = 1;
  E.at(1, 0) = 2;
  E.at(2, 1) = 3;
  E.at(2, 2) = 4;
  EXPECT_TRUE(zt::dense_equal(D, E));
  ruk_hsmx_free(A);
}

TEST(HsmxSupport, ExpandsANestedMatrixAtItsOffset) {
  // 2 x 1 HBLOCK; element (1, 0) is a 1 x 1 POINT nested matrix with 5.
  hsmx* A = ruk_hsmx_new(2, 1, 1, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  A->ptr[1] = 1;
  A->idx[0] = 1;
  // Nested row 1 sits under outer row 1, which starts at scalar row 1 after the single scalar of
  // row 0, so 5 lands at scalar row 2.
  A->h[0] = ruk_hsmx_new(2, 1, 1, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  A->h[0]->ptr[1] = 1;
  A->h[0]->idx[0] = 1;
  A->h[0]->d[0] = 5;
  zt::Dense D = zt::to_dense(A, {nest({leaf(1)}), nest({leaf(1), leaf(1)})}, {nest({leaf(1)})});
  ASSERT_EQ(D.m, 3);
  ASSERT_EQ(D.n, 1);
  EXPECT_EQ(D.at(2, 0), 5.0);
  EXPECT_EQ(D.at(0, 0) + D.at(1, 0), 0.0);
  ruk_hsmx_free(A);
}

TEST(HsmxSupport, GeneratorMakesConformalMatricesWithAscendingRows) {
  std::mt19937 rng(7);
  int empty = 0;
  // Trials cycle depth through 1, 2, 3, switch the leaf every three trials and step density
  // through 0, 0.25, 0.5, 0.75, 1.
  for (int t = 0; t < 200; ++t) {
    zt::RandomSpec s;
    s.depth = 1 + t % 3;
    s.leaf = (t / 3) % 2 ? BLOCK : POINT;
    s.density = (t % 5) / 4.0;
    zt::RandomHsmx r = zt::random_hsmx(rng, s);
    ASSERT_NE(r.A, nullptr);
    EXPECT_TRUE(zt::rows_ascend(r.A.get()));
    EXPECT_EQ(r.A->ptr[r.A->n], r.A->nnz);
    zt::Dense D = r.dense();  // fails the test on any size mismatch
    EXPECT_EQ(D.m, zt::total(r.rows));
    empty += r.A->nnz == 0;
  }
  // The density-0 trials with min_elems 0 must yield at least one matrix with no stored elements.
  EXPECT_GT(empty, 0);
}

TEST(HsmxSupport, SquareFullDiagonalHoldsEveryDiagonalElement) {
  std::mt19937 rng(3);
  zt::RandomSpec s;
  s.depth = 3;
  s.leaf = BLOCK;
  // With density 0 only the forced diagonal is stored, so the top level holds exactly one element
  // per column, on the diagonal.
  s.density = 0.0;
  s.square = true;
  s.full_diagonal = true;
  s.min_elems = 1;
  zt::RandomHsmx r = zt::random_hsmx(rng, s);
  ASSERT_EQ(r.A->nnz, r.A->n);
  for (int j = 0; j < r.A->n; ++j) EXPECT_EQ(r.A->idx[j], j);
}
