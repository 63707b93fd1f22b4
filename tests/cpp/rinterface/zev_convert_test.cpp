// Conversions between R objects and the library's records, checked inside an
// embedded R against R's own objects: round trips, messages, sizes 0,
// coercions and allocation failures.
#include "zev_convert.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ruk_dns.h"
#include "ruk_utils.h"
#include "support/embedded_r.h"
#include "support/support.h"

namespace {

using zt::RValue;
using zt::StdoutCapture;

// Each vector kind goes from R to C and back through both the record converter and the
// pointer-and-length converter, and must come back identical to R's original. NaN and Inf are
// included so special doubles are checked as they pass through unchanged.
TEST(ConvertVectors, RoundTripsAreIdentities) {
  RValue d("c(1.5, -2, NaN, Inf)");
  real_vec* rv = RC_real_vec_copy(d);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->len, 4);
  EXPECT_TRUE(zt::r_identical(RValue(CR_real_vec_copy(rv)), d));
  EXPECT_TRUE(zt::r_identical(RValue(CR_dvec_copy(rv->d, rv->len)), d));
  ruk_real_vec_free(rv);

  // NA_integer_ is an ordinary int in the C record, so it survives both directions without special
  // handling.
  RValue i("c(3L, NA, -7L)");
  int_vec* iv = RC_int_vec_copy(i);
  ASSERT_NE(iv, nullptr);
  EXPECT_TRUE(zt::r_identical(RValue(CR_int_vec_copy(iv)), i));
  EXPECT_TRUE(zt::r_identical(RValue(CR_ivec_copy(iv->v, iv->len)), i));
  ruk_int_vec_free(iv);

  RValue s("c('a', NA, '')");
  str_vec* sv = RC_str_vec_copy(s);
  ASSERT_NE(sv, nullptr);
  ASSERT_EQ(sv->len, 3);
  // A missing R string becomes the two-letter text "NA" in the C copy, not a null pointer.
  EXPECT_STREQ(sv->s[1], "NA");
  EXPECT_NE(sv->s[0], CHAR(STRING_ELT(s, 0)));  // owned copies
  // The expected value holds 'NA' as text, not NA: once copied, a missing string can no longer be
  // told apart from the text "NA".
  EXPECT_TRUE(zt::r_identical(RValue(CR_str_vec_copy(sv)), RValue("c('a', 'NA', '')")));
  ruk_str_vec_free(sv);
}

// Each converter must reject a value of the wrong kind by printing a fixed message to stdout and
// returning null. 1:3 is integer, so it is not real; factor('a') has integer storage yet is still
// refused; c(1, 2) is real but has no dimensions, so it is not a matrix; list('a') is not a string
// vector.
TEST(ConvertVectors, WrongTypesPrintAndFail) {
  struct Case {
    const char* value;
    const char* message;
    // The converters return different record types, so each lambda casts its result to void* and
    // one table can hold them all.
    void* (*convert)(SEXP);
  };
  const Case cases[] = {
      {"1:3", "Argument must be a real vector\n", [](SEXP x) -> void* { return RC_real_vec_copy(x); }},
      {"c(1, 2)", "Argument must be an integer vector\n", [](SEXP x) -> void* { return RC_int_vec_copy(x); }},
      {"factor('a')", "Argument must be an integer vector\n", [](SEXP x) -> void* { return RC_int_vec_copy(x); }},
      {"1:3", "Argument must be a string vector\n", [](SEXP x) -> void* { return RC_str_vec_copy(x); }},
      {"1:6", "Argument must be a real matrix\n", [](SEXP x) -> void* { return RC_real_mat_copy(x); }},
      {"c(1, 2)", "Argument must be a real matrix\n", [](SEXP x) -> void* { return RC_real_mat_copy(x); }},
      {"matrix(1, 2, 2)", "Argument must be an integer matrix\n", [](SEXP x) -> void* { return RC_int_mat_copy(x); }},
      {"list('a')", "Argument must be a string vector\n",
       [](SEXP x) -> void* { return (void*)RC_str_vec_alias_to_c(x); }},
  };
  // The capture starts after the R value is built, so the captured text holds only what the
  // converter prints.
  for (const Case& c : cases) {
    RValue x(c.value);
    StdoutCapture out;
    EXPECT_EQ(c.convert(x), nullptr) << c.value;
    // Type messages end in a newline; the expected text must match byte for byte.
    EXPECT_EQ(out.take(), c.message) << c.value;
  }
}

// A null pointer with length 0 is accepted and must give an empty vector of the right type. TYPEOF
// tells it apart from R_NilValue, whose length is also 0.
TEST(ConvertVectors, LengthZero) {
  EXPECT_EQ(Rf_length(RValue(CR_dvec_copy(nullptr, 0))), 0);
  EXPECT_EQ(TYPEOF(RValue(CR_dvec_copy(nullptr, 0))), REALSXP);
  EXPECT_EQ(Rf_length(RValue(CR_ivec_copy(nullptr, 0))), 0);
  EXPECT_EQ(TYPEOF(RValue(CR_str_arr_copy(nullptr, 0))), STRSXP);
  EXPECT_EQ(Rf_length(RValue(CR_str_arr_copy(nullptr, 0))), 0);
  // An empty double vector still yields a record rather than null, with len 0.
  real_vec* v = RC_real_vec_copy(RValue("double(0)"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->len, 0);
  ruk_real_vec_free(v);
}

TEST(ConvertVectors, LogicalAndMissingStrings) {
  // Any nonzero int, including 2 and -1, must become TRUE; only 0 gives FALSE.
  const int flags[] = {0, 2, -1, 1};
  RValue l(CR_ivec_to_logical_copy(flags, 4));
  EXPECT_TRUE(zt::r_identical(l, RValue("c(FALSE, TRUE, TRUE, TRUE)")));
  // A null char pointer in the input array becomes NA_character_ in R.
  const char* texts[] = {"x", nullptr};
  EXPECT_TRUE(zt::r_identical(RValue(CR_str_arr_copy(texts, 2)), RValue("c('x', NA)")));
}

// The copy_values functions overwrite an existing record in place and return 0 on success and 1 on
// failure. The length message has no trailing newline, unlike the type message. c(9, 9, 9, 9) has
// the right type and the wrong length, while 1:3 has the right length and the wrong type, so each
// case prints only one message.
TEST(ConvertVectors, CopyValuesChecksTypeAndLength) {
  const double before[] = {1, 2, 3};
  real_vec* rv = ruk_real_vec_new(before, 3);
  {
    StdoutCapture out;
    EXPECT_EQ(RC_real_vec_copy_values(rv, RValue("c(9, 9, 9, 9)")), 1);
    EXPECT_EQ(out.take(), "R and c vectors must be of the same length");
  }
  {
    StdoutCapture out;
    EXPECT_EQ(RC_real_vec_copy_values(rv, RValue("1:3")), 1);
    EXPECT_EQ(out.take(), "Argument must be a real vector\n");
  }
  // Both refused calls must leave the record's values as they were.
  EXPECT_EQ(std::memcmp(rv->d, before, sizeof before), 0);
  EXPECT_EQ(RC_real_vec_copy_values(rv, RValue("c(4, 5, 6)")), 0);
  EXPECT_EQ(rv->d[2], 6);
  ruk_real_vec_free(rv);

  // The record is made with length 2 and no initial values; only the later successful copy fills
  // it.
  int_vec* iv = ruk_int_vec_new(nullptr, 2);
  {
    StdoutCapture out;
    EXPECT_EQ(RC_int_vec_copy_values(iv, RValue("1:3")), 1);
    EXPECT_EQ(out.take(), "R and c vectors must be of the same length");
  }
  {
    StdoutCapture out;
    EXPECT_EQ(RC_int_vec_copy_values(iv, RValue("c(1, 2)")), 1);
    EXPECT_EQ(out.take(), "Argument must be an integer vector\n");
  }
  EXPECT_EQ(RC_int_vec_copy_values(iv, RValue("c(7L, 8L)")), 0);
  EXPECT_EQ(iv->v[1], 8);
  ruk_int_vec_free(iv);

  str_vec* sv = RC_str_vec_copy(RValue("c('a', 'b')"));
  {
    StdoutCapture out;
    EXPECT_EQ(RC_str_vec_copy_values(sv, RValue("'c'")), 1);
    EXPECT_EQ(out.take(), "R and c vectors must be of the same length");
  }
  {
    StdoutCapture out;
    EXPECT_EQ(RC_str_vec_copy_values(sv, RValue("1:2")), 1);
    EXPECT_EQ(out.take(), "Argument must be a string vector\n");
  }
  // The new first text is longer than the 'a' it replaces and must still come through whole. NA
  // again becomes the text "NA".
  EXPECT_EQ(RC_str_vec_copy_values(sv, RValue("c('long text', NA)")), 0);
  EXPECT_STREQ(sv->s[0], "long text");
  EXPECT_STREQ(sv->s[1], "NA");
  ruk_str_vec_free(sv);
}

// Matrix records keep R's column-major order. For the 2 x 3 matrix, d[4] is row 0, column 2 (0 + 2
// * 2 = 4), which holds 5.
TEST(ConvertMatrices, RoundTripsKeepShape) {
  RValue d("matrix(c(1, 2, 3, 4, 5, 6), 2, 3)");
  dns* A = RC_real_mat_copy(d);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->m, 2);
  EXPECT_EQ(A->n, 3);
  EXPECT_EQ(A->d[4], 5);
  EXPECT_TRUE(zt::r_identical(RValue(CR_real_mat_copy(A)), d));
  EXPECT_TRUE(zt::r_identical(RValue(CR_dns_copy(A)), d));
  ruk_dns_free(A);

  RValue i("matrix(c(0L, 3L, -1L, 0L), 2, 2)");
  imat* B = RC_int_mat_copy(i);
  ASSERT_NE(B, nullptr);
  EXPECT_TRUE(zt::r_identical(RValue(CR_int_mat_copy(B)), i));
  // Integer matrices can go back either as integer or as logical; the logical form maps 3 and -1
  // to TRUE and 0 to FALSE.
  EXPECT_TRUE(zt::r_identical(RValue(CR_imat_copy_to_integer(B)), i));
  EXPECT_TRUE(zt::r_identical(RValue(CR_imat_copy_to_logical(B)), RValue("matrix(c(FALSE, TRUE, TRUE, FALSE), 2, 2)")));
  ruk_imat_free(B);

  // A 0 x 3 matrix still gives a record, and the record keeps its column count of 3.
  dns* E = RC_real_mat_copy(RValue("matrix(0, 0, 3)"));
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->m, 0);
  EXPECT_EQ(E->n, 3);
  ruk_dns_free(E);
}

// A record stored row-major must be reordered into R's column-major layout. Element (0, 1) is
// rows[1] = 2 here, and in R it must sit at index 0 + 1 * 2 = 2, which is what byrow = TRUE
// produces.
TEST(ConvertMatrices, ElementByElementFollowsTheElementOrder) {
  double rows[] = {1, 2, 3, 4, 5, 6};  // row-major 2 x 3
  dns* A = ruk_dns_new_copy(2, 3, rows, HSM_ELEMENT_ORDER_ROW_MAJOR);
  EXPECT_TRUE(zt::r_identical(RValue(CR_dns_copy(A)), RValue("matrix(c(1, 2, 3, 4, 5, 6), 2, 3, byrow = TRUE)")));
  ruk_dns_free(A);
  imat* B = ruk_imat_new(3, 2, nullptr, HSM_ELEMENT_ORDER_ROW_MAJOR);
  ASSERT_NE(B, nullptr);
  const int vals[] = {1, 0, 0, 1, 1, 0};  // row-major 3 x 2
  // The values are written straight into the row-major buffer, so the integer converter must read
  // them in the record's own order.
  std::memcpy(B->vals, vals, sizeof vals);
  EXPECT_TRUE(zt::r_identical(RValue(CR_imat_copy_to_integer(B)), RValue("matrix(c(1L, 0L, 0L, 1L, 1L, 0L), 3, 2, byrow = TRUE)")));
  ruk_imat_free(B);
}

// Shape is checked as well as type. matrix(1, 2, 3) is real but 2 x 3, and matrix(1L, 2, 2) has
// the right shape but integer type.
TEST(ConvertMatrices, CopyValuesChecksShape) {
  dns* A = ruk_dns_new(2, 2, nullptr, 0);
  {
    StdoutCapture out;
    EXPECT_EQ(RC_real_mat_copy_values(A, RValue("matrix(1, 2, 3)")), 1);
    EXPECT_EQ(out.take(), "Dimensions of source and destination matrix do not match\n");
  }
  {
    StdoutCapture out;
    EXPECT_EQ(RC_real_mat_copy_values(A, RValue("matrix(1L, 2, 2)")), 1);
    EXPECT_EQ(out.take(), "Argument must be a real matrix\n");
  }
  // The refused calls leave the record's initial zero in its last cell.
  EXPECT_EQ(A->d[3], 0);
  EXPECT_EQ(RC_real_mat_copy_values(A, RValue("matrix(c(1, 2, 3, 4), 2, 2)")), 0);
  // Index 3 of a column-major 2 x 2 is row 1, column 1, so it holds 4.
  EXPECT_EQ(A->d[3], 4);
  ruk_dns_free(A);

  imat* B = ruk_imat_new(1, 2, nullptr, 0);
  {
    StdoutCapture out;
    EXPECT_EQ(RC_int_mat_copy_values(B, RValue("matrix(1L, 2, 1)")), 1);
    EXPECT_EQ(out.take(), "Dimensions of source and destination matrix do not match\n");
  }
  {
    StdoutCapture out;
    // 1:2 has the right type and count but no dimensions, so it is refused as not being a matrix.
    EXPECT_EQ(RC_int_mat_copy_values(B, RValue("1:2")), 1);
    EXPECT_EQ(out.take(), "Argument must be an integer matrix\n");
  }
  EXPECT_EQ(RC_int_mat_copy_values(B, RValue("matrix(c(5L, 6L), 1, 2)")), 0);
  EXPECT_EQ(B->vals[1], 6);
  ruk_imat_free(B);
}

// Aliasing points the record's values at R's own storage instead of copying them, and marks the
// record as owned elsewhere. It returns the record, or null on a shape mismatch.
TEST(ConvertMatrices, AliasedValuesStayWithR) {
  RValue m("matrix(c(1, 2, 3, 4), 2, 2)");
  dns* A = ruk_dns_new(2, 2, nullptr, 0);
  {
    StdoutCapture out;
    // A 3 x 2 source does not fit the 2 x 2 record, so nothing is aliased.
    EXPECT_EQ(RC_dns_alias_to_rmat(A, RValue("matrix(1, 3, 2)")), nullptr);
    EXPECT_EQ(out.take(), "Dimensions of source and destination matrix do not match\n");
  }
  ASSERT_EQ(RC_dns_alias_to_rmat(A, m), A);
  EXPECT_EQ(A->d, REAL(m));
  EXPECT_TRUE(A->matinfo & HSM_OWNERSHIP_OTHER);
  A->d[0] = 10;  // writes reach R's matrix
  EXPECT_EQ(REAL(m)[0], 10);
  A->d = nullptr;  // the record only: the values are R's
  ruk_dns_free(A);
  // R's matrix outlives the freed record and keeps the value written through it.
  EXPECT_TRUE(zt::r_identical(m, RValue("matrix(c(10, 2, 3, 4), 2, 2)")));
}

// With a null destination, the function allocates a buffer that the caller releases with free().
// With a destination, it writes into that destination and returns it. A single CHARSXP comes out
// as a terminated text.
TEST(ConvertArrays, CopyToBuffers) {
  RValue s("'hello'");
  char* text = (char*)RC_copy_array_to_c(STRING_ELT(s, 0), nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  free(text);

  double d[3] = {0, 0, 0};
  EXPECT_EQ(RC_copy_array_to_c(RValue("c(1, 2, 3)"), d), d);
  EXPECT_EQ(d[2], 3);
  int* owned = (int*)RC_copy_array_to_c(RValue("4:5"), nullptr);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned[1], 5);
  free(owned);
  int untouched = 42;
  // A list is not copied at all: the destination comes back as given and its contents are
  // unchanged.
  EXPECT_EQ(RC_copy_array_to_c(RValue("list(1)"), &untouched), &untouched);
  EXPECT_EQ(untouched, 42);

  char b0[8], b1[8];
  char* buffers[] = {b0, b1};
  // Numbers are coerced to character. Each text is written into the caller's buffers, and the
  // coerced R vector is returned; 8 bytes are enough for "1.5" and its terminator.
  RValue coerced(RC_copy_string_array_to_c(RValue("c(1.5, 2)"), buffers));
  EXPECT_TRUE(zt::r_identical(coerced, RValue("c('1.5', '2')")));
  EXPECT_STREQ(b0, "1.5");
  EXPECT_STREQ(b1, "2");
}

TEST(ConvertArrays, OwnedStringCopies) {
  RValue f("factor(c('b', 'a', 'b'))");
  // A factor gives its level labels, not its integer codes. The codes 2, 1, 2 over the levels a, b
  // read back as "b", "a", "b".
  char** a = RC_copy_string_array_to_c2(f);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a[0], "b");
  EXPECT_STREQ(a[1], "a");
  ruk_str_arr_free(a, 3);
  // The copy is run once for each allocation the helper can make fail, and every such run must
  // return null. ruk_str_arr_free is called even when the copy failed, and four failure points are
  // expected for these three strings.
  int tries = zt::for_each_allocation_failure(
      [&] {
        char** r = RC_copy_string_array_to_c2(f);
        ruk_str_arr_free(r, 3);
        return r != nullptr;
      },
      [](bool made) { EXPECT_FALSE(made); });
  EXPECT_EQ(tries, 4);
}

TEST(ConvertArrays, BorrowedTextsOfTheCoercion) {
  RValue s("c('p', 'q')");
  // The returned array points at R's own texts, so only the array itself is released with free(),
  // never the strings it points to.
  const char** a = RC_str_vec_alias_to_c(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[1], CHAR(STRING_ELT(s, 1)));  // R's own text, not a copy
  free(a);

  struct Case {
    const char* value;
    const char* first;
    const char* second;
  };
  // The factor's levels are listed in reverse order, so the labels must follow the codes rather
  // than the level order. The other cases show how numbers, NA and logicals read as text after
  // coercion.
  const Case cases[] = {{"factor(c('lo', 'hi'), levels = c('hi', 'lo'))", "lo", "hi"},
                        {"c(2.5, 10)", "2.5", "10"},
                        {"c(3L, NA)", "3", "NA"},
                        {"c(TRUE, FALSE)", "TRUE", "FALSE"}};
  for (const Case& c : cases) {
    RValue x(c.value);
    RValue chr(zev_as_character(x));
    const char** t = RC_str_vec_alias_to_c(chr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t[0], c.first) << c.value;
    EXPECT_STREQ(t[1], c.second) << c.value;
    free(t);
  }
  // R NULL still yields an array that the caller must free.
  const char** none = RC_str_vec_alias_to_c(R_NilValue);
  EXPECT_NE(none, nullptr);
  free(none);
}

TEST(ConvertArrays, PrintsEachElement) {
  StdoutCapture out;
  // For each element, the printer writes its type number, which is 9 (CHARSXP in R's numbering),
  // then the index and the text. A missing element prints as NA.
  RC_str_vec_print(RValue("c('a', NA)"));
  EXPECT_EQ(out.take(), "In RC_STR_VEC_PRINT\ntype of r_ele is 9\ni: 0, str: a\ntype of r_ele is 9\ni: 1, str: NA\n");
}

TEST(ConvertAllocation, FailuresReleaseEverything) {
  RValue s("c('one', 'two', 'three')");
  // Every failure point must give null, and more than three are expected for three strings.
  int tries = zt::for_each_allocation_failure(
      [&] {
        str_vec* r = RC_str_vec_copy(s);
        ruk_str_vec_free(r);
        return r != nullptr;
      },
      [](bool made) { EXPECT_FALSE(made); });
  EXPECT_GT(tries, 3);
  RValue m("matrix(1, 3, 3)");
  {
    StdoutCapture out;
    // Only the first allocation fails. The message is searched for rather than compared, so any
    // other output before it does not matter.
    zt::FailAllocation fail(1);
    EXPECT_EQ(RC_real_mat_copy(m), nullptr);
    EXPECT_NE(out.take().find("Failed to allocate memory for external dense matrix\n"), std::string::npos);
  }
  RValue im("matrix(1L, 3, 3)");
  {
    StdoutCapture out;
    // For the integer matrix, it is the second allocation whose failure produces the
    // integer-matrix message.
    zt::FailAllocation fail(2);
    EXPECT_EQ(RC_int_mat_copy(im), nullptr);
    EXPECT_NE(out.take().find("Failed to allocate memory for external integer matrix\n"), std::string::npos);
  }
  str_vec* sv = RC_str_vec_copy(s);
  // A failure at any of the first four allocations must make the copy return 1 and leave the old
  // last string in place.
  for (int k = 1; k <= 4; ++k) {
    zt::FailAllocation fail(k);
    EXPECT_EQ(RC_str_vec_copy_values(sv, RValue("c('x', 'y', 'z')")), 1);
  }
  EXPECT_STREQ(sv->s[2], "three");
  ruk_str_vec_free(sv);
}

}  // namespace
