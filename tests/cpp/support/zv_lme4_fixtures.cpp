// Reading the committed fixtures and describing their models.
#include "zv_lme4_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zv.h"

namespace zt {

namespace {

// Takes the repository root from this source file's compile-time path by cutting at
// "/tests/cpp/support/". For example, "/r/tests/cpp/support/zv_lme4_fixtures.cpp" gives
// "/r/tests/fixtures/ri_data.csv" for "ri_data.csv".
std::string fixture_path(const std::string& file) {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/cpp/support/")) + "/tests/fixtures/" + file;
}

// Splits on every comma. A cell of at least two characters that starts with a quote loses its
// first and last characters, so "y" in quotes becomes y.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) {
    if (cell.size() >= 2 && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
    out.push_back(cell);
  }
  return out;
}

// Throws when the file cannot be opened. Blank lines are dropped, so later row positions count
// only non-empty lines.
std::vector<std::string> lines(const std::string& file) {
  std::ifstream in(fixture_path(file));
  if (!in) throw std::runtime_error("missing fixture " + file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Each double is converted to int by truncation toward zero, so ids and cluster codes must be
// whole numbers.
std::vector<int> as_ints(const std::vector<double>& v) { return std::vector<int>(v.begin(), v.end()); }

// Distinct values in ascending order.
std::vector<int> distinct(const std::vector<double>& v) {
  // Sort, then unique, then erase leaves each value once in ascending order; {3, 1, 3, 2} gives
  // {1, 2, 3}.
  std::vector<int> out = as_ints(v);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Concatenates the named columns in the order given, which yields the column-major nobs x names
// layout that LevelSpec expects. A missing name makes map::at throw.
std::vector<double> columns(const std::map<std::string, std::vector<double>>& d,
                            const std::vector<std::string>& names) {
  std::vector<double> out;
  for (const std::string& n : names) out.insert(out.end(), d.at(n).begin(), d.at(n).end());
  return out;
}

// The group's units are the distinct ids seen in the data column, in ascending order. The level
// has no parents and no data.
LevelSpec group_level(const std::string& name, const std::vector<double>& ids, std::vector<std::string> eta) {
  LevelSpec L;
  L.name = name;
  L.ids = distinct(ids);
  L.etanames = std::move(eta);
  return L;
}

}  // namespace

// The first line is the header. Each later row pushes cell c under header c, so every column gets
// one value per non-blank data row.
std::map<std::string, std::vector<double>> read_fixture_data(const std::string& name) {
  const std::vector<std::string> text = lines(name + "_data.csv");
  const std::vector<std::string> head = split(text[0]);
  std::map<std::string, std::vector<double>> out;
  for (std::size_t r = 1; r < text.size(); ++r) {
    const std::vector<std::string> cells = split(text[r]);
    for (std::size_t c = 0; c < head.size(); ++c)
      out[head[c]].push_back(cells[c] == "NA" ? NAN : std::stod(cells[c]));
  }
  return out;
}

// The header line is skipped. The first cell is the name and the second its value; a repeated name
// keeps its last value.
std::map<std::string, double> read_fixture_fit(const std::string& name) {
  std::map<std::string, double> out;
  const std::vector<std::string> text = lines(name + "_fit.csv");
  for (std::size_t r = 1; r < text.size(); ++r) {
    const std::vector<std::string> cells = split(text[r]);
    out[cells[0]] = std::stod(cells[1]);
  }
  return out;
}

ModelSpec fixture_spec(const std::string& name) {
  const auto d = read_fixture_data(name);
  const auto f = read_fixture_fit(name);
  ModelSpec s;
  LevelSpec obs;
  obs.name = "obs";
  obs.ids = as_ints(d.at("id"));
  // Random-intercept and random-slope fixtures: observations under one cluster level, with one y
  // and one x per observation.
  if (name == "ri" || name == "slope") {
    obs.parents = {"cluster"};
    obs.pids = as_ints(d.at("cluster"));
    obs.ynames = {"y"};
    obs.y = d.at("y");
    obs.xnames = {"x"};
    obs.x = d.at("x");
    const bool slope = name == "slope";
    // The slope model gives each cluster two latents (u0, u1); the intercept model gives it one
    // (u).
    s.levels = {obs, group_level("cluster", d.at("cluster"), slope ? std::vector<std::string>{"u0", "u1"}
                                                                   : std::vector<std::string>{"u"})};
    s.matrices = {{zvxTHETA, "obs", "obs", 1, 1, {f.at("theta")}, {}},
                  {zvxNU, "obs", "obs", 1, 1, {f.at("nu")}, {}},
                  {zvxKAPPA, "obs", "obs", 1, 1, {f.at("kappa")}, {}}};
    if (slope) {
      // "obs.x" contains a dot, so that cell is a definition variable holding each observation's
      // own x. "one" is a free cell at 1. Together they give y = ... + u0 + x * u1.
      s.matrices.push_back({zvxLAMBDA, "cluster", "obs", 1, 2, {1, 0}, {"one", "obs.x"}});
      // Column-major 2x2 covariance, so psi_21 fills both off-diagonal cells.
      s.matrices.push_back({zvxPSI, "cluster", "cluster", 2, 2,
                            {f.at("psi_11"), f.at("psi_21"), f.at("psi_21"), f.at("psi_22")}, {}});
    } else {
      s.matrices.push_back({zvxLAMBDA, "cluster", "obs", 1, 1, {1}, {}});
      s.matrices.push_back({zvxPSI, "cluster", "cluster", 1, 1, {f.at("psi_cluster")}, {}});
    }
  } else if (name == "crossed" || name == "three") {
    const std::vector<std::string> groups =
        name == "crossed" ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"class", "school"};
    obs.parents = groups;
    // Column-major over the groups: the first nobs parent ids belong to groups[0], the next nobs
    // to groups[1].
    obs.pids = as_ints(columns(d, groups));
    obs.ynames = {"y"};
    obs.y = d.at("y");
    s.levels = {obs, group_level(groups[0], d.at(groups[0]), {"u"}),
                group_level(groups[1], d.at(groups[1]), {"v"})};
    s.matrices = {{zvxTHETA, "obs", "obs", 1, 1, {f.at("theta")}, {}},
                  {zvxNU, "obs", "obs", 1, 1, {f.at("nu")}, {}}};
    // Each group gets a unit loading into y and its own variance psi_<group> from the fit.
    for (const std::string& g : groups) {
      s.matrices.push_back({zvxLAMBDA, g, "obs", 1, 1, {1}, {}});
      s.matrices.push_back({zvxPSI, g, g, 1, 1, {f.at("psi_" + g)}, {}});
    }
  } else if (name == "factor") {
    const std::vector<std::string> ys = {"y1", "y2", "y3", "y4"};
    obs.parents = {"cluster"};
    obs.pids = as_ints(d.at("cluster"));
    obs.ynames = ys;
    obs.y = columns(d, ys);
    obs.etanames = {"fw"};
    // the cluster-level part of every indicator is a latent variable of the
    // cluster, regressed on the cluster factor listed after them
    s.levels = {obs, group_level("cluster", d.at("cluster"), {"yb1", "yb2", "yb3", "yb4", "fb"})};
    // All of these are column-major and start at zero: theta is 4x4, psi_b and beta are 5x5,
    // lambda_b is 4x5.
    std::vector<double> theta(16, 0), psi_b(25, 0), beta(25, 0), lambda_b(20, 0), lw, nu;
    for (int k = 0; k < 4; ++k) {
      const std::string n = std::to_string(k + 1);
      // k*5 is cell (k,k) of the 4x4 theta, and k*6 is cell (k,k) of the 5x5 psi_b. k+20 is row k,
      // column 4 of beta, meaning yb_k is regressed on fb. k*5 in the 4x5 lambda_b is (k,k),
      // meaning indicator k loads 1 on yb_k.
      theta[k * 5] = f.at("theta_w" + n);
      psi_b[k * 6] = f.at("theta_b" + n);
      beta[k + 4 * 5] = f.at("lb" + n);
      lambda_b[k * 5] = 1;
      lw.push_back(f.at("lw" + n));
      nu.push_back(f.at("nu" + n));
    }
    // Cell (4,4), the variance of the cluster factor fb.
    psi_b[24] = f.at("psi_b");
    // fixed cells: the first loading of each factor, the unit loadings of the
    // cluster parts, every beta cell but the three free loadings
    auto labels = [](const std::string& m, int rows, int cols, const std::vector<int>& free_cells) {
      // Cells listed in free_cells get the label m_k; every other cell gets fixed_m_k, which
      // add_matrix makes fixed. For example, labels("lw", 4, 1, {1, 2, 3}) gives fixed_lw_0, lw_1,
      // lw_2, lw_3.
      std::vector<std::string> out;
      for (int k = 0; k < rows * cols; ++k) {
        const bool free = std::find(free_cells.begin(), free_cells.end(), k) != free_cells.end();
        out.push_back((free ? "" : "fixed_") + m + "_" + std::to_string(k));
      }
      return out;
    };
    // In beta, free cells 21 to 23 are rows 1 to 3 of column 4 (21 = 1 + 4*5), so the first
    // indicator's regression on fb stays fixed, like the first within loading.
    s.matrices = {{zvxTHETA, "obs", "obs", 4, 4, theta, {}},
                  {zvxNU, "obs", "obs", 4, 1, nu, {}},
                  {zvxLAMBDA, "obs", "obs", 4, 1, lw, labels("lw", 4, 1, {1, 2, 3})},
                  {zvxPSI, "obs", "obs", 1, 1, {f.at("psi_w")}, {}},
                  {zvxLAMBDA, "cluster", "obs", 4, 5, lambda_b, labels("lb", 4, 5, {})},
                  {zvxPSI, "cluster", "cluster", 5, 5, psi_b, {}},
                  {zvxBETA, "cluster", "cluster", 5, 5, beta, labels("beta", 5, 5, {21, 22, 23})}};
  } else {
    // Any other fixture name throws rather than returning an empty spec.
    throw std::runtime_error("unknown fixture " + name);
  }
  return s;
}

}  // namespace zt
