#pragma once
// Inside of the simulated capture SDK. One process-wide Sim holds the
// cameras, the grabbers and the notifier; one mutex (Sim::m) guards all of
// it. User callbacks are never called with that mutex held: a delivering
// thread marks the registration busy, lets go of the mutex, calls, and
// marks it idle again; whoever removes a registration waits (on Sim::cv)
// until no other thread has it busy. Each live run's frame loop (RunSignal)
// and the notifier sleep apart, so that a frame of one camera wakes no
// other camera's loop.
#include "vidorra/vidorra.hpp"
#include "vidorra/vidorra_api.h"
#include "vidorra/vidorra_sim_control.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define VDSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define VDSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vdsim {

using u16 = std::u16string;
using VidorraLib::GUID;
using Lock = std::unique_lock<std::mutex>;

std::string to_utf8(std::u16string_view s);
u16 to_utf16(std::string_view s);
int64_t now_ns();

// Where a live run's frame loop sleeps, with Sim::m held around the call and
// around notify_all. Unlike a condition variable it leaves Sim::m
// uncontended when the loop wakes: glibc takes a condition variable's mutex
// back marked contended, so the loop's next unlock was a futex call of its
// own on every paced frame, counted against the producer's hand-off.
// Linux: a futex word; elsewhere a condition variable.
class RunSignal {
public:
    void wait(Lock& lk) { sleep(lk, nullptr); }
    // until: on the steady clock, in nanoseconds.
    void wait_until(Lock& lk, int64_t until) { sleep(lk, &until); }
    void notify_all();

private:
    void sleep(Lock& lk, const int64_t* until);
#if defined(__linux__)
    std::atomic<uint32_t> word_{0};
    uint32_t waiting_ = 0; // under Sim::m
#else
    std::condition_variable cv_;
#endif
};

// ---- Cameras ---------------------------------------------------------------

struct FormatDesc {
    GUID subtype;
    vd_size min{}, max{}, step{1, 1};
    int32_t bh = 1, bv = 1, sh = 1, sv = 1;

    bool holds(int32_t w, int32_t h) const;
    bool same_kind(const vd_format& f) const; // subtype and factors
    vd_format at(int32_t w, int32_t h) const;
    u16 text() const;
};

struct Norm {
    int32_t id = 0; // 0: the one pseudo norm of a camera without norms
    std::string name;
    double fps = 0; // analog norms: the norm's frame rate
    std::vector<FormatDesc> formats;
};

struct Channel {
    int32_t value = 0;
    u16 name;
};

enum class Role { none, trigger_mode, software_trigger, offset_auto, offset_x, offset_y };

struct PropIface {
    int32_t kind = VDSIM_IFACE_RANGE;
    Role role = Role::none;
    int32_t value = 0, min = 0, max = 0, step = 1, def = 0; // range, string list; switch raw value
    double dvalue = 0, dmin = 0, dmax = 0, ddef = 0;        // absolute
    u16 unit;
    std::vector<u16> strings;
    bool available = true;
    bool read_only = false;
    uint64_t pushes = 0;
};

struct PropElement {
    GUID id;
    u16 name;
    std::vector<std::shared_ptr<PropIface>> ifaces;
};

struct PropItem {
    GUID id;
    u16 name;
    std::vector<std::shared_ptr<PropElement>> elements;
};

struct PropCategory {
    u16 name;
    std::vector<GUID> item_ids;
};

struct PropertySet {
    std::vector<PropCategory> categories;
    std::vector<std::shared_ptr<PropItem>> items;

    std::shared_ptr<PropItem> find_item(const GUID& id) const;
};

GUID iface_iid(int32_t kind);

struct GrabberImpl;
struct LiveSession;

// Validity token of one openDev: false once the device is lost or closed.
struct OpenSession {
    std::atomic<bool> valid{true};
};

struct Camera {
    int32_t id = 0; // the channel records' source
    int32_t kind = VDSIM_CAMERA_MONO;
    std::string unique_name;
    std::string base_name;
    bool present = true;

    // Identity
    bool has_serial = true;
    int64_t serial = 0;
    bool ks_supported = true;
    std::array<char16_t, 64> vendor{};
    std::array<char16_t, 70> model{};
    int32_t interface_type = 0;
    uint64_t version = 0;

    // Settings (back to the defaults on replug)
    bool has_norms = false;
    std::vector<Norm> norms; // without norms: one pseudo norm of id 0
    size_t norm_index = 0;
    std::vector<Channel> channels;
    int32_t channel = 0;
    vd_format format{};
    double fps = 30;
    std::vector<double> fps_override;
    double pixel_rate = 80e6; // limits the size-dependent frame rates
    PropertySet props;

    // While open
    GrabberImpl* owner = nullptr;
    std::shared_ptr<OpenSession> session;
    uint64_t frames_produced = 0;
    // Free-running frames left before the loop waits for queue_buffers;
    // below 0: no limit.
    int64_t free_buffers = -1;
    // Frame callback times of the current or last live run, a ring of the
    // newest frame_timing_capacity frames.
    std::vector<vdsim_frame_timing> timings;
    uint64_t timings_written = 0;
    uint32_t reference_blocks = 0;

    const Norm& norm() const { return norms[norm_index]; }
    const FormatDesc* find_desc(const vd_format& f) const;
    std::vector<double> fps_list(const vd_format& f) const;
    std::shared_ptr<PropIface> find_role(Role r) const;
    bool trigger_mode() const;
    void clamp_fps();
};

void build_camera(Camera& c, int32_t kind); // default settings of a kind
void set_default_identity(Camera& c);

// ---- Grabbers ----------------------------------------------------------------

struct ListenerReg {
    void* ctx = nullptr;
    vd_listener_callbacks cb{};
    uint32_t mask = 0;
    bool removed = false;
    std::vector<std::thread::id> busy;
};

struct SinkReg {
    vd_sink_callbacks cb{};
    void* ctx = nullptr;
    std::vector<vd_frame_type> accepted;
    bool connected = false;
    std::vector<std::thread::id> busy;
};

inline constexpr size_t frame_timing_capacity = 65536;

struct LiveSession {
    GrabberImpl* g = nullptr;
    std::shared_ptr<Camera> camera;
    // The frame loop sleeps here (with Sim::m); Sim::wake_runs and the
    // run's own controls wake it.
    RunSignal cv;
    bool recheck = true; // settings changed: read them again
    std::thread thread;
    std::thread::id thread_id;
    bool stop = false;
    bool finished = false; // the thread left its loop
    bool dispose = false;  // the grabber was destroyed on this thread: delete it at the end
    uint64_t pending_steps = 0;
    uint64_t pending_triggers = 0;
    uint64_t produced = 0;
    vd_frame_type type{};
    int64_t next_time_ns = 0;   // sample time of the next frame
    std::vector<uint8_t> image; // pre-rendered frame
    size_t stamp_offset = 0;    // first byte of the top image row
    size_t stamp_size = 0;
    std::vector<std::vector<uint8_t>> reference_blocks; // see set_reference_copies
};

struct GrabberImpl {
    uint64_t serial = 0;
    void* ctx = nullptr;
    std::shared_ptr<Camera> camera;
    std::shared_ptr<OpenSession> session;
    int32_t err_code = 0;
    u16 err_text;
    std::vector<std::shared_ptr<ListenerReg>> listeners;
    std::shared_ptr<SinkReg> sink;
    std::shared_ptr<LiveSession> live; // also a run that ended but is not joined yet
    std::shared_ptr<LiveSession> last_run;
    bool live_flag = false;
    int32_t overlay = 0;

    bool valid() const { return camera && session && session->valid.load(); }
    void ok() { err_code = 0, err_text.clear(); }
    bool fail(int32_t code, u16 text)
    {
        err_code = code;
        err_text = std::move(text);
        return false;
    }
};

// ---- Notices -------------------------------------------------------------------

struct Notice {
    enum Kind { device_lost, format_changed, norm_changed, list_changed } kind;
    uint64_t grabber = 0; // serial; 0 for list changes
    FormatDesc desc;
    Norm norm;
};

struct Injection {
    uint32_t skip = 0;
    int32_t times = 0;
    int32_t hr = 0;
};

struct Gate {
    bool held = false;
    int waiting = 0;
};

// One notifier thread and its own stop flag: a notifier told to end ends,
// whatever notices or notifiers come after it.
struct NotifierRun {
    std::thread thread;
    bool stop = false;
};

// ---- The simulator ---------------------------------------------------------------

struct Sim {
    std::mutex m;
    std::condition_variable cv; // any change that a control call may wait for
    int cv_waiters = 0;         // threads asleep on cv

    std::vector<std::shared_ptr<Camera>> cameras; // unplugged ones too (present = false)
    int32_t next_camera_id = 1;
    std::map<uint64_t, GrabberImpl*> grabbers;
    uint64_t next_grabber = 1;
    int32_t clock = VDSIM_CLOCK_PACED;
    bool initialized = false;

    std::map<std::string, Injection, std::less<>> injections;
    std::map<std::string, uint64_t, std::less<>> calls;
    Gate gates[3];
    // The call gate's grabber call, and whether a call has taken it.
    std::string call_gate_name;
    bool call_gate_taken = false;

    // Notifier: started by the first notice while the library is
    // initialised, ended by ExitLibrary.
    std::shared_ptr<NotifierRun> notifier;
    std::condition_variable notifier_cv;
    std::deque<Notice> notices;
    // Notifier threads told to end that have not ended yet.
    std::vector<std::thread::id> notifiers_ending;

    // Runs whose thread could not be joined where they ended (stopped from
    // inside their own callback); joined later.
    std::vector<std::thread> orphans;

    // Threads asleep until another thread ends something, by VDSIM_WAIT_*
    // (see waiting). Threads, not events: reset leaves them.
    uint32_t waiting[2] = {};

    vdsim_counters counters{};
    std::atomic<uint64_t> task_mem{0}, bstrs{0}, device_items{0}, com_objects{0};

    // --- all below: call with m held ---
    // Sleeps on cv until pred holds (counted, see notify_waiters).
    template <class P>
    void wait(Lock& lk, P pred)
    {
        ++cv_waiters;
        cv.wait(lk, pred);
        --cv_waiters;
    }
    template <class P>
    bool wait_for(Lock& lk, std::chrono::milliseconds timeout, P pred)
    {
        ++cv_waiters;
        const bool met = cv.wait_for(lk, timeout, pred);
        --cv_waiters;
        return met;
    }
    // Wakes the control calls that wait, if any: the frame loop calls it on
    // every frame, and a broadcast to nobody should cost nothing.
    void notify_waiters()
    {
        if (cv_waiters != 0)
            cv.notify_all();
    }
    // A control change: wakes the waiting control calls and every live
    // run, which then read their settings again.
    void changed();
    // Counts the call and says whether an injected failure hits it.
    bool inject(std::string_view call, int32_t* hr = nullptr);
    // Holds the call here while the call gate holds it (see gate_hold_call).
    void pass_call_gate(Lock& lk, std::string_view call);
    std::shared_ptr<Camera> find_camera(std::string_view unique_name, bool present_only) const;
    // Drops the notice while the library is not initialised.
    void queue(Notice n, Lock& lk);
    // Marks `busy` for this thread, waits at the gate, unlocks, runs f,
    // locks again and clears the mark.
    template <class F>
    void deliver(std::vector<std::thread::id>& busy, int gate, Lock& lk, F&& f);
    // Waits until no other thread has the registration busy; counted under
    // `what` (VDSIM_WAIT_*) while it sleeps.
    void wait_idle(const std::vector<std::thread::id>& busy, int what, Lock& lk);
    // Joins t with m let go, counted under `what` meanwhile.
    void join(std::thread& t, int what, Lock& lk);

    // Ends a camera's open session: device lost (notice) or silently.
    void lose(Camera& c, bool notify, Lock& lk);
    // Ends a grabber's live run; returns the run to join (outside the lock).
    std::shared_ptr<LiveSession> end_live(GrabberImpl& g);
    void join_run(std::shared_ptr<LiveSession> run, Lock& lk);
    void join_orphans(Lock& lk);
    void reset(int32_t scenario, Lock& lk);
    void exit_library(Lock& lk);
    // Ends the notifier and returns once every notifier told to end has
    // ended (but the calling one, when called from inside a notice).
    void stop_notifier(Lock& lk);
};

Sim& sim();

template <class F>
void Sim::deliver(std::vector<std::thread::id>& busy, int gate, Lock& lk, F&& f)
{
    const auto me = std::this_thread::get_id();
    busy.push_back(me);
    if (gate >= 0 && gate < 2 && gates[gate].held) {
        Gate& gt = gates[gate];
        ++gt.waiting;
        notify_waiters();
        wait(lk, [&] { return !gt.held; });
        --gt.waiting;
    }
    lk.unlock();
    try {
        f();
    } catch (...) {
    }
    lk.lock();
    for (auto it = busy.begin(); it != busy.end(); ++it) {
        if (*it == me) {
            busy.erase(it);
            break;
        }
    }
    notify_waiters();
}

// Task memory helpers of the library itself.
void* mem_alloc(uint64_t size);
void mem_free(void* p);
vd_char16* mem_text(std::u16string_view s);
char* mem_text8(std::string_view s);
vd_char16* bstr_alloc(const vd_char16* s, uint32_t len);
vd_char16* bstr_of(std::u16string_view s);
void bstr_free(vd_char16* s);

// The frame clock: a rate's period in nanoseconds (never above about 115
// days, one second for a rate that is no positive number), and a time that
// advances by a period and stops at the clock's end instead of wrapping.
int64_t frame_period_ns(double fps);
int64_t clock_add(int64_t time_ns, int64_t period_ns);

// The live run's thread.
void run_live(std::shared_ptr<LiveSession> run);
std::shared_ptr<LiveSession> make_run(GrabberImpl& g);
void render(LiveSession& run);

// Property objects.
vd_com* make_items_object(const std::shared_ptr<Camera>& cam, const std::shared_ptr<OpenSession>& session);

// Wraps a table function so that no exception leaves the library: a
// failure to allocate inside a call answers Fail (0 = false / null).
template <auto F, int32_t Fail>
struct Safe;
template <class R, class... A, R (*F)(A...), int32_t Fail>
struct Safe<F, Fail> {
    static R call(A... a) noexcept
    {
        try {
            return F(a...);
        } catch (...) {
            if constexpr (std::is_void_v<R>)
                return;
            else if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return static_cast<R>(Fail);
        }
    }
};
template <auto F>
inline constexpr auto safe = &Safe<F, 0>::call;
// For the property calls, which answer a result code.
template <auto F>
inline constexpr auto safe_hr = &Safe<F, int32_t(VD_E_OUTOFMEMORY)>::call;

std::vector<std::string> property_call_names();
const vidorra_api_table* api_table();
const vdsim_control_table* control_table();

} // namespace vdsim
