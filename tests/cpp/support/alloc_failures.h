// Forced allocation failures over a whole constructor, releasing the result
// of the final, successful attempt (for_each_allocation_failure drops it).
#ifndef ZEV_TEST_ALLOC_FAILURES_H
#define ZEV_TEST_ALLOC_FAILURES_H

#include <string>

#include "support.h"

namespace zt {

// Runs make() with its k-th allocation failing for k = 1, 2, ...; calls
// failed(result) for each attempt that reached the failing allocation and
// release(result) for the first attempt that did not. stdout is swallowed.
// Returns the number of failing attempts.
template <class Make, class Failed, class Release>
int check_allocation_failures(Make make, Failed failed, Release release, int max_k = 10000) {
  for (int k = 1; k <= max_k; ++k) {
    bool fired;
    decltype(make()) r;
    {
      StdoutCapture quiet;
      FailAllocation f(k);
      r = make();
      fired = f.fired();
    }
    if (!fired) {
      release(r);
      return k - 1;
    }
    failed(r);
  }
  return max_k;
}

// True when out holds a precondition report of expr from the source file.
inline bool reports_check(const std::string& out, const std::string& expr, const std::string& file) {
  return out.find("Precondition failed: " + expr + ", file " + file + ", line ") != std::string::npos;
}

}  // namespace zt

#endif
