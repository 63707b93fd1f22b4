// The optimizer's entry: input checks in their order with their codes and
// messages, the work-space requirement, the start-point test, the counting of
// answers "cannot evaluate", the constants handed down and the printing.
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optimizer/sqp_driver.h"
#include "support/support.h"

namespace {

using zt::NlpProblem;
using zt::SqpArgs;
using zt::SqpDriver;

// A valid first call of HS14 (N = 2, M = 2, ME = 1) ready to be spoilt.
SqpDriver base() {
  // Sets up HS14 at its start point with values and gradients filled in and IFAIL = 0. A call made
  // as it stands passes every check and returns the first request.
  SqpDriver r(zt::problem_named("HS14"));
  for (int i = 0; i < 2; ++i) r.a.X[i] = r.p.x0[i];
  r.eval_values(0);
  r.eval_gradients();
  r.a.IFAIL = 0;
  return r;
}

// One input check: a label, the edit that breaks it, the IFAIL it must give and the text it
// prints.
struct CheckRow {
  const char* what;
  std::function<void(SqpArgs&)> spoil;
  int code;
  const char* message;  // printed with IPRINT = 1
};

// One row per check, in the order the entry runs them.
std::vector<CheckRow> check_rows() {
  // Worked sizes for HS14 (N = M = 2): WA gets 6*2 + 23*2 + 67 = 125 against the 126 printed, KWA
  // gets 26 against 27, and ACTIVE gets 13 against 14. MNN2 = 7 is one short of the 8 accepted
  // further down.
  return {
      {"IOUT", [](SqpArgs& a) { a.IOUT = -1; }, 9,
       "         *** ERROR 9: Wrong input parameter IOUT:      -1\n\n"},
      {"L", [](SqpArgs& a) { a.L = 0; }, 6, "         *** ERROR 6: Wrong input parameter L:       0\n\n"},
      {"N = NROWS", [](SqpArgs& a) { a.NROWS = 2; }, 6,
       "         *** ERROR 6: Wrong input parameter N:       2\n\n"},
      {"M > MROWS", [](SqpArgs& a) { a.MROWS = 1; }, 6,
       "         *** ERROR 6: Wrong input parameter M:       2\n\n"},
      {"ME > M", [](SqpArgs& a) { a.ME = 3; }, 6, "         *** ERROR 6: Wrong input parameter ME:       3\n\n"},
      {"MNN2 = M + 2N + 1", [](SqpArgs& a) { a.MNN2 = 7; }, 6,
       "         *** ERROR 6: Wrong input parameter MNN2:       7\n\n"},
      {"IPRINT", [](SqpArgs& a) { a.IPRINT = 5; }, 9,
       "         *** ERROR 9: Wrong input parameter IPRINT:       5\n\n"},
      {"MODE", [](SqpArgs& a) { a.MODE = -1; }, 9,
       "         *** ERROR 9: Wrong input parameter MODE:      -1\n\n"},
      {"MAXNM", [](SqpArgs& a) { a.MAXNM = 51; }, 9,
       "         *** ERROR 9: Wrong input parameter MAXNM:      51\n\n"},
      {"MAXFUN", [](SqpArgs& a) { a.MAXFUN = 51; }, 9,
       "         *** ERROR 9: Wrong input parameter MAXFUN:      51\n\n"},
      {"MAXIT", [](SqpArgs& a) { a.MAXIT = -1; }, 9,
       "         *** ERROR 9: Wrong input parameter MAXIT:      -1\n\n"},
      {"L with -10",
       [](SqpArgs& a) {
         // IFAIL = -10 is refused when L = 2, as the parallel-search test below also shows.
         a.L = 2;
         a.IFAIL = -10;
       },
       9, "         *** ERROR 9: L>0 and IFAIL=-10 not allowed!\n\n"},
      {"IFAIL", [](SqpArgs& a) { a.IFAIL = -3; }, 9,
       "         *** ERROR 9: Wrong input parameter IFAIL:      -3\n\n"},
      {"STPMIN",
       [](SqpArgs& a) {
         a.L = 2;
         a.STPMIN = 0.0;
       },
       9, "         *** ERROR 9: Wrong input parameter STPMIN:    0.0000D+00\n\n"},
      {"RHOB", [](SqpArgs& a) { a.RHOB = -1.0; }, 9,
       "         *** ERROR 9: Wrong input parameter RHOB:   -0.1000D+01\n\n"},
      {"ACCQP", [](SqpArgs& a) { a.ACCQP = -1e-3; }, 9,
       "         *** ERROR 9: Wrong input parameter ACCQP:   -0.1000D-02\n\n"},
      {"ACC", [](SqpArgs& a) { a.ACC = 0.0; }, 9,
       "         *** ERROR 9: Wrong input parameter ACC:    0.0000D+00\n\n"},
      {"D",
       [](SqpArgs& a) {
         // With a factored matrix (FULLB = 0) a zero in D is refused; the boundary test shows D is
         // not read when FULLB = 1.
         a.MODE = 1;
         a.FULLB = 0;
         a.D = {1.0, 0.0, 1.0};
       },
       9, "         *** ERROR 9: Wrong input for diagonal of Cholesky decomposition, i.e., array D!\n"},
      {"WA", [](SqpArgs& a) { a.LWA = 6 * 2 + 23 * 2 + 67; }, 5,
       "         *** ERROR 5: Length of WA too short, should be at least       126\n"},
      {"KWA", [](SqpArgs& a) { a.LKWA = 2 + 24; }, 5,
       "         *** ERROR 5: Length of KWA too short, should be at least       27 but is      26\n"},
      {"ACTIVE", [](SqpArgs& a) { a.LACT = 2 * 2 + 9; }, 5,
       "         *** ERROR 5: Length of ACTIVE too short, should be at least      14\n"},
      {"start point", [](SqpArgs& a) { a.X[0] = a.XL[0] - 1e-14; }, 8,
       "         *** ERROR 8: Starting value no.     1 violates bound:\n"
       "                   0.1000D+01  <=   0.1000D+01  <=   0.5000D+01\n"},
  };
}

// Runs each row with IPRINT 0 and 1, and also breaks the next row's argument so that only the
// earlier check may answer. It then checks the code, the exact output, and that the arrays are
// left as they were.
TEST(SqpSolve, InputChecksInTheirOrder) {
  const std::vector<CheckRow> rows = check_rows();
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].what);
    for (int iprint : {0, 1}) {
      SqpDriver r = base();
      // HS14's bounds are plus or minus 1e10, so the start-point row gets bounds of its own, with
      // X[0] exactly on the lower one; the row then moves it 1e-14 below.
      if (rows[k].code == 8) {
        r.a.XL = {1.0, -1.0};
        r.a.XU = {5.0, 5.0};
        r.a.X[0] = 1.0;
      }
      r.a.IPRINT = iprint;
      // The next row's fault as well (first, so that this row's values win
      // where both touch one argument): the earlier check must fire.
      if (k + 1 < rows.size() && rows[k + 1].code != 8) rows[k + 1].spoil(r.a);
      rows[k].spoil(r.a);
      // The snapshot is taken after the spoiling, so the comparisons below see only what the call
      // itself changed.
      const SqpArgs before = r.a;
      zt::ConsoleCapture cap;
      r.a.call();
      EXPECT_EQ(r.a.IFAIL, rows[k].code);
      if (r.a.IPRINT != 0) {
        // The work-space and start-point checks come after the banner.
        const std::string& out = cap.text();
        const std::string msg = rows[k].message;
        // For codes 5 and 8 the output starts with four newlines and ends with the message; for
        // the others the message is the whole output.
        if (rows[k].code == 5 || rows[k].code == 8) {
          ASSERT_GE(out.size(), msg.size());
          EXPECT_EQ(out.substr(0, 4), "\n\n\n\n");
          EXPECT_EQ(out.substr(out.size() - msg.size()), msg);
        } else {
          EXPECT_EQ(out, msg);
        }
      } else {
        EXPECT_EQ(cap.text(), "");
      }
      // Nothing else changed but KWA(1) and KWA(19).
      EXPECT_EQ(r.a.X, before.X);
      EXPECT_EQ(r.a.U, before.U);
      EXPECT_EQ(r.a.B, before.B);
      EXPECT_EQ(r.a.D, before.D);
      EXPECT_EQ(r.a.WA, before.WA);
      EXPECT_EQ(r.a.ACTIVE, before.ACTIVE);
      for (size_t i = 0; i < r.a.KWA.size(); ++i) {
        // Index 18 is the counter of successive -10 answers, checked in the counting test below.
        if (i == 0 || i == 18) continue;
        EXPECT_EQ(r.a.KWA[i], before.KWA[i]) << i;
      }
    }
  }
}

// Each edit sits on the accepted side of a boundary that the rows above reject, so the call gets
// through to its first value request, IFAIL = -1.
TEST(SqpSolve, BoundaryValuesAreAccepted) {
  const std::vector<std::function<void(SqpArgs&)>> ok = {
      [](SqpArgs& a) { a.MNN2 = 8; },
      [](SqpArgs& a) { a.LKWA = 2 + 25; },
      [](SqpArgs& a) { a.LACT = 2 * 2 + 10; },
      [](SqpArgs& a) { a.MAXFUN = 50; },
      [](SqpArgs& a) { a.MAXNM = 0; },
      [](SqpArgs& a) { a.ACCQP = 0.0; },
      [](SqpArgs& a) { a.RHOB = 0.0; },
      [](SqpArgs& a) {  // D is not inspected for the full matrix
        a.MODE = 1;
        a.D = {0.0, 0.0, 0.0};
        // B is NROWS x NROWS = 3 x 3, with the identity in its leading 2 x 2 block.
        a.B = {1, 0, 0, 0, 1, 0, 0, 0, 0};
      },
  };
  for (size_t k = 0; k < ok.size(); ++k) {
    SqpDriver r = base();
    ok[k](r.a);
    r.a.call();
    EXPECT_EQ(r.a.IFAIL, -1) << k;
  }
}

// A negative IOUT fails check 9, and its message still goes to standard output.
TEST(SqpSolve, NegativeUnitMessageGoesToStandardOutput) {
  SqpDriver r = base();
  r.a.IOUT = -3;
  r.a.IPRINT = 2;
  zt::ConsoleCapture cap;
  r.a.call();
  EXPECT_EQ(r.a.IFAIL, 9);
  EXPECT_EQ(cap.text(), "         *** ERROR 9: Wrong input parameter IOUT:      -3\n\n");
}

// X[0] starts below its lower bound 2 and X[1] above its upper bound 5 by the same amount. At
// 1e-15 the point is accepted and X is moved onto the bounds; at 1e-14 the call gives 8 and leaves
// X as it was. MAXIT = 0 turns the accepted case into IFAIL = 1.
TEST(SqpSolve, StartPointSlackAndProjection) {
  for (double below : {1e-15, 1e-14}) {
    SqpDriver r = base();
    r.a.XL = {2.0, -1.0};
    r.a.X[0] = 2.0 - below;
    r.a.X[1] = 5.0 + below;
    r.a.XU = {5.0, 5.0};
    r.a.MAXIT = 0;  // stop right after the start-point test
    r.a.call();
    if (below < 5e-15) {
      EXPECT_EQ(r.a.IFAIL, 1);
      EXPECT_EQ(r.a.X[0], 2.0);
      EXPECT_EQ(r.a.X[1], 5.0);
    } else {
      EXPECT_EQ(r.a.IFAIL, 8);
      EXPECT_EQ(r.a.X[0], 2.0 - below);  // untouched
    }
  }
  // The collection's start of HS21 violates a bound: nothing is requested,
  // and the message needs IPRINT > 0.
  SqpDriver r(zt::problem_named("HS21a"));
  r.a.IPRINT = 1;
  zt::ConsoleCapture cap;
  r.run();
  EXPECT_EQ(r.a.IFAIL, 8);
  EXPECT_EQ(r.calls, 1);
  EXPECT_NE(cap.text().find("         *** ERROR 8: Starting value no.     1 violates bound:\n"
                            "                   0.2000D+01  <=  -0.1000D+01  <=   0.5000D+02\n"),
            std::string::npos);
}

// LKWA is below the 27 that the entry needs, so the call gives 5. KWA is sized to exactly LKWA and
// is null when empty, and only its first word may change, to 0.
TEST(SqpSolve, ShortKwaIsNeitherWrittenNorOverrun) {
  // Exactly LKWA words: a write to KWA(19) would be caught by the sanitizer.
  for (int lkwa : {0, 1, 5, 18}) {
    SqpDriver r = base();
    r.a.LKWA = lkwa;
    r.a.KWA.assign(lkwa, 42);
    std::vector<int> kwa(r.a.KWA);
    int* p = lkwa > 0 ? r.a.KWA.data() : nullptr;
    SQP_SOLVE(&r.a.L, &r.a.M, &r.a.ME, &r.a.MROWS, &r.a.N, &r.a.NROWS, &r.a.MNN2, r.a.X.data(), r.a.F.data(),
              r.a.G.data(), r.a.GRADF.data(), r.a.GRADG.data(), r.a.U.data(), r.a.XL.data(), r.a.XU.data(),
              r.a.B.data(), r.a.D.data(), &r.a.ACC, &r.a.ACCQP, &r.a.STPMIN, &r.a.MAXFUN, &r.a.MAXIT, &r.a.MAXNM,
              &r.a.RHOB, &r.a.IPRINT, &r.a.MODE, &r.a.IOUT, &r.a.IFAIL, r.a.WA.data(), &r.a.LWA, p, &r.a.LKWA,
              r.a.ACTIVE.data(), &r.a.LACT, &r.a.FULLB, QL);
    EXPECT_EQ(r.a.IFAIL, 5);
    if (lkwa > 0) {
      EXPECT_EQ(r.a.KWA[0], 0);
    }
    for (int i = 1; i < lkwa; ++i) EXPECT_EQ(r.a.KWA[i], 42);
  }
}

// 146 words is 20 above the entry's minimum of 126 yet too few for the QP solver, which reports
// the 5.
TEST(SqpSolve, WorkSpaceBeyondTheEntryCheckIsTheQpSolversCall) {
  // LWA passes the entry's check but leaves the QP solver too little: a
  // clean 5 from the first subproblem, with WA sized exactly.
  SqpDriver r = base();
  r.a.LWA = 6 * 2 + 23 * 2 + 68 + 20;
  // WA is trimmed to exactly LWA, so any write past it is an overrun.
  r.a.WA.assign(r.a.LWA, 0.0);
  r.a.IPRINT = 1;
  zt::ConsoleCapture cap;
  r.a.call();
  EXPECT_EQ(r.a.IFAIL, 5);
  EXPECT_NE(cap.text().find("         *** ERROR 5: Insufficient working space for QPSLVE\n"
                            "                      Either LKWA or LWA to small\n"),
            std::string::npos)
      << cap.text();
}

// Every developer problem must be solved, with IFAIL = 0, using the sizes that SqpArgs::size
// computes.
TEST(SqpSolve, EngineSizedWorkSpaceRunsClean) {
  // The engine's formulas, exact sizes: the sanitizer sees any overrun.
  for (const NlpProblem& p : zt::developer_problems()) {
    SqpDriver r(p);
    r.run();
    EXPECT_EQ(r.a.IFAIL, 0) << p.name;
  }
}

TEST(SqpSolve, NonEvaluableAnswersAreCounted) {
  // Every request answered with -10: the (MAXFUN + 1)-th successive answer
  // ends the run with 11, and X is back at the last iterate.
  for (int maxfun : {0, 3, 50}) {
    SqpDriver r(zt::problem_named("HS14"));
    r.a.MAXFUN = maxfun;
    r.evaluable = [](const double*) { return false; };
    r.a.IPRINT = 1;
    // The capture starts after the first call, so the banner is left out and only the final
    // message is compared.
    r.start();
    zt::ConsoleCapture cap;
    int answers = 0;
    // Each pass answers the pending request with -10 instead of values or gradients.
    while (r.a.IFAIL < 0) {
      r.a.IFAIL = -10;
      ++answers;
      r.a.call();
    }
    EXPECT_EQ(r.a.IFAIL, 11);
    EXPECT_EQ(answers, maxfun + 1);
    EXPECT_EQ(r.a.KWA[18], maxfun + 1);
    // HS14 starts at (2, 2) and no point was ever answered, so X is back at the start point.
    EXPECT_EQ(r.a.X[0], 2.0);
    EXPECT_EQ(r.a.X[1], 2.0);
    EXPECT_EQ(cap.text(),
              "         *** ERROR 11: More than MAXFUN iterations with successive\n"
              "                       non-evaluable function values!\n\n");
  }
  // After some answered points: X, F and G are those of the last one.
  {
    SqpDriver r(zt::problem_named("HS14"));
    r.a.MAXFUN = 4;
    int answered = 0;
    // The first three requests, values or gradients alike, are answered; every later one gets -10.
    r.evaluable = [&answered](const double*) { return ++answered <= 3; };
    r.run();
    EXPECT_EQ(r.a.IFAIL, 11);
    ASSERT_GE(r.requested.size(), 2u);
    const double* x = r.a.X.data();
    // The run moved off the start point before values stopped coming.
    EXPECT_NE(std::vector<double>(x, x + 2), r.p.x0);
    EXPECT_EQ(r.a.F[0], r.p.f(x));
    double g[2];
    r.p.g(x, g);
    EXPECT_EQ(r.a.G[0], g[0]);
    EXPECT_EQ(r.a.G[1], g[1]);
  }
  // An answer with values in between starts the count again.
  SqpDriver r(zt::problem_named("HS14"));
  r.a.MAXFUN = 2;
  r.start();
  // Gradient requests are answered until the next value request. Then two -10 answers leave the
  // count at MAXFUN = 2 with the run still going, and the answered values reset it, so three
  // rounds never reach 11.
  for (int round = 0; round < 3; ++round) {
    while (r.a.IFAIL == -2) r.step();
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(r.a.IFAIL, -1);
      r.a.IFAIL = -10;
      r.a.call();
    }
    ASSERT_EQ(r.a.IFAIL, -1);
    EXPECT_EQ(r.a.KWA[18], 2);
    r.step();  // values answered
  }
}

// The constructor's third argument makes L = 2; a -10 answer then gives 9, the same code as the 'L
// with -10' input check.
TEST(SqpSolve, NonEvaluableNotAllowedWithParallelSearch) {
  SqpDriver r(zt::problem_named("HS14"), 1, 2);
  r.start();
  ASSERT_EQ(r.a.IFAIL, -1);
  r.a.IFAIL = -10;
  r.a.call();
  EXPECT_EQ(r.a.IFAIL, 9);
}

// A QP procedure that notes its tolerance and passes the call on.
double g_seen_eps = 0.0;
// Records EPS in g_seen_eps and forwards every argument unchanged to QL.
void spy_qp(const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS, const int* MNN,
            double* G, const double* C, const double* A, const double* B, const double* XL, const double* XU,
            double* X, double* U, const double* EPS, const int* MODE, const int* IOUT, int* IFAIL,
            const int* IPRINT, double* WA, const int* LWAR, int* IW, const int* LIWAR) {
  g_seen_eps = *EPS;
  QL(M, ME, MROWS, N, NROWS, MNN, G, C, A, B, XL, XU, X, U, EPS, MODE, IOUT, IFAIL, IPRINT, WA, LWAR, IW, LIWAR);
}

// An ACCQP below 1e-14 reaches the QP solver raised to the floor, while 1e-13 arrives unchanged.
// The tolerance is already seen within the first call, before it returns IFAIL = -1.
TEST(SqpSolve, QpToleranceFloor) {
  for (double accqp : {0.0, 1e-15, 1e-13}) {
    SqpDriver r = base();
    r.a.ACCQP = accqp;
    SQP_SOLVE(&r.a.L, &r.a.M, &r.a.ME, &r.a.MROWS, &r.a.N, &r.a.NROWS, &r.a.MNN2, r.a.X.data(), r.a.F.data(),
              r.a.G.data(), r.a.GRADF.data(), r.a.GRADG.data(), r.a.U.data(), r.a.XL.data(), r.a.XU.data(),
              r.a.B.data(), r.a.D.data(), &r.a.ACC, &r.a.ACCQP, &r.a.STPMIN, &r.a.MAXFUN, &r.a.MAXIT, &r.a.MAXNM,
              &r.a.RHOB, &r.a.IPRINT, &r.a.MODE, &r.a.IOUT, &r.a.IFAIL, r.a.WA.data(), &r.a.LWA, r.a.KWA.data(),
              &r.a.LKWA, r.a.ACTIVE.data(), &r.a.LACT, &r.a.FULLB, spy_qp);
    EXPECT_EQ(r.a.IFAIL, -1);
    EXPECT_EQ(g_seen_eps, accqp < 1e-14 ? 1.0000000000000003e-14 : accqp);
  }
}

// b starts from a's finished arrays, but run() puts x0 back and calls with IFAIL = 0, so the
// second run must repeat the first, KWA included.
TEST(SqpSolve, RunStartsAfreshOnEveryZero) {
  SqpDriver a(zt::problem_named("HS43"));
  a.run();
  ASSERT_EQ(a.a.IFAIL, 0);
  // The same arrays, a new start: the same run again.
  SqpDriver b(zt::problem_named("HS43"));
  b.a = a.a;
  b.run();
  EXPECT_EQ(b.a.IFAIL, 0);
  EXPECT_EQ(b.a.KWA, a.a.KWA);
  // Only the first N = 4 entries of X are compared, since X has NROWS = 5.
  EXPECT_EQ(std::vector<double>(b.a.X.begin(), b.a.X.begin() + 4),
            std::vector<double>(a.a.X.begin(), a.a.X.begin() + 4));
}

// Reads the expected report from golden/ next to this source file; a file that cannot be read
// gives an empty string, which the test below rejects.
std::string golden(const std::string& name) {
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/golden/" + name;
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// HS6 solved with IPRINT 1 to 4 must print exactly the stored report for each level.
TEST(SqpSolve, PrintedReportAtEveryLevel) {
  for (int level = 1; level <= 4; ++level) {
    SqpDriver r(zt::problem_named("HS6"));
    r.a.IPRINT = level;
    zt::ConsoleCapture cap;
    r.run();
    EXPECT_EQ(r.a.IFAIL, 0);
    const std::string want = golden("hs6_iprint" + std::to_string(level) + ".txt");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(cap.text(), want) << "level " << level;
  }
}

// With L = 3 and MAXIT = 0 the run stops after the parameter list with IFAIL = 1. The list prints
// L = 3 and MAXFUN = 3, although a.MAXFUN keeps its default of 50, and shows RHOB under RHO.
TEST(SqpSolve, ParameterListOfTheParallelSearch) {
  SqpDriver r(zt::problem_named("HS14"), 1, 3);
  r.a.STPMIN = 1e-4;
  r.a.IPRINT = 1;
  r.a.MAXIT = 0;
  zt::ConsoleCapture cap;
  r.run();
  EXPECT_EQ(r.a.IFAIL, 1);
  EXPECT_NE(cap.text().find("     Parameters:\n"
                            "        L      =       3\n"
                            "        N      =       2\n"
                            "        M      =       2\n"
                            "        ME     =       1\n"
                            "        MODE   =       0\n"
                            "        ACC    =   0.1000D-07\n"
                            "        ACCQP  =   0.1000D-11\n"
                            "        STPMIN =   0.1000D-03\n"
                            "        RHO    =   0.1000D+03\n"
                            "        MAXFUN =       3\n"),
            std::string::npos)
      << cap.text();
}

}  // namespace
