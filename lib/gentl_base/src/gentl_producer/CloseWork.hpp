#pragma once
// The closes at work, so that a close that lost its race returns only once
// the close that won it is done. A module's close is at work from just
// before the module is marked closed until everything below it has closed
// (its memory may go later). Every close export, whatever it answers, waits
// at its end for the closes that were at work when its own part had ended
// and that meet its module (CloseLine: a close of the module, of one above
// it or of one below it; the last GCCloseLib meets every close): one that
// found its handle gone (another close took it out) or the library closing
// (the last GCCloseLib) then returns only once that close is done, and a
// consumer may free its buffers as soon as its own close returns. The
// closes of another camera or system are never waited for.
//
// A waiter waits only for closes that began before it started waiting, and
// a close at work never waits for a waiter, so no two closes wait for each
// other. Nothing of ours is held while waiting.
#include "CloseLine.hpp"

#include <cstdint>
#include <exception>

namespace GenTL::Producer {

// What a close export waits for at its end.
struct CloseWait {
    enum class Meeting : uint8_t {
        line,   // the closes that meet `line` (the library's line: every close)
        nothing // a close of nothing: a GCCloseLib that is not the last, or a
                // value no close can have taken (not a handle, or a live handle
                // no close export takes)
    };
    Meeting meeting = Meeting::line;
    CloseLine line;
};

class CloseWork {
public:
    // Counts the close of the module on `line` as at work; allocates nothing.
    explicit CloseWork(const CloseLine& line) noexcept;
    // The close is done: its waiters may go.
    ~CloseWork();
    CloseWork(const CloseWork&) = delete;
    CloseWork& operator=(const CloseWork&) = delete;

    // Returns once every close that was at work when it was called, and
    // that `wait` names, is done. The caller holds no mutex of ours.
    static void wait_for_earlier(const CloseWait& wait) noexcept;
    // Threads asleep in wait_for_earlier now (for tests).
    static uint32_t waiting() noexcept;
    // Threads of a close asleep until the opens in progress below its module
    // have ended (for tests).
    static uint32_t waiting_for_opens() noexcept;

    // Counts the calling thread in waiting_for_opens() while it lives; made
    // under the mutex that the opens end under, so that a count seen means
    // a close that is waiting or will be before any open can end.
    class OpenWait {
    public:
        OpenWait() noexcept;
        ~OpenWait();
        OpenWait(const OpenWait&) = delete;
        OpenWait& operator=(const OpenWait&) = delete;
    };

private:
    friend struct CloseWorkList;
    CloseLine line_;
    uint64_t ticket_ = 0;
    // The closes at work, linked through themselves, oldest first.
    CloseWork* prev_ = nullptr;
    CloseWork* next_ = nullptr;
};

// The steps of a close, each run whatever an earlier one threw, so that a
// failure half-way (memory running out) leaves no module marked closed
// with handles resolving or its camera in use. The first exception is
// thrown again once every step has run.
class CloseSteps {
public:
    template <class Step>
    void run(Step&& step) noexcept
    {
        try {
            step();
        } catch (...) {
            if (!first_)
                first_ = std::current_exception();
        }
    }
    void finish()
    {
        if (first_)
            std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

} // namespace GenTL::Producer
