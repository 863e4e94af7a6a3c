#pragma once
// The generic data stream: the announced buffers, the input pool of buffers
// waiting for a frame, the output queue (the registered new-buffer event),
// the frame counters and the stream port's features. A backend derives from
// it, supplies the payload size and the acquisition hooks, and its frame
// path hands buffers over with acquire_buffer_for_filling and
// queue_buffer_from_filling_to_output.
//
// Its mutexes (stream control, the backend's frame guard, stream buffers)
// and where they stand in the one lock order: docs/concurrency.md.
#include "Buffer.hpp"
#include "EventImpl.hpp"
#include "EventSourceImpl.hpp"
#include "ModuleInterfaces.hpp"
#include "ObjectTracker.hpp"
#include "PortImpl.hpp"
#include "gentl_base/lock_order.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace GenTL::Producer {

class DataStreamImpl : public IDataStream, public VirtualPortImpl, public EventSourceImpl, public Util::TrackedObject {
public:
    // A module's handle reaches its own port and event source.
    IPort* handle_port() noexcept override { return this; }
    IEventSource* handle_event_source() noexcept override { return this; }
    const CloseLine* close_line() const noexcept override { return &close_line_; }

    // The stream's output queue: filled buffers in delivery order, handed to
    // the consumer by EventGetData as {buffer handle, user pointer}.
    class NewBufferEvent final : public EventImplBase2 {
    public:
        NewBufferEvent();

        // Appends the buffers, in their order, as the newest records (state
        // "in the output queue") and wakes a waiter. Gives how many it took:
        // fewer, with the rest unchanged, once the event is closed or when
        // memory runs out.
        size_t push(std::span<Buffer* const> buffers);
        bool push(Buffer& buffer)
        {
            Buffer* const one[] = {&buffer};
            return push(one) == 1;
        }
        // Every queued buffer back to the consumer (state "announced").
        void discard_all();
        // Closes the event for good; its queued buffers go back to the consumer.
        void close_by_parent() override;
        // The queued buffers, oldest first. The caller holds event_mutex().
        const std::deque<Buffer*>& queued_locked() const { return queue_; }

    protected:
        size_t queue_size() const override { return queue_.size(); }
        void clear_queue() override;
        Error pop_data(void* pBuffer, size_t* piSize) override;
        // A dropped record's buffer goes back to the consumer, as a taken one does.
        void drop_oldest() override;
        Error query_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

    private:
        Sync::Mutex queue_mutex_{Sync::LockRank::event_queue};
        std::deque<Buffer*> queue_;
        bool open_ = true;
    };

    // Held by the stream across every change of its lists that a frame in
    // flight could see: a lock of the backend's frame mutex, or an empty lock
    // when the backend has no frame path to wait for.
    using FrameGuard = std::unique_lock<Sync::Mutex>;

    ~DataStreamImpl() override;

    // IDataStream. The stream outlives its close and is opened again under
    // a new handle; an operation given the handle of an opening that has
    // closed meanwhile answers -1006 and changes nothing. The info queries
    // answer for the stream as it is.
    Error announce_buffer(DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                          BUFFER_HANDLE* phBuffer) override;
    Error alloc_and_announce_buffer(DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                    BUFFER_HANDLE* phBuffer) override;
    Error flush_queue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) override;
    Error start_acquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    Error stop_acquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) override;
    Error get_info(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_buffer_id(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    Error revoke_buffer(DS_HANDLE hDataStream, Buffer& buffer, void** ppBuffer, void** ppPrivate) override;
    Error queue_buffer(DS_HANDLE hDataStream, Buffer& buffer) override;
    Error get_buffer_info(Buffer& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                          size_t* piSize) override;
    Error get_buffer_chunk_data(Buffer& buffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    Error get_parent_dev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) override;
    Error get_buffer_info_stacked(Buffer& buffer, DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) override;
    std::string id() const override { return id_; }
    void open(DS_HANDLE hDataStream) override;
    // Stops, drops every buffer (their handles go) and closes the
    // new-buffer event: its waiters return -1012, its handle goes, and the
    // next opening registers one of its own.
    void close() override;

    // IEventSource: the new-buffer event belongs to one opening too.
    Error register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    Error unregister_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) override;
    std::shared_ptr<IDevice> lock_parent_device() const override;

    // ---- frame hand-over, on the backend's frame thread, under its frame guard
    // The most recently queued buffer of the input pool, now "being filled"
    // and reset; null when the pool is empty (the frame counts as an underrun).
    Buffer* acquire_buffer_for_filling();
    // Delivers a buffer that acquire_buffer_for_filling gave and the frame
    // path filled. With no open new-buffer event to take it, the buffer goes
    // back into the input pool and the frame counts as lost.
    void queue_buffer_from_filling_to_output(Buffer& buffer);

    // ---- state, for the backend and diagnostics
    // The handle of the open opening; null while the stream is closed.
    DS_HANDLE opening() const { return opening_.load(); }
    bool is_running() const { return running_.load(); }
    size_t num_announced() const;
    size_t num_queued() const;
    uint64_t num_delivered() const { return num_delivered_.load(); }
    uint64_t num_underrun() const { return num_underrun_.load(); }
    // Frames lost for any reason since the last start: underruns, and filled
    // buffers that found no new-buffer event to take them.
    uint64_t num_lost() const { return num_underrun_.load() + num_dropped_.load(); }
    // A shared copy of the registered new-buffer event; empty when none.
    std::shared_ptr<NewBufferEvent> new_buffer_event() const { return new_buffer_event_.get(); }

    // Where every buffer is, read at one moment (under the stream mutex and
    // the registered event's mutex, with no event registered meanwhile).
    struct ListSnapshot {
        std::vector<const Buffer*> announced;
        std::vector<int32_t> states; // of `announced`, same order
        std::vector<const Buffer*> input_pool;
        std::vector<const Buffer*> output_queue;
        size_t input_pool_room = 0; // buffers the pool holds without allocating
    };
    ListSnapshot snapshot_lists() const;

    static constexpr uint64_t buf_announce_min = 5;
    static constexpr uint64_t buf_alignment = 16;

protected:
    // The device must be linked to its interface and system: the port's
    // information is read from them here.
    DataStreamImpl(IDevice& device, const std::string& id);

    // ---- the backend's part
    // The bytes of one frame of the device's current format; an error when
    // the device cannot tell.
    virtual nonstd::expected<uint64_t, Error> get_payload_size() = 0;
    // STREAM_INFO_CUSTOM_ID; also counted into StreamLostFrameCount.
    virtual uint64_t get_custom_info() { return 0; }
    // Called by DSStartAcquisition after its own checks; a failure leaves the
    // stream stopped.
    virtual Error start_device_acquisition() = 0;
    // Called by DSStopAcquisition and by close, never under the stream mutex.
    // The returned guard must keep the frame path out (a frame in flight has
    // finished, no new one starts) until the stream drops it.
    [[nodiscard]] virtual FrameGuard stop_device_acquisition(bool kill) = 0;
    // The same guard, for the flush modes that take buffers back and for close.
    [[nodiscard]] virtual FrameGuard flush_device() = 0;

    // Puts the buffer into the input pool (state, reset, append). The caller
    // holds the stream mutex; never throws (the pool's room is reserved at
    // announce).
    virtual void queue_buffer_to_input(Buffer& buffer);
    // A buffer over the consumer's memory, or over memory of its own when
    // `base` is null. Throws std::bad_alloc when memory runs out.
    virtual std::shared_ptr<Buffer> create_buffer(void* base, uint64_t size, void* user_pointer);

    // ---- port
    RegisterDescriptionInfo get_register_description_info() override;
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;
    // Only the open opening's handle reaches the stream's registers.
    bool serves_handle(PORT_HANDLE hPort) const override;

private:
    // -1006 "Unknown hDataStream" unless hDataStream names the open
    // opening. Caller holds stream_mutex_ or control_mutex_ (both are held
    // to open and close), and acts under the same lock.
    Error check_opening(DS_HANDLE hDataStream) const;
    // Caller holds stream_mutex_.
    Buffer* pop_input_buffer(bool count_underrun);
    Error announce(DS_HANDLE hDataStream, void* base, uint64_t size, void* user_pointer, BUFFER_HANDLE* phBuffer);
    // -1006 for a buffer this stream does not hold (revoke tests that
    // first, with its own answer); -1004 for one the consumer does not
    // hold. Caller holds stream_mutex_.
    Error check_consumer_buffer(const Buffer& buffer) const;
    // Every buffer of the registered event back to the consumer. Caller
    // holds stream_mutex_.
    void discard_output_queue();
    // Ends acquisition state: counters stay, num_to_acquire and running go.
    void mark_stopped();
    // Stops, empties both lists and hands every announced buffer, its
    // handle gone, to `dropped`, to be freed outside the locks. Caller
    // holds stream_mutex_.
    void drop_all_buffers(std::vector<std::shared_ptr<Buffer>>& dropped);

    IDevice* const device_;
    const CloseLine close_line_;
    const std::string id_;

    mutable Sync::Mutex control_mutex_{Sync::LockRank::stream_control}; // open, start, stop and close, one at a time
    mutable Sync::Mutex stream_mutex_{Sync::LockRank::stream_buffers};  // announced_, input_pool_, buffer states 0/1/2
    std::atomic<DS_HANDLE> opening_{nullptr}; // changed under control_mutex_ and stream_mutex_
    AnnouncedBuffers announced_;
    std::atomic<size_t> announced_count_{0}; // announced_.size(), written under stream_mutex_
    // Room for every announced buffer, so that queueing never allocates.
    std::vector<Buffer*> input_pool_;

    std::atomic<bool> running_{false};
    std::atomic<uint64_t> num_delivered_{0};
    std::atomic<uint64_t> num_started_{0}; // frames that got a buffer to fill
    std::atomic<uint64_t> num_underrun_{0};
    std::atomic<uint64_t> num_dropped_{0};
    std::atomic<uint64_t> num_to_acquire_{0};
    std::atomic<uint64_t> event_generation_{0}; // new-buffer events made so far

    event_ptr<NewBufferEvent> new_buffer_event_;
};

} // namespace GenTL::Producer
