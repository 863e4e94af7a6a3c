#pragma once
// Random call sequences through a producer's C interface, from several
// threads at once, over the cameras of the simulated SDK: every export, with
// the handles the sequence holds, with handles of objects it closed, with
// handles of the wrong kind, null and values that were never handles.
// Each thread draws from its own generator, seeded from the run's seed.
//
// What the run checks as it goes: every call answers a GenTL code, a
// handle that cannot be valid (closed by its own close call, of the wrong
// kind, null, made up) is refused with -1006 (or -1002 while the library is
// closed), and no two close calls succeed on one handle, however far apart.
// settle() then stops every camera, checks that every announced buffer
// stands in exactly one place, and closes the library for good.
#include "gentl_consumer.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vd_test {

// The handles that their own close call closed, for the check that no
// handle is closed twice (the producer never hands out a handle value twice
// while it is loaded). A call can still name a handle as live only if it
// picked it before the close took it from the live ones, that is while the
// call was under way; a handle it picks later is a stale one, which it must
// see refused anyway. So a handle is kept until every call under way at its
// close has ended: the set holds the closes of a few calls, however long
// the run.
class ClosedHandles {
public:
    explicit ClosedHandles(size_t threads) : began_(threads)
    {
        for (auto& began : began_)
            began.store(idle);
    }
    // Thread `t`'s call begins, before its first pick, and ends once its
    // close, if any, is recorded.
    void call_begins(size_t t) { began_[t].store(recorded_.load()); }
    void call_ends(size_t t) { began_[t].store(idle); }
    // Records the close of `handle`; false when a close had closed it
    // already. Under the lock under which the calls pick their handles.
    bool first_close(void* handle)
    {
        if (!closed_.insert(handle).second)
            return false;
        order_.push_back({++recorded_, handle});
        uint64_t oldest = idle;
        for (const auto& began : began_)
            oldest = std::min(oldest, began.load());
        // Closed before the oldest call under way began: no call holds it as live.
        while (!order_.empty() && order_.front().first <= oldest) {
            closed_.erase(order_.front().second);
            order_.pop_front();
        }
        return true;
    }
    size_t kept() const { return closed_.size(); }

private:
    static constexpr uint64_t idle = std::numeric_limits<uint64_t>::max();
    std::unordered_set<void*> closed_;
    std::deque<std::pair<uint64_t, void*>> order_; // with the count of closes at each, oldest first
    std::atomic<uint64_t> recorded_{0};            // closes recorded so far
    std::vector<std::atomic<uint64_t>> began_;     // per thread: recorded_ when its call began, or idle
};

class RandomSequences {
public:
    struct Options {
        uint64_t seed = 1;
        int threads = 4;
        // Each thread makes this many calls, however long they take.
        uint64_t calls_per_thread = 2500;
        // Zero: no time limit. Otherwise the threads stop once this much time
        // has passed, whichever comes first (the soak benchmark runs by time).
        std::chrono::milliseconds duration{0};
        std::vector<std::string> cameras; // device ids to open
        std::string interface_id;
        // Percent of the calls drawn from the opens and closes alone (with
        // announcements, revokes and event registrations); 0: every export alike.
        unsigned lifecycle_percent = 0;
    };

    // The lifecycle share of a run with this seed: every other seed runs
    // mostly opens and closes, so that closes meet the opens, announcements
    // and registrations below them far more often.
    static unsigned lifecycle_percent_for(uint64_t seed) { return seed % 2 == 0 ? 0 : 60; }

    RandomSequences(Cti& producer, Options options)
        : p_(producer), o_(std::move(options)), closed_handles_(static_cast<size_t>(o_.threads))
    {
    }

    // Opens the library in shared mode and runs the threads.
    void run()
    {
        if (p_.GCInitLibShared() == GenTL::GC_ERR_SUCCESS)
            inits_ = 1;
        else
            fail("GCInitLibShared at the start failed");
        std::vector<std::thread> threads;
        const auto until = o_.duration.count() == 0 ? std::chrono::steady_clock::time_point::max()
                                                    : std::chrono::steady_clock::now() + o_.duration;
        for (int t = 0; t < o_.threads; ++t)
            threads.emplace_back([this, t, until] { thread_main(t, until); });
        for (auto& thread : threads)
            thread.join();
    }

    // With every thread gone: stops the cameras, checks every stream's
    // buffers and closes the library until it is no longer initialised.
    void settle()
    {
        std::vector<Entry> devices = live_of(Kind::device);
        for (const Entry& device : devices) {
            GenTL::PORT_HANDLE port = nullptr;
            if (p_.DevGetPort(device.handle, &port) == GenTL::GC_ERR_SUCCESS)
                command(port, device.camera, false);
            calls_ += 2;
        }
        for (const Entry& stream : live_of(Kind::stream))
            check_buffers(stream);
        while (p_.GCCloseLib() == GenTL::GC_ERR_SUCCESS)
            ++calls_;
        std::lock_guard lock(mutex_);
        clear_live_locked();
        memory_.clear();
    }

    uint64_t calls() const { return calls_.load(); }
    std::vector<std::string> failures() const
    {
        std::lock_guard lock(failures_mutex_);
        return failures_;
    }

private:
    enum class Kind { system, interface_, device, port, stream, buffer, event };
    static constexpr size_t kinds = 7;
    enum class Use { live, stale, wrong_kind, null, made_up };

    struct Entry {
        Kind kind;
        void* handle = nullptr;
        void* parent = nullptr;
        std::string camera; // devices, ports, streams, buffers: the camera
        int32_t event_type = 0;
    };
    struct Pick {
        void* handle = nullptr;
        Use use = Use::null;
        Entry entry;
    };
    struct Commands {
        uint64_t start = 0;
        uint64_t stop = 0;
        std::vector<uint64_t> registers; // readable registers of the description
    };

    using Rng = std::mt19937_64;

    void fail(std::string what)
    {
        std::lock_guard lock(failures_mutex_);
        if (failures_.size() < 20)
            failures_.push_back(std::move(what));
    }

    static bool known_code(GenTL::GC_ERROR e)
    {
        return e == GenTL::GC_ERR_SUCCESS || (e <= GenTL::GC_ERR_ERROR && e >= GenTL::GC_ERR_AMBIGUOUS) ||
               e == GenTL::GC_ERR_CUSTOM_ID;
    }

    // Checks the answer of a call made with `pick`'s handle.
    void answer(const char* call, const Pick& pick, GenTL::GC_ERROR e)
    {
        ++calls_;
        if (!known_code(e)) {
            fail(std::string(call) + " answered " + std::to_string(e));
            return;
        }
        if (pick.use != Use::live && e != GenTL::GC_ERR_INVALID_HANDLE && e != GenTL::GC_ERR_NOT_INITIALIZED) {
            static const char* const uses[] = {"live", "stale", "wrong-kind", "null", "made-up"};
            fail(std::string(call) + " with a " + uses[static_cast<int>(pick.use)] + " handle answered " +
                 std::to_string(e));
        }
    }

    // ---- the handles the sequence holds
    // Live handles by kind, and the most recent stale ones of each kind: a
    // pick costs the same however long the run has gone on. The handles
    // closed by their own close call are kept apart (closed_handles_).
    static constexpr size_t stale_kept = 64; // per kind
    struct StaleRing {
        std::vector<Entry> entries; // up to stale_kept
        size_t next = 0;            // the oldest, replaced next
    };

    void add(Entry entry)
    {
        std::lock_guard lock(mutex_);
        live_[index(entry.kind)].push_back(std::move(entry));
    }
    std::vector<Entry> live_of(Kind kind)
    {
        std::lock_guard lock(mutex_);
        return live_[index(kind)];
    }
    static size_t index(Kind kind) { return static_cast<size_t>(kind); }
    void clear_live_locked()
    {
        for (auto& entries : live_)
            entries.clear();
    }
    void add_stale_locked(const Entry& entry)
    {
        StaleRing& ring = stale_[index(entry.kind)];
        if (ring.entries.size() < stale_kept) {
            ring.entries.push_back(entry);
            return;
        }
        ring.entries[ring.next] = entry;
        ring.next = (ring.next + 1) % stale_kept;
    }
    // The handle was closed by its own call: it never resolves again. What
    // was opened below it goes too, without becoming stale (it may live on
    // for a moment in another thread's call).
    void closed(void* handle)
    {
        std::lock_guard lock(mutex_);
        drop_locked(handle, true);
    }
    // As closed(), for a close call given the handle: only one of the calls
    // on one handle may win, and one that another had won already, however
    // long before, is a failure.
    void closed_once(const char* call, void* handle)
    {
        std::lock_guard lock(mutex_);
        if (!closed_handles_.first_close(handle))
            fail(std::string(call) + " succeeded on a handle that another " + call + " had closed already");
        drop_locked(handle, true);
    }
    // Drops the handle (stale: kept among the stale ones) and, level by
    // level, everything opened below it.
    void drop_locked(void* handle, bool stale)
    {
        std::unordered_set<void*> level{handle};
        for (bool top = true; !level.empty(); top = false) {
            std::unordered_set<void*> below;
            for (auto& entries : live_)
                for (size_t i = 0; i < entries.size();) {
                    Entry& e = entries[i];
                    if (!level.contains(top ? e.handle : e.parent)) {
                        ++i;
                        continue;
                    }
                    if (top && stale)
                        add_stale_locked(e);
                    below.insert(e.handle);
                    if (&e != &entries.back())
                        e = std::move(entries.back());
                    entries.pop_back();
                }
            level.swap(below);
        }
    }

    // A handle for a call that takes the `accepted` kinds: mostly one the
    // sequence holds, sometimes one it closed, one of another kind, null or
    // a value that was never a handle.
    Pick pick(Rng& rng, std::initializer_list<Kind> accepted)
    {
        const auto takes = [&](Kind k) { return std::find(accepted.begin(), accepted.end(), k) != accepted.end(); };
        Pick out;
        const unsigned roll = static_cast<unsigned>(rng() % 100);
        std::lock_guard lock(mutex_);
        size_t live = 0, stale = 0, wrong = 0;
        for (size_t k = 0; k < kinds; ++k) {
            if (takes(static_cast<Kind>(k))) {
                live += live_[k].size();
                stale += stale_[k].entries.size();
            } else {
                wrong += live_[k].size();
            }
        }
        // The n-th entry over the lists of the kinds that `of_accepted` says.
        const auto nth = [&](size_t n, bool of_accepted, bool of_stale) -> const Entry& {
            for (size_t k = 0;; ++k) {
                if (takes(static_cast<Kind>(k)) != of_accepted)
                    continue;
                const std::vector<Entry>& entries = of_stale ? stale_[k].entries : live_[k];
                if (n < entries.size())
                    return entries[n];
                n -= entries.size();
            }
        };
        if (roll < 80 && live != 0) {
            out.use = Use::live;
            out.entry = nth(rng() % live, true, false);
        } else if (roll < 90 && stale != 0) {
            out.use = Use::stale;
            out.entry = nth(rng() % stale, true, true);
        } else if (roll < 95 && wrong != 0) {
            out.use = Use::wrong_kind;
            out.entry = nth(rng() % wrong, false, false);
        } else if (roll < 97) {
            out.use = Use::null;
            return out;
        } else {
            out.use = Use::made_up;
            out.handle = (rng() % 2 == 0) ? static_cast<void*>(&out) : reinterpret_cast<void*>(rng() | 1);
            return out;
        }
        out.handle = out.entry.handle;
        return out;
    }
    Pick pick(Rng& rng, Kind kind) { return pick(rng, {kind}); }

    // ---- the remote device's commands and registers, per camera
    const Commands* commands(void* port, const std::string& camera)
    {
        {
            std::lock_guard lock(mutex_);
            if (auto it = commands_.find(camera); it != commands_.end())
                return &it->second;
        }
        char url[1024] = {};
        size_t size = sizeof(url);
        if (p_.GCGetPortURL(port, url, &size) != GenTL::GC_ERR_SUCCESS)
            return nullptr;
        const std::string text(url);
        const auto s1 = text.find(';'), s2 = text.find(';', s1 + 1);
        if (s1 == std::string::npos || s2 == std::string::npos)
            return nullptr;
        const uint64_t address = std::strtoull(text.c_str() + s1 + 1, nullptr, 16);
        const uint64_t length = std::strtoull(text.c_str() + s2 + 1, nullptr, 16);
        std::string xml(length, '\0');
        size = xml.size();
        if (length == 0 || p_.GCReadPort(port, address, xml.data(), &size) != GenTL::GC_ERR_SUCCESS)
            return nullptr;
        pugi::xml_document doc;
        if (!doc.load_buffer(xml.data(), xml.size()))
            return nullptr;
        const auto root = doc.child("RegisterDescription");
        auto by_name = [&](std::string_view name) {
            return root.find_node([&](pugi::xml_node n) { return name == n.attribute("Name").as_string(); });
        };
        auto address_of = [&](std::string_view command) {
            const std::string reg = by_name(command).child("pValue").text().as_string();
            return std::strtoull(by_name(reg).child("Address").text().as_string(), nullptr, 0);
        };
        Commands c;
        c.start = address_of("AcquisitionStart");
        c.stop = address_of("AcquisitionStop");
        for (auto node : root.select_nodes("//IntReg")) {
            const std::string access = node.node().child("AccessMode").text().as_string();
            if (access == "RO" || access == "RW")
                c.registers.push_back(std::strtoull(node.node().child("Address").text().as_string(), nullptr, 0));
        }
        std::lock_guard lock(mutex_);
        return &commands_.emplace(camera, std::move(c)).first->second;
    }
    GenTL::GC_ERROR command(void* port, const std::string& camera, bool start)
    {
        const Commands* c = commands(port, camera);
        if (c == nullptr)
            return GenTL::GC_ERR_ERROR;
        const uint8_t one = 1;
        size_t size = 1;
        return p_.GCWritePort(port, start ? c->start : c->stop, &one, &size);
    }

    // ---- one thread
    void thread_main(int index, std::chrono::steady_clock::time_point until)
    {
        Rng rng(o_.seed * 7919 + static_cast<uint64_t>(index));
        const auto t = static_cast<size_t>(index);
        for (uint64_t n = 0; n < o_.calls_per_thread && std::chrono::steady_clock::now() < until; ++n) {
            closed_handles_.call_begins(t);
            one_call(rng);
            closed_handles_.call_ends(t);
        }
    }

    void one_call(Rng& rng)
    {
        using namespace GenTL;
        char text[512] = {};
        size_t size = sizeof(text);
        INFO_DATATYPE type = 0;
        uint8_t bytes[64] = {};
        static constexpr unsigned lifecycle_ops[] = {2, 3, 8, 10, 16, 17, 22, 23, 25, 27, 28, 29, 35, 36, 55, 56};
        const bool lifecycle = o_.lifecycle_percent != 0 && rng() % 100 < o_.lifecycle_percent;
        const unsigned op =
            lifecycle ? lifecycle_ops[rng() % std::size(lifecycle_ops)] : static_cast<unsigned>(rng() % 62);
        switch (op) {
        // ---- library
        case 0:
            if (rng() % 32 == 0) {
                // Rarely: the library closes under everyone, and opens again.
                std::lock_guard lock(init_mutex_);
                if (p_.GCCloseLib() == GC_ERR_SUCCESS && --inits_ == 0) {
                    std::lock_guard pools(mutex_);
                    clear_live_locked();
                }
                if (p_.GCInitLibShared() == GC_ERR_SUCCESS)
                    ++inits_;
                calls_ += 2;
            } else {
                answer("GCGetInfo", {nullptr, Use::live, {}}, p_.GCGetInfo(TL_INFO_VENDOR, &type, text, &size));
            }
            break;
        case 1: {
            GC_ERROR code = 0;
            answer("GCGetLastError", {nullptr, Use::live, {}}, p_.GCGetLastError(&code, text, &size));
            break;
        }
        // ---- transport layer
        case 2: {
            TL_HANDLE h = nullptr;
            const GC_ERROR e = p_.TLOpen(&h);
            answer("TLOpen", {nullptr, Use::live, {}}, e);
            if (e == GC_ERR_SUCCESS)
                add({Kind::system, h, nullptr, {}, 0});
            break;
        }
        case 3: {
            const Pick s = pick(rng, Kind::system);
            const GC_ERROR e = p_.TLClose(s.handle);
            answer("TLClose", s, e);
            if (e == GC_ERR_SUCCESS)
                closed_once("TLClose", s.handle);
            break;
        }
        case 4: {
            const Pick s = pick(rng, Kind::system);
            answer("TLGetInfo", s, p_.TLGetInfo(s.handle, TL_INFO_ID, &type, text, &size));
            break;
        }
        case 5: {
            const Pick s = pick(rng, Kind::system);
            uint32_t n = 0;
            answer("TLGetNumInterfaces", s, p_.TLGetNumInterfaces(s.handle, &n));
            break;
        }
        case 6: {
            const Pick s = pick(rng, Kind::system);
            answer("TLGetInterfaceID", s, p_.TLGetInterfaceID(s.handle, 0, text, &size));
            break;
        }
        case 7: {
            const Pick s = pick(rng, Kind::system);
            answer("TLGetInterfaceInfo", s,
                   p_.TLGetInterfaceInfo(s.handle, o_.interface_id.c_str(), INTERFACE_INFO_DISPLAYNAME, &type, text,
                                         &size));
            break;
        }
        case 8: {
            const Pick s = pick(rng, Kind::system);
            IF_HANDLE h = nullptr;
            const GC_ERROR e = p_.TLOpenInterface(s.handle, o_.interface_id.c_str(), &h);
            answer("TLOpenInterface", s, e);
            if (e == GC_ERR_SUCCESS)
                add({Kind::interface_, h, s.handle, {}, 0});
            break;
        }
        case 9: {
            const Pick s = pick(rng, Kind::system);
            bool8_t changed = 0;
            answer("TLUpdateInterfaceList", s, p_.TLUpdateInterfaceList(s.handle, &changed, 0));
            break;
        }
        // ---- interface
        case 10: {
            const Pick i = pick(rng, Kind::interface_);
            const GC_ERROR e = p_.IFClose(i.handle);
            answer("IFClose", i, e);
            if (e == GC_ERR_SUCCESS)
                closed_once("IFClose", i.handle);
            break;
        }
        case 11: {
            const Pick i = pick(rng, Kind::interface_);
            answer("IFGetInfo", i, p_.IFGetInfo(i.handle, INTERFACE_INFO_ID, &type, text, &size));
            break;
        }
        case 12: {
            const Pick i = pick(rng, Kind::interface_);
            uint32_t n = 0;
            answer("IFGetNumDevices", i, p_.IFGetNumDevices(i.handle, &n));
            break;
        }
        case 13: {
            const Pick i = pick(rng, Kind::interface_);
            answer("IFGetDeviceID", i, p_.IFGetDeviceID(i.handle, static_cast<uint32_t>(rng() % 3), text, &size));
            break;
        }
        case 14: {
            const Pick i = pick(rng, Kind::interface_);
            bool8_t changed = 0;
            answer("IFUpdateDeviceList", i, p_.IFUpdateDeviceList(i.handle, &changed, 0));
            break;
        }
        case 15: {
            const Pick i = pick(rng, Kind::interface_);
            const std::string& camera = o_.cameras[rng() % o_.cameras.size()];
            answer("IFGetDeviceInfo", i,
                   p_.IFGetDeviceInfo(i.handle, camera.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, bytes, &size));
            break;
        }
        case 16:
        case 17: {
            const Pick i = pick(rng, Kind::interface_);
            const std::string& camera = o_.cameras[rng() % o_.cameras.size()];
            DEV_HANDLE h = nullptr;
            const GC_ERROR e = p_.IFOpenDevice(i.handle, camera.c_str(), DEVICE_ACCESS_EXCLUSIVE, &h);
            answer("IFOpenDevice", i, e);
            if (e == GC_ERR_SUCCESS)
                add({Kind::device, h, i.handle, camera, 0});
            break;
        }
        case 18: {
            const Pick i = pick(rng, Kind::interface_);
            TL_HANDLE h = nullptr;
            answer("IFGetParentTL", i, p_.IFGetParentTL(i.handle, &h));
            break;
        }
        // ---- device
        case 19: {
            const Pick d = pick(rng, Kind::device);
            PORT_HANDLE h = nullptr;
            const GC_ERROR e = p_.DevGetPort(d.handle, &h);
            answer("DevGetPort", d, e);
            if (e == GC_ERR_SUCCESS) {
                bool known = false;
                {
                    std::lock_guard lock(mutex_);
                    for (const Entry& entry : live_[index(Kind::port)])
                        known = known || entry.handle == h;
                }
                if (!known)
                    add({Kind::port, h, d.handle, d.entry.camera, 0});
            }
            break;
        }
        case 20: {
            const Pick d = pick(rng, Kind::device);
            uint32_t n = 0;
            answer("DevGetNumDataStreams", d, p_.DevGetNumDataStreams(d.handle, &n));
            break;
        }
        case 21: {
            const Pick d = pick(rng, Kind::device);
            answer("DevGetDataStreamID", d, p_.DevGetDataStreamID(d.handle, 0, text, &size));
            break;
        }
        case 22:
        case 23: {
            const Pick d = pick(rng, Kind::device);
            const std::string id = d.entry.camera + "/Stream0";
            DS_HANDLE h = nullptr;
            const GC_ERROR e = p_.DevOpenDataStream(d.handle, id.c_str(), &h);
            answer("DevOpenDataStream", d, e);
            if (e == GC_ERR_SUCCESS)
                add({Kind::stream, h, d.handle, d.entry.camera, 0});
            break;
        }
        case 24: {
            const Pick d = pick(rng, Kind::device);
            answer("DevGetInfo", d, p_.DevGetInfo(d.handle, DEVICE_INFO_MODEL, &type, text, &size));
            break;
        }
        case 25: {
            const Pick d = pick(rng, Kind::device);
            const GC_ERROR e = p_.DevClose(d.handle);
            answer("DevClose", d, e);
            if (e == GC_ERR_SUCCESS)
                closed_once("DevClose", d.handle);
            break;
        }
        case 26: {
            const Pick d = pick(rng, Kind::device);
            IF_HANDLE h = nullptr;
            answer("DevGetParentIF", d, p_.DevGetParentIF(d.handle, &h));
            break;
        }
        // ---- data stream
        case 27: {
            const Pick s = pick(rng, Kind::stream);
            const size_t bytes_wanted = 4096 + rng() % 16384;
            auto memory = std::make_unique<uint8_t[]>(bytes_wanted);
            BUFFER_HANDLE h = nullptr;
            const GC_ERROR e = p_.DSAnnounceBuffer(s.handle, memory.get(), bytes_wanted, memory.get(), &h);
            answer("DSAnnounceBuffer", s, e);
            std::lock_guard lock(mutex_);
            if (e == GC_ERR_SUCCESS)
                live_[index(Kind::buffer)].push_back({Kind::buffer, h, s.handle, s.entry.camera, 0});
            // The consumer's memory outlives every use the producer may make of it.
            memory_.push_back(std::move(memory));
            break;
        }
        case 28:
        case 29: {
            const Pick s = pick(rng, Kind::stream);
            BUFFER_HANDLE h = nullptr;
            const GC_ERROR e = p_.DSAllocAndAnnounceBuffer(s.handle, rng() % 8 == 0 ? 1280 * 960 : 65536, nullptr, &h);
            answer("DSAllocAndAnnounceBuffer", s, e);
            if (e == GC_ERR_SUCCESS) {
                add({Kind::buffer, h, s.handle, s.entry.camera, 0});
                p_.DSQueueBuffer(s.handle, h);
            }
            break;
        }
        case 30: {
            const Pick s = pick(rng, Kind::stream);
            answer("DSFlushQueue", s, p_.DSFlushQueue(s.handle, static_cast<ACQ_QUEUE_TYPE>(1 + rng() % 5)));
            break;
        }
        case 31: {
            const Pick s = pick(rng, Kind::stream);
            answer("DSStartAcquisition", s, p_.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
            break;
        }
        case 32: {
            const Pick s = pick(rng, Kind::stream);
            answer("DSStopAcquisition", s, p_.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT));
            break;
        }
        case 33: {
            const Pick s = pick(rng, Kind::stream);
            uint64_t value = 0;
            size = sizeof(value);
            answer("DSGetInfo", s,
                   p_.DSGetInfo(s.handle, static_cast<STREAM_INFO_CMD>(1 + rng() % 13), &type, &value, &size));
            break;
        }
        case 34: {
            const Pick s = pick(rng, Kind::stream);
            BUFFER_HANDLE h = nullptr;
            answer("DSGetBufferID", s, p_.DSGetBufferID(s.handle, static_cast<uint32_t>(rng() % 8), &h));
            break;
        }
        case 35: {
            const Pick s = pick(rng, Kind::stream);
            const GC_ERROR e = p_.DSClose(s.handle);
            answer("DSClose", s, e);
            // The stream outlives its close: a second close of its handle
            // would close its next opening.
            if (e == GC_ERR_SUCCESS)
                closed_once("DSClose", s.handle);
            break;
        }
        case 36: {
            const Pick b = pick(rng, Kind::buffer);
            void* base = nullptr;
            void* user = nullptr;
            const Pick s = stream_for(rng, b);
            const GC_ERROR e = p_.DSRevokeBuffer(s.handle, b.handle, &base, &user);
            answer("DSRevokeBuffer", worse(s, b), e);
            if (e == GC_ERR_SUCCESS)
                closed_once("DSRevokeBuffer", b.handle);
            break;
        }
        case 37:
        case 38: {
            const Pick b = pick(rng, Kind::buffer);
            const Pick s = stream_for(rng, b);
            answer("DSQueueBuffer", worse(s, b), p_.DSQueueBuffer(s.handle, b.handle));
            break;
        }
        case 39: {
            const Pick b = pick(rng, Kind::buffer);
            const Pick s = stream_for(rng, b);
            uint64_t value = 0;
            size = sizeof(value);
            answer(
                "DSGetBufferInfo", worse(s, b),
                p_.DSGetBufferInfo(s.handle, b.handle, static_cast<BUFFER_INFO_CMD>(rng() % 30), &type, &value, &size));
            break;
        }
        case 40: {
            const Pick b = pick(rng, Kind::buffer);
            const Pick s = stream_for(rng, b);
            SINGLE_CHUNK_DATA chunks[2] = {};
            size_t n = 2;
            answer("DSGetBufferChunkData", worse(s, b), p_.DSGetBufferChunkData(s.handle, b.handle, chunks, &n));
            break;
        }
        case 41: {
            const Pick s = pick(rng, Kind::stream);
            DEV_HANDLE h = nullptr;
            answer("DSGetParentDev", s, p_.DSGetParentDev(s.handle, &h));
            break;
        }
        case 42: {
            const Pick b = pick(rng, Kind::buffer);
            const Pick s = stream_for(rng, b);
            uint32_t parts = 0;
            answer("DSGetNumBufferParts", worse(s, b), p_.DSGetNumBufferParts(s.handle, b.handle, &parts));
            break;
        }
        case 43: {
            const Pick b = pick(rng, Kind::buffer);
            const Pick s = stream_for(rng, b);
            answer("DSGetBufferPartInfo", worse(s, b),
                   p_.DSGetBufferPartInfo(s.handle, b.handle, 0, BUFFER_PART_INFO_BASE, &type, bytes, &size));
            break;
        }
        case 44: {
            const Pick b = pick(rng, Kind::buffer);
            const Pick s = stream_for(rng, b);
            uint64_t values[3] = {};
            DS_BUFFER_INFO_STACKED infos[3] = {{BUFFER_INFO_FRAMEID, 0, &values[0], sizeof(uint64_t), 0},
                                               {BUFFER_INFO_SIZE_FILLED, 0, &values[1], sizeof(uint64_t), 0},
                                               {BUFFER_INFO_IS_QUEUED, 0, &values[2], 1, 0}};
            answer("DSGetBufferInfoStacked", worse(s, b), p_.DSGetBufferInfoStacked(s.handle, b.handle, infos, 3));
            break;
        }
        // ---- ports: every module's own and the remote devices'
        case 45: {
            const Pick port = pick_port(rng);
            answer("GCGetPortInfo", port,
                   p_.GCGetPortInfo(port.handle, static_cast<PORT_INFO_CMD>(rng() % 14), &type, text, &size));
            break;
        }
        case 46: {
            const Pick port = pick_port(rng);
            answer("GCGetPortURL", port, p_.GCGetPortURL(port.handle, text, &size));
            break;
        }
        case 47: {
            const Pick port = pick_port(rng);
            uint32_t n = 0;
            answer("GCGetNumPortURLs", port, p_.GCGetNumPortURLs(port.handle, &n));
            break;
        }
        case 48: {
            const Pick port = pick_port(rng);
            answer("GCGetPortURLInfo", port,
                   p_.GCGetPortURLInfo(port.handle, 0, static_cast<URL_INFO_CMD>(rng() % 12), &type, text, &size));
            break;
        }
        case 49:
        case 50: {
            const Pick port = pick_port(rng);
            uint64_t address = 0xF0000000 + rng() % 64;
            if (port.entry.kind == Kind::port && port.use == Use::live)
                if (const Commands* c = commands(port.handle, port.entry.camera); c != nullptr && !c->registers.empty())
                    address = c->registers[rng() % c->registers.size()];
            size = 4;
            answer("GCReadPort", port, p_.GCReadPort(port.handle, address, bytes, &size));
            break;
        }
        case 51:
        case 52: {
            // The remote device's acquisition commands; any other port gets
            // a write it refuses.
            const Pick port = pick_port(rng);
            if (port.entry.kind == Kind::port && port.use == Use::live) {
                answer("GCWritePort", port, command(port.handle, port.entry.camera, rng() % 3 != 0));
            } else {
                size = 4;
                answer("GCWritePort", port, p_.GCWritePort(port.handle, 0xF0000000, bytes, &size));
            }
            break;
        }
        case 53: {
            const Pick port = pick_port(rng);
            PORT_REGISTER_STACK_ENTRY entries[2] = {{0xF0000000, bytes, 8}, {0xF0000008, bytes + 8, 8}};
            size_t n = 2;
            answer("GCReadPortStacked", port, p_.GCReadPortStacked(port.handle, entries, &n));
            break;
        }
        case 54: {
            const Pick port = pick_port(rng);
            PORT_REGISTER_STACK_ENTRY entries[1] = {{0xF0000000, bytes, 4}};
            size_t n = 1;
            answer("GCWritePortStacked", port, p_.GCWritePortStacked(port.handle, entries, &n));
            break;
        }
        // ---- events
        case 55: {
            const Pick source = pick(rng, {Kind::system, Kind::interface_, Kind::device, Kind::stream});
            const int32_t event_type = source.entry.kind == Kind::stream                ? EVENT_NEW_BUFFER
                                       : source.entry.kind == Kind::device && rng() % 2 ? EVENT_ERROR
                                                                                        : EVENT_MODULE;
            std::lock_guard lock(registration_mutex_);
            EVENT_HANDLE h = nullptr;
            const GC_ERROR e = p_.GCRegisterEvent(source.handle, event_type, &h);
            answer("GCRegisterEvent", source, e);
            if (e == GC_ERR_SUCCESS)
                add({Kind::event, h, source.handle, {}, event_type});
            break;
        }
        case 56: {
            std::vector<Entry> events = live_of(Kind::event);
            std::lock_guard lock(registration_mutex_);
            if (events.empty() || rng() % 10 == 0) {
                const Pick source = pick(rng, {Kind::system, Kind::interface_, Kind::device, Kind::stream});
                answer("GCUnregisterEvent", source, p_.GCUnregisterEvent(source.handle, EVENT_NEW_BUFFER));
                break;
            }
            const Entry& event = events[rng() % events.size()];
            const GC_ERROR e = p_.GCUnregisterEvent(event.parent, event.event_type);
            answer("GCUnregisterEvent", {event.parent, Use::live, {}}, e);
            // Not closed_once: the call names the source and the type, and a
            // second one rightly ends a registration made again meanwhile.
            if (e == GC_ERR_SUCCESS)
                closed(event.handle);
            break;
        }
        case 57:
        case 58: {
            const Pick event = pick(rng, Kind::event);
            uint8_t record[1024] = {};
            size = sizeof(record);
            const GC_ERROR e = p_.EventGetData(event.handle, record, &size, rng() % 3);
            answer("EventGetData", event, e);
            if (e == GC_ERR_SUCCESS && event.entry.event_type == EVENT_NEW_BUFFER &&
                size == sizeof(S_EVENT_NEW_BUFFER)) {
                S_EVENT_NEW_BUFFER delivered{};
                std::memcpy(&delivered, record, sizeof(delivered));
                // Back to the stream, as a consumer does.
                p_.DSQueueBuffer(event.entry.parent, delivered.BufferHandle);
                ++calls_;
                if (rng() % 2 == 0) {
                    uint64_t id = 0;
                    size_t n = sizeof(id);
                    answer("EventGetDataInfo", event,
                           p_.EventGetDataInfo(event.handle, record, sizeof(delivered), EVENT_DATA_ID, &type, &id, &n));
                }
            }
            break;
        }
        case 59: {
            const Pick event = pick(rng, Kind::event);
            uint64_t value = 0;
            size = sizeof(value);
            answer("EventGetInfo", event,
                   p_.EventGetInfo(event.handle, static_cast<EVENT_INFO_CMD>(rng() % 6), &type, &value, &size));
            break;
        }
        case 60: {
            const Pick event = pick(rng, Kind::event);
            answer("EventFlush", event, p_.EventFlush(event.handle));
            break;
        }
        default: {
            const Pick event = pick(rng, Kind::event);
            answer("EventKill", event, p_.EventKill(event.handle));
            break;
        }
        }
    }

    // The stream a buffer call names: mostly the buffer's own.
    Pick stream_for(Rng& rng, const Pick& buffer)
    {
        if (buffer.use == Use::live && rng() % 8 != 0)
            return Pick{buffer.entry.parent, Use::live, {}};
        return pick(rng, Kind::stream);
    }
    // A call with two handles can only be refused for sure when one of them
    // cannot be valid.
    static Pick worse(const Pick& a, const Pick& b) { return a.use != Use::live ? a : b; }

    Pick pick_port(Rng& rng)
    {
        return pick(rng, {Kind::system, Kind::interface_, Kind::device, Kind::stream, Kind::port});
    }

    // Every announced buffer of the stream stands in one place: with the
    // consumer, in the input pool or in the output queue; taken all back to
    // the input pool, they stand there once each.
    void check_buffers(const Entry& stream)
    {
        using namespace GenTL;
        auto info = [&](STREAM_INFO_CMD cmd) -> uint64_t {
            uint64_t value = 0;
            size_t size = sizeof(value);
            INFO_DATATYPE type = 0;
            return p_.DSGetInfo(stream.handle, cmd, &type, &value, &size) == GC_ERR_SUCCESS ? value : ~uint64_t{0};
        };
        const uint64_t announced = info(STREAM_INFO_NUM_ANNOUNCED);
        if (announced == ~uint64_t{0})
            return; // the stream went with its device meanwhile
        const std::string name = stream.camera + "'s stream";
        (void)p_.DSStopAcquisition(stream.handle, ACQ_STOP_FLAGS_KILL);
        std::set<void*> handles;
        uint64_t queued = 0;
        for (uint32_t i = 0; i < announced; ++i) {
            BUFFER_HANDLE h = nullptr;
            if (p_.DSGetBufferID(stream.handle, i, &h) != GC_ERR_SUCCESS || !handles.insert(h).second) {
                fail(name + ": buffer " + std::to_string(i) + " missing or listed twice");
                return;
            }
            bool8_t flag = 0;
            size_t size = sizeof(flag);
            INFO_DATATYPE type = 0;
            if (p_.DSGetBufferInfo(stream.handle, h, BUFFER_INFO_IS_QUEUED, &type, &flag, &size) == GC_ERR_SUCCESS &&
                flag != 0)
                ++queued;
        }
        const uint64_t input = info(STREAM_INFO_NUM_QUEUED);
        const uint64_t output = info(STREAM_INFO_NUM_AWAIT_DELIVERY);
        if (input + output != queued)
            fail(name + ": " + std::to_string(queued) + " buffers report being queued, but the input pool holds " +
                 std::to_string(input) + " and the output queue " + std::to_string(output));
        if (p_.DSFlushQueue(stream.handle, ACQ_QUEUE_ALL_TO_INPUT) == GC_ERR_SUCCESS &&
            (info(STREAM_INFO_NUM_QUEUED) != announced || info(STREAM_INFO_NUM_AWAIT_DELIVERY) != 0))
            fail(name + ": after taking every buffer back to the input pool it holds " +
                 std::to_string(info(STREAM_INFO_NUM_QUEUED)) + " of " + std::to_string(announced));
        calls_ += 4 + 2 * announced;
    }

    Cti& p_;
    const Options o_;
    std::mutex mutex_;
    std::array<std::vector<Entry>, kinds> live_;
    std::array<StaleRing, kinds> stale_;
    ClosedHandles closed_handles_; // under mutex_ but for call_begins and call_ends
    std::map<std::string, Commands> commands_;
    std::vector<std::unique_ptr<uint8_t[]>> memory_;
    std::mutex init_mutex_; // a library close and its reopening, and the count
    int inits_ = 0;
    std::mutex registration_mutex_; // an event's registration and its record
    std::atomic<uint64_t> calls_{0};
    mutable std::mutex failures_mutex_;
    std::vector<std::string> failures_;
};

} // namespace vd_test
