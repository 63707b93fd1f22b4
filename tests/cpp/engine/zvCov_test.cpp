// Covariance stores and Cholesky companions: factor of the start values,
// Sigma = L'L, unit-level factors, the companion derivative and the refusal of
// covariance patterns whose factor would need blocks the pattern lacks.
#include <gtest/gtest.h>

#if __has_include("zvHsmx.h") && __has_include("ruk_hsmx_chol.h")

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ruk_all.h"
#include "support/dense_support.h"
#include "support/hsmx_linalg_support.h"
#include "support/support.h"
#include "support/zv_reference.h"
#include "zvCov.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMatrix.h"
#include "zvModel.h"

namespace zt {
namespace {

// Deleter that lets unique_ptr release a model through zv_model_free, so a test that stops on a
// failed ASSERT still frees its model.
struct ModelFree {
  void operator()(zv_model* m) const { zv_model_free(m); }
};
using ModelPtr = std::unique_ptr<zv_model, ModelFree>;

// Pupils in classes: two observed variables per pupil, one per class, two
// latent variables per class; companions start where the adding step puts them.
ModelSpec cov_spec(bool across, bool with_psi = true) {
  // Each pupil has two observed variables, so the pupil data hold twelve values: six pupils times
  // two. The class level has one observed variable for three classes. The parent ids put two
  // pupils in each of classes 10, 20 and 30.
  ModelSpec s;
  LevelSpec pupil{"pupil", {1, 2, 3, 4, 5, 6}, {"class"}, {10, 10, 20, 20, 30, 30}, {"a", "b"}, {}, {}, {}, {}};
  pupil.y = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  LevelSpec cls{"class", {10, 20, 30}, {}, {}, {"c"}, {1, 2, 3}, {}, {}, {}};
  if (with_psi) cls.etanames = {"g", "h"};
  s.levels = {pupil, cls};
  // Values are column-major. The pupil theta {2, 0.5, 0.5, 1.5} is symmetric. Each companion holds
  // small upper-triangular start values: the 2 x 2 one has (0,0)=0.01, (0,1)=0.02, (1,1)=0.01 and
  // a zero below the diagonal. zv_cov_chol_build later overwrites these with the factor of the
  // covariances.
  s.matrices = {
      {zvxTHETA, "pupil", "pupil", 2, 2, {2, 0.5, 0.5, 1.5}, {}},
      {zvxCHOL_THETA, "pupil", "pupil", 2, 2, {0.01, 0, 0.02, 0.01}, {}},
      {zvxTHETA, "class", "class", 1, 1, {3}, {}},
      {zvxCHOL_THETA, "class", "class", 1, 1, {0.01}, {}},
  };
  // The 2 x 1 class-to-pupil covariance is what turns the theta store from block-diagonal into
  // banded, which CompanionsFactorTheStartValues checks through HSM_BANDED.
  if (across) {
    s.matrices.push_back({zvxTHETA, "class", "pupil", 2, 1, {0.3, 0.2}, {}});
    s.matrices.push_back({zvxCHOL_THETA, "class", "pupil", 2, 1, {0.02, 0.02}, {}});
  }
  // Without psi the class level has no latent variables, so the psi slots of the stores stay
  // empty, as ModelWithoutPsiFillsThetaSlotsOnly expects.
  if (with_psi) {
    s.matrices.push_back({zvxPSI, "class", "class", 2, 2, {1, 0.3, 0.3, 2}, {}});
    s.matrices.push_back({zvxCHOL_PSI, "class", "class", 2, 2, {0.01, 0, 0.02, 0.01}, {}});
  }
  return s;
}

// Folds a failed layout into a null result and frees the half-built model, so callers only have to
// assert on null.
ModelPtr laid_out(const ModelSpec& desc) {
  zv_model* m = build_model(desc);
  if (m != nullptr && build_layout(m) == nullptr) {
    zv_model_free(m);
    m = nullptr;
  }
  return ModelPtr(m);
}

// Level extents of a store: one leaf per level of the kind, of its variable count.
std::vector<Dims> store_extents(const ModelSpec& desc, int type) {
  std::vector<Dims> rows, cols, out;
  type_extents(desc, type, &rows, &cols);
  for (const Dims& d : rows) {
    Dims leaf;
    leaf.size = d.sub.empty() ? 0 : d.sub[0].size;
    out.push_back(leaf);
  }
  return out;
}

// The symmetric matrix a matrix stored by its upper triangle stands for.
Dense mirror_upper(const Dense& U) {
  // Copies each upper cell (j,i) into the lower cell (i,j) and ignores whatever the lower triangle
  // held. Example: (0,1)=0.5 with (1,0)=0 gives (1,0)=0.5.
  Dense S = U;
  for (int j = 0; j < S.n; ++j)
    for (int i = j + 1; i < S.m; ++i) S.at(i, j) = S.at(j, i);
  return S;
}

::testing::AssertionResult near(const Dense& A, const Dense& B, double tol) {
  // Shapes must match first. The tolerance is relative to |B| when |B| > 1 and absolute otherwise:
  // with tol 1e-12 and B = 1000, a difference up to 1e-9 passes. The failure message names only
  // the first cell that differs.
  if (A.m != B.m || A.n != B.n)
    return ::testing::AssertionFailure() << A.m << "x" << A.n << " vs " << B.m << "x" << B.n;
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < A.m; ++i)
      if (std::fabs(A.at(i, j) - B.at(i, j)) > tol * std::max(1.0, std::fabs(B.at(i, j))))
        return ::testing::AssertionFailure() << "(" << i << ", " << j << "): " << A.at(i, j) << " vs " << B.at(i, j);
  return ::testing::AssertionSuccess();
}

// Only the cells where the pattern P (dense, nonzero = stored) holds an element.
Dense masked(const Dense& A, const Dense& P) {
  // Assumes A and P have the same shape and layout, so index k names the same cell in both.
  Dense R(A.m, A.n);
  for (std::size_t k = 0; k < A.v.size(); ++k) R.v[k] = P.v[k] != 0 ? A.v[k] : 0.0;
  return R;
}

// Dense 0/1 picture of a store's block pattern.
Dense block_pattern(hsmx* A, const std::vector<Dims>& ext) {
  // Writes 1 into every stored cell, densifies, then writes the saved values back. A stored cell
  // whose value is 0 therefore still shows as 1, and the store is left unchanged.
  std::vector<double> saved;
  std::vector<double*> cells = stored_values(A);
  for (double* c : cells) saved.push_back(*c), *c = 1.0;
  Dense P = to_dense(A, ext, ext);
  for (std::size_t k = 0; k < cells.size(); ++k) *cells[k] = saved[k];
  return P;
}

// The parameter is the `across` flag of cov_spec: false gives block-diagonal theta, true adds the
// class-to-pupil block.
class CovBuild : public ::testing::TestWithParam<bool> {};

TEST_P(CovBuild, CompanionsFactorTheStartValues) {
  const ModelSpec desc = cov_spec(GetParam());
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  // A successful build returns the model it was given; a null result means refusal or failure.
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  // Slot 0 and slot 1 are the two covariance kinds given by zv_covariance_type_at. store[slot] is
  // the covariance, store[slot + 2] is its companion factor, and C_[slot] is the matching
  // derivative store.
  for (int slot = 0; slot < 2; ++slot) {
    const int t = zv_covariance_type_at(slot);
    const std::vector<Dims> ext = store_extents(desc, t);
    hsmx* S = model->store[slot];
    hsmx* U = model->store[slot + 2];
    const Dense Sigma = mirror_upper(to_dense(S, ext, ext));
    const Dense Ud = to_dense(U, ext, ext);
    // With a positive diagonal the upper Cholesky factor is unique, so U must both reproduce Sigma
    // and equal the dense factor.
    EXPECT_TRUE(near(dense_product(dense_transpose(Ud), Ud), Sigma, 1e-12));
    EXPECT_TRUE(near(Ud, dense_chol_upper(Sigma), 1e-12));
    // Only the theta slot with the across block is banded; psi, and theta without across
    // covariances, stay diagonal-by-block.
    const bool banded = slot == 0 && GetParam();
    EXPECT_EQ((S->matinfo & (HSM_SYMMETRIC | UPPER)), HSM_SYMMETRIC | UPPER);
    EXPECT_EQ((S->matinfo & HSM_BANDED) != 0, banded);
    EXPECT_EQ((S->matinfo & HSM_DIAGONAL) != 0, !banded);
    EXPECT_EQ((U->matinfo & (HSM_TRIANGULAR | UPPER)), HSM_TRIANGULAR | UPPER);
    // The stores share the matrices' current values and derivative blocks.
    const hsmx* H = model->type_hsmx[t];
    // The covariance store must use the same block positions as the model's per-type matrix.
    EXPECT_EQ(S->nnz, H->nnz);
    for (int k = 0; k < H->nnz; ++k) EXPECT_EQ(S->idx[k], H->idx[k]);
    std::vector<zv_matrix*> mats;
    const zv_edges* E = model->edges;
    for (int e = 0; e < E->nnz; ++e)
      if (E->items[e] != nullptr && E->items[e]->matrices[t] != nullptr) mats.push_back(E->items[e]->matrices[t]);
    // Exactly one edge matrix of this type for each stored block.
    ASSERT_EQ(static_cast<int>(mats.size()), S->nnz);
    for (int k = 0; k < S->nnz; ++k) {
      bool found = false;
      // Pointers are compared, not values. Each stored block is a matrix's own value block, and
      // the derivative store's block at the same index is that matrix's D_.
      for (zv_matrix* X : mats) found = found || (S->dd[k] == X->blocks->elem[0] && model->C_[slot]->dd[k] == X->D_);
      EXPECT_TRUE(found) << k;
    }
  }
}

TEST_P(CovBuild, CovariancesFollowRandomCompanions) {
  const ModelSpec desc = cov_spec(GetParam());
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  // A fixed seed makes the random companions the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int slot = 0; slot < 2; ++slot) {
    const std::vector<Dims> ext = store_extents(desc, zv_covariance_type_at(slot));
    hsmx* L = model->store[slot + 2];
    // the optimizer moves the upper cells only
    const Dense P = block_pattern(L, ext);
    Dense Ld = to_dense(L, ext, ext);
    for (int j = 0; j < Ld.n; ++j)
      for (int i = 0; i <= j; ++i)
        if (P.at(i, j) != 0) Ld.at(i, j) = i == j ? 1 + u(rng) : u(rng);
    from_dense(L, Ld, ext, ext);
    // A return of 0 is success. The companion must come through the call unchanged.
    ASSERT_EQ(zv_cov_from_chol(model.get()), 0);
    const Dense after = to_dense(L, ext, ext);
    EXPECT_EQ(after, Ld);  // lower triangle of within companions stays 0
    for (int j = 0; j < after.n; ++j)
      for (int i = j + 1; i < after.m; ++i) EXPECT_EQ(after.at(i, j), 0.0);
    hsmx* S = model->store[slot];
    const Dense want = dense_product(dense_transpose(Ld), Ld);
    const Dense got = to_dense(S, ext, ext);
    // The covariance store keeps only its own upper-triangle blocks, so L'L is compared on the
    // store's pattern.
    EXPECT_TRUE(near(got, masked(want, block_pattern(S, ext)), 1e-13));
  }
  // A within theta holds the whole symmetric block.
  zv_matrix* X = zv_edge_find(model.get(), 0, 0)->matrices[zvxTHETA];
  const dns* V = X->blocks->elem[0];
  EXPECT_EQ(V->d[1], V->d[2]);
}

// The companion derivative is L (G + G') for Sigma = L'L: central differences
// of tr(G' L'L) with G holding both triangles.
TEST_P(CovBuild, CompanionDerivativeMatchesDifferences) {
  // Each slot temporarily swaps a hand-built G into C_[slot], perturbs the companion L, and calls
  // zv_cov_chol_derivative. Every entry of C_[slot + 2] is then compared with a central difference
  // of tr(G' L'L).
  const ModelSpec desc = cov_spec(GetParam());
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int slot = 0; slot < 2; ++slot) {
    const std::vector<Dims> ext = store_extents(desc, zv_covariance_type_at(slot));
    hsmx* Cu = model->C_[slot];
    // G: both triangles, as the numeric pass leaves it; the mirrored blocks owned here.
    std::vector<int> ptr(static_cast<std::size_t>(Cu->n) + 1, 0), idx;
    std::vector<dns*> dd;
    std::vector<DnsPtr> own;
    for (int j = 0; j < Cu->n; ++j) {
      for (int i = 0; i < Cu->m; ++i) {
        dns* b = nullptr;
        for (int k = Cu->ptr[j]; k < Cu->ptr[j + 1]; ++k)
          if (Cu->idx[k] == i) b = Cu->dd[k];
        if (b == nullptr)
          for (int k = Cu->ptr[i]; k < Cu->ptr[i + 1]; ++k)
            if (Cu->idx[k] == j) {
              own.emplace_back(ruk_dns_new(Cu->dd[k]->n, Cu->dd[k]->m, nullptr, 0));
              b = own.back().get();
            }
        if (b == nullptr) continue;
        // Cu's own blocks are overwritten with random values too, not only the new mirrored ones.
        for (int c = 0; c < b->m * b->n; ++c) b->d[c] = u(rng);
        idx.push_back(i);
        dd.push_back(b);
      }
      ptr[static_cast<std::size_t>(j) + 1] = static_cast<int>(idx.size());
    }
    hsmx* G = ruk_hsmx_new(Cu->m, Cu->n, static_cast<int>(idx.size()), BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                           HSM_STORAGE_TYPE_COMPRESSED);
    ASSERT_NE(G, nullptr);
    // G's blocks belong to Cu and to own. The flag is set before ruk_hsmx_free(G) runs below.
    G->matinfo |= HSM_OWNERSHIP_OTHER;
    std::copy(ptr.begin(), ptr.end(), G->ptr);
    std::copy(idx.begin(), idx.end(), G->idx);
    std::copy(dd.begin(), dd.end(), G->dd);
    // C_[slot] is restored and G freed before rc is asserted. A failed ASSERT therefore cannot
    // leave the model pointing at a freed store.
    model->C_[slot] = G;
    const Dense Gd = to_dense(G, ext, ext);
    hsmx* L = model->store[slot + 2];
    std::vector<double*> cells = stored_values(L);
    for (double* c : cells) *c += 0.25 * u(rng);  // lower cells too: the formula holds for any L
    const int rc = zv_cov_chol_derivative(model.get());
    model->C_[slot] = Cu;
    ruk_hsmx_free(G);
    ASSERT_EQ(rc, 0);
    hsmx* D = model->C_[slot + 2];
    std::vector<double*> dcells = stored_values(D);
    ASSERT_EQ(dcells.size(), cells.size());
    // dense_dot sums the cellwise products, which gives tr(G' L'L).
    auto f = [&]() {
      const Dense Ld = to_dense(L, ext, ext);
      return dense_dot(Gd, dense_product(dense_transpose(Ld), Ld));
    };
    // Central differences with h = 1e-6 have an error of order h^2, well inside the 1e-7
    // tolerance. Each cell is reset to x0 before the next cell is moved. The derivative cells pair
    // with the companion cells by position, which is why their counts were asserted equal.
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const double h = 1e-6, x0 = *cells[k];
      *cells[k] = x0 + h;
      const double fp = f();
      *cells[k] = x0 - h;
      const double fm = f();
      *cells[k] = x0;
      EXPECT_NEAR(*dcells[k], (fp - fm) / (2 * h), 1e-7) << "slot " << slot << " cell " << k;
    }
  }
}

// Runs every CovBuild test once with within-level covariances only and once with the banded across
// block.
INSTANTIATE_TEST_SUITE_P(WithinAndBanded, CovBuild, ::testing::Values(false, true));

// The theta slots are 0 and 2, the psi slots 1 and 3. With no latent variables the psi slots stay
// null, and both the refresh and the check still return 0.
TEST(CovBuild, ModelWithoutPsiFillsThetaSlotsOnly) {
  ModelPtr model = laid_out(cov_spec(false, false));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  EXPECT_NE(model->store[0], nullptr);
  EXPECT_NE(model->store[2], nullptr);
  EXPECT_EQ(model->store[1], nullptr);
  EXPECT_EQ(model->store[3], nullptr);
  EXPECT_EQ(model->C_[1], nullptr);
  EXPECT_EQ(zv_cov_from_chol(model.get()), 0);
  EXPECT_EQ(zv_cov_check_values(model.get()), 0);
}

TEST(CovBuild, RefusesStartValuesWithoutFactor) {
  ModelSpec desc = cov_spec(false);
  // {1, 2, 2, 1} has determinant 1 - 4 = -3, so no Cholesky factor exists. A refused build must
  // leave both store and C_ null.
  desc.matrices[0].values = {1, 2, 2, 1};  // indefinite
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(zv_cov_chol_build(model.get()), nullptr);
  EXPECT_EQ(model->store, nullptr);
  EXPECT_EQ(model->C_, nullptr);
}

TEST(CovBuild, AcrossBlockThatMakesTheLevelMatrixIndefiniteIsRefused) {
  ModelSpec desc = cov_spec(true);
  // matrices[4] is the across theta. Its first entry pairs pupil variable a (variance 2) with the
  // class variable (variance 3): 2 * 3 - 2.5^2 = -0.25, so that 2 x 2 minor is negative and the
  // whole level matrix is indefinite.
  desc.matrices[4].values = {2.5, 2};
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(zv_cov_chol_build(model.get()), nullptr);
}

// StdoutCapture and ConsoleCapture silence the messages of each failed run. Every run owns its
// model through ModelPtr, so each failure path frees it. The lambda returns -1 when the layout
// fails, 1 when the build fails and 0 on success. tried > 0 means at least one allocation was
// actually made to fail.
TEST(CovBuild, AllocationFailuresLeaveNothingBehind) {
  const ModelSpec desc = cov_spec(true);
  StdoutCapture quiet;
  ConsoleCapture console;
  const int tried = for_each_allocation_failure(
      [&]() {
        ModelPtr model = laid_out(desc);
        if (model == nullptr) return -1;
        return zv_cov_chol_build(model.get()) == nullptr ? 1 : 0;
      },
      [](int) {});
  EXPECT_GT(tried, 0);
}

TEST(CovMessages, NotSymmetricAndInvalidType) {
  ModelPtr model = laid_out(cov_spec(false));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  {
    ConsoleCapture out;
    // Both calls must reject the same cleared flag and print the message once each. The flag is
    // restored before the next block, which needs a valid theta.
    model->type_hsmx[zvxTHETA]->matinfo &= ~HSM_SYMMETRIC;
    EXPECT_EQ(zv_cov_check_values(model.get()), 1);
    EXPECT_EQ(zv_cov_check(model.get()), 1);
    EXPECT_EQ(out.text(), "Matrix is not symmetric\nMatrix is not symmetric\n");
    model->type_hsmx[zvxTHETA]->matinfo |= HSM_SYMMETRIC;
  }
  ConsoleCapture out;
  hsmx* S = model->store[0];
  // matinfo is saved so the store can be put back exactly after both HSM_DIAGONAL and HSM_BANDED
  // are cleared.
  const matinfo_t saved = S->matinfo;
  S->matinfo &= ~(HSM_DIAGONAL | HSM_BANDED);
  EXPECT_EQ(zv_cov_store_factor(S, model->store[2]), 1);
  EXPECT_EQ(zv_cov_check_values(model.get()), 1);
  S->matinfo = saved;
  EXPECT_EQ(out.text(), "Covariance matrix type is not valid\nCovariance matrix type is not valid\n");
}

// Per-unit companion copies as the numeric pass makes them; unit 1 of the
// pupils keeps only its second variable.
TEST(CovCheck, EveryUnitBlockFactorsItsFilteredCovariance) {
  const ModelSpec desc = cov_spec(false);
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  // The four type stores are replaced by copies before the unit blocks below are freed and
  // replaced.
  for (int t : {zvxTHETA, zvxCHOL_THETA, zvxPSI, zvxCHOL_PSI}) {
    hsmx* copy = ruk_hsmx_copy(model->type_hsmx[t]);
    ASSERT_NE(copy, nullptr);
    ruk_hsmx_free(model->type_hsmx[t]);
    model->type_hsmx[t] = copy;
  }
  // h[0] is used here as the pupil units. Unit 1 keeps only its second variable: d[3] is cell
  // (1,1) of the column-major 2 x 2 block. Its companion gets an empty 1 x 1 block for
  // zv_cov_check to fill.
  hsmx* T = model->type_hsmx[zvxTHETA]->h[0];
  hsmx* C = model->type_hsmx[zvxCHOL_THETA]->h[0];
  const double kept = T->dd[1]->d[3];
  ruk_dns_free(T->dd[1]);
  ruk_dns_free(C->dd[1]);
  T->dd[1] = ruk_dns_new_copy(1, 1, &kept, 0);
  C->dd[1] = ruk_dns_new(1, 1, nullptr, 0);
  ASSERT_EQ(zv_cov_check(model.get()), 0);
  int blocks = 0;
  for (int t : {zvxTHETA, zvxPSI}) {
    const hsmx* H = model->type_hsmx[t];
    const hsmx* F = model->type_hsmx[t + 1];
    for (int e = 0; e < H->nnz; ++e)
      for (int k = 0; k < H->h[e]->nnz; ++k) {
        const dns* S = H->h[e]->dd[k];
        const dns* U = F->h[e]->dd[k];
        for (int j = 0; j < S->n; ++j)
          for (int i = 0; i < S->m; ++i) {
            double v = 0;
            // U->d[r + i * U->m] is U(r,i), so v is cell (i,j) of U'U.
            for (int r = 0; r < S->m; ++r) v += U->d[r + i * U->m] * U->d[r + j * U->m];
            EXPECT_NEAR(v, S->d[i + j * S->m], 1e-12) << t << " " << e << " " << k;
            if (i > j) {
              EXPECT_EQ(U->d[i + j * U->m], 0.0);
            }
          }
        ++blocks;
      }
  }
  // Six pupil theta blocks, three class theta blocks and three class psi blocks.
  EXPECT_EQ(blocks, 6 + 3 + 3);
  // A 1 x 1 variance v factors to sqrt(v).
  EXPECT_DOUBLE_EQ(C->dd[1]->d[0], std::sqrt(kept));
}

TEST(CovCheck, BandedUnitFactorIsTheDenseFactor) {
  const ModelSpec desc = cov_spec(true);
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  for (int t : {zvxTHETA, zvxCHOL_THETA, zvxPSI, zvxCHOL_PSI}) {
    hsmx* copy = ruk_hsmx_copy(model->type_hsmx[t]);
    ASSERT_NE(copy, nullptr);
    ruk_hsmx_free(model->type_hsmx[t]);
    model->type_hsmx[t] = copy;
  }
  ASSERT_EQ(zv_cov_check(model.get()), 0);
  std::vector<Dims> rows, cols;
  // The full type extents are used here rather than store_extents, so the whole unit-level
  // companion is compared with the dense factor of the reference theta.
  type_extents(desc, zvxTHETA, &rows, &cols);
  const Dense Theta = mirror_upper(reference_dense(desc, zvxTHETA));
  const Dense U = to_dense(model->type_hsmx[zvxCHOL_THETA], rows, cols);
  EXPECT_TRUE(near(U, dense_chol_upper(Theta), 1e-12));
}

// Nested three-level design: the factor needs no block beyond the pattern.
ModelSpec nested_spec(bool consistent) {
  // Each level has a 1 x 1 variance of 2, and each pair of levels has an across covariance of 0.2.
  // Classes 5 and 6 have parents 8 and 9. With consistent false the last pupil's school entry
  // becomes 8, which does not match its class's school.
  ModelSpec s;
  LevelSpec pupil{"pupil", {1, 2, 3, 4}, {"class", "school"}, {}, {"a"}, {1, 2, 3, 4}, {}, {}, {}};
  pupil.pids = {5, 5, 6, 6, 8, 8, 9, consistent ? 9 : 8};
  LevelSpec cls{"class", {5, 6}, {"school"}, {8, 9}, {"c"}, {1, 2}, {}, {}, {}};
  LevelSpec school{"school", {8, 9}, {}, {}, {"s"}, {1, 2}, {}, {}, {}};
  s.levels = {pupil, cls, school};
  for (const char* p : {"pupil", "class", "school"}) {
    s.matrices.push_back({zvxTHETA, p, p, 1, 1, {2}, {}});
    s.matrices.push_back({zvxCHOL_THETA, p, p, 1, 1, {0.01}, {}});
  }
  const char* pairs[3][2] = {{"class", "pupil"}, {"school", "pupil"}, {"school", "class"}};
  for (auto& pc : pairs) {
    s.matrices.push_back({zvxTHETA, pc[0], pc[1], 1, 1, {0.2}, {}});
    s.matrices.push_back({zvxCHOL_THETA, pc[0], pc[1], 1, 1, {0.01}, {}});
  }
  return s;
}

TEST(CovPattern, NestedAcrossLevelCovariancesFactorExactly) {
  const ModelSpec desc = nested_spec(true);
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  // When the units nest, the factor fits the covariance pattern, so the built companion equals the
  // dense factor.
  ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
  const std::vector<Dims> ext = store_extents(desc, zvxTHETA);
  const Dense Sigma = mirror_upper(to_dense(model->store[0], ext, ext));
  EXPECT_TRUE(near(to_dense(model->store[2], ext, ext), dense_chol_upper(Sigma), 1e-12));
}

TEST(CovPattern, CrossedUnitsAreRefusedNamingTheMatrices) {
  ModelPtr model = laid_out(nested_spec(false));
  ASSERT_NE(model, nullptr);
  ConsoleCapture out;
  // The pattern check comes before any store is made, so a refusal leaves store null.
  EXPECT_EQ(zv_cov_chol_build(model.get()), nullptr);
  EXPECT_EQ(out.text(),
            "Covariance matrices theta_class_pupil and theta_school_pupil link units of level pupil to units of "
            "levels class and school that are not linked to each other\n");
  EXPECT_EQ(model->store, nullptr);
}

TEST(CovPattern, AcrossCovariancesWithoutTheParentPairAreRefused) {
  ModelSpec desc;
  // Students have two parent levels that are not nested: schools 7, 7, 8 and hoods 4, 5, 4. No
  // school-to-hood covariance is given, and the message asks for exactly that.
  LevelSpec student{"student", {1, 2, 3}, {"school", "hood"}, {7, 7, 8, 4, 5, 4}, {"y"}, {1, 2, 3}, {}, {}, {}};
  LevelSpec school{"school", {7, 8}, {}, {}, {"s"}, {1, 2}, {}, {}, {}};
  LevelSpec hood{"hood", {4, 5}, {}, {}, {"h"}, {1, 2}, {}, {}, {}};
  desc.levels = {student, school, hood};
  for (const char* p : {"student", "school", "hood"}) {
    desc.matrices.push_back({zvxTHETA, p, p, 1, 1, {2}, {}});
    desc.matrices.push_back({zvxCHOL_THETA, p, p, 1, 1, {0.01}, {}});
  }
  for (const char* p : {"school", "hood"}) {
    desc.matrices.push_back({zvxTHETA, p, "student", 1, 1, {0.2}, {}});
    desc.matrices.push_back({zvxCHOL_THETA, p, "student", 1, 1, {0.01}, {}});
  }
  ModelPtr model = laid_out(desc);
  ASSERT_NE(model, nullptr);
  ConsoleCapture out;
  EXPECT_EQ(zv_cov_chol_build(model.get()), nullptr);
  EXPECT_EQ(out.text(),
            "Covariance matrices theta_school_student and theta_hood_student require a covariance matrix between "
            "levels school and hood\n");
}

TEST(CovStart, FixedDiagonalCellsSetTheCompanionDiagonal) {
  // Both covariance diagonal cells are fixed (pattern 0) and the off-diagonal cell is free. In the
  // companion, (1,0) is not in the pattern and (0,1) holds 0.5.
  const int pat[4] = {0, 1, 1, 0};
  const double cov[4] = {4, 1, 1, 5};
  const double chol[4] = {9, 0, 0.5, 9};
  zv_matrix* S = zv_matrix_new(zvxTHETA, 2, 2, pat, cov, nullptr, "s", 0);
  const int cpat[4] = {1, 0, 1, 1};
  zv_matrix* L = zv_matrix_new(zvxCHOL_THETA, 2, 2, cpat, chol, nullptr, "l", 0);
  ASSERT_NE(S, nullptr);
  ASSERT_NE(L, nullptr);
  // The fixed diagonal is matched given the free cell: U(0,0) = sqrt(4) = 2, and U(1,1) = sqrt(5 -
  // 0.5^2) = sqrt(4.75), so that 0.5^2 + U(1,1)^2 = 5.
  zv_chol_start_block(S, L);
  const dns* U = L->blocks->elem[0];
  EXPECT_DOUBLE_EQ(U->d[0], 2.0);
  EXPECT_DOUBLE_EQ(U->d[3], std::sqrt(5 - 0.25));
  // The free off-diagonal companion cell keeps its given value.
  EXPECT_EQ(U->d[2], 0.5);
  zv_matrix_free(S);
  zv_matrix_free(L);
}

TEST(CovStart, StartValuesWalkEveryLevelsOwnEdge) {
  ModelSpec desc = cov_spec(false);
  ModelPtr model(build_model(desc));
  ASSERT_NE(model, nullptr);
  // Fixing the class theta's only cell makes its companion become sqrt(3) from the covariance
  // value 3. The model is built without a layout.
  zv_matrix* X = zv_edge_find(model.get(), 1, 1)->matrices[zvxTHETA];
  X->pattern->vals[0] = 0;
  zv_chol_start_values(model.get());
  EXPECT_DOUBLE_EQ(zv_edge_find(model.get(), 1, 1)->matrices[zvxCHOL_THETA]->blocks->elem[0]->d[0], std::sqrt(3.0));
  // free diagonal cells are left alone
  EXPECT_EQ(zv_edge_find(model.get(), 0, 0)->matrices[zvxCHOL_THETA]->blocks->elem[0]->d[0], 0.01);
}

TEST(CovStore, InversesOfTheCompanionStore) {
  for (bool across : {false, true}) {
    const ModelSpec desc = cov_spec(across);
    ModelPtr model = laid_out(desc);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(zv_cov_chol_build(model.get()), model.get());
    const std::vector<Dims> ext = store_extents(desc, zvxTHETA);
    const Dense Sigma = mirror_upper(to_dense(model->store[0], ext, ext));
    // The last argument is true exactly in the non-across case, which is when theta is
    // block-diagonal.
    hsmx* R = zv_cov_store_inverse(model->store[2], nullptr, (int)UPPER, !across);
    ASSERT_NE(R, nullptr);
    const Dense Ri = to_dense(R, ext, ext);
    // R is freed right after it is densified, before any expectation can stop the loop.
    ruk_hsmx_free(R);
    const Dense want = dense_inverse(Sigma);
    // the block-diagonal inverse holds the whole blocks; the banded one its pattern
    for (int j = 0; j < Ri.n; ++j)
      for (int i = 0; i < Ri.m; ++i)
        if (Ri.at(i, j) != 0) {
          EXPECT_NEAR(Ri.at(i, j), want.at(i, j), 1e-12) << across << " " << i << " " << j;
        }
  }
}

}  // namespace
}  // namespace zt

#endif
