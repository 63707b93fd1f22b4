// Listings and estimate tables: the matrices given to the model come back in
// edge-set order with their values, patterns, labels and titles; the tables
// list the specified cells and read the estimate fields.
#include <string>
#include <vector>

#include "ruk_stack.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "support/zv_listing_fixture.h"
#include "zvAdd.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"
#include "zvPrint.h"

namespace {

using Texts = std::vector<std::string>;

Texts texts(char* const* a, int n) { return Texts(a, a + n); }
template <class T>
std::vector<T> items(const T* a, int n) {
  return std::vector<T>(a, a + n);
}

// Returns the matrix of the given type kept on the edge from level p to level c, or NULL when
// zv_edge_find finds no such edge; type indexes the edge's matrices array.
zv_matrix* slot(const zv_model* m, int p, int c, int type) {
  zv_edge* ed = zv_edge_find(m, p, c);
  return ed ? ed->matrices[type] : NULL;
}

// One level with three observed variables, a 3 x 3 theta and a 3 x 1 nu.
zv_model* one_level_model() {
  const char* levels[] = {"person"};
  zv_model* m = zv_model_new(1, levels);
  const char* ynames[] = {"a", "b", "c"};
  const int ids[4] = {1, 2, 3, 4};
  // Twelve values, one for each of the 4 ids times the 3 observed variables.
  const double y[12] = {1, 2, 3, 5, 2, 1, 4, 4, 0, 1, 1, 2};
  const int free9[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Symmetric by construction: cell (1,2) and (2,1) both hold 0.1, (1,3) and (3,1) hold 0.2, (2,3)
  // and (3,2) hold 0.3.
  const double theta[9] = {2, 0.1, 0.2, 0.1, 2, 0.3, 0.2, 0.3, 2};
  const int free3[3] = {1, 1, 1};
  const double means[3] = {1, 2, 3};
  zt::ConsoleCapture quiet;
  // If any add fails, the partly built model is freed and NULL is returned, so callers only need
  // ASSERT_NE on the result.
  if (m == NULL || !zv_submodel_add(m, "person", 4, ids, 0, NULL, NULL, 0, NULL, 3, ynames, y, 0, NULL, NULL, 0, NULL) ||
      !zv_within_matrix_add(m, "person", "theta", 3, 3, free9, theta, NULL, "T") ||
      !zv_within_matrix_add(m, "person", "nu", 3, 1, free3, means, NULL, "M")) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

// counts[0] is the number of symmetric records and counts[1] the number of full ones, as the first
// test checks; records holds total() entries, symmetric ones first.
struct Listing {
  int counts[2] = {0, 0};
  mzv** records = NULL;
  int total() const { return counts[0] + counts[1]; }
};

// Counts first, copies both counts, releases the count array, then asks for the records with those
// counts; if counting fails the Listing stays empty with NULL records.
Listing list_matrices(zv_model* m) {
  Listing l;
  int* counts = zv_model_count_matrices(m);
  if (counts == NULL) return l;
  l.counts[0] = counts[0], l.counts[1] = counts[1];
  free(counts);
  l.records = zv_model_get_matrices(m, l.counts);
  return l;
}

void free_listing(Listing& l) {
  // Each record goes through zv_mzv_free and the returned pointer is stored back before the array
  // itself is freed; a listing with NULL records frees nothing, and resetting records to NULL
  // makes a second call a no-op.
  for (int k = 0; l.records != NULL && k < l.total(); ++k) l.records[k] = zv_mzv_free(l.records[k]);
  free(l.records);
  l.records = NULL;
}

// The vector only borrows the tables, so it must not outlive the ruk_array that
// zv_model_estimate_tables_free releases.
std::vector<const zvxt*> tables_of(const ruk_array* a) {
  std::vector<const zvxt*> v;
  for (int k = 0; k < a->size; ++k) v.push_back((const zvxt*)a->elem[k]);
  return v;
}

}  // namespace

TEST(ZvListing, MatricesComeBackCovariancesFirstInEdgeOrder) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  Listing l = list_matrices(m);
  ASSERT_NE(l.records, nullptr);
  ASSERT_EQ(l.counts[0], 4);
  ASSERT_EQ(l.counts[1], 4);
  Texts names, types;
  for (int k = 0; k < l.total(); ++k) {
    names.push_back(l.records[k]->name);
    types.push_back(l.records[k]->type);
  }
  // Symmetric matrices come first in edge order, then full ones in edge order, so the 4 + 4 split
  // in the counts matches these eight names.
  EXPECT_EQ(names, (Texts{"S", "B", "ST", "P", "N", "K", "L", "A"}));
  EXPECT_EQ(types, (Texts{"Symm", "Symm", "Symm", "Symm", "Full", "Full", "Full", "Full"}));

  // Each entry is the source matrix of the record at the same index, given by parent level, child
  // level and matrix type, so index k compares record and source directly.
  const zv_matrix* sources[] = {slot(m, 0, 0, zvxTHETA), slot(m, 1, 0, zvxTHETA), slot(m, 1, 1, zvxTHETA),
                                slot(m, 1, 1, zvxPSI),   slot(m, 0, 0, zvxNU),    slot(m, 0, 0, zvxKAPPA),
                                slot(m, 1, 0, zvxLAMBDA), slot(m, 1, 1, zvxALPHA)};
  for (int k = 0; k < l.total(); ++k) {
    const mzv* r = l.records[k];
    const zv_matrix* M = sources[k];
    SCOPED_TRACE(r->name);
    EXPECT_EQ(r->nrow, M->m);
    EXPECT_EQ(r->ncol, M->n);
    EXPECT_EQ(items(r->free, r->nrow * r->ncol), items(M->pattern->vals, M->m * M->n));
    EXPECT_EQ(items(r->values, r->nrow * r->ncol), items(M->blocks->elem[0]->d, M->m * M->n));
    // The listing also fills model->values in record order with the first block of each source
    // matrix, the same pointer and not a copy.
    EXPECT_EQ(m->values[k], M->blocks->elem[0]);
  }

  const mzv* S = l.records[0];
  // A 2 x 2 symmetric matrix lists all four cells, so the shared off-diagonal label e_mr appears
  // twice.
  EXPECT_EQ(texts(S->labels, 4), (Texts{"e.math", "e_mr", "e_mr", "e.read"}));
  EXPECT_EQ(texts(S->rownames, 2), (Texts{"math", "read"}));
  EXPECT_EQ(texts(S->colnames, 2), (Texts{"math", "read"}));
  // Across levels a theta keeps every cell and the parent's names as columns.
  const mzv* B = l.records[1];
  // Cells without a given label are named from the matrix name and 1-based row and column, here
  // B_1_1 and B_2_1 for the 2 x 1 matrix.
  EXPECT_EQ(texts(B->labels, 2), (Texts{"B_1_1", "B_2_1"}));
  EXPECT_EQ(texts(B->rownames, 2), (Texts{"math", "read"}));
  EXPECT_EQ(texts(B->colnames, 1), (Texts{"sy"}));
  const mzv* P = l.records[3];
  EXPECT_EQ(texts(P->rownames, 1), (Texts{"u"}));
  const mzv* N = l.records[4];
  EXPECT_EQ(texts(N->colnames, 1), (Texts{"Mean or Intercept"}));
  // Only the definition variable's first dot becomes an underscore.
  const mzv* L = l.records[6];
  EXPECT_EQ(texts(L->labels, 2), (Texts{"l1", "student_ses"}));
  EXPECT_EQ(texts(L->colnames, 1), (Texts{"u"}));
  EXPECT_EQ(items(L->values, 2), (std::vector<double>{1, 0}));
  free_listing(l);
  zv_model_free(m);
}

TEST(ZvListing, DefinitionVariableLabelsKeepLaterDots) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  zv_matrix* L = slot(m, 1, 0, zvxLAMBDA);
  // The old label is freed before the slot is overwritten, so the matrix holds only the strdup
  // copy.
  free(L->labels->strings[1]);
  L->labels->strings[1] = strdup("student.ses.2");
  char** labels = zv_matrix_get_labels(L);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(texts(labels, 2), (Texts{"l1", "student_ses.2"}));
  // The caller owns the returned labels: both strings and then the array.
  for (int k = 0; k < 2; ++k) free(labels[k]);
  free(labels);
  zv_model_free(m);
}

TEST(ZvListing, EverySecondListingReplacesTheValuesArray) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  Listing first = list_matrices(m);
  ASSERT_NE(first.records, nullptr);
  free_listing(first);
  const double nine = 9;
  const int free1[1] = {1};
  {
    zt::ConsoleCapture quiet;
    // zv_within_matrix_add returns the model on success; here it puts a new 1 x 1 psi named P2 on
    // the school level.
    ASSERT_EQ(zv_within_matrix_add(m, "school", "psi", 1, 1, free1, &nine, NULL, "P2"), m);
  }
  Listing second = list_matrices(m);
  ASSERT_NE(second.records, nullptr);
  EXPECT_STREQ(second.records[3]->name, "P2");
  EXPECT_EQ(second.records[3]->values[0], 9.0);
  // Record 3 now shows P2 with 9, and model->values[3] points at the new psi's first block, so the
  // second listing rewrote the values array.
  EXPECT_EQ(m->values[3], slot(m, 1, 1, zvxPSI)->blocks->elem[0]);
  free_listing(second);
  zv_model_free(m);
}

TEST(ZvListing, ModelWithoutListedMatricesGivesAnEmptyArray) {
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_edges_build(m), m);
  Listing l = list_matrices(m);
  EXPECT_EQ(l.total(), 0);
  // With zero matrices the listing still returns a non-NULL, zero-length array and allocates
  // model->values.
  EXPECT_NE(l.records, nullptr);
  EXPECT_NE(m->values, nullptr);
  free_listing(l);
  zv_model_free(m);
}

TEST(ZvListing, CountsThatDoNotMatchTheModelAreRefused) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  const int too_few[2] = {3, 4};
  const int too_many[2] = {4, 5};
  zt::StdoutCapture out;
  // Three symmetric slots for four symmetric matrices trips the next[g] < end[g] check; five full
  // slots for four full matrices leaves one unfilled and trips the final equality check. Both
  // return NULL and leave model->values NULL.
  EXPECT_EQ(zv_model_get_matrices(m, too_few), nullptr);
  EXPECT_EQ(zv_model_get_matrices(m, too_many), nullptr);
  EXPECT_EQ(m->values, nullptr);
  const std::string s = out.take();
  EXPECT_NE(s.find("Precondition failed: next[g] < end[g], file zvPrint_listing.cpp"), std::string::npos);
  EXPECT_NE(s.find("Precondition failed: next[0] == end[0] && next[1] == end[1]"), std::string::npos);
  zv_model_free(m);
}

TEST(ZvListing, FailedArraysAreReportedByName) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  const int counts[2] = {4, 4};
  for (int k = 1; k <= 2; ++k) {
    zt::StdoutCapture out;
    {
      zt::FailAllocation fail(k);
      // The first failed allocation is reported as mm and the second as model->values, matching
      // expected[k - 1].
      EXPECT_EQ(zv_model_get_matrices(m, counts), nullptr);
    }
    const char* expected[] = {"Precondition failed: mm, file zvPrint_listing.cpp",
                              "Precondition failed: model->values, file zvPrint_listing.cpp"};
    EXPECT_NE(out.take().find(expected[k - 1]), std::string::npos);
  }
  zv_matrix* S = slot(m, 0, 0, zvxTHETA);
  zt::StdoutCapture out;
  {
    zt::FailAllocation fail(1);
    EXPECT_EQ(zv_matrix_get_labels(S), nullptr);
  }
  EXPECT_NE(out.take().find("Precondition failed: labels, file zvPrint_listing.cpp"), std::string::npos);
  zv_model_free(m);
}

TEST(ZvListing, AllocationFailuresLeakNothing) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  // Each attempt releases what it made; a failed one made nothing.
  auto listing_made = [&] {
    Listing l;
    l.counts[0] = 4, l.counts[1] = 4;
    l.records = zv_model_get_matrices(m, l.counts);
    const bool made = l.records != NULL;
    free_listing(l);
    return made;
  };
  auto tables_made = [&] {
    ruk_array* t = zv_model_estimate_tables(m);
    zv_model_estimate_tables_free(t);
    return t != NULL;
  };
  zt::StdoutCapture out;
  // Every attempt with a failed allocation must yield no result; the attempt counts must exceed 20
  // for listings and 50 for tables, so many allocation points are covered.
  EXPECT_GT(zt::for_each_allocation_failure(listing_made, [](bool made) { EXPECT_FALSE(made); }), 20);
  EXPECT_GT(zt::for_each_allocation_failure(tables_made, [](bool made) { EXPECT_FALSE(made); }), 50);
  // Failure messages printed during the loops are discarded.
  out.take();
  zv_model_free(m);
}

TEST(ZvListing, ListingPrinter) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  Listing l = list_matrices(m);
  ASSERT_NE(l.records, nullptr);
  zt::ConsoleCapture con;
  zv_mzv_print(l.records[6]);
  // A NULL record prints nothing, so the captured text holds only record 6.
  zv_mzv_print(NULL);
  // L's pattern is 0, 0, so both of its cells are fixed, and its values are 1 and 0.
  EXPECT_EQ(con.text(),
            "Name: L\nType: Full\nPattern: \nPrinting integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 0\n"
            "Values: \ni: val :: 0, 1.000000\ni: val :: 1, 0.000000\n"
            "Labels: \n\t  1: l1\n\t  2: student_ses\nRownames: \n\t  1: math\n\t  2: read\n"
            "Colnames: \n\t  1: u\n");
  free_listing(l);
  zv_model_free(m);
}

TEST(ZvEstimateTable, OneLevelThetaListsItsUpperTriangleThenNu) {
  zv_model* m = one_level_model();
  ASSERT_NE(m, nullptr);
  ruk_array* tables = zv_model_estimate_tables(m);
  ASSERT_NE(tables, nullptr);
  std::vector<const zvxt*> t = tables_of(tables);
  ASSERT_EQ(t.size(), 2u);
  const zvxt* T = t[0];
  EXPECT_EQ(T->length, 6);
  EXPECT_EQ(T->nrows, 3);
  EXPECT_EQ(T->ncols, 3);
  // Only the upper triangle is listed, column by column: (1,1), (1,2), (2,2), (1,3), (2,3), (3,3),
  // which is 3 * 4 / 2 = 6 cells; i is the row and j the column, both 1-based.
  EXPECT_EQ(items(T->i, 6), (std::vector<int>{1, 1, 2, 1, 2, 3}));
  EXPECT_EQ(items(T->j, 6), (std::vector<int>{1, 2, 2, 3, 3, 3}));
  // to takes the row variable and from the column variable, so cell (1,3) reads from c to a.
  EXPECT_EQ(texts(T->to, 6), (Texts{"a", "a", "b", "a", "b", "c"}));
  EXPECT_EQ(texts(T->from, 6), (Texts{"a", "b", "b", "c", "c", "c"}));
  // theta was added with NULL labels and the name T, so every label is built as T_row_col.
  EXPECT_EQ(texts(T->labels, 6), (Texts{"T_1_1", "T_1_2", "T_2_2", "T_1_3", "T_2_3", "T_3_3"}));
  EXPECT_EQ(texts(T->type, 6), Texts(6, "theta"));
  EXPECT_EQ(texts(T->rownames, 3), (Texts{"a", "b", "c"}));
  const zvxt* N = t[1];
  EXPECT_EQ(N->length, 3);
  // nu is read as a path from the constant One to each variable, so from is One in all three rows.
  EXPECT_EQ(texts(N->colnames, 1), (Texts{"One"}));
  EXPECT_EQ(texts(N->from, 3), Texts(3, "One"));
  EXPECT_EQ(texts(N->to, 3), (Texts{"a", "b", "c"}));
  EXPECT_EQ(texts(N->name, 3), Texts(3, "M"));
  EXPECT_EQ(texts(N->type, 3), Texts(3, "nu"));
  // Before a run the estimates and limits are the zeros the matrices start with.
  EXPECT_EQ(items(N->estimate, 3), std::vector<double>(3, 0.0));
  EXPECT_EQ(items(N->high, 3), std::vector<double>(3, 0.0));
  EXPECT_EQ(zv_model_estimate_tables_free(tables), nullptr);
  zv_model_free(m);
}

TEST(ZvEstimateTable, TablesFollowTheEdgesAndReadTheEstimateFields) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  zv_matrix* B = slot(m, 1, 0, zvxTHETA);
  const double est[2] = {0.25, -1}, lci[2] = {0.1, -2}, uci[2] = {0.4, 0};
  // Writes the estimate, lower and upper limits of B's two cells directly, so the table must show
  // the same numbers in estimate, low and high.
  for (int k = 0; k < 2; ++k) B->estimate->d[k] = est[k], B->lci->d[k] = lci[k], B->uci->d[k] = uci[k];

  ruk_array* tables = zv_model_estimate_tables(m);
  ASSERT_NE(tables, nullptr);
  std::vector<const zvxt*> t = tables_of(tables);
  Texts names;
  for (const zvxt* T : t) names.push_back(T->name[0]);
  // Unlike the listing, tables follow the edges alone: edge (0,0) gives S, N, K, edge (1,0) gives
  // B, L and edge (1,1) gives ST, P, A.
  EXPECT_EQ(names, (Texts{"S", "N", "K", "B", "L", "ST", "P", "A"}));

  const zvxt* S = t[0];
  // A 2 x 2 symmetric matrix lists 3 cells here, against 4 in the listing, with e_mr once.
  EXPECT_EQ(S->length, 3);
  EXPECT_EQ(texts(S->labels, 3), (Texts{"e.math", "e_mr", "e.read"}));
  EXPECT_EQ(texts(S->parent, 3), Texts(3, "student"));
  EXPECT_EQ(texts(S->pattern, 3), Texts(3, "free"));

  const zvxt* TB = t[3];
  EXPECT_EQ(TB->length, 2);
  // pnum and cnum are the parent and child level numbers of the edge, 1 for school and 0 for
  // student.
  EXPECT_EQ(items(TB->pnum, 2), (std::vector<int>{1, 1}));
  EXPECT_EQ(items(TB->cnum, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(texts(TB->parent, 2), Texts(2, "school"));
  EXPECT_EQ(texts(TB->child, 2), Texts(2, "student"));
  // The second B cell is fixed, so its pattern reads fixed.
  EXPECT_EQ(texts(TB->pattern, 2), (Texts{"free", "fixed"}));
  EXPECT_EQ(texts(TB->to, 2), (Texts{"math", "read"}));
  EXPECT_EQ(texts(TB->from, 2), (Texts{"sy", "sy"}));
  EXPECT_EQ(items(TB->estimate, 2), items(est, 2));
  EXPECT_EQ(items(TB->low, 2), items(lci, 2));
  EXPECT_EQ(items(TB->high, 2), items(uci, 2));

  // The tables keep a definition variable's label as given.
  const zvxt* L = t[4];
  EXPECT_EQ(texts(L->labels, 2), (Texts{"l1", "student.ses"}));
  EXPECT_EQ(texts(L->type, 2), Texts(2, "lambda"));
  EXPECT_EQ(texts(L->from, 2), Texts(2, "u"));
  zv_model_estimate_tables_free(tables);
  zv_model_free(m);
}

TEST(ZvEstimateTable, NoneWithoutAnEdgeSet) {
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  // Before zv_edges_build the model has no edge set and no tables are made; afterwards a model
  // with no matrices gives an empty array, not NULL.
  EXPECT_EQ(zv_model_estimate_tables(m), nullptr);
  ASSERT_EQ(zv_edges_build(m), m);
  ruk_array* tables = zv_model_estimate_tables(m);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->size, 0);
  zv_model_estimate_tables_free(tables);
  zv_model_free(m);
}
