// R lists made from the engine's listing records: one model matrix, and one
// matrix's estimate table. Neither is registered; the getters use them.
#ifndef ZEV_RESULTS_H
#define ZEV_RESULTS_H

#include "zev_r.h"
#include "zvPrint.h"

extern "C" {

// Prints the record, then returns a new, unprotected list of 9.
SEXP CR_mzvCopy(const mzv* record);
// A new, unprotected list of 18; the model is not read.
SEXP CR_zvxtCopy(const zv_model* model, const zvxt* table);

}  // extern "C"

#endif
