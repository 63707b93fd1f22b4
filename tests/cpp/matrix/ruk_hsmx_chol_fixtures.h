// Symmetric positive definite hierarchical matrices with known factors, for
// the tests of the Cholesky factors, inverses, log-determinants and adjoints.
#ifndef ZEV_TEST_RUK_HSMX_CHOL_FIXTURES_H
#define ZEV_TEST_RUK_HSMX_CHOL_FIXTURES_H

#include <cmath>
#include <random>
#include <vector>

#include "ruk_all.h"
#include "support/hsmx_linalg_support.h"
#include "support/hsmx_pattern_support.h"
#include "support/hsmx_product_support.h"

namespace zt_chol {

using zt::Cell;
using zt::Dense;
using zt::Dims;
using zt::HsmxPtr;


inline std::vector<Dims> leaf_dims(const std::vector<int>& sizes) {
  std::vector<Dims> d;
  for (int s : sizes) d.push_back(Dims{s, false, {}});
  return d;
}

// Lower triangle zeroed, diagonal made safely positive.
inline Dense upper_with_positive_diagonal(Dense U) {
  for (int j = 0; j < U.n; ++j) {
    for (int i = j + 1; i < U.m; ++i) U.at(i, j) = 0.0;
    U.at(j, j) = 1.5 + std::fabs(U.at(j, j));
  }
  return U;
}

// A symmetric BLOCK matrix stored by its upper blocks, made from a random
// upper factor U0 on the same pattern: A = U0'U0 at the pattern's scalars.
struct Spd {
  HsmxPtr A;
  std::vector<Dims> dims;
  Dense dense;  // U0'U0, both triangles
  Dense U0;
};

inline Spd spd_on(hsmx* pattern, const std::vector<int>& sizes, std::mt19937& rng) {
  Spd s;
  s.A.reset(pattern);
  s.dims = leaf_dims(sizes);
  std::uniform_int_distribution<int> v(-8, 8);
  for (double* x : zt::stored_values(pattern)) *x = v(rng) / 8.0;
  s.U0 = upper_with_positive_diagonal(zt::to_dense(pattern, s.dims, s.dims));
  s.dense = zt::naive_gemm(s.U0, s.U0, Dense(s.U0.n, s.U0.n), true, false, 1.0, 0.0);
  zt::from_dense(pattern, s.dense, s.dims, s.dims);
  pattern->matinfo |= HSM_SYMMETRIC | UPPER;
  return s;
}

// Upper pattern whose column j holds the rows start[j] .. j (a skyline).
inline hsmx* skyline(const std::vector<int>& sizes, const std::vector<int>& start) {
  std::vector<Cell> cells;
  for (int j = 0; j < static_cast<int>(sizes.size()); ++j)
    for (int i = start[j]; i <= j; ++i) cells.push_back({i, j});
  return zt::block_matrix(sizes, sizes, cells);
}

inline matinfo_t structure_flags(matinfo_t mi) {
  return mi & (HSM_TRIANGULAR | UPPER | HSM_SYMMETRIC | HSM_DIAGONAL | HSM_BANDED);
}


// Two levels: a 2 x 2 block-diagonal HBLOCK whose elements are block-diagonal
// BLOCK matrices.
struct TwoLevel {
  HsmxPtr A;
  std::vector<Dims> dims;
  Dense dense;
};

inline TwoLevel two_level_blockdiag(std::mt19937& rng, const std::vector<std::vector<int>>& sizes) {
  TwoLevel t;
  std::vector<Cell> cells;
  for (std::size_t e = 0; e < sizes.size(); ++e) {
    std::vector<Cell> diag;
    for (int j = 0; j < static_cast<int>(sizes[e].size()); ++j) diag.push_back({j, j});
    cells.push_back({static_cast<int>(e), static_cast<int>(e), zt::block_matrix(sizes[e], sizes[e], diag)});
    t.dims.push_back(Dims{0, true, leaf_dims(sizes[e])});
  }
  const int n = static_cast<int>(sizes.size());
  t.A.reset(zt::hblock_matrix(n, n, cells));
  std::uniform_int_distribution<int> v(-8, 8);
  for (double* x : zt::stored_values(t.A.get())) *x = v(rng) / 8.0;
  const Dense U0 = upper_with_positive_diagonal(zt::to_dense(t.A.get(), t.dims, t.dims));
  t.dense = zt::naive_gemm(U0, U0, Dense(U0.n, U0.n), true, false, 1.0, 0.0);
  zt::from_dense(t.A.get(), t.dense, t.dims, t.dims);
  t.A->matinfo |= HSM_SYMMETRIC | UPPER | HSM_DIAGONAL;
  return t;
}


// A banded two-level matrix over levels 0 .. L-1 (units of level l with the
// block sizes sizes[l]): element (l, l) block-diagonal; element (i, j), i < j,
// with one block per unit of level i, in the column of parents[i][j][u] (-1:
// none). Made from a random upper factor on this pattern, stored by its upper
// elements; with nested parents the factor needs no fill.
struct Banded {
  HsmxPtr A;
  std::vector<Dims> dims;
  Dense dense;
  Dense U0;
};

inline Banded banded_two_level(std::mt19937& rng, const std::vector<std::vector<int>>& sizes,
                               const std::vector<std::vector<std::vector<int>>>& parents) {
  Banded b;
  const int L = static_cast<int>(sizes.size());
  std::vector<Cell> cells;
  for (int j = 0; j < L; ++j) {
    for (int i = 0; i < j; ++i) {
      std::vector<Cell> blocks;
      for (int u = 0; u < static_cast<int>(sizes[i].size()); ++u)
        if (parents[i][j][u] >= 0) blocks.push_back({u, parents[i][j][u]});
      if (!blocks.empty()) cells.push_back({i, j, zt::block_matrix(sizes[i], sizes[j], blocks)});
    }
    std::vector<Cell> diag;
    for (int u = 0; u < static_cast<int>(sizes[j].size()); ++u) diag.push_back({u, u});
    cells.push_back({j, j, zt::block_matrix(sizes[j], sizes[j], diag)});
    b.dims.push_back(Dims{0, true, leaf_dims(sizes[j])});
  }
  b.A.reset(zt::hblock_matrix(L, L, cells));
  std::uniform_int_distribution<int> v(-8, 8);
  for (double* x : zt::stored_values(b.A.get())) *x = v(rng) / 8.0;
  b.U0 = upper_with_positive_diagonal(zt::to_dense(b.A.get(), b.dims, b.dims));
  b.dense = zt::naive_gemm(b.U0, b.U0, Dense(b.U0.n, b.U0.n), true, false, 1.0, 0.0);
  zt::from_dense(b.A.get(), b.dense, b.dims, b.dims);
  b.A->matinfo |= HSM_SYMMETRIC | UPPER | HSM_BANDED;
  for (int j = 0; j < L; ++j) b.A->h[b.A->ptr[j + 1] - 1]->matinfo |= HSM_SYMMETRIC | UPPER;
  return b;
}

}  // namespace zt_chol

#endif
