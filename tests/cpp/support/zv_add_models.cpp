// Builds described models through the add calls and the layout steps.
#include "support/zv_add_models.h"

#include "support/support.h"
#include "zvAdd.h"
#include "zvConstraints.h"
#include "zvCov.h"
#include "zvHsmx2.h"
#include "zvEdge.h"
#include "zvEstimate.h"
#include "zvHsmx.h"
#include "zvMatrix.h"
#include "zvMiss.h"
#include "zvModel.h"
#include "zvNode.h"
#include "zvParameter.h"

namespace zt {

// The pointers stay valid only while `v` lives unchanged, so callers keep the string vector alive
// across the add call.
static std::vector<const char*> c_strings(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (const std::string& s : v) out.push_back(s.c_str());
  return out;
}

// Returns the position of the level named `name` in desc.levels, or -1 when no level matches.
static int level_of(const AddModel& desc, const std::string& name) {
  for (std::size_t L = 0; L < desc.levels.size(); ++L)
    if (desc.levels[L].name == name) return static_cast<int>(L);
  return -1;
}

// Levels are given children first, so the reverse loop adds parents before children. Edges are
// built after every level exists and before any matrix is added. Each step returns null on
// failure; the ModelHandle then frees the partial model.
ModelHandle add_model(const AddModel& desc) {
  // The capture lives for the whole function, so console output from every add call is discarded.
  ConsoleCapture quiet;
  std::vector<std::string> names;
  for (const AddLevel& L : desc.levels) names.push_back(L.name);
  const std::vector<const char*> cnames = c_strings(names);
  ModelHandle model(zv_model_new(static_cast<int>(names.size()), cnames.data()));
  if (!model) return nullptr;
  // Parents first, so that the children's parent ids resolve.
  for (std::size_t k = desc.levels.size(); k-- > 0;) {
    const AddLevel& L = desc.levels[k];
    std::vector<int> ids(static_cast<std::size_t>(L.nobs)), pids;
    // Unit ids are 100 times the level index plus the unit index; unit 2 of level 1 is 102. Parent
    // ids reuse this scheme with the parent's index P, so they match only while a level has fewer
    // than 100 units.
    for (int i = 0; i < L.nobs; ++i) ids[static_cast<std::size_t>(i)] = 100 * static_cast<int>(k) + i;
    const int P = level_of(desc, L.parent);
    for (int u : L.parent_of) pids.push_back(100 * P + u);
    std::vector<double> y, x;
    for (std::size_t j = 0; j < L.y.size(); ++j)
      for (int i = 0; i < L.nobs; ++i) y.push_back(1.0 + 0.5 * static_cast<double>(j) + 0.25 * ((i * 7 + 3) % 5));
    for (std::size_t j = 0; j < L.x.size(); ++j)
      for (int i = 0; i < L.nobs; ++i) x.push_back(0.1 * static_cast<double>((i * 3 + static_cast<int>(j)) % 4));
    const std::vector<const char*> pn = L.parent.empty() ? std::vector<const char*>{}
                                                          : std::vector<const char*>{L.parent.c_str()};
    const std::vector<const char*> yn = c_strings(L.y), xn = c_strings(L.x), en = c_strings(L.eta);
    if (zv_submodel_add(model.get(), L.name.c_str(), L.nobs, ids.data(), static_cast<int>(pn.size()), pn.data(),
                        pids.data(), 0, nullptr, static_cast<int>(yn.size()), yn.data(), y.data(),
                        static_cast<int>(xn.size()), xn.data(), x.data(), static_cast<int>(en.size()),
                        en.data()) == nullptr)
      return nullptr;
  }
  if (zv_edges_build(model.get()) == nullptr) return nullptr;
  for (const AddMatrix& A : desc.matrices) {
    const int p = level_of(desc, A.parent), c = level_of(desc, A.child);
    const std::vector<const char*> labels = c_strings(A.labels);
    const std::string name = std::string(zv_type_name(A.type)) + "_" + A.parent + "_" + A.child;
    if (zv_matrix_add(model.get(), p, c, A.type, A.m, A.n, A.pattern.data(), A.values.data(),
                      labels.empty() ? nullptr : labels.data(), name.c_str()) == nullptr)
      return nullptr;
  }
  return model;
}

// The build step up to the parameter table: the model-wide matrices, the
// covariance stores and the missing-data patterns.
bool lay_out(zv_model* model) {
  ConsoleCapture quiet;
  // The && chain stops at the first null. Types are built twice: with 0 before the covariance
  // stores and missing-data patterns, and with 1 after them.
  return zv_level_bits_build(model) != nullptr && zv_model_type_hsmx_new(model) != nullptr &&
         zv_model_build_types(model, 0) != nullptr && zv_cov_chol_build(model) != nullptr &&
         zv_model_missing_build(model) != nullptr && zv_model_build_types(model, 1) != nullptr;
}

// No console capture is made here, so output from these steps is not discarded. The result is true
// only when all three steps succeed and evaluation returns 0.
bool build_parameters(zv_model* model) {
  if (zv_parm_table_build(model) == nullptr || zv_constraints_build(model) == nullptr) return false;
  return zv_model_evaluate(model) == 0;
}

ModelHandle built_model(const AddModel& desc) {
  ModelHandle m = add_model(desc);
  // On failure `m` goes out of scope, which frees the partial model.
  if (!m || !lay_out(m.get()) || !build_parameters(m.get())) return nullptr;
  return m;
}

}  // namespace zt
