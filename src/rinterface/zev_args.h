// What every entry point shares: the model handle and the argument checks.
// The checks print why they refuse on R's console and return false, so that
// the entry can release what it made before it raises its own R error.
#ifndef ZEV_ARGS_H
#define ZEV_ARGS_H

#include "zev_r.h"
#include "zv.h"

// The model behind a handle (NULL once freed). Anything but a handle raises
// "Argument is not an external pointer": call it before anything is made.
zv_model* zev_handle_model(SEXP handle);

// A count: one whole number, not NA; a size must also not be negative.
bool zev_check_count(SEXP x, const char* what, int* value);
bool zev_check_size(SEXP x, const char* what, int* value);
// At least need values of the type; NULL passes for need 0.
bool zev_check_ints(SEXP x, const char* what, long long need);
bool zev_check_reals(SEXP x, const char* what, long long need);
// x as made by zev_as_character: R_NilValue for an unusable type.
bool zev_check_strings(SEXP x, const char* what, long long need);

// A freed model prints "Model does not exist" and gives false.
bool zev_model_exists(const zv_model* model);
// The first text of a checked character vector, or "" when it has none.
const char* zev_first_text(SEXP s);

// Runs an engine step; a C++ exception is a failed step (result {}).
template <class F>
auto zev_guard(F step) noexcept -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    return {};
  }
}

#endif
