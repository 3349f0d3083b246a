/*
 * Reads a 32-bit PE image out of a byte span: its headers and sections, imports, export names,
 * resource leaves and version strings. PeFile::parse takes the header fields and the section
 * table, and the readers then reach their tables through at_rva, which turns an address in the
 * loaded image into the file bytes behind it. The spans handed out point into the caller's bytes,
 * which must outlive them and the PeFile. Offsets are relative to different things: the PE
 * signature in parse, the start of the tree in the resource walk, and the start of the resource in
 * the version functions.
 */
#include "pe/pe_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/formats/pe_resources.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Offsets relative to the PE signature.
constexpr std::uint64_t kOptionalHeader = 0x18;
constexpr std::uint64_t kDirectories = 0x78;
// The fields up to and including NumberOfRvaAndSizes.
constexpr std::uint64_t kOptionalFixedSize = kDirectories - kOptionalHeader;
// In an import thunk this bit marks an import by ordinal; in a resource entry it marks a string
// name or, in the target field, a subdirectory.
constexpr std::uint32_t kHighBit = 0x80000000u;

// The subtraction comes after the comparison, so nothing wraps however large `offset` is. With 100
// bytes, offset 98 and need 4 fail since 2 < 4; offset 100 with need 0 passes.
bool fits(Bytes b, std::uint64_t offset, std::uint64_t need) {
    return offset <= b.size() && b.size() - offset >= need;
}
// Neither this nor u32 checks the range; the caller has to have done so.
std::uint16_t u16(Bytes b, std::uint64_t at) { return load_le16(b.data() + at); }
std::uint32_t u32(Bytes b, std::uint64_t at) { return load_le32(b.data() + at); }

std::string lossy_utf8(Bytes b) { return decode_utf8(b).text; }

}  // namespace

std::string_view pe_file_error_text(PeFileError e) {
    switch (e) {
        case PeFileError::Null: return "null address reference";
        case PeFileError::Bounds: return "bounds check failed";
        case PeFileError::ZeroFill: return "zero filled data reference";
        case PeFileError::Overlay: return "overlay data reference";
        case PeFileError::Misaligned: return "address misaligned";
        case PeFileError::BadMagic: return "unknown magic number";
        case PeFileError::PeMagic: return "try again with correct parser";
        case PeFileError::Insanity: return "data insanity";
        case PeFileError::Invalid: return "invalid data";
        case PeFileError::Overflow: return "overflow error";
        case PeFileError::Encoding: return "encoding error";
        case PeFileError::Aliasing: return "aliasing error";
    }
    // Reached by a value that none of the cases names.
    return "invalid data";
}

// The checks go from the outside in, and their order decides which error a damaged file gets. No
// partly filled PeFile is returned.
std::expected<PeFile, PeFileError> PeFile::parse(Bytes bytes) {
    // The DOS header is 64 bytes long, and its last field, at 0x3C, is the offset of the PE
    // signature.
    if (bytes.size() < 64) return std::unexpected(PeFileError::Bounds);
    if (bytes[0] != 'M' || bytes[1] != 'Z') return std::unexpected(PeFileError::BadMagic);
    PeFile pe;
    pe.data = bytes;
    pe.e_lfanew = u32(bytes, 0x3C);
    const std::uint64_t e = pe.e_lfanew;
    // Just enough for the signature, the file header and the magic, so a cut-off 64-bit image is
    // still told apart by its magic.
    if (!fits(bytes, e, kOptionalHeader + 2)) return std::unexpected(PeFileError::Bounds);
    if (u32(bytes, e) != 0x00004550) return std::unexpected(PeFileError::BadMagic);
    const std::uint16_t magic = u16(bytes, e + kOptionalHeader);
    // The 64-bit header places its directories elsewhere, so the offsets used here would read
    // wrong fields.
    if (magic == 0x20B) return std::unexpected(PeFileError::PeMagic);
    if (magic != 0x10B) return std::unexpected(PeFileError::BadMagic);
    // Covers the fixed fields up to 0x78, so the header reads below need no check of their own.
    if (!fits(bytes, e, kDirectories)) return std::unexpected(PeFileError::Bounds);
    const std::uint16_t section_count = u16(bytes, e + 6);
    const std::uint16_t optional_size = u16(bytes, e + 0x14);
    // Also keeps the subtraction for `held` from going below zero.
    if (optional_size < kOptionalFixedSize) return std::unexpected(PeFileError::Invalid);
    pe.machine = u16(bytes, e + 4);
    pe.timestamp = u32(bytes, e + 8);
    pe.characteristics = u16(bytes, e + 0x16);
    pe.linker_major = bytes[e + 0x1A];
    pe.linker_minor = bytes[e + 0x1B];
    pe.entry = u32(bytes, e + 0x28);
    pe.image_base = u32(bytes, e + 0x34);
    pe.os_major = u16(bytes, e + 0x40);
    pe.os_minor = u16(bytes, e + 0x42);
    pe.subsystem = u16(bytes, e + 0x5C);
    pe.directory_count = u32(bytes, e + 0x74);

    // Only the entries both declared and inside the optional header are kept.
    const std::uint64_t held = (optional_size - kOptionalFixedSize) / 8;
    // An optional header of 224 bytes has room for (224 - 96) / 8 = 16 entries, one of 160 bytes
    // for 8, even if 16 are declared. `directory_count` keeps the declared number.
    const std::uint64_t kept = std::min<std::uint64_t>({pe.directory_count, held, 16});
    for (std::uint64_t i = 0; i < kept; ++i) {
        const std::uint64_t at = e + kDirectories + 8 * i;
        if (!fits(bytes, at, 8)) return std::unexpected(PeFileError::Bounds);
        pe.directories_.push_back({u32(bytes, at), u32(bytes, at + 4)});
    }

    // The table's place follows from the declared size of the optional header, not from the number
    // of directories.
    const std::uint64_t table = e + kOptionalHeader + optional_size;
    if (!fits(bytes, table, std::uint64_t{section_count} * 40)) return std::unexpected(PeFileError::Bounds);
    for (std::uint64_t i = 0; i < section_count; ++i) {
        const std::uint64_t at = table + 40 * i;
        PeFileSection s;
        // A name of 8 characters has no NUL, so the whole field is taken; padding is then trimmed
        // from the end, and a NUL in the middle stays.
        s.name = lossy_utf8(bytes.subspan(static_cast<std::size_t>(at), 8));
        while (!s.name.empty() && s.name.back() == '\0') s.name.pop_back();
        s.virtual_size = u32(bytes, at + 8);
        s.rva = u32(bytes, at + 0x0C);
        s.raw_size = u32(bytes, at + 0x10);
        s.raw_offset = u32(bytes, at + 0x14);
        s.characteristics = u32(bytes, at + 0x24);
        pe.sections.push_back(std::move(s));
    }
    return pe;
}

std::expected<PeDataDirectory, PeFileError> PeFile::directory(std::size_t index) const {
    if (index >= directories_.size()) return std::unexpected(PeFileError::Bounds);
    return directories_[index];
}

// Gives the bytes from `rva` to the end of its section's file data; the first section that covers
// the address decides. For a section at 0x1000 with virtual size 0x800 and 0x600 raw bytes at
// 0x400, address 0x1010 gives 0x5F0 bytes from offset 0x410, and 0x1700 is ZeroFill.
std::expected<Bytes, PeFileError> PeFile::at_rva(std::uint32_t rva) const {
    if (rva == 0) return std::unexpected(PeFileError::Null);
    for (const PeFileSection& s : sections) {
        // Either size can be the larger. Addresses past the raw size exist only in memory, as
        // zeros.
        const std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva < s.rva || rva - s.rva >= extent) continue;
        const std::uint64_t d = rva - s.rva;
        if (d >= s.raw_size) return std::unexpected(PeFileError::ZeroFill);
        const std::uint64_t begin = std::uint64_t{s.raw_offset} + d;
        // In a file cut short the span ends with the file.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.raw_offset} + s.raw_size, data.size());
        if (begin >= end) return std::unexpected(PeFileError::Bounds);
        return data.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    }
    return std::unexpected(PeFileError::Bounds);
}

// The range must lie in one section's file data; one that starts there and runs into the
// zero-filled part gives Bounds, not ZeroFill.
std::expected<Bytes, PeFileError> PeFile::at_rva(std::uint32_t rva, std::uint64_t len) const {
    auto b = at_rva(rva);
    if (!b) return std::unexpected(b.error());
    if (b->size() < len) return std::unexpected(PeFileError::Bounds);
    return b->first(static_cast<std::size_t>(len));
}

std::expected<std::uint32_t, PeFileError> PeFile::u32_at_rva(std::uint32_t rva) const {
    auto b = at_rva(rva, 4);
    if (!b) return std::unexpected(b.error());
    return load_le32(b->data());
}

std::expected<std::string, PeFileError> PeFile::c_string_at_rva(std::uint32_t rva) const {
    auto b = at_rva(rva);
    if (!b) return std::unexpected(b.error());
    const auto nul = std::find(b->begin(), b->end(), std::uint8_t{0});
    // The search stops at the end of the section's file data, so an unterminated string is an
    // error and never runs on into the next section.
    if (nul == b->end()) return std::unexpected(PeFileError::Bounds);
    return lossy_utf8(b->first(static_cast<std::size_t>(nul - b->begin())));
}

namespace {

// The names of one thunk array, up to its 0 entry; none when the array does not read or has
// no 0 entry inside its section. `show_unread` keeps an entry whose name does not read as its
// value.
std::optional<std::vector<std::string>> thunk_names(const PeFile& pe, std::uint32_t rva, bool show_unread) {
    auto array = pe.at_rva(rva);
    if (!array) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t at = 0; at + 4 <= array->size(); at += 4) {
        const std::uint32_t v = load_le32(array->data() + at);
        if (v == 0) return names;
        // An import by ordinal has no name; its low 16 bits are the number, so 0x80000011 becomes
        // "#17".
        if (v & kHighBit) {
            names.push_back(fmt::format("#{}", v & 0xFFFF));
            continue;
        }
        // The address leads to a 2-byte hint with the name right after it. The high bit is clear
        // here, so `v + 2` cannot wrap.
        auto hint = pe.at_rva(v, 2);
        auto name = hint ? pe.c_string_at_rva(v + 2) : std::unexpected(hint.error());
        if (name) names.push_back(std::move(*name));
        else if (show_unread) names.push_back(fmt::format("<rva {:#x}>", v));
    }
    return std::nullopt;
}

}  // namespace

// Reads 20-byte descriptors up to the closing one. The directory's size is not consulted; a table
// that reaches the end of its section without a closing entry is an error, and the imports found
// so far are dropped.
std::expected<std::vector<PeImport>, PeFileError> read_imports(const PeFile& pe) {
    if (pe.directory_count <= 1) return std::unexpected(PeFileError::Bounds);
    auto dir = pe.directory(1);
    if (!dir) return std::unexpected(dir.error());
    auto table = pe.at_rva(dir->rva);
    if (!table) return std::unexpected(table.error());
    std::vector<PeImport> imports;
    for (std::size_t at = 0; at + 20 <= table->size(); at += 20) {
        const std::uint8_t* d = table->data() + at;
        const std::uint32_t original_first_thunk = load_le32(d);
        const std::uint32_t name_rva = load_le32(d + 12);
        const std::uint32_t first_thunk = load_le32(d + 16);
        // A zero first thunk alone ends the table, whatever the other fields hold.
        if (first_thunk == 0) return imports;
        PeImport import;
        // A library whose name does not read keeps its place, with that name left empty.
        if (auto name = pe.c_string_at_rva(name_rva)) import.library = std::move(*name);
        // The original thunks come first because the others may already hold bound addresses
        // instead of names. An original thunk address of 0 does not read, so it leads to the
        // fallback, as an empty list does.
        auto names = thunk_names(pe, original_first_thunk, false);
        if (names && !names->empty()) import.names = std::move(*names);
        else if (auto fallback = thunk_names(pe, first_thunk, true)) import.names = std::move(*fallback);
        imports.push_back(std::move(import));
    }
    return std::unexpected(PeFileError::Bounds);
}

// Gives the names in the order of the name table. A name that does not read is left out, so the
// result can be shorter than the declared count.
std::expected<std::vector<std::string>, PeFileError> read_export_names(const PeFile& pe) {
    if (pe.directory_count == 0) return std::unexpected(PeFileError::Bounds);
    auto dir = pe.directory(0);
    if (!dir) return std::unexpected(dir.error());
    auto header = pe.at_rva(dir->rva, 40);
    if (!header) return std::unexpected(header.error());
    const std::uint32_t function_count = load_le32(header->data() + 0x14);
    const std::uint32_t name_count = load_le32(header->data() + 0x18);
    // The function table is not used for the result, but one that does not read fails the whole
    // call; the same holds for the ordinals below.
    if (function_count > 0) {
        auto functions = pe.at_rva(load_le32(header->data() + 0x1C), std::uint64_t{function_count} * 4);
        if (!functions) return std::unexpected(functions.error());
    }
    std::vector<std::string> names;
    if (name_count == 0) return names;
    // Multiplied in 64 bits: a count of 0x40000000 times 4 would be 0 in 32 bits and pass the
    // check.
    auto pointers = pe.at_rva(load_le32(header->data() + 0x20), std::uint64_t{name_count} * 4);
    if (!pointers) return std::unexpected(pointers.error());
    auto ordinals = pe.at_rva(load_le32(header->data() + 0x24), std::uint64_t{name_count} * 2);
    if (!ordinals) return std::unexpected(ordinals.error());
    for (std::size_t i = 0; i < name_count; ++i)
        if (auto name = pe.c_string_at_rva(load_le32(pointers->data() + 4 * i))) names.push_back(std::move(*name));
    return names;
}

namespace {

// The walk's allowance, as the game's own resource reader keeps it: entries visited and name
// characters decoded or copied into paths.
struct WalkBudget {
    std::size_t entries = resource_walk_entry_budget;
    std::size_t name_units = resource_walk_name_unit_budget;
    bool spent = false;

    // A request larger than what is left takes nothing and sets `spent`, which stays set and ends
    // the walk at all its levels. A request for exactly the rest is granted.
    bool spend(std::size_t& pool, std::size_t n) {
        if (n > pool) {
            spent = true;
            return false;
        }
        pool -= n;
        return true;
    }
};

// A numbered entry has an `id` and costs nothing to copy; a string name has no `id`.
struct PathPart {
    std::string text;
    std::size_t units;  // what copying it into a path costs
    std::optional<std::uint16_t> id;
};

// Goes through the tree depth first. `path_` holds the parts from the root to the current entry,
// and `leaf` joins them into a path. Damage skips the entry or the rest of its directory and keeps
// the leaves already found.
class ResourceWalk {
public:
    // Keeps a reference to `pe`, which must outlive the walk.
    ResourceWalk(const PeFile& pe, Bytes tree) : pe_(pe), tree_(tree) {}

    void walk(std::uint64_t offset, int depth) {
        if (!fits(tree_, offset, 16)) return;
        // The header counts the named and the numbered entries apart, named ones first; they are
        // added in a wider type so that the sum cannot wrap at 16 bits.
        const std::size_t count = std::size_t{u16(tree_, offset + 12)} + u16(tree_, offset + 14);
        for (std::size_t i = 0; i < count && !budget_.spent; ++i) {
            if (!budget_.spend(budget_.entries, 1)) return;
            const std::uint64_t e = offset + 16 + 8 * std::uint64_t{i};
            if (!fits(tree_, e, 8)) return;  // and every entry after it
            const std::uint32_t name_field = u32(tree_, e);
            const std::uint32_t target = u32(tree_, e + 4);
            path_.push_back(entry_name(name_field));
            // `path_` is one part too long on this way out, which does no harm: with the budget
            // spent, no level above reads another entry.
            if (budget_.spent) return;
            if (target & kHighBit) {
                // The root is depth 0 and the deepest directory entered is depth 4, so a path has
                // at most 5 parts and a directory that points back to itself cannot recurse
                // without end.
                if (depth <= 3) walk(target & ~kHighBit, depth + 1);
            } else {
                leaf(target);
            }
            path_.pop_back();
        }
    }

    std::vector<PeResourceLeaf> take() { return std::move(leaves_); }

private:
    PathPart entry_name(std::uint32_t field) {
        // Bits 16-30 of a number are ignored, as the game's resource reader does.
        if (!(field & kHighBit))
            return {fmt::format("#{}", field & 0xFFFF), 0, static_cast<std::uint16_t>(field)};
        const std::uint64_t s = field & ~kHighBit;
        if (!fits(tree_, s, 2)) return {"?", 0, std::nullopt};
        const std::size_t units = u16(tree_, s);
        if (!fits(tree_, s + 2, 2 * std::uint64_t{units})) return {"?", 0, std::nullopt};
        // Charged before decoding, so a name that exceeds the allowance is never decoded.
        if (!budget_.spend(budget_.name_units, units)) return {"?", 0, std::nullopt};
        return {decode_utf16le(tree_.subspan(static_cast<std::size_t>(s + 2), 2 * units)).text, units,
                std::nullopt};
    }

    // The 16-byte data entry lies inside the tree, but the address in it is an image address, so
    // the data is found through the sections and may lie outside the tree.
    void leaf(std::uint64_t offset) {
        if (!fits(tree_, offset, 16)) return;
        // The names are paid for again at each leaf: a 10-unit directory name above 50 leaves
        // costs 10 to read and 500 to copy.
        std::size_t units = 0;
        for (const PathPart& p : path_) units += p.units;
        if (!budget_.spend(budget_.name_units, units)) return;
        PeResourceLeaf out;
        for (const PathPart& p : path_) {
            if (!out.path.empty()) out.path += '/';
            out.path += p.text;
        }
        out.size = u32(tree_, offset + 4);
        // Data that does not read leaves `data` unset, while `size` still tells what was declared.
        if (auto data = pe_.at_rva(u32(tree_, offset), out.size)) out.data = *data;
        // The first part is the resource type, and 16 is the type of version resources. `walk`
        // pushes a part before it calls this, so the path is not empty.
        out.is_version = path_.front().id == 16;
        leaves_.push_back(std::move(out));
    }

    const PeFile& pe_;
    Bytes tree_;
    WalkBudget budget_;
    std::vector<PathPart> path_;
    std::vector<PeResourceLeaf> leaves_;
};

}  // namespace

// Fails when the directory or its section does not read; a damaged tree gives fewer leaves instead
// of an error.
std::expected<std::vector<PeResourceLeaf>, PeFileError> read_resource_leaves(const PeFile& pe) {
    if (pe.directory_count <= 2) return std::unexpected(PeFileError::Bounds);
    auto dir = pe.directory(2);
    if (!dir) return std::unexpected(dir.error());
    auto tree = pe.at_rva(dir->rva);
    if (!tree) return std::unexpected(tree.error());
    // Limited to the declared size, or to the section's data when that is shorter.
    ResourceWalk walk(pe, tree->first(std::min<std::size_t>(tree->size(), dir->size)));
    walk.walk(0, 0);
    return walk.take();
}

namespace {

// One node of a version resource: u16 length, u16 value length, u16 type, the NUL-terminated
// UTF-16 key, the value and the children, each aligned to 4 bytes from the resource's start.
struct VersionNode {
    std::u16string key;
    // The offsets count from the start of the resource and are clamped so that value_at <=
    // value_end <= children_at <= end.
    std::size_t value_at = 0;
    std::size_t value_end = 0;
    std::size_t children_at = 0;
    std::size_t end = 0;  // of the node, inside the resource
};

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// `limit` must lie inside `r`. For a binary node at 0 with the key "Translation", the key takes
// bytes 6 to 27 and its NUL 28 and 29, so the value starts at align4(30) = 32; a value length of 4
// ends it at 36.
std::optional<VersionNode> version_node(Bytes r, std::size_t at, std::size_t limit) {
    if (at > limit || limit - at < 6) return std::nullopt;
    const std::size_t length = u16(r, at);
    const std::size_t value_length = u16(r, at + 2);
    const bool text = u16(r, at + 4) == 1;
    // The minimum of 6 is what makes version_children advance.
    if (length < 6 || length > limit - at) return std::nullopt;
    VersionNode n;
    n.end = at + length;
    std::size_t k = at + 6;
    for (;; k += 2) {
        if (k + 2 > n.end) return std::nullopt;
        const char16_t c = u16(r, k);
        if (c == 0) break;
        n.key.push_back(c);
    }
    n.value_at = std::min(align4(k + 2), n.end);
    // The value length counts 16-bit units for a text node and bytes for a binary one.
    n.value_end = std::min<std::size_t>(n.value_at + value_length * (text ? 2 : 1), n.end);
    n.children_at = std::min(align4(n.value_end), n.end);
    return n;
}

// The first child that does not read ends the list, and those before it are kept.
std::vector<VersionNode> version_children(Bytes r, const VersionNode& parent) {
    std::vector<VersionNode> out;
    // Each child is at least 6 bytes long, so the loop ends.
    for (std::size_t at = parent.children_at; at < parent.end;) {
        auto child = version_node(r, at, parent.end);
        if (!child) break;
        // Alignment can carry this past the parent's end, which ends the loop.
        at = align4(child->end);
        out.push_back(std::move(*child));
    }
    return out;
}

// Ends at the first NUL or at `end`, whichever comes first; an odd last byte is ignored.
std::string utf16_text(Bytes r, std::size_t at, std::size_t end) {
    std::size_t stop = at;
    while (stop + 2 <= end && u16(r, stop) != 0) stop += 2;
    return decode_utf16le(r.subspan(at, stop - at)).text;
}

// Unpaired surrogates become U+FFFD.
std::string units_text(std::u16string_view units) {
    // Written out as little-endian bytes so that keys pass through the same decoder as values.
    std::vector<std::uint8_t> le;
    le.reserve(units.size() * 2);
    for (const char16_t c : units) {
        le.push_back(static_cast<std::uint8_t>(c));
        le.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return decode_utf16le(le).text;
}

// The length is not checked here; the callers pass 4 digits, so the result fits 16 bits. "0409"
// gives 0x0409, and a character that is no hex digit gives nothing.
std::optional<std::uint32_t> hex4(std::u16string_view s) {
    std::uint32_t v = 0;
    for (const char16_t c : s) {
        std::uint32_t d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

// Lists the key and value pairs of the string tables that a translation names, in the order of the
// translations. A table without a translation is left out, and a translation listed twice repeats
// its strings. A resource that does not read gives an empty list.
std::vector<std::pair<std::string, std::string>> version_strings(Bytes resource) {
    std::vector<std::pair<std::string, std::string>> out;
    auto root = version_node(resource, 0, resource.size());
    if (!root) return out;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    // Tables and translations are gathered before any matching, because the two blocks can come in
    // either order.
    std::vector<VersionNode> tables;
    for (const VersionNode& info : version_children(resource, *root)) {
        if (info.key == u"VarFileInfo") {
            for (const VersionNode& var : version_children(resource, info)) {
                if (var.key != u"Translation") continue;
                for (std::size_t at = var.value_at; at + 4 <= var.value_end; at += 4)
                    translations.emplace_back(u16(resource, at), u16(resource, at + 2));
            }
        } else if (info.key == u"StringFileInfo") {
            for (VersionNode& table : version_children(resource, info)) tables.push_back(std::move(table));
        }
    }
    for (const auto& [language, code_page] : translations) {
        for (const VersionNode& table : tables) {
            // A table's key is the language and the code page in hex: "040904B0" matches the
            // translation 0x0409, 0x04B0.
            if (table.key.size() != 8) continue;
            const auto lang = hex4(std::u16string_view(table.key).substr(0, 4));
            const auto page = hex4(std::u16string_view(table.key).substr(4, 4));
            // An empty optional differs from any number, so a key that is not hex is skipped here
            // as well.
            if (lang != language || page != code_page) continue;
            for (const VersionNode& s : version_children(resource, table))
                out.emplace_back(units_text(s.key), utf16_text(resource, s.value_at, s.value_end));
        }
    }
    return out;
}

}  // namespace vantrel::tools
