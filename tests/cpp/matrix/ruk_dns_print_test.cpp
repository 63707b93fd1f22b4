// Golden output of the dense and integer matrix printers.
#include <cstdio>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// Pointers are formatted with the same %p conversion the printer uses, so the expected text
// matches on any platform.
static std::string fmt(const char* f, const void* p) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, p);
  return buf;
}

// Every print starts with this header line, which carries the record's address.
static std::string head(const dns* A) { return fmt("Printing dns structure information for A = %p\n", A); }

// col is the ColumnMajor value expected: 1 by default and 0 once the row-major bit is set.
static std::string dense_line(const dns* A, int col) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "\t Dense matrix: %p, nrows: %d, ncols: %d, ColumnMajor: %d\n", (void*)A->d, A->m,
                A->n, col);
  return buf;
}

// dns_rows takes values row by row, and the default column-major print shows them in that order.
TEST(DnsPrint, FullStorageColumnAndRowMajor) {
  DnsPtr A = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6.5});
  zt::StdoutCapture out;
  ruk_dns_print(A.get());
  EXPECT_EQ(out.take(), head(A.get()) + dense_line(A.get(), 1) +
                            "\t  1.000000   2.000000   3.000000 \n"
                            "\t  4.000000   5.000000   6.500000 \n");
  // the same array read row by row
  DnsPtr R = zt::dns_rows(2, 3, {1, 2, 3, 4, 5, 6});
  // Setting the row-major bit reinterprets the same array without moving any data. The stored
  // order is 1 4 2 5 3 6, so it prints as rows 1 4 2 and 5 3 6, which shows that dns_rows stored
  // the values column by column.
  R->matinfo = HSM_ELEMENT_ORDER_ROW_MAJOR;
  zt::StdoutCapture out2;
  ruk_dns_print(R.get());
  EXPECT_EQ(out2.take(), head(R.get()) + dense_line(R.get(), 0) +
                             "\t  1.000000   4.000000   2.000000 \n"
                             "\t  5.000000   3.000000   6.000000 \n");
}

// Each case sets matinfo and checks the flag lines printed between the header and the structure
// line. Zero matrix hides the unit diagonal, and unit diagonal hides zero diagonal. Triangular
// without UPPER prints Lower, while UPPER alone prints nothing.
TEST(DnsPrint, FlagLinesInOrder) {
  DnsPtr A = zt::dns_rows(1, 1, {-2});
  struct Case {
    matinfo_t mi;
    const char* lines;
  } cases[] = {
      {0, ""},
      {HSM_ZERO_MATRIX | HSM_UNIT_DIAGONAL, "Zero matrix\n"},
      {HSM_UNIT_DIAGONAL | HSM_ZERO_DIAGONAL, "Unit diagonal matrix\n"},
      {HSM_ZERO_DIAGONAL | HSM_TRIANGULAR, "Zero diagonal matrix\nLower triangular\n"},
      {HSM_BANDED | HSM_DIAGONAL | HSM_SYMMETRIC | HSM_TRIANGULAR | UPPER,
       "Banded matrix\nDiagonal matrix\nSymmetric matrix: Full storage\nUpper triangular\n"},
      {UPPER, ""},
  };
  for (const Case& c : cases) {
    A->matinfo = c.mi;
    zt::StdoutCapture out;
    ruk_dns_print(A.get());
    EXPECT_EQ(out.take(), head(A.get()) + c.lines + dense_line(A.get(), 1) + "\t -2.000000 \n") << c.mi;
  }
}

// The identity flag prints one line and stops: no other flag, structure line or values follow, in
// either printer.
TEST(DnsPrint, IdentityStopsEverything) {
  DnsPtr A = zt::dns_rows(2, 2, {1, 0, 0, 1});
  A->matinfo = HSM_IDENTITY | HSM_UNIT_DIAGONAL | HSM_SYMMETRIC;
  zt::StdoutCapture out;
  ruk_dns_print(A.get());
  EXPECT_EQ(out.take(), head(A.get()) + "Identity matrix\n");
  zt::StdoutCapture out2;
  ruk_dns_print_structure(A.get());
  EXPECT_EQ(out2.take(), head(A.get()) + "Identity matrix\n");
}

// A packed 3 x 3 holds 6 values. With UPPER they fill the upper triangle row by row (1 2 3, then 4
// 5, then 6). The lower triangle prints as zeros rather than mirrored, with eight decimals.
TEST(DnsPrint, PackedSymmetricTriangles) {
  DnsPtr U(ruk_dns_new(3, 3, nullptr, 0));
  for (int k = 0; k < 6; k++) U->d[k] = k + 1;
  U->matinfo = HSM_SYMMETRIC | HSM_PACKED | UPPER;
  zt::StdoutCapture out;
  ruk_dns_print(U.get());
  EXPECT_EQ(out.take(), head(U.get()) + "Symmetric matrix: Packed storage\n" + dense_line(U.get(), 1) +
                            "\t   1.00000000    2.00000000    3.00000000 \n"
                            "\t   0.00000000    4.00000000    5.00000000 \n"
                            "\t   0.00000000    0.00000000    6.00000000 \n");
  // Without UPPER the same 6 values fill the lower triangle row by row (1, then 2 3, then 4 5 6),
  // with narrower spacing.
  U->matinfo = HSM_SYMMETRIC | HSM_PACKED;
  zt::StdoutCapture out2;
  ruk_dns_print(U.get());
  EXPECT_EQ(out2.take(), head(U.get()) + "Symmetric matrix: Packed storage\n" + dense_line(U.get(), 1) +
                             "\t1.00000000 0.00000000 0.00000000 \n"
                             "\t2.00000000 3.00000000 0.00000000 \n"
                             "\t4.00000000 5.00000000 6.00000000 \n");
  U->matinfo = HSM_PACKED;  // packed but not symmetric: no values
  zt::StdoutCapture out3;
  ruk_dns_print(U.get());
  EXPECT_EQ(out3.take(), head(U.get()) + dense_line(U.get(), 1));
}

// print_structure ignores a null record, while print fails its precondition.
TEST(DnsPrint, NullAndNoValues) {
  zt::StdoutCapture out;
  ruk_dns_print_structure(nullptr);
  EXPECT_EQ(out.take(), "");
  zt::StdoutCapture out2;
  ruk_dns_print(nullptr);
  EXPECT_EQ(out2.take().rfind(zt::precondition("A != NULL", "ruk_dns_print.cpp"), 0), 0u);
  // A record with zero sizes, no flags and no values prints only the header.
  dns header = {0, 0, 0, nullptr};
  zt::StdoutCapture out3;
  ruk_dns_print(&header);
  EXPECT_EQ(out3.take(), head(&header));
}

// The integer structure line uses "=" where the dense one uses ":". A fresh imat reports
// ColumnMajor = 1.
TEST(ImatPrintStructure, OneLine) {
  zt::ImatPtr A(ruk_imat_new(2, 3, nullptr, 0));
  zt::StdoutCapture out;
  ruk_imat_print_structure(A.get());
  char buf[256];
  std::snprintf(buf, sizeof buf, "\t Integer matrix: %p, nrows = %d, ncols = %d, ColumnMajor = %d\n", (void*)A->vals,
                2, 3, 1);
  EXPECT_EQ(out.take(), buf);
  // A record with no values fails the printer's check on vals.
  imat bare = {0, 1, 1, nullptr};
  zt::StdoutCapture out2;
  ruk_imat_print_structure(&bare);
  EXPECT_EQ(out2.take().rfind(zt::precondition("A->vals != NULL", "ruk_dns_print.cpp"), 0), 0u);
}
