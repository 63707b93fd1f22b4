// Builder-pointer queues, stacks and arrays of stacks: stderr trace lines,
// shallow copies, freeing stacked builders and a model-based random test.
#include <cstdio>
#include <string>

#include "matrix/ruk_container_model.h"

using ruk_model::no_lines;

namespace {

// Expected texts write # where a line number is printed; captured output goes through no_lines
// before comparing.
const std::string kTrace = "[file ruk_hsmxt_que_stack.cpp, line #]: ";

std::string pre(const std::string& expr) {
  return "Precondition failed: " + expr + ", file ruk_hsmxt_que_stack.cpp, line #\n";
}

// Formats a pointer with %p, as the traces do, so expected lines can embed the same text.
std::string ptr(const void* p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

RUK_QUE_OPS(HsmxtQue, hsmxt, hsmxt*, ruk_hsmxt_que);
RUK_STACK_OPS(HsmxtStack, hsmxt, hsmxt*, ruk_hsmxt_stack);
RUK_STACKS_OPS(HsmxtStacks, hsmxt, hsmxt*, ruk_hsmxt_stacks);

hsmxt* H(int i) { return ruk_model::element<hsmxt*>(i); }

TEST(HsmxtQue, PutsAndGetsAreTracedOnStderr) {
  ruk_hsmxt_que* q = ruk_hsmxt_que_new(2);
  zt::StderrCapture err;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_hsmxt_que_put(q, H(0)), 0);
  // The trace of the first put prints the slot address before the resize, so it has to be read
  // now.
  std::string first_elem = ptr(q->elem);  // the resize moves the slots
  // The queue was created with 2 slots; the expected trace shows it doubling to 4 before the put.
  EXPECT_EQ(ruk_hsmxt_que_put_resize(q, H(1)), 0);
  EXPECT_EQ(ruk_hsmxt_que_get(q), H(0));
  // Traces go to stderr only; stdout must stay empty.
  EXPECT_EQ(out.take(), "");
  std::string want = kTrace + "put element @:  1 \n" + kTrace + "q->tail: " + ptr(q) + "->1 \n" + kTrace +
                     "q->elem: " + first_elem + "->" + ptr(H(0)) + " \n";
  want += "\nWarning: Que is full, Will attempt to resize\n" + kTrace + "Que resized to: 4 \n";
  want += kTrace + "put element @:  2 \n" + kTrace + "q->tail: " + ptr(q) + "->2 \n" + kTrace + "q->elem: " +
          ptr(q->elem) + "->" + ptr(H(1)) + " \n";
  want += kTrace + "got element from:  1 \n" + kTrace + "q->tail: " + ptr(q) + "->2 \n" + kTrace + "q->elem: " +
          ptr(q->elem) + "->" + ptr(H(0)) + " \n";
  EXPECT_EQ(no_lines(err.take()), want);
  ruk_hsmxt_que_free(q);
}

TEST(HsmxtStack, PopTracesAndFailedPush) {
  ruk_hsmxt_stack* s = ruk_hsmxt_stack_new(1);
  ruk_hsmxt_stack_push(s, H(3));
  {
    zt::StdoutCapture out;
    {
      // The next allocation, the resize a second push on a one-slot stack needs, fails. The push
      // returns RUK_ERROR and leaves H(3) on top.
      zt::FailAllocation fail(1);
      EXPECT_EQ(ruk_hsmxt_stack_push(s, H(4)), RUK_ERROR);
    }
    EXPECT_EQ(no_lines(out.take()), pre("t != NULL") + "Error: Failed to resize stack \nFailed to resize stack\n");
  }
  EXPECT_EQ(ruk_hsmxt_stack_top(s), H(3));
  zt::StderrCapture err;
  EXPECT_EQ(ruk_hsmxt_stack_pop(s), H(3));
  EXPECT_EQ(no_lines(err.take()), kTrace + "Old size is 1\n" + kTrace + "New size is " + ptr(s) + "->0\n" + kTrace +
                                      "Return element is, " + ptr(H(3)) + "\n");
  zt::StdoutCapture out;
  // Popping the empty stack returns nullptr and prints its precondition to stdout.
  EXPECT_EQ(ruk_hsmxt_stack_pop(s), nullptr);
  EXPECT_EQ(no_lines(out.take()), pre("s->size != 0") + "Stack is empty -  BUG?");
  EXPECT_EQ(ruk_hsmxt_stack_free(s), 0);
}

TEST(HsmxtStack, FreeReleasesTheStackedBuilders) {
  ruk_hsmxt_stack* s = ruk_hsmxt_stack_new(1);
  inode* r1 = ruk_inode_new(3);
  inode* c1 = ruk_inode_new(2);
  inode* r2 = ruk_inode_new(1);
  hsmxt* a = ruk_hsmxt_new_begin(POINT, 0, r1, c1);
  hsmxt* b = ruk_hsmxt_new_begin(POINT, 1, r2, r2);
  ruk_hsmxt_stack_push(s, a);
  ruk_hsmxt_stack_push(s, b);
  // b uses r2 as both of its trees. Since the stack frees only the builders, each tree is freed
  // once afterwards.
  EXPECT_EQ(ruk_hsmxt_stack_free(s), 0);  // the builders, not their trees
  ruk_itree_free(r1);
  ruk_itree_free(c1);
  ruk_itree_free(r2);
  EXPECT_EQ(ruk_hsmxt_free_block(nullptr), 0);
}

TEST(HsmxtStacks, TopTraceCopyAndFree) {
  // Two stacks of two slots each.
  ruk_hsmxt_stacks* s = ruk_hsmxt_stacks_new(2, 2, nullptr);
  ruk_hsmxt_stacks_push(s, 1, H(0));
  ruk_hsmxt_stacks_push(s, 1, H(1));
  {
    zt::StderrCapture err;
    EXPECT_EQ(ruk_hsmxt_stacks_top(s, 1), H(1));
    EXPECT_EQ(no_lines(err.take()), kTrace + "Location: 1\n");
  }
  ruk_hsmxt_stacks* c = ruk_hsmxt_stacks_copy(s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nstacks, 2);
  EXPECT_EQ(c->max[1], 2);
  EXPECT_EQ(c->size[0], 0);
  ASSERT_EQ(c->size[1], 2);
  // The copy gets its own slot arrays holding the same element pointers.
  EXPECT_NE(c->elem[1], s->elem[1]);
  EXPECT_EQ(c->elem[1][0], H(0));
  EXPECT_EQ(c->elem[1][1], H(1));
  ruk_hsmxt_stacks_free(c);
  {
    zt::StdoutCapture out;
    EXPECT_EQ(ruk_hsmxt_stacks_pop(s, 0), nullptr);
    EXPECT_EQ(ruk_hsmxt_stacks_free(nullptr), nullptr);
    EXPECT_EQ(no_lines(out.take()), pre("s->size[stacknum] != 0") + "Stack is empty -  BUG?" + pre("s != NULL"));
  }
  zt::StdoutCapture out;
  // Each of the copy's 6 allocations is failed in turn; the expected output lists the message each
  // failure prints, in order.
  int n = ruk_model::allocation_failures([&] { return ruk_hsmxt_stacks_copy(s); }, ruk_hsmxt_stacks_free);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(no_lines(out.take()), pre("B") + "Failed to allocate memory to stack\n" +
                                      "Failed to resize stack \nFailed to resize stack \nFailed to resize stack \n" +
                                      "Error: Failed to allocate stack memoryError: Failed to allocate stack memory");
  ruk_hsmxt_stacks_free(s);
}

TEST(HsmxtContainers, RandomOperationsMatchReference) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    ruk_model::random_que<HsmxtQue>(seed, 3000);
    ruk_model::random_stack<HsmxtStack>(seed, 3000);
    ruk_model::random_stacks<HsmxtStacks>(seed, 3000);
    // Stops at the first fatal failure instead of running more seeds on a broken state.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
