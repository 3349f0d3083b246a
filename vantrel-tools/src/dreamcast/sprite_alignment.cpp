/*
 * Pairs the sprites of two releases and records the result. Both lists first become SpritePicture
 * vectors in input order, so a position in such a vector is the sprite's number in everything that
 * follows. align_sprites compares the pictures and gives, per PC position, a Dreamcast position
 * and a score. From that, fill_sprite_lines packs the pairs into runs for the map, and
 * print_sprite_report lists what is missing or unlike. The spans handed to the report must be in
 * the order that was aligned.
 */
#include "dreamcast/sprite_alignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vantrel::tools {

namespace {

// The least share of agreeing pixels for a pair to count as a candidate. A sprite of one cell has
// 256 pixels, so 154 must agree: 154 / 256 is about 0.602.
constexpr double kCandidateSimilarity = 0.6;

std::unexpected<Error> too_large() { return std::unexpected(Error("number too large to fit in target type")); }

}  // namespace

std::expected<std::vector<SpritePicture>, Error> pc_sprite_pictures(std::span<const ArtEntry> entries,
                                                                    const CgArt& art) {
    std::vector<SpritePicture> out;
    out.reserve(entries.size());
    for (const ArtEntry& e : entries) {
        auto image = art.to_image(e);
        if (!image) return std::unexpected(Error(std::move(image.error())));
        out.push_back({std::move(*image), std::nullopt, e.cols, e.rows});
    }
    return out;
}

// Both branches add one picture per map, which keeps positions equal to tile map numbers.
std::expected<std::vector<SpritePicture>, Error> dc_sprite_pictures(
    std::span<const DcTilemap> tilemaps, const CgArt& cg2, std::span<const std::vector<std::uint8_t>> pages) {
    constexpr std::size_t kPageWidth = 256;
    std::vector<SpritePicture> out;
    out.reserve(tilemaps.size());
    for (const DcTilemap& m : tilemaps) {
        if (m.flag != 0) {
            ArtEntry entry{m.cells, m.width, m.height};
            auto image = cg2.to_image(entry);
            if (!image) return std::unexpected(Error(std::move(image.error())));
            out.push_back({std::move(*image), std::nullopt, m.width, m.height});
            continue;
        }
        const std::size_t w = std::size_t{m.width} * 16, h = std::size_t{m.height} * 16;
        // Zero bytes are transparent pixels, so cells skipped below, or absent from a short cell
        // list, stay transparent.
        std::vector<std::uint8_t> rgba(w * h * 4, 0);
        // Surplus cells are ignored, which keeps dy inside the picture. A map of zero width gives
        // no cells, so the division by the width is not reached.
        const std::size_t cells = std::min(m.cells.size(), std::size_t{m.width} * m.height);
        for (std::size_t k = 0; k < cells; ++k) {
            const std::uint16_t c = m.cells[k];
            if (c == 0) continue;
            const std::size_t page_no = c >> 8;
            // Pages are square and 256 pixels wide, so every block of an existing page is whole.
            if (page_no >= pages.size() || pages[page_no].size() < kPageWidth * kPageWidth * 4)
                return std::unexpected(Error(fmt::format("cg1 cell {:#x}", c)));
            const auto& page = pages[page_no];
            // The high byte is the page, the low four bits the column and the next four the row.
            // Cell 0x0123 is page 1, sx = 3 * 16 = 48, sy = 2 * 16 = 32.
            const std::size_t sx = std::size_t{c & 15u} * 16, sy = std::size_t{(c >> 4) & 15u} * 16;
            // Cells run row by row: in a map 4 wide, k = 5 lands at dx = 16, dy = 16.
            const std::size_t dx = k % m.width * 16, dy = k / m.width * 16;
            for (std::size_t y = 0; y < 16; ++y)
                std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(((sy + y) * kPageWidth + sx) * 4), 16 * 4,
                            rgba.begin() + static_cast<std::ptrdiff_t>(((dy + y) * w + dx) * 4));
        }
        out.push_back({std::nullopt, std::move(rgba), m.width, m.height});
    }
    return out;
}

std::optional<double> sprite_similarity(const SpritePicture& pc, const SpritePicture& dc) {
    if (pc.cols != dc.cols || pc.rows != dc.rows) return std::nullopt;
    const std::size_t n = std::size_t{pc.cols} * pc.rows * 256;
    if (n == 0) return 1.0;
    // Opaque means a non-zero index, or an alpha of at least 128. The lambda reads rgba whenever
    // indexed is absent, so one of the two must be present.
    const auto opaque = [](const SpritePicture& p, std::size_t i) {
        return p.indexed ? (*p.indexed)[i] != 0 : (*p.rgba)[i * 4 + 3] >= 128;
    };
    std::size_t same = 0;
    if (pc.indexed && dc.indexed) {
        for (std::size_t i = 0; i < n; ++i) same += (*pc.indexed)[i] == (*dc.indexed)[i];
    } else {
        // With a direct-colour picture only the silhouettes are compared, so 1.0 here does not
        // mean equal colours.
        for (std::size_t i = 0; i < n; ++i) same += opaque(pc, i) == opaque(dc, i);
    }
    return static_cast<double>(same) / static_cast<double>(n);
}

// score(i, j) is the best total similarity from matching pc[i..] with dc[j..] in order. It is
// filled from the ends, where the extra row and column stay 0, and then walked forward from (0,
// 0). A match advances both positions, so no Dreamcast sprite is used twice.
SpriteAlignment align_sprites(std::span<const SpritePicture> pc, std::span<const SpritePicture> dc) {
    const std::size_t n = pc.size(), m = dc.size();
    SpriteAlignment result(n);
    if (n == 0 || m == 0) return result;
    // Dense tables, as the traceback needs: the band only limits which pairs are compared.
    // A negative similarity marks a pair that is no candidate.
    std::vector<double> score((n + 1) * (m + 1), 0.0);
    std::vector<double> sim(n * m, -1.0);
    const auto s = [&](std::size_t i, std::size_t j) -> double& { return score[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        // For i = 200 the band covers j from 40 to 360, cut off at m.
        const std::size_t lo = i > kAlignmentBand ? i - kAlignmentBand : 0;
        const std::size_t hi = std::min(m, i + kAlignmentBand + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            const auto v = sprite_similarity(pc[i], dc[j]);
            if (v && *v >= kCandidateSimilarity) sim[i * m + j] = *v;
        }
        // The whole row is filled, not just the band, so that totals carry over to cells where
        // nothing was compared.
        for (std::size_t j = m; j-- > 0;) {
            double best = std::max(s(i + 1, j), s(i, j + 1));
            const double v = sim[i * m + j];
            if (v >= 0) best = std::max(best, v + s(i + 1, j + 1));
            s(i, j) = best;
        }
    }
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        const double v = sim[i * m + j];
        // A match that reaches the best total wins over a skip. With one PC sprite scoring 0.7 and
        // 1.0 against two Dreamcast ones, score(0, 0) is 1.0, not 0.7, so the first is passed over
        // and the second matched.
        if (v >= 0 && std::abs(s(i, j) - (s(i + 1, j + 1) + v)) < 1e-9) {
            result[i] = std::pair{j, v};
            ++i;
            ++j;
        } else if (s(i, j) == s(i + 1, j)) {
            ++i;
        } else {
            ++j;
        }
    }
    return result;
}

std::expected<void, Error> fill_sprite_lines(const SpriteAlignment& alignment, std::size_t dc_count,
                                             dreamcast::DreamcastMap& map) {
    constexpr std::size_t kMax = 0xFFFF;
    if (alignment.size() > kMax) return too_large();
    map.pc_sprites = static_cast<std::uint16_t>(alignment.size());
    map.sprites.clear();
    map.extra.clear();
    std::vector<bool> used(dc_count, false);
    for (std::size_t i = 0; i < alignment.size(); ++i) {
        if (!alignment[i]) continue;
        const std::size_t j = alignment[i]->first;
        // dc_count must be the length of the aligned Dreamcast list: at() throws for a position
        // beyond it.
        used.at(j) = true;
        if (!map.sprites.empty()) {
            auto& last = map.sprites.back();
            // A run grows only while both numbers advance together. PC 5, 6, 7 matched to
            // Dreamcast 3, 4, 5 become one entry starting at 5 and 3 with length 3.
            if (std::size_t{last.pc_id} + last.len == i && std::size_t{last.dc_id} + last.len == j &&
                last.len < kMax) {
                ++last.len;
                continue;
            }
        }
        if (i > kMax || j > kMax) return too_large();
        map.sprites.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j), 1});
    }
    for (std::size_t j = 0; j < dc_count; ++j) {
        if (used[j]) continue;
        if (j > kMax) return too_large();
        map.extra.push_back(static_cast<std::uint16_t>(j));
    }
    return {};
}

std::size_t count_identical_sprites(const SpriteAlignment& alignment, std::span<const DcTilemap> dc) {
    std::size_t n = 0;
    // The exact comparison works because n / n is exactly 1.0. The flag leaves out direct-colour
    // maps, whose 1.0 speaks for the outline alone.
    for (const auto& a : alignment)
        if (a && a->second == 1.0 && dc[a->first].flag != 0) ++n;
    return n;
}

void print_sprite_report(const SpriteAlignment& alignment, std::span<const SpritePicture> pc,
                         std::span<const DcTilemap> dc, std::ostream& out) {
    const auto matched = static_cast<std::size_t>(std::count_if(
        alignment.begin(), alignment.end(), [](const auto& a) { return a.has_value(); }));
    out << fmt::format("sprites: {} PC, {} Dreamcast, {} matched ({} indexed and identical)\n", pc.size(),
                       dc.size(), matched, count_identical_sprites(alignment, dc));
    for (std::size_t i = 0; i < alignment.size(); ++i) {
        const auto& a = alignment[i];
        if (!a) {
            out << fmt::format("  pc {:#05x} {}x{}: no Dreamcast sprite\n", i, pc[i].cols, pc[i].rows);
        } else if (a->second < 0.999) {
            out << fmt::format("  pc {:#05x} ~ dc {:#05x} {}x{} {} similarity {:.3f}\n", i, a->first, pc[i].cols,
                               pc[i].rows, dc[a->first].flag != 0 ? "indexed" : "direct", a->second);
        }
    }
}

}  // namespace vantrel::tools
