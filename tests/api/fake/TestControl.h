/* Control functions of the test producer, beside the GenTL exports. The
   tests resolve them by name from the same library, like the GenTL ones. */
#ifndef VD2GENTL_TEST_CONTROL_H
#define VD2GENTL_TEST_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Scripts of TestCtl_Script. */
enum {
    TESTCTL_RETURN_ERROR = 0,        /* the operation returns {code, message} */
    TESTCTL_THROW_BAD_ALLOC = 1,     /* the operation throws std::bad_alloc */
    TESTCTL_THROW_RUNTIME_ERROR = 2, /* the operation throws std::runtime_error(message) */
    TESTCTL_BLOCK_ONCE = 3,          /* the next call waits for TestCtl_ReleaseGate, then goes on */
    TESTCTL_DELAY = 4,               /* every call sleeps `code` ms, then goes on */
    TESTCTL_CLEAR = -1               /* the operation runs as usual again */
};

typedef void (*PTestCtl_Reset)(void);
typedef void (*PTestCtl_Script)(const char* op, int32_t mode, int32_t code, const char* message);
/* 1 when `op` ran since the last reset: the object's handle and the raw
   arguments of its last call (pointers as addresses, integers widened). */
typedef int (*PTestCtl_LastCall)(const char* op, void** target, uint64_t* args, size_t* numArgs);
typedef size_t (*PTestCtl_CallCount)(const char* op);
/* Live fake objects of a kind: "system", "interface", "device", "stream",
   "remote_port", "event" (the recording events of type EVENT_CUSTOM_ID that
   every module offers). */
typedef size_t (*PTestCtl_LiveObjects)(const char* kind);
/* 1 once a call is waiting at the gate of `op`; 0 after timeoutMs. */
typedef int (*PTestCtl_WaitBlocked)(const char* op, uint32_t timeoutMs);
typedef void (*PTestCtl_ReleaseGate)(const char* op);
/* Call tracing: the category mask and the API logger's level (spdlog's
   numbers: 0 trace, 2 info, 6 off); with `capture` set, the lines go to a
   buffer instead of the debugger channel, as if a debugger were attached. */
typedef void (*PTestCtl_SetTrace)(uint32_t mask, int level, int capture);
/* The captured lines since the last call, each ending in CR LF; a size
   query with a null buffer, as GenTL's string answers. */
typedef void (*PTestCtl_TakeTrace)(char* text, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
