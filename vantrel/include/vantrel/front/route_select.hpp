#pragma once
// Route selection: the two-level menu before a stage. First a line (a select group), then a
// train service on it (a select stage), each row a composite panel placed by the layout rows
// of the front-end tables. The stage level shows the clear badges and, with the replay toggle
// on, a mark on stages with a kept replay. Choosing a stage ends the screen with what to start.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

// The rows sit 106 pixels apart and three are visible: the cursor frame stays within 0 … 212
// of the window and the list scrolls beyond, as on the title.
inline constexpr std::int32_t kMenuRowPitch = 106;
inline constexpr std::int32_t kMenuCursorBottom = 212;
inline constexpr std::int32_t kConfirmDelay = 30;

namespace route_sound {
inline constexpr std::uint32_t music = 0x19E0002;
inline constexpr std::uint32_t confirm = 0xD0000;          // play 13
inline constexpr std::uint32_t confirm_release = 0xD0001;  // release 13
}  // namespace route_sound

struct RouteSelectState {
    std::vector<std::uint64_t> stages;       // select stages of the chosen group, at the stage level
    std::optional<std::string> replay_mark;  // the framed replay mark where the layout has no sprite for it
    bool at_stages = false;
    std::uint64_t group = 0;
    std::int32_t count = 0;
    std::int32_t selected = 0;
    std::int32_t cursor = 0;
    std::int32_t scroll = 0;
    std::int32_t timer = 0;
    std::int32_t group_count = 0;
    std::uint16_t x = 0;
    bool unique_routes = false;
    bool operator==(const RouteSelectState&) const = default;

    // The line level with the first group selected; pushes the screen's music.
    static RouteSelectState create(std::uint16_t x, bool unique_routes, std::int32_t group_count,
                                   SoundCodes& sounds);
    // The state with its replay-mark text (Dreamcast data); a previous text is dropped.
    static RouteSelectState with_replay_mark(RouteSelectState state, std::string text);
};

struct RouteStart {
    std::optional<std::int32_t> replay;  // difficulty 0 … 3 of the kept replay to play back
    std::uint64_t group = 0;
    std::uint64_t stage = 0;  // select stage
    std::uint32_t route = 0;  // 10 for stage 20
    bool variant = false;     // stage 20
    bool operator==(const RouteStart&) const = default;
};

namespace route_select {
struct Stay {
    bool operator==(const Stay&) const = default;
};
struct Back {
    bool operator==(const Back&) const = default;
};
}  // namespace route_select
using RouteSelectOutcome = std::variant<route_select::Stay, route_select::Back, RouteStart>;

struct RouteSelect {
    // One tick. `replay_toggle` is the App's, kept between visits; a start sets it to whether
    // the chosen stage has a kept replay. The save gives the clear marks and the kept replays.
    static RouteSelectOutcome step(RouteSelectState& state, const MenuInput& input, const MenuContext& context,
                                   const FrontTables& tables, bool& replay_toggle, const Save& save,
                                   sprites::SpriteLayer& layer, SoundCodes& sounds);

    // The route-select header: title bar, level cell and button legend, on layer 1.
    static void draw_header(bool at_stages, const FrontTables& tables, const MenuContext& context,
                            sprites::SpriteLayer& layer);
};

// The palette a sprite takes where the panels choose it by class.
std::uint8_t palette_by_class(std::int16_t sprite);

}  // namespace vantrel::front
