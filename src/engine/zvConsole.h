// The engine's console: R's console in the package, a sink of the caller's
// choosing in the C++ tests, so that printed texts can be asserted exactly.
#ifndef ZV_CONSOLE_H
#define ZV_CONSOLE_H

#include <string>

void zv_printf(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Redirect the console; nullptr restores the default (R's console, or stdout
// outside R). Captures do not nest.
typedef void (*zv_console_sink)(const char* text, void* ctx);
void zv_console_set_sink(zv_console_sink sink, void* ctx);

#endif
