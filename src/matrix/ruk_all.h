// Every family header of the matrix library.
#pragma once
#include "ruk.h"
#include "ruk_utils.h"
#include "ruk_dns.h"
#include "ruk_hsmx.h"
#include "ruk_stack.h"
#include "ruk_inode.h"
#include "ruk_hsmxt.h"
#include "ruk_hsmx_map.h"
#include "ruk_mumps.h"
#include "ruk_hsmx_symbolic.h"
#include "ruk_hsmx_gemm_numeric.h"
#include "ruk_hsmx_chol.h"
