// Model matrices: type classes and names, dimension rules on random levels,
// generated labels, titles, symmetry, definition variables, printing and
// allocation failures.
#include "zvMatrix.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_utils.h"
#include "support/alloc_failures.h"
#include "support/support.h"
#include "zvEdge.h"
#include "zvModel.h"
#include "zvNode.h"
#include "zvPrint.h"

namespace {

// The m*n labels in storage order.
std::vector<std::string> labels_of(const zv_matrix* M) {
  return std::vector<std::string>(M->labels->strings, M->labels->strings + M->m * M->n);
}

// One-based names: names("y", 2) gives y1 and y2.
std::vector<std::string> names(const char* prefix, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i + 1));
  return v;
}

// The pointers point into v's strings and stay valid only while v is alive and unchanged.
std::vector<const char*> cstrs(const std::vector<std::string>& v) {
  std::vector<const char*> p;
  for (const auto& s : v) p.push_back(s.c_str());
  return p;
}

struct LevelSpec {
  int ny, nx, neta;
};

// Levels L0, L1, ... without parents, each with 3 units and the given counts.
zv_model* levels_model(const std::vector<LevelSpec>& specs) {
  std::vector<std::string> lnames = names("L", (int)specs.size());
  // Lowers the digit by one, so "L1" becomes "L0".
  for (auto& s : lnames) s[1] = (char)(s[1] - 1);  // L0, L1, ...
  auto lp = cstrs(lnames);
  zv_model* m = zv_model_new((int)specs.size(), lp.data());
  const int ids[3] = {1, 2, 3};
  for (std::size_t L = 0; L < specs.size(); ++L) {
    const LevelSpec& s = specs[L];
    auto yn = names("y", s.ny), xn = names("x", s.nx), en = names("e", s.neta);
    auto yp = cstrs(yn), xp = cstrs(xn), ep = cstrs(en);
    // Three units per level, every y value 1.0 and every x value 2.0.
    std::vector<double> y(3 * s.ny, 1.0), x(3 * s.nx, 2.0);
    if (!zv_submodel_add(m, lp[L], 3, ids, 0, NULL, NULL, 0, NULL, s.ny, yp.data(), y.data(), s.nx, xp.data(), x.data(),
                         s.neta, ep.data()))
      ADD_FAILURE() << "submodel " << L;
  }
  return m;
}

zv_matrix* new_matrix(int type, int m, int n, const char* name, int between = 0, const std::vector<int>& pattern = {},
                      const std::vector<double>& values = {}) {
  // By default every cell is free and every value is 0.5.
  std::vector<int> p = pattern.empty() ? std::vector<int>(m * n, 1) : pattern;
  std::vector<double> v = values.empty() ? std::vector<double>(m * n, 0.5) : values;
  return zv_matrix_new(type, m, n, p.data(), v.data(), NULL, name, between);
}

}  // namespace

TEST(ZvType, NamesRoundTripAndUnknownNamesAreRefused) {
  const char* expected[] = {"y",  "eta",   "x",      "theta", "chol_theta", "psi",  "chol_psi",
                            "nu", "alpha", "lambda", "beta",  "kappa",      "gamma"};
  // Types 0 to 12 map to these names in this order; zv_type_check gives 0 for a valid type and 1
  // otherwise.
  for (int t = 0; t < 13; ++t) {
    EXPECT_STREQ(zv_type_name(t), expected[t]);
    EXPECT_EQ(zv_type_from_name(expected[t]), t);
    EXPECT_EQ(zv_type_check(t), 0);
  }
  EXPECT_EQ(zv_type_check(13), 1);
  EXPECT_EQ(zv_type_check(-1), 1);
  EXPECT_EQ(zvxTHETA, 3);
  EXPECT_EQ(zvxPSI, 5);
  zt::ConsoleCapture con;
  // Name lookup is exact: a capital letter or a trailing space makes it fail with -1 and a console
  // message.
  EXPECT_EQ(zv_type_from_name("Gamma"), -1);
  EXPECT_EQ(zv_type_from_name("gamma "), -1);
  EXPECT_EQ(con.text(), "Gamma is not a valid SEM matrix type\ngamma  is not a valid SEM matrix type\n");
}

TEST(ZvType, ClassesAndSlotMapsAreInverse) {
  struct Class {
    int (*is)(int);
    int (*slot)(int);
    int (*at)(int);
    std::vector<int> members;
  };
  const std::vector<Class> classes = {
      {zv_type_is_covariance, zv_covariance_slot, zv_covariance_type_at, {3, 5}},
      {zv_type_is_cholesky, zv_cholesky_slot, zv_cholesky_type_at, {4, 6}},
      {zv_type_is_variable, zv_variable_slot, zv_variable_type_at, {0, 1, 2}},
      {zv_type_is_observed, zv_observed_slot, zv_observed_type_at, {0, 2}},
      {zv_type_is_mean, zv_mean_slot, zv_mean_type_at, {7, 8}},
      {zv_type_is_regression, zv_regression_slot, zv_regression_type_at, {9, 10, 11, 12}},
  };
  // For each class, is gives membership, slot gives the position among the members or -1, and at
  // maps a position back: for regression, slot(11) is 2 and at(2) is 11.
  for (const Class& c : classes) {
    for (int t = -1; t <= 13; ++t) {
      int pos = -1;
      for (std::size_t k = 0; k < c.members.size(); ++k)
        if (c.members[k] == t) pos = (int)k;
      EXPECT_EQ(c.is(t), pos >= 0 ? 1 : 0) << t;
      EXPECT_EQ(c.slot(t), pos) << t;
    }
    for (int s = -1; s <= (int)c.members.size(); ++s)
      EXPECT_EQ(c.at(s), (s >= 0 && s < (int)c.members.size()) ? c.members[s] : -1);
  }
  // Types 3 to 6 are the covariances and their Cholesky forms.
  for (int t = -1; t <= 13; ++t) EXPECT_EQ(zv_type_is_covariance_or_cholesky(t), (t >= 3 && t <= 6) ? 1 : 0);
}

TEST(ZvMatrix, ValidDimensionsFollowTheTypeRuleOnRandomLevels) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> count(0, 3);
  for (int rep = 0; rep < 20; ++rep) {
    std::vector<LevelSpec> specs(3);
    // Each level gets 0 to 3 y, x and eta variables, so zero-sized dimensions are covered.
    for (auto& s : specs) s = {count(rng), count(rng), count(rng)};
    zv_model* m = levels_model(specs);
    ASSERT_NE(m, nullptr);
    for (int p = 0; p < 3; ++p) {
      for (int c = 0; c < 3; ++c) {
        const LevelSpec P = specs[p], C = specs[c];
        // Indexed by type: rows come from the child level c and columns from the parent p, so
        // lambda (9) is C.ny by P.neta, and the mean and variable types have one column.
        const int expected[13][2] = {{C.ny, 1},        {C.neta, 1},      {P.nx, 1},     {C.ny, P.ny}, {C.ny, P.ny},
                                     {C.neta, P.neta}, {C.neta, P.neta}, {C.ny, 1},     {C.neta, 1},  {C.ny, P.neta},
                                     {C.neta, P.neta}, {C.ny, P.nx},     {C.neta, P.nx}};
        for (int t = 0; t < 13; ++t) {
          int* d = zv_matrix_valid_dims(m, p, c, t);
          ASSERT_NE(d, nullptr);
          EXPECT_EQ(d[0], expected[t][0]) << "type " << t << " p " << p << " c " << c;
          EXPECT_EQ(d[1], expected[t][1]) << "type " << t << " p " << p << " c " << c;
          free(d);
        }
      }
    }
    zv_model_free(m);
  }
}

TEST(ZvMatrix, InvalidTypeHasNoDimensionsAndNoTitles) {
  zv_model* m = levels_model({{1, 1, 1}});
  zt::ConsoleCapture con;
  // Type 13 gives 0 x 0 dimensions and empty titles, and each call prints the two-line message
  // once.
  int* d = zv_matrix_valid_dims(m, 0, 0, 13);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0);
  free(d);
  str_vec** t = zv_matrix_dimnames(m, 0, 0, 13);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0]->len, 0);
  EXPECT_EQ(t[1]->len, 0);
  ruk_str_vec_free(t[0]);
  ruk_str_vec_free(t[1]);
  free(t);
  const std::string twice = "something is terribly wrong\nmatrix type not valid in this function\n";
  EXPECT_EQ(con.text(), twice + twice);
  zv_model_free(m);
}

TEST(ZvMatrix, CheckDimsReportsValidAndRequestedDimensions) {
  zv_model* m = levels_model({{2, 0, 1}});
  struct Case {
    int type, m, n;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {zvxTHETA, 2, 2, ""},
      {zvxTHETA, 3, 2, "Number of rows of 'theta' matrix must equal 2\n"},
      {zvxLAMBDA, 2, 3, "Number of columns of 'lambda' matrix must equal 1\n"},
      {zvxKAPPA, 2, 0,
       "This matrix is not valid for the model.\nPlease check the number of observed/latent variables \n\t for "
       "respective nodes and models\n"},
  };
  for (const Case& c : cases) {
    zt::ConsoleCapture con;
    zv_matrix_check_dims(m, 0, 0, c.type, c.m, c.n);
    int* d = zv_matrix_valid_dims(m, 0, 0, c.type);
    // Each report starts with the valid and requested dimensions, then any specific message.
    const std::string head = "Valid dimensions: m = " + std::to_string(d[0]) + ", n = " + std::to_string(d[1]) +
                             "\nRequested dimensions: m = " + std::to_string(c.m) + ", n = " + std::to_string(c.n) +
                             "\n";
    free(d);
    EXPECT_EQ(con.text(), head + c.tail);
  }
  zv_model_free(m);
}

TEST(ZvMatrix, GeneratedLabelsAreSymmetricOnlyForWithinCovariances) {
  struct Case {
    int type, between;
    std::vector<std::string> labels;
  };
  // Labels are "name_row_col" with one-based indices in column-major order; storage cell 1, row 2
  // of column 1, is S_2_1 when plain and S_1_2 when mirrored.
  const std::vector<std::string> sym = {"S_1_1", "S_1_2", "S_1_2", "S_2_2"};
  const std::vector<std::string> plain = {"S_1_1", "S_2_1", "S_1_2", "S_2_2"};
  // Only theta and psi within a level get mirrored labels; the between forms, the Cholesky types
  // and the regressions do not.
  const std::vector<Case> cases = {
      {zvxTHETA, 0, sym},        {zvxPSI, 0, sym},        {zvxTHETA, 1, plain}, {zvxPSI, 1, plain},
      {zvxCHOL_THETA, 0, plain}, {zvxCHOL_PSI, 0, plain}, {zvxBETA, 0, plain},  {zvxLAMBDA, 0, plain},
  };
  for (const Case& c : cases) {
    zv_matrix* M = new_matrix(c.type, 2, 2, "S", c.between);
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(labels_of(M), c.labels) << c.type << " " << c.between;
    zv_matrix_free(M);
  }
}

TEST(ZvMatrix, NewCopiesItsInputsAndStartsWithOneValueBlock) {
  // A pattern entry of 2 also counts as free, so has_free is 1.
  const std::vector<int> pattern = {1, 0, 0, 1, 0, 2};
  const std::vector<double> values = {1, 2, 3, 4, 5, 6};
  const char* labels[] = {"a", "b", "c", "d", "e", "f"};
  zv_matrix* M = zv_matrix_new(zvxLAMBDA, 3, 2, pattern.data(), values.data(), labels, "lam", 1);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->m, 3);
  EXPECT_EQ(M->n, 2);
  EXPECT_EQ(M->type, zvxLAMBDA);
  EXPECT_STREQ(M->name, "lam");
  EXPECT_EQ(M->has_free, 1);
  ASSERT_EQ(M->blocks->size, 1);
  // Creation leaves room for at least 20 value blocks.
  EXPECT_GE(M->blocks->max, 20);
  EXPECT_EQ(std::vector<double>(M->blocks->elem[0]->d, M->blocks->elem[0]->d + 6), values);
  EXPECT_EQ(std::vector<double>(M->start->d, M->start->d + 6), values);
  // The start values are held in their own buffer, separate from block 0.
  EXPECT_NE(M->start->d, M->blocks->elem[0]->d);
  EXPECT_EQ(std::vector<int>(M->pattern->vals, M->pattern->vals + 6), pattern);
  EXPECT_EQ(labels_of(M), std::vector<std::string>({"a", "b", "c", "d", "e", "f"}));
  EXPECT_NE(M->labels->strings[0], labels[0]);
  // These six matrices all start as zero-filled 3 x 2 matrices.
  for (const dns* D : {M->D_, M->lbound, M->ubound, M->estimate, M->lci, M->uci}) {
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->m, 3);
    EXPECT_EQ(D->n, 2);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(D->d[k], 0.0);
  }
  EXPECT_EQ(M->defvars, nullptr);
  EXPECT_EQ(M->uidx, nullptr);
  zv_matrix_free(M);

  // Entries 0 and -1 are both fixed, so has_free is 0.
  const std::vector<int> fixed = {0, 0, -1, 0};
  zv_matrix* F = zv_matrix_new(zvxNU, 4, 1, fixed.data(), values.data(), NULL, "nu", 0);
  EXPECT_EQ(F->has_free, 0);
  zv_matrix_free(F);
  EXPECT_EQ(zv_matrix_free(NULL), nullptr);
}

TEST(ZvMatrix, NewWithoutLabelsOrNameIsAFailedPrecondition) {
  zt::StdoutCapture out;
  int p = 1;
  double v = 1;
  EXPECT_EQ(zv_matrix_new(zvxNU, 1, 1, &p, &v, NULL, NULL, 0), nullptr);
  // The failed check prints its expression and source file to stdout.
  EXPECT_TRUE(zt::reports_check(out.take(), "labels != NULL || name != NULL", "zvMatrix.cpp"));
}

TEST(ZvMatrix, NewFailsCleanlyAtEveryAllocation) {
  // Every failing run must return NULL after printing one of the listed allocation errors followed
  // by one of the closing messages; a run that succeeds is freed by the last callback.
  int failures = zt::check_allocation_failures(
      [] {
        zt::ConsoleCapture con;
        zv_matrix* M = new_matrix(zvxTHETA, 2, 2, "S");
        EXPECT_TRUE(zt::reports_then_closing(con.text(),
                                             {"Failed to allocate memory", "Failed to allocate memory to dense matrix",
                                              "IN: ruk_dns_new", "B->d, not allocated",
                                              "Error: Failed to initialize stack pointer",
                                              "Error: Failed to allocate stack memory"},
                                             {"Failed to allocate memory for the matrix", "Failed to allocate memory. "}))
            << con.text();
        return M;
      },
      [](zv_matrix* M) { EXPECT_EQ(M, nullptr); }, [](zv_matrix* M) { zv_matrix_free(M); });
  // Creating a 2 x 2 theta passes through more than ten allocations.
  EXPECT_GT(failures, 10);
}

TEST(ZvMatrix, DimnamesPointAtTheLevelsNames) {
  zv_model* m = levels_model({{2, 1, 1}, {1, 2, 3}});
  const zv_node* C = m->levels->items[0];
  const zv_node* P = m->levels->items[1];
  struct Case {
    int type;
    char** rows;
    char** cols;
  };
  const std::vector<Case> cases = {
      {zvxY, NULL, NULL},
      {zvxETA, NULL, NULL},
      {zvxX, NULL, NULL},
      {zvxTHETA, C->ynames, P->ynames},
      {zvxCHOL_THETA, NULL, NULL},
      {zvxPSI, C->etanames, P->etanames},
      {zvxCHOL_PSI, NULL, NULL},
      {zvxNU, C->ynames, NULL},
      {zvxALPHA, C->etanames, NULL},
      {zvxLAMBDA, C->ynames, P->etanames},
      {zvxBETA, C->etanames, P->etanames},
      {zvxKAPPA, C->ynames, P->xnames},
      {zvxGAMMA, C->etanames, P->xnames},
  };
  for (const Case& c : cases) {
    // The non-NULL sentinels show that the call sets both outputs, NULL included.
    char** rows = (char**)1;
    char** cols = (char**)1;
    // Parent level 1 and child level 0: the rows are named from the child and the columns from the
    // parent, and the results point into the level's own name arrays; variable and Cholesky types
    // give NULL for both, and means have no column names.
    zv_matrix_set_dimnames(m, 1, 0, c.type, &rows, &cols);
    EXPECT_EQ(rows, c.rows) << c.type;
    EXPECT_EQ(cols, c.cols) << c.type;
  }
  zv_model_free(m);
}

TEST(ZvMatrix, ListingTitlesAreCopiesOfTheNamesOfEachSide) {
  zv_model* m = levels_model({{2, 1, 1}, {1, 2, 3}});
  typedef std::vector<std::string> S;
  const S cy = {"y1", "y2"}, py = {"y1"}, ce = {"e1"}, pe = {"e1", "e2", "e3"}, px = {"x1", "x2"};
  struct Case {
    int type;
    S rows, cols;
  };
  // Cholesky types take the titles of their covariances, variable and mean types get a single
  // descriptive column title, and eta and x have no row titles.
  const std::vector<Case> cases = {
      {zvxY, cy, {"Observed y"}},
      {zvxETA, {}, {"Latent eta"}},
      {zvxX, {}, {"Observed x"}},
      {zvxTHETA, cy, py},
      {zvxCHOL_THETA, cy, py},
      {zvxPSI, ce, pe},
      {zvxCHOL_PSI, ce, pe},
      {zvxBETA, ce, pe},
      {zvxNU, cy, {"Mean or Intercept"}},
      {zvxALPHA, ce, {"Mean or Intercept"}},
      {zvxLAMBDA, cy, pe},
      {zvxKAPPA, cy, px},
      {zvxGAMMA, ce, px},
  };
  for (const Case& c : cases) {
    str_vec** t = zv_matrix_dimnames(m, 1, 0, c.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(S(t[0]->s, t[0]->s + t[0]->len), c.rows) << c.type;
    EXPECT_EQ(S(t[1]->s, t[1]->s + t[1]->len), c.cols) << c.type;
    if (t[0]->len > 0) {
      // A title is a copy, not the level's own string.
      EXPECT_NE(t[0]->s[0], m->levels->items[0]->ynames[0]);
    }
    ruk_str_vec_free(t[0]);
    ruk_str_vec_free(t[1]);
    free(t);
  }
  zv_model_free(m);
}

TEST(ZvMatrix, SymmetryCheckNamesTheFailingPartAndMirrorsStartValues) {
  {
    zv_matrix* L = new_matrix(zvxLAMBDA, 2, 3, "L");
    // Lambda is not a covariance and passes without any check.
    EXPECT_EQ(zv_matrix_check_symmetric(L), 1);
    zv_matrix_free(L);
  }
  {
    const char* labels[] = {"a", "b", "c", "d"};
    const int pattern[] = {1, 1, 1, 1};
    const double values[] = {1, 0, 0, 1};
    zv_matrix* T = zv_matrix_new(zvxTHETA, 2, 2, pattern, values, labels, "T", 0);
    zt::ConsoleCapture con;
    zt::StdoutCapture out;
    EXPECT_EQ(zv_matrix_check_symmetric(T), 0);
    // In column-major order the label at [1, 0] is storage cell 1, "b", and [0, 1] is cell 2, "c".
    EXPECT_EQ(con.text(),
              "Label matrix is not symmetric.\nElement [1, 0] = b\nElement [0, 1] = c\n"
              "Covariance matrix must be symmetric\nPlease check the label matrix for symmetry\n");
    EXPECT_EQ(out.take(), "");
    zv_matrix_free(T);
  }
  {
    zv_matrix* T = new_matrix(zvxPSI, 2, 2, "T", 0, {1, 0, 1, 1});
    zt::ConsoleCapture con;
    zt::StdoutCapture out;
    EXPECT_EQ(zv_matrix_check_symmetric(T), 0);
    EXPECT_EQ(con.text(),
              "Integer matrix is not symmetric.\nElement [1, 0] = 0\nElement [0, 1] = 1\n"
              "Covariance matrix must be symmetric\nPlease check the pattern matrix for symmetry\n");
    EXPECT_EQ(out.take(), "");
    zv_matrix_free(T);
  }
  {
    // Value [1, 0] is 9 and [0, 1] is 1; the upper triangle wins, so both become 1 in block 0 and
    // in the start values, and the matrix is marked symmetric.
    zv_matrix* T = new_matrix(zvxTHETA, 2, 2, "T", 0, {1, 1, 1, 1}, {4, 9, 1, 3});
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_matrix_check_symmetric(T), 1);
    EXPECT_EQ(con.text(), "Start values of `T` are not symmetric: the upper triangle is used\n");
    const std::vector<double> mirrored = {4, 1, 1, 3};
    EXPECT_EQ(std::vector<double>(T->blocks->elem[0]->d, T->blocks->elem[0]->d + 4), mirrored);
    EXPECT_EQ(std::vector<double>(T->start->d, T->start->d + 4), mirrored);
    EXPECT_TRUE(IS_HSM_SYMMETRIC(T->blocks->elem[0]->matinfo));
    EXPECT_TRUE(IS_HSM_SYMMETRIC(T->lbound->matinfo));
    EXPECT_TRUE(IS_HSM_SYMMETRIC(T->ubound->matinfo));
    con.clear();
    // Once mirrored, a second check passes and prints nothing.
    EXPECT_EQ(zv_matrix_check_symmetric(T), 1);
    EXPECT_EQ(con.text(), "");
    zv_matrix_free(T);
  }
}

namespace {

// Plain Cholesky of the symmetric matrix a (n x n, column-major).
bool reference_pd(std::vector<double> a, int n) {
  for (int j = 0; j < n; ++j) {
    double d = a[j + j * n];
    for (int k = 0; k < j; ++k) d -= a[j + k * n] * a[j + k * n];
    if (!(d > 0)) return false;
    a[j + j * n] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = a[i + j * n];
      for (int k = 0; k < j; ++k) s -= a[i + k * n] * a[j + k * n];
      a[i + j * n] = s / a[j + j * n];
    }
  }
  return true;
}

}  // namespace

TEST(ZvMatrix, PositiveDefinitenessAgreesWithAReferenceCholesky) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  int pd = 0;
  for (int rep = 0; rep < 40; ++rep) {
    const int n = 1 + rep % 4;
    std::vector<double> a(n * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) a[i + j * n] = a[j + i * n] = u(rng) + (i == j ? 0.8 : 0.0);
    zv_matrix* T = new_matrix(zvxPSI, n, n, "P", 0, std::vector<int>(n * n, 1), a);
    const bool expected = reference_pd(a, n);
    pd += expected;
    EXPECT_EQ(zv_matrix_is_pd(T), expected ? 1 : 0) << rep;
    zv_matrix_free(T);
  }
  // Both outcomes must occur often enough for the comparison to mean something.
  EXPECT_GT(pd, 5);
  EXPECT_LT(pd, 35);
  zt::StdoutCapture out;
  zt::ConsoleCapture con;
  // A pattern that is not symmetric must give 0; console and stdout are captured so its messages
  // stay out of the test output.
  zv_matrix* bad = new_matrix(zvxPSI, 2, 2, "P", 0, {1, 0, 1, 1}, {1, 0, 0, 1});
  EXPECT_EQ(zv_matrix_is_pd(bad), 0);
  zv_matrix_free(bad);
}

namespace {

// L1: y "score", x "age", "sex"; L2: x whose names were lost (the submodel
// step refuses data without names); L3: no data.
zv_model* defvar_model() {
  const char* levels[] = {"L1", "L2", "L3"};
  zv_model* m = zv_model_new(3, levels);
  const int ids[2] = {1, 2};
  const char* yn[] = {"score"};
  const double y[] = {3, 4};
  const char* xn[] = {"age", "sex"};
  const double x[] = {30, 40, 0, 1};
  zv_submodel_add(m, "L1", 2, ids, 0, NULL, NULL, 0, NULL, 1, yn, y, 2, xn, x, 0, NULL);
  zv_submodel_add(m, "L2", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 2, xn, x, 0, NULL);
  zv_node* L2 = m->levels->items[1];
  // Removing the names after the level was added gives L2 data without variable names, which the
  // submodel step would refuse.
  L2->xnames = ruk_str_arr_free(L2->xnames, 2);
  zv_submodel_add(m, "L3", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, NULL);
  return m;
}

}  // namespace

TEST(ZvMatrix, DefinitionVariablesCodeTable) {
  zv_model* m = defvar_model();
  ASSERT_NE(m, nullptr);
  const std::string check = "Please check your data and parameter labels\n";
  struct Case {
    int type;
    std::vector<std::string> labels;
    std::vector<int> pattern;
    int code;
    std::string text;
    std::vector<int> level = {}, column = {}, cell = {};
  };
  // Code -1: no label names a definition variable; 0: resolved, giving each one's level, data
  // column and matrix cell; 1: unknown level; 2: no data of the kind needed; 3: data without
  // names; 4: unknown variable; 5: the cell is free.
  const std::vector<Case> cases = {
      {zvxLAMBDA, {"a", "b"}, {1, 0}, -1, "", {}, {}, {}},
      {zvxLAMBDA, {"a", "L1.sex"}, {1, 0}, 0, "", {0}, {1}, {1}},
      {zvxKAPPA, {"L1.age", "L1.sex"}, {0, 0}, 0, "", {0, 0}, {0, 1}, {0, 1}},
      {zvxLAMBDA, {"L1.sex.x", "b"}, {0, 1}, 0, "", {0}, {1}, {0}},
      {zvxY, {"L1.score", "b"}, {0, 0}, 0, "", {0}, {0}, {0}},
      {zvxLAMBDA,
       {"L9.age", "b"},
       {0, 0},
       1,
       "Level `L9` does not exist.\n'L9' in definition variable does not exist\n"},
      {zvxLAMBDA, {"L3.age", "b"}, {0, 0}, 2, "'L3' does not have data\n" + check},
      {zvxY, {"L2.age", "b"}, {0, 0}, 2, "'L2' does not have data\n" + check},
      {zvxLAMBDA, {"L2.age", "b"}, {0, 0}, 3, "'L2' data does not include variable names\n" + check},
      {zvxLAMBDA, {"L1.age", "L1.agee"}, {0, 0}, 4, "'agee' does not exist in 'L1' data\n" + check},
      {zvxLAMBDA, {"L1.score", "b"}, {0, 0}, 4, "'score' does not exist in 'L1' data\n" + check},
      {zvxY, {"L1.age", "b"}, {0, 0}, 4, "'age' does not exist in 'L1' data\n" + check},
      {zvxLAMBDA, {"b", "L1.age"}, {0, 1}, 5, "Definition-variable L1.age is marked a free parameter\n"},
      {zvxLAMBDA, {"L1.", "b"}, {0, 0}, 4, "'' does not exist in 'L1' data\n" + check},
      {zvxLAMBDA, {".age", "b"}, {0, 0}, 1, "Level `` does not exist.\n'' in definition variable does not exist\n"},
      {zvxLAMBDA, {".", "b"}, {0, 0}, 1, "Level `` does not exist.\n'' in definition variable does not exist\n"},
  };
  for (const Case& c : cases) {
    auto lp = cstrs(c.labels);
    const double values[2] = {0, 0};
    zv_matrix* M = zv_matrix_new(c.type, 2, 1, c.pattern.data(), values, lp.data(), "M", 0);
    ASSERT_NE(M, nullptr);
    zt::ConsoleCapture con;
    // 99 is none of the codes, so every case proves that the code is written.
    int code = 99;
    zv_defvars* D = zv_matrix_definition_variables(m, M, &code);
    EXPECT_EQ(code, c.code) << c.labels[0] << " " << c.labels[1];
    EXPECT_EQ(con.text(), c.text) << c.labels[0] << " " << c.labels[1];
    if (c.code == 0) {
      ASSERT_NE(D, nullptr);
      EXPECT_EQ(std::vector<int>(D->level, D->level + D->count), c.level);
      EXPECT_EQ(std::vector<int>(D->column, D->column + D->count), c.column);
      EXPECT_EQ(std::vector<int>(D->cell, D->cell + D->count), c.cell);
    } else {
      EXPECT_EQ(D, nullptr);
    }
    zv_defvars_free(D);
    zv_matrix_free(M);
  }
  zv_model_free(m);
}

namespace {

template <class F>
std::string console_of(F f) {
  zt::ConsoleCapture con;
  f();
  return con.text();
}

}  // namespace

TEST(ZvMatrix, PrintShowsPatternValuesAndLabels) {
  zv_matrix* M = new_matrix(zvxNU, 2, 1, "mu", 0, {1, 0}, {1.5, -2});
  // The print shows a header, the type line, then the pattern, values and labels, each through its
  // own printer.
  const std::string expected = "***** mu matrix\n\t\t\t nu matrix, rows = 2, cols = 1 \n\t\t\t nu Pattern \n" +
                               console_of([M] { zv_print_imat(M->pattern); }) + "\t\t\t nu Values \n" +
                               console_of([M] { zv_print_dns(M->blocks->elem[0]); }) + "\t\t\t nu Labels \n" +
                               console_of([M] { zv_print_cmat(M->labels); }) + "\n";
  EXPECT_EQ(console_of([M] { zv_matrix_print(M); }), expected);
  EXPECT_EQ(console_of([M] { zv_print_model_matrix(M); }), expected);
  // With NULL labels the cell labels are generated from the name, and values print with eight
  // decimals.
  EXPECT_NE(expected.find("mu_1_1"), std::string::npos);
  EXPECT_NE(expected.find("1.50000000"), std::string::npos);
  zv_matrix_free(M);
}
