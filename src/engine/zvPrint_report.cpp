// The estimate report: fit statistics, then every model matrix's current
// values, level by level and level pair by level pair, on the console.
#include <cmath>

#include "zvAD.h"
#include "zvConsole.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvPrint.h"

// Prints c n times and ends the line.
static void print_rule(char c, int n) {
  for (int k = 0; k < n; ++k) zv_printf("%c", c);
  zv_printf("\n");
}

// A missing name list or name prints as "".
static const char* title_at(char* const* names, int k) {
  return (names != NULL && names[k] != NULL) ? names[k] : "";
}

static long long cell_at(matinfo_t mi, int m, int n, int i, int j) {
  return IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ? i + (long long)j * m : (long long)i * n + j;
}

static double value_at(const dns* A, int i, int j) {
  return (A != NULL && A->d != NULL) ? A->d[cell_at(A->matinfo, A->m, A->n, i, j)] : 0.0;
}

// The first block holds the current values; a matrix without blocks prints 0.0.
static double current_at(const zv_matrix* M, int i, int j) {
  return (M->blocks != NULL && M->blocks->size > 0) ? value_at(M->blocks->elem[0], i, j) : 0.0;
}

static const char* label_at(const zv_matrix* M, int i, int j) {
  const cmat* L = M->labels;
  if (L == NULL || L->strings == NULL) return "";
  const char* s = L->strings[cell_at(L->matinfo, L->m, L->n, i, j)];
  return s != NULL ? s : "";
}

static const char* free_at(const zv_matrix* M, int i, int j) {
  const imat* P = M->pattern;
  const bool free_cell = P != NULL && P->vals != NULL && P->vals[cell_at(P->matinfo, P->m, P->n, i, j)] != 0;
  // "free " is padded to the width of "fixed" so the columns line up; a missing pattern prints as
  // fixed.
  return free_cell ? "free " : "fixed";
}

// Reads the likelihood workspace: its last -2 log-likelihood and, after a
// run, the number of free parameters.
void zv_print_fit(const zv_model* model) {
  // AIC adds 2k and BIC adds k*ln(N) to the deviance. For deviance 100, k = 5 and N = 50: AIC 110,
  // BIC about 100 + 5*3.912 = 119.56.
  if (!RUK_CHECK(model != NULL)) return;
  const zv_likelihood* L = model->likelihood;
  if (!RUK_CHECK(L != NULL)) return;
  const double deviance = L->m2ll;
  const int k = L->k;
  const int N = zv_model_count_observations(model);
  print_rule('*', 48);
  zv_printf(" log-likelihood: %20.5f\n", -0.5 * deviance);
  zv_printf("deviance (-2LL): %20.5f\n", deviance);
  zv_printf("            AIC: %20.5f\n", deviance + 2.0 * k);
  zv_printf("            BIC: %20.5f\n", deviance + k * std::log((double)N));
  print_rule('*', 48);
  zv_printf("\n");
}

// Each title ends in a newline, so the header line printed with it is followed by a blank line.
const char* zv_type_title(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return "";
  switch (M->type) {
    case zvxTHETA:
      return "Observed variable (residual) covariances\n";
    case zvxPSI:
      return "Latent variable (residual) covariances\n";
    case zvxNU:
      return "Observed variable intercepts/means\n";
    case zvxALPHA:
      return "Latent variable intercepts/means\n";
    case zvxLAMBDA:
      return "Factor loadings\n";
    case zvxBETA:
      return "Latent on latent variable regression coefficients\n";
    case zvxKAPPA:
      return "Observed on observed variable regression coefficients\n";
    case zvxGAMMA:
      return "Latent on observed variable regression coefficients\n";
    default:
      return "";
  }
}

void zv_print_within_covariance(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  // Only the leading square part is read: the diagonal as variances, then the cells below it as
  // covariances, each grouped under its column's name.
  const int n = M->m < M->n ? M->m : M->n;
  zv_printf("                         Variances\n");
  print_rule('_', 73);
  zv_printf("variable                  label                     free/fixed  estimate\n");
  print_rule('_', 73);
  for (int k = 0; k < n; ++k)
    zv_printf("%-25s %-25s %-5s %14.3f\n", title_at(M->colnames, k), label_at(M, k, k), free_at(M, k, k),
              current_at(M, k, k));
  print_rule('_', 73);
  // A single variable has no covariances, so that section is left out.
  if (n <= 1) return;
  zv_printf("                         Covariances\n");
  print_rule('_', 73);
  zv_printf("variable with                  \n");
  zv_printf("     variable             label                     free/fixed  estimate\n");
  print_rule('_', 73);
  for (int c = 0; c + 1 < n; ++c) {
    zv_printf("%s with\n", title_at(M->colnames, c));
    for (int r = c + 1; r < n; ++r)
      zv_printf(" %-25s%-25s %-5s %14.3f\n", title_at(M->rownames, r), label_at(M, r, c), free_at(M, r, c),
                current_at(M, r, c));
  }
  print_rule('_', 73);
}

// Every cell is printed, column by column; an across-level matrix is not symmetric, so no triangle
// is taken.
void zv_print_between_covariance(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  print_rule('-', 68);
  zv_printf("Covariances\n");
  print_rule('-', 68);
  for (int j = 0; j < M->n; ++j) {
    zv_printf("            Variable `%s`\n", title_at(M->colnames, j));
    zv_printf("With Variable:\n");
    zv_printf("Var1 with variable\t label\t free \t estimate\n");
    print_rule('-', 72);
    for (int i = 0; i < M->m; ++i)
      zv_printf("%-25s %-25s %-5s %14.3f\n", title_at(M->rownames, i), label_at(M, i, j), free_at(M, i, j),
                current_at(M, i, j));
    print_rule('-', 72);
  }
}

void zv_print_covariance(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  if (M->pnum == M->cnum)
    zv_print_within_covariance(M);
  else
    zv_print_between_covariance(M);
}

void zv_print_means(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  zv_printf("                          Means/Intercepts\n");
  // Only the first column is read; a matrix with no columns prints just the heading.
  for (int i = 0; M->n > 0 && i < M->m; ++i)
    zv_printf("%-25s %-25s %-5s %14.3f\n", title_at(M->rownames, i), label_at(M, i, 0), free_at(M, i, 0),
              current_at(M, i, 0));
}

void zv_print_regression(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  const bool loadings = M->type == zvxLAMBDA;
  // One block per column, the factor or independent variable, listing each row with its current
  // value and the lci and uci cells, 0.0 where those are missing.
  for (int j = 0; j < M->n; ++j) {
    if (loadings) {
      zv_printf("                          Latent factor: `%s`\n", title_at(M->colnames, j));
      zv_printf("Observed indicators:      label                     free/fixed  estimate  low high\n");
    } else {
      zv_printf("                          Independent variable: `%s`\n", title_at(M->colnames, j));
      zv_printf("Dependent variables:      label                     free/fixed  estimate  low high\n");
    }
    for (int i = 0; i < M->m; ++i)
      zv_printf("%-25s %-25s %-5s %14.3f  %14.3f  %14.3f\n", title_at(M->rownames, i), label_at(M, i, j),
                free_at(M, i, j), current_at(M, i, j), value_at(M->lci, i, j), value_at(M->uci, i, j));
  }
}

void zv_print_matrix_estimates(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  const char* type = zv_type_check(M->type) == 0 ? zv_type_name(M->type) : "";
  zv_printf("%s: %s\n", type, zv_type_title(M));
  zv_printf("Name: %s\n", M->name != NULL ? M->name : "");
  // A type outside these three groups prints only its header and name.
  if (zv_type_is_covariance(M->type))
    zv_print_covariance(M);
  else if (zv_type_is_mean(M->type))
    zv_print_means(M);
  else if (zv_type_is_regression(M->type))
    zv_print_regression(M);
  zv_printf("\n");
}

static bool levels_ok(const zv_model* model, int p, int c) {
  const int n = model->levels != NULL ? model->levels->count : 0;
  return p >= 0 && p < n && c >= 0 && c < n;
}

static void print_matrices(const zv_edge* ed, const int* types, int count) {
  // Types without a matrix on this edge are skipped.
  for (int k = 0; ed != NULL && ed->matrices != NULL && k < count; ++k)
    if (ed->matrices[types[k]] != NULL) zv_print_matrix_estimates(ed->matrices[types[k]]);
}

void zv_print_across_level(const zv_model* model, int p, int c) {
  if (!RUK_CHECK(model != NULL)) return;
  if (!RUK_CHECK(levels_ok(model, p, c))) return;
  const zv_edge* ed = zv_edge_find(model, p, c);
  // Level pairs without an edge print nothing.
  if (ed == NULL) return;
  const char* parent = model->levels->items[p]->name;
  const char* child = model->levels->items[c]->name;
  print_rule('*', 58);
  zv_printf("Across-level parameter estimates\n");
  zv_printf("\tParent level is %s (%d)\n", parent, p + 1);
  zv_printf("\tChild level is %s (%d)\n", child, c + 1);
  static const int regressions[] = {zvxLAMBDA, zvxBETA, zvxGAMMA, zvxKAPPA};
  print_matrices(ed, regressions, 4);
  zv_printf("\n");
  print_rule('*', 58);
  zv_printf("Printing across-level covariances\n");
  zv_printf("\tSibling level is %s (%d)\n", parent, p + 1);
  zv_printf("\tSibling level is %s (%d)\n", child, c + 1);
  static const int covariances[] = {zvxPSI, zvxTHETA};
  print_matrices(ed, covariances, 2);
}

void zv_print_all_across_level(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  const int n = model->levels != NULL ? model->levels->count : 0;
  // Only pairs with the child index below the parent's are tried, each unordered pair once: for
  // three levels (1, 0), (2, 0), (2, 1).
  for (int p = 0; p < n; ++p)
    for (int c = 0; c < p; ++c) zv_print_across_level(model, p, c);
}

void zv_print_within_level(const zv_model* model, int level) {
  if (!RUK_CHECK(model != NULL)) return;
  if (!RUK_CHECK(levels_ok(model, level, level))) return;
  print_rule('*', 58);
  zv_printf("Within-level parameter estimates for `%s`\n", model->levels->items[level]->name);
  zv_printf("Level number is %d\n", level + 1);
  zv_printf("\n");
  static const int types[] = {zvxLAMBDA, zvxPSI, zvxTHETA, zvxBETA, zvxGAMMA, zvxKAPPA, zvxNU, zvxALPHA};
  // The edge of a level with itself holds its within-level matrices; if there is none only the
  // heading prints.
  print_matrices(zv_edge_find(model, level, level), types, 8);
}

void zv_print_all_within_level(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  const int n = model->levels != NULL ? model->levels->count : 0;
  for (int level = 0; level < n; ++level) zv_print_within_level(model, level);
}

// All within-level blocks come before any across-level block.
void zv_print_estimates(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  zv_printf("Parameter estimates\n");
  print_rule('*', 43);
  zv_printf("Section 1: Within-level parameter estimates\n");
  print_rule('*', 43);
  zv_printf("\n");
  zv_print_all_within_level(model);
  print_rule('*', 43);
  zv_printf("Section 2: Across-level parameter estimates\n");
  print_rule('*', 43);
  zv_printf("\n");
  zv_print_all_across_level(model);
  print_rule('*', 43);
}

void zv_print_summary(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  zv_print_fit(model);
  zv_print_estimates(model);
}
