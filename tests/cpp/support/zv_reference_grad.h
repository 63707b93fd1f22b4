// Oracles for the -2 log-likelihood and its gradient, from the description of
// a test model alone: the dense multivariate-normal -2 log-likelihood of the
// present observed values and the closed-form derivative of every model-wide
// matrix, summed over unit blocks into the derivative each model matrix
// should hold. Also the preparation of a described model up to the
// likelihood, and central differences over its free cells.
#ifndef ZEV_TEST_ZV_REFERENCE_GRAD_H
#define ZEV_TEST_ZV_REFERENCE_GRAD_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/zv_reference.h"

namespace zt {

// Closed forms over every unit (observed rows that are NaN carry zeros).
// Covariance cells count as independent unsymmetric entries.
struct ReferenceGradient {
  double m2ll = 0.0;
  int N = 0;              // present observed values
  Dense d[ZV_NTYPES];     // d(-2LL)/d(model-wide matrix) for theta, psi and nu..gamma
};
ReferenceGradient reference_gradient(const ModelSpec& desc);

// What gathering should leave in one matrix: D (m x n) and, for an
// across-level theta or psi, Dt (n x m). Non-covariance matrices hold only
// their free cells (cells without a definition-variable label).
struct MatrixGradient {
  Dense D;
  Dense Dt;
};
MatrixGradient reference_matrix_gradient(const ModelSpec& desc, const ReferenceGradient& g, const MatrixSpec& S);

// theta, psi := L'L, every value block refreshed, unit factors remade. 0 or 1.
int refresh_values(zv_model* model);

// A free cell of the model as the optimizer sees it: companions stand for
// theta and psi (their upper triangle within a level), every other matrix
// for itself.
struct FreeCell {
  zv_matrix* X;
  int cell;  // column-major
  std::string name() const;
};
std::vector<FreeCell> free_cells(zv_model* model);

// Central differences of f over the cells, refreshing the model's values
// around every evaluation; f gives the -2LL.
std::vector<double> central_differences_over(zv_model* model, const std::vector<FreeCell>& cells,
                                             const std::function<double()>& f, double step = 1e-6);

// The fixtures of the gradient tests, by name.
struct GradientFixture {
  std::string name;
  ModelSpec desc;
};
std::vector<GradientFixture> gradient_fixtures();
inline void PrintTo(const GradientFixture& f, std::ostream* os) { *os << f.name; }

// Students in schools with a random intercept and a random ses slope, a few
// values missing; sized for a memory checker rather than a dense oracle.
ModelSpec large_spec(int students, int schools);

}  // namespace zt

#endif
