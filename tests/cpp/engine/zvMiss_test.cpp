// Missing-data records: creation, pattern numbering, keep lists, printers and
// clean failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_utils.h"
#include "support/support.h"
#include "zvMiss.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

const double NaN = std::nan("");

// One level "unit" with nobs units and ny dependent variables (all zero).
zv_model* one_level(int nobs, int ny) {
  const char* levels[] = {"unit"};
  zv_model* m = zv_model_new(1, levels);
  std::vector<int> ids(nobs);
  for (int i = 0; i < nobs; ++i) ids[i] = i;
  std::vector<std::string> names(ny);
  std::vector<const char*> pnames(ny);
  for (int j = 0; j < ny; ++j) pnames[j] = (names[j] = "y" + std::to_string(j)).c_str();
  std::vector<double> y((std::size_t)nobs * ny, 0.0);
  if (m == NULL || !zv_submodel_add(m, "unit", nobs, ids.data(), 0, NULL, NULL, 0, NULL, ny, pnames.data(), y.data(),
                                    0, NULL, NULL, 0, NULL)) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

// One unit block per unit: a column of n indicator values.
hsmx* unit_blocks(const std::vector<std::vector<double>>& units) {
  const int u = (int)units.size();
  hsmx* Q = ruk_hsmx_new(u, 1, u, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  for (int i = 0; i < u; ++i) {
    Q->idx[i] = i;
    Q->dd[i] = ruk_dns_new_copy((int)units[i].size(), 1, units[i].data(), 0);
  }
  Q->ptr[0] = 0;
  Q->ptr[1] = u;
  return Q;
}

std::vector<int> ints(const int_vec* v) { return v ? std::vector<int>(v->v, v->v + v->len) : std::vector<int>{}; }

struct Fixture {
  zv_model* model;
  zv_node* level;
  explicit Fixture(const std::vector<std::vector<double>>& units) {
    model = one_level((int)units.size(), (int)units[0].size());
    level = model->levels->items[0];
    EXPECT_EQ(zv_miss_new(level, MISSY), level);
    hsmx* Q = unit_blocks(units);
    EXPECT_EQ(zv_miss_patterns(level, Q, MISSY), level);
    ruk_hsmx_free(Q);
    EXPECT_EQ(zv_miss_keepvars(level, MISSY), level);
  }
  ~Fixture() { zv_model_free(model); }
  zvs* ms() const { return level->miss[MISSY]; }
};

}  // namespace

TEST(ZvMiss, KindIndexAndName) {
  zt::ConsoleCapture out;
  EXPECT_EQ(zv_kind_index(2), 2);
  EXPECT_STREQ(zv_kind_name(0), "Y");
  EXPECT_STREQ(zv_kind_name(1), "E");
  EXPECT_STREQ(zv_kind_name(2), "X");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(zv_kind_index(3), -1);
  EXPECT_EQ(zv_kind_name(-1), nullptr);
  EXPECT_EQ(out.text(), "ERROR: Unrecognized matrix type\nERROR: Unrecognized matrix type\n");
}

TEST(ZvMiss, NewRecordHoldsOnlyTheZeroKey) {
  zv_model* m = one_level(4, 3);
  zv_node* L = m->levels->items[0];
  ASSERT_EQ(zv_miss_new(L, MISSY), L);
  const zvs* ms = L->miss[MISSY];
  EXPECT_EQ(ms->nobs, 4);
  EXPECT_EQ(ms->kind, MISSY);
  EXPECT_EQ(ms->patmap->n, 3);
  EXPECT_EQ(ms->patmap->map->size, 1u);
  const char zero[2] = {0, 0};
  EXPECT_EQ(ruk_pattern_get(ms->patmap->map, zero, 3), 0);
  EXPECT_EQ(ms->kept->n, 4);
  {
    zt::ConsoleCapture out;
    EXPECT_EQ(zv_miss_new(L, 5), nullptr);
    EXPECT_EQ(out.text(), "ERROR: Unrecognized matrix type\n");
  }
  zv_model_free(m);
}

TEST(ZvMiss, NoMissingValuesGiveOnePatternAndKeepEverything) {
  Fixture f({{0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(f.ms()->nunique, 1);
  EXPECT_EQ(ints(f.ms()->keepvars[0]), (std::vector<int>{0, 1}));
  EXPECT_EQ(f.ms()->kept->nv, 3);
}

TEST(ZvMiss, PatternsNumberedInFirstOccurrenceOrder) {
  // NaN and any non-zero entry mark a variable missing.
  Fixture f({{0, 0, NaN}, {0, NaN, 0}, {0, 0, 0}, {0, 0, 5}, {NaN, 1, NaN}, {0, -1, 0}});
  const zvs* ms = f.ms();
  const int expected_number[] = {1, 2, 0, 1, 3, 2};
  const std::vector<std::vector<int>> expected_keep = {{0, 1, 2}, {0, 1}, {0, 2}, {}};
  ASSERT_EQ(ms->nunique, 4);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ruk_pattern_get(ms->patmap->map, ms->patterns[i], 3), expected_number[i]) << "unit " << i;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ints(ms->keepvars[k]), expected_keep[k]) << "pattern " << k;
  // A unit with nothing present is not kept.
  EXPECT_EQ(std::vector<int>(ms->kept->v, ms->kept->v + ms->kept->nv), (std::vector<int>{0, 1, 2, 3, 5}));
  EXPECT_EQ(ms->kept->idx[4], -1);
  EXPECT_EQ(ms->kept->idx[5], 4);
}

TEST(ZvMiss, InvertBlocks) {
  hsmx* Q = unit_blocks({{0, NaN, 2}, {1, 0, -0.0}});
  ASSERT_EQ(zv_miss2_invert_blocks(Q), Q);
  EXPECT_EQ(std::vector<double>(Q->dd[0]->d, Q->dd[0]->d + 3), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(std::vector<double>(Q->dd[1]->d, Q->dd[1]->d + 3), (std::vector<double>{0, 1, 1}));
  ruk_hsmx_free(Q);
}

TEST(ZvMiss, PrintRecord) {
  Fixture f({{0, 0}, {NaN, 0}});
  zt::ConsoleCapture out;
  zv_miss_print(f.ms());
  EXPECT_EQ(out.text(),
            "Printing zvs\n"
            "Number of unique missing patterns 2\n"
            "Printing pattern for each observation\n"
            "\ti: 0, pattern:\n"
            "Bitarray: length 2: \t00\n"
            "\t\tStored at index: 0\n"
            "\t\tKeeping variables\n"
            "Printing integer vector of length 2\n"
            "i: val :: 0, 0\n"
            "i: val :: 1, 1\n"
            "\ti: 1, pattern:\n"
            "Bitarray: length 2: \t10\n"
            "\t\tStored at index: 1\n"
            "\t\tKeeping variables\n"
            "Printing integer vector of length 1\n"
            "i: val :: 0, 1\n"
            "Printing kept obs:\n"
            "Printing bit-index, Missing Flag: 1\n"
            "Old length: 2, New length: 2\n"
            "bi->v, integer index to flag in bit-vector\n"
            "Printing integer vector of length 2\n"
            "i: val :: 0, 0\n"
            "i: val :: 1, 1\n"
            "\n"
            "bi->idx, index to v\n"
            "Printing integer vector of length 2\n"
            "i: val :: 0, 0\n"
            "i: val :: 1, 1\n"
            "\n");
}

TEST(ZvMiss, PrintAllRecords) {
  Fixture f({{0.0}, {0.0}});
  zt::ConsoleCapture out;
  zvsPrint(f.model->levels);
  const std::string& t = out.text();
  const std::string head = "\nMISSING: zvsPrint()\n****Printing missing type: 0\n\n\tLevel: `unit`\nPrinting zvs\n";
  EXPECT_EQ(t.substr(0, head.size()), head);
  EXPECT_NE(t.find("****Printing missing type: 1\n\n****Printing missing type: 2\n\n"), std::string::npos);
}

TEST(ZvMiss, FreeAllRecords) {
  Fixture f({{0, NaN}});
  zv_model_miss_keepvars(f.model->levels);
  EXPECT_EQ(f.ms()->nunique, 2);
  zv_model_miss_free(f.model->levels);
  EXPECT_EQ(f.level->miss[MISSY], nullptr);
}

TEST(ZvMiss, AllocationFailuresLeaveTheLevelClean) {
  zv_model* m = one_level(3, 2);
  zv_node* L = m->levels->items[0];
  int tried = zt::for_each_allocation_failure(
      [&]() {
        zt::ConsoleCapture out;
        zv_node* r = zv_miss_new(L, MISSY);
        const std::string t = out.text();
        EXPECT_TRUE(t.empty() || t == "Failed to create new zvs\n") << t;
        return r;
      },
      [&](zv_node* r) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(L->miss[MISSY], nullptr);
      });
  EXPECT_GT(tried, 3);
  ASSERT_NE(L->miss[MISSY], nullptr);
  zv_model_free(m);
}

TEST(ZvMiss, MapMakerReportsFailure) {
  zt::ConsoleCapture out;
  {
    zt::FailAllocation fail(1);
    EXPECT_EQ(zv_miss_pattern_map_new(4), nullptr);
  }
  EXPECT_EQ(out.text(), "Failed to create new zvs\n");
  ruk_pattern_map* p = zv_miss_pattern_map_new(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->map->size, 1u);
  ruk_pattern_map_free(p, 1);
}
