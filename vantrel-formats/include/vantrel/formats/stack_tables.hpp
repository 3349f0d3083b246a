#pragma once
// Tables that the PC executable builds at run time in a local array, one store instruction
// per entry. Their values are recovered by interpreting the small subset of 32-bit x86 that
// the table-building functions use; an image converted from the Dreamcast release carries
// the finished values at the function's address instead.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel {

// Where a table-building function lies and how much of it is read.
struct StackTableSite {
    std::uint32_t va;
    std::size_t code_len;
    std::size_t entries;
};

// One value per stage.
inline constexpr StackTableSite stage_intro_stack_table{0x408F40, 165, 20};
inline constexpr StackTableSite cab_hud_stack_table{0x4124F0, 4096, 336};

// Exactly `entries` values. On a Dreamcast-converted image (a ".vtrdc" section) the values
// are read at `va` as consecutive u32 and no code is looked at; otherwise the `code_len`
// bytes at `va` are interpreted.
std::expected<std::vector<std::uint32_t>, FormatError> stack_table(const PeImage& image,
                                                                   std::uint32_t va,
                                                                   std::size_t code_len,
                                                                   std::size_t entries);
std::expected<std::vector<std::uint32_t>, FormatError> stack_table(const PeImage& image,
                                                                   const StackTableSite& site);

// Interprets table-building code that starts with its `sub esp` prologue. Failures are
// `Invalid` "stack table code".
std::expected<std::vector<std::uint32_t>, FormatError> run_stack_table_code(
    std::span<const std::uint8_t> code, std::size_t entries);

// The same, also listing the code offset of every instruction interpreted after the
// prologue, the stopping one included (for diagnosis and for checking against a
// disassembler).
std::expected<std::vector<std::uint32_t>, FormatError> run_stack_table_code(
    std::span<const std::uint8_t> code, std::size_t entries,
    std::vector<std::size_t>& instruction_offsets);

}  // namespace vantrel
