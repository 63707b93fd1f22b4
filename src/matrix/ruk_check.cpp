// Precondition reports and the allocation wrappers shared by the whole system.
#include "ruk.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

long ruk_alloc_fail_countdown = 0;

void ruk_precondition_failed(const char* expr, const char* file, int line) {
  const char* base = std::strrchr(file, '/');
  zev_printf("Precondition failed: %s, file %s, line %d\n", expr, base ? base + 1 : file, line);
}

bool ruk_alloc_should_fail() {
  if (ruk_alloc_fail_countdown <= 0) return false;
  return --ruk_alloc_fail_countdown == 0;
}

// A large model's arrays are first touched as they are filled, and each
// first touch of a page is a fault: the whole 2 MB pages inside an array of
// several of them are asked to come as huge pages, one fault each instead of
// 512. Advice only: the memory and what it holds are the same.
static void* advise_huge(void* p, std::size_t size) {
#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  if (p != nullptr && size >= 2 * huge) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (a + huge - 1) & ~(huge - 1), end = (a + size) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)size;
#endif
  return p;
}

void* ruk_malloc(std::size_t size) {
  if (ruk_alloc_should_fail()) return nullptr;
  return advise_huge(std::malloc(size ? size : 1), size);
}

void* ruk_calloc(std::size_t count, std::size_t size) {
  if (ruk_alloc_should_fail()) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return advise_huge(std::calloc(count, size), count * size);
}

void* ruk_realloc(void* p, std::size_t size) {
  if (ruk_alloc_should_fail()) return nullptr;
  return advise_huge(std::realloc(p, size ? size : 1), size);
}
