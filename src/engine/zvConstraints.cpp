// The constraint set: fixed and shared-label covariance cells as equality
// constraints, the interval search's two, their values and Jacobian array.
#include "zvConstraints.h"

#include <cstdlib>
#include <cstring>

#include "ruk_stack.h"
#include "zvConsole.h"
#include "zvCov.h"
#include "zvMatrix.h"
#include "zvPrint.h"

// This value is passed to ruk_array_new for each of the set's three lists.
static const int kListRoom = 50;

static zv_parm_entry* entry_at(const ruk_array* a, int k) { return (zv_parm_entry*)a->elem[k]; }
static zv_constraint* constraint_at(const ruk_array* a, int k) { return (zv_constraint*)a->elem[k]; }
// This is the number of Jacobian columns, one per X group; it is 0 when xgroups is missing.
static int table_nx(const zv_parm_table* Pt) { return Pt->xgroups ? Pt->xgroups->size : 0; }

// A group is fixed when its first entry is: a user entry by its flag, a
// matrix cell by its pattern entry.
static bool group_is_fixed(const ruk_array* group) {
  // The group must be non-empty; zv_constraints_add_group checks this before calling.
  const zv_parm_entry* p = entry_at(group, 0);
  if (p->cell == NULL) return p->isFree == 0;
  return p->cell->matrix->pattern->vals[p->cell->index] == 0;
}

// The set owns every constraint through `all`; a failed push leaves nothing behind.
static zv_constraint* adopt(zv_constraints* C, ruk_array* kind, zv_constraint* c) {
  if (c == NULL) return NULL;
  const int before = C->all->size;
  if (ruk_array_push(C->all, c) == NULL) {
    // This undoes a push that grew the list and still reported failure, so no freed pointer stays
    // in all.
    if (C->all->size > before) C->all->elem[--C->all->size] = NULL;
    free(c);
    return NULL;
  }
  // With no kind list the constraint lives only in all; the two interval constraints are stored
  // this way.
  if (kind == NULL) return c;
  const int kbefore = kind->size;
  if (ruk_array_push(kind, c) == NULL) {
    if (kind->size > kbefore) kind->elem[--kind->size] = NULL;
    // A failed second push also removes the constraint from all, so the two lists never disagree
    // about it.
    C->all->elem[--C->all->size] = NULL;
    free(c);
    return NULL;
  }
  return c;
}

zv_model* zv_constraints_build(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->Pt->xgroups != NULL)) return NULL;
  // This attaches the new set to model->constraints, and fails when a set is already attached.
  zv_constraints* C = zv_constraints_new(model);
  if (C == NULL) return NULL;
  if (zv_constraints_collect(model) == NULL) return NULL;
  if (zv_constraints_add_ci(model) == NULL) return NULL;
  // The arrays are allocated after every constraint has been added, because alloc_arrays binds
  // each constraint's g to its slot. A constraint added later would have no slot.
  if (zv_constraints_alloc_arrays(C, table_nx(model->Pt)) == NULL) return NULL;
  zv_constraints_eval(C);
  return model;
}

zv_constraints* zv_constraints_collect(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->constraints != NULL)) return NULL;
  zv_constraints* C = model->constraints;
  // all must start empty so that, after the groups, it holds exactly the fixed and equal
  // constraints and can be reordered in place.
  if (!RUK_CHECK(C->all->size == 0)) return NULL;
  const ruk_array* groups = model->Pt->groups;
  for (int g = 0; g < groups->size; ++g)
    if (zv_constraints_add_group(C, (const ruk_array*)groups->elem[g]) == NULL) return NULL;
  // Optimizer order: every fixed constraint, then every equality.
  int k = 0;
  // For example, groups that yield e1, f1, e2 leave all as [e1, f1, e2], which becomes [f1, e1,
  // e2].
  for (int i = 0; i < C->fixed->size; ++i) C->all->elem[k++] = C->fixed->elem[i];
  for (int i = 0; i < C->equal->size; ++i) C->all->elem[k++] = C->equal->elem[i];
  return C;
}

zv_constraints* zv_constraints_add_equal(zv_constraints* C, const ruk_array* group) {
  if (!RUK_CHECK(C != NULL && group != NULL)) return NULL;
  zv_parm_entry* earlier = NULL;
  bool first_plain = true;
  for (int k = 0; k < group->size; ++k) {
    zv_parm_entry* p = entry_at(group, k);
    // Free entries that are not computed share one slot of X after the first.
    if (!p->isComputed) {
      // Plain free entries share one slot of X, so only the first is chained and the rest are
      // already equal to it.
      if (!first_plain) continue;
      first_plain = false;
    }
    // Kept entries are chained, each to the one before it. For group [a, b, c], with a and b plain
    // and c computed, this gives one constraint, c - a.
    if (earlier != NULL && adopt(C, C->equal, zv_constraint_new(earlier, p)) == NULL) return NULL;
    earlier = p;
  }
  return C;
}

static zv_constraint* constraint_blank() {
  zv_constraint* c = (zv_constraint*)ruk_calloc(1, sizeof(zv_constraint));
  // A blank has no operands. Its evaluation returns early because v1 is NULL, and its Jacobian row
  // is skipped because p1 is NULL.
  if (c != NULL) c->kind = 1;
  return c;
}

zv_constraints* zv_constraints_add_ci(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->constraints != NULL)) return NULL;
  zv_constraints* C = model->constraints;
  // A parameter group labelled zv_px_label must already exist.
  const int g = zv_parm_label_find(model->Pt, zv_px_label);
  if (!RUK_CHECK(g >= 0)) return NULL;
  zv_parm_entry* px = entry_at((const ruk_array*)model->Pt->groups->elem[g], 0);
  zv_constraint* c = constraint_blank();
  if (c != NULL) {
    c->p1 = px;
    c->v1 = px->x;
    // v1 and v2 both point at px's value, so g is 0 and the Jacobian row is skipped until v2 is
    // pointed at another value.
    c->v2 = px->x;
  }
  if (adopt(C, NULL, c) == NULL) return NULL;
  // Both interval constraints are appended after collect, so they take the last two rows.
  if (adopt(C, NULL, constraint_blank()) == NULL) return NULL;
  return C;
}

int zv_constraints_eval(zv_constraints* C) {
  if (!RUK_CHECK(C != NULL)) return 1;
  // Each constraint writes only its own slot of C->g; a constraint without a bound slot writes
  // nothing.
  for (int k = 0; k < C->all->size; ++k) zv_constraint_eval(constraint_at(C->all, k));
  return 0;
}

int zv_constraints_free(zv_constraints* C) {
  if (C == NULL) return 0;
  // all owns every constraint. fixed and equal hold the same pointers, so only their arrays are
  // released.
  for (int k = 0; C->all != NULL && k < C->all->size; ++k) free(C->all->elem[k]);
  ruk_array_free(C->all);
  ruk_array_free(C->fixed);
  ruk_array_free(C->equal);
  free(C->g);
  free(C->jacobian);
  free(C);
  return 0;
}

// ---------------------------------------------------------------------------
// One constraint

zv_constraint* zv_constraint_new(zv_parm_entry* p1, zv_parm_entry* p2) {
  if (!RUK_CHECK(p1 != NULL)) return NULL;
  zv_constraint* c = (zv_constraint*)ruk_calloc(1, sizeof(zv_constraint));
  if (c == NULL) return NULL;
  c->kind = 1;
  c->p1 = p1;
  c->p2 = p2;
  c->v1 = p1->x;
  // With no second entry, v2 points at p1's start value, so g = start - x, which is zero while the
  // entry keeps its start value.
  c->v2 = p2 != NULL ? p2->x : p1->start;
  return c;
}

// The operands are read through the entries at every call, so an entry
// rewired to another value is seen.
int zv_constraint_eval(zv_constraint* c) {
  if (!RUK_CHECK(c != NULL)) return 1;
  if (c->p1 != NULL) c->v1 = c->p1->x;
  if (c->p2 != NULL) c->v2 = c->p2->x;
  if (c->v1 == NULL || c->g == NULL) return 0;
  if (c->v2 != NULL)
    *c->g = *c->v2 - *c->v1 - (c->c != NULL ? *c->c : 0.0);
  else
    *c->g = -*c->v1;
  return 0;
}

void zv_constraint_print(const zv_constraint* c) {
  if (!RUK_CHECK(c != NULL)) return;
  if (c->p1 != NULL) zv_printf("%s, ", c->p1->label);
  const double g = c->g != NULL ? *c->g : 0.0;
  if (c->v1 == NULL) {
    zv_printf("Uninitialized constraint\n");
  } else if (c->v2 != NULL && c->c != NULL) {
    zv_printf("v2 - v1 = c\n");
    zv_printf("v1: %10.7f, v2: %10.7f, c: %10.7f, g: %10.7f\n", *c->v1, *c->v2, *c->c, g);
  } else if (c->v2 != NULL) {
    zv_printf("v2 - v1 = 0\n");
    zv_printf("v1: %10.7f, v2: %10.7f, g: %10.7f\n", *c->v1, *c->v2, g);
  } else {
    zv_printf("v1 = 0\n");
    zv_printf("v1: %10.7f, g: %10.7f\n", *c->v1, g);
  }
}

// ---------------------------------------------------------------------------
// Printers

void zv_constraints_print(const zv_constraints* C) {
  if (!RUK_CHECK(C != NULL)) return;
  zv_printf("\n");
  for (int k = 0; k < C->all->size; ++k) {
    zv_printf("g[%d]: %10.7f\n", k, C->g != NULL ? C->g[k] : 0.0);
    zv_constraint_print(constraint_at(C->all, k));
  }
  zv_printf("\n");
}

static void print_jacobian(const zv_model* model, const char* title) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->constraints != NULL)) return;
  const zv_constraints* C = model->constraints;
  if (!RUK_CHECK(C->jacobian != NULL)) return;
  zv_printf("%s", title);
  // The buffer is read as a column-major matrix of M constraint rows by N columns.
  dns J = {HSM_ELEMENT_ORDER_COLUMN_MAJOR, C->all->size, table_nx(model->Pt), C->jacobian};
  zv_print_dns(&J);
}

void zv_constraints_print_jacobian(const zv_model* model) { print_jacobian(model, "Jacobian matrix\n"); }

void zv_constraints_print_numeric_jacobian(const zv_model* model) {
  print_jacobian(model, "Numeric Jacobian matrix\n");
}

// ---------------------------------------------------------------------------
// Older constraint routines

zv_constraints* zv_constraints_new(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->constraints == NULL)) return NULL;
  zv_constraints* C = (zv_constraints*)ruk_calloc(1, sizeof(zv_constraints));
  if (C == NULL) return NULL;
  C->all = ruk_array_new(kListRoom);
  C->fixed = ruk_array_new(kListRoom);
  C->equal = ruk_array_new(kListRoom);
  if (C->all == NULL || C->fixed == NULL || C->equal == NULL) {
    zv_constraints_free(C);
    return NULL;
  }
  model->constraints = C;
  return C;
}

zv_constraints* zv_constraints_alloc_arrays(zv_constraints* C, int N) {
  if (!RUK_CHECK(C != NULL && N >= 0)) return NULL;
  // Earlier arrays are released first, so a repeated call rebinds every constraint to the new
  // slots.
  zv_constraints_free_arrays(C);
  const std::size_t M = (std::size_t)C->all->size;
  // Zeroed: a constraint not yet wired must read as satisfied.
  C->g = (double*)ruk_calloc(M > 0 ? M : 1, sizeof(double));
  // The Jacobian is zeroed at (M + 1) x (N + 1), the same size that
  // zv_constraints_jacobian_computed clears.
  C->jacobian = (double*)ruk_calloc((M + 1) * ((std::size_t)N + 1), sizeof(double));
  if (C->g == NULL || C->jacobian == NULL) {
    zv_constraints_free_arrays(C);
    return NULL;
  }
  // Constraint k writes its value into g[k], which ties the order of all to the order of g.
  for (std::size_t k = 0; k < M; ++k) constraint_at(C->all, (int)k)->g = C->g + k;
  return C;
}

zv_constraints* zv_constraints_free_arrays(zv_constraints* C) {
  if (!RUK_CHECK(C != NULL)) return NULL;
  // The constraints' g pointers are cleared before the arrays are freed, so a later evaluation
  // skips the write.
  for (int k = 0; k < C->all->size; ++k) constraint_at(C->all, k)->g = NULL;
  free(C->g);
  free(C->jacobian);
  C->g = NULL;
  C->jacobian = NULL;
  return C;
}

zv_constraints* zv_constraints_add_fixed(zv_constraints* C, const ruk_array* group) {
  if (!RUK_CHECK(C != NULL && group != NULL)) return NULL;
  for (int k = 0; k < group->size; ++k) {
    zv_parm_entry* p = entry_at(group, k);
    // Only computed entries held fixed get a constraint, g = start - x. Plain entries of a fixed
    // group get none.
    if (p->isComputed && p->isFixedComputed && adopt(C, C->fixed, zv_constraint_new(p, NULL)) == NULL) return NULL;
  }
  return C;
}

zv_constraints* zv_constraints_add_group(zv_constraints* C, const ruk_array* group) {
  if (!RUK_CHECK(C != NULL && group != NULL)) return NULL;
  if (group->size == 0) return C;
  if (group_is_fixed(group)) return zv_constraints_add_fixed(C, group);
  // A single free entry has nothing to equal, so it adds no constraint.
  if (group->size > 1) return zv_constraints_add_equal(C, group);
  return C;
}

// Adds sign * d(value of p)/dX into row j of the Jacobian (leading dimension M).
static int add_operand(zv_model* model, zv_parm_entry* p, double sign, int j, int M, int N) {
  double* J = model->constraints->jacobian;
  if (p->isComputed) {
    if (zv_parm_computed_derivative(model, p, sign) != 0) return 1;
    // Element (j, i) sits at j + i*M. sign is passed to zv_parm_computed_derivative, and p->deriv
    // is added as it stands.
    for (int i = 0; i < N; ++i) J[j + (std::size_t)i * M] += p->deriv[i];
  } else if (p->xindex >= 0) {
    // A plain entry adds sign at its own X column; an entry without an X column adds nothing.
    J[j + (std::size_t)p->xindex * M] += sign;
  }
  return 0;
}

int zv_constraints_jacobian_computed(zv_model* model) {
  if (!RUK_CHECK(model != NULL && model->Pt != NULL && model->constraints != NULL)) return 1;
  zv_constraints* C = model->constraints;
  if (!RUK_CHECK(C->jacobian != NULL)) return 1;
  const int M = C->all->size;
  const int N = table_nx(model->Pt);
  // The whole buffer is cleared on every call because the operands add into it with +=.
  std::memset(C->jacobian, 0, (std::size_t)(M + 1) * (N + 1) * sizeof(double));
  for (int j = 0; j < M; ++j) {
    zv_constraint* c = constraint_at(C->all, j);
    zv_parm_entry* p1 = c->p1;
    zv_parm_entry* p2 = c->p2;
    if (p1 == NULL) continue;  // not wired yet
    if (p2 != NULL) {
      // For g = v2 - v1, the row gets +d(p2) - d(p1). Plain p1 at column 2 and p2 at column 5 give
      // -1 and +1. When both share a column, their terms cancel.
      if (add_operand(model, p2, 1.0, j, M, N) != 0 || add_operand(model, p1, -1.0, j, M, N) != 0) return 1;
      continue;
    }
    if (c->v2 == p1->x) continue;  // x - x
    // A theta or psi cell held at its start value (its free flag is always set).
    if (!RUK_CHECK_TEXT(p1->isComputed && (!p1->isFree || p1->isFixedComputed), "!p1->isFree && p1->isComputed"))
      return 1;
    // For g = start - x, the derivative is minus that of the entry's value.
    if (add_operand(model, p1, -1.0, j, M, N) != 0) return 1;
  }
  return 0;
}
