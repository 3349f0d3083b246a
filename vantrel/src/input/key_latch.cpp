/*
 * Latches key presses between samples: a key pressed and released before take_keys runs still
 * reads 1 once, and codes past the table are ignored.
 */
#include "vantrel/input/key_latch.hpp"

namespace vantrel::input {

void note_key(KeyStates& held, KeyStates& pressed, std::size_t code, bool down) {
    if (code >= held.size()) return;
    held[code] = down ? 1 : 0;
    if (down) pressed[code] = 1;
}

KeyStates take_keys(const KeyStates& held, KeyStates& pressed) {
    KeyStates keys{};
    for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = held[k] || pressed[k] ? 1 : 0;
    pressed.fill(0);
    return keys;
}

}  // namespace vantrel::input
