// Transposes of hierarchical matrices against the dense transpose, and the
// transposed values written into an existing pattern.
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "support/hsmx_support.h"
#include "support/alloc_failures.h"
#include "support/support.h"

namespace {

constexpr int CSC = HSM_STORAGE_TYPE_COMPRESSED;
constexpr int COL = HSM_ELEMENT_ORDER_COLUMN_MAJOR;

// Settings cycle with t: depth 1 to 3, leaf POINT when t / 3 is even and BLOCK otherwise, density
// (t % 5) / 4, and zero-size blocks allowed when t % 7 is 0. For example, t = 14 gives depth 3,
// leaf POINT (14 / 3 = 4), density 1.0 and min_block 0.
zt::RandomSpec spec_for(int t) {
  zt::RandomSpec s;
  s.depth = 1 + t % 3;
  s.leaf = (t / 3) % 2 ? BLOCK : POINT;
  s.density = (t % 5) / 4.0;
  s.min_block = t % 7 == 0 ? 0 : 1;  // now and then blocks with no rows or columns
  return s;
}

// Deep equality over sizes, flags, ptr and idx, then per element the value (POINT), the dense
// block's shape, flags and bytes (BLOCK), or the nested record recursively. Two nulls count as
// equal. memcmp makes the double comparison bit for bit.
bool same_matrix(const hsmx* A, const hsmx* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->m != B->m || A->n != B->n || A->nnz != B->nnz || A->matinfo != B->matinfo) return false;
  // ptr holds n + 1 starts.
  if (std::memcmp(A->ptr, B->ptr, sizeof(int) * (A->n + 1)) != 0) return false;
  for (int k = 0; k < A->nnz; ++k) {
    if (A->idx[k] != B->idx[k]) return false;
    switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        if (A->d[k] != B->d[k]) return false;
        break;
      case BLOCK:
        if (A->dd[k]->m != B->dd[k]->m || A->dd[k]->n != B->dd[k]->n || A->dd[k]->matinfo != B->dd[k]->matinfo)
          return false;
        if (std::memcmp(A->dd[k]->d, B->dd[k]->d, sizeof(double) * A->dd[k]->m * A->dd[k]->n) != 0) return false;
        break;
      default:
        if (!same_matrix(A->h[k], B->h[k])) return false;
    }
  }
  return true;
}

}  // namespace

TEST(HsmxTranspose, MatchesTheDenseTransposeOverRandomMatrices) {
  std::mt19937 rng(21);
  for (int t = 0; t < 300; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    r.A->matinfo |= HSM_OWNERSHIP_OTHER | HSM_SYMMETRIC;  // copied as flags, OTHER cleared
    zt::HsmxPtr B(ruk_hsmx_transpose(r.A.get()));
    // OTHER is cleared on the source, so B's flags must equal the source's with OTHER removed.
    r.A->matinfo &= ~HSM_OWNERSHIP_OTHER;
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->matinfo, r.A->matinfo);
    // Row indices of B must ascend within each column.
    EXPECT_TRUE(zt::rows_ascend(B.get()));
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(B.get(), r.cols, r.rows), zt::dense_transpose(r.dense())));
    // Transposing twice must give back a record identical to the source.
    zt::HsmxPtr C(ruk_hsmx_transpose(B.get()));
    EXPECT_TRUE(same_matrix(C.get(), r.A.get())) << "case " << t;
  }
}

TEST(HsmxTranspose, LowerTriangularStaysLowerWithAscendingRows) {
  // 3 x 3 lower triangle, stored with rows ascending.
  const int ptr[] = {0, 3, 5, 6};
  const int idx[] = {0, 1, 2, 1, 2, 2};
  hsmx* L = ruk_hsmx_new2(3, 3, 6, idx, ptr, nullptr, nullptr, nullptr, POINT, COL, CSC);
  for (int k = 0; k < 6; ++k) L->d[k] = k + 1;
  L->matinfo |= HSM_TRIANGULAR;
  hsmx* U = ruk_hsmx_transpose(L);
  ASSERT_NE(U, nullptr);
  EXPECT_TRUE(IS_STRUCTURE_TRIANGULAR(U->matinfo));
  // The triangular flag is carried over without setting UPPER, although the transposed pattern is
  // upper.
  EXPECT_FALSE(U->matinfo & UPPER);
  const int uptr[] = {0, 1, 3, 6};
  const int uidx[] = {0, 0, 1, 0, 1, 2};
  const double ud[] = {1, 2, 4, 3, 5, 6};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(U->ptr[j], uptr[j]);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(U->idx[k], uidx[k]);
    EXPECT_EQ(U->d[k], ud[k]);
  }
  ruk_hsmx_free(L);
  ruk_hsmx_free(U);
}

TEST(HsmxTranspose, EmptyRecordTransposesEmpty) {
  hsmx* A = ruk_hsmx_new(3, 4, 0, POINT, COL, CSC);
  hsmx* B = ruk_hsmx_transpose(A);
  ASSERT_NE(B, nullptr);
  // B is 4 x 3 with flags 0, idx null, and a ptr of B->n + 1 = 4 zeros.
  EXPECT_EQ(B->m, 4);
  EXPECT_EQ(B->n, 3);
  EXPECT_EQ(B->nnz, 0);
  EXPECT_EQ(B->matinfo, 0u);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(B->ptr[j], 0);
  EXPECT_EQ(B->idx, nullptr);
  ruk_hsmx_free(A);
  ruk_hsmx_free(B);
}

TEST(HsmxTranspose, NullAndUnknownInputs) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_transpose(nullptr), nullptr);
  EXPECT_EQ(ruk_psmx_transpose(nullptr), nullptr);
  EXPECT_EQ(ruk_bsmx_transpose(nullptr), nullptr);
  hsmx* A = ruk_hsmx_new(2, 2, 0, POINT, COL, CSC);
  // Setting every element-type bit gives a type none of the branches handle, and transpose returns
  // null. The bits are cleared again before the record is freed.
  A->matinfo |= HSM_ELEMENT_TYPE;
  EXPECT_EQ(ruk_hsmx_transpose(A), nullptr);
  A->matinfo &= ~HSM_ELEMENT_TYPE;
  ruk_hsmx_free(A);
  const std::string s = out.take();
  // The first line is ruk_hsmx_transpose's null precondition. The psmx and bsmx variants each add
  // one "Input matrix NULL" line after it.
  EXPECT_EQ(s.substr(0, s.find('\n') + 1).rfind("Precondition failed: A, file ruk_hsmx_transpose.cpp, line ", 0), 0u);
  EXPECT_NE(s.find("\nInput matrix NULL\nInput matrix NULL\n"), std::string::npos) << s;
}

TEST(HsmxTranspose, RefusesRowsOutsideTheMatrix) {
  hsmx* A = ruk_psmx_I(2);
  // Row 2 lies outside a 2-row matrix.
  A->idx[1] = 2;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_transpose(A), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: A->ptr and A->idx form a pattern of A->m rows"), std::string::npos);
  ruk_hsmx_free(A);
}

// The values walk checks the source pattern as it goes.
TEST(HsmxTranspose, ValuesRefuseABadPattern) {
  struct Case {
    const char* what;
    void (*spoil)(hsmx*);
  };
  // The identity I(2) has ptr {0, 1, 2} and idx {0, 1}. Each spoil breaks one rule of the pattern:
  // rows in [0, m), starts at most nnz, starts nondecreasing, and ptr[n] == nnz. For example,
  // ptr[2] = 1 leaves the last start short of nnz = 2.
  const Case cases[] = {
      {"row outside", [](hsmx* A) { A->idx[1] = 2; }},
      {"negative row", [](hsmx* A) { A->idx[0] = -1; }},
      {"column past the end", [](hsmx* A) { A->ptr[1] = 3; }},
      {"falling column start", [](hsmx* A) { A->ptr[1] = 2; A->ptr[2] = 1; }},
      {"last start not nnz", [](hsmx* A) { A->ptr[2] = 1; }},
  };
  for (const Case& c : cases) {
    hsmx* A = ruk_psmx_I(2);
    // B is built from the intact A first, so only A's pattern is at fault when the values walk
    // runs.
    hsmx* B = ruk_hsmx_transpose(A);
    ASSERT_NE(B, nullptr);
    c.spoil(A);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_transpose_values(A, B), nullptr) << c.what;
    EXPECT_NE(out.take().find("Precondition failed: A->ptr and A->idx form a pattern of A->m rows"), std::string::npos)
        << c.what;
    ruk_hsmx_free(A);
    ruk_hsmx_free(B);
  }
}

TEST(HsmxTranspose, AllocationFailuresFreeThePartialResult) {
  std::mt19937 rng(22);
  for (int t = 0; t < 6; ++t) {
    zt::RandomSpec s = spec_for(t);
    // At least one element and density 0.7 make the transpose allocate element storage, so
    // failures can strike there too.
    s.min_elems = 1;
    s.density = 0.7;
    zt::RandomHsmx r = zt::random_hsmx(rng, s);
    // Every injected failure must yield null; ruk_hsmx_free is passed to the helper as the release
    // for results.
    zt::check_allocation_failures(
        [&] { return ruk_hsmx_transpose(r.A.get()); }, [](hsmx* B) { EXPECT_EQ(B, nullptr); },
        ruk_hsmx_free);
  }
}

TEST(HsmxTranspose, FailureMessages) {
  hsmx* P = ruk_psmx_I(2);
  {
    // The first allocation is B's record: the allocation message is printed, then B's
    // precondition, then the hsmx allocation line.
    zt::FailAllocation f(1);
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psmx_transpose(P), nullptr);
    const std::string s = out.take();
    EXPECT_EQ(s.rfind("Failed to allocate memory for A\nPrecondition failed: B, file ruk_hsmx_transpose.cpp", 0), 0u);
    EXPECT_NE(s.find("\nFailed to allocate memory for B  of type hsmx\n"), std::string::npos);
  }
  {
    zt::FailAllocation f(5);  // record, ptr, idx, values, then the running positions
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_psmx_transpose(P), nullptr);
    // The fifth failure, on the running-position array Bp_, prints exactly one line and no
    // precondition.
    EXPECT_EQ(out.take(), "Failed to allocate memory for Bp_ of type int\n");
  }
  hsmx* H = ruk_hsmx_new(1, 1, 1, HBLOCK, COL, CSC);
  H->ptr[1] = 1;
  H->h[0] = P;
  {
    zt::FailAllocation f(6);  // outer record, ptr, idx, h, positions; then the nested record
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmx_transpose(H), nullptr);
    const std::string s = out.take();
    EXPECT_NE(s.find("Failed to allocate memory for B of type hsmx\n"), std::string::npos) << s;
  }
  // H->h[0] is P, so freeing H is the only release of P here.
  ruk_hsmx_free(H);
}

TEST(HsmxTransposeValues, WritesTheTransposedValuesIntoTheTransposedPattern) {
  std::mt19937 rng(23);
  for (int t = 0; t < 120; ++t) {
    zt::RandomHsmx r = zt::random_hsmx(rng, spec_for(t));
    zt::HsmxPtr B(ruk_hsmx_transpose(r.A.get()));
    // Scaling changes values without touching the pattern, so B still fits A's transpose.
    ruk_hsmx_scale(r.A.get(), -2.0);  // new values in the same pattern
    ASSERT_EQ(ruk_hsmx_transpose_values(r.A.get(), B.get()), B.get());
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(B.get(), r.cols, r.rows), zt::dense_transpose(r.dense())));
  }
}

// A level holding only its diagonal, with blocks of other shapes than 1 x 1:
// refilled after new values, its transpose is bit for bit a fresh one.
TEST(HsmxTransposeValues, DiagonalLevelsRefillAsAFreshTranspose) {
  // The 2 x 3 and 3 x 2 blocks must be transposed inside the block, not only moved to their new
  // position.
  const int shapes[][2] = {{1, 1}, {2, 3}, {3, 2}, {2, 2}};
  zt::HsmxPtr A(ruk_hsmx_new(4, 4, 4, BLOCK, COL, CSC));
  for (int j = 0; j < 4; ++j) {
    A->ptr[j + 1] = j + 1;
    A->idx[j] = j;
    A->dd[j] = ruk_dns_new(shapes[j][0], shapes[j][1], nullptr, 0);
    for (int t = 0; t < shapes[j][0] * shapes[j][1]; ++t) A->dd[j]->d[t] = 1.0 + j + 0.25 * t;
  }
  zt::HsmxPtr B(ruk_hsmx_transpose(A.get()));
  ruk_hsmx_scale(A.get(), -2.0);
  ASSERT_EQ(ruk_hsmx_transpose_values(A.get(), B.get()), B.get());
  zt::HsmxPtr fresh(ruk_hsmx_transpose(A.get()));
  // same_matrix compares bit for bit, so the refill must match a fresh transpose exactly, flags
  // included.
  EXPECT_TRUE(same_matrix(B.get(), fresh.get()));
}

// BLOCK levels of 1 x 1 blocks share the source's blocks, others copy;
// either way the dense transpose, fresh and after new values in place.
TEST(HsmxTransposeSharing, SharesScalarLevelsAndCopiesTheOthers) {
  std::mt19937 rng(29);
  int shared = 0, copied = 0;
  for (int t = 0; t < 120; ++t) {
    zt::RandomSpec s = spec_for(t);
    s.max_block = t % 2 ? 1 : 2;  // all scalar blocks, or a mix
    zt::RandomHsmx r = zt::random_hsmx(rng, s);
    hsmx* kept = nullptr;
    // The call returns the record it stores through kept.
    ASSERT_EQ(ruk_hsmx_transpose_sharing_kept(r.A.get(), &kept), kept);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(kept, r.cols, r.rows), zt::dense_transpose(r.dense())));
    // Walks A and its transpose B in step. For HBLOCK levels, A's element (i, j) is found in B by
    // scanning column i for row j, and the pair is recursed into. For BLOCK levels of only 1 x 1
    // blocks, B must carry ownership other and point at A's own blocks. Otherwise B must own its
    // blocks and share none of them.
    std::function<void(const hsmx*, const hsmx*)> leaves = [&](const hsmx* A, const hsmx* B) {
      if (A == nullptr || B == nullptr || A->nnz == 0) return;
      if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
        for (int j = 0; j < A->n; ++j)  // A's element (i, j) is B's (j, i)
          for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
            const int i = A->idx[k];
            for (int p = B->ptr[i]; p < B->ptr[i + 1]; ++p)
              if (B->idx[p] == j) leaves(A->h[k], B->h[p]);
          }
        return;
      }
      if (!IS_ELEMENT_TYPE_BLOCK(A->matinfo)) return;
      bool scalar = true;
      for (int k = 0; k < A->nnz; ++k) scalar = scalar && A->dd[k]->m == 1 && A->dd[k]->n == 1;
      const bool own = (B->matinfo & HSM_OWNERSHIP_OTHER) == 0;
      EXPECT_EQ(own, !scalar);
      for (int p = 0; p < B->nnz; ++p) {
        bool found = false;
        for (int k = 0; k < A->nnz; ++k) found = found || B->dd[p] == A->dd[k];
        EXPECT_EQ(found, !own);
      }
      (own ? copied : shared)++;
    };
    leaves(r.A.get(), kept);
    ruk_hsmx_scale(r.A.get(), -2.0);  // new values in place
    ASSERT_EQ(ruk_hsmx_transpose_sharing_kept(r.A.get(), &kept), kept);
    EXPECT_TRUE(zt::dense_equal(zt::to_dense(kept, r.cols, r.rows), zt::dense_transpose(r.dense())));
    ruk_hsmx_free(kept);  // frees the copies only: the source keeps its blocks
  }
  // Both kinds must occur across the 120 cases, so sharing and copying are each exercised.
  EXPECT_GT(shared, 0);
  EXPECT_GT(copied, 0);
}

TEST(HsmxTransposeValues, RefusesNullAndMismatchedPatterns) {
  hsmx* A = ruk_psmx_I(3);
  hsmx* B = ruk_psmx_I(2);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmx_transpose_values(nullptr, B), nullptr);
  EXPECT_EQ(ruk_bsmx_transpose_values(A, nullptr), nullptr);
  EXPECT_EQ(ruk_psmx_transpose_values(nullptr, nullptr), nullptr);
  // A is 3 x 3 and B is 2 x 2, so B->m == A->n fails.
  EXPECT_EQ(ruk_hsmx_transpose_values(A, B), nullptr);
  hsmx* C = ruk_psmx_I(3);
  // C has the same sizes as A but swaps rows between columns 0 and 1. A's element in column 0, row
  // 0 then has no match in row 0 of C.
  C->idx[0] = 1;  // same sizes, different rows
  C->idx[1] = 0;
  EXPECT_EQ(ruk_hsmx_transpose_values(A, C), nullptr);
  const std::string s = out.take();
  // The messages arrive in call order: the hsmx and bsmx null checks, the psmx null check, then
  // the size precondition.
  EXPECT_EQ(s.rfind("Input matrix is NULL\nInput matrix is NULL\nInput matrix NULL\nPrecondition failed: B->m == A->n", 0),
            0u)
      << s;
  EXPECT_NE(s.find("Precondition failed: p < B->ptr[r + 1] && B->idx[p] == j"), std::string::npos);
  for (hsmx* M : {A, B, C}) ruk_hsmx_free(M);
}

TEST(HsmxTransposeValues, ElementTypeOtherLeavesBUnchanged) {
  hsmx* A = ruk_hsmx_new(1, 1, 0, POINT, COL, CSC);
  A->matinfo |= HSM_ELEMENT_TYPE;
  hsmx* B = ruk_psmx_I(1);
  // With every element-type bit set, the values walk writes nothing and returns B as it was.
  // ruk_hsmx_transpose instead returns null for such a type.
  EXPECT_EQ(ruk_hsmx_transpose_values(A, B), B);
  EXPECT_EQ(B->d[0], 1.0);
  A->matinfo &= ~HSM_ELEMENT_TYPE;
  ruk_hsmx_free(A);
  ruk_hsmx_free(B);
}

TEST(DnsTransposeInto, FillsAnExistingTransposeAndTakesTheFlags) {
  dns* A = ruk_dns_new(2, 3, nullptr, 0);
  for (int k = 0; k < 6; ++k) A->d[k] = k;
  A->matinfo = HSM_SYMMETRIC | HSM_WRITTEN;
  dns* B = ruk_dns_new(3, 2, nullptr, 0);
  EXPECT_EQ(ruk_dns_transpose_into(A, B), B);
  // Both are column major. B(i, j) = B->d[i + 3j] must equal A(j, i) = A->d[j + 2i]; for example,
  // B->d[1] takes A->d[2].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(B->d[i + 3 * j], A->d[j + 2 * i]);
  // The flags are copied from A to B.
  EXPECT_EQ(B->matinfo, A->matinfo);
  // every shape up to 8 x 8: the small ones by their unrolled copies, the
  // larger by the loops
  for (int m = 1; m <= 8; ++m)
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
      dns* S = ruk_dns_new(m, n, nullptr, 0);
      dns* T = ruk_dns_new(n, m, nullptr, 0);
      for (int k = 0; k < m * n; ++k) S->d[k] = k + 1;
      ASSERT_EQ(ruk_dns_transpose_into(S, T), T);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(T->d[j + n * i], S->d[i + m * j]);
      ruk_dns_free(S);
      ruk_dns_free(T);
    }
  zt::StdoutCapture out;
  // Passing the same record as source and target is refused with a null result.
  EXPECT_EQ(ruk_dns_transpose_into(A, A), nullptr);
  EXPECT_NE(out.take().find("Precondition failed: A != NULL && B != NULL && A != B"), std::string::npos);
  ruk_dns_free(A);
  ruk_dns_free(B);
}
