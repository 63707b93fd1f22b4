// Registered .Call routines, with their argument counts.
#include <Rinternals.h>

#include "zev_routines.h"

const R_CallMethodDef zev_call_routines[] = {
    {nullptr, nullptr, 0}};
