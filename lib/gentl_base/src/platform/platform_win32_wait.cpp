// Win32 implementation of the platform layer's sleeping on a word.
#include "platform.hpp"

#include <windows.h>

#include <chrono>

namespace GenTL::Platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, std::optional<int64_t> deadline_ns)
{
    DWORD timeout_ms = INFINITE;
    if (deadline_ns) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now >= *deadline_ns)
            return;
        // Rounded up: waking before the deadline would only make the caller wait again.
        const int64_t remaining_ms = (*deadline_ns - now + 999'999) / 1'000'000;
        timeout_ms = remaining_ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(remaining_ms);
    }
    volatile void* address = const_cast<std::atomic<uint32_t>*>(&word);
    WaitOnAddress(address, &expected, sizeof expected, timeout_ms);
}

void wake_all_on_word(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

} // namespace GenTL::Platform
