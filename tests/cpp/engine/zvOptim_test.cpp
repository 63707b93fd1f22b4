// The optimizer block, the answers to the optimizer's requests and the
// estimation loop: block sizes, the numeric derivatives against closed forms
// and the analytic gradient, and the console text of every final status with
// an optimizer stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/zv_fit_models.h"
#include "zvAD.h"
#include "zvCI.h"
#include "zvConstraints.h"
#include "zvConstraint.h"
#include "zvEstimate.h"
#include "zvLabel.h"
#include "zvModel.h"
#include "zvParameter.h"

namespace zt {
namespace {

// A model record holding a parameter table with only the interval
// parameter and a constraint set, both claiming the given counts: enough to
// size a block.
struct CountsOnly {
  // Only the sizes of xgroups and all are set, to N and M; they get no elements, so the block is
  // sized from counts alone without a built model.
  ruk_stack xgroups{};
  ruk_array all{};
  zv_constraints C{};
  zv_model model{};
  // The record owns these arrays, and the table and constraint set only point into them; x,
  // gradient and jacobian carry one slot or row beyond the counts, while lower and upper hold
  // exactly N.
  std::vector<double> x, gradient, lower, upper, g, jacobian;
  CountsOnly(int N, int M) : x(N + 1), gradient(N + 1), lower(N), upper(N), g(M), jacobian((M + 1) * (N + 1)) {
    model.Pt = zv_parm_table_new();
    // If the table or its interval parameter cannot be made, construction stops here with nothing
    // wired; the destructor's null check on Pt covers the case where no table was made.
    if (model.Pt == nullptr || zv_parm_add_px(&model) == nullptr) return;
    xgroups.size = N;
    all.size = M;
    // These are addresses into the vectors above, so the vectors must not be resized while the
    // model uses them.
    model.Pt->xgroups = &xgroups;
    model.Pt->x = x.data();
    model.Pt->gradient = gradient.data();
    model.Pt->xlower = lower.data();
    model.Pt->xupper = upper.data();
    C.all = &all;
    C.g = g.data();
    C.jacobian = jacobian.data();
    model.constraints = &C;
  }
  ~CountsOnly() {
    // The block is released first, with zv_optim_free's result stored back, because it points into
    // the table's and the record's arrays.
    model.optim = zv_optim_free(model.optim);
    if (model.Pt == nullptr) return;
    // The borrowed pointers are cleared before zv_parm_table_free, so it sees null where the
    // vectors' storage was; the vectors release that storage themselves.
    model.Pt->xgroups = nullptr;
    model.Pt->x = model.Pt->gradient = model.Pt->xlower = model.Pt->xupper = nullptr;
    zv_parm_table_free(model.Pt);
  }
};

// Expected block dimensions for N variables and M constraints.
struct SizeCase {
  int N, M;
  int MROWS, NROWS, MNN2, LWA, LKWA, LACT;
};

TEST(ZvOptimNew, SizesFollowTheCounts) {
  // Across the rows, MROWS is M but at least 1, NROWS is N + 1 but at least 2, MNN2 is M + 2N + 2,
  // LKWA is N + 240 and LACT is 2M + 230; for N = 3 and M = 2 that gives 2, 4, 10, 243 and 234.
  const SizeCase cases[] = {
      {3, 2, 2, 4, 10, 1402, 243, 234},
      // one variable: the NROWS terms give 6 + 20
      {1, 2, 2, 2, 6, 23 + 10 + 8 + 26 + 1251, 241, 234},
      {0, 0, 1, 2, 2, 4 + 26 + 1251, 240, 230},
      {10, 5, 5, 11, 27, 230 + 25 + 20 + 181 + 110 + 1251, 250, 240},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.N) + ", M " + std::to_string(c.M));
    CountsOnly h(c.N, c.M);
    // On success zv_optim_new returns the model it was given and hangs the block on model.optim.
    ASSERT_EQ(zv_optim_new(&h.model), &h.model);
    const zv_optim* o = h.model.optim;
    EXPECT_EQ(o->L, 1);
    EXPECT_EQ(o->M, c.M);
    EXPECT_EQ(o->ME, c.M);
    EXPECT_EQ(o->MROWS, c.MROWS);
    EXPECT_EQ(o->N, c.N);
    EXPECT_EQ(o->NROWS, c.NROWS);
    EXPECT_EQ(o->MNN2, c.MNN2);
    EXPECT_EQ(o->LWA, c.LWA);
    EXPECT_EQ(o->LKWA, c.LKWA);
    EXPECT_EQ(o->LACT, c.LACT);
    // borrowed arrays
    ASSERT_NE(o->ci, nullptr);
    EXPECT_EQ(o->ci->cut, -3.841459);
    EXPECT_STREQ(o->ci->px->label, "__px__");
    // The borrowed arrays are compared by address, so the block must use the record's storage
    // rather than copies.
    EXPECT_EQ(o->X, h.x.data());
    EXPECT_EQ(o->G, h.g.data());
    EXPECT_EQ(o->GRADF, h.gradient.data());
    EXPECT_EQ(o->GRADG, h.jacobian.data());
    EXPECT_EQ(o->XL, h.lower.data());
    EXPECT_EQ(o->XU, h.upper.data());
    // owned arrays, zeroed
    EXPECT_EQ(o->F[0], 0.0);
    for (int i = 0; i < c.MNN2; ++i) EXPECT_EQ(o->U[i], 0.0);
    for (int i = 0; i < c.NROWS * c.NROWS; ++i) EXPECT_EQ(o->B[i], 0.0);
    for (int i = 0; i < c.NROWS; ++i) EXPECT_EQ(o->D[i], 0.0);
    // ASSERT rather than EXPECT on the long work arrays stops at the first nonzero slot instead of
    // reporting thousands of failures.
    for (int i = 0; i < c.LWA; ++i) ASSERT_EQ(o->WA[i], 0.0);
    for (int i = 0; i < c.LKWA; ++i) ASSERT_EQ(o->KWA[i], 0);
    for (int i = 0; i < c.LACT; ++i) ASSERT_EQ(o->ACTIVE[i], 0);
    EXPECT_EQ(o->ACC, 1e-8);
    EXPECT_EQ(o->ACCQP, 1e-12);
    EXPECT_EQ(o->STPMIN, 1e-10);
    EXPECT_EQ(o->MAXFUN, 50);
    EXPECT_EQ(o->MAXIT, 1000);
    EXPECT_EQ(o->MAXNM, 50);
    EXPECT_EQ(o->RHOB, 100.0);
    EXPECT_EQ(o->IPRINT, 0);
    EXPECT_EQ(o->MODE, 0);
    EXPECT_EQ(o->IOUT, 6);
    EXPECT_EQ(o->IFAIL, 0);
    EXPECT_EQ(o->FULLB, 1);
    EXPECT_EQ(o->QPSLVE, &QL);
    EXPECT_EQ(o->deviance, 0.0);
    EXPECT_EQ(o->gradient_mode, 0);
  }
}

TEST(ZvOptimNew, RefusesASecondBlockAndSizesBeyondInt) {
  CountsOnly h(2, 2);
  ASSERT_EQ(zv_optim_new(&h.model), &h.model);
  {
    StdoutCapture out;
    // A second call on a model that already has a block is refused: it returns null and prints a
    // precondition message on standard output.
    EXPECT_EQ(zv_optim_new(&h.model), nullptr);
    EXPECT_NE(out.take().find("Precondition failed"), std::string::npos);
  }
  // With N = 60000, NROWS is 60001, and B alone needs 60001 squared, about 3.6e9 entries, which is
  // past the int maximum of about 2.1e9; the call must return null, leave model.optim null and
  // print the console message.
  CountsOnly big(60000, 2);
  ConsoleCapture console;
  EXPECT_EQ(zv_optim_new(&big.model), nullptr);
  EXPECT_EQ(big.model.optim, nullptr);
  EXPECT_EQ(console.text(), "The model has too many parameters or constraints for the optimizer\n");
}

TEST(ZvOptimNew, AllocationFailuresLeaveNoBlock) {
  // Each run of the body builds a fresh record and must come back refused, with no block left on
  // the model; at least 8 runs must be made.
  const int tried = for_each_allocation_failure(
      [] {
        CountsOnly h(4, 3);
        zv_model* r = zv_optim_new(&h.model);
        return r == nullptr && h.model.optim == nullptr;
      },
      [](bool refused) { EXPECT_TRUE(refused); });
  EXPECT_GE(tried, 8);
}

// --- a built, set-up model ----------------------------------------------------

struct Ready {
  FitModelPtr model;
  std::string console;
};

// Built, likelihood set up and the block made: ready for the loop.
Ready ready_model(const FitSpec& model_desc) {
  // The console is captured across the whole setup, so a failing test can show the messages beside
  // its assertion.
  Ready r;
  ConsoleCapture console;
  r.model.reset(make_fit_model(model_desc));
  if (r.model == nullptr) return r;
  zv_model* m = r.model.get();
  // A failure at any of the three stages drops the model, so callers test for null and print
  // r.console.
  if (zv_model_build(m) == nullptr || zv_model_likelihood_setup(m) == nullptr || zv_optim_new(m) == nullptr)
    r.model.reset();
  r.console = console.text();
  return r;
}

// X index of the first free entry of a matrix of the type, or -1.
int x_index_of_type(const zv_model* m, int type) {
  // Entries without a cell are skipped, and the first entry of the matching type wins, so of
  // several free cells of one type only the earliest in the list is found.
  const ruk_array* list = m->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    if (p->cell != nullptr && p->cell->matrix->type == type) return p->xindex;
  }
  return -1;
}

// The optimizer stand-in: call k runs step k on the block (which sets IFAIL
// and may move X); past the script it reports convergence.
struct Script {
  zv_model* model = nullptr;
  std::vector<std::function<void(zv_optim*)>> steps;
  int calls = 0;
};
Script* g_script = nullptr;

void scripted_solver(const int*, const int*, const int*, const int*, const int*, const int*, const int*, double*,
                     double*, double*, double*, double*, double*, const double*, const double*, double*, double*,
                     const double*, const double*, const double*, const int*, const int*, const int*, const double*,
                     const int*, const int*, const int*, int* IFAIL, double*, const int*, int*, const int*, int*,
                     const int*, const int*, QPSLVE_PROC) {
  // Steps act on model->optim rather than on the passed arguments; IFAIL is written through its
  // argument only once the script has run out.
  Script* s = g_script;
  if (s->calls < static_cast<int>(s->steps.size()))
    s->steps[s->calls](s->model->optim);
  else
    *IFAIL = 0;
  ++s->calls;
}

// Puts the stand-in in the optimizer's place for one scope.
struct UseScript {
  Script script;
  zv_sqp_proc saved = zv_optim_solver;
  explicit UseScript(zv_model* model) {
    script.model = model;
    g_script = &script;
    zv_optim_solver = scripted_solver;
  }
  ~UseScript() {
    zv_optim_solver = saved;
    g_script = nullptr;
  }
};

// A step that only sets the final status and leaves X and F untouched.
std::function<void(zv_optim*)> status(int ifail) {
  return [ifail](zv_optim* o) { o->IFAIL = ifail; };
}

const char* const kAdvice =
    "Model may not be identified. Try:\n(1) Different start values\n(2) Fewer free parameters\n"
    "(3) Fewer levels/random-effects\n";

TEST(ZvOptimRun, EveryFinalStatusPrintsItsText) {
  const std::string advice = kAdvice;
  // A status of 101 prints the same text as 11; statuses 5 and 9 end without a newline, and 10
  // runs its text straight into the advice.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Model converged normally\n"},
      {1, "Model failed to converge (1): Maximum iterations exceeded.\n" + advice},
      {2, "Model failed to converge (2): " + advice},
      {3, "Model failed to converge (3): " + advice},
      {4, "Model failed to converge (4): " + advice},
      {5, "Model failed to converge (5): Internal error"},
      {6, "Model failed to converge (6): Incorrect dimensions\n"},
      {7, "Model failed to converge (7): " + advice},
      {8, "Model failed to converge (8): Starting point violates lower or upper bound.\n"
          "Please change start values and try again. In particular, check that covariance matrices are valid."},
      {9, "Model failed to converge (9): Internal error"},
      {10, "Model failed to converge (10): Internal error" + advice},
      {11, "Model failed to converge (11): " + advice},
      {101, "Model failed to converge (11): " + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.first));
    Ready r = ready_model(random_intercept_spec(6, 4));
    ASSERT_NE(r.model, nullptr) << r.console;
    UseScript use(r.model.get());
    use.script.steps = {status(c.first)};
    ConsoleCapture console;
    EXPECT_EQ(zv_optim_run(r.model.get()), r.model.get());
    EXPECT_EQ(console.text(), c.second);
    EXPECT_EQ(use.script.calls, 1);
    EXPECT_EQ(r.model->optim->IFAIL, c.first);
    // the text R's warning carries: the console's, with a break where the
    // console runs two messages together; none for a normal end
    std::string outcome = c.second;
    // For status 10 the break goes right after "error", at find("error") + 5, splitting the two
    // messages the console runs together.
    if (c.first == 10) outcome.insert(outcome.find("error") + 5, "\n");
    EXPECT_EQ(zv_optim_outcome(r.model->optim), c.first == 0 ? "" : outcome);
    // fit_found is 1 for every status here, failures included, once the optimizer has been called.
    EXPECT_EQ(r.model->optim->fit_found, 1);
  }
}

TEST(ZvOptimRun, AnswersRequestsAndReportsPointsThatCannotBeEvaluated) {
  // The steps drive the run through IFAIL: -1 asks for values at X, -2 asks for gradients, and -10
  // is what the run leaves when the point cannot be evaluated.
  Ready r = ready_model(random_intercept_spec(6, 4));
  ASSERT_NE(r.model, nullptr) << r.console;
  zv_model* m = r.model.get();
  const int chol = x_index_of_type(m, zvxCHOL_THETA);
  ASSERT_GE(chol, 0);
  const int nu = x_index_of_type(m, zvxNU);
  ASSERT_GE(nu, 0);
  UseScript use(m);
  // kept holds the start value of nu, so a later step can put X back.
  double kept = 0, f_at_moved = 0, f_after = 0, grad_nu = 0;
  use.script.steps = {
      // values at a moved mean
      [&](zv_optim* o) {
        kept = o->X[nu];
        o->X[nu] = kept + 1;
        // F and the gradient slot are zeroed before each request, so a nonzero reading in the next
        // step can only have come from the run.
        o->F[0] = 0;
        o->IFAIL = -1;
      },
      // gradients there
      [&](zv_optim* o) {
        f_at_moved = o->F[0];
        o->GRADF[nu] = 0;
        o->IFAIL = -2;
      },
      // a singular residual covariance cannot be evaluated: values, then gradients
      [&](zv_optim* o) {
        grad_nu = o->GRADF[nu];
        o->X[nu] = kept;
        // A zero Cholesky entry makes the residual covariance singular, so the run must answer
        // both following requests with -10 instead of values.
        o->X[chol] = 0;
        o->IFAIL = -1;
      },
      [&](zv_optim* o) {
        EXPECT_EQ(o->IFAIL, -10);
        o->IFAIL = -2;
      },
      [&](zv_optim* o) {
        EXPECT_EQ(o->IFAIL, -10);
        // Restoring a nonzero entry lets the last value request complete, so f_after is positive.
        o->X[chol] = 1.0;
        o->IFAIL = -1;
      },
      [&](zv_optim* o) {
        f_after = o->F[0];
        o->IFAIL = 0;
      },
  };
  ConsoleCapture console;
  // start_f is the value already in the block before the run; it shows that the moved point gave a
  // different value.
  const double start_f = m->optim->F[0];
  ASSERT_EQ(zv_optim_run(m), m);
  EXPECT_EQ(use.script.calls, 6);
  EXPECT_GT(f_at_moved, 0);
  EXPECT_NE(f_at_moved, start_f);
  EXPECT_NE(grad_nu, 0);
  EXPECT_GT(f_after, 0);
  char line[64];
  // The expected line uses the format the run's output must match: width 30, 10 decimals, then a
  // space.
  std::snprintf(line, sizeof line, "%30.10f \n", f_at_moved);
  const std::string text = console.text();
  // the gradient request's line, the two refusals with the -2LL of the last
  // evaluation that completed, and the status
  const std::string expected = std::string(line) + "1010\n1010\n" + line + "Model converged normally\n";
  EXPECT_EQ(text, expected);
}

TEST(ZvOptimRun, AFailedStartSkipsTheOptimizer) {
  Ready r = ready_model(random_intercept_spec(6, 4));
  ASSERT_NE(r.model, nullptr) << r.console;
  zv_model* m = r.model.get();
  const int chol = x_index_of_type(m, zvxCHOL_THETA);
  // A zero Cholesky entry at the start makes the first evaluation fail.
  m->optim->X[chol] = 0;
  UseScript use(m);
  ConsoleCapture console;
  EXPECT_EQ(zv_optim_run(m), m);
  EXPECT_EQ(console.text(), "Failed to begin estimation\nTry different start values\n");
  // The optimizer is never called, the outcome text repeats the console, and no fit is recorded.
  EXPECT_EQ(use.script.calls, 0);
  EXPECT_EQ(zv_optim_outcome(m->optim), console.text());
  EXPECT_EQ(m->optim->fit_found, 0);
  // A null block has its own fixed outcome text.
  EXPECT_EQ(zv_optim_outcome(NULL), "The estimation did not run\n");
}

TEST(ZvModelEstimate, AfterAFailureEstimatesAndDevianceDescribeTheReturnedPoint) {
  FitModelPtr model(make_fit_model(random_intercept_spec(6, 4)));
  ASSERT_NE(model, nullptr);
  zv_model* m = model.get();
  {
    ConsoleCapture quiet;
    ASSERT_EQ(zv_model_build(m), m);
    ASSERT_EQ(zv_model_likelihood_setup(m), m);
  }
  const int nu = x_index_of_type(m, zvxNU);
  double start_f = 0, moved_f = 0, start_nu = 0;
  UseScript use(m);
  use.script.steps = {
      [&](zv_optim* o) {
        start_f = o->F[0];
        start_nu = o->X[nu];
        // Moving nu by 3 gives the run a point with a different -2LL, as checked through moved_f.
        o->X[nu] = start_nu + 3;
        o->IFAIL = -1;
      },
      // the best point is the start: the optimizer returns it with its status
      [&](zv_optim* o) {
        moved_f = o->F[0];
        o->X[nu] = start_nu;
        // X is set back to the start before status 1, so the returned point is the start while the
        // last evaluation was at the moved point.
        o->IFAIL = 1;
      },
  };
  ConsoleCapture console;
  ASSERT_EQ(zv_model_estimate(m), m);
  EXPECT_EQ(console.text(), std::string("Model failed to converge (1): Maximum iterations exceeded.\n") + kAdvice +
                                "nParms: 3\n");
  EXPECT_NE(moved_f, start_f);
  // The deviance must be that of the returned start point, not of the last evaluated point; the
  // tolerance is relative, 1e-9 of start_f.
  EXPECT_NEAR(m->optim->deviance, start_f, 1e-9 * start_f);
  // With nParms 3 printed, the AIC is the deviance plus 2 × 3 = 6.
  EXPECT_DOUBLE_EQ(m->likelihood->aic, m->optim->deviance + 6);
  const zv_parm_entry* p = nullptr;
  const ruk_array* list = m->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i)
    if (((const zv_parm_entry*)list->elem[i])->xindex == nu) p = (const zv_parm_entry*)list->elem[i];
  ASSERT_NE(p, nullptr);
  // The stored estimate must equal the returned value of nu exactly.
  EXPECT_EQ(*p->estimate, start_nu);
}

// Free entries of the model, one per X slot, by matrix type, row and column.
const zv_parm_entry* entry_at(const zv_model* m, int type, int row, int col) {
  const ruk_array* list = m->Pt->free_matrix_entries;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    if (p->cell != nullptr && p->cell->matrix->type == type && p->cell->row == row && p->cell->col == col) return p;
  }
  return nullptr;
}

// Two observed variables whose residual covariance is fixed at 0.3: the
// fixed constraint is g = 0.3 - a b for the companion L = [[a, b], [0, c]].
FitSpec fixed_covariance_spec() {
  // The random-intercept spec is widened to two outcomes, y and z, stored one after the other in
  // student.y.
  FitSpec s = random_intercept_spec(6, 4);
  LevelSpec& student = s.levels[0];
  student.ynames = {"y", "z"};
  // y is copied first because the loop appends to student.y; the copy fixes the loop bound and is
  // not moved by push_back.
  const std::vector<double> y = student.y;
  for (std::size_t i = 0; i < y.size(); ++i) student.y.push_back(0.5 * y[i] + std::sin(1.0 + i));
  // theta's pattern {1, 0, 0, 1} leaves both variances free and holds the covariance at 0.3;
  // lambda's first loading is fixed at 1.
  s.matrices = {
      {"theta", "student", "student", 2, 2, {1, 0, 0, 1}, {5.0, 0.3, 0.3, 4.0}, {"t11", "t12", "t12", "t22"}},
      {"nu", "student", "student", 2, 1, {1, 1}, {45.0, 20.0}, {"mu1", "mu2"}},
      {"psi", "school", "school", 1, 1, {1}, {4.0}, {"tau2"}},
      {"lambda", "school", "student", 2, 1, {0, 1}, {1.0, 0.5}, {"one", "l2"}},
  };
  return s;
}

TEST(ZvNumericJacobian, MatchesTheClosedFormOfAFixedCovariance) {
  Ready r = ready_model(fixed_covariance_spec());
  ASSERT_NE(r.model, nullptr) << r.console;
  zv_model* m = r.model.get();
  zv_optim* o = m->optim;
  ASSERT_EQ(o->M, 3);  // the fixed covariance, px, likelihood
  const zv_parm_entry* a = entry_at(m, zvxCHOL_THETA, 0, 0);
  const zv_parm_entry* b = entry_at(m, zvxCHOL_THETA, 0, 1);
  const zv_parm_entry* c = entry_at(m, zvxCHOL_THETA, 1, 1);
  ASSERT_TRUE(a && b && c);
  // a point away from the start, with a negative entry
  o->X[a->xindex] = 2.5;
  o->X[b->xindex] = -4.0;
  o->X[c->xindex] = 1.5;
  // zv_optim_eval returns 0 when the evaluation succeeds.
  ASSERT_EQ(zv_optim_eval(m, 1, 1, 0, 1), 0);
  // With a = 2.5 and b = -4, g = 0.3 - (2.5)(-4) = 10.3; its derivatives are -b = 4 for a, -a =
  // -2.5 for b, and 0 for c.
  EXPECT_NEAR(o->G[0], 0.3 - 2.5 * -4.0, 1e-12);
  // GRADG holds M rows per variable column, so the column of variable j starts at j * M, and row 0
  // is the fixed-covariance constraint.
  const double* col_a = o->GRADG + a->xindex * o->M;
  const double* col_b = o->GRADG + b->xindex * o->M;
  const double* col_c = o->GRADG + c->xindex * o->M;
  EXPECT_NEAR(col_a[0], 4.0, 1e-6);
  EXPECT_NEAR(col_b[0], -2.5, 1e-6);
  EXPECT_NEAR(col_c[0], 0.0, 1e-6);
  // the interval constraints hold trivially and do not move
  for (int i = 0; i < o->N; ++i) {
    EXPECT_EQ(o->GRADG[i * o->M + 1], 0.0);
    EXPECT_EQ(o->GRADG[i * o->M + 2], 0.0);
  }
  // X and the constraint values are those of the point again
  EXPECT_EQ(o->X[b->xindex], -4.0);
  EXPECT_NEAR(o->G[0], 0.3 - 2.5 * -4.0, 1e-12);
  // The cell itself must hold -4.0 exactly, so the differencing leaves no perturbation behind in
  // the matrices.
  EXPECT_NEAR(*b->cell->value, -4.0, 0);
}

TEST(ZvNumericGradient, AgreesWithTheAnalyticGradient) {
  Ready r = ready_model(fixed_covariance_spec());
  ASSERT_NE(r.model, nullptr) << r.console;
  zv_model* m = r.model.get();
  zv_optim* o = m->optim;
  // The first evaluation takes the analytic gradient, since gradient_mode is still 0.
  ASSERT_EQ(zv_optim_eval(m, 1, 1, 1, 0), 0);
  const double f = o->F[0];
  const std::vector<double> analytic(o->GRADF, o->GRADF + o->N);
  o->gradient_mode = 1;
  // GRADF is cleared before the numeric pass, so stale analytic values cannot satisfy the
  // comparison.
  std::fill(o->GRADF, o->GRADF + o->N, 0.0);
  ASSERT_EQ(zv_optim_eval(m, 0, 0, 1, 0), 0);
  // The tolerance is 1e-5 relative, with a floor of 1e-5 absolute for gradients smaller than 1.
  for (int i = 0; i < o->N; ++i)
    EXPECT_NEAR(o->GRADF[i], analytic[i], 1e-5 * std::fmax(1.0, std::fabs(analytic[i]))) << "variable " << i;
  // the matrices hold X again
  ASSERT_EQ(zv_model_deviance(m), 0);
  // Recomputing -2LL after the numeric pass must give f again, to 1e-9 relative.
  EXPECT_NEAR(m->likelihood->m2ll, f, 1e-9 * std::fabs(f));
}

// The older parameter vector of the label tables, built on a ready model.
bool with_older_vector(zv_model* m) {
  // The older build steps run with their messages silenced, and all three must succeed.
  ConsoleCapture quiet;
  return zv_model_build_label_tables(m) != nullptr && zv_model_build_parm_vector(m) != nullptr &&
         zv_cov_constraint_new(m) != nullptr;
}

int older_index(const zv_model* m, const zv_parm_entry* p) {
  // Maps an entry to its slot in the older vector through its label, or to -1 when the label is
  // not among the free labels.
  const int k = zv_label_table_find(m->free_labels, p->label);
  return k < 0 ? -1 : m->free_labels->pindex[k];
}

TEST(ZvParmVectorNumericGradient, AgreesWithTheGradientOverX) {
  Ready r = ready_model(fixed_covariance_spec());
  ASSERT_NE(r.model, nullptr) << r.console;
  zv_model* m = r.model.get();
  zv_optim* o = m->optim;
  ASSERT_EQ(zv_optim_eval(m, 1, 1, 1, 0), 0);
  // The analytic gradient over X is saved before the older vector is built.
  const std::vector<double> over_x(o->GRADF, o->GRADF + o->N);
  ASSERT_TRUE(with_older_vector(m));
  ASSERT_EQ(zv_parm_vector_numeric_gradient(m), 0);
  const zv_parm_vector* v = m->parm_vector;
  const ruk_array* list = m->Pt->free_matrix_entries;
  int compared = 0;
  for (int i = 0; i < list->size; ++i) {
    const zv_parm_entry* p = (const zv_parm_entry*)list->elem[i];
    const int j = older_index(m, p);
    if (j < 0 || p->xindex < 0) continue;
    EXPECT_NEAR(v->gradient[j], over_x[p->xindex], 1e-5 * std::fmax(1.0, std::fabs(over_x[p->xindex]))) << p->label;
    // The numeric gradient is also written into GRADF at the older vector's indices, so both
    // copies must agree.
    EXPECT_EQ(o->GRADF[j], v->gradient[j]);
    ++compared;
  }
  // Every slot of the older vector must have been matched by exactly one free entry.
  EXPECT_EQ(compared, v->n);
}

TEST(ZvParmVectorNumericJacobian, MatchesTheClosedFormOfAFixedCovariance) {
  Ready r = ready_model(fixed_covariance_spec());
  ASSERT_NE(r.model, nullptr) << r.console;
  zv_model* m = r.model.get();
  zv_optim* o = m->optim;
  ASSERT_TRUE(with_older_vector(m));
  ASSERT_EQ(m->cc->nconst, 1);  // the fixed covariance
  const zv_parm_entry* a = entry_at(m, zvxCHOL_THETA, 0, 0);
  const zv_parm_entry* b = entry_at(m, zvxCHOL_THETA, 0, 1);
  ASSERT_TRUE(a && b);
  const int ja = older_index(m, a), jb = older_index(m, b);
  ASSERT_GE(ja, 0);
  ASSERT_GE(jb, 0);
  // va and vb are the values of a and b in the older vector; with g = 0.3 - a b, the derivatives
  // in row 0 are -b for a and -a for b.
  const double va = m->parm_vector->values[ja], vb = m->parm_vector->values[jb];
  ConsoleCapture quiet;
  ASSERT_EQ(zv_parm_vector_numeric_jacobian(m), 0);
  // GRADG is indexed with the older vector's slot as the column, M rows apart.
  EXPECT_NEAR(o->GRADG[ja * o->M], -vb, 1e-6);
  EXPECT_NEAR(o->GRADG[jb * o->M], -va, 1e-6);
}

}  // namespace
}  // namespace zt
