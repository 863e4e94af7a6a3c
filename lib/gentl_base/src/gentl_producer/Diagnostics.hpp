#pragma once
// The producer's two diagnostic exports beside the GenTL functions. Neither
// needs an initialised library; neither traces nor stores a last error.
#include "gentl_base/GenTL.h"

#include <stddef.h>

extern "C" {
// Entries of the handle map, those whose object died included; each is
// listed on the main logger at level warn.
GENTL_API_EXPORT size_t GC_CALLTYPE HandleMapCount(void);
// Live tracked objects (modules and buffers), listed per class on standard error.
GENTL_API_EXPORT size_t GC_CALLTYPE ObjectTrackerCount(void);
}
