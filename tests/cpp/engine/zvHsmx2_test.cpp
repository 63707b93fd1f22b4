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

const double NaN = std::nan("");

// Present variables of every kind, stacked as the reference stacks them:
// levels in order, units in order, variables ascending.
struct Presence {
  std::vector<bool> kind[3];  // REF_Y, REF_ETA, REF_X
};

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
  if (!nanrow.empty() && nanrow[i]) return true;
  for (int j = 0; j < links.n; ++j)
    if (links.at(i, j) != 0 && lost_cols[j]) return true;
  return false;
}

Presence presence(const ModelSpec& desc) {
  ModelSpec ones = desc;
  for (MatrixSpec& M : ones.matrices) {
    M.values.assign(M.values.size(), 1.0);
    M.labels.clear();
  }
  Presence P;
  const Dense y = reference_dense(desc, zvxY), x = reference_dense(desc, zvxX);
  const int neta = reference_dense(desc, zvxETA).m;
  std::vector<bool> ylost(static_cast<std::size_t>(y.m)), xlost(static_cast<std::size_t>(x.m)),
      elost(static_cast<std::size_t>(neta), false);
  for (int i = 0; i < x.m; ++i) xlost[i] = std::isnan(x.at(i, 0));
  const Dense Lg = reference_dense(ones, zvxGAMMA), Lb = reference_dense(ones, zvxBETA);
  const std::vector<bool> ng = nan_rows(reference_dense(desc, zvxGAMMA)), nb = nan_rows(reference_dense(desc, zvxBETA));
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < neta; ++i) {
      if (elost[i]) continue;
      if (lost_by(Lg, ng, xlost, i) || lost_by(Lb, nb, elost, i)) elost[i] = changed = true;
    }
  }
  const Dense Lk = reference_dense(ones, zvxKAPPA), Ll = reference_dense(ones, zvxLAMBDA);
  const std::vector<bool> nk = nan_rows(reference_dense(desc, zvxKAPPA)), nl = nan_rows(reference_dense(desc, zvxLAMBDA));
  for (int i = 0; i < y.m; ++i)
    ylost[i] = std::isnan(y.at(i, 0)) || lost_by(Lk, nk, xlost, i) || lost_by(Ll, nl, elost, i);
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
      for (int v = 0; v < count; ++v) present += P.kind[kind][static_cast<std::size_t>(at++)] ? 1 : 0;
      if (present > 0) d.sub.push_back(Dims{present, false, {}});
    }
    out.push_back(d);
  }
  return out;
}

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

ModelSpec edited(ModelSpec desc, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    LevelSpec& L = desc.levels[static_cast<std::size_t>(desc.level(c.level))];
    (c.y ? L.y : L.x)[static_cast<std::size_t>(c.unit + c.var * L.nobs())] = c.value;
  }
  return desc;
}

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
  return edited(three_level_spec(), {{"class", true, 0, 0, NaN},
                                     {"class", true, 1, 0, NaN},
                                     {"class", true, 2, 0, NaN},
                                     {"class", true, 3, 0, NaN}});
}

ModelSpec crossed_nan() {
  return edited(crossed_spec(), {{"student", true, 3, 0, NaN}, {"student", false, 5, 0, NaN}});
}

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

struct Built {
  ModelSpec desc;
  FullModel model;
  explicit Built(const ModelSpec& s) : desc(with_companions(s)) {
    ConsoleCapture quiet;
    model.reset(build_full_model(s));
  }
  zv_matrix* matrix(int type, const std::string& p, const std::string& c) const {
    return zv_edge_find(model.get(), desc.level(p), desc.level(c))->matrices[type];
  }
};

}  // namespace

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
  Built b(edited(three_level_spec(), {{"pupil", true, 1, 0, NaN},
                                      {"pupil", true, 3, 0, NaN},
                                      {"pupil", true, 4, 1, NaN},
                                      {"pupil", true, 6, 0, NaN}}));
  ASSERT_NE(b.model, nullptr);
  // pupil patterns: 0 1 0 1 2 0 1 0 (a missing: 1; b missing: 2)
  const int number[] = {0, 1, 0, 1, 2, 0, 1, 0};
  const zv_matrix* V = b.matrix(zvxY, "pupil", "pupil");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(V->uidx[i], number[i]) << i;
  for (int type : {zvxTHETA, zvxNU}) {
    const zv_matrix* X = b.matrix(type, "pupil", "pupil");
    const hsmx* Q = X->unit_blocks;
    ASSERT_EQ(Q->nnz, 8);
    EXPECT_TRUE(Q->matinfo & HSM_OWNERSHIP_OTHER);
    ASSERT_EQ(X->blocks->size, 3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Q->dd[i], X->blocks->elem[number[i]]) << zv_type_name(type) << " " << i;
    EXPECT_EQ(X->blocks->elem[1]->m, 1);
    EXPECT_EQ(X->blocks->elem[1]->d[0], X->blocks->elem[0]->d[type == zvxTHETA ? 3 : 1]);  // b's variance or mean
    EXPECT_EQ(X->blocks->elem[2]->d[0], X->blocks->elem[0]->d[0]);
  }
  // the Cholesky companion: per-unit copies of its value blocks
  const zv_matrix* C = b.matrix(zvxCHOL_THETA, "pupil", "pupil");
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
  std::vector<Dims> out;
  for (const LevelSpec& L : desc.levels)
    if (ref_count(L, kind) > 0) out.push_back(Dims{ref_count(L, kind), false, {}});
  return out;
}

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
  Dense S = U;
  for (int j = 0; j < S.n; ++j)
    for (int i = j + 1; i < S.m; ++i) S.at(i, j) = S.at(j, i);
  return S;
}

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

std::vector<int> offsets_of(const std::vector<Dims>& ext) {
  std::vector<int> off(1, 0);
  for (const Dims& d : ext) off.push_back(off.back() + d.size);
  return off;
}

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
      const Dense Ld = to_dense(m->store[slot + 2], ext, ext);
      const Dense Sigma = product_tn(Ld, Ld);
      for (const MatrixSpec& S : b.desc.matrices) {
        if (S.type != t) continue;
        const int p = b.desc.level(S.parent), cl = b.desc.level(S.child);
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
        for (int i = 0; i < Q->nnz; ++i) {
          const int s = uidx[i];
          const Dense want = sub_block(Sigma, range(off[rp], S.m, rows[s]), range(off[cp], S.n, cols[s]));
          EXPECT_TRUE(near(of_dns(Q->dd[i]), want, 1e-12)) << c.name << " " << X->name << " unit " << i;
        }
      }
      // the unit-level companion factors the unit-level covariance
      const Presence P = presence(b.desc);
      const std::vector<Dims> units = kept_extents(b.desc, kind, P);
      const Dense Sd = mirror_upper(to_dense(m->type_hsmx[t], units, units));
      const Dense Ud = to_dense(m->type_hsmx[zv_cholesky_type_at(slot)], units, units);
      EXPECT_TRUE(near(product_tn(Ud, Ud), Sd, 1e-12)) << c.name << " " << zv_type_name(t);
    }
  }
}

}  // namespace zt
