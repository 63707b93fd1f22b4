// Random conformal operands for the masked products' tests, and the pieces of
// their oracles.
#ifndef ZEV_TEST_RUK_HSMX_GEMM_MASKED_CASES_H
#define ZEV_TEST_RUK_HSMX_GEMM_MASKED_CASES_H

#include <random>
#include <vector>

#include "ruk_all.h"
#include "support/hsmx_product_support.h"

namespace zt {

struct Operands {
  RandomHsmx A, B, C;
};

// op(A) is R x K, op(B) K x N and C R x N in elements, with the given densities.
inline Operands random_operands(std::mt19937& rng, RandomSpec desc, int ta, int tb, double dA, double dB,
                                double dC) {
  const std::vector<Dims> R = random_extents(rng, desc), K = random_extents(rng, desc), N = random_extents(rng, desc);
  Operands o;
  desc.density = dA;
  o.A = random_hsmx_for(rng, desc, ta ? K : R, ta ? R : K);
  desc.density = dB;
  o.B = random_hsmx_for(rng, desc, tb ? N : K, tb ? K : N);
  desc.density = dC;
  o.C = random_hsmx_for(rng, desc, R, N);
  return o;
}

// alpha op(A) op(B) + beta C0 at C's stored scalars, C0 elsewhere.
inline Dense masked_reference(const Operands& o, int ta, int tb, double alpha, double beta) {
  const Dense c0 = o.C.dense();
  const Dense mask = pattern_mask(o.C.A.get(), o.C.rows, o.C.cols);
  return masked(naive_gemm(o.A.dense(), o.B.dense(), c0, ta, tb, alpha, beta), mask);
}

inline double frobenius(const Dense& X, const Dense& Y) {
  double s = 0.0;
  for (std::size_t t = 0; t < X.v.size(); ++t) s += X.v[t] * Y.v[t];
  return s;
}

}  // namespace zt

#endif
