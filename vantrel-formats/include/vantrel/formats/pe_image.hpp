#pragma once
// The parsed headers and section table of a PE file, kept over the file's bytes, with reads of
// bytes, 32-bit values and labelled tables at virtual addresses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

struct PeSection {
    std::string name;           // header name bytes as UTF-8 (U+FFFD for bad bytes), NULs trimmed
    std::uint32_t va = 0;       // image base + the header's virtual address (wrapping)
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
};

// Borrows the file bytes: the caller keeps them alive as long as the image.
class PeImage {
public:
    static std::expected<PeImage, FormatError> parse(std::span<const std::uint8_t> bytes);

    std::vector<PeSection> sections;
    std::span<const std::uint8_t> data;
    std::uint32_t image_base = 0;  // 0 for a PE32+ file
    bool has_resources = false;
    std::uint32_t resource_rva = 0;
    std::uint32_t resource_size = 0;

    // A view of exactly `len` bytes at `va`; allocation-free.
    std::expected<std::span<const std::uint8_t>, FormatError> bytes_at_va(std::uint32_t va,
                                                                          std::size_t len) const;
    std::expected<std::uint32_t, FormatError> u32_at_va(std::uint32_t va) const;
    // The `len` bytes at `va` as a reader labelled `what`. An address failure comes back as
    // bytes_at_va gives it (labelled "PE"); the label reaches the reads through the reader.
    std::expected<Reader, FormatError> table_at_va(std::uint32_t va, std::size_t len,
                                                   const char* what) const;

    // True when a section is named exactly ".vtrdc": only an executable converted from the
    // Dreamcast release has one.
    bool is_dreamcast() const;
};

}  // namespace vantrel
