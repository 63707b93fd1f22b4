#include "ruk_utils.h"
