/*
 * Reads the palette trailer that may follow the tile records of a cg.rom, reads palettes out of a
 * PE image, and turns indexed pixels into RGBA. ArtPalettes::read finds the trailer from the end
 * of the file backwards and decodes its blocks with read_palette, which read_exe_palettes shares.
 * A Palette holds one 32-bit word per colour, and indexed_to_rgba is where those words are split
 * into channels.
 */
#include <algorithm>
#include <cstring>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kRomWhat = "cg.rom";
constexpr const char* kTrailerWhat = "cg.rom art palettes";
constexpr const char* kPaletteWhat = "palette";
constexpr char kMagic[8] = {'V', 'T', 'R', 'A', 'R', 'T', 'P', 'L'};
constexpr std::size_t kPaletteBytes = 1024;
constexpr std::size_t kTailBytes = 12;  // S and the magic

}  // namespace

// An empty optional means that the file carries no trailer, which is not an error. Once the magic
// is found, a bad size or a short table fails the whole read.
std::expected<std::optional<ArtPalettes>, FormatError> ArtPalettes::read(const CgArt& art) {
    const auto bytes = art.data;
    const std::size_t len = bytes.size();
    if (len < kTailBytes || std::memcmp(bytes.data() + len - 8, kMagic, 8) != 0)
        return std::optional<ArtPalettes>();
    const std::uint64_t size = load_le32(bytes.data() + len - kTailBytes);
    // The stored size counts the trailer body without the 12 tail bytes. This test keeps the
    // subtraction in the subspan below from wrapping.
    if (size > len - kTailBytes)
        return std::unexpected(
            FormatError::invalid(kRomWhat, "art palette trailer past the start"));
    const Reader r(bytes.subspan(len - kTailBytes - size, size), kTrailerWhat);

    ArtPalettes out;
    auto palette_count = r.u32_at(0);
    if (!palette_count) return std::unexpected(std::move(palette_count.error()));
    // The counts come from the file: nothing is reserved beyond what the trailer can hold.
    out.palettes.reserve(std::min<std::uint64_t>(*palette_count, (size - 4) / kPaletteBytes));
    // The body is a palette count, 1024 bytes per palette, an entry count, then 4 bytes per entry.
    // Two palettes and three entries make 4 + 2048 + 4 + 12 = 2068 bytes.
    for (std::uint64_t k = 0; k < *palette_count; ++k) {
        auto colours = r.slice_at(4 + kPaletteBytes * k, kPaletteBytes);
        if (!colours) return std::unexpected(std::move(colours.error()));
        // The result needs no check: the slice is exactly 1024 bytes long, and read_palette fails
        // only on less.
        out.palettes.push_back(*read_palette(*colours));
    }
    const std::uint64_t entries_at = 4 + kPaletteBytes * std::uint64_t{*palette_count};
    auto entry_count = r.u32_at(entries_at);
    if (!entry_count) return std::unexpected(std::move(entry_count.error()));
    out.entries.reserve(std::min<std::uint64_t>(*entry_count, (size - entries_at - 4) / 4));
    for (std::uint64_t k = 0; k < *entry_count; ++k) {
        // An entry is a signed 16-bit tbl, a palette byte and a fourth byte that is not read;
        // write_cg_rom stores zero there.
        const std::uint64_t at = entries_at + 4 + 4 * k;
        auto tbl = r.i16_at(at);
        if (!tbl) return std::unexpected(std::move(tbl.error()));
        auto palette = r.u8_at(at + 2);
        if (!palette) return std::unexpected(std::move(palette.error()));
        out.entries.push_back({*tbl, *palette});
    }
    return std::optional<ArtPalettes>(std::move(out));
}

std::expected<Palette, FormatError> read_palette(std::span<const std::uint8_t> bytes) {
    // Longer input is accepted and its tail ignored. The error points at the first incomplete
    // word: 10 bytes give offset 8.
    if (bytes.size() < kPaletteBytes)
        return std::unexpected(
            FormatError::truncated(kPaletteWhat, 4 * (bytes.size() / 4), 4, bytes.size()));
    Palette out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_le32(bytes.data() + 4 * i);
    return out;
}

std::expected<std::vector<SlotPalette>, FormatError> read_exe_palettes(const PeImage& exe) {
    std::vector<SlotPalette> out;
    out.reserve(EXE_PALETTES.size());
    for (const ExePaletteRow& row : EXE_PALETTES) {
        auto bytes = exe.bytes_at_va(row.va, kPaletteBytes);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto colours = read_palette(*bytes);
        if (!colours) return std::unexpected(std::move(colours.error()));
        out.push_back({row.slot, *colours});
    }
    return out;
}

// Index 0 is transparent and leaves four zero bytes, whatever colour the palette has there. Other
// indices become opaque.
std::vector<std::uint8_t> indexed_to_rgba(const Palette& palette,
                                          std::span<const std::uint8_t> pixels) {
    std::vector<std::uint8_t> out(pixels.size() * 4, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == 0) continue;
        // The word is laid out as 0x00GGRRBB: 0x00112233 gives R 0x22, G 0x11 and B 0x33.
        const std::uint32_t c = palette[pixels[i]];
        std::uint8_t* px = out.data() + 4 * i;
        px[0] = static_cast<std::uint8_t>(c >> 8);   // R
        px[1] = static_cast<std::uint8_t>(c >> 16);  // G
        px[2] = static_cast<std::uint8_t>(c);        // B
        px[3] = 255;
    }
    return out;
}

}  // namespace vantrel
