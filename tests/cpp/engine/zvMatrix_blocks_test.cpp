// Value blocks: resizing, blocks made from keep lists, the scatter of current
// values against a naive dense extraction, definition-variable unit blocks and
// the clear operations.
#include <random>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_stack.h"
#include "ruk_utils.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Wraps the vector's contents in a new int_vec that the caller must release with ruk_int_vec_free;
// Lists does this for every list it makes.
int_vec* list(const std::vector<int>& v) { return ruk_int_vec_new(v.data(), (int)v.size()); }

// Copies all m*n cells in storage order, so blocks can be compared as plain vectors.
std::vector<double> cells(const dns* A) { return std::vector<double>(A->d, A->d + A->m * A->n); }

// Owns the keep lists that the matrices borrow.
struct Lists {
  // Each list made through add, freed together when the Lists goes out of scope; the matrices only
  // keep pointers to these lists.
  std::vector<int_vec*> items;
  int_vec* add(const std::vector<int>& v) {
    items.push_back(list(v));
    return items.back();
  }
  ~Lists() {
    for (int_vec* v : items) ruk_int_vec_free(v);
  }
};

// Each cell is free with probability free_share and gets a value drawn uniformly from [-5, 5);
// labels are NULL, so they are generated from the name, and the last argument marks the matrix as
// between-level.
zv_matrix* random_matrix(std::mt19937& rng, int type, int m, int n, const char* name, double free_share = 0.6) {
  std::uniform_real_distribution<double> u(-5, 5);
  std::vector<int> pattern(m * n);
  std::vector<double> values(m * n);
  for (int k = 0; k < m * n; ++k) {
    pattern[k] = std::bernoulli_distribution(free_share)(rng) ? 1 : 0;
    values[k] = u(rng);
  }
  return zv_matrix_new(type, m, n, pattern.data(), values.data(), NULL, name, 1);
}

// Keeps each index with probability 0.6, in increasing order; an empty draw falls back to {n - 1},
// so every block gets at least one row and one column.
std::vector<int> random_subset(std::mt19937& rng, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i)
    if (std::bernoulli_distribution(0.6)(rng)) v.push_back(i);
  if (v.empty()) v.push_back(n - 1);
  return v;
}

// Draws the new values from [10, 20), which cannot overlap the [-5, 5) creation range, so a
// scattered cell can always be told apart from one that kept its creation value.
void new_values(std::mt19937& rng, zv_matrix* M) {
  std::uniform_real_distribution<double> u(10, 20);
  dns* B = M->blocks->elem[0];
  for (int k = 0; k < B->m * B->n; ++k) B->d[k] = u(rng);
}

// Block k as the scatter must leave it: the cells of block 0 at the kept rows
// and columns where the mask is set, the values at creation elsewhere.
std::vector<double> expected_block(const std::vector<double>& now, const std::vector<double>& then, int m,
                                   const std::vector<int>& mask, const std::vector<int>& rows,
                                   const std::vector<int>& cols) {
  // The outer loop runs over columns, so the output has the same column-major order as the stored
  // block.
  std::vector<double> out;
  for (int c : cols)
    for (int r : rows) {
      // Column-major index into the full matrix: with m = 3, rows {0, 2} and column {1} give k = 3
      // and 5, the cells checked for block 1 in the first test.
      const int k = r + c * m;
      out.push_back(mask[k] ? now[k] : then[k]);
    }
  return out;
}

}  // namespace

TEST(ZvMatrixBlocks, ResizeAndPatternBlocksFollowTheirKeepLists) {
  std::mt19937 rng(3);
  zv_matrix* M = random_matrix(rng, zvxLAMBDA, 3, 2, "L");
  Lists keep;
  // Resizing to 3 keeps block 0 and leaves the new slots 1 and 2 empty until a pattern block is
  // added.
  ASSERT_EQ(zv_matrix_resize_patterns(M, 3), M);
  EXPECT_EQ(M->blocks->size, 3);
  EXPECT_EQ(M->blocks->elem[1], nullptr);
  EXPECT_EQ(M->blocks->elem[2], nullptr);
  int_vec* r1 = keep.add({0, 2});
  int_vec* c1 = keep.add({1});
  // Block 1 is filled from block 0 at rows {0, 2} of column 1, which are storage cells 3 and 5 of
  // the 3 x 2 matrix.
  ASSERT_EQ(zv_matrix_add_pattern_block(M, 1, r1, c1), M);
  const std::vector<double> b0 = cells(M->blocks->elem[0]);
  EXPECT_EQ(cells(M->blocks->elem[1]), std::vector<double>({b0[3], b0[5]}));
  EXPECT_EQ(M->rowkeep[1], r1);
  EXPECT_EQ(M->colkeep[1], c1);
  // an existing block k >= 1 stays as it is
  dns* b1 = M->blocks->elem[1];
  // The second pair of lists is ignored but stays owned by keep, so it is still freed.
  ASSERT_EQ(zv_matrix_add_pattern_block(M, 1, keep.add({1}), keep.add({0})), M);
  EXPECT_EQ(M->blocks->elem[1], b1);
  EXPECT_EQ(M->rowkeep[1], r1);
  // block 0 records its lists once
  int_vec* r0 = keep.add({0, 1, 2});
  int_vec* c0 = keep.add({0, 1});
  // Block 0 already holds the values; adding it only records its keep lists, and the second call
  // at the next line changes neither the lists nor the cells.
  ASSERT_EQ(zv_matrix_add_pattern_block(M, 0, r0, c0), M);
  ASSERT_EQ(zv_matrix_add_pattern_block(M, 0, r1, c1), M);
  EXPECT_EQ(M->rowkeep[0], r0);
  EXPECT_EQ(M->colkeep[0], c0);
  EXPECT_EQ(cells(M->blocks->elem[0]), b0);
  {
    zt::StdoutCapture out;
    // Index 3 is outside a size of 3, and row 5 is outside m = 3; both calls return NULL and leave
    // slot 2 and its row list empty.
    EXPECT_EQ(zv_matrix_add_pattern_block(M, 3, r1, c1), nullptr);
    EXPECT_EQ(zv_matrix_add_pattern_block(M, 2, keep.add({5}), c1), nullptr);
    EXPECT_EQ(M->blocks->elem[2], nullptr);
    EXPECT_EQ(M->rowkeep[2], nullptr);
  }
  // growing past the initial room; earlier blocks are released with their lists
  ASSERT_EQ(zv_matrix_resize_patterns(M, 25), M);
  EXPECT_EQ(M->blocks->size, 25);
  // Creation leaves room for at least 20 blocks, so 25 forces the stack to grow.
  EXPECT_GE(M->blocks->max, 25);
  for (int k = 1; k < 25; ++k) EXPECT_EQ(M->blocks->elem[k], nullptr);
  EXPECT_EQ(cells(M->blocks->elem[0]), b0);
  // A slot made by the growth can take a block like any other.
  ASSERT_EQ(zv_matrix_add_pattern_block(M, 24, r1, c1), M);
  zv_matrix_free(M);
}

TEST(ZvMatrixBlocks, FailedResizeSaysSoAndKeepsTheMatrixUsable) {
  std::mt19937 rng(4);
  zv_matrix* M = random_matrix(rng, zvxBETA, 2, 2, "B");
  // Counts failing runs whose console text ends with the resize message.
  int with_message = 0;
  const int failures = zt::for_each_allocation_failure(
      [&] {
        zt::StdoutCapture out;
        zt::ConsoleCapture con;
        zv_matrix* r = zv_matrix_resize_patterns(M, 30);
        if (r == NULL) {
          // Each failing run must report the stack error before the closing message, print nothing
          // to stdout and leave the matrix with no keep lists.
          const std::string said = "Failed to resize matrix\n";
          const std::string& text = con.text();
          with_message += text.size() >= said.size() && text.compare(text.size() - said.size(), said.size(), said) == 0;
          EXPECT_TRUE(zt::reports_then_closing(text, {"Error: Failed to resize stack "}, {"Failed to resize matrix"}))
              << text;
          EXPECT_EQ(out.take(), "");
          EXPECT_EQ(M->rowkeep, nullptr);
          EXPECT_EQ(M->colkeep, nullptr);
        }
        return r;
      },
      [](zv_matrix* r) { EXPECT_EQ(r, nullptr); });
  // At least two allocations can fail, at least one of them through the path that prints the
  // message, and after the last run the resize has gone through to 30 blocks.
  EXPECT_GE(failures, 2);
  EXPECT_GE(with_message, 1);
  EXPECT_EQ(M->blocks->size, 30);
  zv_matrix_free(M);
}

TEST(ZvMatrixBlocks, ScatterMatchesANaiveDenseExtraction) {
  std::mt19937 rng(17);
  // Thirty repetitions cover 1 to 4 rows, 1 to 3 columns and 1 to 5 blocks.
  for (int rep = 0; rep < 30; ++rep) {
    zv_model* m = zt::two_level_model();
    ASSERT_EQ(zv_edges_build(m), m);
    Lists keep;
    // regression types use their own keep lists, within and across levels
    struct Slot {
      int p, c, type;
    };
    // Within level 0 for kappa, across levels 1 to 0 for lambda and theta, within level 1 for
    // beta.
    const Slot slots[] = {{0, 0, zvxKAPPA}, {1, 0, zvxLAMBDA}, {1, 0, zvxTHETA}, {1, 1, zvxBETA}};
    std::vector<std::vector<std::vector<int>>> rows(4), cols(4);
    std::vector<std::vector<double>> then(4);
    for (int s = 0; s < 4; ++s) {
      // For example rep = 7 gives mm = 4, nn = 2 and, below, count = 3, so two pattern blocks.
      const int mm = 1 + rep % 4, nn = 1 + (rep / 4) % 3;
      zv_matrix* M = random_matrix(rng, slots[s].type, mm, nn, "M");
      zv_edge_find(m, slots[s].p, slots[s].c)->matrices[slots[s].type] = M;
      const int count = 1 + rep % 5;
      ASSERT_EQ(zv_matrix_resize_patterns(M, count), M);
      // The creation values, taken before new_values, are what the cells outside the mask must
      // still hold after the scatter.
      then[s] = cells(M->blocks->elem[0]);
      for (int k = 1; k < count; ++k) {
        rows[s].push_back(random_subset(rng, mm));
        cols[s].push_back(random_subset(rng, nn));
        ASSERT_EQ(zv_matrix_add_pattern_block(M, k, keep.add(rows[s].back()), keep.add(cols[s].back())), M);
      }
      // Only block 0 is changed, after the pattern blocks were filled, so the blocks k >= 1 still
      // hold creation values until the scatter.
      new_values(rng, M);
    }
    zv_model_scatter_values(m);
    for (int s = 0; s < 4; ++s) {
      const zv_matrix* M = zv_edge_find(m, slots[s].p, slots[s].c)->matrices[slots[s].type];
      const std::vector<double> now = cells(M->blocks->elem[0]);
      std::vector<int> mask(M->pattern->vals, M->pattern->vals + M->m * M->n);
      // Theta is a covariance and is scattered in every cell, whatever its pattern.
      if (slots[s].type == zvxTHETA) mask.assign(mask.size(), 1);
      // a matrix without free cells is not scattered (covariances always are)
      if (!M->has_free && slots[s].type != zvxTHETA) mask.assign(mask.size(), 0);
      // Block k was built from the (k - 1)-th stored pair of lists, because block 0 takes none in
      // this test.
      for (int k = 1; k < M->blocks->size; ++k)
        EXPECT_EQ(cells(M->blocks->elem[k]), expected_block(now, then[s], M->m, mask, rows[s][k - 1], cols[s][k - 1]))
            << "rep " << rep << " slot " << s << " block " << k;
    }
    zv_model_free(m);
  }
}

namespace {

// Level "a" with three observed variables under level "b"; the Y missing-data
// record of "a" is made by hand with three patterns.
struct ThreeY {
  // Level "a" is item 0 and the child of "b"; its two units each have three y values.
  zv_model* m = nullptr;
  zvs* ms = nullptr;
  Lists keep;
  ThreeY() {
    const char* levels[] = {"a", "b"};
    m = zv_model_new(2, levels);
    const int ids[] = {1, 2};
    const char* parent[] = {"b"};
    const char* yn[] = {"y1", "y2", "y3"};
    const double y[] = {1, 2, 3, 4, 5, 6};
    const char* u[] = {"u"};
    zv_submodel_add(m, "b", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u);
    zv_submodel_add(m, "a", 2, ids, 1, parent, ids, 0, NULL, 3, yn, y, 0, NULL, NULL, 0, NULL);
    zv_edges_build(m);
    // The record has three patterns: all variables, variables {0, 2} and variable {1}.
    ms = (zvs*)calloc(1, sizeof(zvs));
    ms->nunique = 3;
    ms->keepvars = (int_vec**)calloc(3, sizeof(int_vec*));
    ms->keepvars[0] = keep.add({0, 1, 2});
    ms->keepvars[1] = keep.add({0, 2});
    ms->keepvars[2] = keep.add({1});
    // Installed as the Y record of level "a", where the index-set lookup reads it.
    m->levels->items[0]->miss[MISSY] = ms;
  }
  ~ThreeY() {
    // Detached before the model is freed, so only this struct releases the hand-made record; its
    // lists belong to keep.
    m->levels->items[0]->miss[MISSY] = NULL;
    free(ms->keepvars);
    free(ms);
    zv_model_free(m);
  }
  zv_matrix* put(int type, const std::vector<int>& pattern, const std::vector<double>& values) {
    // Theta is 3 x 3; the other types used here are 3 x 1 vectors.
    const int n = type == zvxTHETA ? 3 : 1;
    zv_matrix* M = zv_matrix_new(type, 3, n, pattern.data(), values.data(), NULL, "M", 0);
    zv_edge_find(m, 0, 0)->matrices[type] = M;
    zv_matrix_resize_patterns(M, 3);
    for (int k = 0; k < 3; ++k) {
      // A vector uses the single column list {0}; theta uses the pattern's Y list for both rows
      // and columns, so block k is pattern k of the record.
      int_vec* cols = n == 1 ? keep.add({0}) : ms->keepvars[k];
      zv_matrix_add_pattern_block(M, k, ms->keepvars[k], cols);
    }
    return M;
  }
};

}  // namespace

TEST(ZvMatrixBlocks, WithinCovariancesScatterEveryCellThroughTheLevelsKeepLists) {
  ThreeY f;
  const std::vector<double> v0 = {4, 1, 0, 1, 5, 2, 0, 2, 6};
  // Only the centre cell is free, yet theta is scattered in every cell.
  zv_matrix* T = f.put(zvxTHETA, {0, 0, 0, 0, 1, 0, 0, 0, 0}, v0);
  zv_edge* own = zv_edge_find(f.m, 0, 0);
  zv_matrix* Z = f.put(zvxNU, {0, 0, 0}, {1, 2, 3});
  // Clearing the slot keeps the model-wide scatter off Z, and the next put takes the slot for N.
  own->matrices[zvxNU] = NULL;  // kept aside: a mean without free cells
  zv_matrix* N = f.put(zvxNU, {1, 0, 1}, {1, 2, 3});
  // the index sets of within theta and nu: the level's Y lists
  int* uidx = (int*)1;
  int_vec** rows = NULL;
  int_vec** cols = NULL;
  zv_matrix_pattern_index_sets(f.m, own, 0, 0, zvxTHETA, &uidx, &rows, &cols);
  EXPECT_EQ(rows, f.ms->keepvars);
  EXPECT_EQ(cols, f.ms->keepvars);
  // The uidx of within theta is the one of the level's Y matrix.
  EXPECT_EQ(uidx, own->matrices[zvxY]->uidx);
  zv_matrix_pattern_index_sets(f.m, own, 0, 0, zvxNU, &uidx, &rows, &cols);
  EXPECT_EQ(rows, f.ms->keepvars);
  EXPECT_EQ(cols, nullptr);

  // Block 0 of T then holds 10..18 in column-major order.
  for (int k = 0; k < 9; ++k) T->blocks->elem[0]->d[k] = 10 + k;
  for (int k = 0; k < 3; ++k) N->blocks->elem[0]->d[k] = 20 + k;
  for (int k = 0; k < 3; ++k) Z->blocks->elem[0]->d[k] = 30 + k;
  zv_model_scatter_values(f.m);
  // Pattern 1 keeps rows and columns {0, 2}: cells (0,0), (2,0), (0,2), (2,2) are storage cells 0,
  // 2, 6 and 8, so 10, 12, 16 and 18; pattern 2 keeps only (1,1), cell 4, so 14.
  EXPECT_EQ(cells(T->blocks->elem[1]), std::vector<double>({10, 12, 16, 18}));
  EXPECT_EQ(cells(T->blocks->elem[2]), std::vector<double>({14}));
  // The free rows 0 and 2 of N take 20 and 22; row 1 is fixed, so pattern 2 keeps its creation
  // value 2.
  EXPECT_EQ(cells(N->blocks->elem[1]), std::vector<double>({20, 22}));
  EXPECT_EQ(cells(N->blocks->elem[2]), std::vector<double>({2}));
  // a mean without free cells keeps its filtered values
  own->matrices[zvxNU] = Z;
  // Scattering Z directly still leaves block 1 at its creation values {1, 3}, not 30 and 32.
  zv_matrix_scatter_values(f.m, own, 0, 0, zvxNU);
  EXPECT_EQ(cells(Z->blocks->elem[1]), std::vector<double>({1, 3}));
  // N goes back into the slot so the model frees it, and Z, no longer in the model, is freed here.
  own->matrices[zvxNU] = N;
  zv_matrix_free(Z);
}

TEST(ZvMatrixBlocks, DefinitionVariableUnitBlocksKeepTheUnitsData) {
  zv_model* m = zt::two_level_model();
  zv_node* student = m->levels->items[0];
  const char* xn[] = {"ses"};
  // The student level gets a one-column x named "ses", so the label "student.ses" resolves to a
  // definition variable.
  student->x = ruk_dns_new(12, 1, NULL, 0);
  student->xnames = str_arr_copy(const_cast<char**>(xn), 1);
  ASSERT_EQ(zv_edges_build(m), m);
  const char* labels[] = {"student.ses", "b", "c", "d"};
  // Cell 0 is the definition variable, cells 1 and 3 are free and cell 2 is fixed.
  const int pattern[] = {0, 1, 0, 1};
  const double values[] = {0, 1, 2, 3};
  zv_matrix* K = zv_matrix_new(zvxKAPPA, 2, 2, pattern, values, labels, "K", 0);
  int code = 0;
  K->defvars = zv_matrix_definition_variables(m, K, &code);
  ASSERT_EQ(code, 0);
  zv_edge* own = zv_edge_find(m, 0, 0);
  own->matrices[zvxKAPPA] = K;
  Lists keep;
  ASSERT_EQ(zv_matrix_resize_patterns(K, 2), K);
  ASSERT_EQ(zv_matrix_add_pattern_block(K, 0, keep.add({0, 1}), keep.add({0, 1})), K);
  ASSERT_EQ(zv_matrix_add_pattern_block(K, 1, keep.add({1}), keep.add({0, 1})), K);
  // three units: patterns 0, 1, 0, each block its own copy with the unit's data
  std::vector<dns*> blocks = {ruk_dns_copy(K->blocks->elem[0]), ruk_dns_copy(K->blocks->elem[1]),
                              ruk_dns_copy(K->blocks->elem[0])};
  // Unit 0 and unit 2 each hold their own value in the definition-variable cell.
  blocks[0]->d[0] = 11;
  blocks[2]->d[0] = 33;
  // The unit blocks hold three dense blocks, one per unit, and uidx maps each unit to its pattern:
  // 0, 1, 0.
  hsmx U{};
  U.matinfo = BLOCK;
  U.nnz = 3;
  U.dd = blocks.data();
  K->unit_blocks = &U;
  K->uidx = (int*)ruk_malloc(3 * sizeof(int));
  K->uidx[0] = 0, K->uidx[1] = 1, K->uidx[2] = 0;
  for (int k = 0; k < 4; ++k) K->blocks->elem[0]->d[k] = 100 + k;
  zv_model_scatter_values(m);
  // The free cells 1 and 3 take 101 and 103, cell 0 keeps the unit's value and the fixed cell 2
  // keeps 2.
  EXPECT_EQ(cells(blocks[0]), std::vector<double>({11, 101, 2, 103}));
  // Pattern 1 keeps row 1 of both columns, storage cells 1 and 3, so 101 and 103.
  EXPECT_EQ(cells(blocks[1]), std::vector<double>({101, 103}));
  EXPECT_EQ(cells(blocks[2]), std::vector<double>({33, 101, 2, 103}));
  EXPECT_EQ(cells(K->blocks->elem[1]), std::vector<double>({101, 103}));
  // Detached before the model is freed, because U lives on the stack and its blocks are released
  // here.
  K->unit_blocks = NULL;
  for (dns* b : blocks) ruk_dns_free(b);
  zv_model_free(m);
}

TEST(ZvMatrixBlocks, ClearingLeavesOnlyTheCurrentValues) {
  zv_model* m = zt::crossed_model();
  ASSERT_EQ(zv_edges_build(m), m);
  std::mt19937 rng(8);
  Lists keep;
  std::vector<zv_matrix*> made;
  // Each edge of the crossed model gets a lambda with three value blocks and a uidx, so each of
  // the three clear operations has something to remove.
  for (int e = 0; e < m->edges->nnz; ++e) {
    zv_matrix* M = random_matrix(rng, zvxLAMBDA, 2, 2, "L");
    m->edges->items[e]->matrices[zvxLAMBDA] = M;
    zv_matrix_resize_patterns(M, 3);
    zv_matrix_add_pattern_block(M, 1, keep.add({1}), keep.add({0}));
    zv_matrix_add_pattern_block(M, 2, keep.add({0}), keep.add({0, 1}));
    M->uidx = (int*)ruk_calloc(4, sizeof(int));
    made.push_back(M);
  }
  const std::vector<double> b0 = cells(made[0]->blocks->elem[0]);
  // Clearing one matrix drops blocks 1 and 2, both keep lists and uidx, and leaves block 0
  // untouched.
  zv_matrix_clear_pattern_blocks(made[0]);
  EXPECT_EQ(made[0]->blocks->size, 1);
  EXPECT_EQ(made[0]->rowkeep, nullptr);
  EXPECT_EQ(made[0]->colkeep, nullptr);
  EXPECT_EQ(made[0]->uidx, nullptr);
  EXPECT_EQ(cells(made[0]->blocks->elem[0]), b0);
  zv_edge_clear_pattern_blocks(m->edges->items[1]);
  EXPECT_EQ(made[1]->blocks->size, 1);
  ruk_array* list = ruk_array_new(4);
  // The array holds edges 2 onwards; with edges 0 and 1 cleared above, the loop below checks that
  // every edge's matrix was cleared.
  for (int e = 2; e < m->edges->nnz; ++e) ruk_array_push(list, m->edges->items[e]);
  zv_edges_clear_pattern_blocks(list);
  for (zv_matrix* M : made) {
    EXPECT_EQ(M->blocks->size, 1);
    EXPECT_EQ(M->uidx, nullptr);
  }
  zv_model_free(m);
}
