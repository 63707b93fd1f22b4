// Adding matrices and single parameters: messages, companions, the repair of
// covariance start values, refusals that lose nothing, the name parser, and
// the same model built by matrix calls and by single-parameter calls.
#include "zvAdd.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "support/dense_support.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Students (math, read; ses; latent f1, f2) in schools (sy; sx; latent u1..u3).
zv_model* rich_model() {
  // Level order fixes the indices the tests use: student is level 0 and school is level 1. So
  // slot(m, 0, 0, ...) reaches a student within-matrix and slot(m, 1, 0, ...) reaches a
  // school-to-student matrix.
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const char* school[] = {"school"};
  const char* sy[] = {"sy"};
  const char* sx[] = {"sx"};
  const char* u[] = {"u1", "u2", "u3"};
  const char* sdep[] = {"math", "read"};
  const char* sexo[] = {"ses"};
  const char* f[] = {"f1", "f2"};
  const double school_y[4] = {1, 2, 3, 4};
  const double school_x[4] = {0.5, 0.1, 0.7, 0.2};
  // y holds the two student outcome columns stacked one after the other, math in the first
  // kStudents entries and read in the next, and x holds the single ses column.
  std::vector<double> y(2 * zt::kStudents), x(zt::kStudents);
  for (int i = 0; i < zt::kStudents; ++i) {
    y[i] = zt::kMath[i];
    // read is derived from math so the two columns differ. For example, a math score of 60 gives a
    // read score of 100 - 30 = 70.
    y[zt::kStudents + i] = 100.0 - zt::kMath[i] / 2;
    x[i] = 0.1 * i;
  }
  // The school submodel is added first, with no parent, one y variable (sy), one x variable (sx)
  // and three latent names. The student submodel then names school as its one parent and maps each
  // student to a school through zt::kSchoolOfStudent. Its data are two y columns, one x column and
  // two latent names.
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 1, sy, school_y, 1, sx, school_x, 3,
                       u) ||
      !zv_submodel_add(m, "student", zt::kStudents, zt::kStudentIds, 1, school, zt::kSchoolOfStudent, 0, NULL, 2, sdep,
                       y.data(), 1, sexo, x.data(), 2, f)) {
    // On either failed submodel call the partly built model is freed and NULL is returned, so
    // every caller asserts a non-null model before using it.
    zv_model_free(m);
    return NULL;
  }
  return m;
}

// Whatever zv_edges_print writes to the console becomes a text fingerprint of the edge set, used
// by Snapshot.
std::string edges_text(const zv_model* m) {
  zt::ConsoleCapture con;
  zv_edges_print(m);
  return con.text();
}

// Everything a refusal must leave alone: the printed edge set, every matrix
// record by address, and the start values (the printer does not show them).
struct Snapshot {
  // text is the printed edge set, matrices holds one pointer per edge and type slot (NULL
  // included), and starts concatenates the start values of every present matrix.
  std::string text;
  std::vector<const zv_matrix*> matrices;
  std::vector<double> starts;
  // Comparing matrix pointers, not only contents, catches a refusal that swapped in an
  // equal-looking new record.
  bool operator==(const Snapshot& o) const { return text == o.text && matrices == o.matrices && starts == o.starts; }
};

Snapshot snapshot(const zv_model* m) {
  Snapshot s;
  s.text = edges_text(m);
  // edges stays NULL until the first matrix or edge build, so the loop guard lets a model without
  // an edge set snapshot as its printed text alone.
  const zv_edges* E = m->edges;
  for (int e = 0; E != NULL && e < E->nnz; ++e)
    for (int t = 0; t < ZV_NTYPES; ++t) {
      // Every one of the ZV_NTYPES slots is recorded, so a matrix appearing in a previously empty
      // slot changes the snapshot.
      const zv_matrix* M = E->items[e]->matrices[t];
      s.matrices.push_back(M);
      // Start values are stored as m * n doubles, and the whole array is appended in storage
      // order.
      if (M != NULL) s.starts.insert(s.starts.end(), M->start->d, M->start->d + M->m * M->n);
    }
  return s;
}

// p is the parent level index and c the child level index; a within-level matrix sits on the edge
// (l, l). NULL comes back both when no such edge exists and when the edge has no matrix of that
// type.
zv_matrix* slot(const zv_model* m, int p, int c, int type) {
  zv_edge* ed = zv_edge_find(m, p, c);
  return ed ? ed->matrices[type] : NULL;
}

// The pattern is read as m * n ints in storage order. The expected vectors in the tests are
// column-major: for a 2x2 matrix, index 1 is row 2, column 1.
std::vector<int> pattern_of(const zv_matrix* M) {
  return std::vector<int>(M->pattern->vals, M->pattern->vals + M->m * M->n);
}
// Only the first block of the matrix is read, which holds the whole value matrix in every test
// here.
std::vector<double> values_of(const zv_matrix* M) { return zt::values(M->blocks->elem[0]); }
// Labels are copied in the same column-major order as the pattern, so index 1 of a 2x2 matrix is
// the label of cell [1, 0].
std::vector<std::string> labels_of(const zv_matrix* M) {
  return std::vector<std::string>(M->labels->strings, M->labels->strings + M->m * M->n);
}

// Plain Cholesky of a symmetric matrix: true when every pivot is positive.
bool reference_cholesky_ok(const std::vector<double>& A, int n) {
  // Column-major storage: A[i + j * n] is row i, column j, and L receives the lower factor in the
  // same layout.
  std::vector<double> L((std::size_t)n * n, 0.0);
  for (int j = 0; j < n; ++j) {
    double d = A[j + j * n];
    for (int k = 0; k < j; ++k) d -= L[j + k * n] * L[j + k * n];
    // Written as !(d > 0.0) so that a NaN pivot also counts as failure. For [[1, 2], [2, 1]], the
    // second pivot is 1 - 2 * 2 = -3, so the function returns false.
    if (!(d > 0.0)) return false;
    L[j + j * n] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = A[i + j * n];
      for (int k = 0; k < j; ++k) s -= L[i + k * n] * L[j + k * n];
      // Each entry below the pivot is its remaining sum divided by the pivot's square root, as in
      // a textbook column-by-column factorisation.
      L[i + j * n] = s / L[j + j * n];
    }
  }
  return true;
}

// These are the 1x1 pattern and value arguments shared by the tests that add single-cell matrices:
// one free cell, one fixed cell, and the value 1.
const int kFree1[1] = {1};
const int kFixed1[1] = {0};
const double kOne = 1.0;

}  // namespace

// Adds a student theta, replaces it under a new name, and then supplies its Cholesky companion
// directly, checking the console lines and the companion each time.
TEST(ZvAdd, WithinThetaAddReplaceAndCompanion) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[4] = {1, 1, 1, 1};
  const double val[4] = {2.0, 0.5, 0.5, 1.0};
  {
    zt::ConsoleCapture con;
    // A within-level add returns the model itself on success; the message pair reports that the
    // slot was empty before.
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat, val, NULL, "S"), m);
    EXPECT_EQ(con.text(), "'theta' matrix does not exist and will be added.\n\tAdded `theta` matrix. \n");
  }
  const zv_matrix* S = slot(m, 0, 0, zvxTHETA);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->pnum, 0);
  EXPECT_EQ(S->cnum, 0);
  // Row and column names are the level's own ynames array (the same pointer), because theta
  // relates the level's observed variables.
  EXPECT_EQ(S->rownames, m->levels->items[0]->ynames);
  EXPECT_EQ(S->colnames, m->levels->items[0]->ynames);
  EXPECT_TRUE(IS_HSM_SYMMETRIC(S->blocks->elem[0]->matinfo));
  // Covariance labels are generated symmetrically: both off-diagonal cells get S_1_2 so they share
  // one parameter.
  EXPECT_EQ(labels_of(S), (std::vector<std::string>{"S_1_1", "S_1_2", "S_1_2", "S_2_2"}));
  const zv_matrix* C = slot(m, 0, 0, zvxCHOL_THETA);
  ASSERT_NE(C, nullptr);
  EXPECT_STREQ(C->name, "S_chol");
  EXPECT_EQ(C->type, zvxCHOL_THETA);
  // The companion pattern in column-major order frees cells [0,0], [0,1] and [1,1], that is, an
  // upper triangle. Its free cells start at 0.01, and its labels follow row-then-column naming.
  EXPECT_EQ(pattern_of(C), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ(values_of(C), (std::vector<double>{0.01, 0.0, 0.01, 0.01}));
  EXPECT_EQ(labels_of(C), (std::vector<std::string>{"S_chol_1_1", "S_chol_2_1", "S_chol_1_2", "S_chol_2_2"}));
  EXPECT_EQ(C->has_free, 1);

  {
    zt::ConsoleCapture con;
    // Adding theta again under the name T prints the replacement message. The companion is rebuilt
    // with the new name, as the next checks show.
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat, val, NULL, "T"), m);
    EXPECT_EQ(con.text(), "'theta' matrix exists and will be replaced by a new matrix\n\tAdded `theta` matrix. \n");
  }
  EXPECT_STREQ(slot(m, 0, 0, zvxTHETA)->name, "T");
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_THETA)->name, "T_chol");
  // The companion keeps its row-then-column label scheme after replacement: cell [1, 0] is
  // T_chol_2_1.
  EXPECT_EQ(labels_of(slot(m, 0, 0, zvxCHOL_THETA))[1], "T_chol_2_1");

  // A companion given by the user replaces the old one without a word.
  const int cpat[4] = {1, 0, 1, 1};
  const double cval[4] = {1, 0, 0, 1};
  {
    zt::ConsoleCapture con;
    // Supplying chol_theta itself prints nothing at all, unlike adding a parameter matrix.
    ASSERT_EQ(zv_within_matrix_add(m, "student", "chol_theta", 2, 2, cpat, cval, NULL, "K"), m);
    EXPECT_EQ(con.text(), "");
  }
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_THETA)->name, "K");
  zv_model_free(m);
}

// An across-level psi gets a companion with the full m by n shape, every cell free, rather than a
// triangle.
TEST(ZvAdd, BetweenCovarianceCompanionIsFull) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[6] = {1, 0, 0, 1, 0, 0};
  const double val[6] = {0.3, 0, 0, 0.1, 0, 0};
  {
    zt::ConsoleCapture con;
    // The school-to-student psi is 2x3: two rows for the student side and three columns for the
    // school latent variables u1 to u3.
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "psi", 2, 3, pat, val, NULL, "P"), m);
    // Across levels there is nothing to repair or mirror.
    EXPECT_EQ(con.text(), "'psi' matrix does not exist and will be added.\n\tAdded `psi` matrix. \n");
  }
  const zv_matrix* P = slot(m, 1, 0, zvxPSI);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->pnum, 1);
  EXPECT_EQ(P->cnum, 0);
  // Generated labels for a cross-level matrix go by row and column, so the column-major index 1 is
  // P_2_1, not a mirrored label.
  EXPECT_EQ(labels_of(P)[1], "P_2_1");
  EXPECT_EQ(values_of(P), std::vector<double>(val, val + 6));
  const zv_matrix* C = slot(m, 1, 0, zvxCHOL_PSI);
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->m, 2);
  EXPECT_EQ(C->n, 3);
  EXPECT_EQ(pattern_of(C), std::vector<int>(6, 1));
  // The full companion starts every cell at 0.02, unlike the 0.01 used for the triangular
  // companion of a within-level covariance.
  EXPECT_EQ(values_of(C), std::vector<double>(6, 0.02));
  EXPECT_EQ(labels_of(C)[5], "P_chol_2_3");
  zv_model_free(m);
}

// Each case adds a full free 2x2 theta whose values fail positive-definiteness. The test expects
// the repair message and the listed repaired values in both the value block and the start values.
TEST(ZvAdd, NotPositiveDefiniteStartValuesAreRepaired) {
  const std::string added =
      "'theta' matrix does not exist and will be added.\n\tAdded `theta` matrix. \n"
      "Covariance matrix is not positive-definite\nFor your convenience, making the value matrix PD\n";
  // In the third case each row of [[1, 2], [2, 1]] sums to 3, and the diagonal becomes 6, twice
  // that sum. In the all-zero case the first pivot is 0, so it counts as not PD, yet nothing can
  // be added and it stays zero.
  const int pat[4] = {1, 1, 1, 1};
  struct Case {
    std::vector<double> values, repaired;
  } cases[] = {
      {{1, -3, -3, 1}, {4, -3, -3, 4}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},  // all-zero rows stay zero
      {{1, 2, 2, 1}, {6, 2, 2, 6}},
  };
  // A fresh model per case keeps one case's repaired theta from turning the next add into a
  // replacement with a different message.
  for (const Case& k : cases) {
    zv_model* m = rich_model();
    ASSERT_NE(m, nullptr);
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat, k.values.data(), NULL, "S"), m);
    EXPECT_EQ(con.text(), added);
    const zv_matrix* S = slot(m, 0, 0, zvxTHETA);
    EXPECT_EQ(values_of(S), k.repaired);
    // The repair must reach the start values too; otherwise the optimiser would start from the
    // non-PD matrix.
    EXPECT_EQ(zt::values(S->start), k.repaired);
    zv_model_free(m);
  }
}

TEST(ZvAdd, RepairedStartValuesOfNonNegativeMatricesArePositiveDefinite) {
  // A non-negative symmetric matrix whose diagonal becomes twice its row sums is
  // strictly diagonally dominant: the repair must give a factorisable matrix.
  std::mt19937 rng(20261214);
  // Off-diagonals are drawn from [0, 2) and diagonals scaled into [0, 0.4), so many draws are not
  // positive definite and the repair path runs often.
  std::uniform_real_distribution<double> u(0.0, 2.0);
  const int n = 3;
  const char* levels[] = {"L"};
  const char* eta[] = {"a", "b", "c"};
  const int ids[2] = {1, 2};
  int repaired = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> A((std::size_t)n * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) A[i + j * n] = A[j + i * n] = u(rng) * (i == j ? 0.2 : 1.0);
    // The reference factorisation decides beforehand whether the matrix needed repair, so the test
    // can check that the message appears exactly when it did.
    const bool was_pd = reference_cholesky_ok(A, n);
    zv_model* m = zv_model_new(1, levels);
    // This single-level model has two units, no observed y or x, and three latent variables a, b
    // and c, so its psi must be 3x3.
    ASSERT_NE(zv_submodel_add(m, "L", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 3, eta), nullptr);
    std::vector<int> pat((std::size_t)n * n, 1);
    {
      zt::ConsoleCapture con;
      ASSERT_EQ(zv_within_matrix_add(m, "L", "psi", n, n, pat.data(), A.data(), NULL, "P"), m);
      EXPECT_EQ(con.text().find("not positive-definite") != std::string::npos, !was_pd);
    }
    const zv_matrix* P = slot(m, 0, 0, zvxPSI);
    // Whatever the input, the stored psi must factorise afterwards, and its start values must
    // equal its value matrix.
    EXPECT_TRUE(reference_cholesky_ok(values_of(P), n));
    EXPECT_EQ(zt::values(P->start), values_of(P));
    repaired += was_pd ? 0 : 1;
    zv_model_free(m);
  }
  // Fewer than six repairs in 40 draws would mean the random matrices barely exercised the repair
  // path.
  EXPECT_GT(repaired, 5);
}

// A within-level beta must be flagged as an upper-triangular matrix, while the same type across
// levels carries no triangular flag.
TEST(ZvAdd, WithinBetaIsUpperTriangular) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  // In column-major order index 2 is row 0, column 1, so f1 is regressed on f2, which is above the
  // diagonal and allowed.
  const int pat[4] = {0, 0, 1, 0};
  const double val[4] = {0, 0, 0.5, 0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "beta", 2, 2, pat, val, NULL, "B"), m);
  }
  const dns* b0 = slot(m, 0, 0, zvxBETA)->blocks->elem[0];
  // The matrix info bits describe the first block: triangular and upper are set, and diagonal and
  // banded are not.
  EXPECT_NE(b0->matinfo & HSM_TRIANGULAR, 0u);
  EXPECT_NE(b0->matinfo & UPPER, 0u);
  EXPECT_EQ(b0->matinfo & (HSM_DIAGONAL | HSM_BANDED), 0u);
  // Across levels beta is a plain matrix.
  const int bpat[6] = {1, 1, 1, 1, 1, 1};
  const double bval[6] = {0, 0, 0, 0, 0, 0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "beta", 2, 3, bpat, bval, NULL, "BB"), m);
  }
  EXPECT_EQ(slot(m, 1, 0, zvxBETA)->blocks->elem[0]->matinfo & HSM_TRIANGULAR, 0u);
  zv_model_free(m);
}

// A kappa cell labelled level.variable on a fixed cell is resolved into a definition-variable
// record pointing at the data column.
TEST(ZvAdd, DefinitionVariablesAreResolvedOnRegressions) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[2] = {0, 1};
  const double val[2] = {0, 0};
  // The first cell is fixed and labelled student.ses, so it becomes a definition variable. The
  // second is free under the ordinary label k.
  const char* lab[2] = {"student.ses", "k"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "kappa", 2, 1, pat, val, lab, "K"), m);
  }
  const zv_matrix* K = slot(m, 0, 0, zvxKAPPA);
  ASSERT_NE(K->defvars, nullptr);
  EXPECT_EQ(K->defvars->count, 1);
  // The record gives level 0 (student), column 0 of the level's x data (ses is its only x
  // variable), and cell 0 in column-major order.
  EXPECT_EQ(K->defvars->level[0], 0);
  EXPECT_EQ(K->defvars->column[0], 0);
  EXPECT_EQ(K->defvars->cell[0], 0);
  zv_model_free(m);
}

// Each refusal prints its lines exactly and leaves the model as it was.
TEST(ZvAdd, RefusalsLoseNothing) {
  // Theta, psi and beta are added first, so the refusals of replacing existing matrices are
  // checked against a model that already has an edge set.
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat4[4] = {1, 1, 1, 1};
  const double val4[4] = {2, 0.5, 0.5, 1};
  // Only cell [0, 1] is free, which is the single upper position a 2x2 within beta allows.
  const int beta_upper[4] = {0, 0, 1, 0};
  const double beta_upper_val[4] = {0, 0, 0.2, 0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, NULL, "S"), m);
    ASSERT_EQ(zv_within_matrix_add(m, "student", "psi", 2, 2, pat4, val4, NULL, "P"), m);
    ASSERT_EQ(zv_within_matrix_add(m, "student", "beta", 2, 2, beta_upper, beta_upper_val, NULL, "B"), m);
  }
  const std::string not_created = "Within matrix was not created.\n";
  const char* asym_labels[4] = {"a", "b", "c", "d"};
  const int diag_pat[4] = {1, 0, 0, 0};
  const int zero_pat[4] = {0, 0, 0, 0};
  const double zero_val[4] = {0, 0, 0, 0};
  // The pattern here is all fixed, yet a nonzero value at [1, 0] below the diagonal is refused
  // just as a free cell there would be.
  const double lower_val[4] = {0, 0.3, 0, 0};
  // In column-major order the pattern has [1, 0] free and [0, 1] fixed, which the message reports
  // as elements [1, 0] = 1 and [0, 1] = 0.
  const int asym_pat[4] = {1, 1, 0, 1};
  const char* nope_labels[2] = {"student.nope", "k"};
  const char* ses_labels[2] = {"student.ses", "k"};
  // This marks the cell labelled student.ses as free, which the add refuses for a definition
  // variable.
  const int first_free[2] = {1, 0};
  const char* px_labels[4] = {"a", "__px__", "__px__", "d"};
  struct Case {
    const char* what;
    std::function<zv_model*()> call;
    std::string text;
  } cases[] = {
      {"unknown type", [&] { return zv_within_matrix_add(m, "student", "Gamma", 2, 2, pat4, val4, NULL, "G"); },
       "Gamma is not a valid SEM matrix type\n"},
      {"unknown level", [&] { return zv_within_matrix_add(m, "pupil", "theta", 2, 2, pat4, val4, NULL, "S"); },
       "Level `pupil` does not exist.\n"},
      {"unknown child",
       [&] { return zv_between_matrix_add(m, "school", "pupil", "theta", 2, 1, pat4, val4, NULL, "S"); },
       "Level `pupil` does not exist.\n"},
      {"data vector y", [&] { return zv_within_matrix_add(m, "student", "y", 2, 1, pat4, val4, NULL, "Y"); },
       "`y` holds a level's data and cannot be added as a parameter matrix\n"},
      {"data vector eta", [&] { return zv_within_matrix_add(m, "student", "eta", 2, 1, pat4, val4, NULL, "E"); },
       "`eta` holds a level's data and cannot be added as a parameter matrix\n"},
      {"data vector x across",
       [&] { return zv_between_matrix_add(m, "school", "student", "x", 1, 1, pat4, val4, NULL, "X"); },
       "`x` holds a level's data and cannot be added as a parameter matrix\n"},
      {"between nu", [&] { return zv_between_matrix_add(m, "school", "student", "nu", 2, 1, pat4, val4, NULL, "N"); },
       "Means/Intercepts can only be added to a submodel\nPlease use zvWithinMatrix() to add means/intercepts\n"},
      {"between alpha",
       [&] { return zv_between_matrix_add(m, "school", "student", "alpha", 2, 1, pat4, val4, NULL, "A"); },
       "Means/Intercepts can only be added to a submodel\nPlease use zvWithinMatrix() to add means/intercepts\n"},
      {"dimensions", [&] { return zv_within_matrix_add(m, "student", "theta", 1, 1, pat4, val4, NULL, "S"); },
       "Number of rows of the matrix must equal 2.\nNumber of columns of the matrix must equal 2.\n"
       "Please check the dimensions of the matrix and try again.Please try again!\n" +
           not_created},
      {"not a parent",
       [&] { return zv_between_matrix_add(m, "student", "school", "theta", 1, 2, pat4, val4, NULL, "S"); },
       "`student` is not listed as a parent level of `school`.\n"
       "A between-matrix can only be added across levels that share a parent-child relationship.\n"
       "Please try again!\nBetween matrix was not created.\n"},
      {"beta diagonal", [&] { return zv_within_matrix_add(m, "student", "beta", 2, 2, diag_pat, zero_val, NULL, "B"); },
       "A latent variable cannot be regressed on itself\nCan't do that!\n" + not_created},
      {"beta below the diagonal",
       [&] { return zv_within_matrix_add(m, "student", "beta", 2, 2, zero_pat, lower_val, NULL, "B"); },
       "Latent variable 2 is regressed on latent variable 1, which is listed before it.\n"
       "Please order the latent variables so that each one is regressed only on latent variables listed after it.\n"
       "Can't do that!\n" +
           not_created},
      {"asymmetric labels",
       [&] { return zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, asym_labels, "S2"); },
       "Label matrix is not symmetric.\nElement [1, 0] = b\nElement [0, 1] = c\n"
       "Covariance matrix must be symmetric\nPlease check the label matrix for symmetry\n"
       "Covariance matrix is not symmetric\n" +
           not_created},
      {"asymmetric pattern",
       [&] { return zv_within_matrix_add(m, "student", "psi", 2, 2, asym_pat, val4, NULL, "P2"); },
       "Integer matrix is not symmetric.\nElement [1, 0] = 1\nElement [0, 1] = 0\n"
       "Covariance matrix must be symmetric\nPlease check the pattern matrix for symmetry\n"
       "Covariance matrix is not symmetric\n" +
           not_created},
      {"definition variable unknown",
       [&] { return zv_within_matrix_add(m, "student", "kappa", 2, 1, zero_pat, zero_val, nope_labels, "K"); },
       "'nope' does not exist in 'student' data\nPlease check your data and parameter labels\n" + not_created},
      {"definition variable free",
       [&] { return zv_within_matrix_add(m, "student", "kappa", 2, 1, first_free, zero_val, ses_labels, "K"); },
       "Definition-variable student.ses is marked a free parameter\n" + not_created},
      {"reserved label", [&] { return zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, px_labels, "S"); },
       "The label `__px__` is reserved; please choose another label.\n" + not_created},
      {"after the build",
       [&] {
         // A non-null type_hsmx array is enough for the add to treat the model as built. The
         // pointer is restored to NULL right after the call, so the stack array is never seen by
         // the later snapshot or by zv_model_free.
         hsmx* built[ZV_NTYPES] = {};
         m->type_hsmx = built;
         zv_model* r = zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, NULL, "S");
         m->type_hsmx = NULL;
         return r;
       },
       "The model is already built: matrices and parameters can no longer be added.\n" + not_created},
  };
  // For every case the call must return NULL, print exactly the expected console text, write
  // nothing to stdout, and leave the snapshot unchanged (same printed edges, same matrix
  // addresses, same start values).
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Snapshot before = snapshot(m);
    zt::ConsoleCapture con;
    zt::StdoutCapture out;
    EXPECT_EQ(k.call(), nullptr);
    EXPECT_EQ(con.text(), k.text);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(snapshot(m) == before);
  }
  zv_model_free(m);
}

// Generated labels come from the name: a name that another matrix of the
// model carries would tie the two matrices' parameters.
TEST(ZvAdd, NamesOfOtherMatricesAreRefused) {
  // The model gets a theta named v (with companion v_chol), a nu named w_chol and a
  // school-to-student lambda named L. Every later name is checked against these across all levels,
  // types, companions and data vectors.
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat4[4] = {1, 1, 1, 1};
  const double val4[4] = {2, 0.5, 0.5, 1};
  // An all-fixed lambda whose first two cells hold 1 is enough to occupy the name L on the
  // cross-level edge.
  const int load[6] = {0, 0, 0, 0, 0, 0};
  const double ones[6] = {1, 1, 0, 0, 0, 0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, NULL, "v"), m);
    ASSERT_EQ(zv_within_matrix_add(m, "student", "nu", 2, 1, pat4, val4, NULL, "w_chol"), m);
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "lambda", 2, 3, load, ones, NULL, "L"), m);
  }
  const std::string within = "Within matrix was not created.\n";
  const std::string between = "Between matrix was not created.\n";
  struct Case {
    const char* what;
    std::function<zv_model*()> call;
    std::string text;
  } cases[] = {
      {"another level", [&] { return zv_within_matrix_add(m, "school", "theta", 1, 1, pat4, val4, NULL, "v"); },
       "The name `v` is already used by the `theta` matrix of level `student`; please choose another name.\n" +
           within},
      {"another type", [&] { return zv_within_matrix_add(m, "student", "psi", 2, 2, pat4, val4, NULL, "v"); },
       "The name `v` is already used by the `theta` matrix of level `student`; please choose another name.\n" +
           within},
      {"a companion", [&] { return zv_within_matrix_add(m, "school", "theta", 1, 1, pat4, val4, NULL, "v_chol"); },
       "The name `v_chol` is already used by the `chol_theta` matrix of level `student`; please choose another "
       "name.\n" +
           within},
      {"the name of the new companion",
       [&] { return zv_within_matrix_add(m, "student", "psi", 2, 2, pat4, val4, NULL, "w"); },
       "The name `w_chol` is already used by the `nu` matrix of level `student`; please choose another name.\n" +
           within},
      {"an across-level matrix",
       [&] { return zv_within_matrix_add(m, "school", "nu", 1, 1, pat4, val4, NULL, "L"); },
       "The name `L` is already used by the `lambda` matrix of levels `school` and `student`; please choose another "
       "name.\n" +
           within},
      {"across levels",
       [&] { return zv_between_matrix_add(m, "school", "student", "kappa", 2, 1, load, ones, NULL, "v"); },
       "The name `v` is already used by the `theta` matrix of level `student`; please choose another name.\n" +
           between},
      {"a data vector", [&] { return zv_within_matrix_add(m, "school", "nu", 1, 1, pat4, val4, NULL, "student_y"); },
       "The name `student_y` is already used by the `y` matrix of level `student`; please choose another name.\n" +
           within},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Snapshot before = snapshot(m);
    zt::ConsoleCapture con;
    // Stdout is captured so that any library output stays out of the test log; only the console
    // text is compared here.
    zt::StdoutCapture library_lines;
    EXPECT_EQ(k.call(), nullptr);
    EXPECT_EQ(con.text(), k.text);
    EXPECT_TRUE(snapshot(m) == before);
  }
  // A matrix replaced under its own name, or under a free one, is no clash.
  zt::ConsoleCapture con;
  const double other4[4] = {3, 0.2, 0.2, 2};
  // Replacing theta under its own name v is allowed, and the companion keeps the name v_chol.
  ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, other4, NULL, "v"), m);
  EXPECT_EQ(values_of(slot(m, 0, 0, zvxTHETA)), (std::vector<double>{3, 0.2, 0.2, 2}));
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_THETA)->name, "v_chol");
  // Re-adding lambda as L and then renaming nu to N frees the name w_chol. The psi named w can
  // then take w_chol for its companion.
  ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "lambda", 2, 3, load, ones, NULL, "L"), m);
  ASSERT_EQ(zv_within_matrix_add(m, "student", "nu", 2, 1, pat4, val4, NULL, "N"), m);
  ASSERT_EQ(zv_within_matrix_add(m, "student", "psi", 2, 2, pat4, val4, NULL, "w"), m);
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_PSI)->name, "w_chol");
  // so is a covariance replaced under a name its own companion carried
  ASSERT_EQ(zv_within_matrix_add(m, "student", "chol_psi", 2, 2, pat4, val4, NULL, "P"), m);
  ASSERT_EQ(zv_within_matrix_add(m, "student", "psi", 2, 2, pat4, val4, NULL, "P"), m);
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_PSI)->name, "P_chol");
  zv_model_free(m);
}

// A cell without a label gets its generated one: symmetric within a theta or
// psi, by row and column elsewhere.
TEST(ZvAdd, CellsWithoutALabelGetTheirGeneratedOnes) {
  // NULL entries in a label array mean "generate this one", while non-NULL entries are kept as
  // given.
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat4[4] = {1, 1, 1, 1};
  const double val4[4] = {2, 0.5, 0.5, 1};
  const char* theta_labels[4] = {NULL, "c", "c", NULL};
  const char* lambda_labels[4] = {"a", NULL, NULL, NULL};
  const char* none[4] = {NULL, NULL, NULL, NULL};
  zt::ConsoleCapture con;
  ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, theta_labels, "S"), m);
  // Theta's diagonal cells get generated labels, and the user's shared label c stays on both
  // off-diagonals.
  EXPECT_EQ(labels_of(slot(m, 0, 0, zvxTHETA)), (std::vector<std::string>{"S_1_1", "c", "c", "S_2_2"}));
  ASSERT_EQ(zv_within_matrix_add(m, "student", "psi", 2, 2, pat4, val4, none, "P"), m);
  EXPECT_EQ(labels_of(slot(m, 0, 0, zvxPSI)), (std::vector<std::string>{"P_1_1", "P_1_2", "P_1_2", "P_2_2"}));
  ASSERT_EQ(zv_within_matrix_add(m, "student", "lambda", 2, 2, pat4, val4, lambda_labels, "L"), m);
  // Lambda is not a covariance, so its unlabelled cells get row-then-column labels: [1, 0] is
  // L_2_1 and [0, 1] is L_1_2.
  EXPECT_EQ(labels_of(slot(m, 0, 0, zvxLAMBDA)), (std::vector<std::string>{"a", "L_2_1", "L_1_2", "L_2_2"}));
  zv_model_free(m);
}

TEST(ZvAdd, EveryLevelNeedsItsSubmodel) {
  const char* levels[] = {"student", "school"};
  const char* u[] = {"u"};
  zv_model* m = zv_model_new(2, levels);
  // Only the school submodel is added, so the student level has none.
  ASSERT_NE(zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u),
            nullptr);
  zt::ConsoleCapture con;
  // The add is refused before any edge work, so m->edges stays NULL afterwards.
  EXPECT_EQ(zv_within_matrix_add(m, "school", "psi", 1, 1, kFree1, &kOne, NULL, "P"), nullptr);
  EXPECT_EQ(con.text(),
            "Submodel `student`, for level 1 does not exist\n"
            "All levels specified for the model do not have corresponding submodels.\n"
            "A submodel is created by invoking zevSubmodel()\n"
            "Within matrix was not created.\n");
  EXPECT_EQ(m->edges, nullptr);
  zv_model_free(m);
}

namespace {

// code is the parser's return value, level and var are the names it returned (or "(none)"), and
// kind is the variable's kind (y, x or latent).
struct Parsed {
  int code;
  std::string level, var;
  int level_index, var_index;
  zv_kind kind;
  std::string text;
};

Parsed parse(const zv_model* m, const char* name) {
  zt::ConsoleCapture con;
  char* lname = NULL;
  char* vname = NULL;
  Parsed r;
  // The parser hands back heap strings through lname and vname, which the caller releases with
  // free. Both are set to NULL beforehand, so a failed parse that allocates nothing leaves them
  // NULL.
  r.code = zv_parse_level_var(m, name, &lname, &r.level_index, &vname, &r.var_index, &r.kind);
  r.level = lname ? lname : "(none)";
  r.var = vname ? vname : "(none)";
  free(lname);
  free(vname);
  r.text = con.text();
  return r;
}

}  // namespace

// Return codes as checked here: -1 means no dot, -2 an unknown level, -5 an unknown variable, 0
// success, and -3 or -4 a missing submodel. Every failure leaves both indices at -1 and the kind
// at -1.
TEST(ZvAdd, ParseLevelVariableNames) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const std::string improper =
      "Improper variable name\nA two level variable name of the form `levelName.VariableName` is needed\n";
  struct Case {
    const char* name;
    int code;
    const char* level;
    int level_index;
    const char* var;
    int var_index;
    zv_kind kind;
    std::string text;
  } cases[] = {
      {"student", -1, "(none)", -1, "(none)", -1, -1, improper},
      {"L9.y", -2, "(none)", -1, "(none)", -1, -1,
       "Level `L9` does not exist.\n'L9' in variable name `L9.y` is not listed as a level,\n"
       "Please check level and variable name.\n"},
      {".math", -2, "(none)", -1, "(none)", -1, -1,
       "Level `` does not exist.\n'' in variable name `.math` is not listed as a level,\n"
       "Please check level and variable name.\n"},
      {"student.nope", -5, "(none)", -1, "(none)", -1, -1,
       "lnum.\n'nope' in not listed as an X, Y or Eta variable for level `student`\n"},
      {"student.", -5, "(none)", -1, "(none)", -1, -1,
       "lnum.\n'' in not listed as an X, Y or Eta variable for level `student`\n"},
      {"student.math", 0, "student", 0, "math", 0, MISSY, "lnum.\n"},
      {"student.read", 0, "student", 0, "read", 1, MISSY, "lnum.\n"},
      {"student.read.extra", 0, "student", 0, "read", 1, MISSY, "lnum.\n"},
      {"student.ses", 0, "student", 0, "ses", 0, MISSX, "lnum.\n"},
      {"student.f2", 0, "student", 0, "f2", 1, MISSE, "lnum.\n"},
      {"school.u3", 0, "school", 1, "u3", 2, MISSE, "lnum.\n"},
  };
  // Only text up to the second dot is used as the variable name, so "student.read.extra" parses
  // like "student.read". The variable index counts within its own kind: read is y index 1, and ses
  // is x index 0.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Parsed r = parse(m, k.name);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(r.level, k.level);
    EXPECT_EQ(r.level_index, k.level_index);
    EXPECT_EQ(r.var, k.var);
    EXPECT_EQ(r.var_index, k.var_index);
    EXPECT_EQ(r.kind, k.kind);
    EXPECT_EQ(r.text, k.text);
  }
  // The parser leaves the edge step to the parameter calls.
  EXPECT_EQ(m->edges, nullptr);
  zv_model_free(m);

  const char* levels[] = {"student", "school"};
  const char* u[] = {"u"};
  zv_model* partial = zv_model_new(2, levels);
  ASSERT_NE(
      zv_submodel_add(partial, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u),
      nullptr);
  // -3 is returned when the named level itself lacks a submodel. -4 is returned when the named
  // level has one but another level does not, and that case adds the extra "All levels" line.
  Parsed r = parse(partial, "student.math");
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.text,
            "lnum.\nSubmodel `student`, for level 1 does not exist\n"
            "Please specify submodels for each of the level before adding parameters.\n");
  r = parse(partial, "school.u");
  EXPECT_EQ(r.code, -4);
  EXPECT_EQ(r.text,
            "lnum.\nSubmodel `student`, for level 1 does not exist\nAll levels do not have corresponding submodels.\n"
            "Please specify submodels for each of the level before adding parameters.\n");
  zv_model_free(partial);
}

// zv_matrix_set_cell takes a row, a column, a free flag, a value and a label. It writes the cell's
// value, start value, pattern and label, and it recomputes has_free.
TEST(ZvAdd, SetCellWritesValueStartPatternAndLabel) {
  const int pat[4] = {0, 0, 0, 0};
  const double val[4] = {1, 2, 3, 4};
  // The matrix is built all fixed with NULL labels, so every label is generated and has_free
  // starts at 0.
  zv_matrix* M = zv_matrix_new(zvxLAMBDA, 2, 2, pat, val, NULL, "L", 1);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->has_free, 0);
  // Cell [1, 0] is column-major index 1, so the value 9.5, pattern 1 and label b all land at index
  // 1.
  ASSERT_EQ(zv_matrix_set_cell(M, 1, 0, 1, 9.5, "b"), M);
  EXPECT_EQ(zt::values(M->blocks->elem[0]), (std::vector<double>{1, 9.5, 3, 4}));
  EXPECT_EQ(zt::values(M->start), (std::vector<double>{1, 9.5, 3, 4}));
  EXPECT_EQ(pattern_of(M), (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(labels_of(M), (std::vector<std::string>{"L_1_1", "b", "L_1_2", "L_2_2"}));
  EXPECT_EQ(M->has_free, 1);
  // A NULL label keeps the one already stored. Fixing the only free cell brings has_free back to
  // 0, so the flag follows the current pattern rather than only ever being set.
  ASSERT_EQ(zv_matrix_set_cell(M, 1, 0, 0, 7.0, NULL), M);  // keeps the label
  EXPECT_EQ(labels_of(M)[1], "b");
  EXPECT_EQ(M->has_free, 0);
  {
    zt::StdoutCapture out;
    EXPECT_EQ(zv_matrix_set_cell(M, 2, 0, 1, 1.0, "x"), nullptr);
    EXPECT_EQ(zv_matrix_set_cell(M, 0, -1, 1, 1.0, "x"), nullptr);
    // Out-of-range rows or negative columns return NULL and print a precondition line on stdout
    // instead of the console.
    EXPECT_NE(out.take().find("Precondition failed: row >= 0 && row < M->m && col >= 0 && col < M->n"),
              std::string::npos);
  }
  zv_matrix_free(M);
}

TEST(ZvAdd, TypeAndNameMaps) {
  // zv_type_for_kinds takes the dependent kind first and the predictor kind second.
  EXPECT_EQ(zv_type_for_kinds(MISSY, MISSE), zvxLAMBDA);
  EXPECT_EQ(zv_type_for_kinds(MISSE, MISSE), zvxBETA);
  EXPECT_EQ(zv_type_for_kinds(MISSY, MISSX), zvxKAPPA);
  EXPECT_EQ(zv_type_for_kinds(MISSE, MISSX), zvxGAMMA);
  for (zv_kind d : {MISSY, MISSE, MISSX})
    for (zv_kind p : {MISSY, MISSE, MISSX}) {
      // Only a y or latent dependent with a latent or x predictor maps to a type: four of the nine
      // combinations, the four listed above.
      const bool mapped = (d == MISSY || d == MISSE) && (p == MISSE || p == MISSX);
      EXPECT_EQ(zv_type_for_kinds(d, p) != zvxNONE, mapped);
    }
  EXPECT_EQ(zv_type_for_var(MISSY), zvxTHETA);
  EXPECT_EQ(zv_type_for_var(MISSE), zvxPSI);
  EXPECT_EQ(zv_type_for_var(MISSX), zvxNONE);
  EXPECT_EQ(zv_type_for_mean(MISSY), zvxNU);
  EXPECT_EQ(zv_type_for_mean(MISSE), zvxALPHA);
  EXPECT_EQ(zv_type_for_mean(MISSX), zvxNONE);
  // Default matrix names join level names and the type name with underscores; across levels the
  // parent comes first.
  char* w = zv_matrix_name_within("student", zvxTHETA);
  char* b = zv_matrix_name_between("school", "student", zvxLAMBDA);
  EXPECT_STREQ(w, "student_theta");
  EXPECT_STREQ(b, "school_student_lambda");
  free(w);
  free(b);
}

TEST(ZvAdd, SingleParametersMakeTheirMatrices) {
  // Judging by its calls, the fixture has student.math as an observed variable and school.u as a
  // latent variable.
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  const std::string pd_lines =
      "Covariance matrix is not positive-definite\nFor your convenience, making the value matrix PD\n";
  {
    zt::ConsoleCapture con;
    // The first variance creates a 1x1 theta named from its level, student_theta. The console
    // shows one "lnum." line for the parsed name, then the add, then the two repair lines.
    ASSERT_EQ(zv_model_add_parm1(m, "var", "student.math", 1, 8.0, "s2"), m);
    EXPECT_EQ(con.text(),
              "lnum.\n'theta' matrix does not exist and will be added.\n\tAdded `theta` matrix. \n" + pd_lines);
  }
  const zv_matrix* T = slot(m, 0, 0, zvxTHETA);
  ASSERT_NE(T, nullptr);
  EXPECT_STREQ(T->name, "student_theta");
  EXPECT_EQ(values_of(T), std::vector<double>{8.0});
  EXPECT_EQ(zt::values(T->start), std::vector<double>{8.0});
  EXPECT_EQ(labels_of(T), std::vector<std::string>{"s2"});
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_THETA)->name, "student_theta_chol");

  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_model_add_parm1(m, "mean", "student.math", 1, 53.0, "mu"), m);
    EXPECT_EQ(con.text(), "lnum.\n'nu' matrix does not exist and will be added.\n\tAdded `nu` matrix. \n");
  }
  const zv_matrix* N = slot(m, 0, 0, zvxNU);
  EXPECT_STREQ(N->name, "student_nu");
  // The comment beside this check explains that the free flag must reach has_free even for a mean
  // added through a single parameter.
  EXPECT_EQ(N->has_free, 1);  // so the mean is scattered and gets its gradient
  {
    zt::ConsoleCapture con;
    // A fixed mean for a latent variable lands in alpha on the school within-edge (1, 1), with
    // has_free 0.
    ASSERT_EQ(zv_model_add_parm1(m, "mean", "school.u", 0, 2.5, "a"), m);
  }
  const zv_matrix* A = slot(m, 1, 1, zvxALPHA);
  EXPECT_STREQ(A->name, "school_alpha");
  EXPECT_EQ(values_of(A), std::vector<double>{2.5});
  EXPECT_EQ(A->has_free, 0);
  {
    zt::ConsoleCapture con;
    // For "load" the latent school.u comes first and the indicator student.math second. Each name
    // prints its own "lnum." line, and the matrix sits on edge (1, 0).
    ASSERT_EQ(zv_model_add_parm2(m, "load", "school.u", "student.math", 0, 1.0, "one"), m);
    EXPECT_EQ(con.text(),
              "lnum.\nlnum.\n'lambda' matrix does not exist and will be added.\n\tAdded `lambda` matrix. \n");
  }
  const zv_matrix* L = slot(m, 1, 0, zvxLAMBDA);
  ASSERT_NE(L, nullptr);
  EXPECT_STREQ(L->name, "school_student_lambda");
  EXPECT_EQ(L->pnum, 1);
  EXPECT_EQ(L->cnum, 0);
  // A second parameter in the same matrix only sets its cell.
  {
    zt::ConsoleCapture con;
    // When the matrix already exists, only the cell is set: no add or repair messages follow the
    // parser's line, and the value 9 replaces 8.
    ASSERT_EQ(zv_model_add_parm1(m, "var", "student.math", 1, 9.0, "s2"), m);
    EXPECT_EQ(con.text(), "lnum.\n");
  }
  EXPECT_EQ(values_of(slot(m, 0, 0, zvxTHETA)), std::vector<double>{9.0});
  zv_model_free(m);
}

TEST(ZvAdd, CovarianceByNameSetsBothMirroredCells) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  {
    zt::ConsoleCapture con;
    // A covariance inside one level writes both mirrored cells, whichever order the variables are
    // named in; diagonal cells keep their generated labels and zero values.
    ASSERT_EQ(zv_model_add_parm2(m, "cov", "student.read", "student.math", 1, 0.4, "c"), m);
    ASSERT_EQ(zv_model_add_parm2(m, "cov", "student.f1", "student.f2", 0, 0.2, "d"), m);
  }
  const zv_matrix* T = slot(m, 0, 0, zvxTHETA);
  EXPECT_EQ(pattern_of(T), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(values_of(T), (std::vector<double>{0, 0.4, 0.4, 0}));
  EXPECT_EQ(zt::values(T->start), (std::vector<double>{0, 0.4, 0.4, 0}));
  EXPECT_EQ(labels_of(T), (std::vector<std::string>{"student_theta_1_1", "c", "c", "student_theta_2_2"}));
  const zv_matrix* P = slot(m, 0, 0, zvxPSI);
  EXPECT_EQ(values_of(P), (std::vector<double>{0, 0.2, 0.2, 0}));
  EXPECT_EQ(labels_of(P), (std::vector<std::string>{"student_psi_1_1", "d", "d", "student_psi_2_2"}));
  // Across levels a covariance is one cell: row of variable 2, column of variable 1.
  {
    zt::ConsoleCapture con;
    // The cross-level theta is 2x1, with rows for student y and a column for school sy. read is
    // row index 1 and sy is column 0, so column-major index 1 is free.
    ASSERT_EQ(zv_model_add_parm2(m, "cov", "school.sy", "student.read", 1, 0.1, "e"), m);
  }
  const zv_matrix* B = slot(m, 1, 0, zvxTHETA);
  ASSERT_NE(B, nullptr);
  EXPECT_STREQ(B->name, "school_student_theta");
  EXPECT_EQ(pattern_of(B), (std::vector<int>{0, 1}));
  EXPECT_STREQ(slot(m, 1, 0, zvxCHOL_THETA)->name, "school_student_theta_chol");
  zv_model_free(m);
}

TEST(ZvAdd, SingleParameterRefusalsLoseNothing) {
  // The setup adds a theta, a beta cell (f1 on f2) and a kappa cell (math on ses, fixed, labelled
  // k), so the refusals also cover matrices that already exist.
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_model_add_parm1(m, "var", "student.math", 1, 4.0, "t"), m);
    ASSERT_EQ(zv_model_add_parm2(m, "reg", "student.f2", "student.f1", 1, 0.5, "b12"), m);
    ASSERT_EQ(zv_model_add_parm2(m, "reg", "student.ses", "student.math", 0, 0.0, "k"), m);
  }
  // This pair of lines is the refusal printed for a variance or mean on an exogenous x variable,
  // after the name has parsed.
  const std::string wrong = "something is terribly wrong\nmatrix type not valid in this function\n";
  struct Case {
    const char* what;
    std::function<zv_model*()> call;
    std::string text;
  } cases[] = {
      {"no dot", [&] { return zv_model_add_parm1(m, "var", "math", 1, 1.0, "a"); },
       "Improper variable name\nA two level variable name of the form `levelName.VariableName` is needed\n"},
      {"unknown kind word", [&] { return zv_model_add_parm1(m, "variance", "student.math", 1, 1.0, "a"); },
       "lnum.\n'variance' is not a kind of parameter for one variable; use \"var\" or \"mean\"\n"},
      {"var on exogenous", [&] { return zv_model_add_parm1(m, "var", "student.ses", 1, 1.0, "a"); }, "lnum.\n" + wrong},
      {"mean on exogenous", [&] { return zv_model_add_parm1(m, "mean", "school.sx", 1, 1.0, "a"); }, "lnum.\n" + wrong},
      {"both names reported", [&] { return zv_model_add_parm2(m, "cov", "student.x9", "pupil.math", 1, 1.0, "a"); },
       "lnum.\n'x9' in not listed as an X, Y or Eta variable for level `student`\n"
       "Level `pupil` does not exist.\n'pupil' in variable name `pupil.math` is not listed as a level,\n"
       "Please check level and variable name.\n"},
      {"cov of mixed kinds", [&] { return zv_model_add_parm2(m, "cov", "student.math", "student.f1", 1, 1.0, "a"); },
       "lnum.\nlnum.\n'student.math' and `student.f1` must be both observed or latent variables\n"},
      {"cov of exogenous", [&] { return zv_model_add_parm2(m, "cov", "student.ses", "school.sx", 1, 1.0, "a"); },
       "lnum.\nlnum.\nNo parameter matrix relates `student.ses` and `school.sx` as a covariance\n"},
      {"regression on an observed predictor",
       [&] { return zv_model_add_parm2(m, "reg", "student.math", "student.read", 1, 1.0, "a"); },
       "lnum.\nlnum.\nNo parameter matrix relates `student.math` and `student.read` as a regression\n"},
      {"child as parent", [&] { return zv_model_add_parm2(m, "reg", "student.f1", "school.u1", 1, 1.0, "a"); },
       "lnum.\nlnum.\n`student` is not listed as a parent level of `school`.\n"},
      {"beta on the diagonal", [&] { return zv_model_add_parm2(m, "reg", "student.f1", "student.f1", 1, 0.0, "a"); },
       "lnum.\nlnum.\nA latent variable cannot be regressed on itself\nCan't do that!\n"},
      {"beta below the diagonal", [&] { return zv_model_add_parm2(m, "reg", "student.f1", "student.f2", 0, 0.5, "a"); },
       "lnum.\nlnum.\nLatent variable 2 is regressed on latent variable 1, which is listed before it.\n"
       "Please order the latent variables so that each one is regressed only on latent variables listed after it.\n"
       "Can't do that!\n"},
      {"new beta across levels below nothing",
       [&] { return zv_model_add_parm2(m, "reg", "school.u1", "student.f1", 1, 0.0, "student.ses"); },
       "lnum.\nlnum.\n'beta' matrix does not exist and will be added.\n\tAdded `beta` matrix. \n"
       "Definition-variable student.ses is marked a free parameter\n"},
      {"free definition variable in an existing matrix",
       [&] { return zv_model_add_parm2(m, "reg", "student.ses", "student.math", 1, 0.0, "student.ses"); },
       "lnum.\nlnum.\nDefinition-variable student.ses is marked a free parameter\n"},
      {"unknown definition variable",
       [&] { return zv_model_add_parm2(m, "reg", "student.ses", "student.math", 0, 0.0, "student.nope"); },
       "lnum.\nlnum.\n'nope' does not exist in 'student' data\nPlease check your data and parameter labels\n"},
      {"reserved label", [&] { return zv_model_add_parm1(m, "var", "student.read", 1, 1.0, "__px__"); },
       "The label `__px__` is reserved; please choose another label.\n"},
      {"after the build",
       [&] {
         // As in the matrix refusals, a non-null type_hsmx marks the model as built for this one
         // call and is cleared before the snapshot.
         hsmx* built[ZV_NTYPES] = {};
         m->type_hsmx = built;
         zv_model* r = zv_model_add_parm2(m, "cov", "student.read", "student.math", 1, 1.0, "a");
         m->type_hsmx = NULL;
         return r;
       },
       "The model is already built: matrices and parameters can no longer be added.\n"},
  };
  // Same contract as for the matrix calls: NULL returned, exact console text, nothing on stdout,
  // snapshot unchanged.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Snapshot before = snapshot(m);
    zt::ConsoleCapture con;
    zt::StdoutCapture out;
    EXPECT_EQ(k.call(), nullptr);
    EXPECT_EQ(con.text(), k.text);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(snapshot(m) == before);
  }
  // A fixed definition variable on a regression cell is resolved.
  {
    zt::ConsoleCapture con;
    // "reg" takes the predictor first and the dependent second. read is row 1 of kappa and ses is
    // column 0, so the fixed definition variable lands in cell 1.
    ASSERT_EQ(zv_model_add_parm2(m, "reg", "student.ses", "student.read", 0, 0.0, "student.ses"), m);
  }
  const zv_matrix* K = slot(m, 0, 0, zvxKAPPA);
  ASSERT_NE(K->defvars, nullptr);
  EXPECT_EQ(K->defvars->count, 1);
  EXPECT_EQ(K->defvars->cell[0], 1);
  {
    zt::ConsoleCapture con;
    // Making the same cell free with an ordinary label leaves kappa with no definition-variable
    // cell, so defvars drops to NULL.
    ASSERT_EQ(zv_model_add_parm2(m, "reg", "student.ses", "student.read", 1, 0.3, "k2"), m);
  }
  EXPECT_EQ(slot(m, 0, 0, zvxKAPPA)->defvars, nullptr);
  zv_model_free(m);
}

namespace {

// Two matrices count as the same when type, shape, edge, name, pattern, values, start values,
// labels, free flag and first-block info all match. Row names and definition variables are
// compared only for presence, not content.
void expect_same_matrix(const zv_matrix* a, const zv_matrix* b) {
  ASSERT_EQ(a == NULL, b == NULL);
  if (a == NULL) return;
  SCOPED_TRACE(a->name ? a->name : "(no name)");
  EXPECT_EQ(a->type, b->type);
  EXPECT_EQ(a->m, b->m);
  EXPECT_EQ(a->n, b->n);
  EXPECT_EQ(a->pnum, b->pnum);
  EXPECT_EQ(a->cnum, b->cnum);
  EXPECT_STREQ(a->name, b->name);
  EXPECT_EQ(pattern_of(a), pattern_of(b));
  EXPECT_EQ(values_of(a), values_of(b));
  EXPECT_EQ(zt::values(a->start), zt::values(b->start));
  EXPECT_EQ(labels_of(a), labels_of(b));
  EXPECT_EQ(a->has_free, b->has_free);
  EXPECT_EQ(a->blocks->elem[0]->matinfo, b->blocks->elem[0]->matinfo);
  EXPECT_EQ(a->rownames == NULL, b->rownames == NULL);
  EXPECT_EQ(a->defvars == NULL, b->defvars == NULL);
}

void expect_same_model(const zv_model* a, const zv_model* b) {
  ASSERT_NE(a->edges, nullptr);
  ASSERT_NE(b->edges, nullptr);
  // Edges are compared index by index, so both ways of building must produce the same edge order
  // as well as the same matrices.
  ASSERT_EQ(a->edges->nnz, b->edges->nnz);
  for (int e = 0; e < a->edges->nnz; ++e)
    for (int t = 0; t < ZV_NTYPES; ++t) {
      SCOPED_TRACE("edge " + std::to_string(e) + ", " + zv_type_name(t));
      expect_same_matrix(a->edges->items[e]->matrices[t], b->edges->items[e]->matrices[t]);
    }
}

// One parameter by name: kind word, variable names (the second may be NULL).
struct Parm {
  // kind is the kind word, var1 and var2 are the variable names, free_flag marks the cell free,
  // value is its value, and label is its label (NULL means a generated one).
  const char* kind;
  const char* var1;
  const char* var2;
  int free_flag;
  double value;
  const char* label;
};

void add_parms(zv_model* m, const std::vector<Parm>& parms) {
  zt::ConsoleCapture con;
  for (const Parm& p : parms) {
    SCOPED_TRACE(std::string(p.kind) + " " + p.var1);
    // A NULL second variable routes the parameter to the one-variable call, and any other routes
    // it to the two-variable call. Each must return the model.
    zv_model* r = p.var2 == NULL ? zv_model_add_parm1(m, p.kind, p.var1, p.free_flag, p.value, p.label)
                                 : zv_model_add_parm2(m, p.kind, p.var1, p.var2, p.free_flag, p.value, p.label);
    EXPECT_EQ(r, m);
  }
}

}  // namespace

// The names passed to the matrix calls match the ones the parameter calls generate from their
// levels. This is what lets expect_same_model compare names exactly.
TEST(ZvAdd, TwoLevelModelByMatricesAndByParameters) {
  zv_model* a = zt::two_level_model();
  zv_model* b = zt::two_level_model();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const double th = 8.0, nu = 53.0, ps = 30.0, one = 1.0;
  const char* s2[] = {"s2"};
  const char* mu[] = {"mu"};
  const char* tau2[] = {"tau2"};
  const char* ones[] = {"one"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(a, "student", "theta", 1, 1, kFree1, &th, s2, "student_theta"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "student", "nu", 1, 1, kFree1, &nu, mu, "student_nu"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "school", "psi", 1, 1, kFree1, &ps, tau2, "school_psi"), a);
    ASSERT_EQ(
        zv_between_matrix_add(a, "school", "student", "lambda", 1, 1, kFixed1, &one, ones, "school_student_lambda"), a);
  }
  add_parms(b, {{"var", "student.math", NULL, 1, 8.0, "s2"},
                {"mean", "student.math", NULL, 1, 53.0, "mu"},
                {"var", "school.u", NULL, 1, 30.0, "tau2"},
                {"reg", "school.u", "student.math", 0, 1.0, "one"}});
  expect_same_model(a, b);
  // After either route, zv_check_model must accept the model, returning 1.
  EXPECT_EQ(zv_check_model(a), 1);
  EXPECT_EQ(zv_check_model(b), 1);
  zv_model_free(a);
  zv_model_free(b);
}

TEST(ZvAdd, CrossedModelByMatricesAndByParameters) {
  zv_model* a = zt::crossed_model();
  zv_model* b = zt::crossed_model();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const double th = 8.0, nu = 53.0, ps = 30.0, pn = 2.0, one = 1.0;
  const char* s2[] = {"s2"};
  const char* mu[] = {"mu"};
  const char* tau_s[] = {"tau_s"};
  const char* tau_n[] = {"tau_n"};
  // The matrix route spells out the label the parameter route generates when its label is NULL.
  const char* lam_s[] = {"school_student_lambda_1_1"};
  const char* lam_n[] = {"lam_n"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(a, "student", "theta", 1, 1, kFree1, &th, s2, "student_theta"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "student", "nu", 1, 1, kFree1, &nu, mu, "student_nu"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "school", "psi", 1, 1, kFree1, &ps, tau_s, "school_psi"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "neighbourhood", "psi", 1, 1, kFree1, &pn, tau_n, "neighbourhood_psi"), a);
    ASSERT_EQ(
        zv_between_matrix_add(a, "school", "student", "lambda", 1, 1, kFixed1, &one, lam_s, "school_student_lambda"),
        a);
    ASSERT_EQ(zv_between_matrix_add(a, "neighbourhood", "student", "lambda", 1, 1, kFixed1, &one, lam_n,
                                    "neighbourhood_student_lambda"),
              a);
  }
  add_parms(b, {{"var", "student.math", NULL, 1, 8.0, "s2"},
                {"mean", "student.math", NULL, 1, 53.0, "mu"},
                {"var", "school.u", NULL, 1, 30.0, "tau_s"},
                {"var", "neighbourhood.v", NULL, 1, 2.0, "tau_n"},
                {"reg", "school.u", "student.math", 0, 1.0, NULL},
                {"reg", "neighbourhood.v", "student.math", 0, 1.0, "lam_n"}});
  expect_same_model(a, b);
  EXPECT_EQ(zv_check_model(a), 1);
  EXPECT_EQ(zv_check_model(b), 1);
  zv_model_free(a);
  zv_model_free(b);
}

TEST(ZvAdd, RichModelByMatricesAndByParameters) {
  zv_model* a = rich_model();
  zv_model* b = rich_model();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // student theta [[4, 1], [1, 3]], all free
  const int th_pat[4] = {1, 1, 1, 1};
  const double th_val[4] = {4, 1, 1, 3};
  const char* th_lab[4] = {"t11", "t12", "t12", "t22"};
  // student psi [[1, 0.3], [0.3, 2]], covariance fixed
  const int ps_pat[4] = {1, 0, 0, 1};
  const double ps_val[4] = {1, 0.3, 0.3, 2};
  const char* ps_lab[4] = {"p1", "p12", "p12", "p2"};
  // school psi diagonal 1, 1, 1
  const int sp_pat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double sp_val[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Off-diagonal cells that stay unset carry the symmetric generated labels, with the smaller
  // index first in both mirrored positions.
  const char* sp_lab[9] = {"q1", "school_psi_1_2", "school_psi_1_3", "school_psi_1_2",
                           "q2", "school_psi_2_3", "school_psi_1_3", "school_psi_2_3",
                           "q3"};
  // student nu: math free at 50
  const int nu_pat[2] = {1, 0};
  const double nu_val[2] = {50, 0};
  const char* nu_lab[2] = {"m1", "student_nu_2_1"};
  // student beta: f1 on f2
  const int be_pat[4] = {0, 0, 1, 0};
  const double be_val[4] = {0, 0, 0.5, 0};
  // Only [0, 1] is free, at 0.5 under b12. The fixed cells keep labels generated by row then
  // column, as the parameter route leaves them.
  const char* be_lab[4] = {"student_beta_1_1", "student_beta_2_1", "b12", "student_beta_2_2"};
  // lambda school -> student: read on u3 fixed 1
  const int la_pat[6] = {0, 0, 0, 0, 0, 0};
  const double la_val[6] = {0, 0, 0, 0, 0, 1};
  // Only the last cell, read on u3, holds 1 and is relabelled l. The rest keep the generated
  // labels of the cross-level lambda.
  const char* la_lab[6] = {"school_student_lambda_1_1", "school_student_lambda_2_1", "school_student_lambda_1_2",
                           "school_student_lambda_2_2", "school_student_lambda_1_3", "l"};
  // kappa within: read on ses, a fixed definition variable
  const int ka_pat[2] = {0, 0};
  const double ka_val[2] = {0, 0};
  // The fixed cell for read on ses is labelled student.ses, so both routes must resolve it as a
  // definition variable.
  const char* ka_lab[2] = {"student_kappa_1_1", "student.ses"};
  // theta across: school sy with student read
  const int bt_pat[2] = {0, 1};
  const double bt_val[2] = {0, 0.2};
  const char* bt_lab[2] = {"school_student_theta_1_1", "c"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(a, "student", "theta", 2, 2, th_pat, th_val, th_lab, "student_theta"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "student", "psi", 2, 2, ps_pat, ps_val, ps_lab, "student_psi"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "school", "psi", 3, 3, sp_pat, sp_val, sp_lab, "school_psi"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "student", "nu", 2, 1, nu_pat, nu_val, nu_lab, "student_nu"), a);
    ASSERT_EQ(zv_within_matrix_add(a, "student", "beta", 2, 2, be_pat, be_val, be_lab, "student_beta"), a);
    ASSERT_EQ(
        zv_between_matrix_add(a, "school", "student", "lambda", 2, 3, la_pat, la_val, la_lab, "school_student_lambda"),
        a);
    ASSERT_EQ(zv_within_matrix_add(a, "student", "kappa", 2, 1, ka_pat, ka_val, ka_lab, "student_kappa"), a);
    ASSERT_EQ(
        zv_between_matrix_add(a, "school", "student", "theta", 2, 1, bt_pat, bt_val, bt_lab, "school_student_theta"),
        a);
  }
  add_parms(b, {{"var", "student.math", NULL, 1, 4.0, "t11"},
                {"var", "student.read", NULL, 1, 3.0, "t22"},
                {"cov", "student.math", "student.read", 1, 1.0, "t12"},
                {"var", "student.f1", NULL, 1, 1.0, "p1"},
                {"var", "student.f2", NULL, 1, 2.0, "p2"},
                {"cov", "student.f2", "student.f1", 0, 0.3, "p12"},
                {"var", "school.u1", NULL, 1, 1.0, "q1"},
                {"var", "school.u2", NULL, 1, 1.0, "q2"},
                {"var", "school.u3", NULL, 1, 1.0, "q3"},
                {"mean", "student.math", NULL, 1, 50.0, "m1"},
                {"reg", "student.f2", "student.f1", 1, 0.5, "b12"},
                {"load", "school.u3", "student.read", 0, 1.0, "l"},
                {"reg", "student.ses", "student.read", 0, 0.0, "student.ses"},
                {"cov", "school.sy", "student.read", 1, 0.2, "c"}});
  expect_same_model(a, b);
  const zv_matrix* K = slot(b, 0, 0, zvxKAPPA);
  ASSERT_NE(K->defvars, nullptr);
  // The definition variable from the parameter route sits at cell 1, the read row of kappa's
  // single column.
  EXPECT_EQ(K->defvars->cell[0], 1);
  zv_model_free(a);
  zv_model_free(b);
}

namespace {

// Runs call on a fresh model (prepared by setup) with its k-th allocation
// failing, for k = 1, 2, ... until a call completes: every failed call must
// return none and leave the model as it was (when it had its edge set) and
// freeable; the model of the complete call must be whole.
void check_add_allocation_failures(const std::function<zv_model*()>& make, const std::function<void(zv_model*)>& setup,
                                   const std::function<zv_model*(zv_model*)>& call) {
  // failures counts the values of k at which the k-th allocation was reached and made to fail.
  int failures = 0;
  // k grows until the call finishes before reaching its k-th allocation. The 10000 bound only ends
  // the loop if that never happens.
  for (int k = 1; k < 10000; ++k) {
    zv_model* m = make();
    ASSERT_NE(m, nullptr);
    {
      zt::ConsoleCapture con;
      // The setup runs before FailAllocation is armed, so only the tested call sees the failure.
      setup(m);
    }
    // The snapshot is compared only when the edge set existed beforehand, because a failed first
    // add may still have built it.
    const bool had_edges = m->edges != NULL;
    const Snapshot before = snapshot(m);
    zv_model* r;
    bool fired;
    {
      zt::ConsoleCapture con;
      zt::StdoutCapture out;
      zt::FailAllocation f(k);
      r = call(m);
      fired = f.fired();
    }
    // When the k-th allocation was never reached, the call ran to the end, so it must return the
    // model, and freeing must report 0.
    if (!fired) {
      EXPECT_EQ(r, m);
      EXPECT_EQ(zv_model_free(m), 0);
      break;
    }
    ++failures;
    // Each failed call must return NULL. The model must still free with result 0, so no
    // half-linked matrix is left behind.
    EXPECT_EQ(r, nullptr) << "k = " << k;
    if (had_edges) {
      EXPECT_TRUE(snapshot(m) == before) << "k = " << k;
    }
    EXPECT_EQ(zv_model_free(m), 0);
  }
  // At least one failing k shows that the call allocates at all and the failure paths were
  // exercised.
  EXPECT_GT(failures, 0);
}

void no_setup(zv_model*) {}

}  // namespace

TEST(ZvAdd, AllocationFailuresLeaveTheModelFreeable) {
  const int pat[4] = {1, 1, 1, 1};
  // The first pivot is 1 and the second is 1 - 4 = -3, so this theta takes the repair path, whose
  // allocations are also failed in turn.
  const double val[4] = {1, 2, 2, 1};  // not positive definite: the repair runs too
  const double good[4] = {2, 0.5, 0.5, 1};
  auto theta = [&](zv_model* m) { return zv_within_matrix_add(m, "student", "theta", 2, 2, pat, val, NULL, "S"); };
  // This setup builds the edge set first, so the snapshot comparison is active for the tested
  // call.
  auto edges = [](zv_model* m) { zv_edges_build(m); };
  // The setup adds a positive-definite theta named T, so the tested theta call becomes a
  // replacement that also rebuilds the companion.
  auto with_theta = [&](zv_model* m) {
    zv_edges_build(m);
    zv_within_matrix_add(m, "student", "theta", 2, 2, pat, good, NULL, "T");
  };
  {
    SCOPED_TRACE("first add builds the edges");
    // Without setup the add must also build the edges; failures then are only checked for NULL and
    // freeability.
    check_add_allocation_failures(rich_model, no_setup, theta);
  }
  {
    SCOPED_TRACE("add");
    check_add_allocation_failures(rich_model, edges, theta);
  }
  {
    SCOPED_TRACE("replacement");
    check_add_allocation_failures(rich_model, with_theta, theta);
  }
  {
    SCOPED_TRACE("between psi");
    const int bpat[6] = {1, 1, 1, 1, 1, 1};
    const double bval[6] = {0, 0, 0, 0, 0, 0};
    check_add_allocation_failures(rich_model, edges, [&](zv_model* m) {
      return zv_between_matrix_add(m, "school", "student", "psi", 2, 3, bpat, bval, NULL, "P");
    });
  }
  {
    SCOPED_TRACE("variance by name");
    // The variance by name creates a new theta on the student edge, since the setup only built
    // edges.
    check_add_allocation_failures(
        rich_model, edges, [](zv_model* m) { return zv_model_add_parm1(m, "var", "student.read", 1, 2.0, "v"); });
  }
  {
    SCOPED_TRACE("covariance by name in an existing matrix");
    // The covariance by name writes into the existing theta T, so only the cell-setting path can
    // fail.
    check_add_allocation_failures(rich_model, with_theta, [](zv_model* m) {
      return zv_model_add_parm2(m, "cov", "student.math", "student.read", 1, 0.2, "c");
    });
  }
  {
    SCOPED_TRACE("regression by name with a definition variable");
    // The fixed regression labelled student.ses creates kappa and resolves a definition variable,
    // so failures can also strike while building its record.
    check_add_allocation_failures(rich_model, edges, [](zv_model* m) {
      return zv_model_add_parm2(m, "reg", "student.ses", "student.read", 0, 0.0, "student.ses");
    });
  }
}
