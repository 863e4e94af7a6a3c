// The simulator's process-wide state: memory, failure injection, notices,
// gates, reset and library exit.
#include "sim.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace vdsim {

// The simulator's own conversion (the SDK depends on nothing of the
// producer's). A surrogate code point written in three bytes (ED A0 80 to
// ED BF BF, as WTF-8 writes it) stands for that one UTF-16 unit, so that a
// test can give a camera a text that is not valid UTF-16; any other
// malformed byte becomes U+FFFD. to_utf8 is the inverse.
std::string to_utf8(std::u16string_view s)
{
    // Each UTF-16 unit, or each valid high-low surrogate pair, becomes one code point written in 1
    // to 4 bytes; a lone surrogate falls into the three-byte branch, which yields the ED-prefixed
    // form that to_utf16 reads back as that same unit.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A pair is merged only when a low surrogate follows at once. Example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is skipped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Decodes UTF-8 into UTF-16 one sequence at a time; a rejected sequence yields U+FFFD and advances
// only one byte, so the following bytes are examined again on their own.
u16 to_utf16(std::string_view s)
{
    u16 out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b0 < 0x80) {
            c = b0;
        } else {
            // Sequence length comes from the lead byte's high bits; a continuation byte or an
            // F8-FF lead byte gives 0, and so U+FFFD.
            size_t need = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
            // A sequence cut off by the end of the string is rejected whole, so each of its bytes
            // becomes its own U+FFFD.
            if (need != 0 && i + need <= s.size()) {
                uint32_t v = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
                bool ok = true;
                // All continuation bytes are folded in before validity is judged; ok records
                // whether each of them had the 10xxxxxx form.
                for (size_t k = 1; k < need; ++k) {
                    const auto b = static_cast<unsigned char>(s[i + k]);
                    ok = ok && (b & 0xC0) == 0x80;
                    v = (v << 6) | (b & 0x3F);
                }
                // Smallest code point each length may carry, which rejects overlong forms.
                // Example: C0 80 decodes to 0, below 0x80, so it gives U+FFFD, and the lone 80
                // then gives a second one.
                static constexpr uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
                // Values above 0x10FFFF, such as F4 90 80 80 (0x110000), are rejected. Surrogate
                // values are not, which keeps the three-byte surrogate form described above.
                if (ok && v >= min_for[need] && v <= 0x10FFFF) {
                    c = v;
                    len = need;
                }
            }
        }
        // Code points beyond the BMP are split into a pair. Example: 0x1F600 - 0x10000 = 0xF600,
        // giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i += len;
    }
    return out;
}

// Nanoseconds on the steady clock; RunSignal::sleep takes its absolute deadlines in this same
// count.
int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// MinGW's thread library looks up its clock functions at the first timed
// wait, under the loader's lock. Done once here, a frame thread's first
// timed wait never waits for a library that another thread is unloading
// while that thread waits for the frame thread.
void prepare_timed_waits()
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    // Each deadline has already passed, so each wait ends at once; only the one-time setup each
    // clock's first use triggers matters here.
    cv.wait_until(lock, std::chrono::steady_clock::now());
    cv.wait_until(lock, std::chrono::system_clock::now());
}

} // namespace

#if defined(__linux__)
// Sleeps until notify_all, the absolute deadline in until (if any), or an early wake; callers must
// check their own condition again afterwards.
void RunSignal::sleep(Lock& lk, const int64_t* until)
{
    // Counted and the word read under Sim::m: a notify_all after the unlock
    // changes the word first, and the futex does not sleep on a changed word.
    const uint32_t seen = word_.load(std::memory_order_relaxed);
    ++waiting_;
    lk.unlock();
    timespec deadline{};
    if (until != nullptr) {
        // Splits the absolute nanosecond count. Example: 1'500'000'000 gives 1 second and
        // 500'000'000 nanoseconds.
        deadline.tv_sec = static_cast<time_t>(*until / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(*until % 1'000'000'000);
    }
    // Absolute, on CLOCK_MONOTONIC (the steady clock's).
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, seen,
              until != nullptr ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    // The lock is retaken before waiting_ drops, so the count only ever changes under Sim::m.
    lk.lock();
    --waiting_;
}

void RunSignal::notify_all()
{
    // With nobody counted as sleeping, the word and the wake syscall are skipped; this relies on
    // waiting_ being read under the same lock that sleep counts under.
    if (waiting_ == 0)
        return;
    // Changing the word first makes a sleeper that has read the old value but not yet entered the
    // futex return at once instead of sleeping.
    word_.fetch_add(1, std::memory_order_relaxed);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
void RunSignal::sleep(Lock& lk, const int64_t* until)
{
    if (until == nullptr)
        cv_.wait(lk);
    else
        cv_.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*until)));
}

void RunSignal::notify_all() { cv_.notify_all(); }
#endif

// The initializer of the function-local static runs once, even with concurrent first calls, and it
// leaves the simulator loaded with the default scenario before any caller sees it.
Sim& sim()
{
    // Never destroyed: SDK threads may outlive static destruction of a
    // process that never called ExitLibrary.
    static Sim* s = [] {
        prepare_timed_waits();
        auto* p = new Sim();
        Lock lk(p->m);
        p->reset(VDSIM_SCENARIO_DEFAULT, lk);
        return p;
    }();
    return *s;
}

// ---- Memory -------------------------------------------------------------------

void* mem_alloc(uint64_t size)
{
    // A zero-byte request still takes one byte, so it gets a distinct pointer that is counted and
    // later freed like any other.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr)
        sim().task_mem.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void mem_free(void* p)
{
    // A null pointer is ignored and leaves the count unchanged, matching mem_alloc, which counts
    // nothing on failure.
    if (p == nullptr)
        return;
    std::free(p);
    sim().task_mem.fetch_sub(1, std::memory_order_relaxed);
}

vd_char16* mem_text(std::u16string_view s)
{
    // One extra unit for the terminator, so an empty view yields a one-unit buffer that holds only
    // 0.
    auto* p = static_cast<vd_char16*>(mem_alloc((s.size() + 1) * sizeof(vd_char16)));
    if (p == nullptr)
        return nullptr;
    // The copy is skipped for an empty view, whose data() may be null.
    if (!s.empty())
        std::memcpy(p, s.data(), s.size() * sizeof(vd_char16));
    p[s.size()] = 0;
    return p;
}

char* mem_text8(std::string_view s)
{
    auto* p = static_cast<char*>(mem_alloc(s.size() + 1));
    if (p == nullptr)
        return nullptr;
    if (!s.empty())
        std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

// A BSTR: the byte length in the 4 bytes before the text, NUL-terminated.
vd_char16* bstr_alloc(const vd_char16* s, uint32_t len)
{
    // Above this bound len * 2 would not fit in the 32-bit byte count. At the limit 0x3FFFFFFF the
    // prefix is 0x7FFFFFFE.
    if (len > 0x3FFFFFFF)
        return nullptr;
    // Example: len 3 takes 4 + 4 * 2 = 12 bytes; the prefix holds 6 and the returned pointer is
    // raw + 4.
    auto* raw = static_cast<char*>(std::malloc(4 + (size_t(len) + 1) * sizeof(vd_char16)));
    if (raw == nullptr)
        return nullptr;
    const uint32_t bytes = len * uint32_t(sizeof(vd_char16));
    std::memcpy(raw, &bytes, 4);
    auto* text = reinterpret_cast<vd_char16*>(raw + 4);
    // With no source text but a nonzero length the text is zero-filled, so it is always defined.
    if (s != nullptr && len > 0)
        std::memcpy(text, s, bytes);
    else if (len > 0)
        std::memset(text, 0, bytes);
    text[len] = 0;
    // BSTRs are counted in bstrs, apart from the task_mem blocks.
    sim().bstrs.fetch_add(1, std::memory_order_relaxed);
    return text;
}

vd_char16* bstr_of(std::u16string_view s) { return bstr_alloc(s.data(), uint32_t(s.size())); }

void bstr_free(vd_char16* s)
{
    if (s == nullptr)
        return;
    // Steps back over the length prefix, so only a pointer returned by bstr_alloc may be passed
    // here.
    std::free(reinterpret_cast<char*>(s) - 4);
    sim().bstrs.fetch_sub(1, std::memory_order_relaxed);
}

// ---- Sim ---------------------------------------------------------------------

void Sim::pass_call_gate(Lock& lk, std::string_view call)
{
    Gate& gt = gates[VDSIM_GATE_CALL];
    // Stops only the first matching call after the gate is set; call_gate_taken lets every later
    // call through until reset clears it.
    if (!gt.held || call_gate_taken || call != call_gate_name)
        return;
    call_gate_taken = true;
    // gt.waiting lets a waiter see that a call is now parked at the gate.
    ++gt.waiting;
    notify_waiters();
    wait(lk, [&] { return !gt.held; });
    --gt.waiting;
}

// Returns true when the call must fail, with *hr set. skip lets calls through first, a positive
// times counts failures down, and a negative times fails every call. Example: skip 2, times 1 lets
// calls 1 and 2 through, fails call 3, then lets all later calls through.
bool Sim::inject(std::string_view call, int32_t* hr)
{
    auto c = calls.find(call);
    if (c != calls.end()) {
        ++c->second;
    } else {
        // The count is the tests' bookkeeping: a call that cannot be counted
        // still runs (a caller out of memory gets the call's own answer).
        try {
            calls.emplace(std::string(call), 1);
        } catch (const std::bad_alloc&) {
        }
    }
    auto it = injections.find(call);
    if (it == injections.end())
        return false;
    Injection& inj = it->second;
    if (inj.skip > 0) {
        --inj.skip;
        return false;
    }
    if (inj.times == 0)
        return false;
    if (inj.times > 0)
        --inj.times;
    if (hr)
        *hr = inj.hr != 0 ? inj.hr : VD_E_FAIL;
    return true;
}

// Returns the first match in list order; with present_only false an absent camera is also
// returned.
std::shared_ptr<Camera> Sim::find_camera(std::string_view unique_name, bool present_only) const
{
    for (const auto& c : cameras)
        if (c->unique_name == unique_name && (c->present || !present_only))
            return c;
    return nullptr;
}

void Sim::wait_idle(const std::vector<std::thread::id>& busy, int what, Lock& lk)
{
    const auto me = std::this_thread::get_id();
    // The calling thread's own entries are treated as idle, so a thread waiting on work it is
    // itself doing does not wait on itself forever.
    const auto idle = [&] {
        for (const auto& t : busy)
            if (t != me)
                return false;
        return true;
    };
    if (idle())
        return;
    // waiting[what] counts threads parked for this reason, so a waiter can see them.
    ++waiting[what];
    wait(lk, idle);
    --waiting[what];
}

void Sim::join(std::thread& t, int what, Lock& lk)
{
    ++waiting[what];
    // The lock is released for the join, so the ending thread can still take it on its way out.
    lk.unlock();
    t.join();
    lk.lock();
    --waiting[what];
}

namespace {

void deliver_notices(Sim& s, NotifierRun& run, Lock& lk)
{
    for (;;) {
        // Sleeps with Sim::m released and returns only on stop; once stop is set, any notices
        // still queued are dropped.
        s.notifier_cv.wait(lk, [&] { return run.stop || !s.notices.empty(); });
        if (run.stop)
            return;
        Notice n = std::move(s.notices.front());
        s.notices.pop_front();
        std::vector<uint64_t> targets;
        uint32_t bit = 0;
        switch (n.kind) {
        case Notice::device_lost: bit = VD_EVENT_DEVICE_LOST; break;
        case Notice::format_changed: bit = VD_EVENT_FORMAT_CHANGED; break;
        case Notice::norm_changed: bit = VD_EVENT_NORM_CHANGED; break;
        case Notice::list_changed: bit = VD_EVENT_DEVICE_LIST_CHANGED; break;
        }
        // A list change goes to every grabber; other notices go to the one grabber named in them.
        if (n.kind == Notice::list_changed) {
            for (const auto& [id, g] : s.grabbers)
                targets.push_back(id);
        } else {
            targets.push_back(n.grabber);
        }
        // Records handed to the callbacks live on this stack frame.
        const u16 desc_text = n.desc.text();
        vd_format_desc desc{n.desc.subtype.to_c(),
                            n.desc.min,
                            n.desc.max,
                            n.desc.step,
                            n.desc.bh,
                            n.desc.bv,
                            n.desc.sh,
                            n.desc.sv,
                            nullptr};
        // NUL-terminated copies that stay alive for the whole delivery, since the records handed
        // out only point into them.
        std::vector<vd_char16> desc_buf(desc_text.begin(), desc_text.end());
        desc_buf.push_back(0);
        desc.text = desc_buf.data();
        std::vector<char> norm_buf(n.norm.name.begin(), n.norm.name.end());
        norm_buf.push_back(0);
        vd_norm norm{n.norm.id, norm_buf.data()};

        // Targets are looked up again by id, so a grabber removed while an earlier callback ran is
        // skipped.
        for (uint64_t id : targets) {
            auto it = s.grabbers.find(id);
            if (it == s.grabbers.end())
                continue;
            // The listener list is copied, so listeners added or removed during a callback do not
            // disturb this loop; removed is still checked on each entry.
            const auto regs = it->second->listeners;
            void* gctx = it->second->ctx;
            for (const auto& r : regs) {
                if (r->removed || (r->mask & bit) == 0 || run.stop)
                    continue;
                const vd_listener_callbacks cb = r->cb;
                void* ctx = r->ctx;
                // Notices are counted when a delivery starts, even if the listener has no callback
                // for that kind.
                if (n.kind == Notice::device_lost)
                    ++s.counters.device_lost_notices;
                else if (n.kind == Notice::list_changed)
                    ++s.counters.list_change_notices;
                s.deliver(r->busy, VDSIM_GATE_LISTENER, lk, [&] {
                    switch (n.kind) {
                    case Notice::device_lost:
                        if (cb.device_lost)
                            cb.device_lost(ctx, gctx);
                        break;
                    case Notice::format_changed:
                        if (cb.format_changed)
                            cb.format_changed(ctx, gctx, &desc);
                        break;
                    case Notice::norm_changed:
                        if (cb.norm_changed)
                            cb.norm_changed(ctx, gctx, &norm);
                        break;
                    case Notice::list_changed:
                        if (cb.device_list_changed)
                            cb.device_list_changed(ctx, gctx);
                        break;
                    }
                });
                // The grabber may have gone while its callback ran.
                if (s.grabbers.find(id) == s.grabbers.end())
                    break;
            }
        }
    }
}

void notifier_main(std::shared_ptr<NotifierRun> run)
{
    // The run object is shared, so it stays alive after stop_notifier has moved it out of
    // Sim::notifier.
    Sim& s = sim();
    Lock lk(s.m);
    deliver_notices(s, *run, lk);
    // Whoever waits for the notifiers told to end may go on once this one
    // has let go of the lock.
    const auto me = std::find(s.notifiers_ending.begin(), s.notifiers_ending.end(), std::this_thread::get_id());
    // Dropping this id lets wait_idle in stop_notifier finish, including in the detached case.
    if (me != s.notifiers_ending.end())
        s.notifiers_ending.erase(me);
    s.notify_waiters();
}

} // namespace

// The unnamed Lock parameter requires the caller to hold Sim::m. The notifier thread is started on
// the first queued notice.
void Sim::queue(Notice n, Lock&)
{
    // Before InitLibrary and once ExitLibrary has begun nobody is told
    // anything, and no notifier starts that ExitLibrary would not stop.
    if (!initialized)
        return;
    notices.push_back(std::move(n));
    if (!notifier) {
        auto run = std::make_shared<NotifierRun>();
        run->thread = std::thread(notifier_main, run);
        notifier = std::move(run);
    }
    notifier_cv.notify_all();
}

void Sim::stop_notifier(Lock& lk)
{
    // Moving the run out leaves notifier empty, so each run is stopped only once.
    if (auto run = std::move(notifier)) {
        run->stop = true;
        // Pending notices are dropped rather than delivered.
        notices.clear();
        // Let held callbacks go, or the notifier never ends.
        gates[VDSIM_GATE_LISTENER].held = false;
        notifier_cv.notify_all();
        changed();
        std::thread t = std::move(run->thread);
        // The id is recorded before the join so that a concurrent ExitLibrary waits for this
        // thread as well.
        notifiers_ending.push_back(t.get_id());
        if (t.get_id() == std::this_thread::get_id()) {
            // ExitLibrary inside a notice: the thread ends once the callback returns.
            t.detach();
        } else {
            join(t, VDSIM_WAIT_NOTIFIER, lk);
        }
    }
    // Also one that another ExitLibrary told to end.
    wait_idle(notifiers_ending, VDSIM_WAIT_NOTIFIER, lk);
}

namespace {
void stop_run(Sim& s, GrabberImpl& g, LiveSession& run)
{
    // live_stops counts each run only once, however often it is stopped.
    if (!run.stop) {
        run.stop = true;
        ++s.counters.live_stops;
    }
    g.live_flag = false;
    run.cv.notify_all();
    s.notify_waiters();
}
} // namespace

// Wakes every waiter on Sim::cv and each live run, with recheck set so the run reviews its state.
void Sim::changed()
{
    cv.notify_all();
    for (const auto& [serial, g] : grabbers) {
        if (g->live) {
            g->live->recheck = true;
            g->live->cv.notify_all();
        }
    }
}

std::shared_ptr<LiveSession> Sim::end_live(GrabberImpl& g)
{
    // The run is handed back, not joined, so the caller can first stop every run and then join
    // them.
    auto run = std::move(g.live);
    g.live.reset();
    if (run)
        stop_run(*this, g, *run);
    g.live_flag = false;
    return run;
}

void Sim::join_run(std::shared_ptr<LiveSession> run, Lock& lk)
{
    if (!run || !run->thread.joinable())
        return;
    std::thread t = std::move(run->thread);
    // A thread cannot join itself, so its own run thread is left in orphans for a later
    // join_orphans on another thread.
    if (t.get_id() == std::this_thread::get_id()) {
        orphans.push_back(std::move(t));
        return;
    }
    join(t, VDSIM_WAIT_CALLBACK, lk);
}

void Sim::join_orphans(Lock& lk)
{
    // The list is taken out first so entries for the current thread can be put back without
    // touching the list being walked.
    auto list = std::move(orphans);
    orphans.clear();
    std::vector<std::thread> joinable;
    for (auto& t : list) {
        if (t.get_id() == std::this_thread::get_id())
            orphans.push_back(std::move(t));
        else
            joinable.push_back(std::move(t));
    }
    for (auto& t : joinable)
        join(t, VDSIM_WAIT_CALLBACK, lk);
}

// Invalidates the camera's session and frees it from its grabber; a live run on that grabber is
// told to stop but is not joined.
void Sim::lose(Camera& c, bool notify, Lock& lk)
{
    GrabberImpl* g = c.owner;
    if (c.session)
        c.session->valid = false;
    c.owner = nullptr;
    c.session.reset();
    if (g == nullptr)
        return;
    // The run's thread ends on its own; whoever stops or restarts live mode
    // next joins it.
    if (g->live)
        stop_run(*this, *g, *g->live);
    // Only an owned camera queues device_lost, and queue drops it once initialized is false.
    if (notify)
        queue(Notice{Notice::device_lost, g->serial, {}, {}}, lk);
}

void Sim::exit_library(Lock& lk)
{
    // Cleared first, so notices produced while shutting down are dropped and no new notifier can
    // start.
    initialized = false;
    // Held frames would keep the runs from ending.
    gates[VDSIM_GATE_FRAME].held = false;
    changed();
    std::vector<std::shared_ptr<LiveSession>> runs;
    for (auto& [id, g] : grabbers) {
        if (auto run = end_live(*g))
            runs.push_back(std::move(run));
        if (g->camera && g->camera->owner == g)
            lose(*g->camera, false, lk);
        g->session.reset();
        g->camera.reset();
    }
    // Joining comes after the loop, so every run is told to stop before the first join.
    for (auto& r : runs)
        join_run(std::move(r), lk);
    stop_notifier(lk);
    // Orphans go last, since the joins above can add to them.
    join_orphans(lk);
}

// Returns the simulator to a fresh state: gates open, injections, call counts and notices gone,
// every live run stopped and joined, cameras replaced by the chosen scenario and counters zeroed.
void Sim::reset(int32_t scenario, Lock& lk)
{
    for (auto& gt : gates)
        gt.held = false;
    call_gate_name.clear();
    call_gate_taken = false;
    changed();
    injections.clear();
    calls.clear();
    notices.clear();
    clock = VDSIM_CLOCK_PACED;
    std::vector<std::shared_ptr<LiveSession>> runs;
    for (auto& [id, g] : grabbers) {
        if (auto run = end_live(*g))
            runs.push_back(std::move(run));
    }
    // notify is false, so losing cameras on reset queues no device_lost.
    for (auto& c : cameras)
        lose(*c, false, lk);
    for (auto& r : runs)
        join_run(std::move(r), lk);
    join_orphans(lk);
    // Cleared again because the lock is released during the joins, and notices can be queued
    // meanwhile.
    notices.clear();
    cameras.clear();
    if (scenario == VDSIM_SCENARIO_DEFAULT) {
        static const struct {
            int32_t kind;
            const char* unique;
            const char* base;
        } defaults[] = {
            {VDSIM_CAMERA_MONO, "VXM-1280 #1001", "VXM-1280"}, {VDSIM_CAMERA_COLOR, "VXC-640 #2001", "VXC-640"},
            {VDSIM_CAMERA_ANALOG, "VXA-4 #3001", "VXA-4"},     {VDSIM_CAMERA_GIGE, "VXG-1920 #4001", "VXG-1920"},
            {VDSIM_CAMERA_USB3, "VXU-2448 #5001", "VXU-2448"},
        };
        for (const auto& d : defaults) {
            auto c = std::make_shared<Camera>();
            // next_camera_id is not reset, so cameras built by a later reset never reuse an
            // earlier id.
            c->id = next_camera_id++;
            c->unique_name = d.unique;
            c->base_name = d.base;
            build_camera(*c, d.kind);
            set_default_identity(*c);
            cameras.push_back(std::move(c));
        }
    }
    // Counters are zeroed last, so the stops counted during this reset are discarded too.
    counters = vdsim_counters{};
}

} // namespace vdsim
