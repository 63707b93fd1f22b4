// Helpers for tests that run inside an embedded R session (zev_rtests).
#ifndef ZEV_TEST_EMBEDDED_R_H
#define ZEV_TEST_EMBEDDED_R_H

#include <string>

#include <gtest/gtest.h>

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R.h>
#include <R_ext/Parse.h>
#include <Rinternals.h>

namespace zt {

// The value of an R expression, protected until the object goes out of scope.
class RValue {
 public:
  explicit RValue(const std::string& code) {
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    ParseStatus status;
    SEXP expr = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    int failed = 1;
    if (status == PARSE_OK && Rf_length(expr) == 1) value_ = R_tryEval(VECTOR_ELT(expr, 0), R_GlobalEnv, &failed);
    UNPROTECT(2);
    if (failed) value_ = R_NilValue;
    R_PreserveObject(value_);
    EXPECT_FALSE(failed) << code;
  }
  // Adopts an object made in C, such as a CR_ function's result.
  explicit RValue(SEXP value) : value_(value) { R_PreserveObject(value_); }
  ~RValue() { R_ReleaseObject(value_); }
  RValue(const RValue&) = delete;
  RValue& operator=(const RValue&) = delete;
  operator SEXP() const { return value_; }

 private:
  SEXP value_ = R_NilValue;
};

// TRUE when R finds the two objects identical.
inline bool r_identical(SEXP a, SEXP b) { return R_compute_identical(a, b, 16); }

}  // namespace zt

#endif
