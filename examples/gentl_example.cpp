// A small GenTL consumer. It loads a producer (.cti) by its absolute path
// with the system's loader, resolves the GenTL functions by name and uses only them, as any consumer does:
//
//   gentl_example [path/to/producer.cti] [seconds] [output-folder]
//
// Without a path it loads VD2GenTL.cti from its own folder. It prints the
// producer's, the system's, the interface's and the devices' info, the URL
// and the features of every port, opens the first camera, streams for a few
// seconds (3 by default) printing every delivered frame, writes the last
// frame as a PGM or PPM file into the output folder (the current one by
// default) and closes everything.
#include "gentl_base/GenTL.h"
#include "platform.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace GenTL;

namespace {

// clang-format off
#define EXAMPLE_EXPORTS(X)                                                                                             \
    X(GCInitLib) X(GCCloseLib) X(GCGetInfo) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLGetInfo)                        \
    X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo)      \
    X(IFGetNumDevices) X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(DevGetPort)          \
    X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose) X(GCGetPortURL)       \
    X(GCGetPortInfo) X(GCReadPort) X(GCWritePort) X(DSAllocAndAnnounceBuffer) X(DSQueueBuffer) X(DSStartAcquisition)   \
    X(DSStopAcquisition) X(DSFlushQueue) X(DSRevokeBuffer) X(DSGetInfo) X(DSGetBufferInfo) X(DSClose)                  \
    X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData)
// clang-format on

struct Producer {
    // The loaded producer; every function pointer below points into it, so main unloads it only
    // after GCCloseLib, when no pointer is called any more.
    GenTL::Platform::Library library;
// Each export name becomes a member of the matching P-prefixed function pointer type from GenTL.h,
// null until load resolves it.
#define EXAMPLE_MEMBER(name) P##name name = nullptr;
    EXAMPLE_EXPORTS(EXAMPLE_MEMBER)
#undef EXAMPLE_MEMBER

    bool load(const std::string& path)
    {
        std::string why;
        // The path must be absolute (main makes it so); on failure `why` holds the loader's
        // reason, which is printed.
        library = GenTL::Platform::Library::load_absolute(path, &why);
        if (!library.loaded()) {
            std::fprintf(stderr, "Cannot load the producer: %s\n", why.c_str());
            return false;
        }
        bool ok = true;
// The call comes before `&& ok` so that every export is looked up and each missing one is
// reported, instead of stopping at the first one missing.
#define EXAMPLE_RESOLVE(name) ok = resolve(#name, name) && ok;
        EXAMPLE_EXPORTS(EXAMPLE_RESOLVE)
#undef EXAMPLE_RESOLVE
        return ok;
    }

    // F is deduced from the member, so the symbol's address is cast to exactly that member's
    // pointer type.
    template <class F>
    bool resolve(const char* name, F& function)
    {
        function = reinterpret_cast<F>(library.symbol(name));
        if (function == nullptr)
            std::fprintf(stderr, "The producer does not export %s\n", name);
        return function != nullptr;
    }

    // Reads GenTL's last error into a 1024-byte buffer whose size is passed in and updated by the
    // call; shown as "<code> <text>".
    std::string last_error() const
    {
        GC_ERROR code = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        if (GCGetLastError(&code, text, &size) != GC_ERR_SUCCESS)
            return "(no error text)";
        return std::to_string(code) + " " + text;
    }
};

// Reports a failed call; true when it succeeded.
bool check(const Producer& p, GC_ERROR result, const char* what)
{
    // Prints only on failure, with the producer's own error text, so callers can chain several
    // checks with && and stop at the first failure.
    if (result == GC_ERR_SUCCESS)
        return true;
    std::fprintf(stderr, "%s failed: %s\n", what, p.last_error().c_str());
    return false;
}

std::string default_producer_path()
{
    // The producer file name joined to the folder that own_module_dir reports.
    return GenTL::Platform::join_path(GenTL::Platform::own_module_dir(), "VD2GenTL.cti");
}

// One info value as text, through any of the Get...Info functions: a size
// query first, then the value.
template <class Query>
std::string info_text(const Producer& p, Query query)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    // The size query: no buffer, so the producer only stores the byte count the value needs in
    // `size`.
    GC_ERROR result = query(&type, nullptr, &size);
    if (result != GC_ERR_SUCCESS)
        return "(error " + p.last_error() + ")";
    // One byte more than asked, all zero, so a string value is terminated even when the reported
    // size leaves out the NUL.
    std::vector<char> value(size + 1, '\0');
    result = query(&type, value.data(), &size);
    if (result != GC_ERR_SUCCESS)
        return "(error " + p.last_error() + ")";
    // The argument only picks the type; memcpy of sizeof v bytes reads the number without casting
    // the char buffer to a wider type.
    auto number = [&](auto v) {
        std::memcpy(&v, value.data(), sizeof v);
        return std::to_string(v);
    };
    switch (type) {
    case INFO_DATATYPE_STRING: return value.data();
    case INFO_DATATYPE_INT32: return number(int32_t{});
    case INFO_DATATYPE_UINT32: return number(uint32_t{});
    case INFO_DATATYPE_INT64: return number(int64_t{});
    case INFO_DATATYPE_UINT64: return number(uint64_t{});
    case INFO_DATATYPE_SIZET: return number(size_t{});
    // BOOL8 is one byte; any non-zero byte counts as true.
    case INFO_DATATYPE_BOOL8: return value[0] != 0 ? "true" : "false";
    // Types this example does not format (a buffer, for one) are shown by their type code and byte
    // count.
    default: return "(type " + std::to_string(type) + ", " + std::to_string(size) + " bytes)";
    }
}

// An info command paired with its printed label, for the tables in main.
template <class Command>
struct Named {
    Command command;
    const char* name;
};

std::string port_url(const Producer& p, PORT_HANDLE port)
{
    char url[1024] = {};
    // In and out: the buffer's capacity going in, the bytes written coming out.
    size_t size = sizeof url;
    if (p.GCGetPortURL(port, url, &size) != GC_ERR_SUCCESS)
        return "(no URL: " + p.last_error() + ")";
    return url;
}

// "local:<file>;<hex address>;<hex length>?SchemaVersion=..." -> the text.
std::optional<std::string> read_description(const Producer& p, PORT_HANDLE port)
{
    const std::string url = port_url(p, port);
    // The finds run before the checks below; npos + 1 wraps to 0, which is harmless because any
    // npos result is rejected before use.
    const auto semi1 = url.find(';');
    const auto semi2 = url.find(';', semi1 + 1);
    const auto query = url.find('?', semi2 + 1);
    if (url.rfind("local:", 0) != 0 || semi1 == std::string::npos || semi2 == std::string::npos ||
        query == std::string::npos)
        return std::nullopt;
    uint64_t address = 0;
    uint64_t length = 0;
    // Both fields are hex without a prefix, so "local:d.xml;10000;2A0?SchemaVersion=1.1.0" gives
    // address 0x10000 and length 0x2A0, 672 bytes to read.
    std::from_chars(url.data() + semi1 + 1, url.data() + semi2, address, 16);
    std::from_chars(url.data() + semi2 + 1, url.data() + query, length, 16);
    std::string xml(length, '\0');
    size_t size = xml.size();
    if (!check(p, p.GCReadPort(port, address, xml.data(), &size), "GCReadPort (description)"))
        return std::nullopt;
    // Cuts the text at its first NUL, so zero padding at the end of the register block does not
    // reach the XML parser.
    xml.resize(std::strlen(xml.c_str()));
    return xml;
}

// A port's features, read straight from its registers. A real consumer hands
// the description to a GenApi engine; this example understands only what it
// needs: the category tree, and features whose value lies in one register
// (IntReg, FloatReg, StringReg; little endian, as every port here is) or is
// a constant.
class Features {
public:
    // Holds a reference to the Producer, which must outlive this object.
    Features(const Producer& p, PORT_HANDLE port) : p_(p), port_(port) {}

    // The port name is read before anything else because value_text compares each register's pPort
    // with it to tell this port's registers apart.
    bool load()
    {
        // The Port node of the port's own registers.
        port_name_ =
            info_text(p_, [&](auto t, auto b, auto s) { return p_.GCGetPortInfo(port_, PORT_INFO_PORTNAME, t, b, s); });
        const auto xml = read_description(p_, port_);
        if (!xml || !doc_.load_buffer(xml->data(), xml->size()))
            return false;
        // Indexes every direct child of RegisterDescription by its Name; emplace keeps the first
        // node of a repeated name. The nodes live in doc_, so nodes_ is valid only alongside it.
        for (pugi::xml_node n : doc_.child("RegisterDescription").children())
            if (const char* name = n.attribute("Name").value(); *name != '\0')
                nodes_.emplace(name, n);
        return true;
    }

    const std::string& port_name() const { return port_name_; }

    // Every feature under "Root", one line each, indented by category.
    void print() const { print_category(node("Root"), 2); }

    // The register that holds a feature's value (or executes a command).
    std::optional<uint64_t> register_address(std::string_view feature) const
    {
        // An unknown feature or pValue yields an empty node, whose child_value is "" and which has
        // no Address child, so the answer is then nullopt.
        const pugi::xml_node reg = node(node(feature).child_value("pValue"));
        if (!reg.child("Address"))
            return std::nullopt;
        // Base 0 accepts both "0x..." hex and decimal addresses.
        return std::strtoull(reg.child_value("Address"), nullptr, 0);
    }

    // Writes 1 to a command's register.
    bool execute(const char* command) const
    {
        const auto address = register_address(command);
        if (!address) {
            std::fprintf(stderr, "The port has no command %s\n", command);
            return false;
        }
        // A single byte 1 is written whatever Length the command's register declares.
        const uint8_t one = 1;
        size_t size = sizeof one;
        return check(p_, p_.GCWritePort(port_, *address, &one, &size), command);
    }

private:
    pugi::xml_node node(std::string_view name) const
    {
        // The map is keyed by std::string, so the view is turned into a string for the lookup.
        const auto it = nodes_.find(std::string(name));
        return it == nodes_.end() ? pugi::xml_node() : it->second;
    }

    void print_category(pugi::xml_node category, int indent) const
    {
        // Every pFeature of the category, in document order; a link to a name not in the
        // description is skipped.
        for (pugi::xml_node link : category.children("pFeature")) {
            const pugi::xml_node feature = node(link.text().as_string());
            if (!feature)
                continue;
            if (std::string_view(feature.name()) == "Category") {
                // "%*s" with an empty string prints `indent` spaces; each nested category adds
                // two.
                std::printf("%*s%s:\n", indent, "", feature.attribute("Name").value());
                print_category(feature, indent + 2);
            } else {
                std::printf("%*s%-32s %s\n", indent, "", feature.attribute("Name").value(),
                            value_text(feature).c_str());
            }
        }
    }

    // A register's Length, or the value of the register its pLength names
    // (a text whose length changes, such as the selected device's id).
    uint64_t register_length(pugi::xml_node reg) const
    {
        // Without pLength the fixed Length applies, in decimal or 0x hex.
        if (!reg.child("pLength"))
            return std::strtoull(reg.child_value("Length"), nullptr, 0);
        const pugi::xml_node length_reg = node(reg.child_value("pLength"));
        uint64_t length = 0;
        size_t size = sizeof length;
        // The length register is read straight into a uint64_t, so it is used only when it
        // declares exactly 8 bytes; otherwise, or when the read fails, the length is 0 and nothing
        // is read.
        if (std::strtoull(length_reg.child_value("Length"), nullptr, 0) != size ||
            p_.GCReadPort(port_, std::strtoull(length_reg.child_value("Address"), nullptr, 0), &length, &size) !=
                GC_ERR_SUCCESS)
            return 0;
        return length;
    }

    std::string value_text(pugi::xml_node feature) const
    {
        // The order matters: commands have no value, constants need no register, and only the
        // three plain register kinds are read.
        const std::string_view kind = feature.name();
        if (kind == "Command")
            return "(command)";
        // A constant Value; Integer and Enumeration go through integer_text so an enumeration
        // shows its entry name.
        if (pugi::xml_node constant = feature.child("Value")) {
            if (kind == "Integer" || kind == "Enumeration")
                return integer_text(feature, constant.text().as_llong());
            return constant.text().as_string();
        }
        const pugi::xml_node reg = node(feature.child_value("pValue"));
        const std::string_view reg_kind = reg.name();
        if (reg_kind != "IntReg" && reg_kind != "FloatReg" && reg_kind != "StringReg")
            // Computed from other nodes: a GenApi engine's job. (Appended, not "(" + std::string:
            // g++ 12 warns falsely about that at -O3.)
            return std::string("(").append(kind).append(")");
        // A register on another port (an event's data) cannot be read through this handle.
        if (reg.child_value("pPort") != port_name_)
            return "(event data)"; // delivered with an event, not read from this port
        // At most 64 KiB is read, whatever the description declares.
        const uint64_t length = std::min<uint64_t>(register_length(reg), 65536);
        std::vector<uint8_t> bytes(length, 0);
        size_t size = bytes.size();
        if (p_.GCReadPort(port_, std::strtoull(reg.child_value("Address"), nullptr, 0), bytes.data(), &size) !=
            GC_ERR_SUCCESS)
            return "(error " + p_.last_error() + ")";
        if (reg_kind == "StringReg") {
            const auto* text = reinterpret_cast<const char*>(bytes.data());
            // The text runs to its first NUL or to the bytes actually returned, whichever comes
            // first.
            return "\"" + std::string(text, strnlen(text, size)) + "\"";
        }
        if (reg_kind == "FloatReg") {
            double value = 0;
            // Only 4- or 8-byte float registers are decoded; any other length prints 0.
            if (length == sizeof(float)) {
                float f = 0;
                std::memcpy(&f, bytes.data(), sizeof f);
                value = f;
            } else if (length == sizeof(double)) {
                std::memcpy(&value, bytes.data(), sizeof value);
            }
            char text[32];
            std::snprintf(text, sizeof text, "%g", value);
            return text;
        }
        uint64_t bits = 0;
        // Little endian, assembled from the highest byte down: bytes {0x34, 0x12} give 0x12, then
        // 0x1234. Bytes past the eighth are ignored.
        for (size_t i = std::min<size_t>(length, 8); i-- > 0;)
            bits = bits << 8 | bytes[i];
        int64_t value = static_cast<int64_t>(bits);
        // Sign extension for short signed registers: a 2-byte 0xFFFE has its top bit set, so
        // 0xFFFE - 0x10000 = -2.
        if (std::string_view(reg.child_value("Sign")) == "Signed" && length < 8 && (bits >> (8 * length - 1)) != 0)
            value -= int64_t(1) << (8 * length);
        return integer_text(feature, value);
    }

    // A Boolean as true or false, an Enumeration as the name of its entry.
    static std::string integer_text(pugi::xml_node feature, int64_t value)
    {
        // The raw value is also the fallback: an enumeration value that no EnumEntry matches
        // prints as a number.
        const std::string_view kind = feature.name();
        if (kind == "Boolean")
            return value != 0 ? "true" : "false";
        if (kind == "Enumeration")
            for (pugi::xml_node entry : feature.children("EnumEntry"))
                if (std::strtoll(entry.child_value("Value"), nullptr, 0) == value)
                    return entry.attribute("Name").value();
        return std::to_string(value);
    }

    // The producer's function table; referenced, not owned.
    const Producer& p_;
    PORT_HANDLE port_;
    std::string port_name_;
    // Owns the parsed description; nodes_ points into it.
    pugi::xml_document doc_;
    // Feature and register nodes by Name, for pFeature, pValue and pLength links.
    std::unordered_map<std::string, pugi::xml_node> nodes_;
};

// A port's URL and its features.
void print_port(const Producer& p, const char* what, PORT_HANDLE port)
{
    // The header line is printed even when the description cannot be read, so the port's name and
    // URL still show.
    Features features(p, port);
    const bool loaded = features.load();
    std::printf("  %s port \"%s\": %s\n", what, features.port_name().c_str(), port_url(p, port).c_str());
    if (loaded)
        features.print();
    else
        std::printf("  (the description cannot be read)\n");
}

const char* pixel_format_name(uint32_t code)
{
    // The same codes as write_image's cases; a format added to one switch has to be added to the
    // other.
    switch (code) {
    case 0x01080001: return "Mono8";
    case 0x01100007: return "Mono16";
    case 0x02180015: return "BGR8";
    case 0x02200017: return "BGRa8";
    case 0x0210003B: return "YCbCr422_8";
    case 0x02100043: return "YCbCr422_8_CbYCrY";
    case 0x02400051: return "BGRa16";
    default: return "unknown";
    }
}

// Writes the frame as a PGM (grey) or PPM (colour) file named last_frame into
// the folder; the file's path, or nothing for a format this example does not
// convert.
std::optional<std::string> write_image(const std::string& folder, const uint8_t* data, size_t size, uint64_t width,
                                       uint64_t height, uint32_t pixel_format)
{
    // One entry per pixel; each case below checks `size` against the bytes its layout needs before
    // reading any of them.
    const uint64_t pixels = width * height;
    std::vector<uint8_t> out;
    bool grey = true;
    unsigned max_value = 255;
    switch (pixel_format) {
    case 0x01080001: // Mono8
        if (size < pixels)
            return std::nullopt;
        out.assign(data, data + pixels);
        break;
    // Each 16-bit sample's two bytes change places: the little-endian pair {lo, hi} is written as
    // {hi, lo}.
    case 0x01100007: // Mono16, stored little endian; PGM wants big endian
        if (size < pixels * 2)
            return std::nullopt;
        max_value = 65535;
        out.resize(pixels * 2);
        for (uint64_t i = 0; i < pixels; ++i) {
            out[2 * i] = data[2 * i + 1];
            out[2 * i + 1] = data[2 * i];
        }
        break;
    case 0x02180015:   // BGR8
    case 0x02200017: { // BGRa8
        // 3 bytes per pixel for BGR8 and 4 for BGRa8; the alpha byte is skipped, and B and R
        // change places because PPM stores RGB.
        const uint64_t step = pixel_format == 0x02180015 ? 3 : 4;
        if (size < pixels * step)
            return std::nullopt;
        grey = false;
        out.resize(pixels * 3);
        for (uint64_t i = 0; i < pixels; ++i) {
            out[3 * i] = data[step * i + 2];
            out[3 * i + 1] = data[step * i + 1];
            out[3 * i + 2] = data[step * i];
        }
        break;
    }
    case 0x0210003B:   // YCbCr422_8 (YUYV): the luma as a grey image
    case 0x02100043: { // CbYCrY (UYVY)
        if (size < pixels * 2)
            return std::nullopt;
        // The luma sits at even bytes in YUYV (offset 0) and at odd bytes in UYVY (offset 1); the
        // chroma is dropped.
        const uint64_t offset = pixel_format == 0x0210003B ? 0 : 1;
        out.resize(pixels);
        for (uint64_t i = 0; i < pixels; ++i)
            out[i] = data[2 * i + offset];
        break;
    }
    default: return std::nullopt;
    }
    // A fixed file name, so each run replaces the previous image in that folder.
    const std::string path = folder + (grey ? "/last_frame.pgm" : "/last_frame.ppm");
    std::ofstream file(path, std::ios::binary);
    // The netpbm header: magic, width and height, the maximum sample value, then the binary
    // samples.
    file << (grey ? "P5" : "P6") << "\n" << width << " " << height << "\n" << max_value << "\n";
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open or a failed write both leave the stream failed, so neither returns a path.
    if (!file)
        return std::nullopt;
    return path;
}

// The call's result and the reported type are ignored: on failure the zero-initialised value comes
// back, e.g. a payload size of 0.
template <class T, class Query>
T info_value(Query query)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    T value{};
    size_t size = sizeof value;
    query(&type, &value, &size);
    return value;
}

// One delivered frame, as its buffer's info describes it.
struct Frame {
    // Stays out of the input queue while this Frame is the newest one (see stream_frames).
    BUFFER_HANDLE buffer = nullptr;
    uint64_t id = 0;
    uint64_t timestamp_ns = 0;
    size_t filled = 0;
    size_t width = 0;
    size_t height = 0;
    uint32_t pixel_format = 0;
    // Points into the producer's buffer memory; valid only while that buffer stays announced and
    // is not refilled.
    const uint8_t* data = nullptr;
};

Frame frame_of(const Producer& p, DS_HANDLE hStream, BUFFER_HANDLE hBuffer)
{
    // The second argument only chooses the type read back.
    const auto get = [&](BUFFER_INFO_CMD cmd, auto value) {
        return info_value<decltype(value)>(
            [&](auto t, auto b, auto s) { return p.DSGetBufferInfo(hStream, hBuffer, cmd, t, b, s); });
    };
    Frame f;
    f.buffer = hBuffer;
    f.id = get(BUFFER_INFO_FRAMEID, uint64_t{});
    f.timestamp_ns = get(BUFFER_INFO_TIMESTAMP_NS, uint64_t{});
    f.filled = get(BUFFER_INFO_SIZE_FILLED, size_t{});
    f.width = get(BUFFER_INFO_WIDTH, size_t{});
    f.height = get(BUFFER_INFO_HEIGHT, size_t{});
    // The pixel format is read as 64 bits and narrowed to the 32-bit code the format switches use.
    f.pixel_format = static_cast<uint32_t>(get(BUFFER_INFO_PIXELFORMAT, uint64_t{}));
    f.data = static_cast<const uint8_t*>(get(BUFFER_INFO_BASE, static_cast<void*>(nullptr)));
    return f;
}

// Streams from the opened device for `seconds` and writes the last frame.
void stream_frames(const Producer& p, DEV_HANDLE hDevice, PORT_HANDLE hRemote, double seconds,
                   const std::string& output_folder)
{
    // Loaded first: AcquisitionStart and AcquisitionStop are found in this description, and
    // without it the stream is never opened.
    Features remote(p, hRemote);
    if (!remote.load()) {
        std::fprintf(stderr, "The remote device's description cannot be read\n");
        return;
    }

    char stream_id[512] = {};
    size_t size = sizeof stream_id;
    // The device's first stream, index 0.
    if (!check(p, p.DevGetDataStreamID(hDevice, 0, stream_id, &size), "DevGetDataStreamID"))
        return;
    DS_HANDLE hStream = nullptr;
    if (!check(p, p.DevOpenDataStream(hDevice, stream_id, &hStream), "DevOpenDataStream"))
        return;
    print_port(p, "Data stream", hStream);

    // Each buffer is allocated at this payload size.
    const auto payload = info_value<size_t>(
        [&](auto t, auto b, auto s) { return p.DSGetInfo(hStream, STREAM_INFO_PAYLOAD_SIZE, t, b, s); });
    std::printf("\nStreaming from %s for %.1f s, payload %zu bytes\n", stream_id, seconds, payload);

    // Buffers of the producer's memory, all queued for frames.
    constexpr int buffer_count = 8;
    std::vector<BUFFER_HANDLE> buffers;
    // Stops at the first failure; `buffers` keeps every buffer announced so far, so all of them
    // are revoked at the end.
    for (int i = 0; i < buffer_count; ++i) {
        BUFFER_HANDLE hBuffer = nullptr;
        if (!check(p, p.DSAllocAndAnnounceBuffer(hStream, payload, nullptr, &hBuffer), "DSAllocAndAnnounceBuffer") ||
            !check(p, p.DSQueueBuffer(hStream, hBuffer), "DSQueueBuffer"))
            break;
        buffers.push_back(hBuffer);
    }
    // The stream is armed with DSStartAcquisition; the camera runs from the
    // remote device's AcquisitionStart on.
    EVENT_HANDLE hEvent = nullptr;
    bool started = false;
    bool live = false;
    // Streams only with all eight buffers; the event is registered before the start so that the
    // first frames already raise it.
    if (buffers.size() == buffer_count &&
        check(p, p.GCRegisterEvent(hStream, EVENT_NEW_BUFFER, &hEvent), "GCRegisterEvent") &&
        check(p, p.DSStartAcquisition(hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition")) {
        started = true;
        // The camera's own start; `live` stays false when that write fails, which skips the wait
        // loop below.
        live = remote.execute("AcquisitionStart");
    }

    // The newest frame's buffer stays out of the queue until the next frame
    // arrives, so that the last one can be written at the end without a copy.
    std::optional<Frame> newest;
    uint64_t frames = 0;
    uint64_t first_timestamp = 0;
    // Past the time asked, it waits on for a first frame (a slow or loaded
    // machine may take a while to deliver one), but not for ever.
    const auto start = std::chrono::steady_clock::now();
    // The requested time as a steady_clock deadline; the wait for a first frame ends no sooner
    // than 60 s after the start.
    const auto end =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    const auto give_up = std::max(end, start + std::chrono::seconds(60));
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // With 3 s asked: once 3 s pass and a frame has come the loop ends; with no frame yet it
        // keeps waiting until 60 s.
        if (!live || now >= give_up || (now >= end && frames > 0))
            break;
        EVENT_NEW_BUFFER_DATA data{};
        size_t data_size = sizeof data;
        // A 1000 ms timeout, so the deadlines are checked at least once a second even when no
        // frame comes.
        const GC_ERROR wait = p.EventGetData(hEvent, &data, &data_size, 1000);
        if (wait == GC_ERR_TIMEOUT) {
            std::printf("  (no frame within 1 s)\n");
            continue;
        }
        if (!check(p, wait, "EventGetData"))
            break;
        const Frame frame = frame_of(p, hStream, data.BufferHandle);
        if (frames++ == 0)
            first_timestamp = frame.timestamp_ns;
        // The rate spans the camera's own timestamps: 31 frames over 1e9 ns are 30 intervals, 30
        // fps. The first frame shows 0.
        const double elapsed = static_cast<double>(frame.timestamp_ns - first_timestamp);
        const double rate = elapsed > 0 ? static_cast<double>(frames - 1) * 1e9 / elapsed : 0.0;
        std::printf("  frame %6llu  %9zu bytes  %5zu x %-5zu  %-18s  %6.2f fps\n",
                    static_cast<unsigned long long>(frame.id), frame.filled, frame.width, frame.height,
                    pixel_format_name(frame.pixel_format), rate);
        // The previous newest buffer goes back to the queue only now, so exactly one buffer is
        // held out at a time.
        if (newest)
            check(p, p.DSQueueBuffer(hStream, newest->buffer), "DSQueueBuffer");
        newest = frame;
    }

    // The camera stops before the stream does, and each is stopped only if it was started.
    if (live)
        remote.execute("AcquisitionStop");
    if (started)
        check(p, p.DSStopAcquisition(hStream, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition");
    std::printf("%llu frames received\n", static_cast<unsigned long long>(frames));
    // Still announced, the newest buffer holds the last frame.
    if (newest && newest->data != nullptr) {
        // Written from the buffer in place, before the flush and revoke below give the memory
        // back.
        if (const auto path = write_image(output_folder, newest->data, newest->filled, newest->width, newest->height,
                                          newest->pixel_format))
            std::printf("Last frame written to %s\n", path->c_str());
        else
            std::printf("The last frame's format (%s) is not written as an image\n",
                        pixel_format_name(newest->pixel_format));
    }

    // Every buffer is taken out of both queues, then revoked; the null arguments ask for neither
    // the buffer pointer nor the private data.
    p.DSFlushQueue(hStream, ACQ_QUEUE_ALL_DISCARD);
    for (BUFFER_HANDLE hBuffer : buffers)
        p.DSRevokeBuffer(hStream, hBuffer, nullptr, nullptr);
    // Unregistered before DSClose, only if the registration succeeded.
    if (hEvent != nullptr)
        p.GCUnregisterEvent(hStream, EVENT_NEW_BUFFER);
    check(p, p.DSClose(hStream), "DSClose");
}

} // namespace

// Opens in the order library, system, interface, device, stream, and closes in reverse.
int main(int argc, char** argv)
{
    // The loader takes absolute paths only.
    const std::string path = argc > 1 ? std::filesystem::absolute(argv[1]).string() : default_producer_path();
    // A text that is not a number gives 0 s: the example then stops after its first frame.
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const std::string output_folder = argc > 3 ? argv[3] : ".";
    std::printf("Producer: %s\n", path.c_str());

    Producer p;
    if (!p.load(path))
        return 1;
    // Every other GenTL call comes after GCInitLib; from here each exit path calls GCCloseLib.
    if (!check(p, p.GCInitLib(), "GCInitLib"))
        return 1;

    // One table serves both GCGetInfo (the library) and TLGetInfo (the opened system).
    static const Named<TL_INFO_CMD> tl_commands[] = {
        {TL_INFO_ID, "ID"},          {TL_INFO_VENDOR, "Vendor"},
        {TL_INFO_MODEL, "Model"},    {TL_INFO_VERSION, "Version"},
        {TL_INFO_TLTYPE, "TL type"}, {TL_INFO_NAME, "File name"},
        {TL_INFO_PATHNAME, "Path"},  {TL_INFO_DISPLAYNAME, "Display name"},
    };
    std::printf("GCGetInfo:\n");
    for (const auto& c : tl_commands)
        std::printf("  %-14s %s\n", c.name,
                    info_text(p, [&](auto t, auto b, auto s) { return p.GCGetInfo(c.command, t, b, s); }).c_str());

    int status = 0;
    TL_HANDLE hTL = nullptr;
    if (!check(p, p.TLOpen(&hTL), "TLOpen")) {
        // The library was initialised, so it is closed before the early return.
        p.GCCloseLib();
        return 1;
    }
    std::printf("\nSystem:\n");
    for (const auto& c : tl_commands)
        std::printf("  %-14s %s\n", c.name,
                    info_text(p, [&](auto t, auto b, auto s) { return p.TLGetInfo(hTL, c.command, t, b, s); }).c_str());
    print_port(p, "System", hTL);

    uint32_t interfaces = 0;
    // The result is not checked; on failure `interfaces` stays 0 and no interface is opened.
    p.TLGetNumInterfaces(hTL, &interfaces);
    IF_HANDLE hIface = nullptr;
    for (uint32_t i = 0; i < interfaces; ++i) {
        char id[512] = {};
        size_t size = sizeof id;
        if (!check(p, p.TLGetInterfaceID(hTL, i, id, &size), "TLGetInterfaceID"))
            continue;
        IF_HANDLE h = nullptr;
        if (!check(p, p.TLOpenInterface(hTL, id, &h), "TLOpenInterface"))
            continue;
        std::printf("\nInterface %s:\n", id);
        static const Named<INTERFACE_INFO_CMD> if_commands[] = {{INTERFACE_INFO_ID, "ID"},
                                                                {INTERFACE_INFO_DISPLAYNAME, "Display name"},
                                                                {INTERFACE_INFO_TLTYPE, "TL type"}};
        for (const auto& c : if_commands)
            std::printf("  %-14s %s\n", c.name, info_text(p, [&](auto t, auto b, auto s) {
                                                    return p.IFGetInfo(h, c.command, t, b, s);
                                                }).c_str());
        print_port(p, "Interface", h);
        // The first interface that opens is kept for the devices; each later one is closed once
        // printed.
        if (hIface == nullptr)
            hIface = h;
        else
            p.IFClose(h);
    }

    DEV_HANDLE hDevice = nullptr;
    if (hIface != nullptr) {
        // The device list is refreshed, waiting up to 1000 ms, before it is counted.
        p.IFUpdateDeviceList(hIface, nullptr, 1000);
        uint32_t devices = 0;
        p.IFGetNumDevices(hIface, &devices);
        std::printf("\n%u device(s):\n", devices);
        static const Named<DEVICE_INFO_CMD> dev_commands[] = {
            {DEVICE_INFO_VENDOR, "Vendor"},
            {DEVICE_INFO_MODEL, "Model"},
            {DEVICE_INFO_DISPLAYNAME, "Display name"},
            {DEVICE_INFO_SERIAL_NUMBER, "Serial number"},
            {DEVICE_INFO_VERSION, "Version"},
            {DEVICE_INFO_TLTYPE, "TL type"},
            {DEVICE_INFO_ACCESS_STATUS, "Access"},
        };
        std::string first;
        for (uint32_t i = 0; i < devices; ++i) {
            char id[512] = {};
            size_t size = sizeof id;
            if (!check(p, p.IFGetDeviceID(hIface, i, id, &size), "IFGetDeviceID"))
                continue;
            // The first device whose id could be read is the one opened below.
            if (first.empty())
                first = id;
            std::printf("  %s\n", id);
            for (const auto& c : dev_commands)
                std::printf("    %-14s %s\n", c.name, info_text(p, [&](auto t, auto b, auto s) {
                                                          return p.IFGetDeviceInfo(hIface, id, c.command, t, b, s);
                                                      }).c_str());
        }
        if (first.empty()) {
            std::printf("No camera to open\n");
            status = 1;
        } else if (check(p, p.IFOpenDevice(hIface, first.c_str(), DEVICE_ACCESS_CONTROL, &hDevice), "IFOpenDevice")) {
            std::printf("\nOpened %s\n", first.c_str());
            print_port(p, "Device", hDevice);
            PORT_HANDLE hRemote = nullptr;
            // The remote device port is the camera's own register space, distinct from the device
            // module's port printed above.
            if (check(p, p.DevGetPort(hDevice, &hRemote), "DevGetPort")) {
                print_port(p, "Remote device", hRemote);
                stream_frames(p, hDevice, hRemote, seconds, output_folder);
            }
            // Closed after stream_frames has closed the stream it opened on this device.
            check(p, p.DevClose(hDevice), "DevClose");
        } else {
            status = 1;
        }
        check(p, p.IFClose(hIface), "IFClose");
    }

    check(p, p.TLClose(hTL), "TLClose");
    check(p, p.GCCloseLib(), "GCCloseLib");
    // Last, after GCCloseLib, since the member function pointers point into the library.
    p.library.unload();
    // 1 when no camera was listed or the first one failed to open; a failed stream does not change
    // it.
    return status;
}
