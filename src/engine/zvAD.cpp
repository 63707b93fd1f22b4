// The -2 log-likelihood: the workspace, its set-up and the value route. The
// gradient route lives in zvAD_gradient.cpp.
#include "zvAD.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ruk_all.h"
#include "zvConsole.h"

namespace {

// NULL when the model-wide matrices are not built yet; callers read NULL as the type being absent.
hsmx* type_matrix(const zv_model* model, int type) {
  return model->type_hsmx != NULL ? model->type_hsmx[type] : NULL;
}

// The transpose of an upper factor, marked lower: T = chol_theta', P = chol_psi'.
hsmx* lower_factor(const hsmx* chol) {
  if (chol == NULL) return NULL;
  hsmx* L = ruk_hsmx_transpose(chol);
  // If the transpose cannot be marked lower triangular it is freed and NULL is returned.
  if (L != NULL && ruk_hsmx_mark_triangular(L, 0) != 0) L = ruk_hsmx_free(L);
  return L;
}

// Psi^-1 from the unit factors, by the psi matrix's layout; NULL when the
// layout is neither block-diagonal nor banded or the inverse fails.
hsmx* psi_inverse(const zv_model* model, const hsmx* P) {
  const hsmx* psi = type_matrix(model, zvxPSI);
  if (psi == NULL) return NULL;
  if (psi->matinfo & HSM_DIAGONAL) return ruk_hsmx_diag_inverse(P, NULL, LOWER);
  // The banded inverse is computed from the upper factor chol_psi, not from P.
  if (psi->matinfo & HSM_BANDED) return ruk_hsmx_banded_inverse(type_matrix(model, zvxCHOL_PSI), NULL, UPPER);
  return NULL;
}

// A new C = op(A) op(B) on its symbolic pattern.
hsmx* product_new(const hsmx* A, const hsmx* B, int transA) {
  hsmx* C = ruk_hsmx_gemm_symbolic(A, B, transA, 0);
  // The numeric pass uses alpha 1 and beta 0, so C holds the product alone; C is freed on failure.
  if (C != NULL && ruk_hsmx_gemm_numeric(A, B, C, transA, 0, 1.0, 0.0) != 0) C = ruk_hsmx_free(C);
  return C;
}

// Only prints; each caller returns NULL afterwards, leaving model->likelihood as it was.
void refuse(const char* line) {
  zv_printf("%s", line);
  zv_printf("Please respecify the model and try again.\n");
}

void kappa_lines(void) {
  zv_printf("A Kappa matrix was specified.\n");
  zv_printf("I will estimate the model, assuming that Kappa properly accounts for the mean-structure.\n");
}

void gamma_lines(void) {
  zv_printf("A Gamma matrix was specified.\n");
  zv_printf("I will estimate the model, assuming that Gamma properly accounts for the mean-structure.\n");
}

// Printed when the model has neither nu nor alpha; the set-up goes on.
void mean_structure_warnings(bool K, bool G) {
  zv_printf("\n");
  zv_printf("Observed variable intercepts (Nu) were not specified.\n");
  if (K) {
    kappa_lines();
    zv_printf("\n");
    zv_printf("Latent variable means/intercepts (Alpha) were not specified.\n");
    if (G)
      gamma_lines();
    else
      kappa_lines();
  } else if (G) {
    zv_printf("A Gamma matrix was specified.\n");
    zv_printf(
        "I will estimate the model, assuming that Gamma properly accounts for the mean-structurevia latent "
        "variables.\n");
    zv_printf("\n");
    zv_printf("Latent variable means/intercepts (Alpha) were not specified.\n");
    gamma_lines();
  } else {
    zv_printf("Neither Kappa nor Gamma matrices were specified.");
    zv_printf("Unless observed means are all zero, there is a chance that the mean-structure was not properly "
              "specified. ");
    zv_printf("Misspecified mean-structure will likely lead to convergence problems.\n");
    zv_printf("\n");
    zv_printf("Latent variable means/intercepts (Alpha) were not specified.\n");
    zv_printf("Neither Kappa nor Gamma matrices were specified.");
    zv_printf("Unless observed means are all zero, there is a chance that the model was not properly specified. ");
    zv_printf("Misspecified mean-structure will likely lead to convergence problems.\n");
    zv_printf("\n");
  }
}

// Temporaries of one set-up or evaluation, released on every exit.
struct Scratch {
  hsmx* T = NULL;
  hsmx* P = NULL;
  hsmx* M1 = NULL;
  hsmx* M2 = NULL;
  hsmx* b = NULL;
  hsmx* c = NULL;
  // Frees all six temporaries; a field set to NULL after its matrix is handed on (as b and c
  // become E's) is not freed with the rest.
  ~Scratch() {
    hsmx* all[] = {T, P, M1, M2, b, c};
    for (hsmx* A : all) ruk_hsmx_free(A);
  }
};

// Frees only the new record; the model keeps its earlier likelihood, if any.
zv_model* setup_failed(zv_likelihood* L) {
  zv_likelihood_free(L);
  return NULL;
}

}  // namespace

double zv_likelihood_solver_log_det(const DMUMPS_STRUC_C* M) {
  // The solver reports the determinant as a mantissa and a power of two, so the log is
  // log(mantissa) + exponent * ZV_LOG_2; this stays finite where the determinant itself would
  // overflow.
  return std::log(M->rinfog[11]) + M->infog[33] * ZV_LOG_2;
}

void zv_likelihood_flatten(zv_likelihood* L) {
  // The solver reads only the plain matrix, so E's blocks are copied into it and its lower half is
  // kept.
  ruk_psm_map_copy_to_psm(L->E_map);
  ruk_psmx_get_half(L->E_map->C, LOWER);
}

// Steps of the mean structure after r holds the y values.
static int mean_structure(const zv_model* model, zv_likelihood* L) {
  const hsmx *x = type_matrix(model, zvxX), *G = type_matrix(model, zvxGAMMA), *a = type_matrix(model, zvxALPHA),
             *K = type_matrix(model, zvxKAPPA), *nu = type_matrix(model, zvxNU);
  if (L->h != NULL) {
    ruk_hsmx_clean(L->h, 1);
    if (x != NULL && G != NULL && ruk_hsmx_gemm_numeric(G, x, L->h, 0, 0, 1.0, 0.0) != 0) return 1004;
    if (a != NULL && ruk_hsmx_beqbpa_numeric(a, L->h, 0) != 0) return 1005;
  }
  if (K != NULL && x != NULL && ruk_hsmx_gemm_numeric(K, x, L->r, 0, 0, -1.0, 1.0) != 0) return 1006;
  if (nu != NULL && ruk_hsmx_beqbpa_numeric(nu, L->r, 1) != 0) return 1007;
  return 0;
}

int zv_likelihood_mean_structure(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->likelihood != NULL)) return 2084;
  zv_likelihood* L = model->likelihood;
  // The Y values are copied into r first, so repeated calls never stack the mean terms.
  if (ruk_hsmx_copy_values(L->r, type_matrix(model, zvxY)) != 0) return 2084;
  return mean_structure(model, L);
}

zv_model* zv_model_likelihood_setup(zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  if (!RUK_CHECK(model->type_hsmx != NULL)) return NULL;
  const hsmx *Y = type_matrix(model, zvxY), *eta = type_matrix(model, zvxETA),
             *Lambda = type_matrix(model, zvxLAMBDA), *B = type_matrix(model, zvxBETA),
             *K = type_matrix(model, zvxKAPPA), *G = type_matrix(model, zvxGAMMA),
             *nu = type_matrix(model, zvxNU), *alpha = type_matrix(model, zvxALPHA),
             *psi = type_matrix(model, zvxPSI), *cholT = type_matrix(model, zvxCHOL_THETA),
             *cholP = type_matrix(model, zvxCHOL_PSI);
  // The specification checks run in this order and refuse before anything is allocated.
  if (Lambda == NULL && psi != NULL) {
    refuse("Latent variables were specified, but a factor-loading matrix is missing.\n");
    return NULL;
  }
  // Only warnings; the set-up continues without nu and alpha.
  if (nu == NULL && alpha == NULL) mean_structure_warnings(K != NULL, G != NULL);
  if ((alpha != NULL || G != NULL) && Lambda == NULL) {
    refuse(alpha != NULL ? "Latent variable means are specified, but a factor-loading matrix is missing.\n"
                         : "Latent on observd regression was specified, but a factor-loading matrix is missing.\n");
    return NULL;
  }
  // The evaluation needs every term: latent variables with their covariance,
  // observed variables with theirs.
  if (eta == NULL || cholP == NULL) {
    refuse("The model has no latent variables with a covariance matrix (Psi).\n");
    return NULL;
  }
  if (Y == NULL || cholT == NULL) {
    refuse("The model has no observed variables with a covariance matrix (Theta).\n");
    return NULL;
  }
  // Without data the deviance and the fit statistics have no meaning.
  if (zv_model_count_observations(model) == 0) {
    refuse("The model has no observed values: every observed variable is missing for every unit.\n");
    return NULL;
  }

  // Zeroed, so zv_likelihood_free can release a half-built record field by field.
  zv_likelihood* L = static_cast<zv_likelihood*>(ruk_calloc(1, sizeof(zv_likelihood)));
  if (L == NULL) return NULL;
  Scratch s;
  L->r = ruk_hsmx_copy(Y);
  if (L->r == NULL) return setup_failed(L);
  if (G != NULL || alpha != NULL) {
    // h is needed only when gamma or alpha gives the latent variables a mean; it has the shape of
    // eta.
    L->h = ruk_hsmx_copy_structure(const_cast<hsmx*>(eta));
    if (L->h == NULL) return setup_failed(L);
  }
  s.T = lower_factor(cholT);
  s.P = lower_factor(cholP);
  if (s.T == NULL || s.P == NULL) return setup_failed(L);

  if (mean_structure(model, L) != 0) return setup_failed(L);

  // lambda_solve holds T^-1 Lambda, and M1 holds its cross-product lambda_solve' lambda_solve.
  L->lambda_solve = ruk_hsmx_trtrs(s.T, Lambda);
  if (L->lambda_solve == NULL) return setup_failed(L);
  s.M1 = product_new(L->lambda_solve, L->lambda_solve, 1);
  if (s.M1 == NULL) return setup_failed(L);

  // With B, imb is built from an identity shaped like P and B, and M2 is the cross-product of P^-1
  // imb; without B, M2 is Psi^-1 taken directly from P.
  if (B != NULL) {
    hsmx* Eye = ruk_hsmx_I(s.P);
    L->imb = Eye != NULL ? ruk_hsmx_ceqimb(Eye, B) : NULL;
    ruk_hsmx_free(Eye);
    if (L->imb == NULL) return setup_failed(L);
    L->psi_solve = ruk_hsmx_trtrs(s.P, L->imb);
    if (L->psi_solve == NULL) return setup_failed(L);
    s.M2 = product_new(L->psi_solve, L->psi_solve, 1);
  } else {
    s.M2 = psi_inverse(model, s.P);
  }
  // This check covers both branches, including a psi layout that psi_inverse refuses.
  if (s.M2 == NULL) return setup_failed(L);

  // The latent means pass through Lambda (and through imb when B exists) and are subtracted from
  // r, so r is the residual.
  if (L->h != NULL) {
    if (B != NULL) {
      L->imb_h = ruk_hsmx_trtrs(L->imb, L->h);
      if (L->imb_h == NULL || ruk_hsmx_gemm_numeric(Lambda, L->imb_h, L->r, 0, 0, -1.0, 1.0) != 0)
        return setup_failed(L);
    } else if (ruk_hsmx_gemm_numeric(Lambda, L->h, L->r, 0, 0, -1.0, 1.0) != 0) {
      return setup_failed(L);
    }
  }

  // r_solve holds T^-1 r, c holds r_solve' r_solve and b holds lambda_solve' r_solve: the
  // off-diagonal block and the corner scalar of E.
  L->r_solve = ruk_hsmx_trtrs(s.T, L->r);
  if (L->r_solve == NULL) return setup_failed(L);
  s.c = product_new(L->r_solve, L->r_solve, 1);
  s.b = ruk_hsmx_copy_structure(const_cast<hsmx*>(eta));
  if (s.c == NULL || s.b == NULL ||
      ruk_hsmx_gemm_numeric(L->lambda_solve, L->r_solve, s.b, 1, 0, 1.0, 0.0) != 0)
    return setup_failed(L);

  // M = M1 + M2 on the union of their patterns; the two addends are freed right away because only
  // M is kept.
  hsmx* M = ruk_hsmx_ceqapb_symbolic(s.M1, s.M2);
  if (M == NULL) return setup_failed(L);
  if (ruk_hsmx_ceqapb_numeric(s.M1, s.M2, M, 0) != 0) {
    ruk_hsmx_free(M);
    return setup_failed(L);
  }
  s.M1 = ruk_hsmx_free(s.M1);
  s.M2 = ruk_hsmx_free(s.M2);

  // E takes ownership of M, b and c, so these are no longer freed from here; M is freed separately
  // if E cannot be made.
  L->E = zv_hsmx_block2x2(M, s.b, s.c);
  if (L->E == NULL) {
    ruk_hsmx_free(M);
    return setup_failed(L);
  }
  s.b = s.c = NULL;  // now E's
  if (ruk_hsmx_set_symmetric(L->E) != 0) return setup_failed(L);

  L->E_map = ruk_hsmx_map_to_psm(L->E);
  if (L->E_map == NULL) return setup_failed(L);
  hsmx* F = L->E_map->C;
  ruk_psmx_get_half(F, LOWER);
  // The diagonal and banded flags are cleared because the flattened matrix is neither once the
  // border b and c is added.
  F->matinfo = (F->matinfo & ~(HSM_DIAGONAL | HSM_BANDED)) | HSM_TRIANGULAR | HSM_SYMMETRIC;

  // Einv has E's structure; its plain matrix H receives the inverse entries that the factor of our
  // own computes.
  L->Einv = ruk_hsmx_copy_structure(L->E);
  if (L->Einv == NULL) return setup_failed(L);
  L->Einv_map = ruk_hsmx_map_to_psm(L->Einv);
  if (L->Einv_map == NULL) return setup_failed(L);
  hsmx* H = L->Einv_map->C;
  H->matinfo |= HSM_SYMMETRIC;

  L->schur_solver = ruk_mumps_new(F);
  // The residual's variable comes last and forms the Schur complement, whose single value the
  // deviance reads as schur[0].
  if (L->schur_solver == NULL || ruk_mumps_set_schur_last(L->schur_solver) != 0) return setup_failed(L);
  // Only the determinant and the Schur value are read: the factors need not be kept.
  L->schur_solver->icntl[30] = 1;
  int status = ruk_mumps_analyse(L->schur_solver);

  // The solver hands out no factor, and its solve phase for inverse entries
  // costs a dense column per entry: the entries come from a factor of our own,
  // in the order the solver's analysis chose, unless the variables' own order
  // level by level, forwards or backwards (crossed levels fill least with the
  // larger level first), saves at least a quarter of its work or more than
  // 1e8 multiply-adds (about a tenth of a second a gradient). A smaller saving
  // is not worth another rounding of the gradient, which can send the
  // optimizer on a different path.
  std::vector<int> order(static_cast<std::size_t>(F->n));
  const int* perm = L->schur_solver->sym_perm;
  // The solver's permutation is used only when its analysis succeeded and the permutation converts
  // into an order; otherwise the factor uses the natural order.
  const bool ordered = status == 0 && perm != NULL && ruk_spchol_order_from_positions(perm, F->n, order.data()) == 0;
  L->inverse_factor = ruk_spchol_new(F, ordered ? order.data() : NULL);
  if (L->inverse_factor == NULL) return setup_failed(L);
  // Example with F->n = 4: the backwards order is {2, 1, 0, 3}.
  if (ordered && F->n > 1) {
    // backwards keeps the last variable, the residual's, last
    for (int k = 0; k < F->n - 1; ++k) order[k] = F->n - 2 - k;
    order[F->n - 1] = F->n - 1;
    ruk_spchol* forwards = ruk_spchol_new(F, NULL);
    ruk_spchol* backwards = ruk_spchol_new(F, order.data());
    if (forwards == NULL || backwards == NULL) {
      ruk_spchol_free(forwards);
      ruk_spchol_free(backwards);
      return setup_failed(L);
    }
    // After this swap, forwards holds the cheaper of the two level orders.
    if (ruk_spchol_work(backwards) < ruk_spchol_work(forwards)) std::swap(forwards, backwards);
    const double own = ruk_spchol_work(forwards), solver = ruk_spchol_work(L->inverse_factor);
    // Example: solver work 1e6 against own 7e5 switches (0.7 < 0.75); 1e9 against 8e8 also
    // switches (a saving of 2e8 > 1e8); 1e6 against 8e5 keeps the solver's order. The factor freed
    // next is whichever one lost.
    if (own < 0.75 * solver || solver - own > 1e8) std::swap(forwards, L->inverse_factor);
    ruk_spchol_free(forwards);
    ruk_spchol_free(backwards);
  }
  // Each step runs only if every earlier one succeeded; on failure L is still installed, with m2ll
  // left at the zero from calloc.
  if (status == 0) status = ruk_spchol_factor(L->inverse_factor, F);
  if (status == 0) status = ruk_spchol_inverse(L->inverse_factor, H);
  if (status == 0) ruk_psm_map_copy_from_psm(L->Einv_map);

  // The constant is added once per observed value, using the count of zv_model_count_observations.
  L->n_log_2pi = zv_model_count_observations(model) * 1.8378770664093456;
  int error = 0;
  // Both log-determinants share one error flag, which this route does not check.
  L->logdet_theta = ruk_hsmx_log_det(s.T, &error);
  L->logdet_psi = ruk_hsmx_log_det(s.P, &error);
  if (status == 0) {
    L->logdet_E = ruk_spchol_log_det(L->inverse_factor);
    // e is the last stored entry of the inverse, the entry for the residual variable. Since the
    // inverse's last diagonal entry is one over the Schur value s, log e + 1/e equals s - log s.
    const double e = H->d[H->nnz - 1];
    L->m2ll = L->n_log_2pi + L->logdet_theta + L->logdet_psi + L->logdet_E + (std::log(e) + 1.0 / e);
  }
  // The earlier likelihood is replaced only here, after every allocation has succeeded.
  zv_likelihood_free(model->likelihood);
  model->likelihood = L;
  return model;
}

// A lower factor kept in *kept: made by the first call, refilled by later ones.
static hsmx* lower_factor_kept(const hsmx* chol, hsmx** kept) {
  if (chol == NULL) return NULL;
  // The first call builds the factor into the work record, which owns it; later calls refill that
  // matrix in place.
  if (*kept == NULL) return *kept = lower_factor(chol);
  if (ruk_hsmx_transpose_kept(chol, kept) == NULL || ruk_hsmx_mark_triangular(*kept, 0) != 0) return NULL;
  return *kept;
}

zv_likelihood_work* zv_likelihood_work_of(zv_likelihood* L) {
  // Created on first use, zeroed; NULL when the allocation fails, which the deviance reports as
  // 2084.
  if (L->work == NULL) L->work = static_cast<zv_likelihood_work*>(ruk_calloc(1, sizeof(zv_likelihood_work)));
  return L->work;
}

// Repeats the set-up's steps into the matrices that the set-up made. It returns 0 on success, 1001
// or 1002 for a failed theta or psi factor, 1008 for a failed product or solve, 1009 or 1013 for a
// failed inverse or transpose, and 2084 for solver failures and a NaN value.
int zv_model_deviance(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->likelihood != NULL)) return 2084;
  zv_likelihood* L = model->likelihood;
  const hsmx *Lambda = type_matrix(model, zvxLAMBDA), *B = type_matrix(model, zvxBETA);
  hsmx* M = L->E->h[0];
  hsmx* b = L->E->h[2];
  hsmx* c = L->E->h[3];
  zv_likelihood_work* w = zv_likelihood_work_of(L);
  if (w == NULL) return 2084;
  hsmx* T = lower_factor_kept(type_matrix(model, zvxCHOL_THETA), &w->T);
  if (T == NULL) return 1001;
  hsmx* P = lower_factor_kept(type_matrix(model, zvxCHOL_PSI), &w->P);
  if (P == NULL) return 1002;
  // A factor without a log-determinant is a failed evaluation, not a term left out.
  int error = 0;
  L->logdet_theta = ruk_hsmx_log_det(T, &error);
  if (error || std::isnan(L->logdet_theta)) return 1001;
  L->logdet_psi = ruk_hsmx_log_det(P, &error);
  if (error || std::isnan(L->logdet_psi)) return 1002;
  if (ruk_hsmx_copy_values(L->r, type_matrix(model, zvxY)) != 0) return 2084;
  const int mean = mean_structure(model, L);
  if (mean != 0) return mean;
  // no stale value of an earlier evaluation may reach the solver
  ruk_hsmx_clean(L->E, 1);

  if (ruk_hsmx_trtrs_into(T, Lambda, L->lambda_solve) != 0) return 1008;
  // Beta 0 here overwrites M with the Lambda term; both psi branches below then add into it.
  if (ruk_hsmx_gemm_numeric(L->lambda_solve, L->lambda_solve, M, 1, 0, 1.0, 0.0) != 0) return 1008;

  if (B != NULL) {
    if (ruk_hsmx_ceqimb_update(B, L->imb) != 0) return 1008;
    if (ruk_hsmx_trtrs_into(P, L->imb, L->psi_solve) != 0) return 1008;
    hsmx* Vt = ruk_hsmx_transpose_sharing_kept(L->psi_solve, &w->Vt);
    if (Vt == NULL) return 1009;
    if (ruk_hsmx_gemm_numeric(Vt, L->psi_solve, M, 0, 0, 1.0, 1.0) != 0) return 1008;
  } else {
    const hsmx* psi = type_matrix(model, zvxPSI);
    // Without B only diagonal and banded psi layouts can be inverted, so any other layout fails
    // before an inverse is attempted.
    if (!(psi->matinfo & (HSM_DIAGONAL | HSM_BANDED))) return 1008;
    hsmx* Psi_inv = NULL;
    // The first evaluation builds Psi_inv by the layout; later ones refill it in place by the same
    // rule.
    if (w->Psi_inv == NULL)
      Psi_inv = w->Psi_inv = psi_inverse(model, P);
    else if (psi->matinfo & HSM_DIAGONAL)
      Psi_inv = ruk_hsmx_diag_inverse(P, w->Psi_inv, LOWER);
    else
      Psi_inv = ruk_hsmx_banded_inverse(type_matrix(model, zvxCHOL_PSI), w->Psi_inv, UPPER);
    if (Psi_inv == NULL) return 1009;
    if (ruk_hsmx_beqbpa_numeric(Psi_inv, M, 0) != 0) return 1008;
  }

  if (L->h != NULL) {
    if (B != NULL) {
      if (ruk_hsmx_trtrs_into(L->imb, L->h, L->imb_h) != 0) return 1008;
      if (ruk_hsmx_gemm_numeric(Lambda, L->imb_h, L->r, 0, 0, -1.0, 1.0) != 0) return 1008;
    } else if (ruk_hsmx_gemm_numeric(Lambda, L->h, L->r, 0, 0, -1.0, 1.0) != 0) {
      return 1008;
    }
  }

  if (ruk_hsmx_trtrs_into(T, L->r, L->r_solve) != 0) return 1008;
  hsmx* rt = ruk_hsmx_transpose_sharing_kept(L->r_solve, &w->rt);
  if (rt == NULL) return 1013;
  // The corner scalar c and the border b are recomputed from the fresh residual; both are E's
  // blocks, so E now holds the current values.
  if (ruk_hsmx_gemm_numeric(rt, L->r_solve, c, 0, 0, 1.0, 0.0) != 0) return 1008;
  if (ruk_hsmx_gemm_numeric(L->lambda_solve, L->r_solve, b, 1, 0, 1.0, 0.0) != 0) return 1008;

  // The flatten must follow every block update, because the solver factors only the flattened
  // copy.
  zv_likelihood_flatten(L);
  if (ruk_mumps_factor(L->schur_solver) != 0) return 2084;
  L->logdet_E = zv_likelihood_solver_log_det(L->schur_solver);
  const double schur = L->schur_solver->schur[0];
  // The Schur value takes the place of the quadratic term; logdet_E here comes from the solver's
  // factor.
  L->m2ll = schur + (L->logdet_E + (L->n_log_2pi + L->logdet_theta + L->logdet_psi));
  if (std::isnan(L->m2ll)) return 2084;
  return 0;
}

// Builds the 2 x 2 block matrix [m11 m12; m12' m22] with its column-major entries m11, the new
// transpose, m12 and m22. E owns all four blocks afterwards. m11 and m12 must have the same number
// of rows, and m12 and m22 the same number of columns.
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
  // Adds up the rows of every stored unit block of Y; for example, blocks of 3 and 5 rows give 8.
  // It returns 0 when Y is absent.
  for (int k = 0; k < Y->nnz; ++k) {
    const hsmx* U = Y->h[k];
    for (int l = 0; U != NULL && l < U->nnz; ++l)
      if (U->dd[l] != NULL) N += U->dd[l]->m;
  }
  return N;
}

zv_likelihood_work* zv_likelihood_work_free(zv_likelihood_work* w) {
  if (w == NULL) return NULL;
  hsmx** all[] = {&w->T,   &w->P,      &w->Vt,   &w->rt,   &w->Psi_inv, &w->hbar,     &w->Ti,
                  &w->Tbar, &w->G,     &w->Gbar, &w->Pi,   &w->Q,    &w->Psibar,  &w->Wbar,     &w->Qbar,
                  &w->Abar, &w->Tbar_t, &w->R,     &w->Rbar, &w->rbar, &w->imb_t,    &w->psi_prod,
                  &w->theta_prod, &w->Ti_t, &w->lambda_t, &w->Pi_t, &w->lambda_free};
  // Every kept matrix is freed and its field reset, so a partly filled work record is released the
  // same way as a full one.
  for (hsmx** p : all) *p = ruk_hsmx_free(*p);
  for (ruk_a_to_at_map* map : {w->kappa_maps[0], w->kappa_maps[1], w->gamma_maps[0], w->gamma_maps[1]})
    ruk_a_to_at_map_free(map);
  for (auto& maps : w->pair_maps)
    for (ruk_a_to_at_map* map : maps) ruk_a_to_at_map_free(map);
  free(w->u);
  free(w);
  return NULL;
}

zv_likelihood* zv_likelihood_free(zv_likelihood* L) {
  if (L == NULL) return NULL;
  // The work record, factor and solver go first; the psi maps are freed before the hsmx fields
  // that they map.
  L->work = zv_likelihood_work_free(L->work);
  L->inverse_factor = ruk_spchol_free(L->inverse_factor);
  L->schur_solver = ruk_mumps_free(L->schur_solver);
  // the maps' sources are freed as fields below
  L->E_map = ruk_psm_map_free(L->E_map, 0, 1, 1);
  L->Einv_map = ruk_psm_map_free(L->Einv_map, 0, 1, 1);
  hsmx** fields[] = {&L->r, &L->h, &L->imb, &L->imb_h, &L->psi_solve, &L->lambda_solve, &L->r_solve, &L->E, &L->Einv};
  for (hsmx** f : fields) *f = ruk_hsmx_free(*f);
  free(L);
  return NULL;
}

// A 1 x 1 block holding one 1 x 1 dense value, flagged upper triangular and symmetric at all three
// levels. On any failed allocation all three are freed and NULL is returned.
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
  B->ptr[1] = H->ptr[1] = 1;
  B->dd[0] = d;
  B->matinfo |= flags;
  H->h[0] = B;
  H->matinfo |= flags;
  return H;
}

void zv_likelihood_empty_1(void) {}

void zv_likelihood_empty_2(void) {}
