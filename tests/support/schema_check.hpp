#pragma once
// Validates a GenApi text against the GenApi schema with xmllint. The schema
// is $VD_SHARED_DIR/genapi/GenApiSchema_Version_1_1.xsd; ctest sets
// VD_SHARED_DIR from the CMake cache variable of the same name. Without the
// schema or xmllint a test skips, or fails under CI (prerequisites.hpp).
#include "prerequisites.hpp"
#include "temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace schema_check {

inline constexpr const char* kSchemaInSharedDir = "genapi/GenApiSchema_Version_1_1.xsd";

inline std::filesystem::path schema_path()
{
    const char* shared = std::getenv("VD_SHARED_DIR");
    if (shared == nullptr || *shared == '\0')
        return {};
    return std::filesystem::path(shared) / kSchemaInSharedDir;
}

// Empty when validation can run; else why it cannot, with where the schema
// was looked for.
inline std::optional<std::string> unavailable()
{
    const auto schema = schema_path();
    if (schema.empty())
        return std::string("VD_SHARED_DIR is not set, so the GenApi schema ($VD_SHARED_DIR/") + kSchemaInSharedDir +
               ") cannot be found; configure with -DVD_SHARED_DIR=<folder> and run the tests through ctest";
    if (!std::filesystem::exists(schema))
        return "GenApi schema not found at " + schema.string() + " (VD_SHARED_DIR=" + std::getenv("VD_SHARED_DIR") +
               "; configure with -DVD_SHARED_DIR=<folder that holds " + kSchemaInSharedDir + ">)";
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        return "xmllint is not installed (Debian package libxml2-utils)";
    return std::nullopt;
}

struct Result {
    bool valid = false;
    std::string output; // xmllint's messages
};

inline Result validate(const std::string& xml)
{
    namespace fs = std::filesystem;
    // A folder of this call's own: checks may run at once, in this program
    // or in other runs.
    const vd_test::TempDir dir(u8"vd_schema_check");
    const fs::path file = dir.path() / "description.xml";
    const fs::path log = dir.path() / "xmllint.log";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    }
    const std::string cmd = "xmllint --noout --schema '" + schema_path().string() + "' '" + file.string() + "' >'" +
                            log.string() + "' 2>&1";
    Result r;
    r.valid = std::system(cmd.c_str()) == 0;
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// For a test that checks more than the schema: `xml` is valid; without the
// schema or xmllint the check is skipped (a failure under CI) and the
// test's other checks still run.
inline void expect_valid(const std::string& xml, const std::string& label = {})
{
    if (auto why = unavailable())
        VD_SKIP_OR_FAIL_UNDER_CI("schema validation of " + (label.empty() ? std::string("the description") : label) +
                                 ": " + *why);
    const Result r = validate(xml);
    EXPECT_TRUE(r.valid) << label << (label.empty() ? "" : ":\n") << r.output;
}

} // namespace schema_check

// At the start of a test that is about the schema.
#define VD_REQUIRE_SCHEMA()                                                                                            \
    do {                                                                                                               \
        if (auto why = schema_check::unavailable())                                                                    \
            VD_SKIP_OR_FAIL_UNDER_CI("schema validation: " + *why);                                                    \
    } while (0)
