// Inverse of U'U from a banded upper block factor U: X = U'^-1 by a
// triangular solve against the identity, then X'X on the result's pattern.
#include <cstdio>

#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"
#include "ruk_hsmx_gemm_masked.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_symbolic.h"
#include "ruk_hsmx_trtrs.h"

// U'^-1 = L^-1 E with L = U' lower and E the identity of U's structure. Or null.
static hsmx* solve_identity(const hsmx* L, const hsmx* E) {
  if (IS_ELEMENT_TYPE_HBLOCK(L->matinfo)) return ruk_hsmx_trtrs(L, E);
  hsmx* X = ruk_bsmx_trtrs_symbolic(L, E);
  if (X != NULL && ruk_bsmx_trtrs_numeric(L, X) != 0) X = ruk_hsmx_free(X);
  return X;
}

hsmx* ruk_hsmx_banded_inverse(const hsmx* U, hsmx* R, int ul) {
  if (!RUK_CHECK(U != NULL)) return NULL;
  if (!RUK_CHECK_TEXT(ul == static_cast<int>(UPPER), "ul == UPPER")) return NULL;
  if (IS_ELEMENT_TYPE_POINT(U->matinfo)) {
    zev_puts("Not yet implemented");
    return NULL;
  }
  const bool made = R == NULL;
  hsmx* E = ruk_hsmx_I(U);
  hsmx* L = ruk_hsmx_transpose(U);
  hsmx* X = NULL;
  hsmx* Xt = NULL;
  bool ok = E != NULL && L != NULL && ruk_hsmx_set_uplo(L, LOWER) == 0;
  if (ok) ok = (X = solve_identity(L, E)) != NULL;
  if (ok) ok = (Xt = ruk_hsmx_transpose(X)) != NULL;
  if (ok && made) {
    R = ruk_hsmx_gemm_symbolic(Xt, X, 0, 0);
    ok = R != NULL && ruk_hsmx_gemm_numeric(Xt, X, R, 0, 0, 1.0, 0.0) == 0;
  } else if (ok) {
    // A given pattern may lack entries of the inverse: those are dropped.
    ruk_hsmx_clean(R, 1);
    ok = ruk_hsmx_gemm_numeric_masked(Xt, X, R, 0, 0, 1.0, 0.0) == 0;
  }
  ruk_hsmx_free(E);
  ruk_hsmx_free(L);
  ruk_hsmx_free(X);
  ruk_hsmx_free(Xt);
  if (ok) return R;
  if (made) ruk_hsmx_free(R);
  return NULL;
}
