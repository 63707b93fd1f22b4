// Older covariance constraints: counts per shared free and fixed label, the
// constraint values and their printed reports, the companion lower bounds.
#include "zvConstraint.h"

#include <string>
#include <vector>

#include "support/alloc_failures.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvAdd.h"
#include "zvEdge.h"
#include "zvLabel.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Returns a pointer to element idx of the first block of the given matrix type on edge (p, c); on
// a 2-by-2 block, 0 and 3 are the diagonal cells, so tests can overwrite a value without going
// through the parameter vector.
double* cell(const zv_model* m, int p, int c, int type, int idx) {
  return zv_edge_find(m, p, c)->matrices[type]->blocks->elem[0]->d + idx;
}

// Students (math, read; latent f1, f2) in schools (latent u1, u2). Student
// theta is free and labelled v throughout (three cells on and below the
// diagonal); school psi is fixed, f on the diagonal and z off it.
zv_model* shared_label_model() {
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const char* school[] = {"school"};
  const char* u[] = {"u1", "u2"};
  const char* dep[] = {"math", "read"};
  const char* f[] = {"f1", "f2"};
  std::vector<double> y(2 * zt::kStudents);
  for (int i = 0; i < zt::kStudents; ++i) {
    y[i] = zt::kMath[i];
    // The second outcome is derived from the first: read = 100 - math / 2.
    y[zt::kStudents + i] = 100.0 - zt::kMath[i] / 2;
  }
  const int free4[4] = {1, 1, 1, 1};
  const int fixed4[4] = {0, 0, 0, 0};
  // The start value 2 on both diagonals is what the fixed label f is later held to, and what makes
  // every v cell equal at the start.
  const double diag[4] = {2, 0, 0, 2};
  const char* v[] = {"v", "v", "v", "v"};
  const char* fz[] = {"f", "z", "z", "f"};
  // Swallows whatever the builders print, so the console checks in the tests see only their own
  // output.
  zt::ConsoleCapture con;
  // Any failed step frees the partly built model and yields NULL, which each test rejects with
  // ASSERT_NE before going on.
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 2, u) ||
      !zv_submodel_add(m, "student", zt::kStudents, zt::kStudentIds, 1, school, zt::kSchoolOfStudent, 0, NULL, 2, dep,
                       y.data(), 0, NULL, NULL, 2, f) ||
      !zv_within_matrix_add(m, "student", "theta", 2, 2, free4, diag, v, "T") ||
      !zv_within_matrix_add(m, "school", "psi", 2, 2, fixed4, diag, fz, "P") || !zv_model_build_label_tables(m)) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

// Prints the fixed table first, then the free one, because CovConstraint's report opens with the
// tables in that order.
std::string tables_text(const zv_model* m) {
  zt::ConsoleCapture con;
  zv_label_table_print(m->fixed_labels);
  zv_label_table_print(m->free_labels);
  return con.text();
}

}  // namespace

// Expects one free label (v) and two fixed labels (f, z), and five constraints in all: two for the
// two f diagonal cells, one for the z cell, and a chain of two tying v's three cells.
TEST(ZvConstraint, CountsPerSharedLabel) {
  zv_model* m = shared_label_model();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_cov_constraint_new(m), m);
  const zv_cov_constraint* cc = m->cc;
  ASSERT_NE(cc, nullptr);
  EXPECT_EQ(cc->nfree, 1);
  EXPECT_EQ(cc->nfixed, 2);
  EXPECT_EQ(cc->nconst, 2 + 2 + 1);
  EXPECT_EQ(cc->free[0], zv_label_table_find(m->free_labels, "v"));
  EXPECT_EQ(cc->fixed[0], zv_label_table_find(m->fixed_labels, "f"));
  EXPECT_EQ(cc->fixed[1], zv_label_table_find(m->fixed_labels, "z"));
  // At the start values, every fixed cell equals its value and every v cell is 2, so all five
  // constraints are zero.
  for (int j = 0; j < cc->nconst; ++j) EXPECT_EQ(cc->g[j], 0.0);
  ASSERT_EQ(zv_cov_constraint_new(m), m);  // replaces, no leak
  zv_model_free(m);
}

// Trace with psi(2,2) = 2.5 and theta(2,2) = 3.0: a fixed constraint is value minus cell, so f
// gives 2 - 2.5 = -0.5 and 2 - 2 = 0, and z gives 0. An equality link is next minus current, so v
// gives 2 - 3 = -1, then 2 - 2 = 0.
TEST(ZvConstraint, ValuesAndReports) {
  zv_model* m = shared_label_model();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_cov_constraint_new(m), m);
  *cell(m, 1, 1, zvxPSI, 3) = 2.5;
  *cell(m, 0, 0, zvxTHETA, 3) = 3.0;
  // The table indices of f and z appear in the report as "pidx", so the expected text is built
  // from them.
  const int f = zv_label_table_find(m->fixed_labels, "f");
  const int z = zv_label_table_find(m->fixed_labels, "z");
  const std::string tables = tables_text(m);
  // Cells of a label are listed last met first: psi (2,2) before (1,1).
  const std::string expected =
      "Printing Parms before CovConstraint()\n" + tables +
      "N unique parameters with fixed constraints: 2\n"
      "N unique parameters with equality constraints: 1\n"
      "Total constraints: 5 \n"
      "`f` at pidx: " + std::to_string(f) + ", constrained @value 2.00000000\n"
      "\tCount with this value: 2\n"
      "k: 0, d[k]: 2.50000000\n\tj: 0, g[0]: -0.50000000\n"
      "k: 1, d[k]: 2.00000000\n\tj: 1, g[1]: 0.00000000\n"
      "`z` at pidx: " + std::to_string(z) + ", constrained @value 0.00000000\n"
      "\tCount with this value: 1\n"
      "k: 0, d[k]: 0.00000000\n\tj: 2, g[2]: 0.00000000\n"
      "`v` at pidx `0` with equality constraint\n"
      "\tNumber of constraints: 2\n"
      "k: 0, d[k]: 3.00000000, d[k+1]: 2.00000000 \n\tj: 3, g[3]: -1.00000000\n"
      "k: 1, d[k]: 2.00000000, d[k+1]: 2.00000000 \n\tj: 4, g[4]: 0.00000000\n"
      "Done covariance constraints\n";
  {
    zt::ConsoleCapture con;
    // CovConstraint returns 0 once the constraint set exists, and prints the tables, each label's
    // cells and each g as it fills them.
    EXPECT_EQ(CovConstraint(m), 0);
    EXPECT_EQ(con.text(), expected);
  }
  // The g array holds the fixed constraints first (f, f, z), then the equality chain (v, v).
  EXPECT_EQ((std::vector<double>(m->cc->g, m->cc->g + 5)), (std::vector<double>{-0.5, 0, 0, -1, 0}));
  zt::ConsoleCapture con;
  // This printer lists the equality constraints first, numbered from 0 within their own group,
  // even though they sit last in g.
  zv_cov_constraint_print(m);
  EXPECT_EQ(con.text(),
            "Printing free covariance constraints\n"
            "Number of free covariance constraints: 2\n"
            "constraints #:0, value: -1.000000\n"
            "constraints #:1, value: 0.000000\n"
            "Printing fixed covariance constraints\n"
            "Number of fixed covariance constraints: 3\n"
            "constraint #:0, value: -0.500000\n"
            "constraint #:1, value: 0.000000\n"
            "constraint #:2, value: 0.000000\n");
  zv_model_free(m);
}

// A single unlabelled 1-by-1 theta shares no label with any other cell, so the constraint set
// exists but is empty.
TEST(ZvConstraint, ModelWithoutSharedCovarianceLabels) {
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  const int free1[1] = {1};
  const double th = 8.0;
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 1, 1, free1, &th, NULL, "T"), m);
  }
  ASSERT_EQ(zv_model_build_label_tables(m), m);
  ASSERT_EQ(zv_cov_constraint_new(m), m);
  // With no constraints, the printer reports "no free" and "no fixed" instead of empty lists.
  EXPECT_EQ(m->cc->nconst, 0);
  zt::ConsoleCapture con;
  zv_cov_constraint_print(m);
  EXPECT_EQ(con.text(),
            "Printing free covariance constraints\n"
            "Model has no free covariance constraints\n"
            "Printing fixed covariance constraints\n"
            "Model has no fixed covariance constraints\n");
  zv_model_free(m);
}

// Without zv_model_build_label_tables, all three routines refuse: the constructor and set_value
// return null, and CovConstraint returns 1.
TEST(ZvConstraint, WithoutTablesNothingIsBuilt) {
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  zt::StdoutCapture quiet;
  EXPECT_EQ(zv_cov_constraint_new(m), nullptr);
  EXPECT_EQ(CovConstraint(m), 1);
  EXPECT_EQ(zv_cov_constraint_set_value(m, 0.5), nullptr);
  zv_model_free(m);
}

// The second callback checks that a run returning null leaves m->cc unset; the third checks that a
// completed run returns m. The count of attempts must exceed three.
TEST(ZvConstraint, AllocationFailures) {
  zv_model* m = shared_label_model();
  ASSERT_NE(m, nullptr);
  const int tried = zt::check_allocation_failures(
      [&] { return zv_cov_constraint_new(m); },
      [&](zv_model* r) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(m->cc, nullptr);
      },
      [&](zv_model* r) { EXPECT_EQ(r, m); });
  EXPECT_GT(tried, 3);
  zv_model_free(m);
}

// After the parameter vector is built, set_value sets the lower bound 0.5 on the four Cholesky
// diagonal entries of T and P, and leaves -1e10 on every other entry.
TEST(ZvConstraint, CompanionDiagonalsGetTheLowerBound) {
  zv_model* m = shared_label_model();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_build_parm_vector(m), m);
  const zv_parm_vector* V = m->parm_vector;
  const zv_label_table* T = m->free_labels;
  ASSERT_EQ(zv_cov_constraint_set_value(m, 0.5), m);
  // The companions' diagonals are free, that of the fixed psi too.
  int bounded = 0;
  for (int j = 0; j < V->n; ++j) {
    // V->label_index maps each vector slot to its row in the free label table, which names the
    // entry.
    const std::string label = T->labels[V->label_index[j]];
    const bool diagonal = label == "T_chol_1_1" || label == "T_chol_2_2" || label == "P_chol_1_1" || label == "P_chol_2_2";
    EXPECT_EQ(V->lower[j], diagonal ? 0.5 : -1e10) << label;
    bounded += diagonal;
  }
  EXPECT_EQ(bounded, 4);
  zv_model_free(m);
}
