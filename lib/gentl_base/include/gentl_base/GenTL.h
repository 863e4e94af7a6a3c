/*
 * GenTL 1.5 C interface of the VD2GenTL producer: basic types, handles,
 * enumerations, the packed records, and the exported functions with
 * function-pointer types for consumers that load the library at run time.
 *
 * Usable from C and C++. In C++ every name lives in namespace GenTL; the
 * functions keep C linkage, so their symbol names are the plain names.
 *
 * A few items of the later GenTL 1.6 are included because the producer uses
 * or reports them (DSGetBufferInfoStacked, GC_ERR_AMBIGUOUS, some info
 * commands); they are marked "1.6".
 */
#ifndef VD2GENTL_GENTL_H
#define VD2GENTL_GENTL_H

#include <stddef.h>
#include <stdint.h>

#define GenTLMajorVersion 1
#define GenTLMinorVersion 5
#define GenTLSubMinorVersion 0
/* Packs a version into one integer: major in the top byte, minor from bit 16 and subminor in the
   low 16 bits. For 1.5.0 this gives 1<<24 + 5<<16 + 0 = 16777216 + 327680 = 17104896 (0x01050000).
   The fields are added, not masked, so a minor above 255 or a subminor above 65535 spills into the
   next field up. */
#define GC_GENTL_HEADER_VERSION_CODE(major, minor, subminor) (((major) << 24) + ((minor) << 16) + (subminor))
/* Because the fields run from most to least significant, two such codes compare as plain integers:
   1.6.0 (0x01060000) is greater than 1.5.0 (0x01050000) as long as each field fits its width. */
#define GC_GENTL_HEADER_VERSION GC_GENTL_HEADER_VERSION_CODE(GenTLMajorVersion, GenTLMinorVersion, GenTLSubMinorVersion)

/* Calling convention: only 32-bit x86 has more than one. */
#if defined(_WIN32) && !defined(_WIN64)
#define GC_CALLTYPE __stdcall
#elif defined(__GNUC__) && defined(__i386__)
/* With stdcall the called function pops its own arguments, so caller and producer must agree. The
   same macro sits inside every function-pointer typedef below for that reason. On 64-bit targets
   the macro is empty, since there is only one convention. */
#define GC_CALLTYPE __attribute__((stdcall))
#else
#define GC_CALLTYPE
#endif

/*
 * GENTL_API_EXPORT marks the exported functions. On Windows the producer's
 * own build defines GENTL_PRODUCER_BUILD (dllexport); consumers get
 * dllimport, or nothing with GENTL_NO_DECLSPEC (for GetProcAddress users).
 */
#if defined(_WIN32)
#if defined(GENTL_PRODUCER_BUILD)
#define GENTL_API_EXPORT __declspec(dllexport)
#elif defined(GENTL_NO_DECLSPEC)
#define GENTL_API_EXPORT
#else
/* Consumers that link against the import library get dllimport by default. Code that resolves the
   entry points itself with GetProcAddress defines GENTL_NO_DECLSPEC, so the declarations no longer
   refer to imported symbols. */
#define GENTL_API_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
/* Default visibility keeps the entry points exported even when the library is built with hidden
   visibility as the default. The GenTL functions have C linkage, so their symbols carry the plain
   names. */
#define GENTL_API_EXPORT __attribute__((visibility("default")))
#else
#define GENTL_API_EXPORT
#endif

/* Every handle type is a void pointer, so this one null value serves as the invalid value for all
   of them. */
#define GENTL_INVALID_HANDLE NULL
/* All 64 bits set, the largest uint64_t. The iTimeout parameters are uint64_t, so this value can
   be passed there to mean waiting with no limit. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL

#ifdef __cplusplus
extern "C" {
namespace GenTL {
#endif

/* ---- Basic types ------------------------------------------------------ */

#ifdef __cplusplus
typedef bool bool8_t;
#else
/* In C the type is a byte where any nonzero value means true. In C++ it is bool, which the layout
   check below requires to be one byte, so a pbChanged flag has the same size for C and C++
   callers. */
typedef uint8_t bool8_t; /* 0 = false, anything else = true */
#endif

/* All handle types are the same void pointer, so the compiler accepts any handle where another is
   expected. The separate names only tell the reader which module a handle should come from. */
typedef void* TL_HANDLE;
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
/* The same type covers the port of a module and the port of the remote device obtained through
   DevGetPort. */
typedef void* PORT_HANDLE; /* any module handle or the remote-device port */
typedef void* BUFFER_HANDLE;
/* GCRegisterEvent and GCUnregisterEvent take this type, so events are registered on whichever
   module they come from. */
typedef void* EVENTSRC_HANDLE; /* TL, IF, DEV, DS or BUFFER handle */
typedef void* EVENT_HANDLE;

/* ---- Result codes ----------------------------------------------------- */

enum GC_ERROR_LIST {
    /* Success is zero and every standard error is negative, starting at -1001 and counting down. A
       caller can therefore test for failure with a plain nonzero check. */
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    GC_ERR_INVALID_VALUE = -1019,
    GC_ERR_RESOURCE_EXHAUSTED = -1020,
    GC_ERR_OUT_OF_MEMORY = -1021,
    GC_ERR_BUSY = -1022,
    GC_ERR_AMBIGUOUS = -1023, /* 1.6 */
    /* Values from here downward are free for a producer's own error codes; the gap from -1023 to
       -10000 is not used. */
    GC_ERR_CUSTOM_ID = -10000 /* this value and below: implementation specific */
};
/* The result type is a fixed 32-bit integer rather than the enum. The size of an enum is left to
   the compiler, while the records and function signatures need a known width; the layout check
   below asserts 4 bytes. */
typedef int32_t GC_ERROR;

/* ---- Info data types -------------------------------------------------- */

enum INFO_DATATYPE_LIST {
    /* Each *GetInfo call writes one of these values to piType, and the caller uses it to read
       pBuffer. For example, INFO_DATATYPE_UINT64 means pBuffer holds 8 bytes read as uint64_t, and
       INFO_DATATYPE_STRING means text. */
    INFO_DATATYPE_UNKNOWN = 0,
    INFO_DATATYPE_STRING = 1,
    INFO_DATATYPE_STRINGLIST = 2,
    INFO_DATATYPE_INT16 = 3,
    INFO_DATATYPE_UINT16 = 4,
    INFO_DATATYPE_INT32 = 5,
    INFO_DATATYPE_UINT32 = 6,
    INFO_DATATYPE_INT64 = 7,
    INFO_DATATYPE_UINT64 = 8,
    INFO_DATATYPE_FLOAT64 = 9,
    INFO_DATATYPE_PTR = 10,
    INFO_DATATYPE_BOOL8 = 11,
    INFO_DATATYPE_SIZET = 12,
    INFO_DATATYPE_BUFFER = 13,
    INFO_DATATYPE_PTRDIFF = 14,
    INFO_DATATYPE_CUSTOM_ID = 1000
};
/* Kept as int32_t, like every other enumeration below, so the piType out-parameters and record
   fields have a fixed width. */
typedef int32_t INFO_DATATYPE;

/* An encoding code, which can be read back through TL_INFO_CHAR_ENCODING. */
enum TL_CHAR_ENCODING_LIST { TL_CHAR_ENCODING_ASCII = 0, TL_CHAR_ENCODING_UTF8 = 1 };
typedef int32_t TL_CHAR_ENCODING;

/* ---- Info commands ---------------------------------------------------- */

enum TL_INFO_CMD_LIST {
    /* GCGetInfo and TLGetInfo both take TL_INFO_CMD, so these codes query the library without a
       handle as well as through an open system handle. */
    TL_INFO_ID = 0,
    TL_INFO_VENDOR = 1,
    TL_INFO_MODEL = 2,
    TL_INFO_VERSION = 3,
    TL_INFO_TLTYPE = 4,
    TL_INFO_NAME = 5,
    TL_INFO_PATHNAME = 6,
    TL_INFO_DISPLAYNAME = 7,
    TL_INFO_CHAR_ENCODING = 8,
    TL_INFO_GENTL_VER_MAJOR = 9,
    TL_INFO_GENTL_VER_MINOR = 10,
    /* Each command list stops well below 1000 and reserves 1000 and above for a producer's own
       codes, leaving room for later standard values. */
    TL_INFO_CUSTOM_ID = 1000
};
typedef int32_t TL_INFO_CMD;

/* These codes serve TLGetInterfaceInfo, which looks an interface up by its ID string before it is
   opened, and IFGetInfo, which works on an open interface handle. */
enum INTERFACE_INFO_CMD_LIST {
    INTERFACE_INFO_ID = 0,
    INTERFACE_INFO_DISPLAYNAME = 1,
    INTERFACE_INFO_TLTYPE = 2,
    INTERFACE_INFO_CUSTOM_ID = 1000
};
typedef int32_t INTERFACE_INFO_CMD;

/* These values are passed as iOpenFlags to IFOpenDevice and set the access mode for the new device
   handle. */
enum DEVICE_ACCESS_FLAGS_LIST {
    DEVICE_ACCESS_UNKNOWN = 0,
    DEVICE_ACCESS_NONE = 1,
    DEVICE_ACCESS_READONLY = 2,
    DEVICE_ACCESS_CONTROL = 3,
    DEVICE_ACCESS_EXCLUSIVE = 4,
    DEVICE_ACCESS_CUSTOM_ID = 1000
};
typedef int32_t DEVICE_ACCESS_FLAGS;

enum DEVICE_ACCESS_STATUS_LIST {
    DEVICE_ACCESS_STATUS_UNKNOWN = 0,
    DEVICE_ACCESS_STATUS_READWRITE = 1,
    DEVICE_ACCESS_STATUS_READONLY = 2,
    DEVICE_ACCESS_STATUS_NOACCESS = 3,
    DEVICE_ACCESS_STATUS_BUSY = 4,
    DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
    DEVICE_ACCESS_STATUS_OPEN_READONLY = 6,
    DEVICE_ACCESS_STATUS_CUSTOM_ID = 1000
};
typedef int32_t DEVICE_ACCESS_STATUS;

/* These codes serve IFGetDeviceInfo, which looks a device up by its ID string, and DevGetInfo,
   which works on an open device handle. */
enum DEVICE_INFO_CMD_LIST {
    DEVICE_INFO_ID = 0,
    DEVICE_INFO_VENDOR = 1,
    DEVICE_INFO_MODEL = 2,
    DEVICE_INFO_TLTYPE = 3,
    DEVICE_INFO_DISPLAYNAME = 4,
    DEVICE_INFO_ACCESS_STATUS = 5,
    DEVICE_INFO_USER_DEFINED_NAME = 6,
    DEVICE_INFO_SERIAL_NUMBER = 7,
    DEVICE_INFO_VERSION = 8,
    DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
    DEVICE_INFO_CUSTOM_ID = 1000
};
typedef int32_t DEVICE_INFO_CMD;

/* These values are passed as iOperation to DSFlushQueue and choose which buffers move between the
   input and output queues, or are discarded. */
enum ACQ_QUEUE_TYPE_LIST {
    ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
    ACQ_QUEUE_OUTPUT_DISCARD = 1,
    ACQ_QUEUE_ALL_TO_INPUT = 2,
    ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
    ACQ_QUEUE_ALL_DISCARD = 4,
    ACQ_QUEUE_CUSTOM_ID = 1000
};
typedef int32_t ACQ_QUEUE_TYPE;

enum ACQ_START_FLAGS_LIST { ACQ_START_FLAGS_DEFAULT = 0, ACQ_START_FLAGS_CUSTOM_ID = 1000 };
typedef int32_t ACQ_START_FLAGS;

/* These are the only named stop flags; apart from the custom range, DSStopAcquisition expects one
   of these two values. */
enum ACQ_STOP_FLAGS_LIST { ACQ_STOP_FLAGS_DEFAULT = 0, ACQ_STOP_FLAGS_KILL = 1, ACQ_STOP_FLAGS_CUSTOM_ID = 1000 };
typedef int32_t ACQ_STOP_FLAGS;

/* These codes are the queries accepted by DSGetInfo. Each answer comes back with its INFO_DATATYPE
   in piType. */
enum STREAM_INFO_CMD_LIST {
    STREAM_INFO_ID = 0,
    STREAM_INFO_NUM_DELIVERED = 1,
    STREAM_INFO_NUM_UNDERRUN = 2,
    STREAM_INFO_NUM_ANNOUNCED = 3,
    STREAM_INFO_NUM_QUEUED = 4,
    STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
    STREAM_INFO_NUM_STARTED = 6,
    STREAM_INFO_PAYLOAD_SIZE = 7,
    STREAM_INFO_IS_GRABBING = 8,
    STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
    STREAM_INFO_TLTYPE = 10,
    STREAM_INFO_NUM_CHUNKS_MAX = 11,
    STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
    STREAM_INFO_BUF_ALIGNMENT = 13,
    STREAM_INFO_FLOW_TABLE = 14,                /* 1.6 */
    STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR = 15, /* 1.6 */
    STREAM_INFO_CUSTOM_ID = 1000
};
typedef int32_t STREAM_INFO_CMD;

/* These codes are used in two places: as the command for DSGetBufferInfo and as iInfoCmd in each
   DS_BUFFER_INFO_STACKED entry. */
enum BUFFER_INFO_CMD_LIST {
    BUFFER_INFO_BASE = 0,
    BUFFER_INFO_SIZE = 1,
    BUFFER_INFO_USER_PTR = 2,
    BUFFER_INFO_TIMESTAMP = 3,
    BUFFER_INFO_NEW_DATA = 4,
    BUFFER_INFO_IS_QUEUED = 5,
    BUFFER_INFO_IS_ACQUIRING = 6,
    BUFFER_INFO_IS_INCOMPLETE = 7,
    BUFFER_INFO_TLTYPE = 8,
    BUFFER_INFO_SIZE_FILLED = 9,
    BUFFER_INFO_WIDTH = 10,
    BUFFER_INFO_HEIGHT = 11,
    BUFFER_INFO_XOFFSET = 12,
    BUFFER_INFO_YOFFSET = 13,
    BUFFER_INFO_XPADDING = 14,
    BUFFER_INFO_YPADDING = 15,
    BUFFER_INFO_FRAMEID = 16,
    BUFFER_INFO_IMAGEPRESENT = 17,
    BUFFER_INFO_IMAGEOFFSET = 18,
    BUFFER_INFO_PAYLOADTYPE = 19,
    BUFFER_INFO_PIXELFORMAT = 20,
    BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
    BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
    BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
    BUFFER_INFO_CHUNKLAYOUTID = 24,
    BUFFER_INFO_FILENAME = 25,
    BUFFER_INFO_PIXEL_ENDIANNESS = 26,
    BUFFER_INFO_DATA_SIZE = 27,
    BUFFER_INFO_TIMESTAMP_NS = 28,
    BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
    BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
    BUFFER_INFO_IS_COMPOSITE = 31, /* 1.6 */
    BUFFER_INFO_CUSTOM_ID = 1000
};
typedef int32_t BUFFER_INFO_CMD;

/* These codes are used by DSGetBufferPartInfo and as iInfoCmd in DS_BUFFER_PART_INFO_STACKED. In
   both, the part index is a separate uint32_t that is counted against the number
   DSGetNumBufferParts reports. */
enum BUFFER_PART_INFO_CMD_LIST {
    BUFFER_PART_INFO_BASE = 0,
    BUFFER_PART_INFO_DATA_SIZE = 1,
    BUFFER_PART_INFO_DATA_TYPE = 2,
    BUFFER_PART_INFO_DATA_FORMAT = 3,
    BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
    BUFFER_PART_INFO_WIDTH = 5,
    BUFFER_PART_INFO_HEIGHT = 6,
    BUFFER_PART_INFO_XOFFSET = 7,
    BUFFER_PART_INFO_YOFFSET = 8,
    BUFFER_PART_INFO_XPADDING = 9,
    BUFFER_PART_INFO_SOURCE_ID = 10,
    BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
    BUFFER_PART_INFO_REGION_ID = 12,       /* 1.6 */
    BUFFER_PART_INFO_DATA_PURPOSE_ID = 13, /* 1.6 */
    BUFFER_PART_INFO_CUSTOM_ID = 1000
};
typedef int32_t BUFFER_PART_INFO_CMD;

/* These are the payload-type values a buffer reports through BUFFER_INFO_PAYLOADTYPE. */
enum PAYLOADTYPE_INFO_IDS {
    PAYLOAD_TYPE_UNKNOWN = 0,
    PAYLOAD_TYPE_IMAGE = 1,
    PAYLOAD_TYPE_RAW_DATA = 2,
    PAYLOAD_TYPE_FILE = 3,
    /* Still listed so the numbering stays fixed; the next value is 5 either way. */
    PAYLOAD_TYPE_CHUNK_DATA = 4, /* deprecated */
    PAYLOAD_TYPE_JPEG = 5,
    PAYLOAD_TYPE_JPEG2000 = 6,
    PAYLOAD_TYPE_H264 = 7,
    PAYLOAD_TYPE_CHUNK_ONLY = 8,
    PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
    PAYLOAD_TYPE_MULTI_PART = 10,
    PAYLOAD_TYPE_GENDC = 11, /* 1.6 */
    PAYLOAD_TYPE_CUSTOM_ID = 1000
};
typedef int32_t PAYLOADTYPE_INFO_ID;

/* This namespace tells the reader which numbering a BUFFER_INFO_PIXELFORMAT value belongs to, so
   the same number can mean different formats in different namespaces. */
enum PIXELFORMAT_NAMESPACE_IDS {
    PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
    PIXELFORMAT_NAMESPACE_GEV = 1,
    PIXELFORMAT_NAMESPACE_IIDC = 2,
    PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
    PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
    PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000
};
typedef int32_t PIXELFORMAT_NAMESPACE_ID;

enum PIXELENDIANNESS_IDS { PIXELENDIANNESS_UNKNOWN = 0, PIXELENDIANNESS_LITTLE = 1, PIXELENDIANNESS_BIG = 2 };
typedef int32_t PIXELENDIANNESS_ID;

/* These values tell what kind of data one part of a multi-part buffer holds. */
enum PARTDATATYPE_IDS {
    PART_DATATYPE_UNKNOWN = 0,
    PART_DATATYPE_2D_IMAGE = 1,
    PART_DATATYPE_2D_PLANE_BIPLANAR = 2,
    PART_DATATYPE_2D_PLANE_TRIPLANAR = 3,
    PART_DATATYPE_2D_PLANE_QUADPLANAR = 4,
    PART_DATATYPE_3D_IMAGE = 5,
    PART_DATATYPE_3D_PLANE_BIPLANAR = 6,
    PART_DATATYPE_3D_PLANE_TRIPLANAR = 7,
    PART_DATATYPE_3D_PLANE_QUADPLANAR = 8,
    PART_DATATYPE_CONFIDENCE_MAP = 9,
    PART_DATATYPE_JPEG = 10,     /* 1.6 */
    PART_DATATYPE_JPEG2000 = 11, /* 1.6 */
    PART_DATATYPE_CUSTOM_ID = 1000
};
typedef int32_t PARTDATATYPE_ID;

/* These codes are the queries accepted by GCGetPortInfo, on any module port. */
enum PORT_INFO_CMD_LIST {
    PORT_INFO_ID = 0,
    PORT_INFO_VENDOR = 1,
    PORT_INFO_MODEL = 2,
    PORT_INFO_TLTYPE = 3,
    PORT_INFO_MODULE = 4,
    PORT_INFO_LITTLE_ENDIAN = 5,
    PORT_INFO_BIG_ENDIAN = 6,
    PORT_INFO_ACCESS_READ = 7,
    PORT_INFO_ACCESS_WRITE = 8,
    PORT_INFO_ACCESS_NA = 9,
    PORT_INFO_ACCESS_NI = 10,
    PORT_INFO_VERSION = 11,
    PORT_INFO_PORTNAME = 12,
    PORT_INFO_CUSTOM_ID = 1000
};
typedef int32_t PORT_INFO_CMD;

/* These are the schemes a port URL can use: read from the port itself, fetched over HTTP, or read
   from a file. */
enum URL_SCHEME_IDS { URL_SCHEME_LOCAL = 0, URL_SCHEME_HTTP = 1, URL_SCHEME_FILE = 2, URL_SCHEME_CUSTOM_ID = 1000 };
typedef int32_t URL_SCHEME_ID;

/* These codes serve GCGetPortURLInfo. Its uint32_t index is counted against the number
   GCGetNumPortURLs reports. */
enum URL_INFO_CMD_LIST {
    URL_INFO_URL = 0,
    URL_INFO_SCHEMA_VER_MAJOR = 1,
    URL_INFO_SCHEMA_VER_MINOR = 2,
    URL_INFO_FILE_VER_MAJOR = 3,
    URL_INFO_FILE_VER_MINOR = 4,
    URL_INFO_FILE_VER_SUBMINOR = 5,
    URL_INFO_FILE_SHA1_HASH = 6,
    URL_INFO_FILE_REGISTER_ADDRESS = 7,
    URL_INFO_FILE_SIZE = 8,
    URL_INFO_SCHEME = 9,
    URL_INFO_FILENAME = 10,
    URL_INFO_CUSTOM_ID = 1000
};
typedef int32_t URL_INFO_CMD;

/* These values are passed as iEventID to GCRegisterEvent and GCUnregisterEvent, and they choose
   what EventGetData delivers. */
enum EVENT_TYPE_LIST {
    EVENT_ERROR = 0,
    EVENT_NEW_BUFFER = 1,
    EVENT_FEATURE_INVALIDATE = 2,
    EVENT_FEATURE_CHANGE = 3,
    EVENT_REMOTE_DEVICE = 4,
    EVENT_MODULE = 5,
    EVENT_CUSTOM_ID = 1000
};
typedef int32_t EVENT_TYPE;

/* These codes are the queries accepted by EventGetInfo on an event handle. */
enum EVENT_INFO_CMD_LIST {
    EVENT_EVENT_TYPE = 0,
    EVENT_NUM_IN_QUEUE = 1,
    EVENT_NUM_FIRED = 2,
    EVENT_SIZE_MAX = 3,
    EVENT_INFO_DATA_SIZE_MAX = 4,
    EVENT_INFO_CUSTOM_ID = 1000
};
typedef int32_t EVENT_INFO_CMD;

/* These codes serve EventGetDataInfo, which reads a field out of event data that EventGetData has
   already delivered. */
enum EVENT_DATA_INFO_CMD_LIST {
    EVENT_DATA_ID = 0,
    EVENT_DATA_VALUE = 1,
    EVENT_DATA_NUMID = 2,
    EVENT_DATA_CUSTOM_ID = 1000,
    /* This producer's own ids (UINT64) for new-buffer events. */
    EVENT_DATA_KSV_TIMESTAMP = 1001,
    /* Both ids sit above EVENT_DATA_CUSTOM_ID, in the implementation-specific range. A consumer
       should ask for them only from this producer, and the value comes back as UINT64. */
    EVENT_DATA_KSV_FRAMEID = 1002
};
typedef int32_t EVENT_DATA_INFO_CMD;

/* 1.6 */
enum FLOW_INFO_CMD_LIST { FLOW_INFO_SIZE = 0, FLOW_INFO_CUSTOM_ID = 1000 };
/* The flow-info command type. No function declared here takes it. */
typedef int32_t FLOW_INFO_CMD;

/* 1.6 */
enum SEGMENT_INFO_CMD_LIST {
    /* The segment-info commands. No function declared here takes them. */
    SEGMENT_INFO_BASE = 0,
    SEGMENT_INFO_SIZE = 1,
    SEGMENT_INFO_IS_INCOMPLETE = 2,
    SEGMENT_INFO_SIZE_FILLED = 3,
    SEGMENT_INFO_DATA_SIZE = 4,
    SEGMENT_INFO_CUSTOM_ID = 1000
};
typedef int32_t SEGMENT_INFO_CMD;

/* ---- Records (byte-packed) -------------------------------------------- */

#pragma pack(push, 1)

/* What EventGetData delivers for EVENT_NEW_BUFFER. */
typedef struct S_EVENT_NEW_BUFFER {
    /* The record holds two pointers, so it has no padding either way: 16 bytes on 64-bit targets
       and 8 on 32-bit ones. BufferHandle can be passed straight to DSQueueBuffer or
       DSGetBufferInfo. */
    BUFFER_HANDLE BufferHandle;
    /* This is the pointer the consumer passed as pPrivate when it announced the buffer, so it can
       find its own bookkeeping without a lookup. */
    void* pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* One register access of GCReadPortStacked / GCWritePortStacked. */
typedef struct S_PORT_REGISTER_STACK_ENTRY {
    /* The 8-byte address comes first, so pBuffer always starts at offset 8. The entry is 24 bytes
       on 64-bit targets and 16 on 32-bit ones. */
    uint64_t Address;
    void* pBuffer;
    /* The number of bytes to move between pBuffer and Address for this single entry. */
    size_t Size;
} PORT_REGISTER_STACK_ENTRY;

/* One chunk of DSGetBufferChunkData; the offset counts from the buffer start. */
typedef struct S_SINGLE_CHUNK_DATA {
    uint64_t ChunkID;
    /* The offset is signed ptrdiff_t. Adding it to the buffer base gives the chunk's first byte,
       and ChunkLength bytes follow from there. */
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
} SINGLE_CHUNK_DATA;

/* One query of DSGetBufferInfoStacked (1.6). */
typedef struct S_DS_BUFFER_INFO_STACKED {
    /* Byte packing fixes the layout at iInfoCmd 0, iType 4, pBuffer 8, iSize 16 and iResult 24.
       That makes 28 bytes on 64-bit targets, where natural alignment would round the record up to
       32. */
    BUFFER_INFO_CMD iInfoCmd; /* in */
    INFO_DATATYPE iType;      /* out */
    void* pBuffer;            /* in, out */
    size_t iSize;             /* in, out */
    /* Each entry carries its own result, so one failing query does not hide the answers to the
       others. */
    GC_ERROR iResult;         /* out */
} DS_BUFFER_INFO_STACKED;

/* One query of DSGetBufferPartInfoStacked (1.6). */
typedef struct S_DS_BUFFER_PART_INFO_STACKED {
    /* The four 4-byte fields come first in a different order than in DS_BUFFER_INFO_STACKED
       (iResult before iType). pBuffer then lands at 16 and iSize at 24, for 32 bytes on 64-bit
       targets. Reordering the fields would break callers built against this layout. */
    uint32_t iPartIndex;           /* in */
    BUFFER_PART_INFO_CMD iInfoCmd; /* in */
    GC_ERROR iResult;              /* out */
    INFO_DATATYPE iType;           /* out */
    void* pBuffer;                 /* in, out */
    size_t iSize;                  /* in, out */
} DS_BUFFER_PART_INFO_STACKED;

#pragma pack(pop)

/* ---- Exported functions ----------------------------------------------- */

/* Library */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCInitLib(void);
/* This entry point is not part of the standard GenTL set. A consumer that loads the library at run
   time may not find it in other producers and should check for its absence. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCInitLibShared(void); /* this producer's shared-mode init */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCCloseLib(void);
/* Like every *GetInfo below, it uses piSize both ways: the caller passes the capacity of pBuffer,
   and the call reports the byte size of the answer. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                                size_t* piSize);
/* sErrText and piSize follow the same capacity-and-length pattern as the *GetInfo calls, and the
   numeric code comes back separately through piErrorCode. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

/* System */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLOpen(TL_HANDLE* phTL);
/* TLClose takes the handle that TLOpen produced. TLOpen is the top of the chain that runs system,
   interface, device, data stream. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLClose(TL_HANDLE hTL);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces);
/* The index runs from 0 up to the count TLGetNumInterfaces reports. The ID string returned here is
   the key that TLGetInterfaceInfo and TLOpenInterface take. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID,
                                                         INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                         void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
/* pbChanged reports whether the interface list differs after the update. iTimeout is uint64_t, so
   GENTL_INFINITE fits. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);

/* Interface */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFClose(IF_HANDLE hIface);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices);
/* The device ID returned here is what IFGetDeviceInfo and IFOpenDevice take; the index runs below
   the count from IFGetNumDevices. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID,
                                                    size_t* piSize);
/* The same update pattern as TLUpdateInterfaceList, one level down. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID,
                                                   DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice);
/* This and the other Get-Parent calls walk back up the system, interface, device, stream chain
   from a child handle. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem);

/* Device */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
/* Together with DevGetDataStreamID and DevOpenDataStream, this repeats the count, ID, open pattern
   of the levels above, this time for the streams of one device. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                                         size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                                                        DS_HANDLE* phDataStream);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                 void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevClose(DEV_HANDLE hDevice);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface);

/* Data stream */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize,
                                                       void* pPrivate, BUFFER_HANDLE* phBuffer);
/* DSAnnounceBuffer hands over memory the consumer owns. Here only a size is given and the producer
   provides the memory. In both cases pPrivate is the value that later returns as pUserPointer and
   through DSRevokeBuffer. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                               BUFFER_HANDLE* phBuffer);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
/* iNumToAcquire is a uint64_t count of buffers; GENTL_INFINITE fits this type. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                                         uint64_t iNumToAcquire);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSClose(DS_HANDLE hDataStream);
/* Revoking hands back the announced buffer pointer and pPrivate through the two out-parameters, so
   the consumer can release its own memory afterwards. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer,
                                                     void** ppPrivate);
/* Queuing puts an announced buffer back on the input side so it can be filled again. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                      BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                                      size_t* piSize);
/* piNumChunks gives the capacity of the pChunkData array on the way in and the number of chunks on
   the way out. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                           SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
/* The part count from this call bounds the iPartIndex values accepted by DSGetBufferPartInfo and
   DS_BUFFER_PART_INFO_STACKED. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                          uint32_t* piNumParts);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                          uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* iNumInfos is passed by value, unlike the size_t pointer of the port stacked calls. The array
   length cannot change, and the outcome of each query goes to that entry's own iResult field. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                             DS_BUFFER_INFO_STACKED* pInfoStacked,
                                                             size_t iNumInfos); /* 1.6 */

/* Port */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                    void* pBuffer, size_t* piSize);
/* GCGetNumPortURLs and GCGetPortURLInfo offer the same information for several URLs, one index at
   a time. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize); /* deprecated */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* piSize is in and out: it gives how many bytes to read from iAddress into pBuffer, and it reports
   how many were handled. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer,
                                                  size_t* piSize);
/* Performs several register reads in one call, one per PORT_REGISTER_STACK_ENTRY. piNumEntries is
   a pointer, so it can report a count back as well as give the length. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                                        size_t* piNumEntries);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                                         size_t* piNumEntries);

/* Events */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID,
                                                      EVENT_HANDLE* phEvent);
/* Unregistering is keyed by event source and type rather than by the EVENT_HANDLE, so one source
   has at most one registration per type. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
/* For EVENT_NEW_BUFFER the data delivered is an EVENT_NEW_BUFFER_DATA record. piSize gives the
   capacity, and iTimeout takes GENTL_INFINITE. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize,
                                                   uint64_t iTimeout);
/* pInBuffer and iInSize are the bytes EventGetData delivered. This call reads one field out of
   them, such as this producer's own timestamp or frame-ID ids. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                                       EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                       void* pOutBuffer, size_t* piOutSize);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                                   void* pBuffer, size_t* piSize);
/* EventFlush discards queued event data. EventKill is a separate call that takes the same event
   handle. */
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE EventFlush(EVENT_HANDLE hEvent);
GENTL_API_EXPORT GC_ERROR GC_CALLTYPE EventKill(EVENT_HANDLE hEvent);

/* ---- Function-pointer types for dynamic loading ----------------------- */

typedef GC_ERROR(GC_CALLTYPE* PGCInitLib)(void);
/* Each pointer type mirrors an exported declaration exactly, including GC_CALLTYPE in the
   parentheses. A pointer cast to the wrong type still compiles on 32-bit x86 but leaves the stack
   unbalanced after the call. */
typedef GC_ERROR(GC_CALLTYPE* PGCInitLibShared)(void);
typedef GC_ERROR(GC_CALLTYPE* PGCCloseLib)(void);
typedef GC_ERROR(GC_CALLTYPE* PGCGetInfo)(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PGCGetLastError)(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

/* These pointer types are for the system-level calls, in the same order as the declarations above. */
typedef GC_ERROR(GC_CALLTYPE* PTLOpen)(TL_HANDLE* phTL);
typedef GC_ERROR(GC_CALLTYPE* PTLClose)(TL_HANDLE hTL);
typedef GC_ERROR(GC_CALLTYPE* PTLGetInfo)(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                          size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PTLGetNumInterfaces)(TL_HANDLE hTL, uint32_t* piNumIfaces);
typedef GC_ERROR(GC_CALLTYPE* PTLGetInterfaceID)(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PTLGetInterfaceInfo)(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                                   INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PTLOpenInterface)(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
typedef GC_ERROR(GC_CALLTYPE* PTLUpdateInterfaceList)(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);

/* These pointer types are for the interface-level calls. */
typedef GC_ERROR(GC_CALLTYPE* PIFClose)(IF_HANDLE hIface);
typedef GC_ERROR(GC_CALLTYPE* PIFGetInfo)(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                          void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PIFGetNumDevices)(IF_HANDLE hIface, uint32_t* piNumDevices);
typedef GC_ERROR(GC_CALLTYPE* PIFGetDeviceID)(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PIFUpdateDeviceList)(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
typedef GC_ERROR(GC_CALLTYPE* PIFGetDeviceInfo)(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                                INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PIFOpenDevice)(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                             DEV_HANDLE* phDevice);
typedef GC_ERROR(GC_CALLTYPE* PIFGetParentTL)(IF_HANDLE hIface, TL_HANDLE* phSystem);

/* These pointer types are for the device-level calls. */
typedef GC_ERROR(GC_CALLTYPE* PDevGetPort)(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
typedef GC_ERROR(GC_CALLTYPE* PDevGetNumDataStreams)(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
typedef GC_ERROR(GC_CALLTYPE* PDevGetDataStreamID)(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                                   size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PDevOpenDataStream)(DEV_HANDLE hDevice, const char* sDataStreamID,
                                                  DS_HANDLE* phDataStream);
typedef GC_ERROR(GC_CALLTYPE* PDevGetInfo)(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                           void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PDevClose)(DEV_HANDLE hDevice);
typedef GC_ERROR(GC_CALLTYPE* PDevGetParentIF)(DEV_HANDLE hDevice, IF_HANDLE* phIface);

/* These pointer types are for the data-stream calls, including the stacked buffer query. */
typedef GC_ERROR(GC_CALLTYPE* PDSAnnounceBuffer)(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                                 BUFFER_HANDLE* phBuffer);
typedef GC_ERROR(GC_CALLTYPE* PDSAllocAndAnnounceBuffer)(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                         BUFFER_HANDLE* phBuffer);
typedef GC_ERROR(GC_CALLTYPE* PDSFlushQueue)(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
typedef GC_ERROR(GC_CALLTYPE* PDSStartAcquisition)(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                                   uint64_t iNumToAcquire);
typedef GC_ERROR(GC_CALLTYPE* PDSStopAcquisition)(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
typedef GC_ERROR(GC_CALLTYPE* PDSGetInfo)(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                          void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PDSGetBufferID)(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
typedef GC_ERROR(GC_CALLTYPE* PDSClose)(DS_HANDLE hDataStream);
typedef GC_ERROR(GC_CALLTYPE* PDSRevokeBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer,
                                               void** ppPrivate);
typedef GC_ERROR(GC_CALLTYPE* PDSQueueBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
typedef GC_ERROR(GC_CALLTYPE* PDSGetBufferInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                                INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PDSGetBufferChunkData)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                     SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);
typedef GC_ERROR(GC_CALLTYPE* PDSGetParentDev)(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
typedef GC_ERROR(GC_CALLTYPE* PDSGetNumBufferParts)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
typedef GC_ERROR(GC_CALLTYPE* PDSGetBufferPartInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                                    BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                                    size_t* piSize);
/* This entry point is newer than the rest of the interface. A consumer loading it at run time
   should handle the case where the symbol is missing. */
typedef GC_ERROR(GC_CALLTYPE* PDSGetBufferInfoStacked)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                       DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos);

/* These pointer types are for the port calls, including the deprecated single-URL query. */
typedef GC_ERROR(GC_CALLTYPE* PGCGetPortInfo)(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                              void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PGCGetPortURL)(PORT_HANDLE hPort, char* sURL, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PGCGetNumPortURLs)(PORT_HANDLE hPort, uint32_t* piNumURLs);
typedef GC_ERROR(GC_CALLTYPE* PGCGetPortURLInfo)(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                                 INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PGCReadPort)(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PGCWritePort)(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PGCReadPortStacked)(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                                  size_t* piNumEntries);
typedef GC_ERROR(GC_CALLTYPE* PGCWritePortStacked)(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                                   size_t* piNumEntries);

/* These pointer types are for the event calls, mirroring the event declarations above. */
typedef GC_ERROR(GC_CALLTYPE* PGCRegisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
typedef GC_ERROR(GC_CALLTYPE* PGCUnregisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
typedef GC_ERROR(GC_CALLTYPE* PEventGetData)(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
typedef GC_ERROR(GC_CALLTYPE* PEventGetDataInfo)(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                                 EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                                 size_t* piOutSize);
typedef GC_ERROR(GC_CALLTYPE* PEventGetInfo)(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                             void* pBuffer, size_t* piSize);
typedef GC_ERROR(GC_CALLTYPE* PEventFlush)(EVENT_HANDLE hEvent);
typedef GC_ERROR(GC_CALLTYPE* PEventKill)(EVENT_HANDLE hEvent);

#ifdef __cplusplus
} /* namespace GenTL */
} /* extern "C" */
#endif

/* ---- Layout checks: the records are part of the binary interface ------ */

#if defined(__cplusplus)
#define GENTL_LAYOUT_CHECK(cond, text) static_assert(cond, text)
/* The typedefs live in namespace GenTL in C++, but the checks below sit outside it, so the names
   need this prefix there. In C the prefix is empty. */
#define GENTL_NS GenTL::
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* C11 and later check layouts with the built-in static assertion. */
#define GENTL_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#define GENTL_NS
#else
/* Two macro levels are needed so that __LINE__ expands to a number before it is pasted onto the
   name. */
#define GENTL_CHECK_CAT2(a, b) a##b
#define GENTL_CHECK_CAT(a, b) GENTL_CHECK_CAT2(a, b)
/* When the condition fails, the array size becomes -1 and compilation stops. Each check gets a
   typedef name ending in its source line, so separate checks on separate lines do not clash. */
#define GENTL_LAYOUT_CHECK(cond, text) typedef char GENTL_CHECK_CAT(gentl_layout_check_, __LINE__)[(cond) ? 1 : -1]
#define GENTL_NS
#endif

/* These checks hold the typedefs above to 32 bits. If an int32_t were ever swapped for an enum
   type with a different size, the build would fail here. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS GC_ERROR) == 4 && sizeof(GENTL_NS INFO_DATATYPE) == 4, "enumerations are 32-bit");
/* In C++ this is the check that bool is one byte, which the bool8_t typedef relies on. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS bool8_t) == 1, "bool8_t is one byte");

/* The record is two pointers with nothing in between, so pUserPointer must start exactly one
   pointer width in. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS EVENT_NEW_BUFFER_DATA) == 2 * sizeof(void*), "EVENT_NEW_BUFFER_DATA size");
GENTL_LAYOUT_CHECK(offsetof(GENTL_NS EVENT_NEW_BUFFER_DATA, pUserPointer) == sizeof(void*),
                   "EVENT_NEW_BUFFER_DATA layout");

/* On a 32-bit target this is 8 + 4 + 4 = 16 bytes; on a 64-bit one, 8 + 8 + 8 = 24. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS PORT_REGISTER_STACK_ENTRY) == 8 + sizeof(void*) + sizeof(size_t),
                   "PORT_REGISTER_STACK_ENTRY size");
GENTL_LAYOUT_CHECK(offsetof(GENTL_NS PORT_REGISTER_STACK_ENTRY, pBuffer) == 8 &&
                       offsetof(GENTL_NS PORT_REGISTER_STACK_ENTRY, Size) == 8 + sizeof(void*),
                   "PORT_REGISTER_STACK_ENTRY layout");

/* ChunkID is 8 bytes, followed by a ptrdiff_t offset and a size_t length. That is 24 bytes on
   64-bit targets and 16 on 32-bit ones. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS SINGLE_CHUNK_DATA) == 8 + sizeof(ptrdiff_t) + sizeof(size_t),
                   "SINGLE_CHUNK_DATA size");
GENTL_LAYOUT_CHECK(offsetof(GENTL_NS SINGLE_CHUNK_DATA, ChunkOffset) == 8 &&
                       offsetof(GENTL_NS SINGLE_CHUNK_DATA, ChunkLength) == 8 + sizeof(ptrdiff_t),
                   "SINGLE_CHUNK_DATA layout");

/* The three 4-byte fields give the 12. On a 32-bit target the record is 12 + 4 + 4 = 20 bytes, and
   on a 64-bit one 12 + 8 + 8 = 28. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS DS_BUFFER_INFO_STACKED) == 12 + sizeof(void*) + sizeof(size_t),
                   "DS_BUFFER_INFO_STACKED size");
/* The offsets assert the packed order iInfoCmd, iType, pBuffer, iSize, iResult. Without packing,
   iResult would still sit at 24 on 64-bit, but the size check above would fail at 32. */
GENTL_LAYOUT_CHECK(offsetof(GENTL_NS DS_BUFFER_INFO_STACKED, iType) == 4 &&
                       offsetof(GENTL_NS DS_BUFFER_INFO_STACKED, pBuffer) == 8 &&
                       offsetof(GENTL_NS DS_BUFFER_INFO_STACKED, iSize) == 8 + sizeof(void*) &&
                       offsetof(GENTL_NS DS_BUFFER_INFO_STACKED, iResult) == 8 + sizeof(void*) + sizeof(size_t),
                   "DS_BUFFER_INFO_STACKED layout");

/* The four 4-byte fields give the 16. On a 32-bit target the record is 16 + 4 + 4 = 24 bytes, and
   on a 64-bit one 16 + 8 + 8 = 32. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS DS_BUFFER_PART_INFO_STACKED) == 16 + sizeof(void*) + sizeof(size_t),
                   "DS_BUFFER_PART_INFO_STACKED size");
/* Pins the order iPartIndex, iInfoCmd, iResult, iType, pBuffer, iSize, which differs from the
   order of DS_BUFFER_INFO_STACKED. */
GENTL_LAYOUT_CHECK(offsetof(GENTL_NS DS_BUFFER_PART_INFO_STACKED, iInfoCmd) == 4 &&
                       offsetof(GENTL_NS DS_BUFFER_PART_INFO_STACKED, iResult) == 8 &&
                       offsetof(GENTL_NS DS_BUFFER_PART_INFO_STACKED, iType) == 12 &&
                       offsetof(GENTL_NS DS_BUFFER_PART_INFO_STACKED, pBuffer) == 16 &&
                       offsetof(GENTL_NS DS_BUFFER_PART_INFO_STACKED, iSize) == 16 + sizeof(void*),
                   "DS_BUFFER_PART_INFO_STACKED layout");

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
/* On these 64-bit targets the generic formulas above reduce to fixed byte counts. Stating them
   outright catches a target whose pointer or size_t width is not 8 bytes. */
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS EVENT_NEW_BUFFER_DATA) == 16, "64-bit record size");
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS PORT_REGISTER_STACK_ENTRY) == 24, "64-bit record size");
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS SINGLE_CHUNK_DATA) == 24, "64-bit record size");
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS DS_BUFFER_INFO_STACKED) == 28, "64-bit record size");
GENTL_LAYOUT_CHECK(sizeof(GENTL_NS DS_BUFFER_PART_INFO_STACKED) == 32, "64-bit record size");
#endif

#undef GENTL_NS
#undef GENTL_LAYOUT_CHECK

#endif /* VD2GENTL_GENTL_H */
