// The sparse-solver wrapper against dense LAPACK: log-determinants, the Schur
// complement of the last variable and selected entries of the inverse.
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "ruk_all.h"
#include "support/support.h"

extern "C" {
// Fortran LAPACK entry points take every argument by pointer; the trailing size_t is the hidden
// length of the uplo string, passed as 1.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uplo_len);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uplo_len);
}

namespace {

// Dense column-major n x n matrix.
struct Dense {
  int n;
  std::vector<double> v;
  // The size_t cast keeps n*n from overflowing int; entries start at 0, so callers set only the
  // nonzeros.
  explicit Dense(int n_) : n(n_), v(static_cast<size_t>(n_) * n_, 0.0) {}
  // Column-major: entry (i, j) lives at j*n + i.
  double& operator()(int i, int j) { return v[static_cast<size_t>(j) * n + i]; }
  double operator()(int i, int j) const { return v[static_cast<size_t>(j) * n + i]; }
};

// ln det of an SPD matrix through its Cholesky factor.
double dense_log_det(const Dense& a) {
  // dpotrf_ overwrites its input with the factor, so it works on a copy and the caller's matrix
  // stays intact.
  std::vector<double> f = a.v;
  int n = a.n, info = -1;
  dpotrf_("U", &n, f.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  double s = 0;
  // With A = U'U, det A is the product of the squared diagonal of U, so ln det A is the sum of 2
  // ln u_ii.
  for (int i = 0; i < n; ++i) s += 2.0 * std::log(f[static_cast<size_t>(i) * n + i]);
  return s;
}

Dense dense_inverse(const Dense& a) {
  Dense r = a;
  int n = a.n, info = -1;
  dpotrf_("U", &n, r.v.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  dpotri_("U", &n, r.v.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  // dpotri_ fills only the upper triangle of the inverse; mirroring it makes r(i, j) valid for any
  // i and j.
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) r(i, j) = r(j, i);
  return r;
}

// Leading k x k block; with k = n - 1 it gives the M of the bordered matrix.
Dense leading(const Dense& a, int k) {
  Dense r(k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) r(i, j) = a(i, j);
  return r;
}

// A POINT matrix on caller-owned arrays, with the pattern of a dense
// matrix's nonzeros (both triangles), as the flattened matrix has it.
struct Point {
  // ptr holds n + 1 column starts into idx (row indices) and d (values); h points into these
  // vectors, so after reassigning any of them h's pointers must be set again, as the singular case
  // below does.
  std::vector<int> ptr, idx;
  std::vector<double> d;
  hsmx h{};
  // Exact zeros are skipped and never enter the pattern; the default flags mark the matrix
  // symmetric, triangular and upper although both triangles are stored.
  explicit Point(const Dense& a, matinfo_t flags = HSM_SYMMETRIC | HSM_TRIANGULAR | UPPER) {
    ptr.push_back(0);
    for (int j = 0; j < a.n; ++j) {
      for (int i = 0; i < a.n; ++i) {
        if (a(i, j) != 0.0) {
          idx.push_back(i);
          d.push_back(a(i, j));
        }
      }
      ptr.push_back(static_cast<int>(idx.size()));
    }
    h.matinfo = POINT | flags;
    h.m = h.n = a.n;
    h.nnz = static_cast<int>(idx.size());
    h.ptr = ptr.data();
    h.idx = idx.data();
    h.d = d.data();
  }
  // Refresh the values from a dense matrix of the same pattern.
  void set(const Dense& a) {
    // Only positions already in the pattern are written; a value of a outside it is ignored and
    // one that became 0 stays stored as 0.
    for (int j = 0; j < a.n; ++j)
      for (int k = ptr[j]; k < ptr[j + 1]; ++k) d[k] = a(idx[k], j);
  }
  double at(int i, int j) const {
    // Linear scan of column j; an entry not stored reads as 0.
    for (int k = ptr[j]; k < ptr[j + 1]; ++k)
      if (idx[k] == i) return d[k];
    return 0.0;
  }
};

// The solver reports the determinant as the mantissa rinfog[11] times 2 to the power infog[33], so
// its log is ln mantissa + exponent * ln 2.
double mumps_log_det(const DMUMPS_STRUC_C* M) { return std::log(M->rinfog[11]) + M->infog[33] * std::log(2.0); }

// A sparse SPD matrix E = [M b; b' c] of order n, M banded plus a few far entries.
Dense bordered_spd(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(n);
  // The diagonal lies in [3, 5) while each interior row's off-diagonals sum to at most 0.5 + 0.5 +
  // 0.3 + 0.3 + 0.4 = 2.0, and for the orders used here the last row's border sums to at most 1.6
  // against 5, so E is strictly diagonally dominant and hence SPD.
  for (int i = 0; i < n; ++i) a(i, i) = 4.0 + u(gen);
  for (int i = 0; i + 1 < n - 1; ++i) a(i, i + 1) = a(i + 1, i) = 0.5 * u(gen);
  for (int i = 0; i + 3 < n - 1; i += 2) a(i, i + 3) = a(i + 3, i) = 0.3 * u(gen);
  // The border b has entries only in even rows, so the last column is sparse as well.
  for (int i = 0; i < n - 1; i += 2) a(i, n - 1) = a(n - 1, i) = 0.4 * u(gen);
  a(n - 1, n - 1) = 5.0;
  return a;
}

// S sets the last variable aside as a Schur complement, so its factorisation covers only M, its
// determinant is det M and schur[0] = c - b'M^{-1}b = 1 / (E^{-1})_{nn}; V factors all of E.
TEST(RukMumps, DeterminantSchurAndInverseMatchDense) {
  const int n = 9;
  Dense E = bordered_spd(n, 7);
  Point F(E);
  // Zeroes the lower triangle in place with the pattern kept; without this the solver adds both
  // triangles, as the summing test below shows.
  ruk_psmx_get_half(&F.h, LOWER);

  // Captured so the test can assert at the end that neither instance printed anything.
  zt::StdoutCapture out;
  zt::StderrCapture err;
  DMUMPS_STRUC_C* S = ruk_mumps_new(&F.h);
  ASSERT_NE(S, nullptr);
  // The Schur request comes before the analysis, which must know the set-aside variable.
  ASSERT_EQ(ruk_mumps_set_schur_last(S), 0);
  EXPECT_EQ(ruk_mumps_analyse(S), 0);
  // Both instances read F's arrays directly (M->a is F.d, as checked in the coordinates test), so
  // F.set changes what both factor next.
  DMUMPS_STRUC_C* V = ruk_mumps_new(&F.h);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(ruk_mumps_analyse(V), 0);

  Dense Einv(n);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // New values on the same pattern, no new analysis.
      for (int j = 0; j < n - 1; ++j)
        for (int i = 0; i < n - 1; ++i) E(i, j) *= 1.5;
      E(0, n - 1) = E(n - 1, 0) = -0.7;
      F.set(E);
      // set copies both triangles from E, so the lower one has to be zeroed again before
      // refactoring.
      ruk_psmx_get_half(&F.h, LOWER);
    }
    Einv = dense_inverse(E);
    double lnE = dense_log_det(E), lnM = dense_log_det(leading(E, n - 1));

    EXPECT_EQ(ruk_mumps_factor(S), 0);
    // Tolerances are relative to the compared value, so they scale with the size of the
    // log-determinant.
    EXPECT_NEAR(mumps_log_det(S), lnM, 1e-12 * std::fabs(lnM));
    EXPECT_NEAR(S->schur[0], 1.0 / Einv(n - 1, n - 1), 1e-12 * S->schur[0]);

    EXPECT_EQ(ruk_mumps_factor(V), 0);
    EXPECT_NEAR(mumps_log_det(V), lnE, 1e-12 * std::fabs(lnE));
    // R takes E's full pattern; with the flag 1 the solve writes the entries of E^{-1} at R's
    // positions into R.d.
    Point R(E);
    ASSERT_EQ(ruk_mumps_set_sparse_rhs(V, &R.h, 1), 0);
    EXPECT_EQ(ruk_mumps_solve_sparse(V, &F.h, &R.h), 0);
    for (int j = 0; j < n; ++j)
      for (int k = R.ptr[j]; k < R.ptr[j + 1]; ++k)
        EXPECT_NEAR(R.d[k], Einv(R.idx[k], j), 1e-12 * std::fabs(Einv(R.idx[k], j)) + 1e-15);

    // The two instances agree: ln|E| + ln e = ln|M| and 1/e = schur.
    double e = R.at(n - 1, n - 1);
    EXPECT_NEAR(mumps_log_det(V) + std::log(e), mumps_log_det(S), 1e-12 * std::fabs(lnM));
    EXPECT_NEAR(1.0 / e, S->schur[0], 1e-12 * S->schur[0]);
  }
  // free returns nullptr, letting the caller clear its pointer in the same statement.
  S = ruk_mumps_free(S);
  V = ruk_mumps_free(V);
  EXPECT_EQ(S, nullptr);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(err.take(), "");
}

TEST(RukMumps, BothTrianglesWithValuesAreSummed) {
  // Why the lower triangle is zeroed before every factorisation.
  const int n = 6;
  Dense E = bordered_spd(n, 3);
  Point F(E);
  DMUMPS_STRUC_C* M = ruk_mumps_new(&F.h);
  ASSERT_NE(M, nullptr);
  ruk_mumps_analyse(M);
  ruk_mumps_factor(M);
  // Without zeroing, the off-diagonal values enter twice, so the log-determinant misses the dense
  // one by more than 1e-3.
  EXPECT_GT(std::fabs(mumps_log_det(M) - dense_log_det(E)), 1e-3);
  ruk_psmx_get_half(&F.h, LOWER);
  // Values changed on the same pattern need only a new factorisation, not a new analysis.
  EXPECT_EQ(ruk_mumps_factor(M), 0);
  EXPECT_NEAR(mumps_log_det(M), dense_log_det(E), 1e-12);
  ruk_mumps_free(M);
}

TEST(RukMumps, AnalyseFactorAndDenseSolve) {
  const int n = 7;
  Dense E = bordered_spd(n, 11);
  Point F(E);
  ruk_psmx_get_half(&F.h, UPPER);  // the lower triangle carries the values just as well
  DMUMPS_STRUC_C* M = ruk_mumps_new(&F.h);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(ruk_mumps_analyse_factor(M), 0);
  EXPECT_NEAR(mumps_log_det(M), dense_log_det(E), 1e-12);
  Dense Einv = dense_inverse(E);
  std::vector<double> b(n), x(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + i;
  // The dense solve overwrites its vector in place, so b keeps the right-hand side for the check.
  x = b;
  EXPECT_EQ(ruk_mumps_solve_dense(M, &F.h, x.data()), 0);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += Einv(i, j) * b[j];
    EXPECT_NEAR(x[i], s, 1e-12);
  }
  // The solve leaves M->rhs null, so M keeps no pointer to the caller's x.
  EXPECT_EQ(M->rhs, nullptr);
  ruk_mumps_free(M);
}

TEST(RukMumps, SparseRightHandSideSolvesIntoOwnedArray) {
  const int n = 6;
  Dense E = bordered_spd(n, 5);
  Point F(E);
  ruk_psmx_get_half(&F.h, LOWER);
  DMUMPS_STRUC_C* M = ruk_mumps_new(&F.h);
  ASSERT_NE(M, nullptr);
  ASSERT_EQ(ruk_mumps_analyse_factor(M), 0);
  // Right-hand sides e_1 and 2 e_4 + e_5 (n x 2, POINT).
  std::vector<int> ptr = {0, 1, 3}, idx = {1, 4, 5};
  std::vector<double> d = {1.0, 2.0, 1.0};
  hsmx R{};
  R.matinfo = POINT;
  R.m = n;
  R.n = 2;
  R.nnz = 3;
  R.ptr = ptr.data();
  R.idx = idx.data();
  R.d = d.data();
  // With the flag 0 the solutions for R's columns go densely into M->rhs, column k from offset
  // k*n, rather than back into R.
  ASSERT_EQ(ruk_mumps_set_sparse_rhs(M, &R, 0), 0);
  ASSERT_EQ(ruk_mumps_set_sparse_rhs(M, &R, 0), 0);  // a second call replaces the arrays
  ASSERT_EQ(ruk_mumps_solve_sparse(M, &F.h, &R), 0);
  Dense Einv = dense_inverse(E);
  for (int i = 0; i < n; ++i) {
    // Column 0 is E^{-1} e_1 and column 1 is E^{-1}(2 e_4 + e_5), read from the columns of the
    // dense inverse.
    EXPECT_NEAR(M->rhs[i], Einv(i, 1), 1e-12);
    EXPECT_NEAR(M->rhs[n + i], 2.0 * Einv(i, 4) + Einv(i, 5), 1e-12);
  }
  ruk_mumps_free(M);
}

TEST(RukMumps, SingularAndIndefiniteMatricesFail) {
  // Point would drop the zero at (1,1), so the pattern is rebuilt by hand below.
  Dense Z(3);
  Z(0, 0) = 2.0;
  Z(1, 1) = 0.0;
  Z(2, 2) = 3.0;
  Z(0, 1) = Z(1, 0) = 0.0;
  Point F(Z);
  // Keep (1,1) in the pattern with the value 0.
  F.idx = {0, 1, 2};
  F.d = {2.0, 0.0, 3.0};
  F.ptr = {0, 1, 2, 3};
  F.h.nnz = 3;
  // Assigning to the vectors may move their storage, so h is pointed at them again.
  F.h.ptr = F.ptr.data();
  F.h.idx = F.idx.data();
  F.h.d = F.d.data();
  DMUMPS_STRUC_C* M = ruk_mumps_new(&F.h);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(ruk_mumps_analyse(M), 0);
  // The factorisation returns the solver's status, -10 here, which info[0] holds as well.
  EXPECT_EQ(ruk_mumps_factor(M), -10);
  EXPECT_EQ(M->info[0], -10);
  ruk_mumps_free(M);

  // Indefinite: the solver succeeds, the wrapper does not.
  Dense I(3);
  I(0, 0) = 1.0;
  I(1, 1) = -2.0;
  I(2, 2) = 3.0;
  I(0, 1) = I(1, 0) = 0.5;
  Point G(I);
  ruk_psmx_get_half(&G.h, LOWER);
  M = ruk_mumps_new(&G.h);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(ruk_mumps_analyse_factor(M), RUK_MUMPS_NOT_POSITIVE);
  EXPECT_EQ(M->info[0], 0);
  // det = 1*(-2)*3 - 0.5*0.5*3 = -6.75, so the reported mantissa is negative and the wrapper turns
  // the solver's success into RUK_MUMPS_NOT_POSITIVE.
  EXPECT_LT(M->rinfog[11], 0.0);
  ruk_mumps_free(M);

  // Positive M with a negative Schur value.
  I(1, 1) = 2.0;
  I(2, 2) = 0.1;
  // M = [1 0.5; 0.5 2] has det 1.75 > 0, while the Schur value is 0.1 - (2 / 1.75) = about -1.043.
  I(0, 2) = I(2, 0) = 1.0;
  Point H(I);
  ruk_psmx_get_half(&H.h, LOWER);
  M = ruk_mumps_new(&H.h);
  ASSERT_NE(M, nullptr);
  ASSERT_EQ(ruk_mumps_set_schur_last(M), 0);
  EXPECT_EQ(ruk_mumps_analyse(M), 0);
  EXPECT_EQ(ruk_mumps_factor(M), RUK_MUMPS_NOT_POSITIVE);
  EXPECT_LT(M->schur[0], 0.0);
  ruk_mumps_free(M);

  // A Schur value of exactly 0 (zero last row and column) is no failure.
  Point Z2(Z);
  Z2.idx = {0, 1};
  Z2.d = {2.0, 0.0};
  Z2.ptr = {0, 1, 2};
  // Cut to order 2: [2 0; 0 0] with (1,1) stored as 0, so the Schur value is 0 - 0 = 0 and det M =
  // 2.
  Z2.h.m = Z2.h.n = 2;
  Z2.h.nnz = 2;
  Z2.h.ptr = Z2.ptr.data();
  Z2.h.idx = Z2.idx.data();
  Z2.h.d = Z2.d.data();
  M = ruk_mumps_new(&Z2.h);
  ASSERT_NE(M, nullptr);
  ASSERT_EQ(ruk_mumps_set_schur_last(M), 0);
  EXPECT_EQ(ruk_mumps_analyse(M), 0);
  EXPECT_EQ(ruk_mumps_factor(M), 0);
  EXPECT_EQ(M->schur[0], 0.0);
  EXPECT_NEAR(mumps_log_det(M), std::log(2.0), 1e-15);
  ruk_mumps_free(M);
}

TEST(RukMumps, CoordinatesAndSettings) {
  Dense A(3);
  for (int i = 0; i < 3; ++i) A(i, i) = 2.0;
  A(0, 1) = A(1, 0) = 0.5;
  A(1, 2) = A(2, 1) = 0.25;
  A(0, 2) = A(2, 0) = 0.125;
  Dense full(3);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i <= j; ++i) full(i, j) = A(i, j);
  Point F(full);  // 6 stored entries, upper triangle
  ASSERT_EQ(F.h.nnz, 6);
  DMUMPS_STRUC_C* M = ruk_mumps_new(&F.h);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->n, 3);
  EXPECT_EQ(M->nz, 6);
  EXPECT_EQ(M->a, F.d.data());
  // irn and jcn are the 1-based row and column of each stored entry, expanded from ptr column by
  // column, while the values are shared with F.d rather than copied.
  std::vector<int> irn(M->irn, M->irn + 6), jcn(M->jcn, M->jcn + 6);
  EXPECT_EQ(irn, (std::vector<int>{1, 1, 2, 1, 2, 3}));
  EXPECT_EQ(jcn, (std::vector<int>{1, 2, 2, 3, 3, 3}));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(M->icntl[k], -1);
  EXPECT_EQ(M->icntl[4], 0);
  EXPECT_EQ(M->sym, 1);
  EXPECT_EQ(M->par, 1);
  EXPECT_EQ(M->comm_fortran, -987654);
  ruk_mumps_free(M);

  // Sparse right-hand side of order 4 with 6 entries.
  Dense B(4);
  for (int i = 0; i < 4; ++i) B(i, i) = 1.0;
  B(0, 3) = B(3, 0) = 1.0;
  Point R(B);
  ASSERT_EQ(R.h.nnz, 6);
  Dense D(4);
  for (int i = 0; i < 4; ++i) D(i, i) = 1.0;
  Point F4(D);
  M = ruk_mumps_new(&F4.h);
  ASSERT_EQ(ruk_mumps_set_sparse_rhs(M, &R.h, 1), 0);
  // nrhs is R's column count and nz_rhs its number of stored entries.
  EXPECT_EQ(M->nrhs, 4);
  EXPECT_EQ(M->nz_rhs, 6);
  EXPECT_EQ(M->icntl[29], 1);
  EXPECT_EQ(M->rhs_sparse, R.d.data());
  // irhs_ptr is R.ptr plus one and irhs_sparse is R.idx plus one: column 0 holds rows 0 and 3,
  // giving 1 and 4.
  std::vector<int> p(M->irhs_ptr, M->irhs_ptr + 5), s(M->irhs_sparse, M->irhs_sparse + 6);
  EXPECT_EQ(p, (std::vector<int>{1, 3, 4, 5, 7}));
  EXPECT_EQ(s, (std::vector<int>{1, 4, 2, 3, 1, 4}));
  ruk_mumps_free(M);

  // Schur request on n 7.
  Dense D7(7);
  for (int i = 0; i < 7; ++i) D7(i, i) = 1.0;
  Point F7(D7);
  M = ruk_mumps_new(&F7.h);
  ASSERT_EQ(ruk_mumps_set_schur_last(M), 0);
  EXPECT_EQ(M->icntl[18], 1);
  EXPECT_EQ(M->size_schur, 1);
  // listvar_schur is 1-based, so 7 names the last variable of order 7.
  EXPECT_EQ(M->listvar_schur[0], 7);
  ruk_mumps_free(M);
}

TEST(RukMumps, PreconditionsRefuseWrongInput) {
  Dense A(3);
  for (int i = 0; i < 3; ++i) A(i, i) = 1.0;
  // Flags without HSM_SYMMETRIC; rfind(text, 0) == 0 tests that the output starts with the text.
  Point F(A, HSM_TRIANGULAR);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_mumps_new(&F.h), nullptr);
  std::string s = out.take();
  EXPECT_EQ(s.rfind("Precondition failed: IS_HSM_SYMMETRIC(A->matinfo), file ruk_mumps.cpp, line ", 0), 0u) << s;

  // Symmetric but not triangular fails the next check.
  Point G(A, HSM_SYMMETRIC);
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_mumps_new(&G.h), nullptr);
  s = out2.take();
  EXPECT_EQ(s.rfind("Precondition failed: IS_STRUCTURE_TRIANGULAR(A->matinfo), file", 0), 0u) << s;

  // A selected-inverse pattern must be square, symmetric and of the solver's order.
  Point H(A);
  DMUMPS_STRUC_C* M = ruk_mumps_new(&H.h);
  Dense B(2);
  B(0, 0) = B(1, 1) = 1.0;
  Point R(B);
  zt::StdoutCapture out3;
  // R has order 2 against the solver's 3; the refusal leaves irhs_ptr unset.
  EXPECT_NE(ruk_mumps_set_sparse_rhs(M, &R.h, 1), 0);
  s = out3.take();
  EXPECT_EQ(s.rfind("Precondition failed: M->n == R->n, file", 0), 0u) << s;
  EXPECT_EQ(M->irhs_ptr, nullptr);
  ruk_mumps_free(M);
  EXPECT_EQ(ruk_mumps_free(nullptr), nullptr);
}

TEST(RukMumps, AllocationFailuresLeakNothing) {
  Dense A = bordered_spd(5, 1);
  Point F(A);
  DMUMPS_STRUC_C* M = nullptr;
  // The helper reports 3 tried failures, each of which must give nullptr, and M is left holding a
  // successful result.
  int tried = zt::for_each_allocation_failure([&] { return M = ruk_mumps_new(&F.h); },
                                              [](DMUMPS_STRUC_C* r) { EXPECT_EQ(r, nullptr); });
  EXPECT_EQ(tried, 3);
  ASSERT_NE(M, nullptr);
  Point R(A);
  for (int k = 1; k <= 2; ++k) {
    zt::StdoutCapture out;
    // Each k makes a different allocation fail; each must return RUK_ERROR and print one message.
    zt::FailAllocation f(k);
    EXPECT_EQ(ruk_mumps_set_schur_last(M), RUK_ERROR);
    EXPECT_EQ(out.take(), "Failed to allocate memory\n");
  }
  for (int k = 1; k <= 3; ++k) {
    zt::StdoutCapture out;
    zt::FailAllocation f(k);
    EXPECT_EQ(ruk_mumps_set_sparse_rhs(M, &R.h, 0), RUK_ERROR);
    EXPECT_EQ(out.take(), "Failed to allocate memory\n");
  }
  // The failed Schur requests leave the Schur setting off.
  EXPECT_EQ(M->icntl[18], 0);
  ruk_mumps_free(M);
  // Repeated cycles.
  for (int r = 0; r < 20; ++r) {
    // Many create, request, analyse, factor and free cycles on the same F.
    M = ruk_mumps_new(&F.h);
    ruk_mumps_set_schur_last(M);
    ruk_mumps_analyse(M);
    ruk_mumps_factor(M);
    ruk_mumps_free(M);
  }
}

}  // namespace
