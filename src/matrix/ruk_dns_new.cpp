// Constructors, copies and destructors of the dense double, int and string
// matrices. A constructor handed an array adopts it; on failure the array
// stays the caller's.
#include "ruk_dns.h"
#include "ruk_utils.h"

#include <sys/mman.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MALLOCLIKE_BLOCK(addr, size, rz, zeroed)
#define VALGRIND_FREELIKE_BLOCK(addr, rz)
#define VALGRIND_MAKE_MEM_NOACCESS(addr, len)
#define VALGRIND_MAKE_MEM_DEFINED(addr, len)
#define VALGRIND_MAKE_MEM_UNDEFINED(addr, len)
#endif

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Negative sizes and element counts past int range are refused, so that
// i + j*m never overflows in the kernels.
static bool ruk_dims_ok(int m, int n) {
  if (!RUK_CHECK(m >= 0 && n >= 0)) return false;
  return RUK_CHECK_TEXT((long long)m * n <= INT_MAX, "m * n <= INT_MAX");
}

static std::size_t ruk_cells(int m, int n) { return (std::size_t)m * (std::size_t)n; }

// Small records (a 1 x 1 block and its value, the 4 x 4 and 5 x 5 blocks of
// a unit's variables), most of a large model's memory, come from chunks of
// slots of 32, 64, ..., 256 bytes. One allocation each would take a call into
// the allocator, 48 bytes for a 32-byte record, and whatever place the
// process's heap has free: after a long history of small allocations a
// model's blocks would lie scattered and every pass over them would run
// several times slower. A chunk is address space whose pages are faulted in
// as its slots are handed out; once no slot is in use, the pages go back to
// the system. The sanitizer builds allocate each record alone, so that they
// watch every record's bounds.
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSlotsOn = false;
#else
constexpr bool kSlotsOn = true;
#endif
constexpr std::size_t kSlotUnit = 32;
constexpr int kClasses = 8;
constexpr std::size_t kSlotMax = kSlotUnit * kClasses;
constexpr std::size_t kChunk = std::size_t(64) << 20;
constexpr int kChunks = 256;  // past 16 GB of slots, records are allocated alone
constexpr std::size_t kKeepBelow = std::size_t(1) << 20;  // carved bytes a reset leaves mapped

struct Slots {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  char* chunk[kChunks];
  std::size_t carved[kChunks];  // bytes of chunk k handed out at least once
  int klass[kChunks];           // the class of chunk k's slots
  int nchunks;
  int cur[kClasses];  // 1 + the chunk a class is carving, 0 for none
  void* free_list[kClasses];
  long live;
  bool failed;  // the system refused a chunk: no more tries
};
Slots slots;  // zero-initialised, never destroyed

struct SlotLock {
  SlotLock() {
    while (slots.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SlotLock() { slots.busy.clear(std::memory_order_release); }
};

// A chunk of class c with room for a slot, mapped if none has: its index, or -1.
int carving_chunk(int c) {
  const std::size_t size = kSlotUnit * (c + 1);
  const int now = slots.cur[c] - 1;
  if (now >= 0 && slots.carved[now] + size <= kChunk) return now;
  for (int k = 0; k < slots.nchunks; ++k)
    if (slots.klass[k] == c && slots.carved[k] + size <= kChunk) return (slots.cur[c] = k + 1) - 1;
  if (slots.failed || slots.nchunks == kChunks) return -1;
  void* m = mmap(NULL, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) {
    slots.failed = true;
    return -1;
  }
  madvise(m, kChunk, MADV_HUGEPAGE);  // a fault then maps 2 MB of slots, not 4 KB
  VALGRIND_MAKE_MEM_NOACCESS(m, kChunk);
  const int k = slots.nchunks++;
  slots.chunk[k] = static_cast<char*>(m);
  slots.carved[k] = 0;
  slots.klass[k] = c;
  slots.cur[c] = k + 1;
  return k;
}

// A slot for a record of bytes (at most kSlotMax), or NULL. The memory
// checker is told of slots as of the allocator's blocks, so that it sees their
// leaks and stray uses as it would a record allocated alone.
void* slot_get(std::size_t bytes) {
  const int c = static_cast<int>((bytes + kSlotUnit - 1) / kSlotUnit) - 1;
  SlotLock lock;
  void* p = slots.free_list[c];
  if (p != NULL) {
    VALGRIND_MAKE_MEM_DEFINED(p, sizeof(void*));
    slots.free_list[c] = *static_cast<void**>(p);
  } else {
    const int k = carving_chunk(c);
    if (k < 0) return NULL;
    p = slots.chunk[k] + slots.carved[k];
    slots.carved[k] += kSlotUnit * (c + 1);
  }
  ++slots.live;
  VALGRIND_MALLOCLIKE_BLOCK(p, bytes, 0, 0);
  return p;
}

// false when p is not a slot.
bool slot_put(void* p) {
  if (!kSlotsOn) return false;
  SlotLock lock;
  int k = 0;
  while (k < slots.nchunks && !(p >= slots.chunk[k] && p < slots.chunk[k] + kChunk)) ++k;
  if (k == slots.nchunks) return false;
  const int c = slots.klass[k];
  VALGRIND_FREELIKE_BLOCK(p, 0);
  VALGRIND_MAKE_MEM_UNDEFINED(p, sizeof(void*));
  *static_cast<void**>(p) = slots.free_list[c];
  VALGRIND_MAKE_MEM_NOACCESS(p, sizeof(void*));
  slots.free_list[c] = p;
  if (--slots.live > 0) return true;
  std::size_t total = 0;
  for (int j = 0; j < slots.nchunks; ++j) total += slots.carved[j];
  if (total < kKeepBelow) return true;
  for (int j = 0; j < slots.nchunks; ++j) {
    if (slots.carved[j] > 0) madvise(slots.chunk[j], slots.carved[j], MADV_DONTNEED);
    VALGRIND_MAKE_MEM_NOACCESS(slots.chunk[j], slots.carved[j]);
    slots.carved[j] = 0;
  }
  for (int j = 0; j < kClasses; ++j) {
    slots.cur[j] = 0;
    slots.free_list[j] = NULL;
  }
  return true;
}

}  // namespace

// A block and its values in one allocation: the kernels walk millions of
// small blocks, and one allocation a block halves what they touch.
static dns* ruk_dns_alloc(int m, int n, bool zero) {
  const std::size_t bytes = sizeof(dns) + ruk_cells(m, n) * sizeof(double);
  dns* B;
  if (kSlotsOn && bytes <= kSlotMax) {
    if (ruk_alloc_should_fail()) return NULL;
    B = static_cast<dns*>(slot_get(bytes));
    if (B == NULL) {
      B = static_cast<dns*>(std::malloc(bytes));
      if (B == NULL) return NULL;
    }
    if (zero) std::memset(static_cast<void*>(B), 0, bytes);
  } else {
    B = (dns*)(zero ? ruk_calloc(1, bytes) : ruk_malloc(bytes));
    if (B == NULL) return NULL;
  }
  B->m = m;
  B->n = n;
  B->d = (double*)(B + 1);
  return B;
}

bool ruk_dns_values_inline(const dns* A) { return A->d == (const double*)(A + 1); }

// One shape for the three constructors: the record adopts the array it is
// handed, or gets a zeroed one; the messages name the constructor and field.
template <class Rec, class Elem>
static Rec* ruk_mat_new(int m, int n, Elem* data, Elem* Rec::*field, int matinfo, const char* fn,
                        const char* fname) {
  if (!ruk_dims_ok(m, n)) return NULL;
  if constexpr (std::is_same<Rec, dns>::value) {
    if (data == NULL) {
      dns* B = ruk_dns_alloc(m, n, true);
      if (B == NULL) {
        zev_printf("Failed to allocate memory to dense matrix\n");
        return NULL;
      }
      B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
      return B;
    }
  }
  Rec* B = (Rec*)ruk_malloc(sizeof(Rec));
  if (B == NULL) {
    zev_printf("Failed to allocate memory to dense matrix\n");
    return NULL;
  }
  B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  B->m = m;
  B->n = n;
  B->*field = data;
  if (data == NULL) {
    B->*field = (Elem*)ruk_calloc(ruk_cells(m, n), sizeof(Elem));
    if (B->*field == NULL) {
      zev_printf("IN: %s\n", fn);
      zev_printf("B->%s, not allocated\n", fname);
      free(B);
      return NULL;
    }
  }
  return B;
}

dns* ruk_dns_new(int m, int n, double* d, int matinfo) {
  return ruk_mat_new(m, n, d, &dns::d, matinfo, "ruk_dns_new", "d");
}

dns* ruk_dns_new_copy(int m, int n, const double* d, int matinfo) {
  if (!RUK_CHECK(d)) return NULL;
  if (!ruk_dims_ok(m, n)) return NULL;
  dns* B = ruk_dns_alloc(m, n, false);
  if (B == NULL) {
    zev_printf("Failed to allocate memory to dense matrix\n");
    return NULL;
  }
  B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  if (ruk_cells(m, n) > 0) std::memcpy(B->d, d, ruk_cells(m, n) * sizeof(double));
  return B;
}

dns* ruk_dns_copy(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  dns* B = ruk_dns_alloc(A->m, A->n, false);
  if (!RUK_CHECK(B)) {
    zev_printf("Failed to allocate dense matrix\n");
    return NULL;
  }
  B->matinfo = A->matinfo | HSM_WRITTEN;
  if (ruk_cells(A->m, A->n) > 0) std::memcpy(B->d, A->d, ruk_cells(A->m, A->n) * sizeof(double));
  return B;
}

dns* ruk_dns_copy_structure(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  dns* B = ruk_dns_alloc(A->m, A->n, true);
  if (!RUK_CHECK(B)) {
    zev_printf("IN: ruk_dns_copy_structure\n");
    zev_printf("Failed to allocate dense matrix\n");
    return NULL;
  }
  B->matinfo = A->matinfo & ~HSM_WRITTEN;
  return B;
}

dns* ruk_dns_transpose(const dns* A) {
  if (!RUK_CHECK(A)) return NULL;
  const int m = A->m, n = A->n;
  dns* B = ruk_dns_alloc(n, m, false);
  if (B == NULL) {
    zev_printf("Failed to allocate memory for B of type dns\n");
    return NULL;
  }
  for (int j = 0; j < n; j++)
    for (int i = 0; i < m; i++) B->d[j + i * n] = A->d[i + j * m];
  B->matinfo = A->matinfo;
  return B;
}

dns* ruk_dns_free(dns* A) {
  if (A == NULL) return NULL;
  if (!ruk_dns_values_inline(A)) free(A->d);
  if (!slot_put(A)) free(A);
  return NULL;
}

imat* ruk_imat_new(int m, int n, int* vals, int matinfo) {
  return ruk_mat_new(m, n, vals, &imat::vals, matinfo, "ruk_imat_new", "vals");
}

imat* ruk_imat_free(imat* A) {
  if (A == NULL) return NULL;
  free(A->vals);
  free(A);
  return NULL;
}

cmat* ruk_cmat_new(int m, int n, char** strings, int matinfo) {
  return ruk_mat_new(m, n, strings, &cmat::strings, matinfo, "ruk_cmat_new", "strings");
}

cmat* ruk_cmat_new_copy(int m, int n, char** strings, int matinfo) {
  if (!ruk_dims_ok(m, n)) return NULL;
  cmat* B = (cmat*)ruk_malloc(sizeof(cmat));
  if (B == NULL) {
    zev_printf("Failed to allocate memory to dense matrix\n");
    return NULL;
  }
  B->matinfo = (matinfo_t)matinfo & HSM_ELEMENT_ORDER_ROW_MAJOR;
  B->m = m;
  B->n = n;
  B->strings = str_arr_copy(strings, m * n);
  if (B->strings == NULL) {
    free(B);
    return NULL;
  }
  return B;
}

cmat* ruk_cmat_free(cmat* A) {
  if (A == NULL) return NULL;
  ruk_str_arr_free(A->strings, A->m * A->n);
  free(A);
  return NULL;
}

void ruk_dns_free_ptr(dns** A) {
  if (A == NULL || *A == NULL) return;
  *A = ruk_dns_free(*A);
}

void ruk_imat_free_ptr(imat** A) {
  if (A == NULL || *A == NULL) return;
  *A = ruk_imat_free(*A);
}
