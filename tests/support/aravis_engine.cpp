/*
 * Drives Aravis's GenICam engine over one GenTL port of a loaded producer. A GObject subclass of
 * ArvDevice sends every memory and register access that Aravis makes to the producer's GCReadPort
 * / GCWritePort. AravisEngine builds that device, hands the port's XML to arv_gc_new, and then
 * reads, writes and inspects features by name. Engine errors become GoogleTest failures through
 * report(), except in try_set, which returns the message as text. The device's callbacks
 * dereference cti and port, so the constructor sets both before passing the device to arv_gc_new.
 */
#include "aravis_engine.hpp"

#include <arv.h>
#include <gtest/gtest.h>

#include <charconv>
#include <system_error>
#include <utility>

// ---------------------------------------------------------------- port device
// An ArvDevice whose memory is a GenTL port of a loaded producer.
G_DECLARE_FINAL_TYPE(VdTestPortDevice, vd_test_port_device, VD_TEST, PORT_DEVICE, ArvDevice)

struct _VdTestPortDevice {
    ArvDevice parent_instance;
    // Points at the engine's Cti, which nothing here frees, so the Cti must outlive the device.
    const vd_test::Cti* cti;
    void* port;
};

G_DEFINE_TYPE(VdTestPortDevice, vd_test_port_device, ARV_TYPE_DEVICE)

namespace {

// Aravis's read_memory hook: n carries size in, and only the GenTL error code decides success; the
// count GCReadPort leaves in n is not checked.
gboolean port_read(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    const VdTestPortDevice* self = VD_TEST_PORT_DEVICE(device);
    size_t n = size;
    const GenTL::GC_ERROR e = self->cti->GCReadPort(self->port, address, buffer, &n);
    if (e != GenTL::GC_ERR_SUCCESS) {
        // The message joins the GenTL code with the thread's last error text from GCGetLastError.
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "GCReadPort %d: %s", e,
                    self->cti->last_error_text().c_str());
        return FALSE;
    }
    return TRUE;
}

gboolean port_write(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    const VdTestPortDevice* self = VD_TEST_PORT_DEVICE(device);
    size_t n = size;
    const GenTL::GC_ERROR e = self->cti->GCWritePort(self->port, address, buffer, &n);
    if (e != GenTL::GC_ERR_SUCCESS) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "GCWritePort %d: %s", e,
                    self->cti->last_error_text().c_str());
        return FALSE;
    }
    return TRUE;
}

// A register is a 4-byte read through the same memory path, with no byte-order change made here.
gboolean port_read_register(ArvDevice* device, guint64 address, guint32* value, GError** error)
{
    return port_read(device, address, 4, value, error);
}

// The write sends the bytes of the local copy of value.
gboolean port_write_register(ArvDevice* device, guint64 address, guint32 value, GError** error)
{
    return port_write(device, address, 4, &value, error);
}

// Shortest text that reads back as the same double.
std::string float_text(double v)
{
    // 64 bytes is far more than any shortest double form needs, so to_chars always has room; for
    // example, 0.1 gives "0.1".
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, r.ptr);
}

// The engine's message, or empty; frees the error.
std::string take_message(GError* error)
{
    // A null error means success and gives the empty string that try_set returns.
    if (error == nullptr)
        return {};
    std::string m = error->message;
    g_error_free(error);
    return m;
}

// Fails the test with the engine's message, and frees it.
void report(const std::string& name, const char* what, GError* error)
{
    // A null error is a success, so nothing is reported.
    if (error != nullptr) {
        ADD_FAILURE() << name << " " << what << ": " << error->message;
        g_error_free(error);
    }
}

} // namespace

// Both stay null until AravisEngine's constructor fills them.
static void vd_test_port_device_init(VdTestPortDevice* self)
{
    self->cti = nullptr;
    self->port = nullptr;
}

// Installs all four hooks, so register and memory accesses both end in the port functions above.
static void vd_test_port_device_class_init(VdTestPortDeviceClass* klass)
{
    ArvDeviceClass* device_class = ARV_DEVICE_CLASS(klass);
    device_class->read_memory = port_read;
    device_class->write_memory = port_write;
    device_class->read_register = port_read_register;
    device_class->write_register = port_write_register;
}

namespace vd_test {

// xml_ is declared before description_, so port_xml has filled it before Description parses it;
// reordering the members in the header would break this.
AravisEngine::AravisEngine(const Cti& cti, void* port, Commands commands)
    : xml_(port_xml(cti, port)), description_(xml_), commands_(commands)
{
    VdTestPortDevice* device = VD_TEST_PORT_DEVICE(g_object_new(vd_test_port_device_get_type(), nullptr));
    device->cti = &cti;
    device->port = port;
    device_ = device;
    // The text passed is xml_, which lives exactly as long as gc_.
    gc_ = arv_gc_new(ARV_DEVICE(device), xml_.data(), xml_.size());
    // As consumers run their engines: cached registers, checked ranges.
    arv_gc_set_register_cache_policy(gc_, ARV_REGISTER_CACHE_POLICY_ENABLE);
    // With range checks enabled, an out-of-range write returns an error, which the set_* methods
    // report and try_set returns.
    arv_gc_set_range_check_policy(gc_, ARV_RANGE_CHECK_POLICY_ENABLE);
}

AravisEngine::~AravisEngine()
{
    // Drops the two references that the constructor took, gc_ first.
    g_object_unref(gc_);
    g_object_unref(device_);
}

// A missing node fails the test and gives "". An unavailable feature gives not_available without
// being read. Otherwise, the first matching kind below decides how the value is read.
std::string AravisEngine::value(const std::string& name)
{
    ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
    if (node == nullptr) {
        ADD_FAILURE() << "Aravis has no node " << name;
        return {};
    }
    GError* error = nullptr;
    std::string out;
    // If is_available itself sets an error, the test fails under "availability"; either way the
    // feature reads as not_available.
    if (ARV_IS_GC_FEATURE_NODE(node) && !arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(node), &error)) {
        report(name, "availability", error);
        return not_available;
    }
    // Enumeration is tested before Integer because an enumeration node also answers to the integer
    // interface (bounds() excludes it there too); this way it reads by entry name, not by number.
    if (ARV_IS_GC_ENUMERATION(node)) {
        const char* v = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
        out = v != nullptr ? v : "";
    } else if (ARV_IS_GC_COMMAND(node)) {
        // With Commands::skip, a command never touches the port.
        if (commands_ == Commands::execute) {
            arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
            out = "executed";
        } else {
            out = "(command)";
        }
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        out = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error) ? "true" : "false";
    } else if (ARV_IS_GC_STRING(node)) {
        const char* v = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
        out = v != nullptr ? v : "";
    } else if (ARV_IS_GC_INTEGER(node)) {
        out = std::to_string(arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error));
    } else if (ARV_IS_GC_FLOAT(node)) {
        out = float_text(arv_gc_float_get_value(ARV_GC_FLOAT(node), &error));
    } else {
        // out stays empty.
        ADD_FAILURE() << name << " is of no kind this engine reads";
    }
    // One report covers whichever getter set the error.
    report(name, "value", error);
    return out;
}

// Executes regardless of commands_; any engine error fails the test.
void AravisEngine::execute(const std::string& name)
{
    GError* error = nullptr;
    arv_gc_command_execute(ARV_GC_COMMAND(arv_gc_get_node(gc_, name.c_str())), &error);
    report(name, "execute", error);
}

void AravisEngine::set_boolean(const std::string& name, bool value)
{
    GError* error = nullptr;
    arv_gc_boolean_set_value(ARV_GC_BOOLEAN(arv_gc_get_node(gc_, name.c_str())), value, &error);
    report(name, "set", error);
}

void AravisEngine::set_integer(const std::string& name, int64_t value)
{
    GError* error = nullptr;
    arv_gc_integer_set_value(ARV_GC_INTEGER(arv_gc_get_node(gc_, name.c_str())), value, &error);
    report(name, "set", error);
}

void AravisEngine::set_float(const std::string& name, double value)
{
    GError* error = nullptr;
    arv_gc_float_set_value(ARV_GC_FLOAT(arv_gc_get_node(gc_, name.c_str())), value, &error);
    report(name, "set", error);
}

// Returns text instead of failing the test: empty on success, otherwise the reason.
std::string AravisEngine::try_set(const std::string& name, const std::string& text)
{
    ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
    if (node == nullptr)
        return "no node " + name;
    GError* error = nullptr;
    if (ARV_IS_GC_ENUMERATION(node)) {
        arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), text.c_str(), &error);
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        // Any text other than exactly "true" writes false; "True" and "1" both write false.
        arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), text == "true", &error);
    } else if (ARV_IS_GC_STRING(node)) {
        arv_gc_string_set_value(ARV_GC_STRING(node), text.c_str(), &error);
    } else if (ARV_IS_GC_INTEGER(node)) {
        int64_t v = 0;
        // from_chars needs no whole-string match: "12abc" writes 12, while " 12" or "+12" is
        // rejected.
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc{})
            return "not an integer: " + text;
        arv_gc_integer_set_value(ARV_GC_INTEGER(node), v, &error);
    } else if (ARV_IS_GC_FLOAT(node)) {
        double v = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc{})
            return "not a number: " + text;
        arv_gc_float_set_value(ARV_GC_FLOAT(node), v, &error);
    } else {
        return name + " is of no kind this engine writes";
    }
    return take_message(error);
}

// True only for RW or WO access that is not locked; a node that is missing or is not a feature
// counts as not writable.
bool AravisEngine::writable(const std::string& name)
{
    ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node))
        return false;
    auto* feature = ARV_GC_FEATURE_NODE(node);
    const ArvGcAccessMode mode = arv_gc_feature_node_get_actual_access_mode(feature);
    if (mode != ARV_GC_ACCESS_MODE_RW && mode != ARV_GC_ACCESS_MODE_WO)
        return false;
    GError* error = nullptr;
    const bool locked = arv_gc_feature_node_is_locked(feature, &error);
    report(name, "lock", error);
    return !locked;
}

// Float is tried first and gives no inc; Integer also gives inc; enumerations are excluded from
// both, so they return nullopt.
std::optional<AravisEngine::Bounds> AravisEngine::bounds(const std::string& name)
{
    ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
    GError* error = nullptr;
    Bounds b;
    if (node != nullptr && ARV_IS_GC_FLOAT(node) && !ARV_IS_GC_ENUMERATION(node)) {
        b.min = float_text(arv_gc_float_get_min(ARV_GC_FLOAT(node), &error));
        // std::exchange hands the error to report and resets the local variable to null, because
        // each GLib call needs an unset GError* to fill.
        report(name, "min", std::exchange(error, nullptr));
        b.max = float_text(arv_gc_float_get_max(ARV_GC_FLOAT(node), &error));
        report(name, "max", std::exchange(error, nullptr));
        return b;
    }
    if (node != nullptr && ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_ENUMERATION(node)) {
        b.min = std::to_string(arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error));
        report(name, "min", std::exchange(error, nullptr));
        b.max = std::to_string(arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error));
        report(name, "max", std::exchange(error, nullptr));
        b.inc = std::to_string(arv_gc_integer_get_inc(ARV_GC_INTEGER(node), &error));
        report(name, "inc", std::exchange(error, nullptr));
        return b;
    }
    return std::nullopt;
}

// Finds Float elements with a Name at any depth of the description; other numeric kinds are not
// included.
std::vector<std::string> AravisEngine::float_names() const
{
    std::vector<std::string> out;
    for (auto n : description_.root.select_nodes(".//Float[@Name]"))
        out.emplace_back(n.node().attribute("Name").as_string());
    return out;
}

// Each value() call may fail the test, and with Commands::execute every command found is run; a
// prefix such as "Test" skips "TestCommand". The map keeps the names sorted.
std::map<std::string, std::string> AravisEngine::read_all(std::string_view skip_prefix)
{
    std::map<std::string, std::string> values;
    for (const auto& name : description_.feature_names())
        if (skip_prefix.empty() || !std::string_view(name).starts_with(skip_prefix))
            values[name] = value(name);
    return values;
}

} // namespace vd_test
