#include "ruk_dns.h"
