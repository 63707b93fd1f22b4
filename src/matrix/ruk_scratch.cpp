// The kept work lists: each carries its capacity in a header; a few free
// ones are kept per thread, the smallest let go first.
#include "ruk_scratch.h"

#include <cstdlib>
#include <vector>

#include "ruk.h"

namespace {

constexpr std::size_t kHeader = 16;  // keeps the list 16-byte aligned
constexpr std::size_t kKept = 12;

struct Pool {
  std::vector<void*> free_lists;  // headers
  Pool() { free_lists.reserve(kKept + 1); }  // so that giving back never allocates
  ~Pool() { release(); }
  void release() {
    for (void* h : free_lists) std::free(h);
    free_lists.clear();
  }
};

thread_local Pool pool;

std::size_t capacity_of(void* header) { return *static_cast<std::size_t*>(header); }

}  // namespace

void* ruk_scratch_get(std::size_t bytes) {
  std::size_t best = pool.free_lists.size();
  for (std::size_t t = 0; t < pool.free_lists.size(); ++t) {
    const std::size_t c = capacity_of(pool.free_lists[t]);
    if (c >= bytes && (best == pool.free_lists.size() || c < capacity_of(pool.free_lists[best]))) best = t;
  }
  void* header;
  if (best < pool.free_lists.size()) {
    header = pool.free_lists[best];
    pool.free_lists.erase(pool.free_lists.begin() + static_cast<long>(best));
  } else {
    // powers of two from 4 KB, so that lists of nearby sizes serve each other
    std::size_t c = 4096;
    while (c < bytes) c *= 2;
    header = ruk_malloc(kHeader + c);
    if (header == NULL) return NULL;
    *static_cast<std::size_t*>(header) = c;
  }
  return static_cast<char*>(header) + kHeader;
}

void ruk_scratch_put(void* p) {
  if (p == NULL) return;
  void* header = static_cast<char*>(p) - kHeader;
  pool.free_lists.push_back(header);
  if (pool.free_lists.size() <= kKept) return;
  std::size_t smallest = 0;
  for (std::size_t t = 1; t < pool.free_lists.size(); ++t)
    if (capacity_of(pool.free_lists[t]) < capacity_of(pool.free_lists[smallest])) smallest = t;
  std::free(pool.free_lists[smallest]);
  pool.free_lists.erase(pool.free_lists.begin() + static_cast<long>(smallest));
}

void ruk_scratch_release(void) { pool.release(); }
