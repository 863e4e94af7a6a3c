#include "ListenerRelay.hpp"

#include "Backend.hpp"
#include "VideoFormats.hpp"

#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace VDGenTL {

GenTL::Error try_add_registration(VidorraLib::Grabber& grabber, ListenerRelay& relay, uint32_t mask)
{
    if (grabber.addListener(&relay, mask))
        return {};
    return GenICam::sdk_call_error("Grabber::addListener", grabber.getLastError());
}

bool try_end_registration(VidorraLib::Grabber& grabber, ListenerRelay& relay, uint32_t mask)
{
    if (grabber.removeListener(&relay, mask))
        return true;
    const bool registered = grabber.isListenerRegistered(&relay, mask);
    return !registered && !grabber.getLastError().isError();
}

bool end_registration(SharedGrabber& grabber, ListenerRelay& relay, uint32_t mask, std::string_view owner)
{
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + removal_patience();
    auto pause = std::chrono::milliseconds(1);
    for (int attempt = 0;; ++attempt) {
        // One step per try: the pauses between them hold nobody up.
        const bool ended = grabber.step([&](VidorraLib::Grabber& g) { return try_end_registration(g, relay, mask); });
        if (ended)
            return true;
        // Two tries at least, even when a loaded machine held this thread
        // up until the patience had run out.
        if (attempt >= 1 && Clock::now() >= give_up)
            break;
        // A notice in progress ends within moments; a refusing SDK is
        // asked less and less often.
        if (attempt < 16) {
            GenTL::Platform::yield_processor();
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    }
    log_backend_warning(fmt::format("The capture SDK keeps the listener of {} registered; it stays detached", owner));
    return false;
}

} // namespace VDGenTL
