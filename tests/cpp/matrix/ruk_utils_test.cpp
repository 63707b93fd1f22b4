// Comparisons, bare arrays, random helpers, strings and vector records.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ruk_all.h"
#include "support/alloc_failures.h"

namespace {

using zt::reports_check;

// Moves x by |k| adjacent representable doubles, toward +infinity when k >= 0 and toward -infinity
// otherwise. k = 0 returns x. For example, steps(1.0, 1) is 1 + 2^-52.
double steps(double x, int k) {
  double dir = k >= 0 ? INFINITY : -INFINITY;
  for (int i = 0; i < std::abs(k); ++i) x = std::nextafter(x, dir);
  return x;
}

// ---------------------------------------------------------------------------
// Comparisons

TEST(AlmostEqual, FiveStepsAreEqualSixAreNot) {
  // From 0.0, five steps up reaches 5 * denorm_min, so the same limit holds among subnormals.
  const double bases[] = {1.0, -1.0, 100.0, 1e-300, -3.5e200, 0.0};
  for (double x : bases) {
    // Both argument orders are checked. The accepted distance lies between five and six steps.
    EXPECT_EQ(ruk_double_almost_equal(x, steps(x, 5)), 1) << x;
    EXPECT_EQ(ruk_double_almost_equal(steps(x, 5), x), 1) << x;
    EXPECT_EQ(ruk_double_almost_equal(x, steps(x, 6)), 0) << x;
    EXPECT_EQ(ruk_double_almost_equal(x, steps(x, -6)), 0) << x;
  }
}

// Distance is counted through zero. From -dmin to dmin is two steps, from 2*dmin to -3*dmin is
// five and so equal, and from 2*dmin to -4*dmin is six and so unequal. The two zeros are zero
// steps apart.
TEST(AlmostEqual, SignedZerosAndTheStepsAcrossZero) {
  const double dmin = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(ruk_double_almost_equal(0.0, -0.0), 1);
  EXPECT_EQ(ruk_double_almost_equal(-dmin, dmin), 1);  // two steps
  EXPECT_EQ(ruk_double_almost_equal(2 * dmin, -3 * dmin), 1);
  EXPECT_EQ(ruk_double_almost_equal(2 * dmin, -4 * dmin), 0);
  // Opposite extremes must compare unequal in both orders.
  EXPECT_EQ(ruk_double_almost_equal(DBL_MAX, -DBL_MAX), 0);
  EXPECT_EQ(ruk_double_almost_equal(-DBL_MAX, DBL_MAX), 0);
  EXPECT_EQ(ruk_double_almost_equal(INFINITY, -INFINITY), 0);
}

TEST(AlmostEqual, FloatImagesWithCallerBound) {
  float one = 1.0f;
  // up3 is three float steps above 1.0f, so a bound of 3 accepts it and a bound of 2 rejects it.
  float up3 = std::nextafter(std::nextafter(std::nextafter(one, 2.0f), 2.0f), 2.0f);
  EXPECT_EQ(ruk_almost_equal_ulps(one, up3, 3), 1);
  EXPECT_EQ(ruk_almost_equal_ulps(one, up3, 2), 0);
  EXPECT_EQ(ruk_almost_equal_ulps(0.0f, -0.0f, 1), 1);
  // The largest accepted bound still does not join opposite-signed extremes.
  EXPECT_EQ(ruk_almost_equal_ulps(FLT_MAX, -FLT_MAX, 4 * 1024 * 1024 - 1), 0);
  // Bounds of 0 and 4 * 1024 * 1024 are refused. The call returns 0 even for identical values and
  // prints the failed check, which the capture collects.
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_almost_equal_ulps(one, one, 0), 0);
  EXPECT_EQ(ruk_almost_equal_ulps(one, one, 4 * 1024 * 1024), 0);
  EXPECT_TRUE(reports_check(out.take(), "maxUlps > 0 && maxUlps < 4 * 1024 * 1024", "ruk_utils.cpp"));
}

TEST(DvecAlmostEqual, ToleranceRules) {
  // tol is built from a fixed bit pattern so that a case can sit exactly at the threshold: tol
  // itself is rejected and the next double toward zero is accepted.
  const std::uint64_t bits = 0x3F847AE147AE14FBull;
  double tol;
  std::memcpy(&tol, &bits, sizeof tol);
  // Near 100, a gap of 0.9 passes and a gap of 1.5 fails. 5.0 against 0.0 fails, while either zero
  // against 0.0 passes.
  struct Case {
    double a, b;
    int expect;
  } cases[] = {
      {100.0, 100.9, 1},  {100.0, 101.5, 0}, {0.0, tol, 0}, {0.0, std::nextafter(tol, 0.0), 1},
      {0.0, 0.01, 1},     {-0.0, 0.0, 1},    {5.0, 0.0, 0}, {0.0, 0.0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ruk_dvec_almost_equal(&c.a, &c.b, 1), c.expect) << c.a << " " << c.b;
  double a[] = {1.0, 2.0, 3.0}, b[] = {1.0, 2.0, 4.0};
  // Only the first length elements are compared, so the differing third element matters only at
  // length 3. Length 0 compares nothing and returns 1.
  EXPECT_EQ(ruk_dvec_almost_equal(a, b, 2), 1);
  EXPECT_EQ(ruk_dvec_almost_equal(a, b, 3), 0);
  EXPECT_EQ(ruk_dvec_almost_equal(a, b, 0), 1);
  zt::StdoutCapture out;
  // A null on either side returns 0 and prints the failed check.
  EXPECT_EQ(ruk_dvec_almost_equal(nullptr, b, 1), 0);
  EXPECT_EQ(ruk_dvec_almost_equal(a, nullptr, 1), 0);
  std::string s = out.take();
  EXPECT_TRUE(reports_check(s, "a != NULL", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(s, "b != NULL", "ruk_utils.cpp"));
}

TEST(IntTests, ContainsAndAnyComparisons) {
  int v[] = {3, -1, 7};
  // The second argument is the element count, so 7 is found at count 3 but not at count 2.
  EXPECT_EQ(ruk_ivec_contains(v, 3, 7), 1);
  EXPECT_EQ(ruk_ivec_contains(v, 2, 7), 0);
  EXPECT_EQ(ruk_ivec_any_gt(v, 3, 6), 1);
  EXPECT_EQ(ruk_ivec_any_gt(v, 3, 7), 0);
  EXPECT_EQ(ruk_ivec_any_lt(v, 3, -1), 0);
  EXPECT_EQ(ruk_ivec_any_lt(v, 3, 0), 1);
  EXPECT_EQ(ruk_ivec_any_le(v, 3, -1), 1);
  EXPECT_EQ(ruk_ivec_any_ge(v, 3, 7), 1);
  EXPECT_EQ(ruk_ivec_any_ge(v, 3, 8), 0);
  // A count of 0 or below finds nothing, so the any_ tests return 0.
  EXPECT_EQ(ruk_ivec_any_ge(v, 0, -100), 0);
  EXPECT_EQ(ruk_ivec_any_lt(v, -1, 100), 0);
  int w[] = {3, -1, 8};
  // Equality also looks at only the first count elements, and count 0 gives 1.
  EXPECT_EQ(ruk_ivec_equal(v, w, 2), 1);
  EXPECT_EQ(ruk_ivec_equal(v, w, 3), 0);
  EXPECT_EQ(ruk_ivec_equal(v, w, 0), 1);
}

TEST(DvecIsZero, ThresholdAndMessage) {
  double z[] = {0.0, -1e-17, 2.2e-16};
  // Magnitudes up to 2.2e-16 count as zero. 2.220446049250313e-16 does not, so the threshold lies
  // between those two values.
  EXPECT_EQ(ruk_dvec_is_zero(z, 3), 1);
  EXPECT_EQ(ruk_dvec_is_zero(z, 0), 1);
  double nz[] = {0.0, 2.220446049250313e-16, 0.5};
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dvec_is_zero(nz, 3), 0);
  // The message names the first nonzero index. Its value is printed with six decimals, so it reads
  // 0.000000.
  EXPECT_EQ(out.take(), "ii = 1, v[ii] = 0.000000, ret=0 \n");
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_dvec_is_zero(nullptr, 3), 0);
  EXPECT_TRUE(reports_check(out2.take(), "v", "ruk_utils.cpp"));
}

// ---------------------------------------------------------------------------
// Bare arrays

TEST(Dup, CopiesAndRefusesEmpty) {
  int a[] = {1, 2, 3};
  // The copy is a new heap block with the same contents, and the caller frees it with free.
  int* b = ruk_ivec_dup(a, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(std::vector<int>(b, b + 3), std::vector<int>(a, a + 3));
  std::free(b);
  double d[] = {1.5, -2.5};
  double* e = ruk_dvec_dup(d, 2);
  EXPECT_EQ(e[1], -2.5);
  std::free(e);
  zt::StdoutCapture out;
  // Length 0 and a null source are both refused with null, and each prints its failed check.
  EXPECT_EQ(ruk_ivec_dup(a, 0), nullptr);
  EXPECT_EQ(ruk_dvec_dup(nullptr, 2), nullptr);
  std::string s = out.take();
  EXPECT_TRUE(reports_check(s, "length > 0", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(s, "a != NULL", "ruk_utils.cpp"));
}

TEST(Dup, AllocationFailurePrintsWithoutLineEnd) {
  int a[] = {1};
  zt::StdoutCapture out;
  {
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_ivec_dup(a, 1), nullptr);
  }
  std::string s = out.take();
  EXPECT_TRUE(reports_check(s, "b != NULL", "ruk_utils.cpp"));
  // The last 26 characters are a newline and the 25-character message, so nothing follows the
  // message.
  EXPECT_EQ(s.substr(s.size() - 26), "\nFailed to allocate memory");
}

TEST(DvecRealloc, GrowsWithZeroTailAndShrinksToZeroSafely) {
  double* v = static_cast<double*>(ruk_malloc(3 * sizeof(double)));
  v[0] = 1;
  v[1] = 2;
  v[2] = 3;
  // Growing from 3 to 5 keeps the three values and zeroes the two new slots.
  v = ruk_dvec_realloc(v, 3, 5);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<double>(v, v + 5), (std::vector<double>{1, 2, 3, 0, 0}));
  v = ruk_dvec_realloc(v, 5, 2);
  EXPECT_EQ(v[1], 2.0);
  // Shrinking to length 0 still returns a non-null block.
  v = ruk_dvec_realloc(v, 2, 0);
  ASSERT_NE(v, nullptr);  // success, still the caller's to free
  std::free(v);
}

TEST(DvecRealloc, FailureKeepsTheOldArray) {
  double* v = static_cast<double*>(ruk_malloc(2 * sizeof(double)));
  v[0] = 4;
  zt::StdoutCapture out;
  double* r;
  {
    zt::FailAllocation f(1);
    // The first allocation fails, so the call returns null. v stays valid with its old contents
    // and is still freed by the test.
    r = ruk_dvec_realloc(v, 2, 10);
  }
  EXPECT_EQ(r, nullptr);
  std::string s = out.take();
  EXPECT_TRUE(reports_check(s, "tempd != NULL", "ruk_utils.cpp"));
  EXPECT_NE(s.find("\nFailed to crealloc double vector\n"), std::string::npos);
  EXPECT_EQ(v[0], 4.0);
  std::free(v);
}

TEST(Printers, IvecAndDvec) {
  int v[] = {3, -1};
  double d[] = {1.5, -0.25};
  zt::StdoutCapture out;
  ruk_ivec_print(v, 2);
  ruk_dvec_print(d, 2);
  // Integers print as "i: val :: index, value" under a header. Doubles print with six decimals and
  // no header.
  EXPECT_EQ(out.take(),
            "Printing integer vector of length 2\ni: val :: 0, 3\ni: val :: 1, -1\n"
            "i: val :: 0, 1.500000\ni: val :: 1, -0.250000\n");
  zt::StdoutCapture bad;
  // A null vector and a negative length are each reported as failed checks.
  ruk_ivec_print(nullptr, 2);
  ruk_ivec_print(v, -1);
  ruk_dvec_print(nullptr, 1);
  std::string s = bad.take();
  EXPECT_TRUE(reports_check(s, "v != NULL", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(s, "length >= 0", "ruk_utils.cpp"));
}

TEST(IvecCopy, CopiesAndChecks) {
  int src[] = {1, 2, 3}, dest[3] = {0, 0, 0};
  ruk_ivec_copy(dest, src, 3);
  EXPECT_EQ(dest[2], 3);
  zt::StdoutCapture out;
  ruk_ivec_copy(nullptr, src, 3);
  ruk_ivec_copy(dest, nullptr, 3);
  std::string s = out.take();
  // A null destination or source is refused with a failed check.
  EXPECT_TRUE(reports_check(s, "dest", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(s, "src", "ruk_utils.cpp"));
}

TEST(IvecSeq, LengthOrEndAndRefusedSteps) {
  // With a positive second argument, that many values are made from the first argument upward: 4,
  // 5, 6.
  int* s = ruk_ivec_seq(4, 3, 1, 0);
  EXPECT_EQ(std::vector<int>(s, s + 3), (std::vector<int>{4, 5, 6}));
  std::free(s);
  s = ruk_ivec_seq(2, -1, 2, 9);  // (9 - 2) / 2 = 3 consecutive values
  EXPECT_EQ(std::vector<int>(s, s + 3), (std::vector<int>{2, 3, 4}));
  std::free(s);
  zt::StdoutCapture out;
  // A zero first and second argument print the message but still return a block, which the test
  // frees.
  s = ruk_ivec_seq(0, 0, 1, 0);
  EXPECT_NE(s, nullptr);
  std::free(s);
  EXPECT_EQ(out.take(), "Either start or length must be supplied\n");
  zt::StdoutCapture out2;
  // A step of 0 or below is refused with null.
  EXPECT_EQ(ruk_ivec_seq(0, -1, 0, 5), nullptr);
  EXPECT_EQ(ruk_ivec_seq(0, -1, -2, 5), nullptr);
  EXPECT_TRUE(reports_check(out2.take(), "step > 0", "ruk_utils.cpp"));
}

TEST(IvecTabulate, CountsAndRefusesNegative) {
  int v[] = {0, 2, 2, 1, 2};
  int counts[3] = {0, 0, 0};
  // Each value v[i] adds one to counts[v[i]], so counts must hold max + 1 entries. Here 0 occurs
  // once, 1 once and 2 three times.
  EXPECT_EQ(ruk_ivec_tabulate(v, 5, counts), 0);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{1, 1, 3}));
  int bad[] = {1, -1};
  zt::StdoutCapture out;
  // The negative entry comes after a valid 1, yet counts[1] stays at 1. So the whole input is
  // checked before anything is counted.
  EXPECT_EQ(ruk_ivec_tabulate(bad, 2, counts), 1);
  EXPECT_EQ(counts[1], 1);  // nothing written
  EXPECT_TRUE(reports_check(out.take(), "v[i] >= 0", "ruk_utils.cpp"));
}

TEST(IvecSortIdx, IsAPermutationOrderingValues) {
  // rand is seeded so that the random inputs repeat. Values run from -5 to 4, giving many ties.
  std::srand(5);
  for (int n : {0, 1, 2, 17, 200}) {
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int& x : v) x = std::rand() % 10 - 5;
    int* p = ruk_ivec_sort_idx(v.data(), n);
    ASSERT_NE(p, nullptr);
    std::vector<int> perm(p, p + n), ident(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ident[static_cast<std::size_t>(i)] = i;
    std::vector<int> sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, ident);
    // The result must hold each index exactly once and list positions in non-decreasing order of
    // value. Even n = 0 must give a non-null block.
    for (int i = 1; i < n; ++i) EXPECT_LE(v[static_cast<std::size_t>(p[i - 1])], v[static_cast<std::size_t>(p[i])]);
    std::free(p);
  }
}

TEST(Masks, MergeSelectScatter) {
  // Any nonzero mask entry, 1 or 5 here, takes the first array's element. A zero entry takes the
  // second's.
  int a[] = {1, 2, 3, 4}, b[] = {10, 20, 30, 40}, mask[] = {1, 0, 5, 0}, out[4];
  EXPECT_EQ(ruk_ivec_merge_mask(a, b, mask, 4, out), 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 20, 3, 40}));
  double da[] = {1, 2, 3, 4}, db[] = {-1, -2, -3, -4}, dout[4];
  EXPECT_EQ(ruk_dvec_merge_mask(da, db, mask, 4, dout), 0);
  EXPECT_EQ(std::vector<double>(dout, dout + 4), (std::vector<double>{1, -2, 3, -4}));

  // Selection keeps the entries at nonzero mask positions, two here, in order.
  int* sel = ruk_ivec_select_mask(b, mask, 4);
  EXPECT_EQ(std::vector<int>(sel, sel + 2), (std::vector<int>{10, 30}));
  double* dsel = ruk_dvec_select_mask(db, mask, 4);
  EXPECT_EQ(std::vector<double>(dsel, dsel + 2), (std::vector<double>{-1, -3}));

  int scat[] = {0, 0, 0, 0};
  // Scattering writes the packed values back to the nonzero positions and leaves the other slots
  // as they were.
  EXPECT_EQ(ruk_ivec_scatter_mask(sel, mask, scat, 4), 0);
  EXPECT_EQ(std::vector<int>(scat, scat + 4), (std::vector<int>{10, 0, 30, 0}));
  double dscat[] = {9, 9, 9, 9};
  EXPECT_EQ(ruk_dvec_scatter_mask(dsel, mask, dscat, 4), 0);
  EXPECT_EQ(std::vector<double>(dscat, dscat + 4), (std::vector<double>{-1, 9, -3, 9}));
  std::free(sel);
  std::free(dsel);

  int none[] = {0, 0, 0, 0};
  zt::StdoutCapture out2;
  // An all-zero mask selects nothing, so each call returns null and prints the allocation message.
  EXPECT_EQ(ruk_ivec_select_mask(a, none, 4), nullptr);
  EXPECT_EQ(ruk_dvec_select_mask(da, none, 4), nullptr);
  EXPECT_EQ(out2.take(), "Failed to allocate memory\nFailed to allocate memory\n");
}

// ---------------------------------------------------------------------------
// Random helpers

TEST(Random, RangesAndShapes) {
  ruk_rand_seed(42);
  double* u = ruk_runi(1000);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_GE(u[i], 0.0);
    EXPECT_LT(u[i], 1.0);
    // Each draw must be a whole multiple of 1/32768, so there are 32768 possible values in [0, 1).
    EXPECT_EQ(u[i] * 32768.0, std::floor(u[i] * 32768.0));
  }
  std::free(u);
  // The range is -3 to 4, and the top end is never drawn, so the largest value is 3.
  int* r = ruk_rint(1000, -3, 4);
  std::set<int> seen(r, r + 1000);
  // Conversion toward zero: -3 only for u == 0.
  EXPECT_GE(*seen.begin(), -3);
  EXPECT_EQ(*seen.rbegin(), 3);
  EXPECT_EQ(seen.count(0), 1u);
  std::free(r);
  // A probability of 1 or more gives all ones, and one below 0 gives all zeros.
  int* ones = ruk_rbinom01(50, 1);
  EXPECT_EQ(std::count(ones, ones + 50, 1), 50);
  std::free(ones);
  int* zeros = ruk_rbinom01(50, -1);
  EXPECT_EQ(std::count(zeros, zeros + 50, 0), 50);
  std::free(zeros);
  zt::StdoutCapture out;
  // An empty range (lo equal to hi) and a count of 0 are both refused with null.
  EXPECT_EQ(ruk_rint(3, 2, 2), nullptr);
  EXPECT_EQ(ruk_rint(0, 0, 2), nullptr);
  EXPECT_EQ(ruk_rbinom01(0, 1), nullptr);
  std::string s = out.take();
  EXPECT_TRUE(reports_check(s, "lo < hi", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(s, "n >= 1", "ruk_utils.cpp"));
}

TEST(Random, SetMissing) {
  double v[] = {1, 2, 3};
  int mask[] = {0, 1, 0};
  // With a mask, only masked entries become NaN. The final threshold does not turn the others
  // missing.
  ruk_dvec_set_missing(3, v, mask, 0.0);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_TRUE(std::isnan(v[1]));
  double w[] = {1, 2, 3};
  ruk_dvec_set_missing(3, w, nullptr, 2.0);  // u >= 2 never: all kept
  EXPECT_EQ(w[2], 3.0);
  ruk_dvec_set_missing(3, w, nullptr, 0.0);  // u >= 0 always: none kept
  EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[2]));
}

TEST(Random, UniqueSubset) {
  ruk_rand_seed(3);
  // n equal to N returns 0 to N-1 in ascending order.
  int* one = ruk_ivec_unique_subset(1, 1);
  EXPECT_EQ(one[0], 0);
  std::free(one);
  int* all = ruk_ivec_unique_subset(4, 4);
  EXPECT_EQ(std::vector<int>(all, all + 4), (std::vector<int>{0, 1, 2, 3}));
  std::free(all);
  int* s = ruk_ivec_unique_subset(10, 9);  // every position but N-1
  // For n below N these cases come back in descending order and never include N-1.
  EXPECT_EQ(std::vector<int>(s, s + 9), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  std::free(s);
  s = ruk_ivec_unique_subset(100, 20);
  std::set<int> distinct(s, s + 20);
  EXPECT_EQ(distinct.size(), 20u);
  EXPECT_LT(*distinct.rbegin(), 99);
  EXPECT_TRUE(std::is_sorted(s, s + 20, std::greater<int>()));
  std::free(s);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_ivec_unique_subset(10, 10 + 1), nullptr);
  EXPECT_EQ(ruk_ivec_unique_subset(10, 0), nullptr);
  // Sizes above 32768 are refused by the same check that compares n with N.
  EXPECT_EQ(ruk_ivec_unique_subset(40000, 35000), nullptr);  // cannot be drawn
  std::string m = out.take();
  EXPECT_TRUE(reports_check(m, "n <= N", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(m, "n > 0", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(m, "n <= NN && n <= 32768", "ruk_utils.cpp"));
}

TEST(Random, AllocationFailureMessages) {
  zt::StdoutCapture out;
  {
    // Each failure prints the function's name line, then the allocation message.
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_runi(3), nullptr);
  }
  EXPECT_EQ(out.take(), "in ruk_runi\nFailed to allocate memory to double vector\n");
  zt::StdoutCapture out2;
  {
    // In ruk_ivec_unique_subset it is the second allocation that fails.
    zt::FailAllocation f(2);
    EXPECT_EQ(ruk_ivec_unique_subset(10, 3), nullptr);
  }
  std::string s = out2.take();
  EXPECT_TRUE(reports_check(s, "w != NULL", "ruk_utils.cpp"));
  EXPECT_NE(s.find("\nin ruk_ivec_unique_subset()\nFailed to allocate memory\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Strings

TEST(Strings, DupCopyFreeFind) {
  char* s = ruk_strdup("abc");
  EXPECT_STREQ(s, "abc");
  std::free(s);
  // A null source gives null.
  EXPECT_EQ(ruk_strdup(nullptr), nullptr);

  char x[] = "x", y[] = "y";
  char* a[] = {x, nullptr, y, x};
  // Each non-null string is copied to new storage, and a null entry stays null.
  char** c = str_arr_copy(a, 4);
  EXPECT_STREQ(c[0], "x");
  EXPECT_EQ(c[1], nullptr);
  EXPECT_NE(c[2], y);
  // ruk_str_find returns the first matching index. A null needle gives -1.
  EXPECT_EQ(ruk_str_find("y", 4, c), 2);
  EXPECT_EQ(ruk_str_find("x", 4, c), 0);
  EXPECT_EQ(ruk_str_find("z", 4, c), -1);
  EXPECT_EQ(ruk_str_find(nullptr, 4, c), -1);
  // Freeing returns null, and a null array is accepted.
  EXPECT_EQ(ruk_str_arr_free(c, 4), nullptr);
  EXPECT_EQ(ruk_str_arr_free(nullptr, 4), nullptr);
}

TEST(Strings, Paste) {
  char* p = ruk_str_paste3("a", "_", "b");
  EXPECT_STREQ(p, "a_b");
  std::free(p);
  // A null piece makes the whole paste null.
  EXPECT_EQ(ruk_str_paste3("a", nullptr, "b"), nullptr);

  char a0[] = "L1";
  char b0[] = "x", b1[] = "y", b2[] = "z";
  char* a[] = {a0};
  char* b[] = {b0, b1, b2};
  // A side of length 1 is paired with every element of the other side. Equal lengths pair element
  // by element.
  char** r = ruk_str_arr_paste(a, 1, b, 3, ".");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[0], "L1.x");
  EXPECT_STREQ(r[1], "L1.y");
  EXPECT_STREQ(r[2], "L1.z");
  ruk_str_arr_free(r, 3);
  r = ruk_str_arr_paste(b, 3, a, 1, "");
  EXPECT_STREQ(r[2], "zL1");
  ruk_str_arr_free(r, 3);
  r = ruk_str_arr_paste(b, 3, b, 3, "-");
  EXPECT_STREQ(r[1], "y-y");
  ruk_str_arr_free(r, 3);

  char* withnull[] = {b0, nullptr, b2};
  // A null separator also gives null.
  EXPECT_EQ(ruk_str_arr_paste(a, 1, withnull, 3, "."), nullptr);  // partial results freed
  EXPECT_EQ(ruk_str_arr_paste(a, 1, b, 3, nullptr), nullptr);
  // Two empty inputs still give a block, which the caller frees with free.
  r = ruk_str_arr_paste(a, 0, b, 0, ".");
  EXPECT_NE(r, nullptr);
  std::free(r);
  zt::StdoutCapture out;
  // Unequal lengths, neither of them 1, are refused, and so is an empty side.
  EXPECT_EQ(ruk_str_arr_paste(b, 3, b, 2, "."), nullptr);
  EXPECT_EQ(ruk_str_arr_paste(a, 1, b, 0, "."), nullptr);
  std::string s = out.take();
  EXPECT_TRUE(reports_check(s, "(lena == lenb) || (lena == 1) || (lenb == 1)", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(s, "lena > 0 && lenb > 0", "ruk_utils.cpp"));
}

TEST(Strings, GenNamesMatchWhichCopyInto) {
  // Names are the prefix followed by consecutive numbers from the start value: v9, v10, v11.
  char** n = ruk_str_arr_gen_names("v", 3, 9);
  EXPECT_STREQ(n[0], "v9");
  EXPECT_STREQ(n[2], "v11");
  char* b[] = {n[2], nullptr, n[0], n[0]};
  // For each of the first 3 names, the result holds its first index among the 4 entries of b, or
  // -1. Here v9 is at 2, v10 is absent and v11 is at 0.
  int* m = ruk_str_match(3, 4, n, b);
  EXPECT_EQ(std::vector<int>(m, m + 3), (std::vector<int>{2, -1, 0}));
  std::free(m);
  // Every matching index is listed. With no match, len is 0 and v is null.
  int_vec* w = ruk_str_which("v9", 4, b);
  ASSERT_EQ(w->len, 2);
  EXPECT_EQ(w->v[0], 2);
  EXPECT_EQ(w->v[1], 3);
  ruk_int_vec_free(w);
  w = ruk_str_which("none", 4, b);
  EXPECT_EQ(w->len, 0);
  EXPECT_EQ(w->v, nullptr);
  ruk_int_vec_free(w);

  char* dest[3];
  // Each string is copied into new storage, and success returns 0.
  EXPECT_EQ(ruk_str_arr_copy_into(dest, n, 3), 0);
  EXPECT_STREQ(dest[1], "v10");
  EXPECT_NE(dest[1], n[1]);
  for (char* d : dest) std::free(d);
  zt::StdoutCapture out;
  {
    zt::FailAllocation f(2);
    // When the second copy fails, the call returns 1 and dest[0] is left null rather than holding
    // the first copy.
    EXPECT_EQ(ruk_str_arr_copy_into(dest, n, 3), 1);
  }
  EXPECT_EQ(out.take(), "Failed to allocate memory\n");
  EXPECT_EQ(dest[0], nullptr);
  ruk_str_arr_free(n, 3);
}

TEST(Strings, ArrPrint) {
  char x[] = "alpha";
  char* a[] = {x, nullptr};
  zt::StdoutCapture out;
  ruk_str_arr_print(a, 2);
  // Entries are tab-indented and numbered from 1 in a width of 3. A null entry prints as (null).
  EXPECT_EQ(out.take(), "\t  1: alpha\n\t  2: (null)\n");
}

TEST(Strings, StrArrCopyFailures) {
  char x[] = "x", y[] = "y";
  char* a[] = {x, nullptr, y};
  zt::StdoutCapture out;
  {
    zt::FailAllocation f(1);
    // The array is one allocation and each non-null string one more. So failure 3 hits the copy of
    // "y" after the null entry is skipped.
    EXPECT_EQ(str_arr_copy(a, 3), nullptr);
  }
  {
    zt::FailAllocation f(3);
    EXPECT_EQ(str_arr_copy(a, 3), nullptr);
  }
  // Of the two failures only one prints, giving a single two-line message.
  EXPECT_EQ(out.take(), "IN: str_arr_copy\nFailed to allocate memory\n");
}

// ---------------------------------------------------------------------------
// Vector records

TEST(VecRecords, NewCopyFree) {
  // Length 0 gives a record with no data, and its free returns 0.
  real_vec* r0 = ruk_real_vec_new(nullptr, 0);
  EXPECT_EQ(r0->len, 0);
  EXPECT_EQ(r0->d, nullptr);
  EXPECT_EQ(ruk_real_vec_free(r0), 0);
  double d[] = {1.5, 2.5};
  real_vec* r = ruk_real_vec_new(d, 2);
  real_vec* rc = ruk_real_vec_copy(r);
  EXPECT_NE(rc->d, r->d);
  EXPECT_EQ(rc->d[1], 2.5);
  ruk_real_vec_free(r);
  ruk_real_vec_free(rc);
  // A null source with a positive length gives zeroed data.
  real_vec* rz = ruk_real_vec_new(nullptr, 3);
  EXPECT_EQ(rz->d[2], 0.0);
  ruk_real_vec_free(rz);
  EXPECT_EQ(ruk_real_vec_free(nullptr), 0);

  int iv[] = {4, 5, 6};
  int_vec* i = ruk_int_vec_new(iv, 3);
  int_vec* ic = ruk_int_vec_copy(i);
  EXPECT_NE(ic->v, i->v);
  EXPECT_EQ(ic->v[2], 6);
  ruk_int_vec_free(i);
  // The int_vec free returns null, where the real_vec free returns 0.
  EXPECT_EQ(ruk_int_vec_free(ic), nullptr);
  int_vec* i0 = ruk_int_vec_new(iv, 0);
  EXPECT_EQ(i0->v, nullptr);
  ruk_int_vec_free(i0);

  char a[] = "a", b[] = "b";
  char* src[] = {a, b};
  str_vec* s = ruk_str_vec_new(src, 2);
  // The strings themselves are copied, not just the pointers.
  EXPECT_NE(s->s[0], a);
  EXPECT_STREQ(s->s[1], "b");
  str_vec* sc = ruk_str_vec_copy(s);
  EXPECT_NE(sc->s[1], s->s[1]);
  EXPECT_STREQ(sc->s[1], "b");
  ruk_str_vec_free(s);
  ruk_str_vec_free(sc);
  // A null source gives null entries. Length 0 leaves s null.
  str_vec* se = ruk_str_vec_new(nullptr, 2);
  EXPECT_EQ(se->s[0], nullptr);
  ruk_str_vec_free(se);
  str_vec* s0 = ruk_str_vec_new(nullptr, 0);
  EXPECT_EQ(s0->s, nullptr);
  EXPECT_EQ(ruk_str_vec_free(s0), nullptr);
  EXPECT_EQ(ruk_str_vec_free(nullptr), nullptr);

  zt::StdoutCapture out;
  // Negative lengths are refused with null and a failed check.
  EXPECT_EQ(ruk_real_vec_new(d, -1), nullptr);
  EXPECT_EQ(ruk_int_vec_new(nullptr, -2), nullptr);
  EXPECT_TRUE(reports_check(out.take(), "length > 0", "ruk_utils.cpp"));
}

TEST(VecRecords, ConstructorFailureMessages) {
  double d[] = {1.0};
  zt::StdoutCapture out;
  {
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_real_vec_new(d, 1), nullptr);
  }
  std::string s = out.take();
  // The first allocation failing is reported as a failed check. The second, and int_vec's first,
  // print only the allocation message.
  EXPECT_TRUE(reports_check(s, "a", "ruk_utils.cpp"));
  zt::StdoutCapture out2;
  {
    zt::FailAllocation f(2);
    EXPECT_EQ(ruk_real_vec_new(d, 1), nullptr);
  }
  {
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_int_vec_new(nullptr, 1), nullptr);
  }
  EXPECT_EQ(out2.take(), "Failed to allocate memory\nFailed to allocate memory\n");
  char a[] = "a";
  char* src[] = {a};
  zt::StdoutCapture out3;
  {
    zt::FailAllocation f(3);
    EXPECT_EQ(ruk_str_vec_new(src, 1), nullptr);
  }
  // Failure in the string copies adds a second line naming the copy step.
  EXPECT_EQ(out3.take(), "Failed to allocate memory\nFailed to copy array\n");
  int iv[] = {1};
  int_vec one{1, iv};
  zt::StdoutCapture out4;
  {
    zt::FailAllocation f(1);
    EXPECT_EQ(ruk_int_vec_copy(&one), nullptr);
  }
  EXPECT_EQ(out4.take(), "Failed to allocate memory\nFailed to copy vector\n");
}

TEST(VecRecords, Printers) {
  int iv[] = {7, 8};
  int_vec i{2, iv}, i0{0, nullptr};
  double dv[] = {1.25};
  real_vec r{1, dv};
  char a[] = "a";
  char* sv[] = {a};
  str_vec s{1, sv};
  zt::StdoutCapture out;
  ruk_int_vec_print(&i);
  ruk_int_vec_print(&i0);
  ruk_real_vec_print(&r);
  ruk_str_vec_print(&s);
  ruk_str_vec_print(nullptr);
  // An empty int_vec prints its own message. real_vec values use four decimals. A null str_vec
  // prints a plain message, while null int and real vectors are failed checks.
  EXPECT_EQ(out.take(),
            "printing vector of length: 2\ni: 0 :: val: 7\ni: 1 :: val: 8\n"
            "Vector is of zero length\n"
            "i: val :: 0, 1.2500\n"
            "length is 1: \ni: val :: 0, a\n"
            "String vector is NULL\n");
  zt::StdoutCapture bad;
  ruk_int_vec_print(nullptr);
  ruk_real_vec_print(nullptr);
  std::string t = bad.take();
  EXPECT_TRUE(reports_check(t, "ivec != NULL", "ruk_utils.cpp"));
  EXPECT_TRUE(reports_check(t, "d != NULL", "ruk_utils.cpp"));
}

TEST(VecRecords, StrVecAssign) {
  char a[] = "a", b[] = "b";
  char* src_s[] = {a, b};
  str_vec src{2, src_s};
  str_vec* dest = ruk_str_vec_new(nullptr, 2);
  // Assigning again replaces the earlier copies.
  EXPECT_EQ(ruk_str_vec_assign(dest, &src), 0);
  EXPECT_STREQ(dest->s[1], "b");
  EXPECT_NE(dest->s[1], b);
  EXPECT_EQ(ruk_str_vec_assign(dest, &src), 0);  // replaces without leaking
  str_vec shorter{1, src_s};
  str_vec unalloc{2, nullptr};
  zt::StdoutCapture out;
  // A length mismatch and an unallocated destination each return 1 and print their own message.
  EXPECT_EQ(ruk_str_vec_assign(dest, &shorter), 1);
  EXPECT_EQ(ruk_str_vec_assign(&unalloc, &src), 1);
  EXPECT_EQ(out.take(),
            "Vector length must be the same for values to be copied\nDestination vector is not allocated\n");
  zt::StdoutCapture out2;
  {
    // The second allocation fails, the call returns 1 and dest keeps its old strings.
    zt::FailAllocation f(2);
    EXPECT_EQ(ruk_str_vec_assign(dest, &src), 1);
  }
  EXPECT_TRUE(reports_check(out2.take(), "!r", "ruk_utils.cpp"));
  EXPECT_STREQ(dest->s[0], "a");  // unchanged by the failure
  ruk_str_vec_free(dest);
}

TEST(VecRecords, FindWhichMatch) {
  char x[] = "x", y[] = "y", z[] = "z";
  char* as[] = {x, y, nullptr, x};
  str_vec a{4, as};
  // The null entry is passed over without matching.
  EXPECT_EQ(ruk_str_vec_find("y", &a), 1);
  EXPECT_EQ(ruk_str_vec_find("q", &a), -1);
  int_vec* w = ruk_str_vec_which("x", &a);
  ASSERT_EQ(w->len, 2);
  EXPECT_EQ(w->v[1], 3);
  ruk_int_vec_free(w);
  char* bs[] = {z, x};
  str_vec b{2, bs};
  // The result has one entry per element of a: 1 if it occurs in b, otherwise 0.
  int_vec* m = ruk_str_vec_match(&a, &b);
  EXPECT_EQ(std::vector<int>(m->v, m->v + 4), (std::vector<int>{1, 0, 0, 1}));  // none is 0
  ruk_int_vec_free(m);

  int iv[] = {3, 1, 3};
  int_vec v{3, iv};
  // The first index is returned, and -1 when absent.
  EXPECT_EQ(ruk_int_vec_find(3, &v), 0);
  EXPECT_EQ(ruk_int_vec_find(2, &v), -1);
  w = ruk_int_vec_which(3, &v);
  EXPECT_EQ(std::vector<int>(w->v, w->v + w->len), (std::vector<int>{0, 2}));
  ruk_int_vec_free(w);
  w = ruk_int_vec_which(9, &v);
  EXPECT_EQ(w->len, 0);
  ruk_int_vec_free(w);
}

TEST(VecRecords, RepWhichNonzeroRankIndicator) {
  int av[] = {1, 2}, tv[] = {3, 0}, t3[] = {5, 5, 5};
  int_vec a{2, av}, t{2, tv}, three{3, t3};
  // With equal lengths, a[i] is repeated t[i] times: 1 three times and 2 not at all.
  int_vec* r = ruk_int_vec_rep(&a, &t);
  EXPECT_EQ(std::vector<int>(r->v, r->v + r->len), (std::vector<int>{1, 1, 1}));
  ruk_int_vec_free(r);
  // t has three entries, each 5, and a is repeated three times, not five.
  r = ruk_int_vec_rep(&a, &three);  // whole of a, three times
  EXPECT_EQ(std::vector<int>(r->v, r->v + r->len), (std::vector<int>{1, 2, 1, 2, 1, 2}));
  ruk_int_vec_free(r);
  int_vec empty{0, nullptr};
  zt::StdoutCapture out;
  // An empty a is refused with a failed check.
  EXPECT_EQ(ruk_int_vec_rep(&empty, &t), nullptr);
  EXPECT_TRUE(reports_check(out.take(), "a->len", "ruk_utils.cpp"));
  zt::StdoutCapture out2;
  {
    zt::FailAllocation f(2);
    EXPECT_EQ(ruk_int_vec_rep(&a, &three), nullptr);
  }
  EXPECT_EQ(out2.take(), "Failed to allocate memory\n");

  int v[] = {0, 4, 0, -1, 2};
  int_vec* nz = ruk_int_vec_which_nonzero(v, 5);
  // The nonzero positions of {0, 4, 0, -1, 2} are 1, 3 and 4.
  EXPECT_EQ(std::vector<int>(nz->v, nz->v + nz->len), (std::vector<int>{1, 3, 4}));
  ruk_int_vec_free(nz);
  int_vec* rk = ruk_int_vec_rank_nonzero(v, 5);
  // len counts the nonzero entries, but v covers all five positions: each nonzero entry's rank
  // among them, and -1 at zeros.
  EXPECT_EQ(rk->len, 3);
  EXPECT_EQ(std::vector<int>(rk->v, rk->v + 5), (std::vector<int>{-1, 0, -1, 1, 2}));
  ruk_int_vec_free(rk);

  int pos[] = {0, 3};
  int_vec p{2, pos};
  int* ind = ruk_int_vec_indicator(&p, 4);
  // The result has n entries, with 1 at each listed position.
  EXPECT_EQ(std::vector<int>(ind, ind + 4), (std::vector<int>{1, 0, 0, 1}));
  std::free(ind);
  zt::StdoutCapture out3;
  // Position 3 is not below n = 3, so the call is refused.
  EXPECT_EQ(ruk_int_vec_indicator(&p, 3), nullptr);
  EXPECT_TRUE(reports_check(out3.take(), "v->v[i] >= 0 && v->v[i] < n", "ruk_utils.cpp"));
}

TEST(VecRecords, GeneratedNames) {
  str_vec* n = ruk_str_vec_gen_names("x", 3, 1);
  EXPECT_STREQ(n->s[0], "x1");
  EXPECT_STREQ(n->s[2], "x3");
  ruk_str_vec_free(n);
  str_vec* c = ruk_str_vec_gen_cell_names(2, 3, "lambda", 1);
  ASSERT_EQ(c->len, 6);
  // The row number varies fastest, so the names run down each column in turn.
  const char* expect[] = {"lambda[1,1]", "lambda[2,1]", "lambda[1,2]", "lambda[2,2]", "lambda[1,3]", "lambda[2,3]"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(c->s[i], expect[i]);
  ruk_str_vec_free(c);
  zt::StdoutCapture out;
  {
    // Failing the fourth allocation, which is one of the name strings, still gives null and one
    // message.
    zt::FailAllocation f(4);
    EXPECT_EQ(ruk_str_vec_gen_cell_names(2, 3, "lambda", 1), nullptr);
  }
  EXPECT_EQ(out.take(), "Failed to allocate memory\n");
}

// Every constructor gives its failure result, without leaking, whichever
// allocation fails.
TEST(AllocationFailures, EveryConstructorFailsCleanly) {
  // The data is static so that the capture-free lambdas below can use it.
  static char x[] = "x", y[] = "yy";
  static char* arr[] = {x, nullptr, y};
  static char* full[] = {x, y, x};
  static double d[] = {1, 2, 3};
  static int iv[] = {1, 0, 2};
  static int mask[] = {1, 1, 0};
  // The lambda is generic, so one check serves every result pointer type.
  auto none = [](auto r) { EXPECT_EQ(r, nullptr); };
  auto free_ptr = [](auto r) { std::free(r); };
  auto free_arr3 = [](char** r) { ruk_str_arr_free(r, 3); };
  auto free_iv = [](int_vec* r) { ruk_int_vec_free(r); };
  auto free_sv = [](str_vec* r) { ruk_str_vec_free(r); };
  auto free_rv = [](real_vec* r) { ruk_real_vec_free(r); };

  // EXPECT_EQ cases pin the number of allocations a call makes. EXPECT_GT cases only require at
  // least one.
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_ivec_dup(iv, 3); }, none, free_ptr), 0);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_dvec_dup(d, 3); }, none, free_ptr), 0);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_ivec_seq(0, 4, 1, 0); }, none, free_ptr), 0);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_ivec_sort_idx(iv, 3); }, none, free_ptr), 2);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_ivec_select_mask(iv, mask, 3); }, none, free_ptr), 0);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_dvec_select_mask(d, mask, 3); }, none, free_ptr), 0);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_runi(3); }, none, free_ptr), 0);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_rint(3, 0, 5); }, none, free_ptr), 0);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_rbinom01(3, 1); }, none, free_ptr), 0);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_ivec_unique_subset(10, 3); }, none, free_ptr), 2);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_strdup("abc"); }, none, free_ptr), 0);
  // The array and the two non-null strings make 3. The null entry needs none.
  EXPECT_EQ(zt::check_allocation_failures([] { return str_arr_copy(arr, 3); }, none, free_arr3), 3);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_str_paste3("a", "b", "c"); }, none, free_ptr), 0);
  // Three pairs paste into three strings, plus the array.
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_arr_paste(full, 3, full, 3, "."); }, none, free_arr3),
            4);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_arr_gen_names("p", 3, 0); }, none, free_arr3), 4);
  EXPECT_GT(zt::check_allocation_failures([] { return ruk_str_match(3, 3, full, arr); }, none, free_ptr), 0);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_which("x", 3, full); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_real_vec_new(d, 3); }, none, free_rv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_new(iv, 3); }, none, free_iv), 2);
  // The record, the array and the two non-null strings make 4.
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_vec_new(arr, 3); }, none, free_sv), 4);
  static real_vec rv{3, d};
  static int_vec ivv{3, iv};
  static str_vec sv{3, arr};
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_real_vec_copy(&rv); }, none, free_rv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_copy(&ivv); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_vec_copy(&sv); }, none, free_sv), 4);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_vec_which("x", &sv); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_vec_match(&sv, &sv); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_which(1, &ivv); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_rep(&ivv, &ivv); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_which_nonzero(iv, 3); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_rank_nonzero(iv, 3); }, none, free_iv), 2);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_int_vec_indicator(&ivv, 3); }, none, free_ptr), 1);
  // The record, the array and three names make 5. For 2 by 2 cells it is the record, the array and
  // four names, giving 6.
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_vec_gen_names("p", 3, 0); }, none, free_sv), 5);
  EXPECT_EQ(zt::check_allocation_failures([] { return ruk_str_vec_gen_cell_names(2, 2, "p", 0); }, none, free_sv),
            6);
}

}  // namespace
