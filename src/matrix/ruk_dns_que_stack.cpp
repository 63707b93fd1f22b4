// Queue, stack and array of stacks of dense-matrix pointers (the value
// matrices a model matrix keeps). The containers never free the matrices.
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_stack.h"
#include "ruk_stack_core.h"

namespace {

// This trait is the kind argument of every ruk_core container template below. It fixes the element
// type to dns* and supplies the message hooks; its trace and copy hooks print nothing.
struct dns_kind {
  typedef dns* T;
  static constexpr const char* unit = "ruk_dns_que_stack.cpp";
  static void trace_put(const ruk_dns_que*, int) {}
  static void trace_get(const ruk_dns_que*, int) {}
  static void que_full_warning() { zev_printf("Warning: Que is full, Will attempt to resize\n"); }
  static void que_resized(int max) { zev_printf("Que resized to: %d \n", max); }
  static void stack_push_failed() { zev_printf("Failed to resize stack"); }
  static constexpr bool pop_reports_check = true;
  static void trace_pop(const ruk_dns_stack*, int, dns*) {}
  static void stacks_record_failed() { zev_printf("Error: Failed to initialize stack pointer"); }
  static void stacks_arrays_failed() { zev_printf("Error: Failed to allocate stack memory"); }
  static void stacks_resize_failed() { zev_printf("Error: Failed to resize stack \n"); }
  static void stacks_top_empty() { zev_printf("stack is empty"); }
  static void trace_stacks_top(int) {}
  static void stacks_pop_empty() { zev_printf("Stack is empty -  BUG?"); }
  static void copy_record_failed() {}
  static void copy_slots_failed() {}
};

// The templates hand back a slot pointer rather than the element. A null slot becomes a null dns*;
// otherwise the stored matrix pointer is read out of the slot.
template <class P>
dns* element_or_null(P slot) { return slot ? *slot : NULL; }

}  // namespace

using namespace ruk_core;

// ---------------------------------------------------------------------------
// Queue
ruk_dns_que* ruk_dns_que_new(int max) { return que_new<dns_kind>(max); }
int ruk_dns_que_is_empty(ruk_dns_que* q) { return que_is_empty<dns_kind>(q); }
int ruk_dns_que_put(ruk_dns_que* q, dns* x) { return que_put<dns_kind>(q, x); }
int ruk_dns_que_put_resize(ruk_dns_que* q, dns* x) { return que_put_resize<dns_kind>(q, x); }
// Yields NULL whenever the template returns no slot.
dns* ruk_dns_que_get(ruk_dns_que* q) { return element_or_null(que_get<dns_kind>(q)); }
int ruk_dns_que_resize(ruk_dns_que* q, int newmax) { return que_resize<dns_kind>(q, newmax); }
ruk_dns_que* ruk_dns_que_free(ruk_dns_que* q) { return que_free<dns_kind>(q); }

// Every non-null slot of the capacity, taken elements included.
void ruk_dns_que_print(ruk_dns_que* q) {
  if (!RUK_CHECK(q != NULL)) return;
  // The loop runs over the whole capacity max, not over the live count, so any slot that still
  // holds a pointer is printed.
  for (int i = 0; i < q->max; ++i)
    if (q->elem[i] != NULL) ruk_dns_print(q->elem[i]);
}

// ---------------------------------------------------------------------------
// Stack
ruk_dns_stack* ruk_dns_stack_new(int max) { return stack_new<dns_kind>(max); }

// The slot array and the record are released, but the matrices they point to are not. Returns 0,
// or RUK_ERROR for a null stack. Unlike the queue and the stack array, this returns a status
// rather than a pointer.
int ruk_dns_stack_free(ruk_dns_stack* s) {
  if (!RUK_CHECK(s != NULL)) return RUK_ERROR;
  for (int i = 0; i < s->max; ++i) s->elem[i] = NULL;
  std::free(s->elem);
  std::free(s);
  return 0;
}

int ruk_dns_stack_is_empty(ruk_dns_stack* s) { return stack_is_empty<dns_kind>(s); }
int ruk_dns_stack_is_full(ruk_dns_stack* s) { return stack_is_full<dns_kind>(s); }
int ruk_dns_stack_push(ruk_dns_stack* s, dns* x) { return stack_push<dns_kind>(s, x); }
// The top is read without being removed; pop below removes it.
dns* ruk_dns_stack_top(ruk_dns_stack* s) { return element_or_null(stack_top<dns_kind>(s)); }
dns* ruk_dns_stack_pop(ruk_dns_stack* s) { return element_or_null(stack_pop<dns_kind>(s)); }
int ruk_dns_stack_resize(ruk_dns_stack* s, int newsize) { return stack_resize<dns_kind>(s, newsize); }

void ruk_dns_stack_print(ruk_dns_stack* s) {
  if (!RUK_CHECK(s != NULL)) return;
  // Like the queue printer, this walks every slot up to max rather than only the pushed ones.
  for (int i = 0; i < s->max; ++i)
    if (s->elem[i] != NULL) ruk_dns_print(s->elem[i]);
}

// ---------------------------------------------------------------------------
// Array of stacks
ruk_dns_stacks* ruk_dns_stacks_new(int nstacks, int n, const int* sizes) {
  return stacks_new<dns_kind>(nstacks, n, sizes);
}
int ruk_dns_stacks_is_empty(ruk_dns_stacks* s, int stacknum) { return stacks_is_empty<dns_kind>(s, stacknum); }
int ruk_dns_stacks_is_full(ruk_dns_stacks* s, int stacknum) { return stacks_is_full<dns_kind>(s, stacknum); }
dns* ruk_dns_stacks_top(ruk_dns_stacks* s, int stacknum) {
  return element_or_null(stacks_top<dns_kind>(s, stacknum));
}
dns* ruk_dns_stacks_pop(ruk_dns_stacks* s, int stacknum) {
  return element_or_null(stacks_pop<dns_kind>(s, stacknum));
}
int ruk_dns_stacks_resize(ruk_dns_stacks* s, int stacknum, int newsize) {
  return stacks_resize<dns_kind>(s, stacknum, newsize);
}
int ruk_dns_stacks_push(ruk_dns_stacks* s, int stacknum, dns* x) { return stacks_push<dns_kind>(s, stacknum, x); }

// A null argument is reported and answered with NULL, so repeated frees of a cleared pointer print
// a message instead of failing a check.
ruk_dns_stacks* ruk_dns_stacks_free(ruk_dns_stacks* s) {
  if (s == NULL) {
    zev_printf("Stack is already free\n");
    return NULL;
  }
  return stacks_free_<dns_kind>(s);
}
