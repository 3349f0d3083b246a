/*
 * Builds PE images in memory, well formed by default but with nearly every header field open to
 * override. The SynthPe setters only collect values; build first decides where each section goes,
 * then writes the headers, the section table and the section data. The resulting BuiltPe keeps the
 * bytes together with the placement of each section, which lets later pokes translate a virtual
 * address into a file offset.
 */
#include "vantrel/testkit/synth_pe.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel::testkit {

namespace {

// Rounds up to a multiple of a: 0x201 with 0x200 gives 0x400. An alignment of zero returns v
// unchanged and so avoids a division by zero.
constexpr std::uint64_t align_up(std::uint64_t v, std::uint64_t a) {
    return a == 0 ? v : (v + a - 1) / a * a;
}

constexpr std::uint32_t kScnCode = 0x00000020;
constexpr std::uint32_t kScnInitialisedData = 0x00000040;
constexpr std::uint32_t kScnUninitialisedData = 0x00000080;
constexpr std::uint32_t kScnExecute = 0x20000000;
constexpr std::uint32_t kScnRead = 0x40000000;
constexpr std::uint32_t kScnWrite = 0x80000000;

}  // namespace

// The first section that covers the address decides, even if sections overlap. With a section at
// 0x401000 stored at file offset 0x400, address 0x401010 gives 0x410.
std::size_t BuiltPe::file_offset(std::uint32_t va, std::size_t len) const {
    for (const Placed& s : sections) {
        if (va < s.va) continue;
        const std::uint64_t d = va - s.va;
        // The larger of the two sizes counts as the section's extent, so an address in a tail
        // without file data gets the more exact error below.
        if (d >= std::max(s.virtual_size, s.raw_size)) continue;
        // Testing len first keeps the subtraction from wrapping around.
        if (len > s.raw_size || d > s.raw_size - len)
            throw std::out_of_range("synthetic PE: range at a VA not backed by file data");
        const std::uint64_t o = s.raw_offset + d;
        // The recorded layout may promise more than the file holds, for instance after truncate,
        // so the real length is checked as well.
        if (o > bytes.size() || bytes.size() - o < len)
            throw std::out_of_range("synthetic PE: range at a VA past the end of the file");
        return static_cast<std::size_t>(o);
    }
    throw std::out_of_range("synthetic PE: VA in no section");
}

BuiltPe& BuiltPe::poke(std::uint32_t va, std::span<const std::uint8_t> data) {
    // The address is checked even for empty data, so a poke of nothing outside the sections still
    // throws.
    const std::size_t at = file_offset(va, data.size());
    if (!data.empty()) std::memcpy(bytes.data() + at, data.data(), data.size());
    return *this;
}

BuiltPe& BuiltPe::poke_u16(std::uint32_t va, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return poke(va, b);
}

BuiltPe& BuiltPe::poke_u32(std::uint32_t va, std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return poke(va, b);
}

SynthPe& SynthPe::section(SynthSection s) {
    // The name field in the section table has eight bytes and build copies the name into a buffer
    // of that size, so this check protects the copy. A name of exactly eight bytes has no
    // terminator.
    if (s.name.size() > 8) throw std::invalid_argument("synthetic PE: section name over 8 bytes");
    sections_.push_back(std::move(s));
    return *this;
}

SynthPe& SynthPe::section(std::string name, std::uint32_t va, Bytes bytes) {
    SynthSection s;
    s.name = std::move(name);
    s.va = va;
    s.bytes = std::move(bytes);
    return section(std::move(s));
}

// A virtual size beyond the raw size gives the section a tail that has addresses but no file
// bytes; file_offset throws for it.
SynthPe& SynthPe::section(std::string name, std::uint32_t va, Bytes bytes,
                          std::uint32_t virtual_size) {
    SynthSection s;
    s.name = std::move(name);
    s.va = va;
    s.bytes = std::move(bytes);
    s.virtual_size = virtual_size;
    return section(std::move(s));
}

// These setters store values unchecked, so a test can ask for headers that contradict each other.
// Optional ones left unset get their natural value in build.
SynthPe& SynthPe::pe32_plus(bool on) { pe32_plus_ = on; return *this; }
SynthPe& SynthPe::machine(std::uint16_t v) { machine_ = v; return *this; }
SynthPe& SynthPe::image_base(std::uint64_t v) { image_base_ = v; return *this; }
SynthPe& SynthPe::file_alignment(std::uint32_t v) { file_alignment_ = v; return *this; }
SynthPe& SynthPe::section_alignment(std::uint32_t v) { section_alignment_ = v; return *this; }
SynthPe& SynthPe::data_directory_count(std::uint32_t v) { directory_count_ = v; return *this; }
SynthPe& SynthPe::resource_directory(std::uint32_t rva, std::uint32_t size) {
    resources_ = {rva, size};
    return *this;
}
SynthPe& SynthPe::optional_header_size(std::uint16_t v) { optional_size_ = v; return *this; }
SynthPe& SynthPe::magic(std::uint16_t v) { magic_ = v; return *this; }
SynthPe& SynthPe::dos_magic(std::uint16_t v) { dos_magic_ = v; return *this; }
SynthPe& SynthPe::pe_header_offset(std::uint32_t v) { pe_offset_ = v; return *this; }
SynthPe& SynthPe::e_lfanew(std::uint32_t v) { e_lfanew_ = v; return *this; }
SynthPe& SynthPe::signature(std::uint32_t v) { signature_ = v; return *this; }
SynthPe& SynthPe::section_count(std::uint16_t v) { section_count_ = v; return *this; }
// Can only shorten the file; a length at or above the built size has no effect.
SynthPe& SynthPe::truncate(std::size_t n) { truncate_ = n; return *this; }

BuiltPe SynthPe::build() const {
    BuiltPe out;
    // PE32+ bases may not fit in 32 bits, so there section addresses are taken as relative to the
    // image. For PE32 with base 0x400000, address 0x401000 becomes RVA 0x1000.
    out.address_base = pe32_plus_ ? 0 : static_cast<std::uint32_t>(image_base_);

    // Where every section goes, before any header is written (the headers need the totals).
    const std::uint16_t natural_optional = pe32_plus_ ? 240 : 224;
    const std::uint16_t optional_size = optional_size_.value_or(natural_optional);
    // The signature takes 4 bytes and the COFF header 20. With the PE header at 0x80, a PE32
    // optional header starts at 0x98 and the section table at 0x178.
    const std::uint64_t opt = std::uint64_t{pe_offset_} + 24;
    const std::uint64_t table = opt + optional_size;
    const std::uint64_t headers_size = align_up(table + 40 * sections_.size(), file_alignment_);

    struct Layout {
        std::uint32_t rva, virtual_size, raw_size, raw_offset, characteristics;
        bool placed;  // offset chosen by the builder: the file holds the whole raw size
    };
    std::vector<Layout> layout;
    // cursor is the next free file offset, while image_end tracks the highest aligned address in
    // memory.
    std::uint64_t cursor = headers_size;
    std::uint64_t image_end = align_up(headers_size, section_alignment_);
    std::uint32_t entry_point = 0;
    for (const SynthSection& s : sections_) {
        Layout l{};
        l.rva = s.rva.value_or(s.va - out.address_base);
        l.virtual_size = s.virtual_size.value_or(static_cast<std::uint32_t>(s.bytes.size()));
        l.raw_size = s.raw_size.value_or(
            static_cast<std::uint32_t>(align_up(s.bytes.size(), file_alignment_)));
        l.placed = !s.raw_offset.has_value();
        if (s.raw_offset) {
            l.raw_offset = *s.raw_offset;
            // Only the bytes really written move the cursor, since an overridden raw size may
            // claim more. Taking the maximum keeps a low offset from pulling it back over earlier
            // sections.
            if (!s.bytes.empty()) cursor = std::max(cursor, std::uint64_t{l.raw_offset} + s.bytes.size());
        } else if (l.raw_size == 0) {
            l.raw_offset = 0;  // as linkers write it for data with no file backing
        } else {
            // With 0x200 alignment and the cursor at 0x400, a section of 0x123 bytes is stored at
            // 0x400 and the next one at 0x600.
            l.raw_offset = static_cast<std::uint32_t>(align_up(cursor, file_alignment_));
            cursor = std::uint64_t{l.raw_offset} + l.raw_size;
        }
        if (s.characteristics) {
            // Explicit flags also bypass the entry point choice below, so a .text section given
            // its own flags does not set it.
            l.characteristics = *s.characteristics;
        } else if (s.name == ".text") {
            l.characteristics = kScnCode | kScnExecute | kScnRead;
            if (entry_point == 0) entry_point = l.rva;
        } else if (s.bytes.empty() && l.raw_size == 0) {
            l.characteristics = kScnUninitialisedData | kScnRead | kScnWrite;
        } else {
            l.characteristics = kScnInitialisedData | kScnRead | kScnWrite;
        }
        // Sections may come in any address order, hence the maximum. RVA 0x1000 with size 0x1234
        // and 0x1000 alignment ends at 0x3000.
        image_end = std::max(image_end, align_up(std::uint64_t{l.rva} + l.virtual_size, section_alignment_));
        layout.push_back(l);
    }

    ByteWriter w;
    w.put_u16(0, dos_magic_);
    // An override changes only this pointer; the headers themselves stay at pe_offset_.
    w.put_u32(0x3C, e_lfanew_.value_or(pe_offset_));

    const std::size_t pe = pe_offset_;
    w.put_u32(pe, signature_);
    w.put_u16(pe + 4, machine_);
    // An override changes only the count, not the number of table entries written.
    w.put_u16(pe + 6, section_count_.value_or(static_cast<std::uint16_t>(sections_.size())));
    w.put_u16(pe + 20, optional_size);
    // An executable without relocations; PE32 with 32BIT_MACHINE and stripped line numbers and
    // symbols, PE32+ LARGE_ADDRESS_AWARE.
    w.put_u16(pe + 22, pe32_plus_ ? 0x0023 : 0x010F);

    const std::size_t o = static_cast<std::size_t>(opt);
    w.put_u16(o, magic_.value_or(pe32_plus_ ? 0x20B : 0x10B));
    w.put_u32(o + 16, entry_point);
    if (pe32_plus_) {
        // PE32+ has an 8-byte image base at offset 24, whereas PE32 has a 4-byte one at 28.
        w.put_u32(o + 24, static_cast<std::uint32_t>(image_base_));
        w.put_u32(o + 28, static_cast<std::uint32_t>(image_base_ >> 32));
    } else {
        w.put_u32(o + 28, static_cast<std::uint32_t>(image_base_));
    }
    w.put_u32(o + 32, section_alignment_);
    w.put_u32(o + 36, file_alignment_);
    w.put_u16(o + 40, 4);  // operating-system version 4.0
    w.put_u16(o + 48, 4);  // subsystem version 4.0
    w.put_u32(o + 56, static_cast<std::uint32_t>(image_end));
    w.put_u32(o + 60, static_cast<std::uint32_t>(headers_size));
    w.put_u16(o + 68, 2);  // Windows GUI
    // The four stack and heap sizes grow from 4 to 8 bytes each in PE32+, which moves the
    // directory count by 16.
    const std::size_t count_at = o + (pe32_plus_ ? 108 : 92);
    if (pe32_plus_) {
        w.put_u32(o + 72, 0x100000);
        w.put_u32(o + 80, 0x1000);
        w.put_u32(o + 88, 0x100000);
        w.put_u32(o + 96, 0x1000);
    } else {
        w.put_u32(o + 72, 0x100000);
        w.put_u32(o + 76, 0x1000);
        w.put_u32(o + 80, 0x100000);
        w.put_u32(o + 84, 0x1000);
    }
    w.put_u32(count_at, directory_count_);
    w.put_u32(count_at + 4 + 15 * 8 + 4, 0);  // room for all 16 entries
    if (resources_) {
        // The resource directory is entry 2, so it lies 16 bytes after the first entry.
        w.put_u32(count_at + 4 + 16, resources_->first);
        w.put_u32(count_at + 4 + 20, resources_->second);
    }

    // The section table is written last of the headers, so a short optional-header size
    // lets it overwrite the optional header's tail as a loader would read it.
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const SynthSection& s = sections_[i];
        const Layout& l = layout[i];
        const std::size_t e = static_cast<std::size_t>(table) + 40 * i;
        std::uint8_t name[8] = {};
        std::memcpy(name, s.name.data(), s.name.size());
        w.put_bytes(e, name);
        w.put_u32(e + 8, l.virtual_size);
        w.put_u32(e + 12, l.rva);
        w.put_u32(e + 16, l.raw_size);
        w.put_u32(e + 20, l.raw_offset);
        w.put_u32(e + 24, 0);
        w.put_u32(e + 28, 0);
        w.put_u32(e + 32, 0);
        w.put_u32(e + 36, l.characteristics);
    }
    // One zero in the last header byte extends the file to the full aligned header size.
    if (w.size() < headers_size) w.put_u8(static_cast<std::size_t>(headers_size) - 1, 0);

    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const SynthSection& s = sections_[i];
        const Layout& l = layout[i];
        if (l.placed) {
            if (l.raw_size == 0) continue;
            // An overridden raw size smaller than the data cuts it off; a larger one is filled up
            // with zeros just below.
            const std::size_t n = std::min<std::size_t>(s.bytes.size(), l.raw_size);
            w.put_bytes(l.raw_offset, std::span(s.bytes).first(n));
            if (w.size() < std::uint64_t{l.raw_offset} + l.raw_size)
                w.put_u8(std::size_t{l.raw_offset} + l.raw_size - 1, 0);
        } else if (!s.bytes.empty()) {
            // At an explicit offset all bytes are written without padding, so the raw size in the
            // header may reach past the end of the file. Where ranges overlap, the later section
            // wins.
            w.put_bytes(l.raw_offset, s.bytes);
        }
    }

    out.bytes = w.take();
    // Cutting comes last, so headers and recorded sections still describe the whole file.
    if (truncate_ && *truncate_ < out.bytes.size()) out.bytes.resize(*truncate_);
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Layout& l = layout[i];
        out.sections.push_back({sections_[i].name, out.address_base + l.rva, l.virtual_size,
                                l.raw_offset, l.raw_size});
    }
    return out;
}

}  // namespace vantrel::testkit
