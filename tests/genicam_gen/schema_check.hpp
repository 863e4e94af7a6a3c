/*
 * Finds the GenApi 1.1 schema under the directory named by VD_SHARED_DIR, reports whether xmllint
 * validation can run, and runs it on an XML text through temporary files. Tests call
 * unavailable(), usually through the skip macro, before validate(), because validate() checks for
 * neither the schema nor xmllint and would only report a failed run. Result carries xmllint's exit
 * status as a flag and its combined stdout and stderr as text.
 */
#pragma once
// Validates a GenApi text against the schema with xmllint. Callers skip the
// test with the returned reason when the schema or xmllint is missing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace schema_check {

inline std::filesystem::path schema_path()
{
    // An unset or empty variable gives an empty path, which unavailable() reports as its own
    // reason.
    const char* shared = std::getenv("VD_SHARED_DIR");
    if (shared == nullptr || *shared == '\0')
        return {};
    return std::filesystem::path(shared) / "genapi" / "GenApiSchema_Version_1_1.xsd";
}

// Empty when validation can run; else why it cannot.
inline std::optional<std::string> unavailable()
{
    const auto schema = schema_path();
    if (schema.empty())
        return "VD_SHARED_DIR is not set, so the GenApi schema cannot be found";
    if (!std::filesystem::exists(schema))
        return "GenApi schema not found at " + schema.string();
    // command -v is run by the shell and exits nonzero when no xmllint is on the PATH.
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
    const fs::path dir = fs::temp_directory_path();
    // The process id plus the address of the argument keep file names apart across test processes
    // and across calls that are alive at the same time.
    const std::string stem = "vd_schema_check_" + std::to_string(::getpid()) + "_" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&xml));
    const fs::path file = dir / (stem + ".xml");
    const fs::path log = dir / (stem + ".log");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    }
    const std::string cmd = "xmllint --noout --schema '" + schema_path().string() + "' '" + file.string() + "' >'" +
                            log.string() + "' 2>&1";
    Result r;
    // Zero from std::system means xmllint exited with 0, that is, the document matched the schema.
    r.valid = std::system(cmd.c_str()) == 0;
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The error_code overloads keep a failed removal from throwing, and leftover files are
    // ignored.
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(log, ec);
    return r;
}

} // namespace schema_check

#define VD_SKIP_WITHOUT_SCHEMA()                                                                                       \
    do {                                                                                                               \
        if (auto why = schema_check::unavailable())                                                                    \
            GTEST_SKIP() << "schema validation skipped: " << *why;                                                     \
    } while (0)
