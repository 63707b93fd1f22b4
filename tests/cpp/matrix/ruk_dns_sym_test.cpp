// Generated labels, symmetry checks and the symmetric dense operations.
#include <cstring>

#include "support/dense_support.h"
#include "support/support.h"

using zt::DnsPtr;

// Entries are stored column by column, so (i, j) sits at index i + j * m.
static std::string cell(const cmat* A, int i, int j) { return A->strings[i + j * A->m]; }

// With the fourth argument 1, labels count from 1. With the fifth argument 1, a cell and its
// mirror share one label, smaller index first. That is why both (0, 2) and (2, 0) read theta_1_3.
TEST(CmatGenLabels, PlainAndSymmetricNumbering) {
  zt::CmatPtr S(ruk_cmat_gen_labels(3, 3, "theta", 1, 1));
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(cell(S.get(), 0, 2), "theta_1_3");
  EXPECT_EQ(cell(S.get(), 2, 0), "theta_1_3");
  EXPECT_EQ(cell(S.get(), 1, 1), "theta_2_2");
  EXPECT_NE(S->strings[2], S->strings[6]);  // each cell owns its string
  zt::CmatPtr P(ruk_cmat_gen_labels(3, 3, "theta", 1, 0));
  EXPECT_EQ(cell(P.get(), 2, 0), "theta_3_1");
  EXPECT_EQ(cell(P.get(), 0, 2), "theta_1_3");
  // With the fourth argument 0, labels count from 0, so cell (1, 2) reads lambda_1_2. This call
  // leaves matinfo at 0.
  zt::CmatPtr L(ruk_cmat_gen_labels(2, 3, "lambda", 0, 0));
  EXPECT_EQ(cell(L.get(), 1, 2), "lambda_1_2");
  EXPECT_EQ(L->matinfo, 0u);
  zt::CmatPtr psi(ruk_cmat_gen_labels(2, 2, "psi", 1, 1));
  EXPECT_EQ(cell(psi.get(), 0, 0), "psi_1_1");
  EXPECT_EQ(cell(psi.get(), 1, 0), "psi_1_2");
  EXPECT_EQ(cell(psi.get(), 0, 1), "psi_1_2");
  EXPECT_EQ(cell(psi.get(), 1, 1), "psi_2_2");
  zt::CmatPtr E(ruk_cmat_gen_labels(0, 0, "e", 1, 1));
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->m, 0);
}

// Symmetric labels require a square shape. The 2 x 2 psi call has six allocation points, and every
// one reports a message.
TEST(CmatGenLabels, FailuresFreeEverything) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_cmat_gen_labels(2, 3, "x", 1, 1), nullptr);
  EXPECT_EQ(out.take().rfind(zt::precondition("m == n", "ruk_dns_sym.cpp"), 0), 0u);
  std::vector<std::string> outs = zt::failure_outputs([&] { return ruk_cmat_gen_labels(2, 2, "psi", 1, 1); }, ruk_cmat_free);
  ASSERT_EQ(outs.size(), 6u);
  EXPECT_EQ(outs[0], "Failed to allocate memory\n");
  for (int k = 1; k <= 4; k++) EXPECT_EQ(outs[k].rfind(zt::precondition("list", "ruk_dns_sym.cpp"), 0), 0u);
  EXPECT_EQ(outs[5], "Failed to allocate memory to dense matrix\n");
}

// The values are copied into a ruk_malloc buffer so the imat can take it over. They are given
// column by column.
static zt::ImatPtr imat_of(int m, int n, std::vector<int> v) {
  int* vals = (int*)ruk_malloc(v.size() * sizeof(int) + 1);
  std::copy(v.begin(), v.end(), vals);
  return zt::ImatPtr(ruk_imat_new(m, n, vals, 0));
}

// ruk_cmat_new_copy duplicates the strings, so the literals are never freed by the record.
static zt::CmatPtr cmat_of(int m, int n, std::vector<const char*> v) {
  std::vector<char*> p(v.size());
  for (std::size_t k = 0; k < v.size(); k++) p[k] = const_cast<char*>(v[k]);
  return zt::CmatPtr(ruk_cmat_new_copy(m, n, p.data(), 0));
}

// Column-major input puts 5 at (1, 0) and 6 at (0, 1). The lower element of the pair is printed
// first, and a failed check leaves matinfo unset.
TEST(ImatCheckSymmetric, ReportsTheFirstUnequalPair) {
  zt::ImatPtr A = imat_of(2, 2, {1, 5, 6, 1});  // (1, 0) = 5, (0, 1) = 6
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_imat_check_symmetric(A.get()), 0);
  EXPECT_EQ(out.take(), "Integer matrix is not symmetric.\nElement [1, 0] = 5\nElement [0, 1] = 6\n");
  EXPECT_EQ(A->matinfo, 0u);
}

// With input {1,2,3 | 2,1,4 | 9,8,1} column by column, (2,0) = 3 differs from (0,2) = 9. That pair
// is reported before (2,1) and (1,2), so column 0 is scanned first.
TEST(ImatCheckSymmetric, VisitsColumnsInOrderAndFlagsSymmetric) {
  // (2, 0) and (0, 2) differ, and so do (2, 1) and (1, 2): column 0 comes first
  zt::ImatPtr A = imat_of(3, 3, {1, 2, 3, 2, 1, 4, 9, 8, 1});
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_imat_check_symmetric(A.get()), 0);
  EXPECT_EQ(out.take(), "Integer matrix is not symmetric.\nElement [2, 0] = 3\nElement [0, 2] = 9\n");
  // A passing check returns 1 and sets HSM_SYMMETRIC.
  zt::ImatPtr S = imat_of(3, 3, {1, 2, 3, 2, 1, 4, 3, 4, 1});
  EXPECT_EQ(ruk_imat_check_symmetric(S.get()), 1);
  EXPECT_EQ(S->matinfo, HSM_SYMMETRIC);
  // A non-square matrix fails with its own message before any element is compared.
  zt::ImatPtr R = imat_of(2, 3, {0, 0, 0, 0, 0, 0});
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_imat_check_symmetric(R.get()), 0);
  EXPECT_EQ(out2.take(), "Integer matrix is not symmetric.\nNumber of rows and columns of matrix are not equal\n");
}

// Labels are compared by content, so separately allocated equal strings count as symmetric.
TEST(CmatCheckSymmetric, ComparesBytesAndHandlesNullEntries) {
  zt::CmatPtr L(ruk_cmat_gen_labels(3, 3, "psi", 1, 1));
  EXPECT_EQ(ruk_cmat_check_symmetric(L.get()), 1);
  EXPECT_EQ(L->matinfo, HSM_SYMMETRIC);
  zt::CmatPtr P(ruk_cmat_gen_labels(2, 2, "psi", 1, 0));
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_cmat_check_symmetric(P.get()), 0);
  EXPECT_EQ(out.take(), "Label matrix is not symmetric.\nElement [1, 0] = psi_2_1\nElement [0, 1] = psi_1_2\n");
  // Two null mirror entries count as equal. A null paired with a string is unequal, and the null
  // one prints as (null).
  zt::CmatPtr N = cmat_of(2, 2, {"a", nullptr, nullptr, "b"});
  EXPECT_EQ(ruk_cmat_check_symmetric(N.get()), 1);
  zt::CmatPtr H = cmat_of(2, 2, {"a", "x", nullptr, "b"});
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_cmat_check_symmetric(H.get()), 0);
  EXPECT_EQ(out2.take(), "Label matrix is not symmetric.\nElement [1, 0] = x\nElement [0, 1] = (null)\n");
  zt::CmatPtr R(ruk_cmat_new(1, 2, nullptr, 0));
  zt::StdoutCapture out3;
  EXPECT_EQ(ruk_cmat_check_symmetric(R.get()), 0);
  EXPECT_EQ(out3.take(), "Label matrix is not symmetric.\nNumber of rows and columns of matrix are not equal\n");
}

// Row input {1,2,3; 7,4,5; 8,9,6} has its upper triangle copied down, so (1,0) becomes 2, (2,0)
// becomes 3 and (2,1) becomes 5. The call returns A itself and sets matinfo to HSM_SYMMETRIC.
TEST(DnsMakeSymmetric, MirrorsTheUpperTriangle) {
  DnsPtr A = zt::dns_rows(3, 3, {1, 2, 3, 7, 4, 5, 8, 9, 6});
  EXPECT_EQ(ruk_dnsMakeSymmetric(A.get()), A.get());
  EXPECT_EQ(zt::values(A.get()), zt::values(zt::dns_rows(3, 3, {1, 2, 3, 2, 4, 5, 3, 5, 6}).get()));
  EXPECT_EQ(A->matinfo, HSM_SYMMETRIC);
  DnsPtr R(ruk_dns_new(2, 3, nullptr, 0));
  zt::StdoutCapture out;
  // A non-square matrix returns null and prints the m == n precondition.
  EXPECT_EQ(ruk_dnsMakeSymmetric(R.get()), nullptr);
  EXPECT_EQ(out.take().rfind(zt::precondition("m == n", "ruk_dns_sym.cpp"), 0), 0u);
}

// With UPPER, the upper triangle is mirrored down. HSM_TRIANGULAR, HSM_DIAGONAL and HSM_BANDED are
// cleared, UPPER and HSM_WRITTEN are kept, and HSM_SYMMETRIC is added.
TEST(DnsSymmetrize, MirrorsTheStoredTriangleAndSetsTheFlags) {
  const std::vector<double> rows = {1, 2, 3, 7, 4, 5, 8, 9, 6};
  DnsPtr U = zt::dns_rows(3, 3, rows);
  U->matinfo = UPPER | HSM_TRIANGULAR | HSM_DIAGONAL | HSM_BANDED | HSM_WRITTEN;
  EXPECT_EQ(ruk_dns_symmetrize(U.get()), 0);
  EXPECT_EQ(zt::values(U.get()), zt::values(zt::dns_rows(3, 3, {1, 2, 3, 2, 4, 5, 3, 5, 6}).get()));
  EXPECT_EQ(U->matinfo, UPPER | HSM_SYMMETRIC | HSM_WRITTEN);
  // Without UPPER, the lower triangle is mirrored up instead, giving rows 1 7 8, 7 4 9 and 8 9 6.
  DnsPtr L = zt::dns_rows(3, 3, rows);
  L->matinfo = HSM_TRIANGULAR;
  EXPECT_EQ(ruk_dns_symmetrize(L.get()), 0);
  EXPECT_EQ(zt::values(L.get()), zt::values(zt::dns_rows(3, 3, {1, 7, 8, 7, 4, 9, 8, 9, 6}).get()));
  EXPECT_EQ(L->matinfo, HSM_SYMMETRIC);
}

// A matrix not flagged symmetric is refused with return value 1, and its values are left
// unchanged.
TEST(DnsDiagFromColsums, TwiceTheAbsoluteColumnSum) {
  DnsPtr A = zt::dns_rows(2, 2, {1, -3, -3, 1});
  EXPECT_EQ(ruk_dns_diag_from_colsums(A.get()), 1);  // not flagged symmetric
  EXPECT_EQ(zt::values(A.get()), (std::vector<double>{1, -3, -3, 1}));
  // Once the matrix is flagged symmetric, the call returns 0 and rewrites only the diagonal. The
  // -3 off-diagonal entries stay as they were.
  A->matinfo |= HSM_SYMMETRIC;
  EXPECT_EQ(ruk_dns_diag_from_colsums(A.get()), 0);
  EXPECT_EQ(zt::values(A.get()), (std::vector<double>{4, -3, -3, 4}));
  DnsPtr B = zt::dns_rows(3, 3, {2, 1, -1, 1, 3, 0.5, -1, 0.5, 1}, 0);
  B->matinfo |= HSM_SYMMETRIC;
  EXPECT_EQ(ruk_dns_diag_from_colsums(B.get()), 0);
  EXPECT_EQ(zt::at(B.get(), 0, 0), 4.0);
  EXPECT_EQ(zt::at(B.get(), 1, 1), 9.0);
  EXPECT_EQ(zt::at(B.get(), 2, 2), 1.0);
}
