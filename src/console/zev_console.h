// The one console of the native core, below the matrix library: everything
// the matrix library, the optimizer and the engine print goes through here.
// In the package (ZEV_R) it is R's console, so that R's GUIs, knitr and
// capture.output see it; in the standalone build it is stdout and stderr.
#ifndef ZEV_CONSOLE_H
#define ZEV_CONSOLE_H

#include <cstdarg>

#if defined(__GNUC__)
#define ZEV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define ZEV_PRINTF_FORMAT(f, a)
#endif

// The console's standard output, as printf, puts (text and a newline) and vprintf.
void zev_printf(const char* fmt, ...) ZEV_PRINTF_FORMAT(1, 2);
void zev_puts(const char* text);
void zev_vprintf(const char* fmt, va_list ap) ZEV_PRINTF_FORMAT(1, 0);

// The console's error stream (REprintf in the package, stderr outside R).
void zev_eprintf(const char* fmt, ...) ZEV_PRINTF_FORMAT(1, 2);

// Redirects the standard output to a sink, so that tests can assert printed
// texts exactly; nullptr restores the default. Captures do not nest.
typedef void (*zev_console_sink)(const char* text, void* ctx);
void zev_console_set_sink(zev_console_sink sink, void* ctx);

#endif
