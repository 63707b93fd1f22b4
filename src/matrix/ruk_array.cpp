// Growable array of borrowed pointers (parameter groups, constraint lists).
// It grows as soon as its last slot is used, so elem[size] always exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruk_stack.h"

ruk_array* ruk_array_new(int max) {
  // A capacity below one is raised to one, so doubling always has a nonzero base and elem always
  // has a slot.
  if (max < 1) max = 1;
  ruk_array* l = static_cast<ruk_array*>(ruk_malloc(sizeof(ruk_array)));
  if (l == NULL) {
    zev_printf("Error: Failed to initialize stack pointer");
    return NULL;
  }
  // Zeroed slots mean every slot at or past size holds NULL; pop, remove and resize keep that
  // true.
  l->elem = static_cast<void**>(ruk_calloc(static_cast<std::size_t>(max), sizeof(void*)));
  if (l->elem == NULL) {
    zev_printf("Error: Failed to allocate array memory");
    std::free(l);
    return NULL;
  }
  l->max = max;
  l->size = 0;
  return l;
}

int ruk_array_is_empty(ruk_array* l) {
  if (!RUK_CHECK(l != NULL)) return 1;
  return l->size == 0 ? 1 : 0;
}

int ruk_array_is_full(ruk_array* l) {
  if (!RUK_CHECK(l != NULL)) return 1;
  // After a successful push or insert, size stays below max, so this reports 1 only after a growth
  // failed or for a null array.
  return l->size == l->max ? 1 : 0;
}

// Doubles the capacity once the last slot is in use.
static ruk_array* ruk_array_grow_if_full(ruk_array* l) {
  if (l->size < l->max) return l;
  // Doubles the capacity, e.g. 4 to 8; above 0x3fffffff it asks for 0x7fffffff, and once max
  // already equals that, resize refuses the request and NULL comes back.
  return ruk_array_resize(l, l->max <= 0x3fffffff ? 2 * l->max : 0x7fffffff);
}

ruk_array* ruk_array_push(ruk_array* l, void* p) {
  if (!RUK_CHECK(l != NULL)) return NULL;
  // Only a failed earlier growth leaves no free slot: grow before storing.
  if (ruk_array_grow_if_full(l) == NULL) return NULL;
  l->elem[l->size++] = p;
  // Growing after the store keeps elem[size] available; if that growth fails, NULL is returned
  // although p is already stored and counted.
  return ruk_array_grow_if_full(l);
}

void* ruk_array_pop(ruk_array* l) {
  if (!RUK_CHECK(l != NULL)) return NULL;
  if (l->size == 0) {
    zev_printf("Stack is empty -  BUG?\n");
    return NULL;
  }
  void* p = l->elem[--l->size];
  l->elem[l->size] = NULL;
  return p;
}

ruk_array* ruk_array_remove(ruk_array* l, int index) {
  if (!RUK_CHECK(l != NULL)) return NULL;
  if (!RUK_CHECK(index >= 0)) return NULL;
  // An index equal to size is accepted and treated as the last element (size 3, index 3 removes
  // elem[2]); anything larger fails without a report.
  if (index > l->size) return NULL;
  if (!RUK_CHECK(l->size != 0)) return NULL;
  if (index == l->size) index = l->size - 1;
  // Shifts the size - index - 1 pointers after index down by one; none move when the last element
  // is removed.
  std::memmove(l->elem + index, l->elem + index + 1,
               static_cast<std::size_t>(l->size - index - 1) * sizeof(void*));
  l->elem[--l->size] = NULL;
  return l;
}

// Frees the slot array only; the pointed-to elements are borrowed and stay with their owners.
ruk_array* ruk_array_free(ruk_array* l) {
  if (l == NULL) return NULL;
  std::free(l->elem);
  std::free(l);
  return NULL;
}

void* ruk_array_top(ruk_array* l) {
  if (!RUK_CHECK(l != NULL)) return NULL;
  if (!RUK_CHECK(l->size != 0)) {
    zev_printf("stack is empty");
    return NULL;
  }
  return l->elem[l->size - 1];
}

ruk_array* ruk_array_resize(ruk_array* l, int newsize) {
  if (!RUK_CHECK(l != NULL)) return NULL;
  // Only growth is allowed: newsize must exceed max, so a shrink or an equal size fails.
  if (!RUK_CHECK(newsize > l->max)) return NULL;
  void** t = static_cast<void**>(ruk_realloc(l->elem, static_cast<std::size_t>(newsize) * sizeof(void*)));
  if (!RUK_CHECK(t != NULL)) {
    zev_printf("Error: Failed to resize stack \n");
    return NULL;
  }
  for (int i = l->max; i < newsize; ++i) t[i] = NULL;
  l->elem = t;
  l->max = newsize;
  return l;
}

ruk_array* ruk_array_insert(ruk_array* l, void* p, int index) {
  if (!RUK_CHECK(l != NULL)) return NULL;
  if (!RUK_CHECK(index >= 0)) return NULL;
  // An index equal to size appends; larger indices fail without a report.
  if (index > l->size) return NULL;
  if (ruk_array_grow_if_full(l) == NULL) return NULL;
  // Growing first guarantees that slot size exists as the destination of the last shifted pointer:
  // size 2, index 0 moves two pointers into slots 1 and 2.
  std::memmove(l->elem + index + 1, l->elem + index, static_cast<std::size_t>(l->size - index) * sizeof(void*));
  l->elem[index] = p;
  l->size++;
  return ruk_array_grow_if_full(l);
}

ruk_array* ruk_array_concat(const ruk_array* a1, const ruk_array* a2) {
  if (!RUK_CHECK(a1 != NULL)) return NULL;
  if (!RUK_CHECK(a2 != NULL)) return NULL;
  // Two spare slots beyond the combined size keep size below max (sizes 3 and 2 give max 7 and
  // size 5); only the pointers are copied, not the elements.
  ruk_array* l = ruk_array_new(a1->size + a2->size + 2);
  if (l == NULL) return NULL;
  std::memcpy(l->elem, a1->elem, static_cast<std::size_t>(a1->size) * sizeof(void*));
  std::memcpy(l->elem + a1->size, a2->elem, static_cast<std::size_t>(a2->size) * sizeof(void*));
  l->size = a1->size + a2->size;
  return l;
}
