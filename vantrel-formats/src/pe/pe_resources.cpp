/*
 * Walks the resource tree of a PE image to a fixed depth of three levels, type, name and language,
 * and lists the data behind the leaves of the third level. One routine decodes a single directory
 * table; the full walk nests it three deep and passes one budget through every call, so the total
 * work stays bounded even when entries share subdirectories. Offsets inside the tree count from
 * the start of the resource block, while the data itself is located by address through the image.
 * The two lookups at the end match on numeric type and name and ignore the language.
 */
#include "vantrel/formats/pe_resources.hpp"

#include "vantrel/formats/text_decode.hpp"

namespace vantrel {

namespace {

constexpr const char* kPeResourcesWhat = "PE rsrc";
constexpr std::size_t kMaxDirectoryEntries = 4096;
// In a name field this bit marks a string offset instead of a number; in a target field it marks a
// subdirectory instead of a leaf.
constexpr std::uint32_t kHighBit = 0x80000000u;

FormatError too_large() { return FormatError::invalid(kPeResourcesWhat, "resource directory too large"); }

// The allowance of one walk, spent as directories are read and names decoded or copied.
struct Budget {
    std::size_t entries = resource_walk_entry_budget;
    std::size_t name_units = resource_walk_name_unit_budget;

    // A refused request takes nothing, so the remaining allowance can never wrap below zero.
    bool spend_units(std::size_t n) {
        if (n > name_units) return false;
        name_units -= n;
        return true;
    }
};

struct Directory {
    std::vector<ResourceEntry> entries;
    // Runs parallel to entries, so a caller can charge for further copies of a name without
    // reading its length again.
    std::vector<std::uint32_t> name_units;  // UTF-16 length of each entry's name, 0 for a number
};

// Reads the 16-byte table header and the 8-byte entries behind it. The first bad entry fails the
// whole directory, and what was already spent from the budget stays spent.
std::expected<Directory, FormatError> read_directory(const Reader& r, std::size_t offset,
                                                     Budget& budget) {
    auto named = r.u16_at(offset + 12);
    if (!named) return std::unexpected(std::move(named.error()));
    auto numbered = r.u16_at(offset + 14);
    if (!numbered) return std::unexpected(std::move(numbered.error()));
    // The sum is taken in size_t because two 16-bit counts can reach 131070. Whether an entry is
    // named is decided by its own high bit, not by its position among the two groups.
    const std::size_t count = std::size_t{*named} + *numbered;
    if (count > kMaxDirectoryEntries)
        return std::unexpected(FormatError::invalid(kPeResourcesWhat, "too many directory entries"));
    // Entries are charged before room is reserved or any entry is read.
    if (count > budget.entries) return std::unexpected(too_large());
    budget.entries -= count;

    Directory dir;
    dir.entries.reserve(count);
    dir.name_units.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // For a directory at offset 0, entry 2 starts at 16 + 8 * 2 = 32 and its target field at
        // 36.
        const std::size_t e = offset + 16 + 8 * i;
        auto name_field = r.u32_at(e);
        if (!name_field) return std::unexpected(std::move(name_field.error()));
        auto target = r.u32_at(e + 4);
        if (!target) return std::unexpected(std::move(target.error()));

        ResourceEntry entry;
        std::uint32_t units = 0;
        if (*name_field & kHighBit) {
            // A name is a 16-bit count of UTF-16 units followed by the units, at an offset from
            // the start of the block and not of this directory.
            const std::size_t s = *name_field & ~kHighBit;
            auto n = r.u16_at(s);
            if (!n) return std::unexpected(n.error());
            auto text = r.slice_at(s + 2, 2 * std::size_t{*n});
            if (!text) return std::unexpected(text.error());
            if (!budget.spend_units(*n)) return std::unexpected(too_large());
            entry.name = NameOrId::name(decode_utf16le(*text).text);
            units = *n;
        } else {
            // Bits 16-30 of a number are ignored.
            entry.name = NameOrId::id(static_cast<std::uint16_t>(*name_field));
        }
        // A target of 0x80000030 is a subdirectory at 0x30; 0x00000030 is a leaf whose data entry
        // lies at 0x30.
        entry.offset = *target & ~kHighBit;
        entry.is_leaf = (*target & kHighBit) == 0;
        // Every subdirectory lies after its parent, so the walk always ends.
        if (!entry.is_leaf && entry.offset <= offset)
            return std::unexpected(FormatError::invalid(kPeResourcesWhat, "directory points backwards"));
        dir.entries.push_back(std::move(entry));
        dir.name_units.push_back(units);
    }
    return dir;
}

}  // namespace

// Reads one directory without descending, under a fresh budget for each call.
std::expected<std::vector<ResourceEntry>, FormatError> read_resource_directory(
    const Reader& directory, std::size_t offset) {
    Budget budget;
    auto dir = read_directory(directory, offset, budget);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return std::move(dir->entries);
}

// An image without resources gives an empty list, not an error. Any failure during the walk
// discards what was collected so far.
std::expected<std::vector<Resource>, FormatError> resources(const PeImage& image) {
    std::vector<Resource> out;
    if (!image.has_resources) return out;
    // Both additions wrap at 32 bits, as the loader's own address arithmetic does.
    auto bytes = image.bytes_at_va(image.image_base + image.resource_rva, image.resource_size);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Reader r(*bytes, kPeResourcesWhat);
    Budget budget;

    auto root = read_directory(r, 0, budget);
    if (!root) return std::unexpected(std::move(root.error()));
    for (std::size_t ti = 0; ti < root->entries.size(); ++ti) {
        const ResourceEntry& type = root->entries[ti];
        // A leaf here or at the name level is skipped, as is a subdirectory at the language level.
        if (type.is_leaf) continue;
        // Several entries may point at the same later directory; each visit reads it anew and is
        // charged again.
        auto names = read_directory(r, type.offset, budget);
        if (!names) return std::unexpected(std::move(names.error()));
        for (std::size_t ni = 0; ni < names->entries.size(); ++ni) {
            const ResourceEntry& name = names->entries[ni];
            if (name.is_leaf) continue;
            auto languages = read_directory(r, name.offset, budget);
            if (!languages) return std::unexpected(std::move(languages.error()));
            for (const ResourceEntry& language : languages->entries) {
                if (!language.is_leaf) continue;
                // The data entry starts with the address and the size. The address is relative to
                // the image base, unlike the offsets within the tree.
                auto rva = r.u32_at(language.offset);
                if (!rva) return std::unexpected(std::move(rva.error()));
                auto size = r.u32_at(std::size_t{language.offset} + 4);
                if (!size) return std::unexpected(std::move(size.error()));
                auto data = image.bytes_at_va(image.image_base + *rva, *size);
                if (!data) return std::unexpected(std::move(data.error()));
                // Each resource holds its own copies of the type and name strings.
                if (!budget.spend_units(std::size_t{root->name_units[ti]} + names->name_units[ni]))
                    return std::unexpected(too_large());
                // A language entry that has a string name is recorded with the number 0.
                out.push_back(Resource{type.name, name.name,
                                       language.name.is_id() ? language.name.id_number()
                                                             : std::uint16_t{0},
                                       *data});
            }
        }
    }
    return out;
}

// No match is a success holding an empty optional; an error means the walk failed, which damage in
// an unrelated resource can also cause. With several languages the first in walk order wins.
std::expected<std::optional<std::span<const std::uint8_t>>, FormatError> find_resource(
    const PeImage& image, std::uint16_t type_id, std::uint16_t name_id) {
    auto all = resources(image);
    if (!all) return std::unexpected(std::move(all.error()));
    for (const Resource& res : *all)
        if (res.kind.is_id(type_id) && res.name.is_id(name_id))
            return std::optional<std::span<const std::uint8_t>>(res.data);
    return std::optional<std::span<const std::uint8_t>>();
}

// The list is taken by value so that the match can be moved out of it; callers that no longer need
// theirs should move it in.
std::optional<Resource> take_resource(std::vector<Resource> resources, std::uint16_t type_id,
                                      std::uint16_t name_id) {
    for (Resource& res : resources)
        if (res.kind.is_id(type_id) && res.name.is_id(name_id)) return std::move(res);
    return std::nullopt;
}

}  // namespace vantrel
