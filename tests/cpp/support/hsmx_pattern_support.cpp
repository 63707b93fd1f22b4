// Pattern oracles for hierarchical sparse matrices.
#include "hsmx_pattern_support.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "ruk_dns.h"
#include "ruk_hsmx.h"

namespace zt {

// Sorts cells by column, then by row, so idx follows compressed column-major order. Each column's
// count goes into ptr[c + 1] and is then prefix-summed. For example, cells (1,0), (0,0), (0,2)
// with n = 3 give counts {0, 2, 0, 1} and then ptr {0, 2, 2, 3}. Duplicate cells are kept as
// separate entries.
static hsmx* matrix_of(int m, int n, int type, std::vector<Cell> cells) {
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.c != b.c ? a.c < b.c : a.r < b.r; });
  const int nnz = static_cast<int>(cells.size());
  hsmx* A = ruk_hsmx_new(m, n, nnz, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  for (int k = 0; k < nnz; ++k) {
    A->idx[k] = cells[k].r;
    A->ptr[cells[k].c + 1]++;
  }
  for (int j = 0; j < n; ++j) A->ptr[j + 1] += A->ptr[j];
  if (nnz > 0 && type == HBLOCK)
    for (int k = 0; k < nnz; ++k) A->h[k] = cells[k].h;
  A->matinfo |= HSM_WRITTEN;
  return A;
}

// Every stored scalar is set to 1.0, so the matrix marks its own pattern.
hsmx* point_matrix(int m, int n, const std::vector<Cell>& cells) {
  hsmx* A = matrix_of(m, n, POINT, cells);
  for (int k = 0; k < A->nnz; ++k) A->d[k] = 1.0;
  return A;
}

// Block (i, j) is rows[i] x cols[j] ones and is flagged written. rows and cols give leaf sizes,
// not the Dims used elsewhere.
hsmx* block_matrix(const std::vector<int>& rows, const std::vector<int>& cols, const std::vector<Cell>& cells) {
  hsmx* A = matrix_of(static_cast<int>(rows.size()), static_cast<int>(cols.size()), BLOCK, cells);
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      dns* D = ruk_dns_new(rows[A->idx[k]], cols[j], nullptr, 0);
      for (int t = 0; t < D->m * D->n; ++t) D->d[t] = 1.0;
      D->matinfo |= HSM_WRITTEN;
      A->dd[k] = D;
    }
  return A;
}

// Cells given without a nested matrix leave a null h entry.
hsmx* hblock_matrix(int m, int n, const std::vector<Cell>& cells) { return matrix_of(m, n, HBLOCK, cells); }

// Uses the same offset prefix sums as the other walkers. Any non-nested element marks the whole
// rectangle of its extent, whatever its value. A null or empty matrix marks nothing.
static void mark(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols, Dense& out, int r0,
                 int c0) {
  if (A == nullptr || A->nnz == 0) return;
  std::vector<int> roff(rows.size() + 1, r0), coff(cols.size() + 1, c0);
  for (std::size_t i = 0; i < rows.size(); ++i) roff[i + 1] = roff[i] + total(rows[i]);
  for (std::size_t j = 0; j < cols.size(); ++j) coff[j + 1] = coff[j] + total(cols[j]);
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      const int i = A->idx[k];
      if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo)) {
        mark(A->h[k], rows[i].sub, cols[j].sub, out, roff[i], coff[j]);
      } else {
        for (int c = coff[j]; c < coff[j + 1]; ++c)
          for (int r = roff[i]; r < roff[i + 1]; ++r) out.at(r, c) = 1.0;
      }
    }
}

Dense pattern_of(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols) {
  Dense out(total(rows), total(cols));
  mark(A, rows, cols, out, 0, 0);
  return out;
}

// A zero entry of B skips the column of A entirely. C(i, j) becomes 1.0 when any k has both A(i,
// k) and B(k, j) nonzero, so products whose numeric sum would cancel to zero still count.
Dense boolean_product(const Dense& A, const Dense& B) {
  Dense C(A.m, B.n);
  for (int j = 0; j < B.n; ++j)
    for (int k = 0; k < A.n; ++k)
      if (B.at(k, j) != 0.0)
        for (int i = 0; i < A.m; ++i)
          if (A.at(i, k) != 0.0) C.at(i, j) = 1.0;
  return C;
}

// Assumes A and B have the same shape; only A's size is used.
Dense boolean_or(const Dense& A, const Dense& B) {
  Dense C(A.m, A.n);
  for (std::size_t t = 0; t < C.v.size(); ++t) C.v[t] = (A.v[t] != 0.0 || B.v[t] != 0.0) ? 1.0 : 0.0;
  return C;
}

namespace {

// Records the first failure in why. fail returns false so every check can return it at once, which
// means only the first broken invariant is reported.
struct Checker {
  bool element_type_only;
  std::ostringstream why;

  bool fail(const std::string& where, const std::string& what) {
    why << where << ": " << what;
    return false;
  }

  // The shape is checked before anything else, because rows[i] and cols[j] are indexed by element
  // position. The ptr ends are checked before the column walk.
  bool matrix(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols, const std::string& where) {
    if (A == nullptr) return fail(where, "null matrix");
    if (A->m != static_cast<int>(rows.size()) || A->n != static_cast<int>(cols.size()))
      return fail(where, "shape " + std::to_string(A->m) + " x " + std::to_string(A->n) + ", extents " +
                             std::to_string(rows.size()) + " x " + std::to_string(cols.size()));
    if (!IS_STORAGE_TYPE_COMPRESSED(A->matinfo) || !IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo))
      return fail(where, "not compressed column-major");
    if (A->matinfo & HSM_WRITTEN) return fail(where, "flagged written");
    // With element_type_only, matinfo may carry no bits beyond its element type.
    if (element_type_only && A->matinfo != GET_ELEMENT_TYPE(A->matinfo)) return fail(where, "matinfo not type alone");
    if (A->ptr[0] != 0 || A->ptr[A->n] != A->nnz) return fail(where, "ptr ends");
    for (int j = 0; j < A->n; ++j) {
      if (A->ptr[j] > A->ptr[j + 1]) return fail(where, "ptr decreases at " + std::to_string(j));
      for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
        const int i = A->idx[k];
        const std::string at = where + "(" + std::to_string(i) + "," + std::to_string(j) + ")";
        if (i < 0 || i >= A->m) return fail(at, "row outside");
        // Strict ascent, so a repeated row in a column fails as well.
        if (k > A->ptr[j] && A->idx[k - 1] >= i) return fail(at, "rows do not ascend");
        if (!element(A, k, rows[i], cols[j], at)) return false;
      }
    }
    return true;
  }

  // A point element needs scalar leaf extents on both sides. A block must match its leaf extents
  // exactly. A nested element needs nested extents on both sides, and the path gains "/" so
  // messages show the depth.
  bool element(const hsmx* A, int k, const Dims& r, const Dims& c, const std::string& at) {
    switch (GET_ELEMENT_TYPE(A->matinfo)) {
      case POINT:
        if (r.nested || c.nested || r.size != 1 || c.size != 1) return fail(at, "POINT on a non-scalar extent");
        if (A->d[k] != 0.0) return fail(at, "value not 0");
        return true;
      case BLOCK: {
        const dns* D = A->dd[k];
        if (D == nullptr) return fail(at, "null block");
        if (r.nested || c.nested || D->m != r.size || D->n != c.size)
          return fail(at, "block " + std::to_string(D->m) + " x " + std::to_string(D->n) + " off its extents");
        if (D->matinfo & HSM_WRITTEN) return fail(at, "block flagged written");
        if (element_type_only && D->matinfo != 0) return fail(at, "block matinfo not 0");
        for (int t = 0; t < D->m * D->n; ++t)
          if (D->d[t] != 0.0) return fail(at, "block value not 0");
        return true;
      }
      case HBLOCK:
        if (!r.nested || !c.nested) return fail(at, "HBLOCK on a leaf extent");
        return matrix(A->h[k], r.sub, c.sub, at + "/");
      default:
        // Any element type other than the three known ones is a failure.
        return fail(at, "element type 0x30");
    }
  }
};

}  // namespace

::testing::AssertionResult zero_pattern_invariants(const hsmx* A, const std::vector<Dims>& rows,
                                                   const std::vector<Dims>& cols, bool element_type_only) {
  // The path starts as "top", and nested positions are appended to it as (i,j)/.
  Checker c{element_type_only, {}};
  if (c.matrix(A, rows, cols, "top")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << c.why.str();
}

}  // namespace zt
