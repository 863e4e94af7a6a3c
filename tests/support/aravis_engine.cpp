#include "aravis_engine.hpp"

#include <arv.h>
#include <gtest/gtest.h>

// ---------------------------------------------------------------- port device
// An ArvDevice whose memory is a GenTL port of a loaded producer.
G_DECLARE_FINAL_TYPE(VdTestPortDevice, vd_test_port_device, VD_TEST, PORT_DEVICE, ArvDevice)

struct _VdTestPortDevice {
    ArvDevice parent_instance;
    const vd_test::Cti* cti;
    void* port;
};

G_DEFINE_TYPE(VdTestPortDevice, vd_test_port_device, ARV_TYPE_DEVICE)

namespace {

gboolean port_read(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    const VdTestPortDevice* self = VD_TEST_PORT_DEVICE(device);
    size_t n = size;
    const GenTL::GC_ERROR e = self->cti->GCReadPort(self->port, address, buffer, &n);
    if (e != GenTL::GC_ERR_SUCCESS) {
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

gboolean port_read_register(ArvDevice* device, guint64 address, guint32* value, GError** error)
{
    return port_read(device, address, 4, value, error);
}

gboolean port_write_register(ArvDevice* device, guint64 address, guint32 value, GError** error)
{
    return port_write(device, address, 4, &value, error);
}

// Fails the test with the engine's message, and frees it.
void report(const std::string& name, const char* what, GError* error)
{
    if (error != nullptr) {
        ADD_FAILURE() << name << " " << what << ": " << error->message;
        g_error_free(error);
    }
}

} // namespace

static void vd_test_port_device_init(VdTestPortDevice* self)
{
    self->cti = nullptr;
    self->port = nullptr;
}

static void vd_test_port_device_class_init(VdTestPortDeviceClass* klass)
{
    ArvDeviceClass* device_class = ARV_DEVICE_CLASS(klass);
    device_class->read_memory = port_read;
    device_class->write_memory = port_write;
    device_class->read_register = port_read_register;
    device_class->write_register = port_write_register;
}

namespace vd_test {

AravisEngine::AravisEngine(const Cti& cti, void* port, Commands commands)
    : xml_(port_xml(cti, port)), description_(xml_), commands_(commands)
{
    VdTestPortDevice* device = VD_TEST_PORT_DEVICE(g_object_new(vd_test_port_device_get_type(), nullptr));
    device->cti = &cti;
    device->port = port;
    device_ = device;
    gc_ = arv_gc_new(ARV_DEVICE(device), xml_.data(), xml_.size());
    // As consumers run their engines: cached registers, checked ranges.
    arv_gc_set_register_cache_policy(gc_, ARV_REGISTER_CACHE_POLICY_ENABLE);
    arv_gc_set_range_check_policy(gc_, ARV_RANGE_CHECK_POLICY_ENABLE);
}

AravisEngine::~AravisEngine()
{
    g_object_unref(gc_);
    g_object_unref(device_);
}

std::string AravisEngine::value(const std::string& name)
{
    ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
    if (node == nullptr) {
        ADD_FAILURE() << "Aravis has no node " << name;
        return {};
    }
    GError* error = nullptr;
    std::string out;
    if (ARV_IS_GC_FEATURE_NODE(node) && !arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(node), &error)) {
        report(name, "availability", error);
        return not_available;
    }
    if (ARV_IS_GC_ENUMERATION(node)) {
        const char* v = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
        out = v != nullptr ? v : "";
    } else if (ARV_IS_GC_COMMAND(node)) {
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
        out = std::to_string(arv_gc_float_get_value(ARV_GC_FLOAT(node), &error));
    } else {
        ADD_FAILURE() << name << " is of no kind this engine reads";
    }
    report(name, "value", error);
    return out;
}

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

std::map<std::string, std::string> AravisEngine::read_all(std::string_view skip_prefix)
{
    std::map<std::string, std::string> values;
    for (const auto& name : description_.feature_names())
        if (skip_prefix.empty() || !std::string_view(name).starts_with(skip_prefix))
            values[name] = value(name);
    return values;
}

} // namespace vd_test
