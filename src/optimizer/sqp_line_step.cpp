// One step of the Armijo line search with quadratic interpolation.
#include "sqp.h"

void SQP_LINE_STEP(int k, double* alpha, double alpha0, double phi, double* slope, double mu,
                   double beta, int* count, int limit, int* state, double* phi0, double* last) {
  if (*state != -1) {
    *phi0 = phi;
    *alpha = alpha0;
    *last = alpha0;
    *count = 1;
    *state = -1;
    *slope *= alpha0;
    return;
  }
  if (*count >= limit) {
    *state = 1;
    return;
  }
  const double dphi = phi - *phi0;
  if (dphi <= mu * *slope) {
    *state = 0;
    return;
  }
  const double h = k <= 0 ? 0.5 : 0.0;
  const double f = h * *slope / (*slope - dphi);
  // A NaN trial value leaves f NaN: the comparison then falls back on beta.
  const double factor = f > beta ? f : beta;
  *last = factor;
  *alpha *= factor;
  *slope *= factor;
  *count += 1;
  *state = -1;
}
