/*
 * Builds a table of test cases, one per exported function of the producer, for tests to run over.
 * Each ExportCase pairs a Call, which invokes the export through a Producer with a handle
 * described by its Takes value, with an ExpectedArgs function that rebuilds, from the same
 * ModuleTree and Pointers, the raw argument list the named fake operation must receive. texts_of
 * and primary_kind turn a Takes value into the texts and handle kinds tied to that parameter, and
 * handle_of maps a Kind to the matching handle of a ModuleTree. All pointer arguments point into
 * the single shared g_fixed, so passing one Pointers to both the call and its expectation makes
 * the addresses line up, or makes both null.
 */
#pragma once
// One row per module export: which handles it takes, the fake operation it
// must reach, and a call with fixed, recognisable arguments together with
// the raw arguments the operation must receive for it.
#include "fixture.hpp"

#include <functional>
#include <ostream>
#include <vector>

namespace ApiTest {

// The seven handle kinds of a ModuleTree; handle_of turns each into the tree's handle of that
// kind.
enum class Kind { System, Interface, Device, RemotePort, Stream, Buffer, Event };
// Lists every Kind once, in declaration order, so code can loop over all seven handles, including
// Buffer and Event, which only some exports take.
inline constexpr Kind kAllKinds[] = {Kind::System, Kind::Interface, Kind::Device, Kind::RemotePort,
                                     Kind::Stream, Kind::Buffer,    Kind::Event};

// Each enumerator has its own case, so the nullptr after the switch is reached only for a value
// outside the seven enumerators.
inline void* handle_of(const ModuleTree& tree, Kind kind)
{
    switch (kind) {
    case Kind::System: return tree.hTL;
    case Kind::Interface: return tree.hIface;
    case Kind::Device: return tree.hDevice;
    case Kind::RemotePort: return tree.hRemotePort;
    case Kind::Stream: return tree.hStream;
    case Kind::Buffer: return tree.hBuffer;
    case Kind::Event: return tree.hEvent;
    }
    return nullptr;
}

// What the export's (first) handle parameter is.
enum class Takes { System, Interface, Device, Stream, StreamAndBuffer, Port, EventSource, Event };

// nullText and unknownText are the two strings tied to an export's handle parameter, one for a
// null handle and one for an unrecognised handle. accepted lists every Kind whose handle that
// parameter takes; the other kinds in kAllKinds are the ones it does not take.
struct HandleTexts {
    const char* nullText;
    const char* unknownText;
    std::vector<Kind> accepted;
};

// StreamAndBuffer shares Stream's texts because only the first handle is described here. Port
// accepts five kinds, System, Interface, Device, RemotePort and Stream, but not Buffer or Event;
// EventSource accepts four, the same set without RemotePort. The empty result after the switch,
// with null texts and an empty list, comes only from an out-of-range value.
inline HandleTexts texts_of(Takes takes)
{
    switch (takes) {
    case Takes::System: return {"hTL == nullptr", "hTL is invalid", {Kind::System}};
    case Takes::Interface: return {"hIface == nullptr", "Unknown hIface", {Kind::Interface}};
    case Takes::Device: return {"hDevice == nullptr", "Unknown hDevice", {Kind::Device}};
    case Takes::Stream:
    case Takes::StreamAndBuffer: return {"hDataStream == nullptr", "Unknown hDataStream", {Kind::Stream}};
    case Takes::Port:
        return {"hPort == nullptr",
                "Unknown hPort",
                {Kind::System, Kind::Interface, Kind::Device, Kind::RemotePort, Kind::Stream}};
    case Takes::EventSource:
        return {
            "hEventSrc == nullptr", "Unknown hEventSrc", {Kind::System, Kind::Interface, Kind::Device, Kind::Stream}};
    case Takes::Event: return {"hEvent == nullptr", "Unknown hEvent", {Kind::Event}};
    }
    return {};
}

// Picks a single Kind to stand for the handle parameter. For Port this is Device and for
// EventSource it is Stream, one member each of the wider accepted lists in texts_of; this matches
// the target of every Port case (Device) and every EventSource case (Stream) in the table below.
inline Kind primary_kind(Takes takes)
{
    switch (takes) {
    case Takes::System: return Kind::System;
    case Takes::Interface: return Kind::Interface;
    case Takes::Device: return Kind::Device;
    case Takes::Stream:
    case Takes::StreamAndBuffer: return Kind::Stream;
    case Takes::Port: return Kind::Device;
    case Takes::EventSource: return Kind::Stream;
    case Takes::Event: return Kind::Event;
    }
    return Kind::System;
}

// The pointer arguments of a call: the fixed objects below, or all null.
struct Pointers {
    // When true, every pointer passed through operator() becomes nullptr. The same Pointers goes
    // to both a case's call and its expectedArgs, so the expected list is built from the same
    // nulls the export received.
    bool null = false;
    // The template keeps each pointer's own type, so n(&f.type) stays an INFO_DATATYPE* and
    // n(kItf0) a const char*, and each argument still has to match the export's declared parameter
    // type.
    template <class T>
    T* operator()(T* pointer) const
    {
        return null ? nullptr : pointer;
    }
};

// Fixed argument objects, recognisable by their addresses.
struct Fixed {
    INFO_DATATYPE type = 0;
    char text[64] = {};
    // Starts at sizeof text, 64, so a size argument matches the text buffer; GCReadPort and
    // GCWritePort overwrite it with 8 right before their calls.
    size_t size = sizeof text;
    uint32_t count = 0;
    bool8_t flag = false;
    void* handle = nullptr;
    // Used only by DSRevokeBuffer as its last argument, so the two output pointers there have
    // different addresses and a swap between them shows up in the comparison.
    void* second = nullptr;
    PORT_REGISTER_STACK_ENTRY entries[2] = {};
    // Starts at 2, the length of entries and of chunks; it is passed by address to the stacked
    // port exports and to DSGetBufferChunkData.
    size_t numEntries = 2;
    SINGLE_CHUNK_DATA chunks[2] = {};
    DS_BUFFER_INFO_STACKED stacked[2] = {};
    unsigned char memory[64] = {};
};
// A C++17 inline variable, so every translation unit that includes this header sees one object.
// Its field addresses are what the expected lists compare, and any value a call writes into a
// field stays there for later cases.
inline Fixed g_fixed;

using Call = std::function<GC_ERROR(const Producer&, void* handle, void* hBuffer, const Pointers&)>;
using ExpectedArgs = std::function<std::vector<uint64_t>(const ModuleTree&, const Pointers&)>;

// An aggregate filled positionally by the table below, so fields not given keep their defaults:
// most cases stop after expectedArgs, leaving a success result, no check of their own on null
// pointers, and a result that is passed on.
struct ExportCase {
    // Also the only thing PrintTo writes for a case.
    const char* name;
    // Through texts_of and primary_kind, this selects the texts and kinds describing the handle
    // that call receives as its second argument.
    Takes takes;
    const char* op;                          // the fake operation it reaches (scripts are set on it); null: none
    Kind target;                             // whose operation it is (the parent for the close exports)
    Call call;                               // with the handle of `takes` (and the tree's buffer)
    ExpectedArgs expectedArgs;               // what `op` receives; empty: not compared
    GC_ERROR successResult = GC_ERR_SUCCESS; // with valid handles and no script
    bool checksOwnPointers = false;          // refuses null pointers itself
    bool opReturnsResult = true;             // false: the operation has no result to pass on
};

// Test names and messages show the export's name only.
inline void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

using V = std::vector<uint64_t>;

// Distinct values for the by-value arguments.
inline constexpr int32_t kCmd = 0x2A;
inline constexpr uint32_t kIndex = 0x51;
inline constexpr uint64_t kTimeout = 0x1234567;
// kTimeout and kAddress are already uint64_t, so they go into the expected lists as they are,
// without raw, while the 32-bit constants pass through raw.
inline constexpr uint64_t kAddress = 0xF0000010ULL;
// Listed and not opened by the tree: the opens succeed.
inline constexpr char kItf0[] = "itf0";
// These are the names handed to the open exports, while kItf0 goes only to TLGetInterfaceInfo;
// none of them is opened by the tree.
inline constexpr char kItf1[] = "itf1";
inline constexpr char kDev1[] = "dev1";
inline constexpr char kStream1[] = "dev0/Stream1";

// The static local is initialised once, on first use, by the immediately called lambda, and C++11
// makes that initialisation run once even with concurrent callers. Every call returns a reference
// to the same vector.
inline const std::vector<ExportCase>& export_cases()
{
    static const std::vector<ExportCase> cases = [] {
        // Each case lambda captures this reference; g_fixed has static storage duration, so the
        // captured reference stays valid as long as the vector does.
        Fixed& f = g_fixed;
        // Cases are pushed in export order. The first, TLClose, reaches ISystem::close with an
        // empty argument list and, through its last two fields, is marked as having no result to
        // pass on.
        std::vector<ExportCase> c;
        // ---- transport layer
        c.push_back({"TLClose", Takes::System, "ISystem::close", Kind::System,
                     [](const Producer& p, void* h, void*, const Pointers&) { return p.TLClose(h); },
                     [](const ModuleTree&, const Pointers&) { return V{}; }, GC_ERR_SUCCESS, false, false});
        // This is the pattern for most cases: by-value arguments pass straight through, and each
        // pointer goes through n in both lambdas. With n.null false the expected list holds the
        // addresses of g_fixed's fields; with n.null true the same positions hold nulls. The
        // handle itself is never in the list, only the arguments after it.
        c.push_back({"TLGetInfo", Takes::System, "ISystem::get_info", Kind::System,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.TLGetInfo(h, TL_INFO_VENDOR, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(TL_INFO_VENDOR), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"TLGetNumInterfaces", Takes::System, "ISystem::get_num_interfaces", Kind::System,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.TLGetNumInterfaces(h, n(&f.count));
                     },
                     [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.count))}; }});
        c.push_back({"TLGetInterfaceID", Takes::System, "ISystem::get_interface_id", Kind::System,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.TLGetInterfaceID(h, kIndex, n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kIndex), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"TLGetInterfaceInfo", Takes::System, "ISystem::get_interface_info", Kind::System,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.TLGetInterfaceInfo(h, n(kItf0), kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(kItf0)), raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"TLOpenInterface", Takes::System, "ISystem::open_interface", Kind::System,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The out-handle goes to f.handle, the field shared by every open,
                         // get-port and get-parent case, so all of their expected lists hold that
                         // one address.
                         return p.TLOpenInterface(h, n(kItf1), n(&f.handle));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(kItf1)), raw(n(&f.handle))};
                     }});
        c.push_back({"TLUpdateInterfaceList", Takes::System, "ISystem::update_interface_list", Kind::System,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.TLUpdateInterfaceList(h, n(&f.flag), kTimeout);
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(&f.flag)), kTimeout};
                     }});
        // ---- interface
        c.push_back({"IFClose", Takes::Interface, "ISystem::close_interface", Kind::System,
                     [](const Producer& p, void* h, void*, const Pointers&) { return p.IFClose(h); },
                     [](const ModuleTree& t, const Pointers&) { return V{raw(t.hIface)}; }});
        // IFClose, just above, reaches the parent system's close_interface, and the closed
        // interface handle is its only expected argument, taken from the tree rather than from the
        // call. DevClose and DSClose below follow the same shape one level down.
        c.push_back({"IFGetInfo", Takes::Interface, "IInterface::get_info", Kind::Interface,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.IFGetInfo(h, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back(
            {"IFGetNumDevices", Takes::Interface, "IInterface::get_num_devices", Kind::Interface,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.IFGetNumDevices(h, n(&f.count)); },
             [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.count))}; }});
        c.push_back({"IFGetDeviceID", Takes::Interface, "IInterface::get_device_id", Kind::Interface,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.IFGetDeviceID(h, kIndex, n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kIndex), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"IFUpdateDeviceList", Takes::Interface, "IInterface::update_device_list", Kind::Interface,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.IFUpdateDeviceList(h, n(&f.flag), kTimeout);
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(&f.flag)), kTimeout};
                     }});
        c.push_back({"IFGetDeviceInfo", Takes::Interface, "IInterface::get_device_info", Kind::Interface,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The info buffer here is f.memory rather than f.text; both are 64 bytes,
                         // and f.size starts at 64, the length of either.
                         return p.IFGetDeviceInfo(h, n(f.text), kCmd, n(&f.type), n(f.memory), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.text)), raw(kCmd), raw(n(&f.type)), raw(n(f.memory)), raw(n(&f.size))};
                     }});
        c.push_back({"IFOpenDevice", Takes::Interface, "IInterface::open_device", Kind::Interface,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The 7 is a plain literal in both lambdas, so changing it in one without
                         // the other breaks the comparison.
                         return p.IFOpenDevice(h, n(kDev1), 7, n(&f.handle));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(kDev1)), 7, raw(n(&f.handle))};
                     }});
        c.push_back(
            {"IFGetParentTL", Takes::Interface, "IInterface::get_parent_tl", Kind::Interface,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.IFGetParentTL(h, n(&f.handle)); },
             [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.handle))}; }});
        // ---- device
        c.push_back({"DevClose", Takes::Device, "IInterface::close_device", Kind::Interface,
                     [](const Producer& p, void* h, void*, const Pointers&) { return p.DevClose(h); },
                     [](const ModuleTree& t, const Pointers&) { return V{raw(t.hDevice)}; }});
        c.push_back(
            {"DevGetPort", Takes::Device, "IDevice::get_port", Kind::Device,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.DevGetPort(h, n(&f.handle)); },
             [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.handle))}; }});
        c.push_back({"DevGetNumDataStreams", Takes::Device, "IDevice::get_num_data_streams", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.DevGetNumDataStreams(h, n(&f.count));
                     },
                     [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.count))}; }});
        c.push_back({"DevGetDataStreamID", Takes::Device, "IDevice::get_data_stream_id", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.DevGetDataStreamID(h, kIndex, n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kIndex), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"DevOpenDataStream", Takes::Device, "IDevice::open_data_stream", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.DevOpenDataStream(h, n(kStream1), n(&f.handle));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(kStream1)), raw(n(&f.handle))};
                     }});
        c.push_back({"DevGetInfo", Takes::Device, "IDevice::get_info", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.DevGetInfo(h, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back(
            {"DevGetParentIF", Takes::Device, "IDevice::get_parent_if", Kind::Device,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.DevGetParentIF(h, n(&f.handle)); },
             [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.handle))}; }});
        // ---- data stream
        c.push_back({"DSClose", Takes::Stream, "IDevice::close_data_stream", Kind::Device,
                     [](const Producer& p, void* h, void*, const Pointers&) { return p.DSClose(h); },
                     [](const ModuleTree& t, const Pointers&) { return V{raw(t.hStream)}; }});
        c.push_back({"DSAnnounceBuffer", Takes::Stream, "IDataStream::announce_buffer", Kind::Stream,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The buffer size is sizeof f.memory, 64, passed by value and not through
                         // n, so only the three pointer arguments become null.
                         return p.DSAnnounceBuffer(h, n(f.memory), sizeof f.memory, n(&f.flag), n(&f.handle));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.memory)), sizeof f.memory, raw(n(&f.flag)), raw(n(&f.handle))};
                     }});
        c.push_back({"DSAllocAndAnnounceBuffer", Takes::Stream, "IDataStream::alloc_and_announce_buffer", Kind::Stream,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The 4096 is a literal repeated in the expected list, with no memory of
                         // that size behind it.
                         return p.DSAllocAndAnnounceBuffer(h, 4096, n(&f.flag), n(&f.handle));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{4096, raw(n(&f.flag)), raw(n(&f.handle))};
                     }});
        c.push_back({"DSFlushQueue", Takes::Stream, "IDataStream::flush_queue", Kind::Stream,
                     [](const Producer& p, void* h, void*, const Pointers&) {
                         // This case and the two acquisition cases pass no pointers, so their
                         // lambdas ignore Pointers and the expected list is the same for both null
                         // settings.
                         return p.DSFlushQueue(h, ACQ_QUEUE_ALL_DISCARD);
                     },
                     [](const ModuleTree&, const Pointers&) { return V{raw(ACQ_QUEUE_ALL_DISCARD)}; }});
        c.push_back({"DSStartAcquisition", Takes::Stream, "IDataStream::start_acquisition", Kind::Stream,
                     [](const Producer& p, void* h, void*, const Pointers&) {
                         return p.DSStartAcquisition(h, 1000, GENTL_INFINITE);
                     },
                     [](const ModuleTree&, const Pointers&) {
                         return V{1000, GENTL_INFINITE};
                     }});
        c.push_back({"DSStopAcquisition", Takes::Stream, "IDataStream::stop_acquisition", Kind::Stream,
                     [](const Producer& p, void* h, void*, const Pointers&) {
                         return p.DSStopAcquisition(h, ACQ_STOP_FLAGS_KILL);
                     },
                     [](const ModuleTree&, const Pointers&) { return V{raw(ACQ_STOP_FLAGS_KILL)}; }});
        c.push_back({"DSGetInfo", Takes::Stream, "IDataStream::get_info", Kind::Stream,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.DSGetInfo(h, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back(
            {"DSGetBufferID", Takes::Stream, "IDataStream::get_buffer_id", Kind::Stream,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.DSGetBufferID(h, 0, n(&f.handle)); },
             [&f](const ModuleTree&, const Pointers& n) {
                 // The buffer index 0 is a literal in both lambdas; only the output handle pointer
                 // goes through n.
                 return V{0, raw(n(&f.handle))};
             }});
        c.push_back(
            {"DSGetParentDev", Takes::Stream, "IDataStream::get_parent_dev", Kind::Stream,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.DSGetParentDev(h, n(&f.handle)); },
             [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.handle))}; }});
        // For StreamAndBuffer cases, b is the second handle given to Call, while the expectation
        // reads t.hBuffer, so the lists match only when the caller passes the tree's own buffer
        // handle.
        c.push_back({"DSRevokeBuffer", Takes::StreamAndBuffer, "IDataStream::revoke_buffer", Kind::Stream,
                     [&f](const Producer& p, void* h, void* b, const Pointers& n) {
                         return p.DSRevokeBuffer(h, b, n(&f.handle), n(&f.second));
                     },
                     [&f](const ModuleTree& t, const Pointers& n) {
                         return V{raw(t.hBuffer), raw(n(&f.handle)), raw(n(&f.second))};
                     }});
        c.push_back({"DSQueueBuffer", Takes::StreamAndBuffer, "IDataStream::queue_buffer", Kind::Stream,
                     [](const Producer& p, void* h, void* b, const Pointers&) { return p.DSQueueBuffer(h, b); },
                     [](const ModuleTree& t, const Pointers&) { return V{raw(t.hBuffer)}; }});
        c.push_back({"DSGetBufferInfo", Takes::StreamAndBuffer, "IDataStream::get_buffer_info", Kind::Stream,
                     [&f](const Producer& p, void* h, void* b, const Pointers& n) {
                         return p.DSGetBufferInfo(h, b, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree& t, const Pointers& n) {
                         return V{raw(t.hBuffer), raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"DSGetBufferChunkData", Takes::StreamAndBuffer, "IDataStream::get_buffer_chunk_data", Kind::Stream,
                     [&f](const Producer& p, void* h, void* b, const Pointers& n) {
                         return p.DSGetBufferChunkData(h, b, n(f.chunks), n(&f.numEntries));
                     },
                     [&f](const ModuleTree& t, const Pointers& n) {
                         return V{raw(t.hBuffer), raw(n(f.chunks)), raw(n(&f.numEntries))};
                     }});
        c.push_back({"DSGetBufferInfoStacked", Takes::StreamAndBuffer, "IDataStream::get_buffer_info_stacked",
                     Kind::Stream,
                     [&f](const Producer& p, void* h, void* b, const Pointers& n) {
                         // The count 2 is the length of f.stacked and is passed by value, so it
                         // stays 2 even when the array pointer is null.
                         return p.DSGetBufferInfoStacked(h, b, n(f.stacked), 2);
                     },
                     [&f](const ModuleTree& t, const Pointers& n) {
                         return V{raw(t.hBuffer), raw(n(f.stacked)), 2};
                     }});
        // No fake operation is reached: op is null and ExpectedArgs{} is empty, so no arguments
        // are compared, and with valid handles and no script the export returns GC_ERR_NO_DATA, as
        // it does for DSGetBufferPartInfo below.
        c.push_back({"DSGetNumBufferParts", Takes::StreamAndBuffer, nullptr, Kind::Stream,
                     [&f](const Producer& p, void* h, void* b, const Pointers& n) {
                         return p.DSGetNumBufferParts(h, b, n(&f.count));
                     },
                     ExpectedArgs{}, GC_ERR_NO_DATA});
        c.push_back({"DSGetBufferPartInfo", Takes::StreamAndBuffer, nullptr, Kind::Stream,
                     [&f](const Producer& p, void* h, void* b, const Pointers& n) {
                         return p.DSGetBufferPartInfo(h, b, 0, 0, n(&f.type), n(f.text), n(&f.size));
                     },
                     ExpectedArgs{}, GC_ERR_NO_DATA});
        // ---- port
        c.push_back({"GCGetPortInfo", Takes::Port, "IPort::get_port_info", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // Every Port case targets the Device, in line with primary_kind, though
                         // texts_of accepts four other kinds for this parameter.
                         return p.GCGetPortInfo(h, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"GCGetPortURL", Takes::Port, "IPort::get_port_url", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.GCGetPortURL(h, n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.text)), raw(n(&f.size))};
                     }});
        // Its last field marks checksOwnPointers true: with null pointers the export refuses them
        // itself; GCReadPort and GCWritePort carry the same mark.
        c.push_back(
            {"GCGetNumPortURLs", Takes::Port, "IPort::get_num_port_urls", Kind::Device,
             [&f](const Producer& p, void* h, void*, const Pointers& n) { return p.GCGetNumPortURLs(h, n(&f.count)); },
             [&f](const ModuleTree&, const Pointers& n) { return V{raw(n(&f.count))}; }, GC_ERR_SUCCESS, true});
        c.push_back({"GCGetPortURLInfo", Takes::Port, "IPort::get_port_url_info", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.GCGetPortURLInfo(h, kIndex, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kIndex), raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"GCReadPort", Takes::Port, "IPort::read_port", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // f.size is shared with every other case, so it is reset to 8 right
                         // before each call; the expected list then holds its address, not the 8.
                         f.size = 8;
                         return p.GCReadPort(h, kAddress, n(f.memory), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{kAddress, raw(n(f.memory)), raw(n(&f.size))};
                     },
                     GC_ERR_SUCCESS, true});
        c.push_back({"GCWritePort", Takes::Port, "IPort::write_port", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         f.size = 8;
                         return p.GCWritePort(h, kAddress, n(f.memory), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{kAddress, raw(n(f.memory)), raw(n(&f.size))};
                     },
                     GC_ERR_SUCCESS, true});
        // The entry count goes by pointer, &f.numEntries, unlike the by-value count of
        // DSGetBufferInfoStacked.
        c.push_back({"GCReadPortStacked", Takes::Port, "IPort::read_port_stacked", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.GCReadPortStacked(h, n(f.entries), n(&f.numEntries));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.entries)), raw(n(&f.numEntries))};
                     }});
        c.push_back({"GCWritePortStacked", Takes::Port, "IPort::write_port_stacked", Kind::Device,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.GCWritePortStacked(h, n(f.entries), n(&f.numEntries));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.entries)), raw(n(&f.numEntries))};
                     }});
        // ---- event source
        c.push_back({"GCRegisterEvent", Takes::EventSource, "IEventSource::register_event", Kind::Stream,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The event source cases reach the stream's operations, matching
                         // primary_kind's Stream for EventSource.
                         return p.GCRegisterEvent(h, EVENT_NEW_BUFFER, n(&f.handle));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(EVENT_NEW_BUFFER), raw(n(&f.handle))};
                     }});
        c.push_back(
            {"GCUnregisterEvent", Takes::EventSource, "IEventSource::unregister_event", Kind::Stream,
             [](const Producer& p, void* h, void*, const Pointers&) { return p.GCUnregisterEvent(h, EVENT_CUSTOM_ID); },
             [](const ModuleTree&, const Pointers&) { return V{raw(EVENT_CUSTOM_ID)}; }});
        // ---- event
        c.push_back({"EventGetData", Takes::Event, "IEvent::get_data", Kind::Event,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The timeout here is 0, and the case's successResult is GC_ERR_TIMEOUT:
                         // with valid handles and no script this export reports a timeout rather
                         // than success.
                         return p.EventGetData(h, n(f.memory), n(&f.size), 0);
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.memory)), raw(n(&f.size)), 0};
                     },
                     GC_ERR_TIMEOUT});
        c.push_back({"EventGetDataInfo", Takes::Event, "IEvent::get_data_info", Kind::Event,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         // The 16 passed as the data size is smaller than f.memory's 64 bytes and
                         // appears as a literal in the expected list.
                         return p.EventGetDataInfo(h, n(f.memory), 16, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(n(f.memory)), 16, raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        c.push_back({"EventGetInfo", Takes::Event, "IEvent::get_info", Kind::Event,
                     [&f](const Producer& p, void* h, void*, const Pointers& n) {
                         return p.EventGetInfo(h, kCmd, n(&f.type), n(f.text), n(&f.size));
                     },
                     [&f](const ModuleTree&, const Pointers& n) {
                         return V{raw(kCmd), raw(n(&f.type)), raw(n(f.text)), raw(n(&f.size))};
                     }});
        // EventFlush and EventKill take nothing but the handle, so their expected lists are empty;
        // unlike TLClose they keep the default opReturnsResult of true.
        c.push_back({"EventFlush", Takes::Event, "IEvent::flush", Kind::Event,
                     [](const Producer& p, void* h, void*, const Pointers&) { return p.EventFlush(h); },
                     [](const ModuleTree&, const Pointers&) { return V{}; }});
        c.push_back({"EventKill", Takes::Event, "IEvent::kill", Kind::Event,
                     [](const Producer& p, void* h, void*, const Pointers&) { return p.EventKill(h); },
                     [](const ModuleTree&, const Pointers&) { return V{}; }});
        return c;
    }();
    // The same vector, built once above, is returned to every caller.
    return cases;
}

} // namespace ApiTest
