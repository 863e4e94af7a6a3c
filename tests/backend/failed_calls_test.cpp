// Reads while one SDK call fails: every readable register of every camera's
// remote port, and the stream's payload size, read with each call the
// simulated SDK knows made to fail in turn. A read answers an error or the
// value it answers without the failure, never one it did not get.
#include "backend_support.hpp"

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace backend_test;

namespace {

class FailedCallsTest : public CameraTest {
protected:
    struct Register {
        std::string name;
        uint64_t address = 0;
        uint64_t length = 0;
    };

    // Every register of the remote port that a read reaches.
    std::vector<Register> readable_registers()
    {
        std::vector<Register> out;
        for (const auto& found : description->root.select_nodes("//*[@Name][Address]")) {
            const pugi::xml_node n = found.node();
            if (std::string_view(n.child("AccessMode").text().as_string()) == "WO")
                continue;
            const std::string name = n.attribute("Name").as_string();
            out.push_back({name, description->address(name), register_length(p, remote, *description, name)});
        }
        return out;
    }

    // Every value read, by what was read; a failed read has none.
    using Values = std::map<std::string, std::vector<uint8_t>>;
    Values read_all(const std::vector<Register>& registers)
    {
        Values values;
        for (const Register& r : registers) {
            std::vector<uint8_t> bytes(r.length);
            size_t size = bytes.size();
            if (p.GCReadPort(remote, r.address, bytes.data(), &size) == GC_ERR_SUCCESS)
                values[r.name] = std::move(bytes);
        }
        size_t payload = 0;
        size_t size = sizeof(payload);
        INFO_DATATYPE type = 0;
        if (p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) == GC_ERR_SUCCESS)
            values["STREAM_INFO_PAYLOAD_SIZE"] =
                std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&payload), reinterpret_cast<uint8_t*>(&payload + 1));
        return values;
    }

    // The GigE Vision and USB3 Vision cameras are listed only with their
    // enumeration switch on.
    void list_every_camera()
    {
        const Description itf(port_xml(p, hIF));
        for (const char* on : {"EnumerationGigEVisionEnable", "EnumerationUSB3VisionEnable"})
            ASSERT_EQ(write_feature(p, hIF, itf, on, true), GC_ERR_SUCCESS) << on;
        ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS) << p.last_error_text();
    }

    static std::vector<std::string> call_names(const char* joined)
    {
        std::vector<std::string> names;
        std::istringstream lines(joined);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                names.push_back(line);
        return names;
    }
};

TEST_F(FailedCallsTest, AReadWithAFailingSdkCallAnswersAnErrorOrTheTrueValue)
{
    const auto calls = call_names(s->call_names());
    ASSERT_GE(calls.size(), 50u);
    ASSERT_NO_FATAL_FAILURE(list_every_camera());
    for (const char* camera : {mono_camera, color_camera, analog_camera, gige_camera, usb3_camera}) {
        SCOPED_TRACE(camera);
        ASSERT_NO_FATAL_FAILURE(open_camera(camera));
        const auto registers = readable_registers();
        ASSERT_GE(registers.size(), 20u);
        const Values truth = read_all(registers);
        ASSERT_EQ(read_all(registers), truth) << "the values change without a failure";
        for (const char* needed : {"WidthInc", "HeightMin", "WidthMaxRegister", "AcquisitionFrameRateRegister",
                                   "AcquisitionFrameRateMin", "STREAM_INFO_PAYLOAD_SIZE"})
            EXPECT_TRUE(truth.contains(needed)) << needed;

        int failed_reads = 0;
        for (const std::string& call : calls) {
            SCOPED_TRACE(call);
            ASSERT_EQ(s->inject_failure(call.c_str(), 0, -1, 0), VDSIM_OK);
            const Values read = read_all(registers);
            s->clear_failures();
            for (const auto& [name, bytes] : read) {
                const auto it = truth.find(name);
                if (it != truth.end() && it->second == bytes)
                    continue;
                // Locked is the answer of a lock query that failed.
                if (name.ends_with("IsLockedRegister") && bytes == std::vector<uint8_t>{1})
                    continue;
                ADD_FAILURE() << name << " answered a value it did not get";
            }
            failed_reads += int(truth.size() - read.size());
            // What the failure left behind answers as before.
            ASSERT_EQ(read_all(registers), truth);
        }
        EXPECT_GT(failed_reads, 0);
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

} // namespace
