/*
 * Event objects that consumers wait on and producers fill. A consumer's get_data checks its buffer
 * and fixes a deadline. Under the kind's mutex it then loops over close, kill, a queued record and
 * the timeout, and sleeps on a wake word without the mutex. Producers call push_record, which
 * appends a zeroed record under that mutex and hands off to notify_fired. notify_fired bumps the
 * word only when a waiter is counted, and wakes after unlocking. kill and close_by_parent reuse
 * notify_fired with a count of zero so sleepers recheck the loop, and records handed back are
 * decoded from byte copies of the packed layouts.
 */
#include "EventImpl.hpp"

#include "InfoWriters.hpp"
#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

namespace GenTL::Producer {

namespace {

// The steady clock cannot jump with wall-clock changes, so a deadline measured on it keeps its
// length.
int64_t steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Error record_too_small(uint64_t expected, uint64_t provided)
{
    return Error{GC_ERR_BUFFER_TOO_SMALL,
                 fmt::format("Buffer too small, expected {} bytes ({} provided)", expected, provided)};
}

// Example: now_ns 5'000 and a timeout of 2 ms give a span of 2'000'000 and a deadline of
// 2'005'000.
std::optional<int64_t> event_wait_deadline(int64_t now_ns, uint64_t timeout_ms)
{
    // Checked, not wrapping: a sum that wraps can land just after the
    // present and would end a wait of centuries at once.
    constexpr int64_t ns_per_ms = 1'000'000;
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // Dividing the limit, rather than multiplying the timeout, keeps the span itself from
    // overflowing before it is checked.
    if (timeout_ms == GENTL_INFINITE || timeout_ms > static_cast<uint64_t>(max / ns_per_ms))
        return std::nullopt;
    const int64_t span = static_cast<int64_t>(timeout_ms) * ns_per_ms;
    // Comparing against max - span before adding keeps the signed sum from overflowing; a now this
    // late means waiting without limit.
    if (now_ns > max - span)
        return std::nullopt;
    return now_ns + span;
}

// ---------------------------------------------------------------- EventImplBase2
EventImplBase2::EventImplBase2(EVENT_TYPE type, uint64_t size_max, uint64_t info_data_size_max, Sync::Mutex& mutex)
    : event_type_(type), size_max_(size_max), info_data_size_max_(info_data_size_max), mutex_(mutex)
{
}

// The loop's order matters: a closed event aborts even with records queued, and a pending kill
// beats a queued record.
Error EventImplBase2::get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    // Without a buffer the oldest record is dropped: the standard's way to
    // discard one, and then no size matters.
    const bool drop = pBuffer == nullptr;
    if (!drop && piSize == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    // Checked before any lock is taken, so an undersized buffer fails at once instead of after a
    // wait.
    if (!drop && *piSize < size_max_)
        return record_too_small(size_max_, *piSize);

    // Computed once, before the loop, so repeated wake-ups do not stretch the total wait.
    const std::optional<int64_t> deadline = event_wait_deadline(steady_now_ns(), iTimeout);

    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_)
            return Error{GC_ERR_ABORT, "Event closed by parent."};
        // Each kill is consumed by exactly one call; a kill with nobody waiting stays pending for
        // the next get_data.
        if (kill_count_ > 0) {
            --kill_count_;
            return Error{GC_ERR_ABORT};
        }
        if (queue_size() != 0) {
            if (!drop)
                return pop_data(pBuffer, piSize);
            // Dropping needs no buffer; *piSize is reported as zero only when the caller gave one.
            drop_oldest();
            if (piSize != nullptr)
                *piSize = 0;
            return {};
        }
        // The timeout is checked only when the queue is empty, so a record present at the deadline
        // is still delivered.
        if (deadline && steady_now_ns() >= *deadline)
            return Error{GC_ERR_TIMEOUT, "Timeout elapsed while waiting for event"};
        // Asleep without the mutex: woken, the waiter takes it like anyone
        // else, and a pusher that finds it counted changes the word first.
        const uint32_t seen = wake_word_.load(std::memory_order_relaxed);
        ++num_waiting_;
        lock.unlock();
        // Whatever ends the sleep, the loop rechecks every condition under the mutex, so an early
        // wake only costs another pass.
        Platform::wait_on_word(wake_word_, seen, deadline);
        lock.lock();
        --num_waiting_;
    }
}

Error EventImplBase2::get_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                    INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (pInBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "pInBuffer == nullptr"};
    if (piType == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piType == nullptr"};
    if (piOutSize == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piOutSize == nullptr"};
    return query_data_info(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}

Error EventImplBase2::get_info(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    if (piType == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piType == nullptr"};
    if (piSize == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    switch (iInfoCmd) {
    case EVENT_EVENT_TYPE: return write_info_int32(piType, pBuffer, piSize, event_type_);
    // Read under the mutex for a consistent count; it may already differ when the caller sees it.
    case EVENT_NUM_IN_QUEUE: {
        size_t queued = 0;
        {
            std::lock_guard lock(mutex_);
            queued = queue_size();
        }
        return write_info_sizet(piType, pBuffer, piSize, queued);
    }
    case EVENT_NUM_FIRED: {
        uint64_t fired = 0;
        {
            std::lock_guard lock(mutex_);
            fired = num_fired_;
        }
        return write_info_uint64(piType, pBuffer, piSize, fired);
    }
    case EVENT_SIZE_MAX: return write_info_sizet(piType, pBuffer, piSize, size_max_);
    case EVENT_INFO_DATA_SIZE_MAX: return write_info_sizet(piType, pBuffer, piSize, info_data_size_max_);
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

// Clears only the queue: pending kills, the fired count and any sleepers are left as they are.
Error EventImplBase2::flush()
{
    std::lock_guard lock(mutex_);
    clear_queue();
    return {};
}

// A count of zero leaves the fired total alone; all sleepers wake, one takes the kill and the rest
// sleep again.
Error EventImplBase2::kill()
{
    std::unique_lock lock(mutex_);
    ++kill_count_;
    notify_fired(lock, 0);
    return {};
}

// closed_ is never reset, so from now on every get_data answers the abort, queued records or not.
void EventImplBase2::close_by_parent()
{
    std::unique_lock lock(mutex_);
    closed_ = true;
    notify_fired(lock, 0);
}

// The caller must hold lock on entry; it returns with the lock released.
void EventImplBase2::notify_fired(std::unique_lock<Sync::Mutex>& lock, uint64_t count)
{
    num_fired_ += count;
    // Under the lock: a waiter counts itself and reads the word before it
    // releases the mutex, so either it is counted here and its word changes
    // (it will not sleep, or is woken), or it sees the change before it
    // sleeps. The caller keeps the event alive past the unlock.
    const bool wake = num_waiting_ != 0;
    if (wake)
        wake_word_.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    if (wake)
        Platform::wake_all_on_word(wake_word_);
}

// ---------------------------------------------------------------- RecordQueueEvent
template <class Record>
RecordQueueEvent<Record>::RecordQueueEvent(EVENT_TYPE type, uint64_t info_data_size_max)
    : EventImplBase2(type, sizeof(Record), info_data_size_max, queue_mutex_)
{
}

template <class Record>
Error RecordQueueEvent<Record>::pop_data(void* pBuffer, size_t* piSize)
{
    // size_max_ is sizeof(Record) from the constructor, so this matches the check get_data made
    // before locking.
    if (*piSize < sizeof(Record))
        return record_too_small(sizeof(Record), *piSize);
    if (queue_.empty())
        return Error{GC_ERR_RESOURCE_EXHAUSTED, "Unexpected empty Event Queue"};
    std::memcpy(pBuffer, &queue_.front(), sizeof(Record));
    *piSize = sizeof(Record);
    queue_.pop_front();
    return {};
}

template <class Record>
void RecordQueueEvent<Record>::drop_oldest()
{
    if (!queue_.empty())
        queue_.pop_front();
}

template <class Record>
template <class Fill>
void RecordQueueEvent<Record>::push_record(Fill&& fill)
{
    std::unique_lock lock(queue_mutex_);
    // At 1000 queued records the new one is dropped silently: the fired count does not grow and
    // nobody is woken.
    if (queue_.size() >= event_queue_limit)
        return;
    Record& record = queue_.emplace_back();
    // Zeroing first fixes padding and the tail of the text field, which is what NUL-terminates an
    // error record's text.
    std::memset(&record, 0, sizeof(record));
    fill(record);
    notify_fired(lock, 1);
}

// Member definitions live in this file, so the two record kinds used are instantiated here
// explicitly.
template class RecordQueueEvent<ErrorEventData>;
template class RecordQueueEvent<GenApiEventData>;

// ---------------------------------------------------------------- ErrorEvent
ErrorEvent::ErrorEvent() : RecordQueueEvent(EVENT_ERROR, sizeof(ErrorEventData::text)) {}

void ErrorEvent::push(const Error& error)
{
    // Built before the lock is taken.
    const std::string text = error.message_or_default();
    // The text is built before push_record takes the lock, so any allocation happens outside the
    // mutex.
    push_record([&](ErrorEventData& record) {
        record.code = error.code;
        // A 300-byte message copies 255 bytes; byte 255 stays zero from the memset.
        std::memcpy(record.text, text.data(), std::min(text.size(), sizeof(record.text) - 1));
    });
}

Error ErrorEvent::query_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (iInSize < sizeof(ErrorEventData))
        return record_too_small(sizeof(ErrorEventData), iInSize);
    const auto* record = static_cast<const unsigned char*>(pInBuffer);
    int32_t code = 0;
    // The consumer's record may be unaligned, so the code is copied out at its packed offset
    // rather than read in place.
    std::memcpy(&code, record + offsetof(ErrorEventData, code), sizeof(code));
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return write_info_int32(piType, pOutBuffer, piOutSize, code);
    case EVENT_DATA_VALUE: {
        // A record without its NUL ends at the text field, not past it.
        const char* text = reinterpret_cast<const char*>(record + offsetof(ErrorEventData, text));
        const size_t length = strnlen(text, sizeof(ErrorEventData::text));
        return write_info_string(piType, pOutBuffer, piOutSize, std::string_view(text, length));
    }
    case EVENT_DATA_NUMID:
        // The signed code is widened first, so -1012 becomes 0xFFFFFFFFFFFFFC0C rather than a
        // 32-bit pattern.
        return write_info_uint64(piType, pOutBuffer, piOutSize, static_cast<uint64_t>(static_cast<int64_t>(code)));
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

// ---------------------------------------------------------------- GenApiEvent
GenApiEvent::GenApiEvent(EVENT_TYPE type) : RecordQueueEvent(type, sizeof(GenApiEventData::data)) {}

void GenApiEvent::push(uint64_t event_id, const void* data, size_t length, std::optional<uint64_t> timestamp,
                       std::optional<uint64_t> frame_id)
{
    push_record([&](GenApiEventData& record) {
        record.event_id = event_id;
        if (timestamp) {
            record.timestamp = *timestamp;
            record.timestamp_present = 1;
        }
        if (frame_id) {
            record.frame_id = *frame_id;
            record.frame_id_present = 1;
        }
        // A null data pointer keeps nothing whatever the length; a length of 1000 keeps 600 bytes.
        const size_t kept = data == nullptr ? 0 : std::min(length, sizeof(record.data));
        record.data_length = kept;
        if (kept != 0)
            std::memcpy(record.data, data, kept);
    });
}

Error GenApiEvent::query_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                   INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    // Unlike the error kind, a short record here answers invalid parameter, not -1016.
    if (iInSize < sizeof(GenApiEventData))
        return Error{GC_ERR_INVALID_PARAMETER, "iInSize too small"};
    // The consumer's copy: read field by field, whatever its alignment.
    GenApiEventData record;
    std::memcpy(&record, pInBuffer, sizeof(record));
    switch (iInfoCmd) {
    // Uppercase hex without a prefix: event id 36882 reads "9012".
    case EVENT_DATA_ID: return write_info_string(piType, pOutBuffer, piOutSize, fmt::format("{:X}", record.event_id));
    case EVENT_DATA_VALUE: {
        // A stated length beyond the payload field is clamped to it.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(record.data_length, sizeof(record.data)));
        return write_info_buffer(piType, pOutBuffer, piOutSize, record.data, length);
    }
    case EVENT_DATA_NUMID: return write_info_uint64(piType, pOutBuffer, piOutSize, record.event_id);
    case EVENT_DATA_CUSTOM_ID: {
        // Bit 0 marks a timestamp and bit 1 a frame id; a record with both answers 3.
        const uint64_t flags = (record.timestamp_present != 0 ? 1U : 0U) | (record.frame_id_present != 0 ? 2U : 0U);
        return write_info_uint64(piType, pOutBuffer, piOutSize, flags);
    }
    case EVENT_DATA_KSV_TIMESTAMP:
        // An absent timestamp answers not implemented instead of a zero that would look like a
        // real value.
        if (record.timestamp_present == 0)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_uint64(piType, pOutBuffer, piOutSize, record.timestamp);
    case EVENT_DATA_KSV_FRAMEID:
        if (record.frame_id_present == 0)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_uint64(piType, pOutBuffer, piOutSize, record.frame_id);
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

} // namespace GenTL::Producer
