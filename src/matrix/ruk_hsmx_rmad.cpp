// Reverse-mode adjoints through an inverse and through a triangular solve,
// each restricted to the pattern of the adjoint it accumulates into.
#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"
#include "ruk_hsmx_gemm_masked.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_symbolic.h"
#include "ruk_hsmx_trtrs.h"

int ruk_hsmx_rmad_inverse(const hsmx* Abar, const hsmx* Ai, hsmx* C, double x) {
  if (!RUK_CHECK(Abar != NULL && Ai != NULL && C != NULL)) return -1;
  if (!RUK_CHECK(IS_HSM_SYMMETRIC(Ai->matinfo))) return -1;
  hsmx* T = ruk_hsmx_gemm_symbolic(Abar, Ai, 0, 1);
  if (T == NULL) return -1;
  int r = ruk_hsmx_gemm_numeric(Abar, Ai, T, 0, 1, 1.0, 0.0);
  if (r == 0)
    r = ruk_hsmx_gemm_numeric_masked_2(Ai, T, C, 1, 0, -1.0, x);
  else
    r = -1;
  ruk_hsmx_free(T);
  return r;
}

// The solve runs with A' in the opposite triangle of A.
int ruk_hsmx_rmad_trtrs(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* C, hsmx* Y) {
  if (!RUK_CHECK(A != NULL && B != NULL && X != NULL && C != NULL && Y != NULL)) return -1;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(A->matinfo))) return -1;
  hsmx* At = ruk_hsmx_transpose(A);
  if (At == NULL) return -1;
  const int opposite = (A->matinfo & UPPER) != 0 ? static_cast<int>(LOWER) : static_cast<int>(UPPER);
  int r = ruk_hsmx_mark_triangular(At, opposite);
  if (r == 0) r = ruk_hsmx_trtrs_into(At, B, Y);
  ruk_hsmx_free(At);
  if (r != 0) return -1;
  return ruk_hsmx_gemm_numeric_masked_2(Y, X, C, 0, 1, -1.0, 0.0);
}
