#pragma once
// What a Windows process holds, as the system counts it, for tests that
// check that what a library takes it gives back (Windows only).
#include <windows.h>

#include <cstdint>
#include <vector>

namespace vd_test {

// The bytes handed out and not given back, in every heap of the process
// (what malloc, new and HeapAlloc take).
inline uint64_t heap_bytes_in_use()
{
    std::vector<HANDLE> heaps;
    DWORD count = GetProcessHeaps(0, nullptr);
    do {
        heaps.resize(count + 8);
        count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    } while (count > heaps.size());
    heaps.resize(count);
    uint64_t total = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                total += entry.cbData;
        HeapUnlock(heap);
    }
    return total;
}

// The lowest TLS slot that nobody holds: the system hands out the lowest
// free one, so this rises by one for each slot taken and never freed.
inline DWORD lowest_free_tls_slot()
{
    const DWORD slot = TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES)
        TlsFree(slot);
    return slot;
}

} // namespace vd_test
