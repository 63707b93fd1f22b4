// Dense strictly convex QP solver by a dual active-set method.
#include "sqp.h"
