// Queue, stack and array of stacks of ints: the kind that hands out pointers
// into its slots.
#include <cstdio>

#include "ruk_stack.h"
#include "ruk_stack_core.h"
#include "ruk_utils.h"

namespace {

// Trait record that the ruk_core templates are instantiated with. T is the element type and unit a
// file name, and the static hooks are called at trace and failure points. In this kind only
// que_full_warning and copy_slots_failed print anything; the other hooks do nothing.
struct int_kind {
  typedef int T;
  static constexpr const char* unit = "ruk_int_que_stack.cpp";
  static void trace_put(const ruk_que*, int) {}
  static void trace_get(const ruk_que*, int) {}
  static void que_full_warning() { zev_printf("\nWarning: Que is full, Will attempt to resize\n"); }
  static void que_resized(int) {}
  static void stack_push_failed() {}
  static constexpr bool pop_reports_check = false;
  static void trace_pop(const ruk_stack*, int, int) {}
  static void stacks_record_failed() {}
  static void stacks_arrays_failed() {}
  static void stacks_resize_failed() {}
  static void stacks_top_empty() {}
  static void trace_stacks_top(int) {}
  static void stacks_pop_empty() {}
  static void copy_record_failed() {}
  static void copy_slots_failed() { zev_printf("Failed to allocate memory\n"); }
};

}  // namespace

using namespace ruk_core;

// ---------------------------------------------------------------------------
// Queue
ruk_que* ruk_int_que_new(int max) { return que_new<int_kind>(max); }
// Each wrapper forwards to the matching ruk_core template with int_kind, so behaviour on full,
// empty or null queues is the template's. The get call returns a pointer into a slot rather than a
// value.
int ruk_int_que_is_empty(ruk_que* q) { return que_is_empty<int_kind>(q); }
int ruk_int_que_put(ruk_que* q, int x) { return que_put<int_kind>(q, x); }
int ruk_int_que_put_resize(ruk_que* q, int x) { return que_put_resize<int_kind>(q, x); }
int* ruk_int_que_get(ruk_que* q) { return que_get<int_kind>(q); }
int ruk_int_que_resize(ruk_que* q, int newmax) { return que_resize<int_kind>(q, newmax); }
ruk_que* ruk_int_que_free(ruk_que* q) { return que_free<int_kind>(q); }

// Every non-zero slot of the capacity, taken elements included.
void ruk_int_que_print(ruk_que* q) {
  // Because zeros are skipped, a stored 0 never shows. Slots whose elements were already taken
  // still print while they hold a non-zero value.
  if (!RUK_CHECK(q != NULL)) return;
  for (int i = 0; i < q->max; ++i)
    if (q->elem[i] != 0) zev_printf("i = %d, element = %d\n", i, q->elem[i]);
}

// ---------------------------------------------------------------------------
// Stack
ruk_stack* ruk_int_stack_new(int max) { return stack_new<int_kind>(max); }
int ruk_int_stack_is_empty(ruk_stack* s) { return stack_is_empty<int_kind>(s); }
int ruk_int_stack_is_full(ruk_stack* s) { return stack_is_full<int_kind>(s); }
int ruk_int_stack_push(ruk_stack* s, int x) { return stack_push<int_kind>(s, x); }
int* ruk_int_stack_top(ruk_stack* s) { return stack_top<int_kind>(s); }
int* ruk_int_stack_pop(ruk_stack* s) { return stack_pop<int_kind>(s); }
int ruk_int_stack_resize(ruk_stack* s, int newsize) { return stack_resize<int_kind>(s, newsize); }

// Prints elem[0] through elem[size-1] with their positions, one per line. A null stack is reported
// through RUK_CHECK and nothing is printed.
void ruk_int_stack_print(ruk_stack* s) {
  if (!RUK_CHECK(s != NULL)) return;
  for (int i = 0; i < s->size; ++i) zev_printf("i = %d, elem[i] = %d\n", i, s->elem[i]);
}

// Accepts null and always returns NULL, so a caller can write s = ruk_int_stack_free(s). A record
// whose elem is already null is still freed, with a note printed.
ruk_stack* ruk_int_stack_free(ruk_stack* s) {
  if (s == NULL) return NULL;
  if (s->elem == NULL)
    zev_printf("s->elem is already free\n");
  else
    std::free(s->elem);
  std::free(s);
  return NULL;
}

// ---------------------------------------------------------------------------
// Array of stacks
ruk_stacks* ruk_int_stacks_new(int nstacks, int n, const int* sizes) {
  return stacks_new<int_kind>(nstacks, n, sizes);
}
int ruk_int_stacks_is_empty(ruk_stacks* s, int stacknum) { return stacks_is_empty<int_kind>(s, stacknum); }
int ruk_int_stacks_is_full(ruk_stacks* s, int stacknum) { return stacks_is_full<int_kind>(s, stacknum); }
int ruk_int_stacks_push(ruk_stacks* s, int stacknum, int x) { return stacks_push<int_kind>(s, stacknum, x); }
int* ruk_int_stacks_top(ruk_stacks* s, int stacknum) { return stacks_top<int_kind>(s, stacknum); }
int* ruk_int_stacks_pop(ruk_stacks* s, int stacknum) { return stacks_pop<int_kind>(s, stacknum); }
int ruk_int_stacks_resize(ruk_stacks* s, int stacknum, int newsize) {
  return stacks_resize<int_kind>(s, stacknum, newsize);
}

// Makes one ruk_ivec_print call per stack, covering the first size[k] entries of stack k.
void ruk_int_stacks_print(ruk_stacks* s) {
  if (!RUK_CHECK(s != NULL)) return;
  for (int k = 0; k < s->nstacks; ++k) ruk_ivec_print(s->elem[k], s->size[k]);
}

// The null test is done here, so stacks_free_ is reached only with a live record. Like the other
// frees, it returns NULL for reassignment.
ruk_stacks* ruk_int_stacks_free(ruk_stacks* s) {
  if (s == NULL) return NULL;
  return stacks_free_<int_kind>(s);
}

ruk_stacks* ruk_int_stacks_copy(const ruk_stacks* a) { return stacks_copy<int_kind>(a); }
