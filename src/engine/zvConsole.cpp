// Console output of the engine.
#include "zvConsole.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#ifdef ZEV_R
#include <R_ext/Print.h>
#endif

static zv_console_sink g_sink = nullptr;
static void* g_ctx = nullptr;

void zv_console_set_sink(zv_console_sink sink, void* ctx) {
  g_sink = sink;
  g_ctx = ctx;
}

void zv_printf(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int len = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::vector<char> big;
  const char* text = small;
  if (len < 0) {
    va_end(ap2);
    return;
  }
  if (static_cast<size_t>(len) >= sizeof small) {
    big.resize(static_cast<size_t>(len) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    text = big.data();
  }
  va_end(ap2);
  if (g_sink) {
    g_sink(text, g_ctx);
    return;
  }
#ifdef ZEV_R
  Rprintf("%s", text);
#else
  std::fputs(text, stdout);
#endif
}
