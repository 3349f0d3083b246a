#include "vantrel/formats/pe_image.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/formats/text_decode.hpp"

namespace vantrel {

namespace {

constexpr const char* kPeImageWhat = "PE";

// Header offsets relative to the PE signature (e_lfanew).
constexpr std::uint64_t kSectionCount = 6;
constexpr std::uint64_t kOptionalHeaderSize = 20;
constexpr std::uint64_t kOptionalHeader = 24;
constexpr std::uint64_t kPe32ImageBase = kOptionalHeader + 28;
// Offsets of NumberOfRvaAndSizes inside the optional header; the directory entries follow it.
constexpr std::uint64_t kPe32DirectoryCount = 92;
constexpr std::uint64_t kPe32PlusDirectoryCount = 108;
constexpr std::uint64_t kSectionEntrySize = 40;

// The header fields are read at offsets built from file values (e_lfanew, the optional-header
// size, the section count); they are computed in 64 bits, where no sum of them can wrap.
class HeaderBytes {
public:
    explicit HeaderBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool fits(std::uint64_t offset, std::uint64_t need) const {
        return offset <= bytes_.size() && bytes_.size() - offset >= need;
    }
    FormatError truncated(std::uint64_t offset, std::uint64_t need) const {
        return FormatError::truncated(kPeImageWhat, offset, need, bytes_.size());
    }
    std::expected<std::uint16_t, FormatError> u16(std::uint64_t offset) const {
        if (!fits(offset, 2)) return std::unexpected(truncated(offset, 2));
        return load_le16(bytes_.data() + offset);
    }
    std::expected<std::uint32_t, FormatError> u32(std::uint64_t offset) const {
        if (!fits(offset, 4)) return std::unexpected(truncated(offset, 4));
        return load_le32(bytes_.data() + offset);
    }
    const std::uint8_t* at(std::uint64_t offset) const { return bytes_.data() + offset; }

private:
    std::span<const std::uint8_t> bytes_;
};

// The 8 name bytes as UTF-8 (each ill-formed subsequence becomes U+FFFD), without the NUL
// padding at the end; NULs inside the name stay.
std::string section_name(std::span<const std::uint8_t> bytes) {
    std::string name = decode_utf8(bytes).text;
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
}

}  // namespace

std::expected<PeImage, FormatError> PeImage::parse(std::span<const std::uint8_t> bytes) {
    const HeaderBytes h(bytes);
    if (!h.fits(0, 2)) return std::unexpected(h.truncated(0, 2));
    if (load_le16(bytes.data()) != 0x5A4D)
        return std::unexpected(FormatError::bad_magic("PE (MZ)", bytes.data(), 2));

    if (bytes.size() < 64) return std::unexpected(h.truncated(0x3C, 4));
    const std::uint64_t e = load_le32(bytes.data() + 0x3C);
    auto signature = h.u32(e);
    if (!signature) return std::unexpected(std::move(signature.error()));
    if (*signature != 0x00004550)
        return std::unexpected(FormatError::bad_magic("PE signature", h.at(e), 4));

    auto section_count = h.u16(e + kSectionCount);
    if (!section_count) return std::unexpected(std::move(section_count.error()));
    auto optional_size = h.u16(e + kOptionalHeaderSize);
    if (!optional_size) return std::unexpected(std::move(optional_size.error()));
    auto magic = h.u16(e + kOptionalHeader);
    if (!magic) return std::unexpected(std::move(magic.error()));

    PeImage image;
    image.data = bytes;
    std::uint64_t count_at = 0;  // in the optional header
    if (*magic == 0x10B) {
        auto base = h.u32(e + kPe32ImageBase);
        if (!base) return std::unexpected(std::move(base.error()));
        image.image_base = *base;
        count_at = kPe32DirectoryCount;
    } else if (*magic == 0x20B) {
        // A PE32+ image keeps relative addresses: its 64-bit base has no place in a u32 VA.
        image.image_base = 0;
        count_at = kPe32PlusDirectoryCount;
    } else {
        return std::unexpected(FormatError::invalid(kPeImageWhat, "not a PE32 or PE32+ optional header"));
    }

    auto directory_count = h.u32(e + kOptionalHeader + count_at);
    if (!directory_count) return std::unexpected(std::move(directory_count.error()));
    // Entry 2 (resources) sits 20 bytes after the count and is 8 bytes long. It is only taken
    // when the optional header both declares it and is long enough to hold it.
    if (*optional_size >= count_at + 28 && *directory_count >= 3) {
        const std::uint64_t entry = e + kOptionalHeader + count_at + 4 + 2 * 8;
        auto rva = h.u32(entry);
        if (!rva) return std::unexpected(std::move(rva.error()));
        auto size = h.u32(entry + 4);
        if (!size) return std::unexpected(std::move(size.error()));
        image.has_resources = *rva != 0 && *size != 0;
        image.resource_rva = *rva;
        image.resource_size = *size;
    }

    const std::uint64_t table = e + kOptionalHeader + *optional_size;
    image.sections.reserve(std::min<std::size_t>(*section_count, bytes.size() / kSectionEntrySize));
    for (std::uint64_t i = 0; i < *section_count; ++i) {
        const std::uint64_t entry = table + i * kSectionEntrySize;
        if (!h.fits(entry, 8)) return std::unexpected(h.truncated(entry, 8));
        PeSection s;
        s.name = section_name({h.at(entry), 8});
        auto virtual_size = h.u32(entry + 8);
        if (!virtual_size) return std::unexpected(std::move(virtual_size.error()));
        auto rva = h.u32(entry + 12);
        if (!rva) return std::unexpected(std::move(rva.error()));
        auto raw_size = h.u32(entry + 16);
        if (!raw_size) return std::unexpected(std::move(raw_size.error()));
        auto raw_offset = h.u32(entry + 20);
        if (!raw_offset) return std::unexpected(std::move(raw_offset.error()));
        s.va = image.image_base + *rva;  // u32 arithmetic: wraps as the loader's would
        s.virtual_size = *virtual_size;
        s.raw_size = *raw_size;
        s.raw_offset = *raw_offset;
        image.sections.push_back(std::move(s));
    }
    return image;
}

std::expected<std::span<const std::uint8_t>, FormatError> PeImage::bytes_at_va(
    std::uint32_t va, std::size_t len) const {
    // Sections may overlap; the first one in table order answers, even when it cannot back
    // the whole range, so that a lookup never depends on which range was asked for.
    for (const PeSection& s : sections) {
        if (va < s.va) continue;
        const std::uint32_t d = va - s.va;
        if (d >= std::max(s.virtual_size, s.raw_size)) continue;
        if (len > s.raw_size || d > s.raw_size - len)
            return std::unexpected(FormatError::invalid(
                kPeImageWhat, fmt::format("VA {:#x}+{:#x} not backed by file data in {}", va, len,
                                   s.name)));
        // d + len <= raw_size < 2^32, so the 64-bit sum cannot wrap.
        const std::uint64_t o = std::uint64_t{s.raw_offset} + d;
        if (o > data.size() || data.size() - o < len)
            return std::unexpected(FormatError::truncated(kPeImageWhat, o, len, data.size()));
        return data.subspan(static_cast<std::size_t>(o), len);
    }
    return std::unexpected(FormatError::invalid(kPeImageWhat, fmt::format("VA {:#x} not in any section", va)));
}

std::expected<std::uint32_t, FormatError> PeImage::u32_at_va(std::uint32_t va) const {
    auto b = bytes_at_va(va, 4);
    if (!b) return std::unexpected(std::move(b.error()));
    return load_le32(b->data());
}

std::expected<Reader, FormatError> PeImage::table_at_va(std::uint32_t va, std::size_t len,
                                                        const char* what) const {
    auto b = bytes_at_va(va, len);
    if (!b) return std::unexpected(std::move(b.error()));
    return Reader(*b, what);
}

bool PeImage::is_dreamcast() const {
    return std::ranges::any_of(sections, [](const PeSection& s) { return s.name == ".vtrdc"; });
}

}  // namespace vantrel
