// Identities, zero vectors, their headers and the identity tests.
#include <random>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/support.h"

namespace {

constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;
// The exact flags an identity builder gives, with no written bit.
constexpr matinfo_t IDENTITY_FLAGS = HSM_IDENTITY | HSM_UNIT_DIAGONAL;

// Square BLOCK matrix with diagonal blocks of the given orders and one
// off-diagonal block below the diagonal in column 0.
hsmx* block_diagonal(std::vector<int> orders) {
  const int n = static_cast<int>(orders.size());
  // There are n + 1 elements: one diagonal block for each column, plus one extra in column 0.
  hsmx* P = ruk_hsmx_new(n, n, n + 1, BLOCK, COL, CSC);
  int k = 0;
  for (int j = 0; j < n; ++j) {
    P->ptr[j] = k;
    P->idx[k] = j;
    // Each block has the order of its column and starts with null data and flags 0.
    P->dd[k++] = ruk_dns_new(orders[j], orders[j], nullptr, 0);
    if (j == 0) {
      // The extra block follows the diagonal one, so rows within column 0 run 0 then n - 1. Its
      // extents are orders[n-1] by orders[0] to fit that row and column.
      P->idx[k] = n - 1;
      P->dd[k++] = ruk_dns_new(orders[n - 1], orders[0], nullptr, 0);
    }
  }
  P->ptr[n] = k;
  return P;
}

}  // namespace

TEST(HsmxI, BlockIdentityTakesTheOrdersOfTheDiagonalBlocks) {
  hsmx* P = block_diagonal({2, 1, 3});
  P->matinfo |= HSM_WRITTEN | HSM_ZERO_DIAGONAL;
  hsmx* I = ruk_hsmx_I(P);
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->nnz, 3);
  EXPECT_EQ(I->matinfo, BLOCK | IDENTITY_FLAGS);
  const int orders[] = {2, 1, 3};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(I->ptr[j], j);
    EXPECT_EQ(I->idx[j], j);
    EXPECT_EQ(I->dd[j]->m, orders[j]);
    EXPECT_EQ(I->dd[j]->n, orders[j]);
    EXPECT_EQ(I->dd[j]->matinfo, IDENTITY_FLAGS);  // identity, unit diagonal, not written
  }
  zt::Dims a, b, c;
  a.size = 2;
  b.size = 1;
  c.size = 3;
  EXPECT_TRUE(zt::dense_equal(zt::to_dense(I, {a, b, c}, {a, b, c}), zt::dense_identity(6)));
  EXPECT_EQ(ruk_hsmx_is_identity(I), 1);
  // As the tests further down show, ruk_hsmx_is_identity_ goes by the flags, while
  // ruk_hsmx_is_identity reads the values.
  EXPECT_EQ(ruk_hsmx_is_identity_(I), 1);
  ruk_hsmx_free(I);
  ruk_hsmx_free(P);
}

TEST(HsmxI, NestedIdentitiesExpandToTheIdentity) {
  std::mt19937 rng(31);
  for (int t = 0; t < 60; ++t) {
    zt::RandomSpec s;
    s.depth = 1 + t % 3;
    s.leaf = (t / 3) % 2 ? BLOCK : POINT;
    s.square = true;
    s.full_diagonal = true;
    s.density = 0.3;
    zt::RandomHsmx r = zt::random_hsmx(rng, s);
    zt::HsmxPtr I(ruk_hsmx_I(r.A.get()));
    ASSERT_NE(I, nullptr);
    EXPECT_TRUE(IS_ZERO_ONE_MATRIX_TYPE_EYE(I->matinfo));
    EXPECT_TRUE(IS_ELEMENT_CLEAN(I->matinfo));
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(I.get(), r.rows, r.cols), zt::dense_identity(zt::total(r.rows))));
    EXPECT_EQ(ruk_hsmx_is_identity(I.get()), 1);
    EXPECT_EQ(ruk_hsmx_is_identity_(I.get()), 1);
  }
}

TEST(HsmxI, MissingDiagonalIsRefusedWithAMessage) {
  hsmx* P = block_diagonal({2, 1, 3});
  P->idx[2] = 2;  // column 1's only element moves to row 2
  // With ptr[2] set to 2, column 1 holds no elements, so its diagonal is missing.
  P->ptr[2] = 2;
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_I(P), nullptr);
    EXPECT_EQ(out.take(), "Missing diagonal element in column 1\n");
  }
  hsmx* H = ruk_hsmx_new(2, 2, 1, HBLOCK, COL, CSC);
  // Column 0 holds the single element and column 1 is empty. Each of the three builders prints the
  // column 1 message once.
  H->ptr[1] = 1;
  H->ptr[2] = 1;
  H->h[0] = block_diagonal({2, 1});
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_I(H), nullptr);
    EXPECT_EQ(ruk_hsmx_zero_vector(H), nullptr);
    EXPECT_EQ(ruk_hsmx_I2(H), nullptr);
    EXPECT_EQ(out.take(),
                              "Missing diagonal element in column 1\nMissing diagonal element in column 1\n"
                              "Missing diagonal element in column 1\n");
  }
  ruk_hsmx_free(H);
  ruk_hsmx_free(P);
}

TEST(HsmxI, RefusesNonSquareAndWrongTypes) {
  hsmx* A = ruk_hsmx_new(2, 3, 0, POINT, COL, CSC);
  hsmx* P = ruk_psmx_I(2);
  zt::StdoutCapture out;
  // A is 2 x 3 and fails the square check. P is a POINT identity given to functions that take
  // BLOCK only.
  EXPECT_EQ(ruk_hsmx_I(A), nullptr);
  EXPECT_EQ(ruk_bsmx_I(P), nullptr);
  EXPECT_EQ(ruk_bsmx_zero_vector(P), nullptr);
  const std::string s = out.take();
  EXPECT_NE(s.find("Precondition failed: P->m == P->n, file ruk_hsmx_I.cpp"), std::string::npos);
  EXPECT_NE(s.find("Precondition failed: IS_ELEMENT_TYPE_BLOCK(P->matinfo), file ruk_hsmx_I.cpp"), std::string::npos);
  ruk_hsmx_free(A);
  ruk_hsmx_free(P);
}

TEST(HsmxI, PointIdentity) {
  hsmx* I = ruk_psmx_I(3);
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->matinfo, POINT | IDENTITY_FLAGS);
  for (int j = 0; j < 3; ++j) {
    // Each column holds one entry, 1.0, at its own row. Order 0 gives no entries but keeps the
    // identity flags.
    EXPECT_EQ(I->ptr[j + 1], j + 1);
    EXPECT_EQ(I->idx[j], j);
    EXPECT_EQ(I->d[j], 1.0);
  }
  ruk_hsmx_free(I);
  hsmx* E = ruk_psmx_I(0);
  EXPECT_EQ(E->nnz, 0);
  EXPECT_TRUE(IS_ZERO_ONE_MATRIX_TYPE_EYE(E->matinfo));
  ruk_hsmx_free(E);
}

TEST(HsmxI, I2TakesBlockIdentitiesOfTheDiagonalElements) {
  hsmx* H = ruk_hsmx_new(2, 2, 2, HBLOCK, COL, CSC);
  H->ptr[1] = 1;
  H->ptr[2] = 2;
  H->idx[1] = 1;
  H->h[0] = block_diagonal({2, 1});
  H->h[1] = block_diagonal({3});
  // I2 builds, for each diagonal element of H, a block identity from that element's diagonal
  // blocks, so the orders 2, 1 and 3 reappear.
  hsmx* I = ruk_hsmx_I2(H);
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->matinfo, HBLOCK | IDENTITY_FLAGS);
  EXPECT_EQ(I->h[0]->dd[0]->m, 2);
  EXPECT_EQ(I->h[0]->dd[1]->m, 1);
  EXPECT_EQ(I->h[1]->dd[0]->m, 3);
  EXPECT_EQ(ruk_hsmx_is_identity(I), 1);
  ruk_hsmx_free(I);
  ruk_hsmx_free(H);
}

TEST(HsmxI, DenseIdentityZerosAndHeaders) {
  dns* I = ruk_dns_I(3);
  EXPECT_EQ(I->matinfo, IDENTITY_FLAGS);
  EXPECT_EQ(ruk_dns_is_identity(I), 1);
  // In column-major order, d[3] of a 3 x 3 matrix is row 0, column 1, which is off the diagonal.
  EXPECT_EQ(I->d[3], 0.0);
  dns* Z = ruk_dns_zeros(2, 3);
  EXPECT_EQ(Z->matinfo, HSM_ZERO_MATRIX);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(Z->d[k], 0.0);
  dns* Hd = ruk_dns_I_header();
  // A header has sizes of zero and no storage, yet carries the identity flags.
  EXPECT_EQ(Hd->m + Hd->n, 0);
  EXPECT_EQ(Hd->d, nullptr);
  EXPECT_EQ(Hd->matinfo, IDENTITY_FLAGS);
  ruk_dns_free(I);
  ruk_dns_free(Z);
  ruk_dns_free(Hd);
  const struct {
    hsmx* (*make)();
    matinfo_t type;
  } headers[] = {{ruk_psmx_I_header, POINT}, {ruk_bsmx_I_header, BLOCK}, {ruk_hsmx_I_header, HBLOCK}};
  for (const auto& h : headers) {
    hsmx* A = h.make();
    EXPECT_EQ(A->matinfo, h.type | IDENTITY_FLAGS);
    EXPECT_EQ(A->m + A->n + A->nnz, 0);
    EXPECT_EQ(A->ptr, nullptr);
    EXPECT_EQ(A->idx, nullptr);
    EXPECT_EQ(A->d, nullptr);
    EXPECT_EQ(ruk_hsmx_is_identity(A), 1);
    // Copy and transpose must both accept a header and give a non-null result.
    hsmx* C = ruk_hsmx_copy(A);  // a header survives the other operations
    hsmx* T = ruk_hsmx_transpose(A);
    EXPECT_NE(C, nullptr);
    EXPECT_NE(T, nullptr);
    ruk_hsmx_free(C);
    ruk_hsmx_free(T);
    ruk_hsmx_free(A);
  }
}

TEST(HsmxZeroVector, BlockZeroVectorTakesTheDiagonalColumnCounts) {
  hsmx* P = block_diagonal({2, 1, 3});
  hsmx* V = ruk_hsmx_zero_vector(P);
  ASSERT_NE(V, nullptr);
  // The vector has one block row for each diagonal block. Each block takes that block's order as
  // its row count, with 1 column, and is flagged zero.
  EXPECT_EQ(V->m, 3);
  EXPECT_EQ(V->n, 1);
  EXPECT_EQ(V->matinfo, BLOCK | HSM_ZERO_MATRIX);
  EXPECT_EQ(V->ptr[0], 0);
  EXPECT_EQ(V->ptr[1], 3);
  const int rows[] = {2, 1, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(V->idx[i], i);
    EXPECT_EQ(V->dd[i]->m, rows[i]);
    EXPECT_EQ(V->dd[i]->n, 1);
    EXPECT_EQ(V->dd[i]->matinfo, HSM_ZERO_MATRIX);
  }
  ruk_hsmx_free(V);
  ruk_hsmx_free(P);
}

TEST(HsmxZeroVector, NestedAndPointZeroVectors) {
  hsmx* H = ruk_hsmx_new(1, 1, 1, HBLOCK, COL, CSC);
  H->ptr[1] = 1;
  H->h[0] = ruk_psmx_I(4);
  hsmx* V = ruk_hsmx_zero_vector(H);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->matinfo, HBLOCK | HSM_ZERO_MATRIX);
  const hsmx* W = V->h[0];
  // The nested POINT identity of order 4 yields a 4 x 1 POINT vector holding four stored zeros.
  EXPECT_EQ(W->matinfo, POINT | HSM_ZERO_MATRIX);
  EXPECT_EQ(W->m, 4);
  EXPECT_EQ(W->n, 1);
  EXPECT_EQ(W->ptr[1], 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(W->d[i], 0.0);
  ruk_hsmx_free(V);
  ruk_hsmx_free(H);
  hsmx* X = ruk_hsmx_new(1, 1, 0, POINT, COL, CSC);
  // With every element-type bit set the type is unknown and no vector is made. The bits are
  // cleared again before the matrix is freed.
  X->matinfo |= HSM_ELEMENT_TYPE;
  EXPECT_EQ(ruk_hsmx_zero_vector(X), nullptr);
  X->matinfo &= ~HSM_ELEMENT_TYPE;
  ruk_hsmx_free(X);
}

TEST(HsmxIsIdentity, DenseTestReadsTheDiagonalOnly) {
  dns* A = ruk_dns_new(2, 2, nullptr, 0);
  A->d[0] = A->d[3] = 1.0;
  A->d[2] = 7.0;  // off-diagonal entries are not looked at
  EXPECT_EQ(ruk_dns_is_identity(A), 1);
  A->d[3] = 0.5;
  EXPECT_EQ(ruk_dns_is_identity(A), 0);
  dns* B = ruk_dns_new(3, 0, nullptr, 0);
  dns* C = ruk_dns_new(2, 3, nullptr, 0);
  // A 3 x 0 matrix passes, but a 2 x 3 matrix does not.
  EXPECT_EQ(ruk_dns_is_identity(B), 1);
  EXPECT_EQ(ruk_dns_is_identity(C), 0);
  ruk_dns_free(A);
  ruk_dns_free(B);
  ruk_dns_free(C);
}

TEST(HsmxIsIdentity, SparseTestsReadTheDiagonalValuesOrFlags) {
  hsmx* I = ruk_psmx_I(3);
  EXPECT_EQ(ruk_psmx_is_identity(I), 1);
  I->d[1] = 2.0;
  EXPECT_EQ(ruk_psmx_is_identity(I), 0);
  EXPECT_EQ(ruk_hsmx_is_identity_(I), 1);  // still flagged
  I->matinfo &= ~HSM_IDENTITY;
  EXPECT_EQ(ruk_hsmx_is_identity_(I), 0);
  ruk_hsmx_free(I);

  hsmx* P = block_diagonal({2, 1});
  // The blocks were created with zero values, so the value test fails until unit diagonals are
  // written below. The off-diagonal block does not stop it from passing.
  EXPECT_EQ(ruk_bsmx_is_identity(P), 0);  // zero diagonal blocks
  for (int j = 0; j < 2; ++j) {
    // The diagonal block comes first in each column, so it sits at ptr[j].
    dns* D = P->dd[P->ptr[j]];
    for (int i = 0; i < D->m; ++i) D->d[i + i * D->m] = 1.0;
  }
  EXPECT_EQ(ruk_bsmx_is_identity(P), 1);
  EXPECT_EQ(ruk_bsmx_is_identity_(P), 0);  // not flagged
  // After the swap, column 0 has no element in row 0.
  P->idx[0] = 1;                           // column 0 loses its diagonal
  P->idx[1] = 0;
  EXPECT_EQ(ruk_hsmx_is_identity(P), 0);
  ruk_hsmx_free(P);

  hsmx* X = ruk_hsmx_new(1, 1, 0, POINT, COL, CSC);
  X->matinfo |= HSM_ELEMENT_TYPE;
  // With an unknown element type, both tests return 1.
  EXPECT_EQ(ruk_hsmx_is_identity(X), 1);
  EXPECT_EQ(ruk_hsmx_is_identity_(X), 1);
  X->matinfo &= ~HSM_ELEMENT_TYPE;
  ruk_hsmx_free(X);
}
