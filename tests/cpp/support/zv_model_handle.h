// An owning handle for models built in tests.
#ifndef ZT_ZV_MODEL_HANDLE_H
#define ZT_ZV_MODEL_HANDLE_H

#include <memory>

#include "zv.h"
#include "zvModel.h"

namespace zt {

struct ModelDeleter {
  void operator()(zv_model* m) const { zv_model_free(m); }
};

}  // namespace zt

#endif
