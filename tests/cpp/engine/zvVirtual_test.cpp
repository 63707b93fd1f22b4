// Virtual levels, their ids, the role model and the id maps.
#include "zvVirtual.h"

#include <string>
#include <vector>

#include "ruk_utils.h"
#include "support/support.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Copies column j of a column-major integer matrix with A->m rows.
std::vector<int> column(const imat* A, int j) { return std::vector<int>(A->vals + j * A->m, A->vals + (j + 1) * A->m); }
// A node's ids hold its own ids in column 0 and one column per parent after that, so the parent
// list has ids->n - 1 entries.
std::vector<int> parents(const zv_node* n) { return std::vector<int>(n->parents, n->parents + n->ids->n - 1); }

// A str_vec over borrowed strings (the engine only reads it).
struct Names {
  std::vector<const char*> s;
  str_vec v;
  Names(std::initializer_list<const char*> l) : s(l) { v = {(int)s.size(), const_cast<char**>(s.data())}; }
};

// Sets the virtual levels given as {name, members...}.
zv_model* set_virtuals(zv_model* m, std::vector<std::vector<const char*>> desc) {
  // Each desc entry is a virtual level's name followed by the names of its member levels.
  std::vector<const char*> names;
  // members is sized before the loop so that the pointers stored in mp stay valid; pushing into it
  // would move its elements.
  std::vector<str_vec> members(desc.size());
  std::vector<const str_vec*> mp;
  for (size_t i = 0; i < desc.size(); ++i) {
    names.push_back(desc[i][0]);
    members[i] = {(int)desc[i].size() - 1, const_cast<char**>(desc[i].data() + 1)};
    mp.push_back(&members[i]);
  }
  str_vec nv = {(int)names.size(), const_cast<char**>(names.data())};
  return zv_virtuals_set(m, &nv, mp.data());
}

// The four unit ids that every level in these tests is given.
const int kIds[] = {100, 101, 102, 103};

// A level with the four units kIds and one latent variable.
zv_model* add(zv_model* m, const char* level, std::vector<const char*> pnames = {}, std::vector<int> pids = {},
              int nsibs = 0, std::vector<const char*> snames = {}) {
  const char* e[] = {"e"};
  // Passes 4 units with ids kIds, the parent names with their ids (one column of 4 per parent, in
  // the order named, or NULL when none are given), the sibling count and names, and one latent
  // variable e; the tests pass an nsibs of -1 to add no siblings from the virtual level.
  return zv_submodel_add(m, level, 4, kIds, pnames.size(), pnames.data(), pids.empty() ? NULL : pids.data(), nsibs,
                         snames.data(), 0, NULL, NULL, 0, NULL, NULL, 1, e);
}

zv_model* abc_model() {
  // Four levels at indices A 0, B 1, C 2 and D 3, with no submodels yet.
  const char* levels[] = {"A", "B", "C", "D"};
  return zv_model_new(4, levels);
}

}  // namespace

TEST(ZvIdmap, BuildsPositionsAndRefusesBadIds) {
  // Zero and large ids are accepted; a lookup returns the id's position in the list, or -1 for an
  // id not in the map.
  int ids[] = {5, 0, 9, 123456};
  ruk_intmap* map = zv_idmap_build(4, ids);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(ruk_intmap_get(map, 5), 0);
  EXPECT_EQ(ruk_intmap_get(map, 123456), 3);
  EXPECT_EQ(ruk_intmap_get(map, 6), -1);
  ruk_intmap_destroy(map);

  // An empty id list still builds a map, with 32 buckets and no entries.
  map = zv_idmap_build(0, NULL);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size, 0u);
  EXPECT_EQ(map->n_buckets, 32u);
  ruk_intmap_destroy(map);

  // A duplicate is reported with both of its positions, and a negative id with its position, even
  // when valid ids come before it.
  struct {
    std::vector<int> ids;
    const char* message;
  } bad[] = {
      {{7, 3, 7}, "ID value 7 is duplicated.\nThe value is present at locations 0 and 2\n"},
      {{-1}, "ID value for observation number 0 is not valid\n"},
      {{1, 2, -3, 2}, "ID value for observation number 2 is not valid\n"},
  };
  // Each refused build returns NULL and prints exactly its message.
  for (auto& b : bad) {
    zt::ConsoleCapture con;
    EXPECT_EQ(zv_idmap_build(b.ids.size(), b.ids.data()), nullptr);
    EXPECT_EQ(con.text(), b.message);
  }
}

TEST(ZvIdmap, ManyIdsGrowTheMap) {
  // 5000 ids spaced 7 apart, far more than the 32 starting buckets; every 97th id is checked
  // against its position.
  std::vector<int> ids(5000);
  for (int i = 0; i < 5000; ++i) ids[i] = 7 * i + 3;
  ruk_intmap* map = zv_idmap_build(5000, ids.data());
  ASSERT_NE(map, nullptr);
  for (int i = 0; i < 5000; i += 97) EXPECT_EQ(ruk_intmap_get(map, 7 * i + 3), i);
  ruk_intmap_destroy(map);
}

TEST(ZvIdmap, AllocationFailuresLeakNothing) {
  std::vector<int> ids(100);
  for (int i = 0; i < 100; ++i) ids[i] = i * 3;
  zt::StdoutCapture out;
  // for_each_allocation_failure reruns the build with each allocation in turn made to fail and
  // passes each result to the check; every such run must fail, and the returned count must be at
  // least 4.
  int n = zt::for_each_allocation_failure(
      [&] {
        ruk_intmap* map = zv_idmap_build(100, ids.data());
        ruk_intmap_destroy(map);
        return map != NULL;
      },
      [](bool built) { EXPECT_FALSE(built); });
  EXPECT_GE(n, 4);
}

TEST(ZvVirtual, SetListsMembersAndMarksTheirLevels) {
  zv_model* m = abc_model();
  zt::ConsoleCapture con;
  // Aliases are the members' level indices in the order listed; vidx maps each level to its
  // virtual, with B, which belongs to both, mapped to w; ids and idmap stay NULL until
  // zv_virtual_set_ids.
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B", "C"}, {"w", "D", "B"}}), m);
  EXPECT_EQ(con.text(), "Creating virtual `v` with 3 aliases\nCreating virtual `w` with 2 aliases\n");
  const zv_virtuals* set = m->virtuals;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->count, 2);
  EXPECT_STREQ(set->vs[0]->name, "v");
  EXPECT_EQ(std::vector<int>(set->vs[0]->aliases->v, set->vs[0]->aliases->v + 3), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(std::vector<int>(set->vs[1]->aliases->v, set->vs[1]->aliases->v + 2), std::vector<int>({3, 1}));
  EXPECT_EQ(std::vector<int>(set->vidx, set->vidx + 4), std::vector<int>({0, 1, 0, 1}));  // B: the later one
  EXPECT_EQ(set->vs[0]->ids, nullptr);
  EXPECT_EQ(set->vs[0]->idmap, nullptr);

  con.clear();
  // A second call replaces the whole set, so only C now maps to a virtual.
  ASSERT_EQ(set_virtuals(m, {{"x", "C"}}), m);
  EXPECT_EQ(con.text(), "Virtual levels were specified earlier\nCreating virtual `x` with 1 aliases\n");
  EXPECT_EQ(std::vector<int>(m->virtuals->vidx, m->virtuals->vidx + 4), std::vector<int>({-1, -1, 0, -1}));

  con.clear();
  // An unknown member refuses the whole call; the notice about the earlier set and the creating
  // line have already printed by then.
  EXPECT_EQ(set_virtuals(m, {{"v", "A", "zz", "C"}}), nullptr);
  EXPECT_EQ(con.text(),
            "Virtual levels were specified earlier\n"
            "Creating virtual `v` with 3 aliases\n"
            "Level `zz` does not exist.\n"
            "`zz` does not exist as a level in the model:\n");
  // the refused call leaves the earlier set as it was
  const zv_virtuals* kept = m->virtuals;
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->count, 1);
  EXPECT_STREQ(kept->vs[0]->name, "x");
  EXPECT_EQ(std::vector<int>(kept->vs[0]->aliases->v, kept->vs[0]->aliases->v + 1), std::vector<int>({2}));
  EXPECT_EQ(std::vector<int>(kept->vidx, kept->vidx + 4), std::vector<int>({-1, -1, 0, -1}));
  zv_model_free(m);
}

TEST(ZvVirtual, FailedAllocationsKeepTheEarlierSet) {
  zv_model* m = abc_model();
  {
    zt::ConsoleCapture quiet;
    ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}}), m);
  }
  const zv_virtuals* earlier = m->virtuals;
  zt::ConsoleCapture quiet;
  zt::StdoutCapture out;
  // Each failed run must return NULL and leave m->virtuals pointing at the same earlier set; the
  // final run, with no failure, installs a new set whose second virtual is x.
  const int n = zt::for_each_allocation_failure([&] { return set_virtuals(m, {{"w", "C"}, {"x", "D"}}); },
                                                [&](zv_model* r) {
                                                  EXPECT_EQ(r, nullptr);
                                                  EXPECT_EQ(m->virtuals, earlier);
                                                  EXPECT_STREQ(m->virtuals->vs[0]->name, "v");
                                                });
  EXPECT_GE(n, 5);
  ASSERT_NE(m->virtuals, earlier);
  EXPECT_STREQ(m->virtuals->vs[1]->name, "x");
  zv_model_free(m);
}

TEST(ZvVirtual, SetRefusesMissingNames) {
  zv_model* m = abc_model();
  zt::ConsoleCapture con;
  // A NULL name list and a NULL member list are each refused with the same message, and no set is
  // created.
  EXPECT_EQ(zv_virtuals_set(m, NULL, NULL), nullptr);
  std::vector<const char*> names = {"v"};
  str_vec nv = {1, const_cast<char**>(names.data())};
  const str_vec* none[] = {NULL};
  EXPECT_EQ(zv_virtuals_set(m, &nv, none), nullptr);
  EXPECT_EQ(con.text(),
            "Virtual level names and their member levels must be provided.\n"
            "Virtual level names and their member levels must be provided.\n");
  EXPECT_EQ(m->virtuals, nullptr);
  zv_model_free(m);
}

TEST(ZvVirtual, IdsAreCheckedAndReplaced) {
  zv_model* m = abc_model();
  zt::ConsoleCapture con;
  int ids[] = {3, 9, 4};
  // The named virtual must exist: the call is refused both before any set exists and for a name
  // the set lacks.
  EXPECT_EQ(zv_virtual_set_ids(m, "v", 3, ids), nullptr);
  EXPECT_EQ(con.text(), "Virtual level v does not exist.\n");
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}}), m);
  con.clear();
  EXPECT_EQ(zv_virtual_set_ids(m, "w", 3, ids), nullptr);
  EXPECT_EQ(con.text(), "Virtual level w does not exist.\n");
  // The ids are stored in order and mapped to their positions, so id 4 maps to 2.
  ASSERT_EQ(zv_virtual_set_ids(m, "v", 3, ids), m);
  const zv_virtual* v = m->virtuals->vs[0];
  ASSERT_NE(v->ids, nullptr);
  EXPECT_EQ(std::vector<int>(v->ids->v, v->ids->v + 3), std::vector<int>({3, 9, 4}));
  EXPECT_EQ(ruk_intmap_get(v->idmap, 4), 2);

  con.clear();
  int dup[] = {1, 1};
  // A duplicate id refuses the call and keeps the earlier ids and map.
  EXPECT_EQ(zv_virtual_set_ids(m, "v", 2, dup), nullptr);
  EXPECT_EQ(con.text(), "ID value 1 is duplicated.\nThe value is present at locations 0 and 1\n");
  EXPECT_EQ(v->ids->len, 3);  // unchanged
  EXPECT_EQ(ruk_intmap_get(v->idmap, 9), 1);

  int other[] = {8};
  // Valid new ids replace the old ones entirely, so 3 is no longer mapped; zv_virtual_index gives
  // v's position in the set.
  ASSERT_EQ(zv_virtual_set_ids(m, "v", 1, other), m);
  EXPECT_EQ(v->ids->len, 1);
  EXPECT_EQ(ruk_intmap_get(v->idmap, 3), -1);
  EXPECT_EQ(zv_virtual_index(m, "v"), 0);
  zv_model_free(m);
}

TEST(ZvVirtual, Dump) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "B", "C"}}), m);
  int ids[] = {30, 10};
  ASSERT_EQ(zv_virtual_set_ids(m, "v", 2, ids), m);
  con.clear();
  // The dump shows the ids, the alias level indices (B is 1, C is 2), and each id with its
  // position from the map.
  zv_virtual_print(m->virtuals->vs[0]);
  EXPECT_EQ(con.text(),
            "Virtual level `v`\n"
            "\n"
            "Virtual IDs:\n"
            "printing vector of length: 2\n"
            "i: 0 :: val: 30\n"
            "i: 1 :: val: 10\n"
            "\n"
            "Aliases:\n"
            "printing vector of length: 2\n"
            "i: 0 :: val: 1\n"
            "i: 1 :: val: 2\n"
            "oldid: 30, newid: 0\n"
            "oldid: 10, newid: 1\n"
            "\n");
  zv_model_free(m);
}

// The members A, B, C (levels 0, 1, 2) without sibling names: A gains B and C
// as parents, B gains C, C none; the new columns hold the level's own ids.
TEST(ZvRoleModel, MembersListedLaterBecomeParents) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B", "C"}}), m);
  con.clear();
  // Each member added prints a role-model line naming v, in the order the levels are added.
  ASSERT_EQ(add(m, "C"), m);
  ASSERT_EQ(add(m, "B"), m);
  ASSERT_EQ(add(m, "A"), m);
  EXPECT_EQ(con.text(),
            "Creating role model `C` for virtual `v`\n"
            "Creating role model `B` for virtual `v`\n"
            "Creating role model `A` for virtual `v`\n");
  const zv_node* A = m->levels->items[0];
  const zv_node* B = m->levels->items[1];
  const zv_node* C = m->levels->items[2];
  std::vector<int> own(kIds, kIds + 4);
  // A's parents are B and C, whose columns start out holding A's own ids 100 to 103.
  EXPECT_EQ(parents(A), std::vector<int>({1, 2}));
  EXPECT_EQ(column(A->ids, 1), own);
  EXPECT_EQ(column(A->ids, 2), own);
  EXPECT_EQ(parents(B), std::vector<int>({2}));
  EXPECT_EQ(column(B->ids, 1), own);
  EXPECT_EQ(C->ids->n, 1);
  EXPECT_EQ(C->parents, nullptr);
  // each unit is linked to the unit of the sibling level with the same id
  for (int L = 0; L < 3; ++L) ASSERT_EQ(zv_node_ids_to_rows(m, L), m);
  // B and C were added with kIds in the same order, so ids 100 to 103 are rows 0 to 3 in each, and
  // the converted columns read 0 1 2 3.
  EXPECT_EQ(column(A->ids, 1), std::vector<int>({0, 1, 2, 3}));
  EXPECT_EQ(column(A->ids, 2), std::vector<int>({0, 1, 2, 3}));
  zv_model_free(m);
}

// Parents given in reverse order come out in ascending level order with their
// columns moved along; a sibling that is already a parent keeps its ids.
TEST(ZvRoleModel, ParentsAreReorderedAndExistingParentsKeepTheirIds) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}}), m);
  ASSERT_EQ(add(m, "D"), m);
  ASSERT_EQ(add(m, "C"), m);
  // A names D and then C as parents, with dcol and then ccol as their columns; B, the later member
  // of v, joins as a sibling with A's own ids.
  std::vector<int> dcol = {103, 103, 102, 101}, ccol = {100, 101, -1, 101};
  std::vector<int> pids = dcol;
  pids.insert(pids.end(), ccol.begin(), ccol.end());
  ASSERT_EQ(add(m, "A", {"D", "C"}, pids), m);
  const zv_node* A = m->levels->items[0];
  // Parents come out in level order, B 1, C 2, D 3, and each given column moves with its level, so
  // C's ids are in column 2 and D's in column 3.
  EXPECT_EQ(parents(A), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(column(A->ids, 0), std::vector<int>(kIds, kIds + 4));
  EXPECT_EQ(column(A->ids, 1), std::vector<int>(kIds, kIds + 4));
  EXPECT_EQ(column(A->ids, 2), ccol);
  EXPECT_EQ(column(A->ids, 3), dcol);

  ASSERT_EQ(add(m, "B"), m);  // the last member: no siblings
  EXPECT_EQ(m->levels->items[1]->ids->n, 1);
  zv_model_free(m);

  // Ids given for B as a named parent, including a -1 entry.
  std::vector<int> given = {101, 100, 103, -1};

  m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}}), m);
  ASSERT_EQ(add(m, "B"), m);
  ASSERT_EQ(add(m, "A", {"B"}, given), m);
  A = m->levels->items[0];
  EXPECT_EQ(parents(A), std::vector<int>({1}));
  // B is both sibling and named parent; it appears once and keeps the given ids rather than A's
  // own.
  EXPECT_EQ(column(A->ids, 1), given);
  zv_model_free(m);
}

TEST(ZvRoleModel, NoSiblingsStillOrdersTheParents) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}}), m);
  std::vector<int> pids = {103, 103, 102, 101, 100, 101, 100, 101};
  // With nsibs -1, B is not added; C and D are still sorted into level order, with their columns
  // swapped to match.
  ASSERT_EQ(add(m, "A", {"D", "C"}, pids, -1), m);
  const zv_node* A = m->levels->items[0];
  EXPECT_EQ(parents(A), std::vector<int>({2, 3}));
  EXPECT_EQ(column(A->ids, 1), std::vector<int>({100, 101, 100, 101}));
  EXPECT_EQ(column(A->ids, 2), std::vector<int>({103, 103, 102, 101}));
  zv_model_free(m);
}

TEST(ZvRoleModel, NamedSiblings) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}}), m);
  // Naming D and C as siblings replaces the virtual's member list: A's parents are C and D, not B,
  // and each column holds A's own ids.
  ASSERT_EQ(add(m, "A", {}, {}, 2, {"D", "C"}), m);
  const zv_node* A = m->levels->items[0];
  EXPECT_EQ(parents(A), std::vector<int>({2, 3}));
  EXPECT_EQ(column(A->ids, 1), std::vector<int>(kIds, kIds + 4));
  EXPECT_EQ(column(A->ids, 2), std::vector<int>(kIds, kIds + 4));
  zv_model_free(m);
}

TEST(ZvRoleModel, LevelInTwoVirtualLevelsUsesTheLaterOne) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  // A belongs to both v and w; w, set later, supplies C as A's only sibling and is the virtual
  // named in the role-model line.
  ASSERT_EQ(set_virtuals(m, {{"v", "A", "B"}, {"w", "A", "C"}}), m);
  con.clear();
  ASSERT_EQ(add(m, "A"), m);
  EXPECT_EQ(con.text(), "Creating role model `A` for virtual `w`\n");
  EXPECT_EQ(parents(m->levels->items[0]), std::vector<int>({2}));
  zv_model_free(m);
}

TEST(ZvRoleModel, SiblingNamesOutsideVirtualLevelsAreIgnored) {
  zt::ConsoleCapture con;
  zv_model* m = abc_model();
  ASSERT_EQ(set_virtuals(m, {{"v", "B", "C"}}), m);
  con.clear();
  // A is in no virtual, so the sibling name zz is not checked, nothing is printed, and A keeps
  // only its own id column.
  ASSERT_EQ(add(m, "A", {}, {}, 1, {"zz"}), m);
  EXPECT_EQ(con.text(), "");
  EXPECT_EQ(m->levels->items[0]->ids->n, 1);
  zv_model_free(m);
}

TEST(ZvRoleModel, RefusalsLeaveTheLevelWithoutSubmodel) {
  struct {
    const char* what;
    std::vector<std::vector<const char*>> virtuals;
    const char* level;
    int nsibs;
    std::vector<const char*> snames;
    const char* message;
  } cases[] = {
      {"unknown sibling",
       {{"v", "A", "B"}},
       "A",
       1,
       {"zz"},
       "Creating role model `A` for virtual `v`\nLevel `zz` does not exist.\n"},
      {"named sibling before the level", {{"v", "B", "C"}}, "B", 1, {"A"}, "Creating role model `B` for virtual `v`\n"},
      {"own sibling",
       {{"v", "A", "B"}},
       "A",
       1,
       {"A"},
       "Creating role model `A` for virtual `v`\nLevel `A` cannot be its own sibling.\n"},
      {"duplicate sibling",
       {{"v", "A", "B"}},
       "A",
       2,
       {"C", "C"},
       "Creating role model `A` for virtual `v`\nSibling level `C` is listed more than once for `A`.\n"},
      {"members out of level order",
       {{"v", "C", "A"}},
       "C",
       0,
       {},
       "Creating role model `C` for virtual `v`\n"
       "Sibling level `A` of `C` comes before it in the level list: list the members of virtual `v` in level "
       "order.\n"},
      {"member listed twice",
       {{"v", "A", "B", "A"}},
       "A",
       0,
       {},
       "Creating role model `A` for virtual `v`\nLevel `A` cannot be its own sibling.\n"},
  };
  // In the case where B names A as a sibling, the refusal prints no line beyond the role-model
  // line; a member listed twice is refused as its own sibling.
  zt::ConsoleCapture con;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    zv_model* m = abc_model();
    ASSERT_EQ(set_virtuals(m, c.virtuals), m);
    int L = zv_level_index(m, c.level);
    con.clear();
    {
      zt::StdoutCapture out;
      // Each refusal must return NULL, print only its message to the console and nothing to
      // stdout, and leave the level with no submodel, parents or idmap.
      EXPECT_EQ(add(m, c.level, {}, {}, c.nsibs, c.snames), nullptr);
      EXPECT_EQ(con.text(), c.message);
      EXPECT_EQ(out.take(), "");
    }
    EXPECT_EQ(zv_node_lacks_submodel(m, L), 1);
    EXPECT_EQ(m->levels->items[L]->parents, nullptr);
    EXPECT_EQ(m->levels->items[L]->idmap, nullptr);
    // A retry with no siblings succeeds, so the refused call left the level free to take a
    // submodel.
    EXPECT_EQ(add(m, c.level, {}, {}, -1), m);
    zv_model_free(m);
  }
}

TEST(ZvRoleModel, AllocationFailuresLeaveTheLevelWithoutSubmodel) {
  int k = 1;
  for (;; ++k) {
    zv_model* m = abc_model();
    zt::ConsoleCapture con;
    ASSERT_EQ(set_virtuals(m, {{"v", "A", "B", "C"}}), m);
    ASSERT_EQ(add(m, "D"), m);
    std::vector<int> pids = {103, 102, 101, 100};
    zv_model* r;
    bool fired;
    {
      zt::StdoutCapture out;
      // FailAllocation(k) makes the kth allocation fail within its scope; k rises until no failure
      // fires, and that last run is checked as a normal add.
      zt::FailAllocation f(k);
      r = add(m, "A", {"D"}, pids);
      fired = f.fired();
    }
    // On success, A's parents are B and C from the virtual plus D, given as a named parent.
    if (!fired) {
      EXPECT_EQ(r, m);
      EXPECT_EQ(parents(m->levels->items[0]), std::vector<int>({1, 2, 3}));
      zv_model_free(m);
      break;
    }
    // Every failed add must return NULL, leave A without a submodel, and let a retry with the same
    // arguments succeed.
    EXPECT_EQ(r, nullptr) << "allocation " << k;
    EXPECT_EQ(zv_node_lacks_submodel(m, 0), 1);
    EXPECT_EQ(add(m, "A", {"D"}, pids), m);
    zv_model_free(m);
  }
  // At least 10 failure points were exercised before the add completed.
  EXPECT_GE(k, 10);
}

TEST(ZvVirtual, RecordsFreeTheirParts) {
  // A set for 2 virtuals over 5 levels; vidx starts at -1, checked here on the last of the 5
  // entries, and zv_virtual_new gives an alias list of the requested length.
  zv_virtuals* set = zv_virtuals_new(2, 5);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->vidx[4], -1);
  set->vs[1] = zv_virtual_new("v", 3);
  ASSERT_NE(set->vs[1], nullptr);
  EXPECT_EQ(set->vs[1]->aliases->len, 3);
  // Both free functions return NULL, including when given NULL.
  EXPECT_EQ(zv_virtuals_free(set), nullptr);
  EXPECT_EQ(zv_virtuals_free(NULL), nullptr);
  EXPECT_EQ(zv_virtual_free(NULL), nullptr);
}

TEST(ZvVirtual, FreeAtEveryStageOfBuilding) {
  zt::ConsoleCapture con;
  int vids[] = {100, 101, 102, 103};
  // Each stage adds one more setup step: 1 sets the virtuals, 2 gives them ids, 3 and 4 add the
  // levels, and 5 converts ids to rows; zv_model_free must return 0 after every stage.
  for (int stage = 0; stage <= 5; ++stage) {
    zv_model* m = abc_model();
    bool ok = true;
    if (stage >= 1) ok = ok && set_virtuals(m, {{"v", "A", "B", "C"}}) == m;
    if (stage >= 2) ok = ok && zv_virtual_set_ids(m, "v", 4, vids) == m;
    if (stage >= 3) ok = ok && add(m, "C") == m && add(m, "D") == m;
    if (stage >= 4) ok = ok && add(m, "B") == m && add(m, "A") == m;
    for (int L = 0; stage >= 5 && L < 4; ++L) ok = ok && zv_node_ids_to_rows(m, L) == m;
    EXPECT_TRUE(ok) << "stage " << stage;
    EXPECT_EQ(zv_model_free(m), 0);
  }
}
