// Dimension trees: the nodes that carry the scalar sizes of the blocks of an
// hsmx (a leaf's n is its size, an inner node's n its number of children;
// n 0 means "not yet known"). A node owns its children array and children.
#ifndef RUK_INODE_H
#define RUK_INODE_H

#include "ruk.h"

inode* ruk_inode_new(int n);
// Frees one node and its children array, not the children.
inode* ruk_inode_free(inode* node);
inode* ruk_itree_free(inode* root);
inode* ruk_itree_copy(const inode* root);

// n of each child (the caller frees the array); null for a leaf.
int* ruk_inode_children_n(const inode* node);
int* ruk_itree_children_n(const inode* node);
inode* ruk_inode_new_twolevel(int count, const int* sizes);
inode* ruk_inode_copy(const inode* node);
inode* ruk_inode_new_random(void);
inode* ruk_inode_new_random_below(int a);
void ruk_inode_print(const inode* node);
inode* ruk_itree_new_test(int depth, int level, const int* range, int random);
void ruk_itree_print(const inode* root);
int ruk_itree_equal(const inode* A, const inode* B);
void ruk_itree_number_dfs(inode* root);
void ruk_itree_print_dfs(inode* root);
int ruk_itree_compute_c(inode* root);
int ruk_itree_count_leaves(const inode* node, int mode);

#endif
