// A device open or close that runs out of memory, at each of its
// allocations in turn (the SDK's on that thread too), answers an error and
// leaves nothing behind: no listener registered with the SDK over a relay
// that died with its device (the camera's next notice would run freed
// memory), no camera held, no handle. The program's own operator new
// serves the loaded producer as well (Linux binds it there).
#include "backend_support.hpp"

#include <cstdlib>
#include <map>
#include <new>
#include <string>

using namespace backend_test;

namespace {

thread_local long fail_countdown = 0;    // 0: never; n: the n-th allocation from now
thread_local bool out_of_memory = false; // every allocation fails

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (out_of_memory || (fail_countdown > 0 && --fail_countdown == 0)) {
        out_of_memory = true;
        throw std::bad_alloc();
    }
    size = size == 0 ? 1 : size;
    // aligned_alloc takes whole multiples of the alignment only.
    void* p = alignment == 0 ? std::malloc(size)
                             : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* allocate_or_null(std::size_t size, std::size_t alignment = 0) noexcept
{
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// From the n-th allocation on this thread, while it lives, every allocation
// fails: memory that has run out stays out, so that a failure the SDK
// answers for (a call that fails) is not followed by allocations that work.
class FailingAllocation {
public:
    explicit FailingAllocation(long n) { fail_countdown = n; }
    ~FailingAllocation()
    {
        fail_countdown = 0;
        out_of_memory = false;
    }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    // Whether memory has run out.
    static bool came() { return out_of_memory; }
};

} // namespace

// Every form, so that none reaches another allocator (under ASan a block
// of its nothrow new freed by ours would be a mismatch).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate_or_null(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate_or_null(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// The library opened anew for each try, closed at its end; the answers of
// the tries whose allocation failed.
class OutOfMemory : public ::testing::Test {
protected:
    Cti& p = producer();
    Sim& s = sim();
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    std::map<GC_ERROR, int> answers;

    int inits = 0;

    // The system and interface the tests use, after `others` systems with
    // their interfaces (shared mode): what else the process has open changes
    // where the open's allocations fall.
    void open_library(int others = 0)
    {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        for (int i = 0; i <= others; ++i) {
            ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
            ++inits;
            ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
            ASSERT_EQ(p.TLOpenInterface(tl, interface_id, &itf), GC_ERR_SUCCESS);
        }
    }
    void close_library()
    {
        ASSERT_EQ(s->clear_failures(), VDSIM_OK);
        for (; inits > 0; --inits)
            ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.HandleMapCount(), 0u);
    }
    void TearDown() override
    {
        // A test that stopped early leaves the library open, and the
        // removal patience short.
        for (; inits > 0; --inits)
            p.GCCloseLib();
        vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", nullptr);
    }
    DEV_HANDLE open_camera()
    {
        DEV_HANDLE dev = nullptr;
        EXPECT_EQ(p.IFOpenDevice(itf, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &dev), GC_ERR_SUCCESS)
            << p.last_error_text();
        return dev;
    }
    // `call` with memory running out at its n-th allocation: whether it did.
    template <class Call>
    bool fails_at(long n, Call&& call)
    {
        GC_ERROR answer = GC_ERR_SUCCESS;
        bool came = false;
        {
            const FailingAllocation failing(n);
            answer = call();
            came = FailingAllocation::came();
        }
        if (came && answer != GC_ERR_SUCCESS)
            ++answers[answer];
        return came;
    }
    // Ours, or a failure of the SDK, which ran out too.
    void expect_out_of_memory_answers()
    {
        EXPECT_GT(answers[GC_ERR_OUT_OF_MEMORY], 0);
        for (const auto& [answer, times] : answers)
            EXPECT_TRUE(answer == GC_ERR_OUT_OF_MEMORY || answer == GC_ERR_ERROR)
                << times << " calls answered " << answer;
        answers.clear();
    }
    void opens_running_out(int others, bool cached, bool open_again);
};

// Every allocation of an open fails in turn, on a new grabber or on the
// camera's cached one; after each failure the camera opens again, or the
// next try comes with nothing done in between.
void OutOfMemory::opens_running_out(int others, bool cached, bool open_again)
{
    SCOPED_TRACE(cached ? "the camera's grabber cached" : "a new grabber");
    SCOPED_TRACE(std::to_string(others) + " other systems");
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(open_library(others));
        if (cached) {
            ASSERT_EQ(p.DevClose(open_camera()), GC_ERR_SUCCESS);
        }
        const uint64_t listeners = s.counters().listeners_registered;
        const size_t handles = p.HandleMapCount();
        DEV_HANDLE dev = nullptr;
        GC_ERROR opened = GC_ERR_SUCCESS;
        const bool came =
            fails_at(n, [&] { return opened = p.IFOpenDevice(itf, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &dev); });
        if (came && opened != GC_ERR_SUCCESS) {
            EXPECT_EQ(s.counters().listeners_registered, listeners) << "a listener left registered";
            EXPECT_EQ(p.HandleMapCount(), handles);
        }
        if (came && opened != GC_ERR_SUCCESS && open_again) {
            // The camera is free, and its notice reaches no freed relay.
            ASSERT_NE(open_camera(), nullptr);
            ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
            EXPECT_EQ(s.counters().listeners_registered, listeners + 1);
        }
        ASSERT_NO_FATAL_FAILURE(close_library());
        if (!came) // the open made fewer allocations than n
            break;
    }
}

// What else the process has open moves where the open's allocations fall:
// the process's list of registrations with the SDK, for one, grows at the
// open's own only with so many systems open before.
TEST_F(OutOfMemory, ADeviceOpenThatRunsOutAnywhereLeavesNothingBehind)
{
    for (int others = 0; others <= 6; ++others)
        for (const bool cached : {false, true})
            ASSERT_NO_FATAL_FAILURE(opens_running_out(others, cached, false));
    for (const bool cached : {false, true})
        ASSERT_NO_FATAL_FAILURE(opens_running_out(0, cached, true));
    expect_out_of_memory_answers();
}

// The SDK keeps the device's listener registered: the close leaves the
// relay with the grabber, and must not fail to, out of memory or not, or
// the camera's next notice runs the relay the device freed (the SDK counts
// the notice before it calls the relay: AddressSanitizer judges that call).
TEST_F(OutOfMemory, ADeviceCloseThatRunsOutAnywhereStillClosesAndKeepsAListenerTheSdkKeeps)
{
    vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", "0");
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(open_library());
        const DEV_HANDLE dev = open_camera();
        ASSERT_EQ(s->inject_failure("Grabber::removeListener", 0, -1, 0), VDSIM_OK);
        const bool came = fails_at(n, [&] { return p.DevClose(dev); });
        EXPECT_EQ(p.DevClose(dev), GC_ERR_INVALID_HANDLE) << "closed, whatever it answered";
        ASSERT_EQ(s->clear_failures(), VDSIM_OK);
        // The relay the SDK kept hears the loss, in memory that is still its own.
        const uint64_t notices = s.counters().device_lost_notices;
        ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
        ASSERT_TRUE(eventually([&] { return s.counters().device_lost_notices > notices; }));
        ASSERT_EQ(p.DevClose(open_camera()), GC_ERR_SUCCESS) << "the camera opens again";
        ASSERT_NO_FATAL_FAILURE(close_library());
        if (!came)
            break;
    }
    expect_out_of_memory_answers();
}

} // namespace
