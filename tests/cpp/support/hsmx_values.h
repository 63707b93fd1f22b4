// Test helpers on the values and patterns of hierarchical sparse matrices:
// filling, masks of stored scalars, union patterns and exact comparison.
#ifndef ZEV_TEST_HSMX_VALUES_H
#define ZEV_TEST_HSMX_VALUES_H

#include <functional>

#include <gtest/gtest.h>

#include "hsmx_support.h"

namespace zt {

// Sets every stored scalar to v() and marks every matrix and block written.
void fill_values(hsmx* A, const std::function<double()>& v);

// A copy of A holding 1 in every stored scalar: its dense expansion is the
// mask of the positions A stores.
HsmxPtr ones_of(const hsmx* A);

// A clean matrix, zero valued, whose pattern at every depth is the union of
// A's and B's (either may be null: the other's pattern).
HsmxPtr union_pattern(const hsmx* A, const hsmx* B);

// Small written matrices from patterns: p[j] lists the rows of column j.
// POINT values are first, first + 1, ... in storage order; every scalar of a
// BLOCK matrix is v, its blocks sized rows[i] x cols[j]; an HBLOCK matrix
// takes its elements in storage order (their number must match p).
using Pattern = std::vector<std::vector<int>>;
HsmxPtr point_matrix(int m, const Pattern& p, double first = 1.0);
HsmxPtr block_matrix(const std::vector<int>& rows, const std::vector<int>& cols, const Pattern& p, double v);
HsmxPtr hblock_matrix(int m, const Pattern& p, std::vector<HsmxPtr> elems);

// Equal flags, sizes, patterns and values at every depth.
::testing::AssertionResult same_hsmx(const hsmx* X, const hsmx* Y);

}  // namespace zt

#endif
