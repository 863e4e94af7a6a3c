#pragma once
// The one data stream of an opened camera: a frame sink on the grabber whose
// callback copies every frame into the most recently queued buffer and hands
// it to the consumer. Live mode belongs to the remote device's acquisition
// commands, not to the stream.
#include "DataStreamImpl.hpp"
#include "FrameCopy.hpp"
#include "FrameRelay.hpp"
#include "SharedGrabber.hpp"

#include "gentl_base/lock_order.hpp"
#include "vidorra/vidorra.hpp"

#include <mutex>
#include <string>

namespace VDGenTL {

class DataStream final : public GenTL::Producer::DataStreamImpl, public FrameTarget {
public:
    // Sets a new sink over the relay on the grabber and attaches to the relay.
    DataStream(GenTL::Producer::IDevice& parent, const std::string& id, SharedGrabber& grabber, FrameRelay& relay);
    // As end_camera, unless a newer stream on the grabber has taken the
    // relay over (or end_camera left it already).
    ~DataStream() override;

    // The frame callback, on the grabber's frame thread.
    void frame_ready(const VidorraLib::FrameBuffer& frame) override;
    // The device opens this one stream object again for every DevOpenDataStream:
    // the frame ids start again with each opening.
    void begin_opening();
    // The device has closed: leaves the relay after a frame in progress and
    // stops live mode, so that no frame of the camera reaches the stream.
    void end_camera();

protected:
    nonstd::expected<uint64_t, GenTL::Error> get_payload_size() override;
    GenTL::Error start_device_acquisition() override;
    FrameGuard stop_device_acquisition(bool kill) override;
    FrameGuard flush_device() override;

private:
    // Both held by the device, which destroys the stream first.
    SharedGrabber* const grabber_;
    FrameRelay* const relay_;
    VidorraLib::smart_ptr<VidorraLib::FrameNotificationSink> sink_;
    // Held while a frame fills a buffer.
    GenTL::Sync::Mutex frame_mutex_{GenTL::Sync::LockRank::frame};
    FrameIds frame_ids_; // under frame_mutex_
};

} // namespace VDGenTL
