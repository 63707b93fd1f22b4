// Test helpers on the values of hierarchical sparse matrices: filling and
// exact comparison.
#ifndef ZEV_TEST_HSMX_VALUES_H
#define ZEV_TEST_HSMX_VALUES_H

#include <gtest/gtest.h>

#include <functional>

#include "hsmx_support.h"

namespace zt {

// Sets every stored scalar to v() in storage order (blocks column-major) and
// marks every matrix and block written.
void fill_values(hsmx* A, const std::function<double()>& v);

// Take ownership of A after setting its scalars to first, first + 1, ...
// (numbered) or all to v (filled).
HsmxPtr numbered(hsmx* A, double first);
HsmxPtr filled(hsmx* A, double v);

// Equal flags, sizes, patterns and values at every depth.
::testing::AssertionResult same_hsmx(const hsmx* X, const hsmx* Y);

}  // namespace zt

#endif
