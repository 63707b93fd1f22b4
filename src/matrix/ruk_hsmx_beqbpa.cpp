// In-place sums B = B + A or B - A of hierarchical matrices: over A's whole
// pattern, which must lie inside B's, or masked by B's pattern. A clean
// target counts as zero and is overwritten rather than added to.
#include <cstdio>

#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_hsmx_sum.h"
#include "ruk_hsmx_sum_internal.h"

namespace {

// Messages and failure code of one level; NULL prints nothing.
struct Level {
  const char* type;
  const char* order;
  const char* dims;
  const char* missing;
  int code;
};

const Level kHblock = {"Element-Type of A & B must be the same\n", "Element-order must be Column Major\n",
                       "Dimensions of matrices do not match\n", "A non-zero row is present in A but not in B\n", -1};
const Level kBlock = {"Symbolic Addition: : Element-Type of A & B must be the same\n",
                      "Symbolic Addition: Element-order must be Column Major\n",
                      "Dimensions of matrices do not match\n", "ERROR: A non-zero row is present in A but not in B\n",
                      RUK_ERROR};
const Level kPoint = {NULL, NULL, NULL, NULL, RUK_ERROR};

// 0 when A and B can be summed at a level whose elements are `kernel`
// (HBLOCK: the driver, which only asks for equal types); else the level's code.
int check(const hsmx* A, const hsmx* B, const Level& L, matinfo_t kernel) {
  if (!RUK_CHECK(A != NULL)) return L.code;
  if (!RUK_CHECK(B != NULL)) return L.code;
  if (!RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( A->matinfo )) ||
      !RUK_CHECK(IS_ELEMENT_ORDER_COLUMN_MAJOR( B->matinfo ))) {
    ruk_sum_say(L.order);
    return L.code;
  }
  if (!RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( A->matinfo )) || !RUK_CHECK(IS_STORAGE_TYPE_COMPRESSED( B->matinfo )))
    return L.code;
  bool types;
  if (kernel == BLOCK)
    types = RUK_CHECK_TEXT(ruk_sum_holds(A, BLOCK), "IS_ELEMENT_TYPE_BLOCK( A->matinfo )") &&
            RUK_CHECK_TEXT(ruk_sum_holds(B, BLOCK), "IS_ELEMENT_TYPE_BLOCK( B->matinfo )");
  else if (kernel == POINT)
    types = RUK_CHECK_TEXT(ruk_sum_holds(A, POINT), "IS_ELEMENT_TYPE_POINT( A->matinfo )") &&
            RUK_CHECK_TEXT(ruk_sum_holds(B, POINT), "IS_ELEMENT_TYPE_POINT( B->matinfo )");
  else
    types = RUK_CHECK_TEXT(ruk_sum_same_type(A, B), "GET_ELEMENT_TYPE( A->matinfo ) == GET_ELEMENT_TYPE( B->matinfo )");
  if (!types) {
    ruk_sum_say(L.type);
    return L.code;
  }
  if (!RUK_CHECK(A->m == B->m) || !RUK_CHECK(A->n == B->n)) {
    ruk_sum_say(L.dims);
    return L.code;
  }
  return 0;
}

// Merges each column of A into B's: pair(p, k) combines A's entry p with B's
// entry k of the same row. A row of A that B lacks is skipped when masked
// and stops the walk with 101 otherwise, earlier columns already changed.
template <class Pair>
int walk(const hsmx* A, const hsmx* B, bool masked, const char* missing, Pair pair) {
  // the pattern is read before the pair writes values, which could alias it
  const int *const Ap = A->ptr, *const Ai = A->idx, *const Bp = B->ptr, *const Bi = B->idx;
  for (int j = 0; j < A->n; ++j) {
    int k = Bp[j];
    const int kend = Bp[j + 1], pend = Ap[j + 1];
    for (int p = Ap[j]; p < pend; ++p) {
      const int iA = Ai[p];
      while (k < kend && Bi[k] < iA) ++k;
      const int iB = k < kend ? Bi[k] : B->m + 1;
      if (masked && iA < iB) continue;
      if (!RUK_CHECK(!( iA < iB ))) {
        ruk_sum_say(missing);
        return RUK_ERROR;
      }
      const int r = pair(p, k);
      if (!RUK_CHECK(r == 0)) return r;
      ++k;
    }
  }
  return 0;
}

int block_sum(const hsmx* A, hsmx* B, int mode, bool masked) {
  const int c = check(A, B, kBlock, BLOCK);
  if (c != 0) return c;
  const int r = walk(A, B, masked, kBlock.missing,
                     [&](int p, int k) {
                       const dns* a = A->dd[p];
                       dns* b = B->dd[k];
                       if (a != NULL && b != NULL && ruk_dns_is_scalar(a) && ruk_dns_is_scalar(b) &&
                           (mode == 0 || mode == 1)) {  // the dense sum's scalar step, without its call
                         const bool clean = IS_ELEMENT_CLEAN(b->matinfo);
                         if (mode == 0)
                           b->d[0] = clean ? a->d[0] : b->d[0] + a->d[0];
                         else
                           b->d[0] = clean ? -a->d[0] : b->d[0] - a->d[0];
                         b->matinfo |= HSM_WRITTEN;
                         return 0;
                       }
                       return ruk_dns_beqbpa_numeric(a, b, mode);
                     });
  if (r != 0) return r;
  B->matinfo |= HSM_WRITTEN;
  return 0;
}

int point_sum(const hsmx* A, hsmx* B, int mode, bool masked) {
  const int c = check(A, B, kPoint, POINT);
  if (c != 0) return c;
  const bool clean = IS_ELEMENT_CLEAN(B->matinfo);  // decided once for all entries
  const int r = walk(A, B, masked, kPoint.missing, [&](int p, int k) {
    const double a = A->d[p];
    if (mode == 0)
      B->d[k] = clean ? a : B->d[k] + a;
    else if (mode == 1)
      B->d[k] = clean ? -a : B->d[k] - a;
    return 0;
  });
  if (r != 0) return r;
  B->matinfo |= HSM_WRITTEN;
  return 0;
}

int sum(const hsmx* A, hsmx* B, int mode, bool masked) {
  const int c = check(A, B, kHblock, HBLOCK);
  if (c != 0) return c;
  int r;
  switch (ruk_sum_type(A, B)) {
    case BLOCK:
      r = masked ? ruk_bsmx_beqbpa_numeric_masked(A, B, mode) : ruk_bsmx_beqbpa_numeric(A, B, mode);
      if (!RUK_CHECK(r==0)) return r;
      return 0;
    case POINT:
      r = masked ? ruk_psm_beqbpa_numeric_masked(A, B, mode) : ruk_psm_beqbpa_numeric(A, B, mode);
      if (!RUK_CHECK(r == 0)) return r;
      return 0;
    case HBLOCK:
      break;
    default:
      ruk_sum_say(kHblock.type);
      return kHblock.code;
  }
  r = walk(A, B, masked, kHblock.missing, [&](int p, int k) { return sum(A->h[p], B->h[k], mode, masked); });
  if (r != 0) return r;
  B->matinfo |= HSM_WRITTEN;
  return 0;
}

// B := A on B's pattern in one walk, as cleaning B and adding A would leave
// it; false, B part written, wherever that two-step form would report
// something (the caller then runs it).
bool assign(const hsmx* A, hsmx* B) {
  if (A == NULL || B == NULL) return false;
  if (!IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo) || !IS_ELEMENT_ORDER_COLUMN_MAJOR(B->matinfo)) return false;
  if (!IS_STORAGE_TYPE_COMPRESSED(A->matinfo) || !IS_STORAGE_TYPE_COMPRESSED(B->matinfo)) return false;
  if (A->m != B->m || A->n != B->n) return false;
  B->matinfo &= ~HSM_WRITTEN;
  if (B->nnz == 0) {
    if (A->nnz != 0) return false;
    B->matinfo |= HSM_WRITTEN;
    return true;
  }
  const matinfo_t type = GET_ELEMENT_TYPE(B->matinfo);
  if (A->nnz != 0 && GET_ELEMENT_TYPE(A->matinfo) != type) return false;
  if (type != HBLOCK && type != BLOCK && type != POINT) return false;
  // the pattern is read before values are written, which could alias it
  const int *const Ap = A->ptr, *const Ai = A->idx, *const Bp = B->ptr, *const Bi = B->idx;
  for (int j = 0; j < B->n; ++j) {
    int p = Ap[j];
    const int pend = Ap[j + 1], kend = Bp[j + 1];
    for (int k = Bp[j]; k < kend; ++k) {
      const int iB = Bi[k];
      if (p < pend && Ai[p] < iB) return false;  // a row of A that B lacks
      const bool match = p < pend && Ai[p] == iB;
      if (type == HBLOCK) {
        if (!match) {
          ruk_hsmx_clean(B->h[k], 1);
        } else if (!assign(A->h[p], B->h[k])) {
          return false;
        }
      } else if (type == POINT) {
        B->d[k] = match ? A->d[p] : 0.0;
      } else {
        dns* b = B->dd[k];
        if (!match) {
          if (b != NULL) ruk_dns_clean(b, 1);
        } else {
          const dns* a = A->dd[p];
          if (a == NULL || b == NULL || a->m != b->m || a->n != b->n) return false;
          if (ruk_dns_is_scalar(b)) {  // most blocks of a large model
            b->d[0] = a->d[0];
          } else {
            const long len = static_cast<long>(b->m) * b->n;
            for (long t = 0; t < len; ++t) b->d[t] = a->d[t];
          }
          b->matinfo |= HSM_WRITTEN;
        }
      }
      if (match) ++p;
    }
    if (p < pend) return false;
  }
  B->matinfo |= HSM_WRITTEN;
  return true;
}

// Every level square and holding exactly its diagonal, present, down to
// 1 x 1 blocks.
bool own_transpose(const hsmx* A) {
  if (A == NULL || A->m != A->n || A->n < 1 || A->ptr == NULL || A->nnz != A->n) return false;
  if (!IS_ELEMENT_ORDER_COLUMN_MAJOR(A->matinfo) || !IS_STORAGE_TYPE_COMPRESSED(A->matinfo)) return false;
  const matinfo_t type = GET_ELEMENT_TYPE(A->matinfo);
  if (type != HBLOCK && type != BLOCK) return false;
  for (int j = 0; j < A->n; ++j) {
    const int p = A->ptr[j];
    if (A->ptr[j + 1] != p + 1 || A->idx[p] != j) return false;
    if (type == HBLOCK ? !own_transpose(A->h[p])
                       : (A->dd[p] == NULL || !ruk_dns_is_scalar(A->dd[p])))
      return false;
  }
  return true;
}

// What the sum with the transpose and the halving leave: each block
// (v + v) / 2, or v / 2 where it was clean (a clean target takes the addend),
// and every block and level written.
void halve_doubled(hsmx* A) {
  for (int p = 0; p < A->nnz; ++p) {
    if (GET_ELEMENT_TYPE(A->matinfo) == HBLOCK) {
      halve_doubled(A->h[p]);
      continue;
    }
    dns* b = A->dd[p];
    const double v = b->d[0];
    b->d[0] = (IS_ELEMENT_CLEAN(b->matinfo) ? v : v + v) * 0.5;
    b->matinfo |= HSM_WRITTEN;
  }
  A->matinfo |= HSM_WRITTEN;
}

}  // namespace

int ruk_hsmx_symmetric_part_kept(hsmx* A, hsmx** At) {
  if (!RUK_CHECK(A != NULL && At != NULL)) return 1;
  if (own_transpose(A)) {
    halve_doubled(A);
    return 0;
  }
  if (ruk_hsmx_transpose_kept(A, At) == NULL) return 1;
  const int r = ruk_hsmx_beqbpa_numeric(*At, A, 0);
  if (r != 0) return r;
  return ruk_hsmx_scale(A, 0.5);
}

int ruk_hsmx_assign_numeric(const hsmx* A, hsmx* B) {
  if (assign(A, B)) return 0;
  ruk_hsmx_clean(B, 1);
  return ruk_hsmx_beqbpa_numeric(A, B, 0);
}

int ruk_hsmx_beqbpa_numeric(const hsmx* A, hsmx* B, int mode) { return sum(A, B, mode, false); }

int ruk_bsmx_beqbpa_numeric(const hsmx* A, hsmx* B, int mode) { return block_sum(A, B, mode, false); }

int ruk_psm_beqbpa_numeric(const hsmx* A, hsmx* B, int mode) { return point_sum(A, B, mode, false); }

int ruk_hsmx_beqbpa_numeric_masked(const hsmx* A, hsmx* B, int mode) { return sum(A, B, mode, true); }

int ruk_bsmx_beqbpa_numeric_masked(const hsmx* A, hsmx* B, int mode) { return block_sum(A, B, mode, true); }

int ruk_psm_beqbpa_numeric_masked(const hsmx* A, hsmx* B, int mode) { return point_sum(A, B, mode, true); }
