// Every family header of the matrix library.
#include "ruk.h"
#include "ruk_stack.h"
#include "ruk_inode.h"
#include "ruk_hsmxt.h"
