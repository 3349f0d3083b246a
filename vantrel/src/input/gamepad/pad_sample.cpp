/*
 * Writes a PadSample as a fixed-size byte record and reads it back. Kind, x, y and buttons come
 * first as little-endian 32-bit words, then six floats from byte 16, eleven flags from byte 40 and
 * view at byte 51. The two directions each spell out the order of axes and flags, so a change in
 * one has to be made in the other.
 */
#include "vantrel/input/gamepad/pad_sample.hpp"

#include <bit>

#include "vantrel/formats/reader.hpp"

namespace vantrel::gamepad {

namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kPadSampleBytes> PadSample::to_bytes() const {
    std::array<std::uint8_t, kPadSampleBytes> out{};
    put32(&out[0], kind);
    put32(&out[4], static_cast<std::uint32_t>(x));
    put32(&out[8], static_cast<std::uint32_t>(y));
    put32(&out[12], buttons);
    const PadSnapshot& s = snapshot;
    const float axes[] = {s.left_x, s.left_y, s.lt, s.rt, s.right_x, s.right_y};
    // The float's bits are stored, not a rounded number, so values return exactly.
    for (std::size_t i = 0; i < 6; ++i) put32(&out[16 + 4 * i], std::bit_cast<std::uint32_t>(axes[i]));
    const bool flags[] = {s.d_up, s.d_down, s.d_left, s.d_right, s.a, s.b, s.menu, s.x, s.y, s.lb, s.rb};
    for (std::size_t i = 0; i < 11; ++i) out[40 + i] = flags[i] ? 1 : 0;
    out[51] = s.view;
    return out;
}

std::optional<PadSample> PadSample::from_bytes(std::span<const std::uint8_t> bytes) {
    // The length is the only check; after it, a flag byte of 2 reads as true and is written back
    // as 1.
    if (bytes.size() != kPadSampleBytes) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    PadSample r;
    r.kind = load_le32(p);
    r.x = static_cast<std::int32_t>(load_le32(p + 4));
    r.y = static_cast<std::int32_t>(load_le32(p + 8));
    r.buttons = load_le32(p + 12);
    PadSnapshot& s = r.snapshot;
    float* axes[] = {&s.left_x, &s.left_y, &s.lt, &s.rt, &s.right_x, &s.right_y};
    for (std::size_t i = 0; i < 6; ++i) *axes[i] = std::bit_cast<float>(load_le32(p + 16 + 4 * i));
    bool* flags[] = {&s.d_up, &s.d_down, &s.d_left, &s.d_right, &s.a, &s.b, &s.menu, &s.x, &s.y, &s.lb, &s.rb};
    for (std::size_t i = 0; i < 11; ++i) *flags[i] = p[40 + i] != 0;
    s.view = p[51];
    return r;
}

}  // namespace vantrel::gamepad
