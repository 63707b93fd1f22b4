// Package initialisation: registers the .Call routines and nothing else.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "rinterface/zev_routines.h"

extern "C" void R_init_zev(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, zev_call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
