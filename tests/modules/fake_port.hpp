/*
 * Makes a virtual system-module port for tests whose description build can be counted, slowed down
 * and made to throw. Tests set build_delay_ms and failing_builds before a build. Each build first
 * adds ValueRegister over value and then may throw std::bad_alloc. Otherwise it also adds a
 * 64-byte TLVendorName feature that reads "abc" and a register whose every read fails with
 * GC_ERR_IO "broken".
 */
#pragma once
// A virtual port with a few registers, counting its builds.
#include "InfoWriters.hpp"
#include "PortImpl.hpp"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace modules_test {

// Port info of a system module, with port name "TLPort" and version "1.2"; the port id "fake-id"
// is given in the FakePort constructor.
inline GenTL::Producer::PortInfo fake_port_info()
{
    GenTL::Producer::PortInfo info;
    info.vendor = "Vendor";
    info.model = "Model";
    info.tl_type = "Custom";
    info.module = GenTL::Producer::PortModule::system;
    info.version = "1.2";
    info.port_name = "TLPort";
    return info;
}

class FakePort : public GenTL::Producer::VirtualPortImpl {
public:
    FakePort() : VirtualPortImpl("fake-id", fake_port_info(), &GenTL::Producer::Sfnc::system_module_reference()) {}

    std::atomic<int> builds{0};
    std::atomic<int> failing_builds{0};
    std::atomic<int> build_delay_ms{0};
    uint32_t value = 7; // guarded by the port's lock once built

protected:
    GenTL::Producer::RegisterDescriptionInfo get_register_description_info() override
    {
        return {"Vendor", "Model", "Tip"};
    }
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& b) override
    {
        ++builds;
        // The delay comes before any register is added, so the build stays in progress long enough
        // for another thread to arrive during it.
        if (const int ms = build_delay_ms.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        b.add_uint_value_register("ValueRegister", value, {});
        // Each positive count fails one build and uses one count up: a value of 2 makes the next
        // two builds throw and the third succeed. The throw comes after ValueRegister was added,
        // so the builder is left partly filled.
        if (failing_builds.load() > 0) {
            --failing_builds;
            throw std::bad_alloc();
        }
        b.add_string_feature("TLVendorName", 64, [](char* buffer, size_t length) {
            return GenTL::Producer::write_info_string_value(buffer, &length, "abc");
        });
        b.add_uint_register_ro("FailingRegister", [](uint32_t&) { return GenTL::Error{GenTL::GC_ERR_IO, "broken"}; });
    }
};

} // namespace modules_test
