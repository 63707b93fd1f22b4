// Reverse-mode adjoints through an inverse and through a triangular solve,
// each restricted to the pattern of the adjoint it accumulates into.
#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"
#include "ruk_hsmx_gemm_masked.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_symbolic.h"
#include "ruk_hsmx_trtrs.h"

// Wraps the kept variant with a fresh T and frees it afterwards, so every call rebuilds the
// product pattern of Abar and Ai'.
int ruk_hsmx_rmad_inverse(const hsmx* Abar, const hsmx* Ai, hsmx* C, double x) {
  hsmx* T = NULL;
  const int r = ruk_hsmx_rmad_inverse_kept(Abar, Ai, C, x, &T);
  ruk_hsmx_free(T);
  return r;
}

int ruk_hsmx_rmad_inverse_kept(const hsmx* Abar, const hsmx* Ai, hsmx* C, double x, hsmx** T) {
  if (!RUK_CHECK(Abar != NULL && Ai != NULL && C != NULL && T != NULL)) return -1;
  if (!RUK_CHECK(IS_HSM_SYMMETRIC(Ai->matinfo))) return -1;
  // A kept T is only cleaned, not rebuilt, so Abar and Ai must keep the patterns they had when T
  // was made.
  if (*T != NULL)
    ruk_hsmx_clean(*T, 1);
  else if ((*T = ruk_hsmx_gemm_symbolic(Abar, Ai, 0, 1)) == NULL)
    return -1;
  // T = 1.0 Abar Ai' + 0.0 T; with Ai symmetric, Ai' equals Ai.
  if (ruk_hsmx_gemm_numeric(Abar, Ai, *T, 0, 1, 1.0, 0.0) != 0) return -1;
  return ruk_hsmx_gemm_numeric_masked_2(Ai, *T, C, 1, 0, -1.0, x);
}

int ruk_hsmx_rmad_trtrs(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* C, hsmx* Y) {
  hsmx* At = NULL;
  const int r = ruk_hsmx_rmad_trtrs_kept(A, B, X, C, Y, &At);
  ruk_hsmx_free(At);
  return r;
}

// The solve runs with A' in the opposite triangle of A.
int ruk_hsmx_rmad_trtrs_kept(const hsmx* A, const hsmx* B, const hsmx* X, hsmx* C, hsmx* Y, hsmx** At) {
  if (!RUK_CHECK(A != NULL && B != NULL && X != NULL && C != NULL && Y != NULL && At != NULL)) return -1;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(A->matinfo))) return -1;
  // The first call builds A' into *At; later calls only refill its values.
  if (ruk_hsmx_transpose_kept(A, At) == NULL) return -1;
  // The transpose of an upper A is lower and the reverse, so the flag is swapped.
  const int opposite = (A->matinfo & UPPER) != 0 ? static_cast<int>(LOWER) : static_cast<int>(UPPER);
  // Solves A' Y = B into Y's existing pattern.
  if (ruk_hsmx_mark_triangular(*At, opposite) != 0 || ruk_hsmx_trtrs_into(*At, B, Y) != 0) return -1;
  return ruk_hsmx_gemm_numeric_masked_2(Y, X, C, 0, 1, -1.0, 0.0);
}
