/* Test control of the simulated capture SDK. The library that serves
 * vidorra_get_api also exports vdsim_get_control; a test that opens the
 * same file (dlopen of the same path) reaches the same simulator instance
 * as the producer that loaded it.
 *
 * Cameras are named by their unique name (UTF-8), the text that device
 * enumeration reports. In every text given to the simulator, a surrogate
 * code point written in three bytes (ED A0 80 to ED BF BF, as WTF-8 writes
 * it) reaches the SDK's UTF-16 side as that one unit: the way to give a
 * camera a name, a property a unit and so on that is not valid UTF-16. Any
 * other malformed byte becomes U+FFFD. All functions return 0 (VDSIM_OK) on success or a
 * negative VDSIM_E_* code, unless stated otherwise. They may be called from
 * any thread, also before InitLibrary.
 *
 * Frames: every byte at offset o of image row y (row 0 is the top row of
 * the image) holds (o + 3 * y) & 0xFF; the first 8 bytes of the top row
 * hold the frame number (uint64, little endian). Bottom-up subtypes (the
 * RGB ones and "RGB6") store the top row last in memory, as real devices
 * do. Frame numbers start at 0 with every live start; timestamps are
 * nanoseconds, start + frame number * frame period.
 */
#ifndef VIDORRA_SIM_CONTROL_H
#define VIDORRA_SIM_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VDSIM_CONTROL_VERSION 5u
/* const vdsim_control_table* vdsim_get_control(void) */
#define VDSIM_CONTROL_ENTRY "vdsim_get_control"

enum {
    VDSIM_OK = 0,
    VDSIM_E_NOT_FOUND = -1, /* no camera of that name, no such call name */
    VDSIM_E_INVALID = -2,   /* a bad argument */
    VDSIM_E_STATE = -3,     /* not possible now (camera not live, ...) */
    VDSIM_E_TIMEOUT = -4
};

/* inject_failure's hresult for a grabber call that fails and leaves the
 * last error clear, as an SDK that gives no reason (version 5). */
#define VDSIM_FAIL_WITHOUT_REASON 1

/* Scenarios for reset. */
enum {
    /* "VXM-1280 #1001" (mono: Y800/Y16, binning, skipping, exposure, gain,
     * trigger, software trigger, partial scan offsets),
     * "VXC-640 #2001" (colour: RGB24, RGB32, YUY2, UYVY; white balance),
     * "VXA-4 #3001" (analog: norms NTSC_M, PAL_B, "625 lines", three input
     * channels), "VXG-1920 #4001" (GigE Vision, interface type 7) and
     * "VXU-2448 #5001" (USB3 Vision, interface type 15). */
    VDSIM_SCENARIO_DEFAULT = 0,
    VDSIM_SCENARIO_EMPTY = 1 /* no camera at all */
};

enum {
    VDSIM_CAMERA_MONO = 0,
    VDSIM_CAMERA_COLOR = 1,
    VDSIM_CAMERA_ANALOG = 2,
    VDSIM_CAMERA_GIGE = 3,
    VDSIM_CAMERA_USB3 = 4
};

/* Frame clock of all live grabbers. */
enum {
    VDSIM_CLOCK_PACED = 0, /* one frame per frame period (the default) */
    VDSIM_CLOCK_FREE = 1,  /* as fast as possible while a sink is set (benchmarks) */
    VDSIM_CLOCK_MANUAL = 2 /* only frames asked for by step_frames */
};

/* Gates hold callbacks before they reach the user's code; the callback
 * counts as in progress while held. The call gate holds one grabber call
 * instead (gate_hold_call), on the caller's own thread. */
enum {
    VDSIM_GATE_FRAME = 0,    /* sink callbacks (frame thread) */
    VDSIM_GATE_LISTENER = 1, /* listener callbacks (notifier thread) */
    VDSIM_GATE_CALL = 2      /* the next grabber call of one name */
};

/* What a thread inside the SDK waits for another thread to end (see
 * waiting). */
enum {
    /* ExitLibrary: a notifier told to end, by this call or by another
     * ExitLibrary (also one called inside a notice) */
    VDSIM_WAIT_NOTIFIER = 0,
    /* A grabber call, ExitLibrary or reset: a callback in progress on
     * another thread (listener, sink) or a frame thread */
    VDSIM_WAIT_CALLBACK = 1
};

/* Property interface kinds. */
enum {
    VDSIM_IFACE_RANGE = 0,
    VDSIM_IFACE_SWITCH = 1,
    VDSIM_IFACE_BUTTON = 2,
    VDSIM_IFACE_STRING_LIST = 3,
    VDSIM_IFACE_ABSOLUTE = 4
};

typedef struct vdsim_counters {
    uint64_t init_calls;
    uint64_t exit_calls;
    uint64_t initialized; /* 1 between InitLibrary and ExitLibrary */
    uint64_t grabbers_created;
    uint64_t grabbers_alive;
    uint64_t opens; /* successful openDev */
    uint64_t closes;
    uint64_t live_starts; /* successful startLive */
    uint64_t live_stops;  /* live runs ended (stopLive, loss, exit) */
    uint64_t live_running;
    uint64_t sinks_set;            /* successful setSinkType with a sink */
    uint64_t listener_adds;        /* successful addListener calls */
    uint64_t listener_removes;     /* registrations that ended */
    uint64_t listeners_registered; /* registrations now */
    uint64_t frames_delivered;     /* frames handed to a sink */
    uint64_t frames_without_sink;
    uint64_t device_lost_notices; /* device-lost callbacks made */
    uint64_t list_change_notices; /* device-list callbacks made */
    uint64_t device_items_alive;
    uint64_t com_objects_alive;
    uint64_t task_mem_outstanding; /* task-memory blocks not yet freed */
    uint64_t bstr_outstanding;     /* BSTR texts not yet freed */
} vdsim_counters;

/* One format description. subtype: "Y800", "Y8  ", "Y16 ", "YUY2", "UYVY",
 * "BY8 ", "YGB0", "YGB1", "RGB6" (FourCC, four characters) or "RGB8",
 * "RGB565", "RGB555", "RGB24", "RGB32". Factors of 0 count as 1. */
typedef struct vdsim_format_def {
    const char* subtype;
    int32_t min_width, min_height;
    int32_t max_width, max_height;
    int32_t step_width, step_height;
    int32_t binning_h, binning_v;
    int32_t skipping_h, skipping_v;
} vdsim_format_def;

/* One interface of a property element. Items and elements are made on
 * first mention (by id) and keep their first name; an item joins the
 * category when it is not in it yet, or again with VDSIM_PROP_LIST_AGAIN. */
typedef struct vdsim_property_def {
    const char* category; /* UTF-8 */
    const char* item_id;  /* braced GUID text */
    const char* item_name;
    const char* element_id;
    const char* element_name;
    int32_t kind;                  /* VDSIM_IFACE_* */
    int32_t min, max, step, value; /* range, string list (index), switch (raw) */
    double dmin, dmax, dvalue;     /* absolute */
    const char* unit;              /* absolute; may be null */
    const char* const* strings;    /* string list: value texts */
    uint32_t string_count;
    uint32_t flags; /* VDSIM_PROP_* */
} vdsim_property_def;

/* When one frame's callback ran: steady clock, nanoseconds (the clock of
 * std::chrono::steady_clock in the same process); with reference copies on,
 * how long the frame thread took, right after the callback, for a plain
 * memcpy of the same frame into a block of its own (else 0). */
typedef struct vdsim_frame_timing {
    uint64_t frame_number;
    int64_t callback_start_ns;
    int64_t callback_end_ns;
    int64_t reference_copy_ns;
} vdsim_frame_timing;

#define VDSIM_PROP_READ_ONLY 0x1u
#define VDSIM_PROP_UNAVAILABLE 0x2u
#define VDSIM_PROP_LIST_AGAIN 0x4u

typedef struct vdsim_control_table {
    uint32_t struct_size;
    uint32_t version;

    /* Back to a scenario: cameras, clock (paced), failures, gates and
     * counters are reset; open grabbers lose their devices silently. */
    int32_t (*reset)(int32_t scenario);

    /* Hot-plug. The notices below reach listeners only while the library
     * is initialised; fired before InitLibrary or once ExitLibrary has
     * begun, they are dropped. */
    /* Adds a camera of a kind; null names are generated. Fires a
     * device-list change. Fails when the unique name is taken. */
    int32_t (*add_camera)(int32_t kind, const char* unique_name, const char* base_name);
    /* Unplug: gone from enumeration, device lost on its open grabber,
     * device-list change. */
    int32_t (*remove_camera)(const char* unique_name);
    /* Device lost on its open grabber; stays listed. */
    int32_t (*lose_camera)(const char* unique_name);
    /* An unplugged camera is back with its default settings; device-list
     * change. */
    int32_t (*replug_camera)(const char* unique_name);
    int32_t (*fire_list_change)(void);

    /* Identity. set_serial: has_serial 0 makes getSerialNumber fail. */
    int32_t (*set_serial)(const char* unique_name, int64_t serial, int32_t has_serial);
    /* Texts of the driver's identity record (vendor: 64 UTF-16 units, model:
     * 70). A text that fills its field has no terminator; longer texts are
     * cut. Null texts keep the current ones. */
    int32_t (*set_identity)(const char* unique_name, const char* vendor, const char* model, int32_t interface_type,
                            uint64_t version);
    /* 0: the driver answers no identity query (E_NOTIMPL). */
    int32_t (*set_ks_supported)(const char* unique_name, int32_t supported);

    /* Replaces the format descriptions (of one norm of an analog camera,
     * norm_id 0 otherwise). The current format moves to the first
     * description at its maximum size unless it still fits. */
    int32_t (*set_formats)(const char* unique_name, int32_t norm_id, const vdsim_format_def* descriptions,
                           uint32_t count);
    /* Fixed frame-rate list for every format; count 0 restores the
     * size-dependent one. */
    int32_t (*set_fps_list)(const char* unique_name, const double* rates, uint32_t count);
    /* Sets the current rate without any check. */
    int32_t (*force_fps)(const char* unique_name, double fps);

    /* Property set. */
    int32_t (*clear_properties)(const char* unique_name);
    int32_t (*add_property)(const char* unique_name, const vdsim_property_def* property);
    /* Raw value of one interface: range/string list value, switch raw
     * VARIANT_BOOL, absolute value; for a button get_ gives the push count. */
    int32_t (*set_property_value)(const char* unique_name, const char* item_id, const char* element_id, int32_t kind,
                                  double value);
    int32_t (*get_property_value)(const char* unique_name, const char* item_id, const char* element_id, int32_t kind,
                                  double* value);
    int32_t (*set_property_flags)(const char* unique_name, const char* item_id, const char* element_id, int32_t kind,
                                  uint32_t flags);

    /* Failure injection by call name ("Grabber::startLive",
     * "VideoCaptureDeviceItem::execKsPropGet", "IVCDRangeProperty::get_value",
     * ...; see call_names). After `skip` calls that pass, the next `times`
     * calls fail (times < 0: every call). Grabber calls fail with last error
     * VD_ERR_INJECTED and the text "Injected failure: <call name>", or, with
     * hresult VDSIM_FAIL_WITHOUT_REASON, with the last error clear;
     * property calls and the identity query return hresult (0 = VD_E_FAIL). */
    int32_t (*inject_failure)(const char* call_name, uint32_t skip, int32_t times, int32_t hresult);
    int32_t (*clear_failures)(void);
    /* Number of calls of that name since the last reset. */
    uint64_t (*call_count)(const char* call_name);
    /* All call names, separated by '\n'. */
    const char* (*call_names)(void);

    /* Frames. */
    int32_t (*set_clock)(int32_t mode);
    /* Queues `count` frames on the camera's live grabber (any clock mode;
     * they also act as hardware triggers). timeout_ms > 0 waits until they
     * are delivered: VDSIM_E_TIMEOUT when they are not in time. */
    int32_t (*step_frames)(const char* unique_name, uint32_t count, uint32_t timeout_ms);
    /* Frames the camera's live runs have produced since the last reset. */
    uint64_t (*frames_produced)(const char* unique_name);

    int32_t (*gate_hold)(int32_t gate);
    int32_t (*gate_release)(int32_t gate);
    /* Waits until at least one callback is held at the gate. */
    int32_t (*gate_wait_held)(int32_t gate, uint32_t timeout_ms);

    void (*get_counters)(vdsim_counters* out);

    /* Version 2: benchmarks. */
    /* Free-running frames paced by the consumer's buffers: once called for
     * a camera, each of its free-running frames takes one of the buffers
     * counted so far, and its frame loop sleeps while none is left;
     * `count` more are counted with each call. reset ends it. */
    int32_t (*queue_buffers)(const char* unique_name, uint32_t count);
    /* Callback times of the camera's current or last live run: the newest
     * frames (up to 65536 are kept), oldest first, at most `capacity`.
     * Gives the number written to out. */
    uint32_t (*frame_timings)(const char* unique_name, vdsim_frame_timing* out, uint32_t capacity);
    /* Reference copies from the next live start on: after every frame
     * callback the frame thread copies the frame into the next of
     * `blocks` blocks of its own, written once in advance (0: none). */
    int32_t (*set_reference_copies)(const char* unique_name, uint32_t blocks);

    /* Version 3: the call gate. Holds the next grabber call of that name
     * ("Grabber::getVideoFormat", ...) once it is counted, until
     * gate_release(VDSIM_GATE_CALL); later calls of the name pass.
     * gate_wait_held(VDSIM_GATE_CALL, ...) waits until a call is held. */
    int32_t (*gate_hold_call)(const char* call_name);

    /* Version 4: waiters. The number of threads asleep inside the SDK right
     * now until another thread ends what `what` (VDSIM_WAIT_*) names (0 for
     * an unknown kind): a test lets held work go once the call that waits
     * for it is counted here. Threads, not events: reset leaves the counts
     * alone. */
    uint32_t (*waiting)(int32_t what);
} vdsim_control_table;

typedef const vdsim_control_table* (*vdsim_get_control_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
