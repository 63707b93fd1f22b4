// Adding matrices and single parameters: messages, companions, the repair of
// covariance start values, refusals that lose nothing, the name parser, and
// the same model built by matrix calls and by single-parameter calls.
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
#include "zvAdd.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Students (math, read; ses; latent f1, f2) in schools (sy; sx; latent u1..u3).
zv_model* rich_model() {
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
  std::vector<double> y(2 * zt::kStudents), x(zt::kStudents);
  for (int i = 0; i < zt::kStudents; ++i) {
    y[i] = zt::kMath[i];
    y[zt::kStudents + i] = 100.0 - zt::kMath[i] / 2;
    x[i] = 0.1 * i;
  }
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 1, sy, school_y, 1, sx, school_x, 3,
                       u) ||
      !zv_submodel_add(m, "student", zt::kStudents, zt::kStudentIds, 1, school, zt::kSchoolOfStudent, 0, NULL, 2,
                       sdep, y.data(), 1, sexo, x.data(), 2, f)) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

std::string edges_text(const zv_model* m) {
  zt::ConsoleCapture con;
  zv_edges_print(m);
  return con.text();
}

// Everything a refusal must leave alone: the printed edge set, every matrix
// record by address, and the start values (the printer does not show them).
struct Snapshot {
  std::string text;
  std::vector<const zv_matrix*> matrices;
  std::vector<double> starts;
  bool operator==(const Snapshot& o) const {
    return text == o.text && matrices == o.matrices && starts == o.starts;
  }
};

Snapshot snapshot(const zv_model* m) {
  Snapshot s;
  s.text = edges_text(m);
  const zv_edges* E = m->edges;
  for (int e = 0; E != NULL && e < E->nnz; ++e)
    for (int t = 0; t < ZV_NTYPES; ++t) {
      const zv_matrix* M = E->items[e]->matrices[t];
      s.matrices.push_back(M);
      if (M != NULL) s.starts.insert(s.starts.end(), M->start->d, M->start->d + M->m * M->n);
    }
  return s;
}

zv_matrix* slot(const zv_model* m, int p, int c, int type) {
  zv_edge* ed = zv_edge_find(m, p, c);
  return ed ? ed->matrices[type] : NULL;
}

std::vector<int> pattern_of(const zv_matrix* M) { return std::vector<int>(M->pattern->vals, M->pattern->vals + M->m * M->n); }
std::vector<double> values_of(const zv_matrix* M) { return zt::values(M->blocks->elem[0]); }
std::vector<std::string> labels_of(const zv_matrix* M) {
  return std::vector<std::string>(M->labels->strings, M->labels->strings + M->m * M->n);
}

// Plain Cholesky of a symmetric matrix: true when every pivot is positive.
bool reference_cholesky_ok(const std::vector<double>& A, int n) {
  std::vector<double> L((std::size_t)n * n, 0.0);
  for (int j = 0; j < n; ++j) {
    double d = A[j + j * n];
    for (int k = 0; k < j; ++k) d -= L[j + k * n] * L[j + k * n];
    if (!(d > 0.0)) return false;
    L[j + j * n] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = A[i + j * n];
      for (int k = 0; k < j; ++k) s -= L[i + k * n] * L[j + k * n];
      L[i + j * n] = s / L[j + j * n];
    }
  }
  return true;
}

const int kFree1[1] = {1};
const int kFixed1[1] = {0};
const double kOne = 1.0;

}  // namespace

TEST(ZvAdd, WithinThetaAddReplaceAndCompanion) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[4] = {1, 1, 1, 1};
  const double val[4] = {2.0, 0.5, 0.5, 1.0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat, val, NULL, "S"), m);
    EXPECT_EQ(con.text(), "'theta' matrix does not exist and will be added.\n\tAdded `theta` matrix. \n");
  }
  const zv_matrix* S = slot(m, 0, 0, zvxTHETA);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->pnum, 0);
  EXPECT_EQ(S->cnum, 0);
  EXPECT_EQ(S->rownames, m->levels->items[0]->ynames);
  EXPECT_EQ(S->colnames, m->levels->items[0]->ynames);
  EXPECT_TRUE(IS_HSM_SYMMETRIC(S->blocks->elem[0]->matinfo));
  EXPECT_EQ(labels_of(S), (std::vector<std::string>{"S_1_1", "S_1_2", "S_1_2", "S_2_2"}));
  const zv_matrix* C = slot(m, 0, 0, zvxCHOL_THETA);
  ASSERT_NE(C, nullptr);
  EXPECT_STREQ(C->name, "S_chol");
  EXPECT_EQ(C->type, zvxCHOL_THETA);
  EXPECT_EQ(pattern_of(C), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ(values_of(C), (std::vector<double>{0.01, 0.0, 0.01, 0.01}));
  EXPECT_EQ(labels_of(C), (std::vector<std::string>{"S_chol_1_1", "S_chol_2_1", "S_chol_1_2", "S_chol_2_2"}));
  EXPECT_EQ(C->has_free, 1);

  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat, val, NULL, "T"), m);
    EXPECT_EQ(con.text(), "'theta' matrix exists and will be replaced by a new matrix\n\tAdded `theta` matrix. \n");
  }
  EXPECT_STREQ(slot(m, 0, 0, zvxTHETA)->name, "T");
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_THETA)->name, "T_chol");
  EXPECT_EQ(labels_of(slot(m, 0, 0, zvxCHOL_THETA))[1], "T_chol_2_1");

  // A companion given by the user replaces the old one without a word.
  const int cpat[4] = {1, 0, 1, 1};
  const double cval[4] = {1, 0, 0, 1};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "chol_theta", 2, 2, cpat, cval, NULL, "K"), m);
    EXPECT_EQ(con.text(), "");
  }
  EXPECT_STREQ(slot(m, 0, 0, zvxCHOL_THETA)->name, "K");
  zv_model_free(m);
}

TEST(ZvAdd, BetweenCovarianceCompanionIsFull) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[6] = {1, 0, 0, 1, 0, 0};
  const double val[6] = {0.3, 0, 0, 0.1, 0, 0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_between_matrix_add(m, "school", "student", "psi", 2, 3, pat, val, NULL, "P"), m);
    // Across levels there is nothing to repair or mirror.
    EXPECT_EQ(con.text(), "'psi' matrix does not exist and will be added.\n\tAdded `psi` matrix. \n");
  }
  const zv_matrix* P = slot(m, 1, 0, zvxPSI);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->pnum, 1);
  EXPECT_EQ(P->cnum, 0);
  EXPECT_EQ(labels_of(P)[1], "P_2_1");
  EXPECT_EQ(values_of(P), std::vector<double>(val, val + 6));
  const zv_matrix* C = slot(m, 1, 0, zvxCHOL_PSI);
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->m, 2);
  EXPECT_EQ(C->n, 3);
  EXPECT_EQ(pattern_of(C), std::vector<int>(6, 1));
  EXPECT_EQ(values_of(C), std::vector<double>(6, 0.02));
  EXPECT_EQ(labels_of(C)[5], "P_chol_2_3");
  zv_model_free(m);
}

TEST(ZvAdd, NotPositiveDefiniteStartValuesAreRepaired) {
  const std::string added =
      "'theta' matrix does not exist and will be added.\n\tAdded `theta` matrix. \n"
      "Covariance matrix is not positive-definite\nFor your convenience, making the value matrix PD\n";
  const int pat[4] = {1, 1, 1, 1};
  struct Case {
    std::vector<double> values, repaired;
  } cases[] = {
      {{1, -3, -3, 1}, {4, -3, -3, 4}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},  // all-zero rows stay zero
      {{1, 2, 2, 1}, {6, 2, 2, 6}},
  };
  for (const Case& k : cases) {
    zv_model* m = rich_model();
    ASSERT_NE(m, nullptr);
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "theta", 2, 2, pat, k.values.data(), NULL, "S"), m);
    EXPECT_EQ(con.text(), added);
    const zv_matrix* S = slot(m, 0, 0, zvxTHETA);
    EXPECT_EQ(values_of(S), k.repaired);
    EXPECT_EQ(zt::values(S->start), k.repaired);
    zv_model_free(m);
  }
}

TEST(ZvAdd, RepairedStartValuesOfNonNegativeMatricesArePositiveDefinite) {
  // A non-negative symmetric matrix whose diagonal becomes twice its row sums is
  // strictly diagonally dominant: the repair must give a factorisable matrix.
  std::mt19937 rng(20261214);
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
    const bool was_pd = reference_cholesky_ok(A, n);
    zv_model* m = zv_model_new(1, levels);
    ASSERT_NE(zv_submodel_add(m, "L", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 3, eta), nullptr);
    std::vector<int> pat((std::size_t)n * n, 1);
    {
      zt::ConsoleCapture con;
      ASSERT_EQ(zv_within_matrix_add(m, "L", "psi", n, n, pat.data(), A.data(), NULL, "P"), m);
      EXPECT_EQ(con.text().find("not positive-definite") != std::string::npos, !was_pd);
    }
    const zv_matrix* P = slot(m, 0, 0, zvxPSI);
    EXPECT_TRUE(reference_cholesky_ok(values_of(P), n));
    EXPECT_EQ(zt::values(P->start), values_of(P));
    repaired += was_pd ? 0 : 1;
    zv_model_free(m);
  }
  EXPECT_GT(repaired, 5);
}

TEST(ZvAdd, WithinBetaIsUpperTriangular) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[4] = {0, 0, 1, 0};
  const double val[4] = {0, 0, 0.5, 0};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "beta", 2, 2, pat, val, NULL, "B"), m);
  }
  const dns* b0 = slot(m, 0, 0, zvxBETA)->blocks->elem[0];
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

TEST(ZvAdd, DefinitionVariablesAreResolvedOnRegressions) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat[2] = {0, 1};
  const double val[2] = {0, 0};
  const char* lab[2] = {"student.ses", "k"};
  {
    zt::ConsoleCapture con;
    ASSERT_EQ(zv_within_matrix_add(m, "student", "kappa", 2, 1, pat, val, lab, "K"), m);
  }
  const zv_matrix* K = slot(m, 0, 0, zvxKAPPA);
  ASSERT_NE(K->defvars, nullptr);
  EXPECT_EQ(K->defvars->count, 1);
  EXPECT_EQ(K->defvars->level[0], 0);
  EXPECT_EQ(K->defvars->column[0], 0);
  EXPECT_EQ(K->defvars->cell[0], 0);
  zv_model_free(m);
}

// Each refusal prints its lines exactly and leaves the model as it was.
TEST(ZvAdd, RefusalsLoseNothing) {
  zv_model* m = rich_model();
  ASSERT_NE(m, nullptr);
  const int pat4[4] = {1, 1, 1, 1};
  const double val4[4] = {2, 0.5, 0.5, 1};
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
  const double lower_val[4] = {0, 0.3, 0, 0};
  const int asym_pat[4] = {1, 1, 0, 1};
  const char* nope_labels[2] = {"student.nope", "k"};
  const char* ses_labels[2] = {"student.ses", "k"};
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
      {"unknown child", [&] { return zv_between_matrix_add(m, "school", "pupil", "theta", 2, 1, pat4, val4, NULL, "S"); },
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
      {"beta diagonal",
       [&] {
         return zv_within_matrix_add(m, "student", "beta", 2, 2, diag_pat, zero_val, NULL, "B");
       },
       "A latent variable cannot be regressed on itself\nCan't do that!\n" + not_created},
      {"beta below the diagonal",
       [&] {
         return zv_within_matrix_add(m, "student", "beta", 2, 2, zero_pat, lower_val, NULL, "B");
       },
       "Latent variable 2 is regressed on latent variable 1, which is listed before it.\n"
       "Please order the latent variables so that each one is regressed only on latent variables listed after it.\n"
       "Can't do that!\n" +
           not_created},
      {"asymmetric labels",
       [&] { return zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, asym_labels, "S2"); },
       "Covariance matrix must be symmetric\nPlease check the label matrix for symmetry\n"
       "Covariance matrix is not symmetric\n" +
           not_created},
      {"asymmetric pattern",
       [&] {
         return zv_within_matrix_add(m, "student", "psi", 2, 2, asym_pat, val4, NULL, "P2");
       },
       "Covariance matrix must be symmetric\nPlease check the pattern matrix for symmetry\n"
       "Covariance matrix is not symmetric\n" +
           not_created},
      {"definition variable unknown",
       [&] {
         return zv_within_matrix_add(m, "student", "kappa", 2, 1, zero_pat, zero_val, nope_labels, "K");
       },
       "'nope' does not exist in 'student' data\nPlease check your data and parameter labels\n" + not_created},
      {"definition variable free",
       [&] {
         return zv_within_matrix_add(m, "student", "kappa", 2, 1, first_free, zero_val, ses_labels, "K");
       },
       "Definition-variable student.ses is marked a free parameter\n" + not_created},
      {"reserved label",
       [&] { return zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, px_labels, "S"); },
       "The label `__px__` is reserved; please choose another label.\n" + not_created},
      {"after the build",
       [&] {
         hsmx* built[ZV_NTYPES] = {};
         m->type_hsmx = built;
         zv_model* r = zv_within_matrix_add(m, "student", "theta", 2, 2, pat4, val4, NULL, "S");
         m->type_hsmx = NULL;
         return r;
       },
       "The model is already built: matrices and parameters can no longer be added.\n" + not_created},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Snapshot before = snapshot(m);
    zt::ConsoleCapture con;
    zt::StdoutCapture library_lines;
    EXPECT_EQ(k.call(), nullptr);
    EXPECT_EQ(con.text(), k.text);
    EXPECT_TRUE(snapshot(m) == before);
  }
  zv_model_free(m);
}

TEST(ZvAdd, EveryLevelNeedsItsSubmodel) {
  const char* levels[] = {"student", "school"};
  const char* u[] = {"u"};
  zv_model* m = zv_model_new(2, levels);
  ASSERT_NE(zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u),
            nullptr);
  zt::ConsoleCapture con;
  EXPECT_EQ(zv_within_matrix_add(m, "school", "psi", 1, 1, kFree1, &kOne, NULL, "P"), nullptr);
  EXPECT_EQ(con.text(),
            "Submodel `student`, for level 1 does not exist\n"
            "All levels specified for the model do not have corresponding submodels.\n"
            "A submodel is created by invoking zevSubmodel()\n"
            "Within matrix was not created.\n");
  EXPECT_EQ(m->edges, nullptr);
  zv_model_free(m);
}
