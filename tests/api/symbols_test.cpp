// The dynamic symbol tables of the producers and of the simulated SDK, read
// from their files: exactly the expected exports, and no reference to the
// libraries built into them.
#include "binary_symbols.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string>& expected_producer_exports()
{
    static const std::set<std::string> names{
        // library
        "GCInitLib", "GCInitLibShared", "GCCloseLib", "GCGetInfo", "GCGetLastError",
        // transport layer
        "TLOpen", "TLClose", "TLGetInfo", "TLGetNumInterfaces", "TLGetInterfaceID", "TLGetInterfaceInfo",
        "TLOpenInterface", "TLUpdateInterfaceList",
        // interface
        "IFClose", "IFGetInfo", "IFGetNumDevices", "IFGetDeviceID", "IFUpdateDeviceList", "IFGetDeviceInfo",
        "IFOpenDevice", "IFGetParentTL",
        // device
        "DevGetPort", "DevGetNumDataStreams", "DevGetDataStreamID", "DevOpenDataStream", "DevGetInfo", "DevClose",
        "DevGetParentIF",
        // data stream, the two buffer-part functions of GenTL 1.5 included
        "DSAnnounceBuffer", "DSAllocAndAnnounceBuffer", "DSFlushQueue", "DSStartAcquisition", "DSStopAcquisition",
        "DSGetInfo", "DSGetBufferID", "DSClose", "DSRevokeBuffer", "DSQueueBuffer", "DSGetBufferInfo",
        "DSGetBufferChunkData", "DSGetParentDev", "DSGetNumBufferParts", "DSGetBufferPartInfo",
        "DSGetBufferInfoStacked",
        // port
        "GCGetPortInfo", "GCGetPortURL", "GCGetNumPortURLs", "GCGetPortURLInfo", "GCReadPort", "GCWritePort",
        "GCReadPortStacked", "GCWritePortStacked",
        // events
        "GCRegisterEvent", "GCUnregisterEvent", "EventGetData", "EventGetDataInfo", "EventGetInfo", "EventFlush",
        "EventKill",
        // diagnostics
        "HandleMapCount", "ObjectTrackerCount", "CloseWaitCount"};
    return names;
}

// Mangled names of the libraries that must stay inside (namespaces fmt,
// spdlog and pugi); libstdc++'s own "__throw_out_of_range_fmt" is not one.
bool names_embedded_library(const std::string& symbol)
{
    return symbol.find("3fmt") != std::string::npos || symbol.find("6spdlog") != std::string::npos ||
           symbol.find("4pugi") != std::string::npos || symbol.rfind("pugi", 0) == 0 ||
           symbol.rfind("spdlog", 0) == 0 || symbol.rfind("fmt_", 0) == 0;
}

std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

void expect_exports(const std::string& path, const std::set<std::string>& expected)
{
    const DynamicSymbols symbols = read_dynamic_symbols(path);
    EXPECT_EQ(difference(expected, symbols.defined), std::vector<std::string>{}) << "missing from " << path;
    EXPECT_EQ(difference(symbols.defined, expected), std::vector<std::string>{}) << "unexpected in " << path;
    for (const std::string& name : symbols.undefined)
        EXPECT_FALSE(names_embedded_library(name)) << path << " refers to " << name;
}

TEST(ExportedSymbols, ShippedProducerExportsExactlyTheGenTLFunctionsAndThreeCounters)
{
    EXPECT_EQ(expected_producer_exports().size(), 62u);
    expect_exports(VD_PRODUCER_PATH, expected_producer_exports());
}

TEST(ExportedSymbols, ShippedProducerHasNoLinkToTheCaptureSdk)
{
    // The SDK is loaded at run time from the producer's folder, never by the system's loader.
    const DynamicSymbols symbols = read_dynamic_symbols(VD_PRODUCER_PATH);
    EXPECT_FALSE(symbols.libraries.empty());
    EXPECT_EQ(symbols.libraries.count("KSV_VXGRB12_x64.dll"), 0u);
}

TEST(ExportedSymbols, ShippedProducerIsNamedAsAGenTLProducer)
{
    const std::filesystem::path path(VD_PRODUCER_PATH);
    EXPECT_EQ(path.filename(), "VD2GenTL.cti");
    EXPECT_EQ(path.parent_path().filename(), "bin");
}

TEST(ExportedSymbols, TestProducerAddsOnlyItsControlFunctions)
{
    std::set<std::string> expected = expected_producer_exports();
    for (const char* name :
         {"TestCtl_Reset", "TestCtl_Script", "TestCtl_LastCall", "TestCtl_CallCount", "TestCtl_LiveObjects",
          "TestCtl_WaitBlocked", "TestCtl_ReleaseGate", "TestCtl_SetTrace", "TestCtl_TakeTrace"})
        expected.insert(name);
    expect_exports(VD_TEST_PRODUCER_PATH, expected);
}

TEST(ExportedSymbols, SimulatedSdkExportsOnlyItsTwoEntryPoints)
{
    expect_exports(VD_SDK_PATH, {"vidorra_get_api", "vdsim_get_control"});
}

} // namespace
