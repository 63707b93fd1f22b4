// Dimension trees (the nested block sizes of an hsmx) and the queue and stack
// of tree-node pointers that walk them.
#include <cstdio>
#include <cstdlib>

#include "ruk_inode.h"
#include "ruk_stack.h"
#include "ruk_stack_core.h"
#include "ruk_utils.h"

namespace {

// Policy for the ruk_core templates with inode pointers as elements. Nearly every hook is empty,
// so only the full-queue warning and the pop trace print anything, both on the ordinary stream.
struct inode_kind {
  typedef inode* T;
  static constexpr const char* unit = "ruk_inode.cpp";
  static void trace_put(const ruk_inode_que*, int) {}
  static void trace_get(const ruk_inode_que*, int) {}
  static void que_full_warning() { zev_printf("\nWarning: Que is full, Will attempt to resize\n"); }
  static void que_resized(int) {}
  static void stack_push_failed() {}
  static constexpr bool pop_reports_check = true;
  static void trace_pop(const ruk_inode_stack*, int old, const inode*) { zev_printf("Old size is %d\n", old); }
  static void stacks_record_failed() {}
  static void stacks_arrays_failed() {}
  static void stacks_resize_failed() {}
  static void stacks_top_empty() {}
  static void trace_stacks_top(int) {}
  static void stacks_pop_empty() {}
  static void copy_record_failed() {}
  static void copy_slots_failed() {}
};

// Turns the core's slot pointer into the node or NULL, so an empty container and a stored null
// node both give NULL.
template <class P>
inode* element_or_null(P slot) { return slot ? *slot : NULL; }

}  // namespace

using namespace ruk_core;

// ---------------------------------------------------------------------------
// Queue and stack of tree nodes
ruk_inode_que* ruk_inode_que_new(int max) { return que_new<inode_kind>(max); }
int ruk_inode_que_is_empty(ruk_inode_que* q) { return que_is_empty<inode_kind>(q); }
int ruk_inode_que_put(ruk_inode_que* q, inode* x) { return que_put<inode_kind>(q, x); }
int ruk_inode_que_put_resize(ruk_inode_que* q, inode* x) { return que_put_resize<inode_kind>(q, x); }
inode* ruk_inode_que_get(ruk_inode_que* q) { return element_or_null(que_get<inode_kind>(q)); }
int ruk_inode_que_resize(ruk_inode_que* q, int newmax) { return que_resize<inode_kind>(q, newmax); }
ruk_inode_que* ruk_inode_que_free(ruk_inode_que* q) { return que_free<inode_kind>(q); }

// Every non-null slot of the capacity, taken elements included.
void ruk_inode_que_print(ruk_inode_que* q) {
  if (!RUK_CHECK(q != NULL)) return;
  zev_printf("head : %d, tail : %d, q->max: %d\n", q->head, q->tail, q->max);
  for (int i = 0; i < q->max; ++i)
    if (q->elem[i] != NULL) zev_printf("%d ", q->elem[i]->i);
  zev_printf("\n");
}

ruk_inode_stack* ruk_inode_stack_new(int max) { return stack_new<inode_kind>(max); }

// Frees each node in the first size slots with ruk_inode_free, which drops the node and its child
// array but not the children. Walks over a tree therefore clear size first, through
// ruk_walk_stack_free.
int ruk_inode_stack_free(ruk_inode_stack* s) {
  if (!RUK_CHECK(s != NULL)) return RUK_ERROR;
  for (int i = 0; i < s->size; ++i) ruk_inode_free(s->elem[i]);
  std::free(s->elem);
  std::free(s);
  return 0;
}

int ruk_inode_stack_is_empty(ruk_inode_stack* s) { return stack_is_empty<inode_kind>(s); }
int ruk_inode_stack_is_full(ruk_inode_stack* s) { return stack_is_full<inode_kind>(s); }
int ruk_inode_stack_push(ruk_inode_stack* s, inode* x) { return stack_push<inode_kind>(s, x); }
inode* ruk_inode_stack_top(ruk_inode_stack* s) { return element_or_null(stack_top<inode_kind>(s)); }
inode* ruk_inode_stack_pop(ruk_inode_stack* s) { return element_or_null(stack_pop<inode_kind>(s)); }
int ruk_inode_stack_resize(ruk_inode_stack* s, int newsize) { return stack_resize<inode_kind>(s, newsize); }

void ruk_inode_stack_print(ruk_inode_stack* s) {
  if (!RUK_CHECK(s != NULL)) return;
  for (int i = 0; i < s->max; ++i)
    if (s->elem[i] != NULL) ruk_inode_print(s->elem[i]);
}

// ---------------------------------------------------------------------------
// Trees
inode* ruk_inode_new(int n) {
  // n may be 0, which the builder reads as a size still unknown. calloc leaves nodes NULL and i,
  // level and c at 0.
  if (!RUK_CHECK(n >= 0)) return NULL;
  inode* I = static_cast<inode*>(ruk_calloc(1, sizeof(inode)));
  if (I == NULL) {
    zev_printf("Failed to allocate memory to inode - X\n");
    return NULL;
  }
  I->n = n;
  return I;
}

inode* ruk_inode_free(inode* node) {
  // The children themselves are left in place, so a whole tree needs ruk_itree_free. NULL is
  // returned so callers can free and return in one step.
  if (node == NULL) return NULL;
  std::free(node->nodes);
  std::free(node);
  return NULL;
}

inode* ruk_itree_free(inode* root) {
  if (root == NULL) return NULL;
  if (root->nodes != NULL)
    for (int k = 0; k < root->n; ++k) ruk_itree_free(root->nodes[k]);
  return ruk_inode_free(root);
}

inode* ruk_itree_copy(const inode* A) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  // Deep copy. calloc leaves the slots of null children null, which also lets ruk_itree_free
  // release a half-made copy.
  inode* B = static_cast<inode*>(ruk_calloc(1, sizeof(inode)));
  if (B == NULL) {
    zev_printf("Failed to allocate memory\n");
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  B->n = A->n;
  B->i = A->i;
  B->level = A->level;
  B->c = A->c;
  if (A->nodes == NULL) return B;
  B->nodes = static_cast<inode**>(ruk_calloc(static_cast<std::size_t>(A->n), sizeof(inode*)));
  if (B->nodes == NULL) {
    zev_printf("Failed to allocate memory to itree*\n");
    std::free(B);
    return NULL;
  }
  for (int k = 0; k < A->n; ++k) {
    if (A->nodes[k] == NULL) continue;
    B->nodes[k] = ruk_itree_copy(A->nodes[k]);
    if (B->nodes[k] == NULL) return ruk_itree_free(B);  // the children copied so far
  }
  return B;
}

// Returns a new array holding each child's n, with 0 for a null child, for the caller to free;
// e.g. children of n 3, null and 5 give {3, 0, 5}. The result is NULL both when there is no child
// array and when allocation fails.
static int* ruk_children_n(const inode* node) {
  if (node->nodes == NULL) return NULL;
  int* v = static_cast<int*>(ruk_malloc(static_cast<std::size_t>(node->n) * sizeof(int)));
  if (v == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  for (int k = 0; k < node->n; ++k) v[k] = node->nodes[k] ? node->nodes[k]->n : 0;
  return v;
}

int* ruk_inode_children_n(const inode* node) {
  // Unlike ruk_itree_children_n, a null node gives NULL without a RUK_CHECK report.
  if (node == NULL) return NULL;
  return ruk_children_n(node);
}

int* ruk_itree_children_n(const inode* A) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  return ruk_children_n(A);
}

inode* ruk_inode_new_twolevel(int count, const int* sizes) {
  // E.g. count 2 and sizes {3, 4} give a root of n 2 at level 0 with two level-1 leaves of n 3 and
  // 4, none with a child array. Count 0 gives a root without a child array, and a failed child
  // frees the tree built so far.
  if (!RUK_CHECK(count >= 0)) return NULL;
  if (!RUK_CHECK(count == 0 || sizes != NULL)) return NULL;
  inode* root = ruk_inode_new(count);
  if (root == NULL) return NULL;
  if (count == 0) return root;
  root->nodes = static_cast<inode**>(ruk_calloc(static_cast<std::size_t>(count), sizeof(inode*)));
  if (root->nodes == NULL) {
    zev_printf("Failed to allocate memory to inode - X\n");
    return ruk_inode_free(root);
  }
  for (int k = 0; k < count; ++k) {
    root->nodes[k] = ruk_inode_new(sizes[k]);
    if (root->nodes[k] == NULL) return ruk_itree_free(root);
    root->nodes[k]->level = 1;
  }
  return root;
}

inode* ruk_inode_copy(const inode* node) {
  // Copies scalar fields only: the copy's nodes stays NULL, so it shares no subtree with the
  // source.
  if (!RUK_CHECK(node != NULL)) return NULL;
  inode* B = static_cast<inode*>(ruk_calloc(1, sizeof(inode)));
  if (B == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  B->n = node->n;
  B->i = node->i;
  B->level = node->level;
  B->c = node->c;
  return B;
}

inode* ruk_inode_new_random(void) { return ruk_inode_new(ruk_rand15() % 10); }

inode* ruk_inode_new_random_below(int a) {
  if (!RUK_CHECK(a > 0)) return NULL;
  return ruk_inode_new(ruk_rand15() % a);
}

void ruk_inode_print(const inode* node) {
  if (!RUK_CHECK(node != NULL)) return;
  zev_printf("Node : level : n : i : c :: %p : %d : %d : %d : %d\n", (const void*)node, node->level, node->n,
             node->i, node->c);
}

// range holds one child count per depth and is advanced at each level, so it needs depth positive
// entries. random replaces the count with ruk_rand15() % range[0] + 1. E.g. depth 2, range {2, 3},
// random 0 gives a root of n 2 with two leaves of n 3 and no child arrays.
inode* ruk_itree_new_test(int depth, int level, const int* range, int random) {
  if (!RUK_CHECK(range != NULL)) return NULL;
  if (!RUK_CHECK(range[0] > 0)) return NULL;
  inode* I = ruk_inode_new(random ? ruk_rand15() % range[0] + 1 : range[0]);
  if (I == NULL) return NULL;
  I->level = level;
  if (depth <= 1) return I;
  I->nodes = static_cast<inode**>(ruk_calloc(static_cast<std::size_t>(I->n), sizeof(inode*)));
  if (I->nodes == NULL) {
    zev_printf("Failed to allocate memory to itree*\n");
    return ruk_inode_free(I);
  }
  for (int k = 0; k < I->n; ++k) {
    I->nodes[k] = ruk_itree_new_test(depth - 1, level + 1, range + 1, random);
    if (I->nodes[k] == NULL) return ruk_itree_free(I);
  }
  return I;
}

void ruk_itree_print(const inode* I) {
  if (!RUK_CHECK(I != NULL)) return;
  zev_printf("Inode, I = %p, level = %d, I->n = %d, I->i = %d, I->c = %d\n", (const void*)I, I->level, I->n, I->i,
             I->c);
  if (I->nodes == NULL) return;
  for (int k = 0; k < I->n; ++k)
    if (I->nodes[k] != NULL) ruk_itree_print(I->nodes[k]);
}

// Compares shape through n only and ignores i, level and c. Once either side lacks a child array
// the subtrees count as equal, so a leaf of n 3 equals a node of n 3 with children.
int ruk_itree_equal(const inode* A, const inode* B) {
  if (!RUK_CHECK(A != NULL)) return 0;
  if (!RUK_CHECK(B != NULL)) return 0;
  if (A->n != B->n) {
    zev_printf("Number of nodes of A not equal to number of nodes of B\n");
    return 0;
  }
  if (A->nodes == NULL || B->nodes == NULL) return 1;
  for (int ii = 0; ii < A->n; ++ii) {
    if (!RUK_CHECK(A->nodes[ii] != NULL)) return 0;
    if (!RUK_CHECK(B->nodes[ii] != NULL)) return 0;
    if (!ruk_itree_equal(A->nodes[ii], B->nodes[ii])) return 0;
  }
  return 1;
}

// Releases a walk's stack without touching the tree nodes still on it.
static void ruk_walk_stack_free(ruk_inode_stack* s) {
  if (s == NULL) return;
  // Zeroing size keeps ruk_inode_stack_free from freeing the nodes still on the stack, which the
  // tree owns.
  s->size = 0;
  ruk_inode_stack_free(s);
}

// Pushes the node's children, last first when reversed, so the first child
// is popped first.
static bool ruk_walk_push_children(ruk_inode_stack* s, inode* I, bool reversed) {
  if (I->nodes == NULL) return true;
  // Null children are skipped. A failed push stops the loop here with the earlier children already
  // pushed.
  for (int k = 0; k < I->n; ++k) {
    inode* child = I->nodes[reversed ? I->n - 1 - k : k];
    if (child != NULL && ruk_inode_stack_push(s, child) != RUK_SUCCESS) return false;
  }
  return true;
}

// Numbers nodes from 0 in pre-order and prints each one. Children go on last first, so the first
// child is popped next. E.g. a root with children a (child c) and b gives root 0, a 1, c 2, b 3. A
// failed push leaves the tree only partly numbered.
void ruk_itree_number_dfs(inode* I) {
  if (!RUK_CHECK(I != NULL)) return;
  ruk_inode_stack* s = ruk_inode_stack_new(200);
  if (s == NULL) return;
  int count = 0;
  if (ruk_inode_stack_push(s, I) != RUK_SUCCESS) return ruk_walk_stack_free(s);
  while (s->size > 0) {
    inode* node = ruk_inode_stack_pop(s);
    node->i = count++;
    ruk_inode_print(node);
    if (!ruk_walk_push_children(s, node, true)) return ruk_walk_stack_free(s);
  }
  ruk_walk_stack_free(s);
}

// Two-stack post-order: each popped node moves to out, and its children go on work first child
// first. For a root with children a (child c) and b, out holds root, b, a, c, and popping it
// numbers c 0, a 1, b 2, root 3. Nothing is numbered unless the whole tree was collected.
void ruk_itree_print_dfs(inode* I) {
  if (!RUK_CHECK(I != NULL)) return;
  ruk_inode_stack* work = ruk_inode_stack_new(200);
  if (work == NULL) return;
  ruk_inode_stack* out = ruk_inode_stack_new(200);
  bool ok = out != NULL && ruk_inode_stack_push(work, I) == RUK_SUCCESS;
  while (ok && work->size > 0) {
    inode* node = ruk_inode_stack_pop(work);
    ok = ruk_inode_stack_push(out, node) == RUK_SUCCESS && ruk_walk_push_children(work, node, false);
  }
  int count = 0;
  while (ok && out->size > 0) {
    inode* node = ruk_inode_stack_pop(out);
    node->i = count++;
    ruk_inode_print(node);
  }
  ruk_walk_stack_free(work);
  ruk_walk_stack_free(out);
}

// A node without a child array gets c equal to its n; any other gets the sum of its children's c,
// with null children adding 0. E.g. a root over leaves of n 3 and 4 gets 7. The c of every visited
// node is stored.
int ruk_itree_compute_c(inode* I) {
  if (!RUK_CHECK(I != NULL)) return 0;
  if (I->nodes == NULL) return I->c = I->n;
  int c = 0;
  for (int k = 0; k < I->n; ++k)
    if (I->nodes[k] != NULL) c += ruk_itree_compute_c(I->nodes[k]);
  return I->c = c;
}

// Mode 1 counts nodes without a child array. Mode 0 stops a level higher: a node counts once when
// it has n 0, or when its first child, judged alone, is null or has no child array. E.g.
// ruk_inode_new_twolevel(2, sizes) gives 2 in mode 1 and 1 in mode 0, and any other mode gives 0.
int ruk_itree_count_leaves(const inode* I, int mode) {
  if (!RUK_CHECK(I != NULL)) return 0;
  if (mode != 0 && mode != 1) return 0;
  if (I->nodes == NULL) return 1;
  if (mode == 0 && (I->n == 0 || I->nodes[0] == NULL || I->nodes[0]->nodes == NULL)) return 1;
  int count = 0;
  for (int k = 0; k < I->n; ++k)
    if (I->nodes[k] != NULL) count += ruk_itree_count_leaves(I->nodes[k], mode);
  return count;
}
