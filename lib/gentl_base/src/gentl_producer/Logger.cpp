#include "Logger.hpp"

#include "platform.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace GenTL::Producer {

namespace {

// Writes formatted lines to the platform's debugger output channel. The
// attached test runs for every line, under the sink's mutex, so a debugger
// attached later sees the next line and lines of different threads never
// interleave. Without a debugger nothing is formatted.
class DebuggerOutputSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (!Platform::debugger_attached())
            return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        Platform::debugger_output(std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override {}
};

std::shared_ptr<spdlog::logger> g_mainLogger;
std::shared_ptr<spdlog::logger> g_apiLogger;

} // namespace

std::shared_ptr<spdlog::logger> create_logger(const std::string& name)
{
    auto sink = std::make_shared<DebuggerOutputSink>();
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    try {
        spdlog::initialize_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        // A logger of that name is registered already. This one is fully
        // set up before the registry refuses it, so it still serves; the
        // library's load must not fail over a diagnostic.
    }
    // The debugger channel expects CR LF whatever the platform.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(fmt::format("[{}] [%^%l%$] [%24s:%-4#] %v", name),
                                                                      spdlog::pattern_time_type::local, "\r\n"));
    return logger;
}

void set_loggers(const std::shared_ptr<spdlog::logger>& mainLogger, const std::shared_ptr<spdlog::logger>& apiLogger)
{
    g_mainLogger = mainLogger;
    g_apiLogger = apiLogger;
}

spdlog::logger* main_logger() { return g_mainLogger.get(); }

spdlog::logger* api_logger() { return g_apiLogger.get(); }

bool logger_admits(const spdlog::logger* logger, int level)
{
    return logger != nullptr && level >= static_cast<int>(logger->level());
}

spdlog::logger* get_logger(int level)
{
    spdlog::logger* logger = main_logger();
    return logger_admits(logger, level) ? logger : nullptr;
}

void log_line(spdlog::logger* logger, int level, const std::source_location& where, std::string_view message)
{
    if (logger == nullptr)
        return;
    logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(message.data(), message.size()));
}

} // namespace GenTL::Producer
