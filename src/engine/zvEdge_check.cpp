// Specification checks: the chain run before a model is built, and the
// admission checks applied to every matrix that is added.
#include <cstdlib>

#include "zvConsole.h"
#include "zvEdge.h"
#include "zvMatrix.h"

// Checks a model's specification before it is built, and screens each matrix as it is added.
// zv_check_model runs the chain in a fixed order: every level must have its submodel (a non-NULL
// ids), the edge set must agree with each level's parent list, levels with observed dependent
// variables need a theta, and levels with latent variables need a psi. Missing intercepts give
// only a warning code, not a refusal. A child's parent list is read from its parents array, whose
// length is taken as ids->n - 1. zv_check_matrix_dims compares a matrix's size with the size
// derived from the levels' variables and explains a zero dimension. zv_check_beta_diagonal
// enforces beta's strictly upper-triangular pattern.
static bool level_listed_as_parent(const zv_node* child, int p) {
  const int np = child->ids ? child->ids->n - 1 : 0;
  for (int k = 0; k < np; ++k)
    if (child->parents[k] == p) return true;
  return false;
}

// A level index is valid from 0 to count - 1; every check that indexes levels->items tests it here
// first.
static bool level_ok(const zv_model* model, int L) { return L >= 0 && L < model->levels->count; }

// Levels are shown to the user counted from 1, so index 0 prints as level 1.
static void print_submodel_missing(const zv_model* model, int level) {
  zv_printf("Submodel `%s`, for level %d does not exist\n", model->levels->items[level]->name, level + 1);
}

// Returns 1 when the level index is valid and its submodel exists, shown by a non-NULL ids;
// returns 0 otherwise.
int zv_check_submodel(const zv_model* model, int level) {
  if (model == NULL) {
    zv_printf("Model does not exist\n");
    return 0;
  }
  // RUK_CHECK guards against caller errors (no level list, or an index out of range); the
  // user-facing message below covers only a missing submodel.
  if (!RUK_CHECK(model->levels != NULL && level_ok(model, level))) return 0;
  if (model->levels->items[level]->ids == NULL) {
    print_submodel_missing(model, level);
    return 0;
  }
  return 1;
}

// Stops at the first level without a submodel, so only that level is reported; a NULL level list
// passes, because the loop does not run.
int zv_check_submodels(const zv_model* model) {
  if (model == NULL) {
    zv_printf("Model does not exist\n");
    return 0;
  }
  for (int L = 0; model->levels != NULL && L < model->levels->count; ++L)
    if (!zv_check_submodel(model, L)) return 0;
  return 1;
}

// Uses the same relation that zv_check_matrix_dims requires for between matrices: p must appear in
// c's parent list.
int zv_check_parent(const zv_model* model, int p, int c) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return 0;
  if (!RUK_CHECK(level_ok(model, p) && level_ok(model, c))) return 0;
  if (!level_listed_as_parent(model->levels->items[c], p)) {
    zv_printf("`%s` is not listed as a parent level of `%s`.\n", model->levels->items[p]->name,
              model->levels->items[c]->name);
    return 0;
  }
  return 1;
}

// Returns 1 when the edge set is consistent, and 0 when the model or the edge set is missing. It
// returns -1, -2 or -3 for the three ways a record and the parent listing can disagree.
// zv_check_model reports 0 as not connected and any other result except 1 as incorrect.
int zv_check_connections(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return 0;
  const zv_edges* E = model->edges;
  if (E == NULL) {
    zv_printf("Submodel specification is incomplete.\n");
    return 0;
  }
  // Each row i of the edge set is a parent level, and its last entry is taken as the level's own
  // edge. An empty row, or a NULL last entry, fails at once.
  for (int i = 0; i < E->m; ++i) {
    // Later checks read every own edge: a missing one is an inconsistency.
    if (E->rowptr[i + 1] <= E->rowptr[i] || E->items[E->rowptr[i + 1] - 1] == NULL) {
      zv_printf("!edj: Internal error\n");
      return -1;
    }
    // Walks the row's other entries, excluding the last. A record must exist exactly when level i
    // appears in column k's parent list. For example, a record for (0, 2) while level 2 lists no
    // parent 0 returns -2.
    for (int e = E->rowptr[i]; e < E->rowptr[i + 1] - 1; ++e) {
      const int k = E->colind[e];
      // A column index outside the level range counts as not listed, rather than being read out of
      // bounds.
      const bool listed = level_ok(model, k) && level_listed_as_parent(model->levels->items[k], i);
      const bool record = E->items[e] != NULL;
      if (!record && listed) {
        zv_printf("!ed&p: Internal zev error\n");
        return -1;
      }
      if (record && !listed) {
        zv_printf("ed&!p: Internal zev error\n");
        return -2;
      }
      if (!record && !listed) {
        zv_printf("!ed&!p: Internal zev error\n");
        return -3;
      }
    }
  }
  return 1;
}

// Finds a level's within-level matrix of the given type through its own edge (L, L); returns NULL
// when there is no own edge or no such matrix.
static const zv_matrix* own_matrix(const zv_model* model, int L, int type) {
  const zv_edge* own = zv_edge_find(model, L, L);
  return own ? own->matrices[type] : NULL;
}

// A level counts as having observed dependent variables whenever y is non-NULL; its column count
// is not tested. Stops at the first level without theta.
int zv_check_theta(const zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return 0;
  for (int L = 0; L < model->levels->count; ++L) {
    const zv_node* node = model->levels->items[L];
    if (node->y != NULL && own_matrix(model, L, zvxTHETA) == NULL) {
      zv_printf(
          "Level `%s` has observed dependent variables but residual-covariance matrix (theta) is not "
          "specified.\n",
          node->name);
      return 0;
    }
  }
  return 1;
}

// Any level with neta above zero must have its own psi; stops at the first level that lacks one.
int zv_check_psi(const zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return 0;
  for (int L = 0; L < model->levels->count; ++L) {
    const zv_node* node = model->levels->items[L];
    if (node->neta > 0 && own_matrix(model, L, zvxPSI) == NULL) {
      zv_printf(
          "Level `%s` has latent variables but latent factor residual-covariance matrix (psi) is not "
          "specified.\n",
          node->name);
      return 0;
    }
  }
  return 1;
}

// Only warns: returns -1 when any edge's gamma lacks the child's own alpha, or its kappa lacks the
// child's own nu. It keeps looping so that every such edge prints its message. It returns 1
// otherwise, including when there is no model or edge set.
int zv_check_intercepts(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return 1;
  const zv_edges* E = model->edges;
  if (E == NULL) return 1;
  int result = 1;
  for (int e = 0; e < E->nnz; ++e) {
    const zv_edge* ed = E->items[e];
    // The column is the child level; on an own edge it is the level itself, so a within-level
    // gamma also asks for that level's alpha.
    const int c = E->colind[e];
    if (ed == NULL) continue;
    const char* cname = model->levels->items[c]->name;
    if (ed->matrices[zvxGAMMA] != NULL && own_matrix(model, c, zvxALPHA) == NULL) {
      zv_printf("`%s` includes latent variables with exogenous predictors.\n", cname);
      zv_printf("Corresponding latent variable intercepts (alpha) are not specified.\n");
      zv_printf("The specified model may be reasonable. Otherwise, you may consider specifying `alpha`\n");
      result = -1;
    }
    if (ed->matrices[zvxKAPPA] != NULL && own_matrix(model, c, zvxNU) == NULL) {
      zv_printf("`%s` includes observed variables with exogenous predictors.\n", cname);
      zv_printf("Corresponding observed variable intercepts (nu) are not specified.\n");
      zv_printf("The specified model may be reasonable. Otherwise, you may consider specifying `nu`\n");
      result = -1;
    }
  }
  return result;
}

static void print_how_to_add_submodels() {
  zv_printf("All levels specified for the model do not have corresponding submodels.\n");
  zv_printf("A submodel is created by invoking zevSubmodel()\n");
}

// Returns 1 when the model passes and 2 when only intercepts may be missing. Otherwise it returns
// -1 to -5 for the first failing step: submodels, connections (result 0 or other), theta, then
// psi. zv_model_run stops only on negative results, so 2 still estimates.
int zv_check_model(const zv_model* model) {
  if (model == NULL) {
    zv_printf("Model does not exist\n");
    print_how_to_add_submodels();
    return -1;
  }
  // Repeats zv_check_submodels' test so that the user also gets the hint on how to create a
  // submodel.
  for (int L = 0; model->levels != NULL && L < model->levels->count; ++L) {
    if (model->levels->items[L]->ids == NULL) {
      print_submodel_missing(model, L);
      print_how_to_add_submodels();
      return -1;
    }
  }
  // Connections are checked only once every level has its submodel.
  const int connected = zv_check_connections(model);
  if (connected == 0) {
    zv_printf("Submodels are not connected.\n");
    return -2;
  }
  if (connected != 1) {
    zv_printf("Submodel connections are incorrect.\n");
    return -3;
  }
  if (!zv_check_theta(model)) {
    zv_printf("Please specify a valid theta matrix for all levels with observed dependent variables.\n");
    return -4;
  }
  if (!zv_check_psi(model)) {
    zv_printf("Please specify a valid psi matrix for all levels with latent variables.\n");
    return -5;
  }
  if (zv_check_intercepts(model) != 1) {
    zv_printf("One or more observed/latent intercept may need to be specified.\n");
    zv_printf(
        "This may or may not be a problem. The model may include kappa or gamma with a column of 1.0,which "
        "effectively estimates intercepts.\n");
    zv_printf("Assuming all is well, I will try to estimate currently specified model.\n");
    zv_printf("If it does not work, you will know where to look.\n");
    return 2;
  }
  return 1;
}

// The two lines that name the level and the type when a within-level matrix
// has no rows (side 0) or no columns (side 1); NULL where nothing is printed.
struct side_lines {
  const char* what;  // "\t`%s` has no ...", with the level's name
  const char* role;  // "\t`%s` specifies ...", with the type's name
};

// Side 0 picks the line for the kind of level on the rows, side 1 the line for the columns. The
// covariance, intercept and beta types have one kind on both sides, so side is ignored for them.
// For example, LAMBDA with side 1 gives the no-latent line, since its columns are latent
// variables.
static side_lines within_side(int type, int side) {
  static const char* no_observed = "\t`%s` has no observed variables.\n";
  static const char* no_dependent = "\t`%s` has no observed dependent variables.\n";
  static const char* no_latent = "\t`%s` has no latent variables.\n";
  static const char* no_exogenous = "\t`%s` has no exogenous predictors.\n";
  static const char* loading =
      "\t`%s` is a factor-loading matrix which relates observed variables with latent variables\n";
  static const char* y_on_x =
      "\t`%s` is a matrix of regression coefficients between observed dependent variables and exogenous observed "
      "variables\n";
  static const char* eta_on_x =
      "\t`%s` is a matrix of regression coefficients between latent variables and exogenous observed variables\n";
  switch (type) {
    case zvxTHETA:
      return {no_observed, "\t`%s` specifies covariance among observed variable residuals\n"};
    case zvxPSI:
      return {no_latent, "\t`%s` specifies residual-covariance among latent variables\n"};
    case zvxNU:
      return {no_observed, "\t`%s` specifies observed variable intercepts\n"};
    case zvxALPHA:
      return {no_latent, "\t`%s` specifies latent variable intercepts\n"};
    case zvxBETA:
      return {no_latent, "\t`%s` specifies regression among latent variables\n"};
    case zvxLAMBDA:
      return {side == 0 ? no_observed : no_latent, loading};
    case zvxKAPPA:
      return {side == 0 ? no_dependent : no_exogenous, y_on_x};
    case zvxGAMMA:
      return {side == 0 ? no_latent : no_exogenous, eta_on_x};
    // Any other type yields NULL lines, which print_within_refusal skips without printing.
    default:
      return {NULL, NULL};
  }
}

// Prints one block for each empty side. For example, KAPPA with no rows and no columns prints two
// blocks: no observed dependent variables, then no exogenous predictors. THETA with both sides
// empty prints only the first block.
static void print_within_refusal(const char* level, int type, int rows0, int cols0) {
  // Covariances and beta have one condition for both sides: said once.
  const bool one_condition = type == zvxTHETA || type == zvxPSI || type == zvxBETA;
  for (int side = 0; side < 2; ++side) {
    if (!(side == 0 ? rows0 : cols0)) continue;
    if (side == 1 && one_condition && rows0) continue;
    const side_lines s = within_side(type, side);
    if (s.what == NULL) continue;
    zv_printf("ERROR: Invalid matrix type for the level!\n");
    zv_printf(s.what, level);
    zv_printf(s.role, zv_type_name(type));
  }
}

// Only rows0 chooses the line: when the child's side is not empty, the parent's side must be the
// empty one, since the caller comes here only with a zero dimension. Types other than the four
// listed print only the header.
static void print_between_refusal(const char* parent, const char* child, int type, int rows0) {
  zv_printf("ERROR: Invalid matrix type `%s`!\n", zv_type_name(type));
  switch (type) {
    case zvxKAPPA:
      if (rows0)
        zv_printf("Child level: `%s` has no observed dependent variables\n", child);
      else
        zv_printf("Parent level: `%s` has no exogenous independent variables\n", parent);
      break;
    case zvxBETA:
      if (rows0)
        zv_printf("Child level: `%s` has no latent variables\n", child);
      else
        zv_printf("Parent level: `%s` has no latent variables\n", parent);
      break;
    case zvxGAMMA:
      if (rows0)
        zv_printf("Child level: `%s` has no latent variables\n", child);
      else
        zv_printf("Parent level: `%s`  has no exogenous independent variables\n", parent);
      break;
    case zvxLAMBDA:
      if (rows0)
        zv_printf("Child level: `%s` has no observed dependent variables\n", child);
      else
        zv_printf("Parent level: `%s` has no latent variables\n", parent);
      break;
    default:
      break;
  }
}

// Returns 1 only when m by n equals the size zv_matrix_valid_dims derives for the type on (p, c),
// and 0 otherwise. When p == c the matrix is within one level and needs no parent relation.
int zv_check_matrix_dims(const zv_model* model, int p, int c, int type, int m, int n) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return 0;
  if (!RUK_CHECK(level_ok(model, p) && level_ok(model, c))) return 0;
  const char* pname = model->levels->items[p]->name;
  const char* cname = model->levels->items[c]->name;
  if (p != c && !level_listed_as_parent(model->levels->items[c], p)) {
    zv_printf("`%s` is not listed as a parent level of `%s`.\n", pname, cname);
    zv_printf("A between-matrix can only be added across levels that share a parent-child relationship.\n");
    return 0;
  }
  // The callee allocates dims; it is freed here as soon as the row and column counts have been
  // read.
  int* dims = zv_matrix_valid_dims(model, p, c, type);
  if (dims == NULL) {
    zv_printf("Failed to allocate memory\n");
    return 0;
  }
  const int vm = dims[0], vn = dims[1];
  free(dims);
  // A zero dimension means the levels lack the variables the type needs, so no size could be
  // right, and the explanation replaces the size message. A type that zv_type_check refuses
  // returns 0 without printing.
  if (vm == 0 || vn == 0) {
    if (zv_type_check(type) != 0) return 0;
    if (p == c)
      print_within_refusal(cname, type, vm == 0, vn == 0);
    else
      print_between_refusal(pname, cname, type, vm == 0);
    return 0;
  }
  if (m == vm && n == vn) return 1;
  zv_printf("Number of rows of the matrix must equal %d.\n", vm);
  zv_printf("Number of columns of the matrix must equal %d.\n", vn);
  zv_printf("Please check the dimensions of the matrix and try again.");
  return 0;
}

// Reads the column-major pattern, and the values when given; cell (i, j) sits at i + j*m. For
// example, with m = n = 3 the diagonal cells are 0, 4 and 8. Cell (2, 0), at index 2, is refused
// as variable 3 regressed on variable 1.
int zv_check_beta_diagonal(int m, int n, const int* pattern, const double* values) {
  if (!RUK_CHECK(m >= 0 && n >= 0)) return 0;
  // pattern may be NULL only for an empty matrix; the product is taken in long long so that large
  // m and n cannot overflow int.
  if (!RUK_CHECK(pattern != NULL || (long long)m * n == 0)) return 0;
  // For a non-square input the diagonal walk stops at the smaller of m and n.
  for (int i = 0; i < m && i < n; ++i) {
    const int k = i + i * m;
    if (pattern[k] != 0 || (values != NULL && values[k] != 0.0)) {
      zv_printf("A latent variable cannot be regressed on itself\n");
      return 0;
    }
  }
  // The likelihood has no log|I - B| term: it holds for triangular B only.
  for (int j = 0; j < n; ++j) {
    // Rows below the diagonal (i > j) must be zero in both pattern and values; the first offending
    // cell is reported with 1-based variable numbers.
    for (int i = j + 1; i < m; ++i) {
      const int k = i + j * m;
      if (pattern[k] != 0 || (values != NULL && values[k] != 0.0)) {
        zv_printf("Latent variable %d is regressed on latent variable %d, which is listed before it.\n", i + 1, j + 1);
        zv_printf(
            "Please order the latent variables so that each one is regressed only on latent variables "
            "listed after it.\n");
        return 0;
      }
    }
  }
  return 1;
}
