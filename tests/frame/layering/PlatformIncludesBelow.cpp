// A platform unit that uses what lies below it: this one compiles.
#include "Debug.h"
#include "ListMgr.h"
#include "KestrelModule.h"
#include "WndMgr.h"
