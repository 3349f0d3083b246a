// The control-mode and joystick tables from a PC-layout image and from a Dreamcast image, the
// calibration file, the combo file and every construction error of the input.

#include <gtest/gtest.h>

#include "vantrel/input/combos.hpp"
#include "vantrel/input/input.hpp"
#include "vantrel/input/tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "input_fixture.hpp"

namespace vantrel::input {
namespace {

using testkit::Bytes;
using testkit::SynthExe;
using testkit::SynthInputTables;

using test::dreamcast_image;
using test::Image;
using test::pc_image;

// Takes the options by value, so forcing `no_pads` does not reach the caller's copy. Without a
// pad, modes 4 to 6 fall back to the keyboard, so errors from the joystick tables need the helper
// below.
std::expected<Input, Error> make_input(const PeImage& image, int mode, InputOptions options = {}) {
    options.no_pads = true;
    return Input::make(image, mode, options);
}

// With a pad, so that a joystick mode reads its tables.
std::expected<Input, Error> make_input_with_pad(const PeImage& image, int mode, InputOptions options = {}) {
    // Only there because the opener wants somewhere to put the pointer; these tests never look at
    // the pads.
    platform::ScriptedPads* pads = nullptr;
    return Input::make(image, mode, options, test::scripted_opener(pads, {test::standard_pad(1)}));
}

TEST(InputTables, ReadFromTheExecutableOrTakenAsTheDreamcastBuiltIns) {
    // The expected PC values come from the builder's own fields, not from repeated numbers, so
    // changing its defaults does not break this test. The Dreamcast values further down are
    // written out.
    const SynthInputTables synth = SynthExe().input;
    const Image pc = pc_image(), dc = dreamcast_image();
    const auto pc_modes = ControlModeTable::load(pc.pe);
    const auto pc_joy = JoystickTables::load(pc.pe);
    const auto dc_modes = ControlModeTable::load(dc.pe);
    const auto dc_joy = JoystickTables::load(dc.pe);
    ASSERT_TRUE(pc_modes && pc_joy && dc_modes && dc_joy);

    // A record of the PC table has 14 bytes: the first four are the step codes of its mode and the
    // other ten are menu codes. The menu codes are taken from the record of mode 0.
    for (std::size_t k = 0; k < 7; ++k)
        EXPECT_TRUE(std::ranges::equal(pc_modes->step_codes[k], std::span(synth.control_modes[k]).first(4))) << k;
    EXPECT_TRUE(std::ranges::equal(pc_modes->menu_codes, std::span(synth.control_modes[0]).subspan(4)));
    EXPECT_EQ(pc_joy->x_low, synth.stick_thresholds[0]);
    EXPECT_EQ(pc_joy->y_high, synth.stick_thresholds[3]);
    // The notches run down as the index goes up: entry 0 is notch 10 and entry 9 is notch 1.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(pc_joy->brake_table[i].threshold, synth.brake_thresholds[i]);
        EXPECT_EQ(pc_joy->brake_table[i].notch, 10 - i);
    }
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(pc_joy->power_table[i].threshold, synth.power_thresholds[i]);
    EXPECT_EQ(pc_joy->power_valid_limit, synth.power_valid_limit);
    EXPECT_EQ(pc_joy->brake_margin, synth.brake_margin);
    EXPECT_EQ(pc_joy->eb_debounce, synth.eb_debounce);
    // Builds the expected calibration by writing the builder's values as little-endian 32-bit
    // words and laying them over an empty one. The cast to unsigned comes before the shift so that
    // negative values split into their two's complement bytes: -102 becomes 9A FF FF FF.
    EXPECT_EQ(calibration_bytes(pc_joy->default_calibration),
              calibration_bytes(overlay_calibration({}, [&] {
                  Bytes b;
                  for (std::int32_t v : synth.calibration)
                      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
                  return b;
              }())));
    // `records` starts at mode 4, so index 2 is mode 6.
    EXPECT_EQ(pc_joy->records[2], synth.control_modes[6]);

    const std::array<std::uint8_t, 4> dc_mode1{0x2C, 0x1E, 0xCD, 0xCB};
    EXPECT_EQ(dc_modes->step_codes[1], dc_mode1);
    const std::array<std::uint8_t, 10> dc_menu{0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x39, 0x1C, 0x01, 0x01, 0x13};
    EXPECT_EQ(dc_modes->menu_codes, dc_menu);
    EXPECT_EQ(dc_joy->brake_table[0].threshold, -950);
    EXPECT_EQ(dc_joy->brake_table[9].threshold, -50);
    EXPECT_EQ(dc_joy->power_table[4].threshold, 100);
    EXPECT_EQ((std::array{dc_joy->x_low, dc_joy->x_high, dc_joy->power_valid_limit, dc_joy->brake_margin,
                          dc_joy->eb_debounce}),
              (std::array{-500, 500, 950, 50, 5}));
    // The first list has 6 lever values and the second 11, which makes 17 words or the 68 bytes of
    // the calibration.
    const Calibration dc_cal{{0, -102, -310, -480, -730, -1000}, {0, 39, 116, 165, 235, 285, 340, 366, 392, 426, 426}};
    EXPECT_EQ(dc_joy->default_calibration, dc_cal);
    const ModeRecord dc_record6{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x02, 0x13};
    EXPECT_EQ(dc_joy->records[2], dc_record6);
}

TEST(InputTables, ImmediatesAreSignExtendedByWidth) {
    SynthExe exe;
    // -128 and 127 are the two ends of a signed byte. Read without sign extension, -128 would come
    // out as 128.
    exe.input.brake_thresholds[9] = -128;
    exe.input.power_thresholds[4] = 127;
    // Written as a subtraction because 2147483648 does not fit an `int`, so the plain negative
    // literal would have a wider type.
    exe.input.stick_thresholds[0] = -2147483647 - 1;
    const Image image = pc_image(exe);
    const auto t = JoystickTables::load(image.pe);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->brake_table[9].threshold, -128);
    EXPECT_EQ(t->power_table[4].threshold, 127);
    EXPECT_EQ(t->x_low, -2147483647 - 1);
}

// The .data section cut short of the calibration's 68 bytes, in the section table itself.
Bytes without_calibration_room() {
    // Edits the finished image instead of the builder's input, so the code and the data stay as
    // they were and only the section's stated size is short.
    testkit::BuiltExe built = SynthExe().build();
    const auto& data = built.pe.sections.at(2);
    EXPECT_EQ(data.name, ".data");
    // Leaves 60 bytes from the start of the calibration to the end of the section, 8 fewer than
    // the 68 it needs.
    const std::uint32_t size = testkit::kSynthCalibrationVa + 60 - data.va;
    // Section headers are 40 bytes each and `.data` is the third, so two are skipped.
    const std::size_t header = 0x178 + 40 * 2;
    // Offsets 8 and 16 of a section header are its size in memory and its size in the file. Both
    // are cut, so neither one still leaves room.
    for (std::size_t field : {std::size_t{8}, std::size_t{16}})
        for (int i = 0; i < 4; ++i) built.pe.bytes.at(header + field + i) = static_cast<std::uint8_t>(size >> (8 * i));
    return built.pe.bytes;
}

TEST(InputTables, ConstructionErrorsAreReportedVerbatim) {
    testkit::TempDir dir;
    // Writes the text to a file and returns its path. The files are all written while the case
    // table is being built, before the first case runs, so every case needs a name of its own or a
    // later text would replace an earlier one.
    auto combo = [&](std::string_view name, std::string_view text) {
        const auto path = dir / name;
        testkit::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return path;
    };
    // `lines("power", 5)` gives `power 0` to `power 4`, positions without any input, which is
    // enough to test the counts.
    auto lines = [](std::string_view lever, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += fmt::format("{} {}\n", lever, i);
        return out;
    };
    SynthExe bad_cmp, bad_add, negative_debounce;
    // In x86 `cmp eax, imm32` has a one-byte opcode and `add eax, imm8` starts with the two bytes
    // 83 C0. The first poke replaces the whole opcode; the second keeps 83 and changes only the
    // byte after it, so a check of the first byte alone would miss it. The messages show one and
    // two bytes to match.
    bad_cmp.poke(0x434442, Bytes{0x00});
    bad_add.poke(0x43436E, Bytes{0x83, 0x00});
    negative_debounce.input.eb_debounce = -1;

    struct Case {
        const char* what;
        Bytes image;
        int mode;
        std::optional<std::filesystem::path> combo;
        std::string message;
    };
    const Bytes pc = SynthExe().bytes();
    // Notches of a lever must count up from 0 without a gap, and `-0` is refused although its
    // value would be 0. The code with 17 hexadecimal digits is 2^64, one more than 64 bits hold.
    // Too many positions are as wrong as too few: 5 and 7 power lines both fail, as do 9 brake
    // lines.
    const Case cases[] = {
        {"mode 7", pc, 7, {}, "control modes are 0..=6"},
        {"mode -1", pc, -1, {}, "control modes are 0..=6"},
        {"a cmp eax, imm32 that is not there", bad_cmp.bytes(), 6, {}, "unexpected instruction at 0x434442: [00] (not the PC executable?)"},
        {"an add eax, imm8 that is not there", bad_add.bytes(), 6, {}, "unexpected instruction at 0x43436e: [83, 00] (not the PC executable?)"},
        {"negative debounce", negative_debounce.bytes(), 5, {}, "negative EB debounce"},
        {"calibration cut short", without_calibration_room(), 6, {}, "default calibration"},
        {"foreign header", pc, 6, combo("a", "vantrel-combo 2\n"), "not a vantrel-combo 1 file"},
        {"empty file", pc, 6, combo("b", ""), "not a vantrel-combo 1 file"},
        {"unknown lever", pc, 6, combo("c", "vantrel-combo 1\nhorn 0\n"), "unknown handle horn"},
        {"no notch", pc, 6, combo("d", "vantrel-combo 1\npower\n"), "missing notch"},
        {"notch not a number", pc, 6, combo("e", "vantrel-combo 1\npower x\n"), "invalid digit found in string"},
        {"negative notch", pc, 6, combo("f", "vantrel-combo 1\npower -0\n"), "invalid digit found in string"},
        {"notch 1 first", pc, 6, combo("g", "vantrel-combo 1\npower 1 0x10130\npower 0\n"), "notch 1 out of order"},
        {"a bare prefix", pc, 6, combo("h", "vantrel-combo 1\npower 0 0x\n"), "bad input 0x"},
        {"not hexadecimal", pc, 6, combo("i", "vantrel-combo 1\npower 0 0x1g\n"), "invalid digit found in string"},
        {"code too large", pc, 6, combo("j", "vantrel-combo 1\npower 0 0x10000000000000000\n"), "number too large to fit in target type"},
        {"five power positions", pc, 4, combo("k", "vantrel-combo 1\n" + lines("power", 5) + lines("brake", 10)), "need 6 power and 10 brake positions"},
        {"no brake 9", pc, 5, combo("m", "vantrel-combo 1\n" + lines("brake", 9) + lines("power", 6)), "need 6 power and 10 brake positions"},
        {"a seventh power position", pc, 4, combo("l", "vantrel-combo 1\n" + lines("power", 7) + lines("brake", 10)), "need 6 power and 10 brake positions"},
    };
    for (const Case& c : cases) {
        InputOptions options;
        options.combo = c.combo;
        // The same message is expected with and without hybrid input, so the checks have to come
        // before the two ways part or be made in both.
        for (bool hybrid : {false, true}) {
            options.hybrid_input = hybrid;
            testing::internal::CaptureStdout();
            const Image image(c.image);
            const auto in = make_input_with_pad(image.pe, c.mode, options);
            testing::internal::GetCapturedStdout();
            ASSERT_FALSE(in.has_value()) << c.what;
            EXPECT_EQ(in.error().message(), c.message) << c.what << (hybrid ? " (hybrid)" : "");
        }
    }

    // A file that cannot be opened is a different error from an empty one: the message names the
    // path and the reason is kept as one cause beneath it. The text of that cause is not compared.
    const auto missing = dir / "missing.txt";
    InputOptions options;
    options.combo = missing;
    const auto in = make_input(pc_image().pe, 6, options);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().message(), "reading " + missing.string());
    EXPECT_EQ(in.error().cause_count(), 1u);
}

TEST(ComboFile, AcceptsEveryWrittenForm) {
    const std::string brake_lines = "brake 0\nbrake 1\nbrake 2\nbrake 3\nbrake 4\nbrake 5\nbrake 6\nbrake 7\nbrake 8\nbrake 9\n";
    const std::string power_rest = "power 1\npower 2\npower 3\npower 4\npower 5\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // The texts differ in form but must give the same combos. Codes are hexadecimal with no
    // prefix, one or two, and the older header word is still accepted. The CRLF case lists
    // 0x100000001 first and 0x10130 twice, so neither order nor repeats count. `substr(8)` drops
    // `brake 0` and its line end, which the interleaved text has already given.
    const Case cases[] = {
        {"one prefix", "vantrel-combo 1\npower 0 0x10130 0x100000001\n" + power_rest + brake_lines},
        {"no prefix, legacy header", "vtrl-combo 1\npower 0 10130 100000001\n" + power_rest + brake_lines},
        {"two prefixes, blank first line", "\n  \nvantrel-combo 1\npower 0 0x0x10130 0x0x100000001\n" + power_rest + brake_lines},
        {"brake lines first, padded, CRLF", "vantrel-combo 1\r\n" + brake_lines + "\t power   0  0x100000001 0x10130 0x10130 \r\n" + power_rest},
        {"levers interleaved", "vantrel-combo 1\nbrake 0\npower 0 0x10130 0x100000001\n" + brake_lines.substr(8) + power_rest},
    };
    // Positions without codes still have to be there as empty entries, 6 for power and 10 for
    // brake, or the comparison fails on size.
    LeverCombos expected;
    expected.power.assign(6, {});
    expected.brake.assign(10, {});
    expected.power[0] = {0x10130, 0x100000001};
    for (const Case& c : cases) {
        const auto combos = parse_combo_text(c.text);
        ASSERT_TRUE(combos) << c.what << ": " << combos.error().message();
        EXPECT_EQ(*combos, expected) << c.what;
    }
}

TEST(ComboFile, WritesWhatItReadsBack) {
    LeverCombos combos;
    combos.power.assign(6, {});
    combos.brake.assign(10, {});
    // The `ull` makes the shift a 64-bit one; shifting a plain `int` by 32 would be undefined. The
    // sum is 0x200030001, the text looked for below.
    combos.power[3] = {0x10131, 0x30001 + (2ull << 32)};
    combos.brake[9] = {0xAB, 0x10130};
    const std::string text = write_combo_file(combos);
    // Empty positions are written as bare lines, since the reader refuses a file that lacks any of
    // them.
    EXPECT_TRUE(text.starts_with("vantrel-combo 1\npower 0\npower 1\npower 2\npower 3 0x10131 "));
    EXPECT_NE(text.find("power 3 0x10131 0x200030001\n"), std::string::npos);
    EXPECT_NE(text.find("brake 9 0xab 0x10130\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("brake 9 0xab 0x10130\n"));
    const auto back = parse_combo_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, combos);
}

TEST(ComboFile, GivesTwoLeversWhateverTheJoystickMode) {
    testkit::TempDir dir;
    LeverCombos combos;
    combos.power.assign(6, {});
    // No position has a code, yet the file is complete, so what changes the lever kind below is
    // the presence of the file and not its contents.
    combos.brake.assign(10, {});
    const std::string text = write_combo_file(combos);
    testkit::write_file(dir / "c.txt", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    for (int mode : {4, 5, 6}) {
        const auto plain = read_combo_file(mode, std::nullopt);
        const auto with = read_combo_file(mode, dir / "c.txt");
        ASSERT_TRUE(plain && with);
        // Without a file the kind follows the mode: 0, 1 and 2 for modes 4, 5 and 6. With one it
        // is 2 for all three.
        EXPECT_EQ(plain->joystick_kind, mode - 4);
        EXPECT_FALSE(plain->combos);
        EXPECT_EQ(with->joystick_kind, 2);
        EXPECT_EQ(with->combos, combos);
    }
}

TEST(JoystickDat, LaysWholeGroupsOverTheDefault) {
    testkit::TempDir dir;
    const auto tables = JoystickTables::load(dreamcast_image().pe);
    ASSERT_TRUE(tables);
    const Calibration def = tables->default_calibration;
    Calibration taken;
    // Every slot gets a value of its own, so a group laid in the wrong place is noticed. The
    // largest, 2000000010, still fits a signed 32-bit integer.
    for (std::size_t i = 0; i < 6; ++i) taken.mascon[i] = -1000000 - static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < 11; ++i) taken.brake[i] = 2000000000 + static_cast<std::int32_t>(i);
    const auto full = calibration_bytes(taken);
    // What 8 bytes should give: two groups of four bytes replace the first two values and the rest
    // stay at the default. With 11 bytes the three left over make no group and change nothing.
    Calibration first_two = def;
    first_two.mascon[0] = taken.mascon[0];
    first_two.mascon[1] = taken.mascon[1];

    struct Case {
        const char* what;
        Bytes file;
        Calibration expected;
    };
    Bytes long_file(full.begin(), full.end());
    // Two bytes past the 68 must be ignored, not refused.
    long_file.insert(long_file.end(), {1, 2});
    const Case cases[] = {
        {"0 bytes", {}, def},
        {"8 bytes", Bytes(full.begin(), full.begin() + 8), first_two},
        {"11 bytes: a partial group ignored", Bytes(full.begin(), full.begin() + 11), first_two},
        {"68 bytes", Bytes(full.begin(), full.end()), taken},
        {"70 bytes", long_file, taken},
    };
    for (const Case& c : cases) {
        testkit::write_file(dir / "joystick.dat", c.file);
        EXPECT_EQ(load_calibration(*tables, dir / "joystick.dat"), c.expected) << c.what;
    }
    // A file that is absent, unreadable or not given leaves the default in place without an error,
    // unlike a combo file, which must be readable once it is named.
    EXPECT_EQ(load_calibration(*tables, dir / "absent.dat"), def);
    EXPECT_EQ(load_calibration(*tables, dir.path()), def) << "a folder cannot be read";
    EXPECT_EQ(load_calibration(*tables, std::nullopt), def);
}

TEST(InputMake, EveryInputStartsAtP0AndTheEmergencyBrake) {
    for (bool hybrid : {false, true})
        for (int mode = 0; mode < 7; ++mode) {
            InputOptions options;
            options.hybrid_input = hybrid;
            testing::internal::CaptureStdout();
            // The image is a temporary that ends with this statement, so what is read from the
            // `Input` afterwards must not depend on it.
            auto in = make_input(dreamcast_image().pe, mode, options);
            const std::string out = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(in) << mode;
            EXPECT_EQ(in->power(), 0);
            EXPECT_EQ(in->brake(), 9);
            // Only modes 4 to 6 ask for a gamepad, so only they print the fallback line. It comes
            // once, with or without hybrid input; modes 0 to 3 must print nothing.
            EXPECT_EQ(out, mode >= 4 ? fmt::format("no gamepad: control mode {} falls back to keyboard mode 0\n", mode) : "")
                << mode << hybrid;
        }
    auto direct = make_input(pc_image().pe, 2);
    ASSERT_TRUE(direct);
    // Mode 2 of the PC table has no step keys: all four codes are 0xFF and the keyboard works in
    // its direct kind.
    EXPECT_EQ(direct->keys.step_keys, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(direct->keys.kind, KeyboardKind::Direct);
}

}  // namespace
}  // namespace vantrel::input
