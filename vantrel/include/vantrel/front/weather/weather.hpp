#pragma once
// Weather over the cab view: raindrops on the windscreen, the wiper, three scrolling snow
// layers and a damped shake of the view. Which weather a stage has is fixed per stage; the
// drive's rain state starts and ends it. Stepped once per tick after the drive, drawn once per
// frame into the world renderer's effect quads, on top of the route.
//
// Drops and wiper are laid out in the 496 x 348 design view whose top edge is at y 52. With
// `wide` the drops also cover the extra width of a wide view, in blocks of 496 pixels.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::engine {
struct Drive;
enum class DrivePhase : std::uint8_t;
}
namespace vantrel::effects {
struct EffectLists;
}
namespace vantrel::world {
struct WorldAssets;
}

namespace vantrel::weather {

// One wiper's sweep, in radians.
struct Sweep {
    float low = 0;
    float high = 0;
    float step = 0;
    bool operator==(const Sweep&) const = default;
};

// The 156-byte table at 0x47C31C and the three f64 constants beside it.
struct WeatherTable {
    static constexpr std::uint32_t va = 0x47C31C;
    static constexpr std::size_t size = 156;
    static constexpr std::uint32_t c0_va = 0x4697B0;
    static constexpr std::uint32_t c1_va = 0x47C3D8;
    static constexpr std::uint32_t c2_va = 0x47C3D0;

    std::uint16_t colour_a = 0;  // 4-bit R, G, B in bits 8-11, 4-7, 0-3; bit 15 clear: black
    std::uint16_t colour_b = 0;
    std::array<std::int16_t, 8> snow{};  // corners x0, y0, x1, y1, x2, y2, x3, y3
    // Wiper 0: an arm from a pivot and a blade across its end.
    std::int16_t w0_px = 0, w0_py = 0;
    Sweep w0;
    std::int16_t w0_length = 0;
    std::int16_t half_width = 0;  // of blade and arm, wipers 0 and 1
    std::int16_t w0_up = 0, w0_down = 0;
    // Wiper 1: a blade between two radii and an arm to a foot below the view.
    std::int16_t w1_px = 0, w1_py = 0;
    Sweep w1;
    float w1_a1 = 0, w1_a2 = 0;
    std::int16_t w1_l1 = 0, w1_l2 = 0, w1_l3 = 0;
    std::int16_t w1_foot_x = 0;
    std::int32_t w1_foot_y = 0;
    // Wiper 2: a wide blade from the pivot to the view's right or bottom edge.
    float w2_px = 0, w2_py = 0;
    Sweep w2;
    float w2_half_angle = 0;
    float w2_radius = 0;
    float w2_limit = 0;  // not drawn below this angle
    float w2_t1 = 0, w2_t2 = 0;
    std::array<std::uint32_t, 4> drop_models{};  // the scene models of the four drop frames
    double c0 = 0, c1 = 0, c2 = 0;

    // Failures name "weather overlay tables" or "weather overlay constant".
    static std::expected<WeatherTable, FormatError> load(const PeImage& image);
    const Sweep& sweep(std::uint8_t wiper) const;
    bool operator==(const WeatherTable&) const = default;
};

// What a weather kind shows.
struct WeatherKind {
    bool drops = false;
    bool snow = false;
    std::uint8_t wiper = 0;
    bool operator==(const WeatherKind&) const = default;
};
// The kind of stages 0 to 19; none for any other stage, which then never shows weather.
std::optional<std::uint16_t> stage_weather_kind(std::uint64_t stage);
WeatherKind weather_kind(std::uint16_t kind);

// What the overlay reads of the drive each tick.
struct WeatherDrive {
    std::int32_t rain = 0;          // rain state: 0 dry, positive while it rains
    std::uint16_t rain_count = 0;   // 0 once the rain is over
    std::uint8_t event = 0xFF;      // 0, 1 or 2 on a tick with a weather event
    std::uint8_t heavy = 0;         // the heavy-rain byte
    std::uint8_t rules_phase = 0;   // 0 to 8
    std::uint8_t sub_phase = 0;     // the byte after it
    std::uint8_t stop_flag = 0;
    std::int32_t tick = 0;          // raised by one each tick
    engine::DrivePhase phase{};  // Loading
    std::uint8_t track_code = 0;    // of the track point ahead; 0 past the end
    bool operator==(const WeatherDrive&) const = default;
};
// The one place the overlay's inputs are taken from the drive.
WeatherDrive weather_drive(const engine::Drive& drive);

struct Drop {
    std::int32_t frame = 0;  // 0 to 7
    std::int32_t x = 0;      // top left of a 64 x 64 drop, design pixels
    std::int32_t y = 0;
    std::int32_t block = 0;
    bool visible = false;
    bool operator==(const Drop&) const = default;
};

enum class Shown : std::uint8_t { Off, Still, Sweeping };

// A wiper quad in design pixels, and its colour word.
struct WiperQuad {
    std::array<std::array<std::int16_t, 2>, 4> corners{};
    std::uint16_t colour = 0;
    bool operator==(const WiperQuad&) const = default;
};
// The quads of wiper `shape` (0, 1 or 2) at angle `theta`; none for shape 2 below its limit.
std::vector<WiperQuad> wiper_quads(const WeatherTable& table, std::uint8_t shape, float theta);
// (n / 15)^2.2 per 4-bit channel, alpha 1; black without bit 15.
std::array<float, 4> wiper_colour(std::uint16_t word);

// The blocks lowest..=highest that touch the span, in ascending order; block 0 always.
std::vector<std::int32_t> weather_blocks_in_span(float left, float right, std::int32_t lowest,
                                                 std::int32_t highest);

// The random states of one run: blocks -1, +1, -2, +2, then block 0.
struct DropSeeds {
    std::array<std::uint32_t, 5> states{2, 3, 4, 5, 1};
    std::uint32_t& of(std::int32_t block);
    // v = v * 214013 + 2531011; (v >> 16) & 0x7FFF.
    std::uint32_t draw(std::int32_t block);
};

struct WeatherOverlay {
    Shown shown = Shown::Off;
    std::uint8_t wiper = 0;
    float angle = 0;
    std::int32_t direction = 0;  // +1 up, -1 down, 0 at rest
    float last_angle = 0;
    std::vector<Drop> drops;
    bool snow = false;
    std::int32_t snow_scroll = 0;
    std::int32_t last_snow_scroll = 0;
    float shake = 0;  // read by the camera
    bool shake_running = false;
    float shake_next = 0;
    bool transition = false;
    std::uint8_t transition_kind = 0;  // 0 the rain has begun, 1 it has ended
    std::int32_t transition_ticks = 0;
    bool rain = false;  // handed to the scene
    std::uint8_t last_phase = 0;
    WeatherTable table;
    std::uint64_t stage = 0;
    DropSeeds seeds;
    std::optional<std::uint16_t> kind;
    bool wide = false;
    bool heavy = false;

    // Once per tick after the drive; `stepped` is the drive tick's loaded flag.
    void update(const WeatherDrive& drive, bool stepped);
    // Starts the damped shake of a coupling jolt.
    void start_shake(float value);
    // Snow is shown: not off and the snow layers on.
    bool snow_shown() const { return shown != Shown::Off && snow; }

    // Once per frame: `scale` is the view's horizontal scale, `fraction` the frame's place
    // between the last two ticks, `track_code` the drive's track code ahead.
    void draw(const world::WorldAssets& scene, std::uint8_t track_code, float scale, float fraction,
              effects::EffectLists& out) const;

    // The drop layout of a new weather.
    void rebuild(std::uint8_t track_code);

private:
    bool hidden_at(std::uint8_t track_code) const;
    void place(Drop& drop, std::uint8_t track_code);
};

// The overlay of a run: the table read, `Off`, fresh seeds and the stage's kind.
struct WeatherTables {
    static std::expected<WeatherOverlay, FormatError> load(const PeImage& image, std::uint64_t stage, bool wide);
};

}  // namespace vantrel::weather
