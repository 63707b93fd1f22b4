// The described test models: engine build by direct calls, and the dense
// model-wide matrices assembled from the description alone.
#include "zv_reference.h"

#include <algorithm>
#include <cmath>

#include "support/hsmx_linalg_support.h"
#include "support/zv_fixtures.h"
#include "zvEdge.h"
#include "zvHsmx.h"
#include "zvMatrix.h"
#include "zvModel.h"
#include "zvNode.h"

namespace zt {

// Linear search by name. The first match wins, and a name not found gives -1.
int ModelSpec::level(const std::string& name) const {
  for (std::size_t L = 0; L < levels.size(); ++L)
    if (levels[L].name == name) return static_cast<int>(L);
  return -1;
}

static bool has_parent(const LevelSpec& C, const std::string& parent) {
  return std::find(C.parents.begin(), C.parents.end(), parent) != C.parents.end();
}

// For each level P in list order, this takes P's across matrices to every level that lists P as a
// parent, children in list order, then P's within matrix. An across matrix whose child does not
// list its parent is never taken. Several specs for one edge and type are all taken, in spec
// order.
std::vector<const MatrixSpec*> ModelSpec::in_edge_order(int type) const {
  std::vector<const MatrixSpec*> out;
  auto take = [&](const std::string& p, const std::string& c) {
    for (const MatrixSpec& M : matrices)
      if (M.type == type && M.parent == p && M.child == c) out.push_back(&M);
  };
  for (const LevelSpec& P : levels) {
    for (const LevelSpec& C : levels)
      if (has_parent(C, P.name)) take(P.name, C.name);
    take(P.name, P.name);
  }
  return out;
}

// The row space of observed-side types is y, zvxX's is x, and every other type (psi, beta, gamma,
// alpha, eta, the Cholesky of psi) uses the latent variables.
RefKind ref_row_kind(int type) {
  switch (type) {
    case zvxY:
    case zvxNU:
    case zvxTHETA:
    case zvxCHOL_THETA:
    case zvxLAMBDA:
    case zvxKAPPA:
      return REF_Y;
    case zvxX:
      return REF_X;
    default:
      return REF_ETA;
  }
}

// Types that reach the default (data vectors, nu, alpha) have a single column.
RefKind ref_col_kind(int type) {
  switch (type) {
    case zvxTHETA:
    case zvxCHOL_THETA:
      return REF_Y;
    case zvxPSI:
    case zvxCHOL_PSI:
    case zvxBETA:
    case zvxLAMBDA:
      return REF_ETA;
    case zvxKAPPA:
    case zvxGAMMA:
      return REF_X;
    default:
      return REF_NONE;
  }
}

// REF_NONE counts one, the width of a one-column type.
int ref_count(const LevelSpec& L, RefKind kind) {
  switch (kind) {
    case REF_Y:
      return static_cast<int>(L.ynames.size());
    case REF_ETA:
      return static_cast<int>(L.etanames.size());
    case REF_X:
      return static_cast<int>(L.xnames.size());
    default:
      return 1;
  }
}

// The pointers point into v's strings, so they are valid only while v lives unchanged.
static std::vector<const char*> c_strings(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (const std::string& s : v) out.push_back(s.c_str());
  return out;
}

static bool add_matrix(zv_model* model, const ModelSpec& desc, const MatrixSpec& S) {
  const int p = desc.level(S.parent), c = desc.level(S.child);
  zv_edge* ed = zv_edge_find(model, p, c);
  // The model's edge set must already hold the parent-child pair; build_model calls zv_edges_build
  // first.
  if (ed == nullptr) return false;
  // free cells, except that a definition variable is fixed
  std::vector<int> pattern(static_cast<std::size_t>(S.m * S.n), 1);
  for (std::size_t k = 0; k < S.labels.size(); ++k)
    if (S.labels[k].find('.') != std::string::npos || S.labels[k].rfind("fixed", 0) == 0) pattern[k] = 0;
  const std::vector<const char*> labels = c_strings(S.labels);
  // Gives names such as <type name>_school_student.
  const std::string name = std::string(zv_type_name(S.type)) + "_" + S.parent + "_" + S.child;
  zv_matrix* M = zv_matrix_new(S.type, S.m, S.n, pattern.data(), S.values.data(),
                               labels.empty() ? nullptr : labels.data(), name.c_str(), p != c);
  if (M == nullptr) return false;
  M->pnum = p;
  M->cnum = c;
  // Marks the within beta's single block as upper triangular and clears its diagonal and banded
  // flags.
  if (p == c && S.type == zvxBETA) {  // as adding a within beta does
    M->blocks->elem[0]->matinfo |= HSM_TRIANGULAR | UPPER;
    M->blocks->elem[0]->matinfo &= ~(HSM_DIAGONAL | HSM_BANDED);
  }
  int code = 0;
  // A positive code from resolving the definition variables counts as failure, and the new matrix
  // is freed before returning.
  M->defvars = zv_matrix_definition_variables(model, M, &code);
  if (code > 0) {
    zv_matrix_free(M);
    return false;
  }
  // Any matrix already on the edge for this type is freed and replaced, so a later spec for the
  // same edge and type wins.
  zv_matrix_free(ed->matrices[S.type]);
  ed->matrices[S.type] = M;
  return true;
}

// Levels are added in spec order, then the edges are built, then the matrices are added. Once a
// step fails, the && chain skips every later call.
zv_model* build_model(const ModelSpec& desc) {
  std::vector<std::string> names;
  for (const LevelSpec& L : desc.levels) names.push_back(L.name);
  const std::vector<const char*> cnames = c_strings(names);
  zv_model* model = zv_model_new(static_cast<int>(names.size()), cnames.data());
  if (model == nullptr) return nullptr;
  bool ok = true;
  for (const LevelSpec& L : desc.levels) {
    const std::vector<const char*> pn = c_strings(L.parents), yn = c_strings(L.ynames), xn = c_strings(L.xnames),
                                   en = c_strings(L.etanames);
    ok = ok && zv_submodel_add(model, L.name.c_str(), L.nobs(), L.ids.data(), static_cast<int>(pn.size()), pn.data(),
                               L.pids.data(), 0, nullptr, static_cast<int>(yn.size()), yn.data(), L.y.data(),
                               static_cast<int>(xn.size()), xn.data(), L.x.data(), static_cast<int>(en.size()),
                               en.data()) != nullptr;
  }
  ok = ok && zv_edges_build(model) == model;
  for (const MatrixSpec& S : desc.matrices) ok = ok && add_matrix(model, desc, S);
  if (!ok) {
    zv_model_free(model);
    return nullptr;
  }
  return model;
}

// The three steps run in this order. On failure the model is not freed; the caller keeps it.
zv_model* build_layout(zv_model* model) {
  if (zv_level_bits_build(model) == nullptr || zv_model_type_hsmx_new(model) == nullptr) return nullptr;
  return zv_model_build_types(model, 0);
}

// One nested entry per level that has variables of the kind, each holding one sub-entry per unit
// with the kind's count. In two_level_spec, REF_Y gives only the student level, with 12 units of
// 1, because the school level has no y.
static std::vector<Dims> kind_extents(const ModelSpec& desc, RefKind kind) {
  std::vector<Dims> out;
  for (const LevelSpec& L : desc.levels) {
    const int count = ref_count(L, kind);
    if (count == 0) continue;
    Dims d;
    d.nested = true;
    d.sub.assign(static_cast<std::size_t>(L.nobs()), Dims{count, false, {}});
    out.push_back(d);
  }
  return out;
}

// A one-column type gets a single nested entry with one unit of width 1.
void type_extents(const ModelSpec& desc, int type, std::vector<Dims>* rows, std::vector<Dims>* cols) {
  *rows = kind_extents(desc, ref_row_kind(type));
  const RefKind ck = ref_col_kind(type);
  if (ck != REF_NONE) {
    *cols = kind_extents(desc, ck);
    return;
  }
  Dims one;
  one.nested = true;
  one.sub = {Dims{1, false, {}}};
  *cols = {one};
}

// Scalar offset of every level's first unit in the kind's stacking; -1 when
// the level has no variable of the kind.
static std::vector<int> offsets(const ModelSpec& desc, RefKind kind) {
  // For example, in three_level_spec REF_Y gives pupil 0 (8 units x 2 = 16), class 16, and school
  // -1, with the running offset staying at 20.
  std::vector<int> off;
  int at = 0;
  for (const LevelSpec& L : desc.levels) {
    const int count = ref_count(L, kind);
    off.push_back(count > 0 ? at : -1);
    at += L.nobs() * count;
  }
  return off;
}

// Cell k of the matrix for child unit i and parent unit j (i == j within).
static double cell_value(const ModelSpec& desc, const MatrixSpec& S, int k, int i, int j) {
  // Cells with no label, or a label without a dot, return their stored value. Otherwise
  // "level.variable" reads that level's x data (y data only for type zvxY), using unit i when the
  // level is the child and unit j otherwise. For example, "class.size" in class-to-pupil lambda
  // reads the size of the pupil's class j.
  if (S.labels.empty()) return S.values[k];
  const std::string& label = S.labels[k];
  const std::size_t dot = label.find('.');
  if (dot == std::string::npos) return S.values[k];
  const std::string lname = label.substr(0, dot), vname = label.substr(dot + 1);
  const LevelSpec& L = desc.levels[desc.level(lname)];
  const std::vector<std::string>& names = S.type == zvxY ? L.ynames : L.xnames;
  const std::vector<double>& data = S.type == zvxY ? L.y : L.x;
  const int col = static_cast<int>(std::find(names.begin(), names.end(), vname) - names.begin());
  const int row = lname == S.child ? i : j;
  return data[row + col * L.nobs()];
}

static void put_block(Dense& D, const ModelSpec& desc, const MatrixSpec& S, int r0, int c0, int i, int j) {
  // Cell (a, b) of the column-major spec lands at (r0 + a, c0 + b).
  for (int b = 0; b < S.n; ++b)
    for (int a = 0; a < S.m; ++a) D.at(r0 + a, c0 + b) = cell_value(desc, S, a + b * S.m, i, j);
}

Dense reference_dense(const ModelSpec& desc, int type) {
  std::vector<Dims> rows, cols;
  type_extents(desc, type, &rows, &cols);
  Dense D(total(rows), total(cols));
  const RefKind rk = ref_row_kind(type), ck = ref_col_kind(type);
  const std::vector<int> roff = offsets(desc, rk);
  // One-column types have column offset 0 at every level.
  const std::vector<int> coff = ck == REF_NONE ? std::vector<int>(desc.levels.size(), 0) : offsets(desc, ck);
  // Data vectors are stacked unit by unit, with a unit's variables consecutive, whereas the level
  // data is column-major. Latent entries are zero, and NaN data is kept.
  if (type == zvxY || type == zvxETA || type == zvxX) {
    for (std::size_t L = 0; L < desc.levels.size(); ++L) {
      const LevelSpec& lev = desc.levels[L];
      const int count = ref_count(lev, rk);
      for (int i = 0; i < lev.nobs(); ++i)
        for (int v = 0; v < count; ++v)
          D.at(roff[L] + i * count + v, 0) =
              type == zvxETA ? 0.0 : (type == zvxY ? lev.y : lev.x)[i + v * lev.nobs()];
    }
    return D;
  }
  const bool one_column = ck == REF_NONE;
  for (const MatrixSpec& S : desc.matrices) {
    if (S.type != type) continue;
    const int p = desc.level(S.parent), c = desc.level(S.child);
    const LevelSpec& C = desc.levels[c];
    // A within matrix repeats its block on the diagonal, once per unit u.
    if (p == c) {
      for (int u = 0; u < C.nobs(); ++u)
        put_block(D, desc, S, roff[c] + u * S.m, one_column ? 0 : coff[c] + u * S.n, u, u);
      continue;
    }
    const LevelSpec& P = desc.levels[p];
    // The position of the parent in the child's parent list selects which column of pids to read.
    const int pos = static_cast<int>(std::find(C.parents.begin(), C.parents.end(), S.parent) - C.parents.begin());
    for (int i = 0; i < C.nobs(); ++i) {
      const int pid = C.pids[i + pos * C.nobs()];
      // A child unit with no parent unit leaves its row block zero.
      if (pid == -1) continue;
      const int j = static_cast<int>(std::find(P.ids.begin(), P.ids.end(), pid) - P.ids.begin());
      // Rows follow the child unit and columns follow the parent unit. For example, the
      // school-to-student lambda fills student y rows and school latent columns.
      put_block(D, desc, S, roff[c] + i * S.m, coff[p] + j * S.n, i, j);
    }
  }
  return D;
}

namespace {

// A link of the missing-data rules: every non-zero cell (free, fixed or a
// definition variable), NaN included.
bool link(double v) { return v != 0.0; }

// Rows r and columns c of A.
Dense select(const Dense& A, const std::vector<int>& r, const std::vector<int>& c) {
  // S(i, j) = A(r[i], c[j]), so the result is r.size() x c.size().
  Dense S(static_cast<int>(r.size()), static_cast<int>(c.size()));
  for (int j = 0; j < S.n; ++j)
    for (int i = 0; i < S.m; ++i) S.at(i, j) = A.at(r[i], c[j]);
  return S;
}

// Covariances hold the stored triangle of their across-level blocks only.
Dense symmetric_fill(const Dense& A) {
  // Each zero cell takes its mirror value, so a stored triangle of an across block becomes
  // symmetric and non-zero cells are kept.
  Dense S = A;
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < A.m; ++i)
      if (S.at(i, j) == 0.0) S.at(i, j) = A.at(j, i);
  return S;
}

// Elementwise A + s * B; B needs A's shape.
Dense sum(const Dense& A, const Dense& B, double s) {
  Dense C = A;
  for (std::size_t k = 0; k < C.v.size(); ++k) C.v[k] += s * B.v[k];
  return C;
}

}  // namespace

ReferenceFit reference_m2ll(const ModelSpec& desc) {
  const Dense y = reference_dense(desc, zvxY), x = reference_dense(desc, zvxX);
  const Dense Theta = symmetric_fill(reference_dense(desc, zvxTHETA)),
              Psi = symmetric_fill(reference_dense(desc, zvxPSI));
  const Dense Lambda = reference_dense(desc, zvxLAMBDA), B = reference_dense(desc, zvxBETA),
              K = reference_dense(desc, zvxKAPPA), G = reference_dense(desc, zvxGAMMA),
              nu = reference_dense(desc, zvxNU), alpha = reference_dense(desc, zvxALPHA);
  // ne is the total latent count over all levels, taken from Psi's rows.
  const int ny = y.m, ne = Psi.m, nx = x.m;
  std::vector<bool> xmiss(nx), emiss(ne, false);
  for (int j = 0; j < nx; ++j) xmiss[j] = std::isnan(x.at(j, 0));
  // A latent becomes missing through a NaN gamma or beta cell, or a non-zero link to a missing x
  // or a missing latent. Passes repeat until one changes nothing, because beta chains can carry
  // missingness through several latents; flags only turn on, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < ne; ++i) {
      bool m = emiss[i];
      for (int j = 0; j < nx && !m; ++j) m = std::isnan(G.at(i, j)) || (link(G.at(i, j)) && xmiss[j]);
      for (int j = 0; j < ne && !m; ++j) m = std::isnan(B.at(i, j)) || (link(B.at(i, j)) && emiss[j]);
      changed = changed || m != emiss[i];
      emiss[i] = m;
    }
  }
  std::vector<int> ry, re, rx, zero{0};
  // A y value is kept when it is not NaN and its kappa and lambda row has no NaN cell and no
  // non-zero link to anything missing.
  for (int i = 0; i < ny; ++i) {
    bool ok = !std::isnan(y.at(i, 0));
    for (int j = 0; j < nx && ok; ++j) ok = !std::isnan(K.at(i, j)) && !(link(K.at(i, j)) && xmiss[j]);
    for (int j = 0; j < ne && ok; ++j) ok = !std::isnan(Lambda.at(i, j)) && !(link(Lambda.at(i, j)) && emiss[j]);
    if (ok) ry.push_back(i);
  }
  for (int i = 0; i < ne; ++i)
    if (!emiss[i]) re.push_back(i);
  for (int j = 0; j < nx; ++j)
    if (!xmiss[j]) rx.push_back(j);

  // With eta = W^-1 (alpha + G x + zeta) and W = I - B over the present latents, the mean is nu +
  // K x + L W^-1 h and Sigma = L W^-1 Psi W^-T L' + Theta.
  const Dense L = select(Lambda, ry, re), W = sum(dense_identity(static_cast<int>(re.size())), select(B, re, re), -1),
              xs = select(x, rx, zero);
  const Dense Wi = dense_inverse(W);
  const Dense h = sum(select(alpha, re, zero), dense_product(select(G, re, rx), xs), 1);
  const Dense LWi = dense_product(L, Wi);
  const Dense mean = sum(sum(select(nu, ry, zero), dense_product(select(K, ry, rx), xs), 1), dense_product(LWi, h), 1);
  const Dense Sigma = sum(dense_product(dense_product(LWi, select(Psi, re, re)), dense_transpose(LWi)),
                          select(Theta, ry, ry), 1);
  const Dense r = sum(select(y, ry, zero), mean, -1);

  // ln|Sigma| and r' Sigma^-1 r through Sigma = U'U
  const Dense U = dense_chol_upper(Sigma);
  ReferenceFit fit;
  fit.N = static_cast<int>(ry.size());
  // A factor whose size differs from Sigma's is taken as a failed factorization and gives NaN.
  if (U.m != Sigma.m) {
    fit.m2ll = NAN;
    return fit;
  }
  std::vector<double> z(static_cast<std::size_t>(fit.N));
  double logdet = 0, quad = 0;
  // Forward substitution solves U' z = r, so z'z = r' Sigma^-1 r and ln|Sigma| = 2 * sum ln
  // U(i,i).
  for (int i = 0; i < fit.N; ++i) {
    double s = r.at(i, 0);
    for (int k = 0; k < i; ++k) s -= U.at(k, i) * z[k];
    z[i] = s / U.at(i, i);
    quad += z[i] * z[i];
    logdet += 2 * std::log(U.at(i, i));
  }
  // -2 ln L = N ln(2 pi) + ln|Sigma| + r' Sigma^-1 r, where the constant is ln(2 pi).
  fit.m2ll = fit.N * 1.8378770664093456 + logdet + quad;
  return fit;
}

// The students' ses values, the x column of the student level.
static const double kSes[kStudents] = {0.5, -1.25, 2, 0.75, -0.5, 1.5, -2, 0.25, 1, -0.75, 3, -1.5};

ModelSpec two_level_spec() {
  ModelSpec s;
  // The aggregate order is name, ids, parents, pids, ynames, y, xnames, x, etanames.
  LevelSpec student{"student", {}, {"school"}, {}, {"math"}, {}, {"ses"}, {}, {}};
  student.ids.assign(kStudentIds, kStudentIds + kStudents);
  student.pids.assign(kSchoolOfStudent, kSchoolOfStudent + kStudents);
  student.y.assign(kMath, kMath + kStudents);
  student.x.assign(kSes, kSes + kStudents);
  LevelSpec school{"school", {}, {}, {}, {}, {}, {}, {}, {"u0", "u1"}};
  school.ids.assign(kSchoolIds, kSchoolIds + 4);
  s.levels = {student, school};
  // Beta cell 2 is row 0, column 1: u0 regressed on u1 at 0.3. This is strictly upper triangular,
  // so reference_m2ll matches the engine here.
  s.matrices = {
      {zvxTHETA, "student", "student", 1, 1, {30}, {}},
      {zvxNU, "student", "student", 1, 1, {50}, {}},
      {zvxKAPPA, "student", "student", 1, 1, {2}, {}},
      // random slope: the loading of u1 is the student's own ses
      {zvxLAMBDA, "school", "student", 1, 2, {1, 0}, {"one", "student.ses"}},
      {zvxPSI, "school", "school", 2, 2, {4, 0.5, 0.5, 1}, {}},
      {zvxBETA, "school", "school", 2, 2, {0, 0, 0.3, 0}, {}},
  };
  return s;
}

ModelSpec crossed_spec() {
  ModelSpec s;
  LevelSpec student{"student", {}, {"school", "neighbourhood"}, {}, {"math"}, {}, {"ses"}, {}, {}};
  student.ids.assign(kStudentIds, kStudentIds + kStudents);
  student.pids.assign(kSchoolOfStudent, kSchoolOfStudent + kStudents);
  // School ids fill the first 12 parent ids and neighbourhood ids the next 12.
  student.pids.insert(student.pids.end(), kNeighbourhoodOfStudent, kNeighbourhoodOfStudent + kStudents);
  student.y.assign(kMath, kMath + kStudents);
  student.x.assign(kSes, kSes + kStudents);
  LevelSpec school{"school", {}, {}, {}, {}, {}, {}, {}, {"u"}};
  school.ids.assign(kSchoolIds, kSchoolIds + 4);
  LevelSpec hood{"neighbourhood", {}, {}, {}, {}, {}, {}, {}, {"v"}};
  hood.ids.assign(kNeighbourhoodIds, kNeighbourhoodIds + 3);
  s.levels = {student, school, hood};
  s.matrices = {
      {zvxTHETA, "student", "student", 1, 1, {30}, {}},
      {zvxNU, "student", "student", 1, 1, {50}, {}},
      {zvxKAPPA, "student", "student", 1, 1, {2}, {}},
      {zvxLAMBDA, "school", "student", 1, 1, {1}, {}},
      {zvxLAMBDA, "neighbourhood", "student", 1, 1, {0}, {"student.ses"}},
      {zvxPSI, "school", "school", 1, 1, {4}, {}},
      {zvxPSI, "neighbourhood", "neighbourhood", 1, 1, {2}, {}},
  };
  return s;
}

ModelSpec three_level_spec() {
  ModelSpec s;
  LevelSpec pupil{"pupil", {100, 101, 102, 103, 104, 105, 106, 107}, {"class", "school"}, {}, {"a", "b"}, {},
                  {"ses"},  {},                                       {}};
  // pupil 106 has no school: no block under any school
  pupil.pids = {1, 1, 2, 2, 3, 3, 4, 4, 7, 7, 7, 7, 8, 8, -1, 8};
  // Column-major: the first 8 values are a, the next 8 are b.
  pupil.y = {5.5, 6.25, 4, 7.5, 3.25, 8, 6.75, 5, 1.5, 2.5, 0.5, 3, 2, 1.25, 4.5, 3.5};
  pupil.x = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8};
  // Classes 1 and 2 are in school 7, classes 3 and 4 in school 8, each with y cy, x size and
  // latent c1.
  LevelSpec cls{"class", {1, 2, 3, 4}, {"school"}, {7, 7, 8, 8}, {"cy"}, {12, 14, 9, 11}, {"size"}, {20, 25, 30, 35},
                {"c1"}};
  LevelSpec school{"school", {7, 8}, {}, {}, {}, {}, {"urban"}, {1, 0}, {"s1"}};
  s.levels = {pupil, cls, school};
  // reference_m2ll reads neither Cholesky type, so those matrices only shape the per-type layouts.
  // The school-to-class gamma reads the school's urban value for parent unit j.
  s.matrices = {
      {zvxTHETA, "pupil", "pupil", 2, 2, {1, 0.2, 0.2, 2}, {}},
      {zvxNU, "pupil", "pupil", 2, 1, {10, 20}, {}},
      {zvxKAPPA, "pupil", "pupil", 2, 1, {0.5, 0}, {"k1", "pupil.ses"}},
      {zvxCHOL_THETA, "pupil", "pupil", 2, 2, {1, 0, 0.2, 1.4}, {}},
      {zvxTHETA, "class", "class", 1, 1, {3}, {}},
      {zvxPSI, "class", "class", 1, 1, {1.5}, {}},
      {zvxLAMBDA, "class", "class", 1, 1, {1}, {}},
      {zvxKAPPA, "class", "class", 1, 1, {0.25}, {}},
      {zvxGAMMA, "class", "class", 1, 1, {0.7}, {}},
      {zvxALPHA, "class", "class", 1, 1, {0.1}, {}},
      {zvxCHOL_PSI, "class", "class", 1, 1, {1.2}, {}},
      // child-level and parent-level definition variables in one matrix
      {zvxLAMBDA, "class", "pupil", 2, 1, {0, 0}, {"pupil.ses", "class.size"}},
      {zvxTHETA, "class", "pupil", 2, 1, {0.05, 0.07}, {}},
      {zvxKAPPA, "class", "pupil", 2, 1, {0.3, 0.4}, {}},
      {zvxLAMBDA, "school", "class", 1, 1, {0.9}, {}},
      {zvxBETA, "school", "class", 1, 1, {0.6}, {}},
      {zvxGAMMA, "school", "class", 1, 1, {0}, {"school.urban"}},
      {zvxLAMBDA, "school", "pupil", 2, 1, {1, 1}, {}},
      {zvxPSI, "school", "school", 1, 1, {2}, {}},
      {zvxGAMMA, "school", "school", 1, 1, {0.4}, {}},
      {zvxALPHA, "school", "school", 1, 1, {0.2}, {}},
  };
  return s;
}

}  // namespace zt
