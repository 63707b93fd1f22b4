// Models for estimation tests, added through the user's calls.
#include "support/zv_fit_models.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "support/support.h"
#include "zvAdd.h"
#include "zvModel.h"
#include "zvNode.h"

namespace zt {

namespace {

// The pointers stay valid only while `v` lives unchanged.
std::vector<const char*> c_strs(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (const std::string& s : v) out.push_back(s.c_str());
  return out;
}

// Standard normal draws from the generator's exact output sequence.
double normal_draw(std::mt19937& g) {
  // Adding 0.5 and dividing by 2^32 puts each 32-bit output strictly inside (0,1), so log(u1)
  // stays finite. The Box-Muller cosine branch uses two outputs per draw, so the whole sequence
  // depends only on the seed and the order of calls.
  const double u1 = (g() + 0.5) / 4294967296.0, u2 = (g() + 0.5) / 4294967296.0;
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

void FitModelFree::operator()(zv_model* m) const { zv_model_free(m); }

// Adds every level in the given order, then every matrix. A matrix whose child equals its parent
// goes in as a within-level matrix; any other goes in between levels. Once a call is refused, `ok`
// short-circuits the remaining level adds and breaks off the matrix loop. The model is then freed
// and null returned.
zv_model* make_fit_model(const FitSpec& model_desc) {
  std::vector<std::string> names;
  for (const LevelSpec& L : model_desc.levels) names.push_back(L.name);
  const std::vector<const char*> cnames = c_strs(names);
  zv_model* model = zv_model_new(static_cast<int>(names.size()), cnames.data());
  if (model == nullptr) return nullptr;
  // The capture starts after zv_model_new, so only output from the add calls is discarded.
  ConsoleCapture quiet;
  bool ok = true;
  for (const LevelSpec& L : model_desc.levels) {
    const std::vector<const char*> pn = c_strs(L.parents), yn = c_strs(L.ynames), xn = c_strs(L.xnames),
                                   en = c_strs(L.etanames);
    ok = ok && zv_submodel_add(model, L.name.c_str(), L.nobs(), L.ids.data(), static_cast<int>(pn.size()), pn.data(),
                               L.pids.data(), 0, nullptr, static_cast<int>(yn.size()), yn.data(), L.y.data(),
                               static_cast<int>(xn.size()), xn.data(), L.x.data(), static_cast<int>(en.size()),
                               en.data()) != nullptr;
  }
  for (const AddSpec& S : model_desc.matrices) {
    if (!ok) break;
    const std::vector<const char*> labels = c_strs(S.labels);
    const char* const* lp = labels.empty() ? nullptr : labels.data();
    // A within matrix is named type_parent and a between matrix type_parent_child, e.g.
    // "lambda_school_student".
    const std::string name = S.type + "_" + S.parent + (S.child == S.parent ? "" : "_" + S.child);
    if (S.child == S.parent)
      ok = zv_within_matrix_add(model, S.parent.c_str(), S.type.c_str(), S.m, S.n, S.pattern.data(), S.values.data(),
                                lp, name.c_str()) != nullptr;
    else
      ok = zv_between_matrix_add(model, S.parent.c_str(), S.child.c_str(), S.type.c_str(), S.m, S.n,
                                 S.pattern.data(), S.values.data(), lp, name.c_str()) != nullptr;
  }
  if (!ok) {
    zv_model_free(model);
    return nullptr;
  }
  return model;
}

FitSpec random_intercept_spec(int schools, int per_school) {
  // The fixed seed gives the same data on every run.
  std::mt19937 g(20261214u);
  LevelSpec student{"student", {}, {"school"}, {}, {"y"}, {}, {}, {}, {}};
  LevelSpec school{"school", {}, {}, {}, {}, {}, {}, {}, {"u"}};
  for (int j = 0; j < schools; ++j) {
    school.ids.push_back(100 + j);
    // A school gets one effect with standard deviation 3, shared by all its students. Each student
    // adds its own noise with standard deviation 2.
    const double effect = 3.0 * normal_draw(g);
    for (int i = 0; i < per_school; ++i) {
      // Student ids run from 0 to schools*per_school - 1. School ids start at 100, and the
      // students' pids point to them.
      student.ids.push_back(j * per_school + i);
      student.pids.push_back(100 + j);
      student.y.push_back(50 + effect + 2.0 * normal_draw(g));
    }
  }
  FitSpec s;
  s.levels = {student, school};
  // Start values: theta 5, nu 45 and psi 4, all free. The loading has pattern 0, so it stays fixed
  // at 1.
  s.matrices = {
      {"theta", "student", "student", 1, 1, {1}, {5.0}, {"s2"}},
      {"nu", "student", "student", 1, 1, {1}, {45.0}, {"mu"}},
      {"psi", "school", "school", 1, 1, {1}, {4.0}, {"tau2"}},
      {"lambda", "school", "student", 1, 1, {0}, {1.0}, {"one"}},
  };
  return s;
}

}  // namespace zt

namespace zt {

namespace {

// Splits at every comma and drops quote characters and carriage returns without treating quotes
// specially. A line with k commas gives k+1 cells; an empty line gives one empty cell.
std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (char ch : line) {
    if (ch == ',') {
      out.push_back(cell);
      cell.clear();
    } else if (ch != '"' && ch != '\r') {
      cell += ch;
    }
  }
  out.push_back(cell);
  return out;
}

std::string fixture_path(const std::string& file) {
  // Fixtures are found relative to this source file's directory, taken from __FILE__, not the
  // working directory.
  std::string path = __FILE__;
  return path.substr(0, path.rfind('/')) + "/../../fixtures/" + file;
}

// NaN cells (read from NA) are skipped. An empty or all-NaN column gives 0.
double mean_of(const std::vector<double>& v) {
  double s = 0;
  int n = 0;
  for (double x : v)
    if (!std::isnan(x)) {
      s += x;
      ++n;
    }
  return n > 0 ? s / n : 0;
}

// Returns the sample variance with divisor n-1 over the non-NaN values. Fewer than two values give
// 1 rather than a division by zero.
double variance_of(const std::vector<double>& v) {
  const double m = mean_of(v);
  double s = 0;
  int n = 0;
  for (double x : v)
    if (!std::isnan(x)) {
      s += (x - m) * (x - m);
      ++n;
    }
  return n > 1 ? s / (n - 1) : 1;
}

// The distinct values of an id column, ascending, as unit ids.
std::vector<int> unit_ids(const std::vector<double>& column) {
  std::vector<int> ids;
  // Values are truncated to int. Sorting and then removing duplicates gives ascending distinct
  // ids, e.g. {3,1,3,2} becomes {1,2,3}.
  for (double v : column) ids.push_back(static_cast<int>(v));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

LevelSpec group_level(const std::string& name, const std::vector<double>& column,
                      const std::vector<std::string>& etanames) {
  // A grouping level carries only unit ids and latent names: it has no parents and no data.
  LevelSpec L{name, unit_ids(column), {}, {}, {}, {}, {}, {}, etanames};
  return L;
}

// Observation level: one unit per row, parents by their id columns.
LevelSpec obs_level(const Fixture& f, const std::vector<std::string>& parents, const std::vector<std::string>& ys,
                    const std::vector<std::string>& xs) {
  LevelSpec L{"obs", {}, parents, {}, ys, {}, xs, {}, {}};
  // Requires an "id" column and one column per parent; map::at throws if one is missing. The pids
  // are laid out parent by parent. The y and x values are likewise concatenated column after
  // column.
  for (double v : f.data.at("id")) L.ids.push_back(static_cast<int>(v));
  for (const std::string& p : parents)
    for (double v : f.data.at(p)) L.pids.push_back(static_cast<int>(v));
  for (const std::string& y : ys) L.y.insert(L.y.end(), f.data.at(y).begin(), f.data.at(y).end());
  for (const std::string& x : xs) L.x.insert(L.x.end(), f.data.at(x).begin(), f.data.at(x).end());
  return L;
}

}  // namespace

Fixture read_fixture(const std::string& name) {
  Fixture f;
  std::ifstream data(fixture_path(name + "_data.csv")), fit(fixture_path(name + "_fit.csv"));
  // If either file is missing, the result has empty maps and `ok` is false.
  if (!data || !fit) return f;
  std::string line;
  std::getline(data, line);
  const std::vector<std::string> header = split_csv(line);
  while (std::getline(data, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = split_csv(line);
    // Cells beyond the header are ignored, and a short row leaves its later columns shorter. "NA"
    // becomes NaN; any other text goes through stod, which throws on non-numeric text.
    for (std::size_t k = 0; k < header.size() && k < cells.size(); ++k)
      f.data[header[k]].push_back(cells[k] == "NA" ? NAN : std::stod(cells[k]));
  }
  // The fit header is skipped. Only rows with exactly two cells are kept, and a repeated name
  // overwrites the earlier value.
  std::getline(fit, line);
  while (std::getline(fit, line)) {
    const std::vector<std::string> cells = split_csv(line);
    if (cells.size() == 2) f.fit[cells[0]] = std::stod(cells[1]);
  }
  f.ok = !f.data.empty() && !f.fit.empty();
  return f;
}

FitSpec fixture_spec(const std::string& name, const Fixture& f) {
  FitSpec s;
  // Only "factor" skips the "y" column, which map::at would otherwise require. Its start values
  // use neither vy nor my.
  const double vy = name == "factor" ? 1.0 : variance_of(f.data.at("y"));
  const double my = name == "factor" ? 0.0 : mean_of(f.data.at("y"));
  // An unrecognised name returns an empty spec.
  if (name == "ri") {
    s.levels = {obs_level(f, {"cluster"}, {"y"}, {"x"}), group_level("cluster", f.data.at("cluster"), {"u"})};
    s.matrices = {
        {"theta", "obs", "obs", 1, 1, {1}, {vy / 2}, {"theta"}},
        {"nu", "obs", "obs", 1, 1, {1}, {my}, {"nu"}},
        {"kappa", "obs", "obs", 1, 1, {1}, {0.0}, {"kappa"}},
        {"psi", "cluster", "cluster", 1, 1, {1}, {vy / 4}, {"psi_cluster"}},
        {"lambda", "cluster", "obs", 1, 1, {0}, {1.0}, {"one"}},
    };
  } else if (name == "crossed" || name == "three") {
    // "crossed" reads columns a and b, and "three" reads class and school. Each observation has
    // both as parents, with one random intercept per grouping.
    const std::string a = name == "crossed" ? "a" : "class", b = name == "crossed" ? "b" : "school";
    s.levels = {obs_level(f, {a, b}, {"y"}, {}), group_level(a, f.data.at(a), {"u"}),
                group_level(b, f.data.at(b), {"v"})};
    s.matrices = {
        {"theta", "obs", "obs", 1, 1, {1}, {vy / 2}, {"theta"}},
        {"nu", "obs", "obs", 1, 1, {1}, {my}, {"nu"}},
        {"psi", a, a, 1, 1, {1}, {vy / 4}, {"psi_" + a}},
        {"psi", b, b, 1, 1, {1}, {vy / 4}, {"psi_" + b}},
        {"lambda", a, "obs", 1, 1, {0}, {1.0}, {"one"}},
        {"lambda", b, "obs", 1, 1, {0}, {1.0}, {"one"}},
    };
  } else if (name == "slope") {
    s.levels = {obs_level(f, {"cluster"}, {"y"}, {"x"}), group_level("cluster", f.data.at("cluster"), {"u0", "u1"})};
    s.matrices = {
        {"theta", "obs", "obs", 1, 1, {1}, {vy / 2}, {"theta"}},
        {"nu", "obs", "obs", 1, 1, {1}, {my}, {"nu"}},
        {"kappa", "obs", "obs", 1, 1, {1}, {0.0}, {"kappa"}},
        {"psi", "cluster", "cluster", 2, 2, {1, 1, 1, 1}, {vy / 4, 0, 0, vy / 4}, {"psi_11", "psi_21", "psi_21", "psi_22"}},
        // the loading of the slope is the unit's own x
        {"lambda", "cluster", "obs", 1, 2, {0, 0}, {1.0, 0.0}, {"one", "obs.x"}},
    };
  } else if (name == "factor") {
    const std::vector<std::string> ys = {"y1", "y2", "y3", "y4"};
    s.levels = {obs_level(f, {"cluster"}, ys, {}),
                group_level("cluster", f.data.at("cluster"), {"fb", "b1", "b2", "b3", "b4"})};
    // The observation level gets the one within factor fw. The cluster level has fb and one random
    // intercept per indicator, b1 to b4.
    s.levels[0].etanames = {"fw"};
    std::vector<int> diag4(16, 0), diag5(25, 0);
    std::vector<double> theta(16, 0.0), psi(25, 0.0);
    std::vector<std::string> tl(16), pl(25);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) tl[i + 4 * j] = i == j ? "theta_w" + std::to_string(i + 1) : "zero";
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        pl[i + 5 * j] = i != j ? "zero" : (i == 0 ? "psi_b" : "theta_b" + std::to_string(i));
    for (int i = 0; i < 4; ++i) {
      // In a column-major k-by-k matrix, diagonal cell i sits at i*(k+1): 0, 5, 10, 15 for 4x4 and
      // 0, 6, ..., 24 for 5x5.
      diag4[i * 5] = 1;
      theta[i * 5] = 0.5;
    }
    for (int i = 0; i < 5; ++i) {
      diag5[i * 6] = 1;
      // The cluster factor starts at 0.5 and each indicator intercept at 0.2.
      psi[i * 6] = i == 0 ? 0.5 : 0.2;
    }
    std::vector<double> nu;
    // Each intercept starts at its indicator's mean, which skips NaN cells.
    for (const std::string& y : ys) nu.push_back(mean_of(f.data.at(y)));
    // across: [lb | I], the identity columns carry each indicator's random intercept
    std::vector<int> lbp(20, 0);
    std::vector<double> lbv(20, 0.0);
    std::vector<std::string> lbl(20, "zero");
    for (int i = 0; i < 4; ++i) {
      // Column 0 holds the factor loadings. The first is fixed at 1 (pattern 0) and the other
      // three are free with start 1. Cell i+4(i+1) is row i, column i+1, so columns 1 to 4 form a
      // fixed identity; i=2 gives index 14.
      lbp[i] = i > 0;
      lbv[i] = 1.0;
      lbl[i] = "lb" + std::to_string(i + 1);
      lbv[i + 4 * (i + 1)] = 1.0;
      lbl[i + 4 * (i + 1)] = "one";
    }
    s.matrices = {
        {"theta", "obs", "obs", 4, 4, diag4, theta, tl},
        {"psi", "obs", "obs", 1, 1, {1}, {1.0}, {"psi_w"}},
        {"lambda", "obs", "obs", 4, 1, {0, 1, 1, 1}, {1, 1, 1, 1}, {"lw1", "lw2", "lw3", "lw4"}},
        {"nu", "obs", "obs", 4, 1, {1, 1, 1, 1}, nu, {"nu1", "nu2", "nu3", "nu4"}},
        {"psi", "cluster", "cluster", 5, 5, diag5, psi, pl},
        {"lambda", "cluster", "obs", 4, 5, lbp, lbv, lbl},
    };
  }
  return s;
}

}  // namespace zt
