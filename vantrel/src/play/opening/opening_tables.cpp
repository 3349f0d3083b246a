/*
 * Reads the opening's title card numbers and car records, and the demo overlays' positions, out of
 * the game executable by virtual address. Each read goes through fetch_opening_table, which checks
 * the range and puts the table's name into the error. The first failure is returned and what was
 * read so far is dropped.
 */
#include "vantrel/play/opening_state.hpp"

#include <fmt/format.h>

namespace vantrel::play {

namespace {

constexpr const char* kOpeningFramesName = "opening frames";
constexpr const char* kOpeningCarsName = "opening cars";
constexpr const char* kDemoOverlayName = "demo overlay";

// The table's bytes; an address outside the image fails under the table's name too.
std::expected<Reader, FormatError> fetch_opening_table(const PeImage& image, std::uint32_t va, std::size_t len, const char* what) {
    auto table = image.table_at_va(va, len, what);
    if (!table)
        return std::unexpected(
            FormatError::invalid(what, fmt::format("{} bytes at {:#x}: {}", len, va, table.error().message())));
    return table;
}

// Fetches the whole len bytes though it returns one word, so a block lying partly outside the
// image fails even if the word itself is inside.
std::expected<std::uint32_t, FormatError> opening_word_at(const PeImage& image, std::uint32_t va, std::size_t at,
                                                  std::size_t len, const char* what) {
    auto table = fetch_opening_table(image, va, len, what);
    if (!table) return std::unexpected(table.error());
    return table->u32_at(at);
}

// The fixed address holds a pointer to the car records, not the records themselves.
std::expected<std::uint32_t, FormatError> opening_car_table(const PeImage& image) {
    return opening_word_at(image, opening_va::car_table, 0, 4, kOpeningCarsName);
}

}  // namespace

std::expected<OpeningTables, FormatError> read_opening_tables(const PeImage& image) {
    OpeningTables out;
    auto frames = fetch_opening_table(image, opening_va::frames, 4 * kOpeningCards, kOpeningFramesName);
    if (!frames) return std::unexpected(frames.error());
    for (std::size_t i = 0; i < kOpeningCards; ++i) {
        auto w = frames->u32_at(4 * i);
        if (!w) return std::unexpected(w.error());
        // Each entry takes four bytes, of which the low 16 bits are kept: 0x00010123 becomes
        // 0x0123.
        out.cards[i] = static_cast<std::uint16_t>(*w);
    }

    auto base = opening_car_table(image);
    if (!base) return std::unexpected(base.error());
    for (std::uint32_t k = 0; k < kOpeningCarsMax; ++k) {
        // The records' addresses wrap as the executable's own arithmetic does; a record past
        // the image fails its read.
        auto record = fetch_opening_table(image, *base + kOpeningCarRecord * k, kOpeningCarRecord, kOpeningCarsName);
        if (!record) return std::unexpected(record.error());
        auto model = record->u32_at(0);
        if (!model) return std::unexpected(model.error());
        // A model of 0 ends the list early; otherwise it stops at kOpeningCarsMax records.
        if (*model == 0) break;
        auto offset = record->f32_at(20);
        if (!offset) return std::unexpected(offset.error());
        out.cars.push_back({*model, *offset});
    }
    auto again = opening_car_table(image);
    if (!again) return std::unexpected(again.error());
    // The span is a float 52 bytes past the start of the car table, read however many cars were
    // found.
    auto span = fetch_opening_table(image, *again + 52, 4, kOpeningCarsName);
    if (!span) return std::unexpected(span.error());
    auto value = span->f32_at(0);
    if (!value) return std::unexpected(value.error());
    out.car_span = *value;
    return out;
}

// Each of the two blocks gives one coordinate, the word at byte 4 of its 16 bytes: the first block
// x, the second y, as start_demo_run uses them.
std::expected<std::array<std::int16_t, 2>, FormatError> read_demo_overlay(const PeImage& image,
                                                                          const std::array<std::uint32_t, 2>& blocks) {
    std::array<std::int16_t, 2> out{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto w = opening_word_at(image, blocks[i], 4, 16, kDemoOverlayName);
        if (!w) return std::unexpected(w.error());
        // Takes the low half and reads it as signed, so 0x0000FFF0 becomes -16.
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(*w));
    }
    return out;
}

}  // namespace vantrel::play
