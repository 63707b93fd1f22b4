// Int queues, stacks and arrays of stacks: edge cases, messages, failures and
// a model-based random test.
#include <string>

#include "matrix/ruk_container_model.h"

using ruk_model::no_lines;

namespace {

const std::string kUnit = "ruk_int_que_stack.cpp";
// Same message shape as in the inode tests, built from kUnit; no_lines is applied to output before
// it is compared.
std::string pre(const std::string& expr) { return "Precondition failed: " + expr + ", file " + kUnit + ", line #\n"; }

// Adapters for the generic random tests at the end of this file.
RUK_QUE_OPS(IntQue, int, int, ruk_que);
RUK_STACK_OPS(IntStack, int, int, ruk_stack);
RUK_STACKS_OPS(IntStacks, int, int, ruk_stacks);

TEST(IntQue, FullQueueRefusesPlainPutAndGrowsOnResizingPut) {
  // The ring keeps one slot free so that a full queue never has tail equal to head, so max 4 holds
  // only three elements.
  ruk_que* q = ruk_int_que_new(4);
  ASSERT_NE(q, nullptr);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ruk_int_que_put(q, i), 0);
  {
    zt::StdoutCapture out;
    // A plain put on a full queue prints and returns RUK_QUE_FULL and leaves max at 4.
    EXPECT_EQ(ruk_int_que_put(q, 4), RUK_QUE_FULL);
    EXPECT_EQ(no_lines(out.take()), pre("t != q->head") + "Error: Que is full -  This is a bug");
  }
  EXPECT_EQ(q->max, 4);
  {
    zt::StdoutCapture out;
    // A resizing put doubles max from 4 to 8 and keeps FIFO order.
    EXPECT_EQ(ruk_int_que_put_resize(q, 4), 0);
    EXPECT_EQ(out.take(), "\nWarning: Que is full, Will attempt to resize\n");
  }
  EXPECT_EQ(q->max, 8);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(*ruk_int_que_get(q), i);
  EXPECT_EQ(ruk_int_que_is_empty(q), 1);
  EXPECT_EQ(ruk_int_que_free(q), nullptr);
}

TEST(IntQue, WrappedRingKeepsItsOrderThroughAResize) {
  ruk_que* q = ruk_int_que_new(4);
  // After three puts and one get, putting 4 advances the tail from 3 around to slot 0.
  for (int i = 1; i <= 3; ++i) ruk_int_que_put(q, i);
  EXPECT_EQ(*ruk_int_que_get(q), 1);
  ruk_int_que_put(q, 4);
  EXPECT_EQ(q->tail, 0);  // wrapped
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_int_que_put_resize(q, 5), 0);
  }
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(*ruk_int_que_get(q), i);
  ruk_int_que_free(q);
}

TEST(IntQue, GetOnEmptyQueue) {
  ruk_que* q = ruk_int_que_new(2);
  zt::StdoutCapture out;
  // An empty get returns null and moves neither head nor tail.
  EXPECT_EQ(ruk_int_que_get(q), nullptr);
  EXPECT_EQ(out.take(), "Error: Que is empty");
  EXPECT_EQ(q->head, 0);
  EXPECT_EQ(q->tail, 0);
  ruk_int_que_free(q);
}

TEST(IntQue, RefusedShapes) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_int_que_new(0), nullptr);  // (tail + 1) mod 0
  EXPECT_EQ(ruk_int_que_new(-3), nullptr);
  EXPECT_EQ(no_lines(out.take()), pre("max > 0") + pre("max > 0"));

  // Wrapped ring: slots 0..tail must fit behind the old end.
  ruk_que* q = ruk_int_que_new(4);
  // Trace: puts 1 to 3 leave tail 3, two gets leave head 2, and 4 and 5 wrap the tail to 1, so
  // tail < head.
  for (int i = 1; i <= 3; ++i) ruk_int_que_put(q, i);
  ruk_int_que_get(q);
  ruk_int_que_get(q);
  ruk_int_que_put(q, 4);
  ruk_int_que_put(q, 5);
  ASSERT_EQ(q->tail, 1);
  zt::StdoutCapture out2;
  // The max check runs first. 5 passes 5 > 4 but fails the wrap rule, because 5 > 4 + 1 is false.
  // 4 fails 4 > 4. 6 passes both.
  EXPECT_EQ(ruk_int_que_resize(q, 5), RUK_ERROR);
  EXPECT_EQ(ruk_int_que_resize(q, 4), RUK_ERROR);
  EXPECT_EQ(no_lines(out2.take()),
            pre("q->tail >= q->head || newmax > q->max + q->tail") + pre("newmax > q->max"));
  EXPECT_EQ(q->max, 4);
  EXPECT_EQ(ruk_int_que_resize(q, 6), 0);
  for (int i = 3; i <= 5; ++i) EXPECT_EQ(*ruk_int_que_get(q), i);
  ruk_int_que_free(q);
}

TEST(IntQue, PrintShowsEveryNonZeroSlot) {
  ruk_que* q = ruk_int_que_new(4);
  ruk_int_que_put(q, 7);
  ruk_int_que_put(q, 0);
  ruk_int_que_put(q, 9);
  ruk_int_que_get(q);  // a taken element is still in its slot
  zt::StdoutCapture out;
  ruk_int_que_print(q);
  // The output puts 7 in slot 1 and 9 in slot 3, so a put stores at the advanced tail; the 0 in
  // slot 2 is not printed.
  EXPECT_EQ(out.take(), "i = 1, element = 7\ni = 3, element = 9\n");
  ruk_int_que_free(q);
}

TEST(IntQue, FailedGrowthLeavesQueueUnchanged) {
  ruk_que* q = ruk_int_que_new(2);
  ruk_int_que_put(q, 1);
  zt::StdoutCapture out;
  {
    zt::FailAllocation fail(1);
    // Failing the only reallocation returns RUK_ERROR with two messages and keeps max 2 and the
    // stored element.
    EXPECT_EQ(ruk_int_que_put_resize(q, 2), RUK_ERROR);
  }
  EXPECT_EQ(out.take(),
            "\nWarning: Que is full, Will attempt to resize\nError: Failed to reallocate que memory\n"
            "Error: Failed to resize Que\n");
  EXPECT_EQ(q->max, 2);
  EXPECT_EQ(*ruk_int_que_get(q), 1);
  ruk_int_que_free(q);
}

TEST(IntQue, AllocationFailuresOfNew) {
  zt::StdoutCapture out;
  // Two allocations, the struct and then its element array; each failure prints a precondition and
  // an error.
  int n = ruk_model::allocation_failures([] { return ruk_int_que_new(3); }, ruk_int_que_free);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(no_lines(out.take()), pre("q != NULL") + "Error: Failed to allocate que memory" + pre("q->elem != NULL") +
                                      "Error: Failed to allocate que memory");
}

TEST(IntStack, GrowsByDoublingAndPopsInReverse) {
  ruk_stack* s = ruk_int_stack_new(1);
  // Pushing past max 1 doubles the capacity to 2, and the stack is then full at size 2.
  EXPECT_EQ(ruk_int_stack_push(s, 1), 0);
  EXPECT_EQ(ruk_int_stack_push(s, 2), 0);
  EXPECT_EQ(s->max, 2);
  EXPECT_EQ(ruk_int_stack_is_full(s), 1);
  EXPECT_EQ(*ruk_int_stack_top(s), 2);
  EXPECT_EQ(*ruk_int_stack_pop(s), 2);
  EXPECT_EQ(*ruk_int_stack_pop(s), 1);
  EXPECT_EQ(ruk_int_stack_is_empty(s), 1);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_int_stack_pop(s), nullptr);
  EXPECT_EQ(ruk_int_stack_top(s), nullptr);
  // pop and top on an empty stack both return null but print different messages.
  EXPECT_EQ(no_lines(out.take()), "Stack is empty -  BUG?\n" + pre("s->size != 0") + "stack is empty");
  EXPECT_EQ(ruk_int_stack_free(s), nullptr);
}

TEST(IntStack, CapacityZeroRefusesItsFirstPush) {
  ruk_stack* s = ruk_int_stack_new(0);
  ASSERT_NE(s, nullptr);
  zt::StdoutCapture out;
  // The growth asked for by the push fails newsize > s->max, so max and size stay 0.
  EXPECT_EQ(ruk_int_stack_push(s, 5), RUK_ERROR);
  EXPECT_EQ(no_lines(out.take()), pre("newsize > s->max"));
  EXPECT_EQ(s->max, 0);
  EXPECT_EQ(s->size, 0);
  ruk_int_stack_free(s);
}

TEST(IntStack, FailedGrowthAndResize) {
  ruk_stack* s = ruk_int_stack_new(1);
  ruk_int_stack_push(s, 1);
  zt::StdoutCapture out;
  {
    zt::FailAllocation fail(1);
    // A failed reallocation refuses the push and keeps max 1 and size 1.
    EXPECT_EQ(ruk_int_stack_push(s, 2), RUK_ERROR);
  }
  // A resize must grow the stack; 1 is not above max 1.
  EXPECT_EQ(ruk_int_stack_resize(s, 1), RUK_ERROR);
  EXPECT_EQ(no_lines(out.take()),
            pre("t != NULL") + "Error: Failed to resize stack \n" + pre("newsize > s->max"));
  EXPECT_EQ(s->max, 1);
  EXPECT_EQ(s->size, 1);
  EXPECT_EQ(ruk_int_stack_resize(s, 5), 0);
  EXPECT_EQ(s->max, 5);
  ruk_int_stack_free(s);
}

TEST(IntStack, PrintAndFree) {
  ruk_stack* s = ruk_int_stack_new(4);
  ruk_int_stack_push(s, 3);
  ruk_int_stack_push(s, 8);
  zt::StdoutCapture out;
  ruk_int_stack_print(s);
  EXPECT_EQ(out.take(), "i = 0, elem[i] = 3\ni = 1, elem[i] = 8\n");
  EXPECT_EQ(ruk_int_stack_free(nullptr), nullptr);
  // With elem already released and nulled, free prints a notice and still returns null.
  std::free(s->elem);
  s->elem = nullptr;
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_int_stack_free(s), nullptr);
  EXPECT_EQ(out2.take(), "s->elem is already free\n");
}

TEST(IntStack, AllocationFailuresOfNew) {
  zt::StdoutCapture out;
  int n = ruk_model::allocation_failures([] { return ruk_int_stack_new(3); }, ruk_int_stack_free);
  EXPECT_EQ(n, 2);
  // Neither allocation message ends in a newline.
  EXPECT_EQ(out.take(), "Error: Failed to initialize stack pointerError: Failed to allocate stack memory");
}

TEST(IntStacks, SizesWhenNIsZero) {
  const int sizes[] = {1, 0, 2};
  // With n = 0, stack k gets capacity sizes[k].
  ruk_stacks* s = ruk_int_stacks_new(3, 0, sizes);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->max[0], 1);
  EXPECT_EQ(s->max[1], 0);
  EXPECT_EQ(s->max[2], 2);
  zt::StdoutCapture out;
  // Pushing to the capacity-0 stack fails twice, first in its resize and then at the r == 0 check,
  // and the stack stays empty.
  EXPECT_EQ(ruk_int_stacks_push(s, 1, 4), RUK_ERROR);
  EXPECT_EQ(no_lines(out.take()), pre("newsize > s->max[stacknum]") + pre("r == 0"));
  EXPECT_EQ(s->size[1], 0);
  // Stack 0 doubles from 1 to 2 on its second push.
  EXPECT_EQ(ruk_int_stacks_push(s, 0, 4), 0);
  EXPECT_EQ(ruk_int_stacks_push(s, 0, 5), 0);
  EXPECT_EQ(s->max[0], 2);
  ruk_int_stacks_free(s);  // no double free of the capacity-0 stack
}

TEST(IntStacks, RefusedArguments) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_int_stacks_new(3, 0, nullptr), nullptr);
  EXPECT_EQ(ruk_int_stacks_new(-1, 2, nullptr), nullptr);
  ruk_stacks* s = ruk_int_stacks_new(2, 2, nullptr);
  ruk_int_stacks_push(s, 0, 1);
  ruk_int_stacks_push(s, 0, 2);
  EXPECT_EQ(ruk_int_stacks_resize(s, 0, 1), RUK_ERROR);  // below the contents
  EXPECT_EQ(ruk_int_stacks_push(s, 2, 1), RUK_ERROR);
  EXPECT_EQ(ruk_int_stacks_push(s, -1, 1), RUK_ERROR);
  EXPECT_EQ(ruk_int_stacks_pop(s, 5), nullptr);
  EXPECT_EQ(ruk_int_stacks_top(s, -2), nullptr);
  EXPECT_EQ(ruk_int_stacks_pop(s, 1), nullptr);
  EXPECT_EQ(ruk_int_stacks_top(nullptr, 0), nullptr);
  std::string range = pre("stacknum >= 0 && stacknum < s->nstacks");
  // The messages come in call order: bad sizes, negative nstacks, the resize below the two stored
  // values, four out-of-range indexes, the empty pop, then the null stacks.
  EXPECT_EQ(no_lines(out.take()), pre("n > 0 || sizes != NULL") + pre("nstacks >= 0") +
                                      pre("newsize > s->max[stacknum]") + range + range + range + range +
                                      pre("s->size[stacknum] != 0") + pre("s != NULL"));
  EXPECT_EQ(s->max[0], 2);
  EXPECT_EQ(*ruk_int_stacks_top(s, 0), 2);
  EXPECT_EQ(*ruk_int_stacks_pop(s, 0), 2);
  ruk_int_stacks_free(s);
  ruk_int_stacks_free(nullptr);
}

TEST(IntStacks, PrintUsesTheVectorPrinter) {
  ruk_stacks* s = ruk_int_stacks_new(2, 1, nullptr);
  ruk_int_stacks_push(s, 1, 6);
  ruk_int_stacks_push(s, 1, 7);
  zt::StdoutCapture out;
  ruk_int_stacks_print(s);
  // Each stack goes through the integer-vector printer, so the empty stack 0 prints a length-0
  // line.
  EXPECT_EQ(out.take(),
            "Printing integer vector of length 0\n"
            "Printing integer vector of length 2\ni: val :: 0, 6\ni: val :: 1, 7\n");
  ruk_int_stacks_free(s);
}

TEST(IntStacks, CopyIsDeep) {
  ruk_stacks* a = ruk_int_stacks_new(3, 2, nullptr);
  // i % 3 puts 0 and 30 on stack 0, 10 and 40 on stack 1, and 20 on stack 2.
  for (int i = 0; i < 5; ++i) ruk_int_stacks_push(a, i % 3, 10 * i);
  ruk_stacks* b = ruk_int_stacks_copy(a);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->nstacks, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(b->max[k], a->max[k]);
    ASSERT_EQ(b->size[k], a->size[k]);
    EXPECT_NE(b->elem[k], a->elem[k]);
    for (int i = 0; i < a->size[k]; ++i) EXPECT_EQ(b->elem[k][i], a->elem[k][i]);
  }
  // The copy owns its own arrays, so pushing to b leaves a's stack 0 at size 2.
  ruk_int_stacks_push(b, 0, 99);
  EXPECT_EQ(a->size[0], 2);
  ruk_int_stacks_free(b);

  zt::StdoutCapture out;
  EXPECT_EQ(ruk_int_stacks_copy(nullptr), nullptr);
  int n = ruk_model::allocation_failures([&] { return ruk_int_stacks_copy(a); }, ruk_int_stacks_free);
  EXPECT_EQ(n, 7);
  std::string text = no_lines(out.take());
  EXPECT_EQ(text.substr(0, pre("A").size() + pre("B").size()), pre("A") + pre("B"));
  EXPECT_NE(text.find("Failed to resize stack \n"), std::string::npos);
  EXPECT_NE(text.find("Failed to allocate memory\n"), std::string::npos);
  ruk_int_stacks_free(a);
}

TEST(IntStacks, AllocationFailuresOfNew) {
  const int sizes[] = {3, 0, 1};
  int n = ruk_model::allocation_failures([&] { return ruk_int_stacks_new(3, 0, sizes); }, ruk_int_stacks_free);
  EXPECT_EQ(n, 7);
}

TEST(IntContainers, RandomOperationsMatchReference) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Each seed runs all three random tests.
    ruk_model::random_que<IntQue>(seed, 5000);
    ruk_model::random_stack<IntStack>(seed, 5000);
    ruk_model::random_stacks<IntStacks>(seed, 5000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
