#pragma once
// The shipped producer as a consumer sees it (VD2GenTL.cti loaded with
// dlopen, every export resolved by name), the simulated capture SDK's test
// control (the same library file that the producer loads, so the same
// instance), and helpers to read infos, descriptions and registers.
#include "gentl_base/GenTL.h"
#include "vidorra/vidorra_sim_control.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <dlfcn.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace backend_test {

using namespace GenTL;

#define BACKEND_CTI_EXPORTS(X)                                                                                         \
    X(GCInitLib) X(GCInitLibShared) X(GCCloseLib) X(GCGetInfo) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLGetInfo)     \
    X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLUpdateInterfaceList)        \
    X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo)               \
    X(IFOpenDevice) X(IFGetParentTL) X(DevGetPort) X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream)  \
    X(DevGetInfo) X(DevClose) X(DevGetParentIF) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSFlushQueue)        \
    X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetInfo) X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer)              \
    X(DSQueueBuffer) X(DSGetBufferInfo) X(DSGetParentDev) X(GCGetPortInfo) X(GCGetPortURL) X(GCGetNumPortURLs)         \
    X(GCGetPortURLInfo) X(GCReadPort) X(GCWritePort) X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData)          \
    X(EventGetDataInfo) X(EventGetInfo) X(EventFlush) X(EventKill)

// One loaded producer file.
class Cti {
public:
    // keep: never dlclose (the built producer stays for the whole program).
    explicit Cti(const std::string& path, bool keep = false) : keep_(keep)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define BACKEND_RESOLVE(name) name = resolve<P##name>(#name);
        BACKEND_CTI_EXPORTS(BACKEND_RESOLVE)
#undef BACKEND_RESOLVE
        HandleMapCount = resolve<size_t (*)()>("HandleMapCount");
        ObjectTrackerCount = resolve<size_t (*)()>("ObjectTrackerCount");
    }
    ~Cti()
    {
        if (!keep_ && handle_ != nullptr)
            dlclose(handle_);
    }
    Cti(const Cti&) = delete;
    Cti& operator=(const Cti&) = delete;

#define BACKEND_MEMBER(name) P##name name = nullptr;
    BACKEND_CTI_EXPORTS(BACKEND_MEMBER)
#undef BACKEND_MEMBER
    size_t (*HandleMapCount)() = nullptr;
    size_t (*ObjectTrackerCount)() = nullptr;

    struct LastError {
        GC_ERROR code = 0;
        std::string text;
    };
    LastError last_error() const
    {
        LastError e;
        char text[1024] = {};
        size_t size = sizeof(text);
        GCGetLastError(&e.code, text, &size);
        e.text = text;
        return e;
    }
    std::string last_error_text() const { return last_error().text; }

private:
    template <class F>
    F resolve(const char* name)
    {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(symbol);
    }
    void* handle_ = nullptr;
    bool keep_ = false;
};

// The built producer, loaded once.
inline Cti& producer()
{
    static Cti library(VD_PRODUCER_PATH, true);
    return library;
}

// The simulated SDK's test control of one SDK file.
class Sim {
public:
    explicit Sim(const std::string& path)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        auto get = reinterpret_cast<vdsim_get_control_fn>(dlsym(handle_, VDSIM_CONTROL_ENTRY));
        if (get == nullptr || (table_ = get()) == nullptr)
            throw std::runtime_error("no test control in " + path);
    }
    // The SDK stays loaded: the producer never unloads it either.
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    const vdsim_control_table* operator->() const { return table_; }
    vdsim_counters counters() const
    {
        vdsim_counters c{};
        table_->get_counters(&c);
        return c;
    }

private:
    void* handle_ = nullptr;
    const vdsim_control_table* table_ = nullptr;
};

// The SDK beside the built producer.
inline Sim& sim()
{
    static Sim control(VD_SDK_PATH);
    return control;
}

// ---------------------------------------------------------------- infos
// query(type*, buffer, size*) of any Get...Info function.
template <class Query>
std::string info_text(Query query, GC_ERROR expected = GC_ERR_SUCCESS)
{
    INFO_DATATYPE type = 0;
    char buffer[2048] = {};
    size_t size = sizeof(buffer);
    EXPECT_EQ(query(&type, buffer, &size), expected);
    return buffer;
}
template <class T, class Query>
T info_value(Query query)
{
    INFO_DATATYPE type = 0;
    T value{};
    size_t size = sizeof(value);
    EXPECT_EQ(query(&type, &value, &size), GC_ERR_SUCCESS);
    return value;
}

// ---------------------------------------------------------------- descriptions
struct LocalUrl {
    std::string file;
    uint64_t address = 0;
    uint64_t length = 0;
};

// "local:<file>;<hex address>;<hex length>?SchemaVersion=1.1.0"
inline std::optional<LocalUrl> parse_local_url(std::string_view url)
{
    constexpr std::string_view prefix = "local:";
    if (url.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    url.remove_prefix(prefix.size());
    const auto semi1 = url.find(';');
    const auto semi2 = url.find(';', semi1 + 1);
    const auto query = url.find('?', semi2 + 1);
    if (semi1 == url.npos || semi2 == url.npos || query == url.npos)
        return std::nullopt;
    LocalUrl out;
    out.file = std::string(url.substr(0, semi1));
    const auto a = url.substr(semi1 + 1, semi2 - semi1 - 1);
    const auto l = url.substr(semi2 + 1, query - semi2 - 1);
    if (std::from_chars(a.data(), a.data() + a.size(), out.address, 16).ec != std::errc{})
        return std::nullopt;
    if (std::from_chars(l.data(), l.data() + l.size(), out.length, 16).ec != std::errc{})
        return std::nullopt;
    return out;
}

// The port's description text; empty (with a failure) when it cannot be read.
inline std::string port_xml(Cti& p, void* port)
{
    char url[1024] = {};
    size_t size = sizeof(url);
    const GC_ERROR e = p.GCGetPortURL(port, url, &size);
    if (e != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "GCGetPortURL: " << e << " " << p.last_error_text();
        return {};
    }
    const auto local = parse_local_url(url);
    if (!local) {
        ADD_FAILURE() << "not a local URL: " << url;
        return {};
    }
    std::string xml(local->length, '\0');
    size = xml.size();
    EXPECT_EQ(p.GCReadPort(port, local->address, xml.data(), &size), GC_ERR_SUCCESS) << p.last_error_text();
    xml.resize(std::strlen(xml.c_str()));
    return xml;
}

inline uint64_t parse_number(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

// A parsed description and look-ups by node Name.
struct Description {
    pugi::xml_document doc;
    pugi::xml_node root;

    explicit Description(const std::string& xml)
    {
        const auto result = doc.load_buffer(xml.data(), xml.size());
        EXPECT_TRUE(result) << result.description();
        root = doc.child("RegisterDescription");
    }
    pugi::xml_node node(std::string_view name) const
    {
        return root.find_node([&](pugi::xml_node n) { return n.attribute("Name").as_string() == name; });
    }
    bool has(std::string_view name) const { return static_cast<bool>(node(name)); }
    std::string kind(std::string_view name) const { return node(name).name(); }
    std::string child_text(std::string_view name, const char* child) const
    {
        return node(name).child(child).text().as_string();
    }
    std::vector<std::string> children_text(std::string_view name, const char* child) const
    {
        std::vector<std::string> out;
        for (auto c : node(name).children(child))
            out.emplace_back(c.text().as_string());
        return out;
    }
    uint64_t address(std::string_view reg) const { return parse_number(child_text(reg, "Address")); }
    uint64_t length(std::string_view reg) const { return parse_number(child_text(reg, "Length")); }
    // The register behind a feature (its pValue).
    std::string register_of(std::string_view feature) const { return child_text(feature, "pValue"); }
    // Names of every feature node (not registers, categories, ports, entries).
    std::vector<std::string> feature_names() const
    {
        static const std::vector<std::string> kinds = {"Integer", "String", "Enumeration", "Command", "Boolean",
                                                       "Float"};
        std::vector<std::string> out;
        for (auto n : root.select_nodes("//*[@Name]")) {
            const std::string k = n.node().name();
            for (const auto& kk : kinds)
                if (k == kk)
                    out.emplace_back(n.node().attribute("Name").as_string());
        }
        return out;
    }
};

// Executes a command feature: writes its CommandValue (1) to its register.
inline GC_ERROR execute_command(Cti& p, void* port, const Description& d, std::string_view command)
{
    const std::string reg = d.register_of(command);
    if (reg.empty()) {
        ADD_FAILURE() << "no command " << command;
        return GC_ERR_ERROR;
    }
    const uint8_t value = 1;
    size_t size = sizeof(value);
    return p.GCWritePort(port, d.address(reg), &value, &size);
}

// Writes a value to a feature's register.
template <class T>
GC_ERROR write_feature(Cti& p, void* port, const Description& d, std::string_view feature, T value)
{
    const std::string reg = d.register_of(feature);
    size_t size = sizeof(T);
    return p.GCWritePort(port, d.address(reg), &value, &size);
}
template <class T>
GC_ERROR read_feature(Cti& p, void* port, const Description& d, std::string_view feature, T& value)
{
    const std::string reg = d.register_of(feature);
    size_t size = sizeof(T);
    return p.GCReadPort(port, d.address(reg), &value, &size);
}

// ---------------------------------------------------------------- events
struct EventRecord {
    GC_ERROR result = GC_ERR_SUCCESS;
    std::vector<char> data;
    size_t size = 0;
};
inline EventRecord wait_event(Cti& p, EVENT_HANDLE event, uint64_t timeout_ms)
{
    EventRecord r;
    r.data.assign(4096, 0);
    r.size = r.data.size();
    r.result = p.EventGetData(event, r.data.data(), &r.size, timeout_ms);
    return r;
}
// EVENT_DATA_ID of an error event (the code).
inline int32_t error_event_code(Cti& p, EVENT_HANDLE event, const EventRecord& r)
{
    return info_value<int32_t>([&](auto t, auto b, auto s) {
        return p.EventGetDataInfo(event, r.data.data(), r.size, EVENT_DATA_ID, t, b, s);
    });
}
inline std::string error_event_text(Cti& p, EVENT_HANDLE event, const EventRecord& r)
{
    return info_text([&](auto t, auto b, auto s) {
        return p.EventGetDataInfo(event, r.data.data(), r.size, EVENT_DATA_VALUE, t, b, s);
    });
}
// EVENT_DATA_ID of a module event (the event id in hexadecimal).
inline std::string module_event_id(Cti& p, EVENT_HANDLE event, const EventRecord& r)
{
    return info_text([&](auto t, auto b, auto s) {
        return p.EventGetDataInfo(event, r.data.data(), r.size, EVENT_DATA_ID, t, b, s);
    });
}

// Polls until done() or about ten seconds have passed.
template <class F>
bool eventually(F done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// ---------------------------------------------------------------- the default cameras
inline constexpr const char* mono_camera = "VXM-1280 #1001";
inline constexpr const char* color_camera = "VXC-640 #2001";
inline constexpr const char* analog_camera = "VXA-4 #3001";
inline constexpr const char* gige_camera = "VXG-1920 #4001";
inline constexpr const char* usb3_camera = "VXU-2448 #5001";
inline constexpr const char* interface_id = "VD2GenTL/itf0";

// An opened system and interface over the default simulated cameras; the
// library is closed after each test and nothing may be left behind.
class BackendTest : public ::testing::Test {
protected:
    Cti& p = producer();
    Sim& s = sim();
    TL_HANDLE hTL = nullptr;
    IF_HANDLE hIF = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
        ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS) << p.last_error_text();
    }
    void TearDown() override
    {
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.HandleMapCount(), 0u);
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
        const vdsim_counters c = s.counters();
        EXPECT_EQ(c.grabbers_alive, 0u) << "every grabber is destroyed by the last GCCloseLib";
        EXPECT_EQ(c.listeners_registered, 0u);
        EXPECT_EQ(c.initialized, 0u);
        // Every SDK object and text handed out was given back.
        EXPECT_EQ(c.device_items_alive, 0u);
        EXPECT_EQ(c.com_objects_alive, 0u);
        EXPECT_EQ(c.bstr_outstanding, 0u);
        EXPECT_EQ(c.task_mem_outstanding, 0u);
        s->clear_failures();
        s->gate_release(VDSIM_GATE_FRAME);
        s->gate_release(VDSIM_GATE_LISTENER);
    }

    DEV_HANDLE open_device(const char* id, DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_EXCLUSIVE)
    {
        DEV_HANDLE h = nullptr;
        EXPECT_EQ(p.IFOpenDevice(hIF, id, flags, &h), GC_ERR_SUCCESS) << id << ": " << p.last_error_text();
        return h;
    }
    PORT_HANDLE remote_port(DEV_HANDLE hDev)
    {
        PORT_HANDLE h = nullptr;
        EXPECT_EQ(p.DevGetPort(hDev, &h), GC_ERR_SUCCESS);
        return h;
    }
    DS_HANDLE open_stream(DEV_HANDLE hDev)
    {
        char id[512] = {};
        size_t size = sizeof(id);
        EXPECT_EQ(p.DevGetDataStreamID(hDev, 0, id, &size), GC_ERR_SUCCESS);
        DS_HANDLE h = nullptr;
        EXPECT_EQ(p.DevOpenDataStream(hDev, id, &h), GC_ERR_SUCCESS) << p.last_error_text();
        return h;
    }
    std::vector<std::string> device_ids()
    {
        uint32_t n = 0;
        EXPECT_EQ(p.IFGetNumDevices(hIF, &n), GC_ERR_SUCCESS);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < n; ++i) {
            char id[512] = {};
            size_t size = sizeof(id);
            EXPECT_EQ(p.IFGetDeviceID(hIF, i, id, &size), GC_ERR_SUCCESS);
            ids.emplace_back(id);
        }
        return ids;
    }
    std::string device_info(const std::string& id, DEVICE_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS)
    {
        return info_text([&](auto t, auto b, auto sz) { return p.IFGetDeviceInfo(hIF, id.c_str(), cmd, t, b, sz); },
                         expected);
    }
};

} // namespace backend_test
