// The start of the ending and what it draws over the world: the staff roll laid out as text
// when the catalogue allows it, the train put back at the first station, the ending state
// installed, and the two letterbox bands.

#include <fmt/format.h>

#include <cstdio>

#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

std::int32_t first_row_ticks(const std::vector<StaffRow>& list) {
    return list.empty() ? 0 : static_cast<std::int16_t>(list.front().word5);
}

}  // namespace

EndingTimes ending_times(std::uint8_t kind) {
    if (kind == 1) return {-200, -190, 4340, 4590};
    return {-160, -150, 3540, 4010};
}

std::expected<void, Error> layout_ending_staff_roll(Run& run, EndingChoice choice, std::uint8_t after_clear) {
    // 1. The tables; nothing has changed when they fail.
    auto bytes = read_game_exe(run.resources->dirs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(image.error()));
    auto tables = EndingTables::load(*image);
    if (!tables) return std::unexpected(Error(tables.error()));

    // 2-3. The kind and the first row's ticks.
    const bool full = choice == EndingChoice::Full || (choice == EndingChoice::FromDrive && !run.ending_flag);
    const std::uint8_t kind = full ? 1 : 0;
    EndingState state;
    state.row_timer = first_row_ticks(full ? tables->full : tables->plain);

    // 4-5. The layer reset, the train back at the first station.
    sprites::SpriteLayer& layer = run.resources->layer;
    for (sprites::Slot& slot : layer.slots) slot = sprites::Slot{};
    layer.widgets.clear();
    if (auto jumped = run.drive->jump_to_station(0); !jumped) return std::unexpected(jumped.error().to_error());

    // 6-7. The music when nothing before plays it, and the start line.
    std::optional<sound::Sound>& sound = run.resources->sound;
    if (after_clear == 0 && sound) sound->play(full ? 418 : 415);
    fmt::print(stderr, "[play tick {}] ending ({})\n", run.play_tick, full ? "full" : "plain");

    // 8. The staff roll as text, by row of the chosen list.
    if (run.caption_names) {
        const std::map<CreditKey, LaidOutCredit> roll = lay_out_staff_roll(
            run.resources->bank, *tables, *run.caption_names, !run.caption_names->staff_kanji.empty());
        for (const auto& [key, credit] : roll)
            if (key.full == full) state.page_texts.emplace(key.row, credit);
    }

    // 9-10. The ending installed.
    state.counter = ending_times(kind).start;
    state.band_bottom = 268 + 8 * kind;
    state.delay = after_clear;
    state.kind = kind;
    run.ending_tables = std::move(*tables);
    run.ending = std::move(state);
    run.world_view = after_clear;
    return {};
}

void push_ending_bands(const std::optional<EndingState>& ending, effects::EffectLists& lists) {
    if (!ending) return;
    const auto edge = [](std::int32_t design_y) {
        return static_cast<float>(1.0 - 2.0 * static_cast<double>(design_y - 52) / 348.0);
    };
    const float yt = edge(ending->band_top);
    const float yb = edge(ending->band_bottom);
    const effects::Rgba black{0.0f, 0.0f, 0.0f, 1.0f};
    effects::push_effect_tris(lists, {{{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, yt}, {-1.0f, yt}}}, black, 0);
    effects::push_effect_tris(lists, {{{-1.0f, yb}, {1.0f, yb}, {1.0f, -1.0f}, {-1.0f, -1.0f}}}, black, 0);
}

}  // namespace vantrel::play
