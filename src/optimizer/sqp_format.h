// Writer of formatted records: Fortran-style format texts such as
// "(/8X,'text',I8,2D16.8)" with I, D, E, F, G, A, X, /, quoted texts, repeat
// counts and groups; values too wide for their field come out as asterisks.
#ifndef ZEV_SQP_FORMAT_H
#define ZEV_SQP_FORMAT_H

#include <string>
#include <type_traits>
#include <vector>

// One value of a record; a text is not copied, so it must outlive the record.
struct sqp_value {
  enum Kind { INT, REAL, TEXT };
  Kind kind;
  long i;
  double d;
  const char* s;
  template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
  sqp_value(T v) : kind(INT), i((long)v), d(0.0), s(nullptr) {}
  sqp_value(double v) : kind(REAL), i(0), d(v), s(nullptr) {}
  sqp_value(const char* v) : kind(TEXT), i(0), d(0.0), s(v) {}
};

// The record as text: every line, the last included, ends with "\n".
std::string sqp_format(const char* format, const std::vector<sqp_value>& values);

// Writes the record to output unit iout (every unit goes to the console).
void sqp_write(int iout, const char* format, const std::vector<sqp_value>& values);

#endif
