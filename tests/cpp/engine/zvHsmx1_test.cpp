// The symbolic pass against dense matrices assembled from each model's own
// description: every type's model-wide matrix, its element order, the unit
// blocks of definition variables and which blocks are shared or owned.
#include <set>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/support.h"
#include "support/zv_reference.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMatrix.h"
#include "zvModel.h"

namespace {

// Builds a model from a copied description, runs the symbolic pass and frees the model on
// destruction. The kept description maps level names to indexes for the lookups.
struct Built {
  zt::ModelSpec desc;
  zv_model* model = nullptr;
  explicit Built(const zt::ModelSpec& s) : desc(s) {
    model = zt::build_model(desc);
    if (model != nullptr && zt::build_layout(model) == nullptr) ADD_FAILURE() << "symbolic pass failed";
  }
  ~Built() { zv_model_free(model); }
  zv_matrix* matrix(const zt::MatrixSpec* S) const {
    // The edge named by the spec is assumed to exist; zv_edge_find's result is dereferenced
    // without a check.
    return zv_edge_find(model, desc.level(S->parent), desc.level(S->child))->matrices[S->type];
  }
  zv_matrix* matrix(int type, const std::string& p, const std::string& c) const {
    return zv_edge_find(model, desc.level(p), desc.level(c))->matrices[type];
  }
};

struct Case {
  const char* name;
  zt::ModelSpec (*make)();
};
const Case kCases[] = {{"two-level", zt::two_level_spec}, {"crossed", zt::crossed_spec},
                       {"three-level", zt::three_level_spec}};

// The types that must have a model-wide matrix: y, x and eta wherever a level names such
// variables, plus every declared matrix type.
std::set<int> types_of(const zt::ModelSpec& desc) {
  std::set<int> types;
  for (const zt::LevelSpec& L : desc.levels) {
    if (!L.ynames.empty()) types.insert(zvxY);
    if (!L.xnames.empty()) types.insert(zvxX);
    if (!L.etanames.empty()) types.insert(zvxETA);
  }
  for (const zt::MatrixSpec& M : desc.matrices) types.insert(M.type);
  return types;
}

// Position of a level among the levels of a kind.
int kind_position(const zt::ModelSpec& desc, zt::RefKind kind, const std::string& name) {
  // Levels with no references of this kind are skipped. For example, levels A (has refs), B
  // (none), C (has refs) give C position 1; an unknown name gives -1.
  int pos = 0;
  for (const zt::LevelSpec& L : desc.levels) {
    if (zt::ref_count(L, kind) == 0) continue;
    if (L.name == name) return pos;
    ++pos;
  }
  return -1;
}

}  // namespace

TEST(ZvHsmx1, EveryTypeFlattensToTheDenseMatrixOfTheDescription) {
  for (const Case& c : kCases) {
    Built b(c.make());
    ASSERT_NE(b.model, nullptr) << c.name;
    const std::set<int> types = types_of(b.desc);
    for (int t = 0; t < ZV_NTYPES; ++t) {
      const hsmx* H = b.model->type_hsmx[t];
      // Types the description never uses must have no model-wide matrix.
      if (types.count(t) == 0) {
        EXPECT_EQ(H, nullptr) << c.name << " " << zv_type_name(t);
        continue;
      }
      ASSERT_NE(H, nullptr) << c.name << " " << zv_type_name(t);
      std::vector<zt::Dims> rows, cols;
      zt::type_extents(b.desc, t, &rows, &cols);
      EXPECT_TRUE(zt::dense_equal(zt::to_dense(H, rows, cols), zt::reference_dense(b.desc, t)))
          << c.name << " " << zv_type_name(t);
    }
  }
}

TEST(ZvHsmx1, ElementsFollowTheEdgeSet) {
  for (const Case& c : kCases) {
    Built b(c.make());
    ASSERT_NE(b.model, nullptr) << c.name;
    // Only the types from theta onward are walked against the description's declared matrices.
    for (int t = zvxTHETA; t < ZV_NTYPES; ++t) {
      const std::vector<const zt::MatrixSpec*> order = b.desc.in_edge_order(t);
      const hsmx* H = b.model->type_hsmx[t];
      if (order.empty()) continue;
      ASSERT_NE(H, nullptr);
      ASSERT_EQ(H->nnz, (int)order.size()) << c.name << " " << zv_type_name(t);
      const zt::RefKind ck = zt::ref_col_kind(t);
      for (int k = 0; k < H->nnz; ++k) {
        const zt::MatrixSpec* S = order[k];
        // A type with no column kind puts every element in column 0; otherwise the column is the
        // parent level's position among levels of that kind.
        const int col = ck == zt::REF_NONE ? 0 : kind_position(b.desc, ck, S->parent);
        const int row = kind_position(b.desc, zt::ref_row_kind(t), S->child);
        EXPECT_EQ(H->idx[k], row) << c.name << " " << zv_type_name(t) << " " << k;
        EXPECT_TRUE(H->ptr[col] <= k && k < H->ptr[col + 1]) << c.name << " " << zv_type_name(t) << " " << k;
        // Each element's block pointer must be the very unit-block matrix of the edge it came
        // from.
        EXPECT_EQ(H->h[k], b.matrix(S)->unit_blocks) << c.name << " " << zv_type_name(t) << " " << k;
      }
    }
  }
}

TEST(ZvHsmx1, WithinUnitBlocksShareTheCurrentValuesUnlessAUnitNeedsItsOwn) {
  Built b(zt::three_level_spec());
  ASSERT_NE(b.model, nullptr);
  // shared: every block is value block 0
  const zv_matrix* T = b.matrix(zvxTHETA, "pupil", "pupil");
  const hsmx* Q = T->unit_blocks;
  ASSERT_EQ(Q->nnz, 8);
  EXPECT_TRUE(Q->matinfo & HSM_OWNERSHIP_OTHER);
  // Without definition variables, all 8 pupil blocks share value block 0, and the ownership-other
  // flag records that the shared block belongs elsewhere.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Q->dd[i], T->blocks->elem[0]);
  // latent vectors: one zeroed copy per unit
  const zv_matrix* E = b.matrix(zvxETA, "class", "class");
  Q = E->unit_blocks;
  ASSERT_EQ(Q->nnz, 4);
  EXPECT_FALSE(Q->matinfo & HSM_OWNERSHIP_OTHER);
  std::set<const dns*> distinct;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(Q->dd[i], E->blocks->elem[0]);
    distinct.insert(Q->dd[i]);
  }
  EXPECT_EQ(distinct.size(), 4u);
  // a within definition variable: unit i's own ses, the other cell as set
  const zt::LevelSpec& pupil = b.desc.levels[0];
  const zv_matrix* K = b.matrix(zvxKAPPA, "pupil", "pupil");
  Q = K->unit_blocks;
  EXPECT_FALSE(Q->matinfo & HSM_OWNERSHIP_OTHER);
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(Q->dd[i], K->blocks->elem[0]);
    // Cell 0 keeps the set 0.5 while cell 1 takes the pupil's own x; the value block's cell 1
    // stays 0.
    EXPECT_EQ(Q->dd[i]->d[0], 0.5);
    EXPECT_EQ(Q->dd[i]->d[1], pupil.x[i]) << i;
  }
  EXPECT_EQ(K->blocks->elem[0]->d[1], 0.0);
  // the data vector: each unit its own row of y
  const zv_matrix* Y = b.matrix(zvxY, "pupil", "pupil");
  Q = Y->unit_blocks;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Q->dd[i]->d[0], pupil.y[i]);
    // The 8 pupils' two y variables are stored column by column, so pupil i's second value is
    // y[i+8].
    EXPECT_EQ(Q->dd[i]->d[1], pupil.y[i + 8]);
  }
}

TEST(ZvHsmx1, AcrossUnitBlocksTakeChildAndParentDataFromTheirOwnRows) {
  Built b(zt::three_level_spec());
  ASSERT_NE(b.model, nullptr);
  const zt::LevelSpec& pupil = b.desc.levels[0];
  const zt::LevelSpec& cls = b.desc.levels[1];
  const zv_matrix* L = b.matrix(zvxLAMBDA, "class", "pupil");
  const hsmx* Q = L->unit_blocks;
  ASSERT_EQ(Q->m, 8);
  ASSERT_EQ(Q->n, 4);
  ASSERT_EQ(Q->nnz, 8);
  EXPECT_FALSE(Q->matinfo & (HSM_OWNERSHIP_OTHER | HSM_SYMMETRIC | HSM_TRIANGULAR | HSM_DIAGONAL | HSM_BANDED));
  for (int j = 0; j < 4; ++j) {
    ASSERT_EQ(Q->ptr[j + 1] - Q->ptr[j], 2);
    for (int e = Q->ptr[j]; e < Q->ptr[j + 1]; ++e) {
      const int i = Q->idx[e];
      // Class j holds pupils 2j and 2j+1, so within column j the rows run consecutively.
      EXPECT_EQ(i, 2 * j + (e - Q->ptr[j]));
      EXPECT_EQ(Q->dd[e]->d[0], pupil.x[i]) << "child row " << i;
      EXPECT_EQ(Q->dd[e]->d[1], cls.x[j]) << "parent row " << j;
    }
  }
  // the pupil without a school has no block under any school
  const hsmx* S = b.matrix(zvxLAMBDA, "school", "pupil")->unit_blocks;
  ASSERT_EQ(S->nnz, 7);
  // School 0 holds pupils 0 to 3 and school 1 holds 4, 5 and 7; pupil 6 has no school.
  EXPECT_EQ(std::vector<int>(S->ptr, S->ptr + 3), std::vector<int>({0, 4, 7}));
  EXPECT_EQ(std::vector<int>(S->idx, S->idx + 7), std::vector<int>({0, 1, 2, 3, 4, 5, 7}));
  EXPECT_TRUE(S->matinfo & HSM_OWNERSHIP_OTHER);
  // the parent-level definition variable of gamma across
  const hsmx* G = b.matrix(zvxGAMMA, "school", "class")->unit_blocks;
  ASSERT_EQ(G->nnz, 4);
  // The parent-level definition variable gives classes 0 and 1 a value of 1, and classes 2 and 3 a
  // value of 0.
  for (int e = 0; e < 4; ++e) EXPECT_EQ(G->dd[e]->d[0], e < 2 ? 1.0 : 0.0);
}

TEST(ZvHsmx1, FlagsOfCovariancesCompanionsAndBeta) {
  struct Expect {
    int type;
    matinfo_t set;
    matinfo_t clear;
  };
  // The UPPER bit is part of both the symmetric and the triangular expectation.
  const matinfo_t sym = HSM_SYMMETRIC | UPPER;
  const matinfo_t tri = HSM_TRIANGULAR | UPPER;
  {
    Built b(zt::three_level_spec());  // across theta: banded; psi within only: block-diagonal
    ASSERT_NE(b.model, nullptr);
    const Expect table[] = {
        {zvxTHETA, sym | HSM_BANDED, HSM_DIAGONAL | HSM_TRIANGULAR},
        {zvxPSI, sym | HSM_DIAGONAL, HSM_BANDED | HSM_TRIANGULAR},
        {zvxCHOL_THETA, tri, HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED},
        {zvxCHOL_PSI, tri, HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED},
        {zvxBETA, tri, HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED},
        {zvxLAMBDA, 0, sym | tri | HSM_DIAGONAL | HSM_BANDED},
    };
    for (const Expect& e : table) {
      const matinfo_t mi = b.model->type_hsmx[e.type]->matinfo;
      // Every flag in set must be present, and every flag in clear must be absent.
      EXPECT_EQ(mi & e.set, e.set) << zv_type_name(e.type);
      EXPECT_EQ(mi & e.clear, 0u) << zv_type_name(e.type);
    }
    // within unit-block matrices: the block-diagonal variant; across: none
    const hsmx* within = b.matrix(zvxTHETA, "pupil", "pupil")->unit_blocks;
    EXPECT_EQ(within->matinfo & (sym | HSM_DIAGONAL | HSM_BANDED), sym | HSM_DIAGONAL);
    const hsmx* across = b.matrix(zvxTHETA, "class", "pupil")->unit_blocks;
    EXPECT_EQ(across->matinfo & (sym | tri | HSM_DIAGONAL | HSM_BANDED), 0u);
    EXPECT_EQ(b.matrix(zvxCHOL_PSI, "class", "class")->unit_blocks->matinfo & (tri | HSM_SYMMETRIC), tri);
  }
  {
    Built b(zt::two_level_spec());  // within theta only
    ASSERT_NE(b.model, nullptr);
    EXPECT_EQ(b.model->type_hsmx[zvxTHETA]->matinfo & (HSM_DIAGONAL | HSM_BANDED), HSM_DIAGONAL);
    EXPECT_EQ(b.model->type_hsmx[zvxBETA]->matinfo & (tri | HSM_SYMMETRIC), tri);
  }
}

TEST(ZvHsmx1, AnAcrossEdgeWithoutLinkedUnitsBuildsAnEmptyMatrix) {
  zt::ModelSpec desc = zt::two_level_spec();
  // No student links to any school, so the across edge has no unit pairs at all.
  for (int& id : desc.levels[0].pids) id = -1;
  Built b(desc);
  ASSERT_NE(b.model, nullptr);
  const hsmx* Q = b.matrix(zvxLAMBDA, "school", "student")->unit_blocks;
  ASSERT_NE(Q, nullptr);
  EXPECT_EQ(Q->m, 12);
  EXPECT_EQ(Q->n, 4);
  EXPECT_EQ(Q->nnz, 0);
  // An empty matrix has element type 0 and a column pointer of all zeros, yet the model-wide
  // lambda still matches the reference.
  EXPECT_EQ(GET_ELEMENT_TYPE(Q->matinfo), 0u);
  EXPECT_EQ(std::vector<int>(Q->ptr, Q->ptr + 5), std::vector<int>(5, 0));
  std::vector<zt::Dims> rows, cols;
  zt::type_extents(desc, zvxLAMBDA, &rows, &cols);
  EXPECT_TRUE(zt::dense_equal(zt::to_dense(b.model->type_hsmx[zvxLAMBDA], rows, cols),
                              zt::reference_dense(desc, zvxLAMBDA)));
}

TEST(ZvHsmx1, BuilderPreconditions) {
  zt::ModelSpec desc = zt::three_level_spec();
  zv_model* m = zt::build_model(desc);
  ASSERT_NE(m, nullptr);
  // Level bits and model-wide matrices are made by hand, so the element builders can be called
  // directly.
  ASSERT_EQ(zv_level_bits_build(m), m);
  ASSERT_EQ(zv_model_type_hsmx_new(m), m);
  zv_edge* own = zv_edge_find(m, 0, 0);
  zv_edge* across = zv_edge_find(m, 1, 0);
  zt::StdoutCapture out;
  // a within definition variable of another level, an across one of a third
  EXPECT_EQ(zv_hsmx1_within(m, across, 0, zvxLAMBDA, 0), nullptr);
  const std::string within_text = out.take();
  EXPECT_NE(within_text.find("Precondition failed: snum == lnum, file "), std::string::npos) << within_text;
  EXPECT_NE(within_text.find("zvHsmx1"), std::string::npos) << within_text;
  zt::StdoutCapture out2;
  zv_defvars* D = zv_edge_find(m, 2, 1)->matrices[zvxGAMMA]->defvars;
  const int saved = D->level[0];
  // Points the gamma definition variable at level 0, which is neither the parent (2) nor the child
  // (1). It is restored right after the call.
  D->level[0] = 0;
  EXPECT_EQ(zv_hsmx1_between(m, zv_edge_find(m, 2, 1), 2, 1, zvxGAMMA, 0), nullptr);
  D->level[0] = saved;
  EXPECT_NE(out2.take().find("Precondition failed: snum == pnum || snum == cnum"), std::string::npos);
  zt::StdoutCapture out3;
  EXPECT_EQ(zv_hsmx1_within(m, own, 0, zvxTHETA, 5), nullptr);   // no element 5
  EXPECT_EQ(zv_hsmx1_within(m, own, 0, zvxGAMMA, 0), nullptr);   // no gamma on the pupils' edge
  EXPECT_EQ(zv_hsmx1_between(m, zv_edge_find(m, 1, 1), 2, 1, zvxLAMBDA, 0), nullptr);  // no map on an own edge
  EXPECT_NE(out3.take().find("Precondition failed"), std::string::npos);
  // After every refused call, no element of any model-wide matrix has received a block.
  for (int t = 0; t < ZV_NTYPES; ++t) {
    const hsmx* H = m->type_hsmx[t];
    for (int k = 0; H != nullptr && k < H->nnz; ++k) EXPECT_EQ(H->h[k], nullptr);
  }
  zv_model_free(m);
}
