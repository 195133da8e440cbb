// A diagnostics unit that reaches up into the shared lists.
#include "ListMgr.h"
