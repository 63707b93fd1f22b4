// One fit of a benchmark design by direct engine calls, each step timed:
// specification, edge step, build step, likelihood set-up, value and gradient
// evaluations at the start values, then the run with the number of value and
// gradient evaluations the optimizer asked for. Prints "key value" lines as it
// goes (flushed, so that a fit stopped by a timeout still shows its steps).
//
//   zev_steps ri|factor DATA.csv [MIN_SECONDS]
//
// DATA.csv (written by bench.R): columns id, the grouping columns, then x
// and y ("ri": one random intercept per grouping column, a fixed slope of x
// when there is an x) or y1..y4 ("factor": one factor on each of two levels,
// "cluster" the grouping column). NA is a missing value. Evaluations are
// repeated until MIN_SECONDS (default 1) have passed, at most 20 times. Times
// are processor seconds, or wall-clock seconds when ZEV_BENCH_CLOCK=wall.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zvAD.h"
#include "zvAdd.h"
#include "zvConsole.h"
#include "zvEdge.h"
#include "zvEstimate.h"
#include "zvModel.h"
#include "zvNode.h"

namespace {

// Seconds of this process's processor time (everything here runs on one
// thread), or of the wall clock when ZEV_BENCH_CLOCK is "wall".
bool g_wall = false;
double now() {
  if (g_wall) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

void put(const char* key, double value) {
  std::printf("%s %.17g\n", key, value);
  std::fflush(stdout);
}

void put_text(const char* key, const std::string& text) {
  std::printf("%s %s\n", key, text.c_str());
  std::fflush(stdout);
}

// Peak resident memory of this process in kB (VmHWM), -1 when unreadable.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void put_peak() { put("peak_kb", static_cast<double>(peak_kb())); }

// Engine messages are kept, not printed: the run prints its estimate table.
std::string g_console;
void console_sink(const char* text, void*) { g_console += text; }

// The optimizer's requests: IFAIL -1 asks for a value, -2 for a gradient.
long g_value_requests = 0, g_gradient_requests = 0;
zv_sqp_proc g_solver = nullptr;

void counting_solver(const int* L, const int* M, const int* ME, const int* MROWS, const int* N, const int* NROWS,
                     const int* MNN2, double* X, double* F, double* G, double* GRADF, double* GRADG, double* U,
                     const double* XL, const double* XU, double* B, double* D, const double* ACC, const double* ACCQP,
                     const double* STPMIN, const int* MAXFUN, const int* MAXIT, const int* MAXNM, const double* RHOB,
                     const int* IPRINT, const int* MODE, const int* IOUT, int* IFAIL, double* WA, const int* LWA,
                     int* KWA, const int* LKWA, int* ACTIVE, const int* LACT, const int* FULLB, QPSLVE_PROC QPSLVE) {
  g_solver(L, M, ME, MROWS, N, NROWS, MNN2, X, F, G, GRADF, GRADG, U, XL, XU, B, D, ACC, ACCQP, STPMIN, MAXFUN, MAXIT,
           MAXNM, RHOB, IPRINT, MODE, IOUT, IFAIL, WA, LWA, KWA, LKWA, ACTIVE, LACT, FULLB, QPSLVE);
  if (*IFAIL == -1) ++g_value_requests;
  if (*IFAIL == -2) ++g_gradient_requests;
}

struct Data {
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> columns;
  bool has(const std::string& name) const { return columns.count(name) > 0; }
};

bool read_csv(const char* path, Data* data) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line, cell;
  if (!std::getline(in, line)) return false;
  std::stringstream header(line);
  while (std::getline(header, cell, ',')) {
    if (!cell.empty() && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
    data->names.push_back(cell);
  }
  std::vector<std::vector<double>*> cols;
  for (const std::string& name : data->names) cols.push_back(&data->columns[name]);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const char* p = line.c_str();
    for (std::size_t k = 0; k < cols.size(); ++k) {
      char* end = nullptr;
      double v = std::strtod(p, &end);
      if (end == p) v = NAN;  // "NA"
      cols[k]->push_back(v);
      p = std::strchr(p, ',');
      if (p == nullptr) break;
      ++p;
    }
  }
  return !data->names.empty();
}

std::vector<int> as_ints(const std::vector<double>& v) {
  std::vector<int> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int>(v[i]);
  return out;
}

std::vector<int> distinct(const std::vector<double>& v) {
  std::set<int> s;
  for (double x : v) s.insert(static_cast<int>(x));
  return std::vector<int>(s.begin(), s.end());
}

std::vector<const char*> c_strs(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (const std::string& s : v) out.push_back(s.c_str());
  return out;
}

bool within(zv_model* m, const char* level, const char* type, int r, int c, const std::vector<int>& pattern,
            const std::vector<double>& values, const std::vector<std::string>& labels, const char* name) {
  const std::vector<const char*> l = c_strs(labels);
  return zv_within_matrix_add(m, level, type, r, c, pattern.data(), values.data(), l.empty() ? nullptr : l.data(),
                              name) != nullptr;
}

bool between(zv_model* m, const char* parent, const char* child, const char* type, int r, int c,
             const std::vector<int>& pattern, const std::vector<double>& values, const char* name) {
  return zv_between_matrix_add(m, parent, child, type, r, c, pattern.data(), values.data(), nullptr, name) != nullptr;
}

// Labels of a symmetric m x m matrix, one per cell pair, column-major.
std::vector<std::string> sym_labels(const std::string& prefix, int m) {
  std::vector<std::string> out;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i)
      out.push_back(prefix + "_" + std::to_string(std::min(i, j) + 1) + "_" + std::to_string(std::max(i, j) + 1));
  return out;
}

struct Columns {
  std::vector<std::string> groups, ys, xs;
};

Columns columns_of(const Data& d) {
  Columns c;
  for (const std::string& name : d.names) {
    if (name == "id") continue;
    if (name == "x")
      c.xs.push_back(name);
    else if (name[0] == 'y')
      c.ys.push_back(name);
    else
      c.groups.push_back(name);
  }
  return c;
}

// The model bench.R specifies through the entries, with the same start values
// and labels: the group levels first, then the observations.
zv_model* add_levels(const std::string& kind, const Data& d) {
  const Columns cs = columns_of(d);
  const std::vector<std::string>&groups = cs.groups, &ys = cs.ys, &xs = cs.xs;
  const bool factor = kind == "factor";
  std::vector<std::string> levels = {"obs"};
  levels.insert(levels.end(), groups.begin(), groups.end());
  const std::vector<const char*> level_names = c_strs(levels);
  zv_model* m = zv_model_new(static_cast<int>(levels.size()), level_names.data());
  if (m == nullptr) return nullptr;
  bool ok = true;
  for (const std::string& g : groups) {
    const std::vector<int> ids = distinct(d.columns.at(g));
    std::vector<std::string> eta = {"u_" + g};
    if (factor) eta = {"yb1", "yb2", "yb3", "yb4", "fb"};
    const std::vector<const char*> e = c_strs(eta);
    ok = ok && zv_submodel_add(m, g.c_str(), static_cast<int>(ids.size()), ids.data(), 0, nullptr, nullptr, 0, nullptr,
                               0, nullptr, nullptr, 0, nullptr, nullptr, static_cast<int>(e.size()), e.data()) != nullptr;
  }
  const std::vector<int> ids = as_ints(d.columns.at("id"));
  const int n = static_cast<int>(ids.size());
  std::vector<int> pids;
  for (const std::string& g : groups) {
    const std::vector<int> p = as_ints(d.columns.at(g));
    pids.insert(pids.end(), p.begin(), p.end());
  }
  std::vector<double> y, x;
  for (const std::string& v : ys) y.insert(y.end(), d.columns.at(v).begin(), d.columns.at(v).end());
  for (const std::string& v : xs) x.insert(x.end(), d.columns.at(v).begin(), d.columns.at(v).end());
  const std::vector<const char*> gn = c_strs(groups), yn = c_strs(ys), xn = c_strs(xs);
  const std::vector<std::string> obs_eta = factor ? std::vector<std::string>{"fw"} : std::vector<std::string>{};
  const std::vector<const char*> en = c_strs(obs_eta);
  ok = ok && zv_submodel_add(m, "obs", n, ids.data(), static_cast<int>(gn.size()), gn.data(), pids.data(), 0, nullptr,
                             static_cast<int>(yn.size()), yn.data(), y.data(), static_cast<int>(xn.size()), xn.data(),
                             x.data(), static_cast<int>(en.size()), en.data()) != nullptr;
  if (!ok) {
    zv_model_free(m);
    return nullptr;
  }
  return m;
}

// Its matrices, then the specification checks that a run starts with.
bool add_matrices(zv_model* m, const std::string& kind, const Data& d) {
  const Columns cs = columns_of(d);
  const bool factor = kind == "factor";
  bool ok = true;
  if (!factor) {
    ok = ok && within(m, "obs", "theta", 1, 1, {1}, {1.0}, {"theta"}, "T");
    ok = ok && within(m, "obs", "nu", 1, 1, {1}, {0.0}, {"nu"}, "N");
    if (!cs.xs.empty()) ok = ok && within(m, "obs", "kappa", 1, 1, {1}, {0.0}, {"kappa"}, "K");
    for (const std::string& g : cs.groups) {
      ok = ok && between(m, g.c_str(), "obs", "lambda", 1, 1, {0}, {1.0}, ("L_" + g).c_str());
      ok = ok && within(m, g.c_str(), "psi", 1, 1, {1}, {1.0}, {"psi_" + g}, ("P_" + g).c_str());
    }
  } else {
    std::vector<int> diag4(16, 0), diag5(25, 0), beta_pattern(25, 0);
    std::vector<double> theta(16, 0.0), psi_b(25, 0.0), lb(20, 0.0), beta(25, 0.0);
    for (int i = 0; i < 4; ++i) diag4[i * 5] = 1, theta[i * 5] = 1.0, lb[i * 5] = 1.0;
    for (int i = 0; i < 5; ++i) diag5[i * 6] = 1, psi_b[i * 6] = i < 4 ? 0.5 : 1.0;
    std::vector<std::string> tw = sym_labels("Tw", 4), pb = sym_labels("Pb", 5), bl;
    for (int i = 0; i < 4; ++i) tw[i * 5] = "theta_w" + std::to_string(i + 1);
    for (int i = 0; i < 5; ++i) pb[i * 6] = i < 4 ? "theta_b" + std::to_string(i + 1) : "psi_b";
    for (int k = 1; k <= 25; ++k) bl.push_back("B_" + std::to_string(k));
    // the between factor fb (column 5) loads on the indicators' intercepts
    for (int i = 0; i < 4; ++i) beta[20 + i] = 1.0, beta_pattern[20 + i] = i > 0, bl[20 + i] = "lb" + std::to_string(i + 1);
    ok = ok && within(m, "obs", "theta", 4, 4, diag4, theta, tw, "Tw");
    ok = ok && within(m, "obs", "nu", 4, 1, {1, 1, 1, 1}, {0, 0, 0, 0}, {"nu1", "nu2", "nu3", "nu4"}, "N");
    ok = ok && within(m, "obs", "lambda", 4, 1, {0, 1, 1, 1}, {1, 1, 1, 1}, {"lw1", "lw2", "lw3", "lw4"}, "Lw");
    ok = ok && within(m, "obs", "psi", 1, 1, {1}, {1.0}, {"psi_w"}, "Pw");
    ok = ok && between(m, "cluster", "obs", "lambda", 4, 5, std::vector<int>(20, 0), lb, "Lb");
    ok = ok && within(m, "cluster", "psi", 5, 5, diag5, psi_b, pb, "Pb");
    ok = ok && within(m, "cluster", "beta", 5, 5, beta_pattern, beta, bl, "B");
  }
  return ok && zv_check_model(m) >= 0;
}

// Seconds of the first call of f (which may build what later calls reuse) in
// *first, and per call of the calls after it, repeated until min_seconds have
// passed (at least 1, at most 20 calls); -1 when a call fails.
template <class F>
double per_call(F f, double min_seconds, double* first, int* calls) {
  double t0 = now();
  if (f() != 0) return -1;
  *first = now() - t0;
  t0 = now();
  int k = 0;
  double elapsed = 0;
  do {
    if (f() != 0) return -1;
    ++k;
    elapsed = now() - t0;
  } while (elapsed < min_seconds && k < 20);
  *calls = k;
  return elapsed / k;
}

int fail(const char* step) {
  put_text("failed_step", step);
  std::fputs(g_console.c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zev_steps ri|factor DATA.csv [MIN_SECONDS]\n");
    return 2;
  }
  const char* clock = std::getenv("ZEV_BENCH_CLOCK");
  g_wall = clock != nullptr && std::strcmp(clock, "wall") == 0;
  const std::string kind = argv[1];
  const double min_seconds = argc > 3 ? std::atof(argv[3]) : 1.0;
  Data data;
  if (!read_csv(argv[2], &data)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  zv_console_set_sink(console_sink, nullptr);
  put_peak();

  // The edge step runs before the matrices, whose first addition would
  // otherwise take it.
  double t = now();
  zv_model* model = add_levels(kind, data);
  if (model == nullptr) return fail("specify");
  const double spec_levels = now() - t;
  t = now();
  if (zv_edges_build(model) == nullptr) return fail("edge");
  const double edge = now() - t;
  t = now();
  if (!add_matrices(model, kind, data)) return fail("specify");
  put("specify", spec_levels + now() - t);
  put("edge", edge);
  t = now();
  if (zv_model_build(model) == nullptr) return fail("build");
  put("build", now() - t);
  t = now();
  if (zv_model_likelihood_setup(model) == nullptr) return fail("setup");
  put("setup", now() - t);
  put("m2ll_start", model->likelihood->m2ll);
  put_peak();

  int calls = 0;
  double first = 0;
  const double value = per_call([&] { return zv_model_deviance(model); }, min_seconds, &first, &calls);
  if (value < 0) return fail("value");
  put("value1", first);
  put("value", value);
  put("value_calls", calls);
  const double gradient = per_call([&] { return zv_model_deviance_gradient(model, 1); }, min_seconds, &first, &calls);
  if (gradient < 0) return fail("gradient");
  put("grad1", first);
  put("grad", gradient);
  put("grad_calls", calls);
  put("m2ll_start_gradient_route", model->likelihood->m2ll);
  put_peak();

  g_solver = zv_optim_solver;
  zv_optim_solver = counting_solver;
  t = now();
  zv_model* done = zv_model_estimate(model);
  const double run = now() - t;
  zv_optim_solver = g_solver;
  if (done == nullptr) return fail("run");
  put("run", run);
  // the start point, evaluated before the optimizer's first call, counts once
  put("nval", static_cast<double>(g_value_requests + 1));
  put("ngrad", static_cast<double>(g_gradient_requests + 1));
  put("m2ll", model->optim->deviance);
  // the optimizer's parameters at the optimum, for comparing fits of two builds
  for (int i = 0; i < model->optim->N; ++i) put(("x" + std::to_string(i + 1)).c_str(), model->optim->X[i]);
  put_text("status", g_console.find("Model converged normally") != std::string::npos ? "converged" : "not-converged");
  put_peak();
  zv_model_free(model);
  zv_console_set_sink(nullptr, nullptr);
  return 0;
}
