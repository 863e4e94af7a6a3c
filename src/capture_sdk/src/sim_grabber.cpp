// Grabbers, device items and the frame thread of a live run.
#include "sim.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <pthread.h>
#endif

// Implements the C function table of a simulated capture library: library start and end, grabbers,
// device items, listener and sink registration, format, frame rate, norm and channel settings, and
// the thread that produces frames in live mode. Almost every grabber entry builds a Call, which
// takes the global Sim lock for the whole call, passes the call gate, applies injected failures
// and records the grabber's last error through fail or ok. startLive builds a LiveSession with
// make_run and starts run_live on its own thread. That thread waits under the same lock for a
// clock tick, step, trigger or free buffer, stamps the frame number into an image rendered once,
// and hands it to the sink through deliver. Stop, close, open and destroy all end the run with
// end_live, close the device and then join the run, and a destroy made from inside a frame
// callback leaves the delete to the frame thread.
struct vd_grabber : vdsim::GrabberImpl {};

// Reference-counted record handed out by enumeration and getDev; it copies the camera's names and
// serial so that those texts can still be read after the camera is gone.
struct vd_device {
    // Starts at 1 for the caller that receives the item; device_release deletes the record when
    // the count reaches zero.
    std::atomic<uint32_t> refs{1};
    // Weak, so that an item does not keep a removed camera alive; grabber_open and device_ks_get
    // lock it and treat an expired pointer as a device that is not present.
    std::weak_ptr<vdsim::Camera> camera;
    std::string unique_name;
    std::string base_name;
    bool has_serial = false;
    int64_t serial = 0;
};

namespace vdsim {

void fill_grabber_api(vidorra_api_table& t);

namespace {

// Gate value for the sink's connect and disconnect deliveries, which no test gate should hold;
// frames pass VDSIM_GATE_FRAME instead.
constexpr int kNoGate = -1;

// A plain derived-to-base conversion, so a null handle yields a null GrabberImpl, which is what
// Call tests for.
GrabberImpl* impl(vd_grabber* h) { return h; }

// A snapshot of the camera's identity; the identity query goes to the
// camera itself.
vd_device* make_device(const std::shared_ptr<Camera>& c)
{
    // The counter is raised only after the record exists, so a throwing allocation leaves
    // device_items unchanged; device_release lowers it again when the last reference goes.
    auto d = std::make_unique<vd_device>();
    d->camera = c;
    d->unique_name = c->unique_name;
    d->base_name = c->base_name;
    d->has_serial = c->has_serial;
    d->serial = c->serial;
    sim().device_items.fetch_add(1, std::memory_order_relaxed);
    return d.release();
}
// Declared ahead because the cleanup in grabber_enum_devices uses it before its definition further
// down.
uint32_t device_release(vd_device* d);

u16 injected_text(std::string_view call) { return u"Injected failure: " + to_utf16(call); }

// std::to_chars without a format gives the shortest text that reads back to the same double, e.g.
// 7.5 becomes "7.5" rather than "7.500000"; 64 bytes is more than any such text needs.
std::string number_text(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Common entry of a grabber call: counts it, applies injected failures.
struct Call {
    // Members are initialized in declaration order, so s is bound before lk locks s.m, and the
    // library lock is held from construction until the Call goes out of scope at the end of the
    // entry.
    Sim& s = sim();
    Lock lk{s.m};
    GrabberImpl* g;
    // Set for a null handle (with no error recorded, since there is no grabber to hold it) and for
    // an injected failure; callers return their failure value at once when it is set.
    bool failed = false;

    Call(vd_grabber* h, std::string_view name) : g(impl(h))
    {
        if (g == nullptr) {
            failed = true;
            return;
        }
        s.pass_call_gate(lk, name);
        // With VDSIM_FAIL_WITHOUT_REASON the call still fails but the last error is cleared, so
        // the caller sees failure with error code 0; any other injected code records
        // VD_ERR_INJECTED with the text "Injected failure: " and the call name.
        if (int32_t hr = 0; s.inject(name, &hr)) {
            if (hr == VDSIM_FAIL_WITHOUT_REASON)
                g->ok();
            else
                g->fail(VD_ERR_INJECTED, injected_text(name));
            failed = true;
        }
    }
    // The grabber has a device that is still there.
    bool device()
    {
        // Presence is checked before valid(), so a grabber with nothing open reports
        // VD_ERR_NO_DEVICE rather than VD_ERR_DEVICE_INVALID.
        if (!g->camera)
            return g->fail(VD_ERR_NO_DEVICE, u"No device is open");
        if (!g->valid())
            return g->fail(VD_ERR_DEVICE_INVALID, u"The device was lost");
        return true;
    }
    Camera& cam() { return *g->camera; }
    // Clears the last error and returns 1, the success value of the int32_t entries.
    int32_t ok()
    {
        g->ok();
        return 1;
    }
};

// ---- Library ---------------------------------------------------------------------

int32_t init_library(int32_t)
{
    // Counted even when the injected failure makes it return 0, and in that case initialized keeps
    // whatever value it had.
    Sim& s = sim();
    Lock lk(s.m);
    ++s.counters.init_calls;
    if (s.inject("InitLibrary"))
        return 0;
    s.initialized = true;
    return 1;
}

void exit_library()
{
    Sim& s = sim();
    Lock lk(s.m);
    s.inject("ExitLibrary");
    ++s.counters.exit_calls;
    s.exit_library(lk);
}

// ---- Grabber life ------------------------------------------------------------------

vd_grabber* grabber_create(void* ctx)
{
    Sim& s = sim();
    Lock lk(s.m);
    // The grabber does not go through Call: creation cannot be failed by injection and it has no
    // last error yet.
    auto g = std::make_unique<vd_grabber>();
    g->ctx = ctx;
    // Each grabber takes the next serial, which is its key in s.grabbers and the grabber id
    // carried by queued notices.
    g->serial = s.next_grabber++;
    s.grabbers.emplace(g->serial, g.get());
    ++s.counters.grabbers_created;
    // Ownership passes to the caller; the grabber is deleted by grabber_destroy or, when destroyed
    // from its own frame callback, by the frame thread.
    return g.release();
}

// Gives up the camera only when this grabber owns it, then marks the shared session invalid so
// that objects still holding it can tell the device was closed, and drops both references; the
// caller holds the lock and joins any ended run afterwards.
void close_device(Sim& s, GrabberImpl& g, Lock& lk)
{
    if (g.camera && g.camera->owner == &g)
        s.lose(*g.camera, false, lk);
    if (g.session)
        g.session->valid = false;
    g.camera.reset();
    g.session.reset();
}

void grabber_destroy(vd_grabber* h)
{
    // A null handle is a no-op: there is no lock taken and nothing is counted.
    if (h == nullptr)
        return;
    Sim& s = sim();
    Lock lk(s.m);
    GrabberImpl* g = impl(h);
    // The listeners are detached and flagged removed first, each counting as a removal, but kept
    // in regs so that, after the run is joined, the destroy can wait for callbacks still running
    // on them.
    auto regs = std::move(g->listeners);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared to make it
    // certainly empty; the sink below is reset for the same reason.
    g->listeners.clear();
    for (auto& r : regs) {
        r->removed = true;
        ++s.counters.listener_removes;
    }
    auto sink = std::move(g->sink);
    g->sink.reset();
    // The run is ended before the device is closed and only joined afterwards, the same order used
    // by close and open.
    auto run = s.end_live(*g);
    close_device(s, *g, lk);
    s.grabbers.erase(g->serial);
    // Destroyed from inside its own frame callback: the frame thread still
    // has to return through it, and deletes it when it leaves.
    auto last = std::move(g->last_run);
    // True only when this call runs on the frame thread of a run that has not finished, i.e. from
    // inside one of this grabber's callbacks.
    const bool own_thread = last && !last->finished && last->thread_id == std::this_thread::get_id();
    s.join_run(std::move(run), lk);
    // These waits come after the join, when no new frame can start a callback on these
    // registrations.
    for (auto& r : regs)
        s.wait_idle(r->busy, VDSIM_WAIT_CALLBACK, lk);
    if (sink)
        s.wait_idle(sink->busy, VDSIM_WAIT_CALLBACK, lk);
    // The frame thread still uses the grabber after this returns, so deletion is left to run_live
    // through dispose and the lock is released by lk's destructor.
    if (own_thread) {
        last->dispose = true;
        return;
    }
    // The lock is let go before the delete, so the grabber's destructor runs without the library
    // lock.
    lk.unlock();
    delete h;
}

int32_t grabber_last_error(vd_grabber* h, vd_char16** text)
{
    // Not routed through Call: reading the last error is never gated, injected or counted, and it
    // does not clear the error it reports.
    Sim& s = sim();
    Lock lk(s.m);
    // Cleared first so that every path leaves either null or a fresh text.
    if (text)
        *text = nullptr;
    if (h == nullptr)
        return VD_ERR_UNKNOWN;
    // A text is only made when an error is set; with error code 0 the caller gets null and 0.
    if (text && h->err_code != 0)
        *text = mem_text(h->err_text);
    return h->err_code;
}

// ---- Devices -------------------------------------------------------------------------

int32_t grabber_enum_devices(vd_grabber* h, vd_device*** items, uint64_t* count)
{
    // Outputs are cleared before the Call so that every failure path, including an injected one,
    // leaves null and 0.
    if (items)
        *items = nullptr;
    if (count)
        *count = 0;
    Call c(h, "Grabber::getAvailableVideoCaptureDevices_");
    if (c.failed)
        return 0;
    // Checked after the Call, so an injected failure takes precedence over a null argument.
    if (!items || !count)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    if (!c.s.initialized)
        return c.g->fail(VD_ERR_NOT_INITIALIZED, u"The library is not initialized");
    // Cameras that are not present are left out; with none present the call succeeds with a null
    // array and a count of 0.
    std::vector<std::shared_ptr<Camera>> present;
    for (const auto& cam : c.s.cameras)
        if (cam->present)
            present.push_back(cam);
    if (!present.empty()) {
        // The records first: one that cannot be made leaves nothing behind.
        std::vector<vd_device*> made;
        made.reserve(present.size());
        try {
            for (const auto& cam : present)
                made.push_back(make_device(cam));
        } catch (...) {
            for (vd_device* d : made)
                device_release(d);
            // Rethrown after cleanup, so the exception still reaches the caller with no record
            // left counted in device_items.
            throw;
        }
        // Each element is a record with one reference that the caller owns and must release; the
        // array itself comes from mem_alloc.
        auto* arr = static_cast<vd_device**>(mem_alloc(made.size() * sizeof(vd_device*)));
        // The records are released on this path too, which brings device_items back to its value
        // before the call.
        if (arr == nullptr) {
            for (vd_device* d : made)
                device_release(d);
            return c.g->fail(VD_ERR_OUT_OF_MEMORY, u"Out of memory");
        }
        std::copy(made.begin(), made.end(), arr);
        *items = arr;
        *count = made.size();
    }
    return c.ok();
}

int32_t grabber_open(vd_grabber* h, vd_device* item)
{
    Call c(h, "Grabber::openDev");
    if (c.failed)
        return 0;
    if (!c.s.initialized)
        return c.g->fail(VD_ERR_NOT_INITIALIZED, u"The library is not initialized");
    if (item == nullptr)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"No device item");
    // The item may outlive its camera; an expired pointer, an absent camera or one no longer
    // listed in s.cameras all count as not found.
    auto cam = item->camera.lock();
    if (!cam || !cam->present || std::find(c.s.cameras.begin(), c.s.cameras.end(), cam) == c.s.cameras.end())
        return c.g->fail(VD_ERR_DEVICE_NOT_FOUND, u"The device is not present");
    // Reopening a camera this grabber already owns is allowed; it is closed and opened again
    // below.
    if (cam->owner != nullptr && cam->owner != c.g)
        return c.g->fail(VD_ERR_DEVICE_IN_USE, u"The device is in use by another grabber");
    // Opening closes what the grabber had open.
    auto run = c.s.end_live(*c.g);
    close_device(c.s, *c.g, c.lk);
    c.s.join_run(std::move(run), c.lk);
    // Checked again after the old device is closed and its run joined, so the open only goes ahead
    // if cam is still present and unowned at that point.
    if (cam->owner != nullptr || !cam->present)
        return c.g->fail(VD_ERR_DEVICE_IN_USE, u"The device is in use by another grabber");
    // A fresh session is shared by the camera and the grabber; close_device marks it invalid on
    // the next close.
    auto session = std::make_shared<OpenSession>();
    cam->owner = c.g;
    cam->session = session;
    c.g->camera = cam;
    c.g->session = session;
    ++c.s.counters.opens;
    return c.ok();
}

int32_t grabber_close(vd_grabber* h)
{
    Call c(h, "Grabber::closeDev");
    if (c.failed)
        return 0;
    // Closing with nothing open fails and leaves the counters unchanged.
    if (!c.g->camera)
        return c.g->fail(VD_ERR_NO_DEVICE, u"No device is open");
    auto run = c.s.end_live(*c.g);
    close_device(c.s, *c.g, c.lk);
    c.s.join_run(std::move(run), c.lk);
    ++c.s.counters.closes;
    return c.ok();
}

int32_t grabber_is_open(vd_grabber* h)
{
    Call c(h, "Grabber::isDevOpen");
    if (c.failed)
        return 0;
    // The result 0 means both failure and closed; the caller tells them apart by the last error,
    // which ok clears here.
    c.ok();
    return c.g->camera ? 1 : 0;
}

int32_t grabber_is_valid(vd_grabber* h)
{
    Call c(h, "Grabber::isDevValid");
    if (c.failed)
        return 0;
    c.ok();
    return c.g->valid() ? 1 : 0;
}

vd_device* grabber_get_device(vd_grabber* h)
{
    Call c(h, "Grabber::getDev");
    if (c.failed)
        return nullptr;
    if (!c.g->camera) {
        c.g->fail(VD_ERR_NO_DEVICE, u"No device is open");
        return nullptr;
    }
    c.ok();
    // Each call makes a new record with one reference, even for the same open device; the caller
    // must release every one.
    return make_device(c.g->camera);
}

// ---- Listeners -----------------------------------------------------------------------

int32_t grabber_add_listener(vd_grabber* h, const vd_listener_callbacks* cb, void* ctx, uint32_t mask)
{
    Call c(h, "Grabber::addListener");
    if (c.failed)
        return 0;
    // ctx must be non-null because it is the key that identifies a registration; a zero mask would
    // register nothing.
    if (cb == nullptr || ctx == nullptr || mask == 0)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Invalid listener");
    // Counted on every accepted call, including one that only merges into an existing
    // registration.
    ++c.s.counters.listener_adds;
    // A second registration with the same ctx merges into the first: masks are combined and the
    // callbacks replaced, e.g. mask 1 then mask 4 leaves one entry with mask 5.
    for (auto& r : c.g->listeners) {
        if (r->ctx == ctx) {
            r->mask |= mask;
            r->cb = *cb;
            return c.ok();
        }
    }
    auto r = std::make_shared<ListenerReg>();
    r->ctx = ctx;
    r->cb = *cb;
    r->mask = mask;
    c.g->listeners.push_back(std::move(r));
    return c.ok();
}

int32_t grabber_remove_listener(vd_grabber* h, void* ctx, uint32_t mask)
{
    Call c(h, "Grabber::removeListener");
    if (c.failed)
        return 0;
    auto& regs = c.g->listeners;
    auto it = std::find_if(regs.begin(), regs.end(), [&](const auto& r) { return r->ctx == ctx; });
    if (it == regs.end())
        return c.g->fail(VD_ERR_INVALID_PARAM, u"The listener is not registered");
    // The copy keeps the registration alive after erase, for the wait below.
    auto reg = *it;
    // Only the given bits are cleared, e.g. removing 1 from mask 5 leaves the listener registered
    // with mask 4; it is erased only when no bits remain.
    reg->mask &= ~mask;
    if (reg->mask == 0) {
        reg->removed = true;
        regs.erase(it);
        ++c.s.counters.listener_removes;
    }
    // Waits on the registration's busy state whether it was removed or only narrowed, before
    // reporting success.
    c.s.wait_idle(reg->busy, VDSIM_WAIT_CALLBACK, c.lk);
    return c.ok();
}

int32_t grabber_is_listener_registered(vd_grabber* h, void* ctx, uint32_t mask)
{
    Call c(h, "Grabber::isListenerRegistered");
    if (c.failed)
        return 0;
    c.ok();
    // Any overlap of bits counts; an unknown ctx just returns 0 with the error cleared.
    for (const auto& r : c.g->listeners)
        if (r->ctx == ctx && (r->mask & mask) != 0)
            return 1;
    return 0;
}

int32_t grabber_set_overlay_position(vd_grabber* h, int32_t position)
{
    Call c(h, "Grabber::setOverlayBitmapPathPosition");
    if (c.failed)
        return 0;
    // Only 0 through 3 are accepted.
    if (position < 0 || position > 3)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Invalid overlay position");
    c.g->overlay = position;
    return c.ok();
}

int32_t grabber_set_sink(vd_grabber* h, const vd_sink_callbacks* cb, void* ctx, const vd_frame_type* accepted,
                         uint32_t count)
{
    Call c(h, "Grabber::setSinkType");
    if (c.failed)
        return 0;
    std::shared_ptr<SinkReg> reg;
    // A null callback table clears the sink: reg stays null and is swapped in as such.
    if (cb != nullptr) {
        // accepted may be null only when count is 0; an empty list accepts every frame type, as
        // sink_accepts shows.
        if (ctx == nullptr || (count > 0 && accepted == nullptr))
            return c.g->fail(VD_ERR_INVALID_PARAM, u"Invalid sink");
        reg = std::make_shared<SinkReg>();
        reg->cb = *cb;
        reg->ctx = ctx;
        reg->accepted.assign(accepted, accepted + count);
        ++c.s.counters.sinks_set;
    }
    // The swap happens under the lock, so the frame thread sees either the old sink or the new one
    // on its next pass.
    auto old = std::exchange(c.g->sink, reg);
    // A free-running live run without a sink sleeps until it has one.
    if (reg && c.g->live)
        c.g->live->cv.notify_all();
    // After the swap no new frame reaches the old sink; this waits on its busy state before the
    // call returns.
    if (old)
        c.s.wait_idle(old->busy, VDSIM_WAIT_CALLBACK, c.lk);
    return c.ok();
}

// ---- Live mode -----------------------------------------------------------------------

bool sink_accepts(const SinkReg& sink, const vd_frame_type& t)
{
    // Subtype must match exactly; a width and height of 0 together act as a wildcard size, e.g. an
    // entry for subtype X at 0x0 accepts X at any size, while X at 640x480 accepts only that size.
    if (sink.accepted.empty())
        return true;
    for (const auto& a : sink.accepted) {
        if (!vd_guid_equal(&a.subtype, &t.subtype))
            continue;
        if ((a.width == 0 && a.height == 0) || (a.width == t.width && a.height == t.height))
            return true;
    }
    return false;
}

int32_t grabber_is_live(vd_grabber* h)
{
    Call c(h, "Grabber::isLive");
    if (c.failed)
        return 0;
    c.ok();
    // Reports live_flag rather than live, since live can still hold a run that has ended with a
    // lost device.
    return c.g->live_flag ? 1 : 0;
}

int32_t grabber_start_live(vd_grabber* h, int32_t)
{
    Call c(h, "Grabber::startLive");
    if (c.failed)
        return 0;
    // A stale run is joined with the lock handed to join_run, so the device and live checks are
    // repeated after each join until no run is left.
    for (;;) {
        if (!c.device())
            return 0;
        if (c.g->live_flag)
            return c.g->fail(VD_ERR_ALREADY_LIVE, u"Live mode is already running");
        if (!c.g->live)
            break;
        // A run that ended with a lost device: its thread is joined first.
        auto stale = std::move(c.g->live);
        c.g->live.reset();
        c.s.join_run(std::move(stale), c.lk);
    }
    const VidorraLib::FrameTypeInfo t = VidorraLib::VideoFormatItem::from_c(c.cam().format).getFrameType();
    // The sink is tested against the current format before any thread starts, so a rejected format
    // leaves the grabber as it was.
    if (c.g->sink && !sink_accepts(*c.g->sink, t.to_c()))
        return c.g->fail(VD_ERR_SINK_REJECTS_FORMAT, u"The frame sink accepts none of the device's frame types");
    std::shared_ptr<LiveSession> run;
    // make_run can throw on allocation and std::thread throws when no thread can be created; both
    // map to VD_ERR_OUT_OF_MEMORY with nothing recorded on the grabber.
    try {
        run = make_run(*c.g);
        run->thread = std::thread(run_live, run);
#if defined(__linux__)
        // Named before startLive returns: the benchmarks find the frame threads by it.
        pthread_setname_np(run->thread.native_handle(), "vdsim frame");
#endif
    } catch (...) {
        return c.g->fail(VD_ERR_OUT_OF_MEMORY, u"Cannot start the frame thread");
    }
    // The new thread's first act is to take the library lock, which this call holds until it
    // returns, so the thread cannot use run before thread_id, live and last_run are set here.
    run->thread_id = run->thread.get_id();
    c.g->live = run;
    // last_run is what grabber_destroy inspects to learn whether it is running on this run's
    // thread.
    c.g->last_run = run;
    c.g->live_flag = true;
    ++c.s.counters.live_starts;
    return c.ok();
}

int32_t grabber_stop_live(vd_grabber* h)
{
    Call c(h, "Grabber::stopLive");
    if (c.failed)
        return 0;
    // Ends and joins in the same order as close, but leaves the device open.
    auto run = c.s.end_live(*c.g);
    c.s.join_run(std::move(run), c.lk);
    return c.ok();
}

// ---- Formats ---------------------------------------------------------------------------

int32_t grabber_get_format(vd_grabber* h, vd_format* out)
{
    Call c(h, "Grabber::getVideoFormat");
    if (out)
        *out = vd_format{};
    // failed is tested first because g may be null, and device() dereferences it.
    if (c.failed || !c.device())
        return 0;
    if (!out)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    *out = c.cam().format;
    return c.ok();
}

int32_t grabber_set_format(vd_grabber* h, const vd_format* f)
{
    Call c(h, "Grabber::setVideoFormat");
    if (c.failed || !c.device())
        return 0;
    // The format is fixed while live, since the run's frame type and rendered image come from it
    // at start.
    if (c.g->live_flag)
        return c.g->fail(VD_ERR_NOT_ALLOWED_WHILE_LIVE, u"Not allowed while live mode runs");
    // A format is accepted only if the camera has a matching description; a null format gets the
    // same error with an empty name.
    const FormatDesc* d = f ? c.cam().find_desc(*f) : nullptr;
    if (d == nullptr) {
        const auto text = f ? VidorraLib::VideoFormatItem::from_c(*f).toString_().str() : u16();
        return c.g->fail(VD_ERR_INVALID_PARAM, u"The video format '" + text + u"' is not available");
    }
    c.cam().format = *f;
    // The frame rate is brought within the rates of the new format.
    c.cam().clamp_fps();
    // The notice carries the grabber's serial and the matched description.
    c.s.queue(Notice{Notice::format_changed, c.g->serial, *d, {}}, c.lk);
    return c.ok();
}

int32_t grabber_get_format_descs(vd_grabber* h, int32_t norm_id, vd_format_desc** out, uint64_t* count)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    Call c(h, "Grabber::getAvailableVideoFormatDescs_");
    if (c.failed || !c.device())
        return 0;
    if (!out || !count)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    // A camera without norms ignores norm_id and lists the formats of its current norm.
    const Norm* norm = &c.cam().norm();
    if (c.cam().has_norms) {
        norm = nullptr;
        // With duplicate ids the last matching norm wins.
        for (const auto& n : c.cam().norms)
            if (n.id == norm_id)
                norm = &n;
        if (norm == nullptr)
            return c.g->fail(VD_ERR_INVALID_PARAM, u"Unknown video norm");
    }
    const auto& formats = norm->formats;
    // No formats is a success with a null array and a count of 0.
    if (formats.empty())
        return c.ok();
    auto* arr = static_cast<vd_format_desc*>(mem_alloc(formats.size() * sizeof(vd_format_desc)));
    if (arr == nullptr)
        return c.g->fail(VD_ERR_OUT_OF_MEMORY, u"Out of memory");
    for (size_t i = 0; i < formats.size(); ++i) {
        const auto& d = formats[i];
        // Every entry's text is a separate mem_text allocation, on top of the array itself.
        arr[i] = vd_format_desc{d.subtype.to_c(), d.min, d.max, d.step, d.bh, d.bv, d.sh, d.sv, mem_text(d.text())};
    }
    *out = arr;
    *count = formats.size();
    return c.ok();
}

// ---- Frame rates -------------------------------------------------------------------------

int32_t grabber_get_fps(vd_grabber* h, double* fps)
{
    Call c(h, "Grabber::getFPS");
    if (fps)
        *fps = 0;
    if (c.failed || !c.device())
        return 0;
    if (!fps)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    *fps = c.cam().fps;
    return c.ok();
}

int32_t grabber_set_fps(vd_grabber* h, double fps)
{
    Call c(h, "Grabber::setFPS");
    if (c.failed || !c.device())
        return 0;
    // Only the range of the list is checked, with a relative slack of 1e-9 at each end, so with
    // rates {7.5, 15, 30} a value of 20 is accepted and stored as given, while NaN and infinity
    // are rejected.
    const auto list = c.cam().fps_list(c.cam().format);
    const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
    if (!std::isfinite(fps) || fps < *lo * (1 - 1e-9) || fps > *hi * (1 + 1e-9))
        return c.g->fail(VD_ERR_INVALID_PARAM, u"The frame rate " + to_utf16(number_text(fps)) + u" is not available");
    c.cam().fps = fps;
    return c.ok();
}

int32_t grabber_get_fps_list(vd_grabber* h, const vd_format* f, double** rates, uint64_t* count)
{
    if (rates)
        *rates = nullptr;
    if (count)
        *count = 0;
    Call c(h, "Grabber::getAvailableFPS_");
    if (c.failed || !c.device())
        return 0;
    if (!rates || !count)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    // The format is passed in explicitly and need not be the current one, but it must match one of
    // the camera's descriptions.
    if (f == nullptr || c.cam().find_desc(*f) == nullptr)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"The video format is not available");
    const auto list = c.cam().fps_list(*f);
    auto* arr = static_cast<double*>(mem_alloc(list.size() * sizeof(double)));
    if (arr == nullptr)
        return c.g->fail(VD_ERR_OUT_OF_MEMORY, u"Out of memory");
    std::copy(list.begin(), list.end(), arr);
    *rates = arr;
    *count = list.size();
    return c.ok();
}

// ---- Norms and channels ----------------------------------------------------------------------

int32_t grabber_get_norm(vd_grabber* h, vd_norm* out)
{
    Call c(h, "Grabber::getVideoNorm");
    // Cleared first, so a failed call leaves id 0 and a null text.
    if (out)
        *out = vd_norm{};
    if (c.failed || !c.device())
        return 0;
    if (!out)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    if (!c.cam().has_norms)
        return c.g->fail(VD_ERR_NOT_AVAILABLE, u"The device has no video norms");
    out->id = c.cam().norm().id;
    out->text = mem_text8(c.cam().norm().name);
    return c.ok();
}

int32_t grabber_set_norm(vd_grabber* h, int32_t id)
{
    Call c(h, "Grabber::setVideoNorm");
    if (c.failed || !c.device())
        return 0;
    Camera& cam = c.cam();
    if (!cam.has_norms)
        return c.g->fail(VD_ERR_NOT_AVAILABLE, u"The device has no video norms");
    if (c.g->live_flag)
        return c.g->fail(VD_ERR_NOT_ALLOWED_WHILE_LIVE, u"Not allowed while live mode runs");
    // The size serves as a not-found marker; with duplicate ids the last match wins.
    size_t index = cam.norms.size();
    for (size_t i = 0; i < cam.norms.size(); ++i)
        if (cam.norms[i].id == id)
            index = i;
    if (index == cam.norms.size())
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Unknown video norm");
    // The old format is kept so that the new norm can pick a description of the same kind.
    const vd_format old = cam.format;
    cam.norm_index = index;
    // The largest description of the same kind, else the first one.
    const FormatDesc* best = nullptr;
    for (const auto& d : cam.norm().formats)
        if (d.same_kind(old) && (!best || int64_t(d.max.cx) * d.max.cy > int64_t(best->max.cx) * best->max.cy))
            best = &d;
    if (best == nullptr)
        best = &cam.norm().formats.front();
    // The new format takes the chosen description at its maximum size.
    cam.format = best->at(best->max.cx, best->max.cy);
    // The rate is reset to the norm's default and then clamped to what the new format allows.
    cam.fps = cam.norm().fps;
    cam.clamp_fps();
    // Two notices are queued in order, first the norm change and then the format change.
    c.s.queue(Notice{Notice::norm_changed, c.g->serial, {}, cam.norm()}, c.lk);
    c.s.queue(Notice{Notice::format_changed, c.g->serial, *best, {}}, c.lk);
    return c.ok();
}

int32_t grabber_get_norms(vd_grabber* h, vd_norm** out, uint64_t* count)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    Call c(h, "Grabber::getAvailableVideoNorms_");
    if (c.failed || !c.device())
        return 0;
    if (!out || !count)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    if (!c.cam().has_norms)
        return c.g->fail(VD_ERR_NOT_AVAILABLE, u"The device has no video norms");
    const auto& norms = c.cam().norms;
    auto* arr = static_cast<vd_norm*>(mem_alloc(norms.size() * sizeof(vd_norm)));
    if (arr == nullptr)
        return c.g->fail(VD_ERR_OUT_OF_MEMORY, u"Out of memory");
    for (size_t i = 0; i < norms.size(); ++i)
        arr[i] = vd_norm{norms[i].id, mem_text8(norms[i].name)};
    *out = arr;
    *count = norms.size();
    return c.ok();
}

int32_t grabber_get_channel(vd_grabber* h, vd_channel* out)
{
    Call c(h, "Grabber::getInputChannel");
    // The output defaults to source 0 and value -1 before any check.
    if (out)
        *out = vd_channel{0, -1};
    if (c.failed || !c.device())
        return 0;
    if (!out)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    if (c.cam().channels.empty())
        return c.g->fail(VD_ERR_NOT_AVAILABLE, u"The device has no input channels");
    *out = vd_channel{c.cam().id, c.cam().channel};
    return c.ok();
}

int32_t grabber_set_channel(vd_grabber* h, int32_t value)
{
    Call c(h, "Grabber::setInputChannel");
    if (c.failed || !c.device())
        return 0;
    if (c.cam().channels.empty())
        return c.g->fail(VD_ERR_NOT_AVAILABLE, u"The device has no input channels");
    // Only a value listed for the camera is accepted; the channel is stored as given.
    for (const auto& ch : c.cam().channels) {
        if (ch.value == value) {
            c.cam().channel = value;
            return c.ok();
        }
    }
    return c.g->fail(VD_ERR_INVALID_PARAM, u"Unknown input channel");
}

int32_t grabber_get_channels(vd_grabber* h, vd_channel** out, uint64_t* count)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    Call c(h, "Grabber::getAvailableInputChannels_");
    if (c.failed || !c.device())
        return 0;
    if (!out || !count)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    const auto& chans = c.cam().channels;
    if (chans.empty())
        return c.g->fail(VD_ERR_NOT_AVAILABLE, u"The device has no input channels");
    auto* arr = static_cast<vd_channel*>(mem_alloc(chans.size() * sizeof(vd_channel)));
    if (arr == nullptr)
        return c.g->fail(VD_ERR_OUT_OF_MEMORY, u"Out of memory");
    for (size_t i = 0; i < chans.size(); ++i)
        arr[i] = vd_channel{c.cam().id, chans[i].value};
    *out = arr;
    *count = chans.size();
    return c.ok();
}

vd_char16* channel_text(const vd_channel* ch)
{
    // Has no grabber, so there is no Call: an injected failure, a null channel or an unknown
    // source or value just returns null, with no error recorded anywhere.
    Sim& s = sim();
    Lock lk(s.m);
    if (s.inject("AnalogChannelItem::toString_") || ch == nullptr)
        return nullptr;
    for (const auto& cam : s.cameras)
        if (cam->id == ch->source)
            for (const auto& x : cam->channels)
                if (x.value == ch->value)
                    return mem_text(x.name);
    return nullptr;
}

int32_t grabber_get_properties(vd_grabber* h, vd_com** out)
{
    if (out)
        *out = nullptr;
    Call c(h, "Grabber::getAvailableVCDProperties");
    if (c.failed || !c.device())
        return 0;
    if (!out)
        return c.g->fail(VD_ERR_INVALID_PARAM, u"Null argument");
    *out = make_items_object(c.g->camera, c.g->session);
    return c.ok();
}

// ---- Device items ----------------------------------------------------------------------------

uint32_t device_addref(vd_device* d) { return d ? d->refs.fetch_add(1) + 1 : 0; }

uint32_t device_release(vd_device* d)
{
    if (d == nullptr)
        return 0;
    // fetch_sub returns the count before the decrement, so left is the count after it, e.g. 2
    // becomes 1 and the record survives.
    const uint32_t left = d->refs.fetch_sub(1) - 1;
    if (left == 0) {
        delete d;
        sim().device_items.fetch_sub(1, std::memory_order_relaxed);
    }
    return left;
}

vd_char16* device_text(vd_device* d, int32_t which)
{
    Sim& s = sim();
    Lock lk(s.m);
    // The injection name follows which; any other value uses the base-name name and then returns
    // null.
    const char* call = which == VD_DEVICE_TEXT_UNIQUE_NAME ? "VideoCaptureDeviceItem::getUniqueName_"
                                                           : "VideoCaptureDeviceItem::getBaseName_";
    if (s.inject(call) || d == nullptr)
        return nullptr;
    // Reads the snapshot in the record, so the text is still available after the camera has been
    // removed.
    if (which == VD_DEVICE_TEXT_UNIQUE_NAME)
        return mem_text(to_utf16(d->unique_name));
    if (which == VD_DEVICE_TEXT_BASE_NAME)
        return mem_text(to_utf16(d->base_name));
    return nullptr;
}

int32_t device_serial(vd_device* d, int64_t* serial)
{
    Sim& s = sim();
    Lock lk(s.m);
    if (s.inject("VideoCaptureDeviceItem::getSerialNumber") || d == nullptr || serial == nullptr)
        return 0;
    // Without a serial the call returns 0 and leaves *serial untouched.
    if (!d->has_serial)
        return 0;
    *serial = d->serial;
    return 1;
}

vd_hresult device_ks_get(vd_device* d, const vd_guid* set, uint32_t id, void* in, uint32_t in_size, void* out,
                         uint32_t out_size, uint32_t* returned)
{
    (void)in;
    (void)in_size;
    Sim& s = sim();
    Lock lk(s.m);
    // Cleared before any check, so each failure reports 0 bytes returned.
    if (returned)
        *returned = 0;
    vd_hresult hr = 0;
    // An injected result is returned to the caller as is, before the arguments are even checked.
    if (s.inject("VideoCaptureDeviceItem::execKsPropGet", &hr))
        return hr;
    if (d == nullptr || set == nullptr || out == nullptr)
        return VD_E_POINTER;
    // An expired camera and one that is no longer present both report the device as not connected.
    auto cam = d->camera.lock();
    if (!cam || !cam->present)
        return VD_E_DEVICE_NOT_CONNECTED;
    if (!cam->ks_supported)
        return VD_E_NOTIMPL;
    const vd_guid expected = VidorraLib::ks_device_info_set.to_c();
    // Only the single device-info property of the one known set is served; any other set or id is
    // not found.
    if (!vd_guid_equal(set, &expected) || id != VidorraLib::ks_device_info_id)
        return VD_E_NOT_FOUND;
    // The buffer must hold the whole structure; there is no partial result.
    if (out_size < sizeof(VidorraLib::KsDeviceInfo))
        return VD_E_INSUFFICIENT_BUFFER;
    // Zero-initialized, so bytes not written by the copies below stay zero.
    VidorraLib::KsDeviceInfo info{};
    info.size = sizeof info;
    std::copy(cam->vendor.begin(), cam->vendor.end(), info.vendor);
    std::copy(cam->model.begin(), cam->model.end(), info.model);
    info.interface_type = cam->interface_type;
    info.version = cam->version;
    // Copied as raw bytes, since out is an untyped buffer with no alignment promise.
    std::memcpy(out, &info, sizeof info);
    if (returned)
        *returned = sizeof info;
    return VD_S_OK;
}

} // namespace

// ---- The live run ----------------------------------------------------------------------------

namespace {

// The longest frame period: about 115 days. A slower rate runs at this one,
// and a rate that is no number at all (NaN, zero or below) at one frame a
// second, so that the clock's arithmetic stays within 64 bits.
constexpr int64_t max_frame_period_ns = int64_t{10'000'000} * 1'000'000'000;

} // namespace

// !(fps > 0) also catches NaN, which compares false with everything; e.g. 30 fps gives 1e9 / 30 =
// 33,333,333 ns after truncation, and 1e-9 fps gives 1e18 ns, which is capped at 1e16.
int64_t frame_period_ns(double fps)
{
    if (!(fps > 0))
        return 1'000'000'000;
    const double period = 1e9 / fps;
    return period < double(max_frame_period_ns) ? int64_t(period) : max_frame_period_ns;
}

// Saturates at INT64_MAX instead of wrapping, so that a clock pushed past the end stays at the
// end; it expects a non-negative period.
int64_t clock_add(int64_t time_ns, int64_t period_ns)
{
    return time_ns > std::numeric_limits<int64_t>::max() - period_ns ? std::numeric_limits<int64_t>::max()
                                                                     : time_ns + period_ns;
}


std::shared_ptr<LiveSession> make_run(GrabberImpl& g)
{
    auto run = std::make_shared<LiveSession>();
    run->g = &g;
    // The run holds its own reference to the camera, so it keeps it alive after close_device drops
    // the grabber's.
    run->camera = g.camera;
    // The frame type is taken once at start; setVideoFormat and setVideoNorm are refused while
    // live, so it does not change under the run.
    run->type = VidorraLib::VideoFormatItem::from_c(g.camera->format).getFrameType().to_c();
    run->next_time_ns = now_ns();
    // The image is rendered once; each frame only rewrites the stamp bytes.
    render(*run);
    // Each reference block begins as a copy of the image, and the frame callbacks later overwrite
    // them round robin.
    run->reference_blocks.assign(g.camera->reference_blocks, run->image);
    return run;
}

void render(LiveSession& run)
{
    const auto& t = run.type;
    const vd_guid sub = t.subtype;
    const uint64_t bpp = vd_bits_per_pixel(&sub);
    // Negative sizes become 0, which leaves an all-zero image below.
    const uint64_t w = t.width > 0 ? uint64_t(t.width) : 0;
    const uint64_t h = t.height > 0 ? uint64_t(t.height) : 0;
    // Bytes per row, e.g. 640 pixels at 24 bits give 1920; rows have no padding.
    const uint64_t line = w * bpp / 8;
    // The buffer has the size the frame type states; the loop's bound skips rows that would not
    // fit in it.
    run.image.assign(t.buffer_size, 0);
    if (line == 0 || h == 0)
        return;
    const bool bottom_up = vd_is_bottom_up(&sub) != 0;
    for (uint64_t y = 0; y < h && (y + 1) * line <= run.image.size(); ++y) {
        // For a bottom-up subtype the logical row y is stored at row h-1-y, so the top of the
        // picture comes last in memory.
        const uint64_t row = bottom_up ? h - 1 - y : y;
        uint8_t* p = run.image.data() + row * line;
        for (uint64_t o = 0; o < line; ++o)
            p[o] = uint8_t(o + 3 * y);
    }
    // The stamp goes to the start of logical row 0 in either layout: offset 0 top-down, (h-1)*line
    // bottom-up.
    run.stamp_offset = bottom_up ? (h - 1) * line : 0;
    // Up to the 8 bytes of the 64-bit frame number, fewer when a row is shorter.
    run.stamp_size = std::min<uint64_t>(8, line);
}

void run_live(std::shared_ptr<LiveSession> run)
{
    Sim& s = sim();
    // The thread holds the library lock throughout, except where the lock is handed to a condition
    // wait or to deliver.
    Lock lk(s.m);
    GrabberImpl& g = *run->g;
    Camera& cam = *run->camera;
    int64_t due = now_ns();
    bool trigger_mode = false;
    std::shared_ptr<SinkReg> connected;
    cam.timings_written = 0; // the ring itself is kept for the next run
    for (;;) {
        bool triggered = false;
        bool free_run = false;
        for (;;) {
            // Trigger mode is read from the camera only when recheck is set, not on every pass.
            if (run->recheck) {
                run->recheck = false;
                trigger_mode = cam.trigger_mode();
            }
            // Order of precedence: stop, then pending steps, then the manual clock, then triggers,
            // then the free-running clock, and last the real-time deadline.
            if (run->stop)
                break;
            if (run->pending_steps > 0)
                break;
            // Under the manual clock, frames come only from steps.
            if (s.clock == VDSIM_CLOCK_MANUAL) {
                run->cv.wait(lk);
                continue;
            }
            if (trigger_mode) {
                if (run->pending_triggers > 0) {
                    triggered = true;
                    break;
                }
                run->cv.wait(lk);
                continue;
            }
            if (s.clock == VDSIM_CLOCK_FREE) {
                // Paced by the consumer's buffers once it counts them. With
                // no sink there is nobody to run for: the loop sleeps until
                // setSinkType wakes it, and lets go of the library's lock.
                if (g.sink && cam.free_buffers != 0) {
                    free_run = true;
                    break;
                }
                run->cv.wait(lk);
                continue;
            }
            const int64_t now = now_ns();
            // Real time: the loop leaves once the deadline has passed, or sleeps until it; a
            // notify wakes it early to go through the checks again.
            if (now >= due)
                break;
            run->cv.wait_until(lk, due);
        }
        if (run->stop)
            break;
        // Exactly one source is used up per frame, in the same order as the checks above.
        if (triggered)
            --run->pending_triggers;
        else if (run->pending_steps > 0)
            --run->pending_steps;
        else if (free_run && cam.free_buffers > 0)
            --cam.free_buffers;

        // The period is recomputed per frame, so a rate set while live changes the pace from the
        // next frame on.
        const int64_t period = frame_period_ns(cam.fps);
        vd_sample_desc sample{};
        // Frames are numbered from 0 in the order they are made.
        sample.frame_number = run->produced;
        sample.timestamp = uint64_t(run->next_time_ns);
        sample.sample_start_time = run->next_time_ns;
        sample.sample_end_time = clock_add(run->next_time_ns, period);
        run->next_time_ns = clock_add(run->next_time_ns, period);
        // The deadline moves forward by one period, but when it is more than a period behind it is
        // reset to now, so the run does not burst to catch up; sample times keep advancing by one
        // period each frame regardless.
        due = clock_add(due, period);
        const int64_t now = now_ns();
        if (due < now - period)
            due = now;
        // Only this stamp differs from frame to frame in the image.
        if (run->stamp_size > 0)
            std::memcpy(run->image.data() + run->stamp_offset, &sample.frame_number, run->stamp_size);

        // The local copy keeps the sink alive through its callbacks, even if setSinkType replaces
        // or clears it meanwhile.
        if (auto sink = g.sink) {
            // Callbacks and contexts are copied under the lock before delivery, so they run with
            // the values current at that moment.
            const vd_sink_callbacks cb = sink->cb;
            void* ctx = sink->ctx;
            void* gctx = g.ctx;
            // Connected is delivered once per sink per run, before its first frame; the local
            // connected records which sink was told.
            if (!sink->connected) {
                sink->connected = true;
                connected = sink;
                const vd_frame_type type = run->type;
                s.deliver(sink->busy, kNoGate, lk, [&] {
                    if (cb.connected)
                        cb.connected(ctx, gctx, &type);
                });
            }
            // Checked again after the connected delivery: the frame goes out only while the run is
            // not stopping and this sink is still the grabber's.
            if (!run->stop && g.sink == sink) {
                const vd_frame frame{&run->type, run->image.data(), &sample};
                ++s.counters.frames_delivered;
                vdsim_frame_timing timing{sample.frame_number, 0, 0, 0};
                s.deliver(sink->busy, VDSIM_GATE_FRAME, lk, [&] {
                    timing.callback_start_ns = now_ns();
                    if (cb.frame)
                        cb.frame(ctx, gctx, &frame);
                    timing.callback_end_ns = now_ns();
                    if (!run->reference_blocks.empty()) {
                        // Frames use the reference blocks round robin, e.g. with 3 blocks frame 7
                        // goes to block 1; each block is as large as the image it started from.
                        auto& block = run->reference_blocks[sample.frame_number % run->reference_blocks.size()];
                        std::memcpy(block.data(), run->image.data(), block.size());
                        timing.reference_copy_ns = now_ns() - timing.callback_end_ns;
                    }
                });
                // The timing ring is allocated on first use, at frame_timing_capacity entries.
                if (cam.timings.empty())
                    cam.timings.resize(frame_timing_capacity);
                // The write index wraps over the ring, so once it is full the oldest entries are
                // overwritten.
                cam.timings[cam.timings_written++ % cam.timings.size()] = timing;
            }
        } else {
            ++s.counters.frames_without_sink;
        }
        ++run->produced;
        ++cam.frames_produced;
        // Waiters are told after every frame, with or without a sink.
        s.notify_waiters();
    }
    // The sink current at the end hears that the run is over.
    if (auto sink = g.sink; sink && sink->connected) {
        sink->connected = false;
        const vd_sink_callbacks cb = sink->cb;
        void* ctx = sink->ctx;
        void* gctx = g.ctx;
        s.deliver(sink->busy, kNoGate, lk, [&] {
            if (cb.disconnected)
                cb.disconnected(ctx, gctx);
        });
    }
    // A sink that was told of the connection but replaced during the run has its flag reset
    // without a callback, so a later run tells it again.
    if (connected && connected != g.sink)
        connected->connected = false;
    // Set before the dispose check; the own-thread test in grabber_destroy reads it.
    run->finished = true;
    s.notify_waiters();
    // Set when grabber_destroy ran from a callback on this thread; the grabber is deleted here,
    // after the last use of g and with the lock released.
    if (run->dispose) {
        lk.unlock();
        // The cast down is valid because every grabber comes from grabber_create as a vd_grabber.
        delete static_cast<vd_grabber*>(run->g);
    }
}

void fill_grabber_api(vidorra_api_table& t)
{
    // Each entry is wrapped in safe; the ks query, which returns an HRESULT instead of a count or
    // flag, takes safe_hr instead.
    t.init_library = safe<init_library>;
    t.exit_library = safe<exit_library>;
    t.grabber_create = safe<grabber_create>;
    t.grabber_destroy = safe<grabber_destroy>;
    t.grabber_last_error = safe<grabber_last_error>;
    t.grabber_enum_devices = safe<grabber_enum_devices>;
    t.grabber_open = safe<grabber_open>;
    t.grabber_close = safe<grabber_close>;
    t.grabber_is_open = safe<grabber_is_open>;
    t.grabber_is_valid = safe<grabber_is_valid>;
    t.grabber_get_device = safe<grabber_get_device>;
    t.grabber_add_listener = safe<grabber_add_listener>;
    t.grabber_remove_listener = safe<grabber_remove_listener>;
    t.grabber_is_listener_registered = safe<grabber_is_listener_registered>;
    t.grabber_set_overlay_position = safe<grabber_set_overlay_position>;
    t.grabber_set_sink = safe<grabber_set_sink>;
    t.grabber_is_live = safe<grabber_is_live>;
    t.grabber_start_live = safe<grabber_start_live>;
    t.grabber_stop_live = safe<grabber_stop_live>;
    t.grabber_get_format = safe<grabber_get_format>;
    t.grabber_set_format = safe<grabber_set_format>;
    t.grabber_get_format_descs = safe<grabber_get_format_descs>;
    t.grabber_get_fps = safe<grabber_get_fps>;
    t.grabber_set_fps = safe<grabber_set_fps>;
    t.grabber_get_fps_list = safe<grabber_get_fps_list>;
    t.grabber_get_norm = safe<grabber_get_norm>;
    t.grabber_set_norm = safe<grabber_set_norm>;
    t.grabber_get_norms = safe<grabber_get_norms>;
    t.grabber_get_channel = safe<grabber_get_channel>;
    t.grabber_set_channel = safe<grabber_set_channel>;
    t.grabber_get_channels = safe<grabber_get_channels>;
    t.channel_text = safe<channel_text>;
    t.grabber_get_properties = safe<grabber_get_properties>;
    t.device_addref = safe<device_addref>;
    t.device_release = safe<device_release>;
    t.device_text = safe<device_text>;
    t.device_serial = safe<device_serial>;
    t.device_ks_get = safe_hr<device_ks_get>;
}

} // namespace vdsim
