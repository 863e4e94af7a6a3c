#pragma once
// Event objects: what GCRegisterEvent hands out and EventGetData waits on.
// EventImplBase2 holds the waiting, kill and close logic common to every
// kind; a kind owns its queue and the mutex that guards it, and says how a
// record leaves the queue and how a record handed back is described.
#include "Error.hpp"
#include "ModuleInterfaces.hpp"
#include "gentl_base/GenTL.h"
#include "gentl_base/lock_order.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace GenTL::Producer {

// Records as EventGetData writes them into the consumer's buffer.
#pragma pack(push, 1)
struct NewBufferEventData {
    void* buffer;       // the buffer handle
    void* user_pointer; // given at announce time
};

struct ErrorEventData {
    int32_t code;
    char text[256]; // at most 255 bytes and a NUL, zero after it
};

struct GenApiEventData {
    uint64_t event_id;
    uint64_t timestamp;
    uint8_t timestamp_present;
    uint8_t padding1[7];
    uint64_t frame_id;
    uint8_t frame_id_present;
    uint8_t padding2[7];
    uint64_t data_length; // at most 600
    uint8_t data[600];
};
#pragma pack(pop)

static_assert(sizeof(NewBufferEventData) == 16);
static_assert(sizeof(ErrorEventData) == 260);
static_assert(sizeof(GenApiEventData) == 648);

// Records queued at most in an error or GenApi event; newer ones are dropped.
inline constexpr size_t event_queue_limit = 1000;

// -1016 "Buffer too small, expected {} bytes ({} provided)": a consumer's
// buffer, or a record handed back, smaller than one record.
Error record_too_small(uint64_t expected, uint64_t provided);

// The steady-clock deadline in nanoseconds of a wait of timeout_ms
// milliseconds that starts at now_ns; none for a wait without limit
// (GENTL_INFINITE, or any timeout whose deadline the clock cannot hold).
std::optional<int64_t> event_wait_deadline(int64_t now_ns, uint64_t timeout_ms);

class EventImplBase2 : public IEvent {
public:
    // `mutex` belongs to the derived kind (it guards that kind's queue); it
    // is only bound here, not used before the derived object exists.
    EventImplBase2(EVENT_TYPE type, uint64_t size_max, uint64_t info_data_size_max, Sync::Mutex& mutex);

    Error get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    Error get_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pOutBuffer, size_t* piOutSize) override;
    Error get_info(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error flush() override;
    Error kill() override;
    void close_by_parent() override;

    // Adds count to the fired records, releases `lock` (a lock of
    // event_mutex()) and then wakes every waiter, if one sleeps: a waiter
    // woken under the lock would only block on it again, and a consumer that
    // is behind (nobody waits) costs no wake-up at all.
    void notify_fired(std::unique_lock<Sync::Mutex>& lock, uint64_t count);

    Sync::Mutex& event_mutex() const { return mutex_; }
    // Threads asleep in get_data now; once a waiter is counted here, a
    // kill, a record or the close reaches it. Lets tests wait for a sleeper.
    uint32_t num_waiting() const
    {
        std::lock_guard lock(mutex_);
        return num_waiting_;
    }
    EVENT_TYPE event_type() const { return event_type_; }
    uint64_t size_max() const { return size_max_; }
    uint64_t info_data_size_max() const { return info_data_size_max_; }

protected:
    // Called with event_mutex() held.
    virtual size_t queue_size() const = 0;
    virtual void clear_queue() = 0;
    // Copies the oldest record to pBuffer, sets *piSize, removes it.
    virtual Error pop_data(void* pBuffer, size_t* piSize) = 0;
    // Removes the oldest record without handing it out (nothing when empty).
    virtual void drop_oldest() = 0;
    // Answers a data-info command about a record the consumer hands back;
    // called without a lock (the record is the caller's copy). The pointers
    // have been checked.
    virtual Error query_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;

private:
    const EVENT_TYPE event_type_;
    const uint64_t size_max_;
    const uint64_t info_data_size_max_;
    Sync::Mutex& mutex_;
    // Waiters sleep on this word (not under the mutex); it changes, under
    // the mutex, whenever a sleeper must look again.
    std::atomic<uint32_t> wake_word_{0};
    uint32_t num_waiting_ = 0; // threads asleep in get_data
    uint64_t num_fired_ = 0;
    int32_t kill_count_ = 0;
    bool closed_ = false;
};

// A kind whose records are copied whole to the consumer: a queue of at most
// event_queue_limit records, oldest first; newer ones are dropped.
template <class Record>
class RecordQueueEvent : public EventImplBase2 {
protected:
    RecordQueueEvent(EVENT_TYPE type, uint64_t info_data_size_max);

    size_t queue_size() const override { return queue_.size(); }
    void clear_queue() override { queue_.clear(); }
    Error pop_data(void* pBuffer, size_t* piSize) override;
    void drop_oldest() override;

    // Appends a zeroed record, completed by `fill`, and wakes the waiters;
    // nothing when the queue is full.
    template <class Fill>
    void push_record(Fill&& fill);

private:
    Sync::Mutex queue_mutex_{Sync::LockRank::event_queue};
    std::list<Record> queue_;
};

// The device's error event: records of code and text.
class ErrorEvent final : public RecordQueueEvent<ErrorEventData> {
public:
    ErrorEvent();
    // Queues {code, text}; the text is the message, or the standard text of
    // the code when the message is empty, cut to 255 bytes.
    void push(const Error& error);

protected:
    Error query_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pOutBuffer, size_t* piOutSize) override;
};

// Module and remote-device events: GenApi event id and up to 600 data bytes.
class GenApiEvent final : public RecordQueueEvent<GenApiEventData> {
public:
    explicit GenApiEvent(EVENT_TYPE type);
    // Data longer than 600 bytes is cut.
    void push(uint64_t event_id, const void* data, size_t length, std::optional<uint64_t> timestamp = std::nullopt,
              std::optional<uint64_t> frame_id = std::nullopt);

protected:
    Error query_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pOutBuffer, size_t* piOutSize) override;
};

} // namespace GenTL::Producer
