// The -2 log-likelihood: the workspace, its set-up and the value route. The
// gradient route lives in zvAD_gradient.cpp.
#include "zvAD.h"

#include <cmath>
#include <cstdlib>

#include "ruk_all.h"
#include "zvConsole.h"

hsmx* zv_hsmx_block2x2(hsmx* m11, hsmx* m12, hsmx* m22) {
  if (!RUK_CHECK(m11 != NULL && m12 != NULL && m22 != NULL)) return NULL;
  if (!RUK_CHECK(m11->m == m12->m)) return NULL;
  if (!RUK_CHECK(m12->n == m22->n)) return NULL;
  hsmx* t = ruk_hsmx_transpose(m12);
  hsmx* E = t != NULL ? ruk_hsmx_new(2, 2, 4, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED)
                      : NULL;
  if (E == NULL) {
    ruk_hsmx_free(t);
    return NULL;
  }
  const int ptr[3] = {0, 2, 4}, idx[4] = {0, 1, 0, 1};
  hsmx* const elements[4] = {m11, t, m12, m22};
  for (int j = 0; j < 3; ++j) E->ptr[j] = ptr[j];
  for (int k = 0; k < 4; ++k) {
    E->idx[k] = idx[k];
    E->h[k] = elements[k];
  }
  return E;
}

int zv_model_count_observations(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return 0;
  const hsmx* Y = model->type_hsmx != NULL ? model->type_hsmx[zvxY] : NULL;
  if (Y == NULL) return 0;
  int N = 0;
  for (int k = 0; k < Y->nnz; ++k) {
    const hsmx* U = Y->h[k];
    for (int l = 0; U != NULL && l < U->nnz; ++l)
      if (U->dd[l] != NULL) N += U->dd[l]->m;
  }
  return N;
}

zv_likelihood* zv_likelihood_free(zv_likelihood* L) {
  if (L == NULL) return NULL;
  L->inverse_solver = ruk_mumps_free(L->inverse_solver);
  L->schur_solver = ruk_mumps_free(L->schur_solver);
  // the maps' sources are freed as fields below
  L->E_map = ruk_psm_map_free(L->E_map, 0, 1, 1);
  L->Einv_map = ruk_psm_map_free(L->Einv_map, 0, 1, 1);
  hsmx** fields[] = {&L->r, &L->h, &L->imb, &L->imb_h, &L->psi_solve, &L->lambda_solve, &L->r_solve, &L->E, &L->Einv};
  for (hsmx** f : fields) *f = ruk_hsmx_free(*f);
  free(L);
  return NULL;
}

hsmx* zv_hsmx_scalar_block(double value) {
  const matinfo_t flags = HSM_TRIANGULAR | UPPER | HSM_SYMMETRIC;
  hsmx* H = ruk_hsmx_new(1, 1, 1, HBLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  hsmx* B = ruk_hsmx_new(1, 1, 1, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR, HSM_STORAGE_TYPE_COMPRESSED);
  dns* d = ruk_dns_new(1, 1, NULL, 0);
  if (H == NULL || B == NULL || d == NULL) {
    ruk_dns_free(d);
    ruk_hsmx_free(B);
    return ruk_hsmx_free(H);
  }
  d->d[0] = value;
  d->matinfo |= flags;
  B->dd[0] = d;
  B->matinfo |= flags;
  H->h[0] = B;
  H->matinfo |= flags;
  return H;
}

void zv_likelihood_empty_1(void) {}

void zv_likelihood_empty_2(void) {}
