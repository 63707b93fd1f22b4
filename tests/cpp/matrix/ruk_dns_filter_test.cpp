// Row and column filters, the integer scatter and the missing-cell masks.
#include <cmath>
#include <limits>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// 3 x 2 with A(i, j) = 10 i + j
static DnsPtr sample() { return zt::dns_rows(3, 2, {0, 1, 10, 11, 20, 21}); }

TEST(DnsFilter, TheWorkedExamples) {
  DnsPtr A = sample();
  A->matinfo = HSM_SYMMETRIC;
  int drop1[] = {1};
  // keep 0 drops the listed rows, and null columns with count 0 keep every column; SYMMETRIC comes
  // through and WRITTEN is added.
  DnsPtr D(ruk_dns_filter(A.get(), drop1, 1, nullptr, 0, 0));
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(zt::values(D.get()), zt::values(zt::dns_rows(2, 2, {0, 1, 20, 21}).get()));
  EXPECT_EQ(D->matinfo, HSM_SYMMETRIC | HSM_WRITTEN);

  int keep20[] = {2, 0}, cols01[] = {0, 1};
  // In keep mode, rows come out in list order: row 2, then row 0.
  DnsPtr K(ruk_dns_filter(A.get(), keep20, 2, cols01, 2, 1));
  EXPECT_EQ(zt::values(K.get()), zt::values(zt::dns_rows(2, 2, {20, 21, 0, 1}).get()));

  int keep102[] = {1, 0, 2}, cols10[] = {1, 0};
  DnsPtr P(ruk_dns_filter(A.get(), keep102, 3, cols10, 2, 1));  // full counts: an unchanged copy
  EXPECT_EQ(zt::values(P.get()), zt::values(A.get()));
  EXPECT_EQ(P->matinfo, HSM_SYMMETRIC | HSM_WRITTEN);

  // A keep value other than 0 or 1 gives a non-null 0 x 0 block.
  DnsPtr N(ruk_dns_filter(A.get(), keep20, 2, cols01, 2, 2));
  ASSERT_NE(N, nullptr);
  EXPECT_EQ(N->m, 0);
  EXPECT_EQ(N->n, 0);
}

TEST(DnsFilter, AgreesWithExplicitIndexLists) {
  std::mt19937 rng(9);
  for (int t = 0; t < 50; t++) {
    const int m = 1 + (int)(rng() % 6), n = 1 + (int)(rng() % 6);
    DnsPtr A = zt::random_dns(m, n, rng);
    std::vector<int> rows, cols, kr, kc;
    // Each index goes to the drop list about one time in three and otherwise to the kept list, so
    // kr and kc are the ascending complements of the drop lists.
    for (int i = 0; i < m; i++) (rng() % 3 == 0 ? rows : kr).push_back(i);
    for (int j = 0; j < n; j++) (rng() % 3 == 0 ? cols : kc).push_back(j);
    DnsPtr F(ruk_dns_filter(A.get(), rows.data(), (int)rows.size(), cols.data(), (int)cols.size(), 0));
    ASSERT_NE(F, nullptr);
    // Dropping may leave no rows or columns, yet the result is still non-null.
    ASSERT_EQ(F->m, (int)kr.size());
    ASSERT_EQ(F->n, (int)kc.size());
    for (std::size_t k = 0; k < kr.size(); k++)
      for (std::size_t l = 0; l < kc.size(); l++) EXPECT_EQ(zt::at(F.get(), k, l), zt::at(A.get(), kr[k], kc[l]));
    // Keep mode with the complements must give exactly the values of drop mode.
    DnsPtr G(ruk_dns_filter(A.get(), kr.data(), (int)kr.size(), kc.data(), (int)kc.size(), 1));
    EXPECT_EQ(zt::values(G.get()), zt::values(F.get()));
  }
}

TEST(DnsFilter, RepeatedDropIndexDropsOnce) {
  DnsPtr A = sample();
  int drop[] = {1, 1};
  // A repeated drop index removes row 1 only once, so 3 rows become 2.
  DnsPtr D(ruk_dns_filter(A.get(), drop, 2, nullptr, 0, 0));
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(zt::values(D.get()), zt::values(zt::dns_rows(2, 2, {0, 1, 20, 21}).get()));
}

TEST(DnsFilter, OutOfRangeListsAreRefused) {
  DnsPtr A = sample();
  struct Case {
    std::vector<int> rows, cols;
    int keep;
    const char* out;
  } cases[] = {
      {{3}, {}, 0, "`rows` 3 greater than number of rows of matrix 3\n"},
      {{0}, {2}, 0, "`cols` 2 greater than number of columns of matrix 2\n"},
      {{5, 0}, {0}, 1, "`rows` 5 greater than number of rows of matrix 3\n"},
      {{0}, {-1}, 1, "`cols` -1 greater than number of columns of matrix 2\n"},
      {{0, 1, 2, 0}, {0}, 1,
       "Number of rows in drop/keep 4 must be less than number of rows 3 in matrix\n"},
  };
  for (const Case& c : cases) {
    zt::StdoutCapture out;
    // Indexes past either end, −1 included, print the same "greater than" message.
    dns* F = ruk_dns_filter(A.get(), c.rows.data(), (int)c.rows.size(), c.cols.data(), (int)c.cols.size(), c.keep);
    std::string s = out.take();
    EXPECT_EQ(s.rfind(c.out, 0), 0u) << s;
    // Keep mode with 4 row indexes on 3 rows only warns, and the repeated row 0 gives a 4-row
    // result; every other case returns null.
    if (c.keep == 1 && c.rows.size() == 4) {
      ASSERT_NE(F, nullptr);  // the warning does not stop it
      EXPECT_EQ(F->m, 4);
    } else {
      EXPECT_EQ(F, nullptr);
    }
    ruk_dns_free(F);
  }
  int r[] = {0}, cl[] = {0, 1, 0};
  zt::StdoutCapture out;
  // Three column indexes on two columns print the column warning.
  DnsPtr F(ruk_dns_filter(A.get(), r, 1, cl, 3, 1));
  EXPECT_EQ(out.take(), "Number of cols in drop/keep 3 must be less than number of cols 2 in matrix\n");
}

TEST(DnsFilter, AllocationFailures) {
  DnsPtr A = sample();
  int drop[] = {1};
  std::vector<std::string> outs =
      zt::failure_outputs([&] { return ruk_dns_filter(A.get(), drop, 1, nullptr, 0, 0); }, ruk_dns_free);
  ASSERT_EQ(outs.size(), 6u);  // drop marks and kept rows; drop marks and kept cols; record; values
  for (int k = 0; k < 5; k++) EXPECT_EQ(outs[k], "Failed to allocate memory\n") << k;
  EXPECT_EQ(outs[5], "Failed to allocate double vector for dense matrix\n");
}

TEST(DnsFilterUpdateMasked, WritesTheSelectionWhereTheMaskAllows) {
  DnsPtr src = sample();
  int rows[] = {2, 0}, cols[] = {1};
  DnsPtr dest = zt::dns_rows(2, 1, {-1, -1});
  // Rows {2, 0} and column 1 give dest = [A(2,1), A(0,1)] = [21, 1], and dest's flags stay 0.
  EXPECT_EQ(ruk_dns_filter_update_masked(src.get(), dest.get(), nullptr, rows, 2, cols, 1, 1), 0);
  EXPECT_EQ(zt::values(dest.get()), (std::vector<double>{21, 1}));
  EXPECT_EQ(dest->matinfo, 0u);
  // the mask is over src's cells: (0, 1) allowed, (2, 1) not
  int mask[6] = {0, 0, 0, 1, 0, 0};
  DnsPtr dest2 = zt::dns_rows(2, 1, {-1, -1});
  // The mask index is i + 3j over src's column-major cells: entry 3 is (0,1) and allowed, while
  // (2,1) is entry 5 and 0, so dest2's first cell keeps −1.
  EXPECT_EQ(ruk_dns_filter_update_masked(src.get(), dest2.get(), mask, rows, 2, cols, 1, 1), 0);
  EXPECT_EQ(zt::values(dest2.get()), (std::vector<double>{-1, 1}));
  // drop mode
  int drop[] = {1};
  DnsPtr dest3(ruk_dns_new(2, 2, nullptr, 0));
  // Drop mode writes rows 0 and 2 into the 2 x 2 destination.
  EXPECT_EQ(ruk_dns_filter_update_masked(src.get(), dest3.get(), nullptr, drop, 1, nullptr, 0, 0), 0);
  EXPECT_EQ(zt::values(dest3.get()), zt::values(zt::dns_rows(2, 2, {0, 1, 20, 21}).get()));
}

TEST(DnsFilterUpdateMasked, SizeMismatchAndBadLists) {
  DnsPtr src = sample();
  int drop[] = {1};
  DnsPtr small(ruk_dns_new(1, 2, nullptr, 0));
  DnsPtr narrow(ruk_dns_new(2, 1, nullptr, 0));
  DnsPtr fits(ruk_dns_new(2, 2, nullptr, 0));
  DnsPtr empty(ruk_dns_new(0, 0, nullptr, 0));
  struct Case {
    dns* dest;
    const int* rows;
    int nrows, keep, result;
    const char* out;
  } cases[] = {
      {small.get(), drop, 1, 0, RUK_DIM_MISMATCH,
       "Number of rows to keep 2 do not match number of rows of result matrix 1\n"},
      {narrow.get(), drop, 1, 0, RUK_DIM_MISMATCH,
       "Number of columns to keep 2 do not match number of columns of result matrix 1\n"},
      {fits.get(), drop, 1, 3, RUK_DIM_MISMATCH,
       "Number of rows to keep 0 do not match number of rows of result matrix 2\n"},
      {empty.get(), drop, 1, 3, RUK_DIM_MISMATCH,
       "Number of rows to keep 0 do not match number of rows of result matrix 0\n"},
  };
  // Dropping row 1 leaves 2 rows against small's 1 and 2 columns against narrow's 1; keep 3 counts
  // 0 rows and is refused even against a 0 x 0 destination.
  for (const Case& c : cases) {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_filter_update_masked(src.get(), c.dest, nullptr, c.rows, c.nrows, nullptr, 0, c.keep), c.result);
    EXPECT_EQ(out.take(), c.out);
  }
  int bad[] = {0, 7};
  zt::StdoutCapture out;
  // Row 7 is out of range and gives RUK_ERROR, not RUK_DIM_MISMATCH.
  EXPECT_EQ(ruk_dns_filter_update_masked(src.get(), fits.get(), nullptr, bad, 2, nullptr, 0, 1), RUK_ERROR);
  EXPECT_EQ(out.take(), "`rows` 7 greater than number of rows of matrix 3\n");
  for (int k = 1; k <= 2; k++) {
    zt::StdoutCapture o;
    // Failing either the first or the second allocation returns RUK_ERROR with the generic
    // message.
    zt::FailAllocation f(k);
    EXPECT_EQ(ruk_dns_filter_update_masked(src.get(), fits.get(), nullptr, drop, 1, nullptr, 0, 0), RUK_ERROR);
    EXPECT_EQ(o.take(), "Failed to allocate memory\n");
  }
}

TEST(DnsBeqbpaFilterMasked, AddsIntoTheSelection) {
  DnsPtr B = sample();
  B->matinfo = HSM_SYMMETRIC;
  int rows[] = {2, 0}, cols[] = {1};
  DnsPtr A = zt::dns_rows(2, 1, {100, 200});
  // A is added into B at the selection: B(2,1) = 21 + 100 = 121 and B(0,1) = 1 + 200 = 201, while
  // B's flags are untouched.
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), nullptr, rows, 2, cols, 1, 1), 0);
  EXPECT_EQ(zt::values(B.get()), zt::values(zt::dns_rows(3, 2, {0, 201, 10, 11, 20, 121}).get()));
  EXPECT_EQ(B->matinfo, HSM_SYMMETRIC);
  int mask[6] = {0, 0, 0, 0, 0, 1};  // over B's cells: only (2, 1)
  // Mask entry 5 = 2 + 1·3 is (2,1), so only that cell gets another 100 (221), while (0,1) stays
  // 201.
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), mask, rows, 2, cols, 1, 1), 0);
  EXPECT_EQ(zt::values(B.get()), zt::values(zt::dns_rows(3, 2, {0, 201, 10, 11, 20, 221}).get()));
  DnsPtr wrong(ruk_dns_new(3, 1, nullptr, 0));
  zt::StdoutCapture out;
  // A's 3 rows against the 2 selected rows are refused before any add.
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(wrong.get(), B.get(), nullptr, rows, 2, cols, 1, 1), RUK_DIM_MISMATCH);
  EXPECT_EQ(out.take(), "Number of rows to keep 2 do not match number of rows of result matrix 3\n");
  int bad[] = {3};
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), nullptr, rows, 2, bad, 1, 1), RUK_ERROR);
  EXPECT_EQ(out2.take(), "`cols` 3 greater than number of columns of matrix 2\n");
}

// A 1 x 1 block into one cell: added where the mask allows, refused with the
// general messages outside the matrix.
TEST(DnsBeqbpaFilterMasked, OneCellFromAScalarBlock) {
  DnsPtr B = sample();
  DnsPtr A = zt::dns_rows(1, 1, {100});
  int row[] = {1}, col[] = {1};
  // B(1,1) = 11 + 100 = 111.
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), nullptr, row, 1, col, 1, 1), 0);
  EXPECT_EQ(zt::values(B.get()), zt::values(zt::dns_rows(3, 2, {0, 1, 10, 111, 20, 21}).get()));
  int mask[6] = {1, 1, 1, 1, 0, 1};  // (1, 1) masked out
  // Mask entry 4 = 1 + 1·3 is 0, so the add is skipped and B(1,1) stays 111.
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), mask, row, 1, col, 1, 1), 0);
  EXPECT_EQ(zt::at(B.get(), 1, 1), 111.0);
  int far[] = {3}, neg[] = {-1};
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), nullptr, far, 1, col, 1, 1), RUK_ERROR);
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(A.get(), B.get(), nullptr, row, 1, neg, 1, 1), RUK_ERROR);
  EXPECT_EQ(out.take(), "`rows` 3 greater than number of rows of matrix 3\n`cols` -1 greater than number of columns of matrix 2\n");
  // Both refusals return before writing, so B is the same as after the first add.
  EXPECT_EQ(zt::values(B.get()), zt::values(zt::dns_rows(3, 2, {0, 1, 10, 111, 20, 21}).get()));
}

// Extract, then add back: the selected cells double, the others stay; a small
// block and one whose lists outgrow the stack.
TEST(DnsBeqbpaFilterMasked, RoundTripWithUpdate) {
  std::mt19937 rng(12);
  for (int m : {5, 21}) {
    DnsPtr B = zt::random_dns(m, 4, rng);
    DnsPtr B0(ruk_dns_copy(B.get()));
    int drop_rows[] = {3, 0}, drop_cols[] = {2};
    // Dropping rows 3 and 0 and column 2 leaves an (m − 2) x 3 block.
    DnsPtr part(ruk_dns_new(m - 2, 3, nullptr, 0));
    ASSERT_EQ(ruk_dns_filter_update_masked(B.get(), part.get(), nullptr, drop_rows, 2, drop_cols, 1, 0), 0);
    // Adding the extracted block back into the same cells doubles each selected value.
    ASSERT_EQ(ruk_dns_beqbpa_filter_masked(part.get(), B.get(), nullptr, drop_rows, 2, drop_cols, 1, 0), 0);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < 4; j++) {
        const bool selected = i != 3 && i != 0 && j != 2;
        EXPECT_EQ(zt::at(B.get(), i, j), (selected ? 2.0 : 1.0) * zt::at(B0.get(), i, j)) << m;
      }
  }
}

// Called with null values and count 0; the tests below expect every entry to start at 0.
static zt::ImatPtr imat_zeros(int m, int n) { return zt::ImatPtr(ruk_imat_new(m, n, nullptr, 0)); }

TEST(ImatScatterBlock, ScattersAndRefusesBadIndexes) {
  zt::ImatPtr big = imat_zeros(3, 3), small = imat_zeros(2, 2);
  for (int k = 0; k < 4; k++) small->vals[k] = k + 1;  // (0,0)=1 (1,0)=2 (0,1)=3 (1,1)=4
  int rows[] = {2, 0}, cols[] = {1, 2};
  // big(rows[i], cols[j]) = small(i,j): 1 goes to (2,1), 2 to (0,1), 3 to (2,2) and 4 to (0,2),
  // which are column-major slots 5, 3, 8 and 6.
  EXPECT_EQ(ruk_imat_scatter_block(big.get(), small.get(), rows, cols), 0);
  EXPECT_EQ(std::vector<int>(big->vals, big->vals + 9), (std::vector<int>{0, 0, 0, 2, 0, 1, 4, 0, 3}));

  struct Case {
    std::vector<int> rows, cols;
    const char* out;
    std::vector<int> after;
  } cases[] = {
      {{0, 3}, {0, 1}, "Row idx greater than the number of row\n", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{0, -1}, {0, 1}, "Row idx greater than the number of row\n", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 1}, {0, 3}, "Column idx greater than the number of columns\n", {1, 2, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 1}, {-2, 0}, "Column idx greater than the number of columns\n", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Indexes are checked as each cell is written, column by column, so cells written before a bad
  // index remain: with row 3 second, only small(0,0) lands; with column 3, all of column 0 lands;
  // with column −2 first, nothing does.
  for (const Case& c : cases) {
    zt::ImatPtr b = imat_zeros(3, 3);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_imat_scatter_block(b.get(), small.get(), c.rows.data(), c.cols.data()), 1);
    EXPECT_EQ(out.take(), c.out);
    EXPECT_EQ(std::vector<int>(b->vals, b->vals + 9), c.after);
  }
  zt::StdoutCapture out;
  // A null destination prints a message and returns 1.
  EXPECT_EQ(ruk_imat_scatter_block(nullptr, small.get(), rows, cols), 1);
  EXPECT_EQ(out.take(), "Inputs are NULL\n");
  zt::ImatPtr tiny = imat_zeros(1, 3);
  zt::StdoutCapture out2;
  // A 1-row destination is too short for 2 source rows and fails the m1 <= m2 precondition.
  EXPECT_EQ(ruk_imat_scatter_block(tiny.get(), small.get(), rows, cols), 1);
  EXPECT_EQ(out2.take().rfind(zt::precondition("m1 <= m2", "ruk_dns_filter.cpp"), 0), 0u);
}

TEST(DnsZeroMask, MaskAndDraw) {
  DnsPtr A = zt::dns_rows(2, 2, {1, 2, 3, 4});
  int mask[4] = {1, 0, 0, 1};
  // With a mask, cells marked 1 are zeroed: rows {1,2} and {3,4} are stored as {1,3,2,4}, and
  // slots 0 and 3 become 0; A itself is returned.
  EXPECT_EQ(ruk_dns_zero_mask(A.get(), mask, 0.0), A.get());
  EXPECT_EQ(zt::values(A.get()), (std::vector<double>{0, 3, 2, 0}));
  // p = 0.9 converts to 0: a draw is 1 only when u is exactly 0
  DnsPtr B = zt::dns_rows(2, 2, {1, 2, 3, 4});
  // The draw is random, so only the returned pointer is checked.
  EXPECT_EQ(ruk_dns_zero_mask(B.get(), nullptr, 0.9), B.get());
  // p = 1 draws 1 everywhere
  EXPECT_EQ(ruk_dns_zero_mask(B.get(), nullptr, 1.0), B.get());
  EXPECT_EQ(zt::values(B.get()), std::vector<double>(4, 0.0));
  DnsPtr E(ruk_dns_new(0, 2, nullptr, 0));
  // An empty block is returned as it is.
  EXPECT_EQ(ruk_dns_zero_mask(E.get(), nullptr, 1.0), E.get());
}

TEST(DnsRowMissingBits, OneBitArrayPerRow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> rows(2 * 10, 1.0);
  rows[0 * 10 + 0] = nan;
  rows[0 * 10 + 9] = nan;
  rows[1 * 10 + 3] = nan;
  DnsPtr A = zt::dns_rows(2, 10, rows);
  char** bits = ruk_dns_row_missing_bits(A.get());
  ASSERT_NE(bits, nullptr);
  // Bit j of a row sits in byte j/8 at bit j%8, lowest bit first: column 0 gives 0x01 in byte 0,
  // column 9 gives 0x02 in byte 1, and row 1's column 3 gives 0x08.
  EXPECT_EQ((unsigned char)bits[0][0], 0x01);
  EXPECT_EQ((unsigned char)bits[0][1], 0x02);
  EXPECT_EQ((unsigned char)bits[1][0], 0x08);
  EXPECT_EQ((unsigned char)bits[1][1], 0x00);
  for (int i = 0; i < 2; i++) free(bits[i]);
  free(bits);
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_dns_row_missing_bits(A.get()); },
                                                      [](char** b) {
                                                        for (int i = 0; i < 2; i++) free(b[i]);
                                                        free(b);
                                                      });
  // Failing each allocation in turn yields three outputs for this two-row block.
  EXPECT_EQ(outs.size(), 3u);
}

TEST(DnsFilter, EmptyBlocks) {
  DnsPtr A(ruk_dns_new(0, 3, nullptr, 0));
  int drop[] = {1};
  // Dropping column 1 of a 0 x 3 block gives a non-null 0 x 2 block.
  DnsPtr F(ruk_dns_filter(A.get(), nullptr, 0, drop, 1, 0));
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->m, 0);
  EXPECT_EQ(F->n, 2);
  DnsPtr G(ruk_dns_new(0, 2, nullptr, 0));
  // Each call on zero rows succeeds and returns 0.
  EXPECT_EQ(ruk_dns_filter_update_masked(A.get(), G.get(), nullptr, nullptr, 0, drop, 1, 0), 0);
  EXPECT_EQ(ruk_dns_beqbpa_filter_masked(G.get(), A.get(), nullptr, nullptr, 0, drop, 1, 0), 0);
  EXPECT_EQ(ruk_dns_copy_value(F.get(), G.get()), 0);
  EXPECT_EQ(ruk_dns_beqbpa_numeric(G.get(), F.get(), 1), 0);
  char** bits = ruk_dns_row_missing_bits(A.get());
  ASSERT_NE(bits, nullptr);
  // With no rows there are no row arrays, so only the table itself is freed.
  free(bits);
}
