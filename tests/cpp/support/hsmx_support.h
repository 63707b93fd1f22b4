// Test oracles for hierarchical sparse matrices: a dense expansion from
// explicit element sizes (independent of any flattening in the library) and
// a generator of random conformal matrices with their sizes.
#ifndef ZEV_TEST_HSMX_SUPPORT_H
#define ZEV_TEST_HSMX_SUPPORT_H

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ruk.h"

namespace zt {

// Scalar extent of one element row (or column) of an hsmx: a leaf of `size`
// scalars (1 for POINT, the block's rows or columns for BLOCK), or, when
// `nested`, the element rows (columns) of the nested matrices of an HBLOCK.
struct Dims {
  int size = 1;
  bool nested = false;
  std::vector<Dims> sub;
};
int total(const Dims& d);
int total(const std::vector<Dims>& ds);

// Column-major dense matrix.
struct Dense {
  int m = 0;
  int n = 0;
  std::vector<double> v;
  Dense() = default;
  Dense(int rows, int cols) : m(rows), n(cols), v(static_cast<std::size_t>(rows) * cols, 0.0) {}
  double& at(int i, int j) { return v[i + static_cast<std::size_t>(j) * m]; }
  double at(int i, int j) const { return v[i + static_cast<std::size_t>(j) * m]; }
  bool operator==(const Dense& o) const { return m == o.m && n == o.n && v == o.v; }
};
Dense dense_transpose(const Dense& A);
Dense dense_identity(int n);
Dense dense_scaled(const Dense& A, double s);
::testing::AssertionResult dense_equal(const Dense& A, const Dense& B);

// Expands A (POINT, BLOCK or HBLOCK at any depth) into a dense matrix whose
// row and column extents are given; a mismatch with A is a test failure.
Dense to_dense(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols);

// Frees an hsmx at scope exit.
struct HsmxFree {
  void operator()(hsmx* A) const;
};
using HsmxPtr = std::unique_ptr<hsmx, HsmxFree>;

struct RandomSpec {
  int depth = 1;             // 1: POINT or BLOCK; 2, 3: HBLOCK levels above the leaves
  matinfo_t leaf = POINT;    // POINT or BLOCK
  int min_elems = 0;         // element rows/columns of each matrix
  int max_elems = 4;
  int min_block = 1;         // scalar rows/columns of each dense block
  int max_block = 3;
  double density = 0.5;      // chance that an element is stored
  bool square = false;       // same row and column extents, down the diagonal
  bool full_diagonal = false;  // with square: every diagonal element stored, at every depth
};

// A random conformal matrix: rows ascend within columns, every element and
// value is written (flagged HSM_WRITTEN), values are multiples of 1/8.
struct RandomHsmx {
  HsmxPtr A;
  std::vector<Dims> rows;
  std::vector<Dims> cols;
  Dense dense() const { return to_dense(A.get(), rows, cols); }
};
RandomHsmx random_hsmx(std::mt19937& rng, const RandomSpec& desc);
// The pieces of random_hsmx, for operands that must fit each other: random
// extents by desc, and a random matrix over given extents (desc.square ignored).
std::vector<Dims> random_extents(std::mt19937& rng, const RandomSpec& desc);
RandomHsmx random_hsmx_for(std::mt19937& rng, const RandomSpec& desc, const std::vector<Dims>& rows,
                           const std::vector<Dims>& cols);
// Rows ascend within every column at every depth.
bool rows_ascend(const hsmx* A);

}  // namespace zt

#endif
