#include "ruk_utils.h"
#include "ruk_dns.h"
