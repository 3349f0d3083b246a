// Reading the weather table of the executable, the per-stage kinds and the drops' random
// states. Kept apart from the stepping and drawing, which need the drive and the renderer.

#include <bit>
#include <utility>

#include "vantrel/front/weather/weather.hpp"

namespace vantrel::weather {
namespace {

constexpr const char* kTables = "weather overlay tables";
constexpr const char* kConstant = "weather overlay constant";

// Indexed by stage number, so an entry's position matters as much as its value. The values are
// kind numbers in the sense of weather_kind.
constexpr std::array<std::uint16_t, 20> kStageKinds{5, 5, 5, 4, 4, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 5, 5, 5};

// Reads fields in order and keeps the first failure.
struct Fields {
    // A reference, so the Reader has to outlive this struct; both users build it from a local
    // result that stays in scope.
    const Reader& r;
    std::optional<FormatError> error;

    // The pointer is a tag: its type picks the overload, and with it the width and signedness of
    // the read, and it is never dereferenced.
    auto read(std::size_t at, std::uint16_t*) const { return r.u16_at(at); }
    auto read(std::size_t at, std::int16_t*) const { return r.i16_at(at); }
    auto read(std::size_t at, std::uint32_t*) const { return r.u32_at(at); }
    auto read(std::size_t at, std::int32_t*) const { return r.i32_at(at); }
    auto read(std::size_t at, float*) const { return r.f32_at(at); }

    template <class T>
    void get(std::size_t at, T& out) {
        // After the first failure later reads are skipped and their fields keep their old values,
        // so a caller can test error once at the end.
        if (error) return;
        auto v = read(at, &out);
        if (v) out = *v;
        else error = v.error();
    }
    // Three separate offsets because the parts need not be adjacent: w0 has low and high at 36 and
    // 40 but step at 52.
    void sweep(std::size_t low, std::size_t high, std::size_t step, Sweep& out) {
        get(low, out.low);
        get(high, out.high);
        get(step, out.step);
    }
};

std::expected<double, FormatError> read_constant(const PeImage& image, std::uint32_t va) {
    auto r = image.table_at_va(va, 8, kConstant);
    if (!r) return std::unexpected(r.error());
    std::uint32_t lo = 0, hi = 0;
    Fields f{*r, std::nullopt};
    f.get(0, lo);
    f.get(4, hi);
    if (f.error) return std::unexpected(*f.error);
    // hi is widened before the shift, since shifting a 32-bit value by 32 is undefined. For
    // example lo 0 and hi 0x3FF00000 give 1.0.
    return std::bit_cast<double>(static_cast<std::uint64_t>(hi) << 32 | lo);
}

}  // namespace

std::expected<WeatherTable, FormatError> WeatherTable::load(const PeImage& image) {
    auto table = image.table_at_va(va, size, kTables);
    if (!table) return std::unexpected(table.error());
    WeatherTable t;
    Fields f{*table, std::nullopt};
    f.get(0, t.colour_a);
    f.get(8, t.colour_b);
    for (std::size_t i = 0; i < t.snow.size(); ++i) f.get(16 + 2 * i, t.snow[i]);
    f.get(32, t.w0_px);
    f.get(34, t.w0_py);
    f.sweep(36, 40, 52, t.w0);
    f.get(44, t.w0_length);
    f.get(46, t.half_width);
    f.get(48, t.w0_up);
    f.get(50, t.w0_down);
    f.get(56, t.w1_px);
    f.get(58, t.w1_py);
    f.sweep(60, 64, 68, t.w1);
    f.get(72, t.w1_a1);
    f.get(76, t.w1_a2);
    f.get(80, t.w1_l1);
    f.get(82, t.w1_l2);
    f.get(84, t.w1_l3);
    f.get(86, t.w1_foot_x);
    f.get(88, t.w1_foot_y);
    f.get(92, t.w2_px);
    f.get(96, t.w2_py);
    f.sweep(100, 104, 108, t.w2);
    f.get(112, t.w2_half_angle);
    f.get(120, t.w2_radius);
    f.get(128, t.w2_limit);
    f.get(132, t.w2_t1);
    f.get(136, t.w2_t2);
    for (std::size_t i = 0; i < t.drop_models.size(); ++i) f.get(140 + 4 * i, t.drop_models[i]);
    // One check covers every get above and reports the earliest failure.
    if (f.error) return std::unexpected(*f.error);
    // These doubles lie at addresses of their own, outside the table. Each pair holds a pointer
    // into t, so writing through out fills t itself.
    for (auto [at, out] : {std::pair{c0_va, &t.c0}, std::pair{c1_va, &t.c1}, std::pair{c2_va, &t.c2}}) {
        auto c = read_constant(image, at);
        if (!c) return std::unexpected(c.error());
        *out = *c;
    }
    return t;
}

// Any number other than 0 and 1 selects w2. The reference is into this table and lives no longer
// than it.
const Sweep& WeatherTable::sweep(std::uint8_t wiper) const {
    return wiper == 0 ? w0 : wiper == 1 ? w1 : w2;
}

std::optional<std::uint16_t> stage_weather_kind(std::uint64_t stage) {
    // The source table covers stages 0 to 19 only; past it a stage has no weather rather than
    // whatever follows the table.
    if (stage >= kStageKinds.size()) return std::nullopt;
    return kStageKinds[stage];
}

// Numbers above 4 share the default, which is where the 5 entries of kStageKinds end up.
WeatherKind weather_kind(std::uint16_t kind) {
    switch (kind) {
    case 0: return {true, false, 0};
    case 1: return {true, false, 1};
    case 2: return {true, false, 2};
    case 3: return {false, false, 1};
    case 4: return {false, true, 0};
    default: return {false, true, 2};
    }
}

// Blocks -1, 1, -2 and 2 each have a state of their own; every other number, 0 included, shares
// the fifth. The result is a reference so that draw can advance the state in place.
std::uint32_t& DropSeeds::of(std::int32_t block) {
    switch (block) {
    case -1: return states[0];
    case 1: return states[1];
    case -2: return states[2];
    case 2: return states[3];
    default: return states[4];
    }
}

std::uint32_t DropSeeds::draw(std::int32_t block) {
    std::uint32_t& v = of(block);
    // The generator of the Microsoft C runtime's rand, with unsigned wraparound as its modulus.
    // State 1 becomes 2745024, and its upper bits give 41.
    v = v * 214013u + 2531011u;
    return (v >> 16) & 0x7FFF;
}

std::expected<WeatherOverlay, FormatError> WeatherTables::load(const PeImage& image, std::uint64_t stage, bool wide) {
    auto table = WeatherTable::load(image);
    if (!table) return std::unexpected(table.error());
    WeatherOverlay overlay;
    overlay.table = *table;
    overlay.stage = stage;
    // A stage past the kind table is no error: the overlay loads with an empty kind.
    overlay.kind = stage_weather_kind(stage);
    overlay.wide = wide;
    return overlay;
}

}  // namespace vantrel::weather
