#pragma once
// PE resource directories for tests: a builder of well-formed three-level trees, and the
// parts to hand-build damaged ones at chosen offsets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

// A number, or a name as UTF-16 code units (which may hold lone surrogates).
using ResourceKey = std::variant<std::uint16_t, std::u16string>;

struct ResourceItem {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    Bytes data;
};

// The bytes of a resource section whose first byte lies at relative address `rva`: the
// directories breadth first (root, types, names, languages, so every subdirectory follows its
// parent), the name strings, the data entries, then the data. Types, names within a type and
// languages within a name keep the order of their first appearance in `items`.
Bytes build_resource_section(const std::vector<ResourceItem>& items, std::uint32_t rva);

// Bit 31 of a name field (a named entry) or of a target field (a subdirectory).
inline constexpr std::uint32_t resource_high_bit = 0x80000000u;
constexpr std::uint32_t named_entry(std::uint32_t string_offset) {
    return string_offset | resource_high_bit;
}
constexpr std::uint32_t subdirectory(std::uint32_t offset) { return offset | resource_high_bit; }

// A directory header at `at` (16 bytes: zeros, then the two counts).
void put_resource_directory(ByteWriter& w, std::size_t at, std::uint16_t named,
                            std::uint16_t numbered);
// Entry `index` of the directory at `dir_at`.
void put_resource_entry(ByteWriter& w, std::size_t dir_at, std::size_t index,
                        std::uint32_t name_field, std::uint32_t target_field);
// A name string: u16 length, then the code units.
void put_resource_name(ByteWriter& w, std::size_t at, std::u16string_view units);
// A data entry: RVA, size, code page 0, reserved 0.
void put_resource_data_entry(ByteWriter& w, std::size_t at, std::uint32_t rva,
                             std::uint32_t size);

}  // namespace vantrel::testkit
