// Cost of building a port's description (once per port, large for the remote
// device) and of one register access through the map (every feature access).
#include "GenApiInterfaceBuilder.hpp"

#ifdef VD_HAVE_SFNC_REFERENCE
#include "sfnc/reference_documents.hpp"
#endif

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace GenTL;
using namespace GenTL::Producer::Util;

namespace {

// The address at which every benchmark here places a description; BM_XmlChunkRead reads at offsets
// from it, so its reads stay inside the text it sets there.
constexpr std::uint64_t xml_address = 0xF0000000;

// A reference in the shape of the device SFNC document at its full size
// (about 1.1 MB): Groups of categories and features with long texts.
std::string synthetic_reference(int categories, int features_per_category)
{
    // The text is built by appending to one string: a header, one Group of categories (Root lists
    // each category, each category lists its features), then one Group per category defining those
    // features.
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"SFNC_Camera\" "
                    "VendorName=\"Bench\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
                    "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"2\" MinorVersion=\"6\" "
                    "SubMinorVersion=\"0\" ProductGuid=\"4B5B3055-D557-44EF-B920-AAA263FCC5AE\" "
                    "VersionGuid=\"BB1694CF-311F-4654-A848-99DF7ADCCCB0\">\n";
    // One 180-character filler is reused for every tooltip, and twice for each description (360
    // characters), so the size grows with the feature count.
    const std::string blurb(180, 'x');
    x += "<Group Comment=\"Categories\">\n<Category Name=\"Root\">";
    for (int c = 0; c < categories; ++c)
        x += "<pFeature>Category" + std::to_string(c) + "</pFeature>";
    x += "</Category>\n";
    for (int c = 0; c < categories; ++c) {
        // Category c lists Feature<c>_0 to Feature<c>_<n-1>, the same names defined in the c-th
        // Group below.
        x += "<Category Name=\"Category" + std::to_string(c) + "\"><ToolTip>" + blurb + "</ToolTip>";
        for (int f = 0; f < features_per_category; ++f)
            x += "<pFeature>Feature" + std::to_string(c) + "_" + std::to_string(f) + "</pFeature>";
        x += "</Category>\n";
    }
    x += "</Group>\n";
    for (int c = 0; c < categories; ++c) {
        x += "<Group Comment=\"Category" + std::to_string(c) + "\">\n";
        for (int f = 0; f < features_per_category; ++f) {
            const std::string name = "Feature" + std::to_string(c) + "_" + std::to_string(f);
            // Every third feature (f = 0, 3, …, 48 of 50) is an Enumeration: 17 per category, so
            // 306 enumerations and 594 integers among the 900 features of large_reference.
            const bool enumeration = f % 3 == 0;
            x += std::string("<") + (enumeration ? "Enumeration" : "Integer") + " Name=\"" + name +
                 "\" NameSpace=\"Standard\"><ToolTip>" + blurb + "</ToolTip><Description>" + blurb + blurb +
                 "</Description><DisplayName>" + name +
                 "</DisplayName><Visibility>Expert</Visibility>"
                 "<pIsAvailable>" +
                 name + "Available</pIsAvailable>";
            if (enumeration) {
                // Four entries with values 0 to 3.
                for (int e = 0; e < 4; ++e)
                    x += "<EnumEntry Name=\"Entry" + std::to_string(e) + "\" NameSpace=\"Standard\"><ToolTip>" + blurb +
                         "</ToolTip><Value>" + std::to_string(e) + "</Value></EnumEntry>";
                x += "<pValue>" + name + "Reg</pValue></Enumeration>\n";
            } else {
                x += "<pValue>" + name + "Reg</pValue><Min>0</Min><Max>65535</Max></Integer>\n";
            }
        }
        x += "</Group>\n";
    }
    x += "</RegisterDescription>\n";
    return x;
}

const std::string& large_reference()
{
    // Generated once, on first use, and shared by every argument and iteration, so generating it
    // is never timed; 18 categories of 50 give the 900 features the largest argument asks for.
    static const std::string text = synthetic_reference(18, 50);
    return text;
}

// Imports the given share of the reference's features, each with a register,
// the way a remote device declares its features, then builds the text.
std::size_t build_description(const void* ref, std::size_t size,
                              const std::vector<std::pair<bool, std::string>>& features)
{
    // A fresh map and builder per call, so each iteration times one whole import and build.
    RegisterMap map;
    GenApiInterfaceBuilder b(map, ref, size, "Device", {"Kestrovia", "Bench Camera", ""});
    // The getter sets 1 and returns a default Error; the value read plays no part in the build.
    auto get32 = [](std::uint32_t& v) {
        v = 1;
        return Error{};
    };
    for (const auto& [enumeration, name] : features) {
        if (enumeration)
            b.add_enumeration_feature(name, get32);
        else
            b.add_integer_feature(name, get32);
    }
    // The returned text is only kept from being optimised away; the figure reported is the size of
    // the description the map holds afterwards.
    const std::string url = b.build_xml(xml_address);
    benchmark::DoNotOptimize(url.data());
    return map.xml().size();
}

// Collects (is enumeration, Name) pairs in document order, descending into nested Groups and
// skipping everything else; once `limit` pairs are kept the walk still visits every node but
// appends nothing.
std::vector<std::pair<bool, std::string>> reference_features(const void* ref, std::size_t size, std::size_t limit)
{
    pugi::xml_document doc;
    doc.load_buffer(ref, size);
    std::vector<std::pair<bool, std::string>> out;
    // A generic lambda gets itself as `self`, since a lambda cannot name itself to recurse.
    auto walk = [&](auto&& self, pugi::xml_node parent) -> void {
        for (auto c : parent.children()) {
            const std::string_view kind = c.name();
            if (kind == "Group")
                self(self, c);
            else if ((kind == "Integer" || kind == "Enumeration") && out.size() < limit)
                out.emplace_back(kind == "Enumeration", c.attribute("Name").as_string());
        }
    };
    walk(walk, doc.child("RegisterDescription"));
    return out;
}

void BM_BuildLargeDescription(benchmark::State& state)
{
    const std::string& ref = large_reference();
    // The list is built outside the timed loop; with 50 features per category, Arg 50 takes only
    // Category0's, 300 takes Category0 to Category5, and 900 takes all of them.
    const auto features = reference_features(ref.data(), ref.size(), static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = build_description(ref.data(), ref.size(), features);
    // Counters come from the last iteration's result, which is the same for every iteration.
    state.counters["reference_bytes"] = static_cast<double>(ref.size());
    state.counters["features"] = static_cast<double>(features.size());
    state.counters["xml_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildLargeDescription)->Arg(50)->Arg(300)->Arg(900)->Unit(benchmark::kMillisecond);

#ifdef VD_HAVE_SFNC_REFERENCE
void BM_BuildRemoteDeviceDescription(benchmark::State& state)
{
    const auto& ref = GenTL::Producer::Sfnc::remote_device_reference();
    // A limit of 100000 keeps every feature unless the reference defines more than that.
    const auto features = reference_features(ref.data, ref.size, 100000);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = build_description(ref.data, ref.size, features);
    state.counters["reference_bytes"] = static_cast<double>(ref.size);
    state.counters["features"] = static_cast<double>(features.size());
    state.counters["xml_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildRemoteDeviceDescription)->Unit(benchmark::kMicrosecond);
#endif

// One 4-byte read of a callback register among n registers.
void BM_RegisterRead(benchmark::State& state)
{
    RegisterMap map;
    const auto n = static_cast<int>(state.range(0));
    std::vector<genicam_gen::IntReg> nodes(static_cast<std::size_t>(n));
    // Register i's getter sets i, so a read tells which register answered.
    for (int i = 0; i < n; ++i)
        map.bind_read_write<std::uint32_t>(nodes[static_cast<std::size_t>(i)],
                                           [i](std::uint32_t& v) {
                                               v = static_cast<std::uint32_t>(i);
                                               return Error{};
                                           },
                                           {});
    // A description is placed next to the registers, as a port's map holds one.
    map.set_xml(xml_address, std::string(1000, 'x'));
    // The middle register: for n = 256, node 128, whose read sets value to 128.
    const std::uint64_t address = static_cast<std::uint64_t>(nodes[static_cast<std::size_t>(n) / 2].Address[0]);
    std::uint32_t value = 0;
    for (auto _ : state) {
        // Reset on every read, because read receives the size by pointer and may change it.
        std::uint64_t size = sizeof value;
        Error e = map.read(address, &value, &size);
        benchmark::DoNotOptimize(e.code);
        benchmark::DoNotOptimize(value);
    }
}
// From 16 to 2048 registers, to show whether one read's cost grows with the number of registers.
BENCHMARK(BM_RegisterRead)->Arg(16)->Arg(256)->Arg(2048);

// A consumer fetching the description in 4 KiB pieces.
void BM_XmlChunkRead(benchmark::State& state)
{
    RegisterMap map;
    // A 1 MiB description, 256 chunks of 4096 bytes.
    map.set_xml(xml_address, std::string(1 << 20, 'x'));
    std::vector<char> buffer(4096);
    std::uint64_t offset = 0;
    for (auto _ : state) {
        std::uint64_t size = buffer.size();
        Error e = map.read(xml_address + offset, buffer.data(), &size);
        benchmark::DoNotOptimize(e.code);
        // The offset steps 0, 4096, … and wraps to 0 after 256 reads, so every read lies inside
        // the text.
        offset = (offset + 4096) % (1 << 20);
    }
    // Each iteration counts as one full 4096-byte chunk.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_XmlChunkRead);

} // namespace
