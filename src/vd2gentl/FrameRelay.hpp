#pragma once
// The listener that a grabber's frame sink calls. It lives as long as the
// grabber (beside it in the grabber cache), so a sink that the grabber keeps
// after the stream has died never reaches a destroyed stream: the stream
// attaches itself while it lives and detaches when it dies. A device that
// dies late (an export still held it when the camera was opened again)
// finds its successor's stream attached and leaves it so.
//
// The target gets the frame alone, not the grabber the SDK passes: a frame
// callback runs while a stop on another thread may hold that grabber's call
// lock and wait for it, so it must not reach the grabber at all.
#include "LockRanks.hpp"
#include "vidorra/vidorra.hpp"

#include <mutex>

namespace VDGenTL {

// Where a relay hands a camera's frames, on the grabber's frame thread.
class FrameTarget {
public:
    virtual void frame_ready(const VidorraLib::FrameBuffer& frame) = 0;

protected:
    ~FrameTarget() = default;
};

class FrameRelay final : public VidorraLib::FrameNotificationSinkListener {
public:
    // From now on the frames go to target and no longer to the one before.
    void attach(FrameTarget& target)
    {
        std::lock_guard lock(mutex_);
        target_ = &target;
    }
    // Returns after a callback in progress has left the target. False when
    // another target had taken its place: that one stays attached.
    bool detach(FrameTarget& target)
    {
        std::lock_guard lock(mutex_);
        if (target_ != &target)
            return false;
        target_ = nullptr;
        return true;
    }

    // Whatever target is attached goes, as in detach: for a sink the SDK
    // keeps past the unload, whose frames must stop here.
    void detach_any()
    {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

    void frame_ready(VidorraLib::Grabber& /*caller*/, const VidorraLib::FrameBuffer& frame) override
    {
        std::lock_guard lock(mutex_);
        if (target_ != nullptr)
            target_->frame_ready(frame);
    }

private:
    GenTL::Sync::Mutex mutex_{LockRanks::frame_relay};
    FrameTarget* target_ = nullptr;
};

} // namespace VDGenTL
