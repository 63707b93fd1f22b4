// Supernodal sparse Cholesky factorisation A = L L' of a symmetric positive
// definite POINT matrix and the selected inverse of A on the factor's
// pattern: the entries of A^-1 that a gradient reads, at a small multiple of
// the factorisation's cost. The symbolic phase (_new) does every piece of
// structural work and allocates everything; _factor and _inverse only compute.
#ifndef RUK_SPCHOL_H
#define RUK_SPCHOL_H

#include <cstddef>

#include "ruk.h"

// Returned by ruk_spchol_factor for a matrix that is not positive definite
// (a pivot that is not positive and finite, which a NaN value also gives).
constexpr int RUK_SPCHOL_NOT_POSITIVE = -1001;

// The factor is stored by supernodes: supernode s holds the pivot positions
// super[s] .. super[s+1]-1 (in elimination order) and the rows
// rows[rowptr[s] .. rowptr[s+1]-1], its own columns first, then the rows below
// in ascending order; its values are a dense column-major block of
// (rowptr[s+1]-rowptr[s]) x (super[s+1]-super[s]) at valptr[s] in Lx, and the
// selected inverse on the same places in Zx.
struct ruk_spchol {
  int n;               // order of A
  int nnz;             // stored entries of the pattern given to _new
  int nsuper;          // number of supernodes
  int* perm;           // n: perm[k] = the variable eliminated k-th
  int* fptr;           // n + 1: copy of the pattern's column pointers
  int* fidx;           // nnz: copy of the pattern's row indices
  std::size_t* fpos;   // nnz: place of the entry (i, j) and of (j, i) in Lx and Zx
  int* super;          // nsuper + 1: first pivot position of each supernode
  int* rowptr;         // nsuper + 1: each supernode's run in rows
  int* rows;           // row structures, in elimination positions
  std::size_t* valptr; // nsuper + 1: each supernode's block in Lx and Zx
  // The rows below supernode s fall into runs that belong to one later
  // supernode each: run k (segptr[s] <= k < segptr[s+1]) covers below rows
  // seg_begin[k] .. seg_end[k]-1 (counted from the first below row), owned
  // by seg_owner[k]; rel[relptr[k] + q - seg_begin[k]] is the local row of
  // below row q (q >= seg_begin[k]) in the owner's block.
  int* segptr;
  int* seg_owner;
  int* seg_begin;
  int* seg_end;
  std::size_t* relptr;
  int* rel;
  double* Lx;          // the factor
  double* Zx;          // the selected inverse
  double* work;        // update and gather workspace
  double* ybuf;        // L_RJ L_JJ^-1 of one supernode
  std::size_t lsize;   // values in Lx (and in Zx)
  int factored;        // 1 after a successful _factor
  double log_det;      // ln|A| of the last successful factorisation
};

// Symbolic phase. F: POINT, n x n, compressed columns; its pattern is
// symmetric (both triangles stored), but only entries with row <= column are
// read as values by _factor. order[k] = the variable eliminated k-th (a
// permutation of 0..n-1), or NULL for the natural order. NULL on failure.
ruk_spchol* ruk_spchol_new(const hsmx* F, const int* order);

// Numeric factorisation from F's current values (F with the pattern given to
// _new). 0, RUK_SPCHOL_NOT_POSITIVE, or a status for bad arguments.
int ruk_spchol_factor(ruk_spchol* S, const hsmx* F);

// ln|A| of the last successful factorisation; NaN before the first.
double ruk_spchol_log_det(const ruk_spchol* S);

// Writes (A^-1)(i, j) into H->d for every stored entry (i, j) of H, a POINT
// n x n matrix whose pattern is contained in the pattern given to _new.
// 0, or nonzero (no successful factorisation, or an entry of H outside the
// pattern: H is then partly written).
int ruk_spchol_inverse(ruk_spchol* S, hsmx* H);

ruk_spchol* ruk_spchol_free(ruk_spchol* S);

// Multiply-adds of one factorisation, roughly (each supernode's columns times
// its rows squared): what two orders of one matrix are compared by.
double ruk_spchol_work(const ruk_spchol* S);

// order[pos1[i] - 1] = i for pos1 the 1-based elimination position of each
// variable (as the sparse direct solver's symmetric permutation gives it).
// 0, or RUK_ERROR when pos1 is not a permutation of 1..n.
int ruk_spchol_order_from_positions(const int* pos1, int n, int* order);

#endif
