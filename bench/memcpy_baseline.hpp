#pragma once
// The yardstick of the frame benchmarks: a plain memcpy of the same size on
// the same machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vd_bench {

// Seconds per memcpy of `size` bytes from one block into `blocks` blocks in
// the order that `order` gives (block indices: a stretch from its middle
// when it is longer than the rounds, repeated when shorter; empty: each
// block in turn), as a frame source fills a consumer's buffers; every
// block written once before (warm: no page faults), averaged over about
// `bytes` of copies (10 to 10000 rounds). The order matters: a block filled
// again at once is still in the cache, blocks filled in turn may not be.
inline double memcpy_seconds(size_t size, size_t blocks, const std::vector<size_t>& order, uint64_t bytes = 200'000'000)
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> from(size, 1);
    std::vector<std::vector<uint8_t>> to(std::max<size_t>(blocks, 1), std::vector<uint8_t>(size, 0));
    const size_t rounds = std::clamp<size_t>(bytes / std::max<size_t>(size, 1), 10, 10000);
    for (auto& block : to)
        std::memcpy(block.data(), from.data(), size); // warm
    const size_t start = order.size() > rounds ? (order.size() - rounds) / 2 : 0;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        from[i % size] = static_cast<uint8_t>(i);
        auto& block = to[(order.empty() ? i : order[(start + i) % order.size()]) % to.size()];
        std::memcpy(block.data(), from.data(), size);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(rounds);
}

// Into `blocks` blocks in turn (1: the same block every time).
inline double memcpy_seconds(size_t size, size_t blocks = 1) { return memcpy_seconds(size, blocks, {}); }

// The memcpy benchmark's loop: `size` bytes a round between two blocks.
inline void run_memcpy(benchmark::State& state, size_t size)
{
    std::vector<uint8_t> from(size, 1), to(size, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

} // namespace vd_bench
