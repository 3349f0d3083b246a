/*
 * Turns the bytes of a Windows program into text, and separately lists places where its headers
 * claim more than the file holds. run_pe_report reads the file once and hands the same bytes to
 * write_pe_report and then, if that succeeds, to pe_damage. Both first ask is_ne, so a 16-bit
 * module goes to ne_summary and has no damage findings, while anything else must pass
 * PeFile::parse. Parsed files and resource leaves borrow those bytes, so the buffer has to outlive
 * them. A refused header is returned as an error, but an import, export or resource table that
 * does not read becomes a "(none: …)" line and the report goes on.
 */
#include "pe/pe_report.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "data/file_records.hpp"
#include "pe/pe_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The offset is tested first so that the subtraction cannot wrap, and offset + need is never
// formed. In a 100-byte file, offset 98 with need 4 fails because 2 bytes remain; offset 100 with
// need 0 passes.
bool pe_report_fits(Bytes b, std::uint64_t offset, std::uint64_t need) {
    return offset <= b.size() && b.size() - offset >= need;
}

// Names read from the file, each as messages show names (one line, control bytes escaped).
std::string join_names(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += between;
        out += name_display_text(parts[i]);
    }
    return out;
}

// The bytes from `offset` to `offset + size`, cut at the end of the file.
Bytes cut(Bytes b, std::uint64_t offset, std::uint64_t size) {
    // An offset at or past the end must leave here: the subtraction below would wrap and subspan
    // would be out of range. In a 1000-byte file, offset 900 with size 512 gives the last 100
    // bytes.
    if (offset >= b.size()) return {};
    return b.subspan(static_cast<std::size_t>(offset),
                     static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - offset)));
}

// Looks for "NE" at the offset stored at 0x3C. Those four bytes end at 64, hence the minimum size.
// ne_summary reads the same field without a size check of its own, so call it only after this
// returned true.
bool is_ne(Bytes b) {
    if (b.size() < 64) return false;
    const std::uint64_t e = load_le32(b.data() + 0x3C);
    return pe_report_fits(b, e, 2) && b[e] == 'N' && b[e + 1] == 'E';
}

// A length byte and that many name bytes at `at`, when all of it lies inside the file.
std::optional<std::string> counted_name(Bytes b, std::uint64_t at) {
    // A length of 0 is not a failure here: it gives an empty name. The resident-name loop
    // therefore tests for the zero byte itself before calling.
    if (!pe_report_fits(b, at, 1)) return std::nullopt;
    const std::uint8_t len = b[at];
    if (!pe_report_fits(b, at + 1, len)) return std::nullopt;
    return decode_utf8(b.subspan(static_cast<std::size_t>(at + 1), len)).text;
}

std::expected<void, Error> ne_summary(std::string_view shown, Bytes b, std::ostream& out) {
    const std::uint64_t e = load_le32(b.data() + 0x3C);
    out << fmt::format("# {}\n", shown);
    // The fields are checked in two stages so that a short header still gets its first lines
    // printed. 0x0E is the end of the two-byte flags at 0x0C.
    if (!pe_report_fits(b, e, 0x0E)) return std::unexpected(Error("truncated NE header"));
    // This byte lies beyond what the check above covers, so it has its own test and shows as 0
    // when the file ends before it.
    const std::uint8_t target_os = pe_report_fits(b, e + 0x36, 1) ? b[e + 0x36] : 0;
    out << fmt::format("16-bit NE module, linker {}.{}, flags {:#06x}, target OS {}\n", b[e + 2],
                       b[e + 3], load_le16(b.data() + e + 0x0C), target_os);
    // The last field read below is the two-byte one at 0x2A, which ends at 0x2C.
    if (!pe_report_fits(b, e, 0x2C)) return std::unexpected(Error("truncated NE header"));
    const std::uint64_t module_count = load_le16(b.data() + e + 0x1E);
    // The three table offsets count from the NE header, not from the start of the file, so e is
    // added to each.
    const std::uint64_t resident = e + load_le16(b.data() + e + 0x26);
    const std::uint64_t module_refs = e + load_le16(b.data() + e + 0x28);
    const std::uint64_t imported = e + load_le16(b.data() + e + 0x2A);

    std::vector<std::string> names;
    // Each entry moves on by at least 3 bytes, so the table ends within the file.
    for (std::uint64_t at = resident;;) {
        // A zero length byte ends the table. Running off the file or meeting a cut-off name also
        // just ends the list, and the names gathered so far are printed.
        if (!pe_report_fits(b, at, 1) || b[at] == 0) break;
        auto name = counted_name(b, at);
        if (!name) break;
        // Steps by the length byte in the file, since the decoded name need not have the same
        // length. A name of length 5 at 100 has its ordinal at 106 and the next entry at 108.
        const std::uint64_t ordinal_at = at + 1 + b[at];
        const std::uint16_t ordinal = pe_report_fits(b, ordinal_at, 2) ? load_le16(b.data() + ordinal_at) : 0;
        names.push_back(fmt::format("{}@{}", *name, ordinal));
        at = ordinal_at + 2;
    }
    out << fmt::format("resident names: {}\n", join_names(names, ", "));

    std::vector<std::string> modules;
    for (std::uint64_t i = 0; i < module_count; ++i) {
        // The module table holds two-byte offsets into the imported-name table, so entry 3 is at
        // module_refs + 6. A table that leaves the file stops the loop, while one unreadable name
        // is skipped and the rest still read.
        const std::uint64_t at = module_refs + 2 * i;
        if (!pe_report_fits(b, at, 2)) break;
        if (auto name = counted_name(b, imported + load_le16(b.data() + at))) modules.push_back(std::move(*name));
    }
    out << fmt::format("imported modules: {}\n", join_names(modules, ", "));
    return {};
}

// Finds the "Rich" tag by searching backwards from the PE header, takes the XOR key behind it,
// then walks back in 8-byte pairs until a decoded "DanS" marks the start. If a step fails, the
// block is shown as "(none)".
void rich_block(Bytes b, std::ostream& out) {
    if (b.size() < 64) {
        out << "(none)\n";
        return;
    }
    const std::uint64_t e = load_le32(b.data() + 0x3C);
    // The search indexes the bytes just before e, so e must not pass the end of the file and must
    // leave room for the four-letter tag.
    if (e > b.size() || e < 4) {
        out << "(none)\n";
        return;
    }
    std::optional<std::uint64_t> marker;
    // p is the end of the four-byte window, so p - 4 cannot go below 0. The hit nearest the PE
    // header wins.
    for (std::uint64_t p = e; p >= 4; --p) {
        if (b[p - 4] == 'R' && b[p - 3] == 'i' && b[p - 2] == 'c' && b[p - 1] == 'h') {
            marker = p - 4;
            break;
        }
    }
    // The key takes the four bytes after the tag and must end by the PE header, which also keeps
    // its read inside the file.
    if (!marker || *marker + 8 > e) {
        out << "(none)\n";
        return;
    }
    const std::uint32_t key = load_le32(b.data() + *marker + 4);
    constexpr std::uint32_t kDanS = 0x536E6144;  // "DanS"
    struct Row {
        std::uint32_t product, build, count;
    };
    std::vector<Row> rows;  // walk order: last entry first
    bool complete = false;
    for (std::uint64_t pos = *marker; pos >= 8; pos -= 8) {
        // The first word of a pair holds the product in its high half and the build in its low
        // half: a decoded 0x005D1FE8 is product 93, build 8168. The second word is the count.
        const std::uint32_t a = load_le32(b.data() + pos - 8) ^ key;
        const std::uint32_t raw_b = load_le32(b.data() + pos - 4);
        if (a == kDanS) {
            complete = true;
            break;
        }
        // A second word equal to the key decodes to 0, so this skips pairs that are zero in both
        // halves. The start marker is tested before this, because the word after it may be padding
        // too.
        if (a == 0 && raw_b == key) continue;  // padding
        rows.push_back({a >> 16, a & 0xFFFF, raw_b ^ key});
    }
    // Without the start marker the pairs may be unrelated bytes, so the rows gathered are dropped.
    if (!complete) {
        out << "(none)\n";
        return;
    }
    out << "prodid  build   count\n";
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        out << fmt::format("{:<7} {:<7} {}\n", it->product, it->build, it->count);
}

void pe32_report(std::string_view shown, const PeFile& pe, std::ostream& out) {
    const Bytes b = pe.data;
    out << fmt::format("# {}\n", shown);
    out << fmt::format("machine {:#06x}  timestamp {:#010x}  characteristics {:#06x}\n", pe.machine,
                       pe.timestamp, pe.characteristics);
    out << fmt::format("linker {}.{}  subsystem {}  image base {:#010x}  entry {:#010x}  OS {}.{}\n",
                       pe.linker_major, pe.linker_minor, pe.subsystem, pe.image_base, pe.entry,
                       pe.os_major, pe.os_minor);

    out << "\n## Sections\n";
    out << "name      vaddr      vsize      rawoff     rawsize    entropy  flags\n";
    std::uint64_t raw_end = 0;
    for (const PeFileSection& s : pe.sections) {
        out << fmt::format("{:<9} {:#010x} {:#010x} {:#010x} {:#010x} {:7.3f}  {:#010x}\n", name_display_text(s.name),
                           s.rva, s.virtual_size, s.raw_offset, s.raw_size,
                           shannon_entropy(cut(b, s.raw_offset, s.raw_size)), s.characteristics);
        // Keeps the furthest end of file data over the sections, which need not be in file order.
        // The sum is 64-bit, so a large offset plus size does not wrap.
        raw_end = std::max(raw_end, std::uint64_t{s.raw_offset} + s.raw_size);
    }
    // Strictly less: data that ends exactly at the end of the file leaves no overlay, and a
    // section claiming more must not reach subspan.
    if (raw_end < b.size()) {
        const Bytes overlay = b.subspan(static_cast<std::size_t>(raw_end));
        out << fmt::format("overlay: {} bytes at {:#x} (entropy {:.3f})\n", overlay.size(), raw_end,
                           shannon_entropy(overlay));
    }

    out << "\n## Rich header\n";
    rich_block(b, out);

    out << "\n## Imports\n";
    if (auto imports = read_imports(pe)) {
        for (const PeImport& i : *imports)
            out << fmt::format("{}: {}\n", name_display_text(i.library), join_names(i.names, ", "));
    } else {
        out << fmt::format("(none: {})\n", pe_file_error_text(imports.error()));
    }

    out << "\n## Exports\n";
    if (auto names = read_export_names(pe)) {
        for (const std::string& name : *names) out << fmt::format("  {}\n", name_display_text(name));
    } else {
        out << fmt::format("(none: {})\n", pe_file_error_text(names.error()));
    }

    out << "\n## Resources\n";
    auto leaves = read_resource_leaves(pe);
    if (!leaves) {
        out << fmt::format("(none: {})\n", pe_file_error_text(leaves.error()));
        return;
    }
    // Points into the leaves vector, which must stay unchanged until the strings are printed. The
    // first version leaf with readable data is used, so an unreadable one does not hide a later
    // one.
    const PeResourceLeaf* version = nullptr;
    for (const PeResourceLeaf& leaf : *leaves) {
        out << fmt::format("  {}  ({} bytes)\n", name_display_text(leaf.path), leaf.size);
        if (!version && leaf.is_version && !leaf.data.empty()) version = &leaf;
    }
    if (version)
        for (const auto& [key, value] : version_strings(version->data))
            out << fmt::format("  version {} = {}\n", name_display_text(key), name_display_text(value));
}

}  // namespace

std::expected<void, Error> write_pe_report(std::string_view shown_path, Bytes bytes, std::ostream& out) {
    // Must come before the parse, which accepts PE32 headers and would refuse an NE module.
    if (is_ne(bytes)) return ne_summary(shown_path, bytes, out);
    auto pe = PeFile::parse(bytes);
    if (!pe)
        return std::unexpected(
            Error(std::string(pe_file_error_text(pe.error()))).context("not a 32-bit PE"));
    pe32_report(shown_path, *pe, out);
    return {};
}

std::vector<std::string> pe_damage(std::string_view shown, Bytes bytes) {
    std::vector<std::string> found;
    // NE modules and files that do not parse give an empty list, so an empty result does not mean
    // that the file is a sound PE32.
    if (is_ne(bytes)) return found;
    auto parsed = PeFile::parse(bytes);
    if (!parsed) return found;
    const PeFile& pe = *parsed;
    const std::uint64_t size = bytes.size();
    // The optional-header size places the section table; a PE32 optional header with all 16
    // directories is 0xe0 bytes, and a larger value moves the table into whatever follows.
    constexpr std::uint64_t kPe32OptionalHeader = 0xE0;
    // The successful parse above is what allows this read without a bounds check. The field is
    // 0x14 bytes past the PE signature, and the optional header itself starts at 0x18.
    const std::uint64_t optional_size = load_le16(bytes.data() + pe.e_lfanew + 0x14);
    // With e_lfanew 0x80 and a size of 0x1E0, the message gives the table's place as 0x80 + 0x18 +
    // 0x1E0 = 0x278.
    if (optional_size > kPe32OptionalHeader)
        found.push_back(fmt::format("{}: the optional header size {:#x} is more than a PE32 optional header's {:#x}, "
                                    "so the section table is read from {:#x}",
                                    shown, optional_size, kPe32OptionalHeader,
                                    std::uint64_t{pe.e_lfanew} + 0x18 + optional_size));
    for (std::size_t i = 0; i < pe.sections.size(); ++i) {
        const PeFileSection& s = pe.sections[i];
        if (s.name.empty() && s.virtual_size == 0 && s.rva == 0 && s.raw_size == 0 && s.raw_offset == 0 &&
            s.characteristics == 0) {
            found.push_back(fmt::format("{}: section {} of the table is blank", shown, i));
            continue;
        }
        // Formed in 64 bits: offset 0xFFFFFE00 plus size 0x400 is 0x100000200, where 32 bits would
        // wrap to 0x200 and pass the test. A section without file data is exempt, whatever its
        // offset says.
        const std::uint64_t end = std::uint64_t{s.raw_offset} + s.raw_size;
        if (s.raw_size != 0 && end > size)
            found.push_back(fmt::format("{}: section {} has its data at {:#x} to {:#x}, past the end of the file "
                                        "({:#x} bytes)",
                                        shown, s.name, s.raw_offset, end, size));
    }
    if (auto resources = pe.directory(2); resources && pe.directory_count > 2 && resources->size > size)
        found.push_back(fmt::format("{}: the resource directory claims {} bytes, more than the file's {}", shown,
                                    resources->size, size));
    // A tree that does not read adds no finding here; the report already prints its error. A leaf
    // of size 0 is naturally empty, so just those that claim bytes and have none are listed.
    if (pe.directory_count > 2)
        if (auto leaves = read_resource_leaves(pe))
            for (const PeResourceLeaf& leaf : *leaves)
                if (leaf.size != 0 && leaf.data.empty())
                    found.push_back(fmt::format("{}: resource {} claims {} bytes the file does not hold there", shown,
                                                leaf.path, leaf.size));
    return found;
}

std::expected<void, Error> run_pe_report(const std::string& path, std::ostream& out, std::ostream& warnings) {
    const std::filesystem::path file = path_from_text(path);
    // The path as typed, unless it is not text: then in its quoted form.
    const std::string shown = path_display_text(file);
    auto bytes = read_whole_file(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + shown));
    // The report goes out before the damage check, so a refused file returns its error without
    // warnings, possibly after some lines were printed.
    auto reported = write_pe_report(shown, *bytes, out);
    if (!reported) return std::unexpected(std::move(reported.error()).context("reading " + shown));
    for (const std::string& line : pe_damage(shown, *bytes)) warnings << "warning: " << line << '\n';
    return {};
}

}  // namespace vantrel::tools
