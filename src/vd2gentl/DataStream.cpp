#include "DataStream.hpp"

#include "FrameCopy.hpp"
#include "FrameRelay.hpp"
#include "VideoFormats.hpp"

namespace VDGenTL {

DataStream::DataStream(GenTL::Producer::IDevice& parent, const std::string& id, SharedGrabber& grabber,
                       FrameRelay& relay)
    : DataStreamImpl(parent, id), grabber_(&grabber), relay_(&relay)
{
    sink_ = VidorraLib::FrameNotificationSink::create(relay, {});
    grabber_->call(&VidorraLib::Grabber::setSinkType, sink_);
    relay_->attach(*this);
}

DataStream::~DataStream()
{
    // The grabber keeps its sink until another one replaces it; from now on
    // that sink reaches nobody.
    end_camera();
    sink_.reset();
}

void DataStream::end_camera()
{
    // When the camera's next device has taken the grabber over already,
    // live mode is that device's and keeps running. Live mode starts only
    // through the device's port, which has closed: a camera that is not live
    // stays so, and is not stopped (that would wait for any notice of the
    // SDK in progress).
    if (relay_->detach(*this))
        grabber_->step([](VidorraLib::Grabber& g) {
            if (g.isLive())
                g.stopLive();
        });
}

void DataStream::frame_ready(const VidorraLib::FrameBuffer& frame)
{
    std::lock_guard lock(frame_mutex_);
    // Every frame takes its id, delivered or not: a dropped one leaves a gap.
    const std::uint64_t id = frame_ids_.next(frame.getSampleDesc().frame_number);
    GenTL::Producer::Buffer* buffer = acquire_buffer_for_filling();
    if (buffer == nullptr)
        return; // no queued buffer: counted as an underrun
    fill_buffer(*buffer, frame, id);
    queue_buffer_from_filling_to_output(*buffer);
}

void DataStream::begin_opening()
{
    std::lock_guard lock(frame_mutex_);
    frame_ids_.reset();
}

nonstd::expected<uint64_t, GenTL::Error> DataStream::get_payload_size()
{
    // A consumer sizes its buffers from it: a failed read is no size of 0.
    const auto running = GenICam::read_running_format(*grabber_);
    if (!running)
        return nonstd::unexpected(running.error());
    return running->getFrameType().buffer_size;
}

GenTL::Error DataStream::start_device_acquisition()
{
    // Frames flow while the camera is live (AcquisitionStart) and buffers are queued.
    return {};
}

DataStream::FrameGuard DataStream::stop_device_acquisition(bool /*kill*/) { return FrameGuard(frame_mutex_); }

DataStream::FrameGuard DataStream::flush_device() { return FrameGuard(frame_mutex_); }

} // namespace VDGenTL
