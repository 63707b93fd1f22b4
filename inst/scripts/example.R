# The package's main job. Until estimation is reachable from R this loads the
# package and shows its native routines are registered.
lib <- Sys.getenv("ZEV_LIB")
library(zev, lib.loc = if (nzchar(lib)) lib else NULL)
dll <- getLoadedDLLs()[["zev"]]
cat("zev loaded from", dll[["path"]], "\n")
routines <- getDLLRegisteredRoutines(dll)$.Call
cat(length(routines), "registered .Call routines\n")
