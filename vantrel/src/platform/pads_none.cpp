// The pad layer of a build without SDL2 (the Windows cross build): no library, so the game
// runs on the keyboard and says so once.

#include "vantrel/platform/pads.hpp"

namespace vantrel::platform {

std::expected<std::unique_ptr<PadBackend>, std::string> open_sdl_pads() {
    return std::unexpected(std::string("this build has no SDL2"));
}

bool quit_requested() { return false; }

std::expected<std::uint32_t, std::string> attach_virtual_pad(const VirtualPadDesc&) {
    return std::unexpected(std::string("this build has no SDL2"));
}
void detach_virtual_pad(std::uint32_t) {}
void set_virtual_button(std::uint32_t, int, bool) {}
void set_virtual_axis(std::uint32_t, int, std::int16_t) {}
void set_virtual_hat(std::uint32_t, int, std::uint8_t) {}
std::vector<std::pair<std::uint16_t, std::uint16_t>> virtual_rumble_calls(std::uint32_t) { return {}; }

}  // namespace vantrel::platform
