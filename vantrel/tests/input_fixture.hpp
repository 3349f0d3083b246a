#pragma once
// Images for the input tests: the synthetic PC-layout executable, or the same marked as built
// from the Dreamcast release (whose readers take the built-in tables).

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/input/gamepad/pad_slot.hpp"
#include "vantrel/platform/pads.hpp"
#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::input::test {

// The bytes and the image over them, together: the image is a view.
struct Image {
    testkit::Bytes bytes;
    PeImage pe;
    explicit Image(testkit::Bytes b) : bytes(std::move(b)), pe(*PeImage::parse(bytes)) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

inline Image pc_image(const testkit::SynthExe& exe = testkit::SynthExe()) { return Image(exe.bytes()); }

inline Image dreamcast_image() {
    testkit::SynthExe exe;
    exe.dreamcast_marker = true;
    return Image(exe.bytes());
}

// A pad in the standard layout with both sticks, the triggers and the face buttons, all at
// rest; raw codes as the SDL layer names a standard pad's.
inline platform::ScriptedPads::Pad standard_pad(std::uint32_t id, bool rumble = false) {
    platform::ScriptedPads::Pad p;
    p.info.id = id;
    p.info.name = "Test pad " + std::to_string(id);
    p.info.os_name = "test pad";
    p.info.vendor = 0x1234;
    p.info.product = static_cast<std::uint16_t>(0x5600 + id);
    p.info.mapping_source = "SDL";
    p.info.rumble = rumble;
    for (std::size_t b = 0; b < platform::kPadButtons; ++b) {
        p.reading.buttons[b] = 0.0f;
        p.reading.button_codes[b] = platform::kRawButton | (platform::kBtnSouth + static_cast<std::uint32_t>(b));
        p.reading.raw_buttons.emplace_back(platform::kRawButton | (platform::kBtnSouth + static_cast<std::uint32_t>(b)), 0.0f);
    }
    for (auto a : {platform::PadAxis::LeftX, platform::PadAxis::LeftY, platform::PadAxis::RightX, platform::PadAxis::RightY})
        p.reading.axes[static_cast<std::size_t>(a)] = 0.0f;
    for (std::uint32_t code = 0; code < 6; ++code) p.reading.raw_axes.emplace_back(platform::kRawAxis | code, 0.0f);
    return p;
}

// An opener that hands over `pads` (kept alive by the caller, who steers it).
inline gamepad::PadOpener scripted_opener(platform::ScriptedPads*& pads, std::vector<platform::ScriptedPads::Pad> connected) {
    return [&pads, connected]() -> std::expected<std::unique_ptr<platform::PadBackend>, std::string> {
        auto backend = std::make_unique<platform::ScriptedPads>();
        for (const auto& p : connected) backend->connect(p);
        backend->take_events();
        pads = backend.get();
        return backend;
    };
}

}  // namespace vantrel::input::test
