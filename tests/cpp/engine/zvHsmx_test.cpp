// Level bit sets, the per-type matrices' creation and flags, the pass over
// one type (counts, refusals, the start of the numeric pass), the small
// helpers, and forced allocation failures that must leave a model that frees.
#include <string>
#include <vector>

#include "ruk_hsmx.h"
#include "ruk_utils.h"
#include "support/support.h"
#include "support/zv_fixtures.h"
#include "support/zv_reference.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMatrix.h"
#include "zvMiss.h"
#include "zvModel.h"

namespace {

// Copies the first nv entries of v. The level-bit tests compare these against the expected
// ascending level numbers.
std::vector<int> listed(const bi* b) { return std::vector<int>(b->v, b->v + b->nv); }
std::vector<int> positions(const bi* b) { return std::vector<int>(b->idx, b->idx + b->n); }

// Every model matrix points at none or at an element of its type's matrix.
void expect_unit_blocks_consistent(const zv_model* m) {
  // Used after a failed or partial pass: any unit_blocks still set must be found among H->h of its
  // type. A stale pointer therefore fails the check instead of going unnoticed.
  const zv_edges* E = m->edges;
  for (int e = 0; e < E->nnz; ++e) {
    for (int t = 0; t < ZV_NTYPES; ++t) {
      const zv_matrix* X = E->items[e]->matrices[t];
      if (X == nullptr || X->unit_blocks == nullptr) continue;
      // When the type array was never made, H is nullptr and the inner loop does nothing, so any
      // set unit_blocks fails the check.
      const hsmx* H = m->type_hsmx != nullptr ? m->type_hsmx[t] : nullptr;
      bool found = false;
      // A linear search over every element; found stays true once any element matches.
      for (int k = 0; H != nullptr && k < H->nnz; ++k) found = found || H->h[k] == X->unit_blocks;
      EXPECT_TRUE(found) << "edge " << e << " " << zv_type_name(t);
    }
  }
}

}  // namespace

// In three_level_spec, y occurs at levels 0 and 1, eta at levels 1 and 2, and x at all three.
// Levels without a kind map to -1 in idx.
TEST(ZvHsmx, LevelBitSetsListTheLevelsOfEachKind) {
  zv_model* m = zt::build_model(zt::three_level_spec());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_level_bits_build(m), m);
  const zv_level_bits& B = m->level_bits;
  EXPECT_EQ(listed(B.has_y), std::vector<int>({0, 1}));
  EXPECT_EQ(positions(B.has_y), std::vector<int>({0, 1, -1}));
  EXPECT_EQ(listed(B.has_eta), std::vector<int>({1, 2}));
  EXPECT_EQ(positions(B.has_eta), std::vector<int>({-1, 0, 1}));
  EXPECT_EQ(listed(B.has_x), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(B.has_y->missing, 1);
  zv_model_free(m);

  // no exogenous data anywhere: the set stays absent
  m = zt::two_level_model();
  // Edges are built explicitly here, before the bits are derived from the model.
  ASSERT_EQ(zv_edges_build(m), m);
  ASSERT_EQ(zv_level_bits_build(m), m);
  EXPECT_EQ(listed(m->level_bits.has_y), std::vector<int>({0}));
  EXPECT_EQ(listed(m->level_bits.has_eta), std::vector<int>({1}));
  // With no x data at any level the x set is not made at all, rather than made empty.
  EXPECT_EQ(m->level_bits.has_x, nullptr);
  zv_model_free(m);
}

// Setting level 2 of the three-level crossed model creates only the eta set. n is 3 (one slot per
// level), and bits[0] is 4, that is 1 << 2.
TEST(ZvHsmx, LevelBitsSetMarksOneLevelAndRefusesABadIndex) {
  zv_model* m = zt::crossed_model();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_level_bits_set(m, 2), m);
  EXPECT_EQ(m->level_bits.has_y, nullptr);
  ASSERT_NE(m->level_bits.has_eta, nullptr);
  EXPECT_EQ(m->level_bits.has_eta->n, 3);
  EXPECT_EQ(m->level_bits.has_eta->bits[0], 4);
  zt::StdoutCapture out;
  // Both 3 (equal to the level count) and -1 fall outside [0, count): each returns nullptr and
  // prints the precondition text.
  EXPECT_EQ(zv_level_bits_set(m, 3), nullptr);
  EXPECT_EQ(zv_level_bits_set(m, -1), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: level >= 0 && level < count"), std::string::npos);
  zv_model_free(m);
}

// Vector types get a row set and no column set; matrix types get both. KAPPA, for example, has y
// rows and x columns, and GAMMA has eta rows and x columns.
TEST(ZvHsmx, KindsOfEveryType) {
  bi y{}, eta{}, x{};
  const zv_level_bits B{&y, &eta, &x};
  struct Row {
    int type;
    const bi* rows;
    const bi* cols;
  };
  const Row table[] = {
      {zvxY, &y, nullptr},        {zvxNU, &y, nullptr},      {zvxETA, &eta, nullptr},    {zvxALPHA, &eta, nullptr},
      {zvxX, &x, nullptr},        {zvxTHETA, &y, &y},        {zvxCHOL_THETA, &y, &y},    {zvxPSI, &eta, &eta},
      {zvxCHOL_PSI, &eta, &eta},  {zvxBETA, &eta, &eta},     {zvxLAMBDA, &y, &eta},      {zvxKAPPA, &y, &x},
      {zvxGAMMA, &eta, &x},
  };
  for (const Row& r : table) {
    bi* rows = nullptr;
    bi* cols = nullptr;
    zv_level_bits_for_type(&B, r.type, &rows, &cols);
    EXPECT_EQ(rows, r.rows) << zv_type_name(r.type);
    EXPECT_EQ(cols, r.cols) << zv_type_name(r.type);
  }
  // For a type outside the table, both outputs are overwritten with nullptr even though they were
  // preset to &y, and the text "Not yet defined" is printed once per call.
  for (int bad : {-1, 13, 99}) {
    zt::ConsoleCapture console;
    bi* rows = &y;
    bi* cols = &y;
    zv_level_bits_for_type(&B, bad, &rows, &cols);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(cols, nullptr);
    EXPECT_EQ(console.text(), "Not yet defined\n");
  }
}

// The kind numbering is y = 0, x = 1, eta = 2, which differs from the y, eta, x order of the
// zv_level_bits fields. Each unknown kind prints its own error line.
TEST(ZvHsmx, LevelKindNames) {
  EXPECT_STREQ(zv_level_kind_name(0), "y");
  EXPECT_STREQ(zv_level_kind_name(1), "x");
  EXPECT_STREQ(zv_level_kind_name(2), "eta");
  zt::ConsoleCapture console;
  EXPECT_EQ(zv_level_kind_name(3), nullptr);
  EXPECT_EQ(zv_level_kind_name(-1), nullptr);
  EXPECT_EQ(console.text(), "ERROR: Unrecognized level type\nERROR: Unrecognized level type\n");
}

// The start value holds every flag, so each row shows which flags a type removes or adds. THETA
// only adds UPPER. PSI across levels drops DIAGONAL and adds UPPER and BANDED. The other types
// listed keep start unchanged, apart from the triangular ones.
TEST(ZvHsmx, SetFlagsByType) {
  const matinfo_t start = HSM_PACKED | HSM_UNIT_DIAGONAL | HSM_SYMMETRIC | HSM_DIAGONAL | HBLOCK;
  struct Row {
    int type;
    int across;
    matinfo_t expect;
  };
  // Cholesky factors and BETA lose SYMMETRIC and DIAGONAL and become upper triangular.
  const matinfo_t tri = (start & ~(HSM_SYMMETRIC | HSM_DIAGONAL)) | HSM_TRIANGULAR | UPPER;
  const Row table[] = {
      {zvxTHETA, 0, start | UPPER},
      {zvxPSI, 1, (start & ~HSM_DIAGONAL) | UPPER | HSM_BANDED},
      {zvxCHOL_THETA, 0, tri},
      {zvxCHOL_PSI, 1, tri},
      {zvxBETA, 0, tri},
      {zvxLAMBDA, 1, start},
      {zvxY, 0, start},
      {zvxGAMMA, 0, start},
  };
  for (const Row& r : table) {
    hsmx A{};
    A.matinfo = start;
    zv_type_hsmx_set_flags(&A, r.type, r.across);
    EXPECT_EQ(A.matinfo, r.expect) << zv_type_name(r.type);
  }
  // This case starts from BANDED alone. THETA ends with SYMMETRIC, UPPER and DIAGONAL only, so it
  // clears BANDED and sets the other two itself, which the start-based row above cannot show.
  hsmx A{};
  A.matinfo = HSM_BANDED;
  zv_type_hsmx_set_flags(&A, zvxTHETA, 0);
  EXPECT_EQ(A.matinfo, HSM_SYMMETRIC | UPPER | HSM_DIAGONAL);
}

TEST(ZvHsmx, CreationSizesEveryTypeInUse) {
  zv_model* m = zt::build_model(zt::three_level_spec());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_level_bits_build(m), m);
  ASSERT_EQ(zv_model_type_hsmx_new(m), m);
  struct Row {
    int type, m, n, nnz;
  };
  // y: pupil, class; eta: class, school; x: all three
  const Row table[] = {
      {zvxY, 2, 1, 2},      {zvxETA, 2, 1, 2},      {zvxX, 3, 1, 3},       {zvxTHETA, 2, 2, 3},
      {zvxCHOL_THETA, 2, 2, 1}, {zvxPSI, 2, 2, 2},  {zvxCHOL_PSI, 2, 2, 1}, {zvxNU, 2, 1, 1},
      {zvxALPHA, 2, 1, 2},  {zvxLAMBDA, 2, 2, 4},   {zvxBETA, 2, 2, 1},    {zvxKAPPA, 2, 3, 3},
      {zvxGAMMA, 2, 3, 3},
  };
  for (const Row& r : table) {
    const hsmx* H = m->type_hsmx[r.type];
    ASSERT_NE(H, nullptr) << zv_type_name(r.type);
    EXPECT_EQ(H->m, r.m) << zv_type_name(r.type);
    EXPECT_EQ(H->n, r.n) << zv_type_name(r.type);
    EXPECT_EQ(H->nnz, r.nnz) << zv_type_name(r.type);
    // Every created matrix holds HBLOCK elements, owns them, and has no matching H_ entry yet.
    EXPECT_TRUE(IS_ELEMENT_TYPE_HBLOCK(H->matinfo));
    EXPECT_FALSE(H->matinfo & HSM_OWNERSHIP_OTHER);
    EXPECT_EQ(m->H_[r.type], nullptr);
  }
  // made once: a second call would orphan the first
  zt::StdoutCapture out;
  // Refused because type_hsmx already exists; the model keeps the first array.
  EXPECT_EQ(zv_model_type_hsmx_new(m), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: model->type_hsmx == NULL && model->H_ == NULL"),
            std::string::npos);
  zv_model_free(m);

  // types not in use stay empty
  m = zt::build_model(zt::crossed_spec());
  ASSERT_NE(m, nullptr);
  // build_layout runs the full creation for crossed_spec. Types the spec never uses keep a nullptr
  // slot.
  ASSERT_EQ(zt::build_layout(m), m);
  for (int t : {zvxX, zvxTHETA, zvxPSI, zvxNU, zvxLAMBDA, zvxKAPPA, zvxY, zvxETA}) EXPECT_NE(m->type_hsmx[t], nullptr);
  for (int t : {zvxCHOL_THETA, zvxCHOL_PSI, zvxALPHA, zvxBETA, zvxGAMMA}) EXPECT_EQ(m->type_hsmx[t], nullptr);
  // LAMBDA has two columns with one element each, so ptr is {0, 1, 2}.
  EXPECT_EQ(m->type_hsmx[zvxLAMBDA]->n, 2);
  EXPECT_EQ(std::vector<int>(m->type_hsmx[zvxLAMBDA]->ptr, m->type_hsmx[zvxLAMBDA]->ptr + 3),
            std::vector<int>({0, 1, 2}));
  zv_model_free(m);
}

// The added NU on the school-to-student edge raises NU's count to 2, but pass 0 never places it.
// The pass returns nullptr with nothing on stdout or the console.
TEST(ZvHsmx, APassThatDoesNotMeetEveryCountedMatrixFailsSilently) {
  zt::ModelSpec desc = zt::two_level_spec();
  // a mean on an across edge is counted but never placed
  desc.matrices.push_back({zvxNU, "school", "student", 1, 1, {1}, {}});
  zv_model* m = zt::build_model(desc);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zv_level_bits_build(m), m);
  ASSERT_EQ(zv_model_type_hsmx_new(m), m);
  EXPECT_EQ(m->type_hsmx[zvxNU]->nnz, 2);
  {
    zt::StdoutCapture out;
    zt::ConsoleCapture console;
    EXPECT_EQ(zv_model_build_type(m, zvxNU, 0), nullptr);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(console.text(), "");
  }
  // A failed pass for one type does not stop another type's pass, and it leaves no unit_blocks
  // outside the type matrices.
  EXPECT_EQ(zv_model_build_type(m, zvxTHETA, 0), m);
  expect_unit_blocks_consistent(m);
  zv_model_free(m);
}

TEST(ZvHsmx, PassArgumentsAreChecked) {
  zv_model* m = zt::build_model(zt::two_level_spec());
  ASSERT_NE(m, nullptr);
  zt::StdoutCapture out;
  // Refused while type_hsmx has not yet been made.
  EXPECT_EQ(zv_model_build_type(m, zvxTHETA, 0), nullptr);  // no per-type matrices yet
  ASSERT_EQ(zv_level_bits_build(m), m);
  ASSERT_EQ(zv_model_type_hsmx_new(m), m);
  // Type 13 fails the type check, pass 2 is neither 0 nor 1, and GAMMA has no matrix in this
  // model. Each failure prints its own precondition line.
  EXPECT_EQ(zv_model_build_type(m, 13, 0), nullptr);
  EXPECT_EQ(zv_model_build_type(m, zvxTHETA, 2), nullptr);
  EXPECT_EQ(zv_model_build_type(m, zvxGAMMA, 0), nullptr);  // not in use
  const std::string text = out.take();
  EXPECT_NE(text.find("Precondition failed: zv_type_check(type) == 0"), std::string::npos);
  EXPECT_NE(text.find("Precondition failed: pass == 0 || pass == 1"), std::string::npos);
  EXPECT_NE(text.find("Precondition failed: H != NULL"), std::string::npos);
  // The precondition text names the source file it came from.
  EXPECT_NE(text.find("zvHsmx.cpp"), std::string::npos);
  zv_model_free(m);
}

// Pass 1 for LAMBDA stops because the data vectors have not been through pass 1. Before stopping
// it has already cleared every element of H, cleared each edge's LAMBDA unit_blocks and made
// H_[LAMBDA] with H's shape and pattern.
TEST(ZvHsmx, NumericPassStartReleasesTheSymbolicBlocksAndCopiesThePattern) {
  zv_model* m = zt::build_model(zt::three_level_spec());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zt::build_layout(m), m);
  {
    zt::ConsoleCapture quiet;
    ASSERT_EQ(zv_model_missing_build(m), m);
  }
  const hsmx* H = m->type_hsmx[zvxLAMBDA];
  // The pattern is saved here so that both the copy and the later full pass can be compared with
  // it.
  const std::vector<int> ptr(H->ptr, H->ptr + H->n + 1), idx(H->idx, H->idx + H->nnz);
  {
    // the data vectors have no pattern numbers yet: the first builder stops
    zt::StdoutCapture out;
    EXPECT_EQ(zv_model_build_type(m, zvxLAMBDA, 1), nullptr);
  }
  for (int k = 0; k < H->nnz; ++k) EXPECT_EQ(H->h[k], nullptr);
  for (int e = 0; e < m->edges->nnz; ++e) {
    const zv_matrix* X = m->edges->items[e]->matrices[zvxLAMBDA];
    if (X != nullptr) {
      EXPECT_EQ(X->unit_blocks, nullptr);
    }
  }
  const hsmx* D = m->H_[zvxLAMBDA];
  ASSERT_NE(D, nullptr);
  EXPECT_TRUE(IS_ELEMENT_TYPE_HBLOCK(D->matinfo));
  EXPECT_EQ(D->m, H->m);
  EXPECT_EQ(D->n, H->n);
  EXPECT_EQ(std::vector<int>(D->ptr, D->ptr + D->n + 1), ptr);
  EXPECT_EQ(std::vector<int>(D->idx, D->idx + D->nnz), idx);
  for (int k = 0; k < D->nnz; ++k) EXPECT_EQ(D->h[k], nullptr);
  // in order, the pass replaces every element and fills the derivative array
  for (int t : {zvxY, zvxETA, zvxX, zvxLAMBDA}) ASSERT_EQ(zv_model_build_type(m, t, 1), m) << t;
  D = m->H_[zvxLAMBDA];
  // The full pass keeps the pattern that was copied when it started.
  EXPECT_EQ(std::vector<int>(D->ptr, D->ptr + D->n + 1), ptr);
  // k counts edges that carry a LAMBDA matrix. It must equal nnz, so there is one element per such
  // edge.
  int k = 0;
  for (int e = 0; e < m->edges->nnz; ++e) {
    const zv_matrix* X = m->edges->items[e]->matrices[zvxLAMBDA];
    if (X == nullptr) continue;
    // element order is the edge order of the walk: check membership instead
    bool found = false;
    // The same index q must hold the edge's unit_blocks in H and its H_ in D, so the two arrays
    // stay aligned.
    for (int q = 0; q < H->nnz; ++q) found = found || (H->h[q] == X->unit_blocks && D->h[q] == X->H_);
    EXPECT_TRUE(found) << e;
    ASSERT_NE(X->unit_blocks, nullptr);
    ++k;
  }
  EXPECT_EQ(k, H->nnz);
  zv_model_free(m);
}

// find_row(A, col, row) returns the element index of row within column col, or -1 if absent.
// Column 0 holds row 0 at k = 0; column 1 holds rows 0 and 1 at k = 1 and 2.
TEST(ZvHsmx, FindRowAndClearOwnership) {
  zv_model* m = zt::build_model(zt::three_level_spec());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zt::build_layout(m), m);
  hsmx* T = m->type_hsmx[zvxTHETA];  // columns: pupil {pupil}, class {pupil, class}
  EXPECT_EQ(zv_hsmx_find_row(T, 0, 0), 0);
  EXPECT_EQ(zv_hsmx_find_row(T, 0, 1), -1);
  EXPECT_EQ(zv_hsmx_find_row(T, 1, 0), 1);
  EXPECT_EQ(zv_hsmx_find_row(T, 1, 1), 2);
  {
    zt::StdoutCapture out;
    // Column 2 is outside the two columns of THETA, so the call prints the precondition and
    // returns -1.
    EXPECT_EQ(zv_hsmx_find_row(T, 2, 0), -1);
    EXPECT_NE(out.take().find("Precondition failed: col >= 0 && col < A->n"), std::string::npos);
  }
  // a copy that shares nothing can be made to own what it holds
  hsmx* copy = ruk_hsmx_copy(T);
  ASSERT_NE(copy, nullptr);
  // Setting ownership to 0 marks both the copy and its elements with OWNERSHIP_OTHER.
  // zv_hsmx_clear_ownership then removes the flag at both levels.
  ruk_hsmx_set_ownership(copy, 0);
  EXPECT_TRUE(copy->matinfo & HSM_OWNERSHIP_OTHER);
  EXPECT_TRUE(copy->h[0]->matinfo & HSM_OWNERSHIP_OTHER);
  zv_hsmx_clear_ownership(copy);
  EXPECT_FALSE(copy->matinfo & HSM_OWNERSHIP_OTHER);
  for (int k = 0; k < copy->nnz; ++k) EXPECT_FALSE(copy->h[k]->matinfo & HSM_OWNERSHIP_OTHER);
  ruk_hsmx_free(copy);
  zv_model_free(m);
}

TEST(ZvHsmx, ArraysAndBitSetsFreeWhatIsPresent) {
  // Both free functions accept nullptr and return nullptr.
  EXPECT_EQ(zv_type_hsmx_array_free(nullptr), nullptr);
  hsmx** A = (hsmx**)ruk_calloc(ZV_NTYPES, sizeof(hsmx*));
  A[3] = ruk_hsmx_new(2, 2, 1, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  // Only slot 3 holds a matrix; the other null slots are skipped.
  EXPECT_EQ(zv_type_hsmx_array_free(A), nullptr);
  EXPECT_EQ(zv_level_bits_free_one(nullptr), nullptr);
  // A set with a missing middle member frees without trouble, and every freed member is reset to
  // nullptr.
  zv_level_bits B{ruk_bi_new(3), nullptr, ruk_bi_new(2)};
  zv_level_bits_free(&B);
  EXPECT_EQ(B.has_y, nullptr);
  EXPECT_EQ(B.has_x, nullptr);
  zv_level_bits_free(nullptr);
}

// Each run injects one allocation failure at a point chosen by k. Raising k moves the failure
// later, until a run in which none fires completes the pass for all types; that run ends the loop.
TEST(ZvHsmx, AFailedAllocationInTheSymbolicPassLeavesAModelThatFrees) {
  for (const auto make : {zt::two_level_spec, zt::crossed_spec, zt::three_level_spec}) {
    const zt::ModelSpec desc = make();
    int failures = 0;
    for (int k = 1; k < 10000; ++k) {
      zv_model* m = zt::build_model(desc);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(zv_level_bits_build(m), m);
      ASSERT_EQ(zv_model_type_hsmx_new(m), m);
      zv_model* r;
      bool fired;
      {
        zt::StdoutCapture out;
        zt::FailAllocation f(k);
        r = zv_model_build_types(m, 0);
        fired = f.fired();
      }
      if (!fired) {
        EXPECT_EQ(r, m);
        zv_model_free(m);
        break;
      }
      ++failures;
      // Every injected failure makes the whole pass return nullptr. The model is still checked for
      // stray unit_blocks and then freed.
      EXPECT_EQ(r, nullptr) << k;
      expect_unit_blocks_consistent(m);
      zv_model_free(m);
    }
    // More than 20 distinct failure points must have been reached for each spec.
    EXPECT_GT(failures, 20);
  }
}

// Covers failures while building the bits and creating the type matrices. Creation must leave both
// type_hsmx and H_ unset after any failure.
TEST(ZvHsmx, AFailedAllocationWhileCreatingLeavesNothingBehind) {
  const zt::ModelSpec desc = zt::three_level_spec();
  int failures = 0;
  for (int k = 1; k < 1000; ++k) {
    zv_model* m = zt::build_model(desc);
    ASSERT_NE(m, nullptr);
    zv_model* r;
    bool fired;
    {
      zt::StdoutCapture out;
      zt::FailAllocation f(k);
      r = zv_level_bits_build(m);
      if (r != nullptr) r = zv_model_type_hsmx_new(m);
      fired = f.fired();
    }
    if (!fired) {
      EXPECT_EQ(r, m);
      zv_model_free(m);
      break;
    }
    ++failures;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(m->type_hsmx, nullptr);
    EXPECT_EQ(m->H_, nullptr);
    // If has_y is unset, the later sets must be unset as well.
    if (m->level_bits.has_y == nullptr) {
      EXPECT_EQ(m->level_bits.has_eta, nullptr);
      EXPECT_EQ(m->level_bits.has_x, nullptr);
    }
    zv_model_free(m);
  }
  EXPECT_GT(failures, 5);
}

TEST(ZvHsmx, TheModelPrintsItsLaidOutMatrices) {
  zt::ModelSpec desc = zt::two_level_spec();
  // Setting every pid to -1 leaves one matrix with no unit blocks among those printed.
  for (int& id : desc.levels[0].pids) id = -1;  // an empty unit-block matrix among them
  zv_model* m = zt::build_model(desc);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zt::build_layout(m), m);
  zt::ConsoleCapture console;
  zv_model_print(m);
  EXPECT_NE(console.text().find("*****************Begin printing theta\n"), std::string::npos);
  // Absent types print a note instead of a matrix.
  EXPECT_NE(console.text().find("Model does not include gamma matrix\n"), std::string::npos);
  zv_model_free(m);
}
