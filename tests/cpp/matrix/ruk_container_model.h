// Model-based checks of the queue, stack and array-of-stacks kinds: long
// random sequences of operations run against std::deque / std::vector
// references, comparing contents, sizes and capacities after every step.
#ifndef RUK_CONTAINER_MODEL_H
#define RUK_CONTAINER_MODEL_H

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ruk_all.h"
#include "support/support.h"

namespace ruk_model {

// Precondition reports with their line numbers replaced by '#', so that
// golden texts survive edits of the sources.
inline std::string no_lines(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 6, ", line") == 0 && i + 7 <= s.size()) {
      r += ", line #";
      i += 7;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    } else {
      r += s[i++];
    }
  }
  return r;
}

// Forces every allocation of make() to fail in turn; each failed attempt must
// give null (and leak nothing), and the first complete one is released.
template <class Make, class Release>
int allocation_failures(Make make, Release release) {
  return zt::for_each_allocation_failure(
      [&] {
        // Only a complete result is released. The returned flag tells the failure callback whether
        // this attempt, which should have failed, produced an object.
        auto r = make();
        bool made = r != nullptr;
        if (made) release(r);
        return made;
      },
      [](bool made) { EXPECT_FALSE(made); });
}

// The int kind hands out slot pointers, the others the element itself.
inline bool take(int* p, int* out) {
  // A null slot means the container was empty or the call was refused, so nothing is written to
  // out.
  if (p == nullptr) return false;
  *out = *p;
  return true;
}
template <class E>
bool take(E* p, E** out) {
  // For pointer kinds the returned pointer is the element itself, so it is stored without being
  // dereferenced.
  if (p == nullptr) return false;
  *out = p;
  return true;
}

// Distinct non-null element values; pointer kinds never dereference them.
template <class T>
T element(int i) {
  // Element i becomes the address 16 * (i + 1), so element 0 is 16 and the addresses are never 0
  // and never repeat.
  return reinterpret_cast<T>(static_cast<std::uintptr_t>(16 * (i + 1)));
}
template <>
inline int element<int>(int i) {
  // For ints the value is i + 1, so element 0 is 1 and 0 never appears as an element.
  return i + 1;
}

// Binds the queue functions of prefix P into a struct of static calls, so random_que can run
// unchanged on every element kind. Results from get pass through take.
#define RUK_QUE_OPS(NAME, P, TT, QT)                                              \
  struct NAME {                                                                   \
    typedef TT T;                                                                 \
    typedef QT Q;                                                                 \
    static Q* make(int m) { return ruk_##P##_que_new(m); }                        \
    static int put(Q* q, T x) { return ruk_##P##_que_put(q, x); }                 \
    static int put_resize(Q* q, T x) { return ruk_##P##_que_put_resize(q, x); }   \
    static bool get(Q* q, T* out) { return ruk_model::take(ruk_##P##_que_get(q), out); }     \
    static int resize(Q* q, int m) { return ruk_##P##_que_resize(q, m); }         \
    static int is_empty(Q* q) { return ruk_##P##_que_is_empty(q); }               \
    static void release(Q* q) { ruk_##P##_que_free(q); }                          \
  }

// The same binding for single stacks. release pops every element through pop before freeing the
// stack.
#define RUK_STACK_OPS(NAME, P, TT, ST)                                            \
  struct NAME {                                                                   \
    typedef TT T;                                                                 \
    typedef ST S;                                                                 \
    static S* make(int m) { return ruk_##P##_stack_new(m); }                      \
    static int push(S* s, T x) { return ruk_##P##_stack_push(s, x); }             \
    static bool pop(S* s, T* out) { return ruk_model::take(ruk_##P##_stack_pop(s), out); }   \
    static bool top(S* s, T* out) { return ruk_model::take(ruk_##P##_stack_top(s), out); }   \
    static int resize(S* s, int m) { return ruk_##P##_stack_resize(s, m); }       \
    static int is_empty(S* s) { return ruk_##P##_stack_is_empty(s); }            \
    static int is_full(S* s) { return ruk_##P##_stack_is_full(s); }              \
    static void release(S* s) {                                                   \
      T x;                                                                        \
      while (s->size > 0) pop(s, &x);                                             \
      ruk_##P##_stack_free(s);                                                    \
    }                                                                             \
  }

// The same binding for arrays of stacks, where k selects the stack. make forwards the count of
// stacks, n and the initial sizes.
#define RUK_STACKS_OPS(NAME, P, TT, SST)                                                     \
  struct NAME {                                                                              \
    typedef TT T;                                                                            \
    typedef SST SS;                                                                          \
    static SS* make(int ns, int n, const int* sizes) { return ruk_##P##_stacks_new(ns, n, sizes); } \
    static int push(SS* s, int k, T x) { return ruk_##P##_stacks_push(s, k, x); }            \
    static bool pop(SS* s, int k, T* out) { return ruk_model::take(ruk_##P##_stacks_pop(s, k), out); }  \
    static bool top(SS* s, int k, T* out) { return ruk_model::take(ruk_##P##_stacks_top(s, k), out); }  \
    static int resize(SS* s, int k, int m) { return ruk_##P##_stacks_resize(s, k, m); }      \
    static int is_empty(SS* s, int k) { return ruk_##P##_stacks_is_empty(s, k); }           \
    static int is_full(SS* s, int k) { return ruk_##P##_stacks_is_full(s, k); }             \
    static void release(SS* s) { ruk_##P##_stacks_free(s); }                                 \
  }

// Reads the queue as a ring of max slots, holding (tail - head + max) % max elements that start at
// head + 1 and wrap around. For example, max 5, head 3 and tail 1 give 3 elements, in slots 4, 0
// and 1.
template <class Ops>
void check_que(typename Ops::Q* q, const std::deque<typename Ops::T>& ref, int cap) {
  ASSERT_EQ(q->max, cap);
  int n = (q->tail - q->head + q->max) % q->max;
  ASSERT_EQ(n, static_cast<int>(ref.size()));
  for (int i = 0; i < n; ++i) ASSERT_EQ(q->elem[(q->head + 1 + i) % q->max], ref[i]);
}

template <class Ops>
void random_que(unsigned seed, int steps) {
  typedef typename Ops::T T;
  std::mt19937 rng(seed);
  zt::StdoutCapture out;
  zt::StderrCapture err;
  // The starting capacity is 1 to 5 slots. A ring of cap slots holds at most cap - 1 elements.
  int cap = 1 + static_cast<int>(rng() % 5);
  typename Ops::Q* q = Ops::make(cap);
  ASSERT_NE(q, nullptr);
  std::deque<T> ref;
  int next = 0;
  for (int step = 0; step < steps; ++step) {
    // The operation mix is 30 percent put, 20 percent put_resize, 40 percent get and 10 percent
    // resize.
    int op = static_cast<int>(rng() % 10);
    bool full = static_cast<int>(ref.size()) == cap - 1;
    if (op < 3) {
      T x = element<T>(next++);
      int r = Ops::put(q, x);
      // A plain put on a full queue must return RUK_QUE_FULL and leave the contents unchanged.
      if (full) {
        ASSERT_EQ(r, RUK_QUE_FULL);
      } else {
        ASSERT_EQ(r, 0);
        ref.push_back(x);
      }
    } else if (op < 5) {
      T x = element<T>(next++);
      ASSERT_EQ(Ops::put_resize(q, x), 0);
      // A put_resize on a full queue doubles the slot count and then stores the element, so it
      // never fails.
      if (full) cap *= 2;
      ref.push_back(x);
    } else if (op < 9) {
      T x{};
      bool got = Ops::get(q, &x);
      ASSERT_EQ(got, !ref.empty());
      if (got) {
        ASSERT_EQ(x, ref.front());
        ref.pop_front();
      }
    } else {
      // The requested size lies between cap and 2 * cap + 1, so it sometimes equals the current
      // size.
      int newmax = cap + static_cast<int>(rng() % (cap + 2));
      // A resize must grow the ring. When the ring has wrapped (tail < head), it must also exceed
      // cap + tail. For example, cap 4 with head 3 and tail 1 refuses 5 and accepts 6.
      bool fits = newmax > cap && (q->tail >= q->head || newmax > cap + q->tail);
      int r = Ops::resize(q, newmax);
      ASSERT_EQ(r, fits ? 0 : RUK_ERROR);
      if (fits) cap = newmax;
    }
    ASSERT_EQ(Ops::is_empty(q), ref.empty() ? 1 : 0);
    check_que<Ops>(q, ref, cap);
    if (cap > 4096) break;  // keep the ring small; its growth is covered by then
  }
  Ops::release(q);
}

template <class Ops>
void random_stack(unsigned seed, int steps) {
  typedef typename Ops::T T;
  std::mt19937 rng(seed);
  zt::StdoutCapture out;
  zt::StderrCapture err;
  // The capacity starts at 0 to 3. A zero-capacity stack can never grow by pushing, because
  // doubling 0 gives 0.
  int cap = static_cast<int>(rng() % 4);
  typename Ops::S* s = Ops::make(cap);
  ASSERT_NE(s, nullptr);
  std::vector<T> ref;
  int next = 0;
  for (int step = 0; step < steps; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      T x = element<T>(next++);
      bool full = static_cast<int>(ref.size()) == cap;
      int r = Ops::push(s, x);
      // A push onto a full stack doubles the capacity first. Only the zero-capacity case must be
      // refused with RUK_ERROR.
      if (full && cap == 0) {
        ASSERT_EQ(r, RUK_ERROR);
      } else {
        ASSERT_EQ(r, 0);
        if (full) cap *= 2;
        ref.push_back(x);
      }
    } else if (op < 8) {
      T x{};
      bool got = Ops::pop(s, &x);
      ASSERT_EQ(got, !ref.empty());
      if (got) {
        ASSERT_EQ(x, ref.back());
        ref.pop_back();
      }
    } else if (op < 9) {
      T x{};
      bool got = Ops::top(s, &x);
      ASSERT_EQ(got, !ref.empty());
      if (got) {
        ASSERT_EQ(x, ref.back());
      }
    } else {
      // The new size lies between cap - 1 and cap + 2. Only a strictly larger size is accepted, so
      // shrinking and equal sizes return RUK_ERROR.
      int newsize = cap - 1 + static_cast<int>(rng() % 4);
      int r = Ops::resize(s, newsize);
      ASSERT_EQ(r, newsize > cap ? 0 : RUK_ERROR);
      if (newsize > cap) cap = newsize;
    }
    ASSERT_EQ(s->max, cap);
    ASSERT_EQ(s->size, static_cast<int>(ref.size()));
    ASSERT_EQ(Ops::is_empty(s), ref.empty() ? 1 : 0);
    ASSERT_EQ(Ops::is_full(s), static_cast<int>(ref.size()) == cap ? 1 : 0);
    // The stack's storage must match the reference vector from bottom to top after every step.
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(s->elem[i], ref[i]);
    if (cap > 4096) break;
  }
  Ops::release(s);
}

template <class Ops>
void random_stacks(unsigned seed, int steps) {
  typedef typename Ops::T T;
  std::mt19937 rng(seed);
  zt::StdoutCapture out;
  zt::StderrCapture err;
  // There are 1 to 5 stacks, each starting with capacity 0 to 2. The capacities are passed as the
  // sizes, with n set to 0.
  int ns = 1 + static_cast<int>(rng() % 5);
  std::vector<int> cap(static_cast<std::size_t>(ns));
  for (int& c : cap) c = static_cast<int>(rng() % 3);
  typename Ops::SS* s = Ops::make(ns, 0, cap.data());
  ASSERT_NE(s, nullptr);
  std::vector<std::vector<T>> ref(static_cast<std::size_t>(ns));
  int next = 0;
  for (int step = 0; step < steps; ++step) {
    int op = static_cast<int>(rng() % 10);
    // k runs from -1 to ns, so both neighbours of the valid range get used.
    int k = static_cast<int>(rng() % (ns + 2)) - 1;  // out of range now and then
    bool in = k >= 0 && k < ns;
    if (op < 5) {
      T x = element<T>(next++);
      int r = Ops::push(s, k, x);
      // Short-circuiting reads ref[k] only when k is in range. The full zero-capacity case is
      // refused just as on a single stack.
      if (!in || (static_cast<int>(ref[k].size()) == cap[k] && cap[k] == 0)) {
        ASSERT_EQ(r, RUK_ERROR);
      } else {
        ASSERT_EQ(r, 0);
        if (static_cast<int>(ref[k].size()) == cap[k]) cap[k] *= 2;
        ref[k].push_back(x);
      }
    } else if (op < 8) {
      T x{};
      bool got = Ops::pop(s, k, &x);
      ASSERT_EQ(got, in && !ref[k].empty());
      if (got) {
        ASSERT_EQ(x, ref[k].back());
        ref[k].pop_back();
      }
    } else if (op < 9) {
      T x{};
      bool got = Ops::top(s, k, &x);
      ASSERT_EQ(got, in && !ref[k].empty());
      if (got) {
        ASSERT_EQ(x, ref[k].back());
      }
    } else {
      // An out-of-range k still requests a size of 0 to 3, which must be refused whatever its
      // value.
      int newsize = (in ? cap[k] : 1) - 1 + static_cast<int>(rng() % 4);
      int r = Ops::resize(s, k, newsize);
      bool ok = in && newsize > cap[k];
      ASSERT_EQ(r, ok ? 0 : RUK_ERROR);
      if (ok) cap[k] = newsize;
    }
    // Every stack is checked after each step, so an operation on stack k must leave all the others
    // unchanged.
    for (int j = 0; j < ns; ++j) {
      ASSERT_EQ(s->max[j], cap[j]);
      ASSERT_EQ(s->size[j], static_cast<int>(ref[j].size()));
      ASSERT_EQ(Ops::is_empty(s, j), ref[j].empty() ? 1 : 0);
      ASSERT_EQ(Ops::is_full(s, j), static_cast<int>(ref[j].size()) == cap[j] ? 1 : 0);
      for (std::size_t i = 0; i < ref[j].size(); ++i) ASSERT_EQ(s->elem[j][i], ref[j][i]);
    }
  }
  Ops::release(s);
}

}  // namespace ruk_model

#endif
