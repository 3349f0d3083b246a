// The physics step and the bonus physics against an independent transcription in Python
// (numpy's float32 for single precision, float64 for double), over random states and inputs
// picked to reach every branch, NaNs and the boundary speeds included. The transcription
// checks that every branch was reached; the comparison is of bit patterns (any NaN matching
// any NaN: which operand's payload an instruction passes on is the compiler's choice).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/engine/bonus.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::engine {
namespace {

// Draws seeded random trains, inputs and states, writes each case as one line of text tokens, then
// runs the C++ step on the same values and keeps the resulting tokens. One Python run then reads
// all the lines, and its answers are compared with the kept ones case by case. Floats travel as
// the hex digits of their bits, so nothing is lost to decimal rounding. The same token functions
// write the starting state and the expected result, so the script must follow their field order.
// Each test draws from a single generator, so an added or moved draw changes the cases after it.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
    bool chance(double p) { return unit() < p; }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Keeps the low 32 bits of the generator's 64-bit draw.
    std::uint32_t word() { return static_cast<std::uint32_t>(rng_()); }
    float uniform(double lo, double hi) { return static_cast<float>(lo + (hi - lo) * unit()); }
    template <class T>
    T one_of(std::initializer_list<T> v) {
        // The list must not be empty, or between would be asked for the range 0 to -1. List
        // entries that are themselves draws are taken from the generator whether or not they are
        // picked.
        return *(v.begin() + between(0, static_cast<int>(v.size()) - 1));
    }
    // A value next to `v`: v itself or one unit in the last place either side.
    float near(double v) {
        // Rounded to float first, so that the neighbours are one float step away; a double step
        // would vanish when stored in a float field.
        const float f = static_cast<float>(v);
        switch (between(0, 2)) {
            case 0: return std::nextafter(f, -kInf);
            case 1: return std::nextafter(f, kInf);
            default: return f;
        }
    }
    // Occasionally NaN, to follow how NaNs run through the operations.
    float maybe_nan(float v, double p = 0.02) { return chance(p) ? kNan : v; }

private:
    std::mt19937_64 rng_;
};

TrainRecord random_train(Gen& g) {
    TrainRecord t;
    std::array<float, 5> n{};
    for (float& v : n) v = g.uniform(5, 160);
    // Four trains in five have rising notch speeds; in the rest notch_kmh[4] need not be the
    // highest. The sort must come before the NaN is planted below, since std::sort needs an
    // ordering that NaN does not give.
    if (g.chance(0.8)) std::sort(n.begin(), n.end());
    t.notch_kmh = n;
    // The first choice keeps the knee at or below the last notch speed. The second can pass it:
    // with n[4] at 40, a knee of 90 is possible.
    t.knee_kmh = g.chance(0.3) ? g.uniform(0, n[4]) : g.uniform(0, 120);
    t.top_traction = g.uniform(0, 5);
    // An exact zero has to be asked for, as the uniform draw would almost never give one. The same
    // goes for drag_div, whose range starts at 50.
    t.traction = g.chance(0.05) ? 0.0f : g.uniform(0, 30);
    t.cyl_rate = g.uniform(0.01, 0.5);
    t.cyl_max = g.uniform(0, 6);
    t.brake_gain = g.uniform(0, 3);
    t.brake_ratio = g.uniform(0, 3);
    t.drag_div = g.chance(0.02) ? 0.0f : g.uniform(50, 2000);
    t.drag_coef = g.uniform(0, 10);
    t.rules_value = g.uniform(-10, 10);
    // Now and then a broken record.
    if (g.chance(0.03)) t.notch_kmh[static_cast<std::size_t>(g.between(0, 4))] = kNan;
    if (g.chance(0.02)) t.knee_kmh = kNan;
    if (g.chance(0.02)) t.cyl_rate = kNan;
    return t;
}

// Speeds around every threshold the step compares the speed with.
float random_speed(Gen& g, const TrainRecord& t, float atc_kmh, int brake) {
    // This is the last notch speed, not a maximum, and it may be NaN, which then carries into the
    // speeds made from it.
    const double top = t.notch_kmh[4];
    // Ten of the thirteen draws name a special case; 10, 11 and 12 fall to the default, an
    // ordinary speed.
    switch (g.between(0, 12)) {
        case 0: return g.near((3.0 + static_cast<double>(atc_kmh)) * 0.27777777);
        case 1: return g.near(static_cast<double>(atc_kmh) * 0.27);
        case 2: return g.near(top * 0.277777);
        // Not a repeat of the case above. For a top of 100 the two give 27.7777 and 27.77777,
        // about 37 float steps apart, so a one-step neighbour of one never tests the other.
        case 3: return g.near(0.27777770161628723 * top);
        case 4: return g.near(10.0 / 3.6);
        case 5: return g.near(0.15);
        // Minus zero compares equal to zero but has other bits, so a lost sign shows up in the
        // comparison.
        case 6: return g.one_of<float>({0.0f, -0.0f, kNan, kInf, 1e-30f, -0.5f});
        case 7: return g.near(5.555555555555555);
        case 8: return g.uniform(0, 0.3);
        case 9: return g.near(static_cast<double>(brake) * 0.1);
        // The factor 0.3 lies a little above the 0.2777 of the cases above, so some ordinary
        // speeds pass the top: up to 30 against 27.78 for a top of 100.
        default: return g.uniform(0, top * 0.3);
    }
}

// Always eight digits, zeros in front included: 1.0f gives 3f800000. The NaN test in same relies
// on this width.
std::string hex(float v) { return fmt::format("{:08x}", std::bit_cast<std::uint32_t>(v)); }

void put_train(std::ostringstream& o, const TrainRecord& t) {
    // The values carry no names, so their order is all that tells them apart. Both tests put these
    // fifteen at the head of a case line.
    const float v[] = {t.brake_gain, t.brake_ratio, t.knee_kmh, t.notch_kmh[0], t.notch_kmh[1],
                       t.notch_kmh[2], t.notch_kmh[3], t.notch_kmh[4], t.top_traction, t.traction,
                       t.cyl_rate, t.cyl_max, t.drag_div, t.drag_coef, t.rules_value};
    for (float x : v) o << hex(x) << ' ';
}

// The field order of the transcription's case lines.
std::vector<std::string> physics_tokens(const Physics& p) {
    std::vector<std::string> t;
    for (float v : {p.grade_scale, p.curve_scale, p.traction_scale, p.brake_scale, p.speed,
                    p.t_accel, p.t_force, p.t_brake_cyl, p.t_fade})
        t.push_back(hex(v));
    // Integers go out in decimal and floats in hex, so a field that changes type must change its
    // form here and in the script.
    t.push_back(std::to_string(p.t_last_power));
    t.push_back(std::to_string(p.t_last_brake));
    t.push_back(hex(p.t_prev_heading));
    t.push_back(std::to_string(p.t_brake_ticks));
    for (float v : {p.odometer, p.leg_distance, p.step_units, p.gradient_force, p.curve_sharpness,
                    p.speed_two_back, p.speed_lost, p.speed_max, p.brake_decel, p.brake_decel_max})
        t.push_back(hex(v));
    for (std::int32_t v : p.brake_hist) t.push_back(std::to_string(v));
    t.push_back(std::to_string(p.brake_delta));
    t.push_back(p.t_atc_latch ? "1" : "0");
    return t;
}

std::string join(const std::vector<std::string>& t) {
    std::string s;
    for (const auto& x : t) {
        if (!s.empty()) s += ' ';
        s += x;
    }
    return s;
}

// Equal token lists, where two NaN bit patterns count as equal.
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    auto is_nan = [](const std::string& s) {
        // A float token has exactly eight characters. A count of eight decimal digits is not taken
        // for a NaN either, because the second hex digit of a NaN is always f.
        if (s.size() != 8) return false;
        const auto w = static_cast<std::uint32_t>(std::stoul(s, nullptr, 16));
        return std::isnan(std::bit_cast<float>(w));
    };
    // Text is compared first, so 7fc00000 against ffc00000 passes as two NaNs, while 00000000
    // against 80000000, the two zeros, fails.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(is_nan(a[i]) && is_nan(b[i]))) return false;
    return true;
}

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string x; in >> x;) t.push_back(x);
    return t;
}

// Runs the transcription over the case lines; returns its output lines.
std::vector<std::string> transcribe(const char* mode, const std::string& cases) {
    testkit::TempDir dir;
    const auto in = dir / "cases.txt";
    const auto out = dir / "results.txt";
    {
        // The inner block closes the stream, and so writes out its buffer, before Python opens the
        // file.
        std::ofstream f(in);
        f << cases;
    }
    const std::string script =
        std::string(VANTREL_SOURCE_DIR) + "/vantrel-engine/tests/physics_transcription.py";
    testkit::require_python_module("numpy");
    // Starts as a failure, so a status that is never filled in cannot pass for success.
    int status = -1;
    const std::string log = testkit::run_command(
        fmt::format("/usr/bin/python3 '{}' {} '{}' '{}' 2>&1", script, mode, in.string(), out.string()),
        &status);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a failed
    // run is recorded here and the caller's check of the line count stops the test. The log holds
    // Python's error output too.
    EXPECT_EQ(status, 0) << log;
    std::ifstream f(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

TEST(Transcription, PhysicsStepAgreesBitForBit) {
    // A fixed seed repeats the same cases on each run with a given standard library; the standard
    // leaves the distributions' algorithms open, so another library may draw others.
    Gen g(0x5eed'0001);
    constexpr int kCases = 4000;
    std::ostringstream cases;
    std::vector<std::vector<std::string>> expected;
    for (int n = 0; n < kCases; ++n) {
        const TrainRecord train = random_train(g);
        PhysicsInput in;
        // The fixed 300 lies far above the notch speeds, which end at 160.
        in.atc_limit_kmh = g.maybe_nan(g.chance(0.4) ? 300.0f : g.uniform(0, 130));
        in.gradient = g.maybe_nan(g.chance(0.1) ? g.uniform(-0.5, 0.5) : g.uniform(-0.03, 0.03));
        in.heading = g.maybe_nan(g.uniform(-3.5, 3.5));
        in.brake_load = g.between(-200, 900);
        in.running = g.chance(0.85);
        in.gameover_brake = g.chance(0.1);
        in.at_next_platform = g.chance(0.3);
        in.overrun = g.chance(0.08);
        in.power_cut = g.chance(0.2);
        in.slippery = g.chance(0.3);
        in.grade_enabled = g.chance(0.9);
        const auto power = static_cast<std::uint8_t>(g.between(0, 12));
        const auto brake = static_cast<std::uint8_t>(g.between(0, 14));

        Physics p;
        p.grade_scale = g.chance(0.05) ? g.uniform(20, 80) : g.uniform(0, 2);
        p.curve_scale = g.uniform(0, 3);
        p.traction_scale = g.chance(0.7) ? 1.0f : g.uniform(0.5, 1.5);
        p.brake_scale = g.chance(0.7) ? 1.0f : g.uniform(0.5, 1.5);
        p.speed = random_speed(g, train, in.atc_limit_kmh, brake);
        p.t_accel = g.uniform(-1, 1);
        p.t_force = g.uniform(-10, 10);
        p.t_last_brake = g.chance(0.1) ? g.one_of({-3, 255, 11}) : g.between(0, 10);
        // Notches above 9 count as 9 here: with cyl_max 4 and brake 12 the target is 4 * 9 * 0.1 =
        // 3.6.
        const double target = static_cast<double>(train.cyl_max) * std::min(brake, std::uint8_t{9}) * 0.1;
        switch (g.between(0, 4)) {
            case 0: p.t_brake_cyl = -0.4f; break;
            case 1: p.t_brake_cyl = g.near(target); break;
            // One cyl_rate short of the target, so that adding one rate lands on it or a float
            // step to either side.
            case 2: p.t_brake_cyl = g.near(target - static_cast<double>(train.cyl_rate)); break;
            default: p.t_brake_cyl = g.maybe_nan(g.uniform(-0.6, static_cast<double>(train.cyl_max) * 1.2));
        }
        p.t_fade = g.one_of<float>({0.0f, 1.0f, 0.01f, 0.99f, g.uniform(0, 1)});
        p.t_last_power = g.between(0, 5);
        p.t_prev_heading = g.chance(0.2) ? std::fabs(in.heading) : g.maybe_nan(g.uniform(0, 3.5));
        p.t_brake_ticks = g.chance(0.05) ? 0xFFFFFFFFu : g.word() % 50;
        p.odometer = g.uniform(0, 2e5);
        // The narrow band gets its own draw because 0 to 3000 alone would reach it in only about
        // five of the 4000 cases.
        p.leg_distance = g.chance(0.1) ? g.uniform(49, 53) : g.uniform(0, 3000);
        p.step_units = g.uniform(0, 1);
        p.gradient_force = g.uniform(-5, 5);
        p.curve_sharpness = g.uniform(0, 200);
        p.speed_two_back = g.uniform(0, 40);
        p.speed_lost = g.uniform(-1, 1);
        p.speed_max = g.uniform(-1, 1);
        p.brake_decel = g.uniform(0, 0.2);
        p.brake_decel_max = g.uniform(0, 0.2);
        for (auto& h : p.brake_hist) h = g.between(0, 10);
        p.brake_delta = g.between(-10, 10);
        p.t_atc_latch = g.chance(0.3);
        // Three clocks in ten lie just past the largest signed 32-bit value, where signed and
        // unsigned arithmetic part.
        const std::uint32_t clock = g.chance(0.3) ? 0x80000000u + g.word() % 100 : g.word();

        std::ostringstream line;
        put_train(line, train);
        // The line must be complete before step runs, since step changes p in place. The int casts
        // matter: a stream prints a uint8_t as a character, not a number.
        line << join(physics_tokens(p)) << ' ' << int(power) << ' ' << int(brake) << ' ' << hex(in.atc_limit_kmh)
             << ' ' << hex(in.gradient) << ' ' << hex(in.heading) << ' ' << in.brake_load;
        for (bool b : {in.running, in.gameover_brake, in.at_next_platform, in.overrun, in.power_cut,
                       in.slippery, in.grade_enabled})
            line << ' ' << (b ? 1 : 0);
        line << ' ' << clock << '\n';
        cases << line.str();

        const bool atc = p.step(train, power, brake, in, clock);
        auto tokens = physics_tokens(p);
        tokens.push_back(atc ? "1" : "0");
        expected.push_back(tokens);
    }
    const auto lines = transcribe("physics", cases.str());
    // One line per case and a closing one. This has to be an ASSERT, as the code below takes the
    // last line and indexes the others.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCases) + 1);
    EXPECT_EQ(lines.back(), "ALL BRANCHES");
    int failures = 0;
    // Stops after five reports, so one wrong formula does not print thousands of cases.
    for (int n = 0; n < kCases && failures < 5; ++n)
        if (!same(split(lines[static_cast<std::size_t>(n)]), expected[static_cast<std::size_t>(n)])) {
            ++failures;
            ADD_FAILURE() << "case " << n << "\n  python " << lines[static_cast<std::size_t>(n)]
                          << "\n  c++    " << join(expected[static_cast<std::size_t>(n)]);
        }
}

std::string bonus_cue_token(const BonusCue& c) {
    switch (c.kind) {
        case BonusCue::Kind::Sound: return fmt::format("sound:{}", c.id);
        case BonusCue::Kind::Release: return fmt::format("release:{}", c.id);
        case BonusCue::Kind::Music: return fmt::format("music:{}", c.id);
        // Cues of the remaining kinds are compared by presence and place only, not by id.
        default: return "other";
    }
}

std::vector<std::string> bonus_tokens(const BonusState& s) {
    // Only these eleven values are sent and compared; a new BonusState field goes untested until
    // it is added here and in the script.
    return {hex(s.speed), hex(s.physics_speed), hex(s.brake_cyl), std::to_string(s.cyl_ticks),
            hex(s.distance), std::to_string(s.prev_power), std::to_string(s.prev_brake),
            std::to_string(s.countdown), std::to_string(s.clock_shown),
            std::to_string(s.sprite_a.shown), std::to_string(s.sprite_a.sprite)};
}

TEST(Transcription, BonusPhysicsAgreesBitForBit) {
    Gen g(0x5eed'0002);
    constexpr int kCases = 3000;
    std::ostringstream cases;
    std::vector<std::vector<std::string>> expected;
    for (int n = 0; n < kCases; ++n) {
        const TrainRecord train = random_train(g);
        BonusState s = BonusState::make({});
        // Brake off gets extra weight here and in the new brake below, so off before and after,
        // applying, and releasing all occur often. Both are off in about 18 cases of 100.
        s.prev_brake = static_cast<std::uint8_t>(g.chance(0.4) ? 0 : g.between(1, 12));
        s.prev_power = static_cast<std::uint8_t>(g.between(0, 8));
        // With a limit of 0, the two limit cases give speeds near 0.83 and near zero.
        s.speed = random_speed(g, train, 0, s.prev_brake);
        // Built from the previous brake and without the cap at 9 used in the physics test: cyl_max
        // 4 and brake 12 give 4.8.
        const double target = static_cast<double>(train.cyl_max) * s.prev_brake * 0.1;
        switch (g.between(0, 4)) {
            case 0: s.brake_cyl = -0.4f; break;
            case 1: s.brake_cyl = g.near(target); break;
            case 2: s.brake_cyl = g.near(target - static_cast<double>(train.cyl_rate)); break;
            default: s.brake_cyl = g.maybe_nan(g.uniform(-0.6, static_cast<double>(train.cyl_max) * 1.2));
        }
        s.cyl_ticks = g.one_of({0, 1, 2, g.between(0, 100)});
        s.distance = g.uniform(0, 30);
        // One in five starts at 1, the last value before zero; zero itself is not drawn.
        s.countdown = g.chance(0.2) ? 1 : g.between(1, 60);
        const auto power = static_cast<std::uint8_t>(g.between(0, 8));
        const auto brake = static_cast<std::uint8_t>(g.chance(0.4) ? 0 : g.between(0, 12));
        const bool pressed = g.chance(0.3), released = g.chance(0.2), slippery = g.chance(0.3);

        std::ostringstream line;
        put_train(line, train);
        line << join(bonus_tokens(s)) << ' ' << int(power) << ' ' << int(brake) << ' ' << pressed << ' '
             << released << ' ' << slippery << '\n';
        cases << line.str();

        const auto cues = Bonus::step(s, train, power, brake, pressed, released, slippery);
        auto tokens = bonus_tokens(s);
        std::string cue_list;
        for (const BonusCue& c : cues) cue_list += (cue_list.empty() ? "" : ",") + bonus_cue_token(c);
        // An empty list needs a mark, because split drops empty tokens and the counts would then
        // differ. Commas without spaces keep several cues in one token.
        tokens.push_back(cue_list.empty() ? "-" : cue_list);
        expected.push_back(tokens);
    }
    const auto lines = transcribe("bonus", cases.str());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCases) + 1);
    EXPECT_EQ(lines.back(), "ALL BRANCHES");
    int failures = 0;
    for (int n = 0; n < kCases && failures < 5; ++n)
        if (!same(split(lines[static_cast<std::size_t>(n)]), expected[static_cast<std::size_t>(n)])) {
            ++failures;
            ADD_FAILURE() << "case " << n << "\n  python " << lines[static_cast<std::size_t>(n)]
                          << "\n  c++    " << join(expected[static_cast<std::size_t>(n)]);
        }
}

}  // namespace
}  // namespace vantrel::engine
