#pragma once
// One-line English captions, banners and landmark lines over the caption block of a stage:
// the lettering measured from the source game's sprites (so the English takes their size and
// colours), the per-stage caption set, and the block's three on-screen lines with the slots
// they drive.
//
// The caption block is a plain value inside the stage HUD, which fills it from the HUD tables
// and calls its show and tick operations; nothing here reads the executable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/lettering/entry_part.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::captions {

using lettering::FontChoice;

// Kinds 0 to 6: the four departure aspects, pass, stop and the bare name.
inline constexpr std::size_t caption_kinds = 7;
// The catalogue's [caption] key of each kind, in kind order.
inline constexpr std::array<std::string_view, caption_kinds> caption_keys = {
    "depart_clear", "depart_reduce", "depart_caution", "depart_restrict", "pass", "stop", "name"};
// The width in pixels of the source game's word sprite of a kind; 64 above 6.
std::uint32_t word_width(std::uint32_t kind);

// The palette every caption, banner and landmark line is drawn in.
inline constexpr std::uint8_t caption_palette = 4;

struct LetteringStyle {
    float size = 0.0f;    // text size in design pixels
    float height = 0.0f;  // the art's height in pixels
    std::uint8_t ink = 0;
    bool has_second = false;
    std::uint8_t second = 0;
    bool has_backdrop = false;
    std::uint8_t backdrop = 0;
    bool operator==(const LetteringStyle&) const = default;
};

// None for an id with the top bit set, an id without art, or art without a non-zero pixel.
std::optional<LetteringStyle> measure_lettering(const sprites::SpriteBank& bank, std::uint16_t art);

// A text widget ready to push: its text, box (x, y, w, h in design pixels) and style.
struct TextWidget {
    std::string text;
    std::array<float, 4> box{};
    sprites::TextStyle style;
};

// One station of the stage line as the caption block knows it.
struct CaptionStation {
    std::uint16_t caption_name = 0;  // the name sprite of captions
    std::uint16_t banner_name = 0;   // the name sprite of banners
    std::uint16_t name_width = 0;    // pixels
};

using Templates = std::array<std::optional<std::string>, caption_kinds>;

struct CaptionHud;

struct Captions {
    Templates templates;
    std::map<std::size_t, std::string> names;  // station position → English name
    std::array<LetteringStyle, 2> styles;      // 0 captions, 1 banners
    std::array<FontChoice, 2> fonts{FontChoice::Body, FontChoice::Body};

    // None when either station-word sprite has no measurable lettering.
    static std::optional<Captions> make(const sprites::SpriteBank& bank, std::span<const CaptionStation> stations,
                                        std::uint16_t caption_station, std::uint16_t banner_station,
                                        const std::map<std::uint16_t, std::string>& sprite_texts,
                                        Templates templates, std::array<FontChoice, 2> fonts);

    // The caption line of a station in style 0 or 1. The height of the box comes from the
    // measured sprite, never from the box given.
    std::optional<TextWidget> format(std::size_t position, std::uint32_t kind, std::size_t style,
                                     std::array<float, 4> box, bool centred) const;

    // The centred caption of a station in the box (40, y, 560, 0), for the stage play's own
    // name sprites; only the low four bits of the kind count. None without captions.
    static std::optional<TextWidget> station_line(const CaptionHud& hud, std::size_t position, std::uint32_t kind,
                                                  float y);
};

struct LandmarkRecord {
    std::uint16_t sprite = 0;  // the top bit set: no landmark
    std::uint16_t width = 0;   // pixels
};
inline constexpr std::size_t landmark_records = 30;

struct LandmarkLine {
    std::string text;
    LetteringStyle style;
    // The columns and the lowest row (exclusive) of the sprite's non-zero pixels.
    std::uint16_t left = 0;
    std::uint16_t width = 0;
    std::uint16_t bottom = 0;
};
using LandmarkLines = std::map<std::uint16_t, LandmarkLine>;

// The lines of the landmarks that have an English name, art and measurable lettering; a later
// record of the same sprite replaces an earlier one.
LandmarkLines landmark_lines(const sprites::SpriteBank& bank, std::span<const LandmarkRecord> records,
                             const std::map<std::uint16_t, std::string>& names);

struct CaptionLine {
    enum class Mode : std::uint8_t { Countdown, Progress, Ending };

    std::optional<TextWidget> english;  // none: the source game's sprites show
    bool backdrop = false;
    std::array<float, 4> backdrop_box{};
    std::uint8_t backdrop_palette = 0, backdrop_colour = 0;
    Mode mode = Mode::Countdown;
    std::int32_t start = 0;   // the counter (countdown) or the progress when shown
    std::int32_t length = 0;  // the progress span (progress mode)
    std::int32_t delay = 6;   // ticks before the line is first drawn
    std::array<std::int16_t, 3> sprites{-1, -1, -1};  // name, station word, kind word

    // Draws the line into its slots (one for a landmark, else three) and pushes its English;
    // false when the line ends with this tick.
    bool tick(sprites::SpriteLayer& layer, std::span<const std::size_t> slots, bool hide, bool alive,
              float progress);
};

// What the stage HUD hands to the station approach once per tick.
struct ApproachInput {
    std::optional<std::size_t> next_station;  // its position in the station list
    float lead = 0.0f;                        // the gate value
    float pos = 0.0f;                         // the view's distance
    std::int32_t dist = 0;                    // the distance to the stop point, whole metres
    std::int32_t mark = 0;                    // the next station's row value
    bool stop = false;
    float progress = 0.0f;
};

struct CaptionPoint {
    std::int16_t x = 0, y = 0;
};

struct CaptionHud {
    static constexpr std::array<std::size_t, 3> caption_slots{54, 55, 56};
    static constexpr std::array<std::size_t, 3> banner_slots{57, 58, 59};
    static constexpr std::size_t landmark_slot = 60;
    static constexpr std::size_t landmark_spare_slot = 61;  // kept hidden

    std::vector<CaptionStation> stations;
    std::array<LandmarkRecord, landmark_records> landmarks{};
    CaptionPoint caption_pos{-1, 0};  // x < 0: centred
    CaptionPoint base;                // added to centred captions, banners and landmark lines
    std::array<std::uint16_t, caption_kinds> caption_words{};
    std::uint16_t caption_station = 0;
    std::array<std::uint16_t, caption_kinds> banner_words{};
    std::uint16_t banner_station = 0;
    std::optional<Captions> captions;
    std::array<std::optional<CaptionLine>, 3> lines;  // caption, banner, landmark
    std::optional<LandmarkLines> landmark_lines;
    std::uint8_t approach = 0;  // 0 to 4
    bool active = false;

    void show_caption(sprites::SpriteLayer& layer, std::size_t position, std::uint32_t kind_bits,
                      std::int32_t length, float progress);
    void show_banner(sprites::SpriteLayer& layer, std::size_t position, std::uint32_t kind_bits,
                     std::int32_t length, std::int32_t y_offset, float progress);
    // The banner shown when the departure countdown ends: the signal aspect when positive,
    // progress-limited, for 10.
    void show_departure(sprites::SpriteLayer& layer, std::size_t position, std::int32_t aspect, float progress);
    void show_landmark(sprites::SpriteLayer& layer, std::int32_t index, std::int32_t length, float progress);
    void step_approach(sprites::SpriteLayer& layer, const ApproachInput& in);
    void tick(sprites::SpriteLayer& layer, bool hide, float progress);
    // Every line ends at the next tick.
    void expire_all();
    void install(std::optional<Captions> set) { captions = std::move(set); }
    void set_landmark_lines(std::optional<LandmarkLines> map) { landmark_lines = std::move(map); }
};

}  // namespace vantrel::captions
