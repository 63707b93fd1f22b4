// Sparse direct solver wrapper. The instance is the solver's own control
// record; it owns its coordinate, right-hand-side index and Schur arrays,
// while the matrix values stay the caller's.
#include "ruk_mumps.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Assigned to comm_fortran before the initialising run and passed to the solver as is.
constexpr int MUMPS_WHOLE_COMM = -987654;

// Every solver phase goes through here: job -1 initialises, 1 analyses, 2 factors, 3 solves, 4
// analyses and factors, and -2 releases the solver's own storage.
void mumps_run(DMUMPS_STRUC_C* M, int job) {
  M->job = job;
  dmumps_c(M);
}

// Sets ICNTL(1) to ICNTL(4), the output streams and print level, to -1 so that no phase prints. It
// runs after initialisation because job -1 sets the controls to defaults.
void mumps_silence(DMUMPS_STRUC_C* M) {
  for (int k = 0; k < 4; ++k) M->icntl[k] = -1;
}

// Success of the solver is not enough: with a symmetric positive definite
// request the solver factors an indefinite matrix without complaint. A Schur
// value of 0 is a zero quadratic form, not a failure.
int mumps_factor_status(const DMUMPS_STRUC_C* M) {
  // info[0] is the solver's error code and is passed on unchanged. rinfog[11] is the determinant
  // mantissa, filled because icntl[32] is set before each factorising run. The negated comparison
  // also rejects NaN.
  if (M->info[0] != 0) return M->info[0];
  if (!(M->rinfog[11] > 0.0)) return RUK_MUMPS_NOT_POSITIVE;
  // Example: a Schur value of -0.5 gives RUK_MUMPS_NOT_POSITIVE, while 0.0 passes.
  if (M->icntl[18] == 1 && M->schur != NULL && !(M->schur[0] >= 0.0)) return RUK_MUMPS_NOT_POSITIVE;
  return 0;
}

// Frees only the arrays this file allocates for a right-hand side and zeroes the fields so that
// they are not freed twice. rhs_sparse belongs to the caller and is left alone.
void mumps_free_rhs_arrays(DMUMPS_STRUC_C* M) {
  free(M->irhs_ptr);
  free(M->irhs_sparse);
  free(M->rhs);
  M->irhs_ptr = NULL;
  M->irhs_sparse = NULL;
  M->rhs = NULL;
  M->lrhs = 0;
}

}  // namespace

DMUMPS_STRUC_C* ruk_mumps_new(hsmx* A) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!RUK_CHECK(A->m == A->n)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(A->matinfo))) return NULL;
  if (!RUK_CHECK(IS_HSM_SYMMETRIC(A->matinfo))) return NULL;
  if (!RUK_CHECK(IS_STRUCTURE_TRIANGULAR(A->matinfo))) return NULL;

  DMUMPS_STRUC_C* M = static_cast<DMUMPS_STRUC_C*>(ruk_calloc(1, sizeof(DMUMPS_STRUC_C)));
  if (M == NULL) return NULL;

  // The sequential library's message-passing stand-ins: one process, rank 0.
  int myid = -1;
  MPI_Init(NULL, NULL);
  MPI_Comm_rank(MPI_COMM_WORLD, &myid);
  if (!RUK_CHECK(myid == 0)) {
    free(M);
    return NULL;
  }

  M->sym = 1;
  M->par = 1;
  M->comm_fortran = MUMPS_WHOLE_COMM;
  mumps_run(M, -1);
  mumps_silence(M);

  // The arrays hold at least one element, so an empty matrix still gets non-null arrays.
  std::size_t len = A->nnz > 0 ? static_cast<std::size_t>(A->nnz) : 1;
  M->irn = static_cast<MUMPS_INT*>(ruk_malloc(len * sizeof(MUMPS_INT)));
  M->jcn = static_cast<MUMPS_INT*>(ruk_malloc(len * sizeof(MUMPS_INT)));
  // On a failed allocation, the initialised instance is released with job -2 before the record
  // itself is freed.
  if (M->irn == NULL || M->jcn == NULL) {
    free(M->irn);
    free(M->jcn);
    M->irn = NULL;
    M->jcn = NULL;
    mumps_run(M, -2);
    free(M);
    return NULL;
  }

  int lM = 0;
  for (int j = 0; j < A->n; ++j) {
    // Converts A's compressed columns to 1-based coordinates: column 0 with rows {0,2} gives the
    // pairs (1,1) and (3,1). The lM bound stops writes past nnz, and the check below then rejects
    // the mismatch.
    for (int k = A->ptr[j]; k < A->ptr[j + 1] && lM < A->nnz; ++k) {
      M->irn[lM] = A->idx[k] + 1;
      M->jcn[lM] = j + 1;
      ++lM;
    }
  }
  if (!RUK_CHECK(lM == A->nnz)) return ruk_mumps_free(M);

  M->n = A->n;
  M->nz = A->nnz;
  M->nnz = A->nnz;
  // M points at A's value array, so A's values must stay alive while M is used.
  M->a = A->d;
  M->icntl[4] = 0;  // assembled input
  return M;
}

// Requests the Schur complement of the last variable alone; list[0] = M->n names it in the
// solver's 1-based numbering. After factorisation its value sits in schur[0], where
// mumps_factor_status reads it. Old arrays are freed only once both new ones exist.
int ruk_mumps_set_schur_last(DMUMPS_STRUC_C* M) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  MUMPS_INT* list = static_cast<MUMPS_INT*>(ruk_malloc(sizeof(MUMPS_INT)));
  double* schur = static_cast<double*>(ruk_calloc(1, sizeof(double)));
  if (list == NULL || schur == NULL) {
    free(list);
    free(schur);
    zev_printf("Failed to allocate memory\n");
    return RUK_ERROR;
  }
  free(M->listvar_schur);
  free(M->schur);
  list[0] = M->n;
  M->icntl[18] = 1;
  M->size_schur = 1;
  M->listvar_schur = list;
  M->schur = schur;
  return 0;
}

int ruk_mumps_analyse(DMUMPS_STRUC_C* M) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  // The determinant is requested by every phase that factors, because the positivity test reads
  // its mantissa.
  M->icntl[32] = 1;
  mumps_run(M, 1);
  return M->info[0];
}

int ruk_mumps_factor(DMUMPS_STRUC_C* M) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  M->icntl[32] = 1;
  mumps_run(M, 2);
  return mumps_factor_status(M);
}

// With flag set, R's pattern names the entries of the inverse to compute, and R must be square,
// symmetric and of M's order. Otherwise R holds sparse right-hand-side columns with M->n rows, and
// the solution goes to a dense column-major array: n 4 with 3 columns gives a 12-value sol with
// lrhs 4.
int ruk_mumps_set_sparse_rhs(DMUMPS_STRUC_C* M, hsmx* R, int flag) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(R != NULL)) return RUK_NULL_INPUT;
  if (flag) {
    if (!RUK_CHECK(R->m == R->n)) return RUK_ERROR;
    if (!RUK_CHECK(IS_HSM_SYMMETRIC(R->matinfo))) return RUK_ERROR;
    if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(R->matinfo))) return RUK_ERROR;
    if (!RUK_CHECK(M->n == R->n)) return RUK_ERROR;
  } else {
    if (!RUK_CHECK(IS_ELEMENT_TYPE_POINT(R->matinfo))) return RUK_ERROR;
    if (!RUK_CHECK(M->n == R->m)) return RUK_ERROR;
  }

  std::size_t nz = R->nnz > 0 ? static_cast<std::size_t>(R->nnz) : 1;
  MUMPS_INT* ptr = static_cast<MUMPS_INT*>(ruk_malloc((static_cast<std::size_t>(R->n) + 1) * sizeof(MUMPS_INT)));
  MUMPS_INT* idx = static_cast<MUMPS_INT*>(ruk_malloc(nz * sizeof(MUMPS_INT)));
  // Solving for a sparse right-hand side needs a dense array for the solution.
  double* sol = NULL;
  if (!flag) {
    std::size_t len = static_cast<std::size_t>(M->n) * static_cast<std::size_t>(R->n);
    sol = static_cast<double*>(ruk_calloc(len > 0 ? len : 1, sizeof(double)));
  }
  if (ptr == NULL || idx == NULL || (!flag && sol == NULL)) {
    free(ptr);
    free(idx);
    free(sol);
    zev_printf("Failed to allocate memory\n");
    return RUK_ERROR;
  }
  for (int j = 0; j <= R->n; ++j) ptr[j] = R->ptr[j] + 1;
  for (int k = 0; k < R->nnz; ++k) idx[k] = R->idx[k] + 1;

  // Old arrays are freed only after the new ones are built, so a failed allocation leaves M's
  // previous setup intact.
  mumps_free_rhs_arrays(M);
  M->nrhs = R->n;
  M->nz_rhs = R->nnz;
  M->irhs_ptr = ptr;
  M->irhs_sparse = idx;
  M->rhs_sparse = R->d;
  if (flag) {
    M->icntl[29] = 1;
    M->icntl[19] = 0;
  } else {
    M->icntl[19] = 1;
    M->icntl[29] = 0;
    M->rhs = sol;
    M->lrhs = M->n;
  }
  return 0;
}

int ruk_mumps_solve_sparse(DMUMPS_STRUC_C* M, hsmx* F, hsmx* R) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(F != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(R != NULL)) return RUK_NULL_INPUT;
  // The solver reads F and writes R at the lengths it was given.
  if (!RUK_CHECK(F->nnz == M->nz)) return RUK_ERROR;
  if (!RUK_CHECK(M->irhs_ptr != NULL)) return RUK_ERROR;
  if (!RUK_CHECK(R->nnz == M->nz_rhs && R->n == M->nrhs)) return RUK_ERROR;
  M->a = F->d;
  M->rhs_sparse = R->d;
  mumps_run(M, 3);
  return M->info[0];
}

DMUMPS_STRUC_C* ruk_mumps_free(DMUMPS_STRUC_C* M) {
  if (M == NULL) return NULL;
  free(M->irn);
  free(M->jcn);
  M->irn = NULL;
  M->jcn = NULL;
  mumps_free_rhs_arrays(M);
  free(M->listvar_schur);
  free(M->schur);
  M->listvar_schur = NULL;
  M->schur = NULL;
  mumps_silence(M);
  mumps_run(M, -2);
  free(M);
  return NULL;
}

int ruk_mumps_analyse_factor(DMUMPS_STRUC_C* M) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  M->icntl[32] = 1;
  mumps_run(M, 4);
  return mumps_factor_status(M);
}

// rhs holds M->n values: the right-hand side on entry and the solution on return.
int ruk_mumps_solve_dense(DMUMPS_STRUC_C* M, hsmx* F, double* rhs) {
  if (!RUK_CHECK(M != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(F != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(rhs != NULL)) return RUK_NULL_INPUT;
  if (!RUK_CHECK(F->nnz == M->nz)) return RUK_ERROR;
  // One dense column of n values; the sparse right-hand-side settings are
  // kept for the next sparse solve.
  double* keep_rhs = M->rhs;
  MUMPS_INT keep_nrhs = M->nrhs, keep_lrhs = M->lrhs, keep20 = M->icntl[19], keep30 = M->icntl[29];
  M->a = F->d;
  M->rhs = rhs;
  M->nrhs = 1;
  M->lrhs = M->n;
  M->icntl[19] = 0;
  M->icntl[29] = 0;
  mumps_run(M, 3);
  M->rhs = keep_rhs;
  M->nrhs = keep_nrhs;
  M->lrhs = keep_lrhs;
  M->icntl[19] = keep20;
  M->icntl[29] = keep30;
  return M->info[0];
}
