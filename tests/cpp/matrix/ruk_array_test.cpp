// The pointer array: growth on the filling push, removal and insertion rules,
// refused indexes and a model-based random test against std::vector.
#include <random>
#include <string>
#include <vector>

#include "matrix/ruk_container_model.h"

using ruk_model::no_lines;

namespace {

// Builds the expected precondition message, with the line number shown as '#' to match output
// passed through no_lines.
std::string pre(const std::string& expr) { return "Precondition failed: " + expr + ", file ruk_array.cpp, line #\n"; }

// Each integer gives a distinct pointer value, so contents can be compared element by element.
void* P(int i) { return ruk_model::element<void*>(i); }

// Copies only the first size slots; slots past size are checked on their own.
std::vector<void*> contents(const ruk_array* l) { return std::vector<void*>(l->elem, l->elem + l->size); }

TEST(RukArray, GrowsOnThePushThatFillsIt) {
  ruk_array* l = ruk_array_new(2);
  // The first push leaves size 1 below capacity 2, so no growth yet.
  ASSERT_EQ(ruk_array_push(l, P(0)), l);
  EXPECT_EQ(l->max, 2);
  // This push makes size equal max, so the array doubles at once: size stays strictly below max,
  // and the fresh slot at index size is null.
  ASSERT_EQ(ruk_array_push(l, P(1)), l);
  EXPECT_EQ(l->max, 4);
  EXPECT_EQ(l->elem[2], nullptr);
  EXPECT_EQ(ruk_array_free(l), nullptr);
  EXPECT_EQ(ruk_array_free(nullptr), nullptr);
}

TEST(RukArray, CapacityAtLeastOne) {
  // A requested capacity of 0 is raised to 1; the first push then fills it and doubles it to 2.
  ruk_array* l = ruk_array_new(0);
  EXPECT_EQ(l->max, 1);
  EXPECT_EQ(ruk_array_is_empty(l), 1);
  ruk_array_push(l, P(0));
  EXPECT_EQ(l->max, 2);
  EXPECT_EQ(ruk_array_is_full(l), 0);
  ruk_array_free(l);
}

TEST(RukArray, Remove) {
  struct Case {
    int index;
    bool ok;
    std::vector<int> left;
  };
  // Removing index 3 from three elements is accepted and drops the last one; index 4, which is
  // size + 1, is refused and leaves the contents unchanged.
  const Case cases[] = {{0, true, {1, 2}}, {1, true, {0, 2}}, {3, true, {0, 1}}, {4, false, {0, 1, 2}}};
  for (const Case& c : cases) {
    ruk_array* l = ruk_array_new(4);
    for (int i = 0; i < 3; ++i) ruk_array_push(l, P(i));
    EXPECT_EQ(ruk_array_remove(l, c.index) != nullptr, c.ok) << c.index;
    std::vector<void*> want;
    for (int i : c.left) want.push_back(P(i));
    EXPECT_EQ(contents(l), want) << c.index;
    // The slot just past the last element is null after a removal.
    EXPECT_EQ(l->elem[l->size], nullptr);
    ruk_array_free(l);
  }
}

TEST(RukArray, RefusedRemovesAndInserts) {
  ruk_array* l = ruk_array_new(2);
  zt::StdoutCapture out;
  // Each refusal prints its own check, except the insert at index 2 on a size-1 array, which is
  // refused without a message.
  EXPECT_EQ(ruk_array_remove(l, 0), nullptr);  // empty
  ruk_array_push(l, P(0));
  EXPECT_EQ(ruk_array_remove(l, -1), nullptr);
  EXPECT_EQ(ruk_array_insert(l, P(1), -1), nullptr);
  EXPECT_EQ(ruk_array_insert(l, P(1), 2), nullptr);
  EXPECT_EQ(no_lines(out.take()), pre("l->size != 0") + pre("index >= 0") + pre("index >= 0"));
  EXPECT_EQ(contents(l), std::vector<void*>{P(0)});
  ruk_array_free(l);
}

TEST(RukArray, PopTopInsertConcatResize) {
  ruk_array* l = ruk_array_new(1);
  // Inserting into an empty capacity-1 array fills it and doubles it to 2; the second insert
  // doubles it to 4, and the third leaves size 3 below 4.
  ruk_array_insert(l, P(0), 0);
  ruk_array_insert(l, P(2), 1);
  ruk_array_insert(l, P(1), 1);
  EXPECT_EQ(contents(l), (std::vector<void*>{P(0), P(1), P(2)}));
  EXPECT_EQ(l->max, 4);
  EXPECT_EQ(ruk_array_top(l), P(2));
  ruk_array* m = ruk_array_new(3);
  ruk_array_push(m, P(7));
  ruk_array* c = ruk_array_concat(l, m);
  EXPECT_EQ(contents(c), (std::vector<void*>{P(0), P(1), P(2), P(7)}));
  EXPECT_EQ(c->max, 6);
  EXPECT_EQ(ruk_array_pop(l), P(2));
  EXPECT_EQ(l->elem[2], nullptr);
  // Resizing to 9 succeeds; resizing again to the same size fails the newsize > l->max check and
  // returns null.
  EXPECT_EQ(ruk_array_resize(l, 9), l);
  EXPECT_EQ(l->max, 9);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_array_resize(l, 9), nullptr);
  ruk_array_pop(l);
  ruk_array_pop(l);
  EXPECT_EQ(ruk_array_pop(l), nullptr);
  EXPECT_EQ(ruk_array_top(l), nullptr);
  EXPECT_EQ(ruk_array_concat(l, nullptr), nullptr);
  // Messages in order: the refused resize, the third pop on an empty array, then top on empty
  // (precondition plus its own text), and the concat with a null second array.
  EXPECT_EQ(no_lines(out.take()), pre("newsize > l->max") + "Stack is empty -  BUG?\n" + pre("l->size != 0") +
                                      "stack is empty" + pre("a2 != NULL"));
  ruk_array_free(l);
  ruk_array_free(m);
  ruk_array_free(c);
}

TEST(RukArray, FailedGrowthKeepsTheElementAndRetriesBeforeTheNextStore) {
  ruk_array* l = ruk_array_new(1);
  zt::StdoutCapture out;
  {
    zt::FailAllocation fail(1);
    // The push that fills the array stores the element before growing, so a failed growth keeps
    // P(0) but leaves size equal to max and returns null.
    EXPECT_EQ(ruk_array_push(l, P(0)), nullptr);
  }
  EXPECT_EQ(no_lines(out.take()), pre("t != NULL") + "Error: Failed to resize stack \n");
  EXPECT_EQ(contents(l), std::vector<void*>{P(0)});
  EXPECT_EQ(l->max, 1);
  {
    zt::StdoutCapture quiet;
    {
      zt::FailAllocation fail(1);
      // The array is now full, so a push retries the growth before storing; when it fails again
      // nothing is written past the end, and insert behaves the same way.
      EXPECT_EQ(ruk_array_push(l, P(1)), nullptr);  // nothing stored, nothing overrun
    }
    zt::FailAllocation fail(1);
    EXPECT_EQ(ruk_array_insert(l, P(1), 0), nullptr);
  }
  EXPECT_EQ(l->size, 1);
  EXPECT_EQ(ruk_array_push(l, P(1)), l);
  EXPECT_EQ(contents(l), (std::vector<void*>{P(0), P(1)}));
  // The successful push first grows 1 to 2, stores P(1), and then fills 2 and grows to 4.
  EXPECT_EQ(l->max, 4);
  ruk_array_free(l);
}

TEST(RukArray, AllocationFailuresOfNewAndConcat) {
  zt::StdoutCapture out;
  // ruk_array_new makes two allocations; failing each in turn gives null and prints its message,
  // with no newline between them.
  EXPECT_EQ(ruk_model::allocation_failures([] { return ruk_array_new(3); }, ruk_array_free), 2);
  EXPECT_EQ(out.take(), "Error: Failed to initialize stack pointerError: Failed to allocate array memory");
  ruk_array* a = ruk_array_new(2);
  zt::StdoutCapture quiet;
  // Concatenating an array with itself also takes two allocations.
  EXPECT_EQ(ruk_model::allocation_failures([&] { return ruk_array_concat(a, a); }, ruk_array_free), 2);
  ruk_array_free(a);
}

TEST(RukArray, RandomOperationsMatchReference) {
  zt::StdoutCapture out;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    ruk_array* l = ruk_array_new(static_cast<int>(rng() % 3));
    std::vector<void*> ref;
    int cap = l->max;
    for (int step = 0; step < 3000; ++step) {
      int op = static_cast<int>(rng() % 10);
      // The index ranges up to size + 1, so one index beyond anything accepted is drawn as well.
      int index = static_cast<int>(rng() % (ref.size() + 2));
      void* p = P(step);
      if (op < 4) {
        ASSERT_EQ(ruk_array_push(l, p), l);
        ref.push_back(p);
      } else if (op < 6) {
        ruk_array* r = ruk_array_insert(l, p, index);
        // Insert accepts any index from 0 through size inclusive.
        ASSERT_EQ(r != nullptr, index <= static_cast<int>(ref.size()));
        if (r) ref.insert(ref.begin() + index, p);
      } else if (op < 8) {
        ruk_array* r = ruk_array_remove(l, index);
        bool ok = !ref.empty() && index <= static_cast<int>(ref.size());
        ASSERT_EQ(r != nullptr, ok);
        // Remove accepts index == size and takes the last element, so the reference clamps the
        // index to size - 1.
        if (ok) ref.erase(ref.begin() + std::min<int>(index, static_cast<int>(ref.size()) - 1));
      } else {
        void* x = ruk_array_pop(l);
        ASSERT_EQ(x, ref.empty() ? nullptr : ref.back());
        if (!ref.empty()) ref.pop_back();
      }
      // The reference capacity doubles whenever size reaches it, mirroring growth on the filling
      // store; removals never shrink it. Each operation changes size by at most one, so no filling
      // step is missed.
      if (static_cast<int>(ref.size()) == cap) cap *= 2;
      ASSERT_EQ(l->max, cap);
      ASSERT_LT(l->size, l->max);
      ASSERT_EQ(contents(l), ref);
    }
    ruk_array_free(l);
  }
}

}  // namespace
