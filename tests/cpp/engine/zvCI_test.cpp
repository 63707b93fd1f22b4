/*
 * Tests the engine's confidence-interval search. Each test builds a model from a spec and
 * estimates it with console output captured. It then runs the interval routines and checks the
 * stored lower and upper bounds three ways: against closed forms for a one-level normal model,
 * against refits whose deviance must rise by kCut, and against profile intervals read from a CSV
 * fixture. Lower-level tests call the search steps directly (wire the target, prepare the start
 * point, evaluate the constraints) and swap the global optimizer through SolverSwap to force
 * failures. Many assertions match exact console text, so the wording and order of messages are
 * part of what is checked.
 */
#include "zvCI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ruk_stack.h"
#include "support/support.h"
#include "support/zv_build.h"
#include "support/zv_lme4_fixtures.h"
#include "support/zv_reference.h"
#include "zvAD.h"
#include "zvConstraints.h"
#include "zvEstimate.h"
#include "zvModel.h"
#include "zvParameter.h"

namespace {

// The rise in -2LL above the minimum that places each interval bound; both the closed forms and
// the refit test use it.
const double kCut = 3.841459;
// Rule line framing the engine's headings; its width must match the printed rules exactly for the
// text comparisons to hold.
const std::string kDash(78, '-');

// One level of n observations of y, with a latent variable of fixed loading 1
// and fixed variance 0.5: y ~ N(nu, theta + 0.5) with nu and theta free.
zt::ModelSpec one_level_spec() {
  zt::LevelSpec obs;
  obs.name = "obs";
  obs.ynames = {"y"};
  obs.etanames = {"f"};
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    obs.ids.push_back(i);
    // Deterministic data, so every run sees the same sample and the closed forms can be compared
    // tightly.
    obs.y.push_back(3.0 + 1.3 * std::sin(1.7 * i) + 0.4 * std::cos(0.31 * i * i));
  }
  zt::ModelSpec s;
  s.levels = {obs};
  // A "fixed_" label pins a cell (refit_deviance relies on the same convention), so only nu_y and
  // theta_y are free here.
  s.matrices = {{zvxTHETA, "obs", "obs", 1, 1, {0.8}, {"theta_y"}},
                {zvxNU, "obs", "obs", 1, 1, {2.5}, {"nu_y"}},
                {zvxLAMBDA, "obs", "obs", 1, 1, {1.0}, {"fixed_l"}},
                {zvxPSI, "obs", "obs", 1, 1, {0.5}, {"fixed_p"}}};
  return s;
}

// The model, estimated (output swallowed); NULL when a step fails.
zv_model* estimated(const zt::ModelSpec& model_desc) {
  // Silences the engine's printing during both build and run.
  zt::ConsoleCapture quiet;
  zv_model* model = zt::build_model(zt::with_companions(model_desc));
  if (model == nullptr) return nullptr;
  const char* error = nullptr;
  // A failed run frees the model here, so callers own only non-null results.
  if (zv_model_run(model, &error) == nullptr) {
    zv_model_free(model);
    return nullptr;
  }
  return model;
}

// Keeps the last free entry whose label matches; returns null when none matches or the list is
// null.
zv_parm_entry* free_entry(const zv_model* model, const std::string& label) {
  ruk_array* list = zv_parm_free_list(model->Pt);
  zv_parm_entry* out = nullptr;
  for (int k = 0; list != nullptr && k < list->size; ++k) {
    zv_parm_entry* p = static_cast<zv_parm_entry*>(list->elem[k]);
    if (label == p->label) out = p;
  }
  ruk_array_free(list);
  return out;
}

// Unlike free_entry this stops at the first match, and entries without a cell are skipped.
zv_parm_entry* free_entry_of_type(const zv_model* model, int type) {
  ruk_array* list = zv_parm_free_list(model->Pt);
  zv_parm_entry* out = nullptr;
  for (int k = 0; list != nullptr && k < list->size && out == nullptr; ++k) {
    zv_parm_entry* p = static_cast<zv_parm_entry*>(list->elem[k]);
    if (p->cell != nullptr && p->cell->matrix->type == type) out = p;
  }
  ruk_array_free(list);
  return out;
}

// The -2LL minimum with the matrix of the type fixed at value.
double refit_deviance(zt::ModelSpec model_desc, int type, const std::string& level, double value) {
  // Every matrix of that type at that level gets the value and a fixed_ label, so the refit
  // estimates everything else with the target pinned.
  for (zt::MatrixSpec& M : model_desc.matrices)
    if (M.type == type && M.child == level) {
      M.values = {value};
      M.labels = {"fixed_target"};
    }
  zt::FullModel model(estimated(model_desc));
  // NAN makes the caller's EXPECT_NEAR fail instead of dereferencing a null model.
  if (!model) return NAN;
  return model->optim->deviance;
}

struct Sample {
  double mean, var;  // var: the ML variance SS / n
  int n;
};

Sample sample_of(const zt::ModelSpec& model_desc) {
  const std::vector<double>& y = model_desc.levels[0].y;
  Sample s{0, 0, static_cast<int>(y.size())};
  for (double v : y) s.mean += v;
  s.mean /= s.n;
  // The second pass uses the finished mean, giving SS / n.
  for (double v : y) s.var += (v - s.mean) * (v - s.mean);
  s.var /= s.n;
  return s;
}

// Root of n ln(s / v) + n v / s - n = c on one side of v, by bisection.
double variance_bound(const Sample& s, bool upper) {
  // For total variance t = theta + 0.5, the first three terms are the rise in -2LL over its
  // minimum; they are 0 at t = var and grow on both sides, so f(var) = -kCut and each side has one
  // root.
  auto f = [&](double t) { return s.n * std::log(t / s.var) + s.n * s.var / t - s.n - kCut; };
  // The brackets [var/1000, var] and [var, 1000 var] assume each root lies within three decades of
  // var.
  double a = upper ? s.var : s.var * 1e-3;
  double b = upper ? s.var * 1e3 : s.var;
  for (int i = 0; i < 200; ++i) {
    const double m = 0.5 * (a + b);
    // If the midpoint has the sign of the outer end, the outer end moves in; otherwise the inner
    // end moves out. 200 halvings exhaust double precision.
    if ((f(m) > 0) == (f(upper ? b : a) > 0))
      (upper ? b : a) = m;
    else
      (upper ? a : b) = m;
  }
  return 0.5 * (a + b);
}

class OneLevel : public ::testing::Test {
 protected:
  // The model is estimated afresh for each test; an ASSERT failure in SetUp stops the test before
  // its body.
  void SetUp() override {
    spec_ = one_level_spec();
    model_.reset(estimated(spec_));
    ASSERT_TRUE(model_);
    ASSERT_NE(model_->optim, nullptr);
  }
  zt::ModelSpec spec_;
  zt::FullModel model_;
};

TEST_F(OneLevel, IntervalsOfMeanAndVarianceMatchTheirClosedForms) {
  const Sample s = sample_of(spec_);
  zt::ConsoleCapture out;
  ASSERT_EQ(zv_model_ci(model_.get()), model_.get());
  const zv_parm_entry* nu = free_entry(model_.get(), "nu_y");
  const zv_parm_entry* theta = free_entry(model_.get(), "theta_y");
  ASSERT_NE(nu, nullptr);
  ASSERT_NE(theta, nullptr);
  // For the mean, the profile rise n ln(1 + d²/var) = kCut gives d = sqrt(var)·sqrt(exp(kCut/n) −
  // 1); with n = 40 that is about 0.3175·sqrt(var).
  const double half = std::sqrt(s.var) * std::sqrt(std::exp(kCut / s.n) - 1);
  EXPECT_NEAR(*nu->lci, s.mean - half, 1e-4 * std::fabs(s.mean - half));
  EXPECT_NEAR(*nu->uci, s.mean + half, 1e-4 * std::fabs(s.mean + half));
  // Bisection bounds the total variance; subtracting the fixed 0.5 gives theta's bounds.
  const double lo = variance_bound(s, false) - 0.5;
  const double up = variance_bound(s, true) - 0.5;
  EXPECT_NEAR(*theta->lci, lo, 1e-4 * lo);
  EXPECT_NEAR(*theta->uci, up, 1e-4 * up);
  // the searches leave the estimates in the matrices and the workspace
  EXPECT_NEAR(*nu->cell->value, s.mean, 1e-6);
  // Exact equality: after the searches the cell holds the stored estimate itself.
  EXPECT_DOUBLE_EQ(*nu->cell->value, *nu->estimate);
  EXPECT_NEAR(*theta->cell->value, *theta->estimate, 1e-12);
  // The likelihood workspace must have been re-evaluated at the estimates, not left at the last
  // search point.
  EXPECT_NEAR(model_->likelihood->m2ll, model_->optim->deviance, 1e-9);
  const std::string& text = out.text();
  // rfind(..., 0) == 0 is a starts-with test.
  EXPECT_EQ(text.rfind(kDash + "\nEstimating model confidence intervals\n" + kDash + "\n\n", 0), 0u);
  EXPECT_NE(text.find("................Parameter 0: theta_y ......................................\n\n\n" + kDash +
                      "\nEstimating lower confidence interval for `theta_y`\n" + kDash + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("Parameter 1: nu_y"), std::string::npos);
  char line[128];
  // The %10.7f format must match the engine's print digit for digit.
  std::snprintf(line, sizeof line, "upper confidence interval for `nu_y` is %10.7f\n", *nu->uci);
  EXPECT_NE(text.find(line), std::string::npos);
  EXPECT_NE(text.find("********************0******************************\nModel converged normally\n"),
            std::string::npos);
  // The output must end with the summary heading directly followed by the END OUTPUT block.
  const std::string tail = kDash + "\nFinal summary of parameter estimates and confidence intervals\n" + kDash +
                           "\n" + kDash + "\n                             END OUTPUT\n" + kDash + "\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(OneLevel, RefitAtEachBoundRaisesTheDevianceByTheCut) {
  {
    zt::ConsoleCapture quiet;
    ASSERT_EQ(zv_model_ci(model_.get()), model_.get());
  }
  const double deviance = model_->optim->deviance;
  const zv_parm_entry* nu = free_entry(model_.get(), "nu_y");
  const zv_parm_entry* theta = free_entry(model_.get(), "theta_y");
  for (double bound : {*nu->lci, *nu->uci})
    EXPECT_NEAR(refit_deviance(spec_, zvxNU, "obs", bound) - deviance, kCut, 1e-3) << bound;
  for (double bound : {*theta->lci, *theta->uci})
    EXPECT_NEAR(refit_deviance(spec_, zvxTHETA, "obs", bound) - deviance, kCut, 1e-3) << bound;
}

// A built but unestimated model is refused with a null return, and the output holds only the
// heading and two lines.
TEST(CI, BeforeEstimationRefuses) {
  zt::FullModel model(zt::build_model(zt::with_companions(one_level_spec())));
  ASSERT_TRUE(model);
  zt::ConsoleCapture out;
  EXPECT_EQ(zv_model_ci(model.get()), nullptr);
  EXPECT_EQ(out.text(), kDash + "\nEstimating model confidence intervals\n" + kDash + "\n\n" +
                            "It appears that you are trying to compute CIs before estimating parameters\n"
                            "Please estimate model parameters using zevRun() before invoking zevCI()\n");
}

// The random-intercept fixture with its unit loading fixed, as the peer fits it.
zt::ModelSpec ri_spec() {
  zt::ModelSpec model_desc = zt::fixture_spec("ri");
  for (zt::MatrixSpec& M : model_desc.matrices)
    if (M.type == zvxLAMBDA) M.labels = {"fixed_one"};
  return model_desc;
}

// The random-intercept fixture against lme4's profile intervals.
std::map<std::string, std::pair<double, double>> lme4_profile() {
  const std::string here = __FILE__;
  // The fixture path comes from cutting __FILE__ at the tests directory; the CSV's header row is
  // skipped, and each later row reads name,lower,upper.
  std::ifstream in(here.substr(0, here.rfind("/tests/cpp/engine/")) + "/tests/fixtures/ri_profile.csv");
  std::map<std::string, std::pair<double, double>> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string name, lo, up;
    std::getline(ss, name, ',');
    std::getline(ss, lo, ',');
    std::getline(ss, up, ',');
    out[name] = {std::stod(lo), std::stod(up)};
  }
  return out;
}

TEST(CI, RandomInterceptMatchesProfileIntervals) {
  const auto expected = lme4_profile();
  // One row per entry of the types map below.
  ASSERT_EQ(expected.size(), 4u);
  zt::FullModel model(estimated(ri_spec()));
  ASSERT_TRUE(model);
  {
    zt::ConsoleCapture quiet;
    ASSERT_EQ(zv_model_ci(model.get()), model.get());
  }
  const std::map<std::string, int> types = {
      {"theta", zvxTHETA}, {"psi_cluster", zvxPSI}, {"nu", zvxNU}, {"kappa", zvxKAPPA}};
  for (const auto& [name, type] : types) {
    const zv_parm_entry* p = free_entry_of_type(model.get(), type);
    ASSERT_NE(p, nullptr) << name;
    const auto [lo, up] = expected.at(name);
    // the standard error as the profile interval's half-width over 1.96
    const double se = (up - lo) / 3.92;
    // The tolerance is the larger of a relative 1e-4 and a thousandth of se; for example lo = 0.02
    // with width 0.392 gives se = 0.1 and a tolerance of max(2e-6, 1e-4) = 1e-4.
    EXPECT_NEAR(*p->lci, lo, std::max(1e-4 * std::fabs(lo), 1e-3 * se)) << name;
    EXPECT_NEAR(*p->uci, up, std::max(1e-4 * std::fabs(up), 1e-3 * se)) << name;
  }
}

}  // namespace

namespace {

// The interval constraints' Jacobian rows against central differences of
// their values, at the start point of a lower search.
void check_jacobian(zv_model* model, zv_parm_entry* target) {
  zt::ConsoleCapture quiet;
  // Steps run in this order: reset, wire the target for a lower search (0), prepare, evaluate.
  // Both calls must return 0 before the workspace is read.
  zv_ci_reset_optim(model);
  zv_ci_wire_px(model, target, 0);
  ASSERT_EQ(zv_ci_prepare(model), 0);
  ASSERT_EQ(zv_ci_eval(model, 1, 1, 1, 1), 0);
  zv_optim* o = model->optim;
  const int M = o->M;
  const int N = o->N;
  // The objective is minus the last variable, so its gradient is -1 in the last column and 0
  // elsewhere.
  EXPECT_EQ(*o->F, -o->X[N - 1]);
  for (int i = 0; i < N; ++i) EXPECT_EQ(o->GRADF[i], i == N - 1 ? -1.0 : 0.0);
  // GRADG is copied before the differences re-evaluate the workspace; it is column-major, so row
  // r, column i sits at r + i·M.
  const std::vector<double> J(o->GRADG, o->GRADG + static_cast<std::size_t>(M) * N);
  auto values = [&](int i, double v, double* g) {
    const double keep = o->X[i];
    o->X[i] = v;
    // Only G's last two rows, the interval constraints, are compared; X is restored after each
    // probe.
    ASSERT_EQ(zv_ci_eval(model, 1, 1, 0, 0), 0);
    g[0] = o->G[M - 2];
    g[1] = o->G[M - 1];
    o->X[i] = keep;
  };
  for (int i = 0; i < N; ++i) {
    // The step scales with |X[i]| and is 1e-5 absolute below magnitude 1.
    const double h = 1e-5 * std::max(1.0, std::fabs(o->X[i]));
    double gp[2], gm[2];
    values(i, o->X[i] + h, gp);
    values(i, o->X[i] - h, gm);
    for (int r = 0; r < 2; ++r) {
      const double fd = (gp[r] - gm[r]) / (2 * h);
      EXPECT_NEAR(J[(M - 2 + r) + static_cast<std::size_t>(i) * M], fd, 1e-5 * std::max(1.0, std::fabs(fd)))
          << "row " << (M - 2 + r) << " column " << i;
    }
  }
}

TEST(CI, JacobianOfTheIntervalConstraintsMatchesDifferences) {
  zt::FullModel model(estimated(ri_spec()));
  ASSERT_TRUE(model);
  for (int type : {zvxPSI, zvxTHETA, zvxKAPPA}) {
    SCOPED_TRACE(type);
    check_jacobian(model.get(), free_entry_of_type(model.get(), type));
  }
}

}  // namespace

namespace {

// An optimizer that ends every run with status 1 at once.
void always_fails(const int*, const int*, const int*, const int*, const int*, const int*, const int*, double*,
                  double*, double*, double*, double*, double*, const double*, const double*, double*, double*,
                  const double*, const double*, const double*, const int*, const int*, const int*, const double*,
                  const int*, const int*, const int*, int* IFAIL, double*, const int*, int*, const int*, int*,
                  const int*, const int*, QPSLVE_PROC) {
  *IFAIL = 1;
}

// Swaps the global zv_optim_solver and restores it on scope exit, including when an ASSERT returns
// early.
struct SolverSwap {
  explicit SolverSwap(zv_sqp_proc p) : keep(zv_optim_solver) { zv_optim_solver = p; }
  ~SolverSwap() { zv_optim_solver = keep; }
  zv_sqp_proc keep;
};

TEST(CI, FourFailedRunsStoreTheSentinelsInEveryCellOfTheLabel) {
  zt::FullModel model(estimated(ri_spec()));
  ASSERT_TRUE(model);
  zv_parm_entry* kappa = free_entry_of_type(model.get(), zvxKAPPA);
  SolverSwap swap(always_fails);
  zt::ConsoleCapture out;
  // With every run failing, the search makes four numbered attempts (*1 to *4) before reporting
  // failure.
  ASSERT_EQ(zv_model_ci_one(model.get(), kappa), model.get());
  // The test expects these fixed values in lower and upper once every attempt has failed.
  EXPECT_EQ(*kappa->lci, -999999.99);
  EXPECT_EQ(*kappa->uci, -99999.99);
  const std::string& text = out.text();
  for (int k = 1; k <= 4; ++k)
    EXPECT_NE(text.find("Model failed to converge (1)\n *" + std::to_string(k) + "\n" + kDash + "\n"),
              std::string::npos);
  EXPECT_NE(text.find("Failed to estimate lower confidence interval for `" + std::string(kappa->label) + "` \n" +
                      kDash + "\n"),
            std::string::npos);
  // No fifth attempt is printed.
  EXPECT_EQ(text.find("*5"), std::string::npos);
}

TEST(CI, StartPointOfALoadingAndTheDistanceBounds) {
  zt::FullModel model(estimated(ri_spec()));
  ASSERT_TRUE(model);
  zv_parm_entry* kappa = free_entry_of_type(model.get(), zvxKAPPA);
  *kappa->estimate = 2.0;
  zt::ConsoleCapture out;
  zv_ci_wire_px(model.get(), kappa, 0);
  ASSERT_EQ(zv_ci_prepare(model.get()), 0);
  const zv_optim* o = model->optim;
  // With the estimate set to 2.0, a lower search starts at 1.98, both in the cell and in X.
  EXPECT_DOUBLE_EQ(*kappa->cell->value, 1.98);
  EXPECT_DOUBLE_EQ(o->X[kappa->xindex], 1.98);
  // The last variable, the distance, starts at double epsilon and is bounded by [0, 2.0 + 1e10].
  EXPECT_EQ(o->X[o->N - 1], 2.220446049250313e-16);
  EXPECT_EQ(o->XL[o->N - 1], 0.0);
  EXPECT_EQ(o->XU[o->N - 1], 2.0 + 1e10);
  // an estimate at its bound is not searched
  *kappa->estimate = *kappa->lbound;
  out.clear();
  zv_ci_wire_px(model.get(), kappa, 0);
  // An estimate at its lower bound makes prepare return 1 and print a single line.
  EXPECT_EQ(zv_ci_prepare(model.get()), 1);
  EXPECT_EQ(out.text(), "Parameter was estimated at the lower bound. CI was not estimated.\n");
}

TEST(CI, SignCheckWarnsForMirroredBoundsOnly) {
  zt::FullModel model(estimated(ri_spec()));
  ASSERT_TRUE(model);
  zv_parm_entry* kappa = free_entry_of_type(model.get(), zvxKAPPA);
  zt::ConsoleCapture out;
  *kappa->lci = -0.5;
  *kappa->uci = 0.5;
  // Mirrored bounds (-0.5, 0.5) return 1, print a warning and reset the lower bound to 0; (0.99,
  // 1.01) passes silently.
  EXPECT_EQ(zv_ci_sign_check(kappa), 1);
  EXPECT_EQ(*kappa->lci, 0.0);
  EXPECT_EQ(*kappa->uci, 0.5);
  EXPECT_EQ(out.text().rfind("Sign of `" + std::string(kappa->label) + "` is probably not identified.", 0), 0u);
  out.clear();
  *kappa->lci = 0.99;
  *kappa->uci = 1.01;
  EXPECT_EQ(zv_ci_sign_check(kappa), 0);
  EXPECT_EQ(out.text(), "");
  // variances are not checked
  zv_parm_entry* theta = free_entry_of_type(model.get(), zvxTHETA);
  *theta->lci = -0.5;
  *theta->uci = 0.5;
  // A variance returns 0 even with mirrored bounds.
  EXPECT_EQ(zv_ci_sign_check(theta), 0);
}

}  // namespace

namespace {

const std::string kNotConverged =
    "The model did not converge: the intervals are searched around the last point of the run.\n";

std::string ci_output(zv_model* model) {
  zt::ConsoleCapture out;
  // EXPECT rather than ASSERT, so the captured text is returned even when the call fails.
  EXPECT_EQ(zv_model_ci(model), model);
  return out.text();
}

// The search after a run that did not converge prints one line more, after its
// heading, and is otherwise the search after a converged run.
TEST(CI, AfterARunThatDidNotConvergeTheSearchSaysSoInOneLine) {
  const zt::ModelSpec model_desc = one_level_spec();
  zt::FullModel converged(estimated(model_desc));
  ASSERT_TRUE(converged);
  EXPECT_EQ(converged->optim->converged, 1);
  const std::string usual = ci_output(converged.get());
  EXPECT_EQ(usual.find("did not converge"), std::string::npos);

  zt::FullModel marked(estimated(model_desc));
  ASSERT_TRUE(marked);
  // Clearing the flag on an otherwise identical fit isolates the message: the output must be the
  // usual output with the one line inserted after the heading.
  marked->optim->converged = 0;
  const std::string heading = kDash + "\nEstimating model confidence intervals\n" + kDash + "\n\n";
  ASSERT_EQ(usual.rfind(heading, 0), 0u);
  EXPECT_EQ(ci_output(marked.get()), heading + kNotConverged + usual.substr(heading.size()));

  zt::FullModel failed;
  {
    // The failing solver is active only during estimation; the run still returns a model with
    // converged set to 0, and the search afterwards uses the restored solver.
    SolverSwap swap(always_fails);
    failed.reset(estimated(model_desc));
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->optim->converged, 0);
  const std::string text = ci_output(failed.get());
  EXPECT_EQ(text.rfind(heading + kNotConverged + "\n................Parameter 0: theta_y", 0), 0u);
  // The not-converged line appears only once, after the heading.
  EXPECT_EQ(text.find(kNotConverged, heading.size() + 1), std::string::npos);
}

}  // namespace
