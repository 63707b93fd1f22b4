// Precondition reports and the allocation wrappers shared by the whole system.
#include "ruk.h"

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

void* ruk_malloc(std::size_t size) {
  if (ruk_alloc_should_fail()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* ruk_calloc(std::size_t count, std::size_t size) {
  if (ruk_alloc_should_fail()) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void* ruk_realloc(void* p, std::size_t size) {
  if (ruk_alloc_should_fail()) return nullptr;
  return std::realloc(p, size ? size : 1);
}
