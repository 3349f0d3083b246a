/*
 * Animates a board of four flaps held in fixed sprite slots. enter positions the slots from the
 * layout table and blanks the flaps; step, called once per tick, starts the flaps one after
 * another, flips them and lands them on faces chosen by stage and variant. step sets sprites but
 * not positions, so it relies on enter having run on the same layer. After the last flap lands,
 * hold counts steps until the slots are hidden and step returns true.
 */
#include "vantrel/front/departure_board.hpp"

#include <algorithm>
#include <span>

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

constexpr std::size_t kFirstFlap = 54;
constexpr std::size_t kFlaps = 4;
constexpr std::size_t kBoardPart = 58;
constexpr std::int16_t kBlankFace = 981;
constexpr std::int16_t kBoardPartSprite = 984;
// The two in-between sprites of a flip; every third frame shows a face of the flap's list.
constexpr std::int16_t kFlipA = 982;
constexpr std::int16_t kFlipB = 983;
constexpr std::int32_t kStartTick = 10;
constexpr std::int32_t kFlapSpacing = 8;
constexpr std::int32_t kFlipTicks = 32;
constexpr std::int32_t kHoldTicks = 70;
constexpr std::size_t kTargetRows = 20;

// Clears the rect along with the sprite change, so a part cut from an earlier sprite does not
// carry over.
void show(sprites::SpriteLayer& layer, std::size_t n, std::int16_t sprite) {
    sprites::Slot& s = layer.slots.at(n);
    s.tbl = sprite;
    s.rect = {};
}

// Flaps 2 and 3 share the third list.
std::span<const std::int16_t> faces_of(const FrontTables& tables, std::size_t flap) {
    return tables.board_ids.at(std::min<std::size_t>(flap, 2));
}

// An index past the list gives -1 rather than wrapping, unlike the faces shown during a flip.
std::int16_t face_at(std::span<const std::int16_t> faces, std::size_t index) {
    return index < faces.size() ? faces[index] : std::int16_t{-1};
}

}  // namespace

DepartureBoard DepartureBoard::enter(const FrontTables& tables, sprites::SpriteLayer& layer, std::uint64_t stage,
                                     bool variant) {
    for (const PlacementRow& row : tables.board_layout) {
        if (row.slot < 0 || row.slot > 206) continue;
        sprites::Slot& s = layer.slots.at(static_cast<std::size_t>(row.slot));
        s.x = wrapping_add(row.x, tables.origin_x);
        s.y = wrapping_add(row.y, tables.origin_y);
        s.layer = static_cast<std::uint8_t>(row.layer);
        s.pal = static_cast<std::uint8_t>(row.palette);
    }
    for (std::size_t k = 0; k < kFlaps; ++k) show(layer, kFirstFlap + k, kBlankFace);
    show(layer, kBoardPart, kBoardPartSprite);
    DepartureBoard board;
    board.stage = stage;
    board.variant = variant;
    return board;
}

bool DepartureBoard::step(const FrontTables& tables, sprites::SpriteLayer& layer, SoundCodes& sounds) {
    const std::int32_t t = ticks;
    if (t == kStartTick) sounds.push_back(board_sound::flaps);
    if (t >= kStartTick) {
        bool settled = true;
        for (std::size_t k = 0; k < kFlaps; ++k) {
            // Flap k starts at tick 10 + 8k: flap 3 starts at 34 and lands at 66, when its n
            // reaches 32. A negative n means its turn has not come.
            const std::int32_t n = t - kStartTick - kFlapSpacing * static_cast<std::int32_t>(k);
            const auto faces = faces_of(tables, k);
            if (n < 0) {
                settled = false;
                continue;
            }
            if (n < kFlipTicks) {
                settled = false;
                std::int16_t sprite = kFlipA;
                if (n % 3 == 1) {
                    sprite = kFlipB;
                } else if (n % 3 == 2) {
                    // n = 2 shows face 0, n = 5 face 1 and n = 29 face 9, wrapped to the list's
                    // length; the empty test prevents a modulo by zero.
                    const auto index = static_cast<std::size_t>(n / 3);
                    sprite = faces.empty() ? std::int16_t{-1} : faces[index % faces.size()];
                }
                show(layer, kFirstFlap + k, sprite);
                continue;
            }
            std::int64_t index = 0;
            // Stages from 20 up have no target row and land on face 0, as does a negative target.
            if (stage < kTargetRows)
                index = std::max<std::int64_t>(static_cast<std::int32_t>(tables.board_targets[stage][k]), 0);
            if (k == 3 && variant) index = 2;
            show(layer, kFirstFlap + k, face_at(faces, static_cast<std::size_t>(index)));
        }
        if (settled) {
            sounds.push_back(board_sound::flaps_release);
            ++hold;
        }
    }
    // A hold counted from 0 reaches 70 at tick 135, as the flaps settle at 66.
    if (hold >= kHoldTicks) {
        for (std::size_t n = kFirstFlap; n <= kBoardPart; ++n) layer.slots.at(n) = kHiddenSlot;
        return true;
    }
    ++ticks;
    return false;
}

}  // namespace vantrel::front
