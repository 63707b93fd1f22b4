// The inverse of U'U from a banded factor against the dense inverse, on the
// full pattern and on a given partial one.
#include <random>
#include <regex>
#include <string>

#include "matrix/ruk_hsmx_chol_fixtures.h"
#include "support/support.h"

using zt::Dense;
using zt::HsmxPtr;
using namespace zt_chol;

static Banded nested(std::mt19937& rng) {
  return banded_two_level(rng, {{1, 2, 1, 2}, {2, 1}, {1}},
                          {{{}, {0, 1, 1, 0}, {0, 0, 0, 0}}, {{}, {}, {0, 0}}, {{}, {}, {}}});
}

// For seeds 61 to 63, each matrix is factored and then inverted on the full pattern. The result is
// checked two ways against the dense matrix: its product with the dense matrix must be the
// identity, and it must equal the dense inverse, both to within 1e-10.
TEST(HsmxBandedInverse, FullPatternIsTheInverse) {
  for (unsigned seed = 61; seed < 64; ++seed) {
    std::mt19937 rng(seed);
    Banded b = nested(rng);
    // ASSERT_NE returns from the whole test on a null factor, because every later step
    // dereferences U.
    HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
    ASSERT_NE(U, nullptr);
    // With no pattern passed, a new matrix must come back. The checks below compare all of its
    // dense expansion, so every entry of the inverse has to be present.
    HsmxPtr Ai(ruk_hsmx_banded_inverse(U.get(), nullptr, UPPER));
    ASSERT_NE(Ai, nullptr);
    const Dense inv = zt::to_dense(Ai.get(), b.dims, b.dims);
    EXPECT_TRUE(zt::dense_near(zt::dense_product(inv, b.dense), zt::dense_identity(b.dense.n), 1e-10));
    EXPECT_TRUE(zt::dense_near(inv, zt::dense_inverse(b.dense), 1e-10));
  }
}

TEST(HsmxBandedInverse, GivenPartialPatternGetsItsEntriesOnly) {
  std::mt19937 rng(64);
  Banded b = nested(rng);
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  // R takes A's pattern; its values are thrown away on the next line.
  HsmxPtr R(ruk_hsmx_copy(b.A.get()));  // the upper level pattern only
  // Each entry that the inverse does not overwrite would still read 7 and fail the masked
  // comparison below.
  zt::fill_values(R.get(), 7.0);        // stale values must not survive
  // When a pattern is given, the call fills it in place and returns that same pointer.
  EXPECT_EQ(ruk_hsmx_banded_inverse(U.get(), R.get(), UPPER), R.get());
  // The expected result is the dense inverse with every entry outside R's pattern zeroed.
  const Dense want = zt::masked(zt::dense_inverse(b.dense), zt::pattern_mask(R.get(), b.dims, b.dims));
  EXPECT_TRUE(zt::dense_near(zt::to_dense(R.get(), b.dims, b.dims), want, 1e-10));
}

TEST(HsmxBandedInverse, BlockFactor) {
  std::mt19937 rng(65);
  const std::vector<int> sizes = {2, 1, 3};
  // The factor here comes from spd_on over a skyline with blocks of sizes 2, 1 and 3, rather than
  // from nested.
  Spd s = spd_on(skyline(sizes, {0, 0, 1}), sizes, rng);
  HsmxPtr U(ruk_hsmx_chol(s.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  HsmxPtr Ai(ruk_hsmx_banded_inverse(U.get(), nullptr, UPPER));
  ASSERT_NE(Ai, nullptr);
  EXPECT_TRUE(zt::dense_near(zt::to_dense(Ai.get(), s.dims, s.dims), zt::dense_inverse(s.dense), 1e-10));
}

TEST(HsmxBandedInverse, Refusals) {
  std::mt19937 rng(66);
  Banded b = nested(rng);
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  zt::StdoutCapture out;
  // Only UPPER is accepted. LOWER returns null and prints one precondition line; the regex accepts
  // any line number.
  EXPECT_EQ(ruk_hsmx_banded_inverse(U.get(), nullptr, LOWER), nullptr);
  EXPECT_TRUE(std::regex_match(out.take(), std::regex("Precondition failed: ul == UPPER, file "
                                                      "ruk_hsmx_banded_inverse.cpp, line [0-9]+\n")));
}

TEST(HsmxBandedInverse, AllocationFailuresLeakNothing) {
  std::mt19937 rng(67);
  Banded b = nested(rng);
  HsmxPtr U(ruk_hsmx_chol(b.A.get(), nullptr));
  ASSERT_NE(U, nullptr);
  zt::StdoutCapture out;
  // For every run the helper makes, the result handed to the checker must be null. The helper's
  // own count must be positive, so at least one run took place.
  EXPECT_GT(zt::for_each_allocation_failure([&] { return HsmxPtr(ruk_hsmx_banded_inverse(U.get(), nullptr, UPPER)); },
                                            [](const HsmxPtr& R) { EXPECT_EQ(R, nullptr); }),
            0);
}
