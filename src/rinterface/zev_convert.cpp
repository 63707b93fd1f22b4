// Copies between R objects and the library's vectors, matrices and bare
// arrays. Every R allocation here happens before the library allocates, so an
// R error cannot leave a library record behind.
#include "zev_convert.h"

#include <cstring>

#include "ruk_dns.h"
#include "ruk_utils.h"

static const char* const kNotReal = "Argument must be a real vector\n";
static const char* const kNotInteger = "Argument must be an integer vector\n";
static const char* const kNotString = "Argument must be a string vector\n";
static const char* const kNotRealMatrix = "Argument must be a real matrix\n";
static const char* const kNotIntegerMatrix = "Argument must be an integer matrix\n";
static const char* const kLengthsDiffer = "R and c vectors must be of the same length";
static const char* const kDimsDiffer = "Dimensions of source and destination matrix do not match\n";

// Rows and columns from the dim attribute; false without two of them or
// when the data are shorter than they say.
static bool matrix_dims(SEXP x, int* m, int* n) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_length(dim) < 2) return false;
  *m = INTEGER(dim)[0];
  *n = INTEGER(dim)[1];
  // The product is taken in R_xlen_t so that large dimensions such as 50000 by 50000 do not
  // overflow int. Data longer than m*n are allowed.
  return *m >= 0 && *n >= 0 && (R_xlen_t)*m * *n <= Rf_xlength(x);
}

static bool is_real_matrix(SEXP x, int* m, int* n) { return Rf_isReal(x) && matrix_dims(x, m, n); }
static bool is_integer_matrix(SEXP x, int* m, int* n) { return Rf_isInteger(x) && matrix_dims(x, m, n); }

static bool array_given(const void* a, int n) {
  // A negative count is refused; a null array passes only when the count is zero.
  if (!RUK_CHECK(n >= 0)) return false;
  return n == 0 || RUK_CHECK(a != NULL);
}

// Computed in size_t so the product and the later byte counts do not overflow int.
static std::size_t cells(int m, int n) { return (std::size_t)m * (std::size_t)n; }

// Element (i, j) of a record in either element order.
static std::size_t element_at(matinfo_t mi, int m, int n, int i, int j) {
  // For m=2, n=3, element (0,1) sits at 0+1*2=2 in column-major order but at 0*3+1=1 in row-major
  // order.
  return IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ? (std::size_t)i + (std::size_t)j * m : (std::size_t)i * n + j;
}

SEXP zev_as_character(SEXP x) {
  // Strings are returned as they are, and factors become their level labels. NULL becomes an empty
  // vector, other atomic types are coerced, and every other type gives R_NilValue, which callers
  // treat as refusal.
  if (Rf_isString(x)) return x;
  if (Rf_isFactor(x)) return Rf_asCharacterFactor(x);
  switch (TYPEOF(x)) {
    case NILSXP:
      return Rf_allocVector(STRSXP, 0);
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return Rf_coerceVector(x, STRSXP);
    default:
      return R_NilValue;
  }
}

real_vec* RC_real_vec_copy(SEXP x) {
  if (!Rf_isReal(x)) {
    Rprintf("%s", kNotReal);
    return NULL;
  }
  return ruk_real_vec_new(REAL(x), Rf_length(x));
}

int RC_real_vec_copy_values(real_vec* v, SEXP x) {
  if (!RUK_CHECK(v != NULL)) return 1;
  if (!Rf_isReal(x)) {
    Rprintf("%s", kNotReal);
    return 1;
  }
  // The length must match exactly; on a mismatch nothing is copied and v keeps its values.
  if (Rf_length(x) != v->len) {
    Rprintf("%s", kLengthsDiffer);
    return 1;
  }
  // memcpy is skipped for an empty vector, whose data pointer need not be usable.
  if (v->len > 0) std::memcpy(v->d, REAL(x), sizeof(double) * v->len);
  return 0;
}

SEXP CR_real_vec_copy(const real_vec* v) {
  if (!RUK_CHECK(v != NULL)) return R_NilValue;
  return CR_dvec_copy(v->d, v->len);
}

SEXP CR_dvec_copy(const double* v, int n) {
  if (!array_given(v, n)) return R_NilValue;
  // PROTECT covers r only while it is filled; nothing allocates between the copy and the return.
  SEXP r = PROTECT(Rf_allocVector(REALSXP, n));
  if (n > 0) std::memcpy(REAL(r), v, sizeof(double) * n);
  UNPROTECT(1);
  return r;
}

int_vec* RC_int_vec_copy(SEXP x) {
  if (!Rf_isInteger(x)) {
    Rprintf("%s", kNotInteger);
    return NULL;
  }
  return ruk_int_vec_new(INTEGER(x), Rf_length(x));
}

int RC_int_vec_copy_values(int_vec* v, SEXP x) {
  if (!RUK_CHECK(v != NULL)) return 1;
  if (!Rf_isInteger(x)) {
    Rprintf("%s", kNotInteger);
    return 1;
  }
  if (Rf_length(x) != v->len) {
    Rprintf("%s", kLengthsDiffer);
    return 1;
  }
  if (v->len > 0) std::memcpy(v->v, INTEGER(x), sizeof(int) * v->len);
  return 0;
}

SEXP CR_int_vec_copy(const int_vec* v) {
  if (!RUK_CHECK(v != NULL)) return R_NilValue;
  return CR_ivec_copy(v->v, v->len);
}

SEXP CR_ivec_copy(const int* v, int n) {
  if (!array_given(v, n)) return R_NilValue;
  SEXP r = PROTECT(Rf_allocVector(INTSXP, n));
  if (n > 0) std::memcpy(INTEGER(r), v, sizeof(int) * n);
  UNPROTECT(1);
  return r;
}

SEXP CR_ivec_to_logical_copy(const int* v, int n) {
  if (!array_given(v, n)) return R_NilValue;
  SEXP r = PROTECT(CR_ivec_copy(v, n));
  // r stays protected because coercion allocates. Each nonzero becomes TRUE, zero becomes FALSE,
  // and NA_integer_ becomes NA.
  SEXP l = Rf_coerceVector(r, LGLSXP);
  UNPROTECT(1);
  return l;
}

str_vec* RC_str_vec_copy(SEXP x) {
  if (!Rf_isString(x)) {
    Rprintf("%s", kNotString);
    return NULL;
  }
  int n = Rf_length(x);
  // Slots are filled one by one; if a copy fails, what has been made is released through
  // ruk_str_vec_free and its result is returned.
  str_vec* s = ruk_str_vec_new(NULL, n);
  if (s == NULL) return NULL;
  for (int i = 0; i < n; ++i) {
    s->s[i] = ruk_strdup(CHAR(STRING_ELT(x, i)));
    if (s->s[i] == NULL) return ruk_str_vec_free(s);
  }
  return s;
}

// All copies are made before any slot changes, so a failure leaves v as it was.
int RC_str_vec_copy_values(str_vec* v, SEXP x) {
  if (!RUK_CHECK(v != NULL)) return 1;
  if (!Rf_isString(x)) {
    Rprintf("%s", kNotString);
    return 1;
  }
  int n = Rf_length(x);
  if (n != v->len) {
    Rprintf("%s", kLengthsDiffer);
    return 1;
  }
  char** copies = (char**)ruk_calloc((std::size_t)n, sizeof(char*));
  if (copies == NULL) return 1;
  for (int i = 0; i < n; ++i) {
    copies[i] = ruk_strdup(CHAR(STRING_ELT(x, i)));
    if (copies[i] == NULL) {
      // Only the first i copies exist at this point, so only they are released.
      ruk_str_arr_free(copies, i);
      return 1;
    }
  }
  for (int i = 0; i < n; ++i) {
    free(v->s[i]);
    v->s[i] = copies[i];
  }
  free(copies);
  return 0;
}

SEXP CR_str_vec_copy(const str_vec* v) {
  if (!RUK_CHECK(v != NULL)) return R_NilValue;
  return CR_str_arr_copy(v->s, v->len);
}

// A missing string becomes NA.
SEXP CR_str_arr_copy(const char* const* a, int n) {
  if (!array_given(a, n)) return R_NilValue;
  SEXP r = PROTECT(Rf_allocVector(STRSXP, n));
  // Rf_mkChar allocates, which is safe here because r is protected.
  for (int i = 0; i < n; ++i) SET_STRING_ELT(r, i, a[i] != NULL ? Rf_mkChar(a[i]) : NA_STRING);
  UNPROTECT(1);
  return r;
}

dns* RC_real_mat_copy(SEXP x) {
  int m, n;
  if (!is_real_matrix(x, &m, &n)) {
    Rprintf("%s", kNotRealMatrix);
    return NULL;
  }
  dns* A = ruk_dns_new(m, n, NULL, 0);
  if (A == NULL) {
    Rprintf("Failed to allocate memory for external dense matrix\n");
    return NULL;
  }
  // The bytes are copied in R's column-major order without reordering.
  if (cells(m, n) > 0) std::memcpy(A->d, REAL(x), sizeof(double) * cells(m, n));
  return A;
}

int RC_real_mat_copy_values(dns* A, SEXP x) {
  if (!RUK_CHECK(A != NULL)) return 1;
  int m, n;
  if (!is_real_matrix(x, &m, &n)) {
    Rprintf("%s", kNotRealMatrix);
    return 1;
  }
  // The dimensions must match exactly, so a 2 by 3 matrix is refused for a 3 by 2 record even
  // though the counts agree.
  if (m != A->m || n != A->n) {
    Rprintf("%s", kDimsDiffer);
    return 1;
  }
  if (cells(m, n) > 0) std::memcpy(A->d, REAL(x), sizeof(double) * cells(m, n));
  return 0;
}

SEXP CR_real_mat_copy(const dns* A) {
  if (!RUK_CHECK(A != NULL)) return R_NilValue;
  SEXP r = PROTECT(Rf_allocMatrix(REALSXP, A->m, A->n));
  // Copies A->d in its stored order as is, whereas CR_dns_copy reorders by the record's element
  // order.
  if (cells(A->m, A->n) > 0) std::memcpy(REAL(r), A->d, sizeof(double) * cells(A->m, A->n));
  UNPROTECT(1);
  return r;
}

imat* RC_int_mat_copy(SEXP x) {
  int m, n;
  if (!is_integer_matrix(x, &m, &n)) {
    Rprintf("%s", kNotIntegerMatrix);
    return NULL;
  }
  imat* A = ruk_imat_new(m, n, NULL, 0);
  if (A == NULL) {
    Rprintf("Failed to allocate memory for external integer matrix\n");
    return NULL;
  }
  if (cells(m, n) > 0) std::memcpy(A->vals, INTEGER(x), sizeof(int) * cells(m, n));
  return A;
}

int RC_int_mat_copy_values(imat* A, SEXP x) {
  if (!RUK_CHECK(A != NULL)) return 1;
  int m, n;
  if (!is_integer_matrix(x, &m, &n)) {
    Rprintf("%s", kNotIntegerMatrix);
    return 1;
  }
  if (m != A->m || n != A->n) {
    Rprintf("%s", kDimsDiffer);
    return 1;
  }
  if (cells(m, n) > 0) std::memcpy(A->vals, INTEGER(x), sizeof(int) * cells(m, n));
  return 0;
}

SEXP CR_int_mat_copy(const imat* A) {
  if (!RUK_CHECK(A != NULL)) return R_NilValue;
  SEXP r = PROTECT(Rf_allocMatrix(INTSXP, A->m, A->n));
  if (cells(A->m, A->n) > 0) std::memcpy(INTEGER(r), A->vals, sizeof(int) * cells(A->m, A->n));
  UNPROTECT(1);
  return r;
}

// Without a buffer one of the right size is allocated for the caller.
void* RC_copy_array_to_c(SEXP x, void* buffer) {
  std::size_t bytes;
  const void* from;
  switch (TYPEOF(x)) {
    case CHARSXP:
      // A CHARSXP needs one more byte for its terminator.
      bytes = (std::size_t)Rf_length(x) + 1;
      from = CHAR(x);
      break;
    case REALSXP:
      bytes = sizeof(double) * (std::size_t)Rf_length(x);
      from = REAL(x);
      break;
    case INTSXP:
      bytes = sizeof(int) * (std::size_t)Rf_length(x);
      from = INTEGER(x);
      break;
    // For any other type, nothing is copied and the buffer comes back unchanged, possibly NULL.
    default:
      return buffer;
  }
  // A buffer allocated here belongs to the caller.
  if (buffer == NULL) buffer = ruk_malloc(bytes);
  if (buffer == NULL) return NULL;
  if (bytes > 0) std::memcpy(buffer, from, bytes);
  return buffer;
}

SEXP RC_copy_string_array_to_c(SEXP x, char** buffers) {
  // zev_as_character may allocate a new vector, so its result is protected while it is read.
  SEXP s = PROTECT(zev_as_character(x));
  int n = Rf_length(s);
  if (s == R_NilValue || !array_given(buffers, n)) {
    UNPROTECT(1);
    return R_NilValue;
  }
  // Each buffer must hold its string plus the terminator; strcpy does not check the length.
  for (int i = 0; i < n; ++i) std::strcpy(buffers[i], CHAR(STRING_ELT(s, i)));
  UNPROTECT(1);
  return s;
}

char** RC_copy_string_array_to_c2(SEXP x) {
  SEXP s = PROTECT(zev_as_character(x));
  if (s == R_NilValue) {
    Rprintf("%s", kNotString);
    UNPROTECT(1);
    return NULL;
  }
  int n = Rf_length(s);
  char** a = (char**)ruk_calloc((std::size_t)n, sizeof(char*));
  // The loop stops once a is NULL, either after calloc or after a failed copy replaced a with the
  // result of ruk_str_arr_free.
  for (int i = 0; a != NULL && i < n; ++i) {
    a[i] = ruk_strdup(CHAR(STRING_ELT(s, i)));
    if (a[i] == NULL) a = ruk_str_arr_free(a, i);
  }
  UNPROTECT(1);
  return a;
}

void RC_str_vec_print(SEXP x) {
  Rprintf("In RC_STR_VEC_PRINT\n");
  SEXP s = PROTECT(zev_as_character(x));
  if (s == R_NilValue) {
    Rprintf("%s", kNotString);
    UNPROTECT(1);
    return;
  }
  for (int i = 0; i < Rf_length(s); ++i) {
    SEXP e = STRING_ELT(s, i);
    Rprintf("type of r_ele is %d\n", TYPEOF(e));
    Rprintf("i: %d, str: %s\n", i, CHAR(e));
  }
  UNPROTECT(1);
}

// The array has at least one slot, so that NULL always means failure.
const char** RC_str_vec_alias_to_c(SEXP x) {
  // The pointers point into R's strings and nothing is copied; the caller frees only the array.
  SEXP s = zev_as_character(x);
  if (s == R_NilValue) {
    Rprintf("%s", kNotString);
    return NULL;
  }
  int n = Rf_length(s);
  const char** a = (const char**)ruk_malloc(sizeof(char*) * (std::size_t)(n > 0 ? n : 1));
  if (a == NULL) return NULL;
  for (int i = 0; i < n; ++i) a[i] = CHAR(STRING_ELT(s, i));
  return a;
}

SEXP CR_dns_copy(const dns* A) {
  if (!RUK_CHECK(A != NULL)) return R_NilValue;
  SEXP r = PROTECT(Rf_allocMatrix(REALSXP, A->m, A->n));
  double* d = REAL(r);
  for (int j = 0; j < A->n; ++j)
    for (int i = 0; i < A->m; ++i) d[i + (std::size_t)j * A->m] = A->d[element_at(A->matinfo, A->m, A->n, i, j)];
  UNPROTECT(1);
  return r;
}

// The values then belong to R: the record is marked as not owning them; to
// release the record alone, set its d to NULL and call ruk_dns_free.
dns* RC_dns_alias_to_rmat(dns* A, SEXP x) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  int m, n;
  if (!is_real_matrix(x, &m, &n)) {
    Rprintf("%s", kNotRealMatrix);
    return NULL;
  }
  if (m != A->m || n != A->n) {
    Rprintf("%s", kDimsDiffer);
    return NULL;
  }
  // The old values are freed only when the record owns them and they are not stored inline with
  // the record.
  if (!(A->matinfo & HSM_OWNERSHIP_OTHER) && !ruk_dns_values_inline(A)) free(A->d);
  A->d = REAL(x);
  A->matinfo |= HSM_OWNERSHIP_OTHER;
  return A;
}

static SEXP imat_to_r(const imat* A, SEXPTYPE type) {
  if (!RUK_CHECK(A != NULL)) return R_NilValue;
  SEXP r = PROTECT(Rf_allocMatrix(type, A->m, A->n));
  // Logical and integer vectors both store int, so one loop fills either.
  int* d = type == LGLSXP ? LOGICAL(r) : INTEGER(r);
  for (int j = 0; j < A->n; ++j) {
    for (int i = 0; i < A->m; ++i) {
      int v = A->vals[element_at(A->matinfo, A->m, A->n, i, j)];
      // For a logical result, any nonzero value becomes TRUE.
      d[i + (std::size_t)j * A->m] = type == LGLSXP ? (v != 0) : v;
    }
  }
  UNPROTECT(1);
  return r;
}

SEXP CR_imat_copy_to_integer(const imat* A) { return imat_to_r(A, INTSXP); }

SEXP CR_imat_copy_to_logical(const imat* A) { return imat_to_r(A, LGLSXP); }
