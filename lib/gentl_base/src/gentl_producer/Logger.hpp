#pragma once
// The producer's one logger ("vd2gentl") and the two slots that hold it:
// the main logger for the framework's own diagnostics and the API-trace
// logger for call tracing. Only Logger.cpp includes spdlog; other units
// format their message themselves and hand it to log_line.
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace GenTL::Producer {

// spdlog's level numbers.
namespace LogLevel {
inline constexpr int trace = 0;
inline constexpr int debug = 1;
inline constexpr int info = 2;
inline constexpr int warn = 3;
inline constexpr int err = 4;
inline constexpr int critical = 5;
inline constexpr int off = 6;
} // namespace LogLevel

// A logger with one sink that writes to the debugger output channel, only
// while a debugger is attached (tested for every line). Pattern
// "[<name>] [%^%l%$] [%24s:%-4#] %v", lines end in CR LF, level info.
// Registered in spdlog's registry under `name`.
std::shared_ptr<spdlog::logger> create_logger(const std::string& name);

// Fills the two slots. Done once while the library loads.
void set_loggers(const std::shared_ptr<spdlog::logger>& mainLogger, const std::shared_ptr<spdlog::logger>& apiLogger);

spdlog::logger* main_logger();
spdlog::logger* api_logger();

// The main logger when it exists and admits `level`, else null. Callers
// format their message only after a non-null answer.
spdlog::logger* get_logger(int level);

// True when `logger` is not null and its level admits `level`.
bool logger_admits(const spdlog::logger* logger, int level);

// One line at `level`, with the caller's source location (file, line, function).
void log_line(spdlog::logger* logger, int level, const std::source_location& where, std::string_view message);

} // namespace GenTL::Producer
