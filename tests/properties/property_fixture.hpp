/*
 * Gives each test a fresh simulated camera and property set, then turns that set into GenApi
 * features that tests read and write as registers. SetUp adds the camera and opens it on the
 * grabber. A test may then replace the property set with use_properties, read it back with tree(),
 * and call build(). build() fills a new Port: device control features first, then property
 * features. Port finds a register by node name and reaches the map through that register's first
 * address and length. TearDown releases the port before the grabber, and both before the base
 * class runs its leftover checks.
 */
#pragma once
// A camera of the simulated SDK opened on a grabber, with helpers to give it
// a property set of our own, to read its property tree and to build remote
// device features over it into a register map. Every test ends by checking
// that no SDK object or BSTR is left over.
#include "DeviceControlFeatures.hpp"
#include "GenApiInterfaceBuilder.hpp"
#include "PropertyCallbacks.hpp"
#include "VCDPropertyFeatures.hpp"
#include "VCDPropertyTree.hpp"
#include "sdk_fixture.hpp"
#include "sfnc/reference_documents.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace props_test {

using sdk_test::ctl;
using VidorraLib::GUID;
namespace gg = genicam_gen;

inline constexpr const char* kCam = "Props #1";

// Ids used by the tests' own property sets.
inline constexpr const char* kItemA = "{0000000A-0000-0000-0000-0000000000AA}";
inline constexpr const char* kItemB = "{0000000B-0000-0000-0000-0000000000AA}";
inline constexpr const char* kItemC = "{0000000C-0000-0000-0000-0000000000AA}";
inline constexpr const char* kElem1 = "{00000001-0000-0000-0000-0000000000EE}";
inline constexpr const char* kElem2 = "{00000002-0000-0000-0000-0000000000EE}";
inline constexpr const char* kValueElement = "{B57D3000-0AC6-4819-A609-272A33140ACA}";
inline constexpr const char* kExposureItem = "{90D5702E-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kTriggerItem = "{90D57031-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kAutoMaxElement = "{6519038F-1AD8-4E91-9021-66D64090CC85}";
inline constexpr const char* kAutoMaxAutoElement = "{65190390-1AD8-4E91-9021-66D64090CC85}";
inline constexpr const char* kSoftwareTriggerElement = "{FDB4003C-552C-4FAA-B87B-42E888D54147}";

// Parses the braced text form through make_guid, so tests can compare tree keys with the ids
// above.
inline GUID guid(const char* text) { return VidorraLib::make_guid(text); }

// One interface of a property element, with defaults that tests override.
struct PropertyDef {
    const char* category = "Cat";
    const char* item_id = kItemA;
    const char* item_name = "Item";
    const char* element_id = kElem1;
    const char* element_name = "Elem";
    int32_t kind = VDSIM_IFACE_RANGE;
    int32_t min = 0, max = 100, value = 0;
    double dmin = 0, dmax = 10, dvalue = 1;
    const char* unit = "";
    // add passes this vector's storage to the simulator by pointer, so the strings must live until
    // add returns.
    std::vector<const char*> strings;
    uint32_t flags = 0;
};

inline void add(const PropertyDef& s)
{
    // Value-initialised first, so any field of vdsim_property_def not set below stays zero.
    vdsim_property_def p{};
    p.category = s.category;
    p.item_id = s.item_id;
    p.item_name = s.item_name;
    p.element_id = s.element_id;
    p.element_name = s.element_name;
    p.kind = s.kind;
    p.min = s.min;
    p.max = s.max;
    // Every interface gets a step of 1; PropertyDef offers no way to change it.
    p.step = 1;
    p.value = s.value;
    p.dmin = s.dmin;
    p.dmax = s.dmax;
    p.dvalue = s.dvalue;
    p.unit = s.unit;
    // An empty list is passed as a null pointer with a count of 0, not as a pointer into an empty
    // vector.
    p.strings = s.strings.empty() ? nullptr : s.strings.data();
    p.string_count = static_cast<uint32_t>(s.strings.size());
    p.flags = s.flags;
    // Because add returns void, a failing ASSERT_EQ ends only add. The calling test goes on, with
    // the failure recorded.
    ASSERT_EQ(ctl().add_property(kCam, &p), VDSIM_OK) << s.item_id << " " << s.element_id;
}

inline double raw(const char* item, const char* element, int32_t kind)
{
    // If the simulator call fails without writing, the caller gets -12345 alongside the recorded
    // failure.
    double v = -12345;
    EXPECT_EQ(ctl().get_property_value(kCam, item, element, kind, &v), VDSIM_OK);
    return v;
}

inline uint64_t calls(const char* name) { return ctl().call_count(name); }

// A remote device port's register map with a builder over the Device
// reference description.
struct Port {
    GenTL::Producer::Util::RegisterMap map;
    GenTL::Producer::Util::GenApiInterfaceBuilder builder;

    // map is declared before builder, so it is already built when the builder is given it.
    Port()
        : builder(map, GenTL::Producer::Sfnc::remote_device_reference().data,
                  GenTL::Producer::Sfnc::remote_device_reference().size, "Device",
                  GenTL::Producer::RegisterDescriptionInfo{"Vendor", "Model", "Remote device"})
    {
    }

    gg::RegisterBase& reg(std::string_view name)
    {
        // Only IntReg and FloatReg nodes count. A missing node or any other node type throws
        // runtime_error.
        gg::Node* n = builder.document.find_node(name);
        if (n != nullptr) {
            if (auto* r = n->get_if<gg::IntReg>())
                return *r;
            if (auto* r = n->get_if<gg::FloatReg>())
                return *r;
        }
        throw std::runtime_error("no register " + std::string(name));
    }
    template <class T>
    GenTL::Error read(std::string_view name, T& value)
    {
        auto& r = reg(name);
        // The register's Length is the byte count passed to the map, which may change it.
        uint64_t size = r.Length.value;
        return map.read(static_cast<uint64_t>(r.Address.at(0)), &value, &size);
    }
    template <class T>
    T read_ok(std::string_view name)
    {
        // Value-initialised, so a failed read returns zero after a non-fatal failure is recorded.
        T v{};
        const auto e = read(name, v);
        EXPECT_TRUE(e.ok()) << name << ": " << e.code << " " << e.message;
        return v;
    }
    template <class T>
    GenTL::Error write(std::string_view name, T value)
    {
        auto& r = reg(name);
        uint64_t size = r.Length.value;
        return map.write(static_cast<uint64_t>(r.Address.at(0)), &value, &size);
    }
};

class PropertyTest : public sdk_test::SdkTest {
protected:
    void SetUp() override
    {
        SdkTest::SetUp();
        // Adding the camera is skipped if the base setup already failed fatally.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ctl().add_camera(VDSIM_CAMERA_MONO, kCam, "Props"), VDSIM_OK);
        grabber = std::make_unique<VidorraLib::Grabber>();
        open(*grabber, kCam);
    }
    void TearDown() override
    {
        // The port goes first, then the grabber. Their SDK objects are then released before
        // SdkTest::TearDown checks for leftovers.
        port.reset();
        grabber.reset();
        SdkTest::TearDown();
    }

    // The camera's property set replaced by the given interfaces.
    static void use_properties(std::initializer_list<PropertyDef> defs)
    {
        // The old set is cleared first, so only the listed interfaces remain. An empty list leaves
        // the camera with no properties.
        ASSERT_EQ(ctl().clear_properties(kCam), VDSIM_OK);
        for (const auto& s : defs)
            add(s);
    }

    VDGenTL::Util::VCDPropertyTree tree() const
    {
        // Each call reads the grabber's current set again, so it reflects any use_properties call
        // made after SetUp.
        return VDGenTL::Util::VCDPropertyTree(grabber->getAvailableVCDProperties());
    }

    // A fresh port with the device control features and the property
    // features of the tree (the tree given, or the camera's whole set).
    Port& build(std::optional<VDGenTL::Util::VCDPropertyTree> t = std::nullopt)
    {
        // Replaces any earlier port, which leaves a reference returned by a previous build
        // dangling.
        port = std::make_unique<Port>();
        VDGenTL::GenICam::build_device_control_features(port->builder);
        if (!t)
            t.emplace(tree());
        VDGenTL::GenICam::build_vcd_properties(port->builder, *t);
        return *port;
    }

    gg::Document& doc() { return port->builder.document; }
    template <class K>
    K& node(std::string_view name)
    {
        // Throws instead of returning null, so a missing node fails the test with the node's name.
        K* k = doc().find<K>(name);
        if (k == nullptr)
            throw std::runtime_error("no node " + std::string(name));
        return *k;
    }

    std::unique_ptr<VidorraLib::Grabber> grabber;
    std::unique_ptr<Port> port;
};

// Keeps the order of the links, so tests can compare the result with an expected sequence.
inline std::vector<std::string> link_names(const gg::links& l)
{
    std::vector<std::string> out;
    for (const auto& e : l)
        out.push_back(e.Name);
    return out;
}

} // namespace props_test
