/*
 * Reads control codes, joystick thresholds and the default lever calibration from fixed addresses
 * in the PC executable, or takes built-in values when the image is a Dreamcast one. Some values
 * lie in data tables; others are operands inside instructions, fetched by read_code_immediate once
 * the opcode bytes match. load_calibration lays a saved calibration, from a pending write or from
 * the file, over the defaults in JoystickTables, and calibration_bytes produces the same layout
 * for saving.
 */
#include "vantrel/input/tables.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/storage/save/write_behind.hpp"

namespace vantrel::input {

namespace {

constexpr std::uint32_t kControlModesVa = 0x47C980;
// This lies 0x38 = 56 bytes, or four 14-byte records, past kControlModesVa, so the joystick
// records are rows 4 to 6 of that table. The Dreamcast branch takes the same rows with 4 + k.
constexpr std::uint32_t kJoystickRecordsVa = 0x47C9B8;
constexpr std::uint32_t kCalibrationVa = 0x48C434;

// The table an image built from the Dreamcast release stands in for.
constexpr std::array<ModeRecord, kControlModes> kDreamcastModes{{
    {0xD0, 0xC8, 0xCD, 0xCB, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x39, 0x1C, 0x01, 0x01, 0x13},
    {0x2C, 0x1E, 0xCD, 0xCB, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x39, 0x1C, 0x01, 0x01, 0x13},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x39, 0x1C, 0x01, 0x01, 0x13},
    {0xD0, 0xC8, 0xFF, 0xFF, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x39, 0x1C, 0x01, 0x01, 0x13},
    {0x11, 0x10, 0x13, 0x12, 0x10, 0x11, 0x12, 0x13, 0x00, 0x01, 0x00, 0x01, 0x02, 0x13},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x02, 0x13},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x02, 0x13},
}};

constexpr Calibration kDreamcastCalibration{{0, -102, -310, -480, -730, -1000},
                                            {0, 39, 116, 165, 235, 285, 340, 366, 392, 426, 426}};

// Each 14-byte record gives its first four bytes as the step codes of its mode; the ten menu codes
// come from record 0 alone.
ControlModeTable table_from_records(std::span<const std::uint8_t> bytes) {
    ControlModeTable t;
    for (std::size_t k = 0; k < kControlModes; ++k)
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(14 * k), 4, t.step_codes[k].begin());
    std::copy_n(bytes.begin() + 4, 10, t.menu_codes.begin());
    return t;
}

// Opcode bytes that must stand before an operand. The 8-bit forms carry one sign-extended byte,
// the 32-bit forms four little-endian bytes.
constexpr std::uint8_t kCmpEax32[] = {0x3D};
constexpr std::uint8_t kCmpEax8[] = {0x83, 0xF8};
constexpr std::uint8_t kCmpEbx32[] = {0x81, 0xFB};
constexpr std::uint8_t kAddEax8[] = {0x83, 0xC0};

struct Immediate {
    std::uint32_t va;
    std::span<const std::uint8_t> prefix;
    std::size_t width;
};

}  // namespace

std::expected<ControlModeTable, Error> ControlModeTable::load(const PeImage& image) {
    if (image.is_dreamcast()) {
        // Laid out flat like the table in the executable, so that both sources go through one
        // decoder.
        std::array<std::uint8_t, 14 * kControlModes> flat{};
        for (std::size_t k = 0; k < kControlModes; ++k)
            std::copy(kDreamcastModes[k].begin(), kDreamcastModes[k].end(), flat.begin() + 14 * k);
        return table_from_records(flat);
    }
    auto r = image.table_at_va(kControlModesVa, 14 * kControlModes, "control-mode table");
    if (!r) return std::unexpected(Error(r.error()));
    return table_from_records(r->data());
}

// width must be 1 or 4, because anything other than 1 is read as four bytes. A prefix mismatch is
// an error, so bytes from some other program are not taken for a constant.
std::expected<std::int32_t, Error> read_code_immediate(const PeImage& image,
                                                       std::span<const std::uint8_t> prefix,
                                                       std::uint32_t va, std::size_t width) {
    auto bytes = image.bytes_at_va(va, prefix.size() + width);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    const auto found = bytes->first(prefix.size());
    if (!std::ranges::equal(found, prefix))
        return std::unexpected(Error(fmt::format("unexpected instruction at {:#x}: {} (not the PC executable?)",
                                                 va, byte_list(found))));
    const auto value = bytes->subspan(prefix.size());
    // Sign-extends as the processor does with an 8-bit operand: 0xCE becomes -50.
    if (width == 1) return static_cast<std::int8_t>(value[0]);
    return static_cast<std::int32_t>(load_le32(value.data()));
}

std::expected<JoystickTables, Error> JoystickTables::load(const PeImage& image) {
    JoystickTables t;
    if (image.is_dreamcast()) {
        t.x_low = -500, t.x_high = 500, t.y_low = -500, t.y_high = 500;
        // Runs from -950 for notch value 10 to -50 for 1; the power table below runs from 900 for
        // 5 down to 100 for 1.
        for (std::size_t i = 0; i < 10; ++i)
            t.brake_table[i] = {-950 + 100 * static_cast<std::int32_t>(i), static_cast<std::uint8_t>(10 - i)};
        for (std::size_t i = 0; i < 5; ++i)
            t.power_table[i] = {900 - 200 * static_cast<std::int32_t>(i), static_cast<std::uint8_t>(5 - i)};
        t.power_valid_limit = 950;
        t.brake_margin = 50;
        t.eb_debounce = 5;
        t.default_calibration = kDreamcastCalibration;
        for (std::size_t k = 0; k < 3; ++k) t.records[k] = kDreamcastModes[4 + k];
        return t;
    }
    // 42 bytes are three records of 14.
    auto rec = image.table_at_va(kJoystickRecordsVa, 42, "joystick records");
    if (!rec) return std::unexpected(Error(rec.error()));
    for (std::size_t k = 0; k < 3; ++k)
        std::copy_n(rec->data().begin() + static_cast<std::ptrdiff_t>(14 * k), 14, t.records[k].begin());

    // In the order the constants are checked, so the first failure reported is the first read.
    const Immediate immediates[] = {
        {0x43425F, kCmpEax32, 4}, {0x43426F, kCmpEax32, 4}, {0x434282, kCmpEax32, 4},
        {0x434292, kCmpEax32, 4}, {0x434442, kCmpEax32, 4}, {0x43445E, kCmpEax32, 4},
        {0x434469, kCmpEax32, 4}, {0x434485, kCmpEax32, 4}, {0x4344A1, kCmpEax32, 4},
        {0x4344BD, kCmpEax32, 4}, {0x4344D9, kCmpEax32, 4}, {0x4344F1, kCmpEax32, 4},
        {0x43450D, kCmpEax32, 4}, {0x434527, kCmpEax8, 1},  {0x43453E, kCmpEax32, 4},
        {0x43455A, kCmpEax32, 4}, {0x434572, kCmpEax32, 4}, {0x43458E, kCmpEax32, 4},
        {0x4345A8, kCmpEax8, 1},  {0x4343D6, kCmpEax8, 1},  {0x43431C, kCmpEbx32, 4},
        {0x43436E, kAddEax8, 1},
    };
    std::array<std::int32_t, std::size(immediates)> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto imm = read_code_immediate(image, immediates[i].prefix, immediates[i].va, immediates[i].width);
        if (!imm) return std::unexpected(std::move(imm.error()));
        v[i] = *imm;
    }
    // Positions follow the list above: 0-3 axis limits, 4-13 brake, 14-18 power, 19-21 single
    // values. An entry inserted there shifts all the indices after it.
    t.x_low = v[0], t.x_high = v[1], t.y_low = v[2], t.y_high = v[3];
    for (std::size_t i = 0; i < 10; ++i) t.brake_table[i] = {v[4 + i], static_cast<std::uint8_t>(10 - i)};
    for (std::size_t i = 0; i < 5; ++i) t.power_table[i] = {v[14 + i], static_cast<std::uint8_t>(5 - i)};
    t.eb_debounce = v[19];
    t.power_valid_limit = v[20];
    t.brake_margin = v[21];
    // The debounce operand is a single signed byte, so 0x80 and above come out negative.
    if (t.eb_debounce < 0) return std::unexpected(Error("negative EB debounce"));

    auto cal = image.bytes_at_va(kCalibrationVa, 68);
    // All 17 words are required here, since a short block would leave entries of the empty base
    // unset.
    if (!cal || cal->size() < 68) return std::unexpected(Error("default calibration"));
    t.default_calibration = overlay_calibration({}, *cal);
    return t;
}

Calibration overlay_calibration(Calibration base, std::span<const std::uint8_t> file) {
    // The 17 words are 6 for mascon, then 11 for brake. A short file replaces only the whole words
    // it has: 10 bytes set mascon[0] and mascon[1], and the rest keeps the base. Bytes after the
    // 68th are ignored.
    const std::size_t n = std::min<std::size_t>(file.size() / 4, 17);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int32_t>(load_le32(file.data() + 4 * i));
        if (i < 6) base.mascon[i] = v;
        else base.brake[i - 6] = v;
    }
    return base;
}

Calibration load_calibration(const JoystickTables& tables,
                             const std::optional<std::filesystem::path>& joystick_dat) {
    if (!joystick_dat) return tables.default_calibration;
    // A calibration written behind the game counts from the moment it was made.
    if (auto newest = bytes_behind(*joystick_dat)) return overlay_calibration(tables.default_calibration, *newest);
    // Reached only when no write is pending; an unreadable file gives the defaults instead of an
    // error.
    auto bytes = read_whole_file(*joystick_dat);
    if (!bytes) return tables.default_calibration;
    return overlay_calibration(tables.default_calibration, *bytes);
}

std::array<std::uint8_t, 68> calibration_bytes(const Calibration& c) {
    std::array<std::uint8_t, 68> out{};
    for (std::size_t i = 0; i < 17; ++i) {
        // The unsigned cast keeps the two's complement bits: -102 is stored as 9A FF FF FF, which
        // overlay_calibration reads back unchanged.
        const auto v = static_cast<std::uint32_t>(i < 6 ? c.mascon[i] : c.brake[i - 6]);
        for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return out;
}

}  // namespace vantrel::input
