// Golden output of the hierarchical matrix printers.
#include <cstdio>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/support.h"

namespace {

// Shorthands for the storage and element order most matrices here use; StorageLinesOfTheOtherForms
// passes the row-major and triplet constants directly.
constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;

// Formats a pointer with the same %p conversion, so expected strings can embed matrix addresses.
// They compare equal only if the printers format addresses the same way. 64 bytes is room for any
// pointer text.
std::string addr(const void* p) {
  char b[64];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// 2 x 2 diagonal POINT matrix with 1.5 and -2.
hsmx* point2() {
  const int ptr[] = {0, 1, 2};
  const int idx[] = {0, 1};
  // ptr {0, 1, 2} gives column 0 the element at index 0 and column 1 the element at index 1. idx
  // {0, 1} puts them on rows 0 and 1, so the two values form the diagonal. No value array is
  // passed, so the record's own d is written below.
  hsmx* A = ruk_hsmx_new2(2, 2, 2, idx, ptr, nullptr, nullptr, nullptr, POINT, COL, CSC);
  A->d[0] = 1.5;
  A->d[1] = -2;
  A->matinfo |= HSM_WRITTEN;
  return A;
}

// Captures exactly what ruk_dns_print writes for one dense block. Block tests can then splice that
// text into their expected output without restating the dense format.
std::string dns_text(const dns* D) {
  zt::StdoutCapture out;
  ruk_dns_print(D);
  return out.take();
}

// Structure part of point2's printout after the address line: node type, storage form, sizes, then
// idx (nnz = 2 entries) and ptr (n + 1 = 3 entries). StructureFlagLines takes the tail from offset
// 20. That skips the 20-character line "\tNode type is POINT\n" (tab, 18 characters, newline) so
// flag lines can be inserted before the storage line.
const char* const POINT2_STRUCTURE =
    "\tNode type is POINT\n"
    "Compressed and Column Major (CSC)\n"
    "\tA->NNZ = 2, A->m = 2, A->n = 2 \n"
    "\tA->idx\n"
    "Printing integer vector of length 2\n"
    "i: val :: 0, 0\n"
    "i: val :: 1, 1\n"
    "\tA->ptr\n"
    "Printing integer vector of length 3\n"
    "i: val :: 0, 0\n"
    "i: val :: 1, 1\n"
    "i: val :: 2, 2\n";

// Whole ruk_hsmx_print output for a point2 record at address A, in this order: begin banner,
// ownership lines, structure, the nnz values with six decimals, end banner. TwoLevelMatrix nests
// this text inside an HBLOCK printout.
std::string point2_print(const hsmx* A) {
  return "\n**********Begin Matrix " + addr(A) +
         "\n\tDatapointer ownership is self, and\nother is 0\nPrinting hsmx structure information for A = " +
         addr(A) + "\n" + POINT2_STRUCTURE +
         "A->d\nnnz = 2\ni: val :: 0, 1.500000\ni: val :: 1, -2.000000\n**********End Matrix " + addr(A) + "\n";
}

}  // namespace

// Each printer answers a null matrix with a single line; the structure printer's wording differs
// from the other two.
TEST(HsmxPrint, NullLines) {
  zt::StdoutCapture out;
  ruk_hsmx_print_structure(nullptr);
  ruk_hsmx_print(nullptr);
  ruk_hsmx_print_columns(nullptr, 0, 0);
  EXPECT_EQ(out.take(), "hsmx is Null\nhsmx matrix is NULL\nhsmx matrix is NULL\n");
}

TEST(HsmxPrint, PointMatrix) {
  hsmx* A = point2();
  zt::StdoutCapture out;
  ruk_hsmx_print(A);
  EXPECT_EQ(out.take(), point2_print(A));
  ruk_hsmx_free(A);
}

TEST(HsmxPrint, StructureFlagLines) {
  hsmx* A = point2();
  // Sets every shape flag at once to pin down which lines print and in what order. The expected
  // text has no "Zero diagonal" line although that flag is set, so unit diagonal takes precedence
  // over it.
  A->matinfo |= HSM_SYMMETRIC | UPPER | HSM_UNIT_DIAGONAL | HSM_ZERO_DIAGONAL | HSM_TRIANGULAR;
  {
    zt::StdoutCapture out;
    ruk_hsmx_print_structure(A);
    EXPECT_EQ(out.take(), "Printing hsmx structure information for A = " + addr(A) +
                              "\n\tNode type is POINT\nSymmetric matrix\nUpper matrix\nUnit diagonal matrix\n"
                              "Triangular matrix:\n\tUpper \n" +
                              std::string(POINT2_STRUCTURE).substr(20));
  }
  // Assignment replaces every flag, dropping the earlier ones. Without UPPER the triangular line
  // reads Lower, and with unit diagonal cleared the zero-diagonal line now appears.
  A->matinfo = POINT | HSM_ZERO_DIAGONAL | HSM_TRIANGULAR | HSM_OWNERSHIP_OTHER;
  {
    zt::StdoutCapture out;
    ruk_hsmx_print_structure(A);
    const std::string s = out.take();
    EXPECT_NE(s.find("\tNode type is POINT\nZero diagonal matrix\nTriangular matrix:\n\tLower \nCompressed"),
              std::string::npos)
        << s;
  }
  // With ownership other the ownership lines swap their words. The zero-matrix flag makes the
  // printout jump from the nnz line straight to the end banner.
  A->matinfo = POINT | HSM_ZERO_MATRIX | HSM_OWNERSHIP_OTHER;
  {
    zt::StdoutCapture out;
    ruk_hsmx_print(A);  // a zero matrix prints no values
    const std::string s = out.take();
    EXPECT_NE(s.find("\tDatapointer ownership is other, and\nself is 0\n"), std::string::npos);
    EXPECT_NE(s.find("\tNode type is POINT\nZero matrix\nCompressed"), std::string::npos);
    EXPECT_NE(s.find("A->d\nnnz = 2\n**********End Matrix"), std::string::npos) << s;
  }
  // Puts the flags back to plain POINT with ownership self, as the record was built, before it is
  // freed.
  A->matinfo = POINT;
  ruk_hsmx_free(A);
}

TEST(HsmxPrint, StorageLinesOfTheOtherForms) {
  // Both records are 2 x 1 with one element. In the expected text the CSR line is tab-indented
  // while the CSC line in POINT2_STRUCTURE is not. CSR prints a ptr of m + 1 = 3 entries, whereas
  // triplet storage prints a ptr of nnz = 1 entry.
  hsmx* R = ruk_hsmx_new(2, 1, 1, POINT, HSM_ELEMENT_ORDER_ROW_MAJOR, CSC);
  hsmx* T = ruk_hsmx_new(2, 1, 1, POINT, COL, HSM_STORAGE_TYPE_TRIPLET);
  zt::StdoutCapture out;
  ruk_hsmx_print_structure(R);
  ruk_hsmx_print_structure(T);
  const std::string s = out.take();
  EXPECT_NE(s.find("\tCompressed and Row Major (CSR)\n\tA->NNZ = 1, A->m = 2, A->n = 1 \n\tA->idx\n"
                   "Printing integer vector of length 1\ni: val :: 0, 0\n\tA->ptr\nPrinting integer vector of length 3\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\tStorage type is Triplet \n\tA->NNZ = 1, A->m = 2, A->n = 1 \n\tA->idx\n"
                   "Printing integer vector of length 1\ni: val :: 0, 0\n\tA->ptr\nPrinting integer vector of length 1\n"),
            std::string::npos);
  ruk_hsmx_free(R);
  ruk_hsmx_free(T);
}

TEST(HsmxPrint, BlockMatrix) {
  // 2 x 1 block pattern with both elements in column 0. ptr[1] = 2 closes column 0 after two
  // elements, and idx[1] = 1 puts the second block on row 1. idx[0] and ptr[0] read 0, as the
  // expected idx and ptr lines show. The blocks are a 2 x 1 and a 1 x 1 dense record.
  hsmx* A = ruk_hsmx_new(2, 1, 2, BLOCK, COL, CSC);
  A->ptr[1] = 2;
  A->idx[1] = 1;
  A->dd[0] = ruk_dns_new(2, 1, nullptr, 0);
  A->dd[0]->d[0] = 1;
  A->dd[1] = ruk_dns_new(1, 1, nullptr, 0);
  A->dd[1]->d[0] = 3;
  // The dense printouts are taken before the matrix capture starts. Each is then spliced in after
  // its "**idx = k" line.
  const std::string b0 = dns_text(A->dd[0]);
  const std::string b1 = dns_text(A->dd[1]);
  zt::StdoutCapture out;
  ruk_hsmx_print(A);
  EXPECT_EQ(out.take(), "\n**********Begin Matrix " + addr(A) +
                            "\n\tDatapointer ownership is self, and\nother is 0\n"
                            "Printing hsmx structure information for A = " +
                            addr(A) +
                            "\n\tNode type is BLOCK\nCompressed and Column Major (CSC)\n"
                            "\tA->NNZ = 2, A->m = 2, A->n = 1 \n"
                            "\tA->idx\nPrinting integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 1\n"
                            "\tA->ptr\nPrinting integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 2\n"
                            "A->dd\nnnz = 2\n**idx = 0\n" +
                            b0 + "**idx = 1\n" + b1 + "**********End Matrix " + addr(A) + "\n");
  ruk_hsmx_free(A);
}

TEST(HsmxPrint, TwoLevelMatrix) {
  // 1 x 1 HBLOCK whose only element is a point2 record. The nested printout appears whole between
  // "**idx = 0" and the outer end banner.
  hsmx* H = ruk_hsmx_new(1, 1, 1, HBLOCK, COL, CSC);
  H->ptr[1] = 1;
  H->h[0] = point2();
  zt::StdoutCapture out;
  ruk_hsmx_print(H);
  EXPECT_EQ(out.take(), "\n**********Begin Matrix " + addr(H) +
                            "\n\tDatapointer ownership is self, and\nother is 0\n"
                            "Printing hsmx structure information for A = " +
                            addr(H) +
                            "\n\tNode type is HBLOCK\nCompressed and Column Major (CSC)\n"
                            "\tA->NNZ = 1, A->m = 1, A->n = 1 \n"
                            "\tA->idx\nPrinting integer vector of length 1\ni: val :: 0, 0\n"
                            "\tA->ptr\nPrinting integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 1\n"
                            "A->h\nnnz = 1\n**idx = 0\n" +
                            point2_print(H->h[0]) + "**********End Matrix " + addr(H) + "\n");
  ruk_hsmx_free(H);
}

TEST(HsmxPrint, EmptyRecordAndEmptyIdentity) {
  // Although POINT was requested, the expected text for this 3 x 4 record with no elements names
  // the node type BLOCK. It prints no idx lines and a ptr of n + 1 = 5 entries.
  hsmx* A = ruk_hsmx_new(3, 4, 0, POINT, COL, CSC);
  hsmx* I = ruk_psmx_I_header();
  zt::StdoutCapture out;
  ruk_hsmx_print(A);
  ruk_hsmx_print(I);
  // Expected ptr listing of the empty record: 5 entries, all 0, since no column holds an element.
  std::string ptr5 = "Printing integer vector of length 5\n";
  for (int j = 0; j < 5; ++j) ptr5 += "i: val :: " + std::to_string(j) + ", 0\n";
  EXPECT_EQ(out.take(), "\n**********Begin Matrix " + addr(A) +
                            "\n\tDatapointer ownership is self, and\nother is 0\n"
                            "Printing hsmx structure information for A = " +
                            addr(A) +
                            "\n\tNode type is BLOCK\nCompressed and Column Major (CSC)\n"
                            "\tA->NNZ = 0, A->m = 3, A->n = 4 \n\tA->ptr\n" +
                            ptr5 + "A->dd\nnnz = 0\n**********End Matrix " + addr(A) + "\n" +
                            // an identity with no rows stops after its flag line
                            "\n**********Begin Matrix " + addr(I) +
                            "\n\tDatapointer ownership is self, and\nother is 0\n"
                            "Printing hsmx structure information for A = " +
                            addr(I) + "\n\tNode type is POINT\nIdentity matrix\n");
  ruk_hsmx_free(A);
  ruk_hsmx_free(I);
}

TEST(HsmxPrintColumns, ListsColumnsWithinTheLimits) {
  hsmx* A = point2();
  {
    zt::StdoutCapture out;
    // With arguments (0, 1) the expected text lists only column 0 of the 2 x 2 point matrix, with
    // its row 0 value.
    ruk_hsmx_print_columns(A, 0, 1);
    EXPECT_EQ(out.take(), "\n**********Begin Matrix " + addr(A) +
                              "\nRows: 2, Columns: 2, non-zeros: 2\nColumn number:0\nMatrix type is POINT\n\n"
                              "\tRow: 0, Value: 1.500000\n**********End Matrix " +
                              addr(A) + "\n");
  }
  // 2 x 1 HBLOCK holding A on row 0 and a second point2 on row 1. The expected text shows only row
  // 0 of H. Inside A it shows both columns, each with a single row: row 0 in column 0 and row 1 in
  // column 1.
  hsmx* H = ruk_hsmx_new(2, 1, 2, HBLOCK, COL, CSC);
  H->ptr[1] = 2;
  H->idx[1] = 1;
  H->h[0] = A;
  H->h[1] = point2();
  {
    zt::StdoutCapture out;
    ruk_hsmx_print_columns(H, 1, 0);  // one element per column, at every depth
    EXPECT_EQ(out.take(), "\n**********Begin Matrix " + addr(H) +
                              "\nRows: 2, Columns: 1, non-zeros: 2\nColumn number:0\nMatrix type is HBLOCK\n"
                              "Row: 0 \n\n**********Begin Matrix " +
                              addr(A) +
                              "\nRows: 2, Columns: 2, non-zeros: 2\n"
                              "Column number:0\nMatrix type is POINT\n\n\tRow: 0, Value: 1.500000\n"
                              "Column number:1\nMatrix type is POINT\n\n\tRow: 1, Value: -2.000000\n"
                              "**********End Matrix " +
                              addr(A) + "\n**********End Matrix " + addr(H) + "\n");
  }
  // 1 x 1 BLOCK with one 1 x 1 dense block; its dense printout follows the "Row: 0" line.
  hsmx* B = ruk_hsmx_new(1, 1, 1, BLOCK, COL, CSC);
  B->ptr[1] = 1;
  B->dd[0] = ruk_dns_new(1, 1, nullptr, 0);
  const std::string b0 = dns_text(B->dd[0]);
  {
    zt::StdoutCapture out;
    ruk_hsmx_print_columns(B, 0, 0);
    EXPECT_EQ(out.take(), "\n**********Begin Matrix " + addr(B) +
                              "\nRows: 1, Columns: 1, non-zeros: 1\nColumn number:0\nMatrix type is BLOCK\nRow: 0 \n" +
                              b0 + "**********End Matrix " + addr(B) + "\n");
  }
  // A and the second point2 are reached only through H->h, so freeing H is the test's only release
  // of them.
  ruk_hsmx_free(H);
  ruk_hsmx_free(B);
}
