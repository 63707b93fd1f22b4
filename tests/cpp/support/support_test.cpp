// The shared test support itself, and a link check of the numerical libraries.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cblas.h>
#include <dmumps_c.h>

#include "support.h"

// Declares the Fortran Cholesky routine directly; the trailing size_t is the hidden length of the
// character argument `uplo`, passed as 1 below.
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uplo_len);

// RUK_CHECK returns false on a failed condition and prints exactly one line that starts with the
// expression text and the file name and ends in a newline.
TEST(Support, PreconditionReportIsOneLine) {
  zt::StdoutCapture out;
  int* a = nullptr;
  bool ok = RUK_CHECK(a != NULL);
  EXPECT_FALSE(ok);
  std::string s = out.take();
  EXPECT_EQ(s.rfind("Precondition failed: a != NULL, file support_test.cpp, line ", 0), 0u) << s;
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
}

// With countdown 2, the first allocation succeeds and the second returns null. After scope exit
// the countdown is 0, so p3 allocates normally again.
TEST(Support, ForcedAllocationFailureHitsTheKthAllocation) {
  void* p1;
  void* p2;
  {
    zt::FailAllocation f(2);
    p1 = ruk_malloc(8);
    p2 = ruk_malloc(8);
    EXPECT_TRUE(f.fired());
  }
  EXPECT_NE(p1, nullptr);
  EXPECT_EQ(p2, nullptr);
  std::free(p1);
  void* p3 = ruk_malloc(8);
  EXPECT_NE(p3, nullptr);
  std::free(p3);
}

TEST(Support, ConsoleCaptureTakesEngineOutput) {
  zt::ConsoleCapture con;
  zv_printf("nParms: %d\n", 7);
  std::string longtext(2000, 'x');
  // The 2000-character write checks that long formatted output reaches the sink whole, not cut
  // short.
  zv_printf("%s", longtext.c_str());
  EXPECT_EQ(con.text(), "nParms: 7\n" + longtext);
}

TEST(Support, BlasAndLapackLink) {
  double a[4] = {4, 2, 2, 3};
  double c[4] = {0, 0, 0, 0};
  // Computes a times a in column-major order, so c[0] = 4*4 + 2*2 = 20.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2, 2, 2, 1.0, a, 2, a, 2, 0.0, c, 2);
  EXPECT_DOUBLE_EQ(c[0], 20.0);
  int n = 2, info = -1;
  // Factors [[4,2],[2,3]] in place: L11 = 2, L21 = 2/2 = 1, L22 = sqrt(3 - 1) = sqrt(2). Only the
  // lower triangle (a[0], a[1], a[3]) is checked.
  dpotrf_("L", &n, a, &n, &info, 1);
  EXPECT_EQ(info, 0);
  EXPECT_DOUBLE_EQ(a[0], 2.0);
  EXPECT_DOUBLE_EQ(a[1], 1.0);
  EXPECT_NEAR(a[3], std::sqrt(2.0), 1e-15);
}

TEST(Support, SparseSolverFactorsAndGivesDeterminant) {
  DMUMPS_STRUC_C id;
  std::memset(&id, 0, sizeof id);
  id.comm_fortran = -987654;  // the sequential library's stand-in communicator
  id.par = 1;
  id.sym = 1;
  // Job -1 initialises the instance, job 4 analyses and factorises, and job -2 releases it. The
  // later calls depend on this order.
  id.job = -1;
  dmumps_c(&id);
  ASSERT_EQ(id.info[0], 0);
  for (int k = 0; k < 4; ++k) id.icntl[k] = -1;
  id.icntl[32] = 1;  // determinant
  // [[4,1],[1,3]] upper triangle, 1-based
  MUMPS_INT irn[3] = {1, 1, 2}, jcn[3] = {1, 2, 2};
  double val[3] = {4, 1, 3};
  id.n = 2;
  id.nnz = 3;
  id.irn = irn;
  id.jcn = jcn;
  id.a = val;
  id.job = 4;
  dmumps_c(&id);
  EXPECT_EQ(id.info[0], 0);
  // The determinant is returned as a mantissa times 2 to an exponent: 4*3 - 1*1 = 11.
  double det = id.rinfog[11] * std::pow(2.0, id.infog[33]);
  EXPECT_NEAR(det, 11.0, 1e-12);
  id.job = -2;
  dmumps_c(&id);
}
