// Flattening of a BLOCK or HBLOCK matrix into one POINT matrix: the dimension
// trees, the leaf numbering, the leaf-level BLOCK matrix B that points at A's
// blocks, the flat matrix C, and the copies between A's blocks and C.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ruk_hsmx.h"
#include "ruk_hsmx_map.h"
#include "ruk_inode.h"

namespace {

// Children of a node for an m-row (or n-column) element, made once.
bool give_children(inode* node, int count) {
  // Nodes that already have children are left alone, so a row or column node shared by several
  // blocks is expanded once, by whichever block reaches it first.
  if (node->nodes != NULL) return true;
  // A count of zero leaves the node without children, so it is later taken as a leaf.
  if (count == 0) return true;
  node->nodes = static_cast<inode**>(ruk_calloc(static_cast<std::size_t>(count), sizeof(inode*)));
  if (!RUK_CHECK(node->nodes != NULL)) {
    zev_printf("Failed to allocate memory\n");
    return false;
  }
  for (int k = 0; k < count; ++k) {
    node->nodes[k] = ruk_inode_new(0);
    if (node->nodes[k] == NULL) {
      zev_printf("Failed to allocate memory\n");
      return false;
    }
    node->nodes[k]->level = node->level + 1;
  }
  return true;
}

// Leaves in left-to-right order; false when they do not lie at one depth.
bool collect_leaves(inode* node, std::vector<inode*>* leaves, int* depth) {
  // The first leaf met fixes the depth, and a leaf at any other level makes the walk fail; the
  // leaves become B's block rows and columns, so all of them must sit at one depth.
  if (node->nodes == NULL) {
    if (*depth < 0) *depth = node->level;
    leaves->push_back(node);
    return *depth == node->level;
  }
  for (int k = 0; k < node->n; ++k)
    if (!collect_leaves(node->nodes[k], leaves, depth)) return false;
  return true;
}

}  // namespace

// Builds the map in a fixed order: the dimension trees, the leaf numbering with B's column
// pointers and the row offsets, the block placement in B, C's structure, and then a first copy of
// the values. Any failure frees the partial map but not A, which stays the caller's.
ruk_psm_map* ruk_hsmx_map_to_psm(hsmx* A) {
  if (!RUK_CHECK(A != NULL)) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_TYPE_HBLOCK( A->matinfo ) || IS_ELEMENT_TYPE_BLOCK( A->matinfo ))) return NULL;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo ))) return NULL;
  ruk_psm_map* map = static_cast<ruk_psm_map*>(ruk_calloc(1, sizeof(ruk_psm_map)));
  if (map == NULL) return NULL;
  map->A = A;
  map->rowtree = ruk_inode_new(A->m);
  map->coltree = ruk_inode_new(A->n);
  if (map->rowtree == NULL || map->coltree == NULL) return ruk_psm_map_free(map, 0, 1, 1);
  if (!RUK_CHECK(A->m == map->rowtree->n)) return ruk_psm_map_free(map, 0, 1, 1);
  if (!RUK_CHECK(A->n == map->coltree->n)) return ruk_psm_map_free(map, 0, 1, 1);
  if (ruk_hsmx_get_dimtrees(A, map, map->rowtree, map->coltree) == NULL ||
      ruk_hsmx_compute_structure_B(map) == NULL)
    return ruk_psm_map_free(map, 0, 1, 1);
  const int nB = map->B->n;
  // positions[L] is the next free slot of leaf column L in B; it starts at B's column pointer and
  // ruk_hsmx_map_to_B advances it as blocks are placed.
  int* positions = static_cast<int*>(ruk_malloc(static_cast<std::size_t>(nB + 1) * sizeof(int)));
  map->rowcounts = static_cast<int*>(ruk_calloc(static_cast<std::size_t>(nB > 0 ? nB : 1), sizeof(int)));
  if (positions == NULL || !RUK_CHECK(map->rowcounts != NULL)) {
    std::free(positions);
    return ruk_psm_map_free(map, 0, 1, 1);
  }
  for (int L = 0; L <= nB; ++L) positions[L] = map->B->ptr[L];
  int r = ruk_hsmx_map_to_B(A, map, positions, map->rowcounts, map->rowoffsets, map->coloffsets, map->rowtree,
                            map->coltree, 0);
  std::free(positions);
  if (!RUK_CHECK(r == 0)) return ruk_psm_map_free(map, 0, 1, 1);
  if (ruk_hsmx_map_to_C(map) == NULL) return ruk_psm_map_free(map, 0, 1, 1);
  // C's values are copied from A's blocks here, and HSM_WRITTEN is set on C only once they are in.
  ruk_psm_map_copy_to_psm(map);
  map->C->matinfo |= HSM_WRITTEN;
  return map;
}

// Block column q of leaf column L goes to C's column coloffsets[L] + q, starting at the offset
// inside that column that ruk_hsmx_map_to_C stored in B->idx; block columns are read with leading
// dimension blk->m.
ruk_psm_map* ruk_psm_map_copy_to_psm(ruk_psm_map* map) {
  if (!RUK_CHECK(map != NULL)) return NULL;
  const hsmx *B = map->B, *C = map->C;
  for (int L = 0; L < B->n; ++L) {
    const int width = map->coloffsets[L + 1] - map->coloffsets[L];
    for (int k = B->ptr[L]; k < B->ptr[L + 1]; ++k) {
      const dns* blk = B->dd[k];
      for (int q = 0; q < width; ++q) {
        double* to = C->d + C->ptr[map->coloffsets[L] + q] + B->idx[k];
        const double* from = blk->d + static_cast<std::size_t>(q) * blk->m;
        for (int i = 0; i < blk->m; ++i) to[i] = from[i];
      }
    }
  }
  return map;
}

void ruk_psm_map_copy_from_psm(ruk_psm_map* map) {
  if (!RUK_CHECK(map != NULL)) return;
  const hsmx *B = map->B, *C = map->C;
  for (int L = 0; L < B->n; ++L) {
    const int width = map->coloffsets[L + 1] - map->coloffsets[L];
    for (int k = B->ptr[L]; k < B->ptr[L + 1]; ++k) {
      dns* blk = B->dd[k];
      for (int q = 0; q < width; ++q) {
        const double* from = C->d + C->ptr[map->coloffsets[L] + q] + B->idx[k];
        double* to = blk->d + static_cast<std::size_t>(q) * blk->m;
        for (int i = 0; i < blk->m; ++i) to[i] = from[i];
      }
    }
  }
}

// Returns NULL so that a caller can end with return ruk_psm_map_free(...); the trees, offsets and
// counts are released on every call, and A, B and C only when their flag asks for it.
ruk_psm_map* ruk_psm_map_free(ruk_psm_map* map, int freeA, int freeB, int freeC) {
  if (map == NULL) return NULL;
  if (freeA) ruk_hsmx_free(map->A);
  if (freeB) ruk_hsmx_free(map->B);  // shares A's blocks: frees its own arrays only
  if (freeC) ruk_hsmx_free(map->C);
  ruk_itree_free(map->rowtree);
  ruk_itree_free(map->coltree);
  std::free(map->rowoffsets);
  std::free(map->coloffsets);
  std::free(map->rowcounts);
  std::free(map);
  return NULL;
}

// Walks A's elements in column order and, on the node of each element's row and column, records
// how many rows or columns that element has. For HBLOCK elements it then recurses with those two
// nodes as roots, so the trees follow A's nesting down to the dense blocks.
ruk_psm_map* ruk_hsmx_get_dimtrees(hsmx* A, ruk_psm_map* map, inode* rownode, inode* colnode) {
  if (!RUK_CHECK(IS_ELEMENT_TYPE_HBLOCK( A->matinfo ) || IS_ELEMENT_TYPE_BLOCK( A->matinfo ))) return NULL;
  if (!give_children(rownode, A->m) || !give_children(colnode, A->n)) return NULL;
  std::vector<char> rowflag(static_cast<std::size_t>(A->m), 0);
  for (int i = 0; i < A->n; ++i) {
    inode* col = colnode->nodes[i];
    for (int k = A->ptr[i]; k < A->ptr[i + 1]; ++k) {
      const int r = A->idx[k];
      inode* row = rownode->nodes[r];
      const bool dense = IS_ELEMENT_TYPE_BLOCK(A->matinfo);
      const int m = dense ? A->dd[k]->m : A->h[k]->m;
      const int n = dense ? A->dd[k]->n : A->h[k]->n;
      // A row's size is taken from the first element met in it during this call, which rowflag
      // tracks; a node that is already sized or expanded keeps its value.
      if (!rowflag[r] && row->nodes == NULL && row->n == 0) row->n = m;
      rowflag[r] = 1;
      if (k == A->ptr[i] && col->nodes == NULL && col->n == 0) col->n = n;
      // col->c counts the elements under this column node; on a leaf it is the number of dense
      // blocks that B will hold in that column.
      col->c += 1;
      if (!dense && ruk_hsmx_get_dimtrees(A->h[k], map, row, col) == NULL) return NULL;
    }
  }
  return map;
}

// Numbers the leaves from left to right and turns their sizes into prefix offsets. Example: leaf
// columns of widths 2 and 3 holding 1 and 2 blocks give coloffsets 0, 2, 5 and B column pointers
// 0, 1, 3.
ruk_psm_map* ruk_hsmx_compute_structure_B(ruk_psm_map* map) {
  std::vector<inode*> cols, rows;
  int cdepth = -1, rdepth = -1;
  if (!RUK_CHECK(collect_leaves(map->coltree, &cols, &cdepth))) return NULL;
  if (!RUK_CHECK(collect_leaves(map->rowtree, &rows, &rdepth))) return NULL;
  const int nB = static_cast<int>(cols.size()), mB = static_cast<int>(rows.size());
  map->coloffsets = static_cast<int*>(ruk_malloc(static_cast<std::size_t>(nB + 1) * sizeof(int)));
  map->rowoffsets = static_cast<int*>(ruk_malloc(static_cast<std::size_t>(mB + 1) * sizeof(int)));
  std::vector<int> Bptr(static_cast<std::size_t>(nB + 1), 0);
  if (map->coloffsets == NULL || map->rowoffsets == NULL) {
    zev_printf("Failed to allocate memory\n");
    return NULL;
  }
  int off = 0, blocks = 0;
  for (int L = 0; L < nB; ++L) {
    cols[L]->i = L;
    map->coloffsets[L] = off;
    Bptr[L] = blocks;
    off += cols[L]->n;
    blocks += cols[L]->c;
  }
  map->coloffsets[nB] = off;
  Bptr[nB] = blocks;
  off = 0;
  for (int L = 0; L < mB; ++L) {
    rows[L]->i = L;
    // The c field of a row leaf is reused to hold its first scalar row in C, which
    // ruk_hsmx_map_to_B stores as the block's row index in B.
    rows[L]->c = off;
    map->rowoffsets[L] = off;
    off += rows[L]->n;
  }
  map->rowoffsets[mB] = off;
  map->B = ruk_hsmx_new2(mB, nB, blocks, NULL, Bptr.data(), NULL, NULL, NULL, BLOCK, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  if (map->B == NULL) return NULL;
  map->B->matinfo |= HSM_OWNERSHIP_OTHER;
  return map;
}

// Places every dense block of A, at any depth, in its leaf column of B in traversal order, with
// its first scalar row as its index, and adds its height to that column's rowcount. Returns 0, or
// -1 when a block's size disagrees with the trees.
int ruk_hsmx_map_to_B(hsmx* A, ruk_psm_map* map, int* positions, int* rowcounts, int* rowoffsets, int* coloffsets,
                      inode* rownode, inode* colnode, int depth) {
  (void)rowoffsets;
  (void)coloffsets;
  hsmx* B = map->B;
  for (int jA = 0; jA < A->n; ++jA) {
    inode* col = colnode->nodes[jA];
    for (int lindxA = A->ptr[jA]; lindxA < A->ptr[jA + 1]; ++lindxA) {
      const int iA = A->idx[lindxA];
      inode* row = rownode->nodes[iA];
      if (IS_ELEMENT_TYPE_BLOCK(A->matinfo)) {
        if (!RUK_CHECK_TEXT(A->dd[lindxA]->m == row->n, "A->dd[lindxA]->m == rowtree->nodes[iA]->n")) return -1;
        if (!RUK_CHECK_TEXT(A->dd[lindxA]->n == col->n, "A->dd[lindxA]->n == coltree->nodes[jA]->n")) return -1;
        const int L = col->i, p = positions[L]++;
        B->dd[p] = A->dd[lindxA];
        B->idx[p] = row->c;
        rowcounts[L] += A->dd[lindxA]->m;
      } else {
        hsmx* Ah = A->h[lindxA];
        if (!RUK_CHECK_TEXT(Ah->m == row->n, "Ah->m == rowtree->nodes[iA]->n")) return -1;
        if (!RUK_CHECK_TEXT(Ah->n == col->n, "Ah->n == coltree->nodes[jA]->n")) return -1;
        int r = ruk_hsmx_map_to_B(Ah, map, positions, rowcounts, rowoffsets, coloffsets, row, col, depth + 1);
        if (!RUK_CHECK(r==0)) return -1;
      }
    }
  }
  return 0;
}

// Each leaf column L becomes coloffsets[L+1] - coloffsets[L] scalar columns of C that share one
// row list. Example: a leaf of width 2 whose blocks have 2 and 3 rows starting at rows 0 and 4
// gives the rows 0, 1, 4, 5, 6 in both columns, and those blocks' B->idx become 0 and 2.
ruk_psm_map* ruk_hsmx_map_to_C(ruk_psm_map* map) {
  hsmx* B = map->B;
  const int M = map->rowoffsets[B->m], N = map->coloffsets[B->n];
  long nnz = 0;
  for (int L = 0; L < B->n; ++L)
    nnz += static_cast<long>(map->coloffsets[L + 1] - map->coloffsets[L]) * map->rowcounts[L];
  hsmx* C = ruk_hsmx_new(M, N, static_cast<int>(nnz), POINT, HSM_ELEMENT_ORDER_COLUMN_MAJOR,
                         HSM_STORAGE_TYPE_COMPRESSED);
  if (!RUK_CHECK(C)) return NULL;
  map->C = C;
  std::vector<int> temp_idx(static_cast<std::size_t>(M > 0 ? M : 1));
  C->ptr[0] = 0;
  for (int L = 0; L < B->n; ++L) {
    int len = 0;
    for (int k = B->ptr[L]; k < B->ptr[L + 1]; ++k) {
      const int first = B->idx[k];
      // From here on, B->idx holds the block's offset inside each C column of the leaf rather than
      // its first scalar row, and the copy functions depend on this.
      B->idx[k] = len;
      for (int i = 0; i < B->dd[k]->m; ++i) temp_idx[len++] = first + i;
    }
    for (int c = map->coloffsets[L]; c < map->coloffsets[L + 1]; ++c) {
      C->ptr[c + 1] = C->ptr[c] + map->rowcounts[L];
      for (int i = 0; i < len; ++i) C->idx[C->ptr[c] + i] = temp_idx[i];
    }
  }
  return map;
}
