// Model matrices: the type codes with their classes and dimension rules, the
// matrix record, its names and titles, symmetry, definition variables,
// counting and printing.
#include "zvMatrix.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_stack.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvModel.h"
#include "zvPrint.h"

// Indexed by type code, so the names must follow the type codes in order. zv_type_from_name
// returns the position of a match, which makes the name and the code inverses of each other for
// every valid code.
static const char* const zv_type_names[ZV_NTYPES] = {"y",  "eta",   "x",      "theta", "chol_theta", "psi",  "chol_psi",
                                                     "nu", "alpha", "lambda", "beta",  "kappa",      "gamma"};

// Gives 0 for a code in 0..ZV_NTYPES-1 and 1 otherwise. This is the reverse of the class tests
// below, which return 1 for members.
int zv_type_check(int type) { return (type >= 0 && type < ZV_NTYPES) ? 0 : 1; }
int zv_type_is_covariance(int type) { return type == zvxTHETA || type == zvxPSI; }
int zv_type_is_cholesky(int type) { return type == zvxCHOL_THETA || type == zvxCHOL_PSI; }
// A range test: it admits every code from theta to chol_psi, so those codes must stay consecutive.
int zv_type_is_covariance_or_cholesky(int type) { return type >= zvxTHETA && type <= zvxCHOL_PSI; }
int zv_type_is_variable(int type) { return type == zvxY || type == zvxETA || type == zvxX; }
int zv_type_is_observed(int type) { return type == zvxY || type == zvxX; }
int zv_type_is_mean(int type) { return type == zvxNU || type == zvxALPHA; }
// Also a range test: every code from lambda to gamma counts. zv_regression_slot turns these into
// slots 0..3 by subtracting lambda's code, and zv_regression_type_at adds it back.
int zv_type_is_regression(int type) { return type >= zvxLAMBDA && type <= zvxGAMMA; }

// Slot maps number the members of one class from 0, for arrays kept per class. A type outside the
// class gives -1. Each *_type_at below is the inverse and gives -1 for a slot out of range.
int zv_covariance_slot(int type) { return type == zvxTHETA ? 0 : type == zvxPSI ? 1 : -1; }
int zv_cholesky_slot(int type) { return type == zvxCHOL_THETA ? 0 : type == zvxCHOL_PSI ? 1 : -1; }
int zv_observed_slot(int type) { return type == zvxY ? 0 : type == zvxX ? 1 : -1; }
int zv_variable_slot(int type) { return type == zvxY ? 0 : type == zvxETA ? 1 : type == zvxX ? 2 : -1; }
int zv_mean_slot(int type) { return type == zvxNU ? 0 : type == zvxALPHA ? 1 : -1; }
int zv_regression_slot(int type) { return zv_type_is_regression(type) ? type - zvxLAMBDA : -1; }

int zv_covariance_type_at(int slot) { return slot == 0 ? zvxTHETA : slot == 1 ? zvxPSI : -1; }
int zv_cholesky_type_at(int slot) { return slot == 0 ? zvxCHOL_THETA : slot == 1 ? zvxCHOL_PSI : -1; }
int zv_variable_type_at(int slot) { return slot == 0 ? zvxY : slot == 1 ? zvxETA : slot == 2 ? zvxX : -1; }
int zv_observed_type_at(int slot) { return slot == 0 ? zvxY : slot == 1 ? zvxX : -1; }
int zv_mean_type_at(int slot) { return slot == 0 ? zvxNU : slot == 1 ? zvxALPHA : -1; }
int zv_regression_type_at(int slot) { return (slot >= 0 && slot <= 3) ? zvxLAMBDA + slot : -1; }

const char* zv_type_name(int type) {
  // An out-of-range code fails the check and yields NULL rather than reading past the name table.
  if (!RUK_CHECK(zv_type_check(type) == 0)) return NULL;
  return zv_type_names[type];
}

// Linear, exact, case-sensitive match over the names. An unknown name prints a message and gives
// -1; a NULL name gives -1 without the message.
int zv_type_from_name(const char* name) {
  if (!RUK_CHECK(name != NULL)) return -1;
  for (int t = 0; t < ZV_NTYPES; ++t)
    if (std::strcmp(zv_type_names[t], name) == 0) return t;
  zv_printf("%s is not a valid SEM matrix type\n", name);
  return -1;
}

// A dense m x n matrix holding values, zeros when values is NULL.
static dns* dense_of(int m, int n, const double* values) {
  // An empty matrix never reads values. The product is taken in long long so that the zero test
  // cannot overflow int.
  if (values == NULL || (long long)m * n == 0) return ruk_dns_new(m, n, NULL, 0);
  return ruk_dns_new_copy(m, n, values, 0);
}

// The given labels, a cell without one (NULL) taking its generated label; all
// generated when none are given.
static cmat* labels_of(int m, int n, const char* const* labels, const char* name, int symmetric) {
  const std::size_t cells = (std::size_t)m * n;
  // When all m*n labels are present they are copied as a whole. Otherwise labels are generated
  // from the name and the given ones are laid over them cell by cell.
  bool some_missing = labels == NULL;
  for (std::size_t k = 0; !some_missing && k < cells; ++k) some_missing = labels[k] == NULL;
  if (!some_missing) return ruk_cmat_new_copy(m, n, const_cast<char**>(labels), 0);
  // Generation needs a name. A label array with a NULL cell and no name therefore ends here with
  // NULL, and zv_matrix_new then fails.
  if (!RUK_CHECK(name != NULL)) return NULL;
  cmat* L = ruk_cmat_gen_labels(m, n, name, 1, symmetric);
  for (std::size_t k = 0; L != NULL && labels != NULL && k < cells; ++k) {
    if (labels[k] == NULL) continue;
    char* copy = ruk_strdup(labels[k]);
    // If a copy fails, the whole generated set is released and NULL is returned, so no
    // half-replaced label matrix reaches the caller.
    if (copy == NULL) return ruk_cmat_free(L);
    // Generated strings belong to L, so the one being replaced is freed before the given label's
    // copy takes its place.
    free(L->strings[k]);
    L->strings[k] = copy;
  }
  return L;
}

zv_matrix* zv_matrix_new(int type, int m, int n, const int* pattern, const double* values, const char* const* labels,
                         const char* name, int between) {
  // Negative sizes are refused. Zero rows or columns make an empty matrix, and then pattern and
  // values may be NULL.
  if (!RUK_CHECK(m >= 0 && n >= 0)) return NULL;
  const long long cells = (long long)m * n;
  if (!RUK_CHECK(cells == 0 || (pattern != NULL && values != NULL))) return NULL;
  if (!RUK_CHECK(labels != NULL || name != NULL)) return NULL;
  // The allocation is zeroed, so every member not set below starts NULL. zv_matrix_free depends on
  // this when it is called on a half-built matrix at any failure point.
  zv_matrix* M = (zv_matrix*)ruk_calloc(1, sizeof(zv_matrix));
  if (M == NULL) {
    zv_printf("Failed to allocate memory for the matrix\n");
    return NULL;
  }
  M->m = m;
  M->n = n;
  M->type = type;
  // The name is duplicated, so the caller keeps its own string.
  if (name != NULL && (M->name = ruk_strdup(name)) == NULL) return zv_matrix_free(M);

  // Block 0 holds the current values. Later blocks, one per missing-data pattern, are filtered
  // from it, so it must be the first one pushed. The stack starts with room for 20.
  dns* block0 = dense_of(m, n, values);
  if (block0 == NULL) return zv_matrix_free(M);
  M->blocks = ruk_dns_stack_new(20);
  if (M->blocks == NULL || ruk_dns_stack_push(M->blocks, block0) != RUK_SUCCESS) {
    // A block the stack did not accept is not yet owned by it, so it is freed here. After a
    // successful push, zv_matrix_free releases it.
    ruk_dns_free(block0);
    return zv_matrix_free(M);
  }
  // start is a second, separate copy of the values, so later writes to block 0 leave the starting
  // values unchanged.
  M->start = dense_of(m, n, values);
  if (M->start == NULL) return zv_matrix_free(M);

  // These six zero-filled m x n matrices are checked together further down. A NULL among them is
  // harmless to zv_matrix_free.
  M->D_ = ruk_dns_new(m, n, NULL, 0);
  M->lbound = ruk_dns_new(m, n, NULL, 0);
  M->ubound = ruk_dns_new(m, n, NULL, 0);
  M->estimate = ruk_dns_new(m, n, NULL, 0);
  M->lci = ruk_dns_new(m, n, NULL, 0);
  M->uci = ruk_dns_new(m, n, NULL, 0);

  // The pattern is copied into a fresh buffer. If ruk_imat_new fails, the buffer is freed here; on
  // success it is not freed in this function.
  int* vals = (int*)ruk_malloc((std::size_t)cells * sizeof(int));
  if (vals == NULL) return zv_matrix_free(M);
  if (cells > 0) std::memcpy(vals, pattern, (std::size_t)cells * sizeof(int));
  M->pattern = ruk_imat_new(m, n, vals, 0);
  if (M->pattern == NULL) {
    free(vals);
    return zv_matrix_free(M);
  }

  // Only a theta or psi with between == 0 asks for symmetric generated labels. Every other case
  // passes 0.
  const int symmetric = (between == 0 && zv_type_is_covariance(type)) ? 1 : 0;
  M->labels = labels_of(m, n, labels, name, symmetric);
  // has_free is 1 when any pattern entry is above 0. For example, pattern {0, 0, 3, 0} gives 1,
  // and a matrix of fixed cells only gives 0.
  M->has_free = ruk_ivec_any_gt(M->pattern->vals, (int)cells, 0) ? 1 : 0;

  if (M->lbound == NULL || M->ubound == NULL || M->labels == NULL || M->pattern == NULL || M->D_ == NULL ||
      M->estimate == NULL || M->lci == NULL || M->uci == NULL) {
    zv_printf("Failed to allocate memory. \n");
    return zv_matrix_free(M);
  }
  return M;
}

zv_defvars* zv_defvars_free(zv_defvars* D) {
  if (D == NULL) return NULL;
  free(D->level);
  free(D->column);
  free(D->cell);
  free(D);
  return NULL;
}

zv_matrix* zv_matrix_free(zv_matrix* M) {
  if (M == NULL) return NULL;
  free(M->name);
  ruk_imat_free(M->pattern);
  free(M->uidx);
  if (M->blocks != NULL) {
    for (int k = 0; k < M->blocks->size; ++k) ruk_dns_free(M->blocks->elem[k]);
    ruk_dns_stack_free(M->blocks);
  }
  free(M->rowkeep);
  free(M->colkeep);
  ruk_cmat_free(M->labels);
  ruk_dns_free(M->estimate);
  ruk_dns_free(M->lbound);
  ruk_dns_free(M->ubound);
  ruk_dns_free(M->lci);
  ruk_dns_free(M->uci);
  ruk_dns_free(M->D_);
  ruk_dns_free(M->Dt);
  ruk_dns_free(M->start);
  zv_defvars_free(M->defvars);
  free(M);
  return NULL;
}

// L must index an existing level. A NULL model or NULL level list also fails.
static bool level_ok(const zv_model* model, int L) {
  return model != NULL && model->levels != NULL && L >= 0 && L < model->levels->count;
}

// A level without y data, or without x data, counts zero such variables.
static int level_ny(const zv_node* L) { return L->y != NULL ? L->y->n : 0; }
static int level_nx(const zv_node* L) { return L->x != NULL ? L->x->n : 0; }

// How one dimension is sized: ONE is a single row or column, and the others count the level's y, x
// or latent variables.
enum zv_var_count { ONE, NY, NX, NETA };

static int variable_count(const zv_node* L, zv_var_count k) {
  return k == NY ? level_ny(L) : k == NX ? level_nx(L) : k == NETA ? L->neta : 1;
}

static void type_not_valid() {
  zv_printf("something is terribly wrong\n");
  zv_printf("matrix type not valid in this function\n");
}

// Result is {rows, columns}. An unknown type still returns a pair, {0, 0}, after the message;
// zv_matrix_check_dims reports that as a matrix not valid for the model.
int* zv_matrix_valid_dims(const zv_model* model, int p, int c, int type) {
  if (!RUK_CHECK(level_ok(model, p) && level_ok(model, c))) return NULL;
  int* dims = (int*)ruk_calloc(2, sizeof(int));
  if (dims == NULL) {
    zv_printf("Failed to allocate memory. \n");
    return NULL;
  }
  if (zv_type_check(type) != 0) {
    type_not_valid();
    return dims;
  }
  // Rows count variables of the child (x: of the parent), columns of the parent.
  static const struct {
    zv_var_count rows, cols;
  } rule[ZV_NTYPES] = {{NY, ONE}, {NETA, ONE}, {NX, ONE},  {NY, NY},     {NY, NY}, {NETA, NETA}, {NETA, NETA},
                       {NY, ONE}, {NETA, ONE}, {NY, NETA}, {NETA, NETA}, {NY, NX}, {NETA, NX}};
  const zv_node* P = model->levels->items[p];
  const zv_node* C = model->levels->items[c];
  // Example: lambda's rule is {NY, NETA}, so a child with 6 y variables under a parent with 2
  // latent ones gives {6, 2}. For x alone the rows come from the parent, and a level with no x
  // data gives 0 rows.
  dims[0] = variable_count(type == zvxX ? P : C, rule[type].rows);
  dims[1] = variable_count(P, rule[type].cols);
  return dims;
}

// Hands back the levels' own name arrays, not copies: rows from the child, columns from the
// parent. nu and alpha get no column names. Types not listed (y, eta, x and both Cholesky types)
// set both outputs to NULL.
void zv_matrix_set_dimnames(const zv_model* model, int p, int c, int type, char*** rownames, char*** colnames) {
  if (!RUK_CHECK(level_ok(model, p) && level_ok(model, c))) return;
  if (!RUK_CHECK(rownames != NULL && colnames != NULL)) return;
  const zv_node* P = model->levels->items[p];
  const zv_node* C = model->levels->items[c];
  char** rows = NULL;
  char** cols = NULL;
  switch (type) {
    case zvxTHETA:
      rows = C->ynames, cols = P->ynames;
      break;
    case zvxPSI:
    case zvxBETA:
      rows = C->etanames, cols = P->etanames;
      break;
    case zvxNU:
      rows = C->ynames;
      break;
    case zvxALPHA:
      rows = C->etanames;
      break;
    case zvxLAMBDA:
      rows = C->ynames, cols = P->etanames;
      break;
    case zvxKAPPA:
      rows = C->ynames, cols = P->xnames;
      break;
    case zvxGAMMA:
      rows = C->etanames, cols = P->xnames;
      break;
    default:
      break;
  }
  *rownames = rows;
  *colnames = cols;
}

// A copy of n names; an empty list when there are none.
static str_vec* titles_of(char** names, int n) { return ruk_str_vec_new(names, names != NULL ? n : 0); }

// A title list holding one entry. The const_cast only fits the constructor's parameter type.
static str_vec* title_single(const char* title) {
  char* one[] = {const_cast<char*>(title)};
  return ruk_str_vec_new(one, 1);
}

// Unlike zv_matrix_set_dimnames, this builds new title lists. It gives the Cholesky types the
// titles of their covariances, and gives the variable types a single column title. Lengths come
// from the levels' counts, and eta and x get empty row titles.
str_vec** zv_matrix_dimnames(const zv_model* model, int p, int c, int type) {
  if (!RUK_CHECK(level_ok(model, p) && level_ok(model, c))) return NULL;
  const zv_node* P = model->levels->items[p];
  const zv_node* C = model->levels->items[c];
  str_vec* rows = NULL;
  str_vec* cols = NULL;
  switch (type) {
    case zvxY:
      rows = titles_of(C->ynames, level_ny(C)), cols = title_single("Observed y");
      break;
    case zvxETA:
      rows = titles_of(NULL, 0), cols = title_single("Latent eta");
      break;
    case zvxX:
      rows = titles_of(NULL, 0), cols = title_single("Observed x");
      break;
    case zvxTHETA:
    case zvxCHOL_THETA:
      rows = titles_of(C->ynames, level_ny(C)), cols = titles_of(P->ynames, level_ny(P));
      break;
    case zvxPSI:
    case zvxCHOL_PSI:
    case zvxBETA:
      rows = titles_of(C->etanames, C->neta), cols = titles_of(P->etanames, P->neta);
      break;
    case zvxNU:
      rows = titles_of(C->ynames, level_ny(C)), cols = title_single("Mean or Intercept");
      break;
    case zvxALPHA:
      rows = titles_of(C->etanames, C->neta), cols = title_single("Mean or Intercept");
      break;
    case zvxLAMBDA:
      rows = titles_of(C->ynames, level_ny(C)), cols = titles_of(P->etanames, P->neta);
      break;
    case zvxKAPPA:
      rows = titles_of(C->ynames, level_ny(C)), cols = titles_of(P->xnames, level_nx(P));
      break;
    case zvxGAMMA:
      rows = titles_of(C->etanames, C->neta), cols = titles_of(P->xnames, level_nx(P));
      break;
    default:
      type_not_valid();
      rows = titles_of(NULL, 0), cols = titles_of(NULL, 0);
      break;
  }
  str_vec** pair = (str_vec**)ruk_calloc(2, sizeof(str_vec*));
  // If any of the three allocations failed, all three are released and NULL is returned, so the
  // caller gets both lists or neither.
  if (rows == NULL || cols == NULL || pair == NULL) {
    ruk_str_vec_free(rows);
    ruk_str_vec_free(cols);
    free(pair);
    return NULL;
  }
  pair[0] = rows;
  pair[1] = cols;
  return pair;
}

// Mirrors the upper triangle of A onto the lower one; 1 when a cell changed.
static int mirror_upper(dns* A) {
  // Storage is column-major with n as the leading dimension. For j > i, d[j + i*n] is the lower
  // cell (j, i) and d[i + j*n] the upper cell (i, j). changed records whether any pair differed
  // before mirroring.
  int changed = 0;
  for (int j = 0; j < A->n; ++j)
    for (int i = 0; i < j; ++i) changed |= A->d[j + i * A->n] != A->d[i + j * A->n];
  ruk_dnsMakeSymmetric(A);
  return changed;
}

int zv_matrix_check_symmetric(zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return 0;
  // Non-covariance types have no symmetry rule and pass. Labels and pattern must already be
  // symmetric; a failure there returns 0 without touching any values, because only values are
  // repaired.
  if (!zv_type_is_covariance(M->type)) return 1;
  if (!ruk_cmat_check_symmetric(M->labels)) {
    zv_printf("Covariance matrix must be symmetric\n");
    zv_printf("Please check the label matrix for symmetry\n");
    return 0;
  }
  if (!ruk_imat_check_symmetric(M->pattern)) {
    zv_printf("Covariance matrix must be symmetric\n");
    zv_printf("Please check the pattern matrix for symmetry\n");
    return 0;
  }
  // The factorisation, the repair and the parameter table read the upper
  // triangle: the lower one must not say otherwise.
  int changed = mirror_upper(M->blocks->elem[0]);
  // A bitwise or, so start is always mirrored too. With || the second call would be skipped once
  // block 0 had changed.
  changed |= mirror_upper(M->start);
  if (changed)
    zv_printf("Start values of `%s` are not symmetric: the upper triangle is used\n", M->name ? M->name : "");
  // The bound matrices are only flagged symmetric, not mirrored.
  M->lbound->matinfo |= HSM_SYMMETRIC;
  M->ubound->matinfo |= HSM_SYMMETRIC;
  return 1;
}

// The symmetry check runs first and may mirror block 0 and start. The factorisation overwrites its
// input, so it works on a copy. potrf returning 0 means the upper Cholesky factor exists, that is,
// the values are positive definite. A failed copy counts as not positive definite.
int zv_matrix_is_pd(zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return 0;
  if (!zv_matrix_check_symmetric(M)) return 0;
  dns* A = ruk_dns_copy(M->blocks->elem[0]);
  if (A == NULL) return 0;
  const int info = ruk_dns_potrf(A, (int)UPPER);
  ruk_dns_free(A);
  return info == 0 ? 1 : 0;
}

// Code starts at 1 so that a failed argument check reports 1. Labels are scanned in cell order,
// and every label containing a dot must name a data column.
zv_defvars* zv_matrix_definition_variables(const zv_model* model, const zv_matrix* M, int* code) {
  if (!RUK_CHECK(code != NULL)) return NULL;
  *code = 1;
  if (!RUK_CHECK(model != NULL && M != NULL && M->labels != NULL)) return NULL;
  std::vector<int> levels, columns, cells;
  const int ncells = M->m * M->n;
  for (int k = 0; k < ncells; ++k) {
    const char* label = M->labels->strings[k];
    if (label == NULL || std::strchr(label, '.') == NULL) continue;
    // level part before the first '.', variable part up to the next '.'
    const std::string text(label);
    // Example: "school.size" gives dot 6, level "school" and variable "size". "a.b.c" gives
    // variable "b". With no second dot, find returns npos, and the oversized length makes substr
    // take the rest of the label.
    const std::size_t dot = text.find('.');
    const std::string lname = text.substr(0, dot);
    const std::string vname = text.substr(dot + 1, text.find('.', dot + 1) - (dot + 1));
    const int L = zv_level_index(model, lname.c_str());
    if (L < 0) {
      zv_printf("'%s' in definition variable does not exist\n", lname.c_str());
      *code = 1;
      return NULL;
    }
    const zv_node* node = model->levels->items[L];
    // A y-type matrix reads the level's y data and names; any other type reads its x data and
    // names.
    const dns* data = M->type == zvxY ? node->y : node->x;
    char** names = M->type == zvxY ? node->ynames : node->xnames;
    if (data == NULL) {
      zv_printf("'%s' does not have data\n", lname.c_str());
      zv_printf("Please check your data and parameter labels\n");
      *code = 2;
      return NULL;
    }
    if (names == NULL) {
      zv_printf("'%s' data does not include variable names\n", lname.c_str());
      zv_printf("Please check your data and parameter labels\n");
      *code = 3;
      return NULL;
    }
    int column = -1;
    // The first column whose name matches wins. NULL names are skipped.
    for (int j = 0; j < data->n && column < 0; ++j)
      if (names[j] != NULL && vname == names[j]) column = j;
    if (column < 0) {
      zv_printf("'%s' does not exist in '%s' data\n", vname.c_str(), lname.c_str());
      zv_printf("Please check your data and parameter labels\n");
      *code = 4;
      return NULL;
    }
    // A definition-variable cell takes its value from the data, so its pattern entry must be 0
    // (fixed). A free cell is rejected with code 5.
    if (M->pattern->vals[k] != 0) {
      zv_printf("Definition-variable %s is marked a free parameter\n", label);
      *code = 5;
      return NULL;
    }
    levels.push_back(L);
    columns.push_back(column);
    cells.push_back(k);
  }
  // A matrix without any dotted label is not an error: it gives code -1 and NULL.
  if (levels.empty()) {
    *code = -1;
    return NULL;
  }
  const std::size_t count = levels.size();
  // The three arrays are parallel: entry d pairs a level, a data column and a matrix cell.
  zv_defvars* D = (zv_defvars*)ruk_calloc(1, sizeof(zv_defvars));
  if (D != NULL) {
    D->level = (int*)ruk_malloc(count * sizeof(int));
    D->column = (int*)ruk_malloc(count * sizeof(int));
    D->cell = (int*)ruk_malloc(count * sizeof(int));
  }
  if (D == NULL || D->level == NULL || D->column == NULL || D->cell == NULL) {
    zv_printf("Failed to allocate memory\n");
    *code = 6;
    return zv_defvars_free(D);
  }
  D->count = (int)count;
  std::memcpy(D->level, levels.data(), count * sizeof(int));
  std::memcpy(D->column, columns.data(), count * sizeof(int));
  std::memcpy(D->cell, cells.data(), count * sizeof(int));
  *code = 0;
  return D;
}

// Counts one per matrix present on an edge: counts[0] for theta and psi, counts[1] for nu, alpha,
// lambda, beta, kappa and gamma. Cholesky and variable matrices are not counted, and NULL edge
// slots are skipped.
int* zv_model_count_matrices(const zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->edges != NULL)) return NULL;
  int* counts = (int*)ruk_calloc(2, sizeof(int));
  if (counts == NULL) {
    zv_printf("Failed to allocate memory. \n");
    return NULL;
  }
  const zv_edges* E = model->edges;
  for (int e = 0; e < E->nnz; ++e) {
    const zv_edge* ed = E->items[e];
    if (ed == NULL) continue;
    for (int t = 0; t < ZV_NTYPES; ++t) {
      if (ed->matrices[t] == NULL) continue;
      if (zv_type_is_covariance(t))
        counts[0] += 1;
      else if (zv_type_is_mean(t) || zv_type_is_regression(t))
        counts[1] += 1;
    }
  }
  return counts;
}

void zv_matrix_print(const zv_matrix* M) {
  if (!RUK_CHECK(M != NULL)) return;
  // zv_type_name gives NULL for an invalid code, so the code is checked first and an empty name is
  // printed instead.
  const char* tname = zv_type_check(M->type) == 0 ? zv_type_name(M->type) : "";
  zv_printf("***** %s matrix\n", M->name ? M->name : "");
  zv_printf("\t\t\t %s matrix, rows = %d, cols = %d \n", tname, M->m, M->n);
  zv_printf("\t\t\t %s Pattern \n", tname);
  zv_print_imat(M->pattern);
  zv_printf("\t\t\t %s Values \n", tname);
  // The values printed are block 0, the current values, not start.
  zv_print_dns(M->blocks->elem[0]);
  if (M->labels != NULL) {
    zv_printf("\t\t\t %s Labels \n", tname);
    zv_print_cmat(M->labels);
  }
  zv_printf("\n");
}

// Prints the valid and the requested sizes, then at most one problem: zero valid dimensions first,
// then a row mismatch, then a column mismatch. Matching sizes print nothing more, and invalid
// level indexes return before any output.
void zv_matrix_check_dims(const zv_model* model, int p, int c, int type, int m, int n) {
  int* dims = zv_matrix_valid_dims(model, p, c, type);
  if (dims == NULL) return;
  const int vm = dims[0], vn = dims[1];
  free(dims);
  zv_printf("Valid dimensions: m = %d, n = %d\n", vm, vn);
  zv_printf("Requested dimensions: m = %d, n = %d\n", m, n);
  if (vm == 0 || vn == 0) {
    zv_printf("This matrix is not valid for the model.\n");
    zv_printf("Please check the number of observed/latent variables \n");
    zv_printf("\t for respective nodes and models\n");
  } else if (vm != m) {
    zv_printf("Number of rows of '%s' matrix must equal %d\n", zv_type_name(type), vm);
  } else if (vn != n) {
    zv_printf("Number of columns of '%s' matrix must equal %d\n", zv_type_name(type), vn);
  }
}
