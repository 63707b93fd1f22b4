// The constraint set: which constraints a model gets and in what order, their
// values against the cells they tie, zero at consistent start values, the
// analytic Jacobian against central differences, printers and the older
// routines.
#include "zvConstraints.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/finite_difference.h"
#include "support/support.h"
#include "support/zv_add_models.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"

namespace zt {
namespace {

// Builds a p-by-p pattern with 1 only at index i + i*p, the diagonal, so only variances are free;
// for p = 3 that is indices 0, 4 and 8.
std::vector<int> diag_pattern(int p) {
  std::vector<int> v(static_cast<std::size_t>(p * p), 0);
  for (int i = 0; i < p; ++i) v[static_cast<std::size_t>(i + i * p)] = 1;
  return v;
}

// Same layout as diag_pattern, with d on the diagonal and 0 elsewhere.
std::vector<double> diag_values(int p, double d) {
  std::vector<double> v(static_cast<std::size_t>(p * p), 0.0);
  for (int i = 0; i < p; ++i) v[static_cast<std::size_t>(i + i * p)] = d;
  return v;
}

// One top level, "person", with six units, no parent, the given outcomes and a single latent f.
AddLevel person(std::vector<std::string> y) { return {"person", 6, "", {}, std::move(y), {}, {"f"}}; }

// A residual variance and a loading sharing the label "a".
AddModel theta_lambda_model() {
  // The theta cell (0,0) and the second loading both start at 0.8 and share the label "a", so
  // their equality constraint starts at zero; t12 is a fixed off-diagonal cell.
  AddModel d;
  d.levels = {person({"y1", "y2"})};
  d.matrices = {
      {"person", "person", zvxTHETA, 2, 2, diag_pattern(2), {0.8, 0, 0, 1}, {"a", "t12", "t12", "t22"}},
      {"person", "person", zvxLAMBDA, 2, 1, {0, 1}, {1, 0.8}, {"one", "a"}},
      {"person", "person", zvxPSI, 1, 1, {1}, {1}, {"vf"}},
  };
  return d;
}

// Three residual variances with one label.
AddModel three_variances_model() {
  // Three free diagonal cells labelled v, all starting at 1, give a chain of two equality
  // constraints; the three fixed covariances t12, t13 and t23 give three fixed constraints.
  AddModel d;
  d.levels = {person({"y1", "y2", "y3"})};
  d.matrices = {
      {"person", "person", zvxTHETA, 3, 3, diag_pattern(3), diag_values(3, 1.0),
       {"v", "t12", "t13", "t12", "v", "t23", "t13", "t23", "v"}},
      {"person", "person", zvxLAMBDA, 3, 1, {0, 1, 1}, {1, 0.5, 0.5}, {}},
      {"person", "person", zvxPSI, 1, 1, {1}, {1}, {"vf"}},
  };
  return d;
}

// A residual covariance fixed at 0.3.
AddModel fixed_covariance_model() {
  // The off-diagonal theta cell is fixed (pattern 0) at 0.3; it gives the only fixed constraint,
  // and no cell shares a label, so there are no equality constraints.
  AddModel d;
  d.levels = {person({"y1", "y2"})};
  d.matrices = {
      {"person", "person", zvxTHETA, 2, 2, {1, 0, 0, 1}, {1, 0.3, 0.3, 1}, {"t11", "t12", "t12", "t22"}},
      {"person", "person", zvxLAMBDA, 2, 1, {0, 1}, {1, 0.5}, {"one", "l2"}},
      {"person", "person", zvxPSI, 1, 1, {1}, {1}, {"vf"}},
  };
  return d;
}

// Pupils in classes: an across-level theta with a fixed cell, a latent
// variance shared by the two levels and a residual variance equal to a loading.
AddModel two_level_model() {
  // Six pupils in three classes, two per class; the class-to-pupil theta has its second cell fixed
  // at 0.1, psi is labelled v on both levels, and the class theta and class loading share "c" at
  // 3.
  AddModel d;
  d.levels = {{"pupil", 6, "class", {0, 0, 1, 1, 2, 2}, {"a1", "a2"}, {}, {"f"}},
              {"class", 3, "", {}, {"c1"}, {}, {"g"}}};
  d.matrices = {
      {"pupil", "pupil", zvxLAMBDA, 2, 1, {0, 1}, {1, 0.7}, {"one_p", "b"}},
      {"pupil", "pupil", zvxTHETA, 2, 2, {1, 1, 1, 1}, {2, 0.4, 0.4, 1.5}, {}},
      {"pupil", "pupil", zvxPSI, 1, 1, {1}, {1.2}, {"v"}},
      {"class", "pupil", zvxLAMBDA, 2, 1, {0, 1}, {1, 0.7}, {"one_c", "b"}},
      {"class", "pupil", zvxTHETA, 2, 1, {1, 0}, {0.2, 0.1}, {}},
      {"class", "class", zvxTHETA, 1, 1, {1}, {3}, {"c"}},
      {"class", "class", zvxLAMBDA, 1, 1, {1}, {3}, {"c"}},
      {"class", "class", zvxPSI, 1, 1, {1}, {1.2}, {"v"}},
  };
  return d;
}

// Helpers: the k-th constraint of an array, the number of free parameters X, and the total number
// of constraints.
const zv_constraint* at(const ruk_array* a, int k) { return (const zv_constraint*)a->elem[k]; }
int nx(const zv_model* m) { return m->Pt->xgroups->size; }
int mc(const zv_model* m) { return m->constraints->all->size; }

// Feasible random moves of X (small off the companions' diagonals).
void move_x(zv_model* m, unsigned seed) {
  // A fixed seed makes each move repeatable. Cholesky diagonals and ordinary entries move by up to
  // ±0.2, and Cholesky off-diagonals by up to ±0.05.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  const zv_parm_table* Pt = m->Pt;
  for (int k = 0; k < Pt->free_matrix_entries->size; ++k) {
    const zv_parm_entry* p = (const zv_parm_entry*)Pt->free_matrix_entries->elem[k];
    const bool chol = zv_type_is_cholesky(p->cell->matrix->type) != 0;
    const bool diag = zv_parm_is_chol_diagonal(p) != 0;
    // xindex places each free matrix entry in X; moving every entry is what pulls tied cells
    // apart, so the constraints become nonzero.
    Pt->x[p->xindex] += diag ? u(gen) : (chol ? 0.25 : 1.0) * u(gen);
  }
}

// Pushes X into the matrices, then recomputes every g; both steps must return 0, and a constraint
// check is only meaningful after both.
void refresh(zv_model* m) {
  ASSERT_EQ(zv_parm_push_free(m), 0);
  ASSERT_EQ(zv_constraints_eval(m->constraints), 0);
}

// Checks the order: all holds the fixed constraints, then the equality constraints, then two
// trailing ones. The first trailing constraint names "__px__" with v1 == v2; the last has no
// operands at all. Each constraint's g points at its own slot in C->g.
void expect_layout(const zv_model* m, int fixed, int equal) {
  const zv_constraints* C = m->constraints;
  ASSERT_EQ(C->fixed->size, fixed);
  ASSERT_EQ(C->equal->size, equal);
  ASSERT_EQ(mc(m), fixed + equal + 2);
  for (int k = 0; k < fixed; ++k) EXPECT_EQ(at(C->all, k), at(C->fixed, k));
  for (int k = 0; k < equal; ++k) EXPECT_EQ(at(C->all, fixed + k), at(C->equal, k));
  for (int k = 0; k < mc(m); ++k) {
    EXPECT_EQ(at(C->all, k)->kind, 1);
    EXPECT_EQ(at(C->all, k)->g, C->g + k);
  }
  const zv_constraint* px = at(C->all, mc(m) - 2);
  EXPECT_STREQ(px->p1->label, "__px__");
  EXPECT_EQ(px->v1, px->v2);
  const zv_constraint* lik = at(C->all, mc(m) - 1);
  EXPECT_TRUE(lik->p1 == nullptr && lik->p2 == nullptr && lik->v1 == nullptr && lik->v2 == nullptr);
}

// The tolerance 1e-13 allows only rounding error at the start values.
void expect_all_zero(const zv_model* m) {
  for (int k = 0; k < mc(m); ++k) EXPECT_NEAR(m->constraints->g[k], 0.0, 1e-13) << "constraint " << k;
}

TEST(ZvConstraints, ThetaAndLoadingSharingALabel) {
  ModelHandle m = built_model(theta_lambda_model());
  ASSERT_TRUE(m);
  expect_layout(m.get(), 1, 1);
  expect_all_zero(m.get());
  // The link's value is v2 - v1, so with theta as p1 and lambda as p2, g = lambda - theta.
  const zv_constraint* c = at(m->constraints->equal, 0);
  // theta's slot comes before lambda's: the theta cell is the earlier operand.
  EXPECT_EQ(c->p1->cell->matrix->type, zvxTHETA);
  EXPECT_EQ(c->p2->cell->matrix->type, zvxLAMBDA);
  EXPECT_GE(c->p2->xindex, 0);
  move_x(m.get(), 3);
  refresh(m.get());
  const double lambda = zv_edge_find(m.get(), 0, 0)->matrices[zvxLAMBDA]->blocks->elem[0]->d[1];
  const double theta = zv_edge_find(m.get(), 0, 0)->matrices[zvxTHETA]->blocks->elem[0]->d[0];
  // Guards against a move that leaves both values equal, which would let a zero g pass by chance.
  EXPECT_NE(lambda, theta);
  EXPECT_DOUBLE_EQ(*c->g, lambda - theta);
}

TEST(ZvConstraints, ThreeVariancesWithOneLabelChain) {
  ModelHandle m = built_model(three_variances_model());
  ASSERT_TRUE(m);
  expect_layout(m.get(), 3, 2);
  expect_all_zero(m.get());
  const zv_constraint* c0 = at(m->constraints->equal, 0);
  const zv_constraint* c1 = at(m->constraints->equal, 1);
  EXPECT_EQ(c0->p1->cell->row, 0);
  EXPECT_EQ(c0->p2->cell->row, 1);
  // Consecutive links share an operand, so the three cells form a chain 0-1, 1-2, not a star.
  EXPECT_EQ(c1->p1, c0->p2);
  EXPECT_EQ(c1->p2->cell->row, 2);
  move_x(m.get(), 5);
  refresh(m.get());
  const double* t = zv_edge_find(m.get(), 0, 0)->matrices[zvxTHETA]->blocks->elem[0]->d;
  // Indices 0, 4 and 8 are the diagonal of the 3-by-3 block.
  EXPECT_DOUBLE_EQ(*c0->g, t[4] - t[0]);
  EXPECT_DOUBLE_EQ(*c1->g, t[8] - t[4]);
}

TEST(ZvConstraints, FixedCovarianceHeldAtItsStart) {
  ModelHandle m = built_model(fixed_covariance_model());
  ASSERT_TRUE(m);
  expect_layout(m.get(), 1, 0);
  expect_all_zero(m.get());
  const zv_constraint* c = at(m->constraints->fixed, 0);
  EXPECT_EQ(c->p2, nullptr);
  // With no p2, v2 points at p1's start value, so g = start - current; index 2 is the cell in row
  // 0, column 1.
  EXPECT_EQ(c->v2, c->p1->start);
  move_x(m.get(), 11);
  refresh(m.get());
  const double t12 = zv_edge_find(m.get(), 0, 0)->matrices[zvxTHETA]->blocks->elem[0]->d[2];
  EXPECT_NE(t12, 0.3);
  EXPECT_DOUBLE_EQ(*c->g, 0.3 - t12);
}

TEST(ZvConstraints, TwoLevelsWithAnAcrossLevelFixedCell) {
  ModelHandle m = built_model(two_level_model());
  ASSERT_TRUE(m);
  // fixed: the across cell (1, 0); equal: the two psi cells "v", theta-lambda "c"
  expect_layout(m.get(), 1, 2);
  expect_all_zero(m.get());
  // pnum 1 and cnum 0 place the fixed cell on the class-to-pupil matrix.
  EXPECT_EQ(at(m->constraints->fixed, 0)->p1->cell->matrix->pnum, 1);
  EXPECT_EQ(at(m->constraints->fixed, 0)->p1->cell->matrix->cnum, 0);
}

TEST(ZvConstraints, IntervalConstraintsAreInertDuringEstimation) {
  ModelHandle m = built_model(theta_lambda_model());
  ASSERT_TRUE(m);
  zv_parm_table* Pt = m->Pt;
  // Even with the last X changed and all entries moved, the two trailing constraints evaluate to
  // exactly zero.
  Pt->x[nx(m.get()) - 1] = 0.75;
  move_x(m.get(), 9);
  refresh(m.get());
  EXPECT_EQ(m->constraints->g[mc(m.get()) - 2], 0.0);
  EXPECT_EQ(m->constraints->g[mc(m.get()) - 1], 0.0);
}

// zv_constraint_eval reloads v1 from p1->x on each call, so redirecting p1->x changes g; a nonzero
// c is subtracted: 0.3 - 0.125 - 0.05.
TEST(ZvConstraints, EvaluationRereadsTheEntries) {
  ModelHandle m = built_model(fixed_covariance_model());
  ASSERT_TRUE(m);
  zv_constraint* c = (zv_constraint*)m->constraints->fixed->elem[0];
  double* old = c->p1->x;
  double other = 0.125;
  c->p1->x = &other;
  ASSERT_EQ(zv_constraint_eval(c), 0);
  EXPECT_EQ(c->v1, &other);
  EXPECT_DOUBLE_EQ(*c->g, 0.3 - 0.125);
  double shift = 0.05;
  c->c = &shift;
  ASSERT_EQ(zv_constraint_eval(c), 0);
  EXPECT_DOUBLE_EQ(*c->g, 0.3 - 0.125 - 0.05);
  // Restores the pointers so the model's own storage is back in place before it is freed.
  c->c = nullptr;
  c->p1->x = old;
  // Without v2: g = -v1.
  zv_constraint lone = {1, nullptr, nullptr, &other, nullptr, nullptr, nullptr};
  double g = 9;
  lone.g = &g;
  ASSERT_EQ(zv_constraint_eval(&lone), 0);
  EXPECT_EQ(g, -0.125);
  // Without v1 nothing is written.
  zv_constraint blank = {1, nullptr, nullptr, nullptr, nullptr, nullptr, &g};
  ASSERT_EQ(zv_constraint_eval(&blank), 0);
  EXPECT_EQ(g, -0.125);
}

// Central differences of the constraint values over X, each value written
// into the matrices without the covariance check.
std::vector<double> numeric_jacobian(zv_model* m) {
  // J is M rows by N columns, stored by column: entry (j, i) lies at j + i*M, the layout the
  // analytic Jacobian is compared in.
  const int M = mc(m), N = nx(m);
  std::vector<double> J(static_cast<std::size_t>(M) * N);
  std::vector<double*> params;
  for (int i = 0; i < N; ++i) params.push_back(m->Pt->x + i);
  for (int j = 0; j < M; ++j) {
    const std::vector<double> col = central_differences(
        [&] {
          // Each perturbed X is pushed and every constraint is re-evaluated, because g[j] depends
          // on the matrix cells, not on X directly.
          zv_parm_push_free(m);
          zv_constraints_eval(m->constraints);
          return m->constraints->g[j];
        },
        params);
    for (int i = 0; i < N; ++i) J[static_cast<std::size_t>(j + i * M)] = col[static_cast<std::size_t>(i)];
  }
  // The last push and evaluation restore the matrices and g to the unperturbed X, leaving the
  // model as it was.
  zv_parm_push_free(m);
  zv_constraints_eval(m->constraints);
  return J;
}

TEST(ZvConstraints, AnalyticJacobianMatchesCentralDifferences) {
  // Runs on all four models, after a random move, so that every constraint has a nonzero value and
  // a varied slope.
  for (const AddModel& d : {theta_lambda_model(), three_variances_model(), fixed_covariance_model(), two_level_model()}) {
    ModelHandle m = built_model(d);
    ASSERT_TRUE(m);
    move_x(m.get(), 21);
    refresh(m.get());
    const std::vector<double> numeric = numeric_jacobian(m.get());
    ASSERT_EQ(zv_constraints_jacobian_computed(m.get()), 0);
    const double* J = m->constraints->jacobian;
    const std::vector<double> analytic(J, J + numeric.size());
    EXPECT_TRUE(gradients_near(analytic, numeric, 1e-6));
    // The interval constraints' rows stay zero.
    for (int i = 0; i < nx(m.get()); ++i) {
      // Row j of column i lies at j + i*M; the two trailing rows must be exactly zero for every X.
      EXPECT_EQ(J[mc(m.get()) - 2 + i * mc(m.get())], 0.0);
      EXPECT_EQ(J[mc(m.get()) - 1 + i * mc(m.get())], 0.0);
    }
  }
}

TEST(ZvConstraints, Printers) {
  ModelHandle m = built_model(fixed_covariance_model());
  ASSERT_TRUE(m);
  const zv_constraints* C = m->constraints;
  {
    ConsoleCapture con;
    zv_constraints_print(C);
    // Expected order: the fixed t12 at 0.3, then "__px__" with equal operands, then the constraint
    // with no operands, printed as uninitialized.
    EXPECT_EQ(con.text(),
              "\ng[0]:  0.0000000\nt12, v2 - v1 = 0\nv1:  0.3000000, v2:  0.3000000, g:  0.0000000\n"
              "g[1]:  0.0000000\n__px__, v2 - v1 = 0\nv1:  0.0000000, v2:  0.0000000, g:  0.0000000\n"
              "g[2]:  0.0000000\nUninitialized constraint\n\n");
  }
  {
    double v = 2, c = 0.5, g = 1.5;
    // With v2 set, the printer shows "v2 - v1 = c" and the c value; with v2 cleared it shows "v1 =
    // 0" and omits c.
    zv_constraint k = {1, nullptr, nullptr, &v, &v, &c, &g};
    ConsoleCapture con;
    zv_constraint_print(&k);
    k.v2 = nullptr;
    zv_constraint_print(&k);
    EXPECT_EQ(con.text(),
              "v2 - v1 = c\nv1:  2.0000000, v2:  2.0000000, c:  0.5000000, g:  1.5000000\n"
              "v1 = 0\nv1:  2.0000000, g:  1.5000000\n");
  }
  {
    ConsoleCapture con;
    zv_constraints_print_jacobian(m.get());
    zv_constraints_print_numeric_jacobian(m.get());
    // Only the headings are checked; rfind with position 0 tests that the Jacobian output starts
    // with its heading.
    EXPECT_EQ(con.text().rfind("Jacobian matrix\n", 0), 0u);
    EXPECT_NE(con.text().find("Numeric Jacobian matrix\n"), std::string::npos);
  }
}

TEST(ZvConstraints, OlderRoutines) {
  ModelHandle m = built_model(three_variances_model());
  ASSERT_TRUE(m);
  zv_constraints* C = m->constraints;
  const int M = mc(m.get());
  // One group at a time: the shared variance adds its chain again.
  const ruk_array* v = (const ruk_array*)m->Pt->groups->elem[zv_parm_label_find(m->Pt, "v")];
  // Adding the group of "v" again appends another chain of two links, so the counts grow past
  // those the builder made.
  ASSERT_EQ(zv_constraints_add_group(C, v), C);
  EXPECT_EQ(mc(m.get()), M + 2);
  EXPECT_EQ(C->equal->size, 4);
  // alloc_arrays must run after the group is added, so that the two new constraints also get g
  // slots; afterwards each constraint's g again points at C->g + k.
  ASSERT_EQ(zv_constraints_alloc_arrays(C, nx(m.get())), C);
  for (int k = 0; k < mc(m.get()); ++k) EXPECT_EQ(at(C->all, k)->g, C->g + k);
  // free_arrays clears both C->g and each constraint's g pointer, so none is left pointing at
  // freed storage.
  ASSERT_EQ(zv_constraints_free_arrays(C), C);
  EXPECT_EQ(C->g, nullptr);
  EXPECT_EQ(at(C->all, 0)->g, nullptr);
  ASSERT_EQ(zv_constraints_alloc_arrays(C, nx(m.get())), C);
  // A fixed group adds nothing for a non-computed entry.
  const ruk_array* one = (const ruk_array*)m->Pt->groups->elem[zv_parm_label_find(m->Pt, "vf")];
  const int fixed = C->fixed->size;
  ASSERT_EQ(zv_constraints_add_fixed(C, one), C);
  EXPECT_EQ(C->fixed->size, fixed);
  // A constraint from one entry ties it to its start value.
  zv_parm_entry* p = (zv_parm_entry*)v->elem[0];
  // With a null second entry, the new constraint ties p's current value (v1 = p->x) to its start
  // (v2 = p->start); the caller frees it.
  zv_constraint* c = zv_constraint_new(p, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->v1, p->x);
  EXPECT_EQ(c->v2, p->start);
  free(c);
  // A second set is refused while the model holds one.
  ConsoleCapture con;
  StdoutCapture out;
  EXPECT_EQ(zv_constraints_new(m.get()), nullptr);
}

}  // namespace
}  // namespace zt
