/*
 * Builds a PE executable laid out at PC addresses out of a Dreamcast executable and a map.
 * map_dreamcast_exe allocates zeroed PC sections, fills them with copied segments, constants, mode
 * arrays and layouts, then rewrites pointers and sprite ids in place. Those rewrites read what the
 * earlier steps stored, so they must come last. Stacks and the Dreamcast's own data sections are
 * appended afterwards, and write_pe_image serialises the list. Structural errors stop the
 * conversion, while pointers and sprite ids without a translation are only reported in the result.
 */
#include "vantrel/dreamcast/exe.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel::dreamcast {

namespace {

constexpr const char* kExeWhat = "dreamcast map";
constexpr std::uint32_t kImageBase = 0x400000;
// Headers and section table share this space, and the first section's raw data starts right after
// it. It is a multiple of kFileAlignment, so raw offsets stay aligned.
constexpr std::size_t kHeaderSize = 0x400;
// PE signature at 0x40, 4 bytes of signature, 20 of file header and 0xE0 of optional header: 0x40
// + 4 + 20 + 0xE0 = 0x138.
constexpr std::size_t kSectionTable = 0x138;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;

// A Dreamcast table row standing in for one the Dreamcast lacks: two values of 0xF000, two
// zeros, then the placeholder's value.
constexpr std::uint8_t kPlaceholderRow[8] = {0x00, 0xF0, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00};
// Ten bytes are five 16-bit values. A PC row holds four such records, 40 bytes.
constexpr std::size_t kDcRow = 10;
constexpr std::size_t kPcRow = 4 * kDcRow;

// Rounds up to a multiple of `to`, which must not be zero: 0x1234 to 0x1000 gives 0x2000, while 0
// and exact multiples stay as they are.
std::uint32_t round_up(std::uint32_t v, std::uint32_t to) { return (v + to - 1) / to * to; }

// Writes byte by byte, so neither the host's byte order nor the alignment of p matters.
void put_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The bytes of the first PC section, in map order, that holds [start, start + len); nullptr
// when none does. Compared in 64 bits, so no length wraps into a false match.
std::uint8_t* holding(std::vector<ImageSection>& pc, std::uint32_t start, std::uint64_t len) {
    // The order of the two tests matters: start - s.vaddr is only meaningful once s.vaddr <= start
    // holds. The pointer returned aims into that section's own buffer, so it lasts only as long as
    // the buffer is not resized.
    for (ImageSection& s : pc)
        if (s.vaddr <= start && std::uint64_t{start - s.vaddr} + len <= s.data.size())
            return s.data.data() + (start - s.vaddr);
    return nullptr;
}

// The message is chosen at run time, hence fmt::runtime; `what` must contain one placeholder that
// accepts an integer.
FormatError outside(const char* what, std::uint32_t addr) {
    return FormatError::invalid(kExeWhat, fmt::format(fmt::runtime(what), addr));
}

// Used both to count sections before any work and to select them at the end; the two must agree
// for the section limit to hold.
bool is_dc_data_section(const PeSection& s) { return s.name == ".data" || s.name == ".rdata"; }

}  // namespace

// Takes the highest page-rounded end, so sections may come in any order. A section at 0x401000
// with 0x1234 bytes ends at 0x403000. With no sections the result is one page past the base,
// 0x401000.
std::uint32_t image_end(std::span<const ImageSection> sections) {
    if (sections.empty()) return kImageBase + kSectionAlignment;
    std::uint32_t end = 0;
    for (const ImageSection& s : sections)
        end = std::max(end, s.vaddr + round_up(static_cast<std::uint32_t>(s.data.size()), kSectionAlignment));
    return end;
}

// Lays out the header block, then each section's bytes in list order, padded to 0x200. Too many
// sections abort the process instead of returning an error, so callers must check the count first.
std::vector<std::uint8_t> write_pe_image(std::span<const ImageSection> sections) {
    // More entries would run into the first section's data at 0x400.
    if (sections.size() > kMaxImageSections) std::abort();
    // The file layout is summed in 64 bits: a length near 2^32 cannot wrap into a short
    // buffer.
    const auto raw_size_of = [](const ImageSection& s) {
        return (std::uint64_t{s.data.size()} + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    };
    std::uint64_t total = kHeaderSize;
    for (const ImageSection& s : sections) total += raw_size_of(s);
    // The zero fill supplies the padding after each section and every header field not set below.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total), 0);
    std::uint8_t* h = out.data();
    h[0] = 'M';
    h[1] = 'Z';
    // The DOS header's pointer to the PE signature, which is written at 0x40 next.
    put_le32(h + 0x3C, 0x40);
    std::memcpy(h + 0x40, "PE\0\0", 4);
    put_le16(h + 0x44, 0x01A6);  // SH-4
    put_le16(h + 0x46, static_cast<std::uint16_t>(sections.size()));
    // Size of the optional header. The section table begins right behind it, so this value and
    // kSectionTable must change together.
    put_le16(h + 0x54, 0xE0);
    put_le16(h + 0x56, 0x0102);  // executable image, 32-bit machine
    put_le16(h + 0x58, 0x010B);  // PE32
    put_le32(h + 0x74, kImageBase);
    put_le32(h + 0x78, kSectionAlignment);
    put_le32(h + 0x7C, kFileAlignment);
    // Size of the image in memory, measured from the base and already a multiple of the section
    // alignment when the sections start on page boundaries.
    put_le32(h + 0x90, image_end(sections) - kImageBase);
    put_le32(h + 0x94, kHeaderSize);
    // Number of data directory entries; all sixteen stay zero.
    put_le32(h + 0xB4, 16);

    // Runs in step with the sizes summed into total above, so each copy below lands inside the
    // buffer.
    std::uint64_t offset = kHeaderSize;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const ImageSection& s = sections[i];
        std::uint8_t* e = h + kSectionTable + 40 * i;
        // The name field has 8 bytes: a longer name is cut, a shorter one is padded by the zero
        // fill, and one of exactly 8 has no terminator.
        std::memcpy(e, s.name.data(), std::min<std::size_t>(s.name.size(), 8));
        const std::uint64_t raw_size = raw_size_of(s);
        // The virtual size is the true length and the raw size the padded one: 0x234 bytes give
        // 0x234 here and 0x400 below.
        put_le32(e + 8, static_cast<std::uint32_t>(s.data.size()));
        put_le32(e + 12, s.vaddr - kImageBase);  // a section below the base wraps
        put_le32(e + 16, static_cast<std::uint32_t>(raw_size));
        // A section without data has no place in the file, so its raw pointer is 0.
        put_le32(e + 20, raw_size == 0 ? 0 : static_cast<std::uint32_t>(offset));
        if (!s.data.empty()) std::memcpy(out.data() + offset, s.data.data(), s.data.size());
        offset += raw_size;
    }
    return out;
}

// Returns the finished file together with the addresses whose pointers or sprite ids had no
// translation. Any address range that cannot be read or placed ends the conversion with an error.
std::expected<MappedExe, FormatError> map_dreamcast_exe(std::span<const std::uint8_t> dc_file,
                                                        const DreamcastMap& map) {
    auto dc = PeImage::parse(dc_file);
    if (!dc) return std::unexpected(std::move(dc.error()));

    const std::size_t dc_sections = static_cast<std::size_t>(
        std::ranges::count_if(dc->sections, is_dc_data_section));
    // The extra one is the .vtrdc section added at the end. Checking the total here keeps
    // write_pe_image from reaching its abort.
    const std::size_t count = map.sections.size() + map.stacks.size() + dc_sections + 1;
    if (count > kMaxImageSections)
        return std::unexpected(FormatError::invalid(
            kExeWhat, fmt::format("{} sections: the image header holds at most {}", count,
                               kMaxImageSections)));

    std::vector<ImageSection> pc;
    pc.reserve(map.sections.size());
    for (const MapSection& s : map.sections)
        pc.push_back({s.name, s.pc_vaddr, std::vector<std::uint8_t>(s.size, 0)});

    // A segment must lie wholly within one PC section; one that spans two is refused even if they
    // are adjacent.
    for (const MapSeg& seg : map.segs) {
        auto bytes = dc->bytes_at_va(seg.dc_offset, seg.len);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        std::uint8_t* to = holding(pc, seg.pc_addr, seg.len);
        if (!to) return std::unexpected(outside("segment at {:#x} outside the PC sections", seg.pc_addr));
        std::ranges::copy(*bytes, to);
    }
    // Constants are written after the segments, so where both cover an address the constant wins.
    for (const MapConst& c : map.consts) {
        std::uint8_t* to = holding(pc, c.pc_addr, c.bytes.size());
        if (!to) return std::unexpected(outside("const at {:#x} outside the PC sections", c.pc_addr));
        std::ranges::copy(c.bytes, to);
    }
    // A mode array is one 32-bit value stored four times, which is why 16 bytes must fit.
    for (const MapMode& m : map.modes) {
        std::uint8_t* to = holding(pc, m.pc_addr, 16);
        if (!to) return std::unexpected(outside("mode array at {:#x}", m.pc_addr));
        for (int i = 0; i < 4; ++i) put_le32(to + 4 * i, static_cast<std::uint32_t>(m.value));
    }
    for (const MapLayout& l : map.layouts) {
        // Each PC row is four copies of one Dreamcast row, then a row starting with -1.
        const std::uint64_t len = std::uint64_t{kPcRow} * (l.rows.size() + 1);
        // The length includes the closing row: three rows need 40 * 4 = 160 bytes.
        std::uint8_t* to = holding(pc, l.pc_addr, len);
        if (!to) return std::unexpected(outside("layout at {:#x}", l.pc_addr));
        // Clears what a segment may have copied here, so the closing row is zero after its first
        // two bytes.
        std::fill_n(to, len, std::uint8_t{0});
        for (std::size_t i = 0; i < l.rows.size(); ++i) {
            std::uint8_t record[kDcRow];
            if (const auto* row = std::get_if<DcRow>(&l.rows[i])) {
                // The Dreamcast address wraps in 32 bits, as the Dreamcast's own would.
                const std::uint32_t at = l.dc_offset + static_cast<std::uint32_t>(kDcRow * row->index);
                auto bytes = dc->bytes_at_va(at, kDcRow);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                std::ranges::copy(*bytes, record);
            } else {
                std::ranges::copy(kPlaceholderRow, record);
                // The placeholder's value fills bytes 8 and 9, completing the ten-byte record.
                put_le16(record + 8, static_cast<std::uint16_t>(std::get<Placeholder>(l.rows[i]).value));
            }
            // For row 1 the copies start at bytes 40, 50, 60 and 70.
            for (std::size_t k = 0; k < 4; ++k) std::ranges::copy(record, to + kPcRow * i + kDcRow * k);
        }
        // 0xFFFF is -1 as a 16-bit value and marks the end of the rows.
        put_le16(to + kPcRow * l.rows.size(), 0xFFFF);
    }

    // The fields hold what the segments copied (zero where none did).
    MappedExe out;
    // An address outside the PC sections is skipped without a report. A value that cannot be
    // translated stays unchanged and its address is listed. Each address should appear once, since
    // a repeat would translate the already translated value.
    for (std::uint32_t a : map.ptrs) {
        std::uint8_t* at = holding(pc, a, 4);
        if (!at) continue;
        if (const auto v = map.translate_ptr(load_le32(at))) put_le32(at, *v);
        else out.unresolved_ptrs.push_back(a);
    }
    // Same scheme as the pointers, but on 16-bit fields.
    for (std::uint32_t a : map.sprs) {
        std::uint8_t* at = holding(pc, a, 2);
        if (!at) continue;
        if (const auto id = map.pc_sprite_id(load_le16(at))) put_le16(at, *id);
        else out.unresolved_sprs.push_back(a);
    }

    // Only now are further sections added: holding() searched the PC sections alone, so no earlier
    // write could land in a stack or in the Dreamcast data.
    std::vector<ImageSection> sections = std::move(pc);
    for (const MapStack& s : map.stacks) {
        ImageSection stack{".stack", s.pc_addr, {}};
        stack.data.reserve(4 * s.values.size());
        for (std::int32_t v : s.values) append_le32(stack.data, static_cast<std::uint32_t>(v));
        sections.push_back(std::move(stack));
    }
    // The Dreamcast data keeps its own addresses and untouched bytes. The prefix gives dc.data and
    // dc.rdata, which still fit the 8-byte name field.
    for (const PeSection& s : dc->sections) {
        if (!is_dc_data_section(s)) continue;
        auto bytes = dc->bytes_at_va(s.va, s.raw_size);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        sections.push_back({"dc" + s.name, s.va, {bytes->begin(), bytes->end()}});
    }
    // An empty section placed at the end of all the others. image_end is evaluated before the
    // push, so the section does not count itself.
    sections.push_back({".vtrdc", image_end(sections), {}});
    out.exe = write_pe_image(sections);
    return out;
}

}  // namespace vantrel::dreamcast
