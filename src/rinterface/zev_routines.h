// The table of registered .Call routines.
#ifndef ZEV_ROUTINES_H
#define ZEV_ROUTINES_H

#include <R_ext/Rdynload.h>

extern const R_CallMethodDef zev_call_routines[];

#endif
