// Flattening map: the worked 2 x 2 example, random nested matrices against
// their dense expansion, copies both ways, refusals and allocation failures.
#include <random>
#include <vector>

#include "ruk_all.h"
#include "support/dense_support.h"
#include "support/hsmx_support.h"
#include "support/support.h"

namespace {

std::vector<int> ints(const int* a, int n) { return std::vector<int>(a, a + n); }

struct MapFree {
  // The deleter releases the map through its own free routine, so each MapPtr frees it on every
  // exit from a test.
  void operator()(ruk_psm_map* m) const { ruk_psm_map_free(m, 0, 1, 1); }
};
using MapPtr = std::unique_ptr<ruk_psm_map, MapFree>;

// The dense form of a POINT matrix read from its own pattern.
zt::Dense point_dense(const hsmx* C) {
  zt::Dense D(C->m, C->n);
  for (int j = 0; j < C->n; ++j)
    for (int k = C->ptr[j]; k < C->ptr[j + 1]; ++k) D.at(C->idx[k], j) = C->d[k];
  return D;
}

// 2 x 2 BLOCK: (0,0) 2 x 2, (1,0) 3 x 2, (1,1) 3 x 3, values 1, 2, ... by block.
zt::HsmxPtr example() {
  hsmx* A = ruk_hsmx_new(2, 2, 3, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  const int ptr[3] = {0, 2, 3}, idx[3] = {0, 1, 1}, ms[3] = {2, 3, 3}, ns[3] = {2, 2, 3};
  double v = 1;
  for (int j = 0; j < 3; ++j) A->ptr[j] = ptr[j];
  for (int k = 0; k < 3; ++k) {
    A->idx[k] = idx[k];
    A->dd[k] = ruk_dns_new(ms[k], ns[k], nullptr, 0);
    for (int q = 0; q < ms[k] * ns[k]; ++q) A->dd[k]->d[q] = v++;
  }
  return zt::HsmxPtr(A);
}

TEST(RukHsmxMapToPsm, WorkedExample) {
  zt::HsmxPtr A = example();
  MapPtr map(ruk_hsmx_map_to_psm(A.get()));
  ASSERT_NE(map, nullptr);
  const hsmx* C = map->C;
  // Block rows are 2 and 3 scalar rows and block columns are 2 and 3 wide, which gives 5 by 5 with
  // 4 + 6 + 9 = 19 entries.
  EXPECT_EQ(C->m, 5);
  EXPECT_EQ(C->n, 5);
  EXPECT_EQ(C->nnz, 19);
  // Block column 0 covers 2 + 3 = 5 scalar rows and block column 1 covers 3; the offsets are the
  // prefix sums 0, 2, 5.
  EXPECT_EQ(ints(map->rowcounts, 2), (std::vector<int>{5, 3}));
  EXPECT_EQ(ints(map->coloffsets, 3), (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(ints(map->rowoffsets, 3), (std::vector<int>{0, 2, 5}));
  // The two scalar columns of block column 0 hold 5 entries each and the three of block column 1
  // hold 3 each.
  EXPECT_EQ(ints(C->ptr, 6), (std::vector<int>{0, 5, 10, 13, 16, 19}));
  for (int c = 0; c < 5; ++c)
    for (int k = C->ptr[c]; k < C->ptr[c + 1]; ++k) EXPECT_EQ(C->idx[k], (c < 2 ? 0 : 2) + k - C->ptr[c]);
  EXPECT_TRUE(C->matinfo & HSM_WRITTEN);
  zt::Dense D = point_dense(C);
  EXPECT_EQ(D.at(0, 0), 1);
  EXPECT_EQ(D.at(1, 1), 4);
  // Block (1,0) is read column by column, so its first value 5 lands at (2,0) and its last value
  // 10 lands at (4,1).
  EXPECT_EQ(D.at(2, 0), 5);
  EXPECT_EQ(D.at(4, 1), 10);
  EXPECT_EQ(D.at(2, 2), 11);
  EXPECT_EQ(D.at(4, 4), 19);
  EXPECT_EQ(D.at(0, 2), 0);

  // one changed block value changes one value of C; and back
  std::vector<double> before(C->d, C->d + C->nnz);
  // Index 4 of the 3 by 2 block (1,0) is its row 1, column 1, which maps to (3,1) in C.
  A->dd[1]->d[4] = -7;
  ruk_psm_map_copy_to_psm(map.get());
  int changed = 0;
  for (int k = 0; k < C->nnz; ++k) changed += C->d[k] != before[k];
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(point_dense(C).at(3, 1), -7);
  // Column 4 of C starts at ptr[4] = 16 with rows 2, 3 and 4, so the offset +2 is row 4, which is
  // block (1,1) index 8.
  map->C->d[map->C->ptr[4] + 2] = 42;  // (4, 4)
  ruk_psm_map_copy_from_psm(map.get());
  EXPECT_EQ(A->dd[2]->d[8], 42);
}

TEST(RukHsmxMapToPsm, RandomNestedMatricesFlattenToTheirDenseForm) {
  std::mt19937 rng(7);
  for (int depth = 1; depth <= 3; ++depth) {
    for (int rep = 0; rep < 20; ++rep) {
      zt::RandomSpec desc;
      desc.depth = depth;
      desc.leaf = BLOCK;
      desc.min_elems = 1;
      desc.square = true;
      desc.full_diagonal = true;
      zt::RandomHsmx R = zt::random_hsmx(rng, desc);
      MapPtr map(ruk_hsmx_map_to_psm(R.A.get()));
      ASSERT_NE(map, nullptr);
      EXPECT_TRUE(zt::dense_equal(point_dense(map->C), R.dense()));
      // Within each column of C the row indices must be strictly increasing.
      for (int c = 0; c < map->C->n; ++c)
        for (int k = map->C->ptr[c] + 1; k < map->C->ptr[c + 1]; ++k)
          EXPECT_LT(map->C->idx[k - 1], map->C->idx[k]);
      // C -> A -> C is the identity; a change of C reaches A's blocks
      for (int k = 0; k < map->C->nnz; ++k) map->C->d[k] = k + 0.5;
      ruk_psm_map_copy_from_psm(map.get());
      // This check passes only if R.dense() reflects the values k + 0.5 that were written into C
      // and copied back.
      EXPECT_TRUE(zt::dense_equal(point_dense(map->C), R.dense()));
    }
  }
}

TEST(RukHsmxMapToPsm, RefusesUnequalBlockRowsAndPointMatrices) {
  zt::HsmxPtr A = example();
  A->dd[2]->m = 2;  // row 1 met with 3 rows first, then 2
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_map_to_psm(A.get()), nullptr);
    EXPECT_NE(out.take().find("Precondition failed: A->dd[lindxA]->m == rowtree->nodes[iA]->n"), std::string::npos);
  }
  A->dd[2]->m = 3;
  // A POINT matrix is refused, since only BLOCK or HBLOCK input can be flattened.
  zt::HsmxPtr P(ruk_hsmx_new(2, 2, 1, POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_map_to_psm(P.get()), nullptr);
  EXPECT_NE(out.take().find("IS_ELEMENT_TYPE_HBLOCK( A->matinfo ) || IS_ELEMENT_TYPE_BLOCK( A->matinfo )"),
            std::string::npos);
  // Freeing a null map returns null.
  EXPECT_EQ(ruk_psm_map_free(nullptr, 1, 1, 1), nullptr);
}

TEST(RukHsmxMapToPsm, AllocationFailuresLeakNothing) {
  zt::HsmxPtr A = example();
  // The map is built under injected allocation failures, and any map that is produced is freed
  // with the same free call the deleter uses.
  zt::failure_outputs([&] { return ruk_hsmx_map_to_psm(A.get()); },
                      [](ruk_psm_map* m) { ruk_psm_map_free(m, 0, 1, 1); });
}

}  // namespace
