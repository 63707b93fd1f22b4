// Missing-data records: creation, pattern numbering, keep lists, printers and
// clean failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_utils.h"
#include "support/support.h"
#include "support/zv_reference.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvMiss.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Tests the per-level missing-data records (zvs) for the Y, E and X kinds. The first tests drive
// the record functions by hand on a one-level model: zv_miss_new, then zv_miss_patterns with unit
// blocks, then zv_miss_keepvars, as Fixture does. They cover pattern numbering, keep lists,
// kept-unit indices, printers, freeing and failure paths. The later tests build whole multilevel
// models from a Described spec and run zv_model_missing_build. They compare each record with walk,
// an independent fixed-point pass that spreads missing flags along the links the description
// contains. expect_record then derives the numbers, keep lists and kept indices from those flags.
const double NaN = std::nan("");

// One level "unit" with nobs units and ny dependent variables (all zero).
zv_model* one_level(int nobs, int ny) {
  const char* levels[] = {"unit"};
  // The model has a single level named "unit", so its node is always levels->items[0].
  zv_model* m = zv_model_new(1, levels);
  std::vector<int> ids(nobs);
  for (int i = 0; i < nobs; ++i) ids[i] = i;
  std::vector<std::string> names(ny);
  std::vector<const char*> pnames(ny);
  // names is sized before the loop so it never reallocates, which keeps every c_str pointer stored
  // in pnames valid until zv_submodel_add has read them.
  for (int j = 0; j < ny; ++j) pnames[j] = (names[j] = "y" + std::to_string(j)).c_str();
  // nobs*ny zeros, so every dependent value is present and any missingness must come from the
  // blocks passed later.
  std::vector<double> y((std::size_t)nobs * ny, 0.0);
  // On any failure the model is freed and NULL is returned; callers get either a usable one-level
  // model or nothing.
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
  // u rows, one column and u blocks. With ptr = {0, u} all blocks sit in the single column, and
  // idx[i] = i puts unit i's block in row i.
  hsmx* Q = ruk_hsmx_new(u, 1, u, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  for (int i = 0; i < u; ++i) {
    Q->idx[i] = i;
    // Each block is an n-by-1 dense copy of that unit's values, so the caller's vectors can go out
    // of scope.
    Q->dd[i] = ruk_dns_new_copy((int)units[i].size(), 1, units[i].data(), 0);
  }
  Q->ptr[0] = 0;
  Q->ptr[1] = u;
  return Q;
}

// A null vector reads as empty, which lets tests compare a missing keep list and an empty one the
// same way.
std::vector<int> ints(const int_vec* v) { return v ? std::vector<int>(v->v, v->v + v->len) : std::vector<int>{}; }

struct Fixture {
  zv_model* model;
  zv_node* level;
  explicit Fixture(const std::vector<std::vector<double>>& units) {
    // units must be non-empty: its first entry sets the number of dependent variables.
    model = one_level((int)units.size(), (int)units[0].size());
    level = model->levels->items[0];
    EXPECT_EQ(zv_miss_new(level, MISSY), level);
    hsmx* Q = unit_blocks(units);
    // Q is freed right after the patterns are built and before zv_miss_keepvars runs.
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
  // Kinds 0, 1 and 2 map to Y, E and X; anything outside that range gives -1 or nullptr and prints
  // one error line.
  EXPECT_EQ(zv_kind_index(2), 2);
  EXPECT_STREQ(zv_kind_name(0), "Y");
  EXPECT_STREQ(zv_kind_name(1), "E");
  EXPECT_STREQ(zv_kind_name(2), "X");
  // Checked before the bad calls, so the valid calls are shown to print nothing.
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
  // patmap->n is the number of dependent variables (3) and kept->n the number of units (4). The
  // map starts with a single entry: the no-missing pattern, numbered 0.
  EXPECT_EQ(ms->patmap->n, 3);
  EXPECT_EQ(ms->patmap->map->size, 1u);
  const char zero[2] = {0, 0};
  EXPECT_EQ(ruk_pattern_get(ms->patmap->map, zero, 3), 0);
  EXPECT_EQ(ms->kept->n, 4);
  {
    zt::ConsoleCapture out;
    // Kind 5 is out of range: nothing is created and the same message as zv_kind_index is printed.
    EXPECT_EQ(zv_miss_new(L, 5), nullptr);
    EXPECT_EQ(out.text(), "ERROR: Unrecognized matrix type\n");
  }
  zv_model_free(m);
}

// With no unit missing anything there is one pattern, its keep list holds both variables and all
// three units stay kept.
TEST(ZvMiss, NoMissingValuesGiveOnePatternAndKeepEverything) {
  Fixture f({{0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(f.ms()->nunique, 1);
  EXPECT_EQ(ints(f.ms()->keepvars[0]), (std::vector<int>{0, 1}));
  EXPECT_EQ(f.ms()->kept->nv, 3);
}

// Trace: unit 0 misses variable 2 and gets new number 1; unit 1 misses variable 1 and gets 2; unit
// 2 is complete and gets 0. Unit 3 has a 5 in variable 2, so it repeats pattern 1. Unit 4 misses
// all three and gets 3. Unit 5 has -1 in variable 1, so it repeats pattern 2.
TEST(ZvMiss, PatternsNumberedInFirstOccurrenceOrder) {
  // NaN and any non-zero entry mark a variable missing.
  Fixture f({{0, 0, NaN}, {0, NaN, 0}, {0, 0, 0}, {0, 0, 5}, {NaN, 1, NaN}, {0, -1, 0}});
  const zvs* ms = f.ms();
  const int expected_number[] = {1, 2, 0, 1, 3, 2};
  // A keep list holds the present variables of its pattern, so pattern 3 (all missing) has an
  // empty one.
  const std::vector<std::vector<int>> expected_keep = {{0, 1, 2}, {0, 1}, {0, 2}, {}};
  ASSERT_EQ(ms->nunique, 4);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ruk_pattern_get(ms->patmap->map, ms->patterns[i], 3), expected_number[i]) << "unit " << i;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ints(ms->keepvars[k]), expected_keep[k]) << "pattern " << k;
  // A unit with nothing present is not kept.
  EXPECT_EQ(std::vector<int>(ms->kept->v, ms->kept->v + ms->kept->nv), (std::vector<int>{0, 1, 2, 3, 5}));
  // idx maps a unit to its position in the kept list, or -1 when dropped; unit 5 comes fourth
  // after unit 4 is skipped.
  EXPECT_EQ(ms->kept->idx[4], -1);
  EXPECT_EQ(ms->kept->idx[5], 4);
}

// Each entry becomes 1 when it is zero and 0 otherwise. -0.0 compares equal to zero and turns into
// 1, and NaN counts as non-zero and turns into 0.
TEST(ZvMiss, InvertBlocks) {
  hsmx* Q = unit_blocks({{0, NaN, 2}, {1, 0, -0.0}});
  ASSERT_EQ(zv_miss2_invert_blocks(Q), Q);
  EXPECT_EQ(std::vector<double>(Q->dd[0]->d, Q->dd[0]->d + 3), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(std::vector<double>(Q->dd[1]->d, Q->dd[1]->d + 3), (std::vector<double>{0, 1, 1}));
  ruk_hsmx_free(Q);
}

TEST(ZvMiss, PrintRecord) {
  // Unit 1 misses variable 0. It prints as "10", with variable 0 first, keeps variable 1 and is
  // still kept.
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
            "printing vector of length: 2\n"
            "i: 0 :: val: 0\n"
            "i: 1 :: val: 1\n"
            "\ti: 1, pattern:\n"
            "Bitarray: length 2: \t10\n"
            "\t\tStored at index: 1\n"
            "\t\tKeeping variables\n"
            "printing vector of length: 1\n"
            "i: 0 :: val: 1\n"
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
  // Only a kind-0 record exists on this model, so the kind 1 and 2 headers print with nothing
  // under them.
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
  // Rebuilding keep lists over all levels leaves the pattern count at 2 (complete and variable 1
  // missing).
  zv_model_miss_keepvars(f.model->levels);
  EXPECT_EQ(f.ms()->nunique, 2);
  zv_model_miss_free(f.model->levels);
  // Freeing all records must also reset the level's slot to nullptr.
  EXPECT_EQ(f.level->miss[MISSY], nullptr);
}

TEST(ZvMiss, AllocationFailuresLeaveTheLevelClean) {
  zv_model* m = one_level(3, 2);
  zv_node* L = m->levels->items[0];
  // As used here, the first lambda runs the call under each injected allocation failure and the
  // second checks every run in which a failure fired. Each such run must return nullptr and leave
  // no record attached.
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
  // More than three failure points must be exercised; afterwards a final unfailing call has left a
  // record in place.
  EXPECT_GT(tried, 3);
  ASSERT_NE(L->miss[MISSY], nullptr);
  zv_model_free(m);
}

TEST(ZvMiss, MapMakerReportsFailure) {
  zt::ConsoleCapture out;
  {
    // Only the first allocation inside this scope fails; the map maker prints the same message as
    // record creation.
    zt::FailAllocation fail(1);
    EXPECT_EQ(zv_miss_pattern_map_new(4), nullptr);
  }
  EXPECT_EQ(out.text(), "Failed to create new zvs\n");
  ruk_pattern_map* p = zv_miss_pattern_map_new(4);
  ASSERT_NE(p, nullptr);
  // A fresh map already holds one entry, the no-missing pattern.
  EXPECT_EQ(p->map->size, 1u);
  ruk_pattern_map_free(p, 1);
}

// ---------------------------------------------------------------------------
// Whole models: the sweeps against a walk over the links of the description.

namespace {

// A described model and, per matrix, which cells are free ('f') or fixed
// ('.'), column-major; an empty string leaves every cell free.
struct Described {
  zt::ModelSpec model_desc;
  // One string per matrix, of 'f' or '.' per cell. It is filled lazily by set and may be shorter
  // than matrices or empty, in which case is_free treats the cells as free.
  std::vector<std::string> free;

  zt::LevelSpec& level(const std::string& name) { return model_desc.levels[(std::size_t)model_desc.level(name)]; }
  std::size_t find(int type, const std::string& parent, const std::string& child) const {
    for (std::size_t k = 0; k < model_desc.matrices.size(); ++k) {
      const zt::MatrixSpec& S = model_desc.matrices[k];
      if (S.type == type && S.parent == parent && S.child == child) return k;
    }
    // On a miss the test is marked failed and matrix 0 is returned, so the caller carries on
    // instead of indexing out of range.
    ADD_FAILURE() << "no matrix " << type << " " << parent << " " << child;
    return 0;
  }
  // Cell of a matrix: value and whether it is free.
  void set(int type, const std::string& parent, const std::string& child, int cell, double value, bool is_free) {
    const std::size_t k = find(type, parent, child);
    zt::MatrixSpec& S = model_desc.matrices[k];
    // Resized on every call so matrices added after earlier calls still get a slot.
    free.resize(model_desc.matrices.size());
    // The first set on a matrix marks all its cells free; later calls change one cell at a time.
    if (free[k].empty()) free[k].assign((std::size_t)(S.m * S.n), 'f');
    S.values[(std::size_t)cell] = value;
    free[k][(std::size_t)cell] = is_free ? 'f' : '.';
  }
  // Cell of a matrix filled by the data column `lv` ("level.variable").
  void defvar(int type, const std::string& parent, const std::string& child, int cell, const std::string& lv) {
    zt::MatrixSpec& S = model_desc.matrices[find(type, parent, child)];
    if (S.labels.empty())
      for (int k = 0; k < S.m * S.n; ++k)
        S.labels.push_back(std::string(zv_type_name(type)) + "_" + parent + "_" + child + "_" + std::to_string(k));
    S.labels[(std::size_t)cell] = lv;
  }
  void nan_y(const std::string& lev, int unit, int var) {
    zt::LevelSpec& L = level(lev);
    // Data are column-major: variable var of unit unit sits at unit + var*nobs.
    L.y[(std::size_t)(unit + var * L.nobs())] = NaN;
  }
  void nan_x(const std::string& lev, int unit, int var) {
    zt::LevelSpec& L = level(lev);
    L.x[(std::size_t)(unit + var * L.nobs())] = NaN;
  }
  bool is_free(std::size_t k, int cell) const { return k >= free.size() || free[k].empty() || free[k][cell] == 'f'; }
};

// Pupils in schools. Pupils: y1, y2, y3 and exogenous s, t; schools: latent
// u, v and exogenous w. y1 and y2 load on u, y3 on v; y1 on s and y2 on t;
// u on w; u on v.
Described pupils_in_schools() {
  Described d;
  // Pupils 0 and 1 belong to school id 1, 2 and 3 to id 2, 4 and 5 to id 3. These are school rows
  // 0, 1 and 2.
  zt::LevelSpec pupil{"pupil", {0, 1, 2, 3, 4, 5}, {"school"}, {1, 1, 2, 2, 3, 3}, {"y1", "y2", "y3"}, {}, {"s", "t"},
                      {},      {}};
  // y runs 1.0, 1.5, … 9.5, so no dependent value starts missing.
  for (int k = 0; k < 18; ++k) pupil.y.push_back(1.0 + 0.5 * k);
  pupil.x = {0.25, -0.5, 1, 1.5, -2, 0.75, 3, -1, 0.5, 2, -0.25, 1.25};
  zt::LevelSpec school{"school", {1, 2, 3}, {}, {}, {}, {}, {"w"}, {0.5, -1, 2}, {"u", "v"}};
  d.model_desc.levels = {pupil, school};
  // Cells are column-major, cell = row + col*m. In kappa cell 0 is (y1,s) and cell 4 is (y2,t). In
  // lambda cell 0 is (y1,u), cell 1 (y2,u) and cell 5 (y3,v). In beta cell 2 is row u, column v.
  d.model_desc.matrices = {
      {zvxTHETA, "pupil", "pupil", 3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2}, {}},
      {zvxKAPPA, "pupil", "pupil", 3, 2, {0, 0, 0, 0, 0, 0}, {}},
      {zvxLAMBDA, "school", "pupil", 3, 2, {0, 0, 0, 0, 0, 0}, {}},
      {zvxPSI, "school", "school", 2, 2, {1, 0, 0, 1}, {}},
      {zvxGAMMA, "school", "school", 2, 1, {0, 0}, {}},
      {zvxBETA, "school", "school", 2, 2, {0, 0, 0, 0}, {}},
  };
  // Every kappa and lambda cell is first fixed at zero, so only the cells reopened below act as
  // links.
  for (int cell = 0; cell < 6; ++cell) {
    d.set(zvxKAPPA, "pupil", "pupil", cell, 0, false);
    d.set(zvxLAMBDA, "school", "pupil", cell, 0, false);
  }
  d.set(zvxKAPPA, "pupil", "pupil", 0, 0.5, true);  // y1 on s
  d.set(zvxKAPPA, "pupil", "pupil", 4, 0.4, true);  // y2 on t
  // Fixed at 1 rather than free, but non-zero, so it still carries missingness in walk.
  d.set(zvxLAMBDA, "school", "pupil", 0, 1, false);  // y1 on u
  d.set(zvxLAMBDA, "school", "pupil", 1, 0.8, true);  // y2 on u
  d.set(zvxLAMBDA, "school", "pupil", 5, 1, false);  // y3 on v
  d.set(zvxGAMMA, "school", "school", 0, 0.3, true);  // u on w
  d.set(zvxGAMMA, "school", "school", 1, 0, false);
  for (int cell = 0; cell < 4; ++cell) d.set(zvxBETA, "school", "school", cell, 0, false);
  d.set(zvxBETA, "school", "school", 2, 0.6, true);  // u on v
  return d;
}

// The engine's model with the described free and fixed cells, laid out.
zv_model* build(const Described& d) {
  // Cells that are not free get a zero in the engine's pattern; free cells keep whatever
  // build_model set.
  zv_model* m = zt::build_model(d.model_desc);
  if (m == nullptr) return nullptr;
  for (std::size_t k = 0; k < d.model_desc.matrices.size(); ++k) {
    const zt::MatrixSpec& S = d.model_desc.matrices[k];
    // The spec must name an existing parent-child edge, since the found edge is used without a
    // check.
    zv_matrix* X = zv_edge_find(m, d.model_desc.level(S.parent), d.model_desc.level(S.child))->matrices[S.type];
    for (int cell = 0; cell < S.m * S.n; ++cell)
      if (!d.is_free(k, cell)) X->pattern->vals[cell] = 0;
  }
  // On a layout failure the model is freed here, so the caller only ever owns a complete model.
  if (zt::build_layout(m) != m) {
    zv_model_free(m);
    return nullptr;
  }
  return m;
}

// Missing flags [level][kind][unit][variable], 1 = missing.
using Flags = std::vector<std::array<std::vector<std::vector<int>>, 3>>;

// Splits "level.variable" at the dot and looks the variable up among that level's exogenous names.
// The row is the child unit when the level is the child, else the parent unit. For example,
// "school.w" for pupil 2 reads school row 1, giving -1.
double data_of(const zt::ModelSpec& s, const std::string& lv, int child_unit, int parent_unit,
               const std::string& child) {
  const std::size_t dot = lv.find('.');
  const std::string lname = lv.substr(0, dot), vname = lv.substr(dot + 1);
  const zt::LevelSpec& L = s.levels[(std::size_t)s.level(lname)];
  const int col = (int)(std::find(L.xnames.begin(), L.xnames.end(), vname) - L.xnames.begin());
  const int row = lname == child ? child_unit : parent_unit;
  return L.x[(std::size_t)(row + col * L.nobs())];
}

// A variable is missing when its value is, when a definition variable in its
// row has no value for the unit, or when anything it depends on through a
// link that is not a fixed zero is missing, latent or exogenous; missingness
// of an observed dependent variable goes nowhere.
Flags walk(const Described& d) {
  // Flags start from NaN in y (kind Y) and x (kind X); latent (E) flags start at 0 because latents
  // have no data.
  const zt::ModelSpec& s = d.model_desc;
  Flags miss(s.levels.size());
  for (std::size_t l = 0; l < s.levels.size(); ++l) {
    const zt::LevelSpec& L = s.levels[l];
    for (int kind = 0; kind < 3; ++kind) {
      const int n = zt::ref_count(L, (zt::RefKind)kind);
      miss[l][kind].assign((std::size_t)L.nobs(), std::vector<int>((std::size_t)n, 0));
      for (int i = 0; i < L.nobs(); ++i)
        for (int v = 0; v < n; ++v)
          if (kind != MISSE) miss[l][kind][i][v] = std::isnan((kind == MISSY ? L.y : L.x)[i + v * L.nobs()]);
    }
  }
  // When the depended-on flag is set, the dependent flag is set too.
  struct Link {
    int level, kind, unit, var;  // depended on
    int dlevel, dkind, dunit, dvar;  // dependent
  };
  std::vector<Link> links;
  for (std::size_t k = 0; k < s.matrices.size(); ++k) {
    const zt::MatrixSpec& S = s.matrices[k];
    int rk, ck;
    switch (S.type) {
      // Rows are the dependent kind and columns the depended-on kind. No case has Y as a column,
      // which is why an observed dependent variable spreads nothing.
      case zvxLAMBDA: rk = MISSY, ck = MISSE; break;
      case zvxKAPPA: rk = MISSY, ck = MISSX; break;
      case zvxBETA: rk = MISSE, ck = MISSE; break;
      case zvxGAMMA: rk = MISSE, ck = MISSX; break;
      default: continue;
    }
    const int c = s.level(S.child), p = s.level(S.parent);
    const zt::LevelSpec& C = s.levels[(std::size_t)c];
    const zt::LevelSpec& P = s.levels[(std::size_t)p];
    // Position of the matrix's parent among the child's parents, which selects the column of pids
    // to read.
    const int pos = (int)(std::find(C.parents.begin(), C.parents.end(), S.parent) - C.parents.begin());
    for (int i = 0; i < C.nobs(); ++i) {
      int j = i;
      if (p != c) {
        const int pid = C.pids[(std::size_t)(i + pos * C.nobs())];
        // A pid of -1 means the unit has no parent at that level, so the unit takes no links from
        // it.
        if (pid == -1) continue;
        j = (int)(std::find(P.ids.begin(), P.ids.end(), pid) - P.ids.begin());
      }
      for (int cell = 0; cell < S.m * S.n; ++cell) {
        // Column-major cell split: a is the dependent row and b the depended-on column.
        const int a = cell % S.m, b = cell / S.m;
        const bool is_defvar = !S.labels.empty() && S.labels[cell].find('.') != std::string::npos;
        if (is_defvar) {
          // A NaN definition variable marks the row variable of that child unit missing outright.
          // The cell still becomes a link whatever its value.
          if (std::isnan(data_of(s, S.labels[cell], i, j, S.child))) miss[c][rk][i][a] = 1;
        } else if (!d.is_free(k, cell) && S.values[cell] == 0) {
          continue;
        }
        links.push_back({p, ck, j, b, c, rk, i, a});
      }
    }
  }
  // Links only ever set flags to 1, so this ends. It repeats because chains such as x → u through
  // gamma, then u → y through lambda, may be listed in the wrong order for one pass.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Link& e : links)
      if (miss[e.level][e.kind][e.unit][e.var] && !miss[e.dlevel][e.dkind][e.dunit][e.dvar]) {
        miss[e.dlevel][e.dkind][e.dunit][e.dvar] = 1;
        changed = true;
      }
  }
  return miss;
}

std::vector<int> unit_bits(const zvs* ms, int i, int n) {
  std::vector<int> out((std::size_t)n);
  // Bit j sits in byte j/8 at position j%8, lowest bit first.
  for (int j = 0; j < n; ++j) out[j] = ((unsigned char)ms->patterns[i][j >> 3] >> (j & 7)) & 1;
  return out;
}

// One record against the walk: bits, numbers in first-occurrence order after
// 0, one keep list per pattern, kept units.
void expect_record(const zvs* ms, int kind, const std::vector<std::vector<int>>& want, int n) {
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->kind, kind);
  const int nobs = (int)want.size();
  ASSERT_EQ(ms->nobs, nobs);
  std::map<std::vector<int>, int> number;
  number[std::vector<int>((std::size_t)n, 0)] = 0;
  std::vector<int> kept;
  std::set<int> used;
  for (int i = 0; i < nobs; ++i) {
    EXPECT_EQ(unit_bits(ms, i, n), want[i]) << "unit " << i;
    // emplace only inserts on first occurrence, taking the next number; repeats get their earlier
    // number. The all-zero pattern is seeded with 0, so the first incomplete pattern is 1.
    const int expected = number.emplace(want[i], (int)number.size()).first->second;
    used.insert(expected);
    EXPECT_EQ(ruk_pattern_get(ms->patmap->map, ms->patterns[i], n), expected) << "unit " << i;
    // A unit is kept when at least one variable is present.
    if (std::count(want[i].begin(), want[i].end(), 0) > 0) kept.push_back(i);
  }
  ASSERT_EQ(ms->nunique, (int)number.size());
  // A pattern no unit has (0 when no unit is complete) has no keep list.
  for (const auto& kv : number) {
    std::vector<int> present;
    for (int j = 0; j < n; ++j)
      if (!kv.first[j]) present.push_back(j);
    // A pattern no unit has, which can only be 0 when no unit is complete, must have a null keep
    // list.
    if (used.count(kv.second) == 0)
      EXPECT_EQ(ms->keepvars[kv.second], nullptr) << "pattern " << kv.second;
    else
      EXPECT_EQ(ints(ms->keepvars[kv.second]), present) << "pattern " << kv.second;
  }
  ASSERT_EQ(ms->kept->n, nobs);
  EXPECT_EQ(std::vector<int>(ms->kept->v, ms->kept->v + ms->kept->nv), kept);
  for (int i = 0; i < nobs; ++i) {
    const auto at = std::find(kept.begin(), kept.end(), i);
    EXPECT_EQ(ms->kept->idx[i], at == kept.end() ? -1 : (int)(at - kept.begin())) << "unit " << i;
  }
}

// Every level's records: one per kind the level has, none otherwise.
void expect_records(const zv_model* m, const zt::ModelSpec& s, const Flags& want) {
  // Spec levels are matched to the engine's levels by position. A kind with no variables at a
  // level must have no record.
  for (std::size_t l = 0; l < s.levels.size(); ++l) {
    const zt::LevelSpec& L = s.levels[l];
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(L.name + " kind " + zv_kind_name(kind));
      const int n = zt::ref_count(L, (zt::RefKind)kind);
      const zvs* ms = m->levels->items[l]->miss[kind];
      if (n == 0)
        EXPECT_EQ(ms, nullptr);
      else
        expect_record(ms, kind, want[l][kind], n);
    }
  }
}

}  // namespace

// Lets unique_ptr free models when an ASSERT returns early.
struct ModelFree {
  void operator()(zv_model* m) const { zv_model_free(m); }
};
using ModelPtr = std::unique_ptr<zv_model, ModelFree>;

TEST(ZvMissBuild, NoMissingValuesGiveOnePatternEverywhere) {
  const Described d = pupils_in_schools();
  ModelPtr m(build(d));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_missing_build(m.get()), m.get());
  // With no NaN anywhere the walk gives all zeros, so each level and kind has the single pattern
  // 0.
  expect_records(m.get(), d.model_desc, walk(d));
}

namespace {

// Level rows in the order pupils_in_schools lists them.
const int kPupil = 0, kSchool = 1;

struct Case {
  const char* name;
  void (*change)(Described&);
  // Spot checks of the walk itself on the points the case is about.
  void (*expect)(const Flags&);
};

const Case kCases[] = {
    {"no missing values", [](Described&) {},
     [](const Flags& f) {
       for (const auto& level : f)
         for (const auto& kind : level)
           for (const auto& unit : kind) EXPECT_EQ(std::count(unit.begin(), unit.end(), 1), 0);
     }},
    {"NaN x under a free kappa", [](Described& d) { d.nan_x("pupil", 1, 0); },
     [](const Flags& f) {
       EXPECT_EQ(f[kPupil][MISSY][1], (std::vector<int>{1, 0, 0}));
       EXPECT_EQ(f[kPupil][MISSX][1], (std::vector<int>{1, 0}));
     }},
    {"NaN x under a fixed-0 kappa",
     [](Described& d) {
       // Fixing (y2,t) at zero removes t's only link, so pupil 3's NaN t reaches nothing.
       d.set(zvxKAPPA, "pupil", "pupil", 4, 0, false);
       d.nan_x("pupil", 3, 1);
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kPupil][MISSY][3], (std::vector<int>{0, 0, 0}));
       EXPECT_EQ(f[kPupil][MISSX][3], (std::vector<int>{0, 1}));
     }},
    {"gamma on a NaN x", [](Described& d) { d.nan_x("school", 1, 0); },
     [](const Flags& f) {
       EXPECT_EQ(f[kSchool][MISSE][1], (std::vector<int>{1, 0}));
       EXPECT_EQ(f[kPupil][MISSY][2], (std::vector<int>{1, 1, 0}));
       EXPECT_EQ(f[kPupil][MISSY][3], (std::vector<int>{1, 1, 0}));
     }},
    {"every latent of a unit through gamma",
     [](Described& d) {
       // Freeing gamma cell 1 makes v depend on w too, so school 0 loses both latents and pupils 0
       // and 1 lose every y.
       d.set(zvxGAMMA, "school", "school", 1, 0.2, true);
       d.nan_x("school", 0, 0);
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kSchool][MISSE][0], (std::vector<int>{1, 1}));
       EXPECT_EQ(f[kPupil][MISSY][0], (std::vector<int>{1, 1, 1}));
     }},
    {"every latent of a unit through beta",
     [](Described& d) {
       // Only v depends on w now, and beta cell 2 (u on v) carries the loss on to u, then to every
       // y of pupils 4 and 5.
       d.set(zvxGAMMA, "school", "school", 0, 0, false);
       d.set(zvxGAMMA, "school", "school", 1, 0.2, true);
       d.nan_x("school", 2, 0);
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kSchool][MISSE][2], (std::vector<int>{1, 1}));
       EXPECT_EQ(f[kSchool][MISSE][1], (std::vector<int>{0, 0}));
       EXPECT_EQ(f[kPupil][MISSY][5], (std::vector<int>{1, 1, 1}));
     }},
    {"all indicators of the latent variables NaN",
     [](Described& d) {
       for (int unit = 0; unit < 2; ++unit)
         for (int var = 0; var < 3; ++var) d.nan_y("pupil", unit, var);
     },
     [](const Flags& f) {
       // School 0 keeps its latents, because missing indicators spread nothing.
       EXPECT_EQ(f[kSchool][MISSE][0], (std::vector<int>{0, 0}));
       EXPECT_EQ(f[kPupil][MISSY][1], (std::vector<int>{1, 1, 1}));
     }},
    {"NaN definition variable of the child",
     [](Described& d) {
       // Kappa (y2,t) is fixed at zero so t acts only as the definition variable of lambda cell 5,
       // marking y3 of pupil 4 alone.
       d.set(zvxKAPPA, "pupil", "pupil", 4, 0, false);
       d.defvar(zvxLAMBDA, "school", "pupil", 5, "pupil.t");
       d.nan_x("pupil", 4, 1);
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kPupil][MISSY][4], (std::vector<int>{0, 0, 1}));
       EXPECT_EQ(f[kPupil][MISSY][5], (std::vector<int>{0, 0, 0}));
     }},
    {"NaN definition variable of the parent",
     [](Described& d) {
       // With gamma on u fixed at zero, school 1's NaN w marks y1 of pupils 2 and 3 through the
       // definition variable, but not u itself.
       d.set(zvxGAMMA, "school", "school", 0, 0, false);
       d.defvar(zvxLAMBDA, "school", "pupil", 0, "school.w");
       d.nan_x("school", 1, 0);
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kPupil][MISSY][2], (std::vector<int>{1, 0, 0}));
       EXPECT_EQ(f[kPupil][MISSY][3], (std::vector<int>{1, 0, 0}));
       EXPECT_EQ(f[kSchool][MISSE][1], (std::vector<int>{0, 0}));
     }},
    {"NaN definition variable in beta",
     [](Described& d) {
       d.set(zvxGAMMA, "school", "school", 0, 0, false);
       // The definition variable sits in beta's row u, so only u of school 0 is marked.
       d.defvar(zvxBETA, "school", "school", 2, "school.w");
       d.nan_x("school", 0, 0);
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kSchool][MISSE][0], (std::vector<int>{1, 0}));
       EXPECT_EQ(f[kSchool][MISSE][1], (std::vector<int>{0, 0}));
     }},
    {"fixed links of -1",
     [](Described& d) {
       // Fixed non-zero cells still count as links. Pupil 0 loses y1 and s, and pupil 2 keeps both
       // of its x. With beta fixed at zero, pupil 1's NaN y3 leaves v of school 0 present.
       d.set(zvxKAPPA, "pupil", "pupil", 0, -1, false);  // y1 on s
       d.nan_y("pupil", 0, 0);
       d.nan_x("pupil", 0, 0);
       d.set(zvxKAPPA, "pupil", "pupil", 4, -1, false);  // y2 on t, both present
       d.set(zvxLAMBDA, "school", "pupil", 5, -1, false);  // y3 on v
       d.set(zvxBETA, "school", "school", 2, 0, false);
       d.nan_y("pupil", 1, 2);  // v of school 0 keeps one present indicator
     },
     [](const Flags& f) {
       EXPECT_EQ(f[kPupil][MISSY][0], (std::vector<int>{1, 0, 0}));
       EXPECT_EQ(f[kPupil][MISSX][0], (std::vector<int>{1, 0}));
       EXPECT_EQ(f[kPupil][MISSX][2], (std::vector<int>{0, 0}));
       EXPECT_EQ(f[kSchool][MISSE][0], (std::vector<int>{0, 0}));
     }},
    {"a level that loses every unit",
     [](Described& d) {
       // With both latents depending on w and every w missing, all pupils lose every y, so their
       // kept list ends up empty.
       d.set(zvxGAMMA, "school", "school", 1, 0.2, true);
       for (int unit = 0; unit < 3; ++unit) d.nan_x("school", unit, 0);
     },
     [](const Flags& f) {
       for (int unit = 0; unit < 3; ++unit) EXPECT_EQ(f[kSchool][MISSE][unit], (std::vector<int>{1, 1}));
       for (int unit = 0; unit < 6; ++unit) EXPECT_EQ(f[kPupil][MISSY][unit], (std::vector<int>{1, 1, 1}));
     }},
    {"patterns in first-occurrence order",
     [](Described& d) {
       // Pupil 1's pattern appears first and takes number 1; pupils 3 and 5 share the next one.
       d.nan_y("pupil", 3, 1);
       d.nan_y("pupil", 1, 0);
       d.nan_y("pupil", 5, 1);
     },
     [](const Flags& f) { EXPECT_EQ(f[kPupil][MISSY][3], f[kPupil][MISSY][5]); }},
};

}  // namespace

TEST(ZvMissBuild, SweepsAgreeWithAWalkOverTheLinks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh description and model, so earlier changes do not carry over.
    Described d = pupils_in_schools();
    c.change(d);
    const Flags want = walk(d);
    c.expect(want);
    ModelPtr m(build(d));
    ASSERT_NE(m, nullptr);
    zt::ConsoleCapture out;
    ASSERT_EQ(zv_model_missing_build(m.get()), m.get()) << out.text();
    // A successful build must print nothing.
    EXPECT_EQ(out.text(), "");
    expect_records(m.get(), d.model_desc, want);
  }
}

TEST(ZvMissBuild, ThreeLevelAndCrossedModelsAgreeWithTheWalk) {
  struct Other {
    const char* name;
    zt::ModelSpec (*model_desc)();
    void (*change)(Described&);
  };
  const Other others[] = {
      {"three levels, no missing values", zt::three_level_spec, [](Described&) {}},
      {"three levels, pupil and class data missing", zt::three_level_spec,
       [](Described& d) {
         d.nan_x("pupil", 2, 0);  // a definition variable of kappa and lambda
         d.nan_x("class", 1, 0);  // gamma, kappa and a parent definition variable
         d.nan_y("pupil", 0, 1);
       }},
      {"three levels, school data missing", zt::three_level_spec,
       [](Described& d) { d.nan_x("school", 1, 0); }},
      {"crossed", zt::crossed_spec,
       [](Described& d) {
         d.nan_x("student", 4, 0);
         d.nan_y("student", 7, 0);
       }},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.name);
    Described d;
    // The three-level and crossed specs come from the support code; only their data are changed
    // here.
    d.model_desc = o.model_desc();
    o.change(d);
    ModelPtr m(build(d));
    ASSERT_NE(m, nullptr);
    zt::ConsoleCapture out;
    ASSERT_EQ(zv_model_missing_build(m.get()), m.get()) << out.text();
    EXPECT_EQ(out.text(), "");
    expect_records(m.get(), d.model_desc, walk(d));
  }
}

TEST(ZvMissBuild, PrintsEveryRecordOfAModel) {
  Described d;
  // Two pupils in one school with one indicator y, the second one NaN, loading on one latent u
  // through a lambda fixed at 1.
  d.model_desc.levels = {{"pupil", {0, 1}, {"school"}, {1, 1}, {"y"}, {1.5, NaN}, {}, {}, {}},
                   {"school", {1}, {}, {}, {}, {}, {}, {}, {"u"}}};
  d.model_desc.matrices = {{zvxTHETA, "pupil", "pupil", 1, 1, {1}, {}},
                     {zvxLAMBDA, "school", "pupil", 1, 1, {1}, {}},
                     {zvxPSI, "school", "school", 1, 1, {1}, {}}};
  d.set(zvxLAMBDA, "school", "pupil", 0, 1, false);
  ModelPtr m(build(d));
  ASSERT_NE(m, nullptr);
  zt::ConsoleCapture out;
  ASSERT_EQ(zv_model_missing_build(m.get()), m.get());
  zvsPrint(m->levels);
  // Pupil 1 has pattern "1" with an empty keep list and idx -1. The school record stays complete
  // because y spreads nothing. Kind 2 has no record, since neither level has exogenous variables.
  EXPECT_EQ(out.text(),
            "\n"
            "MISSING: zvsPrint()\n"
            "****Printing missing type: 0\n"
            "\n"
            "\tLevel: `pupil`\n"
            "Printing zvs\n"
            "Number of unique missing patterns 2\n"
            "Printing pattern for each observation\n"
            "\ti: 0, pattern:\n"
            "Bitarray: length 1: \t0\n"
            "\t\tStored at index: 0\n"
            "\t\tKeeping variables\n"
            "printing vector of length: 1\n"
            "i: 0 :: val: 0\n"
            "\ti: 1, pattern:\n"
            "Bitarray: length 1: \t1\n"
            "\t\tStored at index: 1\n"
            "\t\tKeeping variables\n"
            "Vector is of zero length\n"
            "Printing kept obs:\n"
            "Printing bit-index, Missing Flag: 1\n"
            "Old length: 2, New length: 1\n"
            "bi->v, integer index to flag in bit-vector\n"
            "Printing integer vector of length 1\n"
            "i: val :: 0, 0\n"
            "\n"
            "bi->idx, index to v\n"
            "Printing integer vector of length 2\n"
            "i: val :: 0, 0\n"
            "i: val :: 1, -1\n"
            "\n"
            "****Printing missing type: 1\n"
            "\n"
            "\tLevel: `school`\n"
            "Printing zvs\n"
            "Number of unique missing patterns 1\n"
            "Printing pattern for each observation\n"
            "\ti: 0, pattern:\n"
            "Bitarray: length 1: \t0\n"
            "\t\tStored at index: 0\n"
            "\t\tKeeping variables\n"
            "printing vector of length: 1\n"
            "i: 0 :: val: 0\n"
            "Printing kept obs:\n"
            "Printing bit-index, Missing Flag: 1\n"
            "Old length: 1, New length: 1\n"
            "bi->v, integer index to flag in bit-vector\n"
            "Printing integer vector of length 1\n"
            "i: val :: 0, 0\n"
            "\n"
            "bi->idx, index to v\n"
            "Printing integer vector of length 1\n"
            "i: val :: 0, 0\n"
            "\n"
            "****Printing missing type: 2\n"
            "\n");
}

TEST(ZvMissBuild, NumbersFollowFirstOccurrenceAndEqualPatternsShareAKeepList) {
  Described d = pupils_in_schools();
  d.nan_y("pupil", 3, 1);
  d.nan_y("pupil", 1, 0);
  d.nan_y("pupil", 5, 1);
  // Pupil 4's NaN t reaches y2 through free kappa cell 4. The numbers then run 0, 1, 0, 2, 2, 2,
  // and pupils 3, 4 and 5 share the keep list {0, 2}.
  d.nan_x("pupil", 4, 1);  // no free link from t to y1 or y3; y2 goes
  ModelPtr m(build(d));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_model_missing_build(m.get()), m.get());
  const zvs* ms = m->levels->items[kPupil]->miss[MISSY];
  const int number[] = {0, 1, 0, 2, 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ruk_pattern_get(ms->patmap->map, ms->patterns[i], 3), number[i]) << i;
  ASSERT_EQ(ms->nunique, 3);
  EXPECT_EQ(ints(ms->keepvars[0]), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ints(ms->keepvars[1]), (std::vector<int>{1, 2}));
  EXPECT_EQ(ints(ms->keepvars[2]), (std::vector<int>{0, 2}));
  // Every record covers every unit of its level, as the laid-out data do.
  const int slot[] = {zvxY, zvxETA, zvxX};
  for (int kind = 0; kind < 3; ++kind) {
    int k = 0;
    for (int l = 0; l < m->levels->count; ++l) {
      const zvs* r = m->levels->items[l]->miss[kind];
      if (r == nullptr) continue;
      const hsmx* E = m->type_hsmx[slot[kind]]->h[k++];
      EXPECT_EQ(r->nobs, E->nnz) << l << " " << kind;
      EXPECT_EQ(r->nobs, m->levels->items[l]->ids->m) << l << " " << kind;
      EXPECT_EQ(r->kept->n, r->nobs);
    }
  }
}

TEST(ZvMissBuild, AllocationFailuresFailTheBuildCleanly) {
  Described d = pupils_in_schools();
  d.nan_x("school", 1, 0);
  d.nan_y("pupil", 0, 2);
  d.defvar(zvxLAMBDA, "school", "pupil", 5, "pupil.t");
  d.nan_x("pupil", 4, 1);
  const Flags want = walk(d);
  int failed = 0;
  // The k-th allocation is made to fail, with k rising until a run fires no failure; that run must
  // succeed, ending the loop.
  for (long k = 1;; ++k) {
    // Rebuilt every round so a failed run's leftovers never reach the next one.
    ModelPtr m(build(d));
    ASSERT_NE(m, nullptr);
    zv_model* r;
    bool fired;
    {
      zt::StdoutCapture so;
      zt::ConsoleCapture out;
      zt::FailAllocation fail(k);
      r = zv_model_missing_build(m.get());
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_EQ(r, m.get());
      break;
    }
    // A fired failure must either fail the whole build or leave fully correct records.
    if (r == nullptr)
      ++failed;
    else
      expect_records(m.get(), d.model_desc, want);  // an allocation that may fail without harm
  }
  // At least 21 distinct failure points must make the build fail.
  EXPECT_GT(failed, 20);
}

TEST(ZvMiss, PatternsRefuseBlocksThatDoNotFitTheRecord) {
  zv_model* m = one_level(2, 2);
  zv_node* L = m->levels->items[0];
  ASSERT_EQ(zv_miss_new(L, MISSY), L);
  // Two units of two variables each. The test requires that any count mismatch between blocks and
  // units, or between block rows and variables, is refused.
  const std::vector<std::vector<std::vector<double>>> bad = {
      {{0, 0}},             // a unit without a block
      {{0, 0}, {0}},        // a block short of a variable
      {{0, 0}, {0, 0, 0}},  // a block with one too many
  };
  for (const auto& units : bad) {
    hsmx* Q = unit_blocks(units);
    zt::ConsoleCapture out;
    zt::StdoutCapture so;
    EXPECT_EQ(zv_miss_patterns(L, Q, MISSY), nullptr);
    // The precondition message may go to either stream, so both captures are searched.
    EXPECT_NE((out.text() + so.take()).find("Precondition failed"), std::string::npos);
    ruk_hsmx_free(Q);
  }
  zv_model_free(m);
}
