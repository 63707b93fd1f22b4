// Dense-matrix pointer queues, stacks and arrays of stacks: the kind's own
// messages, element ownership and a model-based random test.
#include <string>

#include "matrix/ruk_container_model.h"

using ruk_model::no_lines;

namespace {

// The expected precondition line has '#' in place of a line number, matching output passed through
// no_lines.
std::string pre(const std::string& expr) {
  return "Precondition failed: " + expr + ", file ruk_dns_que_stack.cpp, line #\n";
}

// These bind the dns kinds to the model operations that the random test at the end drives.
RUK_QUE_OPS(DnsQue, dns, dns*, ruk_dns_que);
RUK_STACK_OPS(DnsStack, dns, dns*, ruk_dns_stack);
RUK_STACKS_OPS(DnsStacks, dns, dns*, ruk_dns_stacks);

// Captures ruk_dns_print output, so container printing can be compared with printing each element
// in turn.
std::string dns_printed(const dns* A) {
  zt::StdoutCapture out;
  ruk_dns_print(A);
  return out.take();
}

// With capacity 2 and one element in, put_resize already finds the queue full and doubles it to 4.
// Get on an empty queue returns null and prints without a trailing newline. The queue never frees
// A, which is freed last.
TEST(DnsQue, ResizingPutReportsTheNewCapacity) {
  dns* A = ruk_dns_new(1, 1, nullptr, 0);
  ruk_dns_que* q = ruk_dns_que_new(2);
  EXPECT_EQ(ruk_dns_que_put(q, A), 0);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_que_put_resize(q, A), 0);
  EXPECT_EQ(out.take(), "Warning: Que is full, Will attempt to resize\nQue resized to: 4 \n");
  EXPECT_EQ(ruk_dns_que_get(q), A);
  EXPECT_EQ(ruk_dns_que_get(q), A);
  zt::StdoutCapture out2;
  EXPECT_EQ(ruk_dns_que_get(q), nullptr);
  EXPECT_EQ(out2.take(), "Error: Que is empty");
  ruk_dns_que_free(q);
  ruk_dns_free(A);
}

// B goes in after A. After one get, the print still shows A before B, so printing covers slots
// whose element was already taken.
TEST(DnsQue, PrintWritesEveryNonNullSlot) {
  dns* A = ruk_dns_new(2, 1, nullptr, 0);
  dns* B = ruk_dns_new(1, 3, nullptr, 0);
  ruk_dns_que* q = ruk_dns_que_new(4);
  ruk_dns_que_put(q, A);
  ruk_dns_que_put(q, B);
  ruk_dns_que_get(q);
  std::string expected = dns_printed(A) + dns_printed(B);
  zt::StdoutCapture out;
  ruk_dns_que_print(q);
  EXPECT_EQ(out.take(), expected);
  ruk_dns_que_free(q);
  ruk_dns_free(A);
  ruk_dns_free(B);
}

// FailAllocation(1) makes the resize allocation fail, so the push returns RUK_ERROR and max stays
// at 1.
TEST(DnsStack, MessagesAndOwnership) {
  dns* A = ruk_dns_new(2, 2, nullptr, 0);
  ruk_dns_stack* s = ruk_dns_stack_new(1);
  EXPECT_EQ(ruk_dns_stack_push(s, A), 0);
  {
    zt::StdoutCapture out;
    {
      zt::FailAllocation fail(1);
      EXPECT_EQ(ruk_dns_stack_push(s, A), RUK_ERROR);
    }
    EXPECT_EQ(no_lines(out.take()), pre("t != NULL") + "Error: Failed to resize stack \nFailed to resize stack");
  }
  EXPECT_EQ(s->max, 1);
  // Resizing to 3 leaves the two new slots null.
  EXPECT_EQ(ruk_dns_stack_resize(s, 3), 0);
  EXPECT_EQ(s->elem[1], nullptr);
  EXPECT_EQ(s->elem[2], nullptr);
  EXPECT_EQ(ruk_dns_stack_top(s), A);
  EXPECT_EQ(ruk_dns_stack_pop(s), A);
  {
    // Pop and top on an empty stack each print a precondition line plus their own differing
    // messages.
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_stack_pop(s), nullptr);
    EXPECT_EQ(ruk_dns_stack_top(s), nullptr);
    EXPECT_EQ(no_lines(out.take()),
              pre("s->size != 0") + "Stack is empty -  BUG?" + pre("s->size != 0") + "stack is empty");
  }
  ruk_dns_stack_push(s, A);
  // Freeing the stack releases only its storage, so A is freed separately.
  EXPECT_EQ(ruk_dns_stack_free(s), 0);
  ruk_dns_free(A);  // the stack did not own it
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_stack_free(nullptr), RUK_ERROR);
  EXPECT_EQ(no_lines(out.take()), pre("s != NULL"));
}

// The popped A stays in its slot, so the print shows it twice.
TEST(DnsStack, PrintWritesEveryNonNullSlot) {
  dns* A = ruk_dns_new(1, 2, nullptr, 0);
  ruk_dns_stack* s = ruk_dns_stack_new(3);
  ruk_dns_stack_push(s, A);
  ruk_dns_stack_push(s, A);
  ruk_dns_stack_pop(s);  // still in its slot
  std::string expected = dns_printed(A) + dns_printed(A);
  zt::StdoutCapture out;
  ruk_dns_stack_print(s);
  EXPECT_EQ(out.take(), expected);
  ruk_dns_stack_free(s);
  ruk_dns_free(A);
}

// Top and pop on empty stack 0, a push whose resize fails, and a resize to a size no larger than
// max each print in this order. max[1] stays 1 afterwards.
TEST(DnsStacks, Messages) {
  dns* A = ruk_dns_new(1, 1, nullptr, 0);
  ruk_dns_stacks* s = ruk_dns_stacks_new(2, 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ruk_dns_stacks_push(s, 1, A), 0);
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_dns_stacks_top(s, 0), nullptr);
    EXPECT_EQ(ruk_dns_stacks_pop(s, 0), nullptr);
    {
      zt::FailAllocation fail(1);
      EXPECT_EQ(ruk_dns_stacks_push(s, 1, A), RUK_ERROR);
    }
    EXPECT_EQ(ruk_dns_stacks_resize(s, 1, 1), RUK_ERROR);
    EXPECT_EQ(no_lines(out.take()), pre("s->size[stacknum] != 0") + "stack is empty" + pre("s->size[stacknum] != 0") +
                                        "Stack is empty -  BUG?" + pre("t != NULL") +
                                        "Error: Failed to resize stack \n" + pre("r == 0") +
                                        pre("newsize > s->max[stacknum]"));
  }
  EXPECT_EQ(s->max[1], 1);
  EXPECT_EQ(ruk_dns_stacks_top(s, 1), A);
  EXPECT_EQ(ruk_dns_stacks_pop(s, 1), A);
  // stacks_free returns null. Given null, it prints a notice instead of a precondition line.
  EXPECT_EQ(ruk_dns_stacks_free(s), nullptr);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_dns_stacks_free(nullptr), nullptr);
  EXPECT_EQ(out.take(), "Stack is already free\n");
  ruk_dns_free(A);
}

// allocation_failures fails each allocation of ruk_dns_stacks_new(2, 3, nullptr) in turn and
// counts them. There are six, each printing one error with no newline.
TEST(DnsStacks, AllocationFailuresOfNew) {
  zt::StdoutCapture out;
  int n = ruk_model::allocation_failures([] { return ruk_dns_stacks_new(2, 3, nullptr); }, ruk_dns_stacks_free);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(out.take(),
            "Error: Failed to initialize stack pointer"
            "Error: Failed to allocate stack memoryError: Failed to allocate stack memory"
            "Error: Failed to allocate stack memoryError: Failed to allocate stack memory"
            "Error: Failed to allocate stack memory");
}

// Seeds 1 to 10 run 4000 random operations per container against a reference model. The loop
// returns on the first fatal failure, so later seeds do not add noise.
TEST(DnsContainers, RandomOperationsMatchReference) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    ruk_model::random_que<DnsQue>(seed, 4000);
    ruk_model::random_stack<DnsStack>(seed, 4000);
    ruk_model::random_stacks<DnsStacks>(seed, 4000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
