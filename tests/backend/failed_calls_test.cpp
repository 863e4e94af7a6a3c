// Reads while one SDK call fails: every readable register of every camera's
// remote port, and the stream's payload size, read with each call the
// simulated SDK knows made to fail in turn. A read answers an error or the
// value it answers without the failure, never one it did not get. The same
// for the remote port's description: a build that an SDK call failed
// answers that failure, and the next ask builds the whole description.
#include "backend_support.hpp"
#include "schema_check.hpp"

#include <map>
#include <utility>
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

// Every SDK call that the first build of a camera's description makes, made
// to fail in turn on a freshly opened camera: the port's first URL query,
// URL info and register read each try the build and answer the failure; once
// the SDK answers again, the next ask builds the description in full, the
// very text built without any failure.
TEST_F(FailedCallsTest, ADescriptionBuildWhoseSdkCallFailsAnswersTheFailureAndBuildsAgainInFull)
{
    // The one call whose failure the build outlives: a channel's name that the
    // SDK cannot give reads as no name at all, and the channel's entry is
    // named after its number (still a valid entry, of the true value).
    const std::pair<std::string, std::string> outlived{analog_camera, "AnalogChannelItem::toString_"};
    const auto calls = call_names(s->call_names());
    int failed_builds = 0;
    for (const char* camera : {mono_camera, color_camera, analog_camera}) {
        SCOPED_TRACE(camera);
        // The calls of the first build without a failure.
        DEV_HANDLE h = open_device(camera);
        ASSERT_NE(h, nullptr);
        PORT_HANDLE port = remote_port(h);
        std::map<std::string, uint64_t> before;
        for (const std::string& call : calls)
            before[call] = s->call_count(call.c_str());
        const std::string full = port_xml(p, port);
        ASSERT_FALSE(full.empty());
        std::vector<std::string> reached;
        for (const std::string& call : calls)
            if (s->call_count(call.c_str()) > before[call])
                reached.push_back(call);
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
        ASSERT_GE(reached.size(), 15u);

        for (const std::string& call : reached) {
            SCOPED_TRACE(call);
            h = open_device(camera);
            ASSERT_NE(h, nullptr);
            port = remote_port(h);
            ASSERT_EQ(s->inject_failure(call.c_str(), 0, -1, 0), VDSIM_OK);
            char url[1024] = {};
            size_t size = sizeof(url);
            const GC_ERROR first = p.GCGetPortURL(port, url, &size);
            const std::string why = p.last_error_text();
            if (std::pair<std::string, std::string>{camera, call} == outlived) {
                EXPECT_EQ(first, GC_ERR_SUCCESS) << why;
            } else {
                ++failed_builds;
                EXPECT_NE(first, GC_ERR_SUCCESS) << "an incomplete description handed out";
                // The failure names the call or carries the SDK's result code.
                EXPECT_TRUE(why.find(call) != std::string::npos || why.find("hr = 80004005") != std::string::npos)
                    << why;
                // Every first touch tries the build again, and fails again.
                INFO_DATATYPE type = 0;
                char text[1024] = {};
                size = sizeof(text);
                EXPECT_NE(p.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, text, &size), GC_ERR_SUCCESS);
                uint32_t value = 0;
                size = sizeof(value);
                EXPECT_NE(p.GCReadPort(port, 0xF0000000, &value, &size), GC_ERR_SUCCESS);
                s->clear_failures();
                EXPECT_EQ(port_xml(p, port), full) << "built again, in full, once the SDK answers";
            }
            s->clear_failures();
            ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
        }
    }
    EXPECT_GT(failed_builds, 50);
}

// The description built after a failed build is a valid one (the table above
// finds it the same text as the one built without a failure).
TEST_F(FailedCallsTest, TheDescriptionBuiltAfterAFailedBuildIsValid)
{
    VD_REQUIRE_SCHEMA();
    for (const char* camera : {mono_camera, color_camera, analog_camera}) {
        SCOPED_TRACE(camera);
        DEV_HANDLE h = open_device(camera);
        ASSERT_NE(h, nullptr);
        PORT_HANDLE port = remote_port(h);
        ASSERT_EQ(s->inject_failure("IVCDPropertyElement::get_name", 3, 1, 0), VDSIM_OK);
        char url[1024] = {};
        size_t size = sizeof(url);
        EXPECT_EQ(p.GCGetPortURL(port, url, &size), GC_ERR_IO);
        s->clear_failures();
        const auto r = schema_check::validate(port_xml(p, port));
        EXPECT_TRUE(r.valid) << r.output;
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

} // namespace
