// Half extraction of a square POINT matrix, in place and as a new matrix.
#include <algorithm>
#include <string>
#include <vector>

#include "ruk_all.h"
#include "support/hsmx_support.h"
#include "support/support.h"

namespace {

std::vector<int> ints(const int* a, int n) { return std::vector<int>(a, a + n); }

// A full symmetric 3 x 3 POINT matrix, values 10 i + j + 1.
struct Full3 {
  // d is column-major with (1,0) = 2, (2,0) = 3, (1,1) = 12, (2,1) = 13, (2,2) = 23, each
  // mirrored.
  std::vector<int> ptr{0, 3, 6, 9}, idx{0, 1, 2, 0, 1, 2, 0, 1, 2};
  std::vector<double> d;
  hsmx h{};
  Full3() {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) d.push_back(10.0 * std::min(i, j) + std::max(i, j) + 1);
    h.matinfo = POINT | HSM_SYMMETRIC | HSM_WRITTEN;
    h.m = h.n = 3;
    h.nnz = 9;
    h.ptr = ptr.data();
    h.idx = idx.data();
    h.d = d.data();
  }
};

TEST(RukPsmxHalf, InPlaceZeroesTheNamedTriangle) {
  // 5 is neither LOWER (0) nor UPPER (0x8000), and zeroes nothing.
  for (matinfo_t uplo : {LOWER, UPPER, static_cast<matinfo_t>(5)}) {
    Full3 F;
    std::vector<double> orig = F.d;
    ruk_psmx_get_half(&F.h, uplo);
    // In place only values change: nnz and flags stay, and the zeros remain stored.
    EXPECT_EQ(F.h.nnz, 9);
    EXPECT_EQ(F.h.matinfo, POINT | HSM_SYMMETRIC | HSM_WRITTEN);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        // In place, LOWER zeroes the strictly lower triangle, while ruk_psmx_get_half_new with
        // LOWER keeps the lower one.
        bool zeroed = (uplo == LOWER && i > j) || (uplo == UPPER && i < j);
        EXPECT_EQ(F.d[j * 3 + i], zeroed ? 0.0 : orig[j * 3 + i]) << i << "," << j;
      }
    }
  }
}

TEST(RukPsmxHalf, NewMatrixKeepsTheNamedTriangle) {
  Full3 F;
  // Only the diagonal and the lower triangle are copied: column 0 rows 0 to 2, column 1 rows 1 and
  // 2, column 2 row 2.
  zt::HsmxPtr L(ruk_psmx_get_half_new(&F.h, LOWER));
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->nnz, 6);
  EXPECT_EQ(ints(L->ptr, 4), (std::vector<int>{0, 3, 5, 6}));
  EXPECT_EQ(ints(L->idx, 6), (std::vector<int>{0, 1, 2, 1, 2, 2}));
  EXPECT_EQ(std::vector<double>(L->d, L->d + 6), (std::vector<double>{1, 2, 3, 12, 13, 23}));
  // The new matrix is marked packed, triangular and symmetric, whatever the state of its written
  // bit.
  EXPECT_EQ(L->matinfo & ~HSM_WRITTEN, POINT | HSM_PACKED | HSM_TRIANGULAR | HSM_SYMMETRIC);

  zt::HsmxPtr U(ruk_psmx_get_half_new(&F.h, UPPER));
  ASSERT_NE(U, nullptr);
  EXPECT_EQ(U->nnz, 6);
  EXPECT_EQ(ints(U->ptr, 4), (std::vector<int>{0, 1, 3, 6}));
  EXPECT_EQ(ints(U->idx, 6), (std::vector<int>{0, 0, 1, 0, 1, 2}));
  EXPECT_TRUE(U->matinfo & UPPER);

  // An uplo that is neither keeps nothing: an empty matrix with every column start 0.
  zt::HsmxPtr N(ruk_psmx_get_half_new(&F.h, 5));
  ASSERT_NE(N, nullptr);
  EXPECT_EQ(N->nnz, 0);
  EXPECT_EQ(ints(N->ptr, 4), (std::vector<int>{0, 0, 0, 0}));

  // A non-square and then a BLOCK input both print a failed precondition into the same capture;
  // the copy returns nullptr.
  F.h.m = 2;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_psmx_get_half_new(&F.h, LOWER), nullptr);
  ruk_psmx_get_half(&F.h, LOWER);
  F.h.m = 3;
  F.h.matinfo = BLOCK;
  ruk_psmx_get_half(&F.h, LOWER);
  std::string s = out.take();
  EXPECT_NE(s.find("Precondition failed: mA == nA, file ruk_psmx_get_half.cpp"), std::string::npos) << s;
  EXPECT_NE(s.find("Precondition failed: GET_ELEMENT_TYPE(A->matinfo) == POINT, file"), std::string::npos) << s;
}

}  // namespace
