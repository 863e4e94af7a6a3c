// Copies of a library file beside it, the same on every system.
#include "dynamic_library.hpp"

#include <filesystem>
#include <system_error>

namespace vd_test {

namespace fs = std::filesystem;

LibraryCopy::LibraryCopy(const std::string& original)
{
    static int copies = 0;
    const fs::path from(original);
    fs::path to = from;
    to.replace_filename(from.stem().string() + ".copy" + std::to_string(++copies) + from.extension().string());
    // An earlier run of the program may have left it (Windows keeps the file
    // of a library loaded until the process ends), and MinGW's copy_file
    // does not overwrite.
    fs::remove(to);
    fs::copy_file(from, to);
    path_ = to.string();
}

LibraryCopy::~LibraryCopy()
{
    std::error_code ignored; // Windows keeps the file of a loaded library
    fs::remove(path_, ignored);
}

} // namespace vd_test
