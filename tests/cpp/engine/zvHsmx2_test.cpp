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

}  // namespace zt
