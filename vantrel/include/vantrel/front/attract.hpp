#pragma once
// The attract mode: the screen that runs while nobody plays. Its order comes from the
// executable's attract script, a zero-ended list of the source game's handler addresses, which
// the step walks entry by entry, mapping each known address to an action of its own (logo
// slide, photograph, poster, title fades, demo-drive requests). The art it shows is read once
// by AttractArt::load.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

inline constexpr const char* kAttractTableLabel = "attract table";
inline constexpr const char* kLogoTablesLabel = "logo tables";
inline constexpr const char* kAttractPhotosLabel = "attract photos";
inline constexpr const char* kAttractPostersLabel = "attract posters";
inline constexpr std::size_t kAttractPhotos = 35;

namespace attract_va {
inline constexpr std::uint32_t script = 0x484EB0;
// The value at offset 4 of each 16-byte record gives L0 … L4.
inline constexpr std::array<std::uint32_t, 5> logo_records{0x4579C0, 0x4579E0, 0x457A00, 0x457A10, 0x48C1E0};
inline constexpr std::uint32_t photos = 0x4578AC;  // 35 × (sprite, width, height) u16
inline constexpr std::uint32_t posters = 0x4578A0;  // 2 × (sprite, palette) u16
}  // namespace attract_va

// The source game's handler addresses the script may name.
namespace attract_handler {
inline constexpr std::uint32_t logo = 0x402880;
inline constexpr std::uint32_t title = 0x402E80;
inline constexpr std::uint32_t poster = 0x403DA0;
inline constexpr std::uint32_t photo = 0x403F40;
inline constexpr std::uint32_t cleared = 0x404E10;
inline constexpr std::uint32_t choose_demo = 0x40E450;
inline constexpr std::uint32_t demo = 0x40E4B0;
inline constexpr std::uint32_t demo_five = 0x40E6E0;
}  // namespace attract_handler

namespace attract_sound {
inline constexpr std::uint32_t logo_chime = 0x2A0000;
inline constexpr std::uint32_t title_call = 0x10240000;  // starts announcement sequence 36
inline constexpr std::uint32_t title_release = 0x1A10001;
inline constexpr std::uint32_t leaving = 0x1E0002;
}  // namespace attract_sound

struct PaletteFade {
    std::array<std::uint32_t, 256> target{};
    std::int32_t frames = 0;  // N
    std::int32_t left = 0;    // f
    std::uint8_t slot = 0;
    bool operator==(const PaletteFade&) const = default;
};

// The title fades: (frames, palette slot, address of the 1024-byte palette).
struct FadeSource {
    std::int32_t frames = 0;
    std::uint8_t slot = 0;
    std::uint32_t va = 0;
};
inline constexpr std::array<FadeSource, 3> kTitleFades{{{64, 23, 0x48B290}, {80, 22, 0x488E90}, {80, 21, 0x488290}}};

struct AttractPhoto {
    std::uint16_t sprite = 0, width = 0, height = 0;
    bool operator==(const AttractPhoto&) const = default;
};
struct AttractPoster {
    std::uint16_t sprite = 0, palette = 0;
    bool operator==(const AttractPoster&) const = default;
};

struct AttractArt {
    std::vector<std::uint32_t> script;
    std::array<PaletteFade, 3> fades{};  // full frames left, ready to start
    std::array<std::uint32_t, 5> logo{};
    std::array<AttractPhoto, kAttractPhotos> photos{};
    std::array<AttractPoster, 2> posters{};
    bool operator==(const AttractArt&) const = default;

    // The script must have at least three entries, the third 0x402E80; otherwise
    // "attract table: [0x402880, 0x403f40]" with the entries read. A failed read carries the
    // label of its table.
    static std::expected<AttractArt, Error> load(const PeImage& image);
};

// What a step asks of the App.
struct AttractOutcome {
    // 0 stay; 1 every route cleared; 2 the title fades cut short (two ticks after 3); 3 the
    // tick after that confirm; 4 the title handler found `skipped` clear; 5 a demo drive.
    std::uint8_t code = 0;
    std::uint32_t demo_stage = 0;  // with 5
    bool demo_flag = false;        // with 5
    bool operator==(const AttractOutcome&) const = default;
};

namespace attract_state {
inline constexpr std::uint8_t next = 0;
inline constexpr std::uint8_t title_fades = 1;
inline constexpr std::uint8_t wait = 2;
inline constexpr std::uint8_t leaving = 3;
inline constexpr std::uint8_t logo = 4;
inline constexpr std::uint8_t photo = 5;
inline constexpr std::uint8_t poster = 6;
inline constexpr std::uint8_t demo = 7;
inline constexpr std::uint8_t title = 8;
inline constexpr std::uint8_t cleared = 9;
}  // namespace attract_state

struct Attract {
    std::vector<PaletteFade> fades;
    std::uint32_t cycle = 0;
    std::uint8_t state = attract_state::next;
    std::uint8_t logo_phase = 0;
    std::int32_t timer = 0;  // in the logo: its tick count
    std::uint64_t index = 0;
    std::uint64_t current = 0;
    std::uint32_t demo_stage = 0;
    std::uint32_t photo_counter = 0;
    bool skipped = false;
    bool operator==(const Attract&) const = default;

    // One tick: the fades, then the state machine. Only `confirm` of the input is read;
    // `difficulty` is the save's 0 … 3.
    static AttractOutcome step(Attract& state, const AttractArt& art, const MenuInput& input, bool all_cleared,
                               std::uint8_t difficulty, sprites::SpriteLayer& layer, SoundCodes& sounds);
    // (value, flag) of the next demo the script would ask for; (0, 2) when none can come.
    static std::pair<std::uint32_t, std::uint8_t> upcoming_demo(const Attract& state, const AttractArt& art);
    // After outcome 1 (state 9): restart at entry 2 after a two-tick wait, or go on after the
    // entry.
    static void resume_after_cleared(Attract& state, bool restart, sprites::SpriteLayer& layer);
};

// Black to each target over its frames; finished fades are removed, the rest keep their order.
void step_palette_fades(std::vector<PaletteFade>& fades, sprites::SpriteLayer& layer);

// The difficulty 0 … 3 the save keeps in bits 6 and 7 of byte 7; the logo's pieces show it.
inline std::uint8_t save_difficulty(std::span<const std::uint8_t, kSaveImageSize> save) {
    return static_cast<std::uint8_t>(save[7] >> 6);
}

// Entry n mod 8 of 1, 3, 4, 6, 7, 8, 11, 12.
std::uint32_t demo_stage(std::uint32_t n);

}  // namespace vantrel::front
