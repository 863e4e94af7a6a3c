#pragma once
// Shared helpers: the producer's logger set up once per test program, and
// a capture of the debugger output channel.
#include "Logger.hpp"
#include "platform.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace FoundationTest {

// Creates the "vd2gentl" logger once and puts it in both slots.
inline std::shared_ptr<spdlog::logger> install_logger()
{
    static const std::shared_ptr<spdlog::logger> logger = GenTL::Producer::create_logger("vd2gentl");
    GenTL::Producer::set_loggers(logger, logger);
    return logger;
}

// Replaces the debugger test and output while it lives.
class DebuggerCapture {
public:
    explicit DebuggerCapture(bool attached = true) : attached_(attached)
    {
        GenTL::Platform::set_debugger_hooks(
            [this] {
                ++attachedQueries_;
                return attached_.load();
            },
            [this](std::string_view line) {
                std::function<void()> hook;
                {
                    std::lock_guard lock(mutex_);
                    lines_.emplace_back(line);
                    hook = onLine_;
                }
                if (hook)
                    hook();
            });
    }
    ~DebuggerCapture() { GenTL::Platform::set_debugger_hooks({}, {}); }
    DebuggerCapture(const DebuggerCapture&) = delete;
    DebuggerCapture& operator=(const DebuggerCapture&) = delete;

    void set_attached(bool attached) { attached_ = attached; }
    int attached_queries() const { return attachedQueries_; }
    // Runs after every captured line, on the writing thread.
    void on_line(std::function<void()> hook)
    {
        std::lock_guard lock(mutex_);
        onLine_ = std::move(hook);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // The message part of every line: after the third "] ", without CR LF.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            size_t pos = 0;
            for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
                pos = line.find("] ", pos);
                if (pos != std::string::npos)
                    pos += 2;
            }
            std::string message = pos == std::string::npos ? line : line.substr(pos);
            if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0)
                message.resize(message.size() - 2);
            out.push_back(message);
        }
        return out;
    }

private:
    std::atomic<bool> attached_;
    std::atomic<int> attachedQueries_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void()> onLine_;
};

// Sets a logger's level for the life of the object.
class ScopedLevel {
public:
    ScopedLevel(spdlog::logger& logger, spdlog::level::level_enum level) : logger_(logger), old_(logger.level())
    {
        logger_.set_level(level);
    }
    ~ScopedLevel() { logger_.set_level(old_); }
    ScopedLevel(const ScopedLevel&) = delete;
    ScopedLevel& operator=(const ScopedLevel&) = delete;

private:
    spdlog::logger& logger_;
    spdlog::level::level_enum old_;
};

} // namespace FoundationTest
