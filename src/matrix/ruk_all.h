#include "ruk_hsmx_map.h"
#include "ruk_mumps.h"
