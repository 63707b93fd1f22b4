// Parameter labels of model matrices and the symmetry of label, pattern and
// covariance matrices.
#include "ruk_dns.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds an m x n matrix whose labels read prefix_r_c, with r and c offset by start and stored
// column-major at i + j*m. In symmetric mode, cells below the diagonal take the label of their
// mirror. For example, with prefix b and start 1, cell (2,0) gets b_1_3, the same label as cell
// (0,2).
cmat* ruk_cmat_gen_labels(int m, int n, const char* prefix, int start, int symmetric) {
  if (symmetric != 0 && !RUK_CHECK(m == n)) return NULL;
  if (!RUK_CHECK(prefix != NULL)) return NULL;
  if (!RUK_CHECK(m >= 0 && n >= 0)) return NULL;
  // The product is formed in long long before the int multiplication below, so len cannot
  // overflow.
  if (!RUK_CHECK_TEXT((long long)m * n <= INT_MAX, "m * n <= INT_MAX")) return NULL;
  const int len = m * n;
  char** strings = (char**)ruk_calloc((std::size_t)len, sizeof(char*));
  if (strings == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < m; i++) {
      int r = i, c = j;
      if (symmetric != 0 && i > j) {
        r = j;
        c = i;
      }
      // The first snprintf, given a null buffer of size 0, only measures the label; the +1 leaves
      // room for the terminator.
      const int size = std::snprintf(NULL, 0, "%s_%d_%d", prefix, start + r, start + c) + 1;
      char* list = (char*)ruk_malloc((std::size_t)size);
      if (!RUK_CHECK(list)) {
        // The cleanup releases every label made so far and then the array itself.
        for (int k = 0; k < len; k++) free(strings[k]);
        free(strings);
        return NULL;
      }
      std::snprintf(list, (std::size_t)size, "%s_%d_%d", prefix, start + r, start + c);
      strings[i + j * m] = list;
    }
  }
  cmat* A = ruk_cmat_new(m, n, strings, 0);
  // The labels are released here only when ruk_cmat_new fails; on success they have been passed to
  // the returned matrix.
  if (A == NULL) {
    for (int k = 0; k < len; k++) free(strings[k]);
    free(strings);
  }
  return A;
}

// Visits the mirrored pairs column by column and reports the first that
// differs; equal(a, b) compares two cells, show(i, j) prints one.
template <class Equal, class Show>
static int ruk_check_symmetric(matinfo_t* matinfo, int m, int n, const char* what, Equal equal, Show show) {
  // A non-square matrix is reported as not symmetric and its flags are left untouched.
  if (m != n) {
    zev_printf("%s matrix is not symmetric.\n", what);
    zev_printf("Number of rows and columns of matrix are not equal\n");
    return 0;
  }
  // Each pair below the diagonal is visited once, comparing (i,j) at i + j*n with (j,i) at j +
  // i*n. For n = 3 the pairs are (1,0), (2,0) and (2,1); the diagonal is never compared.
  for (int j = 0; j + 1 < n; j++) {
    for (int i = j + 1; i < n; i++) {
      if (!equal(i + j * n, j + i * n)) {
        zev_printf("%s matrix is not symmetric.\n", what);
        show(i, j);
        show(j, i);
        return 0;
      }
    }
  }
  *matinfo |= HSM_SYMMETRIC;
  // The flag is set only after every pair matches. A failing check never clears a flag set
  // earlier.
  return 1;
}

int ruk_cmat_check_symmetric(cmat* A) {
  if (!RUK_CHECK(A)) return 0;
  char** s = A->strings;
  // a null entry equals only another null entry
  auto equal = [s](int p, int q) {
    if (s[p] == NULL || s[q] == NULL) return s[p] == s[q];
    return std::strcmp(s[p], s[q]) == 0;
  };
  auto show = [s, A](int i, int j) {
    // A->m serves as the leading dimension, which equals n because squareness was already checked.
    const char* v = s[i + j * A->m];
    zev_printf("Element [%d, %d] = %s\n", i, j, v != NULL ? v : "(null)");
  };
  return ruk_check_symmetric(&A->matinfo, A->m, A->n, "Label", equal, show);
}

int ruk_imat_check_symmetric(imat* A) {
  if (!RUK_CHECK(A)) return 0;
  int* v = A->vals;
  // Integer cells must match exactly.
  auto equal = [v](int p, int q) { return v[p] == v[q]; };
  auto show = [v, A](int i, int j) { zev_printf("Element [%d, %d] = %d\n", i, j, v[i + j * A->m]); };
  return ruk_check_symmetric(&A->matinfo, A->m, A->n, "Integer", equal, show);
}

// The upper triangle is mirrored onto the lower one, so that the upper
// Cholesky probe and the column-sum repair read the same numbers.
dns* ruk_dnsMakeSymmetric(dns* A) {
  // Returns A itself, so calls can be chained, or NULL when A is null or not square. For n = 2,
  // the loop performs d[1] = d[2], copying cell (0,1) into cell (1,0).
  if (!RUK_CHECK(A)) return NULL;
  const int m = A->m, n = A->n;
  if (!RUK_CHECK(m == n)) return NULL;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < j; i++) A->d[j + i * n] = A->d[i + j * n];
  A->matinfo |= HSM_SYMMETRIC;
  return A;
}

int ruk_dns_symmetrize(dns* A) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  const int m = A->m, n = A->n;
  if (!RUK_CHECK(m == n)) return RUK_ERROR;
  double* d = A->d;
  // The UPPER bit chooses the source triangle: with it set, upper cells overwrite lower ones;
  // without it, the reverse.
  const bool upper = (A->matinfo & UPPER) != 0;
  for (int j = 0; j < n; j++) {
    for (int k = 0; k < j; k++) {
      if (upper)
        d[j + k * n] = d[k + j * n];
      else
        d[k + j * n] = d[j + k * n];
    }
  }
  // The result is now full, so the triangular, diagonal and banded flags would no longer describe
  // it.
  A->matinfo &= ~(HSM_TRIANGULAR | HSM_DIAGONAL | HSM_BANDED);
  A->matinfo |= HSM_SYMMETRIC;
  return 0;
}

// Only matrices flagged symmetric are changed; any other matrix returns 1 untouched. Each diagonal
// cell becomes twice the absolute sum of its own column, old diagonal included, and the sum is
// taken before the write. For example, a column holding [4, -1] with 4 on the diagonal gives s =
// 3, so the diagonal becomes 6.
int ruk_dns_diag_from_colsums(dns* A) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (!IS_HSM_SYMMETRIC(A->matinfo)) return 1;
  const int m = A->m, n = A->n;
  if (!RUK_CHECK(m == n)) return RUK_ERROR;
  for (int i = 0; i < n; i++) {
    double s = 0.0;
    for (int k = 0; k < n; k++) s += A->d[k + i * n];
    A->d[i + i * n] = 2.0 * std::fabs(s);
  }
  return 0;
}
