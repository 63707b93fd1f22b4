// Specification checks: the chain's codes and messages, submodel and parent
// checks, matrix admission by dimensions and the shape of a within-level beta.
#include <string>
#include <vector>

#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Puts a 1 x 1 matrix of the type into the slot of the pair.
void put(zv_model* m, int p, int c, int type) {
  // Any matrix already in the slot is replaced without being freed. The last argument says whether
  // the pair crosses levels. ASSERT_NE returns from this void function when the pair has no edge.
  const int one = 1;
  const double v = 1.0;
  zv_edge* ed = zv_edge_find(m, p, c);
  ASSERT_NE(ed, nullptr);
  ed->matrices[type] = zv_matrix_new(type, 1, 1, &one, &v, NULL, zv_type_name(type), p != c);
}

// Pairs a check's return code with what it printed to the console.
struct Checked {
  int code;
  std::string text;
};

// The capture lives only for the call, so the text holds that call's messages alone.
Checked check_model(const zv_model* m) {
  zt::ConsoleCapture con;
  int code = zv_check_model(m);
  return {code, con.text()};
}

// Printed after the messages for a missing model or a missing submodel.
const std::string kHowTo =
    "All levels specified for the model do not have corresponding submodels.\n"
    "A submodel is created by invoking zevSubmodel()\n";

}  // namespace

TEST(ZvCheck, ModelChainCodesAndMessages) {
  // Each step fixes the previous complaint, so the next check in the chain is reached: -1 missing
  // model or submodel, -2 edges not built, -4 no theta, -5 no psi, 1 complete, 2 complete with
  // intercept warnings.
  Checked r = check_model(NULL);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.text, "Model does not exist\n" + kHowTo);

  const char* levels[] = {"student", "school"};
  zv_model* bare = zv_model_new(2, levels);
  r = check_model(bare);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.text, "Submodel `student`, for level 1 does not exist\n" + kHowTo);
  zv_model_free(bare);

  zv_model* m = zt::two_level_model();
  r = check_model(m);
  EXPECT_EQ(r.code, -2);
  EXPECT_EQ(r.text, "Submodel specification is incomplete.\nSubmodels are not connected.\n");

  ASSERT_EQ(zv_edges_build(m), m);
  r = check_model(m);
  EXPECT_EQ(r.code, -4);
  EXPECT_EQ(r.text,
            "Level `student` has observed dependent variables but residual-covariance matrix (theta) is not "
            "specified.\nPlease specify a valid theta matrix for all levels with observed dependent variables.\n");

  put(m, 0, 0, zvxTHETA);
  r = check_model(m);
  EXPECT_EQ(r.code, -5);
  EXPECT_EQ(r.text,
            "Level `school` has latent variables but latent factor residual-covariance matrix (psi) is not "
            "specified.\nPlease specify a valid psi matrix for all levels with latent variables.\n");

  // Success prints nothing.
  put(m, 1, 1, zvxPSI);
  r = check_model(m);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.text, "");

  // A kappa with no nu on student raises the intercept warning and code 2 while the model is still
  // accepted. Adding nu brings the code back to 1.
  put(m, 1, 0, zvxKAPPA);
  r = check_model(m);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.text,
            "`student` includes observed variables with exogenous predictors.\n"
            "Corresponding observed variable intercepts (nu) are not specified.\n"
            "The specified model may be reasonable. Otherwise, you may consider specifying `nu`\n"
            "One or more observed/latent intercept may need to be specified.\n"
            "This may or may not be a problem. The model may include kappa or gamma with a column of 1.0,which "
            "effectively estimates intercepts.\n"
            "Assuming all is well, I will try to estimate currently specified model.\n"
            "If it does not work, you will know where to look.\n");

  put(m, 0, 0, zvxNU);
  EXPECT_EQ(check_model(m).code, 1);
  zv_model_free(m);
}

TEST(ZvCheck, InterceptWarningsCoverEveryEdge) {
  // The gamma warning prints once for each of the two edges carrying gamma, and the kappa warning
  // once, in edge order. The code is -1 while any warning is printed.
  zv_model* m = zt::crossed_model();
  ASSERT_EQ(zv_edges_build(m), m);
  put(m, 1, 0, zvxGAMMA);
  put(m, 2, 0, zvxKAPPA);
  put(m, 2, 0, zvxGAMMA);
  zt::ConsoleCapture con;
  EXPECT_EQ(zv_check_intercepts(m), -1);
  const std::string gamma =
      "`student` includes latent variables with exogenous predictors.\n"
      "Corresponding latent variable intercepts (alpha) are not specified.\n"
      "The specified model may be reasonable. Otherwise, you may consider specifying `alpha`\n";
  const std::string kappa =
      "`student` includes observed variables with exogenous predictors.\n"
      "Corresponding observed variable intercepts (nu) are not specified.\n"
      "The specified model may be reasonable. Otherwise, you may consider specifying `nu`\n";
  EXPECT_EQ(con.text(), gamma + gamma + kappa);
  put(m, 0, 0, zvxALPHA);
  put(m, 0, 0, zvxNU);
  // The capture is cleared so that only the second call's output is compared.
  con.clear();
  EXPECT_EQ(zv_check_intercepts(m), 1);
  EXPECT_EQ(con.text(), "");
  zv_model_free(m);
}

TEST(ZvCheck, ConnectionInconsistenciesHaveTheirOwnCodes) {
  zv_model* m = zt::two_level_model();
  ASSERT_EQ(zv_edges_build(m), m);
  put(m, 0, 0, zvxTHETA);
  put(m, 1, 1, zvxPSI);
  zv_edges* E = m->edges;
  zv_node* student = m->levels->items[0];
  {
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_check_connections(m), 1);
  }
  // Dropping the edge record gives -1, unlisting the parent gives -2, and both give -3.
  // zv_check_model reports every one of them as -3 and adds its own line.
  struct Case {
    bool drop_record, unlist;
    int conn;
    std::string text;
  };
  const std::vector<Case> cases = {
      {true, false, -1, "!ed&p: Internal zev error\n"},
      {false, true, -2, "ed&!p: Internal zev error\n"},
      {true, true, -3, "!ed&!p: Internal zev error\n"},
  };
  for (const Case& c : cases) {
    zv_edge* kept = E->items[1];
    if (c.drop_record) E->items[1] = NULL;
    if (c.unlist) student->parents[0] = 0;
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_check_connections(m), c.conn);
    EXPECT_EQ(con.text(), c.text);
    con.clear();
    EXPECT_EQ(zv_check_model(m), -3);
    EXPECT_EQ(con.text(), c.text + "Submodel connections are incorrect.\n");
    // Both the edge and the parent id are restored after each case, so the next case starts from a
    // consistent model.
    E->items[1] = kept;
    student->parents[0] = 1;
  }
  // a missing own edge is an inconsistency too, not a record to read
  zv_edge* own = E->items[2];
  E->items[2] = NULL;
  {
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_check_model(m), -3);
    EXPECT_EQ(con.text(), "!edj: Internal error\nSubmodel connections are incorrect.\n");
  }
  E->items[2] = own;
  zv_model_free(m);
}

TEST(ZvCheck, SubmodelAndParentChecks) {
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const char* u[] = {"u"};
  ASSERT_TRUE(
      zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u));
  zt::ConsoleCapture con;
  // Level 1 (school) exists and level 0 (student) does not. zv_check_submodels returns 0 both for
  // a missing submodel and for a null model, printing the same kinds of messages.
  EXPECT_EQ(zv_check_submodel(m, 1), 1);
  EXPECT_EQ(zv_check_submodel(m, 0), 0);
  EXPECT_EQ(zv_check_submodels(m), 0);
  EXPECT_EQ(zv_check_submodels(NULL), 0);
  EXPECT_EQ(con.text(),
            "Submodel `student`, for level 1 does not exist\nSubmodel `student`, for level 1 does not exist\n"
            "Model does not exist\n");
  zv_model_free(m);

  m = zt::crossed_model();
  con.clear();
  EXPECT_EQ(zv_check_submodels(m), 1);
  // In the crossed model, levels 1 and 2 are both parents of student, but 1 is not a parent of 2,
  // which prints the single message.
  EXPECT_EQ(zv_check_parent(m, 1, 0), 1);
  EXPECT_EQ(zv_check_parent(m, 2, 0), 1);
  EXPECT_EQ(zv_check_parent(m, 1, 2), 0);
  EXPECT_EQ(con.text(), "`school` is not listed as a parent level of `neighbourhood`.\n");
  zv_model_free(m);
}

namespace {

// student (0): y math, x ses; school (1): 1 latent, no data; district (2): x
// "size", no latent variables.
zv_model* admission_model() {
  // Students have two parent levels. The six parent ids are read as schools 1, 1, 2 and districts
  // 5, 5, 6. The school level has one latent variable and no data; the district level has one
  // exogenous variable and no latent variables.
  const char* levels[] = {"student", "school", "district"};
  zv_model* m = zv_model_new(3, levels);
  const int sids[] = {1, 2};
  const int ids[] = {1, 2, 3};
  const int pids[] = {1, 1, 2, 5, 5, 6};
  const int dids[] = {5, 6};
  const char* parents[] = {"school", "district"};
  const char* u[] = {"u"};
  const char* math[] = {"math"};
  const char* ses[] = {"ses"};
  const char* size[] = {"size"};
  const double y[] = {1, 2, 3};
  zv_submodel_add(m, "school", 2, sids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u);
  zv_submodel_add(m, "district", 2, dids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 1, size, y, 0, NULL);
  zv_submodel_add(m, "student", 3, ids, 2, parents, pids, 0, NULL, 1, math, y, 1, ses, y, 0, NULL);
  return m;
}

}  // namespace

TEST(ZvCheck, MatrixAdmissionMessages) {
  zv_model* m = admission_model();
  ASSERT_TRUE(zv_check_submodels(m));
  const std::string err = "ERROR: Invalid matrix type for the level!\n";
  const std::string dims = "Please check the dimensions of the matrix and try again.";
  // Each case gives parent level, child level, type, rows, columns, the expected result and the
  // exact console text. An empty text means the check prints nothing.
  struct Case {
    int p, c, type, m, n, ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, zvxTHETA, 1, 1, 1, ""},
      {0, 0, zvxTHETA, 2, 1, 0,
       "Number of rows of the matrix must equal 1.\nNumber of columns of the matrix must equal 1.\n" + dims},
      {1, 0, zvxLAMBDA, 1, 1, 1, ""},
      {2, 0, zvxKAPPA, 1, 1, 1, ""},
      {0, 0, zvxKAPPA, 1, 1, 1, ""},
      {0, 0, zvxLAMBDA, 1, 0, 0,
       err + "\t`student` has no latent variables.\n"
             "\t`lambda` is a factor-loading matrix which relates observed variables with latent variables\n"},
      {0, 0, zvxPSI, 0, 0, 0,
       err + "\t`student` has no latent variables.\n\t`psi` specifies residual-covariance among latent variables\n"},
      {1, 1, zvxTHETA, 0, 0, 0,
       err + "\t`school` has no observed variables.\n\t`theta` specifies covariance among observed variable "
             "residuals\n"},
      {1, 1, zvxNU, 0, 1, 0,
       err + "\t`school` has no observed variables.\n\t`nu` specifies observed variable intercepts\n"},
      {2, 2, zvxALPHA, 0, 1, 0,
       err + "\t`district` has no latent variables.\n\t`alpha` specifies latent variable intercepts\n"},
      {2, 2, zvxBETA, 0, 0, 0,
       err + "\t`district` has no latent variables.\n\t`beta` specifies regression among latent variables\n"},
      {1, 1, zvxKAPPA, 0, 0, 0,
       err +
           "\t`school` has no observed dependent variables.\n\t`kappa` is a matrix of regression coefficients "
           "between observed dependent variables and exogenous observed variables\n" +
           err +
           "\t`school` has no exogenous predictors.\n\t`kappa` is a matrix of regression coefficients "
           "between observed dependent variables and exogenous observed variables\n"},
      {1, 1, zvxGAMMA, 1, 0, 0,
       err + "\t`school` has no exogenous predictors.\n\t`gamma` is a matrix of regression coefficients between "
             "latent variables and exogenous observed variables\n"},
      {0, 0, zvxGAMMA, 0, 1, 0,
       err + "\t`student` has no latent variables.\n\t`gamma` is a matrix of regression coefficients between "
             "latent variables and exogenous observed variables\n"},
      {2, 2, zvxCHOL_PSI, 0, 0, 0, ""},
      {2, 0, zvxLAMBDA, 1, 0, 0,
       "ERROR: Invalid matrix type `lambda`!\nParent level: `district` has no latent variables\n"},
      {1, 0, zvxKAPPA, 1, 0, 0,
       "ERROR: Invalid matrix type `kappa`!\nParent level: `school` has no exogenous independent variables\n"},
      {1, 0, zvxGAMMA, 0, 0, 0,
       "ERROR: Invalid matrix type `gamma`!\nChild level: `student` has no latent variables\n"},
      {2, 0, zvxBETA, 0, 0, 0, "ERROR: Invalid matrix type `beta`!\nChild level: `student` has no latent variables\n"},
      {1, 0, zvxTHETA, 1, 0, 0, "ERROR: Invalid matrix type `theta`!\n"},
      {1, 2, zvxPSI, 0, 0, 0,
       "`school` is not listed as a parent level of `district`.\n"
       "A between-matrix can only be added across levels that share a parent-child relationship.\n"},
  };
  // The capture is made anew for each case, so each text belongs to one call.
  for (const Case& c : cases) {
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_check_matrix_dims(m, c.p, c.c, c.type, c.m, c.n), c.ok) << c.p << c.c << " " << c.type;
    EXPECT_EQ(con.text(), c.text) << c.p << c.c << " " << c.type;
  }
  zv_model_free(m);

  // across-level kappa and gamma whose parent has no exogenous data, lambda
  // and kappa whose child has no observed data
  m = zt::two_level_model();
  // two_level_model gives a case where the across gamma fails because the child has no latent
  // variables and an across lambda of 1 x 1 passes.
  const std::vector<Case> more = {
      {1, 0, zvxGAMMA, 0, 0, 0,
       "ERROR: Invalid matrix type `gamma`!\nChild level: `student` has no latent variables\n"},
      {1, 0, zvxLAMBDA, 1, 1, 1, ""},
  };
  for (const Case& c : more) {
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_check_matrix_dims(m, c.p, c.c, c.type, c.m, c.n), c.ok);
    EXPECT_EQ(con.text(), c.text);
  }
  zv_model_free(m);
}

TEST(ZvCheck, WithinBetaRegressesOnlyOnLaterLatentVariables) {
  const std::string self = "A latent variable cannot be regressed on itself\n";
  // Latent variables are numbered from 1 in the message, so cell (2,1), index 5 in column-major
  // order, reads as "3 regressed on 2".
  const std::string order =
      "Latent variable 3 is regressed on latent variable 2, which is listed before it.\n"
      "Please order the latent variables so that each one is regressed only on latent variables listed after it.\n";
  struct Case {
    std::vector<int> pattern;
    std::vector<double> values;
    int ok;
    std::string text;
  };
  // 3 x 3, column-major
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 0, 0.5, 0, 0, 0, 0, 0}, 1, ""},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0}, {}, 0, self},
      {{0, 0, 0, 0, 2, 0, 0, 0, 0}, {}, 0, self},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0.3}, 0, self},
      {{0, 0, 0, 0, 0, 1, 0, 0, 0}, {}, 0, order},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, -1, 0, 0, 0}, 0, order},
  };
  for (const Case& c : cases) {
    zt::ConsoleCapture con;
    // An empty values list is passed as NULL, so only the pattern is checked.
    EXPECT_EQ(zv_check_beta_diagonal(3, 3, c.pattern.data(), c.values.empty() ? NULL : c.values.data()), c.ok);
    EXPECT_EQ(con.text(), c.text);
  }
}
