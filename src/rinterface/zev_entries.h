// The .Call entry points: each takes the model handle first (RC_zevModel
// excepted), checks its arguments, runs one engine step and reports failure
// as an R error raised after everything the call made is released.
#ifndef ZEV_ENTRIES_H
#define ZEV_ENTRIES_H

#include "zev_r.h"

extern "C" {

SEXP RC_zevModel(SEXP levels);
SEXP RC_zevFree(SEXP handle);
SEXP RC_zevSubmodel(SEXP handle, SEXP level, SEXP nobs, SEXP ids, SEXP nparents, SEXP pnames, SEXP pids, SEXP nsibs,
                    SEXP snames, SEXP ny, SEXP ynames, SEXP y, SEXP nx, SEXP xnames, SEXP x, SEXP neta,
                    SEXP etanames);
SEXP RC_zevEdge(SEXP handle);
SEXP RC_zevVirtuals(SEXP handle, SEXP virtuals);
SEXP RC_zevVirtualids(SEXP handle, SEXP name, SEXP n, SEXP ids);
SEXP RC_zevWithinMatrix(SEXP handle, SEXP level, SEXP type, SEXP pattern, SEXP values, SEXP labels, SEXP name);
SEXP RC_zevBetweenMatrix(SEXP handle, SEXP parent, SEXP child, SEXP type, SEXP pattern, SEXP values, SEXP labels,
                         SEXP name);
SEXP RC_zevParm(SEXP handle);
SEXP RC_zevHsmx(SEXP handle);
SEXP RC_zevGetParms(SEXP handle);
SEXP RC_zvedPrint(SEXP handle, SEXP parent, SEXP child);
SEXP RC_zvrePrint(SEXP handle);
SEXP RC_hsmxPrint(SEXP handle, SEXP type, SEXP i, SEXP j);
SEXP CR_zevGetMatrices(SEXP handle);
SEXP CR_zevGetEstimates(SEXP handle);
SEXP CR_zevGetLikelihood(SEXP handle);
SEXP RC_zevLikelihood(SEXP handle);
SEXP RC_zevComputeLikelihood(SEXP handle);
SEXP RC_zevRun(SEXP handle);
SEXP RC_zevCI(SEXP handle);
SEXP RC_zevAddParm1(SEXP handle, SEXP kind, SEXP var, SEXP free, SEXP value, SEXP label);
SEXP RC_zevAddParm2(SEXP handle, SEXP kind, SEXP var1, SEXP var2, SEXP free, SEXP value, SEXP label);

// Run by R when it collects a handle or ends.
void RC_zevModelFinalizer(SEXP handle);

}  // extern "C"

#endif
