// Dimension trees and the tree-node queue and stack: copies, equality,
// numbering against recursive references, counts and the printed lines.
#include <cstdio>
#include <string>
#include <vector>

#include "matrix/ruk_container_model.h"

using ruk_model::no_lines;

namespace {

// Builds the expected text of one failed precondition; the line field is "#" so it matches output
// after no_lines has been applied to it.
std::string pre(const std::string& expr) { return "Precondition failed: " + expr + ", file ruk_inode.cpp, line #\n"; }

// Adapter types that bind the inode queue and stack functions for the model-based random test at
// the end of this file.
RUK_QUE_OPS(InodeQue, inode, inode*, ruk_inode_que);
RUK_STACK_OPS(InodeStack, inode, inode*, ruk_inode_stack);

// Rebuilds the single-node print format, with the node's address; the printing and numbering tests
// build their expected output from it.
std::string node_line(const inode* I) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "Node : level : n : i : c :: %p : %d : %d : %d : %d\n", (const void*)I, I->level,
                I->n, I->i, I->c);
  return buf;
}

// Adds children of the given sizes (leaves) to a node.
inode* with_leaves(inode* I, std::vector<int> sizes) {
  // Overwrites n, so a node made by ruk_inode_new(0) becomes an inner node with one child per
  // entry; each leaf sits one level below I.
  I->n = static_cast<int>(sizes.size());
  I->nodes = static_cast<inode**>(std::calloc(sizes.size(), sizeof(inode*)));
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    I->nodes[k] = ruk_inode_new(sizes[k]);
    I->nodes[k]->level = I->level + 1;
  }
  return I;
}

// root: leaves 2, 3, then an inner node with leaves 1, 4.
inode* sample_tree() {
  // The third child starts as a placeholder leaf that is freed and replaced, giving preorder root,
  // 2, 3, inner, 1, 4: six nodes and two child arrays.
  inode* root = with_leaves(ruk_inode_new(0), {2, 3, 0});
  ruk_inode_free(root->nodes[2]);
  root->nodes[2] = ruk_inode_new(0);
  root->nodes[2]->level = 1;
  with_leaves(root->nodes[2], {1, 4});
  return root;
}

// A leaf's n holds its size, not a child count, so the walk treats any node whose nodes is null as
// a leaf whatever its n.
void preorder(inode* I, std::vector<inode*>& out) {
  out.push_back(I);
  for (int k = 0; I->nodes && k < I->n; ++k) preorder(I->nodes[k], out);
}
void postorder(inode* I, std::vector<inode*>& out) {
  for (int k = 0; I->nodes && k < I->n; ++k) postorder(I->nodes[k], out);
  out.push_back(I);
}

TEST(Inode, NewCopyAndChildrenSizes) {
  // A fresh node has n set to the given size and zero i, level and c; with no nodes it counts as a
  // leaf.
  inode* I = ruk_inode_new(3);
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->n, 3);
  EXPECT_EQ(I->i, 0);
  EXPECT_EQ(I->level, 0);
  EXPECT_EQ(I->c, 0);
  EXPECT_EQ(I->nodes, nullptr);
  EXPECT_EQ(ruk_inode_children_n(I), nullptr);  // a leaf
  EXPECT_EQ(ruk_itree_children_n(I), nullptr);
  I->i = 4;
  I->c = 9;
  inode* J = ruk_inode_copy(I);
  EXPECT_EQ(J->n, 3);
  EXPECT_EQ(J->i, 4);
  EXPECT_EQ(J->c, 9);
  EXPECT_EQ(J->nodes, nullptr);
  ruk_inode_free(I);
  ruk_inode_free(J);

  const int sizes[] = {2, 5, 1};
  inode* T = ruk_inode_new_twolevel(3, sizes);
  ASSERT_EQ(T->n, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(T->nodes[k]->n, sizes[k]);
    EXPECT_EQ(T->nodes[k]->level, 1);
    EXPECT_EQ(T->nodes[k]->nodes, nullptr);
  }
  // Both child-size arrays are allocated by the callee and released here with free.
  int* n1 = ruk_inode_children_n(T);
  int* n2 = ruk_itree_children_n(T);
  EXPECT_EQ(std::vector<int>(n1, n1 + 3), std::vector<int>(sizes, sizes + 3));
  EXPECT_EQ(std::vector<int>(n2, n2 + 3), std::vector<int>(sizes, sizes + 3));
  std::free(n1);
  std::free(n2);
  // ruk_itree_free returns null, both for a tree and for a null argument.
  EXPECT_EQ(ruk_itree_free(T), nullptr);
  EXPECT_EQ(ruk_itree_free(nullptr), nullptr);
}

TEST(Inode, AllocationFailures) {
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_model::allocation_failures([] { return ruk_inode_new(2); }, ruk_inode_free), 1);
  EXPECT_EQ(out.take(), "Failed to allocate memory to inode - X\n");
  const int sizes[] = {2, 5, 1};
  // Each expected count matches one allocation per node or child array: 5 here is the root, its
  // array and three leaves.
  EXPECT_EQ(ruk_model::allocation_failures([&] { return ruk_inode_new_twolevel(3, sizes); }, ruk_itree_free), 5);
  const int range[] = {2, 3, 2};
  EXPECT_GT(ruk_model::allocation_failures([&] { return ruk_itree_new_test(3, 0, range, 0); }, ruk_itree_free), 10);
  inode* T = sample_tree();
  zt::StdoutCapture out2;
  // 8 is the six nodes of sample_tree plus its two child arrays.
  EXPECT_EQ(ruk_model::allocation_failures([&] { return ruk_itree_copy(T); }, ruk_itree_free), 8);
  std::string text = out2.take();
  // 52 characters are exactly two copies of the 26-character "Failed to allocate memory\n", so the
  // first two failures print only that line.
  EXPECT_EQ(text.substr(0, 52), "Failed to allocate memory\nFailed to allocate memory\n");
  EXPECT_NE(text.find("Failed to allocate memory to itree*\n"), std::string::npos);
  ruk_itree_free(T);
}

TEST(Itree, CopyEqualsAndAGrandchildChangeIsSeen) {
  inode* A = sample_tree();
  inode* B = ruk_itree_copy(A);
  ASSERT_NE(B, nullptr);
  // The copy is deep: even the inner child is a new node.
  EXPECT_NE(B->nodes[2], A->nodes[2]);
  EXPECT_EQ(ruk_itree_equal(A, B), 1);
  // Changing one grandchild's size makes the comparison fail, so equality must reach level 2.
  B->nodes[2]->nodes[1]->n = 7;
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_itree_equal(A, B), 0);
  EXPECT_EQ(out.take(), "Number of nodes of A not equal to number of nodes of B\n");
  ruk_itree_free(A);
  ruk_itree_free(B);
}

TEST(Itree, ComputeCAndCountLeaves) {
  inode* T = sample_tree();
  // c sums the sizes below a node: the inner child gets 1 + 4 = 5, the leaves keep their own n,
  // and the root gets 2 + 3 + 5 = 10.
  EXPECT_EQ(ruk_itree_compute_c(T), 10);
  EXPECT_EQ(T->nodes[2]->c, 5);
  EXPECT_EQ(T->nodes[0]->c, 2);
  // Mode 1 counts the four true leaves, sizes 2, 3, 1 and 4.
  EXPECT_EQ(ruk_itree_count_leaves(T, 1), 4);
  // Mode 0 counts the node whose first child is a leaf as one.
  EXPECT_EQ(ruk_itree_count_leaves(T, 0), 1);
  EXPECT_EQ(ruk_itree_count_leaves(T->nodes[2], 0), 1);
  EXPECT_EQ(ruk_itree_count_leaves(T, 2), 0);
  // The placeholder children are freed before their slots are replaced, so U ends with two inner
  // children holding three leaves and one leaf.
  inode* U = with_leaves(ruk_inode_new(0), {0, 0});
  ruk_itree_free(U->nodes[0]);
  U->nodes[0] = with_leaves(ruk_inode_new(0), {1, 1, 1});
  ruk_itree_free(U->nodes[1]);
  U->nodes[1] = with_leaves(ruk_inode_new(0), {1});
  // Each inner child of U has a leaf as its first child, giving 2 in mode 0, while mode 1 counts 3
  // + 1 = 4 leaves.
  EXPECT_EQ(ruk_itree_count_leaves(U, 0), 2);
  EXPECT_EQ(ruk_itree_count_leaves(U, 1), 4);
  ruk_itree_free(U);
  ruk_itree_free(T);
}

TEST(Itree, NewTest) {
  const int range[] = {2, 3, 4};
  // With the last argument 0, every node at depth d gets range[d] children, and the last depth
  // holds leaves of size range[2] with no child array.
  inode* T = ruk_itree_new_test(3, 0, range, 0);
  ASSERT_EQ(T->n, 2);
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(T->nodes[a]->n, 3);
    EXPECT_EQ(T->nodes[a]->level, 1);
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(T->nodes[a]->nodes[b]->n, 4);
      EXPECT_EQ(T->nodes[a]->nodes[b]->level, 2);
      EXPECT_EQ(T->nodes[a]->nodes[b]->nodes, nullptr);
    }
  }
  ruk_itree_free(T);
  // With the last argument 1, the counts are drawn between 1 and range[d].
  inode* R = ruk_itree_new_test(2, 0, range, 1);
  EXPECT_GE(R->n, 1);
  EXPECT_LE(R->n, 2);
  for (int a = 0; a < R->n; ++a) {
    EXPECT_GE(R->nodes[a]->n, 1);
    EXPECT_LE(R->nodes[a]->n, 3);
  }
  ruk_itree_free(R);
  const int bad[] = {0};
  zt::StdoutCapture out;
  // A zero entry in range is refused by a precondition, and the call returns null.
  EXPECT_EQ(ruk_itree_new_test(1, 0, bad, 0), nullptr);
  EXPECT_EQ(no_lines(out.take()), pre("range[0] > 0"));
}

TEST(Itree, RandomNodes) {
  for (int t = 0; t < 50; ++t) {
    // ruk_inode_new_random gives sizes in 0..9, while ruk_inode_new_random_below(k) gives sizes in
    // 0..k-1; k = 0 yields null.
    inode* a = ruk_inode_new_random();
    inode* b = ruk_inode_new_random_below(3);
    EXPECT_GE(a->n, 0);
    EXPECT_LT(a->n, 10);
    EXPECT_GE(b->n, 0);
    EXPECT_LT(b->n, 3);
    ruk_inode_free(a);
    ruk_inode_free(b);
  }
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_inode_new_random_below(0), nullptr);
}

TEST(Itree, PrintLines) {
  inode* T = sample_tree();
  std::vector<inode*> order;
  preorder(T, order);
  // ruk_itree_print writes one line per node in preorder, and ruk_inode_print writes only the root
  // in the node_line format.
  std::string want_tree, want_node = node_line(T);
  for (inode* I : order) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "Inode, I = %p, level = %d, I->n = %d, I->i = %d, I->c = %d\n", (void*)I, I->level,
                  I->n, I->i, I->c);
    want_tree += buf;
  }
  zt::StdoutCapture out;
  ruk_itree_print(T);
  ruk_inode_print(T);
  EXPECT_EQ(out.take(), want_tree + want_node);
  ruk_itree_free(T);
}

// The random shape means the size trace is rebuilt here: each pop removes one node and pushes that
// node's children.
TEST(Itree, NumberDfsIsPreOrder) {
  const int range[] = {3, 2, 4};
  inode* T = ruk_itree_new_test(3, 0, range, 1);
  std::vector<inode*> order;
  preorder(T, order);
  zt::StdoutCapture out;
  ruk_itree_number_dfs(T);
  std::string text = out.take();
  std::string want;
  int size = 1;
  for (std::size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(order[k]->i, static_cast<int>(k));
    want += "Old size is " + std::to_string(size) + "\n" + node_line(order[k]);
    // For example, a root with 3 children takes the size from 1 to 3 for the next pop.
    size += -1 + (order[k]->nodes ? order[k]->n : 0);
  }
  EXPECT_EQ(text, want);
  ruk_itree_free(T);
}

TEST(Itree, PrintDfsIsPostOrder) {
  inode* T = sample_tree();
  std::vector<inode*> order;
  postorder(T, order);
  zt::StdoutCapture out;
  ruk_itree_print_dfs(T);
  std::string text = out.take();
  std::string tail;
  // The second part counts down from 6 to 1, one line per node in postorder, and each node's i is
  // its postorder index.
  for (std::size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(order[k]->i, static_cast<int>(k));
    tail += "Old size is " + std::to_string(order.size() - k) + "\n" + node_line(order[k]);
  }
  // work stack: sizes before each pop are 1, 3, 2, 3, 2, 1 for this tree
  std::string head = "Old size is 1\nOld size is 3\nOld size is 4\nOld size is 3\nOld size is 2\nOld size is 1\n";
  // The expected head matches a walk that pops the last pushed child. The root is popped at size 1
  // and leaves 3 children. The inner child, popped at 3, adds 2, giving 4. The four leaves then
  // pop at 4, 3, 2 and 1.
  EXPECT_EQ(text, head + tail);
  ruk_itree_free(T);
}

TEST(Itree, WalksOverWideTreesAndFailedStacks) {
  std::vector<int> sizes(450, 1);
  // One root with 450 one-element leaves.
  inode* T = ruk_inode_new_twolevel(450, sizes.data());
  {
    zt::StdoutCapture out;
    ruk_itree_number_dfs(T);
    ruk_itree_print_dfs(T);
  }
  // The root is last in postorder, so the print walk leaves it numbered 450 and the first leaf
  // numbered 0.
  EXPECT_EQ(T->i, 450);
  EXPECT_EQ(T->nodes[0]->i, 0);
  zt::StdoutCapture out;
  for (int k = 1; k <= 6; ++k) {  // no node of the tree may be freed on the way out
    // Failing the k-th allocation in each walk must leave the tree intact for the single free at
    // the end.
    zt::FailAllocation fail(k);
    ruk_itree_number_dfs(T);
    ruk_itree_print_dfs(T);
  }
  ruk_itree_free(T);
}

TEST(InodeQue, PrintAndResize) {
  inode* a = ruk_inode_new(1);
  inode* b = ruk_inode_new(2);
  a->i = 5;
  b->i = 6;
  // A queue of max 2 holds one element, so the second put must grow it to 4.
  ruk_inode_que* q = ruk_inode_que_new(2);
  ruk_inode_que_put(q, a);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_inode_que_put_resize(q, b), 0);
  ruk_inode_que_print(q);
  EXPECT_EQ(out.take(), "\nWarning: Que is full, Will attempt to resize\nhead : 0, tail : 2, q->max: 4\n5 6 \n");
  EXPECT_EQ(ruk_inode_que_get(q), a);
  EXPECT_EQ(ruk_inode_que_get(q), b);
  EXPECT_EQ(ruk_inode_que_is_empty(q), 1);
  ruk_inode_que_free(q);
  ruk_inode_free(a);
  ruk_inode_free(b);
}

TEST(InodeStack, PopPrintAndFree) {
  inode* a = ruk_inode_new(1);
  inode* b = ruk_inode_new(2);
  ruk_inode_stack* s = ruk_inode_stack_new(2);
  ruk_inode_stack_push(s, a);
  ruk_inode_stack_push(s, b);
  zt::StdoutCapture out;
  EXPECT_EQ(ruk_inode_stack_top(s), b);
  EXPECT_EQ(ruk_inode_stack_pop(s), b);
  // pop printed "Old size is 2" before this call.
  ruk_inode_stack_print(s);  // every non-null slot, the popped one included
  EXPECT_EQ(ruk_inode_stack_pop(s), a);
  EXPECT_EQ(ruk_inode_stack_pop(s), nullptr);
  EXPECT_EQ(no_lines(out.take()), "Old size is 2\n" + node_line(a) + node_line(b) + "Old size is 1\n" +
                                      pre("s->size != 0") + "Stack is empty -  BUG?");
  ruk_inode_stack_push(s, a);
  // Stack free returns 0 and releases a with it, so only b, already popped, is freed by hand.
  EXPECT_EQ(ruk_inode_stack_free(s), 0);  // frees the node still stacked
  ruk_inode_free(b);
}

TEST(InodeContainers, RandomOperationsMatchReference) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    ruk_model::random_que<InodeQue>(seed, 4000);
    ruk_model::random_stack<InodeStack>(seed, 4000);
    // Stops the seed loop at the first fatal mismatch.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
