#pragma once
// The producer's three diagnostic exports beside the GenTL functions. None
// needs an initialised library; none traces or stores a last error.
#include "gentl_base/GenTL.h"

#include <stddef.h>

extern "C" {
// Entries of the handle map, those whose object died included; each is
// listed on the main logger at level warn.
GENTL_API_EXPORT size_t GC_CALLTYPE HandleMapCount(void);
// Live tracked objects (modules and buffers), listed per class on standard error.
GENTL_API_EXPORT size_t GC_CALLTYPE ObjectTrackerCount(void);
// Threads asleep in a close until an earlier close is done or an open in
// progress below its module has ended: what a test waits for before it lets
// the awaited work go.
GENTL_API_EXPORT size_t GC_CALLTYPE CloseWaitCount(void);
}
