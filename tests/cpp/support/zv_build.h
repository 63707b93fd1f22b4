// A fully built model from a small description, in the order the build step
// runs: specification checks, level bits and per-type matrices, symbolic
// pass, covariance stores, missing-data patterns, numeric pass (with the
// symmetric fills and derivative links), then theta and psi from their
// companions, the value scatter and the covariance check.
#ifndef ZEV_TEST_ZV_BUILD_H
#define ZEV_TEST_ZV_BUILD_H

#include "zv_model_handle.h"
#include <memory>

#include "support/zv_reference.h"
#include "zv.h"

namespace zt {

// The description with a Cholesky companion added for every theta and psi
// that has none: upper triangle at 0.01 within a level, every cell at 0.02
// across levels (the factor of the start values replaces them).
ModelSpec with_companions(const ModelSpec& desc);

// The specification checks, the build step and the covariance refresh on
// with_companions(desc); NULL when a step fails (the partial model is then
// freed).
zv_model* build_full_model(const ModelSpec& desc);

using FullModel = std::unique_ptr<zv_model, ModelDeleter>;

}  // namespace zt

#endif
