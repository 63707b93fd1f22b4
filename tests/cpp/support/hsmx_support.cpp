// Dense expansion and random generation of hierarchical sparse matrices.
#include "hsmx_support.h"

#include "ruk_dns.h"
#include "ruk_hsmx.h"

namespace zt {

// The scalar count of an extent: a leaf gives its size, and a nested extent gives the sum of its
// sub-extents, at any depth. For example, {leaf 2, nested {leaf 1, leaf 3}} totals 6.
int total(const Dims& d) { return d.nested ? total(d.sub) : d.size; }

int total(const std::vector<Dims>& ds) {
  int t = 0;
  for (const Dims& d : ds) t += total(d);
  return t;
}

Dense dense_transpose(const Dense& A) {
  Dense B(A.n, A.m);
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < A.m; ++i) B.at(j, i) = A.at(i, j);
  return B;
}

Dense dense_identity(int n) {
  Dense I(n, n);
  for (int i = 0; i < n; ++i) I.at(i, i) = 1.0;
  return I;
}

Dense dense_scaled(const Dense& A, double s) {
  Dense B = A;
  for (double& x : B.v) x *= s;
  return B;
}

::testing::AssertionResult dense_equal(const Dense& A, const Dense& B) {
  // Compares exactly, entry by entry, and reports the first mismatch in column-major order.
  if (A.m != B.m || A.n != B.n)
    return ::testing::AssertionFailure() << "sizes " << A.m << "x" << A.n << " vs " << B.m << "x" << B.n;
  for (int j = 0; j < A.n; ++j)
    for (int i = 0; i < A.m; ++i)
      if (A.at(i, j) != B.at(i, j))
        return ::testing::AssertionFailure() << "(" << i << ", " << j << "): " << A.at(i, j) << " vs " << B.at(i, j);
  return ::testing::AssertionSuccess();
}

// Copies every stored scalar into out at its offset. A shape or extent mismatch records a failure
// and stops this level, leaving out partly filled. A null matrix or null block leaves its area
// untouched.
static void expand(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols, Dense& out, int r0,
                   int c0) {
  if (A == nullptr) return;
  if (A->m != static_cast<int>(rows.size()) || A->n != static_cast<int>(cols.size())) {
    ADD_FAILURE() << "hsmx is " << A->m << " x " << A->n << " elements, extents " << rows.size() << " x "
                  << cols.size();
    return;
  }
  // roff[i] is the first scalar row of element row i, the running sum of the extent totals
  // starting at r0.
  std::vector<int> roff(rows.size() + 1, r0), coff(cols.size() + 1, c0);
  for (std::size_t i = 0; i < rows.size(); ++i) roff[i + 1] = roff[i] + total(rows[i]);
  for (std::size_t j = 0; j < cols.size(); ++j) coff[j + 1] = coff[j] + total(cols[j]);
  for (int j = 0; j < A->n; ++j) {
    for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k) {
      const int i = A->idx[k];
      switch (GET_ELEMENT_TYPE(A->matinfo)) {
        case POINT:
          if (rows[i].nested || cols[j].nested || rows[i].size != 1 || cols[j].size != 1) {
            ADD_FAILURE() << "POINT element (" << i << ", " << j << ") on a non-scalar extent";
            return;
          }
          out.at(roff[i], coff[j]) = A->d[k];
          break;
        case BLOCK: {
          const dns* D = A->dd[k];
          if (D == nullptr) break;
          if (rows[i].nested || cols[j].nested || D->m != rows[i].size || D->n != cols[j].size) {
            ADD_FAILURE() << "block (" << i << ", " << j << ") is " << D->m << " x " << D->n;
            return;
          }
          for (int c = 0; c < D->n; ++c)
            for (int r = 0; r < D->m; ++r) out.at(roff[i] + r, coff[j] + c) = D->d[r + c * D->m];
          break;
        }
        case HBLOCK:
          if (!rows[i].nested || !cols[j].nested) {
            ADD_FAILURE() << "HBLOCK element (" << i << ", " << j << ") on a leaf extent";
            return;
          }
          // The nested matrix is checked against the sub-extents and placed at this element's
          // offset.
          expand(A->h[k], rows[i].sub, cols[j].sub, out, roff[i], coff[j]);
          break;
        default:
          ADD_FAILURE() << "element type 0x30";
          return;
      }
    }
  }
}

// out is sized by the scalar totals of the extents, so positions with no stored element keep
// whatever value Dense starts with.
Dense to_dense(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols) {
  Dense out(total(rows), total(cols));
  expand(A, rows, cols, out, 0, 0);
  return out;
}

void HsmxFree::operator()(hsmx* A) const { ruk_hsmx_free(A); }

static int uniform(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Multiples of 1/8 in [-8, 8]; each is exactly representable as a double.
static double value(std::mt19937& rng) { return uniform(rng, -64, 64) / 8.0; }

// Picks an element count in [min_elems, max_elems]. Above depth 1 each extent is nested one level
// shallower. At the leaves the size is 1 for POINT, otherwise uniform in [min_block, max_block].
static std::vector<Dims> random_dims(std::mt19937& rng, const RandomSpec& desc, int depth) {
  std::vector<Dims> ds(static_cast<std::size_t>(uniform(rng, desc.min_elems, desc.max_elems)));
  for (Dims& d : ds) {
    if (depth > 1) {
      d.nested = true;
      d.sub = random_dims(rng, desc, depth - 1);
    } else {
      d.size = desc.leaf == POINT ? 1 : uniform(rng, desc.min_block, desc.max_block);
    }
  }
  return ds;
}

// Builds ptr and idx first, column by column with rows ascending, before allocating the matrix.
// When square and full_diagonal, a diagonal cell is always kept without drawing keep, which shifts
// the random sequence compared with drawing for every cell.
static hsmx* random_for(std::mt19937& rng, const RandomSpec& desc, const std::vector<Dims>& rows,
                        const std::vector<Dims>& cols, int depth, bool square) {
  const int m = static_cast<int>(rows.size());
  const int n = static_cast<int>(cols.size());
  std::bernoulli_distribution keep(desc.density);
  std::vector<int> ptr(1, 0), idx;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i)
      if ((square && desc.full_diagonal && i == j) || keep(rng)) idx.push_back(i);
    ptr.push_back(static_cast<int>(idx.size()));
  }
  const int nnz = static_cast<int>(idx.size());
  // Every level above the last holds nested matrices; only the last uses the leaf type.
  const int type = depth > 1 ? HBLOCK : desc.leaf;
  hsmx* A = ruk_hsmx_new(m, n, nnz, type, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  for (int j = 0; j <= n; ++j) A->ptr[j] = ptr[j];
  for (int j = 0; j < n; ++j) {
    for (int k = ptr[j]; k < ptr[j + 1]; ++k) {
      const int i = idx[k];
      A->idx[k] = i;
      if (type == POINT) {
        A->d[k] = value(rng);
      } else if (type == BLOCK) {
        // A block's size comes from the leaf extents of its row and column.
        dns* D = ruk_dns_new(rows[i].size, cols[j].size, nullptr, 0);
        for (int t = 0; t < D->m * D->n; ++t) D->d[t] = value(rng);
        D->matinfo |= HSM_WRITTEN;
        A->dd[k] = D;
      } else {
        // Only diagonal nested blocks stay square, so a forced diagonal reaches every depth only
        // along the diagonal.
        A->h[k] = random_for(rng, desc, rows[i].sub, cols[j].sub, depth - 1, square && i == j);
      }
    }
  }
  A->matinfo |= HSM_WRITTEN;
  return A;
}

RandomHsmx random_hsmx(std::mt19937& rng, const RandomSpec& desc) {
  RandomHsmx r;
  r.rows = random_dims(rng, desc, desc.depth);
  // A square matrix reuses its row extents as column extents, so diagonal blocks have matching
  // shapes.
  r.cols = desc.square ? r.rows : random_dims(rng, desc, desc.depth);
  r.A.reset(random_for(rng, desc, r.rows, r.cols, desc.depth, desc.square));
  return r;
}

std::vector<Dims> random_extents(std::mt19937& rng, const RandomSpec& desc) {
  return random_dims(rng, desc, desc.depth);
}

RandomHsmx random_hsmx_for(std::mt19937& rng, const RandomSpec& desc, const std::vector<Dims>& rows,
                           const std::vector<Dims>& cols) {
  RandomHsmx r;
  r.rows = rows;
  r.cols = cols;
  // Passes square = false, so no diagonal is forced even when the given extents are equal.
  r.A.reset(random_for(rng, desc, rows, cols, desc.depth, false));
  return r;
}

// Requires strictly ascending rows in each column, and recurses into nested matrices only when the
// elements are nested.
bool rows_ascend(const hsmx* A) {
  if (A == nullptr) return true;
  for (int j = 0; j < A->n; ++j)
    for (int k = A->ptr[j] + 1; k < A->ptr[j + 1]; ++k)
      if (A->idx[k - 1] >= A->idx[k]) return false;
  if (IS_ELEMENT_TYPE_HBLOCK(A->matinfo))
    for (int k = 0; k < A->nnz; ++k)
      if (!rows_ascend(A->h[k])) return false;
  return true;
}

}  // namespace zt
