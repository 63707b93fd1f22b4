// One equality constraint of the optimizer: its making, value and printout.
#include <cstdlib>

#include "zvConsole.h"
#include "zvConstraints.h"

zv_constraint* zv_constraint_new(zv_parm_entry* p1, zv_parm_entry* p2) {
  if (!RUK_CHECK(p1 != NULL)) return NULL;
  zv_constraint* c = (zv_constraint*)ruk_calloc(1, sizeof(zv_constraint));
  if (c == NULL) return NULL;
  c->kind = 1;
  c->p1 = p1;
  c->p2 = p2;
  c->v1 = p1->x;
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
