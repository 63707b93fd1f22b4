// The numeric pass against dense matrices assembled from each model's own
// description with the missing values deleted by an independent fixed-point
// walk; shared value blocks per pattern; the covariance refresh; the
// symmetric fills and the transposed derivative links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/alloc_failures.h"
#include "support/dense_support.h"
#include "support/hsmx_support.h"
#include "support/support.h"
#include "support/zv_build.h"
#include "support/zv_reference.h"
#include "zvCov.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvHsmx2.h"
#include "zvMatrix.h"
#include "zvMiss.h"
#include "zvModel.h"

namespace zt {
namespace {

// Missing cells in the edited descriptions are written as this NaN, and std::isnan is how every
// check below recognises them.
const double NaN = std::nan("");

// Present variables of every kind, stacked as the reference stacks them:
// levels in order, units in order, variables ascending.
struct Presence {
  // Each vector is indexed by a RefKind and holds one flag per stacked variable, true when the
  // variable is present. The unit-major stacking matches the walk in kept_extents, where a unit's
  // variables sit next to each other.
  std::vector<bool> kind[3];  // REF_Y, REF_ETA, REF_X
};

// Flags every row that holds a NaN in any column. Applied to the description's own matrices, such
// a row has a definition-variable cell whose data is missing.
std::vector<bool> nan_rows(const Dense& D) {
  std::vector<bool> r(static_cast<std::size_t>(D.m), false);
  for (int j = 0; j < D.n; ++j)
    for (int i = 0; i < D.m; ++i)
      if (std::isnan(D.at(i, j))) r[i] = true;
  return r;
}

// A row is lost when a NaN definition variable sits in it, or when it links
// (any cell of a placed block) to a lost column.
bool lost_by(const Dense& links, const std::vector<bool>& nanrow, const std::vector<bool>& lost_cols, int i) {
  // An empty flag vector comes from a matrix with no rows, so there is nothing to check.
  if (!nanrow.empty() && nanrow[i]) return true;
  // The link matrices come from the all-ones copy, so a placed cell reads 1 even when its value is
  // 0. A zero-valued parameter still carries a loss from its column to its row.
  for (int j = 0; j < links.n; ++j)
    if (links.at(i, j) != 0 && lost_cols[j]) return true;
  return false;
}

// Derives presence with no use of the library's missing-data code. An x is lost only when its
// datum is NaN. An eta is lost through gamma to a lost x, through beta to a lost eta, or through a
// NaN definition cell in either. A y is lost when NaN, or through kappa or lambda in the same way.
Presence presence(const ModelSpec& desc) {
  // Setting every value to 1 and dropping the labels makes the dense form of this copy mark each
  // placed cell with 1. It then serves only as a link pattern.
  ModelSpec ones = desc;
  for (MatrixSpec& M : ones.matrices) {
    M.values.assign(M.values.size(), 1.0);
    M.labels.clear();
  }
  Presence P;
  // y and x are read at column 0, one value per stacked variable, and eta contributes only its row
  // count.
  const Dense y = reference_dense(desc, zvxY), x = reference_dense(desc, zvxX);
  const int neta = reference_dense(desc, zvxETA).m;
  std::vector<bool> ylost(static_cast<std::size_t>(y.m)), xlost(static_cast<std::size_t>(x.m)),
      elost(static_cast<std::size_t>(neta), false);
  for (int i = 0; i < x.m; ++i) xlost[i] = std::isnan(x.at(i, 0));
  const Dense Lg = reference_dense(ones, zvxGAMMA), Lb = reference_dense(ones, zvxBETA);
  const std::vector<bool> ng = nan_rows(reference_dense(desc, zvxGAMMA)), nb = nan_rows(reference_dense(desc, zvxBETA));
  // Beta links eta to eta, so one sweep can miss losses that travel along a chain. Sweeps repeat
  // until none adds a loss. There are at most neta + 1 sweeps, since each sweep that changes
  // anything loses at least one eta.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < neta; ++i) {
      if (elost[i]) continue;
      if (lost_by(Lg, ng, xlost, i) || lost_by(Lb, nb, elost, i)) elost[i] = changed = true;
    }
  }
  const Dense Lk = reference_dense(ones, zvxKAPPA), Ll = reference_dense(ones, zvxLAMBDA);
  const std::vector<bool> nk = nan_rows(reference_dense(desc, zvxKAPPA)), nl = nan_rows(reference_dense(desc, zvxLAMBDA));
  // y is settled only after the eta loop, because lambda must see the final eta losses.
  for (int i = 0; i < y.m; ++i)
    ylost[i] = std::isnan(y.at(i, 0)) || lost_by(Lk, nk, xlost, i) || lost_by(Ll, nl, elost, i);
  // Turns the lost flags into present flags, keeping the same stacking order.
  for (int k = 0; k < 3; ++k) {
    const std::vector<bool>& lost = k == REF_Y ? ylost : k == REF_ETA ? elost : xlost;
    for (bool l : lost) P.kind[k].push_back(!l);
  }
  return P;
}

// Extents of the numeric matrices: levels of the kind, each with its units
// that keep a variable, each with its present count.
std::vector<Dims> kept_extents(const ModelSpec& desc, RefKind kind, const Presence& P) {
  std::vector<Dims> out;
  if (kind == REF_NONE) {
    Dims one;
    one.nested = true;
    one.sub = {Dims{1, false, {}}};
    return {one};
  }
  int at = 0;
  for (const LevelSpec& L : desc.levels) {
    const int count = ref_count(L, kind);
    if (count == 0) continue;
    Dims d;
    d.nested = true;
    for (int u = 0; u < L.nobs(); ++u) {
      int present = 0;
      // at advances over every stacked variable of the kind, present or not, so it stays aligned
      // with P across units and levels.
      for (int v = 0; v < count; ++v) present += P.kind[kind][static_cast<std::size_t>(at++)] ? 1 : 0;
      if (present > 0) d.sub.push_back(Dims{present, false, {}});
    }
    out.push_back(d);
  }
  return out;
}

// Keeps the flagged rows and the flagged columns in their original order. A null cols keeps every
// column.
Dense select(const Dense& D, const std::vector<bool>& rows, const std::vector<bool>* cols) {
  std::vector<int> ri, ci;
  for (int i = 0; i < D.m; ++i)
    if (rows[i]) ri.push_back(i);
  for (int j = 0; j < D.n; ++j)
    if (cols == nullptr || (*cols)[j]) ci.push_back(j);
  Dense S(static_cast<int>(ri.size()), static_cast<int>(ci.size()));
  for (std::size_t b = 0; b < ci.size(); ++b)
    for (std::size_t a = 0; a < ri.size(); ++a) S.at(static_cast<int>(a), static_cast<int>(b)) = D.at(ri[a], ci[b]);
  return S;
}

::testing::AssertionResult near(const Dense& A, const Dense& B, double tol) {
  // Uses a relative tolerance with a floor of 1: |a - b| <= tol * max(1, |b|). With b = 1000 and
  // tol 1e-12, 1e-9 is allowed. The negated comparison makes any NaN fail.
  if (A.m != B.m || A.n != B.n)
    return ::testing::AssertionFailure() << A.m << "x" << A.n << " vs " << B.m << "x" << B.n;
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < A.m; ++i)
      if (!(std::fabs(A.at(i, j) - B.at(i, j)) <= tol * std::max(1.0, std::fabs(B.at(i, j)))))
        return ::testing::AssertionFailure() << "(" << i << ", " << j << "): " << A.at(i, j) << " vs " << B.at(i, j);
  return ::testing::AssertionSuccess();
}

// The model with a few cells of its data replaced.
struct Cell {
  std::string level;
  bool y;  // else x
  int unit, var;
  double value;
};

// Data are stored variable by variable, each variable a run of nobs units. For eight pupils, unit
// 4 of variable 1 sits at index 4 + 1 * 8 = 12.
ModelSpec edited(ModelSpec desc, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    LevelSpec& L = desc.levels[static_cast<std::size_t>(desc.level(c.level))];
    (c.y ? L.y : L.x)[static_cast<std::size_t>(c.unit + c.var * L.nobs())] = c.value;
  }
  return desc;
}

// Pupil 1 loses a, pupil 4 loses b, pupil 5 loses both, and class 2 loses its variable 0.
ModelSpec three_level_y_nan() {
  return edited(three_level_spec(), {{"pupil", true, 1, 0, NaN},
                                     {"pupil", true, 4, 1, NaN},
                                     {"pupil", true, 5, 0, NaN},
                                     {"pupil", true, 5, 1, NaN},
                                     {"class", true, 2, 0, NaN}});
}

// ses of pupil 2 (a kappa link and a definition variable), size of class 3
// (across kappa and lambda), urban of school 8 (gamma within and across).
ModelSpec three_level_x_nan() {
  return edited(three_level_spec(),
                {{"pupil", false, 2, 0, NaN}, {"class", false, 3, 0, NaN}, {"school", false, 1, 0, NaN}});
}

// The class level loses its only observed variable everywhere.
ModelSpec three_level_empty_class_y() {
  // Units 0 to 3 of the class level each lose variable 0.
  return edited(three_level_spec(), {{"class", true, 0, 0, NaN},
                                     {"class", true, 1, 0, NaN},
                                     {"class", true, 2, 0, NaN},
                                     {"class", true, 3, 0, NaN}});
}

ModelSpec crossed_nan() {
  // One student loses a y value and another loses an x value.
  return edited(crossed_spec(), {{"student", true, 3, 0, NaN}, {"student", false, 5, 0, NaN}});
}

// A named factory for a model description, so the loops below can rebuild each model freshly.
struct Case {
  const char* name;
  ModelSpec (*make)();
};
const Case kCases[] = {{"three-level", three_level_spec},
                       {"three-level y NaN", three_level_y_nan},
                       {"three-level x NaN", three_level_x_nan},
                       {"three-level class y all NaN", three_level_empty_class_y},
                       {"crossed", crossed_spec},
                       {"crossed NaN", crossed_nan}};

// desc holds the description with companions added, which the reference computations read. The
// model itself is built from the plain description, with console output captured so the build
// stays quiet.
struct Built {
  ModelSpec desc;
  FullModel model;
  explicit Built(const ModelSpec& s) : desc(with_companions(s)) {
    ConsoleCapture quiet;
    model.reset(build_full_model(s));
  }
  // Looks up the edge between the two named levels and returns its matrix of the given type.
  zv_matrix* matrix(int type, const std::string& p, const std::string& c) const {
    return zv_edge_find(model.get(), desc.level(p), desc.level(c))->matrices[type];
  }
};

}  // namespace

// For each case and type, the numeric matrix is laid out over the kept extents. It must equal the
// reference dense matrix with the lost rows and columns removed. A type with no column kind keeps
// its single column.
TEST(ZvHsmx2, NumericMatricesAreTheDenseMatricesWithoutTheMissingValues) {
  const int types[] = {zvxY,   zvxETA,    zvxX,    zvxTHETA, zvxPSI,   zvxNU,
                       zvxALPHA, zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA};
  for (const Case& c : kCases) {
    Built b(c.make());
    ASSERT_NE(b.model, nullptr) << c.name;
    const Presence P = presence(b.desc);
    for (int t : types) {
      const hsmx* H = b.model->type_hsmx[t];
      if (H == nullptr) continue;
      const RefKind rk = ref_row_kind(t), ck = ref_col_kind(t);
      const std::vector<Dims> rows = kept_extents(b.desc, rk, P), cols = kept_extents(b.desc, ck, P);
      const Dense want = select(reference_dense(b.desc, t), P.kind[rk], ck == REF_NONE ? nullptr : &P.kind[ck]);
      // covariances come back as L'L of their factors
      if (zv_type_is_covariance(t))
        EXPECT_TRUE(near(to_dense(H, rows, cols), want, 1e-14)) << c.name << " " << zv_type_name(t);
      else
        EXPECT_TRUE(dense_equal(to_dense(H, rows, cols), want)) << c.name << " " << zv_type_name(t);
    }
  }
}

// Runs the same fixed-point walk and checks it against the library's own keep list for pupil y.
// The keep list must name exactly pupils 0, 1 and 3.
TEST(ZvHsmx2, TheOracleDeletesAlongTheLinks) {
  // pupil 2 loses its ses, class 4 its size, school 8 its urban indicator:
  // only pupils 0, 1 and 3 keep observed values
  Built b(three_level_x_nan());
  ASSERT_NE(b.model, nullptr);
  const Presence P = presence(b.desc);
  const std::vector<Dims> y = kept_extents(b.desc, REF_Y, P), eta = kept_extents(b.desc, REF_ETA, P);
  EXPECT_EQ(y[0].sub.size(), 3u);
  EXPECT_EQ(y[1].sub.size(), 2u);  // classes 1 and 2
  EXPECT_EQ(eta[0].sub.size(), 2u);
  EXPECT_EQ(eta[1].sub.size(), 1u);
  const zvs* ms = b.model->levels->items[0]->miss[MISSY];
  EXPECT_EQ(std::vector<int>(ms->kept->v, ms->kept->v + ms->kept->nv), (std::vector<int>{0, 1, 3}));
}

// Units with one pattern share one value block; complete units use block 0.
TEST(ZvHsmx2, UnitsWithOnePatternShareOneValueBlock) {
  // Four pupils each lose one y: pupils 1, 3 and 6 lose a, and pupil 4 loses b. The rest stay
  // complete.
  Built b(edited(three_level_spec(), {{"pupil", true, 1, 0, NaN},
                                      {"pupil", true, 3, 0, NaN},
                                      {"pupil", true, 4, 1, NaN},
                                      {"pupil", true, 6, 0, NaN}}));
  ASSERT_NE(b.model, nullptr);
  // pupil patterns: 0 1 0 1 2 0 1 0 (a missing: 1; b missing: 2)
  const int number[] = {0, 1, 0, 1, 2, 0, 1, 0};
  const zv_matrix* V = b.matrix(zvxY, "pupil", "pupil");
  // uidx maps each unit to its pattern number, with 0 for the complete pattern.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(V->uidx[i], number[i]) << i;
  // Theta and nu share their value blocks: each unit's entry points at its pattern's block, and
  // the ownership flag marks those blocks as owned elsewhere.
  for (int type : {zvxTHETA, zvxNU}) {
    const zv_matrix* X = b.matrix(type, "pupil", "pupil");
    const hsmx* Q = X->unit_blocks;
    ASSERT_EQ(Q->nnz, 8);
    EXPECT_TRUE(Q->matinfo & HSM_OWNERSHIP_OTHER);
    ASSERT_EQ(X->blocks->size, 3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Q->dd[i], X->blocks->elem[number[i]]) << zv_type_name(type) << " " << i;
    EXPECT_EQ(X->blocks->elem[1]->m, 1);
    // Block 0 is the full 2 by 2 theta (stored column-major) or the 2-row nu. Offset 3 of the
    // theta is (1, 1), and offset 1 of the nu is its second row. Both belong to b, the only
    // variable kept when a is missing.
    EXPECT_EQ(X->blocks->elem[1]->d[0], X->blocks->elem[0]->d[type == zvxTHETA ? 3 : 1]);  // b's variance or mean
    EXPECT_EQ(X->blocks->elem[2]->d[0], X->blocks->elem[0]->d[0]);
  }
  // the Cholesky companion: per-unit copies of its value blocks
  const zv_matrix* C = b.matrix(zvxCHOL_THETA, "pupil", "pupil");
  // The Cholesky companion's unit blocks are owned by the unit matrix. None of them aliases a
  // pattern block, and the eight pointers are all distinct.
  const hsmx* Q = C->unit_blocks;
  EXPECT_FALSE(Q->matinfo & HSM_OWNERSHIP_OTHER);
  std::set<const dns*> distinct;
  for (int i = 0; i < 8; ++i) {
    for (int s = 0; s < C->blocks->size; ++s) EXPECT_NE(Q->dd[i], C->blocks->elem[s]);
    distinct.insert(Q->dd[i]);
  }
  EXPECT_EQ(distinct.size(), 8u);
  // kappa with a definition variable: per-unit copies holding the unit's ses,
  // filtered like the unit's pair pattern
  const zv_matrix* K = b.matrix(zvxKAPPA, "pupil", "pupil");
  Q = K->unit_blocks;
  EXPECT_FALSE(Q->matinfo & HSM_OWNERSHIP_OTHER);
  const LevelSpec& pupil = b.desc.levels[0];
  // Complete units keep both kappa rows, and row 1 holds that unit's ses. Pattern 1 keeps only row
  // b, the definition cell, so it holds the unit's x. Pattern 2 keeps only row a, whose value is
  // 0.5.
  for (int i = 0; i < 8; ++i) {
    const dns* B = Q->dd[i];
    EXPECT_EQ(K->uidx[i], number[i]);
    if (number[i] == 0) {
      ASSERT_EQ(B->m, 2);
      EXPECT_EQ(B->d[1], pupil.x[i]);
    } else {
      ASSERT_EQ(B->m, 1);
      EXPECT_EQ(B->d[0], number[i] == 1 ? pupil.x[i] : 0.5);
    }
  }
}

// With no missing values every matrix from theta onward has a single value block. Each uidx entry
// is 0, and every shared unit block points at block 0.
TEST(ZvHsmx2, CompleteDataUseValueBlockZeroEverywhere) {
  Built b(three_level_spec());
  ASSERT_NE(b.model, nullptr);
  const zv_edges* E = b.model->edges;
  for (int e = 0; e < E->nnz; ++e)
    for (int t = zvxTHETA; t < ZV_NTYPES; ++t) {
      const zv_matrix* X = E->items[e]->matrices[t];
      if (X == nullptr) continue;
      EXPECT_EQ(X->blocks->size, 1) << X->name;
      const hsmx* Q = X->unit_blocks;
      ASSERT_NE(Q, nullptr) << X->name;
      for (int i = 0; i < Q->nnz; ++i) {
        if (X->uidx != nullptr) {
          EXPECT_EQ(X->uidx[i], 0) << X->name;
        }
        if (Q->matinfo & HSM_OWNERSHIP_OTHER) {
          EXPECT_EQ(Q->dd[i], X->blocks->elem[0]) << X->name;
        }
      }
    }
}

namespace {

// Position of a level among the levels of a kind.
int kind_position(const ModelSpec& desc, RefKind kind, const std::string& name) {
  // Returns the index of the named level among the levels that have variables of the kind, or -1
  // if the level has none.
  int pos = 0;
  for (const LevelSpec& L : desc.levels) {
    if (ref_count(L, kind) == 0) continue;
    if (L.name == name) return pos;
    ++pos;
  }
  return -1;
}

// One leaf per level of the kind, of its variable count.
std::vector<Dims> level_extents(const ModelSpec& desc, RefKind kind) {
  // Gives one leaf per level, sized by its variable count. These are the extents of the
  // level-by-level matrices, which are not split into units.
  std::vector<Dims> out;
  for (const LevelSpec& L : desc.levels)
    if (ref_count(L, kind) > 0) out.push_back(Dims{ref_count(L, kind), false, {}});
  return out;
}

// Computes A'B, with C(i, j) = sum over k of A(k, i) * B(k, j). It is used to form L'L from
// factors.
Dense product_tn(const Dense& A, const Dense& B) {
  Dense C(A.n, B.n);
  for (int j = 0; j < B.n; ++j)
    for (int i = 0; i < A.n; ++i) {
      double s = 0;
      for (int k = 0; k < A.m; ++k) s += A.at(k, i) * B.at(k, j);
      C.at(i, j) = s;
    }
  return C;
}

// The symmetric matrix that an upper-stored one stands for.
Dense mirror_upper(const Dense& U) {
  // Copies the upper triangle into the lower one. Whatever was stored below the diagonal is
  // ignored.
  Dense S = U;
  for (int j = 0; j < S.n; ++j)
    for (int i = j + 1; i < S.m; ++i) S.at(i, j) = S.at(j, i);
  return S;
}

// Copies the D->m * D->n values in order, which relies on Dense and dns sharing a column-major
// layout.
Dense of_dns(const dns* D) {
  Dense out(D->m, D->n);
  for (int k = 0; k < D->m * D->n; ++k) out.v[static_cast<std::size_t>(k)] = D->d[k];
  return out;
}

Dense sub_block(const Dense& A, const std::vector<int>& rows, const std::vector<int>& cols) {
  Dense S(static_cast<int>(rows.size()), static_cast<int>(cols.size()));
  for (std::size_t b = 0; b < cols.size(); ++b)
    for (std::size_t a = 0; a < rows.size(); ++a)
      S.at(static_cast<int>(a), static_cast<int>(b)) = A.at(rows[a], cols[b]);
  return S;
}

// Computes prefix sums of the leaf sizes, with one more entry than there are leaves. Sizes 2, 1, 3
// give 0, 2, 3, 6.
std::vector<int> offsets_of(const std::vector<Dims>& ext) {
  std::vector<int> off(1, 0);
  for (const Dims& d : ext) off.push_back(off.back() + d.size);
  return off;
}

// With no keep list this returns from .. from + count - 1. Otherwise it returns from plus each
// kept index. For from = 4 and keep {0, 2}, the result is {4, 6}.
std::vector<int> range(int from, int count, const int_vec* keep) {
  std::vector<int> out;
  if (keep == nullptr)
    for (int i = 0; i < count; ++i) out.push_back(from + i);
  else
    for (int i = 0; i < keep->len; ++i) out.push_back(from + keep->v[i]);
  return out;
}

}  // namespace

// After new companion values every unit covariance block is its filtered
// part of L'L, and every within unit companion block factors it.
TEST(ZvHsmx2, EvaluateRefreshesEveryUnitCovarianceBlock) {
  // Perturbs block 0 of every Cholesky companion by up to 0.1 per cell, using a fixed seed.
  // Within-level factors move only on and above the diagonal, while across-level blocks move in
  // every cell. Then it checks that evaluation rebuilt each unit covariance from those values.
  for (const Case& c : kCases) {
    Built b(c.make());
    ASSERT_NE(b.model, nullptr) << c.name;
    zv_model* m = b.model.get();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    for (const MatrixSpec& S : b.desc.matrices) {
      if (!zv_type_is_cholesky(S.type)) continue;
      dns* L = b.matrix(S.type, S.parent, S.child)->blocks->elem[0];
      for (int j = 0; j < L->n; ++j)
        for (int i = 0; i < L->m; ++i)
          if (S.parent != S.child || i <= j) L->d[i + j * L->m] += u(rng);
    }
    ASSERT_EQ(zv_model_evaluate(m), 0) << c.name;
    for (int slot = 0; slot < 2; ++slot) {
      const int t = zv_covariance_type_at(slot);
      if (m->type_hsmx[t] == nullptr) continue;
      const RefKind kind = ref_row_kind(t);
      const std::vector<Dims> ext = level_extents(b.desc, kind);
      const std::vector<int> off = offsets_of(ext);
      // Store entry slot + 2 is read as the level-by-level factor Ld over level_extents, so Sigma
      // = Ld'Ld is the level covariance.
      const Dense Ld = to_dense(m->store[slot + 2], ext, ext);
      const Dense Sigma = product_tn(Ld, Ld);
      for (const MatrixSpec& S : b.desc.matrices) {
        if (S.type != t) continue;
        const int p = b.desc.level(S.parent), cl = b.desc.level(S.child);
        // The child level gives the block row and the parent level gives the block column, and the
        // matrix's brow and bcol must agree.
        const int rp = kind_position(b.desc, kind, S.child), cp = kind_position(b.desc, kind, S.parent);
        zv_edge* ed = zv_edge_find(m, p, cl);
        const zv_matrix* X = ed->matrices[t];
        EXPECT_EQ(X->brow, rp);
        EXPECT_EQ(X->bcol, cp);
        int* uidx = nullptr;
        int_vec** rows = nullptr;
        int_vec** cols = nullptr;
        zv_matrix_pattern_index_sets(m, ed, p, cl, t, &uidx, &rows, &cols);
        ASSERT_NE(uidx, nullptr);
        const hsmx* Q = X->unit_blocks;
        ASSERT_EQ(ed->matrices[zv_cholesky_type_at(slot)]->unit_blocks->nnz, Q->nnz);
        // Each unit block must equal the rectangle of Sigma at its levels' offsets, cut down by
        // the unit pattern's keep lists.
        for (int i = 0; i < Q->nnz; ++i) {
          const int s = uidx[i];
          const Dense want = sub_block(Sigma, range(off[rp], S.m, rows[s]), range(off[cp], S.n, cols[s]));
          EXPECT_TRUE(near(of_dns(Q->dd[i]), want, 1e-12)) << c.name << " " << X->name << " unit " << i;
        }
      }
      // the unit-level companion factors the unit-level covariance
      const Presence P = presence(b.desc);
      // Over the kept unit extents, the covariance is stored by its upper part, so it is mirrored
      // before being compared with U'U.
      const std::vector<Dims> units = kept_extents(b.desc, kind, P);
      const Dense Sd = mirror_upper(to_dense(m->type_hsmx[t], units, units));
      const Dense Ud = to_dense(m->type_hsmx[zv_cholesky_type_at(slot)], units, units);
      EXPECT_TRUE(near(product_tn(Ud, Ud), Sd, 1e-12)) << c.name << " " << zv_type_name(t);
    }
  }
}

namespace {

// An HBLOCK square matrix stored by its upper triangle: elements at the
// given (row, column) places, each a random BLOCK matrix over the extents.
struct UpperStored {
  std::vector<Dims> ext;
  HsmxPtr H;
};

// Retries random extents until there are at least three top leaves. The places are then inserted
// column by column, in the order they are listed. Each column's rows must therefore be listed in
// ascending order, which every layout below does. Each element is a random BLOCK matrix over its
// row and column leaves.
UpperStored upper_stored(std::mt19937& rng, const std::vector<std::pair<int, int>>& places) {
  UpperStored out;
  RandomSpec model_desc;
  model_desc.leaf = BLOCK;
  model_desc.min_elems = 1;
  model_desc.max_elems = 3;
  model_desc.depth = 2;
  out.ext = random_extents(rng, model_desc);
  while (out.ext.size() < 3) out.ext = random_extents(rng, model_desc);
  const int n = static_cast<int>(out.ext.size());
  hsmx* H = ruk_hsmx_new(n, n, static_cast<int>(places.size()), HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  int k = 0;
  RandomSpec leaf;
  leaf.leaf = BLOCK;
  leaf.density = 0.7;
  for (int j = 0; j < n; ++j) {
    for (const auto& pl : places)
      if (pl.second == j) {
        H->idx[k] = pl.first;
        RandomHsmx E = random_hsmx_for(rng, leaf, out.ext[pl.first].sub, out.ext[j].sub);
        H->h[k++] = E.A.release();
      }
    H->ptr[j + 1] = k;
  }
  out.H.reset(H);
  return out;
}

// The dense matrix of an upper-stored one with every off-diagonal element
// mirrored below the diagonal.
Dense mirrored_elements(const hsmx* H, const std::vector<Dims>& ext) {
  // For each stored off-diagonal element (i, j), its dense rectangle is written transposed at
  // block position (j, i). Diagonal elements are left as they are.
  const Dense D = to_dense(H, ext, ext);
  Dense E = D;
  std::vector<int> off(1, 0);
  for (const Dims& d : ext) off.push_back(off.back() + total(d));
  for (int j = 0; j < H->n; ++j)
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k) {
      const int i = H->idx[k];
      if (i == j) continue;
      for (int c = off[j]; c < off[j + 1]; ++c)
        for (int r = off[i]; r < off[i + 1]; ++r) E.at(c, r) = D.at(r, c);
    }
  return E;
}

}  // namespace

TEST(ZvHsmx2, SymmetricFillIsTheUpperPartPlusItsTranspose) {
  std::mt19937 rng(17);
  // The first layout has two off-diagonal places, so after the fill nnz grows from 5 to 7.
  const std::vector<std::vector<std::pair<int, int>>> layouts = {
      {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {2, 2}},
      {{0, 0}, {1, 1}, {2, 2}},
      {{0, 0}, {0, 1}, {1, 2}, {2, 2}},  // no element (1, 1): counted, not assumed
  };
  for (const auto& places : layouts) {
    UpperStored U = upper_stored(rng, places);
    hsmx* H = U.H.get();
    const Dense want = mirrored_elements(H, U.ext);
    std::set<const hsmx*> before(H->h, H->h + H->nnz);
    const int nnz = H->nnz;
    int off = 0;
    for (const auto& pl : places) off += pl.first != pl.second ? 1 : 0;
    // The fill works in place and returns its argument. Every off-diagonal element gains a mirror,
    // and row indices stay ascending within each column.
    ASSERT_EQ(zv_hsmx_fill_symmetric(H), H);
    EXPECT_EQ(H->nnz, nnz + off);
    EXPECT_TRUE(rows_ascend(H));
    EXPECT_TRUE(dense_equal(to_dense(H, U.ext, U.ext), want));
    // the stored elements are moved: each still listed once, at its place
    for (int j = 0; j < H->n; ++j)
      for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k)
        if (H->idx[k] <= j) EXPECT_EQ(before.count(H->h[k]), 1u);
        else EXPECT_EQ(before.count(H->h[k]), 0u);
  }
}

// A 3 by 3 BLOCK matrix with leaf sizes 2, 1, 3, storing (0,0), (0,1), (0,2) and (2,2). Filling
// adds (1,0) and (2,0), so column 0 now holds rows 0, 1, 2. That gives nnz 6 and ptr {0, 3, 4, 6}.
TEST(ZvHsmx2, BlockSymmetricFillMirrorsDenseBlocks) {
  std::mt19937 rng(3);
  const int sizes[] = {2, 1, 3};
  hsmx* B = ruk_hsmx_new(3, 3, 4, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  const int ptr[] = {0, 1, 2, 4}, idx[] = {0, 0, 0, 2};
  std::copy(ptr, ptr + 4, B->ptr);
  std::copy(idx, idx + 4, B->idx);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Dims> ext;
  for (int s : sizes) ext.push_back(Dims{s, false, {}});
  for (int j = 0; j < 3; ++j)
    for (int k = ptr[j]; k < ptr[j + 1]; ++k) {
      B->dd[k] = ruk_dns_new(sizes[idx[k]], sizes[j], nullptr, 0);
      for (int q = 0; q < B->dd[k]->m * B->dd[k]->n; ++q) B->dd[k]->d[q] = u(rng);
    }
  HsmxPtr owner(B);
  const Dense D = to_dense(B, ext, ext);
  ASSERT_EQ(zv_bsmx_fill_symmetric(B), B);
  EXPECT_EQ(B->nnz, 6);
  EXPECT_EQ(std::vector<int>(B->ptr, B->ptr + 4), (std::vector<int>{0, 3, 4, 6}));
  EXPECT_EQ(std::vector<int>(B->idx, B->idx + 6), (std::vector<int>{0, 1, 2, 0, 0, 2}));
  Dense want = D;
  // Dense columns 2 to 5 belong to leaves 1 and 2. Mirroring their top two rows fills the two new
  // lower blocks of leaf column 0.
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 2; ++r)
      if (c >= 2) want.at(c, r) = D.at(r, c);
  EXPECT_TRUE(dense_equal(to_dense(B, ext, ext), want));
  {
    StdoutCapture out;
    // A non-square matrix is rejected by both fills, which return null and report the failed
    // square check.
    hsmx* R = ruk_hsmx_new(2, 3, 0, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
    EXPECT_EQ(zv_bsmx_fill_symmetric(R), nullptr);
    EXPECT_EQ(zv_hsmx_fill_symmetric(R), nullptr);
    ruk_hsmx_free(R);
    EXPECT_TRUE(reports_check(out.take(), "H->m == H->n", "zvHsmx2.cpp"));
  }
}

// After the pass, theta's and psi's derivative arrays hold both triangles,
// and an across-level matrix reaches the transposed element and block.
TEST(ZvHsmx2, AcrossCovariancesLinkTheirTransposedDerivativeBlocks) {
  // For theta and psi, the derivative hsmx and its companion share nnz and row indices. Every
  // stored (i, j) must also have (j, i) stored.
  for (const Case& c : kCases) {
    Built b(c.make());
    ASSERT_NE(b.model, nullptr) << c.name;
    zv_model* m = b.model.get();
    for (int slot = 0; slot < 2; ++slot) {
      const int t = zv_covariance_type_at(slot);
      const hsmx* D = m->H_[t];
      const hsmx* G = m->C_[slot];
      if (m->type_hsmx[t] == nullptr) continue;
      ASSERT_EQ(D->nnz, G->nnz);
      for (int j = 0; j < D->n; ++j)
        for (int k = D->ptr[j]; k < D->ptr[j + 1]; ++k) {
          EXPECT_GE(zv_hsmx_find_row(D, D->idx[k], j), 0) << c.name << " " << zv_type_name(t);
          EXPECT_EQ(G->idx[k], D->idx[k]);
        }
      for (int e = 0; e < m->edges->nnz; ++e) {
        const zv_matrix* X = m->edges->items[e]->matrices[t];
        if (X == nullptr) continue;
        // A within-level matrix has no transposed links.
        if (X->pnum == X->cnum) {
          EXPECT_EQ(X->Ht, nullptr);
          EXPECT_EQ(X->Dt, nullptr);
          continue;
        }
        ASSERT_NE(X->Ht, nullptr) << c.name << " " << X->name;
        // An across-level matrix links the element at (brow, bcol) and the companion block at the
        // same position. Its Ht must have the layout of H_ transposed: the same ptr, the same idx
        // and the same block sizes.
        const int lHt = zv_hsmx_find_row(D, X->brow, X->bcol);
        ASSERT_GE(lHt, 0);
        EXPECT_EQ(X->Ht, D->h[lHt]);
        EXPECT_EQ(X->Dt, G->dd[lHt]);
        EXPECT_EQ(X->Dt->m, X->D_->n);
        EXPECT_EQ(X->Dt->n, X->D_->m);
        HsmxPtr T(ruk_hsmx_transpose(X->H_));
        ASSERT_EQ(X->Ht->nnz, T->nnz);
        EXPECT_EQ(std::vector<int>(X->Ht->ptr, X->Ht->ptr + X->Ht->n + 1), std::vector<int>(T->ptr, T->ptr + T->n + 1));
        EXPECT_EQ(std::vector<int>(X->Ht->idx, X->Ht->idx + X->Ht->nnz), std::vector<int>(T->idx, T->idx + T->nnz));
        for (int q = 0; q < T->nnz; ++q) {
          EXPECT_EQ(X->Ht->dd[q]->m, T->dd[q]->m);
          EXPECT_EQ(X->Ht->dd[q]->n, T->dd[q]->n);
        }
      }
    }
  }
}

TEST(ZvHsmx2, OperandsOfEveryKindAndOfNoKind) {
  // In this model pupil 5 loses both y variables and class 2 loses its only y. The operands
  // therefore count 7 pupil rows, and 3 class rows for nu.
  Built b(three_level_y_nan());
  ASSERT_NE(b.model, nullptr);
  zv_model* m = b.model.get();
  zv_hsmx2_ops ops;
  // lambda across: pupils kept in Y (pupil 5 lost), classes kept in E
  ASSERT_EQ(zv_hsmx2_operands(m, zvxLAMBDA, 1, 0, &ops), &ops);
  EXPECT_EQ(ops.rows, m->levels->items[0]->miss[MISSY]);
  EXPECT_EQ(ops.cols, m->levels->items[1]->miss[MISSE]);
  EXPECT_EQ(ops.m, 7);
  EXPECT_EQ(ops.n, 4);
  EXPECT_EQ(ops.rownum, b.matrix(zvxY, "pupil", "pupil")->uidx);
  EXPECT_EQ(ops.colnum, b.matrix(zvxETA, "class", "class")->uidx);
  // Nu has no column kind, so its column keep data are null and its single column is counted as n
  // = 1.
  ASSERT_EQ(zv_hsmx2_operands(m, zvxNU, 1, 1, &ops), &ops);
  EXPECT_EQ(ops.m, 3);  // class 2 lost its only y
  EXPECT_EQ(ops.n, 1);
  EXPECT_EQ(ops.cols, nullptr);
  EXPECT_EQ(ops.colkept, nullptr);
  ASSERT_EQ(zv_hsmx2_operands(m, zvxGAMMA, 2, 1, &ops), &ops);
  EXPECT_EQ(ops.cols, m->levels->items[2]->miss[MISSX]);
  EXPECT_EQ(ops.colnum, b.matrix(zvxX, "school", "school")->uidx);
  {
    ConsoleCapture out;
    // Type 13 is not handled by the operand lookup, which prints a message and returns null.
    EXPECT_EQ(zv_hsmx2_operands(m, 13, 0, 0, &ops), nullptr);
    EXPECT_EQ(out.text(), "Not yet defined\n");
  }
}

TEST(ZvHsmx2, SameIndexPatternPutsOneBlockPerColumnUnit) {
  Built b(three_level_y_nan());
  ASSERT_NE(b.model, nullptr);
  zv_model* m = b.model.get();
  zv_hsmx2_ops ops;
  // pupils (rows, Y) against classes (columns, Y): class units 0, 1, 3 kept,
  // pupil units 0, 1, 3 kept at row positions 0, 1, 3
  ASSERT_EQ(zv_hsmx2_operands(m, zvxTHETA, 1, 0, &ops), &ops);
  zv_matrix* X = b.matrix(zvxTHETA, "class", "pupil");
  HsmxPtr Q(zv_hsmx2_between_pattern_same(X, zvxTHETA, &ops));
  ASSERT_NE(Q, nullptr);
  EXPECT_EQ(Q->m, 7);
  EXPECT_EQ(Q->n, 3);
  EXPECT_EQ(std::vector<int>(Q->ptr, Q->ptr + 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(std::vector<int>(Q->idx, Q->idx + 3), (std::vector<int>{0, 1, 3}));
  // The theta result points into shared blocks, while its Cholesky companion owns its blocks.
  EXPECT_TRUE(Q->matinfo & HSM_OWNERSHIP_OTHER);
  HsmxPtr R(zv_hsmx2_between_pattern_same(X, zvxCHOL_THETA, &ops));
  ASSERT_NE(R, nullptr);
  EXPECT_FALSE(R->matinfo & HSM_OWNERSHIP_OTHER);
}

TEST(ZvHsmx2, BlockFilterFillsChildAndParentCells) {
  Built b(three_level_spec());
  ASSERT_NE(b.model, nullptr);
  const zv_matrix* L = b.matrix(zvxLAMBDA, "class", "pupil");  // {pupil.ses, class.size}
  const LevelSpec& pupil = b.desc.levels[0];
  const LevelSpec& cls = b.desc.levels[1];
  // For pupil 5 in class 2 with no keep lists, the block has two rows: pupil 5's ses, then class
  // 2's first x. Keeping row 1 and column 0 leaves only the class cell.
  DnsPtr full(zv_hsmx2_block_filter(L, b.model->levels, 1, 0, 5, 2, nullptr, nullptr));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->m, 2);
  EXPECT_EQ(full->d[0], pupil.x[5]);
  EXPECT_EQ(full->d[1], cls.x[2]);
  int keep1 = 1, keep0 = 0;
  int_vec rows = {1, &keep1}, cols = {1, &keep0};
  DnsPtr part(zv_hsmx2_block_filter(L, b.model->levels, 1, 0, 5, 2, &rows, &cols));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->m, 1);
  EXPECT_EQ(part->d[0], cls.x[2]);
  {
    // a variable of a third level has no row here
    StdoutCapture out;
    // Level 2 is neither level of this class-pupil matrix, so the filter reports it and returns
    // null.
    EXPECT_EQ(zv_hsmx2_block_filter(L, b.model->levels, 2, 0, 5, 1, nullptr, nullptr), nullptr);
    EXPECT_TRUE(reports_check(out.take(), "snum == pnum || snum == cnum", "zvHsmx2.cpp"));
  }
}

namespace {

// A small model with missing values, built up to the numeric pass.
ModelSpec small_spec() {
  ModelSpec s;
  // Pupil y holds two variables of five units stored variable by variable. a is missing for pupil
  // 1 and b for pupil 3. Pupil 2's ses is NaN, so the ses links in kappa and lambda can cost it
  // its y. Class 1's only y is NaN.
  LevelSpec pupil{"pupil", {1, 2, 3, 4, 5}, {"class"}, {10, 10, 20, 20, 30}, {"a", "b"}, {}, {"ses"}, {}, {}};
  pupil.y = {1, NaN, 3, 4, 5, 6, 7, 8, NaN, 10};
  pupil.x = {0.5, -1, NaN, 2, 1};
  LevelSpec cls{"class", {10, 20, 30}, {}, {}, {"c"}, {1, NaN, 3}, {}, {}, {"g"}};
  s.levels = {pupil, cls};
  s.matrices = {
      {zvxTHETA, "pupil", "pupil", 2, 2, {2, 0.5, 0.5, 1.5}, {}},
      {zvxNU, "pupil", "pupil", 2, 1, {1, 2}, {}},
      {zvxKAPPA, "pupil", "pupil", 2, 1, {0.3, 0}, {"k", "pupil.ses"}},
      {zvxTHETA, "class", "class", 1, 1, {3}, {}},
      {zvxTHETA, "class", "pupil", 2, 1, {0.1, 0.2}, {}},
      {zvxLAMBDA, "class", "pupil", 2, 1, {1, 0}, {"l", "pupil.ses"}},
      {zvxLAMBDA, "class", "class", 1, 1, {1}, {}},
      {zvxPSI, "class", "class", 1, 1, {2}, {}},
  };
  return s;
}

zv_model* before_numeric_pass(const ModelSpec& desc) {
  // Runs each build step in order and stops at the first one that returns null. The numeric pass
  // itself is left for the caller to run.
  zv_model* model = build_model(with_companions(desc));
  if (model == nullptr) return nullptr;
  const bool ok = zv_level_bits_build(model) != nullptr && zv_model_type_hsmx_new(model) != nullptr &&
                  zv_model_build_types(model, 0) != nullptr && zv_cov_chol_build(model) != nullptr &&
                  zv_model_missing_build(model) != nullptr;
  if (ok) return model;
  zv_model_free(model);
  return nullptr;
}

// Every model matrix points at none or at an element of its type's matrix.
bool unit_blocks_consistent(const zv_model* m) {
  const zv_edges* E = m->edges;
  for (int e = 0; e < E->nnz; ++e)
    for (int t = 0; t < ZV_NTYPES; ++t) {
      const zv_matrix* X = E->items[e]->matrices[t];
      if (X == nullptr || X->unit_blocks == nullptr) continue;
      const hsmx* H = m->type_hsmx[t];
      bool found = false;
      for (int k = 0; H != nullptr && k < H->nnz; ++k) found = found || H->h[k] == X->unit_blocks;
      if (!found) return false;
    }
  return true;
}

// Every allocation of an evaluation of the built model m fails it in turn, with
// code 1: the value scatter allocates nothing (its keep lists are read in
// place). A broken keep list fails the scatter, and the evaluation with code
// 2 (a stale filtered copy must not be evaluated); the model then evaluates
// again.
void expect_failed_evaluations(zv_model* m) {
  StdoutCapture out;
  const int in_scatter =
      for_each_allocation_failure([&] { return zv_model_scatter_values(m); }, [](int r) { EXPECT_EQ(r, 1); });
  EXPECT_EQ(in_scatter, 0);
  const int all = for_each_allocation_failure([&] { return zv_model_evaluate(m); }, [&](int r) { EXPECT_EQ(r, 1); });
  EXPECT_GT(all, 0);
  EXPECT_EQ(zv_model_evaluate(m), 0);

  // Edges are scanned in row order for the first theta matrix with a non-empty keep list at a
  // pattern other than 0. Pattern 0 is the complete pattern.
  const zv_edges* E = m->edges;
  int_vec* broken = nullptr;
  for (int p = 0; p < E->m && broken == nullptr; ++p)
    for (int e = E->rowptr[p]; e < E->rowptr[p + 1] && broken == nullptr; ++e) {
      zv_edge* ed = E->items[e];
      const zv_matrix* X = ed != nullptr ? ed->matrices[zvxTHETA] : nullptr;
      if (X == nullptr) continue;
      int* uidx = nullptr;
      int_vec** rows = nullptr;
      int_vec** cols = nullptr;
      zv_matrix_pattern_index_sets(m, ed, p, E->colind[e], zvxTHETA, &uidx, &rows, &cols);
      for (int k = 1; rows != nullptr && k < X->blocks->size && broken == nullptr; ++k)
        if (X->blocks->elem[k] != nullptr && rows[k] != nullptr && rows[k]->len > 0) broken = rows[k];
    }
  ASSERT_NE(broken, nullptr);
  const int kept = broken->v[0];
  // 1 << 20 lies outside every block here, so the scatter fails and the evaluation returns 2.
  // Restoring the index lets the model evaluate again.
  broken->v[0] = 1 << 20;
  EXPECT_EQ(zv_model_evaluate(m), 2);
  broken->v[0] = kept;
  EXPECT_EQ(zv_model_evaluate(m), 0);
}

}  // namespace

// The small model goes through the full build and is checked type by type against the
// presence-filtered reference.
TEST(ZvHsmx2, FullBuildOfTheSmallModel) {
  Built b(small_spec());
  ASSERT_NE(b.model, nullptr);
  const Presence P = presence(b.desc);
  for (int t : {zvxY, zvxTHETA, zvxLAMBDA, zvxKAPPA, zvxNU, zvxPSI}) {
    const RefKind rk = ref_row_kind(t), ck = ref_col_kind(t);
    const Dense want = select(reference_dense(b.desc, t), P.kind[rk], ck == REF_NONE ? nullptr : &P.kind[ck]);
    const Dense got = to_dense(b.model->type_hsmx[t], kept_extents(b.desc, rk, P), kept_extents(b.desc, ck, P));
    EXPECT_TRUE(near(got, want, 1e-14)) << zv_type_name(t);
  }
}

TEST(ZvHsmx2, AllocationFailuresInTheNumericPassLeaveAModelThatFrees) {
  const ModelSpec desc = small_spec();
  int failures = 0;
  // On try k the k-th allocation of the numeric pass fails. Once a try runs with no failure
  // firing, the pass has completed. That model must then evaluate and survive the evaluation
  // failure checks, and the loop ends.
  for (int k = 1; k < 100000; ++k) {
    zv_model* m = nullptr;
    {
      ConsoleCapture quiet;
      m = before_numeric_pass(desc);
    }
    ASSERT_NE(m, nullptr);
    bool fired = false;
    bool ok = false;
    {
      ConsoleCapture quiet;
      StdoutCapture out;
      FailAllocation f(k);
      ok = zv_model_build_types(m, 1) != nullptr;
      fired = f.fired();
    }
    if (!fired) {
      ConsoleCapture quiet;
      ok = ok && zv_model_evaluate(m) == 0;
      if (ok) expect_failed_evaluations(m);
    }
    // Even after a failed pass, every unit block must still be listed in its type's matrix, so
    // that freeing the model releases each block exactly once.
    EXPECT_TRUE(unit_blocks_consistent(m)) << k;
    zv_model_free(m);
    if (!fired) {
      EXPECT_TRUE(ok);
      break;
    }
    EXPECT_FALSE(ok) << k;
    ++failures;
  }
  // More than 50 allocation points must have been hit before the pass completed.
  EXPECT_GT(failures, 50);
}

// New current values reach every shared value block and every unit copy
// through the value scatter; the definition-variable cells keep the data.
TEST(ZvHsmx2, NewValuesReachEveryUnitBlockThroughTheScatter) {
  for (const Case& c : kCases) {
    Built b(c.make());
    ASSERT_NE(b.model, nullptr) << c.name;
    ModelSpec moved = b.desc;
    for (MatrixSpec& S : moved.matrices) {
      // Only mean and regression values move. A label containing a dot marks a definition-variable
      // cell, which keeps its data.
      if (!zv_type_is_mean(S.type) && !zv_type_is_regression(S.type)) continue;
      dns* V = b.matrix(S.type, S.parent, S.child)->blocks->elem[0];
      for (int k = 0; k < S.m * S.n; ++k) {
        if (!S.labels.empty() && S.labels[k].find('.') != std::string::npos) continue;
        // Both the description and block 0 receive the same shift, 0.25 * (k + 1): cell 0 gains
        // 0.25 and cell 1 gains 0.5.
        S.values[k] += 0.25 * (k + 1);
        V->d[k] = S.values[k];
      }
    }
    // After the scatter every shared block and every unit copy must match the reference built from
    // the moved description.
    zv_model_scatter_values(b.model.get());
    const Presence P = presence(moved);
    for (int t : {zvxNU, zvxALPHA, zvxLAMBDA, zvxBETA, zvxKAPPA, zvxGAMMA}) {
      const hsmx* H = b.model->type_hsmx[t];
      if (H == nullptr) continue;
      const RefKind rk = ref_row_kind(t), ck = ref_col_kind(t);
      const Dense want = select(reference_dense(moved, t), P.kind[rk], ck == REF_NONE ? nullptr : &P.kind[ck]);
      EXPECT_TRUE(dense_equal(to_dense(H, kept_extents(moved, rk, P), kept_extents(moved, ck, P)), want))
          << c.name << " " << zv_type_name(t);
    }
  }
}

TEST(ZvHsmx2, EvaluateFailsWhenACovarianceHasNoFactorOrNoStore) {
  Built b(three_level_y_nan());
  ASSERT_NE(b.model, nullptr);
  zv_model* m = b.model.get();
  dns* L = b.matrix(zvxCHOL_PSI, "class", "class")->blocks->elem[0];
  const double kept = L->d[0];
  // A zero first cell in the class-level psi factor makes psi 0 there. Evaluation fails with code
  // 1 and succeeds again once the value is restored.
  L->d[0] = 0.0;  // psi = 0: no unit factor
  {
    ConsoleCapture quiet;
    StdoutCapture out;
    EXPECT_EQ(zv_model_evaluate(m), 1);
  }
  L->d[0] = kept;
  EXPECT_EQ(zv_model_evaluate(m), 0);
  hsmx** stores = m->store;
  // A null store array also makes evaluation fail with code 1. The pointer is put back afterwards
  // so the model can be freed.
  m->store = nullptr;
  {
    StdoutCapture out;
    EXPECT_EQ(zv_model_evaluate(m), 1);
  }
  m->store = stores;
}

}  // namespace zt
