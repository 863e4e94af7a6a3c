// Start-up of the test producer and its control functions.
#include "ApiTrace.hpp"
#include "FakeModules.hpp"
#include "LibraryCore.hpp"
#include "TestControl.h"
#include "platform.hpp"

#include <spdlog/spdlog.h>

#include <cstring>
#include <mutex>
#include <string>

namespace FakeBackend {
namespace {

// g_factory is defined before g_registration in this file, so it is constructed first;
// registration then runs during static initialisation when the library loads.
FakeFactory g_factory;

struct FactoryRegistration {
    FactoryRegistration() { GenTL::Producer::register_system_factory(g_factory, "vd2gentl"); }
};
const FactoryRegistration g_registration;

std::mutex g_traceMutex;
std::string g_trace; // the captured lines, not yet taken

} // namespace
} // namespace FakeBackend

#define TESTCTL_EXPORT GENTL_API_EXPORT

using FakeBackend::world;

extern "C" {

TESTCTL_EXPORT void TestCtl_Reset(void) { world().reset(); }

TESTCTL_EXPORT void TestCtl_Script(const char* op, int32_t mode, int32_t code, const char* message)
{
    // A null message becomes an empty one. The mode is cast without a check.
    world().script(
        op, FakeBackend::Script{static_cast<FakeBackend::ScriptMode>(mode), code, message != nullptr ? message : ""});
}

TESTCTL_EXPORT int TestCtl_LastCall(const char* op, void** target, uint64_t* args, size_t* numArgs)
{
    FakeBackend::Call call;
    if (!world().last_call(op, call))
        return 0;
    if (target != nullptr)
        *target = const_cast<void*>(call.target);
    if (numArgs != nullptr) {
        // On entry *numArgs is the room in args, and on return it is the full count. Example: room
        // 2 with a recorded call of 5 arguments copies 2 and sets 5.
        const size_t room = *numArgs;
        *numArgs = call.args.size();
        if (args != nullptr && !call.args.empty())
            std::memcpy(args, call.args.data(), std::min(room, call.args.size()) * sizeof(uint64_t));
    }
    return 1;
}

TESTCTL_EXPORT size_t TestCtl_CallCount(const char* op) { return world().call_count(op); }

TESTCTL_EXPORT size_t TestCtl_LiveObjects(const char* kind) { return world().live_objects(kind); }

TESTCTL_EXPORT int TestCtl_WaitBlocked(const char* op, uint32_t timeoutMs)
{
    return world().wait_blocked(op, timeoutMs) ? 1 : 0;
}

TESTCTL_EXPORT void TestCtl_ReleaseGate(const char* op) { world().release_gate(op); }

TESTCTL_EXPORT void TestCtl_SetTrace(uint32_t mask, int level, int capture)
{
    GenTL::Producer::set_api_log_categories(mask);
    if (spdlog::logger* logger = GenTL::Producer::api_logger())
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
    if (capture != 0) {
        // The first hook reports a debugger as attached. The second appends each line under
        // g_traceMutex, so lines from any thread collect in g_trace.
        GenTL::Platform::set_debugger_hooks([] { return true; },
                                            [](std::string_view line) {
                                                std::lock_guard lock(FakeBackend::g_traceMutex);
                                                FakeBackend::g_trace.append(line);
                                            });
    } else {
        GenTL::Platform::set_debugger_hooks({}, {});
    }
}

TESTCTL_EXPORT void TestCtl_TakeTrace(char* text, size_t* size)
{
    std::lock_guard lock(FakeBackend::g_traceMutex);
    // The +1 is the terminating NUL. Example: 10 captured characters need 11.
    const size_t needed = FakeBackend::g_trace.size() + 1;
    // A size query or a buffer that is too small leaves the captured text in place.
    if (text == nullptr || *size < needed) {
        *size = needed;
        return;
    }
    // The text is cleared only after a full copy, so each line is taken exactly once.
    std::memcpy(text, FakeBackend::g_trace.c_str(), needed);
    *size = needed;
    FakeBackend::g_trace.clear();
}

} // extern "C"
