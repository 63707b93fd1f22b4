#include "ruk_utils.h"
#include "ruk_dns.h"
// Every family header of the matrix library.
#pragma once
#include "ruk.h"
#include "ruk_hsmx.h"
