// The FST headers declare everything in one file; see aeffect.h for the fixes applied to it.
#pragma once

#include "aeffect.h"
