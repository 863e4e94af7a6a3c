#include "DataStreamImpl.hpp"

#include "CloseWork.hpp"
#include "InfoWriters.hpp"
#include "Logger.hpp"

#include <fmt/format.h>

#include <sfnc/reference_documents.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>

namespace GenTL::Producer {

namespace {

// The stream's TL type is its device's; the transport layer's own type may
// be "Mixed", which names no stream. None when the device does not say.
std::optional<std::string> device_tl_type(IDevice& device)
{
    INFO_DATATYPE type = 0;
    size_t size = 0;
    if (device.get_info(DEVICE_INFO_TLTYPE, &type, nullptr, &size).ok() && size > 0) {
        std::string text(size, '\0');
        if (device.get_info(DEVICE_INFO_TLTYPE, &type, text.data(), &size).ok()) {
            text.resize(strnlen(text.data(), text.size()));
            return text;
        }
    }
    return std::nullopt;
}

// The transport layer's texts, copied into the port's info while the
// device's interface and system live (the stream is made as its device
// opens or is made).
PortInfo stream_port_info(IDevice& device)
{
    const std::shared_ptr<IInterface> iface = device.lock_parent_interface();
    const std::shared_ptr<ISystem> system = iface ? iface->lock_parent_system() : nullptr;
    return make_port_info(PortModule::data_stream, "StreamPort",
                          system ? system->get_transport_layer_info() : TransportLayerTexts{},
                          {.tl_type = device_tl_type(device)});
}

Error out_of_memory(std::string message) { return Error{GC_ERR_OUT_OF_MEMORY, std::move(message)}; }

void log_warning(std::string_view message, const std::source_location& where = std::source_location::current())
{
    if (spdlog::logger* logger = get_logger(LogLevel::warn))
        log_line(logger, LogLevel::warn, where, message);
}

} // namespace

// ---------------------------------------------------------------- NewBufferEvent
DataStreamImpl::NewBufferEvent::NewBufferEvent()
    : EventImplBase2(EVENT_NEW_BUFFER, sizeof(NewBufferEventData), sizeof(void*), queue_mutex_)
{
}

size_t DataStreamImpl::NewBufferEvent::push(std::span<Buffer* const> buffers)
{
    std::unique_lock lock(queue_mutex_);
    size_t pushed = 0;
    for (; open_ && pushed < buffers.size(); ++pushed) {
        try {
            queue_.push_back(buffers[pushed]);
        } catch (const std::bad_alloc&) {
            break;
        }
        buffers[pushed]->state.store(BufferState::in_output_queue);
    }
    if (pushed != 0)
        notify_fired(lock, pushed);
    return pushed;
}

void DataStreamImpl::NewBufferEvent::discard_all()
{
    std::lock_guard lock(queue_mutex_);
    clear_queue();
}

void DataStreamImpl::NewBufferEvent::clear_queue()
{
    for (Buffer* buffer : queue_)
        buffer->state.store(BufferState::announced);
    queue_.clear();
}

void DataStreamImpl::NewBufferEvent::close_by_parent()
{
    {
        // A closed event keeps no buffer: nobody could take it out again.
        std::lock_guard lock(queue_mutex_);
        open_ = false;
        clear_queue();
    }
    EventImplBase2::close_by_parent();
}

Error DataStreamImpl::NewBufferEvent::pop_data(void* pBuffer, size_t* piSize)
{
    if (*piSize < sizeof(NewBufferEventData))
        return record_too_small(sizeof(NewBufferEventData), *piSize);
    if (queue_.empty())
        return Error{GC_ERR_RESOURCE_EXHAUSTED, "Unexpected empty Event Queue"};
    Buffer* buffer = queue_.front();
    queue_.pop_front();
    const NewBufferEventData record{buffer->handle(), buffer->user_pointer};
    std::memcpy(pBuffer, &record, sizeof(record));
    *piSize = sizeof(record);
    buffer->state.store(BufferState::announced);
    return {};
}

void DataStreamImpl::NewBufferEvent::drop_oldest()
{
    if (queue_.empty())
        return;
    Buffer* buffer = queue_.front();
    queue_.pop_front();
    buffer->state.store(BufferState::announced);
}

Error DataStreamImpl::NewBufferEvent::query_data_info(const void* pInBuffer, size_t iInSize,
                                                      EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                      void* pOutBuffer, size_t* piOutSize)
{
    if (iInSize < sizeof(NewBufferEventData))
        return Error{GC_ERR_INVALID_PARAMETER, "iInSize too small"};
    NewBufferEventData record;
    std::memcpy(&record, pInBuffer, sizeof(record));
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return write_info_ptr(piType, pOutBuffer, piOutSize, record.buffer);
    case EVENT_DATA_VALUE: return write_info_ptr(piType, pOutBuffer, piOutSize, record.user_pointer);
    case EVENT_DATA_NUMID:
        // The id as a number: the buffer handle's value.
        return write_info_uint64(piType, pOutBuffer, piOutSize, reinterpret_cast<std::uintptr_t>(record.buffer));
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

// ---------------------------------------------------------------- construction
DataStreamImpl::DataStreamImpl(IDevice& device, const std::string& id)
    : VirtualPortImpl(id, stream_port_info(device), &Sfnc::data_stream_module_reference()),
      Util::TrackedObject("DataStreamImpl"),
      device_(&device),
      close_line_(close_line_below(device)),
      id_(id),
      new_buffer_event_(*this, EVENT_NEW_BUFFER, [this] {
          ++event_generation_;
          return std::make_shared<NewBufferEvent>();
      })
{
}

DataStreamImpl::~DataStreamImpl()
{
    // The derived stream has ended its frame delivery in its own destructor,
    // so no hook is called here.
    std::vector<std::shared_ptr<Buffer>> dropped;
    {
        std::lock_guard lock(stream_mutex_);
        drop_all_buffers(dropped);
    }
    dropped.clear();
    new_buffer_event_.destroy_event();
    g_handleMap.remove(handle());
}

std::shared_ptr<IDevice> DataStreamImpl::lock_parent_device() const
{
    // The device owns the stream (as a member or otherwise), so it is alive
    // whenever the stream is; it is reached through its own owner.
    return std::static_pointer_cast<IDevice>(device_->weak_from_this().lock());
}

std::shared_ptr<Buffer> DataStreamImpl::create_buffer(void* base, uint64_t size, void* user_pointer)
{
    if (base != nullptr)
        return std::make_shared<Buffer>(base, size, user_pointer, true);
    return std::make_shared<Buffer_with_internal_memory>(size, user_pointer);
}

// ---------------------------------------------------------------- openings
void DataStreamImpl::open(DS_HANDLE hDataStream)
{
    // The port serves only the new opening's handle (serves_handle).
    reopen_port();
    std::lock_guard control(control_mutex_);
    std::lock_guard lock(stream_mutex_);
    opening_.store(hDataStream);
}

bool DataStreamImpl::serves_handle(PORT_HANDLE hPort) const
{
    const DS_HANDLE open = opening_.load();
    return hPort == nullptr ? open != nullptr : hPort == open;
}

Error DataStreamImpl::check_opening(DS_HANDLE hDataStream) const
{
    // The caller resolved its handle before it took the lock; the opening
    // may have closed since, and the stream been opened again.
    if (hDataStream == nullptr || opening_.load() != hDataStream)
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hDataStream"};
    return {};
}

Error DataStreamImpl::register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    // Held across the registration, so that a close either comes first
    // (and the call is refused) or closes the new event.
    std::lock_guard lock(stream_mutex_);
    if (!check_opening(hEventSrc).ok())
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hEventSrc"};
    return EventSourceImpl::register_event(hEventSrc, iEventID, phEvent);
}

Error DataStreamImpl::unregister_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    std::lock_guard lock(stream_mutex_);
    if (!check_opening(hEventSrc).ok())
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hEventSrc"};
    return EventSourceImpl::unregister_event(hEventSrc, iEventID);
}

// ---------------------------------------------------------------- buffers
Error DataStreamImpl::announce_buffer(DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                                      BUFFER_HANDLE* phBuffer)
{
    if (pBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    if (phBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr"};
    return announce(hDataStream, pBuffer, iSize, pPrivate, phBuffer);
}

Error DataStreamImpl::alloc_and_announce_buffer(DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                                BUFFER_HANDLE* phBuffer)
{
    if (phBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr"};
    return announce(hDataStream, nullptr, iSize, pPrivate, phBuffer);
}

Error DataStreamImpl::announce(DS_HANDLE hDataStream, void* base, uint64_t size, void* user_pointer,
                               BUFFER_HANDLE* phBuffer)
{
    // The memory is allocated before the stream mutex is taken, so frames
    // are not held up by a large allocation.
    std::shared_ptr<Buffer> buffer;
    try {
        buffer = create_buffer(base, size, user_pointer);
    } catch (const std::bad_alloc&) {
        return out_of_memory(fmt::format("Cannot allocate a buffer of {} bytes", size));
    }
    if (!buffer)
        return out_of_memory(fmt::format("Cannot allocate a buffer of {} bytes", size));

    std::lock_guard lock(stream_mutex_);
    // A buffer added to a closed opening would stay with the next one,
    // which would fill memory the consumer freed after its close.
    if (Error e = check_opening(hDataStream); !e.ok())
        return e;
    if (base != nullptr && announced_.holds_memory(base))
        return Error{GC_ERR_RESOURCE_IN_USE, "pBuffer already announced"};
    try {
        // Room for every announced buffer in the pool, so that queueing
        // never allocates; grown by half again or more, so that announcing
        // many buffers copies the pool only now and then.
        const size_t room = announced_.size() + 1;
        if (input_pool_.capacity() < room)
            input_pool_.reserve(std::max({room, input_pool_.capacity() * 3 / 2, size_t{16}}));
        announced_.add(buffer);
        try {
            *phBuffer = g_handleMap.add("buffer", std::static_pointer_cast<IHandleTarget>(buffer));
        } catch (const std::bad_alloc&) {
            (void)announced_.remove(*buffer);
            throw;
        }
        buffer->set_owner(this);
        announced_count_.store(announced_.size(), std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
        return out_of_memory("Out of memory while announcing the buffer");
    }
    return {};
}

Error DataStreamImpl::check_consumer_buffer(const Buffer& buffer) const
{
    if (buffer.owner() != this)
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    switch (buffer.state.load()) {
    case BufferState::announced: return {};
    case BufferState::in_input_pool: return Error{GC_ERR_RESOURCE_IN_USE, "Buffer is already queued"};
    case BufferState::filling: return Error{GC_ERR_RESOURCE_IN_USE, "Buffer is being filled"};
    default: return Error{GC_ERR_RESOURCE_IN_USE, "Buffer is awaiting delivery"};
    }
}

void DataStreamImpl::queue_buffer_to_input(Buffer& buffer)
{
    buffer.state.store(BufferState::in_input_pool);
    buffer.reset();
    input_pool_.push_back(&buffer);
}

Error DataStreamImpl::queue_buffer(DS_HANDLE hDataStream, Buffer& buffer)
{
    // Checked and moved in one step: two threads queueing the same buffer
    // must not both see it free.
    std::lock_guard lock(stream_mutex_);
    if (Error e = check_opening(hDataStream); !e.ok())
        return e;
    if (Error e = check_consumer_buffer(buffer); !e.ok())
        return e;
    queue_buffer_to_input(buffer);
    return {};
}

Error DataStreamImpl::revoke_buffer(DS_HANDLE hDataStream, Buffer& buffer, void** ppBuffer, void** ppPrivate)
{
    std::shared_ptr<Buffer> revoked;
    {
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
        // The object itself, not its memory: the same memory may be
        // announced on another stream, and revoking here must not take that
        // one. A buffer is in announced_ exactly while this stream owns it.
        if (buffer.owner() != this)
            return Error{GC_ERR_ERROR, "pBuffer was not announced"};
        if (Error e = check_consumer_buffer(buffer); !e.ok())
            return e;
        revoked = announced_.remove(buffer);
        announced_count_.store(announced_.size(), std::memory_order_relaxed);
        revoked->set_owner(nullptr);
        g_handleMap.remove(revoked->handle());
    }
    if (ppBuffer != nullptr)
        *ppBuffer = revoked->user_allocated ? revoked->base : nullptr;
    if (ppPrivate != nullptr)
        *ppPrivate = revoked->user_pointer;
    return {};
}

Error DataStreamImpl::get_buffer_id(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    if (phBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr"};
    std::lock_guard lock(stream_mutex_);
    if (Error e = check_opening(hDataStream); !e.ok())
        return e;
    if (iIndex >= announced_.size())
        return Error{GC_ERR_INVALID_INDEX, "Unexpected iIndex"};
    *phBuffer = announced_.at(iIndex).handle();
    return {};
}

Error DataStreamImpl::get_buffer_info(Buffer& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize)
{
    if (iInfoCmd == BUFFER_INFO_TLTYPE)
        return write_info_string(piType, pBuffer, piSize, port_info().tl_type);
    return buffer.get_info(iInfoCmd, piType, pBuffer, piSize);
}

Error DataStreamImpl::get_buffer_chunk_data(Buffer& buffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks)
{
    if (piNumChunks == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumChunks == nullptr"};
    return buffer.get_chunk_data(pChunkData, piNumChunks);
}

Error DataStreamImpl::get_buffer_info_stacked(Buffer& buffer, DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos)
{
    if (pInfoStacked == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "pInfoStacked == nullptr"};
    if (iNumInfos == 0)
        return Error{GC_ERR_INVALID_PARAMETER, "iNumInfos == 0"};
    for (size_t i = 0; i < iNumInfos; ++i) {
        // The records are packed: their fields are read and written by
        // value, never through a pointer that may be misaligned.
        DS_BUFFER_INFO_STACKED& entry = pInfoStacked[i];
        INFO_DATATYPE type = entry.iType;
        size_t size = entry.iSize;
        const GC_ERROR result = get_buffer_info(buffer, entry.iInfoCmd, &type, entry.pBuffer, &size).code;
        entry.iType = type;
        entry.iSize = size;
        entry.iResult = result;
    }
    return {};
}

Error DataStreamImpl::get_parent_dev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    if (phDevice == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phDevice == nullptr"};
    {
        // A closed opening no longer has a device.
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
    }
    const std::shared_ptr<IDevice> device = lock_parent_device();
    if (!device)
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hDataStream"};
    *phDevice = device->handle();
    return {};
}

// ---------------------------------------------------------------- queues
void DataStreamImpl::discard_output_queue()
{
    if (auto event = new_buffer_event())
        event->discard_all();
}

Error DataStreamImpl::flush_queue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT: {
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
        size_t moved = 0;
        if (auto event = new_buffer_event())
            moved = event->push(input_pool_);
        // With no event to take them they go back to the consumer rather
        // than stand in neither list.
        for (size_t i = moved; i < input_pool_.size(); ++i)
            input_pool_[i]->state.store(BufferState::announced);
        input_pool_.clear();
        return {};
    }
    case ACQ_QUEUE_OUTPUT_DISCARD: {
        // The stream mutex only for the opening: the event is the next
        // opening's once this one has closed.
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
        discard_output_queue();
        return {};
    }
    case ACQ_QUEUE_ALL_TO_INPUT: {
        // No frame may hold or take a buffer while every buffer changes place.
        FrameGuard guard = flush_device();
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
        discard_output_queue();
        input_pool_.clear();
        announced_.for_each([&](Buffer& buffer) { queue_buffer_to_input(buffer); });
        return {};
    }
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: {
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
        announced_.for_each([&](Buffer& buffer) {
            if (buffer.state.load() == BufferState::announced)
                queue_buffer_to_input(buffer);
        });
        return {};
    }
    case ACQ_QUEUE_ALL_DISCARD: {
        FrameGuard guard = flush_device();
        std::lock_guard lock(stream_mutex_);
        if (Error e = check_opening(hDataStream); !e.ok())
            return e;
        discard_output_queue();
        for (Buffer* buffer : input_pool_)
            buffer->state.store(BufferState::announced);
        input_pool_.clear();
        return {};
    }
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

// ---------------------------------------------------------------- acquisition
void DataStreamImpl::mark_stopped()
{
    num_to_acquire_.store(0);
    running_.store(false);
}

void DataStreamImpl::drop_all_buffers(std::vector<std::shared_ptr<Buffer>>& dropped)
{
    mark_stopped();
    for (Buffer* buffer : input_pool_)
        buffer->state.store(BufferState::announced);
    input_pool_.clear();
    discard_output_queue();
    announced_.for_each([](Buffer& buffer) {
        g_handleMap.remove(buffer.handle());
        buffer.set_owner(nullptr);
    });
    announced_.take_all(dropped);
    announced_count_.store(0, std::memory_order_relaxed);
}

Error DataStreamImpl::start_acquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT)
        return Error{GC_ERR_NOT_IMPLEMENTED, fmt::format("Unexpected iStartFlags ({})", iStartFlags)};
    if (iNumToAcquire == 0)
        return Error{GC_ERR_INVALID_PARAMETER, "iNumToAcquire == 0"};
    std::lock_guard control(control_mutex_);
    if (Error e = check_opening(hDataStream); !e.ok())
        return e;
    if (running_.load())
        return Error{GC_ERR_RESOURCE_IN_USE, "Acquisition already started"};
    if (num_announced() < buf_announce_min)
        return Error{GC_ERR_INVALID_BUFFER,
                     fmt::format("Number of announced buffers < BUF_ANNOUNCE_MIN ({})", buf_announce_min)};
    // The device first: a failure leaves the stream as it was, counters included.
    if (Error e = start_device_acquisition(); !e.ok())
        return e;
    num_underrun_.store(0);
    num_dropped_.store(0);
    num_delivered_.store(0);
    num_started_.store(0);
    num_to_acquire_.store(iNumToAcquire);
    running_.store(true);
    return {};
}

Error DataStreamImpl::stop_acquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    if (static_cast<uint32_t>(iStopFlags) > static_cast<uint32_t>(ACQ_STOP_FLAGS_KILL))
        return Error{GC_ERR_NOT_IMPLEMENTED, fmt::format("Unexpected iStopFlags ({})", iStopFlags)};
    std::lock_guard control(control_mutex_);
    if (Error e = check_opening(hDataStream); !e.ok())
        return e;
    if (!running_.load())
        return Error{GC_ERR_RESOURCE_IN_USE, "Acquisition not running"};
    FrameGuard guard = stop_device_acquisition(iStopFlags == ACQ_STOP_FLAGS_KILL);
    std::lock_guard lock(stream_mutex_);
    mark_stopped();
    return {};
}

void DataStreamImpl::close()
{
    std::vector<std::shared_ptr<Buffer>> dropped;
    CloseSteps steps;
    // First, as the port ranks before the stream's mutexes: a port access
    // in progress finishes, later ones answer -1006.
    steps.run([&] { close_port(); });
    steps.run([&] {
        std::lock_guard control(control_mutex_);
        {
            // The frame path stays out until no list refers to a buffer any
            // more; a stop that fails still leaves the lists to be emptied.
            FrameGuard guard;
            steps.run([&] { guard = running_.load() ? stop_device_acquisition(true) : flush_device(); });
            std::lock_guard lock(stream_mutex_);
            // A call that resolved this opening's handle and comes later finds it closed.
            opening_.store(nullptr);
            drop_all_buffers(dropped);
        }
        // The event ends with its opening: its waiters wake, its handle goes,
        // and the next opening registers one of its own.
        steps.run([&] { new_buffer_event_.destroy_event(); });
    });
    // Producer-allocated memory goes here, outside every lock.
    dropped.clear();
    steps.finish();
}

// ---------------------------------------------------------------- frame hand-over
Buffer* DataStreamImpl::pop_input_buffer(bool count_underrun)
{
    if (input_pool_.empty()) {
        if (count_underrun)
            num_underrun_.fetch_add(1);
        return nullptr;
    }
    Buffer* buffer = input_pool_.back();
    input_pool_.pop_back();
    buffer->state.store(BufferState::filling);
    buffer->reset();
    return buffer;
}

Buffer* DataStreamImpl::acquire_buffer_for_filling()
{
    std::lock_guard lock(stream_mutex_);
    Buffer* buffer = pop_input_buffer(true);
    if (buffer != nullptr)
        num_started_.fetch_add(1);
    return buffer;
}

void DataStreamImpl::queue_buffer_from_filling_to_output(Buffer& buffer)
{
    if (buffer.owner() != this || buffer.state.load() != BufferState::filling) {
        log_warning("A buffer that was not being filled was handed back for delivery");
        return;
    }
    bool delivered = false;
    if (auto event = new_buffer_event())
        delivered = event->push(buffer);
    if (delivered) {
        if (num_delivered_.fetch_add(1) + 1 == num_to_acquire_.load())
            log_warning("TODO, implemented stop-acquisition on num_to_acquire reached.");
        return;
    }
    // Nobody could ever take the frame out: the buffer goes back for the
    // next one, and this frame is lost.
    {
        std::lock_guard lock(stream_mutex_);
        if (buffer.owner() == this && buffer.state.load() == BufferState::filling)
            queue_buffer_to_input(buffer);
    }
    num_dropped_.fetch_add(1);
}

// ---------------------------------------------------------------- info
size_t DataStreamImpl::num_announced() const
{
    // A count that is read often (the stream port's register) and changes
    // only under the stream mutex: no lock for the read.
    return announced_count_.load(std::memory_order_relaxed);
}

size_t DataStreamImpl::num_queued() const
{
    std::lock_guard lock(stream_mutex_);
    return input_pool_.size();
}

DataStreamImpl::ListSnapshot DataStreamImpl::snapshot_lists() const
{
    // A filled buffer enters the output queue without the stream mutex, so
    // the event is held too; taken again until no event came or went
    // during the reading.
    for (;;) {
        const uint64_t generation = event_generation_.load();
        const std::shared_ptr<NewBufferEvent> event = new_buffer_event();
        ListSnapshot snapshot;
        {
            std::lock_guard lock(stream_mutex_);
            std::unique_lock<Sync::Mutex> event_lock;
            if (event)
                event_lock = std::unique_lock(event->event_mutex());
            announced_.for_each([&](const Buffer& buffer) {
                snapshot.announced.push_back(&buffer);
                snapshot.states.push_back(buffer.state.load());
            });
            snapshot.input_pool.assign(input_pool_.begin(), input_pool_.end());
            snapshot.input_pool_room = input_pool_.capacity();
            if (event)
                snapshot.output_queue.assign(event->queued_locked().begin(), event->queued_locked().end());
        }
        if (new_buffer_event() == event && event_generation_.load() == generation)
            return snapshot;
    }
}

Error DataStreamImpl::get_info(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    switch (iInfoCmd) {
    case STREAM_INFO_ID: return write_info_string(piType, pBuffer, piSize, id_);
    case STREAM_INFO_NUM_DELIVERED: return write_info_uint64(piType, pBuffer, piSize, num_delivered_.load());
    case STREAM_INFO_NUM_UNDERRUN: return write_info_uint64(piType, pBuffer, piSize, num_underrun_.load());
    case STREAM_INFO_NUM_STARTED: return write_info_uint64(piType, pBuffer, piSize, num_started_.load());
    case STREAM_INFO_NUM_ANNOUNCED: return write_info_sizet(piType, pBuffer, piSize, num_announced());
    case STREAM_INFO_NUM_QUEUED: return write_info_sizet(piType, pBuffer, piSize, num_queued());
    case STREAM_INFO_NUM_AWAIT_DELIVERY: {
        size_t waiting = 0;
        if (auto event = new_buffer_event()) {
            std::lock_guard lock(event->event_mutex());
            waiting = event->queued_locked().size();
        }
        return write_info_sizet(piType, pBuffer, piSize, waiting);
    }
    case STREAM_INFO_PAYLOAD_SIZE: {
        const auto payload = get_payload_size();
        if (!payload)
            return payload.error();
        return write_info_sizet(piType, pBuffer, piSize, *payload);
    }
    case STREAM_INFO_IS_GRABBING: return write_info_bool8(piType, pBuffer, piSize, num_to_acquire_.load() != 0);
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return write_info_bool8(piType, pBuffer, piSize, false);
    case STREAM_INFO_TLTYPE: return write_info_string(piType, pBuffer, piSize, port_info().tl_type);
    case STREAM_INFO_BUF_ANNOUNCE_MIN: return write_info_sizet(piType, pBuffer, piSize, buf_announce_min);
    case STREAM_INFO_BUF_ALIGNMENT: return write_info_sizet(piType, pBuffer, piSize, buf_alignment);
    case STREAM_INFO_CUSTOM_ID: return write_info_uint64(piType, pBuffer, piSize, get_custom_info());
    default:
        // NUM_CHUNKS_MAX, FLOW_TABLE, GENDC_PREFETCH_DESCRIPTOR and the rest.
        return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

RegisterDescriptionInfo DataStreamImpl::get_register_description_info()
{
    return RegisterDescriptionInfo{port_info().vendor, id_, id_};
}

} // namespace GenTL::Producer
