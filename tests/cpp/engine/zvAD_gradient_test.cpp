// The analytic gradient of the -2 log-likelihood against independent oracles:
// the dense multivariate-normal -2LL, the closed-form derivative of every
// model-wide matrix summed into each matrix, and central differences of the
// value route over the free cells; with NaN data, the flag-0 evaluation, a
// NaN -2LL, and the solve-then-crossproduct helper.
#include <cmath>
#include <limits>
#include <memory>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruk_all.h"
#include "support/finite_difference.h"
#include "support/hsmx_linalg_support.h"
#include "support/hsmx_support.h"
#include "support/hsmx_triangular.h"
#include "support/support.h"
#include "support/zv_build.h"
#include "support/zv_reference_grad.h"
#include "zvAD.h"
#include "zvLabel.h"
#include "zvMatrix.h"
#include "zvModel.h"

namespace {

using zt::Dense;
using zt::GradientFixture;

// Within-level beta is regressed upwards only, and a within companion is
// upper triangular: the cells on the other side are fixed.
void fix_lower_cells(zv_model* model) {
  const zv_edges* E = model->edges;
  // Every edge slot is visited; empty slots are null and skipped.
  for (int e = 0; e < E->nnz; ++e) {
    zv_edge* ed = E->items[e];
    if (ed == nullptr) continue;
    for (int t : {zvxBETA, zvxCHOL_THETA, zvxCHOL_PSI}) {
      zv_matrix* X = ed->matrices[t];
      // Only matrices whose pnum equals cnum are changed; all others keep their pattern.
      if (X == nullptr || X->pnum != X->cnum) continue;
      int any = 0;
      for (int b = 0; b < X->n; ++b)
        for (int a = 0; a < X->m; ++a) {
          int& cell = X->pattern->vals[a + b * X->m];
          // Cells are stored column by column at a + b*m. Cells below the diagonal (a > b) are
          // fixed, and for beta the diagonal too. In a 2x2 beta only cell (0,1), at index 2, stays
          // free.
          if (a > b || (t == zvxBETA && a == b)) cell = 0;
          any = any || cell != 0;
        }
      // has_free is recomputed so that a matrix left with no free cell says so. The derivative
      // test reads this flag to skip such matrices.
      X->has_free = any;
    }
  }
}

using ModelPtr = zt::FullModel;

// The whole build, then the likelihood set-up. NULL when a step fails.
ModelPtr build(const zt::ModelSpec& desc) {
  // Both the engine console and the library's stdout are captured so the build prints nothing.
  zt::ConsoleCapture quiet;
  zt::StdoutCapture quiet_library;
  ModelPtr model(zt::build_full_model(desc));
  if (model == nullptr) return model;
  fix_lower_cells(model.get());
  // The cells are fixed before the likelihood set-up, so the set-up sees the final pattern.
  if (zv_model_likelihood_setup(model.get()) == nullptr) model.reset();
  return model;
}

// Relative tolerance with a floor of 1 on |b|. For b = 0.001 the allowed gap is rel itself; for b
// = 1000 it is 1000 * rel.
bool near_rel(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b)); }

Dense from_dns(const dns* A) {
  Dense D(A->m, A->n);
  for (int k = 0; k < A->m * A->n; ++k) D.v[k] = A->d[k];
  return D;
}

// Entry by entry within rel of the largest entry of the expected matrix.
::testing::AssertionResult dense_near(const Dense& got, const Dense& want, double rel) {
  if (got.m != want.m || got.n != want.n)
    return ::testing::AssertionFailure() << got.m << "x" << got.n << " vs " << want.m << "x" << want.n;
  // scale starts at 1, so an all-zero expected matrix still gets an absolute tolerance of rel.
  double scale = 1.0;
  for (double v : want.v) scale = std::max(scale, std::fabs(v));
  for (int j = 0; j < want.n; ++j)
    for (int i = 0; i < want.m; ++i)
      if (!(std::fabs(got.at(i, j) - want.at(i, j)) <= rel * scale))
        return ::testing::AssertionFailure() << "(" << i << "," << j << "): " << got.at(i, j) << " vs "
                                             << want.at(i, j);
  return ::testing::AssertionSuccess();
}

zv_matrix* find_matrix(zv_model* model, const zt::ModelSpec& desc, const zt::MatrixSpec& S) {
  const int p = desc.level(S.parent), c = desc.level(S.child);
  const zv_edges* E = model->edges;
  // The edges are stored by parent row: the scan runs over the parent's range in rowptr, looking
  // for the child in colind. The matrix it returns may itself be null.
  for (int e = E->rowptr[p]; e < E->rowptr[p + 1]; ++e)
    if (E->colind[e] == c && E->items[e] != nullptr) return E->items[e]->matrices[S.type];
  return nullptr;
}

class Gradient : public ::testing::TestWithParam<GradientFixture> {};

TEST_P(Gradient, MatchesTheDenseLikelihoodAndTheValueRoute) {
  const GradientFixture& f = GetParam();
  ModelPtr model = build(f.desc);
  ASSERT_NE(model, nullptr);
  const zt::ReferenceGradient ref = zt::reference_gradient(f.desc);
  // Flag 1 asks for derivatives. The -2LL of this route is compared with the dense reference and
  // then with the value route.
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  const double gradient_route = model->likelihood->m2ll;
  EXPECT_TRUE(near_rel(gradient_route, ref.m2ll, 1e-9)) << gradient_route << " vs dense " << ref.m2ll;
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  const double value_route = model->likelihood->m2ll;
  EXPECT_TRUE(near_rel(gradient_route, value_route, 1e-10)) << gradient_route << " vs value " << value_route;
  EXPECT_EQ(zv_model_count_observations(model.get()), ref.N);
}

TEST_P(Gradient, EveryMatrixDerivativeIsItsClosedForm) {
  const GradientFixture& f = GetParam();
  ModelPtr model = build(f.desc);
  ASSERT_NE(model, nullptr);
  const zt::ReferenceGradient ref = zt::reference_gradient(f.desc);
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  for (const zt::MatrixSpec& S : f.desc.matrices) {
    // Cholesky companions are skipped.
    if (zv_type_is_cholesky(S.type)) continue;
    zv_matrix* X = find_matrix(model.get(), f.desc, S);
    ASSERT_NE(X, nullptr);
    // Covariance matrices are always compared; other matrices only when they have a free cell.
    if (!zv_type_is_covariance(S.type) && !X->has_free) continue;
    const zt::MatrixGradient want = zt::reference_matrix_gradient(f.desc, ref, S);
    EXPECT_TRUE(dense_near(from_dns(X->D_), want.D, 1e-8)) << X->name;
    // Dt is checked only when the reference gives a transposed derivative with rows.
    if (want.Dt.m > 0) {
      ASSERT_NE(X->Dt, nullptr) << X->name;
      EXPECT_TRUE(dense_near(from_dns(X->Dt), want.Dt, 1e-8)) << X->name << " transposed";
    }
  }
}

TEST_P(Gradient, FreeCellsMatchCentralDifferencesOfTheValueRoute) {
  const GradientFixture& f = GetParam();
  ModelPtr model = build(f.desc);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  const std::vector<zt::FreeCell> cells = zt::free_cells(model.get());
  ASSERT_FALSE(cells.empty());
  std::vector<double> analytic;
  // The analytic derivatives are recorded before differencing, which reruns the value route many
  // times.
  for (const zt::FreeCell& c : cells) analytic.push_back(c.X->D_->d[c.cell]);
  zv_model* m = model.get();
  const std::vector<double> numeric = zt::central_differences_over(m, cells, [m] {
    const int code = zv_model_deviance(m);
    // A failed evaluation yields NaN, so its comparison fails instead of reusing a stale m2ll.
    return code == 0 ? m->likelihood->m2ll : std::numeric_limits<double>::quiet_NaN();
  }, 1e-4);
  for (std::size_t k = 0; k < cells.size(); ++k)
    EXPECT_NEAR(analytic[k], numeric[k], 1e-5 * std::max(1.0, std::fabs(numeric[k]))) << cells[k].name();
}

TEST_P(Gradient, WithoutTheFlagNoDerivativeIsTouched) {
  const GradientFixture& f = GetParam();
  ModelPtr model = build(f.desc);
  ASSERT_NE(model, nullptr);
  std::vector<dns*> all;
  const zv_edges* E = model->edges;
  for (int e = 0; e < E->nnz; ++e)
    for (int t = 0; E->items[e] != nullptr && t < ZV_NTYPES; ++t) {
      zv_matrix* X = E->items[e]->matrices[t];
      if (X == nullptr) continue;
      if (X->D_ != nullptr) all.push_back(X->D_);
      if (X->Dt != nullptr) all.push_back(X->Dt);
    }
  // Every derivative cell is set to the sentinel 7.25. After the flag-0 run each must still hold
  // it, while the -2LL must still match the reference.
  for (dns* D : all)
    for (int k = 0; k < D->m * D->n; ++k) D->d[k] = 7.25;
  const zt::ReferenceGradient ref = zt::reference_gradient(f.desc);
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 0), 0);
  EXPECT_TRUE(near_rel(model->likelihood->m2ll, ref.m2ll, 1e-9));
  for (dns* D : all)
    for (int k = 0; k < D->m * D->n; ++k) ASSERT_EQ(D->d[k], 7.25);
}

TEST_P(Gradient, RepeatedEvaluationsGiveTheSameValues) {
  const GradientFixture& f = GetParam();
  ModelPtr model = build(f.desc);
  ASSERT_NE(model, nullptr);
  const std::vector<zt::FreeCell> cells = zt::free_cells(model.get());
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  const double first = model->likelihood->m2ll;
  std::vector<double> g1;
  for (const zt::FreeCell& c : cells) g1.push_back(c.X->D_->d[c.cell]);
  // another point in between
  double* v = &cells[0].X->blocks->elem[0]->d[cells[0].cell];
  const double x0 = *v;
  *v = x0 * 1.1 + 0.05;
  ASSERT_EQ(zt::refresh_values(model.get()), 0);
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  *v = x0;
  ASSERT_EQ(zt::refresh_values(model.get()), 0);
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  // After returning to x0, the -2LL and the gradient must match the first run to 1e-13 and 1e-11.
  // Nothing from the intermediate point may carry over.
  EXPECT_TRUE(near_rel(model->likelihood->m2ll, first, 1e-13));
  for (std::size_t k = 0; k < cells.size(); ++k)
    EXPECT_TRUE(near_rel(cells[k].X->D_->d[cells[k].cell], g1[k], 1e-11)) << cells[k].name();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Gradient, ::testing::ValuesIn(zt::gradient_fixtures()),
                         [](const ::testing::TestParamInfo<GradientFixture>& info) { return info.param.name; });

// The first stored observed value of the model-wide y matrix.
double* first_y_value(zv_model* model) {
  // Walks both levels of the model-wide y matrix and returns the first dense block with rows.
  hsmx* Y = model->type_hsmx[zvxY];
  for (int k = 0; k < Y->nnz; ++k) {
    hsmx* U = Y->h[k];
    for (int l = 0; U != nullptr && l < U->nnz; ++l)
      if (U->dd[l] != nullptr && U->dd[l]->m > 0) return U->dd[l]->d;
  }
  return nullptr;
}

TEST(GradientFailure, NotANumberIsAFailedEvaluation) {
  ModelPtr model = build(zt::gradient_fixtures()[2].desc);
  ASSERT_NE(model, nullptr);
  double* y = first_y_value(model.get());
  ASSERT_NE(y, nullptr);
  const double y0 = *y;
  *y = std::numeric_limits<double>::quiet_NaN();
  {
    zt::StdoutCapture quiet;
    // Both flag values must report failure on a NaN y. After restoring y, the gradient run must
    // succeed with a finite -2LL.
    EXPECT_NE(zv_model_deviance_gradient(model.get(), 1), 0);
    EXPECT_NE(zv_model_deviance_gradient(model.get(), 0), 0);
  }
  *y = y0;
  EXPECT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  EXPECT_FALSE(std::isnan(model->likelihood->m2ll));
}

TEST(GradientFailure, AThetaInverseThatCannotBeMadeIsCode1008) {
  ModelPtr model = build(zt::gradient_fixtures()[0].desc);
  ASSERT_NE(model, nullptr);
  hsmx* theta = model->type_hsmx[zvxTHETA];
  const matinfo_t saved = theta->matinfo;
  // Clearing the diagonal and banded flags on theta's matinfo must give code 1008. Restoring the
  // saved flags must give success again.
  theta->matinfo &= ~(HSM_DIAGONAL | HSM_BANDED);
  EXPECT_EQ(zv_model_deviance_gradient(model.get(), 1), 1008);
  theta->matinfo = saved;
  EXPECT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
}

// X := G^-1 B into X's pattern, then C := X'X or C += X'X.
TEST(SolveCrossprod, SolvesThenFormsTheCrossProduct) {
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937 rng(seed);
    zt::RandomSpec desc;
    desc.depth = 2;
    desc.leaf = BLOCK;
    desc.min_elems = 1;
    desc.max_elems = 4;
    desc.density = 0.4;
    desc.square = true;
    desc.full_diagonal = true;
    const zt::RandomHsmx A = zt::random_hsmx(rng, desc);
    zt::HsmxPtr G = zt::triangular_of(A.A.get(), seed % 2 == 0);
    zt::RandomSpec bspec = desc;
    bspec.square = false;
    bspec.max_elems = 3;
    const std::vector<zt::Dims> cols = zt::random_extents(rng, bspec);
    zt::RandomHsmx B = zt::random_hsmx_for(rng, bspec, A.rows, cols);
    zt::HsmxPtr X(ruk_hsmx_trtrs(G.get(), B.A.get()));
    ASSERT_NE(X, nullptr);
    // C is built symbolically with X's pattern first, so the helper only fills in its values.
    zt::HsmxPtr C(ruk_hsmx_gemm_symbolic(X.get(), X.get(), 1, 0));
    ASSERT_NE(C, nullptr);
    // A last argument of 1 overwrites C; 0 adds onto it. That is why the second call must give
    // twice the expected product.
    ASSERT_EQ(zv_hsmx_solve_crossprod(G.get(), B.A.get(), X.get(), C.get(), 1), 0);
    const Dense Xd = zt::dense_times(zt::dense_inverse(zt::to_dense(G.get(), A.rows, A.rows)), B.dense());
    const Dense want = zt::dense_times(zt::dense_transpose(Xd), Xd);
    EXPECT_TRUE(dense_near(zt::to_dense(C.get(), cols, cols), want, 1e-10)) << "seed " << seed;
    ASSERT_EQ(zv_hsmx_solve_crossprod(G.get(), B.A.get(), X.get(), C.get(), 0), 0);
    EXPECT_TRUE(dense_near(zt::to_dense(C.get(), cols, cols), zt::dense_scaled(want, 2.0), 1e-10)) << "seed " << seed;
  }
}

}  // namespace

namespace {

// Run under valgrind by tools/test.sh: value and gradient of a model with
// 2,000 units, both routes agreeing.
TEST(GradientLarge, TwoThousandUnitsEvaluate) {
  ModelPtr model = build(zt::large_spec(2000, 200));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_model_deviance(model.get()), 0);
  const double value_route = model->likelihood->m2ll;
  ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
  EXPECT_TRUE(near_rel(model->likelihood->m2ll, value_route, 1e-10));
  EXPECT_TRUE(std::isfinite(value_route));
}

// Allocations through the library's allocator while f runs.
template <class F>
long allocations_of(F f) {
  // Sets the countdown to 2^40, far above any run's allocations. The amount it falls is the number
  // of allocations made, and it is then reset to 0.
  constexpr long kMany = 1L << 40;
  ruk_alloc_fail_countdown = kMany;
  f();
  const long made = kMany - ruk_alloc_fail_countdown;
  ruk_alloc_fail_countdown = 0;
  return made;
}

// Once the first evaluations have made the workspace, later evaluations make
// only the few records of the level structure: as many allocations for 2,000
// units as for 200, whatever they evaluate.
TEST(RepeatedEvaluations, AllocateNothingThatGrowsWithTheModel) {
  long value[2], gradient[2];
  for (int k = 0; k < 2; ++k) {
    ModelPtr model = build(zt::large_spec(k == 0 ? 200 : 2000, k == 0 ? 20 : 200));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(zv_model_deviance(model.get()), 0);
    // Both routes run once before counting, so the workspace made by the first evaluations is not
    // counted.
    ASSERT_EQ(zv_model_deviance_gradient(model.get(), 1), 0);
    value[k] = allocations_of([&] { EXPECT_EQ(zv_model_deviance(model.get()), 0); });
    gradient[k] = allocations_of([&] { EXPECT_EQ(zv_model_deviance_gradient(model.get(), 1), 0); });
  }
  // Equal counts at 200 and 2,000 units show that no allocation in a repeated evaluation grows
  // with the units.
  EXPECT_EQ(value[0], value[1]);
  EXPECT_EQ(gradient[0], gradient[1]);
}

}  // namespace

namespace {

// Two parameters over a within theta and a lambda: the plain sum reads the
// listed derivative cells, the symmetric one adds the mirror of an
// off-diagonal theta cell.
TEST(ParmGradientSum, SumsTheListedCellsAndMirrors) {
  // theta is 2x2 stored by column, so cell 2 is (0,1) and cell 3 is (1,1); lambda is 2x1.
  double theta_d[4] = {1.0, 2.0, 4.0, 8.0};
  double lambda_d[2] = {16.0, 32.0};
  dns Dtheta{0, 2, 2, theta_d};
  dns Dlambda{0, 2, 1, lambda_d};
  zv_matrix theta{};
  theta.m = theta.n = 2;
  theta.type = zvxTHETA;
  theta.D_ = &Dtheta;
  zv_matrix lambda{};
  lambda.m = 2;
  lambda.n = 1;
  lambda.type = zvxLAMBDA;
  lambda.D_ = &Dlambda;

  // start splits the entries by label. Label 0 owns entries 0 and 1 (theta cell 2, lambda cell 1);
  // label 1 owns entry 2 (theta cell 3).
  int start[3] = {0, 2, 3};
  zv_matrix* matrices[3] = {&theta, &lambda, &theta};
  int cell_index[3] = {2, 1, 3};
  zv_label_table table{};
  table.is_free = 1;
  table.count = 2;
  table.start = start;
  table.matrices = matrices;
  table.cell_index = cell_index;

  int label_index[2] = {0, 1};
  int offsets[3] = {0, 2, 3};
  // dcells point straight at those same derivative cells.
  double* dcells[3] = {&theta_d[2], &lambda_d[1], &theta_d[3]};
  // The starting values of -1 show that the sums overwrite the gradient rather than adding to it.
  double gradient[2] = {-1.0, -1.0};
  zv_parm_vector v{};
  v.n = 2;
  v.label_index = label_index;
  v.offsets = offsets;
  v.dcells = dcells;
  v.gradient = gradient;

  zv_model model{};
  model.parm_vector = &v;
  model.free_labels = &table;
  zv_parm_gradient_sum(&model);
  // Plain sum: 4 + 32 from theta cell 2 and lambda cell 1, then 8 from theta cell 3.
  EXPECT_EQ(gradient[0], 4.0 + 32.0);
  EXPECT_EQ(gradient[1], 8.0);
  zv_parm_gradient_sum_symmetric(&model);
  // Theta cell 2 is off the diagonal, so its mirror (1,0), holding 2.0, is added. Cell 3 is on the
  // diagonal and lambda is not theta, so neither gets a mirror.
  EXPECT_EQ(gradient[0], 4.0 + 2.0 + 32.0);
  EXPECT_EQ(gradient[1], 8.0);
}

}  // namespace
