/*
 * Parses a cg.rom into a table of tile offsets, decodes its 16x16 tiles, assembles them into
 * indexed images, and writes the format back. CgArt::parse checks the table once; tile() then
 * decodes a record on demand through decode_cg_tile, and to_image places the decoded tiles on an
 * entry's grid. Records are decoded from RLE or LZ, but encode_cg_tile emits RLE alone.
 * write_cg_rom appends the trailer that ArtPalettes::read looks for at the end of the file.
 */
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kTileWhat = "cg tile";
constexpr const char* kRleWhat = "cg RLE tile";
constexpr std::size_t kTileBytes = 256;
constexpr std::size_t kTileSide = 16;
constexpr std::size_t kMaxRun = 128;
constexpr std::uint8_t kRleType = 1;
constexpr std::uint8_t kLzType = 2;

// Expands control bytes until 256 bytes are out; input after that point is not looked at. A
// control below 0x80 repeats the next byte c + 1 times, so 0x04 gives five copies. Any other
// control copies (c & 0x7F) + 1 literal bytes, so 0x82 copies three.
std::expected<CgTile, FormatError> decode_rle(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    CgTile tile{};
    std::size_t produced = 0;
    // Byte 0 is the type that decode_cg_tile has already examined.
    std::size_t p = 1;
    // The last run may overshoot the tile: what lies past 256 bytes is dropped.
    while (produced < kTileBytes) {
        if (p >= len) return std::unexpected(FormatError::truncated(kRleWhat, p, 1, len));
        const std::uint8_t c = bytes[p];
        // At least 1 inside the loop, so each pass makes progress.
        const std::size_t room = kTileBytes - produced;
        if (c < 0x80) {
            if (p + 1 >= len)
                return std::unexpected(FormatError::truncated(kRleWhat, p + 1, 1, len));
            const std::size_t n = std::min<std::size_t>(std::size_t{c} + 1, room);
            std::fill_n(tile.data() + produced, n, bytes[p + 1]);
            produced += n;
            p += 2;
        } else {
            const std::size_t n = (c & 0x7Fu) + 1;
            // The literal run must be present in full even when the tile has room for only part of
            // it. Since p < len here, the subtraction cannot wrap.
            if (len - (p + 1) < n)
                return std::unexpected(FormatError::truncated(kRleWhat, p + 1, n, len));
            std::copy_n(bytes.data() + p + 1, std::min(n, room), tile.data() + produced);
            produced += std::min(n, room);
            p += 1 + n;
        }
    }
    return tile;
}

// The equal bytes starting at `p`, counted up to one fill run and the end of the tile.
std::size_t run_at(const CgTile& tile, std::size_t p) {
    // Callers pass p < 256, so the limit is at least 1 and the byte at p counts itself.
    const std::size_t limit = std::min(kMaxRun, kTileBytes - p);
    std::size_t r = 1;
    while (r < limit && tile[p + r] == tile[p]) ++r;
    return r;
}

}  // namespace

// The result keeps a view of `bytes`, not a copy, so the buffer must outlive the CgArt and
// everything decoded through it.
std::expected<CgArt, FormatError> CgArt::parse(std::span<const std::uint8_t> bytes, const char* what) {
    const std::uint64_t len = bytes.size();
    if (len < 4) return std::unexpected(FormatError::truncated(what, 0, 4, len));
    const std::uint64_t count = load_le32(bytes.data());
    // A table longer than the file is a file cut short (or a damaged count), reported as the
    // truncation it is.
    if (count > len / 4) return std::unexpected(FormatError::truncated(what, 4, 4 * count, len));
    // Even with count = len / 4 the table may not fit behind the count word.
    if (4 + 4 * count > len) {
        // Points at the first table word that is not whole. With 10 bytes and a count of 2, the
        // word at 4 is complete, so the error names offset 8.
        const std::uint64_t first_missing = 4 + 4 * ((len - 4) / 4);
        return std::unexpected(FormatError::truncated(what, first_missing, 4, len));
    }
    CgArt art;
    art.data = bytes;
    art.what = what;
    art.offsets.reserve(count);
    // Offsets need be neither sorted nor distinct, so several indices may share one record.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t offset = load_le32(bytes.data() + 4 + 4 * i);
        if (offset >= len)
            return std::unexpected(
                FormatError::invalid(what, fmt::format("tile offset {:#x} past EOF", offset)));
        art.offsets.push_back(offset);
    }
    return art;
}

std::expected<CgTile, FormatError> CgArt::tile(std::size_t index) const {
    if (index >= offsets.size())
        return std::unexpected(FormatError::invalid(what, fmt::format("no tile {}", index)));
    // Parsed offsets lie inside the file; a hand-built art is kept inside it too. The record
    // runs to the end of the file: the next offset says nothing about where it stops.
    return decode_cg_tile(data.subspan(std::min(offsets[index], data.size())));
}

// Returns one palette index per pixel, row by row, with no padding between rows. One tile that
// fails to decode fails the whole image.
std::expected<std::vector<std::uint8_t>, FormatError> CgArt::to_image(
    const ArtEntry& entry) const {
    const std::size_t cols = entry.cols;
    const std::size_t width = cols * kTileSide;
    // Zero-filled, so grid cells with id 0 or with no id at all stay at index 0, which
    // indexed_to_rgba treats as transparent.
    std::vector<std::uint8_t> image(width * entry.rows * kTileSide, 0);
    // An entry built in memory may carry more ids than its grid: they have no place in it.
    const std::size_t drawn = std::min(entry.tiles.size(), cols * entry.rows);
    // With zero columns `drawn` is 0, so the modulo and division by `cols` below are never
    // reached.
    for (std::size_t k = 0; k < drawn; ++k) {
        const std::uint16_t id = entry.tiles[k];
        if (id == 0) continue;
        auto t = tile(id);
        if (!t) return std::unexpected(std::move(t.error()));
        // Ids run left to right, then down. With 3 columns, k = 4 is column 1 of row 1, so the
        // tile lands at x 16, y 16.
        const std::size_t x0 = (k % cols) * kTileSide;
        const std::size_t y0 = (k / cols) * kTileSide;
        for (std::size_t row = 0; row < kTileSide; ++row)
            std::memcpy(image.data() + (y0 + row) * width + x0, t->data() + row * kTileSide,
                        kTileSide);
    }
    return image;
}

std::expected<CgTile, FormatError> decode_cg_tile(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(FormatError::truncated(kTileWhat, 0, 1, 0));
    switch (bytes[0]) {
        case kRleType:
            return decode_rle(bytes);
        case kLzType: {
            // Unpacking starts at byte 1, behind the type.
            auto lz = unpack_lz(bytes, 1, kTileBytes);
            if (!lz) return std::unexpected(std::move(lz.error()));
            CgTile tile;
            // Copies exactly 256 bytes, so it relies on a successful unpack_lz having produced
            // that many.
            std::copy_n(lz->bytes.data(), kTileBytes, tile.data());
            return tile;
        }
        default:
            return std::unexpected(
                FormatError::invalid(kTileWhat, fmt::format("unknown type {}", bytes[0])));
    }
}

// Greedy encoder whose output decode_rle turns back into the same tile. The bytes 7 7 7 7 9 at the
// end of a tile become 0x03 0x07 for the run and 0x80 0x09 for the single literal. With no runs at
// all, the record is 1 + 2 * (1 + 128) = 259 bytes.
std::vector<std::uint8_t> encode_cg_tile(const CgTile& tile) {
    std::vector<std::uint8_t> out{kRleType};
    std::size_t p = 0;
    while (p < kTileBytes) {
        const std::size_t r = run_at(tile, p);
        if (r >= 3) {
            // run_at stops at 128, so r - 1 is at most 0x7F and cannot be mistaken for a literal
            // control.
            out.push_back(static_cast<std::uint8_t>(r - 1));
            out.push_back(tile[p]);
            p += r;
            continue;
        }
        // A run of two costs as much as a literal pair, so it stays inside the literal run.
        std::size_t q = p + 1;
        while (q < kTileBytes && q - p < kMaxRun && run_at(tile, q) < 3) ++q;
        // The literal run ends before the next run of three or more, at 128 bytes, or at the end
        // of the tile. Its length is 1 to 128, which fits the low seven bits as length minus one.
        out.push_back(static_cast<std::uint8_t>(0x80 | (q - p - 1)));
        out.insert(out.end(), tile.begin() + static_cast<std::ptrdiff_t>(p),
                   tile.begin() + static_cast<std::ptrdiff_t>(q));
        p = q;
    }
    return out;
}

std::vector<std::uint8_t> write_cg_rom(std::span<const CgTile> tiles,
                                       const std::optional<ArtPalettes>& palettes) {
    std::vector<std::vector<std::uint8_t>> records;
    records.reserve(tiles.size());
    std::size_t total = 0;
    // Tiles are encoded before anything is written because the offset table, which comes first,
    // needs the record sizes. Equal tiles are stored separately, so indices match the input order.
    for (const CgTile& t : tiles) {
        records.push_back(encode_cg_tile(t));
        total += records.back().size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(4 + 4 * tiles.size() + total);
    append_le32(out, static_cast<std::uint32_t>(tiles.size()));
    // Offsets count from the start of the file. With two tiles the first record starts at 4 + 8 =
    // 12, right behind the table.
    std::uint32_t offset = static_cast<std::uint32_t>(4 + 4 * tiles.size());
    for (const auto& r : records) {
        append_le32(out, offset);
        offset += static_cast<std::uint32_t>(r.size());
    }
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    if (!palettes) return out;

    std::vector<std::uint8_t> trailer;
    append_le32(trailer, static_cast<std::uint32_t>(palettes->palettes.size()));
    for (const Palette& pal : palettes->palettes)
        for (std::uint32_t colour : pal) append_le32(trailer, colour);
    append_le32(trailer, static_cast<std::uint32_t>(palettes->entries.size()));
    for (const ArtPaletteEntry& e : palettes->entries) {
        // The cast keeps the bit pattern, so a negative tbl is read back unchanged as a signed
        // value.
        append_le16(trailer, static_cast<std::uint16_t>(e.tbl));
        trailer.push_back(e.palette);
        // Pads the entry to the four bytes by which ArtPalettes::read steps.
        trailer.push_back(0);
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    // The size covers the body alone, and the magic must come last: the reader tests the final 8
    // bytes, then steps back over 12 bytes and this size.
    append_le32(out, static_cast<std::uint32_t>(trailer.size()));
    for (char ch : {'V', 'T', 'R', 'A', 'R', 'T', 'P', 'L'})
        out.push_back(static_cast<std::uint8_t>(ch));
    return out;
}

}  // namespace vantrel
