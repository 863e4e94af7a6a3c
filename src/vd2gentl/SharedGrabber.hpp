#pragma once
// A capture SDK grabber that more than one thread calls: a camera's grabber
// (its device's ports and stream, the device's close, the unload) or an
// interface's grabber for device-list notices. The SDK keeps one last error
// per grabber, which every call sets and every successful call clears, so a
// failed call is judged only by a look at the last error that no other call
// on the grabber comes before. Every call therefore goes through the
// grabber's call lock, and a call with the look that judges it is one step.
#include "LockRanks.hpp"
#include "vidorra/vidorra.hpp"

#include <functional>
#include <mutex>
#include <utility>

namespace VDGenTL {

class SharedGrabber {
public:
    SharedGrabber() = default;
    // The SDK's grabber may wait for its threads as it goes (a live
    // camera's frame thread, a callback in progress): never under a mutex
    // every camera takes.
    ~SharedGrabber() { check_none_held("A grabber's end"); }
    SharedGrabber(const SharedGrabber&) = delete;
    SharedGrabber& operator=(const SharedGrabber&) = delete;

    // Runs f(grabber) as one step under the call lock and gives its result.
    // f calls this grabber only, and no step of it (the lock is not
    // recursive). A step may wait for an SDK callback in progress (stopLive,
    // removeListener, setSinkType): no callback reaches a grabber (the
    // relays hand their targets none). The caller holds no mutex that every
    // camera takes (LockRanks::taken_by_every_camera).
    template <class F>
    decltype(auto) step(F&& f) const
    {
        check_none_held("A grabber call");
        std::lock_guard lock(mutex_);
        return std::invoke(std::forward<F>(f), grabber_);
    }

    // One grabber member as a step of its own:
    // call(&VidorraLib::Grabber::isLive).
    template <class Member, class... Args>
    decltype(auto) call(Member member, Args&&... args) const
    {
        check_none_held("A grabber call");
        std::lock_guard lock(mutex_);
        return std::invoke(member, grabber_, std::forward<Args>(args)...);
    }

private:
    static void check_none_held(const char* doing) noexcept
    {
        GenTL::Sync::check_none_held(LockRanks::taken_by_every_camera, doing,
                                     "which every camera takes: the others would wait for this one");
    }

    mutable GenTL::Sync::Mutex mutex_{LockRanks::grabber_calls};
    // Destroyed without the lock: by then nobody else holds the object.
    mutable VidorraLib::Grabber grabber_;
};

} // namespace VDGenTL
