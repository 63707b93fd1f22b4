// Shared test helpers: output capture, forced allocation failures, dense
// reference helpers. Reuse these instead of copying them into test files.
#ifndef ZEV_TEST_SUPPORT_H
#define ZEV_TEST_SUPPORT_H

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ruk.h"
#include "zev_console.h"
#include "zvConsole.h"

namespace zt {

// Everything the code under test writes to stdout between construction and
// take() (the console prints there while no ConsoleCapture is active).
class StdoutCapture {
 public:
  StdoutCapture() { std::fflush(stdout); testing::internal::CaptureStdout(); }
  ~StdoutCapture() { if (!taken_) take(); }
  std::string take() {
    std::fflush(stdout);
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }
 private:
  bool taken_ = false;
};

// The same for stderr (trace lines of the builder-pointer containers).
class StderrCapture {
 public:
  StderrCapture() { std::fflush(stderr); testing::internal::CaptureStderr(); }
  ~StderrCapture() { if (!taken_) take(); }
  std::string take() {
    std::fflush(stderr);
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }
 private:
  bool taken_ = false;
};

// Everything printed on the console (matrix library, optimizer, engine) while
// this object lives.
class ConsoleCapture {
 public:
  ConsoleCapture() { zev_console_set_sink(&ConsoleCapture::sink, this); }
  ~ConsoleCapture() { zev_console_set_sink(nullptr, nullptr); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }
 private:
  static void sink(const char* s, void* self) { static_cast<ConsoleCapture*>(self)->text_ += s; }
  std::string text_;
};

// A console text with the line numbers of its precondition reports dropped
// ("Precondition failed: EXPR, file FILE\n"), so that it can be compared whole.
inline std::string without_line_numbers(const std::string& text) {
  static const std::regex line_number(", line [0-9]+\n");
  return std::regex_replace(text, line_number, "\n");
}

// The console text of a failed step whose own message, if any, closes it after
// what the libraries it called reported: true when the text is lines of
// `reports` (or precondition reports) followed by at most one of `closing`.
inline bool reports_then_closing(const std::string& text, const std::set<std::string>& reports,
                                 const std::set<std::string>& closing) {
  std::istringstream in(text);
  std::string line;
  bool closed = false;
  while (std::getline(in, line)) {
    if (closed) return false;
    if (closing.count(line)) {
      closed = true;
      continue;
    }
    if (!reports.count(line) && line.rfind("Precondition failed: ", 0) != 0) return false;
  }
  return true;
}

// Makes the k-th allocation from now fail (k >= 1); restored on scope exit.
class FailAllocation {
 public:
  explicit FailAllocation(long k) { ruk_alloc_fail_countdown = k; }
  ~FailAllocation() { ruk_alloc_fail_countdown = 0; }
  bool fired() const { return ruk_alloc_fail_countdown == 0; }
};

// Runs make() with the k-th allocation failing for k = 1, 2, ... until an
// attempt completes without reaching its failing allocation; calls check(result)
// for every failed attempt. Returns the number of failing attempts tried.
template <class Make, class Check>
int for_each_allocation_failure(Make make, Check check, int max_k = 10000) {
  for (int k = 1; k <= max_k; ++k) {
    bool fired;
    decltype(make()) r;
    {
      FailAllocation f(k);
      r = make();
      fired = f.fired();
    }
    if (!fired) return k - 1;
    check(r);
  }
  return max_k;
}

}  // namespace zt

#endif
