/* The capture SDK's binary boundary: one exported C entry point that hands
 * out a versioned table of plain C functions. Nothing but C types crosses
 * it; the C++ surface the camera code programs against is vidorra.hpp,
 * which wraps this table.
 *
 * Conventions of every function below:
 * - "bool" results are int32_t: 1 = true, 0 = false. A failing grabber call
 *   returns 0 and sets the grabber's last error (code and text); every
 *   successful grabber call clears it to code 0.
 * - Property calls return a COM-style result code (vd_hresult): negative
 *   means failure; indexes count from 1.
 * - Lists and texts handed out live in the SDK's task memory: the receiver
 *   frees them with mem_free (texts inside list records too). BSTR texts
 *   (property names, value texts) are freed with bstr_free.
 * - Callbacks arrive on the SDK's own threads: frames on the live grabber's
 *   frame thread, notices on the notifier thread. Removing a listener or a
 *   sink, stopping live mode and destroying a grabber wait for a callback
 *   in progress, except when called from inside that callback.
 */
#ifndef VIDORRA_API_H
#define VIDORRA_API_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t vd_char16;
#else
typedef uint16_t vd_char16;
#endif

#define VIDORRA_API_VERSION 1u
/* const vidorra_api_table* vidorra_get_api(uint32_t version): null when the
 * library cannot serve that version. */
#define VIDORRA_API_ENTRY "vidorra_get_api"

typedef int32_t vd_hresult;

#define VD_S_OK ((vd_hresult)0)
#define VD_S_FALSE ((vd_hresult)1)
#define VD_E_NOTIMPL ((vd_hresult)0x80004001u)
#define VD_E_NOINTERFACE ((vd_hresult)0x80004002u)
#define VD_E_POINTER ((vd_hresult)0x80004003u)
#define VD_E_FAIL ((vd_hresult)0x80004005u)
#define VD_E_ACCESSDENIED ((vd_hresult)0x80070005u)
#define VD_E_OUTOFMEMORY ((vd_hresult)0x8007000Eu)
#define VD_E_INVALIDARG ((vd_hresult)0x80070057u)
#define VD_E_INSUFFICIENT_BUFFER ((vd_hresult)0x8007007Au)
#define VD_E_NOT_FOUND ((vd_hresult)0x80070490u)
#define VD_E_DEVICE_NOT_CONNECTED ((vd_hresult)0x8007048Fu)

/* Grabber error codes (last error). 0 = no error. */
enum {
    VD_ERR_NONE = 0,
    VD_ERR_UNKNOWN = 1,
    VD_ERR_NOT_INITIALIZED = 2,  /* InitLibrary was not called */
    VD_ERR_NO_DEVICE = 3,        /* no device open */
    VD_ERR_DEVICE_INVALID = 4,   /* the open device was lost */
    VD_ERR_DEVICE_NOT_FOUND = 5, /* the device is not present */
    VD_ERR_DEVICE_IN_USE = 6,    /* another grabber has it open */
    VD_ERR_INVALID_PARAM = 7,
    VD_ERR_NOT_AVAILABLE = 8, /* the device has no such feature */
    VD_ERR_ALREADY_LIVE = 9,
    VD_ERR_SINK_REJECTS_FORMAT = 10,
    VD_ERR_INJECTED = 11, /* a failure injected by a test */
    VD_ERR_OUT_OF_MEMORY = 12,
    VD_ERR_NOT_ALLOWED_WHILE_LIVE = 13
};

typedef struct vd_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} vd_guid;

typedef struct vd_size {
    int32_t cx;
    int32_t cy;
} vd_size;

/* A concrete video format. valid == 0 stands for "no format". */
typedef struct vd_format {
    int32_t valid;
    vd_guid subtype;
    vd_size size;
    int32_t binning_h;
    int32_t binning_v;
    int32_t skipping_h;
    int32_t skipping_v;
} vd_format;

/* A format description: a subtype over a size range with a step. */
typedef struct vd_format_desc {
    vd_guid subtype;
    vd_size min_size;
    vd_size max_size;
    vd_size step_size;
    int32_t binning_h;
    int32_t binning_v;
    int32_t skipping_h;
    int32_t skipping_v;
    vd_char16* text; /* task memory, receiver frees; may be null */
} vd_format_desc;

typedef struct vd_norm {
    int32_t id; /* 0: no norm */
    char* text; /* task memory, receiver frees; may be null */
} vd_norm;

/* An analog input: the device it belongs to and the channel value. */
typedef struct vd_channel {
    int32_t source;
    int32_t value;
} vd_channel;

typedef struct vd_frame_type {
    vd_guid subtype;
    int32_t width;
    int32_t height;
    uint64_t buffer_size;
} vd_frame_type;

/* What the SDK knows of one delivered sample. Times are nanoseconds of the
 * device clock; the timestamp of frame n is start + n * frame period. */
typedef struct vd_sample_desc {
    int64_t sample_start_time; /* 0 */
    int64_t sample_end_time;   /* 8 */
    uint32_t flags;            /* 16 */
    uint32_t reserved0;        /* 20 */
    uint64_t frame_number;     /* 24: 0 for the first frame after a live start */
    uint64_t dropped_frames;   /* 32 */
    uint64_t reserved1;        /* 40 */
    uint64_t timestamp;        /* 48: nanoseconds */
} vd_sample_desc;

typedef struct vd_frame {
    const vd_frame_type* type;
    const uint8_t* data; /* type->buffer_size bytes, valid during the callback */
    const vd_sample_desc* sample;
} vd_frame;

/* Listener event masks. */
#define VD_EVENT_DEVICE_LOST 0x1u
#define VD_EVENT_FORMAT_CHANGED 0x2u
#define VD_EVENT_NORM_CHANGED 0x4u
#define VD_EVENT_DEVICE_LIST_CHANGED 0x8u
#define VD_EVENT_ALL 0xFFFFFFFFu

/* Listener callbacks; ctx is the value given to add_listener, grabber_ctx
 * the value given to grabber_create. Records passed in are owned by the
 * SDK and valid during the call. */
typedef struct vd_listener_callbacks {
    void (*device_lost)(void* ctx, void* grabber_ctx);
    void (*format_changed)(void* ctx, void* grabber_ctx, const vd_format_desc* desc);
    void (*norm_changed)(void* ctx, void* grabber_ctx, const vd_norm* norm);
    void (*device_list_changed)(void* ctx, void* grabber_ctx);
} vd_listener_callbacks;

/* Frame sink callbacks, all on the frame thread: connected before the first
 * frame of a live run, frame for every frame, disconnected after the last. */
typedef struct vd_sink_callbacks {
    void (*connected)(void* ctx, void* grabber_ctx, const vd_frame_type* type);
    void (*frame)(void* ctx, void* grabber_ctx, const vd_frame* frame);
    void (*disconnected)(void* ctx, void* grabber_ctx);
} vd_sink_callbacks;

typedef struct vd_grabber vd_grabber;
typedef struct vd_device vd_device; /* a device item: reference counted */
typedef struct vd_com vd_com;       /* a property object: reference counted */

/* Texts of a device item. */
#define VD_DEVICE_TEXT_UNIQUE_NAME 0
#define VD_DEVICE_TEXT_BASE_NAME 1

/* Property methods, the `method` argument of the com_* calls. */
enum {
    VD_M_ITEMS_COUNT = 1,        /* get_i32 */
    VD_M_ITEMS_ITEM,             /* get_obj by index */
    VD_M_ITEMS_FIND,             /* get_obj by id text */
    VD_M_ITEMS_CATEGORIES,       /* get_obj */
    VD_M_CATEGORIES_NAMES,       /* get_obj */
    VD_M_CATEGORIES_ITEM_IDS,    /* get_obj by category name */
    VD_M_STRINGS_COUNT,          /* get_i32 */
    VD_M_STRINGS_ITEM,           /* get_text by index (get_text_at) */
    VD_M_ITEM_NAME,              /* get_text */
    VD_M_ITEM_ID,                /* get_guid */
    VD_M_ITEM_ELEMENTS,          /* get_obj */
    VD_M_ELEMENTS_COUNT,         /* get_i32 */
    VD_M_ELEMENTS_ITEM,          /* get_obj by index */
    VD_M_ELEMENTS_FIND,          /* get_obj by id text */
    VD_M_ELEMENT_NAME,           /* get_text */
    VD_M_ELEMENT_ID,             /* get_guid */
    VD_M_ELEMENT_PARENT,         /* get_obj */
    VD_M_ELEMENT_IFACE_COUNT,    /* get_i32 */
    VD_M_ELEMENT_IFACE,          /* get_obj by index */
    VD_M_ELEMENT_FIND_IFACE,     /* get_obj by interface id text */
    VD_M_IFACE_ID,               /* get_guid */
    VD_M_IFACE_PARENT,           /* get_obj */
    VD_M_IFACE_AVAILABLE,        /* get_i32 (VARIANT_BOOL) */
    VD_M_IFACE_READ_ONLY,        /* get_i32 (VARIANT_BOOL) */
    VD_M_RANGE_VALUE,            /* get_i32 */
    VD_M_RANGE_SET_VALUE,        /* set_i32 */
    VD_M_RANGE_MIN,              /* get_i32 */
    VD_M_RANGE_MAX,              /* get_i32 */
    VD_M_RANGE_STEP,             /* get_i32 */
    VD_M_RANGE_DEFAULT,          /* get_i32 */
    VD_M_ABS_VALUE,              /* get_f64 */
    VD_M_ABS_SET_VALUE,          /* set_f64 */
    VD_M_ABS_MIN,                /* get_f64 */
    VD_M_ABS_MAX,                /* get_f64 */
    VD_M_ABS_DEFAULT,            /* get_f64 */
    VD_M_ABS_UNIT,               /* get_text */
    VD_M_SWITCH_VALUE,           /* get_i32 (VARIANT_BOOL) */
    VD_M_SWITCH_SET_VALUE,       /* set_i32 (VARIANT_BOOL) */
    VD_M_BUTTON_PUSH,            /* invoke */
    VD_M_STRLIST_STRINGS,        /* get_obj */
    VD_M_STRLIST_VALUE_TEXT,     /* get_text */
    VD_M_STRLIST_SET_VALUE_TEXT, /* set_text */
    VD_M_QUERY_INTERFACE,        /* com_query */
    VD_M_COUNT_
};

typedef struct vidorra_api_table {
    uint32_t struct_size;
    uint32_t version;

    /* Library. init_library may be called any number of times; exit_library
     * ends the library whatever the count: it closes every grabber's
     * device, stops live mode and the notifier thread. From the moment it
     * begins until the next init_library no listener hears of anything. */
    int32_t (*init_library)(int32_t coinit);
    void (*exit_library)(void);

    /* Task memory and BSTR texts. */
    void* (*mem_alloc)(uint64_t size);
    void (*mem_free)(void* p);
    vd_char16* (*bstr_alloc)(const vd_char16* text, uint32_t length);
    void (*bstr_free)(vd_char16* text);
    uint32_t (*bstr_length)(const vd_char16* text);

    /* Grabbers. grabber_ctx is passed back to every callback. */
    vd_grabber* (*grabber_create)(void* grabber_ctx);
    void (*grabber_destroy)(vd_grabber* g);
    /* Returns the code; *text (may be null) gets the text in task memory. */
    int32_t (*grabber_last_error)(vd_grabber* g, vd_char16** text);

    /* Device list: *items is an array in task memory of `count` device
     * items, each carrying one reference. */
    int32_t (*grabber_enum_devices)(vd_grabber* g, vd_device*** items, uint64_t* count);
    int32_t (*grabber_open)(vd_grabber* g, vd_device* item);
    int32_t (*grabber_close)(vd_grabber* g);
    int32_t (*grabber_is_open)(vd_grabber* g);
    int32_t (*grabber_is_valid)(vd_grabber* g);
    vd_device* (*grabber_get_device)(vd_grabber* g); /* new reference or null */

    int32_t (*grabber_add_listener)(vd_grabber* g, const vd_listener_callbacks* cb, void* ctx, uint32_t mask);
    int32_t (*grabber_remove_listener)(vd_grabber* g, void* ctx, uint32_t mask);
    int32_t (*grabber_is_listener_registered)(vd_grabber* g, void* ctx, uint32_t mask);

    int32_t (*grabber_set_overlay_position)(vd_grabber* g, int32_t position);
    /* cb == null removes the sink. accepted: count entries; an entry whose
     * width and height are 0 accepts its subtype at any size; no entry
     * accepts everything. */
    int32_t (*grabber_set_sink)(vd_grabber* g, const vd_sink_callbacks* cb, void* ctx, const vd_frame_type* accepted,
                                uint32_t count);

    int32_t (*grabber_is_live)(vd_grabber* g);
    int32_t (*grabber_start_live)(vd_grabber* g, int32_t show_window);
    int32_t (*grabber_stop_live)(vd_grabber* g);

    int32_t (*grabber_get_format)(vd_grabber* g, vd_format* out);
    int32_t (*grabber_set_format)(vd_grabber* g, const vd_format* format);
    /* norm_id 0 on a device without norms: its formats. */
    int32_t (*grabber_get_format_descs)(vd_grabber* g, int32_t norm_id, vd_format_desc** descs, uint64_t* count);

    int32_t (*grabber_get_fps)(vd_grabber* g, double* fps);
    int32_t (*grabber_set_fps)(vd_grabber* g, double fps);
    int32_t (*grabber_get_fps_list)(vd_grabber* g, const vd_format* format, double** rates, uint64_t* count);

    int32_t (*grabber_get_norm)(vd_grabber* g, vd_norm* out);
    int32_t (*grabber_set_norm)(vd_grabber* g, int32_t norm_id);
    int32_t (*grabber_get_norms)(vd_grabber* g, vd_norm** norms, uint64_t* count);

    int32_t (*grabber_get_channel)(vd_grabber* g, vd_channel* out);
    int32_t (*grabber_set_channel)(vd_grabber* g, int32_t value);
    int32_t (*grabber_get_channels)(vd_grabber* g, vd_channel** channels, uint64_t* count);
    /* Text of a channel, in task memory; null when unknown. */
    vd_char16* (*channel_text)(const vd_channel* channel);

    /* The device's property collection (one reference) or null. */
    int32_t (*grabber_get_properties)(vd_grabber* g, vd_com** items);

    /* Device items. */
    uint32_t (*device_addref)(vd_device* d);
    uint32_t (*device_release)(vd_device* d);
    vd_char16* (*device_text)(vd_device* d, int32_t which); /* task memory or null */
    int32_t (*device_serial)(vd_device* d, int64_t* serial);
    vd_hresult (*device_ks_get)(vd_device* d, const vd_guid* property_set, uint32_t property_id, void* in,
                                uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned);

    /* Property objects. */
    uint32_t (*com_addref)(vd_com* o);
    uint32_t (*com_release)(vd_com* o);
    vd_hresult (*com_query)(vd_com* o, const vd_guid* iid, vd_com** out);
    vd_hresult (*com_get_i32)(vd_com* o, uint32_t method, int32_t* value);
    vd_hresult (*com_set_i32)(vd_com* o, uint32_t method, int32_t value);
    vd_hresult (*com_get_f64)(vd_com* o, uint32_t method, double* value);
    vd_hresult (*com_set_f64)(vd_com* o, uint32_t method, double value);
    vd_hresult (*com_get_text)(vd_com* o, uint32_t method, int32_t index, vd_char16** bstr);
    vd_hresult (*com_set_text)(vd_com* o, uint32_t method, const vd_char16* text);
    vd_hresult (*com_get_guid)(vd_com* o, uint32_t method, vd_guid* value);
    /* index for the *_ITEM methods, key for the *_FIND and ITEM_IDS ones. */
    vd_hresult (*com_get_obj)(vd_com* o, uint32_t method, int32_t index, const vd_char16* key, vd_com** out);
    vd_hresult (*com_invoke)(vd_com* o, uint32_t method);
} vidorra_api_table;

typedef const vidorra_api_table* (*vidorra_get_api_fn)(uint32_t version);

/* ---- Media subtypes ------------------------------------------------------ */

/* FourCC subtypes: {XXXXXXXX-0000-0010-8000-00AA00389B71}, data1 = FourCC. */
static inline vd_guid vd_fourcc_subtype(char a, char b, char c, char d)
{
    vd_guid g = {(uint32_t)(uint8_t)a | ((uint32_t)(uint8_t)b << 8) | ((uint32_t)(uint8_t)c << 16) |
                     ((uint32_t)(uint8_t)d << 24),
                 0x0000,
                 0x0010,
                 {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return g;
}

/* The DirectShow RGB subtypes {E436EB7A..7E-524F-11CE-9F53-0020AF0BA770}. */
static inline vd_guid vd_rgb_subtype(uint32_t last_byte_of_data1)
{
    vd_guid g = {
        0xE436EB00u | (last_byte_of_data1 & 0xFFu), 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    return g;
}
#define VD_RGB8_BYTE 0x7Au
#define VD_RGB565_BYTE 0x7Bu
#define VD_RGB555_BYTE 0x7Cu
#define VD_RGB24_BYTE 0x7Du
#define VD_RGB32_BYTE 0x7Eu

static inline int vd_guid_equal(const vd_guid* a, const vd_guid* b) { return memcmp(a, b, sizeof(vd_guid)) == 0; }

static inline int vd_is_fourcc_subtype(const vd_guid* g)
{
    vd_guid t = vd_fourcc_subtype(0, 0, 0, 0);
    return g->data2 == t.data2 && g->data3 == t.data3 && memcmp(g->data4, t.data4, 8) == 0;
}

static inline int vd_is_rgb_subtype(const vd_guid* g)
{
    vd_guid t = vd_rgb_subtype(0);
    return (g->data1 & 0xFFFFFF00u) == 0xE436EB00u && (g->data1 & 0xFFu) >= VD_RGB8_BYTE &&
           (g->data1 & 0xFFu) <= VD_RGB32_BYTE && g->data2 == t.data2 && g->data3 == t.data3 &&
           memcmp(g->data4, t.data4, 8) == 0;
}

static inline uint32_t vd_fourcc(char a, char b, char c, char d) { return vd_fourcc_subtype(a, b, c, d).data1; }

/* Bits per pixel of a subtype; 0 for a subtype the SDK does not know. */
static inline uint32_t vd_bits_per_pixel(const vd_guid* g)
{
    if (vd_is_rgb_subtype(g)) {
        switch (g->data1 & 0xFFu) {
        case VD_RGB8_BYTE: return 8;
        case VD_RGB565_BYTE: return 16;
        case VD_RGB555_BYTE: return 16;
        case VD_RGB24_BYTE: return 24;
        case VD_RGB32_BYTE: return 32;
        default: return 0;
        }
    }
    if (!vd_is_fourcc_subtype(g))
        return 0;
    const uint32_t f = g->data1;
    if (f == vd_fourcc('Y', '8', '0', '0') || f == vd_fourcc('Y', '8', ' ', ' ') || f == vd_fourcc('B', 'Y', '8', ' '))
        return 8;
    if (f == vd_fourcc('Y', '1', '6', ' ') || f == vd_fourcc('Y', 'U', 'Y', '2') ||
        f == vd_fourcc('U', 'Y', 'V', 'Y') || f == vd_fourcc('Y', 'G', 'B', '0') || f == vd_fourcc('Y', 'G', 'B', '1'))
        return 16;
    if (f == vd_fourcc('R', 'G', 'B', '6'))
        return 64;
    return 0;
}

/* Subtypes whose images lie bottom row first in memory, as DIBs do. */
static inline int vd_is_bottom_up(const vd_guid* g)
{
    return vd_is_rgb_subtype(g) || (vd_is_fourcc_subtype(g) && g->data1 == vd_fourcc('R', 'G', 'B', '6'));
}

#ifdef __cplusplus
}
#endif

#endif
