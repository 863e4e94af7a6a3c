#pragma once
// The test backend's recorder and script. Every operation of a fake module
// enters here first: the call is recorded (operation name, the handle of
// the object called, the raw arguments), then whatever the test scripted
// for that operation happens: a returned error, a thrown std::bad_alloc or
// std::runtime_error, a wait at a gate until the test opens it, or a delay.
#include "Error.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FakeBackend {

// Kept in step with TestCtl_Script's `mode`.
enum class ScriptMode : int32_t {
    clear = -1, // the operation runs as usual again
    return_error = 0,
    throw_bad_alloc = 1,
    throw_runtime_error = 2,
    block_once = 3, // the first call waits until TestCtl_ReleaseGate, then goes on as usual
    delay = 4,      // every call sleeps `code` milliseconds, then goes on as usual
};

struct Script {
    ScriptMode mode = ScriptMode::return_error;
    int32_t code = 0;
    std::string message;
};

struct Call {
    const void* target = nullptr;
    std::vector<uint64_t> args;
};

class World {
public:
    // Records the call and runs the script of `op`. A scripted error comes
    // back as a value; no value means "carry on".
    std::optional<GenTL::Error> enter(const char* op, const void* target, std::vector<uint64_t> args);

    void reset();
    void script(const std::string& op, Script script);
    bool last_call(const std::string& op, Call& call) const;
    size_t call_count(const std::string& op) const;
    bool wait_blocked(const std::string& op, uint32_t timeoutMs);
    void release_gate(const std::string& op);

    void object_born(const char* kind);
    void object_died(const char* kind);
    size_t live_objects(const std::string& kind) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, std::vector<Call>> calls_;
    std::map<std::string, size_t> blocked_;
    std::map<std::string, bool> released_;
    std::map<std::string, size_t> live_;
};

World& world();

// Raw argument values as the recorder keeps them.
template <class T>
uint64_t raw(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    else
        return static_cast<uint64_t>(value);
}

} // namespace FakeBackend
