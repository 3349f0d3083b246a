#pragma once
// Builder of small PE32 and PE32+ files from sections, with knobs that break the headers on
// purpose.
//
// Default layout (the offsets tests can rely on):
//   0x00  DOS header, "MZ", e_lfanew (at 0x3C) = 0x80
//   0x80  "PE\0\0", then the 20-byte COFF header (machine 0x14C)
//   0x98  optional header: PE32 (magic 0x10B, 224 bytes) or PE32+ (magic 0x20B, 240 bytes),
//         16 data-directory entries, image base 0x400000
//         section table right after it (0x178 for PE32, 0x188 for PE32+)
//   then the section data, each placed at the next multiple of the file alignment (0x200)
//   after the headers and the previous section.
//
// Addresses given to the builder and to BuiltPe are the ones PeImage reports: image base +
// RVA for PE32, the RVA itself for PE32+.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

struct SynthSection {
    std::string name;     // up to 8 bytes (any bytes), NUL-padded in the header
    std::uint32_t va = 0; // an address as PeImage reports it, unless `rva` is set
    Bytes bytes;          // the raw data
    std::optional<std::uint32_t> rva;           // the header's virtual address as it stands
    std::optional<std::uint32_t> virtual_size;  // default: bytes.size()
    std::optional<std::uint32_t> raw_size;      // default: bytes.size() rounded up to the
                                                // file alignment
    // Default: placed after the previous section, file-aligned, and the file holds the whole
    // raw size. With an explicit offset only `bytes` are written there, so a header can point
    // at data the file does not hold.
    std::optional<std::uint32_t> raw_offset;
    std::optional<std::uint32_t> characteristics;  // default from the contents and the name
};

// A built file: its bytes and where each section went. Lets later builders write tables at
// virtual addresses into the finished file.
class BuiltPe {
public:
    struct Placed {
        std::string name;
        std::uint32_t va;  // as PeImage reports it
        std::uint32_t virtual_size;
        std::uint32_t raw_offset;
        std::uint32_t raw_size;
    };

    Bytes bytes;
    std::vector<Placed> sections;
    std::uint32_t address_base = 0;  // the image base for PE32, 0 for PE32+

    // The file offset of `len` bytes at `va`, looked up as PeImage does (first section in
    // table order); throws std::out_of_range when the range is not in the file's bytes.
    std::size_t file_offset(std::uint32_t va, std::size_t len) const;
    // Overwrites file bytes at a virtual address; throws like file_offset.
    BuiltPe& poke(std::uint32_t va, std::span<const std::uint8_t> data);
    BuiltPe& poke_u16(std::uint32_t va, std::uint16_t v);
    BuiltPe& poke_u32(std::uint32_t va, std::uint32_t v);
};

class SynthPe {
public:
    SynthPe() = default;

    // Sections are written to the table in the order they are added.
    SynthPe& section(SynthSection s);
    SynthPe& section(std::string name, std::uint32_t va, Bytes bytes);
    // A section of `virtual_size` bytes in memory of which the file holds `bytes`.
    SynthPe& section(std::string name, std::uint32_t va, Bytes bytes, std::uint32_t virtual_size);

    SynthPe& pe32_plus(bool on = true);
    SynthPe& machine(std::uint16_t v);
    SynthPe& image_base(std::uint64_t v);  // PE32 keeps the low 32 bits
    SynthPe& file_alignment(std::uint32_t v);
    SynthPe& section_alignment(std::uint32_t v);
    // The NumberOfRvaAndSizes field. The optional header still holds 16 entries unless its
    // size is changed.
    SynthPe& data_directory_count(std::uint32_t v);
    // Data-directory entry 2; written whatever the count says.
    SynthPe& resource_directory(std::uint32_t rva, std::uint32_t size);
    // The COFF SizeOfOptionalHeader field; the section table moves with it (a smaller value
    // lets the table overwrite the end of the optional header).
    SynthPe& optional_header_size(std::uint16_t v);
    SynthPe& magic(std::uint16_t v);  // written in place of 0x10B / 0x20B; layout unchanged

    // Malformed headers.
    SynthPe& dos_magic(std::uint16_t v);
    SynthPe& pe_header_offset(std::uint32_t v);  // where the headers go, and e_lfanew
    SynthPe& e_lfanew(std::uint32_t v);          // the field only; the headers stay put
    SynthPe& signature(std::uint32_t v);
    SynthPe& section_count(std::uint16_t v);     // the COFF field only
    SynthPe& truncate(std::size_t n);            // the built file is cut to n bytes

    BuiltPe build() const;
    Bytes bytes() const { return build().bytes; }

private:
    std::vector<SynthSection> sections_;
    bool pe32_plus_ = false;
    std::uint16_t machine_ = 0x14C;
    std::uint64_t image_base_ = 0x400000;
    std::uint32_t file_alignment_ = 0x200;
    std::uint32_t section_alignment_ = 0x1000;
    std::uint32_t directory_count_ = 16;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> resources_;
    std::optional<std::uint16_t> optional_size_;
    std::optional<std::uint16_t> magic_;
    std::uint16_t dos_magic_ = 0x5A4D;
    std::uint32_t pe_offset_ = 0x80;
    std::optional<std::uint32_t> e_lfanew_;
    std::uint32_t signature_ = 0x00004550;
    std::optional<std::uint16_t> section_count_;
    std::optional<std::size_t> truncate_;
};

}  // namespace vantrel::testkit
