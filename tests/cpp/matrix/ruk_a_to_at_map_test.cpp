// The row-access map: the worked example, agreement with the transpose's
// pattern at every depth, and failures that never leave a partial map.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "support/alloc_failures.h"
#include "support/hsmx_product_support.h"

namespace {

using zt::HsmxPtr;

struct MapFree {
  void operator()(ruk_a_to_at_map* m) const { ruk_a_to_at_map_free(m); }
};
typedef std::unique_ptr<ruk_a_to_at_map, MapFree> MapPtr;

TEST(AToAtMap, WorkedExample) {
  HsmxPtr A = zt::psmx_of(3, 3, {{0, 0, 1}, {2, 0, 2}, {1, 1, 3}, {0, 2, 4}});
  MapPtr map(ruk_a_to_at_map_new(A.get()));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->mat, A.get());
  // The three runs are the rows of A: row 0 holds stored positions 0 and 3 (columns 0 and 2), row
  // 1 holds position 2 (column 1), and row 2 holds position 1 (column 0), since A stores (0,0),
  // (2,0), (1,1), (0,2) column by column.
  EXPECT_EQ(std::vector<int>(map->rowptr, map->rowptr + 4), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(std::vector<int>(map->col, map->col + 4), (std::vector<int>{0, 2, 1, 0}));
  EXPECT_EQ(std::vector<int>(map->pos, map->pos + 4), (std::vector<int>{0, 3, 2, 1}));
  // A POINT matrix has no nested elements, so no nested maps are built.
  EXPECT_EQ(map->sub, nullptr);
}

// The map's row runs are the transpose's columns, and pos leads back to the element.
void expect_map_of(const ruk_a_to_at_map* map, const hsmx* A) {
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->mat, A);
  // The transpose's compressed columns are the reference pattern: ptr and idx of the transpose
  // must equal rowptr and col of the map.
  HsmxPtr T(ruk_hsmx_transpose(A));
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(std::vector<int>(map->rowptr, map->rowptr + A->m + 1), std::vector<int>(T->ptr, T->ptr + A->m + 1));
  EXPECT_EQ(std::vector<int>(map->col, map->col + A->nnz), std::vector<int>(T->idx, T->idx + A->nnz));
  for (int i = 0; i < A->m; ++i)
    for (int s = map->rowptr[i]; s < map->rowptr[i + 1]; ++s) {
      // For slot s in row run i, pos[s] is a stored position p of A; p must carry row index i and
      // lie inside column j's range of A->ptr.
      const int p = map->pos[s], j = map->col[s];
      EXPECT_EQ(A->idx[p], i);
      EXPECT_TRUE(A->ptr[j] <= p && p < A->ptr[j + 1]);
    }
  // The map recurses only into HBLOCK elements that have entries; an HBLOCK with no entries, like
  // any other element type, must have a null sub.
  if (A->nnz > 0 && IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
    ASSERT_NE(map->sub, nullptr);
    for (int p = 0; p < A->nnz; ++p) expect_map_of(map->sub[p], A->h[p]);
  } else {
    EXPECT_EQ(map->sub, nullptr);
  }
}

TEST(AToAtMap, AgreesWithTheTransposeAtEveryDepth) {
  // The fixed seed makes each random matrix, and so any failure, repeatable.
  std::mt19937 rng(31);
  for (int depth = 1; depth <= 3; ++depth)
    for (matinfo_t leaf : {POINT, BLOCK})
      for (int rep = 0; rep < 5; ++rep) {
        zt::RandomSpec desc;
        desc.depth = depth;
        desc.leaf = leaf;
        // Allowing zero elements makes empty levels and empty nested matrices appear, which
        // exercises the null-sub branch of the check.
        desc.min_elems = 0;
        desc.max_elems = 5;
        desc.density = 0.5;
        zt::RandomHsmx A = zt::random_hsmx(rng, desc);
        MapPtr map(ruk_a_to_at_map_new(A.A.get()));
        expect_map_of(map.get(), A.A.get());
      }
}

TEST(AToAtMap, NullMatrix) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_a_to_at_map_new(nullptr), nullptr);
  EXPECT_EQ(out.take(), "Input matrix NULL\n");
  // Freeing a null map is accepted and also returns null.
  EXPECT_EQ(ruk_a_to_at_map_free(nullptr), nullptr);
}

// A failure anywhere, nested maps included, gives null and leaks nothing.
TEST(AToAtMap, AllocationFailuresGiveNull) {
  std::mt19937 rng(37);
  zt::RandomSpec desc;
  desc.depth = 3;
  desc.leaf = BLOCK;
  desc.min_elems = 1;
  desc.max_elems = 3;
  desc.density = 0.8;
  zt::RandomHsmx A = zt::random_hsmx(rng, desc);
  std::string first;
  const int tried = zt::for_each_allocation_failure(
      [&] {
        zt::StdoutCapture out;
        ruk_a_to_at_map* map = ruk_a_to_at_map_new(A.A.get());
        // Only the first non-empty output is kept; when the first allocation fails it must be the
        // map's own allocation message.
        if (first.empty()) first = out.take();
        if (ruk_alloc_fail_countdown != 0) ruk_a_to_at_map_free(map);  // the attempt no failure reached
        return map;
      },
      [](ruk_a_to_at_map* map) { EXPECT_EQ(map, nullptr); });
  // A depth-3 matrix with many nested elements needs more allocations than a single-level one, so
  // more than five attempts shows failures reached the nested maps.
  EXPECT_GT(tried, 5);
  EXPECT_EQ(first, "Failed to allocate memory for a_to_at map\n");
}

TEST(AToAtMap, NullNestedMatrixFailsTheWholeMap) {
  // One element per column: element 0 is a valid POINT matrix, while h[1] is never set, so the
  // second element has no nested matrix.
  HsmxPtr H(ruk_hsmx_new(1, 2, 2, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED));
  H->ptr[1] = 1;
  H->ptr[2] = 2;
  H->h[0] = zt::psmx_of(1, 1, {{0, 0, 1}}).release();
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_a_to_at_map_new(H.get()), nullptr);
  // A missing nested matrix fails the whole build with the same message as a null top-level input,
  // and no partial map is returned.
  EXPECT_EQ(out.take(), "Input matrix NULL\n");
}

}  // namespace
