#pragma once
// The resource directory of a PE file: a walk over its three levels (type, name, language)
// listing every resource with a view of its data.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

// Names a directory entry: a decoded name string or a number. Lookups by number never match
// a name.
class NameOrId {
public:
    NameOrId() : v_(std::uint16_t{0}) {}
    static NameOrId name(std::string text) { return NameOrId(std::move(text)); }
    static NameOrId id(std::uint16_t number) { return NameOrId(number); }

    bool is_name() const { return std::holds_alternative<std::string>(v_); }
    bool is_id() const { return std::holds_alternative<std::uint16_t>(v_); }
    bool is_id(std::uint16_t number) const { return is_id() && std::get<std::uint16_t>(v_) == number; }
    // Only valid for the matching kind.
    const std::string& name_text() const { return std::get<std::string>(v_); }
    std::uint16_t id_number() const { return std::get<std::uint16_t>(v_); }

    bool operator==(const NameOrId&) const = default;

private:
    explicit NameOrId(std::string s) : v_(std::move(s)) {}
    explicit NameOrId(std::uint16_t n) : v_(n) {}
    std::variant<std::string, std::uint16_t> v_;
};

// One directory entry as read.
struct ResourceEntry {
    NameOrId name;
    bool is_leaf = false;     // a data entry rather than a subdirectory
    std::uint32_t offset = 0; // the target's offset in the resource directory
    bool operator==(const ResourceEntry&) const = default;
};

// One resource found by the walk. `data` views the image's file bytes.
struct Resource {
    NameOrId kind;            // the type: 14 icon group, 3 icon
    NameOrId name;
    std::uint16_t language = 0;  // 0 when the language entry is named
    std::span<const std::uint8_t> data;
};

// What one walk may read, skipped entries and copied names included. Real files stay far
// below both; a crafted directory whose entries all share one subdirectory would otherwise
// make the walk visit billions of entries.
inline constexpr std::size_t resource_walk_entry_budget = 65536;
inline constexpr std::size_t resource_walk_name_unit_budget = 1u << 20;

// Every resource in walk order (types, names within a type, languages within a name, each in
// table order); empty without a resource directory. Failures carry "PE rsrc", or "PE" for an
// address lookup. The walk as a whole reads a bounded number of entries and name characters;
// past that it fails with "resource directory too large".
std::expected<std::vector<Resource>, FormatError> resources(const PeImage& image);

// One directory at `offset` of a reader over the whole resource directory (labelled
// "PE rsrc"). At most 4096 entries; every subdirectory must lie after its parent.
std::expected<std::vector<ResourceEntry>, FormatError> read_resource_directory(
    const Reader& directory, std::size_t offset);

// The data of the first resource of that numeric type and number, whatever its language.
std::expected<std::optional<std::span<const std::uint8_t>>, FormatError> find_resource(
    const PeImage& image, std::uint16_t type_id, std::uint16_t name_id);

// The first resource of that numeric type and number; the others are released.
std::optional<Resource> take_resource(std::vector<Resource> resources, std::uint16_t type_id,
                                      std::uint16_t name_id);

}  // namespace vantrel
