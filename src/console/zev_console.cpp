// The console: formats a text once and hands it to R's console, to the
// standard streams, or to the sink a test installed.
#include "zev_console.h"

#include <cstdio>
#include <vector>

#ifdef ZEV_R
#include <R_ext/Print.h>
#endif

namespace {

zev_console_sink g_sink = nullptr;
void* g_ctx = nullptr;

enum Stream { OUT, ERR };

// Only the standard output goes to an installed sink; the error stream keeps its usual target even
// while a sink is set.
void write_text(Stream stream, const char* text) {
  if (stream == OUT && g_sink) {
    g_sink(text, g_ctx);
    return;
  }
#ifdef ZEV_R
  if (stream == OUT)
    Rprintf("%s", text);
  else
    REprintf("%s", text);
#else
  std::fputs(text, stream == OUT ? stdout : stderr);
#endif
}

// Formats into a 512-byte buffer first and onto the heap only when the text is longer; for
// example, a 600-character text returns len 600, so a 601-byte vector is filled by a second pass.
void write_formatted(Stream stream, const char* fmt, va_list ap) {
  char small[512];
  va_list again;
  // The first vsnprintf consumes ap, so the second pass needs this copy.
  va_copy(again, ap);
  int len = std::vsnprintf(small, sizeof small, fmt, ap);
  // On a formatting error nothing is printed.
  if (len < 0) {
    va_end(again);
    return;
  }
  // Strictly less: len 512 leaves no room for the terminator.
  if (static_cast<std::size_t>(len) < sizeof small) {
    va_end(again);
    write_text(stream, small);
    return;
  }
  std::vector<char> big(static_cast<std::size_t>(len) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  write_text(stream, big.data());
}

}  // namespace

// Replaces any earlier sink; passing nullptr returns output to R's console or stdout.
void zev_console_set_sink(zev_console_sink sink, void* ctx) {
  g_sink = sink;
  g_ctx = ctx;
}

void zev_vprintf(const char* fmt, va_list ap) { write_formatted(OUT, fmt, ap); }

void zev_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_formatted(OUT, fmt, ap);
  va_end(ap);
}

void zev_puts(const char* text) { zev_printf("%s\n", text); }

void zev_eprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_formatted(ERR, fmt, ap);
  va_end(ap);
}
