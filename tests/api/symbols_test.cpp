// The dynamic symbol tables of the producers and of the simulated SDK, read
// from the ELF files: exactly the expected exports, and no reference to the
// libraries built into them.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

struct DynamicSymbols {
    std::set<std::string> defined;   // global or weak, with a definition
    std::set<std::string> undefined; // references to other libraries
};

template <class T>
T read_at(const std::vector<char>& image, size_t offset)
{
    if (offset + sizeof(T) > image.size())
        throw std::runtime_error("truncated ELF file");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

DynamicSymbols read_dynamic_symbols(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    // One read: a sanitizer build's producer is a hundred megabytes, too
    // many for a character-by-character copy on a busy machine.
    std::vector<char> image(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    if (!file.read(image.data(), static_cast<std::streamsize>(image.size())))
        throw std::runtime_error("cannot read " + path);
    const auto header = read_at<Elf64_Ehdr>(image, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");

    DynamicSymbols out;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = read_at<Elf64_Shdr>(image, header.e_shoff + i * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM)
            continue;
        const auto strings = read_at<Elf64_Shdr>(image, header.e_shoff + section.sh_link * header.e_shentsize);
        for (size_t s = 1; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
            const auto symbol = read_at<Elf64_Sym>(image, section.sh_offset + s * sizeof(Elf64_Sym));
            const size_t nameOffset = strings.sh_offset + symbol.st_name;
            if (nameOffset >= image.size())
                throw std::runtime_error("bad symbol name offset");
            const std::string name(image.data() + nameOffset);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
                continue;
            if (symbol.st_shndx == SHN_UNDEF)
                out.undefined.insert(name);
            else
                out.defined.insert(name);
        }
    }
    return out;
}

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
        "HandleMapCount", "ObjectTrackerCount"};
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

TEST(ExportedSymbols, ShippedProducerExportsExactlyTheGenTLFunctionsAndTwoCounters)
{
    EXPECT_EQ(expected_producer_exports().size(), 61u);
    expect_exports(VD_PRODUCER_PATH, expected_producer_exports());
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
    for (const char* name : {"TestCtl_Reset", "TestCtl_Script", "TestCtl_LastCall", "TestCtl_CallCount",
                             "TestCtl_LiveObjects", "TestCtl_WaitBlocked", "TestCtl_ReleaseGate", "TestCtl_SetTrace",
                             "TestCtl_TakeTrace"})
        expected.insert(name);
    expect_exports(VD_TEST_PRODUCER_PATH, expected);
}

TEST(ExportedSymbols, SimulatedSdkExportsOnlyItsTwoEntryPoints)
{
    expect_exports(VD_SDK_PATH, {"vidorra_get_api", "vdsim_get_control"});
}

} // namespace
