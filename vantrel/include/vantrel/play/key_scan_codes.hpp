#pragma once
// The keyboard keys a run and the windowed game watch, by the key numbers the game's input
// code reads (the DirectInput scan codes): one table shared by both, so a key always has the
// same number wherever it is held.

#include <array>
#include <cstdint>
#include <optional>

#include "vantrel/platform/window.hpp"

namespace vantrel::play {

struct KeyScanCode {
    platform::KeyCode key;
    std::uint8_t index;
};

inline constexpr std::array<KeyScanCode, 28> kKeyScanCodes{{
    {platform::KeyCode::Escape, 1},       {platform::KeyCode::Digit1, 2},      {platform::KeyCode::Digit2, 3},
    {platform::KeyCode::Digit3, 4},       {platform::KeyCode::Digit4, 5},      {platform::KeyCode::Digit5, 6},
    {platform::KeyCode::KeyR, 19},        {platform::KeyCode::Enter, 28},      {platform::KeyCode::KeyA, 30},
    {platform::KeyCode::ShiftLeft, 42},   {platform::KeyCode::KeyZ, 44},       {platform::KeyCode::ShiftRight, 54},
    {platform::KeyCode::Space, 57},       {platform::KeyCode::Numpad7, 71},    {platform::KeyCode::Numpad8, 72},
    {platform::KeyCode::Numpad9, 73},     {platform::KeyCode::Numpad4, 75},    {platform::KeyCode::Numpad5, 76},
    {platform::KeyCode::Numpad6, 77},     {platform::KeyCode::Numpad1, 79},    {platform::KeyCode::Numpad2, 80},
    {platform::KeyCode::Numpad3, 81},     {platform::KeyCode::Numpad0, 82},    {platform::KeyCode::NumpadEnter, 156},
    {platform::KeyCode::ArrowUp, 200},    {platform::KeyCode::ArrowLeft, 203}, {platform::KeyCode::ArrowRight, 205},
    {platform::KeyCode::ArrowDown, 208},
}};

// The key number of a watched key; none for any other key.
constexpr std::optional<std::uint8_t> key_scan_code(platform::KeyCode key) {
    for (const KeyScanCode& k : kKeyScanCodes)
        if (k.key == key) return k.index;
    return std::nullopt;
}

}  // namespace vantrel::play
