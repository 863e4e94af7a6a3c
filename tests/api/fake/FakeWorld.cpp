/*
 * Each fake operation is recorded in one process-wide World, and the test's scripts are applied to
 * it there, under a single mutex. enter appends the call and then acts on the script for that
 * operation. A block_once script works with wait_blocked and release_gate through the condition
 * variable changed_, and reset opens any gate still closed. object_born and object_died keep
 * counts per kind, which live_objects reads.
 */
#include "FakeWorld.hpp"

#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace FakeBackend {

World& world()
{
    // Freed at unload, so that a test that loads and unloads the producer
    // again and again leaks nothing.
    static World instance;
    return instance;
}

std::optional<GenTL::Error> World::enter(const char* op, const void* target, std::vector<uint64_t> args)
{
    std::unique_lock lock(mutex_);
    // The call is recorded before the script runs, so a scripted error or throw still shows in
    // call_count and last_call.
    calls_[op].push_back(Call{target, std::move(args)});
    const auto it = scripts_.find(op);
    if (it == scripts_.end())
        return std::nullopt;
    // Copied because block_once erases the map entry and delay unlocks the mutex before the script
    // is used.
    const Script script = it->second;
    switch (script.mode) {
    case ScriptMode::clear: return std::nullopt;
    case ScriptMode::return_error: return GenTL::Error{script.code, script.message};
    case ScriptMode::throw_bad_alloc: throw std::bad_alloc();
    case ScriptMode::throw_runtime_error: throw std::runtime_error(script.message);
    case ScriptMode::block_once: {
        // Erased before waiting, so only the first call blocks and later calls find no script.
        // Example: a test scripts "X", thread A calls it, blocked_["X"] becomes 1 and the test's
        // wait_blocked returns; release_gate sets the flag and A goes on.
        scripts_.erase(it);
        ++blocked_[op];
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_[op]; });
        // Dropping the flag makes a later block_once on the same operation wait again.
        released_.erase(op);
        return std::nullopt;
    }
    case ScriptMode::delay:
        // Sleeping unlocked keeps other calls and the control functions from stalling for `code`
        // milliseconds.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(script.code));
        return std::nullopt;
    }
    // Reached when an integer from TestCtl_Script matches no mode; the call then carries on.
    return std::nullopt;
}

void World::reset()
{
    std::lock_guard lock(mutex_);
    scripts_.clear();
    calls_.clear();
    blocked_.clear();
    // A gate still closed would hang its caller for good.
    for (auto& [op, released] : released_)
        released = true;
    changed_.notify_all();
}

void World::script(const std::string& op, Script script)
{
    std::lock_guard lock(mutex_);
    // A stale release flag, left by reset or an earlier release_gate, would otherwise let a new
    // block_once pass without waiting.
    released_.erase(op);
    if (script.mode == ScriptMode::clear)
        scripts_.erase(op);
    else
        scripts_[op] = std::move(script);
}

bool World::last_call(const std::string& op, Call& call) const
{
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(op);
    if (it == calls_.end() || it->second.empty())
        return false;
    call = it->second.back();
    return true;
}

size_t World::call_count(const std::string& op) const
{
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second.size();
}

bool World::wait_blocked(const std::string& op, uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    // blocked_ only grows until reset, so any block since then makes this return at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return blocked_[op] > 0; });
}

void World::release_gate(const std::string& op)
{
    std::lock_guard lock(mutex_);
    released_[op] = true;
    changed_.notify_all();
}

void World::object_born(const char* kind)
{
    std::lock_guard lock(mutex_);
    ++live_[kind];
}

void World::object_died(const char* kind)
{
    std::lock_guard lock(mutex_);
    --live_[kind];
}

size_t World::live_objects(const std::string& kind) const
{
    std::lock_guard lock(mutex_);
    const auto it = live_.find(kind);
    return it == live_.end() ? 0 : it->second;
}

} // namespace FakeBackend
