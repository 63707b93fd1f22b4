// Label tables: labels in order of first appearance with the first cell's
// value and every cell, the clash of a fixed and a free label, rebuilding,
// allocation failures; the older parameter vector and its operations.
#include "zvLabel.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ruk_stack.h"
#include "support/alloc_failures.h"
#include "support/support.h"
#include "support/zv_build.h"
#include "support/zv_fixtures.h"
#include "zvAdd.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Returns the matrix of the given type on the edge from p to c, or NULL if no such edge exists.
zv_matrix* slot(const zv_model* m, int p, int c, int type) {
  zv_edge* ed = zv_edge_find(m, p, c);
  return ed ? ed->matrices[type] : NULL;
}

// Points at cell idx of the matrix's first block. It does not check for a missing edge or matrix,
// so it is only called where both exist.
double* cell(const zv_model* m, int p, int c, int type, int idx) {
  return slot(m, p, c, type)->blocks->elem[0]->d + idx;
}

// In expect_consistent, a nonzero pattern value marks a free cell and zero a fixed one.
const int kFree1[1] = {1};
const int kFixed1[1] = {0};

// Students in schools: theta s2, nu mu, school psi tau2 free, lambda fixed.
zv_model* two_level_with_matrices() {
  // Each add returns the model on success; on the first failure the model is freed and NULL
  // returned. The console capture hides the adds' output.
  zv_model* m = zt::two_level_model();
  if (m == NULL) return NULL;
  const double th = 8.0, nu = 53.0, ps = 30.0, one = 1.0;
  const char* s2[] = {"s2"};
  const char* mu[] = {"mu"};
  const char* tau2[] = {"tau2"};
  const char* ones[] = {"one"};
  zt::ConsoleCapture con;
  if (!zv_within_matrix_add(m, "student", "theta", 1, 1, kFree1, &th, s2, "student_theta") ||
      !zv_within_matrix_add(m, "student", "nu", 1, 1, kFree1, &nu, mu, "student_nu") ||
      !zv_within_matrix_add(m, "school", "psi", 1, 1, kFree1, &ps, tau2, "school_psi") ||
      !zv_between_matrix_add(m, "school", "student", "lambda", 1, 1, kFixed1, &one, ones, "school_student_lambda")) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

// Students (math, read; latent f1, f2) in schools (latent u1, u2).
zv_model* two_by_two_model() {
  // y is stored column by column: the first kStudents entries are math, the next are 100 - math /
  // 2. The school submodel has no observed data, only two latent variables.
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const char* school[] = {"school"};
  const char* u[] = {"u1", "u2"};
  const char* dep[] = {"math", "read"};
  const char* f[] = {"f1", "f2"};
  std::vector<double> y(2 * zt::kStudents);
  for (int i = 0; i < zt::kStudents; ++i) {
    y[i] = zt::kMath[i];
    y[zt::kStudents + i] = 100.0 - zt::kMath[i] / 2;
  }
  // Any failed step frees the model, and the caller receives NULL.
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 2, u) ||
      !zv_submodel_add(m, "student", zt::kStudents, zt::kStudentIds, 1, school, zt::kSchoolOfStudent, 0, NULL, 2, dep,
                       y.data(), 0, NULL, NULL, 2, f)) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

typedef std::vector<std::pair<std::string, int>> Cells;

struct Entry {
  std::string label;
  double value;
  int ncells;
};

// start has count + 1 entries, and label k owns cells start[k] up to start[k + 1], so ncells is
// their difference.
std::vector<Entry> entries(const zv_label_table* T) {
  std::vector<Entry> out;
  for (int k = 0; k < T->count; ++k) out.push_back({T->labels[k], T->values[k], T->start[k + 1] - T->start[k]});
  return out;
}

std::vector<std::string> labels(const zv_label_table* T) {
  std::vector<std::string> out;
  for (int k = 0; k < T->count; ++k) out.push_back(T->labels[k]);
  return out;
}

// Every recorded cell is the matrix cell it names, carries the label and
// holds the label's value; the map finds each label at its index.
void expect_consistent(const zv_label_table* T) {
  for (int k = 0; k < T->count; ++k) {
    SCOPED_TRACE(T->labels[k]);
    EXPECT_EQ(zv_label_table_find(T, T->labels[k]), k);
    for (int c = T->start[k]; c < T->start[k + 1]; ++c) {
      const zv_matrix* M = T->matrices[c];
      const int idx = T->cell_index[c];
      EXPECT_EQ(T->cells[c], M->blocks->elem[0]->d + idx);
      EXPECT_STREQ(M->labels->strings[idx], T->labels[k]);
      EXPECT_EQ(M->pattern->vals[idx] != 0, T->is_free == 1);
      EXPECT_EQ(*T->cells[c], T->values[k]);
    }
  }
}

std::string printed(const zv_label_table* T) {
  zt::ConsoleCapture con;
  zv_label_table_print(T);
  return con.text();
}

}  // namespace

// Labels appear once each, in the order their first cell is met during the walk over levels.
// Cholesky companions add their own labels next to the covariance they belong to.
TEST(ZvLabel, TablesListEachLabelOnceInCellOrder) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  ASSERT_NE(m->fixed_labels, nullptr);
  ASSERT_NE(m->free_labels, nullptr);
  EXPECT_EQ(m->fixed_labels->is_free, 0);
  EXPECT_EQ(m->free_labels->is_free, 1);
  // student: y, theta, its companion, nu; school's row: the lambda of its
  // child first, then its own eta, psi and companion.
  EXPECT_EQ(labels(m->fixed_labels), (std::vector<std::string>{"student.math", "one", "u"}));
  EXPECT_EQ(labels(m->free_labels),
            (std::vector<std::string>{"s2", "student_theta_chol_1_1", "mu", "tau2", "school_psi_chol_1_1"}));
  EXPECT_EQ(m->free_labels->values[0], 8.0);
  EXPECT_EQ(m->free_labels->values[2], 53.0);
  EXPECT_EQ(m->free_labels->values[3], 30.0);
  EXPECT_EQ(m->fixed_labels->values[1], 1.0);
  // The companion label has no value given by the test; it takes whatever its Cholesky cell holds.
  EXPECT_EQ(m->free_labels->values[1], *cell(m, 0, 0, zvxCHOL_THETA, 0));
  expect_consistent(m->fixed_labels);
  expect_consistent(m->free_labels);
  // Before a parameter vector is built, every pindex is 0.
  for (int k = 0; k < m->free_labels->count; ++k) EXPECT_EQ(m->free_labels->pindex[k], 0);
  zv_model_free(m);
}

// The label tau is placed on two psi matrices with different values, 0.5 and 0.7. Building the
// tables copies the first cell's value into every cell of the label.
TEST(ZvLabel, CellsOfALabelTakeTheFirstCellsValue) {
  zv_model* m = zt::crossed_model();
  ASSERT_NE(m, nullptr);
  const double a = 0.5, b = 0.7;
  const char* tau[] = {"tau"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "school", "psi", 1, 1, kFree1, &a, tau, "school_psi"), m);
    ASSERT_EQ(zv_within_matrix_add(m, "neighbourhood", "psi", 1, 1, kFree1, &b, tau, "neighbourhood_psi"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  const zv_label_table* T = m->free_labels;
  const int k = zv_label_table_find(T, "tau");
  ASSERT_GE(k, 0);
  EXPECT_EQ(T->values[k], 0.5);
  ASSERT_EQ(T->start[k + 1] - T->start[k], 2);
  // Cells are kept in the reverse of the order met: school first.
  EXPECT_EQ(T->cells[T->start[k] + 1], cell(m, 1, 1, zvxPSI, 0));
  EXPECT_EQ(T->cells[T->start[k]], cell(m, 2, 2, zvxPSI, 0));
  EXPECT_EQ(*cell(m, 1, 1, zvxPSI, 0), 0.5);
  EXPECT_EQ(*cell(m, 2, 2, zvxPSI, 0), 0.5);
  int listed = 0;
  for (const std::string& l : labels(T)) listed += l == "tau";
  EXPECT_EQ(listed, 1);
  expect_consistent(T);
  zv_model_free(m);
}

// The first successful build gives a table pair that the failed build must drop.
TEST(ZvLabel, FixedAndFreeUseOfOneLabelIsRefused) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_label_tables(m), m);  // a first pair, dropped by the failure
  // nu shares s2 (its 9 becomes 8), then lambda is free "c" while school psi
  // is fixed "c": the clash is met on lambda, after nu was written.
  const double nine = 9.0, one = 1.0, ps = 30.0;
  const char* s2[] = {"s2"};
  const char* c[] = {"c"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "nu", 1, 1, kFree1, &nine, s2, "student_nu"), m);
    ASSERT_EQ(zv_within_matrix_add(m, "school", "psi", 1, 1, kFixed1, &ps, c, "school_psi"), m);
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "lambda", 1, 1, kFree1, &one, c, "school_student_lambda"),
              m);
  }
  zt::ConsoleCapture con;
  // The clash is found while building, so both tables are cleared, and the message is printed
  // once.
  EXPECT_EQ(zv_model_build_label_tables(m), nullptr);
  EXPECT_EQ(con.text(), "c is used both as a fixed- and free- parameter\n");
  EXPECT_EQ(m->fixed_labels, nullptr);
  EXPECT_EQ(m->free_labels, nullptr);
  // No values are rolled back. The nu cell already holds s2's 8, while lambda, where the clash was
  // found, keeps its 1.
  EXPECT_EQ(*cell(m, 0, 0, zvxNU, 0), 8.0);
  EXPECT_EQ(*cell(m, 1, 0, zvxLAMBDA, 0), 1.0);
  zv_model_free(m);
}

// An unlabelled symmetric 2 by 2 within psi named P gives three generated labels. The labelled
// between psi gives four labels, one per cell in column order, so p21 carries bp[1] = 0.2.
TEST(ZvLabel, WithinCovarianceCountsTheLowerTriangleBetweenEveryCell) {
  zv_model* m = two_by_two_model();
  ASSERT_NE(m, nullptr);
  const int pat[4] = {1, 1, 1, 1};
  const double th[4] = {4, 1, 1, 3};
  const double bp[4] = {0.1, 0.2, 0.3, 0.4};
  const char* bl[] = {"p11", "p21", "p12", "p22"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "psi", 2, 2, pat, th, NULL, "P"), m);
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "psi", 2, 2, pat, bp, bl, "B"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  std::vector<Entry> e = entries(m->free_labels);
  Cells got;
  for (const Entry& x : e) got.push_back({x.label, x.ncells});
  const Cells within = {{"P_1_1", 1}, {"P_1_2", 1}, {"P_2_2", 1}};
  const Cells between = {{"p11", 1}, {"p21", 1}, {"p12", 1}, {"p22", 1}};
  // Within psi first (the student's row), its companion next; the between
  // psi is on the school's row.
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(Cells(got.begin(), got.begin() + 3), within);
  int at = -1;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].first == "p11") at = (int)i;
  ASSERT_GE(at, 3);
  EXPECT_EQ(Cells(got.begin() + at, got.begin() + at + 4), between);
  EXPECT_EQ(m->free_labels->values[at + 1], 0.2);
  expect_consistent(m->free_labels);
  zv_model_free(m);
}

// With only fixed cells the free table still exists, with count 0 and start[0] = 0. The unlabelled
// lambda named L gets the label L_1_1.
TEST(ZvLabel, ModelWithoutFreeCellsHasAnEmptyFreeTable) {
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  const double one = 1.0;
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "lambda", 1, 1, kFixed1, &one, NULL, "L"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  EXPECT_EQ(m->free_labels->count, 0);
  EXPECT_EQ(m->free_labels->start[0], 0);
  EXPECT_EQ(labels(m->fixed_labels), (std::vector<std::string>{"student.math", "L_1_1", "u"}));
  EXPECT_EQ(printed(m->free_labels), "Printing Free Parameters\n\nlength: 0\n\n");
  zv_model_free(m);
}

// Relabelling nu from mu to mu2 keeps the free count at 5. The rebuild also discards the parameter
// vector built against the earlier table.
TEST(ZvLabel, RebuildingReplacesThePair) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  ASSERT_EQ(zv_model_build_parm_vector(m), m);
  EXPECT_EQ(zv_label_table_find(m->free_labels, "mu2"), -1);
  const double nu = 50.0;
  const char* mu2[] = {"mu2"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "nu", 1, 1, kFree1, &nu, mu2, "student_nu"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  EXPECT_EQ(zv_label_table_find(m->free_labels, "mu"), -1);
  const int k = zv_label_table_find(m->free_labels, "mu2");
  ASSERT_GE(k, 0);
  EXPECT_EQ(m->free_labels->values[k], 50.0);
  EXPECT_EQ(m->free_labels->count, 5);
  // The older vector indexed the old table.
  EXPECT_EQ(m->parm_vector, nullptr);
  expect_consistent(m->free_labels);
  zv_model_free(m);
}

// Each failure point is tried against a model that already has tables. Any failure must clear
// both, and the final full run must leave a consistent free table.
TEST(ZvLabel, AllocationFailuresLeaveNoTables) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  const int tried = zt::check_allocation_failures(
      [&] { return zv_model_build_label_tables(m); },
      [&](zv_model* r) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(m->fixed_labels, nullptr);
        EXPECT_EQ(m->free_labels, nullptr);
      },
      [&](zv_model* r) { EXPECT_EQ(r, m); });
  EXPECT_GT(tried, 10);
  expect_consistent(m->free_labels);
  zv_model_free(m);
}

// The table is filled by hand here. Counting gives a two cells and b one; start = {0, 2, 3}
// reserves those ranges.
TEST(ZvLabel, CountAddCellAndEqualise) {
  zv_label_table* T = zv_label_table_new();
  ASSERT_NE(T, nullptr);
  // These two map sizes are pinned exactly as a freshly made table holds them.
  EXPECT_EQ(T->map->n_buckets, 1024u);
  EXPECT_EQ(T->map->upper_bound, 788u);
  ruk_stack* counts = ruk_int_stack_new(1);
  char a[] = "a", b[] = "b";
  ASSERT_EQ(zv_label_table_count(T, a, counts), T);
  ASSERT_EQ(zv_label_table_count(T, b, counts), T);
  ASSERT_EQ(zv_label_table_count(T, a, counts), T);
  EXPECT_EQ(T->count, 2);
  EXPECT_EQ(counts->elem[0], 2);
  EXPECT_EQ(counts->elem[1], 1);
  EXPECT_EQ(zv_label_table_has(T, "a"), 1);
  EXPECT_EQ(zv_label_table_has(T, "c"), 0);
  EXPECT_EQ(zv_label_table_find(T, "b"), 1);
  EXPECT_EQ(zv_label_table_find(T, "c"), -1);
  T->start = (int*)ruk_calloc(3, sizeof(int));
  T->start[1] = 2;
  T->start[2] = 3;
  T->values = (double*)ruk_calloc(2, sizeof(double));
  T->labels = (char**)ruk_calloc(2, sizeof(char*));
  T->cells = (double**)ruk_calloc(3, sizeof(double*));
  T->matrices = (zv_matrix**)ruk_calloc(3, sizeof(zv_matrix*));
  T->cell_index = (int*)ruk_calloc(3, sizeof(int));
  double x[3] = {0.5, 0.25, 0.7};
  // add_cell fills a label's range from its end, using the remaining count. a's first cell, x[0],
  // goes to slot 1 and its count drops to 1; the second, x[2], goes to slot 0 and is overwritten
  // with the first value, 0.5.
  ASSERT_EQ(zv_label_table_add_cell(T, a, &x[0], NULL, 4, counts), T);
  ASSERT_EQ(zv_label_table_add_cell(T, b, &x[1], NULL, 5, counts), T);
  ASSERT_EQ(zv_label_table_add_cell(T, a, &x[2], NULL, 6, counts), T);
  EXPECT_EQ(x[2], 0.5);
  EXPECT_EQ(T->cells[0], &x[2]);
  EXPECT_EQ(T->cells[1], &x[0]);
  EXPECT_EQ(T->cells[2], &x[1]);
  EXPECT_EQ(T->cell_index[0], 6);
  EXPECT_EQ(T->values[1], 0.25);
  EXPECT_EQ(counts->elem[0], 0);
  {
    // No cell left to place.
    zt::StdoutCapture quiet;
    // a's count is already 0, so a further cell for a is refused.
    EXPECT_EQ(zv_label_table_add_cell(T, a, &x[2], NULL, 6, counts), nullptr);
  }
  // Within 5 units in the last place a cell keeps its value.
  x[0] = std::nextafter(std::nextafter(0.5, 1.0), 1.0);
  x[2] = 0.6;
  const double near = x[0];
  EXPECT_EQ(zv_label_table_equalise(T), T);
  EXPECT_EQ(x[0], near);
  EXPECT_EQ(x[2], 0.5);
  EXPECT_EQ(printed(T), "Printing Fixed Parameters\n\nlength: 2\n`a`: \t\t\t0.500000000000000000\n"
                        "`b`: \t\t\t0.250000000000000000\n\n");
  ruk_int_stack_free(counts);
  zv_label_table_free(T);
}

// Each rebuild frees the previous pair. After the explicit free only the local pointers are
// nulled, so the model's fields are cleared by hand before zv_model_free.
TEST(ZvLabel, BuildingTwiceFreesTheFirstPairWithTheModel) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(zv_model_build_label_tables(m), m);
  zv_label_table* fixed = m->fixed_labels;
  zv_label_table* free_table = m->free_labels;
  zv_label_tables_free(&fixed, &free_table);
  EXPECT_EQ(fixed, nullptr);
  EXPECT_EQ(free_table, nullptr);
  m->fixed_labels = m->free_labels = NULL;
  zv_model_free(m);
}

// Both psi cells start at 0.5. Refresh reads one cell per label: changing the neighbourhood cell
// leaves the value alone, while changing the school cell, met first in the walk, updates it.
TEST(ZvLabel, RefreshTakesTheFirstCellMet) {
  zv_model* m = zt::crossed_model();
  ASSERT_NE(m, nullptr);
  const double a = 0.5;
  const char* tau[] = {"tau"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "school", "psi", 1, 1, kFree1, &a, tau, "school_psi"), m);
    ASSERT_EQ(zv_within_matrix_add(m, "neighbourhood", "psi", 1, 1, kFree1, &a, tau, "neighbourhood_psi"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  const int k = zv_label_table_find(m->free_labels, "tau");
  *cell(m, 2, 2, zvxPSI, 0) = 0.9;
  ASSERT_EQ(zv_label_table_refresh(m), m);
  EXPECT_EQ(m->free_labels->values[k], 0.5);
  *cell(m, 1, 1, zvxPSI, 0) = 0.8;
  ASSERT_EQ(zv_label_table_refresh(m), m);
  EXPECT_EQ(m->free_labels->values[k], 0.8);

  // Interval values start as copies of the current values, and both bounds start at 0. A second
  // call replaces the arrays.
  ASSERT_EQ(zv_label_table_alloc_intervals(m), m);
  const zv_label_table* T = m->free_labels;
  for (int i = 0; i < T->count; ++i) {
    EXPECT_EQ(T->interval_values[i], T->values[i]);
    EXPECT_EQ(T->interval_lower[i], 0.0);
    EXPECT_EQ(T->interval_upper[i], 0.0);
  }
  ASSERT_EQ(zv_label_table_alloc_intervals(m), m);  // replaces, no leak
  zv_model_free(m);
}

// Without label tables the build prints a precondition and returns nullptr.
TEST(ZvLabel, ParameterVectorOverNonCovarianceFreeLabels) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  {
    zt::StdoutCapture quiet;
    EXPECT_EQ(zv_model_build_parm_vector(m), nullptr);  // no tables yet
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  ASSERT_EQ(zv_model_build_parm_vector(m), m);
  const zv_parm_vector* V = m->parm_vector;
  const zv_label_table* T = m->free_labels;
  // s2 and tau2 live on theta and psi; their companions carry the parameters.
  ASSERT_EQ(V->n, 3);
  EXPECT_EQ(std::string(T->labels[V->label_index[0]]), "student_theta_chol_1_1");
  EXPECT_EQ(std::string(T->labels[V->label_index[1]]), "mu");
  EXPECT_EQ(std::string(T->labels[V->label_index[2]]), "school_psi_chol_1_1");
  EXPECT_EQ((std::vector<int>(T->pindex, T->pindex + T->count)), (std::vector<int>{-1, 0, 1, -1, 2}));
  for (int j = 0; j < V->n; ++j) EXPECT_EQ(V->values[j], T->values[V->label_index[j]]);
  // Companion diagonals are bounded below.
  EXPECT_EQ(V->lower[0], 0.01);
  EXPECT_EQ(V->lower[1], -1e10);
  EXPECT_EQ(V->lower[2], 0.01);
  for (int j = 0; j < V->n; ++j) EXPECT_EQ(V->upper[j], 1e10);
  // offsets has n + 1 entries; each label here has one cell, so the offsets are consecutive.
  EXPECT_EQ((std::vector<int>(V->offsets, V->offsets + 4)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(V->dcells[0], slot(m, 0, 0, zvxCHOL_THETA)->D_->d);
  EXPECT_EQ(V->dcells[1], slot(m, 0, 0, zvxNU)->D_->d);
  EXPECT_EQ(V->dcells[2], slot(m, 1, 1, zvxCHOL_PSI)->D_->d);

  const double x[3] = {2.0, 50.0, 3.0};
  // Setting the parameters writes each value into the label's cells and its table value, then
  // keeps x as the vector's values.
  ASSERT_EQ(zv_model_set_parms(m, x), m);
  EXPECT_EQ(*cell(m, 0, 0, zvxCHOL_THETA, 0), 2.0);
  EXPECT_EQ(*cell(m, 0, 0, zvxNU, 0), 50.0);
  EXPECT_EQ(*cell(m, 1, 1, zvxCHOL_PSI, 0), 3.0);
  EXPECT_EQ(T->values[2], 50.0);
  EXPECT_EQ(zv_vectors_equal(V->values, x, 3), 1);

  zt::ConsoleCapture con;
  zv_parm_vector_print(m);
  EXPECT_EQ(con.text(), "Printing parm-vector\n\tlength: 3\n"
                        "`student_theta_chol_1_1`: \t\t 2.000000000000000000\n"
                        "`mu`: \t\t 50.000000000000000000\n"
                        "`school_psi_chol_1_1`: \t\t 3.000000000000000000\n");
  zv_model_free(m);
}

// One label on two lambda matrices gives a single parameter covering two cells, so offsets[1] is
// 2. Its value is the school cell's 1.0, and its cells are listed in the reverse of the order met.
TEST(ZvLabel, ParameterVectorSharedLabelListsEveryCell) {
  zv_model* m = zt::crossed_model();
  ASSERT_NE(m, nullptr);
  const double one = 1.0, two = 2.0;
  const char* lam[] = {"lam"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "lambda", 1, 1, kFree1, &one, lam, "A"), m);
    ASSERT_EQ(zv_between_matrix_add(m, "neighbourhood", "student", "lambda", 1, 1, kFree1, &two, lam, "B"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  ASSERT_EQ(zv_model_build_parm_vector(m), m);
  const zv_parm_vector* V = m->parm_vector;
  ASSERT_EQ(V->n, 1);
  EXPECT_EQ(V->values[0], 1.0);
  EXPECT_EQ(V->offsets[1], 2);
  EXPECT_EQ(V->dcells[0], slot(m, 2, 0, zvxLAMBDA)->D_->d);
  EXPECT_EQ(V->dcells[1], slot(m, 1, 0, zvxLAMBDA)->D_->d);
  const double x = 4.0;
  // One value is written to every cell of the shared label.
  ASSERT_EQ(zv_model_set_parms(m, &x), m);
  EXPECT_EQ(*cell(m, 1, 0, zvxLAMBDA, 0), 4.0);
  EXPECT_EQ(*cell(m, 2, 0, zvxLAMBDA, 0), 4.0);
  zv_model_free(m);
}

// Any failed allocation leaves no parameter vector attached; the unfailed run returns the model.
TEST(ZvLabel, ParameterVectorAllocationFailures) {
  zv_model* m = two_level_with_matrices();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  const int tried = zt::check_allocation_failures(
      [&] { return zv_model_build_parm_vector(m); },
      [&](zv_model* r) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(m->parm_vector, nullptr);
      },
      [&](zv_model* r) { EXPECT_EQ(r, m); });
  EXPECT_GT(tried, 5);
  zv_model_free(m);
}

// Elements match within five units in the last place; a sixth step breaks equality. Only the first
// n elements are compared, so n = 0 with NULL arrays is equal.
TEST(ZvLabel, VectorsEqualWithinFiveUnitsInTheLastPlace) {
  double a[2] = {1.0, 2.0};
  double b[2] = {1.0, 2.0};
  EXPECT_EQ(zv_vectors_equal(a, b, 2), 1);
  for (int i = 0; i < 5; ++i) b[1] = std::nextafter(b[1], 3.0);
  EXPECT_EQ(zv_vectors_equal(a, b, 2), 1);
  b[1] = std::nextafter(b[1], 3.0);
  EXPECT_EQ(zv_vectors_equal(a, b, 2), 0);
  EXPECT_EQ(zv_vectors_equal(a, b, 1), 1);
  EXPECT_EQ(zv_vectors_equal(NULL, NULL, 0), 1);
}

// A return of 0 means success. Setting the Cholesky parameter to 3 makes the 1 by 1 within theta 3
// * 3 = 9 after evaluation.
TEST(ZvLabel, SetParametersAndEvaluateRefreshesTheCovariances) {
  zt::FullModel m;
  {
    zt::ConsoleCapture quiet;
    m.reset(zt::build_full_model(zt::crossed_spec()));
  }
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_label_tables(m.get()), m.get());
  ASSERT_EQ(zv_model_build_parm_vector(m.get()), m.get());
  const zv_parm_vector* V = m->parm_vector;
  const zv_label_table* T = m->free_labels;
  const zv_matrix* C = slot(m.get(), 0, 0, zvxCHOL_THETA);
  int j_chol = -1;
  for (int j = 0; j < V->n; ++j)
    if (T->matrices[T->start[V->label_index[j]]] == C) j_chol = j;
  ASSERT_GE(j_chol, 0);
  std::vector<double> x(V->values, V->values + V->n);
  x[j_chol] = 3.0;
  EXPECT_EQ(zv_model_set_parms_and_evaluate(m.get(), x.data()), 0);
  // The within theta is the companion's crossproduct.
  EXPECT_DOUBLE_EQ(*cell(m.get(), 0, 0, zvxTHETA, 0), 9.0);
  EXPECT_EQ(zv_vectors_equal(V->values, x.data(), V->n), 1);

  zv_model* bare = zt::two_level_model();
  ASSERT_NE(bare, nullptr);
  {
    zt::StdoutCapture quiet;
    // A model without a parameter vector returns 1.
    EXPECT_EQ(zv_model_set_parms_and_evaluate(bare, x.data()), 1);  // no parameter vector
  }
  zv_model_free(bare);
}
