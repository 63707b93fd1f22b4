// The analytic gradient of the -2 log-likelihood: the forward steps with the
// inverses of theta and psi formed explicitly, the selected entries of the
// inverse of the augmented matrix, the reverse pass through every model
// matrix, and the gathering of the unit derivative blocks into each matrix's
// derivative (across levels also its transposed one).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ruk_all.h"
#include "zvAD.h"
#include "zvCov.h"
#include "zvLabel.h"
#include "zvMatrix.h"

namespace {

// Element (i, j) of an HBLOCK matrix, or NULL.
hsmx* element_at(const hsmx* A, int i, int j) {
  if (A == NULL || j < 0 || j >= A->n) return NULL;
  for (int k = A->ptr[j]; k < A->ptr[j + 1]; ++k)
    if (A->idx[k] == i) return A->h[k];
  return NULL;
}

// The inverse of a covariance matrix from its unit factors, chosen by the
// covariance's structure flags, into *kept (made by the first call); NULL for
// neither flag or a failed inverse.
hsmx* covariance_inverse(const hsmx* cov, const hsmx* chol, hsmx** kept) {
  if (cov == NULL || chol == NULL) return NULL;
  hsmx* R = NULL;
  if ((cov->matinfo & HSM_DIAGONAL) != 0)
    R = ruk_hsmx_diag_inverse(chol, *kept, static_cast<int>(UPPER));
  else if ((cov->matinfo & HSM_BANDED) != 0)
    R = ruk_hsmx_banded_inverse(chol, *kept, static_cast<int>(UPPER));
  if (R != NULL) R->matinfo |= HSM_SYMMETRIC;
  if (*kept == NULL) *kept = R;
  return R;
}

// A zero matrix of A's structure in *kept: made by the first call, zeroed by
// later ones. NULL when it cannot be made.
hsmx* zero_copy(hsmx* A, hsmx** kept) {
  if (*kept != NULL) {
    ruk_hsmx_clean(*kept, 1);
    return *kept;
  }
  return *kept = A != NULL ? ruk_hsmx_copy_structure(A) : NULL;
}

// The zero pattern of op(A) op(B) in *kept, made once.
hsmx* product_pattern(const hsmx* A, const hsmx* B, int transA, int transB, hsmx** kept) {
  if (*kept != NULL) {
    ruk_hsmx_clean(*kept, 1);
    return *kept;
  }
  return *kept = ruk_hsmx_gemm_symbolic(A, B, transA, transB);
}

// Lambda's derivative matrix without the elements of matrices that have no
// free cell, in t.lambda_free (made once; its elements stay the derivative's
// own): nothing gathers those elements, so the reverse pass need not fill
// them. The derivative itself when every matrix has a free cell; NULL when
// the view cannot be made.
hsmx* free_part(const zv_model* model, hsmx* D, zv_likelihood_work& t) {
  if (t.lambda_free_ready) return t.lambda_free != NULL ? t.lambda_free : D;
  std::vector<const hsmx*> fixed;
  const zv_edges* E = model->edges;
  for (int e = 0; E != NULL && e < E->rowptr[E->m]; ++e) {
    const zv_edge* ed = E->items[e];
    const zv_matrix* X = ed != NULL && ed->matrices != NULL ? ed->matrices[zvxLAMBDA] : NULL;
    if (X != NULL && X->H_ != NULL && !X->has_free) fixed.push_back(X->H_);
  }
  auto is_fixed = [&](const hsmx* h) { return h != NULL && std::find(fixed.begin(), fixed.end(), h) != fixed.end(); };
  int kept_nnz = 0;
  for (int k = 0; k < D->nnz; ++k) kept_nnz += !is_fixed(D->h[k]);
  if (kept_nnz == D->nnz) {
    t.lambda_free_ready = true;
    return D;
  }
  hsmx* V = static_cast<hsmx*>(ruk_calloc(1, sizeof(hsmx)));
  if (V == NULL) return NULL;
  V->matinfo = D->matinfo | HSM_OWNERSHIP_OTHER;
  V->m = D->m;
  V->n = D->n;
  V->ptr = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(D->n) + 1, sizeof(int)));
  V->idx = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(kept_nnz > 0 ? kept_nnz : 1), sizeof(int)));
  V->h = static_cast<hsmx**>(ruk_calloc(static_cast<std::size_t>(kept_nnz > 0 ? kept_nnz : 1), sizeof(hsmx*)));
  if (V->ptr == NULL || V->idx == NULL || V->h == NULL) return ruk_hsmx_free(V);
  for (int j = 0; j < D->n; ++j) {
    for (int k = D->ptr[j]; k < D->ptr[j + 1]; ++k) {
      if (is_fixed(D->h[k])) continue;
      V->idx[V->nnz] = D->idx[k];
      V->h[V->nnz++] = D->h[k];
    }
    V->ptr[j + 1] = V->nnz;
  }
  t.lambda_free_ready = true;
  return t.lambda_free = V;
}

// A := (A + A')/2 on A's symmetric pattern. The adjoint of theta's inverse
// takes b' as a second b (the factor 2 on b-bar), which leaves it an
// antisymmetric part that no symmetric theta sees; without it each theta
// cell gets its own derivative. 0, or 1.
int symmetrize(hsmx* A, hsmx** At) { return ruk_hsmx_symmetric_part_kept(A, At) != 0; }

// Steps 1 to 9 of the evaluation; the temporaries stay for the reverse pass.
int forward(zv_model* model, zv_likelihood_work& t) {
  zv_likelihood* L = model->likelihood;
  hsmx** A = model->type_hsmx;
  hsmx* lambda = A[zvxLAMBDA];
  hsmx* beta = A[zvxBETA];
  hsmx* M = element_at(L->E, 0, 0);
  hsmx* b = element_at(L->E, 0, 1);
  hsmx* c = element_at(L->E, 1, 1);

  ruk_hsmx_clean(L->E, 1);
  ruk_hsmx_clean(L->E_map->C, 1);
  ruk_hsmx_clean(L->Einv, 1);
  ruk_hsmx_clean(L->Einv_map->C, 1);

  int error = 0;
  L->logdet_theta = A[zvxCHOL_THETA] != NULL ? ruk_hsmx_log_det(A[zvxCHOL_THETA], &error) : 0.0;
  if (error != 0) return 1001;
  L->logdet_psi = A[zvxCHOL_PSI] != NULL ? ruk_hsmx_log_det(A[zvxCHOL_PSI], &error) : 0.0;
  if (error != 0) return 1002;

  if (L->h != NULL && zero_copy(L->h, &t.hbar) == NULL) return 1003;
  const int code = zv_likelihood_mean_structure(model);
  if (code != 0) return code;

  if (A[zvxCHOL_THETA] != NULL) {
    if (covariance_inverse(A[zvxTHETA], A[zvxCHOL_THETA], &t.Ti) == NULL) return 1008;
    if (zero_copy(t.Ti, &t.Tbar) == NULL) return 1009;
    if (lambda != NULL) {
      if (product_pattern(t.Ti, lambda, 0, 0, &t.G) == NULL) return 1010;
      if (ruk_hsmx_gemm_numeric(t.Ti, lambda, t.G, 0, 0, 1.0, 0.0) != 0) return 1011;
      if (ruk_hsmx_gemm_numeric(lambda, t.G, M, 1, 0, 1.0, 0.0) != 0) return 1012;
      if (zero_copy(t.G, &t.Gbar) == NULL) return 1013;
    } else if (ruk_hsmx_beqbpa_numeric(t.Ti, M, 0) != 0) {
      return 1014;
    }
  }

  if (A[zvxCHOL_PSI] != NULL) {
    if (covariance_inverse(A[zvxPSI], A[zvxCHOL_PSI], &t.Pi) == NULL) return 1015;
    if (beta != NULL) {
      if (ruk_hsmx_ceqimb_update(beta, L->imb) != 0) return 1016;
      if (product_pattern(t.Pi, L->imb, 0, 0, &t.Q) == NULL) return 1017;
      if (ruk_hsmx_gemm_numeric(t.Pi, L->imb, t.Q, 0, 0, 1.0, 0.0) != 0) return 1016;
      if (ruk_hsmx_gemm_numeric(L->imb, t.Q, M, 1, 0, 1.0, 1.0) != 0) return 1018;
      if (zero_copy(t.Pi, &t.Psibar) == NULL) return 1019;
      if (zero_copy(L->imb, &t.Wbar) == NULL) return 1020;
      // On Q's own pattern: across-level psi gives Q positions that I - B lacks.
      if (zero_copy(t.Q, &t.Qbar) == NULL) return 1021;
    } else {
      if (zero_copy(t.Pi, &t.Psibar) == NULL) return 1022;
      if (ruk_hsmx_beqbpa_numeric(t.Pi, M, 0) != 0) return 1025;
    }
  }

  if (L->h != NULL) {
    if (beta != NULL) {
      if (ruk_hsmx_trtrs_into(L->imb, L->h, L->imb_h) != 0) return 1026;
      if (ruk_hsmx_gemm_numeric(lambda, L->imb_h, L->r, 0, 0, -1.0, 1.0) != 0) return 1027;
      if (zero_copy(L->imb_h, &t.Abar) == NULL) return 1028;
    } else if (ruk_hsmx_gemm_numeric(lambda, L->h, L->r, 0, 0, -1.0, 1.0) != 0) {
      return 1029;
    }
  }

  if (L->r != NULL) {
    if (zero_copy(L->r, &t.R) == NULL) return 1030;
    if (ruk_hsmx_gemm_numeric(t.Ti, L->r, t.R, 0, 0, 1.0, 0.0) != 0) return 1031;
    if (ruk_hsmx_gemm_numeric(L->r, t.R, c, 1, 0, 1.0, 0.0) != 0) return 1032;
    if (zero_copy(L->r, &t.Rbar) == NULL) return 1033;
    if (zero_copy(L->r, &t.rbar) == NULL) return 1034;
    if (lambda != NULL && ruk_hsmx_gemm_numeric(lambda, t.R, b, 1, 0, 1.0, 0.0) != 0) return 1041;
  }

  hsmx* F = L->E_map->C;
  hsmx* H = L->Einv_map->C;
  zv_likelihood_flatten(L);
  ruk_hsmx_clean(H, 1);
  if (ruk_spchol_factor(L->inverse_factor, F) != 0) return 1042;
  if (ruk_spchol_inverse(L->inverse_factor, H) != 0) return 1042;

  L->logdet_E = ruk_spchol_log_det(L->inverse_factor);
  const double e = H->d[H->nnz - 1];
  L->m2ll = L->n_log_2pi + L->logdet_theta + L->logdet_psi + L->logdet_E + (std::log(e) + 1.0 / e);
  if (std::isnan(L->m2ll)) return 2084;
  return 0;
}

// The adjoint of E in Einv: d(ln|E| + ln e + 1/e)/dE = E^-1 - (1/e - 1/e^2) u u'
// with u the last column of E^-1, taken on E^-1's pattern entry by entry:
// u is dense (E's last column couples every latent value with the residual),
// so a sparse product would cost its square.
int adjoint_of_E(zv_likelihood* L, zv_likelihood_work& t) {
  hsmx* H = L->Einv_map->C;
  const int n = H->n;
  if (n == 0) return 1043;
  const double e = H->d[H->nnz - 1];
  const double z = 1.0 / e - 1.0 / (e * e);
  if (t.u == NULL && (t.u = static_cast<double*>(ruk_malloc(sizeof(double) * static_cast<std::size_t>(n)))) == NULL)
    return 1043;
  double* u = t.u;
  for (int i = 0; i < n; ++i) u[i] = 0.0;
  for (int k = H->ptr[n - 1]; k < H->ptr[n]; ++k) u[H->idx[k]] = H->d[k];
  for (int j = 0; j < n; ++j) {
    const double zu = z * u[j];
    for (int k = H->ptr[j]; k < H->ptr[j + 1]; ++k) H->d[k] -= u[H->idx[k]] * zu;
  }
  ruk_psm_map_copy_from_psm(L->Einv_map);
  return 0;
}

// Reverse steps 2 to 11.
int reverse(zv_model* model, zv_likelihood_work& t) {
  zv_likelihood* L = model->likelihood;
  hsmx** A = model->type_hsmx;
  hsmx** D = model->H_;
  hsmx* lambda = A[zvxLAMBDA];
  hsmx* lambda_bar = D[zvxLAMBDA] != NULL ? free_part(model, D[zvxLAMBDA], t) : NULL;
  if (D[zvxLAMBDA] != NULL && lambda_bar == NULL) return 1047;
  hsmx* Mbar = element_at(L->Einv, 0, 0);
  hsmx* bbar = element_at(L->Einv, 0, 1);
  hsmx* cbar = element_at(L->Einv, 1, 1);

  int code = adjoint_of_E(L, t);
  if (code != 0) return code;

  if (lambda != NULL && bbar != NULL &&
      ruk_hsmx_gemm_pair_masked_kept(lambda, t.R, bbar, lambda_bar, t.Rbar, 2.0, 1, 0, 0.0, 0.0, NULL,
                                     t.pair_maps[0]) != 0)
    return 1047;
  if (ruk_hsmx_gemm_pair_masked_kept(L->r, t.R, cbar, t.rbar, t.Rbar, 1.0, 1, 0, 0.0, 1.0, NULL, t.pair_maps[1]) !=
      0)
    return 1048;
  if (ruk_hsmx_gemm_pair_masked_kept(t.Ti, L->r, t.Rbar, t.Tbar, t.rbar, 1.0, 0, 0, 0.0, 1.0, &t.Ti_t,
                                     t.pair_maps[2]) != 0)
    return 1049;

  if (L->h != NULL) {
    if (A[zvxBETA] != NULL) {
      if (ruk_hsmx_gemm_pair_masked_kept(lambda, L->imb_h, t.rbar, lambda_bar, t.Abar, -1.0, 0, 0, 1.0, 0.0,
                                         &t.lambda_t, t.pair_maps[3]) != 0)
        return 1051;
      if (ruk_hsmx_rmad_trtrs_kept(L->imb, t.Abar, L->imb_h, t.Wbar, t.hbar, &t.imb_t) != 0) return 1052;
    } else if (ruk_hsmx_gemm_pair_masked_kept(lambda, L->h, t.rbar, lambda_bar, t.hbar, -1.0, 0, 0, 1.0, 0.0,
                                              &t.lambda_t, t.pair_maps[3]) != 0) {
      return 1050;
    }
  }

  if (A[zvxCHOL_PSI] != NULL) {
    if (A[zvxBETA] != NULL) {
      if (ruk_hsmx_gemm_pair_masked_kept(L->imb, t.Q, Mbar, t.Wbar, t.Qbar, 1.0, 1, 0, 1.0, 0.0, NULL,
                                         t.pair_maps[4]) != 0)
        return 1053;
      if (ruk_hsmx_gemm_pair_masked_kept(t.Pi, L->imb, t.Qbar, t.Psibar, t.Wbar, 1.0, 0, 0, 0.0, 1.0, &t.Pi_t,
                                         t.pair_maps[5]) != 0)
        return 1054;
      if (ruk_hsmx_scale(D[zvxBETA], 0.0) != 0 || ruk_hsmx_beqbpa_numeric_masked(t.Wbar, D[zvxBETA], 1) != 0)
        return 1055;
      if (ruk_hsmx_rmad_inverse_kept(t.Psibar, t.Pi, D[zvxPSI], 0.0, &t.psi_prod) != 0) return 1056;
    } else if (ruk_hsmx_rmad_inverse_kept(Mbar, t.Pi, D[zvxPSI], 0.0, &t.psi_prod) != 0) {
      return 1057;
    }
    if (ruk_hsmx_beqbpa_numeric_masked(t.Pi, D[zvxPSI], 0) != 0) return 1058;
  }

  if (A[zvxCHOL_THETA] != NULL) {
    if (lambda != NULL) {
      if (ruk_hsmx_gemm_pair_masked_kept(lambda, t.G, Mbar, lambda_bar, t.Gbar, 1.0, 1, 0, 1.0, 0.0, NULL,
                                         t.pair_maps[6]) != 0)
        return 1059;
      if (ruk_hsmx_gemm_pair_masked_kept(t.Ti, lambda, t.Gbar, t.Tbar, lambda_bar, 1.0, 0, 0, 1.0, 1.0,
                                         &t.Ti_t, t.pair_maps[7]) != 0)
        return 1060;
      if (symmetrize(t.Tbar, &t.Tbar_t) != 0 || ruk_hsmx_rmad_inverse_kept(t.Tbar, t.Ti, D[zvxTHETA], 0.0, &t.theta_prod) != 0) return 1061;
    } else if (ruk_hsmx_rmad_inverse_kept(Mbar, t.Ti, D[zvxTHETA], 0.0, &t.theta_prod) != 0) {
      return 1062;
    }
    if (ruk_hsmx_beqbpa_numeric_masked(t.Ti, D[zvxTHETA], 0) != 0) return 1063;
  }

  if (A[zvxNU] != NULL &&
      (ruk_hsmx_scale(D[zvxNU], 0.0) != 0 || ruk_hsmx_beqbpa_numeric_masked(t.rbar, D[zvxNU], 1) != 0))
    return 1064;
  if (A[zvxKAPPA] != NULL && A[zvxX] != NULL &&
      ruk_hsmx_gemm_numeric_masked_2_kept(t.rbar, A[zvxX], D[zvxKAPPA], 0, 1, -1.0, 0.0, t.kappa_maps) != 0)
    return 1065;
  if (L->h != NULL) {
    if (A[zvxALPHA] != NULL &&
        (ruk_hsmx_scale(D[zvxALPHA], 0.0) != 0 || ruk_hsmx_beqbpa_numeric_masked(t.hbar, D[zvxALPHA], 0) != 0))
      return 1066;
    if (A[zvxX] != NULL && A[zvxGAMMA] != NULL &&
        ruk_hsmx_gemm_numeric_masked_2_kept(t.hbar, A[zvxX], D[zvxGAMMA], 0, 1, 1.0, 0.0, t.gamma_maps) != 0)
      return 1067;
  }

  if (zv_model_gather_derivatives(model) != 0 || zv_cov_chol_derivative(model) != 0) return 1068;
  return 0;
}

// Units of one missing pattern share their keep lists: once lists have been
// accepted for a block shape, later blocks of that shape are added without
// checking them again.
struct accepted_lists {
  const int *rows = nullptr, *cols = nullptr;
  int nrows = 0, ncols = 0;
  std::uint64_t shape = 0;
};

__attribute__((noinline)) int add_block(const dns* A, dns* T, const int* mask, accepted_lists& a, const int* rows,
                                        int nrows, const int* cols, int ncols) {
  if (a.rows == rows && a.cols == cols && a.nrows == nrows && a.ncols == ncols && a.shape == ruk_dns_mn(A)) {
    ruk_dns_beqbpa_kept_lists(A, T, mask, rows, nrows, cols, ncols);
    return 0;
  }
  const int r = ruk_dns_beqbpa_filter_lists(A, T, mask, rows, nrows, cols, ncols, 1);
  if (r == 0) a = accepted_lists{rows, cols, nrows, ncols, ruk_dns_mn(A)};
  return r;
}

// T's kept cells += A's where the mask allows: one cell (most blocks of a
// large model) as before, larger blocks through their accepted lists.
inline int add_unit_block(const dns* A, dns* T, const int* mask, accepted_lists& a, const int* rows, int nrows,
                          const int* cols, int ncols) {
  if (nrows == 1 && ncols == 1) return ruk_dns_beqbpa_filter_masked(A, T, mask, rows, nrows, cols, ncols, 1);
  return add_block(A, T, mask, a, rows, nrows, cols, ncols);
}

// D := 0, then every block of the derivative block matrix added in at its
// unit's keep lists (only where the mask, when given, is nonzero); across
// levels also the matching transposed block into Dt.
int gather(const zv_model* model, zv_edge* ed, int p, int c, int type, zv_matrix* X, const int* mask,
           bool transposed) {
  ruk_dns_clean(X->D_, 1);
  if (transposed && X->Dt != NULL) ruk_dns_clean(X->Dt, 1);
  const hsmx* H = X->H_;
  if (H == NULL || H->nnz == 0) return 0;
  int* uidx = NULL;
  int_vec** rows = NULL;
  int_vec** cols = NULL;
  zv_matrix_pattern_index_sets(model, ed, p, c, type, &uidx, &rows, &cols);
  if (!RUK_CHECK(uidx != NULL && rows != NULL)) return 1;
  const int zero = 0;
  const hsmx* Ht = transposed ? X->Ht : NULL;
  // Next unread place in each column of Ht: the blocks of a column of Ht are
  // met in ascending row order while H is walked column by column.
  std::vector<int> next;
  if (Ht != NULL) next.assign(Ht->ptr, Ht->ptr + Ht->n);
  accepted_lists into_D, into_Dt;
  for (int j = 0; j < H->n; ++j) {
    for (int i = H->ptr[j]; i < H->ptr[j + 1]; ++i) {
      const int s = uidx[i];
      const int_vec* rk = rows[s];
      const dns* Di = H->dd[i];
      if (!RUK_CHECK(rk != NULL && Di != NULL)) return 1;
      if (cols == NULL) {
        if (add_unit_block(Di, X->D_, mask, into_D, rk->v, rk->len, &zero, 1) != 0) return 1;
        continue;
      }
      const int_vec* ck = cols[s];
      if (!RUK_CHECK(ck != NULL)) return 1;
      if (add_unit_block(Di, X->D_, mask, into_D, rk->v, rk->len, ck->v, ck->len) != 0) return 1;
      if (Ht == NULL || X->Dt == NULL) continue;
      const int r = H->idx[i];
      const int lHt = next[r]++;
      if (!RUK_CHECK(lHt < Ht->ptr[r + 1])) return 1;
      if (!RUK_CHECK(Ht->idx[lHt] == j)) return 1;
      const dns* Dti = Ht->dd[lHt];
      if (!RUK_CHECK(Di->m == Dti->n && Di->n == Dti->m)) return 1;
      if (add_unit_block(Dti, X->Dt, mask, into_Dt, ck->v, ck->len, rk->v, rk->len) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

int zv_model_deviance_gradient(zv_model* model, int gradient) {
  if (!RUK_CHECK(model != NULL && model->likelihood != NULL && model->type_hsmx != NULL)) return 1001;
  if (gradient && !RUK_CHECK(model->H_ != NULL)) return 1001;
  zv_likelihood_work* t = zv_likelihood_work_of(model->likelihood);
  if (t == NULL) return 1003;
  int code = forward(model, *t);
  if (code != 0 || !gradient) return code;
  return reverse(model, *t);
}

int zv_model_gather_derivatives(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL)) return 1;
  int failed = 0;
  const zv_edges* E = model->edges;
  for (int p = 0; p < E->m; ++p) {
    for (int e = E->rowptr[p]; e < E->rowptr[p + 1]; ++e) {
      zv_edge* ed = E->items[e];
      if (ed == NULL || ed->matrices == NULL) continue;
      const int c = E->colind[e];
      for (int type = zvxTHETA; type <= zvxGAMMA; ++type) {
        const zv_matrix* X = ed->matrices[type];
        if (X == NULL || zv_type_is_cholesky(type)) continue;
        if (type == zvxTHETA || type == zvxPSI)
          failed |= zv_covariance_gather_derivative(model, ed, p, c, type);
        else if (X->has_free)
          failed |= zv_matrix_gather_derivative(model, ed, p, c, type);
      }
    }
  }
  return failed != 0;
}

int zv_matrix_gather_derivative(zv_model* model, zv_edge* ed, int p, int c, int type) {
  if (!RUK_CHECK(model != NULL && ed != NULL && ed->matrices != NULL)) return 1;
  zv_matrix* X = ed->matrices[type];
  if (!RUK_CHECK(X != NULL && X->D_ != NULL && X->pattern != NULL)) return 1;
  return gather(model, ed, p, c, type, X, X->pattern->vals, false);
}

int zv_covariance_gather_derivative(zv_model* model, zv_edge* ed, int p, int c, int type) {
  if (!RUK_CHECK(model != NULL && ed != NULL && ed->matrices != NULL)) return 1;
  zv_matrix* X = ed->matrices[type];
  if (!RUK_CHECK(X != NULL && X->D_ != NULL)) return 1;
  return gather(model, ed, p, c, type, X, NULL, p != c);
}

int zv_parm_gradient_sum(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL)) return 1;
  zv_parm_vector* v = model->parm_vector;
  for (int j = 0; j < v->n; ++j) {
    double g = 0.0;
    for (int k = v->offsets[j]; k < v->offsets[j + 1]; ++k) g += *v->dcells[k];
    v->gradient[j] = g;
  }
  return 0;
}

// The cells of each parameter come from the free label table, which knows
// their matrices, so that a covariance cell off the diagonal can add its
// mirror.
int zv_parm_gradient_sum_symmetric(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->parm_vector != NULL && model->free_labels != NULL)) return 1;
  zv_parm_vector* v = model->parm_vector;
  const zv_label_table* T = model->free_labels;
  for (int j = 0; j < v->n; ++j) {
    const int label = v->label_index[j];
    if (!RUK_CHECK(label >= 0 && label < T->count)) return 1;
    double g = 0.0;
    for (int c = T->start[label]; c < T->start[label + 1]; ++c) {
      const zv_matrix* X = T->matrices[c];
      const int cell = T->cell_index[c];
      if (X == NULL || X->D_ == NULL) continue;
      g += X->D_->d[cell];
      const int row = cell % X->m, col = cell / X->m;
      if (zv_type_is_covariance(X->type) && X->m == X->n && row != col) g += X->D_->d[col + row * X->m];
    }
    v->gradient[j] = g;
  }
  return 0;
}

int zv_hsmx_solve_crossprod(const hsmx* G, const hsmx* B, hsmx* X, hsmx* C, int flag) {
  if (!RUK_CHECK(G != NULL && B != NULL && X != NULL && C != NULL)) return 1;
  const int r = ruk_hsmx_trtrs_into(G, B, X);
  if (r != 0) return r;
  return ruk_hsmx_gemm_numeric(X, X, C, 1, 0, 1.0, flag ? 0.0 : 1.0);
}
