// The one console: what the matrix library, the optimizer and the engine print
// reaches the same sink, in order and byte for byte; outside R, without a
// sink, it is stdout, and the error stream is stderr.
#include <string>

#include "ruk_all.h"
#include "sqp_format.h"
#include "support/support.h"
#include "zev_console.h"
#include "zvPrint.h"

namespace {

TEST(ZevConsole, EverySubsystemPrintsThroughTheSink) {
  int v[] = {3, -1};
  zt::StdoutCapture out;
  zt::ConsoleCapture con;
  ruk_ivec_print(v, 2);                                // matrix library
  EXPECT_FALSE(RUK_CHECK_TEXT(false, "console test"));  // precondition report
  sqp_write(6, "(' x',I2)", {3});                      // optimizer
  zv_print_ivec(v, 1);                                 // engine printer
  zv_printf("%s %d\n", "engine", 7);                   // engine console
  zev_puts("puts appends a newline");
  EXPECT_EQ(zt::without_line_numbers(con.text()),
            "Printing integer vector of length 2\ni: val :: 0, 3\ni: val :: 1, -1\n"
            "Precondition failed: console test, file zev_console_test.cpp\n"
            " x 3\n"
            "Printing integer vector of length 1\ni: val :: 0, 3\n"
            "engine 7\n"
            "puts appends a newline\n");
  EXPECT_EQ(out.take(), "");
}

TEST(ZevConsole, LongTextsArriveWhole) {
  const std::string word(2000, 'w');
  zt::ConsoleCapture con;
  zev_printf("<%s>%d\n", word.c_str(), 12);
  zev_puts(word.c_str());
  EXPECT_EQ(con.text(), "<" + word + ">12\n" + word + "\n");
}

TEST(ZevConsole, WithoutASinkOutputIsStdoutAndErrorsStderr) {
  zt::StderrCapture err;
  zt::StdoutCapture out;
  zev_printf("a%d ", 1);
  zev_puts("b");
  ruk_ivec_print(nullptr, 0);
  zev_eprintf("to the error stream %s\n", "only");
  EXPECT_EQ(zt::without_line_numbers(out.take()), "a1 b\nPrecondition failed: v != NULL, file ruk_utils.cpp\n");
  EXPECT_EQ(err.take(), "to the error stream only\n");
}

TEST(ZevConsole, TheErrorStreamBypassesTheSink) {
  zt::StderrCapture err;
  zt::ConsoleCapture con;
  zev_eprintf("trace %d\n", 5);
  EXPECT_EQ(con.text(), "");
  EXPECT_EQ(err.take(), "trace 5\n");
}

}  // namespace
