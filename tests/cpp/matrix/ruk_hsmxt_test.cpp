// The builder: adds with the remembered list index, the six ways of closing
// against a set-based reference, nested closes against the transpose, block
// sizes, tree ownership and failure paths.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "matrix/ruk_container_model.h"

using ruk_model::no_lines;

namespace {

std::string pre(const std::string& expr) { return "Precondition failed: " + expr + ", file ruk_hsmxt.cpp, line #\n"; }

// Returns the column-pointer array of n + 1 entries.
std::vector<int> ptr_of(const hsmx* A) { return std::vector<int>(A->ptr, A->ptr + A->n + 1); }
// idx is not read when nnz is 0.
std::vector<int> idx_of(const hsmx* A) { return A->nnz ? std::vector<int>(A->idx, A->idx + A->nnz) : std::vector<int>(); }

// Same shape, pattern, element types and block sizes at every depth.
void expect_same_structure(const hsmx* A, const hsmx* B, const std::string& where) {
  ASSERT_NE(A, nullptr) << where;
  ASSERT_NE(B, nullptr) << where;
  ASSERT_EQ(A->m, B->m) << where;
  ASSERT_EQ(A->n, B->n) << where;
  ASSERT_EQ(A->nnz, B->nnz) << where;
  ASSERT_EQ(ptr_of(A), ptr_of(B)) << where;
  ASSERT_EQ(idx_of(A), idx_of(B)) << where;
  if (A->nnz == 0) return;
  ASSERT_EQ(GET_ELEMENT_TYPE(A->matinfo), GET_ELEMENT_TYPE(B->matinfo)) << where;
  for (int e = 0; e < A->nnz; ++e) {
    if (IS_ELEMENT_TYPE_BLOCK(A->matinfo)) {
      ASSERT_EQ(A->dd[e]->m, B->dd[e]->m) << where << " block " << e;
      ASSERT_EQ(A->dd[e]->n, B->dd[e]->n) << where << " block " << e;
    } else if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
      expect_same_structure(A->h[e], B->h[e], where + "/" + std::to_string(e));
    }
  }
}

// The same up to the order of the rows within each column, at every depth:
// elements are matched by their (row, column) position.
void expect_same_up_to_row_order(const hsmx* A, const hsmx* B, const std::string& where) {
  ASSERT_NE(A, nullptr) << where;
  ASSERT_NE(B, nullptr) << where;
  ASSERT_EQ(A->m, B->m) << where;
  ASSERT_EQ(A->n, B->n) << where;
  ASSERT_EQ(A->nnz, B->nnz) << where;
  ASSERT_EQ(ptr_of(A), ptr_of(B)) << where;
  for (int j = 0; j < A->n; ++j) {
    std::map<int, int> a, b;
    for (int e = A->ptr[j]; e < A->ptr[j + 1]; ++e) a[A->idx[e]] = e;
    for (int e = B->ptr[j]; e < B->ptr[j + 1]; ++e) b[B->idx[e]] = e;
    ASSERT_EQ(a.size(), static_cast<std::size_t>(A->ptr[j + 1] - A->ptr[j])) << where;
    for (const auto& [row, ea] : a) {
      ASSERT_EQ(b.count(row), 1u) << where;
      int eb = b[row];
      std::string at = where + "/(" + std::to_string(row) + "," + std::to_string(j) + ")";
      if (IS_ELEMENT_TYPE_BLOCK(A->matinfo)) {
        ASSERT_EQ(A->dd[ea]->m, B->dd[eb]->m) << at;
        ASSERT_EQ(A->dd[ea]->n, B->dd[eb]->n) << at;
      } else if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
        expect_same_up_to_row_order(A->h[ea], B->h[eb], at);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Reference for the entry-by-entry builders: the distinct entries per list in
// insertion order.
struct Reference {
  int dim, nl, O;
  std::vector<std::vector<int>> lists;
  std::set<std::pair<int, int>> entries;
  void add(int k, int l) {
    if (entries.insert({k, l}).second) lists[k].push_back(l);
  }
  // The expected closed pattern: columns of rows.
  std::vector<std::vector<int>> columns(int trans, int sort) const {
    std::vector<std::vector<int>> cols;
    if ((dim == 0) == (trans == 0)) {
      cols = lists;
      if (sort)
        for (auto& c : cols) std::sort(c.begin(), c.end());
    } else {
      cols.assign(static_cast<std::size_t>(O), {});
      for (const auto& e : entries) cols[e.second].push_back(e.first);  // k ascending
    }
    return cols;
  }
};

// Builds compressed columns from cols: {{2,0},{},{1}} gives ptr {0,2,2,3} and idx {2,0,1}. A's
// pattern must equal them exactly.
void expect_pattern(const hsmx* A, const std::vector<std::vector<int>>& cols, int m, const std::string& where) {
  ASSERT_NE(A, nullptr) << where;
  ASSERT_EQ(A->m, m) << where;
  ASSERT_EQ(A->n, static_cast<int>(cols.size())) << where;
  std::vector<int> ptr{0}, idx;
  for (const auto& c : cols) {
    idx.insert(idx.end(), c.begin(), c.end());
    ptr.push_back(static_cast<int>(idx.size()));
  }
  ASSERT_EQ(A->nnz, static_cast<int>(idx.size())) << where;
  ASSERT_EQ(ptr_of(A), ptr) << where;
  ASSERT_EQ(idx_of(A), idx) << where;
}

struct Fill {
  int dim;
  matinfo_t type;
};

// For random extents (possibly 0) and random adds with frequent duplicates and resets, every close
// must match the set-based reference. BLOCK closes must also carry the right zero-filled block
// sizes.
TEST(HsmxtBuilder, RandomFillsCloseLikeTheReference) {
  const Fill fills[] = {{0, POINT}, {1, POINT}, {0, BLOCK}, {1, BLOCK}};
  std::mt19937 rng(7);
  zt::StdoutCapture quiet;
  for (int round = 0; round < 40; ++round) {
    for (const Fill& f : fills) {
      const int R = static_cast<int>(rng() % 9), C = static_cast<int>(rng() % 9);
      std::vector<int> rs(R), cs(C);
      for (int& v : rs) v = 1 + static_cast<int>(rng() % 4);
      for (int& v : cs) v = 1 + static_cast<int>(rng() % 4);
      hsmxt* A = ruk_hsmxt_new_begin(f.type, f.dim, ruk_inode_new(R), ruk_inode_new(C));
      ASSERT_NE(A, nullptr);
      // nl and O follow the same orientation rule as in Reference.
      Reference ref{f.dim, f.dim == 0 ? C : R, f.dim == 0 ? R : C, {}, {}};
      ref.lists.resize(static_cast<std::size_t>(ref.nl));
      auto add = [&](int k, int l) {
        if (f.type == POINT) return ruk_psmxt_add_element_bydim(A, f.dim, k, l);
        // A reset passes sizes 0. Otherwise the sizes come from the element's block row and
        // column, where dim 0 makes l the row and k the column.
        if (k == -1) return ruk_bsmxt_add_element_bydim(A, f.dim, k, l, 0, 0);
        int r = f.dim == 0 ? l : k, c = f.dim == 0 ? k : l;
        return ruk_bsmxt_add_element_bydim(A, f.dim, k, l, rs[r], cs[c]);
      };
      // The first reset begins the fill and must return the builder itself.
      ASSERT_EQ(add(-1, 0), A);
      int steps = static_cast<int>(rng() % 80);
      // Skipped when either extent is 0, since rng() % 0 is undefined.
      for (int s = 0; s < steps && ref.nl > 0 && ref.O > 0; ++s) {
        if (rng() % 15 == 0) {
          // The reference is left untouched, and the nnz check below still counts pairs added
          // before the reset. So a reset keeps stored entries, and duplicates are ignored across
          // resets too.
          ASSERT_EQ(add(-1, 0), A);  // a reset begins a new fill
          continue;
        }
        // lists interleaved, duplicates frequent
        int k = static_cast<int>(rng() % ref.nl), l = static_cast<int>(rng() % ref.O);
        ASSERT_EQ(add(k, l), A);
        ref.add(k, l);
      }
      ASSERT_EQ(A->nnz, static_cast<int>(ref.entries.size()));
      for (int trans = 0; trans < 2; ++trans) {
        for (int sort = 0; sort < 2; ++sort) {
          std::string where = "dim " + std::to_string(f.dim) + " trans " + std::to_string(trans) + " sort " +
                              std::to_string(sort) + " round " + std::to_string(round);
          // Four closes and a new_end follow from the same builder, so closing must leave it
          // usable.
          hsmx* B = ruk_hsmxt_new_end2(A, trans, sort);
          int m = trans ? C : R;
          expect_pattern(B, ref.columns(trans, sort), m, where);
          EXPECT_EQ(B->matinfo, f.type) << where;
          for (int j = 0; j < B->n && f.type == BLOCK; ++j)
            for (int e = B->ptr[j]; e < B->ptr[j + 1]; ++e) {
              // In the transposed close, a row index names an original column and a column an
              // original row, so the sizes swap.
              int rows = trans ? cs[B->idx[e]] : rs[B->idx[e]];
              int cols = trans ? rs[j] : cs[j];
              ASSERT_EQ(B->dd[e]->m, rows) << where;
              ASSERT_EQ(B->dd[e]->n, cols) << where;
              // New blocks carry no flags and all-zero values.
              ASSERT_EQ(B->dd[e]->matinfo, 0u);
              for (int i = 0; i < rows * cols; ++i) ASSERT_EQ(B->dd[e]->d[i], 0.0);
            }
          for (int e = 0; e < B->nnz && f.type == POINT; ++e) {
            ASSERT_EQ(B->d[e], 0.0);
          }
          ruk_hsmx_free(B);
        }
      }
      // new_end gives the untransposed, sorted close. An empty result reports BLOCK as its element
      // type even for a POINT builder.
      hsmx* E = ruk_hsmxt_new_end(A);
      expect_pattern(E, ref.columns(0, 1), R, "new_end");
      if (E->nnz == 0) {
        EXPECT_EQ(GET_ELEMENT_TYPE(E->matinfo), BLOCK);
      }
      ruk_hsmx_free(E);
      EXPECT_EQ(ruk_hsmxt_free(A), 0);
      if (HasFatalFailure()) return;
    }
  }
}

// With dim 0 on 6 rows and 4 columns, (2,5) twice stores one entry. Row 5 then appears in lists 2
// and 0, so cnt[5] counts 2 distinct entries.
TEST(HsmxtBuilder, DuplicatesAreIgnoredWhereverTheyCome) {
  hsmxt* A = ruk_hsmxt_new_begin(POINT, 0, ruk_inode_new(6), ruk_inode_new(4));
  ruk_psmxt_add_element_bydim(A, 0, -1, -1);
  ruk_psmxt_add_element_bydim(A, 0, 2, 5);
  ruk_psmxt_add_element_bydim(A, 0, 2, 5);
  EXPECT_EQ(A->nnz, 1);
  ruk_psmxt_add_element_bydim(A, 0, 0, 5);
  ruk_psmxt_add_element_bydim(A, 0, 3, 1);
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 0, 2, 5), A);
  EXPECT_EQ(A->nnz, 3);
  EXPECT_EQ(A->cnt[5], 2);
  ruk_hsmxt_free(A);
}

// With dim 0 the list index k is a column (< 2) and l a row (< 4). Out-of-range indexes return
// nullptr silently, while negative ones, a wrong dim or a BLOCK add on a POINT builder also print
// a precondition. None of these adds an entry.
TEST(HsmxtBuilder, BoundsAndNegativeIndexes) {
  hsmxt* A = ruk_hsmxt_new_begin(POINT, 0, ruk_inode_new(4), ruk_inode_new(2));
  ruk_psmxt_add_element_bydim(A, 0, -1, 0);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 0, 1, 4), nullptr);
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 0, 2, 0), nullptr);
  EXPECT_EQ(out.take(), "");  // out of range: no message
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 0, 1, 3), A);
  EXPECT_EQ(A->nnz, 1);
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 0, -2, 0), nullptr);
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 0, 0, -1), nullptr);
  EXPECT_EQ(ruk_psmxt_add_element_bydim(A, 1, 0, 0), nullptr);
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 0, 0, 1, 1), nullptr);
  EXPECT_EQ(no_lines(out2.take()), pre("k >= 0 && l >= 0") + pre("k >= 0 && l >= 0") + pre("A->dim == bydim") +
                                       pre("(A != NULL) && (GET_ELEMENT_TYPE(A->matinfo) == BLOCK)"));
  EXPECT_EQ(A->nnz, 1);
  ruk_hsmxt_free(A);

  // A reset is recognised before the bounds: here no other index is valid.
  hsmxt* Z = ruk_hsmxt_new_begin(POINT, 1, ruk_inode_new(2), ruk_inode_new(0));
  EXPECT_EQ(ruk_psmxt_add_element_bydim(Z, 1, -1, 0), Z);
  EXPECT_EQ(ruk_psmxt_add_element_bydim(Z, 1, 0, 0), nullptr);
  hsmx* E = ruk_hsmxt_new_end2(Z, 1, 1);
  EXPECT_EQ(E->m, 0);
  EXPECT_EQ(E->n, 2);
  EXPECT_EQ(E->nnz, 0);
  ruk_hsmx_free(E);
  ruk_hsmxt_free(Z);
}

// Sizes are recorded in the tree nodes at the first add touching that block row or column. A later
// add with other sizes is refused even when the pair is stored or already present. The third
// refusal has 0 rows.
TEST(HsmxtBuilder, BlockSizesAreRecordedAndContradictionsRefused) {
  hsmxt* A = ruk_hsmxt_new_begin(BLOCK, 0, ruk_inode_new(2), ruk_inode_new(3));
  ASSERT_NE(A->rowtree->nodes, nullptr);
  EXPECT_EQ(A->rowtree->nodes[1]->n, 0);
  EXPECT_EQ(A->rowtree->nodes[1]->level, 1);
  ruk_bsmxt_add_element_bydim(A, 0, -1, 0, 0, 0);
  // Dim 0: k = 0 is the column and l = 1 the row, so row node 1 gets 3 and column node 0 gets 2.
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 0, 1, 3, 2), A);
  EXPECT_EQ(A->rowtree->nodes[1]->n, 3);
  EXPECT_EQ(A->coltree->nodes[0]->n, 2);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 1, 1, 4, 2), nullptr);
  EXPECT_EQ(A->nnz, 2);  // the entry is in, with the first size
  // a duplicate still checks its sizes
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 0, 1, 3, 5), nullptr);
  EXPECT_EQ(A->nnz, 2);
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 2, 0, 0, 1), nullptr);
  EXPECT_EQ(no_lines(out.take()), "mismatch in number of rows/cols\nmismatch in number of rows/cols\n" +
                                      pre("rows > 0 && cols > 0"));
  EXPECT_EQ(A->nnz, 2);
  ruk_hsmxt_free(A);
}

TEST(HsmxtBuilder, InsertionOrderOrSortedRows) {
  hsmxt* A = ruk_hsmxt_new_begin(POINT, 0, ruk_inode_new(6), ruk_inode_new(1));
  ruk_psmxt_add_element_bydim(A, 0, -1, 0);
  for (int r : {5, 1, 3}) ruk_psmxt_add_element_bydim(A, 0, 0, r);
  hsmx* unsorted = ruk_hsmxt_new_end2(A, 0, 0);
  hsmx* sorted = ruk_hsmxt_new_end2(A, 0, 1);
  hsmx* end = ruk_hsmxt_new_end(A);
  // new_end2 without sort keeps insertion order 5, 1, 3; sorting and new_end give 1, 3, 5.
  EXPECT_EQ(idx_of(unsorted), (std::vector<int>{5, 1, 3}));
  EXPECT_EQ(idx_of(sorted), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(idx_of(end), (std::vector<int>{1, 3, 5}));
  ruk_hsmx_free(unsorted);
  ruk_hsmx_free(sorted);
  ruk_hsmx_free(end);
  ruk_hsmxt_free(A);
}

TEST(HsmxtBuilder, TransposedBlockClose) {
  // 2 x 3 blocks, rows of sizes 2, 4 and columns of sizes 1, 3, 5.
  const int rs[] = {2, 4}, cs[] = {1, 3, 5};
  hsmxt* A = ruk_hsmxt_new_begin(BLOCK, 0, ruk_inode_new(2), ruk_inode_new(3));
  ruk_bsmxt_add_element_bydim(A, 0, -1, 0, 0, 0);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) ruk_bsmxt_add_element_bydim(A, 0, c, r, rs[r], cs[c]);
  // The transposed close is 3 x 2. The element in column r, row c is cs[c] x rs[r].
  hsmx* T = ruk_hsmxt_new_end2(A, 1, 0);
  ASSERT_EQ(T->m, 3);
  ASSERT_EQ(T->n, 2);
  for (int r = 0; r < 2; ++r)
    for (int e = T->ptr[r]; e < T->ptr[r + 1]; ++e) {
      int c = T->idx[e];
      EXPECT_EQ(T->dd[e]->m, cs[c]);
      EXPECT_EQ(T->dd[e]->n, rs[r]);
    }
  ruk_hsmx_free(T);
  ruk_hsmxt_free(A);
}

TEST(HsmxtBuilder, EmptyCloses) {
  hsmxt* A = ruk_hsmxt_new_begin(POINT, 0, ruk_inode_new(3), ruk_inode_new(4));
  // Closed right after begin, with no reset or add: an empty 3 x 4 pattern whose 5 column pointers
  // are all 0.
  hsmx* E2 = ruk_hsmxt_new_end2(A, 0, 1);
  hsmx* E = ruk_psmxt_new_end(A);
  for (hsmx* B : {E2, E}) {
    EXPECT_EQ(B->nnz, 0);
    EXPECT_EQ(ptr_of(B), std::vector<int>(5, 0));
  }
  EXPECT_EQ(E2->matinfo, POINT);
  EXPECT_EQ(GET_ELEMENT_TYPE(E->matinfo), BLOCK);
  ruk_hsmx_free(E);
  ruk_hsmx_free(E2);
  ruk_hsmxt_free(A);
}

// ---------------------------------------------------------------------------
// Nested builders filled by hand, as the symbolic product fills them.
void add_child(hsmxt* P, int k, int l, hsmxt* child) {
  // Records a child as a builder add would (list entry, child pushed on stack k, cnt[l], nnz) but
  // with no duplicate check. Callers must pass each (k, l) once.
  ASSERT_EQ(ruk_int_stacks_push(P->lists, k, l), 0);
  ASSERT_EQ(ruk_hsmxt_stacks_push(P->children, k, child), 0);
  P->cnt[l]++;
  P->nnz++;
}

// Two levels: an HBLOCK builder whose elements are BLOCK builders (or POINT
// builders at the bottom when leaf_point), random patterns at both depths.
hsmxt* nested_builder(std::mt19937& rng, int dim, bool leaf_point) {
  const int R = 1 + static_cast<int>(rng() % 4), C = 1 + static_cast<int>(rng() % 4);
  inode* rowtree = ruk_inode_new(R);
  inode* coltree = ruk_inode_new(C);
  // element row r holds rr[r] block rows, each of some scalar size
  std::vector<std::vector<int>> rsz(R), csz(C);
  // Begin comes first: it creates the tree nodes whose n and sizes are set just below.
  hsmxt* P = ruk_hsmxt_new_begin(HBLOCK, dim, rowtree, coltree);
  for (int r = 0; r < R; ++r) {
    rowtree->nodes[r]->n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < rowtree->nodes[r]->n; ++i) rsz[r].push_back(1 + static_cast<int>(rng() % 3));
  }
  for (int c = 0; c < C; ++c) {
    coltree->nodes[c]->n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < coltree->nodes[c]->n; ++i) csz[c].push_back(1 + static_cast<int>(rng() % 3));
  }
  const int nl = dim == 0 ? C : R, O = dim == 0 ? R : C;
  for (int k = 0; k < nl; ++k)
    for (int l = 0; l < O; ++l) {
      // About half of the top positions get a child, each (k, l) visited once as add_child needs.
      if (rng() % 2) continue;
      int r = dim == 0 ? l : k, c = dim == 0 ? k : l;
      int cdim = static_cast<int>(rng() % 2);
      // Each child uses the top trees' nodes for its element row and column, so all children in
      // one block row share sizes.
      hsmxt* child = ruk_hsmxt_new_begin(leaf_point ? POINT : BLOCK, cdim, rowtree->nodes[r], coltree->nodes[c]);
      int cnl = cdim == 0 ? coltree->nodes[c]->n : rowtree->nodes[r]->n;
      int cO = cdim == 0 ? rowtree->nodes[r]->n : coltree->nodes[c]->n;
      if (leaf_point)
        ruk_psmxt_add_element_bydim(child, cdim, -1, 0);
      else
        ruk_bsmxt_add_element_bydim(child, cdim, -1, 0, 0, 0);
      for (int t = 0; t < 6; ++t) {
        int kk = static_cast<int>(rng() % cnl), ll = static_cast<int>(rng() % cO);
        int br = cdim == 0 ? ll : kk, bc = cdim == 0 ? kk : ll;
        // Sizes come from rsz and csz, so repeated block rows and columns always agree and no add
        // is refused.
        hsmxt* ok = leaf_point ? ruk_psmxt_add_element_bydim(child, cdim, kk, ll)
                               : ruk_bsmxt_add_element_bydim(child, cdim, kk, ll, rsz[r][br], csz[c][bc]);
        EXPECT_EQ(ok, child);
      }
      add_child(P, k, l, child);
    }
  return P;
}

// For nested builders, the untransposed close must equal new_end. The sorted transposed close must
// equal ruk_hsmx_transpose of it exactly, and the unsorted one must match up to row order. Every
// third round uses POINT leaves.
TEST(HsmxtBuilder, NestedTransposedClosesEqualTheTranspose) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    for (int dim = 0; dim < 2; ++dim) {
      hsmxt* P = nested_builder(rng, dim, round % 3 == 2);
      if (HasFatalFailure()) return;
      hsmx* plain = ruk_hsmxt_new_end2(P, 0, 1);
      hsmx* end = ruk_hsmxt_new_end(P);
      hsmx* want = ruk_hsmx_transpose(plain);
      expect_same_structure(plain, end, "end vs end2");
      for (int sort = 0; sort < 2; ++sort) {
        hsmx* T = ruk_hsmxt_new_end2(P, 1, sort);
        if (sort == 1)
          expect_same_structure(T, want, "round " + std::to_string(round));
        else
          expect_same_up_to_row_order(T, want, "unsorted round " + std::to_string(round));
        EXPECT_EQ(T->matinfo, HBLOCK);
        ruk_hsmx_free(T);
      }
      ruk_hsmx_free(want);
      ruk_hsmx_free(end);
      ruk_hsmx_free(plain);
      EXPECT_EQ(ruk_hsmxt_free(P), 0);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(HsmxtBuilder, TreesOwnershipAndFailedBegins) {
  inode* T = ruk_inode_new(3);
  hsmxt* A = ruk_hsmxt_new_begin(BLOCK, 0, T, T);  // one tree for both
  ASSERT_NE(A, nullptr);
  ruk_bsmxt_add_element_bydim(A, 0, -1, 0, 0, 0);
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 2, 1, 2, 2), A);
  EXPECT_EQ(ruk_bsmxt_add_element_bydim(A, 0, 1, 2, 2, 2), A);
  hsmx* B = ruk_hsmxt_new_end(A);
  EXPECT_EQ(B->nnz, 2);
  ruk_hsmx_free(B);
  // Both tree slots point at T, and freeing the builder must release it a single time.
  EXPECT_EQ(ruk_hsmxt_free(A), 0);  // frees T once

  inode* rowtree = ruk_inode_new(5);
  inode* coltree = ruk_inode_new(4);
  for (matinfo_t type : {POINT, BLOCK, HBLOCK}) {
    zt::StdoutCapture quiet;
    int n = ruk_model::allocation_failures(
        [&] {
          // Every allocation in begin is failed in turn for each element type. A failed begin must
          // leave the caller's trees without nodes.
          hsmxt* H = ruk_hsmxt_new_begin(type, 1, rowtree, coltree);
          // a failed begin leaves the trees as they were, and the caller's
          if (H == nullptr) {
            EXPECT_EQ(rowtree->nodes, nullptr);
            EXPECT_EQ(coltree->nodes, nullptr);
          }
          return H;
        },
        [&](hsmxt* H) {
          // A success is freed without its trees. The nodes begin created are then freed and reset
          // to null, so the next run starts from the same trees.
          ruk_hsmxt_free_(H);
          for (inode* t : {rowtree, coltree}) {
            for (int k = 0; t->nodes && k < t->n; ++k) ruk_itree_free(t->nodes[k]);
            std::free(t->nodes);
            t->nodes = nullptr;
          }
        });
    EXPECT_GT(n, 3);
  }
  ruk_itree_free(rowtree);
  ruk_itree_free(coltree);

  inode* I = ruk_inode_new(0);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmxt_new_begin(POINT, 0, nullptr, I), nullptr);
  EXPECT_EQ(ruk_hsmxt_new_begin(POINT, 0, I, nullptr), nullptr);
  // Null trees and a dim other than 0 or 1 are each refused with their own precondition.
  EXPECT_EQ(ruk_hsmxt_new_begin(POINT, 2, I, I), nullptr);
  EXPECT_EQ(no_lines(out.take()), pre("rowtree!=NULL") + pre("coltree!=NULL") + pre("dim == 0 || dim == 1"));
  ruk_inode_free(I);
}

TEST(HsmxtBuilder, CloseFailuresLeakNothing) {
  std::mt19937 rng(5);
  zt::StdoutCapture quiet;
  for (int dim = 0; dim < 2; ++dim) {
    hsmxt* P = nested_builder(rng, dim, false);
    // Each allocation failure inside a nested close must unwind without leaks, and at least one
    // allocation point must exist.
    EXPECT_GT(ruk_model::allocation_failures([&] { return ruk_hsmxt_new_end2(P, 1, 1); }, ruk_hsmx_free), 0);
    EXPECT_GT(ruk_model::allocation_failures([&] { return ruk_hsmxt_new_end(P); }, ruk_hsmx_free), 0);
    ruk_hsmxt_free(P);
  }
}

TEST(HsmxtBuilder, PointAndBlockFillsMayInterleave) {
  hsmxt* A = ruk_hsmxt_new_begin(POINT, 0, ruk_inode_new(4), ruk_inode_new(4));
  hsmxt* B = ruk_hsmxt_new_begin(BLOCK, 0, ruk_inode_new(4), ruk_inode_new(4));
  ruk_psmxt_add_element_bydim(A, 0, -1, 0);
  ruk_bsmxt_add_element_bydim(B, 0, -1, 0, 0, 0);
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 4; ++k) {
      ruk_psmxt_add_element_bydim(A, 0, k, (k + 1) % 4);
      ruk_bsmxt_add_element_bydim(B, 0, k, k, 1, 1);
      ruk_psmxt_add_element_bydim(A, 0, k, k);
    }
  // A stores 8 distinct pairs, (k, k+1 mod 4) and (k, k), and B the 4 diagonal ones. The three
  // repeats add nothing, and the two builders do not affect each other.
  EXPECT_EQ(A->nnz, 8);
  EXPECT_EQ(B->nnz, 4);
  ruk_hsmxt_free(A);
  ruk_hsmxt_free(B);
}

TEST(HsmxtBuilder, RefusedCloses) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmxt_new_end(nullptr), nullptr);
  EXPECT_EQ(ruk_hsmxt_new_end2(nullptr, 0, 0), nullptr);
  hsmxt* A = ruk_hsmxt_new_begin(POINT, 0, ruk_inode_new(1), ruk_inode_new(1));
  // A block close on a POINT builder is refused.
  EXPECT_EQ(ruk_bsmxt_new_end(A), nullptr);
  A->matinfo = 0x30;
  // With matinfo overwritten, end2 refuses without a message: the expected output holds only three
  // reports. POINT is restored before the builder is freed.
  EXPECT_EQ(ruk_hsmxt_new_end2(A, 0, 0), nullptr);
  A->matinfo = POINT;
  EXPECT_EQ(no_lines(out.take()), pre("At") + pre("At") + pre("GET_ELEMENT_TYPE(At->matinfo) == BLOCK"));
  ruk_hsmxt_free(A);
}

}  // namespace
