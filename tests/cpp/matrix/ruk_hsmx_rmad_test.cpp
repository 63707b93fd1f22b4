// Reverse-mode adjoints against central differences of the scalar functions
// they differentiate and against the dense adjoint formulas.
#include <random>
#include <regex>
#include <string>

#include "matrix/ruk_hsmx_chol_fixtures.h"
#include "ruk_hsmx_trtrs.h"
#include "support/finite_difference.h"
#include "support/support.h"

using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;
using namespace zt_chol;

namespace {

// Every test here builds the same nested banded fixture; only the seed differs.
Banded nested(std::mt19937& rng) { return banded_two_level(rng, {{1, 2, 1}, {2, 1}}, {{{}, {0, 1, 1}}, {{}, {}}}); }

// Dense positions (row, column) of every stored scalar of A, in the order of
// zt::stored_values.
std::vector<std::pair<int, int>> positions(const hsmx* A, const std::vector<Dims>& dims) {
  // Labels each stored scalar of a copy with 1, 2, 3, ... and reads the labels back from the dense
  // form. The entry holding label t + 1 is where stored value t lives. For example, a 2 x 2
  // diagonal labelled 1 and 2 gives {(0, 0), (1, 1)}. A label that lands nowhere leaves its pair
  // at (0, 0).
  HsmxPtr M(ruk_hsmx_copy(A));
  std::vector<double*> v = zt::stored_values(M.get());
  for (std::size_t t = 0; t < v.size(); ++t) *v[t] = static_cast<double>(t + 1);
  const Dense D = zt::to_dense(M.get(), dims, dims);
  std::vector<std::pair<int, int>> pos(v.size());
  for (int j = 0; j < D.n; ++j)
    for (int i = 0; i < D.m; ++i)
      if (D.at(i, j) != 0.0) pos[static_cast<std::size_t>(D.at(i, j)) - 1] = {i, j};
  return pos;
}

std::vector<double> values_of(hsmx* A) {
  std::vector<double> out;
  for (double* x : zt::stored_values(A)) out.push_back(*x);
  return out;
}

HsmxPtr random_values_like(const hsmx* P, std::mt19937& rng) {
  HsmxPtr A(ruk_hsmx_copy(P));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double* x : zt::stored_values(A.get())) *x = u(rng);
  return A;
}

}  // namespace

// f(A) = <Abar, A^-1>; its gradient with respect to A is -A^-T Abar A^-T.
TEST(HsmxRmadInverse, MatchesFiniteDifferences) {
  std::mt19937 rng(71);
  Banded b = nested(rng);
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  // Ai is the inverse restricted to the banded pattern, computed from the Cholesky factor U. It is
  // flagged symmetric because rmad_inverse refuses a matrix without that flag (see Refusals).
  HsmxPtr Ai(ruk_hsmx_banded_inverse(U.get(), nullptr, UPPER));
  ASSERT_NE(Ai, nullptr);
  Ai->matinfo |= HSM_SYMMETRIC;
  HsmxPtr Abar = random_values_like(Ai.get(), rng);
  const Dense Abar_d = zt::to_dense(Abar.get(), b.dims, b.dims);
  const double x = 0.5;
  // Runs once with C on Ai's pattern and once on A's pattern, so the gradient is checked at
  // whichever entries C stores.
  for (const hsmx* pattern : {static_cast<const hsmx*>(Ai.get()), static_cast<const hsmx*>(b.A.get())}) {
    HsmxPtr C = random_values_like(pattern, rng);
    const std::vector<double> C0 = values_of(C.get());
    // The call leaves C holding x times its old values plus the gradient. Subtracting x * C0 below
    // isolates the gradient.
    ASSERT_EQ(ruk_hsmx_rmad_inverse(Abar.get(), Ai.get(), C.get(), x), 0);
    Dense A = b.dense;
    const auto pos = positions(C.get(), b.dims);
    std::vector<double*> params;
    // params point into the dense copy A at C's positions; the central differences perturb exactly
    // these entries.
    for (auto p : pos) params.push_back(&A.at(p.first, p.second));
    const std::vector<double> fd =
        zt::central_differences([&] { return zt::dense_dot(Abar_d, zt::dense_inverse(A)); }, params);
    std::vector<double> got = values_of(C.get());
    for (std::size_t t = 0; t < got.size(); ++t) got[t] -= x * C0[t];
    EXPECT_TRUE(zt::gradients_near(got, fd, 1e-6));
    // The dense formula at C's entries.
    const Dense inv = zt::dense_inverse(b.dense);
    // g = -A^-1 Abar A^-1. This is the stated gradient with A^-T = A^-1, because the fixture's A
    // is symmetric.
    const Dense g = zt::dense_scaled(zt::dense_product(zt::dense_product(inv, Abar_d), inv), -1.0);
    for (std::size_t t = 0; t < got.size(); ++t) EXPECT_NEAR(got[t], g.at(pos[t].first, pos[t].second), 1e-10);
  }
}

TEST(HsmxRmadInverse, Refusals) {
  std::mt19937 rng(72);
  Banded b = nested(rng);
  // With the symmetric flag cleared, the first precondition of rmad_inverse fires and the call
  // returns -1 before any work.
  b.A->matinfo &= ~HSM_SYMMETRIC;
  HsmxPtr C(ruk_hsmx_copy(b.A.get()));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_rmad_inverse(b.A.get(), b.A.get(), C.get(), 0.0), -1);
  EXPECT_TRUE(std::regex_match(out.take(), std::regex("Precondition failed: IS_HSM_SYMMETRIC\\(Ai->matinfo\\), file "
                                                      "ruk_hsmx_rmad.cpp, line [0-9]+\n")));
  // A product that cannot be formed: -1.
  b.A->matinfo |= HSM_SYMMETRIC;
  // Small is a 1 x 1 HBLOCK holding one 1 x 1 block. The second capture only keeps the failure
  // output out of the log.
  HsmxPtr Small(zt::hblock_matrix(1, 1, {{0, 0, zt::block_matrix({1}, {1}, {{0, 0}})}}));
  zt::StdoutCapture quiet;
  EXPECT_EQ(ruk_hsmx_rmad_inverse(Small.get(), b.A.get(), C.get(), 0.0), -1);
}

// X = A^-1 G and f(G, A) = <B, X>: Y = df/dG = A^-T B, C = df/dA = -Y X'.
TEST(HsmxRmadTrtrs, MatchesFiniteDifferencesUpperAndLower) {
  std::mt19937 rng(73);
  Banded b = nested(rng);
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  ASSERT_EQ(ruk_hsmx_mark_triangular(U.get(), UPPER), 0);  // its diagonal elements too, for the solves
  // L = U^T, marked lower below, so the solve path for both triangles is tested.
  HsmxPtr L(ruk_hsmx_transpose(U.get()));
  ASSERT_EQ(ruk_hsmx_mark_triangular(L.get(), LOWER), 0);
  for (hsmx* A : {U.get(), L.get()}) {
    const bool upper = (A->matinfo & UPPER) != 0;
    HsmxPtr G = random_values_like(b.A.get(), rng);
    // X = A^-1 G, the forward solve whose adjoint is tested.
    HsmxPtr X(ruk_hsmx_trtrs(A, G.get()));
    ASSERT_NE(X, nullptr);
    HsmxPtr B = random_values_like(X.get(), rng);
    HsmxPtr At(ruk_hsmx_transpose(A));
    ASSERT_EQ(ruk_hsmx_mark_triangular(At.get(), upper ? LOWER : UPPER), 0);
    // Solving with A^T gives Y its pattern. rmad_trtrs then overwrites Y's values.
    HsmxPtr Y(ruk_hsmx_trtrs(At.get(), B.get()));  // the pattern of A^-T B
    ASSERT_NE(Y, nullptr);
    HsmxPtr C = random_values_like(A, rng);
    // C and Y are compared below with the finite differences directly, with no x term removed.
    // This call therefore must replace the random values they start with rather than add to them.
    ASSERT_EQ(ruk_hsmx_rmad_trtrs(A, B.get(), X.get(), C.get(), Y.get()), 0);

    // Ad and Gd are left non-const because the central differences perturb them through pa and pg.
    Dense Ad = zt::to_dense(A, b.dims, b.dims), Gd = zt::to_dense(G.get(), b.dims, b.dims);
    const Dense Bd = zt::to_dense(B.get(), b.dims, b.dims);
    auto f = [&] { return zt::dense_dot(Bd, zt::dense_product(zt::dense_inverse(Ad), Gd)); };
    std::vector<double*> pa, pg;
    for (auto p : positions(C.get(), b.dims)) pa.push_back(&Ad.at(p.first, p.second));
    for (auto p : positions(Y.get(), b.dims)) pg.push_back(&Gd.at(p.first, p.second));
    EXPECT_TRUE(zt::gradients_near(values_of(C.get()), zt::central_differences(f, pa), 1e-6)) << upper;
    EXPECT_TRUE(zt::gradients_near(values_of(Y.get()), zt::central_differences(f, pg), 1e-6)) << upper;
    // Dense formulas over the whole of Y: A^-T B.
    const Dense Yd = zt::dense_product(zt::dense_transpose(zt::dense_inverse(Ad)), Bd);
    // Y must equal A^-T B on Y's own pattern; masked zeroes Yd outside that pattern so dropped
    // entries do not count.
    EXPECT_TRUE(zt::dense_near(zt::to_dense(Y.get(), b.dims, b.dims),
                               zt::masked(Yd, zt::pattern_mask(Y.get(), b.dims, b.dims)), 1e-10));
  }
}

TEST(HsmxRmadTrtrs, Refusals) {
  std::mt19937 rng(74);
  Banded b = nested(rng);
  HsmxPtr C(ruk_hsmx_copy(b.A.get()));
  HsmxPtr Y(ruk_hsmx_copy(b.A.get()));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_rmad_trtrs(b.A.get(), b.A.get(), b.A.get(), C.get(), Y.get()), -1);
  EXPECT_TRUE(std::regex_match(out.take(), std::regex("Precondition failed: IS_STRUCTURE_TRIANGULAR\\(A->matinfo\\), "
                                                      "file ruk_hsmx_rmad.cpp, line [0-9]+\n")));
  // A solve that fails (Y's pattern lacks B's): -1.
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  // A 2 x 2 HBLOCK with no elements stands in for Y, so its pattern lacks every entry of B.
  HsmxPtr Empty(zt::hblock_matrix(2, 2, {}));
  Empty->matinfo |= HBLOCK;
  zt::StdoutCapture quiet;
  EXPECT_EQ(ruk_hsmx_rmad_trtrs(U.get(), b.A.get(), b.A.get(), C.get(), Empty.get()), -1);
}

TEST(HsmxRmad, AllocationFailuresLeakNothing) {
  std::mt19937 rng(75);
  Banded b = nested(rng);
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  ASSERT_EQ(ruk_hsmx_mark_triangular(U.get(), UPPER), 0);
  HsmxPtr Ai(ruk_hsmx_banded_inverse(U.get(), nullptr, UPPER));
  ASSERT_NE(Ai, nullptr);
  Ai->matinfo |= HSM_SYMMETRIC;
  HsmxPtr C = random_values_like(b.A.get(), rng);
  zt::StdoutCapture out;
  // Each allocation is failed in turn, and every failing run must return nonzero. The positive
  // count shows the call allocated at least once.
  EXPECT_GT(zt::for_each_allocation_failure([&] { return ruk_hsmx_rmad_inverse(Ai.get(), Ai.get(), C.get(), 1.0); },
                                            [](int r) { EXPECT_NE(r, 0); }),
            0);
  HsmxPtr X(ruk_hsmx_trtrs(U.get(), b.A.get()));
  ASSERT_NE(X, nullptr);
  HsmxPtr Ut(ruk_hsmx_transpose(U.get()));
  ASSERT_EQ(ruk_hsmx_mark_triangular(Ut.get(), LOWER), 0);
  HsmxPtr Y(ruk_hsmx_trtrs(Ut.get(), X.get()));
  ASSERT_NE(Y, nullptr);
  EXPECT_GT(
      zt::for_each_allocation_failure([&] { return ruk_hsmx_rmad_trtrs(U.get(), X.get(), X.get(), C.get(), Y.get()); },
                                      [](int r) { EXPECT_NE(r, 0); }),
      0);
}
