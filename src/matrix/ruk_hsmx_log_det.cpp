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

static double bsmx_log_det(const hsmx* C, int* error, term_memo& memo) {
  if (!RUK_CHECK(C != NULL && error != NULL) || !walkable(C)) {
    if (error != NULL) *error = 1;
    return LOG_DET_FAILED;
  }
  double s = 0.0;
  for (int j = 0; j < C->n; ++j) {
    const int k = diagonal_position(C, j);
    if (k < 0 || C->dd[k] == NULL) return misplaced(ABOVE, error);
    s += block_term(C->dd[k], memo);
  }
  return s;
}

static double hsmx_log_det(const hsmx* C, int* error, term_memo& memo) {
  if (!RUK_CHECK(C != NULL && error != NULL) || !walkable(C)) {
    if (error != NULL) *error = 1;
    return LOG_DET_FAILED;
  }
  double s = 0.0;
  for (int j = 0; j < C->n; ++j) {
    const int k = diagonal_position(C, j);
    if (k < 0 || C->h[k] == NULL) return misplaced(ABOVE, error);
    const hsmx* E = C->h[k];
    switch (GET_ELEMENT_TYPE(E->matinfo)) {
      case BLOCK:
        s += bsmx_log_det(E, error, memo);
        break;
      case POINT:
        s += ruk_psmx_log_det(E, error);
        break;
      case HBLOCK:
        s += hsmx_log_det(E, error, memo);
        break;
      default:
        *error = 1;
        break;
    }
    if (*error != 0) return LOG_DET_FAILED;
  }
  return s;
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
  if (!RUK_CHECK(C != NULL && error != NULL) || !walkable(C)) {
    if (error != NULL) *error = 1;
    return LOG_DET_FAILED;
  }
  double s = 0.0;
  for (int j = 0; j < C->n; ++j) {
    const int k = diagonal_position(C, j);
    if (k < 0) return misplaced((C->matinfo & UPPER) != 0 ? BELOW : ABOVE, error);
    s += std::log(C->d[k]);
  }
  return s;
}

double ruk_hsmx_log_det_(const hsmx* C, int* error) {
  term_memo memo;
  return hsmx_log_det(C, error, memo);
}
