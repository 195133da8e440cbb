// Frame code that reaches for the layer's test hooks.
#include "kwin32/testing.h"
