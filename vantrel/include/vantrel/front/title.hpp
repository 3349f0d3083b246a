#pragma once
// The title screen: the main menu after the attract mode, a vertical list of 512 × 96 label
// cells with the item number boxed at their left, a cursor frame and two arrows, three rows
// visible at a time. Also the check that every selectable stage has been cleared, which the
// title's context and the attract mode read.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

namespace title_item {
inline constexpr std::uint8_t arcade = 0;
inline constexpr std::uint8_t settings = 1;
inline constexpr std::uint8_t rankings = 2;
inline constexpr std::uint8_t quit = 3;
inline constexpr std::uint8_t calibration = 4;
inline constexpr std::uint8_t movie = 5;
inline constexpr std::uint8_t back = 6;
inline constexpr std::uint8_t stay = 0xFF;
}  // namespace title_item

inline constexpr std::int32_t kTitleRowPitch = 106;
inline constexpr std::int32_t kTitleCursorBottom = 212;
inline constexpr std::int32_t kTitleConfirmDelay = 30;

namespace title_sound {
inline constexpr std::uint32_t confirm = 0xD0000;
inline constexpr std::uint32_t chosen = 0xD0001;
}  // namespace title_sound

struct TitleState {
    std::int32_t selected = 0;
    std::int32_t cursor = 0;  // 0 … 212 inside the visible window
    std::int32_t scroll = 0;  // 0 or negative
    std::int32_t timer = 0;   // the confirmation delay; 0 while the screen takes input
    std::uint16_t x = 0;

    TitleState() = default;
    // Settled on `selected`.
    TitleState(std::int32_t selected, std::uint16_t x);
    bool operator==(const TitleState&) const = default;
};

struct TitleItem {
    std::uint8_t code = 0;
    std::int16_t tbl = 0;
    std::array<std::uint8_t, 4> rect{};
    bool operator==(const TitleItem&) const = default;
};

struct Title {
    // The items in display order, their number boxes running 1, 2, 3 …
    static std::vector<TitleItem> items(const MenuContext& context, const FrontTables& tables);
    // 0xFF to stay, the chosen item's code when its confirmation delay ends, 6 for back.
    static std::uint8_t step(TitleState& state, const MenuInput& input, const MenuContext& context,
                             const FrontTables& tables, sprites::SpriteLayer& layer, SoundCodes& sounds);
};

// True when every select stage of every group has a non-zero clear mark for its route (route
// 21 and above counting as not cleared).
bool all_routes_cleared(const FrontTables& tables, std::span<const std::uint8_t, kSaveImageSize> save);

}  // namespace vantrel::front
