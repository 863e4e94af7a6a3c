// Event objects and event sources: registration, the wait and its endings,
// the record layouts, limits and the data-info answers.
#include "EventImpl.hpp"
#include "EventSourceImpl.hpp"
#include "HandleMap.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace GenTL::Producer;

namespace {

// A module offering an error event and a module event, as a device does.
struct FakeSource : EventSourceImpl {
    // Each event_ptr is tied to this source and one event type, and its factory builds a new event
    // object for each registration.
    event_ptr<ErrorEvent> error_event{*this, EVENT_ERROR, [] { return std::make_shared<ErrorEvent>(); }};
    event_ptr<GenApiEvent> module_event{*this, EVENT_MODULE,
                                        [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }};
};

// Looks the handle up in the global handle map. The pointer stays empty once the handle is
// unregistered or its source is gone.
std::shared_ptr<IEvent> resolve(EVENT_HANDLE h)
{
    std::shared_ptr<IEvent> e;
    g_handleMap.lookup(h, e);
    return e;
}

// Waits until a thread sleeps in the event's get_data: from then on what
// ends the wait has to wake it.
bool has_sleeper(const IEvent& e)
{
    // The reference dynamic_cast throws if the event is not an EventImplBase2, which exposes
    // num_waiting().
    const auto& event = dynamic_cast<const EventImplBase2&>(e);
    return vd_test::eventually([&] { return event.num_waiting() == 1; });
}

class EventTest : public ::testing::Test {
protected:
    FakeSource source;

    // Registers the error event and checks that the handle returned is the one the source's own
    // object reports.
    std::shared_ptr<ErrorEvent> register_error()
    {
        EVENT_HANDLE h = nullptr;
        EXPECT_TRUE(source.register_event(nullptr, EVENT_ERROR, &h).ok());
        auto e = source.error_event.get();
        EXPECT_EQ(e->handle(), h);
        return e;
    }
    std::shared_ptr<GenApiEvent> register_module()
    {
        EVENT_HANDLE h = nullptr;
        EXPECT_TRUE(source.register_event(nullptr, EVENT_MODULE, &h).ok());
        return source.module_event.get();
    }
};

// When `result` is given the caller judges the outcome. Otherwise any failure fails the test, and
// the zero-initialised record is returned.
ErrorEventData take_error(IEvent& e, uint64_t timeout = 0, Error* result = nullptr)
{
    ErrorEventData record{};
    size_t size = sizeof(record);
    Error r = e.get_data(&record, &size, timeout);
    if (result != nullptr)
        *result = r;
    else
        EXPECT_TRUE(r.ok()) << r.code << " " << r.message;
    return record;
}

template <class T>
T info_value(IEvent& e, EVENT_INFO_CMD cmd, INFO_DATATYPE expected_type)
{
    // The buffer size is sizeof(T), so T must match the width the command answers with.
    T value{};
    INFO_DATATYPE type = 0;
    size_t size = sizeof(value);
    const Error r = e.get_info(cmd, &type, &value, &size);
    EXPECT_TRUE(r.ok()) << r.code;
    EXPECT_EQ(type, expected_type);
    return value;
}

} // namespace

TEST(EventRecords, LayoutsAndSizes)
{
    // Worked sizes: the error record is a 4-byte code plus a 256-byte text (260), and the module
    // record is a 48-byte header plus a 600-byte payload (648).
    EXPECT_EQ(sizeof(NewBufferEventData), 16u);
    EXPECT_EQ(offsetof(NewBufferEventData, user_pointer), 8u);
    EXPECT_EQ(sizeof(ErrorEventData), 260u);
    EXPECT_EQ(offsetof(ErrorEventData, text), 4u);
    EXPECT_EQ(sizeof(GenApiEventData), 648u);
    EXPECT_EQ(offsetof(GenApiEventData, timestamp), 8u);
    EXPECT_EQ(offsetof(GenApiEventData, timestamp_present), 16u);
    EXPECT_EQ(offsetof(GenApiEventData, frame_id), 24u);
    EXPECT_EQ(offsetof(GenApiEventData, frame_id_present), 32u);
    EXPECT_EQ(offsetof(GenApiEventData, data_length), 40u);
    EXPECT_EQ(offsetof(GenApiEventData, data), 48u);
}

TEST_F(EventTest, InfoOfEachKind)
{
    auto error = register_error();
    auto module = register_module();
    EXPECT_EQ(info_value<int32_t>(*error, EVENT_EVENT_TYPE, INFO_DATATYPE_INT32), EVENT_ERROR);
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_SIZE_MAX, INFO_DATATYPE_SIZET), 260u);
    // The data size max is the part of each record after its header: 256 text bytes or 600 payload
    // bytes.
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET), 256u);
    EXPECT_EQ(info_value<int32_t>(*module, EVENT_EVENT_TYPE, INFO_DATATYPE_INT32), EVENT_MODULE);
    EXPECT_EQ(info_value<uint64_t>(*module, EVENT_SIZE_MAX, INFO_DATATYPE_SIZET), 648u);
    EXPECT_EQ(info_value<uint64_t>(*module, EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET), 600u);

    INFO_DATATYPE type = 0;
    uint64_t v = 0;
    size_t size = 8;
    EXPECT_EQ(error->get_info(EVENT_INFO_CUSTOM_ID, &type, &v, &size).code, GC_ERR_NOT_IMPLEMENTED);
    // Null type or size pointers are rejected before the command is looked at, each with its own
    // message.
    Error r = error->get_info(EVENT_NUM_FIRED, nullptr, &v, &size);
    EXPECT_EQ(r.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(r.message, "piType == nullptr");
    r = error->get_info(EVENT_NUM_FIRED, &type, &v, nullptr);
    EXPECT_EQ(r.message, "piSize == nullptr");
}

TEST_F(EventTest, RegistrationRules)
{
    EVENT_HANDLE h = nullptr;
    // A null out-pointer is rejected first. An unoffered event type fails and leaves the handle
    // untouched.
    Error r = source.register_event(nullptr, EVENT_ERROR, nullptr);
    EXPECT_EQ(r.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(r.message, "phEvent == nullptr");
    EXPECT_EQ(source.register_event(nullptr, EVENT_NEW_BUFFER, &h).code, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(h, nullptr);

    ASSERT_TRUE(source.register_event(nullptr, EVENT_ERROR, &h).ok());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(resolve(h));
    EVENT_HANDLE second = nullptr;
    r = source.register_event(nullptr, EVENT_ERROR, &second);
    EXPECT_EQ(r.code, GC_ERR_RESOURCE_IN_USE);
    // A duplicate registration gives RESOURCE_IN_USE with no message and writes no handle.
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(second, nullptr);

    EXPECT_TRUE(source.unregister_event(nullptr, EVENT_ERROR).ok());
    // Unregistering removes the handle from the map, and a second unregister reports that nothing
    // was registered.
    EXPECT_FALSE(resolve(h));
    r = source.unregister_event(nullptr, EVENT_ERROR);
    EXPECT_EQ(r.code, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(r.message, "Event was not registered previously");
    EXPECT_EQ(source.unregister_event(nullptr, EVENT_NEW_BUFFER).code, GC_ERR_NOT_IMPLEMENTED);

    // A new registration is a new object with an empty queue.
    EVENT_HANDLE again = nullptr;
    ASSERT_TRUE(source.register_event(nullptr, EVENT_ERROR, &again).ok());
    EXPECT_EQ(info_value<uint64_t>(*resolve(again), EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET), 0u);
}

TEST_F(EventTest, SmallBufferAndZeroTimeout)
{
    auto error = register_error();
    error->push(Error{-10000, "Device lost"});
    ErrorEventData record{};
    // One byte short of 260 fails, and the record stays queued.
    size_t size = 259;
    Error r = error->get_data(&record, &size, 0);
    EXPECT_EQ(r.code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.message, "Buffer too small, expected 260 bytes (259 provided)");
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET), 1u);

    // A null size pointer is rejected even though the buffer is not null.
    r = error->get_data(&record, nullptr, 0);
    EXPECT_EQ(r.message, "piSize == nullptr");
    size = sizeof(record);
    record = take_error(*error);
    EXPECT_EQ(record.code, -10000);
    EXPECT_STREQ(record.text, "Device lost");

    // The queue is now empty, so a zero timeout ends at once with TIMEOUT.
    r = error->get_data(&record, &size, 0);
    EXPECT_EQ(r.code, GC_ERR_TIMEOUT);
    EXPECT_EQ(r.message, "Timeout elapsed while waiting for event");
}

// A null buffer drops the oldest record (the standard's way to discard
// one); no size is needed for it.
TEST_F(EventTest, ANullBufferDropsTheOldestRecord)
{
    auto error = register_error();
    error->push(Error{-1, "first"});
    error->push(Error{-2, "second"});
    // With a null buffer, neither the size pointer nor a record copy is needed.
    EXPECT_TRUE(error->get_data(nullptr, nullptr, 0).ok());
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET), 1u);
    EXPECT_STREQ(take_error(*error).text, "second");
    size_t size = 1;
    // size=1 shows the size is ignored; the empty queue gives TIMEOUT, and a pending kill gives
    // ABORT even on the null-buffer path.
    EXPECT_EQ(error->get_data(nullptr, &size, 0).code, GC_ERR_TIMEOUT) << "nothing left to drop";
    EXPECT_TRUE(error->kill().ok());
    EXPECT_EQ(error->get_data(nullptr, &size, 0).code, GC_ERR_ABORT) << "a kill still wins";
}

TEST_F(EventTest, KillsAreCountedAndWinOverRecords)
{
    auto error = register_error();
    error->push(Error{GC_ERR_IO, "first"});
    // Each kill ends exactly one later get_data with ABORT and an empty message. Both come before
    // the queued record, and kills do not count as fired, so the count stays 1.
    ASSERT_TRUE(error->kill().ok());
    ASSERT_TRUE(error->kill().ok());
    for (int i = 0; i < 2; ++i) {
        Error r;
        take_error(*error, 0, &r);
        EXPECT_EQ(r.code, GC_ERR_ABORT);
        EXPECT_TRUE(r.message.empty());
    }
    EXPECT_STREQ(take_error(*error).text, "first");
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_NUM_FIRED, INFO_DATATYPE_UINT64), 1u);
}

TEST_F(EventTest, KillWakesAnInfiniteWait)
{
    auto error = register_error();
    Error result;
    // The waiter blocks with no timeout. has_sleeper makes sure it is asleep before the kill.
    std::thread waiter([&] { take_error(*error, GENTL_INFINITE, &result); });
    EXPECT_TRUE(has_sleeper(*error));
    EXPECT_TRUE(error->kill().ok());
    waiter.join();
    EXPECT_EQ(result.code, GC_ERR_ABORT);
}

TEST_F(EventTest, UnregisterWakesAnInfiniteWaitAndTheHandleDies)
{
    EVENT_HANDLE h = nullptr;
    ASSERT_TRUE(source.register_event(nullptr, EVENT_ERROR, &h).ok());
    auto error = resolve(h);
    Error result;
    std::thread waiter([&] { take_error(*error, GENTL_INFINITE, &result); });
    EXPECT_TRUE(has_sleeper(*error));
    // Unregistering wakes the sleeper with ABORT and "Event closed by parent.", and removes the
    // handle. The waiter's own shared_ptr keeps the object alive.
    ASSERT_TRUE(source.unregister_event(nullptr, EVENT_ERROR).ok());
    waiter.join();
    EXPECT_EQ(result.code, GC_ERR_ABORT);
    EXPECT_EQ(result.message, "Event closed by parent.");
    EXPECT_FALSE(resolve(h));
    // A closed event stays closed, records or not.
    take_error(*error, 0, &result);
    EXPECT_EQ(result.message, "Event closed by parent.");
}

TEST(EventSourceLifetime, DyingSourceClosesItsEventsAndRemovesTheirHandles)
{
    // Destroying the source while a wait sleeps must close its events and end that wait.
    auto source = std::make_unique<FakeSource>();
    EVENT_HANDLE h = nullptr;
    ASSERT_TRUE(source->register_event(nullptr, EVENT_MODULE, &h).ok());
    auto event = resolve(h);
    Error result;
    std::thread waiter([&] {
        GenApiEventData record{};
        size_t size = sizeof(record);
        result = event->get_data(&record, &size, GENTL_INFINITE);
    });
    EXPECT_TRUE(has_sleeper(*event));
    source.reset();
    waiter.join();
    EXPECT_EQ(result.message, "Event closed by parent.");
    EXPECT_FALSE(resolve(h));
}

TEST(EventDeadline, CheckedArithmetic)
{
    // Deadlines are in nanoseconds: the timeout in ms times 1,000,000 plus now. Overflow of either
    // step gives no deadline.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t now;
        uint64_t timeout;
        std::optional<int64_t> deadline;
    } cases[] = {
        {1000, 0, 1000},
        {1000, 5, 1000 + 5'000'000},
        {0, GENTL_INFINITE, std::nullopt},
        // 2^64 / 10^6 rounded up: its product wraps to a few hundred microseconds.
        {1000, 18446744073710ULL, std::nullopt},
        {0, static_cast<uint64_t>(max / 1'000'000), (max / 1'000'000) * 1'000'000},
        {775807, static_cast<uint64_t>(max / 1'000'000), max},
        {775808, static_cast<uint64_t>(max / 1'000'000), std::nullopt},
        {max - 10, 1, std::nullopt},
        {-5'000'000, 5, 0},
    };
    // Worked cases: max/10^6 is 9223372036854, and times 10^6 that is max - 775807. So now=775807
    // reaches max exactly and 775808 overflows. max-10 plus 10^6 overflows as well, and -5,000,000
    // plus 5 ms gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(event_wait_deadline(c.now, c.timeout), c.deadline) << c.now << " + " << c.timeout;
}

TEST_F(EventTest, HugeTimeoutWaitsWithoutLimit)
{
    auto error = register_error();
    std::atomic<bool> returned{false};
    Error result;
    std::thread waiter([&] {
        // 18446744073710 ms times 10^6 exceeds 2^64 by 448384, so a wrapped product would time out
        // in under half a millisecond.
        take_error(*error, 18446744073710ULL, &result);
        returned = true;
    });
    // Asleep first; a timeout taken for a short one would end the wait soon.
    EXPECT_TRUE(has_sleeper(*error));
    // If the wrapped short deadline were used, the wait would have ended well within these 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "returned " << result.code;
    // Only a record ends the wait, and it returns success.
    error->push(Error{GC_ERR_IO, "late"});
    waiter.join();
    EXPECT_TRUE(result.ok());
}

TEST_F(EventTest, QueueLimitAndFiredCount)
{
    auto error = register_error();
    // 1001 pushes into a 1000-record queue drop the newest one. It is not counted as fired, and
    // the oldest, "0", is still first.
    for (int i = 0; i < 1001; ++i)
        error->push(Error{GC_ERR_IO, std::to_string(i)});
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET), 1000u);
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_NUM_FIRED, INFO_DATATYPE_UINT64), 1000u);
    EXPECT_STREQ(take_error(*error).text, "0");
    // After one take there is room again, so this push is queued and counted (1001).
    error->push(Error{GC_ERR_IO, "again"});
    EXPECT_EQ(info_value<uint64_t>(*error, EVENT_NUM_FIRED, INFO_DATATYPE_UINT64), 1001u);

    auto module = register_module();
    const uint8_t data[2] = {0x01, 0x30};
    for (int i = 0; i < 1001; ++i)
        module->push(0x3001, data, sizeof(data));
    EXPECT_EQ(info_value<uint64_t>(*module, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET), 1000u);

    // A flush empties the queue but leaves the fired count as it was.
    ASSERT_TRUE(module->flush().ok());
    EXPECT_EQ(info_value<uint64_t>(*module, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET), 0u);
    EXPECT_EQ(info_value<uint64_t>(*module, EVENT_NUM_FIRED, INFO_DATATYPE_UINT64), 1000u);
}

TEST_F(EventTest, ErrorTexts)
{
    auto error = register_error();
    // A code with no message gets the standard text for that code.
    error->push(Error{GC_ERR_TIMEOUT});
    // A 300-character message is cut to 255 characters plus a NUL, within the 256-byte field.
    error->push(Error{GC_ERR_IO, std::string(300, 'x')});
    auto record = take_error(*error);
    EXPECT_EQ(std::string(record.text), gc_error_text(GC_ERR_TIMEOUT));
    record = take_error(*error);
    EXPECT_EQ(std::string(record.text), std::string(255, 'x'));
    EXPECT_EQ(record.text[255], '\0');
}

TEST_F(EventTest, ErrorDataInfo)
{
    auto error = register_error();
    error->push(Error{-10000, "Device lost"});
    const auto record = take_error(*error);

    INFO_DATATYPE type = 0;
    uint64_t numid = 0;
    size_t size = sizeof(numid);
    ASSERT_TRUE(error->get_data_info(&record, sizeof(record), EVENT_DATA_NUMID, &type, &numid, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    // NUMID is the int32 code sign-extended to uint64: -10000 gives 0xFFFFFFFFFFFFD8F0.
    EXPECT_EQ(numid, 0xFFFFFFFFFFFFD8F0ULL);

    int32_t id = 0;
    size = sizeof(id);
    ASSERT_TRUE(error->get_data_info(&record, sizeof(record), EVENT_DATA_ID, &type, &id, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(id, -10000);

    char text[300];
    size = sizeof(text);
    ASSERT_TRUE(error->get_data_info(&record, sizeof(record), EVENT_DATA_VALUE, &type, text, &size).ok());
    EXPECT_STREQ(text, "Device lost");
    // The size includes the terminator: 11 characters plus 1 gives 12.
    EXPECT_EQ(size, 12u);

    // A stated record size below 260 is rejected as BUFFER_TOO_SMALL. The module event instead
    // answers INVALID_PARAMETER for 647.
    Error r = error->get_data_info(&record, 259, EVENT_DATA_ID, &type, &id, &size);
    EXPECT_EQ(r.code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.message, "Buffer too small, expected 260 bytes (259 provided)");
    EXPECT_EQ(error->get_data_info(&record, sizeof(record), EVENT_DATA_CUSTOM_ID, &type, &id, &size).code,
              GC_ERR_NOT_IMPLEMENTED);
    // Each null pointer is named in its own message.
    EXPECT_EQ(error->get_data_info(nullptr, 260, EVENT_DATA_ID, &type, &id, &size).message, "pInBuffer == nullptr");
    EXPECT_EQ(error->get_data_info(&record, 260, EVENT_DATA_ID, nullptr, &id, &size).message, "piType == nullptr");
    EXPECT_EQ(error->get_data_info(&record, 260, EVENT_DATA_ID, &type, &id, nullptr).message, "piOutSize == nullptr");
}

TEST_F(EventTest, ErrorDataInfoStaysInsideTheRecord)
{
    auto error = register_error();
    // A record exactly as large as stated, without any NUL in its text:
    // the answer ends at the record's end.
    auto record = std::make_unique<unsigned char[]>(sizeof(ErrorEventData));
    // Every byte is 'y', so the text field has no NUL.
    std::memset(record.get(), 'y', sizeof(ErrorEventData));
    INFO_DATATYPE type = 0;
    size_t size = 0;
    // A null output buffer asks only for the size: the 256 text bytes up to the record's end plus
    // one for a terminator, 257.
    ASSERT_TRUE(
        error->get_data_info(record.get(), sizeof(ErrorEventData), EVENT_DATA_VALUE, &type, nullptr, &size).ok());
    EXPECT_EQ(size, 257u);
}

TEST_F(EventTest, GenApiDataInfo)
{
    auto module = register_module();
    const uint8_t data[2] = {0x01, 0x30};
    // Three records are pushed: a 2-byte payload, one with no payload but with a timestamp of 77
    // and a frame id of 88, and a 700-byte payload.
    module->push(0x3001, data, sizeof(data));
    module->push(0x4001, nullptr, 0, 77u, 88u);
    std::vector<uint8_t> big(700, 0xAB);
    module->push(1, big.data(), big.size());

    GenApiEventData record{};
    size_t size = sizeof(record);
    ASSERT_TRUE(module->get_data(&record, &size, 0).ok());
    EXPECT_EQ(size, 648u);

    INFO_DATATYPE type = 0;
    char text[32];
    size = sizeof(text);
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_ID, &type, text, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The ID comes back as the number in hex text, "3001", and NUMID as its value, 0x3001 = 12289.
    EXPECT_STREQ(text, "3001");
    uint64_t value = 0;
    size = 8;
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_NUMID, &type, &value, &size).ok());
    EXPECT_EQ(value, 12289u);
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_CUSTOM_ID, &type, &value, &size).ok());
    EXPECT_EQ(value, 0u);
    // The first record was pushed without a timestamp, so its timestamp query answers
    // NOT_IMPLEMENTED.
    EXPECT_EQ(module->get_data_info(&record, sizeof(record), EVENT_DATA_KSV_TIMESTAMP, &type, &value, &size).code,
              GC_ERR_NOT_IMPLEMENTED);
    uint8_t payload[16] = {};
    size = sizeof(payload);
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_VALUE, &type, payload, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(payload[0], 0x01);
    EXPECT_EQ(payload[1], 0x30);
    // One byte short of the 648-byte record is rejected with INVALID_PARAMETER.
    const Error r = module->get_data_info(&record, 647, EVENT_DATA_ID, &type, text, &size);
    EXPECT_EQ(r.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(r.message, "iInSize too small");

    size = sizeof(record);
    // The second record: the test expects custom id 3, along with the timestamp and frame id given
    // at the push.
    ASSERT_TRUE(module->get_data(&record, &size, 0).ok());
    size = 8;
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_CUSTOM_ID, &type, &value, &size).ok());
    EXPECT_EQ(value, 3u);
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_KSV_TIMESTAMP, &type, &value, &size).ok());
    EXPECT_EQ(value, 77u);
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_KSV_FRAMEID, &type, &value, &size).ok());
    EXPECT_EQ(value, 88u);

    // Payloads are cut to 600 bytes; a stated length past the field is clamped.
    size = sizeof(record);
    ASSERT_TRUE(module->get_data(&record, &size, 0).ok());
    EXPECT_EQ(record.data_length, 600u);
    // A corrupted data_length of 100000 is clamped to the 600-byte field, both when only the size
    // is asked for and when copying into a 1000-byte buffer.
    record.data_length = 100000;
    size = 0;
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_VALUE, &type, nullptr, &size).ok());
    EXPECT_EQ(size, 600u);
    std::vector<uint8_t> out(1000);
    size = out.size();
    ASSERT_TRUE(module->get_data_info(&record, sizeof(record), EVENT_DATA_VALUE, &type, out.data(), &size).ok());
    EXPECT_EQ(size, 600u);
}
