#include "Diagnostics.hpp"
#include "HandleMap.hpp"
#include "handle_targets.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

using GenTL::Producer::HandleMap;
using GenTL::Producer::IHandleTarget;
using FoundationTest::DebuggerCapture;
namespace P = GenTL::Producer;
namespace F = FoundationTest;

namespace {

// A buffer that removes its own handle from `map` when it dies, as the
// framework's objects do.
struct SelfRemoving : F::StubBuffer {
    SelfRemoving(HandleMap& m, std::atomic<int>* deaths = nullptr) : map(m), died(deaths) {}
    ~SelfRemoving() override
    {
        map.remove(handle());
        if (died)
            ++*died;
    }
    HandleMap& map;
    std::atomic<int>* died;
};

enum Kind { System, Interface, Device, Stream, RemotePort, BufferKind, Event, KindCount };
const char* const kKindNames[] = {"system", "interface", "device", "stream", "remote port", "buffer", "event"};

std::shared_ptr<IHandleTarget> make(Kind kind)
{
    switch (kind) {
    case System: return std::make_shared<F::StubSystem>();
    case Interface: return std::make_shared<F::StubInterface>();
    case Device: return std::make_shared<F::StubDevice>();
    case Stream: return std::make_shared<F::StubDataStream>();
    case RemotePort: return std::make_shared<F::StubRemotePort>();
    case BufferKind: return std::make_shared<F::StubBuffer>();
    case Event: return std::make_shared<F::StubEvent>();
    default: return nullptr;
    }
}

template <class T>
bool resolves(const HandleMap& map, const void* handle)
{
    std::shared_ptr<T> out;
    const bool found = map.lookup(handle, out);
    EXPECT_EQ(found, out != nullptr);
    return found;
}

// Every look-up target at once, in the order of the kind table's columns.
std::vector<bool> resolves_as(const HandleMap& map, const void* h)
{
    return {resolves<P::ISystem>(map, h),      resolves<P::IInterface>(map, h), resolves<P::IDevice>(map, h),
            resolves<P::IDataStream>(map, h),  resolves<P::Buffer>(map, h),     resolves<P::IPort>(map, h),
            resolves<P::IEventSource>(map, h), resolves<P::IEvent>(map, h)};
}

const void* value(uint64_t bits) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(bits)); }

} // namespace

TEST(HandleMap, HandlesAreOpaqueValuesThatTheObjectKnows)
{
    HandleMap map;
    auto system = std::make_shared<F::StubSystem>();
    auto port = std::make_shared<F::StubRemotePort>();
    void* hs = map.add("system", system);
    void* hp = map.add("dev0_remotePortId", port);
    ASSERT_NE(hs, nullptr);
    ASSERT_NE(hp, nullptr);
    EXPECT_NE(hs, hp);
    EXPECT_EQ(system->handle(), hs);
    EXPECT_EQ(port->handle(), hp);
    // Not an address: a consumer cannot reach the object through it.
    EXPECT_NE(hs, static_cast<void*>(static_cast<IHandleTarget*>(system.get())));
    EXPECT_NE(hp, static_cast<void*>(static_cast<IHandleTarget*>(port.get())));
    EXPECT_EQ(map.add("nothing", nullptr), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

TEST(HandleMap, TypedLookupAcceptsOnlyItsHandleKinds)
{
    // Rows: handle kind; columns: ISystem, IInterface, IDevice, IDataStream, Buffer, IPort, IEventSource, IEvent.
    const std::vector<bool> expected[KindCount] = {
        /* system      */ {1, 0, 0, 0, 0, 1, 1, 0},
        /* interface   */ {0, 1, 0, 0, 0, 1, 1, 0},
        /* device      */ {0, 0, 1, 0, 0, 1, 1, 0},
        /* stream      */ {0, 0, 0, 1, 0, 1, 1, 0},
        /* remote port */ {0, 0, 0, 0, 0, 1, 0, 0},
        /* buffer      */ {0, 0, 0, 0, 1, 0, 0, 0},
        /* event       */ {0, 0, 0, 0, 0, 0, 0, 1},
    };
    HandleMap map;
    std::vector<std::shared_ptr<IHandleTarget>> owners;
    for (int k = 0; k < KindCount; ++k) {
        owners.push_back(make(static_cast<Kind>(k)));
        const void* h = map.add(kKindNames[k], owners.back());
        EXPECT_EQ(resolves_as(map, h), expected[k]) << kKindNames[k];
    }
    // The port and event-source look-ups reach those parts of the same object.
    std::shared_ptr<P::IPort> port;
    ASSERT_TRUE(map.lookup(owners[RemotePort]->handle(), port));
    EXPECT_EQ(port.get(), static_cast<P::IPort*>(static_cast<F::StubRemotePort*>(owners[RemotePort].get())));
    std::shared_ptr<P::IEventSource> source;
    ASSERT_TRUE(map.lookup(owners[Stream]->handle(), source));
    EXPECT_EQ(source.get(), static_cast<P::IEventSource*>(static_cast<F::StubDataStream*>(owners[Stream].get())));
    // The kind's own view is the object itself.
    std::shared_ptr<P::IDataStream> stream;
    ASSERT_TRUE(map.lookup(owners[Stream]->handle(), stream));
    EXPECT_EQ(stream.get(), static_cast<P::IDataStream*>(static_cast<F::StubDataStream*>(owners[Stream].get())));
}

TEST(HandleMap, ValuesThatWereNeverHandedOutDoNotResolve)
{
    HandleMap map;
    auto buffer = std::make_shared<F::StubBuffer>();
    const uint64_t h = reinterpret_cast<uintptr_t>(map.add("buffer", buffer));
    int stranger = 0;
    const std::vector<bool> none(8, false);
    const struct {
        const char* what;
        const void* value;
    } cases[] = {
        {"null", nullptr},
        {"an address of the process", &stranger},
        {"the object's own address", static_cast<IHandleTarget*>(buffer.get())},
        {"2^24 below the handle", value(h - (uint64_t{1} << 24))},
        {"2^24 above the handle", value(h + (uint64_t{1} << 24))},
        {"the next value", value(h + 1)},
        {"2^23 above the handle", value(h + (uint64_t{1} << 23))},
        {"the top bit flipped", value(h ^ (uint64_t{1} << 63))},
        {"all bits set", value(~uint64_t{0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolves_as(map, c.value), none) << c.what;
        EXPECT_EQ(map.resolve(c.value), nullptr) << c.what;
        map.remove(c.value); // ignored
    }
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(resolves<P::Buffer>(map, value(h)));
}

TEST(HandleMap, ValuesNearLiveHandlesDoNotResolve)
{
    HandleMap map;
    // Many live entries, of every kind, in slots of several generations.
    std::vector<std::shared_ptr<IHandleTarget>> owners;
    for (int i = 0; i < 3000; ++i) {
        owners.push_back(make(static_cast<Kind>(i % KindCount)));
        map.add("any", owners.back());
    }
    for (size_t i = 0; i < owners.size(); i += 3)
        map.remove(owners[i]->handle());
    for (size_t i = 0; i < owners.size(); i += 3)
        map.add("again", owners[i]);
    const uint64_t distances[] = {1,        2,        3,        4,        8,        16,         32,         64,
                                  1u << 12, 1u << 16, 1u << 23, 1u << 24, 1u << 31, 1ull << 32, 1ull << 48, 1ull << 56};
    for (size_t i = 0; i < owners.size(); ++i) {
        const uint64_t h = reinterpret_cast<uintptr_t>(owners[i]->handle());
        const char* kind = kKindNames[i % KindCount];
        for (uint64_t d : distances) {
            ASSERT_EQ(map.resolve(value(h + d)), nullptr) << kind << " " << i << " + " << d;
            ASSERT_EQ(map.resolve(value(h - d)), nullptr) << kind << " " << i << " - " << d;
        }
        ASSERT_EQ(map.resolve(value(h)), owners[i]) << kind << " " << i;
    }
}

TEST(HandleMap, RemoveAndDeadObjects)
{
    HandleMap map;
    auto a = std::make_shared<F::StubDevice>();
    auto b = std::make_shared<F::StubBuffer>();
    void* ha = map.add("dev0", a);
    void* hb = map.add("buffer", b);

    int stranger = 0;
    EXPECT_FALSE(map.remove(&stranger)); // absent: nothing changes
    EXPECT_EQ(map.size(), 2u);

    EXPECT_TRUE(map.remove(ha));
    EXPECT_FALSE(resolves<P::IDevice>(map, ha));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_FALSE(map.remove(ha)); // again: nothing
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(a);             // the map never owned it
    EXPECT_EQ(a->handle(), ha); // still readable, no longer resolving

    b.reset(); // died without removing its handle
    EXPECT_FALSE(resolves<P::Buffer>(map, hb));
    EXPECT_EQ(map.resolve(hb), nullptr);
    EXPECT_EQ(map.size(), 1u); // the dead entry still counts
    EXPECT_TRUE(map.remove(hb));
    EXPECT_EQ(map.size(), 0u);
}

TEST(HandleMap, AHandleNeverReachesAnotherObject)
{
    HandleMap map;
    // A removed handle's slot is taken by the next object: the old handle
    // stays dead, whatever kind comes next.
    auto first = std::make_shared<F::StubBuffer>();
    first->payload = 1;
    void* h1 = map.add("buffer", first);
    map.remove(h1);
    auto second = std::make_shared<F::StubBuffer>();
    second->payload = 2;
    void* h2 = map.add("buffer", second);
    EXPECT_NE(h1, h2);
    EXPECT_FALSE(resolves<P::Buffer>(map, h1));
    std::shared_ptr<P::Buffer> found;
    ASSERT_TRUE(map.lookup(h2, found));
    EXPECT_EQ(static_cast<F::StubBuffer*>(found.get())->payload, 2);
    found.reset();

    // An object born in a dead object's storage, as when the allocator hands
    // a freed block out again, gets a handle of its own; the dead one's
    // handle reaches neither.
    alignas(F::StubBuffer) unsigned char storage[sizeof(F::StubBuffer)];
    auto destroyOnly = [](F::StubBuffer* p) { p->~StubBuffer(); };
    std::shared_ptr<F::StubBuffer> dead(new (storage) F::StubBuffer(), destroyOnly);
    void* hDead = map.add("buffer", dead);
    dead.reset(); // its entry stays, dead
    std::shared_ptr<F::StubBuffer> reborn(new (storage) F::StubBuffer(), destroyOnly);
    reborn->payload = 3;
    void* hReborn = map.add("buffer", reborn);
    EXPECT_NE(hDead, hReborn);
    EXPECT_FALSE(resolves<P::Buffer>(map, hDead));
    ASSERT_TRUE(map.lookup(hReborn, found));
    EXPECT_EQ(static_cast<F::StubBuffer*>(found.get())->payload, 3);
    found.reset();
    EXPECT_EQ(map.size(), 3u);
    map.remove(hDead); // removes the dead entry only
    EXPECT_TRUE(resolves<P::Buffer>(map, hReborn));
    map.remove(hReborn);
    map.remove(h2);
    EXPECT_EQ(map.size(), 0u);
}

TEST(HandleMap, AnObjectIsEnteredOnceAndAfresh)
{
    HandleMap map;
    auto port = std::make_shared<F::StubRemotePort>();
    void* h = map.add("dev0_remotePortId", port);
    EXPECT_EQ(map.add("dev0_remotePortId", port), h); // still entered: the same entry
    EXPECT_EQ(map.size(), 1u);
    map.remove(h);
    EXPECT_EQ(map.size(), 0u);
    // Entered again after its removal (a stream opened again): a new handle,
    // and the old one stays dead.
    void* again = map.add("dev0_remotePortId", port);
    EXPECT_NE(again, h);
    EXPECT_EQ(port->handle(), again);
    EXPECT_FALSE(resolves<P::IPort>(map, h));
    EXPECT_TRUE(resolves<P::IPort>(map, again));
}

TEST(HandleMap, ValuesStayUniqueAcrossManyEntriesAndReuses)
{
    HandleMap map;
    std::set<const void*> seen;
    std::vector<std::shared_ptr<F::StubBuffer>> owners;
    std::vector<void*> handles;
    // More entries than one chunk of slots holds, entered, removed and
    // entered again.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2500; ++i) {
            owners.push_back(std::make_shared<F::StubBuffer>());
            owners.back()->payload = round * 10000 + i;
            handles.push_back(map.add("buffer", owners.back()));
            EXPECT_TRUE(seen.insert(handles.back()).second) << "a value came back";
        }
        EXPECT_EQ(map.size(), owners.size());
        for (size_t i = 0; i < handles.size(); ++i) {
            std::shared_ptr<P::Buffer> found;
            ASSERT_TRUE(map.lookup(handles[i], found)) << i;
            ASSERT_EQ(static_cast<F::StubBuffer*>(found.get())->payload, owners[i]->payload);
        }
        // Every other one goes; the rest stays and still resolves.
        for (size_t i = 0; i < handles.size(); i += 2)
            map.remove(handles[i]);
        for (size_t i = 0; i < handles.size(); ++i)
            EXPECT_EQ(resolves<P::Buffer>(map, handles[i]), i % 2 == 1) << i;
        for (size_t i = 1; i < handles.size(); i += 2)
            map.remove(handles[i]);
        EXPECT_EQ(map.size(), 0u);
        owners.clear();
        handles.clear();
    }
}

TEST(HandleMap, LookupReleasesTheLastReferenceOutsideTheLock)
{
    HandleMap map;
    std::atomic<int> deaths{0};
    auto keeper = std::make_shared<F::StubSystem>();
    void* keeperHandle = map.add("system", keeper);

    // `out` holds the last reference to an object whose destructor removes
    // its own handle from the same map; the look-up replaces it.
    std::shared_ptr<P::Buffer> out = std::make_shared<SelfRemoving>(map, &deaths);
    map.add("buffer", out);
    EXPECT_FALSE(map.lookup(keeperHandle, out)); // not a buffer: `out` becomes empty
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(map.size(), 1u);

    out = std::make_shared<SelfRemoving>(map, &deaths);
    void* second = map.add("buffer", out);
    std::shared_ptr<P::Buffer> third = std::make_shared<SelfRemoving>(map, &deaths);
    void* thirdHandle = map.add("buffer", third);
    third.reset(); // only the map's weak reference is left: died and removed itself
    EXPECT_EQ(deaths, 2);
    EXPECT_FALSE(map.lookup(thirdHandle, out));
    EXPECT_EQ(deaths, 3);
    EXPECT_FALSE(resolves<P::Buffer>(map, second));
    EXPECT_EQ(map.size(), 1u);
}

TEST(HandleMap, DumpReleasesTheLastReferenceOutsideTheLock)
{
    FoundationTest::install_logger();
    DebuggerCapture capture;
    std::atomic<int> deaths{0};
    std::shared_ptr<P::Buffer> owner = std::make_shared<SelfRemoving>(GenTL::Producer::g_handleMap, &deaths);
    const size_t before = HandleMapCount();
    GenTL::Producer::g_handleMap.add("buffer", owner);
    // While the dump writes its lines (under the map's lock) the owner lets
    // go: the dump's own reference is the last one.
    capture.on_line([&] { owner.reset(); });
    EXPECT_EQ(HandleMapCount(), before + 1);
    capture.on_line({});
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(GenTL::Producer::g_handleMap.size(), before);
}

TEST(HandleMap, HandleMapCountListsLiveAndDeadEntriesInTheOrderEntered)
{
    FoundationTest::install_logger();
    DebuggerCapture capture;
    auto& map = GenTL::Producer::g_handleMap;
    ASSERT_EQ(map.size(), 0u) << "another test left handles in the global map";
    EXPECT_EQ(HandleMapCount(), 0u);
    EXPECT_TRUE(capture.lines().empty()); // an empty map logs nothing

    // A slot freed first is reused by the last entry: the listing still
    // follows the order of entering.
    auto early = std::make_shared<F::StubDevice>();
    map.remove(map.add("early", early));
    auto system = std::make_shared<F::StubSystem>();
    auto buffer = std::make_shared<F::StubBuffer>();
    auto late = std::make_shared<F::StubEvent>();
    void* hs = map.add("system", system);
    void* hb = map.add("buffer", buffer);
    void* hl = map.add("Event", late);
    buffer.reset();
    EXPECT_EQ(HandleMapCount(), 3u);
    const std::vector<std::string> expected = {
        "3 handles left alive:",
        fmt::format("  system @ {}", static_cast<void*>(static_cast<IHandleTarget*>(system.get()))), "  buffer (dead)",
        fmt::format("  Event @ {}", static_cast<void*>(static_cast<IHandleTarget*>(late.get())))};
    EXPECT_EQ(capture.messages(), expected);
    ASSERT_EQ(capture.lines().size(), 4u);
    EXPECT_EQ(capture.lines()[0].rfind("[vd2gentl] [warning] [           HandleMap.cpp:", 0), 0u) << capture.lines()[0];
    EXPECT_EQ(expected[1].rfind("  system @ 0x", 0), 0u);

    // Above warn the lines go, the count stays.
    capture.clear();
    {
        FoundationTest::ScopedLevel level(*FoundationTest::install_logger(), spdlog::level::err);
        EXPECT_EQ(HandleMapCount(), 3u);
    }
    EXPECT_TRUE(capture.lines().empty());

    map.remove(hs);
    map.remove(hb);
    map.remove(hl);
    EXPECT_EQ(HandleMapCount(), 0u);
}
