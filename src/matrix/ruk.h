// The matrix library's records, its matinfo flag word and the checks every
// operation shares. Function prototypes live in one header per family
// (ruk_utils.h, ruk_dns.h, ruk_hsmx.h, ...), all pulled in by ruk_all.h.
#ifndef RUK_H
#define RUK_H

#include <cstddef>
#include <cstdint>

#include "zev_console.h"

// ---------------------------------------------------------------------------
// Status codes
constexpr int RUK_SUCCESS = 0;
constexpr int RUK_ERROR = 101;
constexpr int RUK_QUE_FULL = 102;
constexpr int RUK_DIM_MISMATCH = 107;
constexpr int RUK_NULL_INPUT = 113;
constexpr int RUK_NOT_SQUARE = 191;

// ---------------------------------------------------------------------------
// matinfo: the flag word that opens every matrix record
typedef std::uint32_t matinfo_t;

constexpr matinfo_t HSM_STORAGE_MASK = 0x6;
constexpr matinfo_t HSM_STORAGE_TYPE_COMPRESSED = 0x0;
constexpr matinfo_t HSM_STORAGE_TYPE_TRIPLET = 0x2;
constexpr matinfo_t HSM_ELEMENT_ORDER_COLUMN_MAJOR = 0x0;
constexpr matinfo_t HSM_ELEMENT_ORDER_ROW_MAJOR = 0x8;
constexpr matinfo_t HSM_ELEMENT_TYPE = 0x30;
constexpr matinfo_t BLOCK = 0x00;
constexpr matinfo_t HBLOCK = 0x10;
constexpr matinfo_t POINT = 0x20;
constexpr matinfo_t HSM_OWNERSHIP_OTHER = 0x80;
constexpr matinfo_t HSM_TRIANGULAR = 0x100;
constexpr matinfo_t HSM_DIAGONAL = 0x200;
constexpr matinfo_t HSM_BANDED = 0x400;
constexpr matinfo_t HSM_UNIT_DIAGONAL = 0x1000;
constexpr matinfo_t HSM_SYMMETRIC = 0x2000;
constexpr matinfo_t HSM_PACKED = 0x4000;
constexpr matinfo_t UPPER = 0x8000;
constexpr matinfo_t LOWER = 0x0;
constexpr matinfo_t HSM_ZERO_ONE_MASK = 0x3c0000;
constexpr matinfo_t HSM_ZERO_MATRIX = 0x80000;
constexpr matinfo_t HSM_IDENTITY = 0x200000;
constexpr matinfo_t HSM_WRITTEN = 0x400000;
constexpr matinfo_t HSM_ZERO_DIAGONAL = 0x1000000;

// identity: clear zero/one field, unit and zero diagonal; set identity + unit diagonal
constexpr matinfo_t HSM_IDENTITY_CLEAR = 0xfec3efff;
constexpr matinfo_t HSM_IDENTITY_SET = 0x201000;
// zero: clear the zero/one field only
constexpr matinfo_t HSM_ZERO_CLEAR = 0xffc3ffff;

#define IS_STORAGE_TYPE_COMPRESSED(mi) ((((mi) & HSM_STORAGE_MASK) == HSM_STORAGE_TYPE_COMPRESSED))
#define IS_ELEMENT_ORDER_COLUMN_MAJOR(mi) ((((mi) & HSM_ELEMENT_ORDER_ROW_MAJOR) == 0))
#define GET_ELEMENT_TYPE(mi) ((mi) & HSM_ELEMENT_TYPE)
#define IS_ELEMENT_TYPE_BLOCK(mi) ((GET_ELEMENT_TYPE(mi) == BLOCK))
#define IS_ELEMENT_TYPE_HBLOCK(mi) ((GET_ELEMENT_TYPE(mi) == HBLOCK))
#define IS_ELEMENT_TYPE_POINT(mi) ((GET_ELEMENT_TYPE(mi) == POINT))
#define IS_STRUCTURE_TRIANGULAR(mi) ((((mi) & HSM_TRIANGULAR) != 0))
#define IS_HSM_SYMMETRIC(mi) ((((mi) & HSM_SYMMETRIC) != 0))
#define IS_ZERO_ONE_MATRIX_TYPE_EYE(mi) ((((mi) & HSM_IDENTITY) != 0))
#define IS_ELEMENT_CLEAN(mi) ((((mi) & HSM_WRITTEN) == 0))

// Setting a zero/one type clears the four-bit field first.
inline matinfo_t ruk_matinfo_set_identity(matinfo_t mi) { return (mi & HSM_IDENTITY_CLEAR) | HSM_IDENTITY_SET; }
inline matinfo_t ruk_matinfo_set_zero(matinfo_t mi) { return (mi & HSM_ZERO_CLEAR) | HSM_ZERO_MATRIX; }

// ---------------------------------------------------------------------------
// Preconditions. R builds with -DNDEBUG, so this is not assert: it reports
// "Precondition failed: EXPR, file FILE, line N" and yields false, and the
// caller takes its own failure path:  if (!RUK_CHECK(a != NULL)) return NULL;
void ruk_precondition_failed(const char* expr, const char* file, int line);
#define RUK_CHECK(expr) ((expr) ? true : (ruk_precondition_failed(#expr, __FILE__, __LINE__), false))
// For a report whose text must differ from the code's spelling.
#define RUK_CHECK_TEXT(expr, text) ((expr) ? true : (ruk_precondition_failed((text), __FILE__, __LINE__), false))

// ---------------------------------------------------------------------------
// Allocation. Every allocation of the system goes through these so that tests
// can make the k-th one fail. Sizes of 0 are never passed to realloc.
void* ruk_malloc(std::size_t size);
void* ruk_calloc(std::size_t count, std::size_t size);
void* ruk_realloc(void* p, std::size_t size);
// Test hook: when > 0, the allocation that brings it to 0 fails. <= 0: never.
extern long ruk_alloc_fail_countdown;
// The hook's count for an allocation made by other means: true when it fails.
bool ruk_alloc_should_fail();

// ---------------------------------------------------------------------------
// Vectors and bare arrays
typedef int* ivec;
typedef double* dvec;
typedef char** str_arr;

struct real_vec { int len; double* d; };
struct int_vec { int len; int* v; };
struct str_vec { int len; char** s; };

// ---------------------------------------------------------------------------
// Hash maps: open addressing, value = insertion index
struct ruk_strmap {
  std::uint32_t n_buckets;
  std::uint32_t size;
  std::uint32_t n_occupied;
  std::uint32_t upper_bound;
  std::uint32_t* flags;
  char** keys;
  int* vals;
};

struct ruk_intmap {
  std::uint32_t n_buckets;
  std::uint32_t size;
  std::uint32_t n_occupied;
  std::uint32_t upper_bound;
  std::uint32_t* flags;
  std::uint32_t* keys;
  int* vals;
};

struct ruk_pattern_map { ruk_strmap* map; int n; };

// Bit-index set
struct bi {
  int n;
  char* bits;
  int missing;
  int nv;
  int* v;
  int* idx;
};

// ---------------------------------------------------------------------------
// Dense, integer and string matrices (column-major)
struct dns { matinfo_t matinfo; int m; int n; double* d; };
struct imat { matinfo_t matinfo; int m; int n; int* vals; };
struct cmat { matinfo_t matinfo; int m; int n; char** strings; };

// ---------------------------------------------------------------------------
// Hierarchical sparse matrix (compressed column-major)
struct hsmx {
  matinfo_t matinfo;
  int nnz;
  int m;
  int n;
  int* ptr;
  int* idx;
  union {
    double* d;        // POINT
    dns** dd;         // BLOCK
    struct hsmx** h;  // HBLOCK
  };
};

// ---------------------------------------------------------------------------
// Dimension trees and the builder
struct inode {
  int n;
  int i;
  int level;
  int c;
  inode** nodes;
};
typedef inode* itree;

// ---------------------------------------------------------------------------
// Queues, stacks, arrays of stacks: one layout per element kind
template <class T> struct ruk_que_t { T* elem; int head; int tail; int max; };
template <class T> struct ruk_stack_t { T* elem; int max; int size; };
template <class T> struct ruk_stacks_t { int nstacks; T** elem; int* max; int* size; };

struct hsmxt;

typedef ruk_que_t<int> ruk_que;
typedef ruk_stack_t<int> ruk_stack;
typedef ruk_stacks_t<int> ruk_stacks;
typedef ruk_que_t<dns*> ruk_dns_que;
typedef ruk_stack_t<dns*> ruk_dns_stack;
typedef ruk_stacks_t<dns*> ruk_dns_stacks;
typedef ruk_que_t<inode*> ruk_inode_que;
typedef ruk_stack_t<inode*> ruk_inode_stack;
typedef ruk_que_t<hsmxt*> ruk_hsmxt_que;
typedef ruk_stack_t<hsmxt*> ruk_hsmxt_stack;
typedef ruk_stacks_t<hsmxt*> ruk_hsmxt_stacks;

// Growable pointer array; does not own its elements.
struct ruk_array { void** elem; int max; int size; };

// Builder of one hsmx in list form
struct hsmxt {
  matinfo_t matinfo;
  int nnz;
  int dim;
  inode* rowtree;
  inode* coltree;
  int* cnt;
  ruk_stacks* lists;
  ruk_hsmxt_stacks* children;
  int* marker;
  char* bitmap;
};

// ---------------------------------------------------------------------------
// Flattening map: a BLOCK or HBLOCK matrix A, its leaves as one BLOCK level B
// (pointing at A's blocks) and the flat POINT matrix C with one scalar per
// scalar of every block.
struct ruk_psm_map {
  hsmx* A;
  hsmx* B;
  hsmx* C;
  itree rowtree;
  itree coltree;
  int* rowoffsets;
  int* coloffsets;
  int* rowcounts;
};

// ---------------------------------------------------------------------------
// Row-access map of a compressed-column pattern (the compressed-column form of
// its transpose, pointing back into the matrix); used by the numeric products.
struct ruk_a_to_at_map {
  hsmx* mat;                    // borrowed
  int* col;                     // nnz: column of each element, row by row
  int* rowptr;                  // m + 1: row i's run in col and pos
  int* pos;                     // nnz: position in mat's idx and data arrays
  struct ruk_a_to_at_map** sub; // nnz or null: maps of HBLOCK elements, by mat's element order
};

#endif
