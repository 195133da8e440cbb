// A platform unit that reaches up into the frame.
#include "Kestrel.h"
