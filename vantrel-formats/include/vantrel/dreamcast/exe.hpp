#pragma once
// The Dreamcast executable laid out as the PC executable: a PE file whose sections are the PC
// data sections at their PC addresses (filled through the Dreamcast map from the Dreamcast
// bytes, pointers and sprite ids translated, tables rebuilt by rule), one ".stack" section
// per stack-built table at its code address, the Dreamcast data sections at their own
// addresses, and the empty ".vtrdc" section by which readers tell such an image apart
// (PeImage::is_dreamcast).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/format_error.hpp"

namespace vantrel::dreamcast {

struct ImageSection {
    std::string name;
    std::uint32_t vaddr = 0;
    std::vector<std::uint8_t> data;
};

struct MappedExe {
    std::vector<std::uint8_t> exe;  // the whole PE file
    // PC addresses of the `ptr` and `spr` fields left holding the Dreamcast value, in map
    // order.
    std::vector<std::uint32_t> unresolved_ptrs;
    std::vector<std::uint32_t> unresolved_sprs;
};

// The header block ends at 0x400 and its section table starts at 0x138: room for 17 entries.
inline constexpr std::size_t kMaxImageSections = 17;

// Pure: reads only its arguments. Errors are the Dreamcast file's PeImage errors, unchanged,
// or `Invalid` "dreamcast map" for a record that lies outside the PC sections and for a map
// that gives more sections than the header holds.
std::expected<MappedExe, FormatError> map_dreamcast_exe(std::span<const std::uint8_t> dc_file,
                                                        const DreamcastMap& map);

// The PE file of the sections (SH-4 machine, image base 0x400000, no data directories, no
// entry point). At most kMaxImageSections sections: more is a broken invariant.
std::vector<std::uint8_t> write_pe_image(std::span<const ImageSection> sections);

// The highest section end, each section's length brought up to 0x1000 (32-bit sums);
// 0x401000 for no sections.
std::uint32_t image_end(std::span<const ImageSection> sections);

}  // namespace vantrel::dreamcast
