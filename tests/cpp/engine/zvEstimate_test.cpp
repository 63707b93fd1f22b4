// The run step and the build step: refusals and their texts, estimation of a
// balanced random-intercept model against its closed-form maximum, the fit
// statistics and the saved estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/zv_fit_models.h"
#include "zvAD.h"
#include "zvAdd.h"
#include "zvEdge.h"
#include "zvEstimate.h"
#include "zvModel.h"
#include "zvParameter.h"

namespace zt {
namespace {

// The rule line that frames each section of the estimation report.
const char* const kDashes = "------------------------------------------------------------------------------\n";

// Closed-form maximum of the balanced one-way random-effects model and its
// -2 log-likelihood.
struct OneWay {
  // ML values of the mean, the within variance and the between variance, plus the -2
  // log-likelihood at those values.
  double mu, s2, tau2, m2ll;
};

// Students are stored school by school, so y[j*n+i] is student i of school j.
OneWay one_way_ml(const LevelSpec& students, int schools, int per_school) {
  const int n = per_school, J = schools;
  std::vector<double> means(J, 0.0);
  double grand = 0;
  for (int j = 0; j < J; ++j) {
    for (int i = 0; i < n; ++i) means[j] += students.y[j * n + i];
    grand += means[j];
    means[j] /= n;
  }
  // grand summed the unscaled school sums, so dividing by n*J gives the mean over all students.
  grand /= n * J;
  double ssw = 0, ssb = 0;
  for (int j = 0; j < J; ++j) {
    for (int i = 0; i < n; ++i) ssw += std::pow(students.y[j * n + i] - means[j], 2);
    ssb += n * std::pow(means[j] - grand, 2);
  }
  OneWay w;
  w.mu = grand;
  w.s2 = ssw / (J * (n - 1));
  // SSB is divided by J, not J-1, giving the ML rather than the REML estimate. The result can be
  // negative, which the caller rules out.
  w.tau2 = (ssb / J - w.s2) / n;
  // Within a school the covariance is s2*I + tau2*J; its eigenvalue along the all-ones direction
  // is v = s2 + n*tau2, and the other n-1 eigenvalues equal s2.
  const double v = w.s2 + n * w.tau2;
  w.m2ll = 0;
  for (int j = 0; j < J; ++j) {
    double within = 0;
    for (int i = 0; i < n; ++i) within += std::pow(students.y[j * n + i] - means[j], 2);
    // Per school, the log-determinant is (n-1)*log(s2) + log(v). The quadratic form splits into
    // the within sum over s2 plus n*(mean-mu)^2 over v.
    w.m2ll += n * 1.8378770664093456 + (n - 1) * std::log(w.s2) + std::log(v) + within / w.s2 +
              n * std::pow(means[j] - w.mu, 2) / v;
  }
  return w;
}

// Returns the estimate of the first free entry whose matrix has the given type, searching the
// free-matrix list first and then each label group; NaN if none is found.
double estimate_of(const zv_model* m, int type) {
  const ruk_array* list = m->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    if (p->cell != nullptr && p->cell->matrix->type == type) return *p->estimate;
  }
  for (int g = 0; g < m->Pt->groups->size; ++g) {
    const ruk_array* group = (const ruk_array*)m->Pt->groups->elem[g];
    for (int i = 0; i < group->size; ++i) {
      const zv_parm_entry* p = (const zv_parm_entry*)group->elem[i];
      if (p->cell != nullptr && p->cell->matrix->type == type) return *p->estimate;
    }
  }
  return NAN;
}

TEST(ZvModelRun, EstimatesTheClosedFormMaximum) {
  // Eight schools of five students give the 40 observations checked below.
  const FitSpec model_desc = random_intercept_spec(8, 5);
  FitModelPtr model(make_fit_model(model_desc));
  ASSERT_NE(model, nullptr);
  const OneWay w = one_way_ml(model_desc.levels[0], 8, 5);
  // A clearly positive tau2 keeps the maximum inside the parameter space, so the closed form is
  // the maximum.
  ASSERT_GT(w.tau2, 0.5);
  ConsoleCapture console;
  // Preset to a non-null value so the test can see that the run cleared it to null.
  const char* error = "unset";
  ASSERT_EQ(zv_model_run(model.get(), &error), model.get()) << console.text();
  EXPECT_EQ(error, nullptr);
  const std::string text = console.text();
  EXPECT_NE(text.find("Model converged normally\n"), std::string::npos) << text;
  EXPECT_NE(text.find("nParms: 3\n"), std::string::npos);

  const zv_model* m = model.get();
  // companions of theta and psi, the mean and the interval parameter; only
  // the two interval constraints
  EXPECT_EQ(m->optim->N, 4);
  EXPECT_EQ(m->optim->M, 2);
  // Tolerances are relative, 1e-4 of each closed-form value.
  EXPECT_NEAR(estimate_of(m, zvxNU), w.mu, 1e-4 * w.mu);
  EXPECT_NEAR(estimate_of(m, zvxTHETA), w.s2, 1e-4 * w.s2);
  EXPECT_NEAR(estimate_of(m, zvxPSI), w.tau2, 1e-4 * w.tau2);
  const zv_likelihood* L = m->likelihood;
  EXPECT_NEAR(m->optim->deviance, w.m2ll, 1e-6);
  EXPECT_EQ(L->k, 3);
  EXPECT_EQ(L->Nobs, 40);
  // With k = 3, AIC is the deviance plus 2*3 and BIC is the deviance plus 3*log(40).
  EXPECT_DOUBLE_EQ(L->aic, m->optim->deviance + 6);
  EXPECT_DOUBLE_EQ(L->bic, m->optim->deviance + 3 * std::log(40.0));
}

TEST(ZvModelRun, ASecondRunIsRefused) {
  FitModelPtr model(make_fit_model(random_intercept_spec(6, 4)));
  ASSERT_NE(model, nullptr);
  const char* error = nullptr;
  {
    ConsoleCapture quiet;
    ASSERT_EQ(zv_model_run(model.get(), &error), model.get());
  }
  ConsoleCapture console;
  // The refusal is written to the error text, and the restart instructions go to the console.
  EXPECT_EQ(zv_model_run(model.get(), &error), nullptr);
  EXPECT_STREQ(error, "The model was run once before. Currently, models are not allowed to be re-estimated.\n");
  EXPECT_EQ(console.text(),
            "Please start again: \n1. Free the model by calling zevFree()\n2. Re-run all model specification "
            "commands\n");
}

TEST(ZvModelRun, ARunAfterTheBuildStepIsRefused) {
  FitModelPtr model(make_fit_model(random_intercept_spec(6, 4)));
  ASSERT_NE(model, nullptr);
  {
    ConsoleCapture quiet;
    // A build on its own counts as a run, so the later run is refused and no optimizer is created.
    ASSERT_EQ(zv_model_build(model.get()), model.get());
  }
  ConsoleCapture console;
  const char* error = nullptr;
  EXPECT_EQ(zv_model_run(model.get(), &error), nullptr);
  EXPECT_STREQ(error, "The model was run once before. Currently, models are not allowed to be re-estimated.\n");
  EXPECT_NE(console.text().find("Please start again: \n"), std::string::npos);
  EXPECT_EQ(model->optim, nullptr);
}

TEST(ZvModelRun, AnIncorrectSpecificationIsRefused) {
  FitSpec model_desc = random_intercept_spec(6, 4);
  // Removing the first matrix of the description leaves the model without the theta matrix that
  // the run requires.
  model_desc.matrices.erase(model_desc.matrices.begin());  // no theta
  FitModelPtr model(make_fit_model(model_desc));
  ASSERT_NE(model, nullptr);
  ConsoleCapture console;
  const char* error = nullptr;
  EXPECT_EQ(zv_model_run(model.get(), &error), nullptr);
  EXPECT_STREQ(error, "One or more aspect of model specification is incorrect\n");
  EXPECT_NE(console.text().find("Please specify a valid theta matrix"), std::string::npos);
  // The refusal comes before the model-wide matrices are made, so type_hsmx stays null.
  EXPECT_EQ(model->type_hsmx, nullptr);
}

TEST(ZvModelBuild, ImproperStartValuesFailTheBuildAndLaterRunsAreRefused) {
  FitModelPtr model(make_fit_model(random_intercept_spec(6, 4)));
  ASSERT_NE(model, nullptr);
  // the adding step repairs a covariance matrix; a later change is not repaired
  zv_edge* ed = zv_edge_find(model.get(), 1, 1);
  ASSERT_NE(ed, nullptr);
  // The psi start is set to -1 directly on the cell, after the adding step.
  ASSERT_NE(zv_matrix_set_cell(ed->matrices[zvxPSI], 0, 0, 1, -1.0, nullptr), nullptr);
  ConsoleCapture console;
  const char* error = nullptr;
  EXPECT_EQ(zv_model_run(model.get(), &error), nullptr);
  EXPECT_STREQ(error, "Failed to construct matrices\n");
  EXPECT_NE(console.text().find("Start values for a covariance matrix are improper\n"
                                "Most likely the variances are too small or covariance is too high\n"
                                "Please provide better start values\n"),
            std::string::npos)
      << console.text();
  console.clear();
  // Even a run that failed counts, so the next run is refused.
  EXPECT_EQ(zv_model_run(model.get(), &error), nullptr);
  EXPECT_STREQ(error, "The model was run once before. Currently, models are not allowed to be re-estimated.\n");
}

TEST(ZvModelEstimate, AFailedStartKeepsTheStartValues) {
  FitModelPtr model(make_fit_model(random_intercept_spec(6, 4)));
  ASSERT_NE(model, nullptr);
  zv_model* m = model.get();
  {
    ConsoleCapture quiet;
    ASSERT_EQ(zv_model_build(m), m);
    // The build and likelihood setup are done by hand so that a start value can be changed before
    // estimation.
    ASSERT_EQ(zv_model_likelihood_setup(m), m);
  }
  // a companion start of 0 makes the residual covariance singular
  const ruk_array* list = m->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    // Pt->x is indexed by xindex, so this zeroes the optimizer's own copy of each theta companion.
    if (p->cell->matrix->type == zvxCHOL_THETA) m->Pt->x[p->xindex] = 0;
  }
  const double first_m2ll = m->likelihood->m2ll;
  ConsoleCapture console;
  ASSERT_EQ(zv_model_estimate_report(m), m);
  const std::string text = console.text();
  // A position of 0 means the report is the very start of the captured text.
  EXPECT_EQ(text.find(std::string(kDashes) + "Estimating model parameters\n" + kDashes +
                      "Failed to begin estimation\nTry different start values\nnParms: 3\n" + kDashes + "*\n"),
            0u)
      << text;
  // The failed start leaves estimates at their start values, and the deviance stays at the
  // likelihood computed during setup.
  EXPECT_EQ(estimate_of(m, zvxNU), 45.0);
  EXPECT_EQ(m->optim->deviance, first_m2ll);
  EXPECT_EQ(m->likelihood->k, 3);
  EXPECT_DOUBLE_EQ(m->likelihood->aic, first_m2ll + 6);
}

TEST(ZvModelEstimates, SaveAndRestore) {
  FitModelPtr model(make_fit_model(random_intercept_spec(6, 4)));
  ASSERT_NE(model, nullptr);
  zv_model* m = model.get();
  const char* error = nullptr;
  {
    ConsoleCapture quiet;
    ASSERT_EQ(zv_model_run(m, &error), m);
  }
  const ruk_array* list = m->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    // After a run, every free cell holds its estimate; the overwrite with -1 shows that the
    // restore calls copy the values back.
    EXPECT_EQ(*p->estimate, *p->cell->value);
    *p->cell->value = -1;
  }
  zv_model_restore_estimates(m);
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    EXPECT_EQ(*p->cell->value, *p->estimate);
  }
  zv_model_restore_start_values(m);
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    EXPECT_EQ(*p->cell->value, *p->start);
  }
}

// The estimate of a label: its first free cell's estimate (a computed
// covariance included), or NaN.
double estimate_of_label(const zv_model* m, const std::string& label) {
  const int g = zv_parm_label_find(m->Pt, label.c_str());
  if (g < 0) return NAN;
  const ruk_array* group = (const ruk_array*)m->Pt->groups->elem[g];
  for (int i = 0; i < group->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)group->elem[i];
    if (p->cell != nullptr) return *p->estimate;
  }
  return NAN;
}

// Estimated by the engine and by the peer: deviance, counts, AIC, BIC and every
// estimate the peer reports under the label the engine's model gives it.
class PeerFit : public testing::TestWithParam<const char*> {};

TEST_P(PeerFit, AgreesWithThePeer) {
  const std::string name = GetParam();
  // Each fixture carries the peer's data and fit values, which are keyed by name.
  const Fixture f = read_fixture(name);
  ASSERT_TRUE(f.ok) << name;
  FitModelPtr model(make_fit_model(fixture_spec(name, f)));
  ASSERT_NE(model, nullptr);
  zv_model* m = model.get();
  ConsoleCapture console;
  const char* error = nullptr;
  ASSERT_EQ(zv_model_run(m, &error), m) << error << console.text();
  ASSERT_NE(console.text().find("Model converged normally\n"), std::string::npos) << console.text();
  const zv_likelihood* L = m->likelihood;
  EXPECT_NEAR(m->optim->deviance, f.fit.at("deviance"), 1e-5);
  EXPECT_EQ(L->k, static_cast<int>(f.fit.at("k")));
  EXPECT_EQ(L->Nobs, static_cast<int>(f.fit.at("nobs")));
  if (f.fit.count("aic")) {
    EXPECT_NEAR(L->aic, f.fit.at("aic"), 1e-5);
  }
  if (f.fit.count("bic")) {
    EXPECT_NEAR(L->bic, f.fit.at("bic"), 1e-5);
  }
  // These keys are fit statistics; every other key is a parameter label whose estimate is compared
  // with a relative tolerance of 1e-4, floored at an absolute 1e-4.
  const std::set<std::string> counts = {"deviance", "nobs", "k", "aic", "bic", "converged"};
  for (const auto& kv : f.fit) {
    if (counts.count(kv.first)) continue;
    const double est = estimate_of_label(m, kv.first);
    EXPECT_NEAR(est, kv.second, 1e-4 * std::fmax(1.0, std::fabs(kv.second))) << kv.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerFit, testing::Values("ri", "crossed", "three", "slope", "factor"));

std::string golden(const std::string& name) {
  // The golden file sits in a golden folder beside this source file. A file that cannot be read
  // yields an empty text, so the comparison fails.
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/golden/" + name;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The report with each run of the per-request -2LL lines, whose count and
// last digits follow the optimizer's path, shown as one marker line.
std::string without_iterations(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool in_run = false;
  while (std::getline(in, line)) {
    char tail = 0;
    double v = 0;
    // A line counts as an iteration line only if it is exactly 31 characters long and reads as a
    // number followed by a space.
    const bool iteration = line.size() == 31 && std::sscanf(line.c_str(), "%lf%c", &v, &tail) == 2 && tail == ' ';
    if (iteration) {
      // Only the first line of each consecutive run emits the marker; any other line ends the run.
      if (!in_run) out += "<-2LL per gradient request>\n";
      in_run = true;
      continue;
    }
    in_run = false;
    out += line + "\n";
  }
  return out;
}

TEST(ZvModelEstimateReport, ReportsTheRandomInterceptFixture) {
  const Fixture f = read_fixture("ri");
  ASSERT_TRUE(f.ok);
  FitModelPtr model(make_fit_model(fixture_spec("ri", f)));
  ASSERT_NE(model, nullptr);
  ConsoleCapture console;
  const char* error = nullptr;
  ASSERT_EQ(zv_model_run(model.get(), &error), model.get());
  const std::string text = console.text();
  // Output before the estimation section is cut off, and only the report onward is compared.
  const std::size_t at = text.find(std::string(kDashes) + "Estimating model parameters\n");
  ASSERT_NE(at, std::string::npos);
  const std::string report = text.substr(at);
  EXPECT_EQ(without_iterations(report), golden("estimate_report_ri.txt"));
}

}  // namespace
}  // namespace zt
