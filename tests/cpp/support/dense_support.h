// Dense test helpers: owning handles, construction from literals, random
// and SPD matrices, and reference products by plain loops.
#ifndef ZEV_TEST_DENSE_SUPPORT_H
#define ZEV_TEST_DENSE_SUPPORT_H

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "support.h"

namespace zt {

struct DnsDeleter {
  void operator()(dns* A) const { ruk_dns_free(A); }
};
typedef std::unique_ptr<dns, DnsDeleter> DnsPtr;

struct ImatDeleter {
  void operator()(imat* A) const { ruk_imat_free(A); }
};
typedef std::unique_ptr<imat, ImatDeleter> ImatPtr;

struct CmatDeleter {
  void operator()(cmat* A) const { ruk_cmat_free(A); }
};
typedef std::unique_ptr<cmat, CmatDeleter> CmatPtr;

// m x n dense matrix from its rows written out, e.g. dns_rows(2, 2, {4, 2, 2, 3}).
inline DnsPtr dns_rows(int m, int n, const std::vector<double>& rows, int matinfo = 0) {
  std::vector<double> col((std::size_t)m * n);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) col[i + (std::size_t)j * m] = rows[(std::size_t)i * n + j];
  return DnsPtr(ruk_dns_new_copy(m, n, col.data(), matinfo));
}

inline double& at(dns* A, int i, int j) { return A->d[i + j * A->m]; }
inline double at(const dns* A, int i, int j) { return A->d[i + j * A->m]; }

inline DnsPtr random_dns(int m, int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  DnsPtr A(ruk_dns_new(m, n, nullptr, 0));
  for (int k = 0; k < m * n; k++) A->d[k] = u(rng);
  return A;
}

// M'M + n I for a random M: symmetric positive definite, both triangles full.
inline DnsPtr random_spd(int n, std::mt19937& rng) {
  DnsPtr M = random_dns(n, n, rng);
  DnsPtr A(ruk_dns_new(n, n, nullptr, 0));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; k++) s += at(M.get(), k, i) * at(M.get(), k, j);
      at(A.get(), i, j) = s;
    }
  return A;
}

// op(A)(i, k) with op the transpose when t.
inline double op_at(const dns* A, bool t, int i, int k) { return t ? at(A, k, i) : at(A, i, k); }

// alpha op(A) op(B) + beta C by the triple loop, as a column-major vector.
inline std::vector<double> naive_gemm(const dns* A, const dns* B, const dns* C, bool ta, bool tb, double alpha,
                                      double beta) {
  const int m = C->m, n = C->n, kk = ta ? A->m : A->n;
  std::vector<double> R((std::size_t)m * n);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      for (int k = 0; k < kk; k++) s += op_at(A, ta, i, k) * op_at(B, tb, k, j);
      R[i + (std::size_t)j * m] = alpha * s + beta * at(C, i, j);
    }
  return R;
}

inline std::vector<double> values(const dns* A) { return std::vector<double>(A->d, A->d + A->m * A->n); }

// The start of the line a failed precondition prints.
inline std::string precondition(const std::string& expr, const std::string& file) {
  return "Precondition failed: " + expr + ", file " + file + ", line ";
}

// Runs make() with the k-th allocation failing for k = 1, 2, ... and returns
// what each failing attempt printed; every failing attempt must give null.
// The result of the attempt that succeeds is handed to release().
template <class Make, class Release>
std::vector<std::string> failure_outputs(Make make, Release release) {
  std::vector<std::string> outs;
  decltype(make()) last = nullptr;
  for_each_allocation_failure(
      [&] {
        StdoutCapture out;
        last = make();
        outs.push_back(out.take());
        return last;
      },
      [](decltype(make()) r) { EXPECT_EQ(r, nullptr); });
  outs.pop_back();
  release(last);
  return outs;
}

}  // namespace zt

#endif
