/*
 * Checks the logger setup that FoundationTest::install_logger performs: one spdlog logger,
 * "vd2gentl", with a single sink, level info and flushing off. It is registered with spdlog and
 * installed in both the main and the api slot. get_logger returns it only for levels at or above
 * its current one. log_line writes "[name] [level] [file:line] message\r\n", with the file
 * right-aligned in 24 columns and the line left-aligned in 4. DebuggerCapture stands in for the
 * debugger output and counts the attached queries; the sink asks once per line that passed the
 * level, and writes only while attached.
 */
#include "Logger.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <source_location>

using namespace GenTL::Producer;
using FoundationTest::DebuggerCapture;

TEST(Logger, OneLoggerVd2gentlWithOneSinkAtInfo)
{
    auto logger = FoundationTest::install_logger();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->name(), "vd2gentl");
    EXPECT_EQ(logger->sinks().size(), 1u);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    // With flushing off, the flush level is never reached, whatever a line's level.
    EXPECT_EQ(logger->flush_level(), spdlog::level::off);
    EXPECT_EQ(spdlog::get("vd2gentl"), logger);
    EXPECT_EQ(main_logger(), logger.get());
    EXPECT_EQ(api_logger(), logger.get());
}

TEST(Logger, GetLoggerComparesTheLevel)
{
    auto logger = FoundationTest::install_logger();
    const struct {
        int level;
        bool admitted;
    } cases[] = {{LogLevel::trace, false}, {LogLevel::debug, false}, {LogLevel::info, true},
                 {LogLevel::warn, true},   {LogLevel::err, true},    {LogLevel::critical, true}};
    for (const auto& c : cases)
        EXPECT_EQ(get_logger(c.level) != nullptr, c.admitted) << c.level;
    // Lowering the logger's own level to trace makes get_logger admit trace too. ScopedLevel's
    // name suggests the level is restored afterwards.
    FoundationTest::ScopedLevel level(*logger, spdlog::level::trace);
    EXPECT_EQ(get_logger(LogLevel::trace), logger.get());
}

TEST(Logger, EmptySlotsGiveNoLogger)
{
    auto logger = FoundationTest::install_logger();
    // Null slots make main_logger, api_logger and get_logger return nullptr. log_line given
    // nullptr writes nothing.
    set_loggers(nullptr, nullptr);
    EXPECT_EQ(main_logger(), nullptr);
    EXPECT_EQ(api_logger(), nullptr);
    EXPECT_EQ(get_logger(LogLevel::critical), nullptr);
    DebuggerCapture capture;
    log_line(main_logger(), LogLevel::critical, std::source_location::current(), "nowhere");
    EXPECT_TRUE(capture.lines().empty());
    // Puts the logger back into both slots, so tests that follow find loggers again.
    set_loggers(logger, logger);
}

TEST(Logger, LineLayout)
{
    auto logger = FoundationTest::install_logger();
    DebuggerCapture capture;
    const auto where = std::source_location::current();
    // The UTF-8 bytes of the message must reach the sink unchanged.
    log_line(logger.get(), LogLevel::warn, where, "3 handles left alive: \xC3\xA9");
    log_line(logger.get(), LogLevel::err, where, "second");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The level's long name, "warning", is used, and the file name is padded to 24 columns.
    EXPECT_EQ(lines[0], fmt::format("[vd2gentl] [warning] [{:>24}:{:<4}] 3 handles left alive: \xC3\xA9\r\n",
                                    "logger_test.cpp", where.line()));
    EXPECT_EQ(lines[1], fmt::format("[vd2gentl] [error] [{:>24}:{:<4}] second\r\n", "logger_test.cpp", where.line()));
}

TEST(Logger, LevelFiltersBeforeTheSink)
{
    auto logger = FoundationTest::install_logger();
    DebuggerCapture capture;
    log_line(logger.get(), LogLevel::debug, std::source_location::current(), "below info");
    EXPECT_TRUE(capture.lines().empty());
    // Zero queries show that the level check stops a debug line before the sink asks whether a
    // debugger is attached.
    EXPECT_EQ(capture.attached_queries(), 0);
}

TEST(Logger, SinkWritesOnlyWhileADebuggerIsAttachedCheckedPerLine)
{
    auto logger = FoundationTest::install_logger();
    DebuggerCapture capture(false);
    const auto here = std::source_location::current();
    log_line(logger.get(), LogLevel::info, here, "one");
    EXPECT_TRUE(capture.lines().empty());
    capture.set_attached(true);
    log_line(logger.get(), LogLevel::info, here, "two");
    capture.set_attached(false);
    log_line(logger.get(), LogLevel::info, here, "three");
    capture.set_attached(true);
    log_line(logger.get(), LogLevel::info, here, "four");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"two", "four"}));
    // One query per line that passed the level, four in all, including the two not written.
    EXPECT_EQ(capture.attached_queries(), 4);
}

TEST(Logger, SecondCreationWithTheSameNameDoesNotThrow)
{
    FoundationTest::install_logger();
    std::shared_ptr<spdlog::logger> again;
    // create_logger with a name already registered must still return a logger, and the assertions
    // that follow require it to write through the sink.
    EXPECT_NO_THROW(again = create_logger("vd2gentl"));
    ASSERT_TRUE(again);
    DebuggerCapture capture;
    log_line(again.get(), LogLevel::info, std::source_location::current(), "still writes");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"still writes"}));
}
