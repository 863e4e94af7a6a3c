#pragma once
// A library file's dynamic linking surface, read from the file itself: the
// ELF dynamic symbol table on Linux, the PE export and import tables on
// Windows (one reader file each).
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct DynamicSymbols {
    std::set<std::string> defined;   // exported
    std::set<std::string> undefined; // taken from other libraries
    std::set<std::string> libraries; // the libraries those come from
};

// Throws std::runtime_error when the file cannot be read or is malformed.
DynamicSymbols read_dynamic_symbols(const std::string& path);

// The whole file in one read: a sanitizer build's producer is a hundred
// megabytes, too many for a character-by-character copy on a busy machine.
inline std::vector<char> read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    std::vector<char> image(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    if (!file.read(image.data(), static_cast<std::streamsize>(image.size())))
        throw std::runtime_error("cannot read " + path);
    return image;
}
