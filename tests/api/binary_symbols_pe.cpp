// PE reader of the export table and the import table.
#include "binary_symbols.hpp"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// Holds the whole file and its section table, so relative virtual addresses can be turned into
// file offsets.
class Image {
public:
    explicit Image(const std::string& path)
    {
        bytes_ = read_file(path);
        const auto dos = at<IMAGE_DOS_HEADER>(0);
        if (dos.e_magic != IMAGE_DOS_SIGNATURE)
            throw std::runtime_error(path + " is not a PE file");
        // e_lfanew is the file offset of the NT headers.
        nt_ = at<IMAGE_NT_HEADERS64>(static_cast<size_t>(dos.e_lfanew));
        if (nt_.Signature != IMAGE_NT_SIGNATURE || nt_.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
            throw std::runtime_error(path + " is not a 64-bit PE file");
        // The section table begins right after the optional header, whose size comes from the file
        // header and not from sizeof.
        const size_t sections = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                nt_.FileHeader.SizeOfOptionalHeader;
        for (size_t i = 0; i < nt_.FileHeader.NumberOfSections; ++i)
            sections_.push_back(at<IMAGE_SECTION_HEADER>(sections + i * sizeof(IMAGE_SECTION_HEADER)));
    }

    template <class T>
    T at(size_t offset) const
    {
        if (offset + sizeof(T) > bytes_.size())
            throw std::runtime_error("truncated PE file");
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // File offset of a relative virtual address.
    size_t offset(uint64_t rva) const
    {
        // Example: a section with VirtualAddress 0x1000 and PointerToRawData 0x400 maps rva 0x1234
        // to offset 0x634. Addresses beyond a section's raw data have no bytes in the file, so
        // they throw.
        for (const auto& s : sections_)
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
                return static_cast<size_t>(rva - s.VirtualAddress + s.PointerToRawData);
        throw std::runtime_error("address outside every section");
    }

    template <class T>
    T at_rva(uint64_t rva) const
    {
        return at<T>(offset(rva));
    }

    std::string text_at_rva(uint64_t rva) const
    {
        const size_t start = offset(rva);
        // The search for the terminator is bounded by the end of the file.
        const void* end = std::memchr(bytes_.data() + start, '\0', bytes_.size() - start);
        if (end == nullptr)
            throw std::runtime_error("unterminated name");
        return std::string(bytes_.data() + start, static_cast<const char*>(end));
    }

    const IMAGE_DATA_DIRECTORY& directory(int index) const { return nt_.OptionalHeader.DataDirectory[index]; }

private:
    std::vector<char> bytes_;
    IMAGE_NT_HEADERS64 nt_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

} // namespace

DynamicSymbols read_dynamic_symbols(const std::string& path)
{
    const Image image(path);
    DynamicSymbols out;

    if (const auto& dir = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT); dir.Size != 0) {
        const auto exports = image.at_rva<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
        // Only the name table is read, so exports that have only an ordinal do not appear in
        // defined.
        for (DWORD i = 0; i < exports.NumberOfNames; ++i)
            out.defined.insert(image.text_at_rva(image.at_rva<DWORD>(exports.AddressOfNames + i * sizeof(DWORD))));
    }

    if (const auto& dir = image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT); dir.Size != 0) {
        // The import descriptor array ends at an entry whose Name is 0.
        for (DWORD at = dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto library = image.at_rva<IMAGE_IMPORT_DESCRIPTOR>(at);
            if (library.Name == 0)
                break;
            out.libraries.insert(image.text_at_rva(library.Name));
            // The import lookup table is used when present; when it is 0, the import address table
            // is read instead.
            const DWORD thunks = library.OriginalFirstThunk != 0 ? library.OriginalFirstThunk : library.FirstThunk;
            for (DWORD t = thunks;; t += sizeof(ULONGLONG)) {
                const auto thunk = image.at_rva<ULONGLONG>(t);
                if (thunk == 0)
                    break;
                // An entry with the ordinal flag set imports by number and has no name, so it is
                // skipped.
                if ((thunk & IMAGE_ORDINAL_FLAG64) == 0)
                    out.undefined.insert(image.text_at_rva(thunk + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
            }
        }
    }
    return out;
}
