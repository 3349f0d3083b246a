/*
 * Reads the bonus HUD's positions and digit glyphs out of the parsed game executable.
 * read_bonus_hud_tables() goes through the layout points, then the score row, then the timer row,
 * and gives up at the first failure, so a caller gets a complete set or an error. The inner
 * readers report a FormatError, which the outer ones turn into an Error with the table's name as
 * context.
 */
#include "vantrel/play/bonus_tables.hpp"

#include <cassert>

namespace vantrel::play {

namespace {

constexpr const char* kBonusLayoutWhat = "bonus layout";
constexpr const char* kBonusDigitsWhat = "bonus digits";

// The low half of the u32 at +4 of the 16-byte record at `va`.
std::expected<std::int16_t, FormatError> bonus_layout_word(const PeImage& image, std::uint32_t va) {
    auto r = image.table_at_va(va, 16, kBonusLayoutWhat);
    if (!r) return std::unexpected(r.error());
    auto v = r->u32_at(4);
    if (!v) return std::unexpected(v.error());
    // The cast through u16 keeps the low 16 bits and reads them as signed: 0x0000FFF0 becomes -16.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(*v));
}

std::expected<BonusDigits, FormatError> bonus_digit_row(const PeImage& image, std::uint32_t va) {
    // 40 bytes are ten u32, one glyph for each digit 0 to 9, so a digit's value is its index.
    auto r = image.table_at_va(va, 40, kBonusDigitsWhat);
    if (!r) return std::unexpected(r.error());
    BonusDigits out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto v = r->u32_at(4 * i);
        if (!v) return std::unexpected(v.error());
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(*v));
    }
    return out;
}

}  // namespace

std::expected<BonusPoint, Error> read_bonus_layout(const PeImage& image, std::size_t position) {
    // The caller must keep position in range, as the assert is gone in builds with NDEBUG.
    assert(position < bonus_va::layout.size());
    const auto& [x_va, y_va] = bonus_va::layout[position];
    auto x = bonus_layout_word(image, x_va);
    if (!x) return std::unexpected(Error(x.error()).context(kBonusLayoutWhat));
    auto y = bonus_layout_word(image, y_va);
    if (!y) return std::unexpected(Error(y.error()).context(kBonusLayoutWhat));
    return BonusPoint{*x, *y};
}

std::expected<BonusDigits, Error> read_bonus_digits(const PeImage& image, std::uint32_t va) {
    auto row = bonus_digit_row(image, va);
    if (!row) return std::unexpected(Error(row.error()).context(kBonusDigitsWhat));
    return *row;
}

std::expected<BonusHudTables, Error> read_bonus_hud_tables(const PeImage& image) {
    BonusHudTables t;
    for (std::size_t p = 0; p < t.bonus_layout.size(); ++p) {
        auto point = read_bonus_layout(image, p);
        if (!point) return std::unexpected(std::move(point.error()));
        t.bonus_layout[p] = *point;
    }
    auto score = read_bonus_digits(image, bonus_va::score_digits);
    if (!score) return std::unexpected(std::move(score.error()));
    auto timer = read_bonus_digits(image, bonus_va::timer_digits);
    if (!timer) return std::unexpected(std::move(timer.error()));
    t.score_digits = *score;
    t.timer_digits = *timer;
    return t;
}

}  // namespace vantrel::play
