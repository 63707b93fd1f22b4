// Adding parameter matrices and single parameters to a model. Every check and
// every allocation that can refuse an add runs before the model is touched, so
// a refused add leaves the model as it was.
#include "zvAdd.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ruk_dns.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvEdge.h"
#include "zvMatrix.h"
#include "zvModel.h"

// Adds parameter matrices and single parameters to a multilevel model. The level-name and
// variable-name entry points resolve to level indices and a type, then pass into zv_matrix_add.
// That function runs every refusal check, builds the new matrix and any Cholesky companion, and
// only then frees the slot's old matrix and stores the new one. The single-parameter adds first
// make a matrix of fixed zeros when the slot is empty, then set cells through set_parameter, which
// saves each touched cell so a refusal can be undone. Edges are built on the first add. No cell
// may carry the reserved label below.
static const char* const zv_reserved_label = "__px__";

// A level index is valid when it lies in [0, count): with 3 levels, 0 to 2 pass, while -1 and 3
// fail.
static bool level_ok(const zv_model* model, int L) { return L >= 0 && L < model->levels->count; }

// The model-wide matrices share the cells of the model matrices: once they
// exist, no matrix may be replaced and no cell may change its role.
static bool refuse_after_build(const zv_model* model) {
  // A NULL type_hsmx is read as the model not yet being built, so adds are still allowed.
  if (model->type_hsmx == NULL) return false;
  zv_printf("The model is already built: matrices and parameters can no longer be added.\n");
  return true;
}

static bool refuse_reserved_label(const char* label) {
  // Only an exact match refuses; a NULL label, or one that merely contains the reserved text,
  // passes.
  if (label == NULL || std::strcmp(label, zv_reserved_label) != 0) return false;
  zv_printf("The label `%s` is reserved; please choose another label.\n", zv_reserved_label);
  return true;
}

// Data vectors are made by the edge step from the level's data, never by the user.
static bool refuse_data_vector(int type) {
  if (!zv_type_is_variable(type)) return false;
  zv_printf("`%s` holds a level's data and cannot be added as a parameter matrix\n", zv_type_name(type));
  return true;
}

// Resolves the level and type names and adds with the level as both parent and child, so the
// matrix lands on the level's own edge.
zv_model* zv_within_matrix_add(zv_model* model, const char* level, const char* type, int m, int n, const int* pattern,
                               const double* values, const char* const* labels, const char* name) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (!RUK_CHECK(level != NULL && type != NULL)) return NULL;
  const int t = zv_type_from_name(type);
  // A negative type means the type name was not recognised.
  if (t < 0) return NULL;
  const int L = zv_level_index(model, level);
  if (L < 0) return NULL;
  if (refuse_data_vector(t)) return NULL;
  // All remaining checks and the swap into the model happen in zv_matrix_add; NULL there means the
  // model was left as it was.
  if (zv_matrix_add(model, L, L, t, m, n, pattern, values, labels, name) == NULL) {
    zv_printf("Within matrix was not created.\n");
    return NULL;
  }
  return model;
}

// Resolves parent and child level names and adds on the (parent, child) edge; mean types are
// refused for any pair.
zv_model* zv_between_matrix_add(zv_model* model, const char* parent, const char* child, const char* type, int m, int n,
                                const int* pattern, const double* values, const char* const* labels, const char* name) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (!RUK_CHECK(parent != NULL && child != NULL && type != NULL)) return NULL;
  const int t = zv_type_from_name(type);
  if (t < 0) return NULL;
  const int p = zv_level_index(model, parent);
  if (p < 0) return NULL;
  const int c = zv_level_index(model, child);
  if (c < 0) return NULL;
  // Checked before the data-vector refusal, so a mean type gets the advice to use the within add
  // instead.
  if (zv_type_is_mean(t)) {
    zv_printf("Means/Intercepts can only be added to a submodel\n");
    zv_printf("Please use zvWithinMatrix() to add means/intercepts\n");
    return NULL;
  }
  if (refuse_data_vector(t)) return NULL;
  if (zv_matrix_add(model, p, c, t, m, n, pattern, values, labels, name) == NULL) {
    zv_printf("Between matrix was not created.\n");
    return NULL;
  }
  return model;
}

// Generated labels are made from the matrix name, so two matrices of one name
// would share their parameters: a name is refused when a matrix outside the
// slots being replaced (types t1 and t2 on ed) carries it.
static bool refuse_taken_name(const zv_model* model, const zv_edge* ed, int t1, int t2, const char* name) {
  const zv_edges* E = model->edges;
  // Walks the edges as compressed rows: parent p owns edges rowptr[p] to rowptr[p+1]-1, and
  // colind[e] is the child level of edge e. A NULL name skips the scan, so an add with labels and
  // no name is never refused here.
  for (int p = 0; name != NULL && E != NULL && p < E->m; ++p) {
    for (int e = E->rowptr[p]; e < E->rowptr[p + 1]; ++e) {
      const zv_edge* other = E->items[e];
      for (int t = 0; other != NULL && other->matrices != NULL && t < ZV_NTYPES; ++t) {
        const zv_matrix* X = other->matrices[t];
        // The slots t1 and t2 of ed itself are skipped because they are about to be replaced, so
        // re-adding a matrix under its own name is allowed.
        if (X == NULL || X->name == NULL || (other == ed && (t == t1 || t == t2)) || std::strcmp(X->name, name) != 0)
          continue;
        const char* parent = model->levels->items[p]->name;
        const char* child = model->levels->items[E->colind[e]]->name;
        zv_printf("The name `%s` is already used by the `%s` matrix of ", name, zv_type_name(t));
        // A within-level edge has the same parent and child, so only one level is named.
        if (p == E->colind[e])
          zv_printf("level `%s`; please choose another name.\n", child);
        else
          zv_printf("levels `%s` and `%s`; please choose another name.\n", parent, child);
        return true;
      }
    }
  }
  return false;
}

// 1 when the copy of A factorises, 0 when it does not, -1 when no copy could be made.
static int probe_pd(const dns* A) {
  // The factorisation runs on a copy so the caller's block keeps its values whatever potrf writes.
  dns* B = ruk_dns_copy(A);
  if (B == NULL) return -1;
  const int info = ruk_dns_potrf(B, (int)UPPER);
  ruk_dns_free(B);
  // Any non-zero info from the factorisation counts as not positive-definite.
  return info == 0 ? 1 : 0;
}

// The Cholesky companion of a covariance matrix: within, the upper triangle
// free at 0.01; across levels, every cell free at 0.02.
static bool add_companion(zv_model* model, int p, int c, int type, int m, int n, const char* name) {
  // The product is taken in size_t so a large m*n is not computed in int before sizing the
  // allocations.
  const std::size_t cells = (std::size_t)m * n;
  int* pattern = (int*)ruk_malloc(cells * sizeof(int));
  double* values = (double*)ruk_malloc(cells * sizeof(double));
  char* cname = ruk_str_paste3(name, "_chol", "");
  // The three allocations are checked together, and free accepts NULL, so the frees below run
  // whichever of them failed.
  bool ok = pattern != NULL && values != NULL && cname != NULL;
  if (ok) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < m; ++i) {
        // Within a level only cells with i <= j (upper triangle with diagonal) are free; across
        // levels every cell is. For a 2x2 within companion, (0,0), (0,1) and (1,1) are free at
        // 0.01 and (1,0) is fixed at 0.
        const bool on = p != c || i <= j;
        // Column-major index: row i of column j is at i + j*m.
        pattern[i + (std::size_t)j * m] = on ? 1 : 0;
        values[i + (std::size_t)j * m] = on ? (p != c ? 0.02 : 0.01) : 0.0;
      }
    }
    // THETA gets CHOL_THETA; every other covariance type gets CHOL_PSI.
    const int ctype = type == zvxTHETA ? zvxCHOL_THETA : zvxCHOL_PSI;
    // The companion goes through the full zv_matrix_add with generated labels, so it is checked
    // and stored in its own slot before the covariance itself is placed.
    ok = RUK_CHECK_TEXT(zv_matrix_add(model, p, c, ctype, m, n, pattern, values, NULL, cname) != NULL, "model");
  }
  free(pattern);
  free(values);
  free(cname);
  return ok;
}

// Validates everything, builds the new matrix M, adds the companion if one is due, and only then
// frees the slot's old matrix and stores M. Every earlier return frees M if it was made and leaves
// the edge's slot untouched.
zv_model* zv_matrix_add(zv_model* model, int p, int c, int type, int m, int n, const int* pattern, const double* values,
                        const char* const* labels, const char* name) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (!RUK_CHECK(level_ok(model, p) && level_ok(model, c))) return NULL;
  if (!RUK_CHECK(zv_type_check(type) == 0)) return NULL;
  // Negative sizes refuse; a zero size is allowed and needs no cell data.
  if (!RUK_CHECK(m >= 0 && n >= 0)) return NULL;
  // The cell count is taken in long long so m*n is not formed in int.
  const long long cells = (long long)m * n;
  if (!RUK_CHECK(cells == 0 || (pattern != NULL && values != NULL))) return NULL;
  // Without a name the cells need explicit labels, since generated labels are made from the name.
  if (!RUK_CHECK(labels != NULL || name != NULL)) return NULL;
  const bool within = p == c;
  const bool companion = zv_type_is_cholesky(type) != 0;
  const bool covariance = zv_type_is_covariance(type) != 0;
  // The companion's name is made from the covariance matrix's name.
  if (covariance && !RUK_CHECK(name != NULL)) return NULL;
  // Checked before any label is inspected or anything is built.
  if (refuse_after_build(model)) return NULL;
  // Each of the m*n labels is checked; a NULL entry passes.
  for (long long k = 0; labels != NULL && k < cells; ++k)
    if (refuse_reserved_label(labels[k])) return NULL;

  // Every level needs its submodel before any matrix can be placed.
  if (!zv_check_submodels(model)) {
    zv_printf("All levels specified for the model do not have corresponding submodels.\n");
    zv_printf("A submodel is created by invoking zevSubmodel()\n");
    return NULL;
  }
  // Edges are built on the first add; a failed build returns before any matrix exists.
  if (!zv_model_has_edges(model) && zv_edges_build(model) == NULL) {
    zv_printf("Failed to allocate model\n");
    return NULL;
  }
  if (!zv_check_matrix_dims(model, p, c, type, m, n)) {
    zv_printf("Please try again!\n");
    return NULL;
  }
  // A within-level beta must pass the diagonal check on the caller's pattern and values before the
  // matrix is made.
  if (within && type == zvxBETA && !zv_check_beta_diagonal(m, n, pattern, values)) {
    zv_printf("Can't do that!\n");
    return NULL;
  }
  // A (p, c) pair with no edge after the build is refused through the check.
  zv_edge* ed = zv_edge_find(model, p, c);
  if (!RUK_CHECK(ed != NULL)) return NULL;
  // A covariance replaces its companion too; the companion's own add checks
  // its name against the covariance slot, which still holds the old matrix.
  const bool with_companion = covariance && model->add_chol == 0;
  // Computed for every type but used only when with_companion holds.
  const int ctype = type == zvxTHETA ? zvxCHOL_THETA : zvxCHOL_PSI;
  // With a companion, the second skipped slot is the companion's, so the old companion's name does
  // not block; otherwise type is passed twice.
  if (refuse_taken_name(model, ed, type, with_companion ? ctype : type, name)) return NULL;
  // The companion's name (name plus "_chol", e.g. "cov" gives "cov_chol") is checked here as well,
  // before M is built, so a clash refuses while nothing has been made yet.
  if (with_companion) {
    char* cname = ruk_str_paste3(name, "_chol", "");
    if (cname == NULL) return NULL;
    const bool taken = refuse_taken_name(model, ed, ctype, ctype, cname);
    free(cname);
    if (taken) return NULL;
  }

  zv_matrix* M = zv_matrix_new(type, m, n, pattern, values, labels, name, within ? 0 : 1);
  if (M == NULL) return NULL;
  // pnum and cnum record the edge, so later code can tell a within matrix (pnum == cnum) from a
  // between one.
  M->pnum = p;
  M->cnum = c;
  zv_matrix_set_dimnames(model, p, c, type, &M->rownames, &M->colnames);
  // Block 0 holds the matrix's current values; the flags and the positive-definite repair below
  // act on it.
  dns* block0 = M->blocks->elem[0];
  if (within && type == zvxBETA) {
    // The model-wide beta relies on this structure.
    block0->matinfo |= HSM_TRIANGULAR | UPPER;
    block0->matinfo &= ~(HSM_DIAGONAL | HSM_BANDED);
  }
  if (zv_type_is_regression(type)) {
    int code = 0;
    // A positive code refuses and M is freed; code 0 or below keeps D on the matrix.
    zv_defvars* D = zv_matrix_definition_variables(model, M, &code);
    if (code > 0) {
      zv_matrix_free(M);
      return NULL;
    }
    M->defvars = D;
  }
  // pd stays 1 for anything but a within covariance, so between covariance blocks are never probed
  // or repaired.
  int pd = 1;
  if (within && covariance) {
    if (!zv_matrix_check_symmetric(M)) {
      zv_printf("Covariance matrix is not symmetric\n");
      zv_matrix_free(M);
      return NULL;
    }
    block0->matinfo |= HSM_SYMMETRIC;
    // -1 (no copy could be made) refuses here; 0 does not refuse but triggers the repair below.
    pd = probe_pd(block0);
    if (pd < 0) {
      zv_matrix_free(M);
      return NULL;
    }
  }
  // model->add_chol is 0 from creation on: every covariance gets its companion.
  if (covariance && model->add_chol == 0 && !add_companion(model, p, c, type, m, n, name)) {
    zv_matrix_free(M);
    return NULL;
  }

  // The slot's old matrix, if any, is freed only after the new one is fully built.
  zv_matrix* old = ed->matrices[type];
  // Companion adds print nothing, so the user sees the messages once per covariance.
  if (!companion) {
    if (old != NULL)
      zv_printf("'%s' matrix exists and will be replaced by a new matrix\n", zv_type_name(type));
    else
      zv_printf("'%s' matrix does not exist and will be added.\n", zv_type_name(type));
    zv_printf("\tAdded `%s` matrix. \n", zv_type_name(type));
  }
  // A within covariance that did not factorise is kept but repaired: ruk_dns_diag_from_colsums
  // rewrites block 0 in place before the start copy is taken.
  if (pd == 0) {
    zv_printf("Covariance matrix is not positive-definite\n");
    zv_printf("For your convenience, making the value matrix PD\n");
    ruk_dns_diag_from_colsums(block0);
    // Fixed cells are held to their start values: keep them the repaired ones.
    std::memcpy(M->start->d, block0->d, (std::size_t)cells * sizeof(double));
  }
  // The swap is the first change to this slot; the companion, if any, is already stored.
  zv_matrix_free(old);
  ed->matrices[type] = M;
  return model;
}

// Splits at the first ".", and the variable part ends at the next ".", so "L2.x.y" gives level
// "L2" and variable "x". The level must have a submodel, then all levels must, before the variable
// is looked up.
int zv_parse_level_var(const zv_model* model, const char* varname, char** level_name, int* level_index, char** var_name,
                       int* var_index, zv_kind* kind) {
  if (!RUK_CHECK(level_name != NULL && level_index != NULL && var_name != NULL && var_index != NULL && kind != NULL))
    return -1;
  *level_name = NULL;
  *var_name = NULL;
  *level_index = -1;
  *var_index = -1;
  *kind = -1;
  if (!RUK_CHECK(model != NULL && model->levels != NULL && varname != NULL)) return -1;
  const std::string text(varname);
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) {
    zv_printf("Improper variable name\n");
    zv_printf("A two level variable name of the form `levelName.VariableName` is needed\n");
    return -1;
  }
  const std::string lname = text.substr(0, dot);
  const std::string vname = text.substr(dot + 1, text.find('.', dot + 1) - (dot + 1));
  const int L = zv_level_index(model, lname.c_str());
  if (L < 0) {
    zv_printf("'%s' in variable name `%s` is not listed as a level,\n", lname.c_str(), varname);
    zv_printf("Please check level and variable name.\n");
    return -2;
  }
  zv_printf("lnum.\n");
  if (!zv_check_submodel(model, L)) {
    zv_printf("Please specify submodels for each of the level before adding parameters.\n");
    return -3;
  }
  if (!zv_check_submodels(model)) {
    zv_printf("All levels do not have corresponding submodels.\n");
    zv_printf("Please specify submodels for each of the level before adding parameters.\n");
    return -4;
  }
  const zv_node* node = model->levels->items[L];
  struct {
    char** names;
    int count;
    zv_kind kind;
  } lists[3] = {{node->ynames, node->y ? node->y->n : 0, MISSY},
                {node->xnames, node->x ? node->x->n : 0, MISSX},
                {node->etanames, node->neta, MISSE}};
  int found = -1;
  zv_kind found_kind = -1;
  // Lists are searched Y, X, Eta, stopping at the first match, so a name present in both Y and X
  // resolves as Y.
  for (int s = 0; s < 3 && found < 0; ++s) {
    for (int j = 0; lists[s].names != NULL && j < lists[s].count && found < 0; ++j) {
      if (lists[s].names[j] != NULL && vname == lists[s].names[j]) {
        found = j;
        found_kind = lists[s].kind;
      }
    }
  }
  if (found < 0) {
    zv_printf("'%s' in not listed as an X, Y or Eta variable for level `%s`\n", vname.c_str(), lname.c_str());
    return -5;
  }
  *level_name = ruk_strdup(lname.c_str());
  *var_name = ruk_strdup(vname.c_str());
  // Both copies are made before either is checked; on failure both are freed and reset so the
  // outputs stay NULL.
  if (*level_name == NULL || *var_name == NULL) {
    zv_printf("Failed to allocate memory\n");
    free(*level_name);
    free(*var_name);
    *level_name = NULL;
    *var_name = NULL;
    return -1;
  }
  *level_index = L;
  *var_index = found;
  *kind = found_kind;
  return 0;
}

// Writes one cell's value into block 0 and the start copy, sets its free flag, and recomputes
// has_free over all m*n flags, so clearing the last free cell makes it 0. The label is copied
// before anything changes, so an allocation failure leaves the cell untouched.
zv_matrix* zv_matrix_set_cell(zv_matrix* M, int row, int col, int free_flag, double value, const char* label) {
  if (!RUK_CHECK(M != NULL && M->pattern != NULL && M->labels != NULL)) return NULL;
  if (!RUK_CHECK(row >= 0 && row < M->m && col >= 0 && col < M->n)) return NULL;
  // Column-major: row 1, column 2 of a 3-row matrix gives k = 1 + 2*3 = 7.
  const std::size_t k = (std::size_t)row + (std::size_t)col * M->m;
  // A NULL label keeps the cell's label.
  if (label != NULL) {
    char* copy = ruk_strdup(label);
    if (copy == NULL) {
      zv_printf("Failed to allocate memory\n");
      return NULL;
    }
    free(M->labels->strings[k]);
    M->labels->strings[k] = copy;
  }
  M->blocks->elem[0]->d[k] = value;
  M->start->d[k] = value;
  M->pattern->vals[k] = free_flag;
  M->has_free = ruk_ivec_any_gt(M->pattern->vals, M->m * M->n, 0) ? 1 : 0;
  return M;
}

// A cell as it was before a single-parameter call set it; the label is a copy
// made beforehand, so that putting the cell back cannot fail.
struct saved_cell {
  std::size_t k;
  int pattern;
  double value, start;
  // An owned copy of the label, or NULL; restore_cells hands it back to the matrix, otherwise
  // set_parameter frees it.
  char* label;
};

// Fails only when a non-NULL label cannot be copied; a NULL label is saved as NULL.
static bool save_cell(const zv_matrix* M, int row, int col, saved_cell* c) {
  c->k = (std::size_t)row + (std::size_t)col * M->m;
  c->pattern = M->pattern->vals[c->k];
  c->value = M->blocks->elem[0]->d[c->k];
  c->start = M->start->d[c->k];
  const char* label = M->labels->strings[c->k];
  c->label = label != NULL ? ruk_strdup(label) : NULL;
  if (label != NULL && c->label == NULL) {
    zv_printf("Failed to allocate memory\n");
    return false;
  }
  return true;
}

static void restore_cells(zv_matrix* M, std::vector<saved_cell>* saved) {
  // Cells are put back from the last saved to the first.
  for (std::size_t s = saved->size(); s-- > 0;) {
    saved_cell& c = (*saved)[s];
    M->pattern->vals[c.k] = c.pattern;
    M->blocks->elem[0]->d[c.k] = c.value;
    M->start->d[c.k] = c.start;
    free(M->labels->strings[c.k]);
    // Ownership of the saved label passes to the matrix; nulling c.label keeps set_parameter's
    // final loop from freeing it.
    M->labels->strings[c.k] = c.label;
    c.label = NULL;
  }
  // has_free is recomputed, since the restored flags may differ from the ones set.
  M->has_free = ruk_ivec_any_gt(M->pattern->vals, M->m * M->n, 0) ? 1 : 0;
}

// Sets cell (row, col), and (col, row) too when mirror is set; on refusal the
// model is as before, a matrix made for the call removed again.
static zv_model* set_parameter(zv_model* model, zv_edge* ed, int type, bool created, int row, int col, bool mirror,
                               int free_flag, double value, const char* label) {
  // The matrix must already be in the slot; ensure_matrix makes it when absent.
  zv_matrix* M = ed->matrices[type];
  std::vector<saved_cell> saved;
  bool ok = true;
  // A mirrored diagonal cell is set once: (2,2) gives one cell, while (1,3) gives (1,3) and then
  // (3,1).
  const int ncells = mirror && row != col ? 2 : 1;
  for (int s = 0; s < ncells && ok; ++s) {
    const int r = s == 0 ? row : col, k = s == 0 ? col : row;
    saved_cell c;
    ok = save_cell(M, r, k, &c);
    // Each cell is saved before it is set, so a later failure can be undone.
    if (ok) saved.push_back(c);
    ok = ok && zv_matrix_set_cell(M, r, k, free_flag, value, label) != NULL;
  }
  // A label with a "." on a regression cell names a definition variable.
  if (ok && zv_type_is_regression(type)) {
    int code = 0;
    // Definition variables are recomputed for the whole matrix; a positive code refuses, and the
    // old set is freed only when the new one is kept.
    zv_defvars* D = zv_matrix_definition_variables(model, M, &code);
    ok = code <= 0;
    if (ok) {
      zv_defvars_free(M->defvars);
      M->defvars = D;
    }
  }
  // A matrix created for this call is removed on failure, together with a created covariance's
  // companion since zv_matrix_add stored both; a matrix that existed before gets its saved cells
  // back.
  if (!ok && created) {
    if (zv_type_is_covariance(type)) {
      const int ctype = type == zvxTHETA ? zvxCHOL_THETA : zvxCHOL_PSI;
      ed->matrices[ctype] = zv_matrix_free(ed->matrices[ctype]);
    }
    ed->matrices[type] = zv_matrix_free(M);
  } else if (!ok) {
    restore_cells(M, &saved);
  }
  // Labels still held here (after success, or after a created matrix was removed) are freed;
  // restored ones were nulled.
  for (saved_cell& c : saved) free(c.label);
  return ok ? model : NULL;
}

// Makes the pair's matrix of the type when it has none: all cells fixed at 0.
static zv_model* ensure_matrix(zv_model* model, zv_edge* ed, int p, int c, int type, const char* name, bool* created) {
  *created = false;
  // An existing matrix is used as it is, and created stays false.
  if (ed->matrices[type] != NULL) return model;
  // The dimensions come back as a new array the caller frees; a zero dimension refuses.
  int* dims = zv_matrix_valid_dims(model, p, c, type);
  if (dims == NULL) return NULL;
  const int m = dims[0], n = dims[1];
  free(dims);
  if (m == 0 || n == 0) return NULL;
  const std::size_t cells = (std::size_t)m * n;
  std::vector<int> pattern(cells, 0);
  std::vector<double> values(cells, 0.0);
  // Goes through zv_matrix_add, so all its checks and the covariance companion apply; NULL labels
  // mean generated ones.
  if (zv_matrix_add(model, p, c, type, m, n, pattern.data(), values.data(), NULL, name) == NULL) return NULL;
  *created = true;
  return model;
}

// The parsed outputs of one variable name.
struct parsed_var {
  char* level_name = NULL;
  char* var_name = NULL;
  int level = -1;
  int index = -1;
  zv_kind kind = -1;
  // Stays -1 until parse runs, so an unparsed entry reads as a failure.
  int code = -1;
  // Frees the names whether or not parsing succeeded; a failed parse leaves them NULL.
  ~parsed_var() {
    free(level_name);
    free(var_name);
  }
};

static void parse(const zv_model* model, const char* varname, parsed_var* v) {
  v->code = zv_parse_level_var(model, varname, &v->level_name, &v->level, &v->var_name, &v->index, &v->kind);
}

// Sets the variance (diagonal cell of THETA or PSI) or the mean (cell (index, 0) of NU or ALPHA)
// of one variable on its own level. An X variable maps to zvxNONE for both kinds.
zv_model* zv_model_add_parm1(zv_model* model, const char* kind, const char* varname, int free_flag, double value,
                             const char* label) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && kind != NULL)) return NULL;
  // The build and reserved-label refusals run before parsing, so a built model prints only its own
  // message.
  if (refuse_after_build(model) || refuse_reserved_label(label)) return NULL;
  parsed_var v;
  parse(model, varname, &v);
  if (v.code < 0) return NULL;
  int type;
  if (std::strcmp(kind, "var") == 0) {
    type = zv_type_for_var(v.kind);
  } else if (std::strcmp(kind, "mean") == 0) {
    type = zv_type_for_mean(v.kind);
  } else {
    zv_printf("'%s' is not a kind of parameter for one variable; use \"var\" or \"mean\"\n", kind);
    return NULL;
  }
  if (!zv_model_has_edges(model) && zv_edges_build(model) == NULL) {
    zv_printf("Failed to allocate model\n");
    return NULL;
  }
  const int L = v.level;
  // Checked before the name is made or any matrix is created; a zero dimension refuses.
  int* dims = zv_matrix_valid_dims(model, L, L, type);
  if (dims == NULL) return NULL;
  const bool valid = dims[0] > 0 && dims[1] > 0;
  free(dims);
  if (!valid) return NULL;
  zv_edge* ed = zv_edge_find(model, L, L);
  if (!RUK_CHECK(ed != NULL)) return NULL;
  char* name = zv_matrix_name_within(v.level_name, type);
  if (name == NULL) return NULL;
  bool created = false;
  zv_model* made = ensure_matrix(model, ed, L, L, type, name, &created);
  free(name);
  if (made == NULL) return NULL;
  // A variance sets the diagonal cell (index, index); a mean sets column 0.
  const int col = std::strcmp(kind, "var") == 0 ? v.index : 0;
  return set_parameter(model, ed, type, created, v.index, col, false, free_flag, value, label);
}

// On a within-level beta only cells above the diagonal may be free or non-zero.
static bool beta_cell_ok(const zv_matrix* M, int m, int n, int row, int col, int free_flag, double value) {
  // Tests the proposed change on a copy of the current pattern and values (zeros when the slot is
  // empty), so a refusal leaves the matrix untouched.
  const std::size_t cells = (std::size_t)m * n;
  std::vector<int> pattern(cells, 0);
  std::vector<double> values(cells, 0.0);
  if (M != NULL) {
    std::memcpy(pattern.data(), M->pattern->vals, cells * sizeof(int));
    std::memcpy(values.data(), M->blocks->elem[0]->d, cells * sizeof(double));
  }
  pattern[(std::size_t)row + (std::size_t)col * m] = free_flag;
  values[(std::size_t)row + (std::size_t)col * m] = value;
  if (zv_check_beta_diagonal(m, n, pattern.data(), values.data())) return true;
  zv_printf("Can't do that!\n");
  return false;
}

// With kind "cov", sets a covariance of two variables of one kind; otherwise a regression of
// variable 2 on variable 1. The edge is (level of variable 1, level of variable 2), so a
// between-level parameter needs variable 1 on the parent level.
zv_model* zv_model_add_parm2(zv_model* model, const char* kind, const char* varname1, const char* varname2,
                             int free_flag, double value, const char* label) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && kind != NULL)) return NULL;
  if (refuse_after_build(model) || refuse_reserved_label(label)) return NULL;
  parsed_var v1, v2;
  parse(model, varname1, &v1);
  parse(model, varname2, &v2);
  if (v1.code < 0 || v2.code < 0) return NULL;
  const bool cov = std::strcmp(kind, "cov") == 0;
  // A covariance needs both variables of the same kind.
  if (cov && v1.kind != v2.kind) {
    zv_printf("'%s' and `%s` must be both observed or latent variables\n", varname1, varname2);
    return NULL;
  }
  // Variable 2 is the dependent (row) variable, variable 1 the predictor (column).
  const int type = cov ? zv_type_for_var(v1.kind) : zv_type_for_kinds(v2.kind, v1.kind);
  // For example, a Y dependent on an Eta predictor gives zv_type_for_kinds(MISSY, MISSE), which is
  // zvxLAMBDA; an X dependent always gives zvxNONE.
  if (type == zvxNONE) {
    zv_printf("No parameter matrix relates `%s` and `%s` as %s\n", varname1, varname2,
              cov ? "a covariance" : "a regression");
    return NULL;
  }
  if (!zv_model_has_edges(model) && zv_edges_build(model) == NULL) {
    zv_printf("Failed to allocate model\n");
    return NULL;
  }
  const int p = v1.level, c = v2.level;
  const int row = v2.index, col = v1.index;
  int* dims = zv_matrix_valid_dims(model, p, c, type);
  if (dims == NULL) return NULL;
  const int m = dims[0], n = dims[1];
  free(dims);
  // No (p, c) edge means the two levels do not form a pair; zv_check_parent is called before
  // refusing.
  zv_edge* ed = zv_edge_find(model, p, c);
  if (ed == NULL) {
    zv_check_parent(model, p, c);
    return NULL;
  }
  // Indices past the valid size refuse, e.g. row 3 of a 3-row matrix.
  if (!RUK_CHECK(row < m && col < n)) return NULL;
  // The beta check runs before any matrix is created, so a refused cell never leaves a new zero
  // matrix behind.
  if (p == c && type == zvxBETA && !beta_cell_ok(ed->matrices[type], m, n, row, col, free_flag, value)) return NULL;
  char* name =
      p == c ? zv_matrix_name_within(v1.level_name, type) : zv_matrix_name_between(v1.level_name, v2.level_name, type);
  if (name == NULL) return NULL;
  bool created = false;
  zv_model* made = ensure_matrix(model, ed, p, c, type, name, &created);
  free(name);
  if (made == NULL) return NULL;
  // A within covariance stays symmetric.
  const bool mirror = cov && p == c;
  return set_parameter(model, ed, type, created, row, col, mirror, free_flag, value, label);
}

// Y on Eta gives LAMBDA, Eta on Eta BETA, Y on X KAPPA and Eta on X GAMMA; every other pair gives
// zvxNONE.
int zv_type_for_kinds(zv_kind dependent, zv_kind predictor) {
  if (dependent == MISSY && predictor == MISSE) return zvxLAMBDA;
  if (dependent == MISSE && predictor == MISSE) return zvxBETA;
  if (dependent == MISSY && predictor == MISSX) return zvxKAPPA;
  if (dependent == MISSE && predictor == MISSX) return zvxGAMMA;
  return zvxNONE;
}

// Y maps to THETA and Eta to PSI; X maps to zvxNONE.
int zv_type_for_var(zv_kind kind) { return kind == MISSY ? zvxTHETA : kind == MISSE ? zvxPSI : zvxNONE; }

// Y maps to NU and Eta to ALPHA; X maps to zvxNONE.
int zv_type_for_mean(zv_kind kind) { return kind == MISSY ? zvxNU : kind == MISSE ? zvxALPHA : zvxNONE; }

// Joined with underscores: level "L1" and a type whose name is "T" give "L1_T".
char* zv_matrix_name_within(const char* level, int type) {
  if (!RUK_CHECK(level != NULL && zv_type_check(type) == 0)) return NULL;
  return ruk_str_paste3(level, "_", zv_type_name(type));
}

char* zv_matrix_name_between(const char* level1, const char* level2, int type) {
  if (!RUK_CHECK(level1 != NULL && level2 != NULL && zv_type_check(type) == 0)) return NULL;
  char* head = ruk_str_paste3(level1, "_", level2);
  // A failed first paste leaves name NULL, and head is freed either way.
  char* name = head != NULL ? ruk_str_paste3(head, "_", zv_type_name(type)) : NULL;
  free(head);
  return name;
}
