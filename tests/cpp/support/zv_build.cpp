// The whole build order on a described model, for tests of the steps that
// need a built model.
#include "support/zv_build.h"

#include "zvEdge.h"
#include "zvEstimate.h"
#include "zvHsmx2.h"
#include "zvModel.h"

namespace zt {

static bool has_companion(const ModelSpec& desc, const MatrixSpec& S) {
  const int ctype = S.type == zvxTHETA ? zvxCHOL_THETA : zvxCHOL_PSI;
  for (const MatrixSpec& M : desc.matrices)
    if (M.type == ctype && M.parent == S.parent && M.child == S.child) return true;
  return false;
}

ModelSpec with_companions(const ModelSpec& desc) {
  ModelSpec out = desc;
  for (const MatrixSpec& S : desc.matrices) {
    if ((S.type != zvxTHETA && S.type != zvxPSI) || has_companion(desc, S)) continue;
    const bool across = S.parent != S.child;
    MatrixSpec C{S.type == zvxTHETA ? zvxCHOL_THETA : zvxCHOL_PSI, S.parent, S.child, S.m, S.n, {}, {}};
    for (int j = 0; j < S.n; ++j)
      for (int i = 0; i < S.m; ++i) C.values.push_back(across ? 0.02 : (i <= j ? 0.01 : 0.0));
    out.matrices.push_back(C);
  }
  return out;
}

zv_model* build_full_model(const ModelSpec& desc) {
  zv_model* model = build_model(with_companions(desc));
  if (model == nullptr) return nullptr;
  // the build step ends with theta and psi from their companions
  const bool ok = zv_check_model(model) > 0 && zv_model_build(model) != nullptr;
  if (ok) return model;
  zv_model_free(model);
  return nullptr;
}

}  // namespace zt
