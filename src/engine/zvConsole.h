// The engine's console: the native core's one console (zev_console.h) under
// the names the engine's units and tests use.
#ifndef ZV_CONSOLE_H
#define ZV_CONSOLE_H

#include <string>

#include "zev_console.h"

void zv_printf(const char* fmt, ...) ZEV_PRINTF_FORMAT(1, 2);

typedef zev_console_sink zv_console_sink;
inline void zv_console_set_sink(zv_console_sink sink, void* ctx) { zev_console_set_sink(sink, ctx); }

#endif
