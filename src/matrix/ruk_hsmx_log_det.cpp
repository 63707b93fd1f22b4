// Log-determinants of triangular factors: the diagonal of every column is
// checked to stand where the triangle puts it, then its logarithms summed at
// every depth; the top level doubles the sum, giving ln det(C'C).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_chol.h"

static const double LOG_DET_FAILED = 99999;

static double misplaced(const char* line, int* error) {
  zev_puts(line);
  zev_puts("Log-determinant not computed");
  *error = 1;
  return LOG_DET_FAILED;
}

static const char* const ABOVE = "Matrix has non-zero above the diagonal";
static const char* const BELOW = "Matrix has non-zero below the diagonal";

// Position of column j's diagonal entry: the last one when upper, the first
// when lower; -1 when the column is empty or that entry is not in row j.
static int diagonal_position(const hsmx* C, int j) {
  if (C->ptr[j] == C->ptr[j + 1]) return -1;
  const int k = (C->matinfo & UPPER) != 0 ? C->ptr[j + 1] - 1 : C->ptr[j];
  return C->idx[k] == j ? k : -1;
}

static bool walkable(const hsmx* C) {
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED(C->matinfo) && IS_ELEMENT_ORDER_COLUMN_MAJOR(C->matinfo))) return false;
  return RUK_CHECK(C->m == C->n);
}

// The last dense block's term: a block with the same diagonal after it (the
// unit blocks of one variance) takes that term, the same to the bit as the
// logarithms would give.
struct term_memo {
  const dns* done = nullptr;
  double term = 0.0;
};

static bool same_diagonal(const dns* a, const dns* b) {
  if (a->m != a->n || b->m != a->m || b->n != a->n) return false;
  for (int i = 0; i < a->n; ++i)
    if (std::memcmp(&a->d[i + i * a->m], &b->d[i + i * b->m], sizeof(double)) != 0) return false;
  return true;
}

static double block_term(const dns* D, term_memo& memo) {
  if (memo.done != NULL && same_diagonal(memo.done, D)) return memo.term;
  memo.term = ruk_dns_log_det(D, 0);
  memo.done = D;
  return memo.term;
}

// The sum of term(k) over the diagonal entry k of C's columns, in column
// order; a column without one, or whose element present(k) denies, stops
// the walk with the missing message. With NESTED a term reports failure by
// *error, which then stops the walk.
template <bool NESTED, class Present, class Term>
static double diagonal_sum(const hsmx* C, int* error, const char* missing, Present present, Term term) {
  if (!RUK_CHECK(C != NULL && error != NULL) || !walkable(C)) {
    if (error != NULL) *error = 1;
    return LOG_DET_FAILED;
  }
  double s = 0.0;
  for (int j = 0; j < C->n; ++j) {
    const int k = diagonal_position(C, j);
    if (k < 0 || !present(k)) return misplaced(missing, error);
    s += term(k);
    if (NESTED && *error != 0) return LOG_DET_FAILED;
  }
  return s;
}

static double bsmx_log_det(const hsmx* C, int* error, term_memo& memo) {
  return diagonal_sum<false>(
      C, error, ABOVE, [C](int k) { return C->dd[k] != NULL; },
      [C, &memo](int k) { return block_term(C->dd[k], memo); });
}

static double hsmx_log_det(const hsmx* C, int* error, term_memo& memo) {
  return diagonal_sum<true>(
      C, error, ABOVE, [C](int k) { return C->h[k] != NULL; },
      [C, error, &memo](int k) {
        const hsmx* E = C->h[k];
        switch (GET_ELEMENT_TYPE(E->matinfo)) {
          case BLOCK:
            return bsmx_log_det(E, error, memo);
          case POINT:
            return ruk_psmx_log_det(E, error);
          case HBLOCK:
            return hsmx_log_det(E, error, memo);
          default:
            *error = 1;
            return 0.0;
        }
      });
}

double ruk_hsmx_log_det(const hsmx* C, int* error) {
  if (!RUK_CHECK(error != NULL)) return 0.0;
  *error = 1;
  if (!RUK_CHECK(C != NULL)) return 0.0;
  if (!RUK_CHECK(C->m == C->n)) return 0.0;
  *error = 0;
  double s = 0.0;
  term_memo memo;
  switch (GET_ELEMENT_TYPE(C->matinfo)) {
    case BLOCK:
      s = bsmx_log_det(C, error, memo);
      break;
    case POINT:
      s = ruk_psmx_log_det(C, error);
      break;
    case HBLOCK:
      s = hsmx_log_det(C, error, memo);
      break;
    default:
      *error = 1;
      break;
  }
  return *error != 0 ? 0.0 : 2.0 * s;
}

double ruk_bsmx_log_det(const hsmx* C, int* error) {
  term_memo memo;
  return bsmx_log_det(C, error, memo);
}

double ruk_psmx_log_det(const hsmx* C, int* error) {
  const char* missing = C != NULL && (C->matinfo & UPPER) != 0 ? BELOW : ABOVE;
  return diagonal_sum<false>(
      C, error, missing, [](int) { return true; }, [C](int k) { return std::log(C->d[k]); });
}

double ruk_hsmx_log_det_(const hsmx* C, int* error) {
  term_memo memo;
  return hsmx_log_det(C, error, memo);
}
