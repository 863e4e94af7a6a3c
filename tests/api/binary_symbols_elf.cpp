// ELF reader of the dynamic symbol table and the needed libraries.
#include "binary_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// memcpy copies into a local value, so the struct is read whatever the alignment of the offset in
// the byte buffer.
template <class T>
T read_at(const std::vector<char>& image, size_t offset)
{
    if (offset + sizeof(T) > image.size())
        throw std::runtime_error("truncated ELF file");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

} // namespace

DynamicSymbols read_dynamic_symbols(const std::string& path)
{
    const std::vector<char> image = read_file(path);
    const auto header = read_at<Elf64_Ehdr>(image, 0);
    // Only 64-bit ELF is accepted, because every struct read after this is an Elf64_ type.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");

    DynamicSymbols out;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = read_at<Elf64_Shdr>(image, header.e_shoff + i * header.e_shentsize);
        if (section.sh_type == SHT_DYNAMIC) {
            // sh_link of the dynamic section indexes the section header of its string table;
            // DT_NEEDED values are offsets into that table.
            const auto strings = read_at<Elf64_Shdr>(image, header.e_shoff + section.sh_link * header.e_shentsize);
            for (size_t d = 0; d < section.sh_size / sizeof(Elf64_Dyn); ++d) {
                const auto entry = read_at<Elf64_Dyn>(image, section.sh_offset + d * sizeof(Elf64_Dyn));
                if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < image.size())
                    out.libraries.insert(image.data() + strings.sh_offset + entry.d_un.d_val);
            }
        }
        if (section.sh_type != SHT_DYNSYM)
            continue;
        const auto strings = read_at<Elf64_Shdr>(image, header.e_shoff + section.sh_link * header.e_shentsize);
        // Index 0 of a symbol table is the reserved null symbol, so the walk starts at 1.
        for (size_t s = 1; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
            const auto symbol = read_at<Elf64_Sym>(image, section.sh_offset + s * sizeof(Elf64_Sym));
            const size_t nameOffset = strings.sh_offset + symbol.st_name;
            if (nameOffset >= image.size())
                throw std::runtime_error("bad symbol name offset");
            const std::string name(image.data() + nameOffset);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Local and other bindings are skipped; only global, weak and GNU unique symbols
            // belong to the linking surface.
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
                continue;
            // An undefined section index means the library takes the symbol from elsewhere.
            if (symbol.st_shndx == SHN_UNDEF)
                out.undefined.insert(name);
            else
                out.defined.insert(name);
        }
    }
    return out;
}
