// Queue, stack and array of stacks of builder pointers (the child builders of
// a nested builder). This kind traces its puts, gets, pops and tops on the
// console's error stream.
#include <cstdio>
#include <cstring>

#include "ruk_hsmxt.h"
#include "ruk_stack.h"
#include "ruk_stack_core.h"

namespace {

// Cuts __FILE__ at its last '/' so traces name only the file; with no '/' the whole string is
// used.
const char* unit_name() {
  const char* base = std::strrchr(__FILE__, '/');
  return base ? base + 1 : __FILE__;
}

// The do-while(0) wrapper makes the two prints act as one statement, even after an unbraced if.
// __LINE__ expands where the macro is written, so a trace reports the line inside the hsmxt_kind
// hook, not the caller's line.
#define RUK_TRACE(...)                                          \
  do {                                                          \
    zev_eprintf("[file %s, line %d]: ", unit_name(), __LINE__); \
    zev_eprintf(__VA_ARGS__);                                   \
  } while (0)

// Policy passed as the template argument to each ruk_core queue and stack function below. T makes
// the stored element a builder pointer, and the static hooks are the messages the core prints at
// its trace and failure points. Traces go to the error stream through RUK_TRACE, and failure
// messages go to the ordinary stream.
struct hsmxt_kind {
  typedef hsmxt* T;
  static constexpr const char* unit = "ruk_hsmxt_que_stack.cpp";
  // t is the slot just written. The hook reads q->elem[t], so t must lie within the queue's
  // element array.
  static void trace_put(const ruk_hsmxt_que* q, int t) {
    RUK_TRACE("put element @:  %d \n", t);
    RUK_TRACE("q->tail: %p->%d \n", (const void*)q, q->tail);
    RUK_TRACE("q->elem: %p->%p \n", (const void*)q->elem, (const void*)q->elem[t]);
  }
  static void trace_get(const ruk_hsmxt_que* q, int h) {
    RUK_TRACE("got element from:  %d \n", h);
    RUK_TRACE("q->tail: %p->%d \n", (const void*)q, q->tail);
    RUK_TRACE("q->elem: %p->%p \n", (const void*)q->elem, (const void*)q->elem[h]);
  }
  static void que_full_warning() { zev_eprintf("\nWarning: Que is full, Will attempt to resize\n"); }
  static void que_resized(int max) { RUK_TRACE("Que resized to: %d \n", max); }
  static void stack_push_failed() { zev_printf("Failed to resize stack\n"); }
  static constexpr bool pop_reports_check = true;
  // Reports the size before the pop, the stack's size after it and the element returned.
  static void trace_pop(const ruk_hsmxt_stack* s, int old, const hsmxt* x) {
    RUK_TRACE("Old size is %d\n", old);
    RUK_TRACE("New size is %p->%d\n", (const void*)s, s->size);
    RUK_TRACE("Return element is, %p\n", (const void*)x);
  }
  static void stacks_record_failed() { zev_printf("Error: Failed to initialize stack pointer"); }
  static void stacks_arrays_failed() { zev_printf("Error: Failed to allocate stack memory"); }
  static void stacks_resize_failed() { zev_printf("Error: Failed to resize stack \n"); }
  static void stacks_top_empty() { zev_printf("stack is empty"); }
  static void trace_stacks_top(int loc) { RUK_TRACE("Location: %d\n", loc); }
  static void stacks_pop_empty() { zev_printf("Stack is empty -  BUG?"); }
  static void copy_record_failed() { zev_printf("Failed to allocate memory to stack\n"); }
  static void copy_slots_failed() { zev_printf("Error: Failed to allocate stack memory"); }
};

// The core accessors return a pointer to the slot, or null when there is none. This turns that
// into the stored builder or NULL, so a NULL result does not tell an empty container from a stored
// null builder.
template <class P>
hsmxt* element_or_null(P slot) { return slot ? *slot : NULL; }

}  // namespace

using namespace ruk_core;

// ---------------------------------------------------------------------------
// Queue
ruk_hsmxt_que* ruk_hsmxt_que_new(int max) { return que_new<hsmxt_kind>(max); }
int ruk_hsmxt_que_is_empty(ruk_hsmxt_que* q) { return que_is_empty<hsmxt_kind>(q); }
int ruk_hsmxt_que_put(ruk_hsmxt_que* q, hsmxt* x) { return que_put<hsmxt_kind>(q, x); }
hsmxt* ruk_hsmxt_que_get(ruk_hsmxt_que* q) { return element_or_null(que_get<hsmxt_kind>(q)); }
ruk_hsmxt_que* ruk_hsmxt_que_free(ruk_hsmxt_que* q) { return que_free<hsmxt_kind>(q); }
int ruk_hsmxt_que_resize(ruk_hsmxt_que* q, int newmax) { return que_resize<hsmxt_kind>(q, newmax); }
int ruk_hsmxt_que_put_resize(ruk_hsmxt_que* q, hsmxt* x) { return que_put_resize<hsmxt_kind>(q, x); }

// ---------------------------------------------------------------------------
// Stack
ruk_hsmxt_stack* ruk_hsmxt_stack_new(int max) { return stack_new<hsmxt_kind>(max); }

// The stack owns the builders in its first size slots. Each is freed with ruk_hsmxt_free_block,
// which skips nulls and leaves the builders' trees alone, and then the slot array and the record
// are freed.
int ruk_hsmxt_stack_free(ruk_hsmxt_stack* s) {
  if (!RUK_CHECK(s != NULL)) return RUK_ERROR;
  for (int i = 0; i < s->size; ++i) ruk_hsmxt_free_block(s->elem[i]);
  std::free(s->elem);
  std::free(s);
  return 0;
}

int ruk_hsmxt_stack_is_empty(ruk_hsmxt_stack* s) { return stack_is_empty<hsmxt_kind>(s); }
int ruk_hsmxt_stack_is_full(ruk_hsmxt_stack* s) { return stack_is_full<hsmxt_kind>(s); }
int ruk_hsmxt_stack_push(ruk_hsmxt_stack* s, hsmxt* x) { return stack_push<hsmxt_kind>(s, x); }
hsmxt* ruk_hsmxt_stack_top(ruk_hsmxt_stack* s) { return element_or_null(stack_top<hsmxt_kind>(s)); }
hsmxt* ruk_hsmxt_stack_pop(ruk_hsmxt_stack* s) { return element_or_null(stack_pop<hsmxt_kind>(s)); }
int ruk_hsmxt_stack_resize(ruk_hsmxt_stack* s, int newsize) { return stack_resize<hsmxt_kind>(s, newsize); }

// ---------------------------------------------------------------------------
// Array of stacks
ruk_hsmxt_stacks* ruk_hsmxt_stacks_new(int nstacks, int n, const int* sizes) {
  return stacks_new<hsmxt_kind>(nstacks, n, sizes);
}
int ruk_hsmxt_stacks_is_empty(ruk_hsmxt_stacks* s, int stacknum) { return stacks_is_empty<hsmxt_kind>(s, stacknum); }
int ruk_hsmxt_stacks_is_full(ruk_hsmxt_stacks* s, int stacknum) { return stacks_is_full<hsmxt_kind>(s, stacknum); }
hsmxt* ruk_hsmxt_stacks_top(ruk_hsmxt_stacks* s, int stacknum) {
  return element_or_null(stacks_top<hsmxt_kind>(s, stacknum));
}
hsmxt* ruk_hsmxt_stacks_pop(ruk_hsmxt_stacks* s, int stacknum) {
  return element_or_null(stacks_pop<hsmxt_kind>(s, stacknum));
}
int ruk_hsmxt_stacks_resize(ruk_hsmxt_stacks* s, int stacknum, int newsize) {
  return stacks_resize<hsmxt_kind>(s, stacknum, newsize);
}
int ruk_hsmxt_stacks_push(ruk_hsmxt_stacks* s, int stacknum, hsmxt* x) {
  return stacks_push<hsmxt_kind>(s, stacknum, x);
}

// A null pointer is reported here and gives NULL before it reaches the core free.
ruk_hsmxt_stacks* ruk_hsmxt_stacks_free(ruk_hsmxt_stacks* s) {
  if (!RUK_CHECK(s != NULL)) return NULL;
  return stacks_free_<hsmxt_kind>(s);
}

ruk_hsmxt_stacks* ruk_hsmxt_stacks_copy(const ruk_hsmxt_stacks* a) { return stacks_copy<hsmxt_kind>(a); }

// Frees a builder without its trees, since a child builder has none of its own. A null pointer is
// accepted, and the result is always 0.
int ruk_hsmxt_free_block(hsmxt* A) {
  if (A != NULL) ruk_hsmxt_free_(A);
  return 0;
}
