// Work lists the kernels reuse from call to call. A list of a few hundred
// kilobytes freed after every product goes back to the system, and the next
// product faults its pages in again; these stay with the thread (a few of
// them, the largest kept) until ruk_scratch_release.
#ifndef RUK_SCRATCH_H
#define RUK_SCRATCH_H

#include <cstddef>
#include <memory>

// At least bytes of uninitialised memory, from the kept lists or the ruk_
// allocator; NULL when it cannot be allocated.
void* ruk_scratch_get(std::size_t bytes);
// Gives back what ruk_scratch_get handed out (NULL does nothing).
void ruk_scratch_put(void* p);
// Frees the kept lists (those handed out stay valid until given back).
void ruk_scratch_release(void);

struct ruk_scratch_free {
  void operator()(void* p) const { ruk_scratch_put(p); }
};
template <class T>
using ruk_scratch_buf = std::unique_ptr<T[], ruk_scratch_free>;

// count entries of T (at least one).
template <class T>
T* ruk_scratch_alloc(long count) {
  return static_cast<T*>(ruk_scratch_get(sizeof(T) * static_cast<std::size_t>(count > 0 ? count : 1)));
}

#endif
