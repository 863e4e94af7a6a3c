#include "Diagnostics.hpp"
#include "HandleMap.hpp"
#include "ModuleInterfaces.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

using GenTL::Producer::HandleMap;
using GenTL::Producer::IHandleTarget;
using FoundationTest::DebuggerCapture;

namespace {

// Doubles shaped like the module framework: each module interface has
// IHandleTarget as its first base, a module object is also a port and an
// event source, the remote-device port has IHandleTarget as its last base,
// and a buffer is a handle target only.
struct TSystem : IHandleTarget {};
struct TInterface : IHandleTarget {};
struct TDevice : IHandleTarget {};
struct TDataStream : IHandleTarget {};
struct TEvent : IHandleTarget {};
struct TPort {
    virtual ~TPort() = default;
};
struct TEventSource {
    virtual ~TEventSource() = default;
};
struct TBuffer : IHandleTarget {
    long payload = 0;
};

template <class Module>
struct TModule : Module, TPort, TEventSource {};
struct TRemotePort : TPort, IHandleTarget {
    int portData = 0;
};

// A target that removes its own handle from `map` when it dies, as the
// framework's objects do.
struct SelfRemoving : TBuffer {
    SelfRemoving(HandleMap& m, std::atomic<int>* deaths = nullptr) : map(m), died(deaths) {}
    ~SelfRemoving() override
    {
        map.remove(static_cast<IHandleTarget*>(this));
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
    case System: return std::make_shared<TModule<TSystem>>();
    case Interface: return std::make_shared<TModule<TInterface>>();
    case Device: return std::make_shared<TModule<TDevice>>();
    case Stream: return std::make_shared<TModule<TDataStream>>();
    case RemotePort: return std::make_shared<TRemotePort>();
    case BufferKind: return std::make_shared<TBuffer>();
    case Event: return std::make_shared<TEvent>();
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

} // namespace

TEST(HandleMap, HandleIsTheAddressOfTheHandleTargetPart)
{
    HandleMap map;
    auto system = std::make_shared<TModule<TSystem>>();
    auto port = std::make_shared<TRemotePort>();
    EXPECT_EQ(map.add("system", system), static_cast<void*>(system.get()));
    void* portHandle = map.add("dev0_remotePortId", port);
    EXPECT_EQ(portHandle, static_cast<void*>(static_cast<IHandleTarget*>(port.get())));
    EXPECT_NE(portHandle, static_cast<void*>(port.get())); // not the port object's own address
    EXPECT_EQ(map.add("nothing", nullptr), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

TEST(HandleMap, TypedLookupAcceptsOnlyItsHandleKinds)
{
    // Rows: handle kind; columns: ISystem, IInterface, IDevice, IDataStream, Buffer, IPort, IEventSource, IEvent.
    const bool expected[KindCount][8] = {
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
        const bool got[8] = {resolves<TSystem>(map, h),     resolves<TInterface>(map, h),
                             resolves<TDevice>(map, h),     resolves<TDataStream>(map, h),
                             resolves<TBuffer>(map, h),     resolves<TPort>(map, h),
                             resolves<TEventSource>(map, h), resolves<TEvent>(map, h)};
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(got[t], expected[k][t]) << kKindNames[k] << " as target " << t;
    }
    // The cross-cast reaches the port part of the same object.
    std::shared_ptr<TPort> port;
    ASSERT_TRUE(map.lookup(owners[RemotePort].get(), port));
    auto* remote = static_cast<TRemotePort*>(owners[RemotePort].get());
    EXPECT_EQ(port.get(), static_cast<TPort*>(remote));
    // Unknown values and null never resolve.
    int stranger = 0;
    EXPECT_FALSE(resolves<TPort>(map, &stranger));
    EXPECT_FALSE(resolves<TSystem>(map, nullptr));
}

TEST(HandleMap, RemoveAndDeadObjects)
{
    HandleMap map;
    auto a = std::make_shared<TModule<TDevice>>();
    auto b = std::make_shared<TBuffer>();
    void* ha = map.add("dev0", a);
    void* hb = map.add("buffer", b);

    int stranger = 0;
    map.remove(&stranger); // absent: nothing changes
    EXPECT_EQ(map.size(), 2u);

    map.remove(ha);
    EXPECT_FALSE(resolves<TDevice>(map, ha));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(a); // the map never owned it

    b.reset(); // died without removing its handle
    EXPECT_FALSE(resolves<TBuffer>(map, hb));
    EXPECT_EQ(map.resolve(hb), nullptr);
    EXPECT_EQ(map.size(), 1u); // the dead entry still counts
}

TEST(HandleMap, ReusedAddressReplacesTheDeadEntry)
{
    // Both objects live in the same storage, as when the allocator hands a
    // freed block out again.
    alignas(TBuffer) unsigned char storage[sizeof(TBuffer)];
    auto destroyOnly = [](TBuffer* p) { p->~TBuffer(); };
    HandleMap map;
    auto other = std::make_shared<TModule<TSystem>>();
    map.add("system", other);

    std::shared_ptr<TBuffer> first(new (storage) TBuffer(), destroyOnly);
    first->payload = 1;
    void* h1 = map.add("buffer", first);
    first.reset(); // dies; its entry stays, dead
    EXPECT_EQ(map.size(), 2u);

    std::shared_ptr<TBuffer> second(new (storage) TBuffer(), destroyOnly);
    second->payload = 2;
    void* h2 = map.add("buffer", second);
    ASSERT_EQ(h1, h2);
    EXPECT_EQ(map.size(), 2u); // replaced, not added beside

    std::shared_ptr<TBuffer> found;
    ASSERT_TRUE(map.lookup(h2, found));
    EXPECT_EQ(found->payload, 2);
    found.reset();

    map.remove(h2); // removes the new object's entry; nothing stale remains
    EXPECT_FALSE(resolves<TBuffer>(map, h2));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(resolves<TSystem>(map, other.get()));
}

TEST(HandleMap, LiveEntriesWithTheSameHandleAreKept)
{
    HandleMap map;
    auto port = std::make_shared<TRemotePort>();
    void* h = map.add("dev0_remotePortId", port);
    EXPECT_EQ(map.add("dev0_remotePortId", port), h);
    EXPECT_EQ(map.size(), 2u);
    map.remove(h); // only the first goes
    EXPECT_TRUE(resolves<TPort>(map, h));
    map.remove(h);
    EXPECT_EQ(map.size(), 0u);
}

TEST(HandleMap, LookupReleasesTheLastReferenceOutsideTheLock)
{
    HandleMap map;
    std::atomic<int> deaths{0};
    auto keeper = std::make_shared<TModule<TSystem>>();
    void* keeperHandle = map.add("system", keeper);

    // `out` holds the last reference to an object whose destructor removes
    // its own handle from the same map; the look-up replaces it.
    std::shared_ptr<TBuffer> out = std::make_shared<SelfRemoving>(map, &deaths);
    map.add("buffer", out);
    EXPECT_FALSE(map.lookup(keeperHandle, out)); // not a buffer: `out` becomes empty
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(map.size(), 1u);

    out = std::make_shared<SelfRemoving>(map, &deaths);
    void* second = map.add("buffer", out);
    std::shared_ptr<TBuffer> third = std::make_shared<SelfRemoving>(map, &deaths);
    void* thirdHandle = map.add("buffer", third);
    third.reset(); // only the map's weak reference is left: died and removed itself
    EXPECT_EQ(deaths, 2);
    EXPECT_FALSE(map.lookup(thirdHandle, out));
    EXPECT_EQ(deaths, 3);
    EXPECT_FALSE(resolves<TBuffer>(map, second));
    EXPECT_EQ(map.size(), 1u);
}

TEST(HandleMap, DumpReleasesTheLastReferenceOutsideTheLock)
{
    FoundationTest::install_logger();
    DebuggerCapture capture;
    std::atomic<int> deaths{0};
    std::shared_ptr<TBuffer> owner = std::make_shared<SelfRemoving>(GenTL::Producer::g_handleMap, &deaths);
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

TEST(HandleMap, HandleMapCountListsLiveAndDeadEntries)
{
    FoundationTest::install_logger();
    DebuggerCapture capture;
    auto& map = GenTL::Producer::g_handleMap;
    ASSERT_EQ(map.size(), 0u) << "another test left handles in the global map";
    EXPECT_EQ(HandleMapCount(), 0u);
    EXPECT_TRUE(capture.lines().empty()); // an empty map logs nothing

    auto system = std::make_shared<TModule<TSystem>>();
    auto buffer = std::make_shared<TBuffer>();
    void* hs = map.add("system", system);
    void* hb = map.add("buffer", buffer);
    buffer.reset();
    EXPECT_EQ(HandleMapCount(), 2u);
    const std::vector<std::string> expected = {"2 handles left alive:", fmt::format("  system @ {}", hs),
                                               "  buffer (dead)"};
    EXPECT_EQ(capture.messages(), expected);
    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0].rfind("[vd2gentl] [warning] [           HandleMap.cpp:", 0), 0u) << capture.lines()[0];
    EXPECT_EQ(fmt::format("{}", hs).rfind("0x", 0), 0u);

    // Above warn the lines go, the count stays.
    capture.clear();
    {
        FoundationTest::ScopedLevel level(*FoundationTest::install_logger(), spdlog::level::err);
        EXPECT_EQ(HandleMapCount(), 2u);
    }
    EXPECT_TRUE(capture.lines().empty());

    map.remove(hs);
    map.remove(hb);
    EXPECT_EQ(HandleMapCount(), 0u);
}

TEST(HandleMap, LookupWorksWithTheModuleInterfaces)
{
    namespace P = GenTL::Producer;
    HandleMap map;
    auto buffer = std::make_shared<TBuffer>();
    const void* h = map.add("buffer", buffer);
    int stranger = 0;
    for (const void* handle : {h, static_cast<const void*>(&stranger), static_cast<const void*>(nullptr)}) {
        EXPECT_FALSE(resolves<P::ISystem>(map, handle));
        EXPECT_FALSE(resolves<P::IInterface>(map, handle));
        EXPECT_FALSE(resolves<P::IDevice>(map, handle));
        EXPECT_FALSE(resolves<P::IDataStream>(map, handle));
        EXPECT_FALSE(resolves<P::IPort>(map, handle));
        EXPECT_FALSE(resolves<P::IEventSource>(map, handle));
        EXPECT_FALSE(resolves<P::IEvent>(map, handle));
    }
    EXPECT_TRUE(resolves<TBuffer>(map, h));
}
