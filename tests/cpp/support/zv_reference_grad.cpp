// Dense -2 log-likelihood and closed-form matrix derivatives of a described
// model, and the engine-side preparation and finite differences they are
// compared with.
#include "zv_reference_grad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "support/hsmx_linalg_support.h"
#include "zvHsmx2.h"
#include "zvMatrix.h"

namespace zt {

namespace {

constexpr double kLog2Pi = 1.8378770664093456;

// Column-major product that skips zero entries of B, so sparse loadings and betas cost little. For
// each column j of B and each nonzero B(k,j), it adds B(k,j) times column k of A into column j of
// C.
Dense mul(const Dense& A, const Dense& B) {
  Dense C(A.m, B.n);
  for (int j = 0; j < B.n; ++j)
    for (int k = 0; k < A.n; ++k) {
      const double b = B.at(k, j);
      if (b == 0.0) continue;
      for (int i = 0; i < A.m; ++i) C.at(i, j) += A.at(i, k) * b;
    }
  return C;
}

Dense tr(const Dense& A) { return dense_transpose(A); }

// Computes the elementwise a*A + b*B. Only A's size is read, so B must have at least as many
// entries as A.
Dense lin(const Dense& A, double a, const Dense& B, double b) {
  Dense C(A.m, A.n);
  for (std::size_t k = 0; k < C.v.size(); ++k) C.v[k] = a * A.v[k] + b * B.v[k];
  return C;
}

// An empty matrix is returned as is, so a model with no latent variables (q = 0) never reaches
// dense_inverse.
Dense inv(const Dense& A) { return A.m == 0 ? A : dense_inverse(A); }

// Scalar offset of every level's first unit in the kind's stacking.
std::vector<int> kind_offsets(const ModelSpec& desc, RefKind kind) {
  // Each level adds its unit count times its per-unit count of the kind. REF_NONE gives every
  // level offset 0. For example, levels with 10 and 3 units and 1 and 2 per unit give offsets 0
  // and 10.
  std::vector<int> off;
  int at = 0;
  for (const LevelSpec& L : desc.levels) {
    off.push_back(at);
    at += L.nobs() * (kind == REF_NONE ? 0 : ref_count(L, kind));
  }
  return off;
}

// A model-wide covariance with the mirrored across-level blocks filled in.
Dense full_covariance(const ModelSpec& desc, int type) {
  // A cell is filled only when it is zero and its mirror is nonzero, so a one-sided across-level
  // block becomes symmetric. A cell that is zero on both sides stays zero.
  Dense D = reference_dense(desc, type);
  for (int j = 0; j < D.n; ++j)
    for (int i = 0; i < D.m; ++i)
      if (D.at(i, j) == 0.0 && D.at(j, i) != 0.0) D.at(i, j) = D.at(j, i);
  return D;
}

// Row i of the result is row rows[i] of A, keeping the order given.
Dense select_rows(const Dense& A, const std::vector<int>& rows) {
  Dense B(static_cast<int>(rows.size()), A.n);
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < B.m; ++i) B.at(i, j) = A.at(rows[i], j);
  return B;
}

// Takes the rows, then the same columns through the two transposes, giving the principal submatrix
// A[idx, idx].
Dense select_both(const Dense& A, const std::vector<int>& idx) { return tr(select_rows(tr(select_rows(A, idx)), idx)); }

// Rows of a present-row matrix put back at their places among all rows.
Dense expand_rows(const Dense& A, const std::vector<int>& rows, int m) {
  // Rows not listed stay zero, which is how NaN observed rows end up carrying zero derivatives.
  Dense B(m, A.n);
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < A.m; ++i) B.at(rows[i], j) = A.at(i, j);
  return B;
}

bool is_free_cell(const MatrixSpec& S, int a, int b) {
  // Cells of a within-level beta on or below the diagonal, and cells of a within-level Cholesky
  // factor below the diagonal, are never free. Any other cell is free unless its label contains a
  // '.'.
  if (S.type == zvxBETA && S.parent == S.child && a >= b) return false;
  if ((S.type == zvxCHOL_THETA || S.type == zvxCHOL_PSI) && S.parent == S.child && a > b) return false;
  const int k = a + b * S.m;
  return S.labels.empty() || S.labels[k].find('.') == std::string::npos;
}

}  // namespace

ReferenceGradient reference_gradient(const ModelSpec& desc) {
  ReferenceGradient g;
  const Dense y = reference_dense(desc, zvxY);
  std::vector<int> present;
  // Only non-NaN rows of y enter the likelihood. present keeps their indices in increasing order,
  // and later expand_rows calls map results back through it.
  for (int i = 0; i < y.m; ++i)
    if (!std::isnan(y.at(i, 0))) present.push_back(i);
  g.N = static_cast<int>(present.size());

  const Dense x = reference_dense(desc, zvxX);
  // Observed-side matrices are cut to present rows (theta to rows and columns). Latent-side psi,
  // beta, alpha and gamma keep every row.
  const Dense lambda = select_rows(reference_dense(desc, zvxLAMBDA), present);
  const Dense kappa = select_rows(reference_dense(desc, zvxKAPPA), present);
  const Dense nu = select_rows(reference_dense(desc, zvxNU), present);
  const Dense theta = select_both(full_covariance(desc, zvxTHETA), present);
  const Dense psi = full_covariance(desc, zvxPSI);
  const Dense beta = reference_dense(desc, zvxBETA);
  const Dense alpha = reference_dense(desc, zvxALPHA);
  const Dense gamma = reference_dense(desc, zvxGAMMA);
  const int q = psi.m;

  // Wi = (I - beta)^-1 gives the reduced form: latent means a = Wi(alpha + gamma x) and latent
  // covariance A = Wi psi Wi'.
  const Dense Wi = inv(lin(dense_identity(q), 1.0, beta, -1.0));
  const Dense h = lin(alpha, 1.0, mul(gamma, x), 1.0);
  const Dense a = mul(Wi, h);
  const Dense yp = select_rows(y, present);
  // r = y - nu - kappa x - lambda a is the residual of the present values.
  const Dense r = lin(lin(yp, 1.0, nu, -1.0), 1.0, lin(mul(kappa, x), 1.0, mul(lambda, a), 1.0), -1.0);
  const Dense A = mul(mul(Wi, psi), tr(Wi));
  // Sigma = lambda A lambda' + theta is the covariance of the present values.
  const Dense sigma = lin(mul(mul(lambda, A), tr(lambda)), 1.0, theta, 1.0);
  const Dense P = inv(sigma);
  const Dense Pr = mul(P, r);
  // -2LL = N log(2 pi) + log|Sigma| + r' Sigma^-1 r.
  g.m2ll = g.N * kLog2Pi + dense_log_abs_det(sigma) + dense_dot(r, Pr);

  // GT = P - P r r' P is d(-2LL)/dSigma with each cell treated as independent. It combines d
  // log|Sigma| = P with the quadratic form's -P r r' P. The mean terms enter through d/dr = 2 P r.
  const Dense GT = lin(P, 1.0, mul(Pr, tr(Pr)), -1.0);
  const Dense LtGL = mul(mul(tr(lambda), GT), lambda);
  const Dense LtPr = mul(tr(lambda), Pr);
  const int ny = y.m;
  // GT is placed back into an ny x ny matrix with zeros in absent rows and columns. The two
  // expansions are joined by transposes.
  g.d[zvxTHETA] = tr(expand_rows(tr(expand_rows(GT, present, ny)), present, ny));
  // Sigma depends on psi through lambda Wi psi Wi' lambda', so the chain rule gives Wi' lambda' GT
  // lambda Wi.
  g.d[zvxPSI] = mul(mul(tr(Wi), LtGL), Wi);
  g.d[zvxNU] = expand_rows(dense_scaled(Pr, -2.0), present, ny);
  g.d[zvxKAPPA] = expand_rows(dense_scaled(mul(Pr, tr(x)), -2.0), present, ny);
  // The covariance part 2 GT lambda A (GT is symmetric) plus the mean part -2 P r a'.
  g.d[zvxLAMBDA] =
      expand_rows(lin(mul(mul(GT, lambda), A), 2.0, mul(Pr, tr(a)), -2.0), present, ny);
  g.d[zvxALPHA] = dense_scaled(mul(tr(Wi), LtPr), -2.0);
  // h = alpha + gamma x, so the gamma derivative is the alpha derivative times x'.
  g.d[zvxGAMMA] = mul(g.d[zvxALPHA], tr(x));
  // Uses dWi = Wi dB Wi, which moves both a and A. The covariance term 2 lambda'GT lambda Wi psi
  // and the mean term -2 lambda'P r h' are each wrapped in Wi' on both sides.
  g.d[zvxBETA] = mul(mul(tr(Wi), lin(mul(mul(LtGL, Wi), psi), 2.0, mul(LtPr, tr(h)), -2.0)), tr(Wi));
  return g;
}

MatrixGradient reference_matrix_gradient(const ModelSpec& desc, const ReferenceGradient& g, const MatrixSpec& S) {
  MatrixGradient out;
  const int t = S.type;
  const Dense& d = g.d[t];
  const bool covariance = t == zvxTHETA || t == zvxPSI;
  const RefKind rk = ref_row_kind(t), ck = ref_col_kind(t);
  // These are the offsets of each level's first unit in the model-wide rows and columns of this
  // matrix type.
  const std::vector<int> roff = kind_offsets(desc, rk);
  const std::vector<int> coff = kind_offsets(desc, ck);
  const int p = desc.level(S.parent), c = desc.level(S.child);
  const LevelSpec& C = desc.levels[c];
  out.D = Dense(S.m, S.n);
  // Dt exists only for an across-level covariance, where it collects the mirrored block d(c0+b,
  // r0+a).
  if (covariance && p != c) out.Dt = Dense(S.n, S.m);
  auto add = [&](int r0, int c0) {
    for (int b = 0; b < S.n; ++b)
      for (int a = 0; a < S.m; ++a) {
        // Non-covariance matrices skip cells that are not free, which leave zeros. Covariance
        // matrices take every cell.
        if (!covariance && !is_free_cell(S, a, b)) continue;
        out.D.at(a, b) += d.at(r0 + a, c0 + b);
        if (covariance && p != c) out.Dt.at(b, a) += d.at(c0 + b, r0 + a);
      }
  };
  if (p == c) {
    // Within a level, unit u's block starts at roff[c]+u*m and coff[c]+u*n. The column offset is 0
    // when the column kind is REF_NONE.
    for (int u = 0; u < C.nobs(); ++u) add(roff[c] + u * S.m, ck == REF_NONE ? 0 : coff[c] + u * S.n);
    return out;
  }
  const LevelSpec& P = desc.levels[p];
  // pos is the parent's place in C.parents. pids holds one column of nobs entries per parent, and
  // -1 marks a unit with no parent unit.
  const int pos = static_cast<int>(std::find(C.parents.begin(), C.parents.end(), S.parent) - C.parents.begin());
  for (int i = 0; i < C.nobs(); ++i) {
    const int pid = C.pids[i + pos * C.nobs()];
    if (pid == -1) continue;
    const int j = static_cast<int>(std::find(P.ids.begin(), P.ids.end(), pid) - P.ids.begin());
    // j is the parent unit's index in P.ids, so its block starts at column coff[p] + j*S.n.
    add(roff[c] + i * S.m, coff[p] + j * S.n);
  }
  return out;
}

int refresh_values(zv_model* model) { return zv_model_evaluate(model); }

std::string FreeCell::name() const {
  // cell is column-major, so for m = 2, cell 3 gives "[1,1]".
  return std::string(X->name) + "[" + std::to_string(cell % X->m) + "," + std::to_string(cell / X->m) + "]";
}

std::vector<FreeCell> free_cells(zv_model* model) {
  std::vector<FreeCell> out;
  const zv_edges* E = model->edges;
  for (int e = 0; e < E->nnz; ++e) {
    zv_edge* ed = E->items[e];
    if (ed == nullptr) continue;
    // Walks types from zvxCHOL_THETA to the last one, skipping psi. A cell counts when its pattern
    // entry is nonzero, and null edges and absent matrices are skipped.
    for (int t = zvxCHOL_THETA; t < ZV_NTYPES; ++t) {
      zv_matrix* X = ed->matrices[t];
      if (X == nullptr || t == zvxPSI) continue;
      for (int k = 0; k < X->m * X->n; ++k)
        if (X->pattern->vals[k] != 0) out.push_back({X, k});
    }
  }
  return out;
}

std::vector<double> central_differences_over(zv_model* model, const std::vector<FreeCell>& cells,
                                             const std::function<double()>& f, double step) {
  std::vector<double> g;
  for (const FreeCell& c : cells) {
    // The step is relative: x0 = 50 gives h = 5e-5, and x0 = 0.2 gives h = 1e-6.
    double* v = &c.X->blocks->elem[0]->d[c.cell];
    const double x0 = *v, h = step * std::max(1.0, std::fabs(x0));
    *v = x0 + h;
    // A failed refresh gives NaN, so the difference is NaN rather than built from stale values.
    const double fp = refresh_values(model) == 0 ? f() : std::numeric_limits<double>::quiet_NaN();
    *v = x0 - h;
    const double fm = refresh_values(model) == 0 ? f() : std::numeric_limits<double>::quiet_NaN();
    *v = x0;
    // The original value is restored and refreshed so the next cell and the caller see the
    // unperturbed model.
    refresh_values(model);
    g.push_back((fp - fm) / (2.0 * h));
  }
  return g;
}

static ModelSpec random_intercept_spec() {
  ModelSpec s = two_level_spec();
  // Student covariates are dropped, leaving one school-level latent u with fixed loading 1.
  s.levels[0].xnames.clear();
  s.levels[0].x.clear();
  s.levels[1].etanames = {"u"};
  s.matrices = {
      {zvxTHETA, "student", "student", 1, 1, {30}, {}},
      {zvxNU, "student", "student", 1, 1, {50}, {}},
      {zvxLAMBDA, "school", "student", 1, 1, {1}, {}},
      {zvxPSI, "school", "school", 1, 1, {4}, {}},
  };
  return s;
}

// The slope's loading is each student's own ses.
static ModelSpec random_slope_spec() {
  ModelSpec s = two_level_spec();
  // Every beta matrix of the two-level spec is removed.
  s.matrices.erase(std::remove_if(s.matrices.begin(), s.matrices.end(),
                                  [](const MatrixSpec& S) { return S.type == zvxBETA; }),
                   s.matrices.end());
  return s;
}

static ModelSpec with_missing_y(ModelSpec s, const std::vector<std::pair<int, int>>& cells) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each pair is (level index, row of y).
  for (const auto& lc : cells) s.levels[lc.first].y[lc.second] = nan;
  return s;
}

// Across-level psi together with across-level beta and a latent mean.
static ModelSpec across_psi_spec() {
  ModelSpec s = three_level_spec();
  s.matrices.push_back({zvxPSI, "school", "class", 1, 1, {0.1}, {}});
  return s;
}

std::vector<GradientFixture> gradient_fixtures() {
  return {
      {"random_intercept", random_intercept_spec()},
      {"random_intercept_nan", with_missing_y(random_intercept_spec(), {{0, 2}, {0, 9}, {0, 10}, {0, 11}})},
      {"random_slope", random_slope_spec()},
      {"random_slope_nan", with_missing_y(random_slope_spec(), {{0, 4}, {0, 7}})},
      {"three_level", three_level_spec()},
      {"three_level_nan", with_missing_y(three_level_spec(), {{0, 1}, {0, 10}, {1, 2}})},
      {"across_psi", across_psi_spec()},
  };
}

// Students go round-robin to schools (i % schools). Every 97th student starting at 5 is missing
// (5, 102, ...). The fixed seed makes the data repeat across runs.
ModelSpec large_spec(int students, int schools) {
  ModelSpec s;
  LevelSpec student{"student", {}, {"school"}, {}, {"math"}, {}, {"ses"}, {}, {}};
  LevelSpec school{"school", {}, {}, {}, {}, {}, {}, {}, {"u0", "u1"}};
  for (int j = 0; j < schools; ++j) school.ids.push_back(1000 + j);
  std::mt19937 rng(20261214);
  std::normal_distribution<double> z(0.0, 1.0);
  for (int i = 0; i < students; ++i) {
    const int j = i % schools;
    const double ses = z(rng);
    student.ids.push_back(i);
    student.pids.push_back(1000 + j);
    student.x.push_back(ses);
    // y = 50 + 2 ses + 0.1 j + 3 z, with the school index j giving a small mean shift.
    student.y.push_back(i % 97 == 5 ? std::numeric_limits<double>::quiet_NaN()
                                    : 50.0 + 2.0 * ses + 0.1 * j + 3.0 * z(rng));
  }
  s.levels = {student, school};
  s.matrices = {
      {zvxTHETA, "student", "student", 1, 1, {9}, {}},
      {zvxNU, "student", "student", 1, 1, {50}, {}},
      {zvxKAPPA, "student", "student", 1, 1, {2}, {}},
      {zvxLAMBDA, "school", "student", 1, 2, {1, 0}, {"one", "student.ses"}},
      {zvxPSI, "school", "school", 2, 2, {4, 0.5, 0.5, 1}, {}},
  };
  return s;
}

}  // namespace zt
