// The -2 log-likelihood's set-up and value route against the dense reference
// and the committed maximum-likelihood fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/support.h"
#include "support/zv_build.h"
#include "support/zv_lme4_fixtures.h"
#include "support/zv_reference.h"
#include "ruk_all.h"
#include "zvAD.h"
#include "zvEdge.h"
#include "zvHsmx2.h"
#include "zvModel.h"

namespace {

// name labels each case in SCOPED_TRACE and in the failure messages.
struct Case {
  std::string name;
  zt::ModelSpec model_desc;
};

// The fixtures, the described test models, and those with missing values:
// NaN y and x, a cluster whose y are all NaN, a NaN definition variable.
// Within beta cells on or below the diagonal are fixed (here at 0).
zt::ModelSpec two_level() {
  zt::ModelSpec s = zt::two_level_spec();
  for (zt::MatrixSpec& M : s.matrices)
    if (M.type == zvxBETA) M.labels = {"fixed_b11", "fixed_b21", "b12", "fixed_b22"};
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const char* n : {"ri", "crossed", "three", "slope", "factor"}) out.push_back({n, zt::fixture_spec(n)});
  out.push_back({"two_level", two_level()});
  out.push_back({"crossed_spec", zt::crossed_spec()});
  out.push_back({"three_level", zt::three_level_spec()});
  // Each missing-value case starts from a fresh copy of its base description, so earlier NaNs do
  // not carry into the next case.
  zt::ModelSpec s = two_level();
  for (int i = 3; i < 6; ++i) s.levels[0].y[i] = NAN;  // school 20
  s.levels[0].y[7] = NAN;
  s.levels[0].x[10] = NAN;
  out.push_back({"two_level_missing", s});
  s = zt::three_level_spec();
  s.levels[0].y[2] = NAN;       // pupil 102, a
  s.levels[0].y[8 + 5] = NAN;   // pupil 105, b
  s.levels[0].x[4] = NAN;       // pupil 104 ses
  s.levels[1].y[1] = NAN;       // class 2
  s.levels[1].x[3] = NAN;       // class 4 size
  out.push_back({"three_level_missing", s});
  s = zt::three_level_spec();
  s.levels[2].x[1] = NAN;  // school 8 urban: a definition variable of gamma
  out.push_back({"three_level_nan_definition", s});
  return out;
}

TEST(ZvLikelihood, ValueRouteEqualsTheDenseReference) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    zt::ConsoleCapture out;
    zt::FullModel model(zt::build_full_model(c.model_desc));
    ASSERT_NE(model, nullptr);
    // The set-up returns the model itself on success and has already computed m2ll. That value is
    // checked before the value route runs.
    ASSERT_EQ(zv_model_likelihood_setup(model.get()), model.get()) << c.name;
    const zt::ReferenceFit ref = zt::reference_m2ll(c.model_desc);
    const zv_likelihood* L = model->likelihood;
    EXPECT_NEAR(L->m2ll, ref.m2ll, 1e-9 * std::fabs(ref.m2ll)) << c.name << " set-up";
    ASSERT_EQ(zv_model_deviance(model.get()), 0) << c.name;
    EXPECT_NEAR(L->m2ll, ref.m2ll, 1e-9 * std::fabs(ref.m2ll)) << c.name;
    EXPECT_EQ(zv_model_count_observations(model.get()), ref.N) << c.name;
    // Exact equality: N times ln(2π) must be formed the same way as in the reference.
    EXPECT_EQ(L->n_log_2pi, ref.N * 1.8378770664093456);
  }
}

zt::FullModel set_up(const zt::ModelSpec& model_desc) {
  zt::ConsoleCapture out;
  zt::FullModel model(zt::build_full_model(model_desc));
  // Null both when the build fails and when the set-up returns anything but the model.
  if (model == nullptr || zv_model_likelihood_setup(model.get()) != model.get()) return nullptr;
  return model;
}

TEST(ZvLikelihood, RandomInterceptAtTheFittedEstimatesGivesTheFittedDeviance) {
  const auto fit = zt::read_fixture_fit("ri");
  zt::FullModel model = set_up(zt::fixture_spec("ri"));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  EXPECT_NEAR(model->likelihood->m2ll, fit.at("deviance"), 1e-8 * fit.at("deviance"));
  EXPECT_EQ(zv_model_count_observations(model.get()), static_cast<int>(fit.at("nobs")));
}

// Current values (value block 0) of a model matrix.
double* values_of(zv_model* model, const zt::ModelSpec& model_desc, int type, const std::string& p,
                  const std::string& c) {
  zv_edge* ed = zv_edge_find(model, model_desc.level(p), model_desc.level(c));
  // Returns a pointer into the model itself, so writes through it change the model directly.
  return ed->matrices[type]->blocks->elem[0]->d;
}

void set_value(zt::ModelSpec* model_desc, int type, const std::string& p, const std::string& c, int k, double v) {
  for (zt::MatrixSpec& M : model_desc->matrices)
    if (M.type == type && M.parent == p && M.child == c) M.values[k] = v;
}

// Writes X2 into the random-intercept model (intercept, slope and both
// variances through their companions) and into a copy of its description.
zt::ModelSpec move_to_x2(zv_model* model, zt::ModelSpec model_desc, double shift) {
  // nu and kappa move in opposite directions by shift, and the Cholesky companions are scaled by 1
  // + shift and 1 - shift.
  values_of(model, model_desc, zvxNU, "obs", "obs")[0] += shift;
  values_of(model, model_desc, zvxKAPPA, "obs", "obs")[0] -= shift;
  double* lt = values_of(model, model_desc, zvxCHOL_THETA, "obs", "obs");
  double* lp = values_of(model, model_desc, zvxCHOL_PSI, "cluster", "cluster");
  lt[0] *= 1 + shift;
  lp[0] *= 1 - shift;
  // Iterates a copy because set_value writes into model_desc.matrices. Each write starts from that
  // matrix's own old value.
  for (const zt::MatrixSpec& M : std::vector<zt::MatrixSpec>(model_desc.matrices)) {
    if (M.type == zvxNU) set_value(&model_desc, zvxNU, "obs", "obs", 0, M.values[0] + shift);
    if (M.type == zvxKAPPA) set_value(&model_desc, zvxKAPPA, "obs", "obs", 0, M.values[0] - shift);
  }
  // The description holds variances and the model holds their 1x1 companions, so each variance is
  // the square of its new companion value.
  set_value(&model_desc, zvxTHETA, "obs", "obs", 0, lt[0] * lt[0]);
  set_value(&model_desc, zvxPSI, "cluster", "cluster", 0, lp[0] * lp[0]);
  // Evaluation carries the changed companions into the model before the deviance is taken.
  EXPECT_EQ(zv_model_evaluate(model), 0);
  return model_desc;
}

TEST(ZvLikelihood, EvaluationsLeaveNoStaleState) {
  const zt::ModelSpec model_desc = zt::fixture_spec("ri");
  zt::FullModel model = set_up(model_desc);
  ASSERT_NE(model, nullptr);
  double* cells[] = {values_of(model.get(), model_desc, zvxNU, "obs", "obs"),
                     values_of(model.get(), model_desc, zvxKAPPA, "obs", "obs"),
                     values_of(model.get(), model_desc, zvxCHOL_THETA, "obs", "obs"),
                     values_of(model.get(), model_desc, zvxCHOL_PSI, "cluster", "cluster")};
  std::vector<double> x1;
  for (double* c : cells) x1.push_back(*c);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  const double f1 = model->likelihood->m2ll;
  const zt::ModelSpec spec2 = move_to_x2(model.get(), model_desc, 0.125);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  const double f2 = model->likelihood->m2ll;
  const double ref2 = zt::reference_m2ll(spec2).m2ll;
  EXPECT_NEAR(f2, ref2, 1e-9 * std::fabs(ref2));
  // The move must change the -2LL by more than 1e-3, so the exact equality at the end is not
  // trivial.
  EXPECT_GT(std::fabs(f2 - f1), 1e-3);
  for (std::size_t k = 0; k < x1.size(); ++k) *cells[k] = x1[k];
  ASSERT_EQ(zv_model_evaluate(model.get()), 0);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  // Exact equality: after restoring x1 and re-evaluating, nothing left from the x2 evaluation may
  // change the result.
  EXPECT_EQ(model->likelihood->m2ll, f1);
}

TEST(ZvLikelihood, SetUpValueEqualsTheValueRoute) {
  for (const char* n : {"ri", "factor"}) {
    zt::FullModel model = set_up(zt::fixture_spec(n));
    ASSERT_NE(model, nullptr);
    // The m2ll straight from set-up must agree with a fresh value-route run.
    const double first = model->likelihood->m2ll;
    ASSERT_EQ(zv_model_deviance(model.get()), 0);
    EXPECT_NEAR(model->likelihood->m2ll, first, 1e-10 * std::fabs(first)) << n;
  }
}

// The description without the matrices of the given types.
zt::ModelSpec without(zt::ModelSpec s, std::vector<int> types) {
  std::vector<zt::MatrixSpec> kept;
  for (const zt::MatrixSpec& M : s.matrices)
    if (std::find(types.begin(), types.end(), M.type) == types.end()) kept.push_back(M);
  s.matrices = kept;
  return s;
}

const char* const kRespecify = "Please respecify the model and try again.\n";
const std::string kNu = "\nObserved variable intercepts (Nu) were not specified.\n";
const std::string kAlpha = "\nLatent variable means/intercepts (Alpha) were not specified.\n";
const std::string kKappa =
    "A Kappa matrix was specified.\n"
    "I will estimate the model, assuming that Kappa properly accounts for the mean-structure.\n";
const std::string kGamma =
    "A Gamma matrix was specified.\n"
    "I will estimate the model, assuming that Gamma properly accounts for the mean-structure.\n";

// The set-up's console output on a fully built model, and its result.
std::string setup_output(const zt::ModelSpec& model_desc, bool* accepted) {
  zt::FullModel model;
  {
    zt::ConsoleCapture quiet;
    model.reset(zt::build_full_model(model_desc));
  }
  // The build ran quietly; on failure it is rebuilt once, with output captured, only to show why
  // in the failure message.
  if (model == nullptr) {
    zt::StdoutCapture out;
    zt::ConsoleCapture con;
    zv_model_free(zt::build_full_model(model_desc));
    ADD_FAILURE() << "not built: " << out.take() << con.text();
    return "";
  }
  zt::ConsoleCapture out;
  zv_model* r = zv_model_likelihood_setup(model.get());
  *accepted = r == model.get();
  // Acceptance must agree with whether a likelihood record was attached.
  EXPECT_EQ(*accepted, model->likelihood != nullptr);
  if (*accepted) {
    // An accepted model must also evaluate.
    EXPECT_EQ(zv_model_deviance(model.get()), 0);
  }
  return out.text();
}

TEST(ZvLikelihood, MeanStructureWarningsOnceAtSetUp) {
  // The three-level model without nu and alpha is the base of two rows.
  const zt::ModelSpec three = without(zt::three_level_spec(), {zvxNU, zvxALPHA});
  struct Row {
    zt::ModelSpec model_desc;
    std::string text;
  } rows[] = {
      {without(zt::fixture_spec("ri"), {zvxNU}), kNu + kKappa + kAlpha + kKappa},
      {three, kNu + kKappa + kAlpha + kGamma},
      {without(three, {zvxKAPPA}),
       kNu + "A Gamma matrix was specified.\nI will estimate the model, assuming that Gamma properly accounts for "
             "the mean-structurevia latent variables.\n" +
           kAlpha + kGamma},
      {without(zt::fixture_spec("crossed"), {zvxNU}),
       kNu +
           "Neither Kappa nor Gamma matrices were specified.Unless observed means are all zero, there is a chance "
           "that the mean-structure was not properly specified. Misspecified mean-structure will likely lead to "
           "convergence problems.\n" +
           kAlpha +
           "Neither Kappa nor Gamma matrices were specified.Unless observed means are all zero, there is a chance "
           "that the model was not properly specified. Misspecified mean-structure will likely lead to "
           "convergence problems.\n\n"},
      {zt::fixture_spec("ri"), ""},
  };
  // Each row is the exact set-up output. One note is printed for missing nu and one for missing
  // alpha, each followed by a note on which of kappa and gamma the model has. The untouched ri
  // fixture prints nothing, and every row is still accepted.
  for (const Row& row : rows) {
    bool accepted = false;
    EXPECT_EQ(setup_output(row.model_desc, &accepted), row.text);
    EXPECT_TRUE(accepted);
  }
}

// The set-up's output on a built model from which the named per-type
// matrices are hidden (the build itself refuses such models).
std::string setup_output_hiding(const zt::ModelSpec& model_desc, std::vector<int> hidden, bool* accepted) {
  zt::FullModel model;
  {
    zt::ConsoleCapture quiet;
    zt::StdoutCapture quiet_too;
    model.reset(zt::build_full_model(model_desc));
  }
  EXPECT_NE(model, nullptr);
  if (model == nullptr) return "";
  std::vector<hsmx*> kept;
  // Hiding sets the type_hsmx entries to null. They are put back before returning, so the model
  // holds its own matrices again when it is freed.
  for (int t : hidden) {
    kept.push_back(model->type_hsmx[t]);
    model->type_hsmx[t] = nullptr;
  }
  zt::ConsoleCapture out;
  *accepted = zv_model_likelihood_setup(model.get()) == model.get();
  EXPECT_EQ(*accepted, model->likelihood != nullptr);
  for (std::size_t k = 0; k < hidden.size(); ++k) model->type_hsmx[hidden[k]] = kept[k];
  return out.text();
}

TEST(ZvLikelihood, RefusesModelsItCannotEvaluate) {
  zt::ModelSpec ri = zt::fixture_spec("ri");
  // A 1x1 alpha at the cluster level gives the first two rows latent means.
  ri.matrices.push_back({zvxALPHA, "cluster", "cluster", 1, 1, {0.5}, {}});
  struct Row {
    zt::ModelSpec model_desc;
    std::vector<int> hidden;
    std::string text;
  } rows[] = {
      {ri, {zvxLAMBDA},
       std::string("Latent variables were specified, but a factor-loading matrix is missing.\n") + kRespecify},
      {ri, {zvxLAMBDA, zvxPSI, zvxCHOL_PSI},
       std::string("Latent variable means are specified, but a factor-loading matrix is missing.\n") + kRespecify},
      {zt::three_level_spec(), {zvxLAMBDA, zvxPSI, zvxCHOL_PSI, zvxALPHA},
       std::string("Latent on observd regression was specified, but a factor-loading matrix is missing.\n") +
           kRespecify},
      {zt::fixture_spec("ri"), {zvxLAMBDA, zvxPSI, zvxCHOL_PSI, zvxETA},
       std::string("The model has no latent variables with a covariance matrix (Psi).\n") + kRespecify},
      {zt::fixture_spec("ri"), {zvxTHETA, zvxCHOL_THETA},
       std::string("The model has no observed variables with a covariance matrix (Theta).\n") + kRespecify},
  };
  // Each row must be refused, printing exactly its message followed by kRespecify.
  for (const Row& row : rows) {
    bool accepted = true;
    EXPECT_EQ(setup_output_hiding(row.model_desc, row.hidden, &accepted), row.text);
    EXPECT_FALSE(accepted);
  }
}

TEST(ZvLikelihood, ModelWithoutLatentVariablesIsRefused) {
  // Dropping lambda, psi, the top level and the parent links leaves one level with no latent
  // variables.
  zt::ModelSpec s = without(zt::fixture_spec("ri"), {zvxLAMBDA, zvxPSI});
  s.levels.pop_back();
  s.levels[0].parents.clear();
  s.levels[0].pids.clear();
  bool accepted = true;
  EXPECT_EQ(setup_output(s, &accepted),
            std::string("The model has no latent variables with a covariance matrix (Psi).\n") + kRespecify);
  EXPECT_FALSE(accepted);
}

TEST(ZvLikelihood, ModelWithoutObservedValuesIsRefused) {
  zt::ModelSpec s = zt::fixture_spec("ri");
  // Every y is NaN, so no unit has an observed value.
  std::fill(s.levels[0].y.begin(), s.levels[0].y.end(), NAN);
  bool accepted = true;
  EXPECT_EQ(setup_output(s, &accepted),
            std::string("The model has no observed values: every observed variable is missing for every unit.\n") +
                kRespecify);
  EXPECT_FALSE(accepted);
}

TEST(ZvLikelihood, FailedEvaluationsReturnTheirCodes) {
  const zt::ModelSpec model_desc = zt::fixture_spec("ri");
  zt::FullModel model = set_up(model_desc);
  ASSERT_NE(model, nullptr);
  // a factor without a logarithm of its determinant
  double* lt = model->type_hsmx[zvxCHOL_THETA]->h[0]->dd[0]->d;
  const double keep = lt[0];
  lt[0] = -1;
  EXPECT_EQ(zv_model_deviance(model.get()), 1001);
  lt[0] = keep;
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  // a NaN observation
  double* y = model->type_hsmx[zvxY]->h[0]->dd[1]->d;
  y[0] = NAN;
  EXPECT_EQ(zv_model_deviance(model.get()), 2084);
}

TEST(ZvLikelihood, SetUpReleasesEverythingWhenAnAllocationFails) {
  zt::FullModel model = set_up(zt::fixture_spec("slope"));
  ASSERT_NE(model, nullptr);
  // The existing likelihood is freed and the result stored back, so each attempt starts without
  // one.
  model->likelihood = zv_likelihood_free(model->likelihood);
  // Every run with an allocation failure must return NULL and leave no likelihood attached. More
  // than 20 runs must be tried, and the final run must leave a likelihood that evaluates.
  const int tried = zt::for_each_allocation_failure(
      [&] {
        zt::StdoutCapture quiet;
        return zv_model_likelihood_setup(model.get());
      },
      [&](zv_model* r) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(model->likelihood, nullptr);
      });
  EXPECT_GT(tried, 20);
  ASSERT_NE(model->likelihood, nullptr);
  EXPECT_EQ(zv_model_deviance(model.get()), 0);
}

TEST(ZvLikelihood, EvaluationFailsCleanlyWhenAnAllocationFails) {
  zt::FullModel model = set_up(zt::fixture_spec("factor"));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  // After all the failed runs, a normal evaluation must reproduce f exactly.
  const double f = model->likelihood->m2ll;
  const int tried = zt::for_each_allocation_failure(
      [&] {
        zt::StdoutCapture quiet;
        return zv_model_deviance(model.get());
      },
      [](int code) { EXPECT_NE(code, 0); });
  EXPECT_GT(tried, 3);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  EXPECT_EQ(model->likelihood->m2ll, f);
}

TEST(ZvLikelihood, BlockBuilders) {
  zt::HsmxPtr s(zv_hsmx_scalar_block(2.5));
  ASSERT_NE(s, nullptr);
  const matinfo_t flags = HSM_TRIANGULAR | UPPER | HSM_SYMMETRIC;
  // The three flags must be present on all three levels of the scalar block.
  EXPECT_EQ(s->matinfo & flags, flags);
  EXPECT_TRUE(IS_ELEMENT_TYPE_HBLOCK(s->matinfo));
  EXPECT_EQ(s->h[0]->matinfo & flags, flags);
  EXPECT_EQ(s->h[0]->dd[0]->matinfo & flags, flags);
  EXPECT_EQ(s->h[0]->dd[0]->d[0], 2.5);

  hsmx* m11 = zv_hsmx_scalar_block(4);
  hsmx* m12 = zv_hsmx_scalar_block(1);
  hsmx* m22 = zv_hsmx_scalar_block(3);
  zt::HsmxPtr E(zv_hsmx_block2x2(m11, m12, m22));
  ASSERT_NE(E, nullptr);
  // The three blocks become entries 0, 2 and 3 in column order. Entry 1 is a separate block
  // holding m12's value, and idx gives rows 0, 1, 0, 1 for the four entries.
  EXPECT_EQ(E->h[0], m11);
  EXPECT_EQ(E->h[2], m12);
  EXPECT_EQ(E->h[3], m22);
  EXPECT_EQ(E->h[1]->h[0]->dd[0]->d[0], 1);
  EXPECT_EQ(std::vector<int>(E->idx, E->idx + 4), (std::vector<int>{0, 1, 0, 1}));

  zt::HsmxPtr wide(ruk_hsmx_new(1, 2, 0, HBLOCK, 0, 0)), tall(ruk_hsmx_new(2, 1, 0, HBLOCK, 0, 0));
  zt::StdoutCapture out;
  // Mismatched sizes print the failed precondition and return NULL.
  EXPECT_EQ(zv_hsmx_block2x2(E->h[0], wide.get(), E->h[3]), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: m12->n == m22->n, file zvAD.cpp"), std::string::npos);
  zt::StdoutCapture out2;
  EXPECT_EQ(zv_hsmx_block2x2(tall.get(), E->h[2], E->h[3]), nullptr);
  EXPECT_NE(out2.take().find("Precondition failed: m11->m == m12->m"), std::string::npos);
  zv_likelihood_empty_1();
  zv_likelihood_empty_2();
}

}  // namespace
