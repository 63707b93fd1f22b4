// The estimate report: exact texts of each table kind, the level and level
// pair sections, and the whole report on one model against its golden text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/support.h"
#include "support/zv_listing_fixture.h"
#include "zvAD.h"
#include "zvEdge.h"
#include "zvEstimate.h"
#include "zvModel.h"
#include "zvPrint.h"

namespace {

// Finds the edge from level p to level c and returns its matrix of the given type, or NULL when
// the model has no such edge; the tests pass p equal to c for a level's own matrices, and p 1 with
// c 0 for the school-to-student matrices.
zv_matrix* slot(const zv_model* m, int p, int c, int type) {
  zv_edge* ed = zv_edge_find(m, p, c);
  return ed ? ed->matrices[type] : NULL;
}

// Runs f while the console is captured and returns what it printed; the text is read before the
// capture object goes out of scope.
template <class F>
std::string console(F f) {
  zt::ConsoleCapture con;
  f();
  return con.text();
}

// Reads a file from the golden directory beside this source, found by cutting __FILE__ at its last
// slash; an unreadable file yields an empty string, which the whole-report test rejects before
// comparing.
std::string golden(const std::string& name) {
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/golden/" + name;
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Widths of the rules the printers draw: 73 underscores frame the within-level tables, and 72 and
// 68 dashes frame the between-level covariance table.
const std::string rule73(73, '_');
const std::string rule72(72, '-');
const std::string rule68(68, '-');

// The fixture with interval limits on the loadings and slopes.
zv_model* report_model() {
  zv_model* m = zt::listing_model();
  if (m == NULL) return NULL;
  zv_matrix* K = slot(m, 0, 0, zvxKAPPA);
  zv_matrix* L = slot(m, 1, 0, zvxLAMBDA);
  // Only the intervals change: the two kappa rows get 0.25..0.75 and -0.5..0.125, and the first
  // loading is pinned to 1..1; the regression tables print these in their low and high columns.
  const double klow[2] = {0.25, -0.5}, khigh[2] = {0.75, 0.125};
  for (int k = 0; k < 2; ++k) K->lci->d[k] = klow[k], K->uci->d[k] = khigh[k];
  // The second loading keeps its limits from the fixture, which the lambda table expects as 0.000
  // and 0.000.
  L->lci->d[0] = 1, L->uci->d[0] = 1;
  return m;
}

}  // namespace

// M is zeroed, so only its type varies between cases; zvxY and zvxCHOL_THETA map to an empty
// title.
TEST(ZvReport, TypeTitles) {
  zv_matrix M = {};
  const struct {
    int type;
    const char* title;
  } cases[] = {{zvxTHETA, "Observed variable (residual) covariances\n"},
               {zvxPSI, "Latent variable (residual) covariances\n"},
               {zvxNU, "Observed variable intercepts/means\n"},
               {zvxALPHA, "Latent variable intercepts/means\n"},
               {zvxLAMBDA, "Factor loadings\n"},
               {zvxBETA, "Latent on latent variable regression coefficients\n"},
               {zvxKAPPA, "Observed on observed variable regression coefficients\n"},
               {zvxGAMMA, "Latent on observed variable regression coefficients\n"},
               {zvxY, ""},
               {zvxCHOL_THETA, ""}};
  for (const auto& c : cases) {
    M.type = c.type;
    EXPECT_STREQ(zv_type_title(&M), c.title);
  }
}

TEST(ZvReport, WithinCovarianceTable) {
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  // The within-level layout prints a Variances block, then a Covariances block with one "with"
  // group per variable, each closed by a 73-wide rule; the second call shows that a one-variable
  // psi prints the Variances block only.
  EXPECT_EQ(console([&] { zv_print_covariance(slot(m, 0, 0, zvxTHETA)); }),
            "                         Variances\n" + rule73 + "\n" +
                "variable                  label                     free/fixed  estimate\n" + rule73 + "\n" +
                "math                      e.math                    free           2.000\n"
                "read                      e.read                    free           1.000\n" +
                rule73 + "\n" + "                         Covariances\n" + rule73 + "\n" +
                "variable with                  \n"
                "     variable             label                     free/fixed  estimate\n" +
                rule73 + "\n" + "math with\n" +
                " read                     e_mr                      free           0.500\n" + rule73 + "\n");
  // One variable: no covariances.
  EXPECT_EQ(console([&] { zv_print_within_covariance(slot(m, 1, 1, zvxPSI)); }),
            "                         Variances\n" + rule73 + "\n" +
                "variable                  label                     free/fixed  estimate\n" + rule73 + "\n" +
                "u                         P_1_1                     free           3.000\n" + rule73 + "\n");
  zv_model_free(m);
}

TEST(ZvReport, BetweenCovarianceTable) {
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  // The matrix from level 1 to level 0 uses the between-level layout: 68-dash rules around the
  // heading, a line naming the variable `sy`, and "fixed" in place of "free" for a fixed element.
  EXPECT_EQ(console([&] { zv_print_covariance(slot(m, 1, 0, zvxTHETA)); }),
            rule68 + "\nCovariances\n" + rule68 + "\n" + "            Variable `sy`\n" + "With Variable:\n" +
                "Var1 with variable\t label\t free \t estimate\n" + rule72 + "\n" +
                "math                      B_1_1                     free           0.100\n"
                "read                      B_2_1                     fixed          0.000\n" +
                rule72 + "\n");
  zv_model_free(m);
}

TEST(ZvReport, MeansAndRegressionTables) {
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  // Means print one row per variable, with no rules and no column header.
  EXPECT_EQ(console([&] { zv_print_means(slot(m, 0, 0, zvxNU)); }),
            "                          Means/Intercepts\n"
            "math                      N_1_1                     free          50.000\n"
            "read                      N_2_1                     free          80.000\n");
  // Regression tables add low and high columns, filled here from the intervals report_model set;
  // the kappa rows are the dependent variables of `ses`, and the lambda rows are the indicators of
  // factor `u`.
  EXPECT_EQ(console([&] { zv_print_regression(slot(m, 0, 0, zvxKAPPA)); }),
            "                          Independent variable: `ses`\n"
            "Dependent variables:      label                     free/fixed  estimate  low high\n"
            "math                      K_1_1                     free           0.500           0.250           0.750\n"
            "read                      K_2_1                     free          -0.250          -0.500           0.125\n");
  EXPECT_EQ(console([&] { zv_print_regression(slot(m, 1, 0, zvxLAMBDA)); }),
            "                          Latent factor: `u`\n"
            "Observed indicators:      label                     free/fixed  estimate  low high\n"
            "math                      l1                        fixed          1.000           1.000           1.000\n"
            "read                      student.ses               fixed          0.000           0.000           0.000\n");
  zv_model_free(m);
}

TEST(ZvReport, MatrixEstimatesHeadTheTableWithTypeAndName) {
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  // The block starts with the type key, its title and a blank line, then the matrix name, the
  // table and one blank line; chol_psi has an empty title, so its key line is followed directly by
  // the name, with no blank line and no table.
  EXPECT_EQ(console([&] { zv_print_matrix_estimates(slot(m, 1, 1, zvxALPHA)); }),
            "alpha: Latent variable intercepts/means\n\nName: A\n"
            "                          Means/Intercepts\n"
            "u                         A_1_1                     fixed          0.750\n\n");
  // A companion has no table.
  EXPECT_EQ(console([&] { zv_print_matrix_estimates(slot(m, 1, 1, zvxCHOL_PSI)); }), "chol_psi: \nName: P_chol\n\n");
  zv_model_free(m);
}

TEST(ZvReport, AcrossLevelSectionOnlyForLinkedLevels) {
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  // The parent level comes first: (1, 0) prints the school-to-student section, with the loadings
  // first and the covariance section after a blank line; the reversed pair (0, 1) prints nothing.
  const std::string text = console([&] { zv_print_across_level(m, 1, 0); });
  const std::string head = std::string(58, '*') + "\nAcross-level parameter estimates\n" +
                           "\tParent level is school (2)\n\tChild level is student (1)\n" + "lambda: Factor loadings\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string covariances = std::string(58, '*') + "\nPrinting across-level covariances\n" +
                                  "\tSibling level is school (2)\n\tSibling level is student (1)\n" +
                                  "theta: Observed variable (residual) covariances\n";
  EXPECT_NE(text.find("\n\n" + covariances), std::string::npos);
  EXPECT_EQ(console([&] { zv_print_across_level(m, 0, 1); }), "");
  zv_model_free(m);
}

TEST(ZvReport, EstimateReportMatchesItsGoldenText) {
  // The golden text is checked for emptiness first, so a missing file is not mistaken for an empty
  // report.
  const std::string want = golden("estimate_report.txt");
  ASSERT_FALSE(want.empty());
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(console([&] { zv_print_estimates(m); }), want);
  zv_model_free(m);
}

// Formats a fit line as its label followed by the value right-aligned in 20 columns with 5
// decimals; the 64-byte buffer holds the 17-character labels plus that field.
std::string fit_line(const char* head, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%20.5f\n", head, v);
  return buf;
}

// The fit is read from a likelihood workspace filled by hand; the observed
// values are counted over the built model: 12 students x 2 and 4 schools x 1.
TEST(ZvReport, FitAndSummary) {
  const std::string want_estimates = golden("estimate_report.txt");
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  {
    // The build runs under its own capture so its messages stay out of the fit text; the built
    // model supplies the observed-value count that BIC uses.
    zt::ConsoleCapture quiet;
    ASSERT_EQ(zv_model_build(m), m);
  }
  // The workspace is filled by hand with -2LL 123.25 and k 7 parameters instead of being fitted.
  m->likelihood = (zv_likelihood*)calloc(1, sizeof(zv_likelihood));
  ASSERT_NE(m->likelihood, nullptr);
  m->likelihood->m2ll = 123.25;
  m->likelihood->k = 7;
  const std::string rule(48, '*');
  // Expected numbers: log-likelihood is -123.25 / 2 = -61.625, AIC is 123.25 + 2 * 7 = 137.25, and
  // BIC is 123.25 + 7 * ln 28, where 28 = 12 * 2 + 4 * 1 observed values.
  const std::string fit = rule + "\n" + fit_line(" log-likelihood: ", -61.625) +
                          fit_line("deviance (-2LL): ", 123.25) + fit_line("            AIC: ", 137.25) +
                          fit_line("            BIC: ", 123.25 + 7 * std::log(28.0)) + rule + "\n\n";
  EXPECT_EQ(console([&] { zv_print_fit(m); }), fit);
  // The summary is the fit block, whose trailing blank line separates it from the estimate report,
  // followed by that report, which matches the golden text even after the build.
  EXPECT_EQ(console([&] { zv_print_summary(m); }), fit + want_estimates);
  zv_model_free(m);
}

TEST(ZvReport, PrintersRefuseMissingRecords) {
  // Precondition failures go to the console only; the stdout capture checks that nothing leaks
  // there, and without_line_numbers strips line numbers from the messages so they compare exactly.
  zt::StdoutCapture out;
  EXPECT_EQ(zt::without_line_numbers(console([] {
              zv_print_estimates(NULL);
              zv_print_matrix_estimates(NULL);
              zv_print_within_level(NULL, 0);
            })),
            "Precondition failed: model != NULL, file zvPrint_report.cpp\n"
            "Precondition failed: M != NULL, file zvPrint_report.cpp\n"
            "Precondition failed: model != NULL, file zvPrint_report.cpp\n");
  zv_model* m = report_model();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(zt::without_line_numbers(console([&] {
              // Level 2 is outside the fixture's levels, the fit is refused because this model was
              // never given a likelihood, and a parent of -1 fails the pair check.
              zv_print_within_level(m, 2);
              zv_print_fit(m);
              zv_print_across_level(m, -1, 0);
            })),
            "Precondition failed: levels_ok(model, level, level), file zvPrint_report.cpp\n"
            "Precondition failed: L != NULL, file zvPrint_report.cpp\n"
            "Precondition failed: levels_ok(model, p, c), file zvPrint_report.cpp\n");
  zv_model_free(m);
  EXPECT_EQ(out.take(), "");
}
