// Registered .Call routines, with their argument counts.
#include "zev_routines.h"

#include "zev_entries.h"

// Through void (*)(void), the generic function type, as DL_FUNC is called by
// R with the registered number of arguments.
#define ZEV_CALL(name, n) {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name)), n}

const R_CallMethodDef zev_call_routines[] = {
    ZEV_CALL(RC_zevModel, 1),
    ZEV_CALL(RC_zevFree, 1),
    ZEV_CALL(RC_zevSubmodel, 17),
    ZEV_CALL(RC_zevEdge, 1),
    ZEV_CALL(RC_zevVirtuals, 2),
    ZEV_CALL(RC_zevVirtualids, 4),
    ZEV_CALL(RC_zevWithinMatrix, 7),
    ZEV_CALL(RC_zevBetweenMatrix, 8),
    ZEV_CALL(RC_zevParm, 1),
    ZEV_CALL(RC_zevHsmx, 1),
    ZEV_CALL(RC_zevGetParms, 1),
    ZEV_CALL(RC_zvedPrint, 3),
    ZEV_CALL(RC_zvrePrint, 1),
    ZEV_CALL(RC_hsmxPrint, 4),
    ZEV_CALL(CR_zevGetMatrices, 1),
    ZEV_CALL(CR_zevGetEstimates, 1),
    ZEV_CALL(CR_zevGetLikelihood, 1),
    ZEV_CALL(RC_zevLikelihood, 1),
    ZEV_CALL(RC_zevComputeLikelihood, 1),
    ZEV_CALL(RC_zevRun, 1),
    ZEV_CALL(RC_zevCI, 1),
    ZEV_CALL(RC_zevAddParm1, 6),
    ZEV_CALL(RC_zevAddParm2, 7),
    {nullptr, nullptr, 0}};
