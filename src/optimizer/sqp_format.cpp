// Formatted records of the optimizer's printed reports.
#include "sqp_format.h"
