#pragma once
// The window's keys between two polls. The window says when a key goes down and up; the game
// reads its keys once a tick. A key pressed and released again between two reads would be seen
// by neither, so a press is kept until the next read has seen it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::input {

// One byte per scan code: 1 down, 0 up.
using KeyStates = std::array<std::uint8_t, 256>;

// A key event of the window: `held` follows the key; `pressed` keeps the press (a repeat too,
// which changes nothing since the key is down) until take_keys.
void note_key(KeyStates& held, KeyStates& pressed, std::size_t code, bool down);

// The keys a read sees: those down now and those pressed since the last read, which it takes.
KeyStates take_keys(const KeyStates& held, KeyStates& pressed);

}  // namespace vantrel::input
