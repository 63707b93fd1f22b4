// Value copies and sums under the clean/written rule, and I - B.
#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// The clean call removes only the written bit and keeps UPPER. The second argument chooses whether
// the values are also zeroed: with 0 they stay {1, 2}, and with 1 they become {0, 0}.
TEST(DnsClean, ClearsTheBitAndOptionallyZeroes) {
  DnsPtr A = zt::dns_rows(1, 2, {1, 2});
  A->matinfo |= HSM_WRITTEN | UPPER;
  ruk_dns_clean(A.get(), 0);
  EXPECT_EQ(A->matinfo, UPPER);
  EXPECT_EQ(zt::values(A.get()), (std::vector<double>{1, 2}));
  A->matinfo |= HSM_WRITTEN;
  ruk_dns_clean(A.get(), 1);
  EXPECT_EQ(A->matinfo, UPPER);
  EXPECT_EQ(zt::values(A.get()), (std::vector<double>{0, 0}));
  // A null matrix must be accepted; the test only requires that the call returns.
  ruk_dns_clean(nullptr, 1);
}

TEST(DnsSameStructure, FirstMismatchIsReported) {
  // The cases show the order of the checks: rows, then columns, then storage order. Only the first
  // mismatch is printed. For example, the 3 x 3 row-major case differs in rows and in order but
  // reports only rows. A's order equals the one given by 0, so only the 2 x 3 row-major case fails
  // on order.
  DnsPtr A = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6});
  struct Case {
    int m, n;
    matinfo_t order;
    int result;
    const char* out;
  } cases[] = {
      {2, 3, 0, 1, ""},
      {3, 3, HSM_ELEMENT_ORDER_ROW_MAJOR, 0, "Number of rows of the two matrices do not match\n"},
      {2, 2, HSM_ELEMENT_ORDER_ROW_MAJOR, 0, "Number of cols of the two matrices do not match\n"},
      {2, 3, HSM_ELEMENT_ORDER_ROW_MAJOR, 0, "Storage order of the two matrices do not match\n"},
  };
  for (const Case& c : cases) {
    DnsPtr B(ruk_dns_new(c.m, c.n, nullptr, (int)c.order));
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_same_structure(A.get(), B.get()), c.result);
    EXPECT_EQ(out.take(), c.out);
  }
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_same_structure(A.get(), nullptr), 0);
  // A null B gives 0, and the output must begin with the precondition text naming B; rfind at
  // position 0 is a prefix test.
  EXPECT_EQ(out.take().rfind(zt::precondition("B != NULL", "ruk_dns_values.cpp"), 0), 0u);
}

TEST(DnsCopyValue, CopiesAndMarks) {
  DnsPtr A = zt::dns_rows(2, 2, {1, 2, 3, 4});
  DnsPtr B(ruk_dns_new(2, 2, nullptr, 0));
  // Success returns 0, and B, created with flags 0, ends with exactly HSM_WRITTEN.
  EXPECT_EQ(ruk_dns_copy_value(B.get(), A.get()), 0);
  EXPECT_EQ(zt::values(B.get()), zt::values(A.get()));
  EXPECT_EQ(B->matinfo, HSM_WRITTEN);
  DnsPtr C(ruk_dns_new(2, 1, nullptr, 0));
  zt::StdoutCapture out;
  // C is 2 x 1 against A's 2 x 2, so the copy returns 1 and prints the column message. C's flags
  // stay 0, so a failed copy marks nothing written.
  EXPECT_EQ(ruk_dns_copy_value(C.get(), A.get()), 1);
  EXPECT_EQ(out.take(), "Number of cols of the two matrices do not match\n");
  EXPECT_EQ(C->matinfo, 0u);
}

TEST(DnsCopyValue2, ModesAndMismatch) {
  DnsPtr A = zt::dns_rows(1, 3, {1, -2, 3});
  // Mode 0 copies, mode 1 copies negated, and mode 5 leaves B's 7s alone; every mode still marks B
  // written.
  for (int mode : {0, 1, 5}) {
    DnsPtr B = zt::dns_rows(1, 3, {7, 7, 7});
    EXPECT_EQ(ruk_dns_copy_value2(B.get(), A.get(), mode), 0);
    std::vector<double> want = mode == 0 ? std::vector<double>{1, -2, 3}
                               : mode == 1 ? std::vector<double>{-1, 2, -3}
                                           : std::vector<double>{7, 7, 7};
    EXPECT_EQ(zt::values(B.get()), want);
    EXPECT_EQ(B->matinfo, HSM_WRITTEN);
  }
  DnsPtr R(ruk_dns_new(3, 1, nullptr, 0));
  zt::StdoutCapture out;
  // R is 3 x 1 against A's 1 x 3. The row message comes first, followed directly by the
  // precondition on r==1.
  EXPECT_EQ(ruk_dns_copy_value2(R.get(), A.get(), 0), 1);
  std::string s = out.take();
  EXPECT_EQ(s.rfind("Number of rows of the two matrices do not match\n" +
                        zt::precondition("r==1", "ruk_dns_values.cpp"),
                    0),
            0u)
      << s;
}

TEST(DnsCeqapb, SumDifferenceAndMismatch) {
  DnsPtr A = zt::dns_rows(2, 1, {1, 2});
  DnsPtr B = zt::dns_rows(2, 1, {10, 20});
  DnsPtr C = zt::dns_rows(2, 1, {5, 5});
  // C's 5s play no part in the result: mode 0 gives A + B = {11, 22}, and mode 1 gives A - B =
  // {1-10, 2-20} = {-9, -18}.
  EXPECT_EQ(ruk_dns_ceqapb_numeric(A.get(), B.get(), C.get(), 0), 0);
  EXPECT_EQ(zt::values(C.get()), (std::vector<double>{11, 22}));
  EXPECT_EQ(C->matinfo, HSM_WRITTEN);
  EXPECT_EQ(ruk_dns_ceqapb_numeric(A.get(), B.get(), C.get(), 1), 0);
  EXPECT_EQ(zt::values(C.get()), (std::vector<double>{-9, -18}));
  C->matinfo = 0;
  // Mode 2 leaves C's values as they were but still sets the written bit after its flags were
  // cleared to 0.
  EXPECT_EQ(ruk_dns_ceqapb_numeric(A.get(), B.get(), C.get(), 2), 0);
  EXPECT_EQ(zt::values(C.get()), (std::vector<double>{-9, -18}));
  EXPECT_EQ(C->matinfo, HSM_WRITTEN);
  DnsPtr D(ruk_dns_new(1, 2, nullptr, 0));
  zt::StdoutCapture out;
  // D is 1 x 2 against 2 x 1, so the call returns RUK_ERROR.
  EXPECT_EQ(ruk_dns_ceqapb_numeric(A.get(), B.get(), D.get(), 0), RUK_ERROR);
  EXPECT_EQ(out.take(), "Dense matrix dimensions do not match\n");
}

TEST(DnsBeqbpa, CleanTargetIsOverwrittenThenAddedTo) {
  DnsPtr A = zt::dns_rows(1, 2, {1, 2});
  struct Case {
    int mode;
    std::vector<double> first, second;
  } cases[] = {
      {0, {1, 2}, {2, 4}},
      {1, {-1, -2}, {-2, -4}},
      {4, {9, 9}, {9, 9}},
  };
  for (const Case& c : cases) {
    DnsPtr B = zt::dns_rows(1, 2, {9, 9});  // clean: the 9s count as zero
    // On a clean B the first call starts from zero: mode 0 gives A, mode 1 gives -A, and mode 4
    // keeps {9, 9}. The second call, now on a written B, adds again: {2, 4} and {-2, -4}.
    EXPECT_EQ(ruk_dns_beqbpa_numeric(A.get(), B.get(), c.mode), 0);
    EXPECT_EQ(zt::values(B.get()), c.first) << c.mode;
    EXPECT_EQ(B->matinfo, HSM_WRITTEN);
    EXPECT_EQ(ruk_dns_beqbpa_numeric(A.get(), B.get(), c.mode), 0);
    EXPECT_EQ(zt::values(B.get()), c.second) << c.mode;
  }
  DnsPtr W = zt::dns_rows(1, 2, {9, 9});
  // Marked written, W keeps its 9s, so mode 1 subtracts A: {9-1, 9-2} = {8, 7}.
  W->matinfo = HSM_WRITTEN;
  EXPECT_EQ(ruk_dns_beqbpa_numeric(A.get(), W.get(), 1), 0);
  EXPECT_EQ(zt::values(W.get()), (std::vector<double>{8, 7}));
  DnsPtr R(ruk_dns_new(1, 3, nullptr, 0));
  zt::StdoutCapture out;
  // R is 1 x 3 against A's 1 x 2. The precondition on n is printed first, then the dimension
  // message, and R stays unmarked.
  EXPECT_EQ(ruk_dns_beqbpa_numeric(A.get(), R.get(), 0), RUK_ERROR);
  std::string s = out.take();
  EXPECT_EQ(s.rfind(zt::precondition("A->n == B->n", "ruk_dns_values.cpp"), 0), 0u) << s;
  EXPECT_NE(s.find("\nDense matrix dimensions do not match\n"), std::string::npos);
  EXPECT_EQ(R->matinfo, 0u);
}

// Random values with the diagonal and one side zeroed. With upper set only entries with i < j
// survive; otherwise only entries with i > j survive. The flags say triangular, plus UPPER for the
// upper case.
static DnsPtr strict_triangle(int n, bool upper, std::mt19937& rng) {
  DnsPtr B = zt::random_dns(n, n, rng);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++)
      if (upper ? i >= j : i <= j) zt::at(B.get(), i, j) = 0.0;
  B->matinfo = HSM_TRIANGULAR | (upper ? UPPER : 0);
  return B;
}

TEST(DnsImb, IsIdentityMinusBWithItsFlags) {
  std::mt19937 rng(3);
  for (bool upper : {true, false}) {
    DnsPtr B = strict_triangle(4, upper, rng);
    // Of these extra flags only HSM_OWNERSHIP_OTHER reaches C. ZERO_DIAGONAL, BANDED and
    // ZERO_MATRIX are replaced by UNIT_DIAGONAL and WRITTEN.
    B->matinfo |= HSM_ZERO_DIAGONAL | HSM_BANDED | HSM_ZERO_MATRIX | HSM_OWNERSHIP_OTHER;
    DnsPtr C(ruk_dns_imb(B.get()));
    ASSERT_NE(C, nullptr);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) EXPECT_EQ(zt::at(C.get(), i, j), (i == j ? 1.0 : 0.0) - zt::at(B.get(), i, j));
    EXPECT_EQ(C->matinfo,
              HSM_OWNERSHIP_OTHER | HSM_TRIANGULAR | HSM_UNIT_DIAGONAL | HSM_WRITTEN | (upper ? UPPER : 0));

    // refresh after B changes
    DnsPtr B2 = strict_triangle(4, upper, rng);
    // The update rewrites C in place so that it matches what a fresh ruk_dns_imb of B2 gives.
    EXPECT_EQ(ruk_dns_imb_update(B2.get(), C.get()), 0);
    DnsPtr fresh(ruk_dns_imb(B2.get()));
    EXPECT_EQ(zt::values(C.get()), zt::values(fresh.get()));
  }
}

TEST(DnsImb, ImbUpdateTouchesOnlyBsSide) {
  // B's only nonzero is 3 at row 0, column 1.
  DnsPtr B = zt::dns_rows(2, 2, {0, 3, 0, 0});
  B->matinfo = HSM_TRIANGULAR | UPPER;
  DnsPtr C = zt::dns_rows(2, 2, {7, 7, 7, 7});
  C->matinfo = HSM_TRIANGULAR;
  EXPECT_EQ(ruk_dns_imb_update(B.get(), C.get()), 0);
  // Only that upper entry is rewritten, as -3. C's diagonal 7s and its lower 7 are left untouched,
  // and C's lack of UPPER is kept.
  EXPECT_EQ(zt::values(C.get()), zt::values(zt::dns_rows(2, 2, {7, -3, 7, 7}).get()));
  EXPECT_EQ(C->matinfo, HSM_TRIANGULAR | HSM_WRITTEN);
  DnsPtr small(ruk_dns_new(1, 1, nullptr, 0));
  small->matinfo = HSM_TRIANGULAR;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_imb_update(B.get(), small.get()), RUK_ERROR);
  EXPECT_EQ(out.take().rfind(zt::precondition("C->m == B->m && C->n == B->n", "ruk_dns_values.cpp"), 0), 0u);
}

TEST(DnsImb, NonZeroDiagonalAndPreconditions) {
  // Row 1 holds {1, 0.5}, so the diagonal entry 0.5 is nonzero and the call is refused.
  DnsPtr B = zt::dns_rows(2, 2, {0, 0, 1, 0.5});
  B->matinfo = HSM_TRIANGULAR;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_imb(B.get()), nullptr);
    EXPECT_EQ(out.take(), "Input matrix must have zero diagonal elements\n");
  }
  // -0.0 compares equal to 0.0 with ==, yet it is still refused, so the diagonal check is stricter
  // than a plain comparison.
  zt::at(B.get(), 1, 1) = -0.0;  // not all bits zero
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_imb(B.get()), nullptr);
    EXPECT_EQ(out.take(), "Input matrix must have zero diagonal elements\n");
  }
  // Flags of 0 are not triangular, which fails the precondition before the diagonal is read.
  B->matinfo = 0;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_imb(B.get()), nullptr);
  EXPECT_EQ(out.take().rfind(zt::precondition("IS_STRUCTURE_TRIANGULAR(B->matinfo)", "ruk_dns_values.cpp"), 0), 0u);
}

TEST(DnsImb, AllocationFailures) {
  DnsPtr B = zt::dns_rows(2, 2, {0, 0, 1, 0});
  B->matinfo = HSM_TRIANGULAR;
  // outs holds one output for each allocation made to fail, and the results are freed with
  // ruk_dns_free. The two entries checked below cover the matrix C and then its value array C->d,
  // each with its precondition and message.
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_imb(B.get()); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].rfind(zt::precondition("C", "ruk_dns_values.cpp"), 0), 0u);
  EXPECT_NE(outs[0].find("\nFailed to allocate dense matrix\n"), std::string::npos);
  EXPECT_EQ(outs[1].rfind(zt::precondition("C->d", "ruk_dns_values.cpp"), 0), 0u);
  EXPECT_NE(outs[1].find("\nFailed to allocate double vector for dense matrix\n"), std::string::npos);
}
