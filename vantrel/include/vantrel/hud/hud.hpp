#pragma once
// The hud/ folder (docs/architecture.md): the cab HUD with its tables and plates, and the
// result, pause and post-run screens. It may include platform/ to front/.
//
// The cab HUD of a stage run: built when the run starts, reset whenever it (re)starts at a
// station, and stepped once per tick after the drive with the tick's events and a view of the
// drive. A tick writes slots, palettes, fans and widgets of the sprite layer; the English
// captions and board lines ride on the same tick.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/engine/navigator.hpp"
#include "vantrel/english/captions/captions.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/hud/coupling_hud.hpp"
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/hud/notice_queue.hpp"
#include "vantrel/hud/popups.hpp"
#include "vantrel/hud/route_strip.hpp"
#include "vantrel/hud/stage_texts.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

// The drive as the HUD sees it for one tick; the stage play fills it.
struct DriveView {
    std::uint8_t raw_phase = 0;  // the rules phase, 0 to 8
    engine::DrivePhase phase = engine::DrivePhase::Loading;
    std::uint64_t station = 0;
    std::array<std::int32_t, 12> tallies{};
    std::int32_t continues = 0;
    std::int32_t clock = 0;
    std::int32_t scheduled = 0;
    std::int32_t remaining = 0;
    std::int32_t remaining2 = 0;
    std::int32_t pending = 0;
    std::int32_t pending2 = 0;
    float dist_to_stop = 0.0f;
    std::int32_t dist_to_stop_r = 0;
    float progress = 0.0f;
    float speed = 0.0f;
    std::int32_t power = 0;
    std::int32_t brake = 0;
    float slope = 0.0f;
    float caption_gate = 0.0f;
    std::int32_t early_acc = 0;
    std::int32_t next_row_value = 0;
    std::int16_t aspect = 0;
    std::int16_t ats_state = 0;
    std::uint8_t next_stop = 0;
    std::uint8_t final_station = 0;
    std::uint8_t ready = 0;
    std::uint8_t running = 0;
    std::uint8_t hide = 0;
    std::uint8_t panel_block = 0;
    std::uint8_t bonus = 0;
    CouplingBlock coupling;  // state 255 outside the coupling phase
    std::int32_t sign_kind = 0;
    std::int32_t sign_id = 0;
    std::vector<bool> stop_flags;
    std::vector<std::uint8_t> results;
    std::array<std::int32_t, 2> countdown{};
    // Which picture the navigator hints take (2 or more: the second).
    std::int32_t stage_value = 0;
    // What the navigator reads of the drive.
    engine::NavigatorView navigator;
};

struct HudTickInput {
    std::optional<std::int32_t> time_override;
    std::int32_t tolerance = 0;
    bool restart = false;
    bool hide_horn_signs = false;
    bool panel_toggle = false;
};

// What fails a HUD's build: a table of the executable, or the navigator's tables.
using HudError = std::variant<FormatError, engine::NavigatorError>;
std::string to_string(const HudError& error);

// The English board lines over slot 123, drawn by their own layer with slot 123's art,
// position, palette and layer, and the station positions the board shows from its left
// (the route strip's remaining rows).
struct BoardCall {
    std::int16_t art = -1;
    std::int16_t x = 0, y = 0;
    std::uint8_t palette = 0, layer = 0;
    bool operator==(const BoardCall&) const = default;
};
using BoardEn = std::function<void(sprites::SpriteLayer&, const BoardCall&, std::span<const std::uint64_t> stations)>;
// Slot 123's values for the board lines, none when it shows no art.
std::optional<BoardCall> board_call(const sprites::SpriteLayer& layer);

struct ScriptAnimation {
    bool active = false;
    std::uint64_t frame = 0;
    std::int32_t countdown = 0;
    std::int32_t frame_tick = 0;
    std::int32_t spare_tick = 0;
};

// The advice balloon of the time-up banner for a rating index.
std::uint16_t advice_sprite(std::int32_t rating, std::int32_t early_acc);

struct Hud {
    Popups popups;
    ScriptAnimation script;
    RouteStrip strip;
    HudSprites sprites;
    play::NoticeQueue notices;  // its `showing` is the notice-active flag, its `variant` the control kind
    std::int32_t both_notches = 0;
    engine::Navigator navigator;
    engine::NavigatorTables navigator_table;
    engine::NavigatorCues cues;
    captions::CaptionHud captions;
    std::vector<std::uint16_t> station_rows;
    std::optional<DriveView> previous;
    bool game_over = false;
    std::int32_t game_over_ticks = 0;
    CouplingHud coupling;
    std::uint64_t stage = 0;
    BoardEn board;
    std::int32_t passed_timer = 0;
    std::int32_t speed_mode = 0;
    std::int32_t limit_step = 2;
    std::int32_t rating = -1;
    std::int32_t stage_speed_mode = 0;
    SignState sign;
    std::uint8_t sign_kind = 0;
    std::int32_t sign_id = 0;
    bool countdown_active = false;
    bool panel_on = true;
    bool clocks_on = false;
    bool countdown_done = false;
    bool force_rating = false;
    bool demo = false;

    static std::expected<Hud, HudError> make(const PeImage& exe, std::uint64_t stage, std::uint8_t control_kind);
    void reset(sprites::SpriteLayer& layer);
    // Each member present replaces the Hud's own; an absent one leaves it as it is.
    void set_stage_texts(StageTexts texts);
    void tick(const DriveView& view, const HudTickInput& input, std::span<const engine::DriveEvent> events,
              sprites::SpriteLayer& layer);

    bool notice_active() const { return notices.showing; }
    std::uint8_t control_kind() const { return notices.variant; }
    // The frame the drawing steps get, from this tick's view and the HUD's state.
    HudFrame frame_of(const DriveView& view, const HudTickInput& input, bool passing) const;
};

// The remaining-time counter and its label over the coupling states (the HudFrame's
// `counter_on` and `keep_time_label`).
bool counter_on(const DriveView& view);
bool keep_time_label(const DriveView& view);

}  // namespace vantrel::hud
