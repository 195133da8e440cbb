// Frame code that reaches into the simulated drivers.
#include "SimDriver.h"
