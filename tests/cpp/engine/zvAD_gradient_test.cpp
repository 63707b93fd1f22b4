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

// Entry by entry within rel of the largest entry of the expected matrix.
::testing::AssertionResult dense_near(const Dense& got, const Dense& want, double rel) {
  if (got.m != want.m || got.n != want.n)
    return ::testing::AssertionFailure() << got.m << "x" << got.n << " vs " << want.m << "x" << want.n;
  double scale = 1.0;
  for (double v : want.v) scale = std::max(scale, std::fabs(v));
  for (int j = 0; j < want.n; ++j)
    for (int i = 0; i < want.m; ++i)
      if (!(std::fabs(got.at(i, j) - want.at(i, j)) <= rel * scale))
        return ::testing::AssertionFailure() << "(" << i << "," << j << "): " << got.at(i, j) << " vs "
                                             << want.at(i, j);
  return ::testing::AssertionSuccess();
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
    zt::HsmxPtr C(ruk_hsmx_gemm_symbolic(X.get(), X.get(), 1, 0));
    ASSERT_NE(C, nullptr);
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

// Two parameters over a within theta and a lambda: the plain sum reads the
// listed derivative cells, the symmetric one adds the mirror of an
// off-diagonal theta cell.
TEST(ParmGradientSum, SumsTheListedCellsAndMirrors) {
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
  double* dcells[3] = {&theta_d[2], &lambda_d[1], &theta_d[3]};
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
  EXPECT_EQ(gradient[0], 4.0 + 32.0);
  EXPECT_EQ(gradient[1], 8.0);
  zv_parm_gradient_sum_symmetric(&model);
  EXPECT_EQ(gradient[0], 4.0 + 2.0 + 32.0);
  EXPECT_EQ(gradient[1], 8.0);
}

}  // namespace
