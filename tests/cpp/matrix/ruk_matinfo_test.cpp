// The matinfo flag word: field values, test macros and the identity/zero rules.
#include "ruk_all.h"
#include "support/alloc_failures.h"

namespace {

// Pins the bit layout of the flag word at compile time, so the hex literals in the cases below
// keep their meaning; changing any field value stops the build here first.
static_assert(HSM_STORAGE_MASK == 0x6 && HSM_STORAGE_TYPE_TRIPLET == 0x2, "storage");
static_assert(HSM_ELEMENT_ORDER_ROW_MAJOR == 0x8 && HSM_ELEMENT_TYPE == 0x30, "order and type");
// BLOCK is 0, so any word whose 0x30 bits are clear counts as BLOCK, which is why HSM_WRITTEN
// alone passes IS_ELEMENT_TYPE_BLOCK below.
static_assert(BLOCK == 0x00 && HBLOCK == 0x10 && POINT == 0x20, "element types");
static_assert(HSM_OWNERSHIP_OTHER == 0x80 && HSM_TRIANGULAR == 0x100 && HSM_DIAGONAL == 0x200 &&
                  HSM_BANDED == 0x400,
              "structure");
// LOWER is 0, so passing LOWER sets no bit and a word is lower exactly when UPPER is clear.
static_assert(HSM_UNIT_DIAGONAL == 0x1000 && HSM_SYMMETRIC == 0x2000 && HSM_PACKED == 0x4000 && UPPER == 0x8000 &&
                  LOWER == 0,
              "structure 2");
static_assert(HSM_ZERO_ONE_MASK == 0x3c0000 && HSM_ZERO_MATRIX == 0x80000 && HSM_IDENTITY == 0x200000, "zero/one");
static_assert(HSM_WRITTEN == 0x400000 && HSM_ZERO_DIAGONAL == 0x1000000, "written, zero diagonal");
// The identity setter clears the zero/one field, the unit diagonal and the zero diagonal: 0x3c0000
// | 0x1000 | 0x1000000 = 0x13c1000, whose complement 0xfec3efff is the mask in the kAll identity
// case.
static_assert((~HSM_IDENTITY_CLEAR) == (HSM_ZERO_ONE_MASK | HSM_UNIT_DIAGONAL | HSM_ZERO_DIAGONAL), "identity clear");
// The zero setter clears only the zero/one field, complement 0xffc3ffff, so both diagonal bits
// survive it.
static_assert((~HSM_ZERO_CLEAR) == HSM_ZERO_ONE_MASK, "zero clear");

// With every bit set, the kAll cases show that only the cleared fields change.
constexpr matinfo_t kAll = 0xffffffffu;

// The result is the cleared input OR 0x201000, that is HSM_IDENTITY | HSM_UNIT_DIAGONAL; for kAll,
// 0xfec3efff | 0x201000 = 0xfee3ffff.
TEST(Matinfo, IdentityRule) {
  struct Case {
    matinfo_t in, out;
  } cases[] = {
      {0x0, 0x201000},
      {HSM_ZERO_MATRIX, 0x201000},
      {HSM_ZERO_ONE_MASK | HSM_ZERO_DIAGONAL, 0x201000},
      {POINT | HSM_WRITTEN | UPPER | HSM_TRIANGULAR, POINT | HSM_WRITTEN | UPPER | HSM_TRIANGULAR | 0x201000},
      {kAll, (kAll & 0xfec3efffu) | 0x201000u},
  };
  for (const Case& c : cases) EXPECT_EQ(ruk_matinfo_set_identity(c.in), c.out) << std::hex << c.in;
}

TEST(Matinfo, ZeroRule) {
  struct Case {
    matinfo_t in, out;
  } cases[] = {
      {0x0, HSM_ZERO_MATRIX},
      {HSM_IDENTITY | HSM_UNIT_DIAGONAL, HSM_ZERO_MATRIX | HSM_UNIT_DIAGONAL},
      {HSM_ZERO_ONE_MASK | HSM_ZERO_DIAGONAL, HSM_ZERO_MATRIX | HSM_ZERO_DIAGONAL},
      {kAll, (kAll & 0xffc3ffffu) | 0x80000u},
  };
  for (const Case& c : cases) EXPECT_EQ(ruk_matinfo_set_zero(c.in), c.out) << std::hex << c.in;
}

// set_zero leaves HSM_UNIT_DIAGONAL alone, so the unit diagonal set by the identity step survives,
// while the element type and the written bit pass through both steps.
TEST(Matinfo, IdentityThenZeroKeepsUnitDiagonal) {
  matinfo_t m = ruk_matinfo_set_zero(ruk_matinfo_set_identity(HBLOCK | HSM_WRITTEN));
  EXPECT_EQ(m & HSM_ZERO_ONE_MASK, HSM_ZERO_MATRIX);
  EXPECT_NE(m & HSM_UNIT_DIAGONAL, 0u);
  EXPECT_FALSE(IS_ZERO_ONE_MATRIX_TYPE_EYE(m));
  EXPECT_TRUE(IS_ELEMENT_TYPE_HBLOCK(m));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(m));
}

// In this order the identity step clears HSM_ZERO_DIAGONAL, and HSM_SYMMETRIC, outside both
// cleared fields, stays.
TEST(Matinfo, ZeroThenIdentityDropsZeroDiagonal) {
  matinfo_t m = ruk_matinfo_set_identity(ruk_matinfo_set_zero(HSM_ZERO_DIAGONAL | HSM_SYMMETRIC));
  EXPECT_EQ(m & HSM_ZERO_ONE_MASK, HSM_IDENTITY);
  EXPECT_NE(m & HSM_UNIT_DIAGONAL, 0u);
  EXPECT_EQ(m & HSM_ZERO_DIAGONAL, 0u);
  EXPECT_TRUE(IS_ZERO_ONE_MATRIX_TYPE_EYE(m));
  EXPECT_TRUE(IS_HSM_SYMMETRIC(m));
}

TEST(Matinfo, SettersAreIdempotent) {
  // 0x12345678 mixes set and clear bits across every field; the last two values already hold the
  // zero and the identity marks.
  for (matinfo_t m : {0x0u, 0x12345678u, 0xffffffffu, 0x80000u, 0x200000u}) {
    EXPECT_EQ(ruk_matinfo_set_identity(ruk_matinfo_set_identity(m)), ruk_matinfo_set_identity(m));
    EXPECT_EQ(ruk_matinfo_set_zero(ruk_matinfo_set_zero(m)), ruk_matinfo_set_zero(m));
    // Bits outside the cleared fields are kept.
    EXPECT_EQ(ruk_matinfo_set_zero(m) & ~HSM_ZERO_ONE_MASK, m & ~HSM_ZERO_ONE_MASK);
  }
}

TEST(Matinfo, TestMacros) {
  // Compressed storage is the storage field at 0; 0x2 (triplet) and 0x4 both fail it.
  EXPECT_TRUE(IS_STORAGE_TYPE_COMPRESSED(0u));
  EXPECT_FALSE(IS_STORAGE_TYPE_COMPRESSED(HSM_STORAGE_TYPE_TRIPLET));
  EXPECT_FALSE(IS_STORAGE_TYPE_COMPRESSED(0x4u));
  // Column-major is the absence of the 0x8 bit, which POINT (0x20) leaves clear.
  EXPECT_TRUE(IS_ELEMENT_ORDER_COLUMN_MAJOR(POINT));
  EXPECT_FALSE(IS_ELEMENT_ORDER_COLUMN_MAJOR(HSM_ELEMENT_ORDER_ROW_MAJOR));
  EXPECT_EQ(GET_ELEMENT_TYPE(0xffffffffu), 0x30u);
  EXPECT_TRUE(IS_ELEMENT_TYPE_BLOCK(HSM_WRITTEN));
  EXPECT_TRUE(IS_ELEMENT_TYPE_POINT(POINT | UPPER));
  // 0x30 is no valid element type.
  EXPECT_FALSE(IS_ELEMENT_TYPE_BLOCK(0x30u) || IS_ELEMENT_TYPE_HBLOCK(0x30u) || IS_ELEMENT_TYPE_POINT(0x30u));
  EXPECT_TRUE(IS_STRUCTURE_TRIANGULAR(HSM_TRIANGULAR));
  // Diagonal and banded bits do not imply the triangular bit.
  EXPECT_FALSE(IS_STRUCTURE_TRIANGULAR(HSM_DIAGONAL | HSM_BANDED));
  // In these two cases cleanness follows the written bit alone: a word with every other bit set
  // still reads as clean.
  EXPECT_TRUE(IS_ELEMENT_CLEAN(~HSM_WRITTEN));
  EXPECT_FALSE(IS_ELEMENT_CLEAN(HSM_WRITTEN));
}

}  // namespace
