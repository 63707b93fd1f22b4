// The parameter table: order and grouping against an independent walk of the
// cells, counts of free parameters against a peer's counts, the optimizer's
// vector and bounds, push and read-back, label consistency messages, the label
// map under removal, printers, allocation failures, and the gradient summed
// per parameter against central differences of the -2 log-likelihood.
#include "zvParameter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruk_stack.h"
#include "support/finite_difference.h"
#include "support/support.h"
#include "support/zv_add_models.h"
#include "zvAD.h"
#include "zvConstraints.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"

namespace zt {
namespace {

// Builds a column-major p by p pattern with ones on the diagonal at i + i * p; for p = 3 those are
// positions 0, 4 and 8.
std::vector<int> diag_pattern(int p) {
  std::vector<int> v(static_cast<std::size_t>(p * p), 0);
  for (int i = 0; i < p; ++i) v[static_cast<std::size_t>(i + i * p)] = 1;
  return v;
}

// Same layout as diag_pattern, with d on the diagonal and zeros elsewhere.
std::vector<double> diag_values(int p, double d) {
  std::vector<double> v(static_cast<std::size_t>(p * p), 0.0);
  for (int i = 0; i < p; ++i) v[static_cast<std::size_t>(i + i * p)] = d;
  return v;
}

// One factor with three indicators; equal: the second and third loadings share "a".
AddModel cfa_model(bool equal) {
  // The first loading is fixed at 1 by pattern 0; theta is diagonal, and psi and the three
  // intercepts are free.
  AddModel d;
  d.levels = {{"person", 8, "", {}, {"y1", "y2", "y3"}, {}, {"f"}}};
  d.matrices = {
      {"person", "person", zvxLAMBDA, 3, 1, {0, 1, 1}, {1, 0.8, 0.8}, {"l1", equal ? "a" : "l2", equal ? "a" : "l3"}},
      {"person", "person", zvxTHETA, 3, 3, diag_pattern(3), diag_values(3, 1.0), {}},
      {"person", "person", zvxPSI, 1, 1, {1}, {1}, {}},
      {"person", "person", zvxNU, 3, 1, {1, 1, 1}, {0, 0, 0}, {}},
  };
  return d;
}

// Students in schools, a random intercept.
AddModel random_intercept_model() {
  // The parent vector puts students 0 to 2 in school 0, students 3 to 5 in school 1, and so on,
  // three per school.
  AddModel d;
  d.levels = {{"student", 12, "school", {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {"math"}, {}, {}},
              {"school", 4, "", {}, {}, {}, {"u"}}};
  d.matrices = {
      {"student", "student", zvxTHETA, 1, 1, {1}, {30}, {"ve"}},
      {"student", "student", zvxNU, 1, 1, {1}, {50}, {"mu"}},
      {"school", "student", zvxLAMBDA, 1, 1, {0}, {1}, {"one"}},
      {"school", "school", zvxPSI, 1, 1, {1}, {4}, {"vu"}},
  };
  return d;
}

// Pupils in classes: a loading shared across levels, an across-level theta
// with a fixed cell, a full within theta and a shared latent variance.
AddModel two_level_shared_model() {
  AddModel d;
  // Each class holds two pupils; pupils have two outcomes, a covariate ses and latent f, while
  // classes have one outcome c1 and latent g.
  d.levels = {{"pupil", 6, "class", {0, 0, 1, 1, 2, 2}, {"a1", "a2"}, {"ses"}, {"f"}},
              {"class", 3, "", {}, {"c1"}, {}, {"g"}}};
  d.matrices = {
      {"pupil", "pupil", zvxLAMBDA, 2, 1, {0, 1}, {1, 0.7}, {"one_p", "a"}},
      {"pupil", "pupil", zvxTHETA, 2, 2, {1, 1, 1, 1}, {2, 0.4, 0.4, 1.5}, {}},
      {"pupil", "pupil", zvxPSI, 1, 1, {1}, {1.2}, {"v"}},
      {"pupil", "pupil", zvxKAPPA, 2, 1, {1, 1}, {0.3, 0.2}, {}},
      {"class", "pupil", zvxLAMBDA, 2, 1, {0, 1}, {1, 0.7}, {"one_c", "a"}},
      {"class", "pupil", zvxTHETA, 2, 1, {1, 0}, {0.2, 0.1}, {}},
      {"class", "class", zvxTHETA, 1, 1, {1}, {3}, {}},
      {"class", "class", zvxLAMBDA, 1, 1, {0}, {1}, {"one_g"}},
      {"class", "class", zvxPSI, 1, 1, {1}, {1.2}, {"v"}},
  };
  return d;
}

const ruk_array* group_of(const zv_parm_table* Pt, int g) { return (const ruk_array*)Pt->groups->elem[g]; }
const zv_parm_entry* entry_of(const ruk_array* a, int k) { return (const zv_parm_entry*)a->elem[k]; }
// Returns the number of optimizer variables, the interval variable included.
int nx(const zv_parm_table* Pt) { return Pt->xgroups->size; }

// The walk of every cell the table should hold, independent of the table code.
struct WalkCell {
  const zv_matrix* M;
  int row, col;
  std::string label;
};

// Edges are stored by row with rowptr bounds; every matrix type of every edge is visited, cells
// come column by column, and labels are read at i + c * m.
std::vector<WalkCell> walk_cells(const zv_model* model) {
  std::vector<WalkCell> out;
  const zv_edges* E = model->edges;
  for (int r = 0; r < E->m; ++r)
    for (int e = E->rowptr[r]; e < E->rowptr[r + 1]; ++e)
      for (int t = 0; t < ZV_NTYPES; ++t) {
        const zv_matrix* M = E->items[e]->matrices[t];
        if (M == nullptr) continue;
        // Within-level theta and psi are symmetric, so only cells with i <= c are taken; for a 3
        // by 3 theta that gives (0,0), (0,1), (1,1), (0,2), (1,2), (2,2).
        const bool upper = M->pnum == M->cnum && (t == zvxTHETA || t == zvxPSI);
        for (int c = 0; c < M->n; ++c)
          for (int i = 0; i < M->m; ++i)
            if (!upper || i <= c) out.push_back({M, i, c, M->labels->strings[i + c * M->m]});
      }
  return out;
}

// Groups: distinct labels in first-met order, members in walk order; px last.
void expect_table_follows_walk(const zv_model* model) {
  const zv_parm_table* Pt = model->Pt;
  std::vector<WalkCell> cells = walk_cells(model);
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<const WalkCell*>> members;
  for (const WalkCell& c : cells) {
    // order records each label the first time it is met, and members collects every cell of that
    // label in walk order.
    if (members.find(c.label) == members.end()) order.push_back(c.label);
    members[c.label].push_back(&c);
  }
  // The table must hold one group per distinct label, plus one more for the interval variable.
  ASSERT_EQ(Pt->groups->size, static_cast<int>(order.size()) + 1);
  for (std::size_t g = 0; g < order.size(); ++g) {
    const ruk_array* G = group_of(Pt, static_cast<int>(g));
    const std::vector<const WalkCell*>& want = members[order[g]];
    ASSERT_EQ(G->size, static_cast<int>(want.size())) << order[g];
    for (int k = 0; k < G->size; ++k) {
      const zv_parm_entry* p = entry_of(G, k);
      EXPECT_EQ(p->label, order[g]);
      EXPECT_EQ(p->cell->matrix, want[static_cast<std::size_t>(k)]->M);
      EXPECT_EQ(p->cell->row, want[static_cast<std::size_t>(k)]->row);
      EXPECT_EQ(p->cell->col, want[static_cast<std::size_t>(k)]->col);
    }
    // The label lookup must return the group's position in the table.
    EXPECT_EQ(zv_parm_label_find(Pt, order[g].c_str()), static_cast<int>(g));
  }
  // The last group holds the interval parameter alone, and its variable is the last slot of X.
  const ruk_array* last = group_of(Pt, Pt->groups->size - 1);
  ASSERT_EQ(last->size, 1);
  EXPECT_STREQ(entry_of(last, 0)->label, "__px__");
  EXPECT_EQ(entry_of(last, 0)->xindex, nx(Pt) - 1);
}

TEST(ZvParameter, TableFollowsTheEdgeSetAndGroupsByLabel) {
  for (const AddModel& d : {cfa_model(false), cfa_model(true), random_intercept_model(), two_level_shared_model()}) {
    ModelHandle m = built_model(d);
    ASSERT_TRUE(m);
    expect_table_follows_walk(m.get());
  }
}

// The free-parameter counts of the fixture script, read from its committed output.
std::map<std::string, int> peer_counts() {
  // The fixture file is found relative to this source file's path; reading stops at the first line
  // that is not a name followed by a count.
  std::string path = __FILE__;
  path = path.substr(0, path.rfind('/')) + "/../../fixtures/parm_counts.txt";
  std::ifstream in(path);
  std::map<std::string, int> out;
  std::string name;
  int k = 0;
  while (in >> name >> k) out[name] = k;
  return out;
}

TEST(ZvParameter, FreeParameterCountsMatchThePeer) {
  const std::map<std::string, int> peer = peer_counts();
  // A missing or short file leaves fewer than three entries and stops the test here.
  ASSERT_EQ(peer.size(), 3u);
  // Hand counts: 2 loadings + 3 residual variances + 1 factor variance + 3 intercepts;
  // one loading fewer when two share a label; within and between variance and a mean.
  const struct {
    const char* name;
    AddModel desc;
    int k;
  } cases[] = {{"cfa_free", cfa_model(false), 9},
               {"cfa_equal", cfa_model(true), 8},
               {"random_intercept", random_intercept_model(), 3}};
  for (const auto& c : cases) {
    ModelHandle m = built_model(c.desc);
    ASSERT_TRUE(m) << c.name;
    // zv_parm_free_list returns a new array, which the caller releases with ruk_array_free.
    ruk_array* list = zv_parm_free_list(m->Pt);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size, c.k) << c.name;
    EXPECT_EQ(list->size, peer.at(c.name)) << c.name;
    ruk_array_free(list);
  }
}

struct XCell {
  int type, row, col;
  bool operator==(const XCell& o) const { return type == o.type && row == o.row && col == o.col; }
};

// The variable of X: its group's first free entry.
const zv_parm_entry* x_entry(const zv_parm_table* Pt, int i) {
  // xgroups->elem[i] is the group index of variable i; within that group, the entry carrying
  // xindex i is returned, or null if there is none.
  const ruk_array* G = group_of(Pt, Pt->xgroups->elem[i]);
  for (int k = 0; k < G->size; ++k)
    if (entry_of(G, k)->xindex == i) return entry_of(G, k);
  return nullptr;
}

TEST(ZvParameter, OptimizerVectorOrderStartsAndBounds) {
  ModelHandle m = built_model(cfa_model(false));
  ASSERT_TRUE(m);
  const zv_parm_table* Pt = m->Pt;
  // Expected order: the theta companion cells in upper column order, then the psi companion, the
  // three intercepts and the two free loadings, giving 12 variables before px.
  const std::vector<XCell> want = {
      {zvxCHOL_THETA, 0, 0}, {zvxCHOL_THETA, 0, 1}, {zvxCHOL_THETA, 1, 1}, {zvxCHOL_THETA, 0, 2},
      {zvxCHOL_THETA, 1, 2}, {zvxCHOL_THETA, 2, 2}, {zvxCHOL_PSI, 0, 0},   {zvxNU, 0, 0},
      {zvxNU, 1, 0},         {zvxNU, 2, 0},         {zvxLAMBDA, 1, 0},     {zvxLAMBDA, 2, 0}};
  ASSERT_EQ(nx(Pt), static_cast<int>(want.size()) + 1);
  for (int i = 0; i < nx(Pt) - 1; ++i) {
    const zv_parm_entry* p = x_entry(Pt, i);
    ASSERT_NE(p, nullptr);
    const XCell got{p->cell->matrix->type, p->cell->row, p->cell->col};
    EXPECT_TRUE(got == want[static_cast<std::size_t>(i)]) << "variable " << i;
    EXPECT_EQ(p->x, Pt->x + i);
    EXPECT_EQ(p->deriv, Pt->gradient + i);
    // Companions start at the factor of the covariance start values (identity here).
    const bool chol = got.type == zvxCHOL_THETA || got.type == zvxCHOL_PSI;
    // Each variable starts from the model's start values: the identity factor for the companions,
    // 0.8 for the loadings and 0 for the intercepts.
    const double start = chol ? (got.row == got.col ? 1.0 : 0.0) : (got.type == zvxLAMBDA ? 0.8 : 0.0);
    EXPECT_DOUBLE_EQ(Pt->x[i], start) << "variable " << i;
    EXPECT_DOUBLE_EQ(*p->start, start);
    // Only companion diagonals get the lower bound 0.01; all others start at -1e10, and every
    // upper bound is 1e10.
    const double lower = chol && got.row == got.col ? 0.01 : -1e10;
    EXPECT_EQ(Pt->xlower[i], lower);
    EXPECT_EQ(Pt->xupper[i], 1e10);
  }
  const int px = nx(Pt) - 1;
  // The interval variable starts at 0, with lower bound 0.
  EXPECT_EQ(Pt->x[px], 0.0);
  EXPECT_EQ(Pt->xlower[px], 0.0);
  EXPECT_EQ(Pt->xupper[px], 1e10);
  // Computed entries point at their cells and own a zeroed column of N.
  const ruk_array* C = Pt->computed_entries;
  ASSERT_EQ(C->size, 7);  // six upper theta cells, one psi cell
  for (int k = 0; k < C->size; ++k) {
    const zv_parm_entry* p = entry_of(C, k);
    EXPECT_EQ(p->x, p->cell->value);
    ASSERT_NE(p->deriv, nullptr);
    for (int i = 0; i < nx(Pt); ++i) EXPECT_EQ(p->deriv[i], 0.0);
    EXPECT_EQ(p->xindex, -1);
    // Variances stay in the estimates with a lower bound of 0.001; the off-diagonal cells, which
    // are fixed at zero in this diagonal theta, are marked fixed-computed and left out of the
    // estimates.
    const bool variance = p->cell->row == p->cell->col;
    EXPECT_EQ(*p->lbound, variance ? 0.001 : -1e10);
    EXPECT_EQ(p->isFixedComputed, variance ? 0 : 1);
    EXPECT_EQ(p->inEstimates, variance ? 1 : 0);
  }
  // The three lists.
  EXPECT_EQ(Pt->free_entries->size, nx(Pt));
  EXPECT_EQ(Pt->free_matrix_entries->size, nx(Pt) - 1);
}

TEST(ZvParameter, SharedLoadingAcrossLevelsIsOneVariable) {
  ModelHandle m = built_model(two_level_shared_model());
  ASSERT_TRUE(m);
  const zv_parm_table* Pt = m->Pt;
  // The two "a" cells lie in different matrices but share one X slot and the same x pointer.
  const ruk_array* G = group_of(Pt, zv_parm_label_find(Pt, "a"));
  ASSERT_EQ(G->size, 2);
  const zv_parm_entry* p = entry_of(G, 0);
  const zv_parm_entry* q = entry_of(G, 1);
  EXPECT_NE(p->cell->matrix, q->cell->matrix);
  EXPECT_GE(p->xindex, 0);
  EXPECT_EQ(p->xindex, q->xindex);
  EXPECT_EQ(p->x, q->x);
  // No constraint names either "a" cell, since sharing one variable already ties them together.
  for (int k = 0; k < m->constraints->all->size; ++k) {
    const zv_constraint* c = (const zv_constraint*)m->constraints->all->elem[k];
    EXPECT_TRUE(c->p1 != p && c->p1 != q && c->p2 != p && c->p2 != q);
  }
  // The shared latent variance "v" of two levels: two computed cells, one constraint.
  const ruk_array* V = group_of(Pt, zv_parm_label_find(Pt, "v"));
  EXPECT_EQ(V->size, 2);
  // The two cells of "v" are computed from separate companions, so one equality constraint holds
  // them equal.
  EXPECT_EQ(m->constraints->equal->size, 1);
  ruk_array* list = zv_parm_free_list(Pt);
  // a, v, kappa 2, within theta 3, across theta 1, class theta 1
  EXPECT_EQ(list->size, 9);
  ruk_array_free(list);
}

// Cells of X moved to random feasible values.
void randomise_x(zv_parm_table* Pt, unsigned seed) {
  // A fixed seed gives each test the same point on every run.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (int i = 0; i < nx(Pt) - 1; ++i) {
    const zv_parm_entry* p = x_entry(Pt, i);
    const bool diag = zv_parm_is_chol_diagonal(p);
    // Small moves off the diagonal keep every unit-level covariance positive definite.
    const bool chol = zv_type_is_cholesky(p->cell->matrix->type);
    // Companion diagonals become 1 ± 0.3, so at least 0.7; the other companion cells move by at
    // most 0.03, and the remaining variables by at most 0.3.
    Pt->x[i] = diag ? 1.0 + u(gen) : Pt->x[i] + (chol ? 0.1 : 1.0) * u(gen);
  }
}

TEST(ZvParameter, PushThenReadBackGivesTheVector) {
  ModelHandle m = built_model(two_level_shared_model());
  ASSERT_TRUE(m);
  zv_parm_table* Pt = m->Pt;
  randomise_x(Pt, 7);
  const std::vector<double> X(Pt->x, Pt->x + nx(Pt));
  ASSERT_EQ(zv_parm_push(m.get()), 0);
  // Overwriting X with -99 before the read-back shows that the values come from the cells, not
  // from what was left in x.
  for (int i = 0; i < nx(Pt) - 1; ++i) Pt->x[i] = -99;
  ASSERT_EQ(zv_parm_x_from_entries(m.get()), 0);
  for (int i = 0; i < nx(Pt) - 1; ++i) EXPECT_EQ(Pt->x[i], X[static_cast<std::size_t>(i)]) << i;
  // Every cell of a free label holds its variable's value.
  for (int k = 0; k < Pt->free_matrix_entries->size; ++k) {
    const zv_parm_entry* p = entry_of(Pt->free_matrix_entries, k);
    EXPECT_EQ(*p->cell->value, X[static_cast<std::size_t>(p->xindex)]);
  }
  // theta = L'L over the level blocks (pupil 2, class 1), L upper with the
  // across block; the two psi blocks stand alone.
  const zv_matrix* tp = zv_edge_find(m.get(), 0, 0)->matrices[zvxTHETA];
  const zv_matrix* tc = zv_edge_find(m.get(), 1, 1)->matrices[zvxTHETA];
  const zv_matrix* ta = zv_edge_find(m.get(), 1, 0)->matrices[zvxTHETA];
  const zv_matrix* lp = zv_edge_find(m.get(), 0, 0)->matrices[zvxCHOL_THETA];
  const zv_matrix* lc = zv_edge_find(m.get(), 1, 1)->matrices[zvxCHOL_THETA];
  const zv_matrix* la = zv_edge_find(m.get(), 1, 0)->matrices[zvxCHOL_THETA];
  // L is assembled from the companion blocks, column-major with d[i + 2 j] for the 2 by 2 pupil
  // block; the across block fills column 2 above the class diagonal.
  double L[3][3] = {{0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) L[i][j] = lp->blocks->elem[0]->d[i + 2 * j];
  L[0][2] = la->blocks->elem[0]->d[0];
  L[1][2] = la->blocks->elem[0]->d[1];
  L[2][2] = lc->blocks->elem[0]->d[0];
  // sigma(i, j) sums L[k][i] L[k][j] over k, which gives the (i, j) cell of L'L.
  auto sigma = [&](int i, int j) {
    double v = 0;
    for (int k = 0; k < 3; ++k) v += L[k][i] * L[k][j];
    return v;
  };
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(tp->blocks->elem[0]->d[i + 2 * j], sigma(i, j), 1e-14);
    EXPECT_NEAR(ta->blocks->elem[0]->d[i], sigma(i, 2), 1e-14);
  }
  EXPECT_NEAR(tc->blocks->elem[0]->d[0], sigma(2, 2), 1e-14);
  for (int level : {0, 1}) {
    const zv_edge* ed = zv_edge_find(m.get(), level, level);
    // Each psi block must be the square of its single companion cell.
    const double l = ed->matrices[zvxCHOL_PSI]->blocks->elem[0]->d[0];
    EXPECT_NEAR(ed->matrices[zvxPSI]->blocks->elem[0]->d[0], l * l, 1e-14);
  }
  // The copy-in route writes the same vector.
  std::vector<double> Y(X);
  // Adding 0.125 is exact in binary, so the copied value can be compared with EXPECT_EQ.
  Y[0] += 0.125;
  ASSERT_EQ(zv_parm_x_copy_in(Pt, Y.data(), nx(Pt)), 0);
  EXPECT_EQ(Pt->x[0], Y[0]);
  {
    ConsoleCapture con;
    StdoutCapture out;
    // A length one short of nx is refused with 1; the message goes to the console, and standard
    // output stays empty.
    EXPECT_EQ(zv_parm_x_copy_in(Pt, Y.data(), nx(Pt) - 1), 1);
    EXPECT_NE(con.text().find("Precondition failed: npv == nrp"), std::string::npos) << con.text();
    EXPECT_EQ(out.take(), "");
  }
}

TEST(ZvParameter, PushRefusesACovarianceWithoutFactor) {
  ModelHandle m = built_model(cfa_model(false));
  ASSERT_TRUE(m);
  zv_parm_table* Pt = m->Pt;
  // A near-zero companion diagonal gives a singular theta.
  for (int i = 0; i < nx(Pt) - 1; ++i)
    if (x_entry(Pt, i)->cell->matrix->type == zvxCHOL_THETA) Pt->x[i] = 0.0;
  ConsoleCapture con;
  StdoutCapture out;
  // Pushing only the free entries succeeds, while the full push returns 1 for the singular
  // covariance; the captures keep its messages out of the test log.
  EXPECT_EQ(zv_parm_push_free(m.get()), 0);
  EXPECT_EQ(zv_parm_push(m.get()), 1);
}

TEST(ZvParameter, GradientSumsTheCellDerivativesPerVariable) {
  ModelHandle m = built_model(two_level_shared_model());
  ASSERT_TRUE(m);
  const zv_parm_table* Pt = m->Pt;
  // Every cell's derivative set to a distinct number; the oracle sums by label.
  std::map<std::string, double> by_label;
  // The values run 0.5, 1.75, 3.0 and so on, 1.25 apart, so a wrong or missing term changes the
  // sum.
  double v = 0.5;
  for (int k = 0; k < Pt->free_matrix_entries->size; ++k) {
    const zv_parm_entry* p = entry_of(Pt->free_matrix_entries, k);
    // Each derivative is written into the matrix's D_ array at the cell's index, and the sums read
    // back must match the per-label totals.
    p->cell->matrix->D_->d[p->cell->index] = v;
    by_label[p->label] += v;
    v += 1.25;
  }
  // g starts at -1, so any slot the call does not write fails the check; the px slot must come
  // back 0.
  std::vector<double> g(static_cast<std::size_t>(nx(Pt)), -1.0);
  ASSERT_EQ(zv_parm_gradient(Pt, g.data()), 0);
  for (int i = 0; i < nx(Pt) - 1; ++i) EXPECT_EQ(g[static_cast<std::size_t>(i)], by_label[x_entry(Pt, i)->label]);
  EXPECT_EQ(g.back(), 0.0);
}

TEST(ZvParameter, BoundsFromEntries) {
  ModelHandle m = built_model(cfa_model(false));
  ASSERT_TRUE(m);
  zv_parm_table* Pt = m->Pt;
  const int px = nx(Pt) - 1;
  *x_entry(Pt, px)->lbound = -2.5;
  *x_entry(Pt, 7)->ubound = 4.0;
  ASSERT_EQ(zv_parm_bounds_from_entries(m.get()), 0);
  EXPECT_EQ(Pt->xlower[px], -2.5);
  EXPECT_EQ(Pt->xupper[7], 4.0);
}

// Label consistency: each case builds a one-level model whose lambda has two
// cells with the given pattern, values and labels.
struct ClashCase {
  const char* desc;
  std::vector<int> pattern;
  std::vector<double> values;
  std::vector<std::string> labels;
  bool built;
  std::string text;
};

// The kappa cell labelled "person.x1" is fixed at 5 and shares its label with the level's x1 data
// vector, which makes it a definition variable.
AddModel loading_model(const ClashCase& c) {
  AddModel d;
  d.levels = {{"person", 6, "", {}, {"y1", "y2"}, {"x1"}, {"f"}}};
  d.matrices = {
      {"person", "person", zvxLAMBDA, 2, 1, c.pattern, c.values, c.labels},
      {"person", "person", zvxTHETA, 2, 2, diag_pattern(2), diag_values(2, 1.0), {}},
      {"person", "person", zvxPSI, 1, 1, {1}, {1}, {}},
      // a definition variable sharing its label with the level's x data vector
      {"person", "person", zvxKAPPA, 2, 1, {0, 1}, {5, 0.2}, {"person.x1", "k2"}},
  };
  return d;
}

TEST(ZvParameter, LabelConsistencyMessages) {
  const std::string torn = "I am torn. Please make up your mind and try again!\n";
  // A label that is both free and fixed, or fixed at two values, is refused; two different starts
  // warn and keep the first; 0.1 + 0.2 and 0.3 differ only by rounding and pass silently; a label
  // equal to the latent name f is refused with the free-and-fixed message.
  const ClashCase cases[] = {
      {"free and fixed", {1, 0}, {0.5, 0.5}, {"a", "a"}, false,
       "Model specification is ambiguous\nParameter `a` is used as a free and fixed parameter at different "
       "locations\n" + torn},
      {"different starts", {1, 1}, {0.5, 0.7}, {"a", "a"}, true,
       "Parameter `a` uses multiple different start values\nI will use the first value (   0.50000) assigned to the "
       "parameter for all locations\n"},
      {"fixed to different values", {0, 0}, {1, 2}, {"a", "a"}, false,
       "Model specification is ambiguous\nParameter `a` is fixed to multiple different values\n" + torn},
      {"equal within 5 ulp", {1, 1}, {0.1 + 0.2, 0.3}, {"a", "a"}, true, ""},
      {"latent name", {1, 1}, {0.5, 0.6}, {"f", "b"}, false,
       "Model specification is ambiguous\nParameter `f` is used as a free and fixed parameter at different "
       "locations\n" + torn},
  };
  for (const ClashCase& c : cases) {
    ModelHandle m = add_model(loading_model(c));
    ASSERT_TRUE(m) << c.desc;
    // lay_out runs before the table is built on its own, so only the table's messages are
    // captured.
    ASSERT_TRUE(lay_out(m.get())) << c.desc;
    ConsoleCapture con;
    const bool built = zv_parm_table_build(m.get()) != nullptr;
    EXPECT_EQ(built, c.built) << c.desc;
    EXPECT_EQ(con.text(), c.text) << c.desc;
    if (built && std::string(c.desc) == "different starts") {
      const zv_parm_table* Pt = m->Pt;
      const zv_parm_entry* a = entry_of(group_of(Pt, zv_parm_label_find(Pt, "a")), 0);
      // The first start value, 0.5, is the one placed in X.
      EXPECT_EQ(Pt->x[a->xindex], 0.5);
    }
    if (built) {
      // The definition variable joined the data vector's group.
      const ruk_array* G = group_of(m->Pt, zv_parm_label_find(m->Pt, "person.x1"));
      // The group holds the data-vector entry and the kappa cell, with the kappa cell second and
      // flagged as a definition variable.
      EXPECT_EQ(G->size, 2);
      EXPECT_EQ(entry_of(G, 1)->cell->matrix->type, zvxKAPPA);
      EXPECT_EQ(entry_of(G, 1)->isDefvar, 1);
    }
  }
}

TEST(ZvParameter, ReservedLabelIsRefusedInTheTable) {
  AddModel d;
  // The latent variable is given the reserved interval label as its name.
  d.levels = {{"person", 4, "", {}, {"y1"}, {}, {"__px__"}}};
  d.matrices = {{"person", "person", zvxLAMBDA, 1, 1, {0}, {1}, {"one"}},
                {"person", "person", zvxPSI, 1, 1, {1}, {1}, {"vf"}}};
  ModelHandle m = add_model(d);
  ASSERT_TRUE(m);
  ASSERT_TRUE(lay_out(m.get()));
  ConsoleCapture con;
  EXPECT_EQ(zv_parm_table_build(m.get()), nullptr);
  EXPECT_EQ(con.text(), "The label `__px__` is reserved; please choose another label.\n");
}

TEST(ZvParameter, AllFixedModelHasOnlyTheIntervalVariable) {
  AddModel d;
  d.levels = {{"person", 4, "", {}, {"y1", "y2"}, {}, {"f"}}};
  d.matrices = {{"person", "person", zvxLAMBDA, 2, 1, {0, 0}, {1, 0.5}, {}},
                {"person", "person", zvxNU, 2, 1, {0, 0}, {1, 2}, {}}};
  ModelHandle m = built_model(d);
  ASSERT_TRUE(m);
  // With every cell fixed, X holds only the interval variable, and the free list is empty.
  EXPECT_EQ(nx(m->Pt), 1);
  EXPECT_EQ(m->constraints->all->size, 2);
  ruk_array* list = zv_parm_free_list(m->Pt);
  EXPECT_EQ(list->size, 0);
  ruk_array_free(list);
}

TEST(ZvParameter, EntryPredicates) {
  ModelHandle m = built_model(two_level_shared_model());
  ASSERT_TRUE(m);
  const zv_parm_table* Pt = m->Pt;
  // Each predicate is counted over every entry of every group, computed cells included.
  int variances = 0, regressions = 0, offdiag = 0, cov = 0, chol_diag = 0;
  for (int g = 0; g < Pt->groups->size; ++g) {
    const ruk_array* G = group_of(Pt, g);
    for (int k = 0; k < G->size; ++k) {
      const zv_parm_entry* p = entry_of(G, k);
      variances += zv_parm_is_variance(p);
      regressions += zv_parm_is_regression(p);
      offdiag += zv_parm_is_offdiag_covariance(p);
      cov += zv_parm_is_covariance(p);
      chol_diag += zv_parm_is_chol_diagonal(p);
    }
  }
  // within variances: pupil theta 2, pupil psi 1, class theta 1, class psi 1
  EXPECT_EQ(variances, 5);
  // lambda 2 + 2 + 1 cells, kappa 2
  EXPECT_EQ(regressions, 7);
  // pupil theta (0,1) and the across theta's two cells
  EXPECT_EQ(offdiag, 3);
  // Every covariance counted is either a variance or an off-diagonal covariance.
  EXPECT_EQ(cov, variances + offdiag);
  // within companions: pupil theta 2, pupil psi 1, class theta 1, class psi 1
  EXPECT_EQ(chol_diag, 5);
}

TEST(ZvParameter, EstimateTable) {
  ModelHandle m = built_model(random_intercept_model());
  ASSERT_TRUE(m);
  ruk_array* list = zv_parm_free_list(m->Pt);
  ASSERT_EQ(list->size, 3);
  const double est[] = {29.5, 50.25, 4.125};
  // The first two entries keep lci and uci at 0, which print as [0.000, 0.000].
  for (int k = 0; k < 3; ++k) *entry_of(list, k)->estimate = est[k];
  *entry_of(list, 2)->lci = 1.5;
  *entry_of(list, 2)->uci = 9.75;
  ruk_array_free(list);
  ConsoleCapture con;
  zv_parm_estimates_print(m->Pt);
  EXPECT_EQ(con.text(),
            " 1:                        ve ::    29.500 [    0.000,     0.000]\n\n"
            " 2:                        mu ::    50.250 [    0.000,     0.000]\n\n"
            " 3:                        vu ::     4.125 [    1.500,     9.750]\n\n");
}

TEST(ZvParameter, WithinCovarianceShowsOnce) {
  ModelHandle m = built_model(two_level_shared_model());
  ASSERT_TRUE(m);
  ruk_array* list = zv_parm_free_list(m->Pt);
  int pupil_theta = 0;
  for (int k = 0; k < list->size; ++k) {
    const zv_parm_entry* p = entry_of(list, k);
    // The within pupil theta has four cells, but only the three upper ones, (0,0), (0,1) and
    // (1,1), are held.
    if (p->cell->matrix->type == zvxTHETA && p->cell->matrix->pnum == p->cell->matrix->cnum &&
        p->cell->matrix->m == 2)
      ++pupil_theta;
  }
  EXPECT_EQ(pupil_theta, 3);
  ruk_array_free(list);
}

TEST(ZvParameter, Printers) {
  ModelHandle m = built_model(random_intercept_model());
  ASSERT_TRUE(m);
  const zv_parm_table* Pt = m->Pt;
  const zv_parm_entry* mu = entry_of(group_of(Pt, zv_parm_label_find(Pt, "mu")), 0);
  {
    ConsoleCapture con;
    zv_parm_entry_print(mu);
    const std::string name = mu->cell->matrix->name;
    EXPECT_EQ(con.text(), "`mu`: `FREE`, `Not Computed`, start: 50.00000, value: 50.00000, estimate: 0.00000, lci: "
                          "0.00000, uci: 0.00000\n\tMatrix: `" +
                              name + "`, \ntype: `nu`, row: 0, col: 0,  value:   50.00000\n\n");
  }
  {
    ConsoleCapture con;
    zv_parm_list_print(Pt->computed_entries);
    // rfind(prefix, 0) == 0 tests that the text starts with prefix; the computed list has two
    // entries, and the first is ve.
    EXPECT_EQ(con.text().rfind("\nPrinting parameter array, length: 2\n*******************************************\n"
                               "Parameter element: 0\n`ve`: `FREE`, `Computed`, ",
                               0),
              0u);
  }
  {
    ConsoleCapture con;
    zv_parm_table_print(Pt);
    EXPECT_EQ(con.text().rfind("****************************************\nPrinting all Free and non Computed "
                               "parameters\n\n\nPrinting parameter array, length: 4\n",
                               0),
              0u);
    EXPECT_NE(con.text().find("\n****************************************\nPrinting all computed parameters\n\n"),
              std::string::npos);
  }
  {
    ConsoleCapture con;
    StdoutCapture out;
    zv_parm_x_print(Pt);
    EXPECT_EQ(out.take(), "");
    // The x printer writes only to the console and reports nx = 4 for this model.
    EXPECT_EQ(con.text().rfind("Printing pidx, nx = 4\nIndex in x: 0, Index in Pp: ", 0), 0u);
  }
  {
    ConsoleCapture con;
    zv_parm_gradient_print(Pt);
    EXPECT_NE(con.text().find("1: mu:         0.0000000000\n"), std::string::npos);
    EXPECT_NE(con.text().find("3: __px__:         0.0000000000\n"), std::string::npos);
  }
  {
    ConsoleCapture con;
    zv_parm_derivatives_print(Pt);
    EXPECT_EQ(con.text().rfind("0: ve\n", 0), 0u);
  }
}

// Label map and removal: built step by step, before the vector exists.
TEST(ZvParameter, RemovingCellsKeepsTheLabelMapConsistent) {
  ModelHandle m = add_model(two_level_shared_model());
  ASSERT_TRUE(m);
  ASSERT_TRUE(lay_out(m.get()));
  // The table is assembled step by step instead of through the full build, so cells can be removed
  // before X exists.
  zv_parm_table* Pt = zv_parm_table_new();
  ASSERT_NE(Pt, nullptr);
  m->Pt = Pt;
  ASSERT_NE(zv_parm_add_model(m.get()), nullptr);
  const int groups = Pt->groups->size;
  const int a = zv_parm_label_find(Pt, "a");
  const ruk_array* A = group_of(Pt, a);
  ASSERT_EQ(A->size, 2);
  const zv_matrix* first = entry_of(A, 0)->cell->matrix;
  const zv_matrix* second = entry_of(A, 1)->cell->matrix;
  // The group's first entry goes: the label stays, keyed by the next entry.
  EXPECT_EQ(zv_parm_remove_cell(Pt, first, 1, 0), 0);
  EXPECT_EQ(zv_parm_label_find(Pt, "a"), a);
  EXPECT_EQ(zv_parm_find_cell(Pt, "a", first, 1, 0), nullptr);
  EXPECT_NE(zv_parm_find_cell(Pt, "a", second, 1, 0), nullptr);
  // Its last entry goes: so do the group and the label; later groups move down.
  EXPECT_EQ(zv_parm_remove_cell(Pt, second, 1, 0), 0);
  EXPECT_EQ(zv_parm_label_has(Pt, "a"), 0);
  EXPECT_EQ(Pt->groups->size, groups - 1);
  // After the later groups move down, every remaining label must still map to its group's new
  // position.
  for (int g = 0; g < Pt->groups->size; ++g) EXPECT_EQ(zv_parm_label_find(Pt, entry_of(group_of(Pt, g), 0)->label), g);
  // Removing a cell that is no longer in the table returns 1.
  EXPECT_EQ(zv_parm_remove_cell(Pt, second, 1, 0), 1);
  // A new label after the removal gets the next group index.
  zv_parm_entry* p = zv_parm_entry_new(1, 0.0, "fresh", -1, 1, 0, 0, 0, 1);
  ASSERT_NE(zv_parm_insert(Pt, p), nullptr);
  EXPECT_EQ(zv_parm_label_find(Pt, "fresh"), groups - 1);
  // The rest of the build goes on from here.
  ASSERT_NE(zv_parm_add_px(m.get()), nullptr);
  // The three lists are filled here by hand, before X is built and the computed entries are
  // linked.
  Pt->free_entries = zv_parm_filter(Pt, 1, 0, -1);
  Pt->free_matrix_entries = zv_parm_filter(Pt, 1, 0, 0);
  Pt->computed_entries = zv_parm_filter(Pt, -1, 1, -1);
  ASSERT_NE(zv_parm_x_build(Pt), nullptr);
  ASSERT_EQ(zv_parm_computed_link(Pt), 0);
  // Removal stops once X exists.
  ConsoleCapture con;
  StdoutCapture out;
  // Once X exists, removal is refused with 1, and the captures hide its message.
  EXPECT_EQ(zv_parm_remove_cell(Pt, first, 0, 0), 1);
}

TEST(ZvParameter, SelectAndAny) {
  ModelHandle m = built_model(cfa_model(true));
  ASSERT_TRUE(m);
  const zv_parm_table* Pt = m->Pt;
  ruk_array* users = zv_parm_select(Pt, -1, -1, 1, 1, -1);
  // In the equal-loading model, only the px entry matches this selection.
  ASSERT_EQ(users->size, 1);
  EXPECT_STREQ(entry_of(users, 0)->label, "__px__");
  EXPECT_EQ(zv_parm_any(users, 1, 0, 1, 1, 0), 1);
  EXPECT_EQ(zv_parm_any(users, 0, -1, -1, -1, -1), 0);
  ruk_array_free(users);
  ruk_array* est = zv_parm_select(Pt, 1, -1, 0, 0, 1);
  ruk_array* list = zv_parm_free_list(Pt);
  // The free list keeps one entry per label: "a" has two cells.
  EXPECT_EQ(est->size, list->size + 1);
  ruk_array_free(est);
  ruk_array_free(list);
}

TEST(ZvParameter, UndoingTheVectorAndTheLinks) {
  ModelHandle m = built_model(cfa_model(false));
  ASSERT_TRUE(m);
  zv_parm_table* Pt = m->Pt;
  // Unlinking clears the derivative column pointer of each computed entry.
  ASSERT_EQ(zv_parm_computed_unlink(Pt), 0);
  for (int k = 0; k < Pt->computed_entries->size; ++k) EXPECT_EQ(entry_of(Pt->computed_entries, k)->deriv, nullptr);
  // Freeing X nulls x and xgroups and marks each free entry with xindex -2 and no x.
  ASSERT_EQ(zv_parm_x_free(Pt), 0);
  EXPECT_EQ(Pt->x, nullptr);
  EXPECT_EQ(Pt->xgroups, nullptr);
  for (int k = 0; k < Pt->free_entries->size; ++k) {
    const zv_parm_entry* p = entry_of(Pt->free_entries, k);
    EXPECT_EQ(p->x, nullptr);
    EXPECT_EQ(p->xindex, -2);
  }
  ASSERT_NE(zv_parm_x_build(Pt), nullptr);
  ASSERT_EQ(zv_parm_computed_link(Pt), 0);
  // Rebuilding gives 13 variables again: the 12 of the order test plus px.
  EXPECT_EQ(nx(Pt), 13);
}

TEST(ZvParameter, ComputedDerivativeRefusesOtherEntries) {
  ModelHandle m = built_model(cfa_model(false));
  ASSERT_TRUE(m);
  // Index nx - 2 is the last free matrix entry, a free loading; neither it nor px is a computed
  // entry, so both calls return 1, with the failed precondition on standard output.
  zv_parm_entry* lambda = (zv_parm_entry*)entry_of(m->Pt->free_matrix_entries, nx(m->Pt) - 2);
  zv_parm_entry* px = (zv_parm_entry*)x_entry(m->Pt, nx(m->Pt) - 1);
  for (zv_parm_entry* p : {lambda, px}) {
    StdoutCapture out;
    EXPECT_EQ(zv_parm_computed_derivative(m.get(), p, 1.0), 1);
    EXPECT_NE(out.take().find("p->isComputed && !p->isScalar && !p->isUserDefined"), std::string::npos);
  }
}

TEST(ZvParameter, UserEntriesOwnTheirDoubles) {
  // Fixed with and without a value, free computed with a value, free plain.
  zv_parm_entry* a = zv_parm_entry_new(0, 2.5, "a", 0, 1, 0, 0, 1, 0);
  zv_parm_entry* b = zv_parm_entry_new(0, 2.5, "b", 0, 1, 0, 0, 0, 0);
  zv_parm_entry* c = zv_parm_entry_new(1, 3.5, "c", -1, 1, 1, 0, 1, 1);
  zv_parm_entry* d = zv_parm_entry_new(1, 3.5, "d", -1, 1, 0, 0, 0, 1);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(*a->x, 2.5);
  EXPECT_EQ(a->start, nullptr);
  EXPECT_EQ(b->x, nullptr);
  EXPECT_EQ(*c->x, 3.5);
  EXPECT_EQ(c->xindex, -1);
  EXPECT_EQ(d->x, nullptr);
  EXPECT_EQ(d->xindex, -2);
  EXPECT_EQ(*d->lbound, -1);
  EXPECT_EQ(*d->ubound, 1);
  EXPECT_EQ(d->isScalar + d->isUserDefined, 2);
  // Each entry is released on its own, and each release must return 0.
  for (zv_parm_entry* p : {a, b, c, d}) EXPECT_EQ(zv_parm_entry_free(p), 0);
}

TEST(ZvParameter, AllocationFailuresLeaveNothingBehind) {
  // k picks which allocation fails; the loop ends at the first k for which no failure fired.
  for (int k = 1;; ++k) {
    ModelHandle m = add_model(two_level_shared_model());
    ASSERT_TRUE(m);
    ASSERT_TRUE(lay_out(m.get()));
    bool fired;
    bool ok;
    {
      ConsoleCapture con;
      StdoutCapture out;
      FailAllocation f(k);
      // The table and the constraints are built together, so a failure in either stage must show
      // as false.
      ok = zv_parm_table_build(m.get()) != nullptr && zv_constraints_build(m.get()) != nullptr;
      fired = f.fired();
    }
    if (!fired) {
      EXPECT_TRUE(ok);
      // The run with no injected failure must succeed and must have made more than 20 allocations.
      EXPECT_GT(k, 20);
      break;
    }
    EXPECT_FALSE(ok) << k;
  }
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// -2LL by the value route after writing X into the matrices; NaN when the
// write or the evaluation fails.
double deviance_at_x(zv_model* m) {
  // NaN makes a failed evaluation fail the finite check on the differences.
  if (zv_parm_push(m) != 0 || zv_model_deviance(m) != 0) return std::nan("");
  return m->likelihood->m2ll;
}

TEST(ZvParameter, GradientMatchesCentralDifferencesOfTheValueRoute) {
  for (const AddModel& d : {cfa_model(true), random_intercept_model(), two_level_shared_model()}) {
    ModelHandle m = built_model(d);
    ASSERT_TRUE(m);
    {
      ConsoleCapture con;
      // Setup runs once, before the differencing calls zv_model_deviance.
      ASSERT_NE(zv_model_likelihood_setup(m.get()), nullptr) << con.text();
    }
    zv_parm_table* Pt = m->Pt;
    // Seed 13 moves X off the start values.
    randomise_x(Pt, 13);
    const int N = nx(Pt);
    std::vector<double*> params;
    // Only the N - 1 model variables are differenced; px is left out.
    for (int i = 0; i < N - 1; ++i) params.push_back(Pt->x + i);
    const std::vector<double> numeric = central_differences([&] { return deviance_at_x(m.get()); }, params);
    for (double v : numeric) ASSERT_TRUE(std::isfinite(v));
    // X is pushed again so that the cells hold the point itself before the analytic gradient is
    // taken.
    ASSERT_EQ(zv_parm_push(m.get()), 0);
    ASSERT_EQ(zv_model_deviance_gradient(m.get(), 1), 0);
    std::vector<double> g(static_cast<std::size_t>(N), -1.0);
    ASSERT_EQ(zv_parm_gradient(Pt, g.data()), 0);
    // The px slot must be 0, and it is dropped so that g and numeric have the same length.
    EXPECT_EQ(g.back(), 0.0);
    g.pop_back();
    EXPECT_TRUE(gradients_near(g, numeric, 1e-6));
  }
}

}  // namespace
}  // namespace zt
