// The edge set: its order and observation maps against a brute-force rebuild
// from the parent lists, data vectors, failures that leave nothing behind,
// lookups and printers.
#include "zvEdge.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_utils.h"
#include "support/alloc_failures.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"
#include "zvPrint.h"

namespace {

// Copies n ints starting at v into a vector, so that raw engine arrays can be compared with
// EXPECT_EQ. When n is 0 the vector is empty.
std::vector<int> ints(const int* v, int n) { return std::vector<int>(v, v + n); }

// Returns one vector per stack, where stack k holds S->size[k] entries read from S->elem[k]. This
// lets an observation map be compared with a nested list of child unit indexes.
std::vector<std::vector<int>> stacks_of(const ruk_stacks* S) {
  std::vector<std::vector<int>> out;
  for (int k = 0; k < S->nstacks; ++k) out.push_back(ints(S->elem[k], S->size[k]));
  return out;
}

// Snapshots each level's whole id matrix (m*n values). Tests compare snapshots taken before and
// after a failed build to show that the failure left the ids as they were.
std::vector<std::vector<int>> all_ids(const zv_model* m) {
  std::vector<std::vector<int>> out;
  for (int L = 0; L < m->levels->count; ++L) {
    const imat* ids = m->levels->items[L]->ids;
    out.push_back(ints(ids->vals, ids->m * ids->n));
  }
  return out;
}

template <class F>
std::string console_of(F f) {
  zt::ConsoleCapture con;
  f();
  return con.text();
}

// A level of a random many-level model, as given to the submodel step.
struct RandomLevel {
  // Distinct unit ids of this level, drawn from a per-level pool.
  std::vector<int> ids;
  std::vector<int> parents;            // level indexes, ascending, all above the level
  std::vector<std::vector<int>> pids;  // per parent: the parent id of each unit
};

// Levels whose parents come after them; parent ids are drawn from the
// parent's ids, with some -1 and some unknown ids (both: no parent unit).
std::vector<RandomLevel> random_levels(std::mt19937& rng, int n) {
  std::vector<RandomLevel> levels(n);
  // Goes from the top level down, so levels[p].ids for every p > L already exist when level L
  // draws its parent ids from them.
  for (int L = n - 1; L >= 0; --L) {
    RandomLevel& R = levels[L];
    // Zero units is allowed, so empty levels and empty parent columns are also exercised.
    const int nobs = std::uniform_int_distribution<int>(0, 9)(rng);
    std::vector<int> pool(40);
    // Forty distinct ids per level; for example L=2, i=5 gives 216. Even at L=6, the largest level
    // used, the largest id is 718, so 99999 below never matches any level's id.
    for (int i = 0; i < 40; ++i) pool[i] = 100 * L + 3 * i + 1;
    std::shuffle(pool.begin(), pool.end(), rng);
    // Takes the first nobs ids of the shuffled pool, so the ids within a level never repeat.
    R.ids.assign(pool.begin(), pool.begin() + nobs);
    // Each higher level becomes a parent with probability one half, and parents are pushed in
    // ascending order of p.
    for (int p = L + 1; p < n; ++p)
      if (std::bernoulli_distribution(0.5)(rng)) R.parents.push_back(p);
    for (int p : R.parents) {
      std::vector<int> col;
      const std::vector<int>& pid = levels[p].ids;
      for (int i = 0; i < nobs; ++i) {
        // Draw 0 (or a parent with no units) gives -1; draw 1 gives 99999, which lies outside
        // every pool; draws 2 to 9 give a real id of the parent.
        const int draw = std::uniform_int_distribution<int>(0, 9)(rng);
        if (draw == 0 || pid.empty())
          col.push_back(-1);
        else if (draw == 1)
          col.push_back(99999);
        else
          col.push_back(pid[std::uniform_int_distribution<int>(0, (int)pid.size() - 1)(rng)]);
      }
      // One column per parent, in the same order as R.parents, so pids[k] belongs to parents[k].
      R.pids.push_back(col);
    }
  }
  return levels;
}

// Creates a model with levels named lev0, lev1, ... and adds one submodel per level from the
// random description.
zv_model* model_of(const std::vector<RandomLevel>& levels) {
  const int n = (int)levels.size();
  std::vector<std::string> names;
  for (int L = 0; L < n; ++L) names.push_back("lev" + std::to_string(L));
  std::vector<const char*> np;
  // The pointers stay valid because names is fully built before this loop and is never changed
  // afterwards.
  for (auto& s : names) np.push_back(s.c_str());
  zv_model* m = zv_model_new(n, np.data());
  for (int L = 0; L < n; ++L) {
    const RandomLevel& R = levels[L];
    std::vector<const char*> pn;
    std::vector<int> pids;
    for (std::size_t k = 0; k < R.parents.size(); ++k) {
      pn.push_back(np[R.parents[k]]);
      // The parent-id columns are concatenated parent by parent, so parent k's nobs ids follow
      // those of parent k-1.
      pids.insert(pids.end(), R.pids[k].begin(), R.pids[k].end());
    }
    const std::string eta = "e" + std::to_string(L);
    // Each level gets a single latent variable, named e followed by its level index.
    const char* en[] = {eta.c_str()};
    const int nobs = (int)R.ids.size();
    // Passed in place of data() when a vector is empty, so the submodel step never receives a
    // pointer taken from an empty vector.
    const int dummy = 0;
    // ADD_FAILURE lets the loop continue, and the model is still returned so the caller can free
    // it.
    if (!zv_submodel_add(m, np[L], nobs, nobs ? R.ids.data() : &dummy, (int)pn.size(), pn.data(),
                         pids.empty() ? &dummy : pids.data(), 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, en))
      ADD_FAILURE() << "submodel " << L;
  }
  return m;
}

// The edge set rebuilt from the parent lists: row p lists its children
// ascending, then p.
void expect_edges_match(const zv_model* m, const std::vector<std::vector<int>>& parents,
                        const std::vector<RandomLevel>* units) {
  // Rebuilds the compressed-row edge set. For example, parents {{1},{}} give row 0 = [0] and row 1
  // = [0,1], so rowptr is {0,1,3} and colind is {0,0,1}.
  const int n = (int)parents.size();
  std::vector<int> rowptr = {0}, colind;
  for (int p = 0; p < n; ++p) {
    // Only c < p is searched, because each level's parents lie above it; each row therefore lists
    // its children ascending and ends with the diagonal.
    for (int c = 0; c < p; ++c)
      if (std::count(parents[c].begin(), parents[c].end(), p)) colind.push_back(c);
    colind.push_back(p);
    rowptr.push_back((int)colind.size());
  }
  const zv_edges* E = m->edges;
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->m, n);
  EXPECT_EQ(E->n, n);
  EXPECT_EQ(E->nnz, (int)colind.size());
  EXPECT_EQ(ints(E->rowptr, n + 1), rowptr);
  EXPECT_EQ(ints(E->colind, E->nnz), colind);
  // Every (parent, child) pair is checked, absent ones included, so zv_edge_find must return null
  // and zv_model_has_edge must return 0 for them.
  for (int p = 0; p < n; ++p) {
    for (int c = 0; c < n; ++c) {
      int entry = -1;
      // entry is the position in colind, and zv_edge_find must return exactly the edge object
      // stored at E->items[entry].
      for (int e = rowptr[p]; e < rowptr[p + 1]; ++e)
        if (colind[e] == c) entry = e;
      zv_edge* ed = zv_edge_find(m, p, c);
      EXPECT_EQ(ed, entry >= 0 ? E->items[entry] : nullptr) << p << " " << c;
      EXPECT_EQ(zv_model_has_edge(m, p, c), entry >= 0 ? 1 : 0);
      if (entry < 0) continue;
      ASSERT_NE(ed, nullptr);
      // Only diagonal (own-level) edges lack an observation map.
      EXPECT_EQ(ed->obsmap == nullptr, p == c);
      if (p == c || units == nullptr) continue;
      // brute force: parent unit r holds the child units whose parent id is
      // r's original id, ascending
      const RandomLevel& C = (*units)[c];
      // The position of p in the child's parent list selects the matching column of parent ids.
      const std::vector<int>& pid = C.pids[std::find(C.parents.begin(), C.parents.end(), p) - C.parents.begin()];
      const std::vector<int>& own = (*units)[p].ids;
      std::vector<std::vector<int>> expected(own.size());
      for (std::size_t i = 0; i < pid.size(); ++i) {
        auto at = std::find(own.begin(), own.end(), pid[i]);
        // Both -1 and 99999 fall outside own, so they land in no stack. Because i increases, each
        // stack comes out ascending.
        if (pid[i] != -1 && at != own.end()) expected[at - own.begin()].push_back((int)i);
      }
      EXPECT_EQ(stacks_of(ed->obsmap), expected) << p << " -> " << c;
    }
  }
}

}  // namespace

TEST(ZvEdge, TwoLevelEdgeSetObservationMapAndDataVectors) {
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  // Before the build, the model reports no edges and any lookup returns null.
  EXPECT_EQ(zv_model_has_edges(m), 0);
  EXPECT_EQ(zv_edge_find(m, 0, 0), nullptr);
  zt::ConsoleCapture con;
  // A successful build returns the model itself and prints nothing.
  ASSERT_EQ(zv_edges_build(m), m);
  EXPECT_EQ(con.text(), "");
  EXPECT_EQ(zv_model_has_edges(m), 1);
  const zv_edges* E = m->edges;
  // Row 0 (student) holds only its own edge; row 1 (school) holds the student child and then
  // itself.
  EXPECT_EQ(ints(E->rowptr, 3), std::vector<int>({0, 1, 3}));
  EXPECT_EQ(ints(E->colind, 3), std::vector<int>({0, 0, 1}));
  EXPECT_EQ(zv_edge_find(m, 1, 1), E->items[2]);
  EXPECT_EQ(zv_edge_find(m, 1, 0), E->items[1]);
  EXPECT_EQ(zv_edge_find(m, 0, 1), nullptr);
  // School unit s holds students 3s, 3s+1 and 3s+2.
  EXPECT_EQ(stacks_of(E->items[1]->obsmap),
            std::vector<std::vector<int>>({{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}));
  const imat* ids = m->levels->items[0]->ids;
  // The 12 values after the first 12 form the student ids' parent column, and after the build it
  // holds each student's school unit index.
  EXPECT_EQ(ints(ids->vals + 12, 12), std::vector<int>({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
  expect_edges_match(m, {{1}, {}}, nullptr);

  // The y data matrix sits on the student's own edge: one variable, with definition variables
  // pointing at level 0, column 0, cell 0.
  const zv_matrix* y = E->items[0]->matrices[zvxY];
  ASSERT_NE(y, nullptr);
  EXPECT_STREQ(y->name, "student_y");
  EXPECT_EQ(y->m, 1);
  EXPECT_EQ(y->n, 1);
  EXPECT_STREQ(y->labels->strings[0], "student.math");
  EXPECT_EQ(y->pattern->vals[0], 0);
  EXPECT_EQ(y->blocks->elem[0]->d[0], 0.0);
  EXPECT_EQ(y->pnum, 0);
  EXPECT_EQ(y->cnum, 0);
  ASSERT_NE(y->defvars, nullptr);
  EXPECT_EQ(y->defvars->count, 1);
  EXPECT_EQ(y->defvars->level[0], 0);
  EXPECT_EQ(y->defvars->column[0], 0);
  EXPECT_EQ(y->defvars->cell[0], 0);
  // Apart from the y slot, none of the other twelve type slots of this edge is filled.
  for (int t = 1; t < 13; ++t) EXPECT_EQ(E->items[0]->matrices[t], nullptr) << t;
  // The school's latent vector has no definition variables, and its pnum is the school level.
  const zv_matrix* eta = E->items[2]->matrices[zvxETA];
  ASSERT_NE(eta, nullptr);
  EXPECT_STREQ(eta->name, "school_eta");
  EXPECT_STREQ(eta->labels->strings[0], "u");
  EXPECT_EQ(eta->defvars, nullptr);
  EXPECT_EQ(eta->pnum, 1);
  // The across edge carries no matrices, only its observation map.
  for (int t = 0; t < 13; ++t) EXPECT_EQ(E->items[1]->matrices[t], nullptr) << t;
  zv_model_free(m);
}

TEST(ZvEdge, CrossedEdgeSetAndObservationMaps) {
  zv_model* m = zt::crossed_model();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_edges_build(m), m);
  const zv_edges* E = m->edges;
  // Five entries: one own edge per level, plus student under each of its two parent levels.
  EXPECT_EQ(E->nnz, 5);
  EXPECT_EQ(ints(E->rowptr, 4), std::vector<int>({0, 1, 3, 5}));
  EXPECT_EQ(ints(E->colind, 5), std::vector<int>({0, 0, 1, 0, 2}));
  // Level-2 unit k holds students k, k+3, k+6 and k+9, an interleaving rather than the consecutive
  // blocks of level 1.
  EXPECT_EQ(stacks_of(zv_edge_find(m, 2, 0)->obsmap),
            std::vector<std::vector<int>>({{0, 3, 6, 9}, {1, 4, 7, 10}, {2, 5, 8, 11}}));
  // Offset 24 skips two columns of 12, reaching the parent column that refers to level 2.
  EXPECT_EQ(ints(m->levels->items[0]->ids->vals + 24, 12), std::vector<int>({0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
  expect_edges_match(m, {{1, 2}, {}, {}}, nullptr);
  zv_model_free(m);
}

TEST(ZvEdge, UnitsWithoutAParentUnitAreInNoStack) {
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const int sids[] = {10, 20};
  const int ids[] = {1, 2, 3, 4};
  // School ids are 10 and 20; the ids -1 and 77 match no school.
  const int pids[] = {20, -1, 77, 20};
  const char* parent[] = {"school"};
  const char* u[] = {"u"};
  ASSERT_TRUE(zv_submodel_add(m, "school", 2, sids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u));
  ASSERT_TRUE(zv_submodel_add(m, "student", 4, ids, 1, parent, pids, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u));
  ASSERT_EQ(zv_edges_build(m), m);
  // School 0 (id 10) gets an empty stack; school 1 gets students 0 and 3.
  EXPECT_EQ(stacks_of(zv_edge_find(m, 1, 0)->obsmap), std::vector<std::vector<int>>({{}, {0, 3}}));
  zv_model_free(m);
}

TEST(ZvEdge, RandomManyLevelModelsMatchABruteForceRebuild) {
  // A fixed seed makes the 60 random models the same on every run.
  std::mt19937 rng(2024);
  for (int rep = 0; rep < 60; ++rep) {
    // Model sizes cycle from 1 to 7, so each size is tried several times.
    const int n = 1 + rep % 7;
    std::vector<RandomLevel> levels = random_levels(rng, n);
    zv_model* m = model_of(levels);
    ASSERT_EQ(zv_edges_build(m), m) << rep;
    std::vector<std::vector<int>> parents;
    for (const auto& R : levels) parents.push_back(R.parents);
    expect_edges_match(m, parents, &levels);
    zv_model_free(m);
  }
}

TEST(ZvEdge, SecondBuildChangesNothing) {
  zv_model* m = zt::crossed_model();
  ASSERT_EQ(zv_edges_build(m), m);
  zv_edges* E = m->edges;
  const auto ids = all_ids(m);
  zt::ConsoleCapture con;
  // A second build returns the model but keeps the same edge set, leaves the ids untranslated a
  // second time and prints nothing.
  EXPECT_EQ(zv_edges_build(m), m);
  EXPECT_EQ(m->edges, E);
  EXPECT_EQ(all_ids(m), ids);
  EXPECT_EQ(con.text(), "");
  zv_model_free(m);
}

TEST(ZvEdge, BuildNeedsEverySubmodel) {
  const char* levels[] = {"student", "school"};
  zv_model* m = zv_model_new(2, levels);
  const char* u[] = {"u"};
  ASSERT_TRUE(
      zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u));
  zt::ConsoleCapture con;
  // Without a student submodel the build fails, names the missing level with its index and leaves
  // edges null.
  EXPECT_EQ(zv_edges_build(m), nullptr);
  EXPECT_EQ(con.text(), "Submodel `student`, for level 1 does not exist\nPlease create submodels for all levels.\n");
  EXPECT_EQ(m->edges, nullptr);
  zv_model_free(m);
}

TEST(ZvEdge, ParentListedBeforeItsChildIsRefused) {
  const char* levels[] = {"a", "b", "c"};
  zv_model* m = zv_model_new(3, levels);
  const int ids[] = {1, 2};
  const char* parent[] = {"c"};
  ASSERT_TRUE(zv_submodel_add(m, "a", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, NULL));
  // The ids array also serves as b's parent ids, so b's units point at c's units 1 and 2.
  ASSERT_TRUE(zv_submodel_add(m, "b", 2, ids, 1, parent, ids, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, NULL));
  ASSERT_TRUE(zv_submodel_add(m, "c", 2, ids, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, NULL));
  // the submodel step refuses such a list: make one behind its back
  m->levels->items[1]->parents[0] = 0;
  const auto ids_before = all_ids(m);
  zt::ConsoleCapture con;
  // The precondition text must go to the console capture; stdout must stay empty.
  zt::StdoutCapture out;
  EXPECT_EQ(zv_edges_build(m), nullptr);
  EXPECT_EQ(zt::without_line_numbers(con.text()),
            "`a` is listed before `b`\nA parent must be listed after the child\nPlease use proper parent-child "
            "order\nPrecondition failed: model, file zvEdge.cpp\n");
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(m->edges, nullptr);
  EXPECT_EQ(all_ids(m), ids_before);
  zv_model_free(m);
}

TEST(ZvEdge, DataWithoutNamesFailsTheBuildAndLeavesNothing) {
  zv_model* m = zt::two_level_model();
  // a parent level with y data whose names were lost: it fails after the
  // student's ids were translated
  zv_node* school = m->levels->items[1];
  // A 4x1 y with no names on the parent level.
  school->y = ruk_dns_new(4, 1, NULL, 0);
  const auto ids_before = all_ids(m);
  zt::ConsoleCapture con;
  EXPECT_EQ(zv_edges_build(m), nullptr);
  // The message is printed for school, after the student level has already been processed, yet the
  // ids must end up as they were.
  EXPECT_EQ(con.text(),
            "'school' data does not include variable names\nPlease check your data and parameter labels\n"
            "Failed to create datazv for level `school`\n");
  EXPECT_EQ(m->edges, nullptr);
  EXPECT_EQ(all_ids(m), ids_before);
  // A repeated failure still leaves the ids untouched, so failing is repeatable.
  EXPECT_EQ(zv_edges_build(m), nullptr);
  EXPECT_EQ(all_ids(m), ids_before);
  // Once the nameless y is removed, the same model builds normally, which shows the failure left
  // nothing behind.
  school->y = ruk_dns_free(school->y);
  ASSERT_EQ(zv_edges_build(m), m);
  expect_edges_match(m, {{1}, {}}, nullptr);
  zv_model_free(m);
}

TEST(ZvEdge, DataVectorsWithGeneratedNamesAndMissingNames) {
  zv_model* m = zt::two_level_model();
  zv_node* student = m->levels->items[0];
  // A stand-alone edge lets the data-matrix step be called directly, outside a build.
  zv_edge* ed = zv_edge_new();
  const char* xn[] = {"ses", "age"};
  student->x = ruk_dns_new(12, 2, NULL, 0);
  student->xnames = str_arr_copy(const_cast<char**>(xn), 2);
  zt::ConsoleCapture con;
  // X has m = 2, one row per variable, with labels of the form level.variable and one
  // definition-variable column per variable.
  ASSERT_EQ(zv_data_matrix_new(m, ed, student, zvxX), ed);
  const zv_matrix* X = ed->matrices[zvxX];
  EXPECT_STREQ(X->name, "student_x");
  EXPECT_EQ(X->m, 2);
  EXPECT_STREQ(X->labels->strings[1], "student.age");
  ASSERT_NE(X->defvars, nullptr);
  EXPECT_EQ(ints(X->defvars->column, 2), std::vector<int>({0, 1}));
  // without names, generated names are tried and fail to resolve
  student->xnames = ruk_str_arr_free(student->xnames, 2);
  // Without names the step fails, prints the same three lines as the build failure, and leaves the
  // matrix already in the slot in place.
  EXPECT_EQ(zv_data_matrix_new_msg(m, ed, student, zvxX), nullptr);
  EXPECT_EQ(con.text(),
            "'student' data does not include variable names\nPlease check your data and parameter labels\n"
            "Failed to create datazv for level `student`\n");
  EXPECT_EQ(ed->matrices[zvxX], X);
  zv_edge_free(ed);
  student->x = ruk_dns_free(student->x);
  zv_model_free(m);
}

TEST(ZvEdge, BuildFailsCleanlyAtEveryAllocation) {
  std::vector<std::vector<int>> ids_before;
  std::vector<zv_model*> models;
  // The first callback builds a crossed model and its edge set under a console capture; it records
  // the ids beforehand and keeps the model so a later callback can check and free it.
  int failures = zt::check_allocation_failures(
      [&] {
        zv_model* m = zt::crossed_model();
        zv_model* r = nullptr;
        if (m != nullptr) {
          // The snapshot is taken before zv_edges_build, so a failed build is compared with the
          // ids the model had on entry.
          ids_before = all_ids(m);
          zt::ConsoleCapture con;
          r = zv_edges_build(m);
          models.push_back(m);
        }
        return r;
      },
      [&](zv_model* r) {
        // When crossed_model itself failed there is no model to check.
        if (models.empty()) return;
        zv_model* m = models.back();
        models.pop_back();
        // A failed build must leave edges null and the ids untouched before the model is freed.
        if (r == nullptr) {
          EXPECT_EQ(m->edges, nullptr);
          EXPECT_EQ(all_ids(m), ids_before);
        }
        zv_model_free(m);
      },
      [&](zv_model* r) {
        ASSERT_NE(r, nullptr);
        // A successful build must give the same edge set as a normal run.
        expect_edges_match(r, {{1, 2}, {}, {}}, nullptr);
        models.clear();
        zv_model_free(r);
      });
  // The number returned by check_allocation_failures must exceed 20.
  EXPECT_GT(failures, 20);
}

TEST(ZvEdge, PrintersWalkTheSetInOrder) {
  zv_model* m = zt::two_level_model();
  ASSERT_EQ(zv_edges_build(m), m);
  const zv_edges* E = m->edges;
  const std::string student = console_of([m] { zv_node_print(m->levels->items[0]); });
  const std::string school = console_of([m] { zv_node_print(m->levels->items[1]); });
  const std::string y = console_of([E] { zv_matrix_print(E->items[0]->matrices[zvxY]); });
  const std::string eta = console_of([E] { zv_matrix_print(E->items[2]->matrices[zvxETA]); });
  // One integer vector per school: three entries, where entry i holds student 3s+i.
  std::string map = "\tPrinting parent->child edge ids\n";
  for (int s = 0; s < 4; ++s) {
    map += "Printing integer vector of length 3\n";
    for (int i = 0; i < 3; ++i) map += "i: val :: " + std::to_string(i) + ", " + std::to_string(3 * s + i) + "\n";
  }
  // The printout walks the edges in set order (0,0), (1,0), (1,1). Own edges print their node and
  // then their matrices; the across edge prints its map and no matrices.
  const std::string expected =
      "Parent: `student`, Child `student`\npnum: 0, cnum: 0\n"
      "\tPrinting node information for `student`\n" +
      student + "\tPrinting matrices\n" + y +
      "Parent: `school`, Child `student`\npnum: 1, cnum: 0\n"
      "\tPrinting edge information [1 -> 0]\n" +
      map + "\tPrinting matrices\n" +
      "Parent: `school`, Child `school`\npnum: 1, cnum: 1\n"
      "\tPrinting node information for `school`\n" +
      school + "\tPrinting matrices\n" + eta;
  EXPECT_EQ(console_of([m] { zv_edges_print(m); }), expected);

  std::string types;
  // The model printer adds, after the edge set, one absence line per type for the model-wide
  // matrices.
  for (int t = 0; t < 13; ++t) types += std::string("Model does not include ") + zv_type_name(t) + " matrix\n\n";
  EXPECT_EQ(console_of([m] { zv_model_print(m); }), expected + types);
  zv_model_free(m);
}

TEST(ZvEdge, CountMatricesCountsCovariancesAndTheOthers) {
  zv_model* m = zt::crossed_model();
  ASSERT_EQ(zv_edges_build(m), m);
  const int one = 1;
  const double v = 1.0;
  const struct {
    int p, c, type;
  } slots[] = {{0, 0, zvxTHETA}, {0, 0, zvxCHOL_THETA}, {0, 0, zvxNU},  {1, 0, zvxLAMBDA},
               {1, 1, zvxPSI},   {2, 0, zvxLAMBDA},     {2, 2, zvxPSI}, {2, 2, zvxALPHA}};
  for (const auto& s : slots)
    zv_edge_find(m, s.p, s.c)->matrices[s.type] = zv_matrix_new(s.type, 1, 1, &one, &v, NULL, "M", s.p != s.c);
  int* counts = zv_model_count_matrices(m);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 4);
  // The counts array is released with free.
  free(counts);
  zv_model_free(m);
}
