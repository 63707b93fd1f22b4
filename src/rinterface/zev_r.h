// R's interface for compiled code, without the short macro names that clash
// with C++ (length, error, ...).
#ifndef ZEV_R_H
#define ZEV_R_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R.h>
#include <Rinternals.h>

#endif
