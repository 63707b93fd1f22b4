// Work lists of the matrix library: circular queues, stacks and arrays of
// stacks for int, dns*, inode* and hsmxt* elements, and the growable pointer
// array ruk_array. The records are in ruk.h.
//
// Queues hold at most max - 1 elements (one slot stays free). Stacks and
// arrays of stacks double a full stack before storing; a capacity of 0 cannot
// double, so such a push fails with RUK_ERROR. A failed growth leaves the
// container as it was.
//
// The int kind hands out pointers into its slot arrays (get, top, pop): such a
// pointer is valid only until the next call that stores or grows (a growing
// push or put may move the whole slot array). The pointer kinds return the
// element itself. No container owns its elements, except that the inode and
// builder stack frees release the elements still stacked.
#ifndef RUK_STACK_H
#define RUK_STACK_H

#include "ruk.h"

// ---------------------------------------------------------------------------
// int
ruk_que* ruk_int_que_new(int max);
int ruk_int_que_is_empty(ruk_que* q);
int ruk_int_que_put(ruk_que* q, int x);
int ruk_int_que_put_resize(ruk_que* q, int x);
int* ruk_int_que_get(ruk_que* q);
int ruk_int_que_resize(ruk_que* q, int newmax);
ruk_que* ruk_int_que_free(ruk_que* q);
void ruk_int_que_print(ruk_que* q);

ruk_stack* ruk_int_stack_new(int max);
int ruk_int_stack_is_empty(ruk_stack* s);
int ruk_int_stack_is_full(ruk_stack* s);
int ruk_int_stack_push(ruk_stack* s, int x);
int* ruk_int_stack_top(ruk_stack* s);
int* ruk_int_stack_pop(ruk_stack* s);
int ruk_int_stack_resize(ruk_stack* s, int newsize);
void ruk_int_stack_print(ruk_stack* s);
ruk_stack* ruk_int_stack_free(ruk_stack* s);

// Stack k gets n slots, or sizes[k] slots when n is 0.
ruk_stacks* ruk_int_stacks_new(int nstacks, int n, const int* sizes);
int ruk_int_stacks_is_empty(ruk_stacks* s, int stacknum);
int ruk_int_stacks_is_full(ruk_stacks* s, int stacknum);
int ruk_int_stacks_push(ruk_stacks* s, int stacknum, int x);
int* ruk_int_stacks_top(ruk_stacks* s, int stacknum);
int* ruk_int_stacks_pop(ruk_stacks* s, int stacknum);
int ruk_int_stacks_resize(ruk_stacks* s, int stacknum, int newsize);
void ruk_int_stacks_print(ruk_stacks* s);
ruk_stacks* ruk_int_stacks_free(ruk_stacks* s);
ruk_stacks* ruk_int_stacks_copy(const ruk_stacks* a);

// ---------------------------------------------------------------------------
// dns pointers (the matrices are never freed by the containers)
ruk_dns_que* ruk_dns_que_new(int max);
int ruk_dns_que_is_empty(ruk_dns_que* q);
int ruk_dns_que_put(ruk_dns_que* q, dns* x);
int ruk_dns_que_put_resize(ruk_dns_que* q, dns* x);
dns* ruk_dns_que_get(ruk_dns_que* q);
int ruk_dns_que_resize(ruk_dns_que* q, int newmax);
ruk_dns_que* ruk_dns_que_free(ruk_dns_que* q);
void ruk_dns_que_print(ruk_dns_que* q);

ruk_dns_stack* ruk_dns_stack_new(int max);
int ruk_dns_stack_free(ruk_dns_stack* s);
int ruk_dns_stack_is_empty(ruk_dns_stack* s);
int ruk_dns_stack_is_full(ruk_dns_stack* s);
int ruk_dns_stack_push(ruk_dns_stack* s, dns* x);
dns* ruk_dns_stack_top(ruk_dns_stack* s);
dns* ruk_dns_stack_pop(ruk_dns_stack* s);
int ruk_dns_stack_resize(ruk_dns_stack* s, int newsize);
void ruk_dns_stack_print(ruk_dns_stack* s);

ruk_dns_stacks* ruk_dns_stacks_new(int nstacks, int n, const int* sizes);
int ruk_dns_stacks_is_empty(ruk_dns_stacks* s, int stacknum);
int ruk_dns_stacks_is_full(ruk_dns_stacks* s, int stacknum);
dns* ruk_dns_stacks_top(ruk_dns_stacks* s, int stacknum);
dns* ruk_dns_stacks_pop(ruk_dns_stacks* s, int stacknum);
int ruk_dns_stacks_resize(ruk_dns_stacks* s, int stacknum, int newsize);
int ruk_dns_stacks_push(ruk_dns_stacks* s, int stacknum, dns* x);
ruk_dns_stacks* ruk_dns_stacks_free(ruk_dns_stacks* s);

// ---------------------------------------------------------------------------
// inode pointers (tree walks; implemented with the trees in ruk_inode.cpp)
ruk_inode_que* ruk_inode_que_new(int max);
int ruk_inode_que_is_empty(ruk_inode_que* q);
int ruk_inode_que_put(ruk_inode_que* q, inode* x);
int ruk_inode_que_put_resize(ruk_inode_que* q, inode* x);
inode* ruk_inode_que_get(ruk_inode_que* q);
int ruk_inode_que_resize(ruk_inode_que* q, int newmax);
ruk_inode_que* ruk_inode_que_free(ruk_inode_que* q);
void ruk_inode_que_print(ruk_inode_que* q);

ruk_inode_stack* ruk_inode_stack_new(int max);
// Frees the nodes still stacked: empty a stack of borrowed tree nodes first.
int ruk_inode_stack_free(ruk_inode_stack* s);
int ruk_inode_stack_is_empty(ruk_inode_stack* s);
int ruk_inode_stack_is_full(ruk_inode_stack* s);
int ruk_inode_stack_push(ruk_inode_stack* s, inode* x);
inode* ruk_inode_stack_top(ruk_inode_stack* s);
inode* ruk_inode_stack_pop(ruk_inode_stack* s);
int ruk_inode_stack_resize(ruk_inode_stack* s, int newsize);
void ruk_inode_stack_print(ruk_inode_stack* s);

// ---------------------------------------------------------------------------
// builder pointers (trace lines go to the console's error stream)
ruk_hsmxt_que* ruk_hsmxt_que_new(int max);
int ruk_hsmxt_que_is_empty(ruk_hsmxt_que* q);
int ruk_hsmxt_que_put(ruk_hsmxt_que* q, hsmxt* x);
hsmxt* ruk_hsmxt_que_get(ruk_hsmxt_que* q);
ruk_hsmxt_que* ruk_hsmxt_que_free(ruk_hsmxt_que* q);
int ruk_hsmxt_que_resize(ruk_hsmxt_que* q, int newmax);
int ruk_hsmxt_que_put_resize(ruk_hsmxt_que* q, hsmxt* x);

ruk_hsmxt_stack* ruk_hsmxt_stack_new(int max);
// Frees the builders still stacked (ruk_hsmxt_free_block).
int ruk_hsmxt_stack_free(ruk_hsmxt_stack* s);
int ruk_hsmxt_stack_is_empty(ruk_hsmxt_stack* s);
int ruk_hsmxt_stack_is_full(ruk_hsmxt_stack* s);
int ruk_hsmxt_stack_push(ruk_hsmxt_stack* s, hsmxt* x);
hsmxt* ruk_hsmxt_stack_top(ruk_hsmxt_stack* s);
hsmxt* ruk_hsmxt_stack_pop(ruk_hsmxt_stack* s);
int ruk_hsmxt_stack_resize(ruk_hsmxt_stack* s, int newsize);

ruk_hsmxt_stacks* ruk_hsmxt_stacks_new(int nstacks, int n, const int* sizes);
int ruk_hsmxt_stacks_is_empty(ruk_hsmxt_stacks* s, int stacknum);
int ruk_hsmxt_stacks_is_full(ruk_hsmxt_stacks* s, int stacknum);
hsmxt* ruk_hsmxt_stacks_top(ruk_hsmxt_stacks* s, int stacknum);
hsmxt* ruk_hsmxt_stacks_pop(ruk_hsmxt_stacks* s, int stacknum);
int ruk_hsmxt_stacks_resize(ruk_hsmxt_stacks* s, int stacknum, int newsize);
int ruk_hsmxt_stacks_push(ruk_hsmxt_stacks* s, int stacknum, hsmxt* x);
// Does not free the stacked builders.
ruk_hsmxt_stacks* ruk_hsmxt_stacks_free(ruk_hsmxt_stacks* s);
// Same capacities and sizes; the builder pointers are copied, not the builders.
ruk_hsmxt_stacks* ruk_hsmxt_stacks_copy(const ruk_hsmxt_stacks* a);
// Frees one builder without its trees (as ruk_hsmxt_free_); null does nothing; 0.
int ruk_hsmxt_free_block(hsmxt* A);

// ---------------------------------------------------------------------------
// Pointer array. After every operation size < max, so elem[size] exists.
ruk_array* ruk_array_new(int max);  // max below 1 gives capacity 1
int ruk_array_is_empty(ruk_array* l);
int ruk_array_is_full(ruk_array* l);
// Null when the growth after storing failed: the element is then kept.
ruk_array* ruk_array_push(ruk_array* l, void* p);
void* ruk_array_pop(ruk_array* l);
ruk_array* ruk_array_remove(ruk_array* l, int index);
ruk_array* ruk_array_free(ruk_array* l);
void* ruk_array_top(ruk_array* l);
ruk_array* ruk_array_resize(ruk_array* l, int newsize);
ruk_array* ruk_array_insert(ruk_array* l, void* p, int index);
ruk_array* ruk_array_concat(const ruk_array* a1, const ruk_array* a2);

#endif
