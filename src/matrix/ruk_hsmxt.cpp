// The builder hsmxt: begin, the entry-by-entry adds of the POINT and BLOCK
// kinds, the closes into compressed column-major hsmx (sorted or as inserted,
// plain or transposed, nested builders with their children) and the frees.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmxt.h"
#include "ruk_inode.h"
#include "ruk_stack.h"

// The list whose entries are marked in the bitmap of the builder being
// filled, one per kind for the whole library; -1: none.
static int ruk_psmxt_current_list = -1;
static int ruk_bsmxt_current_list = -1;

static int ruk_hsmxt_listed_n(const hsmxt* A) { return A->dim == 0 ? A->coltree->n : A->rowtree->n; }
static int ruk_hsmxt_other_n(const hsmxt* A) { return A->dim == 0 ? A->rowtree->n : A->coltree->n; }

static bool ruk_bit_get(const char* bits, int l) { return (bits[l / 8] >> (l % 8)) & 1; }
static void ruk_bit_set(char* bits, int l) { bits[l / 8] = static_cast<char>(bits[l / 8] | (1 << (l % 8))); }
static void ruk_bit_clear(char* bits, int l) { bits[l / 8] = static_cast<char>(bits[l / 8] & ~(1 << (l % 8))); }

// Gives a root without children n new children of unknown size (n 0).
// False on failure, the root then unchanged.
static bool ruk_inode_give_children(inode* root) {
  if (root->nodes != NULL) return true;
  inode** nodes = static_cast<inode**>(ruk_calloc(static_cast<std::size_t>(root->n), sizeof(inode*)));
  if (nodes == NULL) return false;
  for (int k = 0; k < root->n; ++k) {
    nodes[k] = ruk_inode_new(0);
    if (nodes[k] == NULL) {
      for (int j = 0; j < k; ++j) std::free(nodes[j]);
      std::free(nodes);
      return false;
    }
    nodes[k]->level = root->level + 1;
  }
  root->nodes = nodes;
  return true;
}

// Undoes ruk_inode_give_children.
static void ruk_inode_take_children(inode* root) {
  for (int k = 0; k < root->n; ++k) ruk_itree_free(root->nodes[k]);
  std::free(root->nodes);
  root->nodes = NULL;
}

// ---------------------------------------------------------------------------
// Begin
hsmxt* ruk_hsmxt_new_begin(matinfo_t element_type, int dim, inode* rowtree, inode* coltree) {
  if (!RUK_CHECK(rowtree!=NULL)) return NULL;
  if (!RUK_CHECK(coltree!=NULL)) return NULL;
  if (!RUK_CHECK(element_type == POINT || element_type == BLOCK || element_type == HBLOCK)) return NULL;
  if (!RUK_CHECK(dim == 0 || dim == 1)) return NULL;
  if (!RUK_CHECK(rowtree->n >= 0 && coltree->n >= 0)) return NULL;

  hsmxt* A = static_cast<hsmxt*>(ruk_calloc(1, sizeof(hsmxt)));
  if (A == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  A->dim = dim;
  A->rowtree = rowtree;
  A->coltree = coltree;
  const int R = rowtree->n, C = coltree->n;
  const int nl = dim == 0 ? C : R;
  const int O = dim == 0 ? R : C;
  // A few slots per list, grown by doubling: slots by the other dimension
  // would make a begin cost lists x sqrt(other), more than its whole product.
  const int slots = std::min(4, static_cast<int>(std::sqrt(static_cast<double>(O))));
  std::vector<int> sizes(static_cast<std::size_t>(nl) + 1, slots);

  A->cnt = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(O), sizeof(int)));
  if (!RUK_CHECK_TEXT(A->cnt != NULL, "dimcount")) goto fail;
  A->bitmap = static_cast<char*>(ruk_calloc(static_cast<std::size_t>((O + 7) / 8), 1));
  if (!RUK_CHECK_TEXT(A->bitmap != NULL, "flag")) goto fail;
  A->marker = static_cast<int*>(ruk_malloc(static_cast<std::size_t>(O) * sizeof(int)));
  if (!RUK_CHECK_TEXT(A->marker != NULL, "ri")) goto fail;
  for (int i = 0; i < O; ++i) A->marker[i] = -1;
  A->lists = ruk_int_stacks_new(nl, 0, sizes.data());
  if (!RUK_CHECK_TEXT(A->lists != NULL, "s")) goto fail;
  if (element_type == HBLOCK) {
    A->children = ruk_hsmxt_stacks_new(nl, 0, sizes.data());
    if (!RUK_CHECK_TEXT(A->children != NULL, "hs")) goto fail;
  }
  if (element_type != POINT) {
    bool row_given = rowtree->nodes == NULL;
    if (!ruk_inode_give_children(rowtree)) goto fail;
    if (!ruk_inode_give_children(coltree)) {
      if (row_given) ruk_inode_take_children(rowtree);
      goto fail;
    }
  }
  A->matinfo = element_type;
  return A;

fail:
  zev_printf("Failed to allocate memory\n");
  ruk_hsmxt_free_(A);  // the trees stay the caller's
  return NULL;
}

// ---------------------------------------------------------------------------
// Adds
enum ruk_add_result { RUK_ADD_FAILED, RUK_ADD_DONE, RUK_ADD_NEW, RUK_ADD_DUPLICATE };

// Steps shared by the POINT and BLOCK adds: reset, bounds, list switch,
// duplicate test and insertion.
static ruk_add_result ruk_smxt_add(hsmxt* A, int& current, int k, int l) {
  const int nl = ruk_hsmxt_listed_n(A);
  const int O = ruk_hsmxt_other_n(A);
  if (k == -1) {
    current = -1;
    for (int i = 0; i < O; ++i) ruk_bit_clear(A->bitmap, i);
    return RUK_ADD_DONE;
  }
  if (!RUK_CHECK(k >= 0 && l >= 0)) return RUK_ADD_FAILED;
  if (k >= nl || l >= O) return RUK_ADD_FAILED;

  if (current != k) {
    if (current >= 0 && current < nl) {
      for (int p = 0; p < A->lists->size[current]; ++p) ruk_bit_clear(A->bitmap, A->lists->elem[current][p]);
    } else if (current != -1) {  // left by another builder that was not reset
      for (int i = 0; i < O; ++i) ruk_bit_clear(A->bitmap, i);
    }
    current = k;
    for (int p = 0; p < A->lists->size[k]; ++p) ruk_bit_set(A->bitmap, A->lists->elem[k][p]);
  }
  if (ruk_bit_get(A->bitmap, l)) return RUK_ADD_DUPLICATE;

  int r = ruk_int_stacks_push(A->lists, k, l);
  if (!RUK_CHECK(r == 0)) return RUK_ADD_FAILED;
  A->nnz++;
  A->cnt[l]++;
  ruk_bit_set(A->bitmap, l);
  return RUK_ADD_NEW;
}

hsmxt* ruk_psmxt_add_element_bydim(hsmxt* A, int bydim, int k, int l) {
  if (!RUK_CHECK((A != NULL) && (GET_ELEMENT_TYPE(A->matinfo) == POINT))) return NULL;
  if (!RUK_CHECK(A->dim == bydim)) return NULL;
  return ruk_smxt_add(A, ruk_psmxt_current_list, k, l) == RUK_ADD_FAILED ? NULL : A;
}

// Records a block size in a tree node whose size may still be unknown (0).
static bool ruk_record_size(inode* node, int size) {
  if (node->n == 0) {
    node->n = size;
    return true;
  }
  if (node->n != size) {
    zev_printf("mismatch in number of rows/cols\n");
    return false;
  }
  return true;
}

hsmxt* ruk_bsmxt_add_element_bydim(hsmxt* A, int bydim, int k, int l, int rows, int cols) {
  if (!RUK_CHECK((A != NULL) && (GET_ELEMENT_TYPE(A->matinfo) == BLOCK))) return NULL;
  if (!RUK_CHECK(A->dim == bydim)) return NULL;
  // A size of 0 in a tree means "unknown": a block of 0 rows or columns
  // could not be told apart from it.
  if (k != -1 && !RUK_CHECK(rows > 0 && cols > 0)) return NULL;
  ruk_add_result res = ruk_smxt_add(A, ruk_bsmxt_current_list, k, l);
  if (res == RUK_ADD_FAILED) return NULL;
  if (res == RUK_ADD_DONE) return A;
  const int r = A->dim == 0 ? l : k;
  const int c = A->dim == 0 ? k : l;
  if (!RUK_CHECK(A->rowtree->nodes != NULL && A->coltree->nodes != NULL)) return NULL;
  if (!RUK_CHECK(A->rowtree->nodes[r] != NULL && A->coltree->nodes[c] != NULL)) return NULL;
  if (!ruk_record_size(A->rowtree->nodes[r], rows)) return NULL;
  if (!ruk_record_size(A->coltree->nodes[c], cols)) return NULL;
  return A;
}

// ---------------------------------------------------------------------------
// Closes

// The pattern of a close: the result's ptr and idx, and for every result
// entry the builder list and the position in it that it came from.
struct ruk_close_pattern {
  int m = 0, n = 0;
  std::vector<int> ptr, idx, list, pos;
};

static ruk_close_pattern ruk_close_pattern_of(const hsmxt* At, int trans, int sort) {
  const ruk_stacks* L = At->lists;
  const int nl = ruk_hsmxt_listed_n(At);
  const int O = ruk_hsmxt_other_n(At);
  const int nnz = At->nnz;
  ruk_close_pattern P;
  P.idx.resize(static_cast<std::size_t>(nnz));
  P.list.resize(static_cast<std::size_t>(nnz));
  P.pos.resize(static_cast<std::size_t>(nnz));
  const bool by_lists = (At->dim == 0) == (trans == 0);
  if (by_lists) {
    // Result column k is list k; its rows are the list's entries.
    P.m = O;
    P.n = nl;
    P.ptr.assign(static_cast<std::size_t>(nl) + 1, 0);
    for (int k = 0; k < nl; ++k) P.ptr[k + 1] = P.ptr[k] + L->size[k];
    if (!sort) {
      for (int k = 0; k < nl; ++k)
        for (int p = 0; p < L->size[k]; ++p) {
          int e = P.ptr[k] + p;
          P.idx[e] = L->elem[k][p];
          P.list[e] = k;
          P.pos[e] = p;
        }
      return P;
    }
    // Two-pass counting sort: first into row segments by ascending column,
    // then out of them by ascending row, so every column's rows ascend.
    std::vector<int> rowstart(static_cast<std::size_t>(O) + 1, 0);
    for (int r = 0; r < O; ++r) rowstart[r + 1] = rowstart[r] + At->cnt[r];
    std::vector<int> next(rowstart.begin(), rowstart.end() - 1);
    std::vector<int> seg_col(static_cast<std::size_t>(nnz)), seg_pos(static_cast<std::size_t>(nnz));
    for (int k = 0; k < nl; ++k)
      for (int p = 0; p < L->size[k]; ++p) {
        int e = next[L->elem[k][p]]++;
        seg_col[e] = k;
        seg_pos[e] = p;
      }
    std::vector<int> run(P.ptr.begin(), P.ptr.end() - 1);
    for (int r = 0; r < O; ++r)
      for (int e = rowstart[r]; e < rowstart[r + 1]; ++e) {
        int dst = run[seg_col[e]]++;
        P.idx[dst] = r;
        P.list[dst] = seg_col[e];
        P.pos[dst] = seg_pos[e];
      }
    return P;
  }
  // Result column l gathers every list k holding l, walked in ascending k.
  P.m = nl;
  P.n = O;
  P.ptr.assign(static_cast<std::size_t>(O) + 1, 0);
  for (int l = 0; l < O; ++l) P.ptr[l + 1] = P.ptr[l] + At->cnt[l];
  std::vector<int> run(P.ptr.begin(), P.ptr.end() - 1);
  for (int k = 0; k < nl; ++k)
    for (int p = 0; p < L->size[k]; ++p) {
      int dst = run[L->elem[k][p]]++;
      P.idx[dst] = k;
      P.list[dst] = k;
      P.pos[dst] = p;
    }
  return P;
}

// The builder's counts must agree with its lists before they size the result.
static bool ruk_hsmxt_consistent(const hsmxt* At) {
  const int nl = ruk_hsmxt_listed_n(At);
  const int O = ruk_hsmxt_other_n(At);
  if (!RUK_CHECK(At->lists != NULL && At->lists->nstacks == nl)) return false;
  long total = 0;
  std::vector<int> count(static_cast<std::size_t>(O), 0);
  for (int k = 0; k < nl; ++k)
    for (int p = 0; p < At->lists->size[k]; ++p) {
      int l = At->lists->elem[k][p];
      if (!RUK_CHECK(l >= 0 && l < O)) return false;
      count[l]++;
      total++;
    }
  for (int l = 0; l < O; ++l)
    if (!RUK_CHECK(count[l] == At->cnt[l])) return false;
  return RUK_CHECK(total == At->nnz);
}

enum ruk_close_how { RUK_CLOSE_END, RUK_CLOSE_END2 };

static bool ruk_hsmxt_children_ready(const hsmxt* At) {
  if (!RUK_CHECK(At->children != NULL && At->children->nstacks == At->lists->nstacks)) return false;
  for (int k = 0; k < At->lists->nstacks; ++k)
    if (!RUK_CHECK(At->children->size[k] == At->lists->size[k])) return false;
  return true;
}

// Makes the result record from the pattern and fills its elements; nested
// elements are the closes of the child builders, with the same options.
static hsmx* ruk_smxt_close(const hsmxt* At, int trans, int sort, ruk_close_how how) {
  if (!ruk_hsmxt_consistent(At)) return NULL;
  const matinfo_t et = GET_ELEMENT_TYPE(At->matinfo);
  if (et == BLOCK && !RUK_CHECK(At->rowtree->nodes != NULL && At->coltree->nodes != NULL)) return NULL;
  if (et == HBLOCK && !ruk_hsmxt_children_ready(At)) return NULL;
  ruk_close_pattern P = ruk_close_pattern_of(At, trans, sort);
  hsmx* B = ruk_hsmx_new(P.m, P.n, At->nnz, static_cast<int>(et), static_cast<int>(HSM_ELEMENT_ORDER_COLUMN_MAJOR),
                         static_cast<int>(HSM_STORAGE_TYPE_COMPRESSED));
  if (B == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  std::memcpy(B->ptr, P.ptr.data(), P.ptr.size() * sizeof(int));
  if (At->nnz > 0) std::memcpy(B->idx, P.idx.data(), P.idx.size() * sizeof(int));
  for (int e = 0; e < At->nnz; ++e) {
    const int k = P.list[e];
    if (et == BLOCK) {
      const int l = At->lists->elem[k][P.pos[e]];
      const inode* row = At->rowtree->nodes[At->dim == 0 ? l : k];
      const inode* col = At->coltree->nodes[At->dim == 0 ? k : l];
      if (!RUK_CHECK(row != NULL && col != NULL)) return ruk_hsmx_free(B);
      B->dd[e] = trans ? ruk_dns_new(col->n, row->n, NULL, 0) : ruk_dns_new(row->n, col->n, NULL, 0);
      if (B->dd[e] == NULL) {
        zev_printf("Failed to allocate memory\n");
        return ruk_hsmx_free(B);
      }
    } else if (et == HBLOCK) {
      const hsmxt* child = At->children->elem[k][P.pos[e]];
      if (!RUK_CHECK(child != NULL)) return ruk_hsmx_free(B);
      B->h[e] = how == RUK_CLOSE_END ? ruk_hsmxt_new_end(child) : ruk_hsmxt_new_end2(child, trans, sort);
      if (B->h[e] == NULL) return ruk_hsmx_free(B);
    }
  }
  if (how == RUK_CLOSE_END2) B->matinfo = At->matinfo;
  return B;
}

hsmx* ruk_hsmxt_new_end(const hsmxt* At) {
  if (!RUK_CHECK(At)) return NULL;
  const matinfo_t et = GET_ELEMENT_TYPE(At->matinfo);
  if (et == HBLOCK) return ruk_smxt_close(At, 0, 1, RUK_CLOSE_END);
  hsmx* A = NULL;
  if (et == POINT)
    A = ruk_psmxt_new_end(At);
  else if (et == BLOCK)
    A = ruk_bsmxt_new_end(At);
  else
    return NULL;
  if (!RUK_CHECK(A)) return NULL;
  return A;
}

hsmx* ruk_hsmxt_new_end2(const hsmxt* At, int trans, int sort) {
  if (!RUK_CHECK(At)) return NULL;
  const matinfo_t et = GET_ELEMENT_TYPE(At->matinfo);
  if (et == HBLOCK) return ruk_smxt_close(At, trans, sort, RUK_CLOSE_END2);
  hsmx* A = NULL;
  if (et == POINT)
    A = ruk_psmxt_new_end2(At, trans, sort);
  else if (et == BLOCK)
    A = ruk_bsmxt_new_end2(At, trans, sort);
  else
    return NULL;
  if (!RUK_CHECK(A)) return NULL;
  return A;
}

hsmx* ruk_psmxt_new_end(const hsmxt* At) {
  if (!RUK_CHECK(At != NULL)) return NULL;
  const matinfo_t et = GET_ELEMENT_TYPE(At->matinfo);
  if (!RUK_CHECK(et == POINT)) return NULL;
  return ruk_smxt_close(At, 0, 1, RUK_CLOSE_END);
}

hsmx* ruk_bsmxt_new_end(const hsmxt* At) {
  if (!RUK_CHECK(At != NULL)) return NULL;
  if (!RUK_CHECK(GET_ELEMENT_TYPE(At->matinfo) == BLOCK)) return NULL;
  return ruk_smxt_close(At, 0, 1, RUK_CLOSE_END);
}

hsmx* ruk_psmxt_new_end2(const hsmxt* At, int trans, int sort) {
  if (!RUK_CHECK(At != NULL)) return NULL;
  const matinfo_t et = GET_ELEMENT_TYPE(At->matinfo);
  if (!RUK_CHECK(et == POINT)) return NULL;
  return ruk_smxt_close(At, trans, sort, RUK_CLOSE_END2);
}

hsmx* ruk_bsmxt_new_end2(const hsmxt* At, int trans, int sort) {
  if (!RUK_CHECK(At != NULL)) return NULL;
  if (!RUK_CHECK(GET_ELEMENT_TYPE(At->matinfo) == BLOCK)) return NULL;
  return ruk_smxt_close(At, trans, sort, RUK_CLOSE_END2);
}

// ---------------------------------------------------------------------------
// Frees
int ruk_hsmxt_free(hsmxt* A) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  inode* rowtree = A->rowtree;
  inode* coltree = A->coltree;
  ruk_hsmxt_free_(A);
  ruk_itree_free(rowtree);
  if (coltree != rowtree) ruk_itree_free(coltree);  // one tree may serve both
  return 0;
}

int ruk_hsmxt_free_(hsmxt* A) {
  if (!RUK_CHECK(A)) return RUK_ERROR;
  if (A->children != NULL) {
    for (int k = 0; k < A->children->nstacks; ++k)
      for (int p = 0; p < A->children->size[k]; ++p)
        if (A->children->elem[k][p] != NULL) ruk_hsmxt_free_(A->children->elem[k][p]);
    ruk_hsmxt_stacks_free(A->children);
  }
  ruk_int_stacks_free(A->lists);
  std::free(A->cnt);
  std::free(A->marker);
  std::free(A->bitmap);
  std::free(A);
  return 0;
}
