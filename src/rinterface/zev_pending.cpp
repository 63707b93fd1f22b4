// Entries whose engine steps are not built yet: each checks its handle and
// refuses with an R error. An entry's stub goes when the entry is built.
#include "zev_args.h"
#include "zev_entries.h"

static SEXP zev_pending(SEXP handle, const char* entry) {
  zev_handle_model(handle);
  Rf_error("%s is not available yet\n", entry);
  return R_NilValue;
}

SEXP RC_zevCI(SEXP handle) { return zev_pending(handle, "RC_zevCI"); }
