// The one implementation behind every element kind of the queues, stacks and
// arrays of stacks. A kind is a policy struct K giving the element type T, its
// source unit and the few messages and trace lines in which the kinds differ;
// each kind's unit instantiates these templates under the kind's names.
// Internal to the container units: not part of ruk_all.h.
#ifndef RUK_STACK_CORE_H
#define RUK_STACK_CORE_H

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruk.h"

// Preconditions reported under the kind's own source unit.
#define RUK_KCHECK(expr) ((expr) ? true : (ruk_precondition_failed(#expr, K::unit, __LINE__), false))

namespace ruk_core {

// Doubling that cannot overflow; "newsize > max" then only fails for 0.
inline int ruk_doubled(int max) { return max <= INT_MAX / 2 ? 2 * max : INT_MAX; }

// Enlarges a slot array to newmax and zeroes the new slots; null on failure
// (the old array stays valid).
template <class T>
T* ruk_slots_grow(T* elem, int max, int newmax) {
  // The byte count is computed in size_t, so a large newmax cannot overflow int arithmetic. When
  // the reallocation fails the old block is left untouched, which lets callers keep using elem.
  T* t = static_cast<T*>(ruk_realloc(elem, static_cast<std::size_t>(newmax) * sizeof(T)));
  if (t == NULL) return NULL;
  // T() is 0 for int and null for pointer kinds, so grown slots read exactly like the zeroed slots
  // from calloc.
  for (int i = max; i < newmax; ++i) t[i] = T();
  return t;
}

// ---------------------------------------------------------------------------
// Circular queue
template <class K>
ruk_que_t<typename K::T>* que_new(int max) {
  typedef typename K::T T;
  typedef ruk_que_t<T> Q;
  if (!RUK_KCHECK(max > 0)) return NULL;  // a ring of 0 slots has no modulus
  Q* q = static_cast<Q*>(ruk_malloc(sizeof(Q)));
  if (!RUK_KCHECK(q != NULL)) {
    zev_printf("Error: Failed to allocate que memory");
    return NULL;
  }
  // One slot always stays unused, so a ring of max slots stores at most max - 1 elements.
  q->elem = static_cast<T*>(ruk_calloc(static_cast<std::size_t>(max), sizeof(T)));
  if (!RUK_KCHECK(q->elem != NULL)) {
    zev_printf("Error: Failed to allocate que memory");
    std::free(q);
    return NULL;
  }
  // head == tail means empty. head is the slot just before the oldest element, because get
  // advances head first and then reads from it.
  q->head = 0;
  q->tail = 0;
  q->max = max;
  return q;
}

template <class K>
int que_is_empty(ruk_que_t<typename K::T>* q) {
  if (!RUK_KCHECK(q != NULL)) return 1;
  return q->head == q->tail ? 1 : 0;
}

template <class K>
int que_put(ruk_que_t<typename K::T>* q, typename K::T x) {
  if (!RUK_KCHECK(q != NULL)) return RUK_ERROR;
  // The tail moves before the store. The queue is full when the next tail would reach head: with
  // max 4 and head 0, puts land in slots 1, 2 and 3, and a fourth put computes t = 0 == head and
  // fails.
  int t = (q->tail + 1) % q->max;
  if (!RUK_KCHECK(t != q->head)) {
    zev_printf("Error: Que is full -  This is a bug");
    return RUK_QUE_FULL;
  }
  q->tail = t;
  q->elem[t] = x;
  K::trace_put(q, t);
  return RUK_SUCCESS;
}

template <class K>
int que_resize(ruk_que_t<typename K::T>* q, int newmax) {
  typedef typename K::T T;
  if (!RUK_KCHECK(q != NULL)) return RUK_ERROR;
  // Growth only, since a smaller ring could cut off stored elements.
  if (!RUK_KCHECK(newmax > q->max)) return RUK_ERROR;
  // A wrapped ring moves slots 0..tail behind the old end: they must fit.
  if (!RUK_KCHECK(q->tail >= q->head || newmax > q->max + q->tail)) return RUK_ERROR;
  T* t = ruk_slots_grow(q->elem, q->max, newmax);
  if (t == NULL) {
    zev_printf("Error: Failed to reallocate que memory\n");
    return RUK_ERROR;
  }
  q->elem = t;
  // A wrapped ring holds head+1..max-1 and then 0..tail. Copying 0..tail to max..max+tail makes
  // the run contiguous. Example: max 4, head 2, tail 1 holds slots 3, 0, 1; growing to 8 copies
  // slots 0 and 1 to 4 and 5 and sets tail to 5, giving the order 3, 4, 5.
  if (q->tail < q->head) {
    for (int i = 0; i <= q->tail; ++i) t[q->max + i] = t[i];
    q->tail += q->max;
  }
  q->max = newmax;
  return RUK_SUCCESS;
}

template <class K>
int que_put_resize(ruk_que_t<typename K::T>* q, typename K::T x) {
  if (!RUK_KCHECK(q != NULL)) return RUK_ERROR;
  // This is the same full test as que_put, applied before storing, so the ring is doubled only
  // when the put would otherwise fail.
  if ((q->tail + 1) % q->max == q->head) {
    K::que_full_warning();
    // A ring of INT_MAX slots cannot grow. For any smaller ring, doubling satisfies the wrap
    // condition, because max + tail < 2 * max.
    if (q->max == INT_MAX || que_resize<K>(q, ruk_doubled(q->max)) != RUK_SUCCESS) {
      zev_printf("Error: Failed to resize Que\n");
      return RUK_ERROR;
    }
    K::que_resized(q->max);
  }
  return que_put<K>(q, x);
}

// The slot of the element taken, or null when the queue is empty.
template <class K>
typename K::T* que_get(ruk_que_t<typename K::T>* q) {
  if (!RUK_KCHECK(q != NULL)) return NULL;
  if (q->head == q->tail) {
    zev_printf("Error: Que is empty");
    return NULL;
  }
  // The returned pointer addresses the slot itself. A later put that reuses the slot, or a resize
  // that moves the array, invalidates it.
  q->head = (q->head + 1) % q->max;
  K::trace_get(q, q->head);
  return &q->elem[q->head];
}

template <class K>
ruk_que_t<typename K::T>* que_free(ruk_que_t<typename K::T>* q) {
  // Null is accepted. Returning null lets a caller clear its pointer with q = que_free(q).
  if (q == NULL) return NULL;
  std::free(q->elem);
  std::free(q);
  return NULL;
}

// ---------------------------------------------------------------------------
// Stack
template <class K>
ruk_stack_t<typename K::T>* stack_new(int max) {
  typedef typename K::T T;
  typedef ruk_stack_t<T> S;
  // Unlike the queue, a capacity of 0 passes this check; such a stack can never grow by doubling.
  if (!RUK_KCHECK(max >= 0)) return NULL;
  S* s = static_cast<S*>(ruk_malloc(sizeof(S)));
  if (s == NULL) {
    zev_printf("Error: Failed to initialize stack pointer");
    return NULL;
  }
  s->elem = static_cast<T*>(ruk_calloc(static_cast<std::size_t>(max), sizeof(T)));
  if (s->elem == NULL) {
    zev_printf("Error: Failed to allocate stack memory");
    std::free(s);
    return NULL;
  }
  s->max = max;
  // The elements sit in elem[0..size-1], with the top at size-1.
  s->size = 0;
  return s;
}

template <class K>
int stack_is_empty(ruk_stack_t<typename K::T>* s) {
  if (!RUK_KCHECK(s != NULL)) return 1;
  return s->size == 0 ? 1 : 0;
}

template <class K>
int stack_is_full(ruk_stack_t<typename K::T>* s) {
  if (!RUK_KCHECK(s != NULL)) return 1;
  return s->size == s->max ? 1 : 0;
}

template <class K>
int stack_resize(ruk_stack_t<typename K::T>* s, int newsize) {
  typedef typename K::T T;
  if (!RUK_KCHECK(s != NULL)) return RUK_ERROR;
  if (!RUK_KCHECK(newsize > s->max)) return RUK_ERROR;
  T* t = ruk_slots_grow(s->elem, s->max, newsize);
  if (!RUK_KCHECK(t != NULL)) {
    zev_printf("Error: Failed to resize stack \n");
    return RUK_ERROR;
  }
  s->elem = t;
  s->max = newsize;
  return RUK_SUCCESS;
}

template <class K>
int stack_push(ruk_stack_t<typename K::T>* s, typename K::T x) {
  if (!RUK_KCHECK(s != NULL)) return RUK_ERROR;
  // Example: a full stack of 4 is regrown to 8. ruk_doubled(0) is 0, and ruk_doubled(INT_MAX) is
  // INT_MAX, so in both cases stack_resize's growth check rejects the push.
  if (s->size == s->max && stack_resize<K>(s, ruk_doubled(s->max)) != RUK_SUCCESS) {
    K::stack_push_failed();
    return RUK_ERROR;
  }
  // The store happens only after any growth succeeds, so a failed push leaves the stack unchanged.
  s->elem[s->size++] = x;
  return RUK_SUCCESS;
}

template <class K>
typename K::T* stack_top(ruk_stack_t<typename K::T>* s) {
  if (!RUK_KCHECK(s != NULL)) return NULL;
  if (!RUK_KCHECK(s->size != 0)) {
    zev_printf("stack is empty");
    return NULL;
  }
  // This points into elem and is invalidated by a push that grows the array.
  return &s->elem[s->size - 1];
}

template <class K>
typename K::T* stack_pop(ruk_stack_t<typename K::T>* s) {
  if (!RUK_KCHECK(s != NULL)) return NULL;
  // The kind decides how an empty pop is reported: through the precondition report, or as a plain
  // message only.
  if (K::pop_reports_check) {
    if (!RUK_KCHECK(s->size != 0)) {
      zev_printf("Stack is empty -  BUG?");
      return NULL;
    }
  } else if (s->size == 0) {
    zev_printf("Stack is empty -  BUG?\n");
    return NULL;
  }
  // old is the size before the pop, passed to the trace. The returned slot is the one just
  // vacated; its content survives until the next push overwrites it.
  int old = s->size--;
  K::trace_pop(s, old, s->elem[s->size]);
  return &s->elem[s->size];
}

// ---------------------------------------------------------------------------
// Array of stacks
template <class K>
ruk_stacks_t<typename K::T>* stacks_free_(ruk_stacks_t<typename K::T>* s) {
  // This also releases partly built records. Entries still null from calloc are passed to free as
  // null, and a record with nstacks 0 skips the loop.
  if (s->elem != NULL)
    for (int k = 0; k < s->nstacks; ++k) std::free(s->elem[k]);
  std::free(s->elem);
  std::free(s->max);
  std::free(s->size);
  std::free(s);
  return NULL;
}

// The record with its three arrays (elem entries null); null on failure.
template <class K>
ruk_stacks_t<typename K::T>* stacks_alloc(int nstacks) {
  typedef typename K::T T;
  typedef ruk_stacks_t<T> SS;
  SS* s = static_cast<SS*>(ruk_malloc(sizeof(SS)));
  if (s == NULL) {
    K::stacks_record_failed();
    return NULL;
  }
  std::size_t n = static_cast<std::size_t>(nstacks);
  s->nstacks = nstacks;
  s->elem = static_cast<T**>(ruk_calloc(n, sizeof(T*)));
  // Each array is allocated only if the previous one succeeded, so a single null test of size
  // covers all three.
  s->max = s->elem ? static_cast<int*>(ruk_calloc(n, sizeof(int))) : NULL;
  s->size = s->max ? static_cast<int*>(ruk_calloc(n, sizeof(int))) : NULL;
  if (s->size == NULL) {
    K::stacks_arrays_failed();
    // With nstacks 0, the free loop reads no entries of elem.
    s->nstacks = 0;
    return stacks_free_<K>(s);
  }
  return s;
}

template <class K>
ruk_stacks_t<typename K::T>* stacks_new(int nstacks, int n, const int* sizes) {
  typedef typename K::T T;
  typedef ruk_stacks_t<T> SS;
  if (!RUK_KCHECK(nstacks >= 0)) return NULL;
  if (!RUK_KCHECK(n >= 0)) return NULL;
  // With n 0, every capacity comes from sizes, so sizes must be given.
  if (!RUK_KCHECK(n > 0 || sizes != NULL)) return NULL;
  // This check runs only when n is 0. A negative size is rejected before anything is allocated.
  for (int k = 0; n == 0 && k < nstacks; ++k)
    if (!RUK_KCHECK(sizes[k] >= 0)) return NULL;
  SS* s = stacks_alloc<K>(nstacks);
  if (s == NULL) return NULL;
  for (int k = 0; k < nstacks; ++k) {
    // Example: n 0 with sizes {2, 0, 5} gives capacities 2, 0 and 5; n 3 gives every stack
    // capacity 3.
    int m = n > 0 ? n : sizes[k];
    s->elem[k] = static_cast<T*>(ruk_calloc(static_cast<std::size_t>(m), sizeof(T)));
    if (s->elem[k] == NULL) {
      K::stacks_arrays_failed();
      // The slot arrays already made are freed, together with the still-null entries and the
      // record.
      return stacks_free_<K>(s);
    }
    s->max[k] = m;
  }
  return s;
}

template <class K>
int stacks_is_empty(ruk_stacks_t<typename K::T>* s, int stacknum) {
  if (!RUK_KCHECK(s != NULL)) return 1;
  if (!RUK_KCHECK(stacknum >= 0 && stacknum < s->nstacks)) return 1;
  return s->size[stacknum] == 0 ? 1 : 0;
}

template <class K>
int stacks_is_full(ruk_stacks_t<typename K::T>* s, int stacknum) {
  if (!RUK_KCHECK(s != NULL)) return 1;
  if (!RUK_KCHECK(stacknum >= 0 && stacknum < s->nstacks)) return 1;
  return s->size[stacknum] == s->max[stacknum] ? 1 : 0;
}

template <class K>
int stacks_resize(ruk_stacks_t<typename K::T>* s, int stacknum, int newsize) {
  typedef typename K::T T;
  if (!RUK_KCHECK(s != NULL)) return RUK_ERROR;
  if (!RUK_KCHECK(stacknum >= 0 && stacknum < s->nstacks)) return RUK_ERROR;
  // Growth only: a capacity of 0 cannot double, and shrinking could cut
  // the contents.
  if (!RUK_KCHECK(newsize > s->max[stacknum])) return RUK_ERROR;
  T* t = ruk_slots_grow(s->elem[stacknum], s->max[stacknum], newsize);
  if (!RUK_KCHECK(t != NULL)) {
    K::stacks_resize_failed();
    return RUK_ERROR;
  }
  s->elem[stacknum] = t;
  s->max[stacknum] = newsize;
  return RUK_SUCCESS;
}

template <class K>
int stacks_push(ruk_stacks_t<typename K::T>* s, int stacknum, typename K::T x) {
  if (!RUK_KCHECK(s != NULL)) return RUK_ERROR;
  if (!RUK_KCHECK(stacknum >= 0 && stacknum < s->nstacks)) return RUK_ERROR;
  if (s->size[stacknum] == s->max[stacknum]) {
    // A stack of capacity 0 cannot double, so a push onto it fails here and leaves it unchanged.
    int r = stacks_resize<K>(s, stacknum, ruk_doubled(s->max[stacknum]));
    if (!RUK_KCHECK(r == 0)) return RUK_ERROR;
  }
  s->elem[stacknum][s->size[stacknum]++] = x;
  return RUK_SUCCESS;
}

template <class K>
typename K::T* stacks_top(ruk_stacks_t<typename K::T>* s, int stacknum) {
  if (!RUK_KCHECK(s != NULL)) return NULL;
  if (!RUK_KCHECK(stacknum >= 0 && stacknum < s->nstacks)) return NULL;
  if (!RUK_KCHECK(s->size[stacknum] != 0)) {
    K::stacks_top_empty();
    return NULL;
  }
  // The trace receives the index of the top slot.
  K::trace_stacks_top(s->size[stacknum] - 1);
  return &s->elem[stacknum][s->size[stacknum] - 1];
}

template <class K>
typename K::T* stacks_pop(ruk_stacks_t<typename K::T>* s, int stacknum) {
  if (!RUK_KCHECK(s != NULL)) return NULL;
  if (!RUK_KCHECK(stacknum >= 0 && stacknum < s->nstacks)) return NULL;
  if (!RUK_KCHECK(s->size[stacknum] != 0)) {
    K::stacks_pop_empty();
    return NULL;
  }
  // The pre-decrement returns the slot just vacated, which holds the popped element.
  return &s->elem[stacknum][--s->size[stacknum]];
}

// Same capacities and sizes, elements copied (pointers: shallow).
template <class K>
ruk_stacks_t<typename K::T>* stacks_copy(const ruk_stacks_t<typename K::T>* A) {
  typedef typename K::T T;
  typedef ruk_stacks_t<T> SS;
  if (!RUK_KCHECK(A)) return NULL;
  SS* B = static_cast<SS*>(ruk_malloc(sizeof(SS)));
  if (!RUK_KCHECK(B)) {
    K::copy_record_failed();
    return NULL;
  }
  std::size_t n = static_cast<std::size_t>(A->nstacks);
  B->nstacks = A->nstacks;
  B->elem = static_cast<T**>(ruk_calloc(n, sizeof(T*)));
  // max and size can stay uninitialised, since the loop fills every entry. elem uses calloc so
  // that stacks not yet copied stay null if a later allocation fails.
  B->max = B->elem ? static_cast<int*>(ruk_malloc(n * sizeof(int))) : NULL;
  B->size = B->max ? static_cast<int*>(ruk_malloc(n * sizeof(int))) : NULL;
  if (B->size == NULL) {
    zev_printf("Failed to resize stack \n");
    B->nstacks = 0;
    return stacks_free_<K>(B);
  }
  for (int k = 0; k < A->nstacks; ++k) {
    B->max[k] = A->max[k];
    B->size[k] = A->size[k];
    // The copy gets the source's capacity, not just its size, so it can take as many pushes before
    // growing.
    B->elem[k] = static_cast<T*>(ruk_calloc(static_cast<std::size_t>(A->max[k]), sizeof(T)));
    if (B->elem[k] == NULL) {
      K::copy_slots_failed();
      return stacks_free_<K>(B);
    }
    // Only the stacked part 0..size-1 is copied; the remaining slots stay zero from calloc.
    for (int i = 0; i < A->size[k]; ++i) B->elem[k][i] = A->elem[k][i];
  }
  return B;
}

}  // namespace ruk_core

#endif
