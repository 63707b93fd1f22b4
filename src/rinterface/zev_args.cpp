// The model handle and the argument checks shared by the entry points.
#include "zev_args.h"

#include <climits>
#include <cmath>

// Rf_install returns the same symbol object for the same name, so the tag can be compared by
// pointer.
static SEXP handle_tag() { return Rf_install("extptr_zv"); }

// A pointer of another kind would be read as a model, so the tag is compared.
zv_model* zev_handle_model(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != handle_tag())
    Rf_error("Argument is not an external pointer");
  return (zv_model*)R_ExternalPtrAddr(handle);
}

bool zev_check_count(SEXP x, const char* what, int* value) {
  if (Rf_length(x) >= 1) {
    // A factor is stored as INTSXP, so it is excluded explicitly rather than read as its level
    // codes.
    if (TYPEOF(x) == INTSXP && !Rf_isFactor(x) && INTEGER(x)[0] != NA_INTEGER) {
      *value = INTEGER(x)[0];
      return true;
    }
    if (TYPEOF(x) == REALSXP) {
      double d = REAL(x)[0];
      // A double is accepted only when finite and whole. The lower limit leaves out INT_MIN, which
      // R uses as NA_integer_, so 3.0 passes as 3 while 2.5, Inf and -2147483648 are refused.
      if (std::isfinite(d) && d == std::floor(d) && d >= INT_MIN + 1.0 && d <= INT_MAX) {
        *value = (int)d;
        return true;
      }
    }
  }
  Rprintf("Argument `%s` must be a whole number, not NA.\n", what);
  return false;
}

bool zev_check_size(SEXP x, const char* what, int* value) {
  if (!zev_check_count(x, what, value)) return false;
  // Zero passes as a size.
  if (*value >= 0) return true;
  Rprintf("Argument `%s` must not be negative.\n", what);
  return false;
}

static void print_refusal(const char* what, const char* kind, long long need) {
  // A need of zero or less leaves the count out of the message.
  if (need > 0)
    Rprintf("Argument `%s` must be %s vector of at least %lld values.\n", what, kind, need);
  else
    Rprintf("Argument `%s` must be %s vector.\n", what, kind);
}

static bool check_vector(SEXP x, SEXPTYPE type, const char* kind, const char* what, long long need) {
  // NULL is allowed only when no values are required.
  if (need <= 0 && x == R_NilValue) return true;
  if ((SEXPTYPE)TYPEOF(x) == type && !Rf_isFactor(x) && (long long)Rf_xlength(x) >= need) return true;
  print_refusal(what, kind, need);
  return false;
}

bool zev_check_ints(SEXP x, const char* what, long long need) {
  return check_vector(x, INTSXP, "an integer", what, need);
}

bool zev_check_reals(SEXP x, const char* what, long long need) {
  return check_vector(x, REALSXP, "a double", what, need);
}

bool zev_check_strings(SEXP x, const char* what, long long need) {
  // Only the length is checked here. R_NilValue, the result of zev_as_character for an unusable
  // type, is refused even when need is zero.
  if (x != R_NilValue && (long long)Rf_xlength(x) >= need) return true;
  print_refusal(what, "a character", need);
  return false;
}

bool zev_model_exists(const zv_model* model) {
  if (model != NULL) return true;
  Rprintf("Model does not exist\n");
  return false;
}

const char* zev_first_text(SEXP s) { return Rf_length(s) > 0 ? CHAR(STRING_ELT(s, 0)) : ""; }
