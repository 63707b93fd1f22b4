// Levels and submodels: the fixtures, refusals with their messages, the
// id -> row translation, allocation failures and the level dumps.
#include "zvNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ruk_utils.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvModel.h"

namespace {

// Formats a pointer with %p so that the expected dump text can include matrix addresses as the
// dump prints them.
std::string ptr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Copies column j of a column-major integer matrix, which starts at offset j*m. With 12 rows,
// column 1 covers vals[12] to vals[23].
std::vector<int> column(const imat* A, int j) { return std::vector<int>(A->vals + j * A->m, A->vals + (j + 1) * A->m); }

}  // namespace

// The two-level fixture stores school ids 10 to 40 with one latent "u" and no data. Student gets
// two id columns, its own id and its school's id, plus parent index 1 and the dependent "math".
// idmap maps an id to its row, so school id 30 is row 2.
TEST(ZvNode, TwoLevelFixtureStoresUnitsLinksAndData) {
  zt::ConsoleCapture con;
  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(con.text(), "");
  const zv_node* school = m->levels->items[1];
  const zv_node* student = m->levels->items[0];
  ASSERT_NE(school->ids, nullptr);
  EXPECT_EQ(school->ids->m, 4);
  EXPECT_EQ(school->ids->n, 1);
  EXPECT_EQ(column(school->ids, 0), std::vector<int>({10, 20, 30, 40}));
  EXPECT_EQ(school->y, nullptr);
  EXPECT_EQ(school->x, nullptr);
  EXPECT_EQ(school->parents, nullptr);
  EXPECT_EQ(school->neta, 1);
  EXPECT_STREQ(school->etanames[0], "u");

  ASSERT_NE(student->ids, nullptr);
  EXPECT_EQ(student->ids->n, 2);
  EXPECT_EQ(column(student->ids, 1), std::vector<int>(zt::kSchoolOfStudent, zt::kSchoolOfStudent + 12));
  ASSERT_NE(student->parents, nullptr);
  EXPECT_EQ(student->parents[0], 1);
  ASSERT_NE(student->y, nullptr);
  EXPECT_EQ(student->y->m, 12);
  EXPECT_EQ(student->y->n, 1);
  EXPECT_EQ(student->y->d[3], 65.0);
  EXPECT_STREQ(student->ynames[0], "math");
  EXPECT_EQ(student->neta, 0);
  EXPECT_EQ(student->etanames, nullptr);
  ASSERT_NE(student->obs, nullptr);
  EXPECT_EQ(student->obs->n, 12);
  EXPECT_EQ(student->obs->nv, 12);
  EXPECT_EQ(student->obs->missing, 0);
  // Student id 7 sits at row 7 in the fixture's id order.
  EXPECT_EQ(ruk_intmap_get(student->idmap, 7), 7);
  EXPECT_EQ(ruk_intmap_get(school->idmap, 30), 2);
  // Returns 0 once level 0 has a submodel.
  EXPECT_EQ(zv_node_lacks_submodel(m, 0), 0);
  zv_model_free(m);
}

// After translation every id column holds row numbers. Column 0 is each unit's own row, column 1
// the row of its level-1 unit (three units per row), and column 2 cycles over three rows of the
// third level.
TEST(ZvNode, TranslationTurnsIdsIntoRows) {
  zt::ConsoleCapture con;
  zv_model* m = zt::crossed_model();
  ASSERT_NE(m, nullptr);
  // A successful translation returns the model pointer itself.
  for (int L = 0; L < 3; ++L) ASSERT_EQ(zv_node_ids_to_rows(m, L), m);
  const imat* ids = m->levels->items[0]->ids;
  EXPECT_EQ(column(ids, 0), std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(column(ids, 1), std::vector<int>({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(column(ids, 2), std::vector<int>({0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(column(m->levels->items[1]->ids, 0), std::vector<int>({0, 1, 2, 3}));
  EXPECT_EQ(con.text(), "");
  zv_model_free(m);
}

// Random two-level and crossed cases against a brute-force search: parent
// ids repeat, some are -1 and some are ids the parent level does not hold.
TEST(ZvNode, TranslationMatchesBruteForce) {
  // A fixed seed keeps all 100 random cases repeatable.
  std::mt19937 rng(20261214);
  const char* levels[] = {"child", "p1", "p2"};
  const char* pnames[] = {"p1", "p2"};
  for (int rep = 0; rep < 100; ++rep) {
    // np alternates between 1 and 2 parent levels. With one parent only p1 is linked, but p2 still
    // gets its own submodel.
    int np = 1 + rep % 2;
    // Draws n distinct ids from 0 to 299, so ids within a level never repeat; the duplicated-id
    // refusal below shows repeats are rejected. n is at most 40 here.
    auto unique_ids = [&](int n) {
      std::vector<int> pool(300);
      for (int i = 0; i < 300; ++i) pool[i] = i;
      std::shuffle(pool.begin(), pool.end(), rng);
      pool.resize(n);
      return pool;
    };
    std::vector<int> pid[3];
    int nobs = 1 + rng() % 40;
    pid[0] = unique_ids(nobs);
    pid[1] = unique_ids(1 + rng() % 10);
    pid[2] = unique_ids(1 + rng() % 10);
    std::vector<int> links(nobs * np);
    for (int k = 0; k < np; ++k) {
      for (int i = 0; i < nobs; ++i) {
        int r = rng() % 10;
        const std::vector<int>& p = pid[k + 1];
        // About one link in ten is -1, and about one in ten falls in 1000 to 1049, which no parent
        // holds because parent ids are below 300. The rest pick a real parent id, which may repeat
        // across children.
        links[k * nobs + i] = r == 0 ? -1 : r == 1 ? 1000 + (int)(rng() % 50) : p[rng() % p.size()];
      }
    }
    zv_model* m = zv_model_new(3, levels);
    const char* e[] = {"e"};
    ASSERT_NE(zv_submodel_add(m, "p1", pid[1].size(), pid[1].data(), 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL,
                              NULL, 1, e),
              nullptr);
    ASSERT_NE(zv_submodel_add(m, "p2", pid[2].size(), pid[2].data(), 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL,
                              NULL, 1, e),
              nullptr);
    // The links are laid out as np columns of nobs entries each, matching the order of pnames.
    ASSERT_NE(zv_submodel_add(m, "child", nobs, pid[0].data(), np, pnames, links.data(), 0, NULL, 0, NULL, NULL, 0,
                              NULL, NULL, 1, e),
              nullptr);
    for (int L = 0; L < 3; ++L) ASSERT_EQ(zv_node_ids_to_rows(m, L), m);
    const imat* ids = m->levels->items[0]->ids;
    for (int i = 0; i < nobs; ++i) {
      EXPECT_EQ(ids->vals[i], i);
      for (int k = 0; k < np; ++k) {
        const std::vector<int>& p = pid[k + 1];
        // This is the brute-force check: scan the parent's ids for the link. Ids are unique, so
        // there is at most one match, and a -1 or unknown link stays -1. Translated parent column
        // k sits at offset (k+1)*nobs.
        int want = -1;
        for (size_t t = 0; t < p.size(); ++t)
          if (p[t] == links[k * nobs + i]) want = (int)t;
        EXPECT_EQ(ids->vals[(k + 1) * nobs + i], want) << "rep " << rep << " unit " << i << " parent " << k;
      }
    }
    zv_model_free(m);
  }
}

// With no parents the ids matrix keeps only the own-id column. Translation then replaces 42, 7 and
// 19 by rows 0, 1 and 2 in the given order.
TEST(ZvNode, LevelWithoutParentsKeepsOneColumnAndReadsRowsAfterTranslation) {
  const char* levels[] = {"only"};
  zv_model* m = zv_model_new(1, levels);
  int ids[] = {42, 7, 19};
  const char* e[] = {"e"};
  ASSERT_NE(zv_submodel_add(m, "only", 3, ids, 0, NULL, NULL, -1, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, e), nullptr);
  EXPECT_EQ(m->levels->items[0]->ids->n, 1);
  ASSERT_EQ(zv_node_ids_to_rows(m, 0), m);
  EXPECT_EQ(column(m->levels->items[0]->ids, 0), std::vector<int>({0, 1, 2}));
  zv_model_free(m);
}

// A level may hold zero units. ids must still be a non-NULL pointer, since NULL ids are refused
// below. The matrices get zero rows, y keeps its one column, and translation still succeeds.
TEST(ZvNode, LevelWithoutUnits) {
  const char* levels[] = {"empty"};
  zv_model* m = zv_model_new(1, levels);
  int none = 0;
  const char* y[] = {"y"};
  double yd = 0;
  ASSERT_NE(zv_submodel_add(m, "empty", 0, &none, 0, NULL, NULL, 0, NULL, 1, y, &yd, 0, NULL, NULL, 0, NULL), nullptr);
  const zv_node* node = m->levels->items[0];
  EXPECT_EQ(node->ids->m, 0);
  EXPECT_EQ(node->y->m, 0);
  EXPECT_EQ(node->y->n, 1);
  EXPECT_EQ(node->obs->nv, 0);
  EXPECT_EQ(zv_node_ids_to_rows(m, 0), m);
  zv_model_free(m);
}

// One submodel call for the level "student" of the levels {class, student,
// school}; the school level already has its submodel. Each refusal case
// changes one argument of a valid call.
namespace {

// The defaults form a valid student call. Each no_* flag passes NULL instead of that array. Counts
// are passed as set, independent of the vector sizes, so a count change alone exercises the count
// checks. y and x data are always passed.
struct Call {
  std::string level = "student";
  int nobs = 3;
  std::vector<int> ids = {0, 1, 2};
  bool no_ids = false;
  std::vector<const char*> pnames = {"school"};
  int nparents = 1;
  bool no_pnames = false;
  std::vector<int> pids = {10, 10, 20};
  bool no_pids = false;
  int nsibs = 0;
  bool no_snames = false;
  int ny = 1;
  std::vector<const char*> ynames = {"math"};
  bool no_ynames = false;
  std::vector<double> y = {1, 2, 3};
  int nx = 1;
  std::vector<const char*> xnames = {"age"};
  bool no_xnames = false;
  std::vector<double> x = {11, 12, 13};
  int neta = 1;
  std::vector<const char*> etanames = {"e"};
  bool no_etanames = false;

  // Sibling names are fixed to {"school"} and only matter when nsibs is above zero.
  zv_model* run(zv_model* m) const {
    const char* sn[] = {"school"};
    return zv_submodel_add(m, level.c_str(), nobs, no_ids ? NULL : ids.data(), nparents,
                           no_pnames ? NULL : pnames.data(), no_pids ? NULL : pids.data(), nsibs, no_snames ? NULL : sn,
                           ny, no_ynames ? NULL : ynames.data(), y.data(), nx, no_xnames ? NULL : xnames.data(),
                           x.data(), neta, no_etanames ? NULL : etanames.data());
  }
};

// School gets the first two fixture ids, 10 and 20, which are the parent ids Call uses. Class is
// left without a submodel so it can serve as a parent that must be refused.
zv_model* school_model() {
  const char* levels[] = {"class", "student", "school"};
  zv_model* m = zv_model_new(3, levels);
  const char* u[] = {"u"};
  zv_submodel_add(m, "school", 2, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u);
  return m;
}

// what labels the trace, change edits a default Call, and message is the exact console text
// expected, which may be empty.
struct Refusal {
  const char* what;
  std::function<void(Call&)> change;
  const char* message;
};

}  // namespace

TEST(ZvNode, RefusedSubmodelsLoseNothingAndACorrectedCallSucceeds) {
  // Every case must return NULL. The unknown level prints two lines. Naming class, which comes
  // before student in the level list, is refused with no console text at all.
  const Refusal cases[] = {
      {"no ids", [](Call& c) { c.no_ids = true; }, "Model, name and ids must be provided.\n"},
      {"no parent ids", [](Call& c) { c.no_pids = true; }, "Model, name and ids must be provided.\n"},
      {"unknown level", [](Call& c) { c.level = "zz"; }, "Level `zz` does not exist.\n`zz` is not listed as a level\n"},
      {"negative nobs", [](Call& c) { c.nobs = -1; },
       "Level `student`: the number of observations must not be negative (-1).\n"},
      {"negative nparents", [](Call& c) { c.nparents = -1; },
       "Level `student`: the number of parent levels must not be negative (-1).\n"},
      {"negative ny", [](Call& c) { c.ny = -2; },
       "Level `student`: the number of dependent variables must not be negative (-2).\n"},
      {"negative nx", [](Call& c) { c.nx = -1; },
       "Level `student`: the number of independent variables must not be negative (-1).\n"},
      {"negative neta", [](Call& c) { c.neta = -1; },
       "Level `student`: the number of latent variables must not be negative (-1).\n"},
      {"no parent names", [](Call& c) { c.no_pnames = true; },
       "Level `student`: names of the parent levels must be provided.\n"},
      {"no sibling names", [](Call& c) { c.nsibs = 1, c.no_snames = true; },
       "Level `student`: names of the sibling levels must be provided.\n"},
      {"no y names", [](Call& c) { c.no_ynames = true; },
       "Level `student`: names of the dependent variables must be provided.\n"},
      {"no x names", [](Call& c) { c.no_xnames = true; },
       "Level `student`: names of the independent variables must be provided.\n"},
      {"no latent names", [](Call& c) { c.no_etanames = true; },
       "Level `student`: names of the latent variables must be provided.\n"},
      {"a latent name missing", [](Call& c) { c.etanames = {NULL}; },
       "Level `student`: names of the latent variables must be provided.\n"},
      {"unknown parent", [](Call& c) { c.pnames = {"zz"}; }, "Level `zz` does not exist.\n"},
      {"own parent", [](Call& c) { c.pnames = {"student"}; }, "Level `student` cannot be its own parent.\n"},
      {"duplicate parent",
       [](Call& c) {
         // Two parents need two columns of parent ids, so pids grows to six entries, three per
         // parent.
         c.nparents = 2;
         c.pnames = {"school", "school"};
         c.pids = {10, 10, 20, 10, 10, 20};
       },
       "Parent level `school` is listed more than once for `student`.\n"},
      {"parent listed before the level", [](Call& c) { c.pnames = {"class"}; }, ""},
      {"duplicated id",
       [](Call& c) {
         // The repeated id 7 sits at positions 0 and 2, and the message names both.
         c.ids = {7, 3, 7};
       },
       "ID value 7 is duplicated.\nThe value is present at locations 0 and 2\n"},
      {"negative first id",
       [](Call& c) {
         // A negative id is refused even at position 0, and the message gives the observation
         // number.
         c.ids = {-1, 3, 7};
       },
       "ID value for observation number 0 is not valid\n"},
      {"negative id",
       [](Call& c) {
         c.ids = {0, -5, 7};
       },
       "ID value for observation number 1 is not valid\n"},
      {"infinite y", [](Call& c) { c.y = {1, HUGE_VAL, 3}; },
       "Value Inf of variable `math` at level `student` is not valid.\nThe value is present at observation number 1\n"},
      {"infinite x after a missing one",
       [](Call& c) {
         // The NaN at position 0 passes as a missing value, while -Inf at position 2 is refused.
         c.x = {NAN, 12, -HUGE_VAL};
       },
       "Value -Inf of variable `age` at level `student` is not valid.\nThe value is present at observation number 2\n"},
  };
  // Each case starts from a fresh model. After the refusal the student level must hold no submodel
  // parts, keep its name, and school must be unchanged. A default call must then succeed, which
  // shows the refusal left nothing behind that blocks it.
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.what);
    zv_model* m = school_model();
    Call bad;
    r.change(bad);
    {
      zt::ConsoleCapture con;
      // Refusal messages go to the console capture; standard output must stay empty, so no
      // precondition failed.
      zt::StdoutCapture out;
      EXPECT_EQ(bad.run(m), nullptr);
      EXPECT_EQ(con.text(), r.message);
      EXPECT_EQ(out.take(), "");
    }
    const zv_node* student = m->levels->items[1];
    EXPECT_EQ(zv_node_lacks_submodel(m, 1), 1);
    EXPECT_EQ(student->parents, nullptr);
    EXPECT_EQ(student->y, nullptr);
    EXPECT_EQ(student->x, nullptr);
    EXPECT_EQ(student->etanames, nullptr);
    EXPECT_EQ(student->neta, 0);
    EXPECT_EQ(student->obs, nullptr);
    EXPECT_EQ(student->idmap, nullptr);
    EXPECT_STREQ(student->name, "student");
    EXPECT_EQ(zv_node_lacks_submodel(m, 2), 0);
    zt::ConsoleCapture con;
    EXPECT_EQ(Call().run(m), m);
    EXPECT_EQ(con.text(), "");
    // The accepted call stores two id columns: the student's own id and its school id.
    EXPECT_EQ(student->ids->n, 2);
    EXPECT_STREQ(student->xnames[0], "age");
    EXPECT_EQ(student->x->d[2], 13.0);
    zv_model_free(m);
  }
}

// A second submodel for the same level is refused with fixed text. The stored ids matrix must be
// the same pointer with the same values, untranslated {0, 1, 2}.
TEST(ZvNode, SecondSubmodelIsRefusedAndChangesNothing) {
  zv_model* m = school_model();
  ASSERT_EQ(Call().run(m), m);
  const zv_node* student = m->levels->items[1];
  const imat* ids = student->ids;
  Call other;
  other.ids = {4, 5, 6};
  zt::ConsoleCapture con;
  EXPECT_EQ(other.run(m), nullptr);
  EXPECT_EQ(con.text(),
            "Submodel for 'student' already exists\n"
            "Currently, re-specification of sub-models are not allowed.\n"
            "Please start again: \n"
            "1. Free the model by calling zevFree()\n"
            "2. Begin new model specification zevModel()\n");
  EXPECT_EQ(student->ids, ids);
  EXPECT_EQ(column(student->ids, 0), std::vector<int>({0, 1, 2}));
  zv_model_free(m);
}

TEST(ZvNode, DataWithoutValuesIsNotStored) {
  zv_model* m = school_model();
  const char* school[] = {"school"};
  const char* yn[] = {"math"};
  int ids[] = {0, 1};
  int pids[] = {10, 20};
  // ny is 1 and one name is given, but the y data pointer is NULL. The call still succeeds, and
  // neither the matrix nor the names are kept.
  ASSERT_EQ(zv_submodel_add(m, "student", 2, ids, 1, school, pids, 0, NULL, 1, yn, NULL, 0, NULL, NULL, 0, NULL), m);
  EXPECT_EQ(m->levels->items[1]->y, nullptr);
  EXPECT_EQ(m->levels->items[1]->ynames, nullptr);
  zv_model_free(m);
}

// k picks which allocation fails. The loop stops at the first k where FailAllocation never fires,
// meaning the call needed fewer than k allocations, and that run must succeed. Every failing run
// must return NULL, leave student without a submodel, and allow a retry.
TEST(ZvNode, AllocationFailuresLeaveTheLevelWithoutSubmodel) {
  int k = 1;
  for (;; ++k) {
    zv_model* m = school_model();
    zv_model* r;
    bool fired;
    {
      zt::StdoutCapture out;
      zt::FailAllocation f(k);
      r = Call().run(m);
      fired = f.fired();
    }
    if (!fired) {
      EXPECT_EQ(r, m);
      zv_model_free(m);
      break;
    }
    EXPECT_EQ(r, nullptr) << "allocation " << k;
    EXPECT_EQ(zv_node_lacks_submodel(m, 1), 1);
    EXPECT_EQ(Call().run(m), m) << "retry after allocation " << k;
    zv_model_free(m);
  }
  // Reaching k = 10 means runs with k from 1 to 9 all fired, so a call makes at least nine
  // allocations.
  EXPECT_GE(k, 10);
}

// Index 3 is out of range for three levels: the precondition message goes to standard output and
// the result is 1.
TEST(ZvNode, LacksSubmodelChecksTheIndex) {
  zv_model* m = school_model();
  EXPECT_EQ(zv_node_lacks_submodel(m, 1), 1);
  EXPECT_EQ(zv_node_lacks_submodel(m, 2), 0);
  zt::StdoutCapture out;
  EXPECT_EQ(zv_node_lacks_submodel(m, 3), 1);
  EXPECT_NE(out.take().find("Precondition failed: level >= 0 && level < model->levels->count, file zvNode.cpp"),
            std::string::npos);
  zv_model_free(m);
}

// The index becomes the name only when no text is given, so b is named "27". Freeing NULL returns
// 0.
TEST(ZvNode, NodeNewNamesByTextOrIndex) {
  zv_node* a = zv_node_new("class", 3);
  zv_node* b = zv_node_new(NULL, 27);
  EXPECT_STREQ(a->name, "class");
  EXPECT_STREQ(b->name, "27");
  EXPECT_EQ(zv_node_free(a), 0);
  EXPECT_EQ(zv_node_free(b), 0);
  EXPECT_EQ(zv_node_free(NULL), 0);
}

// The dump prints the name, the parents as an integer vector (student's parent is index 2), and
// the ids matrix row by row. Then come y, x and the latent names, each after its list of names,
// with values at eight decimals. Parts that are unset are left out, so class prints only its name
// line.
TEST(ZvNode, LevelDump) {
  zv_model* m = school_model();
  Call c;
  c.nobs = 2;
  c.ids = {5, 6};
  c.pids = {10, 20};
  c.y = {1.5, -2};
  c.x = {30, 40};
  ASSERT_EQ(c.run(m), m);
  const zv_node* s = m->levels->items[1];
  zt::ConsoleCapture con;
  zv_node_print(s);
  EXPECT_EQ(con.text(),
            "Node: student\n"
            "Parents:\n"
            "Printing integer vector of length 1\n"
            "i: val :: 0, 2\n"
            "\tstudent Ids:\n"
            "\t Integer matrix: " +
                ptr(s->ids) +
                ", nrows = 2, ncols = 2, ColumnMajor = 1\n"
                "\t5 10 \n"
                "\t6 20 \n"
                "\tstudent dependent variables:\n"
                "\t  1: math\n"
                "Printing dns structure information for A = " +
                ptr(s->y) +
                "\n"
                "\t Dense matrix: " +
                ptr(s->y) +
                ", nrows: 2, ncols: 1, ColumnMajor: 1\n"
                "\t   1.50000000 \n"
                "\t  -2.00000000 \n"
                "\tstudent independent variables:\n"
                "\t  1: age\n"
                "Printing dns structure information for A = " +
                ptr(s->x) +
                "\n"
                "\t Dense matrix: " +
                ptr(s->x) +
                ", nrows: 2, ncols: 1, ColumnMajor: 1\n"
                "\t  30.00000000 \n"
                "\t  40.00000000 \n"
                "\tstudent latent variables:\n"
                "\t  1: e\n");
  con.clear();
  zv_node_print(m->levels->items[0]);
  EXPECT_EQ(con.text(), "Node: class\n");
  zv_model_free(m);
}

// The list dump prints the node count and a blank line, then for each node a tabbed heading
// followed by that node's own dump.
TEST(ZvNode, LevelListDump) {
  const char* levels[] = {"a", "b"};
  zv_model* m = zv_model_new(2, levels);
  zt::ConsoleCapture con;
  zv_nodes_print(m->levels);
  EXPECT_EQ(con.text(), "Number of nodes 2\n\n\tPrinting node 0\nNode: a\n\tPrinting node 1\nNode: b\n");
  zv_model_free(m);
}
