// Pattern oracles for hierarchical sparse matrices: small matrices written
// out by cells, the scalar pattern of a matrix, boolean products and the
// invariants every pattern built by the library must keep.
#ifndef ZEV_TEST_HSMX_PATTERN_SUPPORT_H
#define ZEV_TEST_HSMX_PATTERN_SUPPORT_H

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "hsmx_support.h"

namespace zt {

// Small matrices written out as (row, column) cells in any order: POINT
// with value 1.0 in each cell; BLOCK with a written block of rows[r] x cols[c]
// ones; HBLOCK adopting the given nested matrices.
struct Cell {
  int r;
  int c;
  hsmx* h = nullptr;  // HBLOCK only
};
hsmx* point_matrix(int m, int n, const std::vector<Cell>& cells);
hsmx* block_matrix(const std::vector<int>& rows, const std::vector<int>& cols, const std::vector<Cell>& cells);
hsmx* hblock_matrix(int m, int n, const std::vector<Cell>& cells);

// 1.0 at every scalar that A stores (a stored dense block counts whole, a
// nested matrix by its own pattern), 0.0 elsewhere.
Dense pattern_of(const hsmx* A, const std::vector<Dims>& rows, const std::vector<Dims>& cols);

// Patterns combined: the boolean product (no cancellation) and the union.
Dense boolean_product(const Dense& A, const Dense& B);
Dense boolean_or(const Dense& A, const Dense& B);

// Invariants of a compressed column-major pattern at every depth: ptr starts
// at 0, is monotone and ends at nnz; rows lie inside and ascend strictly in
// every column; elements, blocks and nested matrices fit the extents; every
// value is 0.0; nothing is flagged written. With element_type_only, every
// matrix's matinfo is its element type alone and every block's is 0.
::testing::AssertionResult zero_pattern_invariants(const hsmx* A, const std::vector<Dims>& rows,
                                                   const std::vector<Dims>& cols, bool element_type_only);

}  // namespace zt

#endif
