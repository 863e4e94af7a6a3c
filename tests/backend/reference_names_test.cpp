// The standard nodes that the producer's modules take from their reference
// documents by Name, as the producer builds them: every module's
// description, read through its port (every camera of the default
// scenario), held against the embedded reference with the description
// builder's own reader.
#include "backend_support.hpp"
#include "reference_names.hpp"

#include <string>
#include <vector>

using namespace backend_test;

namespace {

namespace sfnc = GenTL::Producer::Sfnc;
using vd_test::check_reference_names;

class ReferenceNamesTest : public BackendTest {};

TEST_F(ReferenceNamesTest, EveryModuleTakesStandardNodesThatAreThereAndReachRoot)
{
    check_reference_names("system", port_xml(p, hTL), sfnc::system_module_reference());
    const std::string interface_xml = port_xml(p, hIF);
    check_reference_names("interface", interface_xml, sfnc::interface_module_reference());
    // Every camera, the GigE Vision and USB3 Vision ones too.
    const Description d(interface_xml);
    for (const char* feature : {"EnumerationGigEVisionEnable", "EnumerationUSB3VisionEnable"})
        ASSERT_EQ(write_feature(p, hIF, d, feature, uint8_t{1}), GC_ERR_SUCCESS) << p.last_error_text();
    ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
    const std::vector<std::string> cameras = device_ids();
    ASSERT_EQ(cameras.size(), 5u);
    for (const std::string& id : cameras) {
        DEV_HANDLE device = open_device(id.c_str());
        ASSERT_NE(device, nullptr) << id;
        check_reference_names(id + " device", port_xml(p, device), sfnc::device_module_reference());
        check_reference_names(id + " remote device", port_xml(p, remote_port(device)), sfnc::remote_device_reference());
        DS_HANDLE stream = open_stream(device);
        ASSERT_NE(stream, nullptr) << id;
        check_reference_names(id + " stream", port_xml(p, stream), sfnc::data_stream_module_reference());
        EXPECT_EQ(p.DSClose(stream), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(device), GC_ERR_SUCCESS);
    }
}

} // namespace
