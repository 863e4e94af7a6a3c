// Win32 implementation of the platform layer's sleeping on a word, and of
// its barrier on every thread.
#include "platform.hpp"

#include <windows.h>

#include <chrono>

namespace GenTL::Platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressAllFn = void(WINAPI*)(void*);

// Taken from kernelbase.dll at run time rather than imported: the import
// would name an API-set library (api-ms-win-core-synch-*), and the producer
// imports plain system libraries only.
struct AddressWait {
    WaitOnAddressFn wait = nullptr;
    WakeByAddressAllFn wake_all = nullptr;

    AddressWait()
    {
        if (HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll")) {
            wait =
                reinterpret_cast<WaitOnAddressFn>(reinterpret_cast<void*>(GetProcAddress(kernelbase, "WaitOnAddress")));
            wake_all = reinterpret_cast<WakeByAddressAllFn>(
                reinterpret_cast<void*>(GetProcAddress(kernelbase, "WakeByAddressAll")));
        }
        if (wait == nullptr || wake_all == nullptr)
            wait = nullptr, wake_all = nullptr;
    }
};

// Looked up when the library loads: a lookup at the first wake would take
// the loader's lock on an SDK thread, which a library being unloaded may be
// waiting for.
const AddressWait g_addressWait;

const AddressWait& address_wait() { return g_addressWait; }

} // namespace

void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, std::optional<int64_t> deadline_ns)
{
    DWORD timeout_ms = INFINITE;
    if (deadline_ns) {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (now >= *deadline_ns)
            return;
        // Rounded up: waking before the deadline would only make the caller wait again.
        const int64_t remaining_ms = (*deadline_ns - now + 999'999) / 1'000'000;
        timeout_ms = remaining_ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(remaining_ms);
    }
    const AddressWait& functions = address_wait();
    if (functions.wait == nullptr) {
        // Without address waits (systems before Windows 8) a short sleep
        // stands in: the caller looks at the word again after any return.
        Sleep(timeout_ms < 1 ? timeout_ms : 1);
        return;
    }
    volatile void* address = const_cast<std::atomic<uint32_t>*>(&word);
    functions.wait(address, &expected, sizeof expected, timeout_ms);
}

void wake_all_on_word(std::atomic<uint32_t>& word)
{
    if (const auto wake_all = address_wait().wake_all)
        wake_all(&word);
}

bool process_memory_barrier()
{
    FlushProcessWriteBuffers();
    return true;
}

} // namespace GenTL::Platform
