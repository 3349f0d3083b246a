/*
 * Decodes one ISO 9660 directory record and copies bounds-checked byte ranges out of a disc image
 * held in memory. The two functions share no state.
 */
#include "vantrel/disc/iso9660.hpp"

#include <cstring>

#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::disc {

// Three outcomes: an error for a record too short for its own name, an empty optional for a
// skipped self (0x00) or parent (0x01) entry, else the record.
std::expected<std::optional<IsoDirRecord>, FormatError> IsoDirRecord::parse(
    std::span<const std::uint8_t> record, bool keep_dots) {
    static constexpr const char* kWhat = "ISO 9660 directory record";
    static constexpr std::size_t kFixedPart = 33;
    if (record.size() < kFixedPart + 1)
        return std::unexpected(FormatError::truncated(kWhat, 0, kFixedPart + 1, record.size()));
    const std::size_t id_len = record[32];
    if (record.size() < kFixedPart + id_len)
        return std::unexpected(FormatError::invalid(kWhat, "name past the record"));
    const auto id = record.subspan(kFixedPart, id_len);
    if (!keep_dots && id_len == 1 && (id[0] == 0x00 || id[0] == 0x01)) return std::nullopt;

    // Plain ISO 9660 names only (no Joliet or Rock Ridge); a mark in front picks a Unicode
    // encoding as it does in the sheets, else the bytes are Shift_JIS.
    std::string name = decode_with_bom(id, TextEncoding::ShiftJis).text;
    // The version goes before the dot, or the dot would not be last: "README.;1" becomes "README."
    // and then "README".
    if (auto semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();

    IsoDirRecord out;
    out.name = std::move(name);
    // The standard stores both numbers twice, little-endian first; the big-endian copies are not
    // read.
    out.extent = load_le32(record.data() + 2);
    out.size = load_le32(record.data() + 10);
    out.is_dir = (record[25] & 0x02) != 0;
    return out;
}

std::expected<void, FormatError> read_image_range(std::span<const std::uint8_t> image,
                                                  std::uint64_t offset,
                                                  std::span<std::uint8_t> out) {
    // Comparing against the space left, rather than adding offset and length, keeps a huge offset
    // from wrapping round.
    if (offset > image.size() || image.size() - offset < out.size())
        return std::unexpected(
            FormatError::truncated("disc image", offset, out.size(), image.size()));
    if (!out.empty())
        std::memcpy(out.data(), image.data() + static_cast<std::size_t>(offset), out.size());
    return {};
}

}  // namespace vantrel::disc
