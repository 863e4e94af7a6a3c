#include "HandleMap.hpp"

#include "Diagnostics.hpp"
#include "Logger.hpp"

#include <fmt/format.h>

#include <mutex>
#include <source_location>

namespace GenTL::Producer {

HandleMap g_handleMap;

void* HandleMap::add(std::string name, std::shared_ptr<IHandleTarget> object)
{
    if (!object)
        return nullptr;
    void* handle = object.get();
    std::vector<Entry> dropped; // released after the lock
    {
        std::unique_lock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->handle == handle && it->target.expired()) {
                dropped.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        entries_.push_back(Entry{handle, std::move(name), object});
    }
    return handle;
}

void HandleMap::remove(const void* handle)
{
    Entry dropped; // released after the lock
    std::unique_lock lock(mutex_);
    const auto it = find_entry(handle);
    if (it == entries_.end())
        return;
    const auto position = entries_.begin() + (it - entries_.cbegin());
    dropped = std::move(*position);
    entries_.erase(position);
    lock.unlock();
}

std::vector<HandleMap::Entry>::const_iterator HandleMap::find_entry(const void* handle) const
{
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (it->handle == handle)
            return it;
    return entries_.cend();
}

std::shared_ptr<IHandleTarget> HandleMap::resolve(const void* handle) const
{
    std::shared_ptr<IHandleTarget> strong;
    {
        std::shared_lock lock(mutex_);
        const auto it = find_entry(handle);
        if (it != entries_.cend())
            strong = it->target.lock();
    }
    return strong;
}

size_t HandleMap::size() const
{
    std::shared_lock lock(mutex_);
    return entries_.size();
}

size_t HandleMap::dump_handle_map()
{
    const auto where = std::source_location::current();
    // Declared before the lock so that the objects they keep alive die after it.
    std::vector<std::shared_ptr<IHandleTarget>> alive;
    std::unique_lock lock(mutex_);
    const size_t count = entries_.size();
    if (count == 0)
        return 0;
    spdlog::logger* logger = get_logger(LogLevel::warn);
    if (logger == nullptr)
        return count;
    try {
        // Hold every live object before the first line goes out, so that no
        // owner's release can run a destructor inside this lock.
        alive.reserve(count);
        for (const Entry& entry : entries_)
            alive.push_back(entry.target.lock());
        log_line(logger, LogLevel::warn, where, fmt::format("{} handles left alive:", count));
        for (size_t i = 0; i < count; ++i) {
            if (const auto& object = alive[i])
                log_line(logger, LogLevel::warn, where,
                         fmt::format("  {} @ {}", entries_[i].name, fmt::ptr(object.get())));
            else
                log_line(logger, LogLevel::warn, where, fmt::format("  {} (dead)", entries_[i].name));
        }
    } catch (...) {
        // Out of memory while listing: the count still answers.
    }
    lock.unlock();
    return count;
}

} // namespace GenTL::Producer

extern "C" GENTL_API_EXPORT size_t GC_CALLTYPE HandleMapCount(void)
{
    try {
        return GenTL::Producer::g_handleMap.dump_handle_map();
    } catch (...) {
        return 0;
    }
}
