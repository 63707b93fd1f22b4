// The model record: creation, destruction at every stage, level lookup.
#include "zvModel.h"

#include <cstring>

#include "support/support.h"
#include "support/zv_fixtures.h"
#include "zvNode.h"

TEST(ZvModel, NewHoldsTheLevelsInOrderAndNothingElse) {
  const char* names[] = {"student", "school", "district"};
  zv_model* m = zv_model_new(3, names);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->levels, nullptr);
  ASSERT_EQ(m->levels->count, 3);
  for (int i = 0; i < 3; ++i) {
    const zv_node* node = m->levels->items[i];
    EXPECT_STREQ(node->name, names[i]);
    EXPECT_NE(node->name, names[i]);  // a copy
    EXPECT_EQ(node->ids, nullptr);
    EXPECT_EQ(node->idmap, nullptr);
    EXPECT_EQ(node->obs, nullptr);
  }
  EXPECT_EQ(m->add_chol, 0);
  EXPECT_EQ(m->edges, nullptr);
  EXPECT_EQ(m->type_hsmx, nullptr);
  EXPECT_EQ(m->virtuals, nullptr);
  EXPECT_EQ(m->values, nullptr);
  EXPECT_EQ(m->optim, nullptr);
  EXPECT_EQ(m->level_bits.has_y, nullptr);
  EXPECT_EQ(zv_model_free(m), 0);
}

TEST(ZvModel, MissingNamesBecomeTheLevelIndex) {
  const char* names[] = {"a", NULL, "c"};
  zv_model* m = zv_model_new(3, names);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->levels->items[1]->name, "1");
  zv_model_free(m);
  m = zv_model_new(12, NULL);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->levels->items[0]->name, "0");
  EXPECT_STREQ(m->levels->items[11]->name, "11");
  zv_model_free(m);
}

TEST(ZvModel, ZeroLevelsAndNegativeCount) {
  zv_model* m = zv_model_new(0, NULL);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->levels->count, 0);
  EXPECT_EQ(zv_model_free(m), 0);
  zt::StdoutCapture out;
  EXPECT_EQ(zv_model_new(-1, NULL), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: n >= 0, file zvModel.cpp"), std::string::npos);
}

TEST(ZvModel, FreeOfNothingReturnsZero) { EXPECT_EQ(zv_model_free(NULL), 0); }

// Under zt::for_each_allocation_failure the body builds a three-level model, and the second
// callback gets the body's result and expects no model was built. Any NULL result must come with
// one of the two precondition messages on standard output.
TEST(ZvModel, CreationAllocationFailuresReportTheLevelListAndLeakNothing) {
  const char* names[] = {"student", "school", "district"};
  int attempts = zt::for_each_allocation_failure(
      [&] {
        zt::StdoutCapture out;
        zv_model* m = zv_model_new(3, names);
        std::string s = out.take();
        if (m == NULL) {
          EXPECT_TRUE(s.find("Precondition failed: N, file zvModel.cpp") != std::string::npos ||
                      s.find("Precondition failed: model, file zvModel.cpp") != std::string::npos)
              << s;
        }
        // Runs even when the build returned NULL; freeing NULL returns zero, as the test above
        // checks.
        zv_model_free(m);
        return m != NULL;
      },
      [](bool built) { EXPECT_FALSE(built); });
  EXPECT_GE(attempts, 8);  // record, list, items, and a record and a name per level
}

// Duplicate level names are accepted, and the lookup returns the first match: "a" gives 0 even
// though index 2 is also "a". A hit prints nothing. The match is case-sensitive, so "B" misses,
// returns -1 and writes one console line.
TEST(ZvModel, LevelIndexFindsTheFirstEqualName) {
  const char* names[] = {"a", "b", "a"};
  zv_model* m = zv_model_new(3, names);
  zt::ConsoleCapture con;
  EXPECT_EQ(zv_level_index(m, "a"), 0);
  EXPECT_EQ(zv_level_index(m, "b"), 1);
  EXPECT_EQ(con.text(), "");
  EXPECT_EQ(zv_level_index(m, "B"), -1);
  EXPECT_EQ(con.text(), "Level `B` does not exist.\n");
  zv_model_free(m);
}

// Freeing after each step of building leaves nothing behind (checked by the
// leak detector) and each stage is reachable.
TEST(ZvModel, FreeAtEveryStageOfBuilding) {
  zt::ConsoleCapture con;
  const char* levels[] = {"student", "school"};
  const char* u[] = {"u"};
  const char* school[] = {"school"};
  const char* math[] = {"math"};
  // Stage 0 frees a bare model. Stage 1 adds the school submodel and stage 2 the student submodel
  // linked to school. Stage 3 translates the school ids to rows and stage 4 the student ids. Each
  // stage adds one more piece that zv_model_free has to release.
  for (int stage = 0; stage <= 4; ++stage) {
    zv_model* m = zv_model_new(2, levels);
    ASSERT_NE(m, nullptr);
    bool ok = true;
    // Arguments run in the same order as in Call::run in the node tests: level, count, ids,
    // parents, siblings, y, x, then latent names. School passes no parents, no data and one latent
    // name "u".
    if (stage >= 1)
      ok = ok && zv_submodel_add(m, "school", 4, zt::kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL,
                                 1, u) != NULL;
    if (stage >= 2)
      ok = ok && zv_submodel_add(m, "student", 12, zt::kStudentIds, 1, school, zt::kSchoolOfStudent, 0, NULL, 1, math,
                                 zt::kMath, 0, NULL, NULL, 0, NULL) != NULL;
    if (stage >= 3) ok = ok && zv_node_ids_to_rows(m, 1) != NULL;
    if (stage >= 4) ok = ok && zv_node_ids_to_rows(m, 0) != NULL;
    EXPECT_TRUE(ok) << "stage " << stage;
    EXPECT_EQ(zv_model_free(m), 0);
  }
}

// The values array points into matrices that other records own: the model
// frees the array only.
TEST(ZvModel, FreeReleasesTheValuesArrayButNotItsMatrices) {
  // One level with index-named nodes is enough, since only the values array is under test.
  zv_model* m = zv_model_new(1, NULL);
  dns borrowed = {0, 0, 0, NULL};
  m->values = (dns**)ruk_malloc(2 * sizeof(dns*));
  // Both entries point at one local matrix, so the array itself is the only heap block in values
  // for the model to release.
  m->values[0] = m->values[1] = &borrowed;
  EXPECT_EQ(zv_model_free(m), 0);
}
