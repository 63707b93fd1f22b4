// The console dumps: exact texts for each record kind and layout.
#include "zvPrint.h"

#include <cstdio>
#include <string>

#include "support/support.h"

namespace {

// Formats an address the way the printers do, so expected texts can embed the record's own
// address.
std::string ptr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

template <class F>
std::string console(F f) {
  zt::ConsoleCapture con;
  f();
  return con.text();
}

}  // namespace

TEST(ZvPrint, IntegerMatrixFollowsItsElementOrder) {
  // imat is initialised as {matinfo, rows, cols, values}; the same six values print down the
  // columns in column-major order (1 3 5 over 2 4 6) and along the rows in row-major order (1 2 3
  // over 4 5 6), each followed by a space.
  int v[] = {1, 2, 3, 4, 5, 6};
  imat A = {HSM_ELEMENT_ORDER_COLUMN_MAJOR, 2, 3, v};
  EXPECT_EQ(console([&] { zv_print_imat(&A); }),
            "\t Integer matrix: " + ptr(&A) + ", nrows = 2, ncols = 3, ColumnMajor = 1\n\t1 3 5 \n\t2 4 6 \n");
  A.matinfo = HSM_ELEMENT_ORDER_ROW_MAJOR;
  EXPECT_EQ(console([&] { zv_print_imat(&A); }),
            "\t Integer matrix: " + ptr(&A) + ", nrows = 2, ncols = 3, ColumnMajor = 0\n\t1 2 3 \n\t4 5 6 \n");
}

TEST(ZvPrint, PackedSymmetricIntegerMatrix) {
  int v[] = {1, 2, 3};
  // Packed upper storage holds (0,0), (0,1) and (1,1) in that order, so 1 2 3 fill the upper
  // triangle; dropping UPPER places them at (0,0), (1,0) and (1,1), and the unstored cell prints
  // as 0.000000 in both layouts.
  imat A = {HSM_PACKED | HSM_SYMMETRIC | UPPER, 2, 2, v};
  EXPECT_EQ(console([&] { zv_print_imat(&A); }),
            "\t Integer matrix: " + ptr(&A) + ", nrows = 2, ncols = 2, ColumnMajor = 1\n\t1 2 \n\t0.000000 3 \n");
  A.matinfo = HSM_PACKED | HSM_SYMMETRIC;
  EXPECT_EQ(console([&] { zv_print_imat(&A); }),
            "\t Integer matrix: " + ptr(&A) + ", nrows = 2, ncols = 2, ColumnMajor = 1\n\t1 0.000000 \n\t2 3 \n");
}

TEST(ZvPrint, IntegerMatrixPreconditions) {
  zt::StdoutCapture out;
  // A one-by-one matrix with no values trips the second check; each refused call prints one
  // precondition line to the console and nothing to stdout.
  imat A = {0, 1, 1, NULL};
  std::string con = console([&] {
    zv_print_imat(NULL);
    zv_print_imat(&A);
  });
  EXPECT_EQ(zt::without_line_numbers(con),
            "Precondition failed: A != NULL, file zvPrint.cpp\nPrecondition failed: A->vals != NULL, file zvPrint.cpp\n");
  EXPECT_EQ(out.take(), "");
}

TEST(ZvPrint, StringMatrix) {
  char a[] = "a", b[] = "bb", c[] = "c", d[] = "d";
  char* s[] = {a, b, c, d};
  // Strings are read in column-major order, so a, bb, c, d print as "a c" over "bb d"; in packed
  // upper form the unstored lower cell prints as an empty string, and a matrix with NULL strings
  // prints only a notice.
  cmat A = {0, 2, 2, s};
  EXPECT_EQ(console([&] { zv_print_cmat(&A); }),
            "\t String matrix: " + ptr(&A) + ", nrows = 2, ncols = 2\n\ta c \n\tbb d \n");
  A.matinfo = HSM_PACKED | HSM_SYMMETRIC | UPPER;
  EXPECT_EQ(console([&] { zv_print_cmat(&A); }),
            "\t String matrix: " + ptr(&A) + ", nrows = 2, ncols = 2\n\ta bb \n\t  c \n");
  cmat E = {0, 2, 2, NULL};
  EXPECT_EQ(console([&] { zv_print_cmat(&E); }), "cmat has null strings\n");
}

TEST(ZvPrint, DenseMatrix) {
  double v[] = {1, -2.5, 3, 4};
  // Values print with 8 decimals in 13 columns, column-major by default.
  dns A = {0, 2, 2, v};
  std::string head = "Printing dns structure information for A = " + ptr(&A) + "\n";
  std::string dense = "\t Dense matrix: " + ptr(&A) + ", nrows: 2, ncols: 2, ColumnMajor: 1\n";
  EXPECT_EQ(console([&] { zv_print_dns(&A); }),
            head + dense + "\t   1.00000000    3.00000000 \n\t  -2.50000000    4.00000000 \n");
  // Each of these flags adds a descriptive line before the dense header without changing how the
  // stored values print, while the identity flag prints its line alone, with no values.
  A.matinfo = HSM_SYMMETRIC | HSM_TRIANGULAR | UPPER | HSM_UNIT_DIAGONAL;
  EXPECT_EQ(console([&] { zv_print_dns(&A); }),
            head + "Unit diagonal matrix\nSymmetric matrix: Full storage\nUpper triangular\n" + dense +
                "\t   1.00000000    3.00000000 \n\t  -2.50000000    4.00000000 \n");
  A.matinfo = HSM_IDENTITY;
  EXPECT_EQ(console([&] { zv_print_dns(&A); }), head + "Identity matrix\n");
}

TEST(ZvPrint, PackedSymmetricDenseMatrix) {
  double v[] = {1, 2, 3};
  // The packed upper layout pads values like a full matrix and shows 0.00000000 in the unstored
  // cell; the packed lower layout prints the same values without padding.
  dns A = {HSM_PACKED | HSM_SYMMETRIC | UPPER, 2, 2, v};
  std::string head = "Printing dns structure information for A = " + ptr(&A) +
                     "\nSymmetric matrix: Packed storage\n\t Dense matrix: " + ptr(&A) +
                     ", nrows: 2, ncols: 2, ColumnMajor: 1\n";
  EXPECT_EQ(console([&] { zv_print_dns(&A); }),
            head + "\t   1.00000000    2.00000000 \n\t   0.00000000    3.00000000 \n");
  A.matinfo = HSM_PACKED | HSM_SYMMETRIC;
  EXPECT_EQ(console([&] { zv_print_dns(&A); }), head + "\t1.00000000 0.00000000 \n\t2.00000000 3.00000000 \n");
}

TEST(ZvPrint, HsmxInformation) {
  // A NULL record prints a single notice.
  EXPECT_EQ(console([] { zv_print_hsmx_info(NULL); }), "hsmx is Null\n");
  int ptrs[] = {0, 1, 3};
  int idx[] = {0, 0, 1};
  double d[] = {1, 2, 3};
  // hsmx is initialised as {matinfo, nnz, rows, cols, ptr, idx, {values}}; in compressed column
  // form ptr has cols + 1 entries, here 0 1 3, so column 0 holds one entry at row 0 and column 1
  // holds two, at rows 0 and 1; idx prints before ptr.
  hsmx A = {POINT | HSM_TRIANGULAR | UPPER | HSM_SYMMETRIC, 3, 2, 2, ptrs, idx, {d}};
  EXPECT_EQ(console([&] { zv_print_hsmx_info(&A); }), "Printing hsmx structure information for A = " + ptr(&A) +
                                                          "\n"
                                                          "\tNode type is POINT\n"
                                                          "Symmetric matrix\n"
                                                          "Upper matrix\n"
                                                          "Triangular matrix:\n"
                                                          "\tUpper \n"
                                                          "Compressed and Column Major (CSC)\n"
                                                          "\tA->NNZ = 3, A->m = 2, A->n = 2 \n"
                                                          "\tA->idx\n"
                                                          "Printing integer vector of length 3\n"
                                                          "i: val :: 0, 0\ni: val :: 1, 0\ni: val :: 2, 1\n"
                                                          "\tA->ptr\n"
                                                          "Printing integer vector of length 3\n"
                                                          "i: val :: 0, 0\ni: val :: 1, 1\ni: val :: 2, 3\n");
  // An identity node prints its node type and the identity line only, with no sizes or vectors.
  hsmx I = {HBLOCK | HSM_IDENTITY | HSM_UNIT_DIAGONAL, 0, 0, 0, NULL, NULL, {NULL}};
  EXPECT_EQ(console([&] { zv_print_hsmx_info(&I); }),
            "Printing hsmx structure information for A = " + ptr(&I) + "\n\tNode type is HBLOCK\nIdentity matrix\n");
  // A triplet-stored zero matrix prints its storage type and sizes, but no vectors.
  hsmx T = {BLOCK | HSM_STORAGE_TYPE_TRIPLET | HSM_ZERO_MATRIX, 0, 1, 1, NULL, NULL, {NULL}};
  EXPECT_EQ(console([&] { zv_print_hsmx_info(&T); }),
            "Printing hsmx structure information for A = " + ptr(&T) +
                "\n\tNode type is BLOCK\nZero matrix\n\tStorage type is Triplet \n\tA->NNZ = 0, A->m = 1, A->n = 1 \n");
  int rp[] = {0, 0};
  // In compressed row form only ptr prints, with rows + 1 = 2 entries; this node has no entries
  // and no idx.
  hsmx R = {POINT | HSM_ELEMENT_ORDER_ROW_MAJOR, 0, 1, 3, rp, NULL, {NULL}};
  EXPECT_EQ(console([&] { zv_print_hsmx_info(&R); }),
            "Printing hsmx structure information for A = " + ptr(&R) +
                "\n\tNode type is POINT\n\tCompressed and Row Major (CSR)\n\tA->NNZ = 0, A->m = 1, A->n = 3 \n"
                "\tA->ptr\nPrinting integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 0\n");
}

TEST(ZvPrint, HsmxNested) {
  // NULL prints one notice.
  EXPECT_EQ(console([] { zv_print_hsmx(NULL); }), "hsmx matrix is NULL\n");
  double bv[] = {7};
  // H is an HBLOCK holding one child record in h, and B is a BLOCK holding one dense block in dd;
  // each record prints its info and then its children, and each child's output sits between its
  // own Begin and End lines, inside its parent's.
  dns block = {0, 1, 1, bv};
  dns* blocks[] = {&block};
  int bp[] = {0, 1};
  int bi0[] = {0};
  // HSM_OWNERSHIP_OTHER switches the ownership line to "other"; H keeps the default and prints
  // "self".
  hsmx B = {BLOCK | HSM_OWNERSHIP_OTHER, 1, 1, 1, bp, bi0, {NULL}};
  B.dd = blocks;
  hsmx* inner[] = {&B};
  int hp[] = {0, 1};
  int hi[] = {0};
  hsmx H = {HBLOCK, 1, 1, 1, hp, hi, {NULL}};
  H.h = inner;
  // Builds the info block both records share: one entry in a one-by-one compressed column matrix.
  auto info = [](const hsmx* A, const char* type) {
    return "Printing hsmx structure information for A = " + ptr(A) + "\n\tNode type is " + type +
           "\nCompressed and Column Major (CSC)\n\tA->NNZ = 1, A->m = 1, A->n = 1 \n"
           "\tA->idx\nPrinting integer vector of length 1\ni: val :: 0, 0\n"
           "\tA->ptr\nPrinting integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 1\n";
  };
  EXPECT_EQ(console([&] { zv_print_hsmx(&H); }),
            "\n**********Begin Matrix " + ptr(&H) + "\n\tNode type is HBLOCK\n" +
                "\tDatapointer ownership is self, andother is 0\n" + info(&H, "HBLOCK") + "A->h\nnnz = 1\n**idx = 0\n" +
                "\n**********Begin Matrix " + ptr(&B) + "\n\tNode type is BLOCK\n" +
                "\tDatapointer ownership is other, andself is 0\n" + info(&B, "BLOCK") + "A->dd\nnnz = 1\n**idx = 0\n" +
                "Printing dns structure information for A = " + ptr(&block) + "\n\t Dense matrix: " + ptr(&block) +
                ", nrows: 1, ncols: 1, ColumnMajor: 1\n\t   7.00000000 \n" + "**********End Matrix " + ptr(&B) + "\n" +
                "**********End Matrix " + ptr(&H) + "\n");
}

TEST(ZvPrint, HsmxPointValuesAndEmptyZero) {
  int pp[] = {0, 1};
  int pi[] = {0};
  double d[] = {2.5};
  hsmx P = {POINT, 1, 1, 1, pp, pi, {d}};
  // Only the tail is compared: a POINT node prints its values after "A->d" as index and value
  // pairs.
  std::string text = console([&] { zv_print_hsmx(&P); });
  std::string tail = "A->d\nnnz = 1\ni: val :: 0, 2.500000\n**********End Matrix " + ptr(&P) + "\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // With the zero flag, the nnz line still prints but the values are skipped.
  P.matinfo = POINT | HSM_ZERO_MATRIX;
  text = console([&] { zv_print_hsmx(&P); });
  tail = "A->d\nnnz = 1\n**********End Matrix " + ptr(&P) + "\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // With no entries and NULL ptr and idx, the output stops after the line with the sizes, and no
  // End line follows.
  hsmx Z = {POINT | HSM_ZERO_MATRIX, 0, 0, 0, NULL, NULL, {NULL}};
  EXPECT_EQ(console([&] { zv_print_hsmx(&Z); }),
            "\n**********Begin Matrix " + ptr(&Z) +
                "\n\tNode type is POINT\n\tDatapointer ownership is self, andother is 0\n" +
                "Printing hsmx structure information for A = " + ptr(&Z) +
                "\n\tNode type is POINT\nZero matrix\nCompressed and Column Major (CSC)\n\tA->NNZ = 0, A->m = 0, A->n "
                "= 0 \n");
}

TEST(ZvPrint, Vectors) {
  // zv_print_dvec prints values with 6 decimals and no heading, zv_print_ivec adds a heading, and
  // zv_print_int_vec has its own heading and puts the index before "val"; a zero-length int_vec
  // prints a notice instead.
  double d[] = {1.5, -0.25};
  EXPECT_EQ(console([&] { zv_print_dvec(d, 2); }), "i: val :: 0, 1.500000\ni: val :: 1, -0.250000\n");
  int v[] = {4, 9};
  EXPECT_EQ(console([&] { zv_print_ivec(v, 2); }),
            "Printing integer vector of length 2\ni: val :: 0, 4\ni: val :: 1, 9\n");
  int_vec iv = {2, v};
  EXPECT_EQ(console([&] { zv_print_int_vec(&iv); }), "printing vector of length: 2\ni: 0 :: val: 4\ni: 1 :: val: 9\n");
  int_vec empty = {0, NULL};
  EXPECT_EQ(console([&] { zv_print_int_vec(&empty); }), "Vector is of zero length\n");
  // Each refused call prints one precondition line to the console; stdout must stay empty.
  zt::StdoutCapture out;
  EXPECT_EQ(zt::without_line_numbers(console([&] {
              zv_print_ivec(v, -1);
              zv_print_dvec(NULL, 1);
              zv_print_int_vec(NULL);
            })),
            "Precondition failed: length >= 0, file zvPrint.cpp\n"
            "Precondition failed: v != NULL, file zvPrint.cpp\n"
            "Precondition failed: ivec != NULL, file zvPrint.cpp\n");
  EXPECT_EQ(out.take(), "");
}

TEST(ZvPrint, StringsAndBits) {
  char a[] = "math", b[] = "age";
  char* s[] = {a, b};
  // Strings are numbered from 1, right-aligned in three columns.
  EXPECT_EQ(console([&] { zv_print_strings(s, 2); }), "\t  1: math\n\t  2: age\n");
  // Each byte prints lowest bit first, so 0x05 gives 10100000 and 0x82 gives 01000001; a length of
  // 10 stops two bits into the second byte.
  char bits[] = {(char)0x05, (char)0x82};
  EXPECT_EQ(console([&] { zv_print_bit_array(bits, 10); }), "Bitarray: length 10: \t1010000001\n");
  EXPECT_EQ(console([&] { zv_print_bit_array(bits, 16); }), "Bitarray: length 16: \t1010000001000001\n");
}

TEST(ZvPrint, BitIndex) {
  char bits[] = {(char)0x05};
  int v[] = {0, 2};
  int idx[] = {0, -1, 1};
  // bi is initialised as {old length, bits, missing flag, new length, v, idx}, so v has the new
  // length 2 and idx the old length 3.
  bi b = {3, bits, 1, 2, v, idx};
  EXPECT_EQ(console([&] { zv_print_bit_index(&b); }),
            "Printing bit-index, Missing Flag: 1\n"
            "Old length: 3, New length: 2\n"
            "bi->v, integer index to flag in bit-vector\n"
            "Printing integer vector of length 2\ni: val :: 0, 0\ni: val :: 1, 2\n"
            "\n"
            "bi->idx, index to v\n"
            "Printing integer vector of length 3\ni: val :: 0, 0\ni: val :: 1, -1\ni: val :: 2, 1\n"
            "\n");
  // An empty index prints the same headings, with a NULL notice in place of each vector.
  bi e = {0, NULL, 0, 0, NULL, NULL};
  EXPECT_EQ(console([&] { zv_print_bit_index(&e); }),
            "Printing bit-index, Missing Flag: 0\nOld length: 0, New length: 0\n"
            "bi->v, integer index to flag in bit-vector\nbi->v is a NULL vector\n\n"
            "bi->idx, index to v\nbi->idx is a NULL vector\n\n");
}
