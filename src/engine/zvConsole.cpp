// Console output of the engine.
#include "zvConsole.h"

#include <cstdarg>

void zv_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  zev_vprintf(fmt, ap);
  va_end(ap);
}
