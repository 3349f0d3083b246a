/*
 * Builds a setup screen whose surroundings a test controls through plain fields. services() wraps
 * those fields in callbacks, screen() hands the callbacks to a new SetupScreen, and what the
 * screen reports comes back in the same object. The free functions at the end make window events
 * with the unimportant parts filled in.
 */
#pragma once
// What the setup screen's tests share: services with a clock, an environment, drives, gamepads
// and an import the test sets, and window events built in one line.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/import/setup/setup_screen.hpp"

namespace vantrel::test {

// The callbacks capture this object's address, so it must outlive the screen and must not be
// copied or moved to another place while the screen is in use.
struct SetupRig {
    // Time stands still at 100 seconds until a test changes it.
    setup::Clock::time_point now{std::chrono::seconds(100)};
    // std::less<> lets find take the string_view directly, without building a std::string first.
    std::map<std::string, std::filesystem::path, std::less<>> env;
    std::set<char> drives;
    bool drive_letters = false;
    setup::ImportFunction import = [](const ImportSource&, const ProgressSink&) {
        return std::expected<std::filesystem::path, Error>(std::unexpected(Error("no import in this test")));
    };
    std::optional<std::filesystem::path> config;
    std::vector<std::filesystem::path> overrides;
    bool with_pads = false;  // else opening them fails with "no pads here"
    // Null until open_pads succeeds, and valid only as long as the backend it points to.
    platform::ScriptedPads* pads = nullptr;  // owned by the screen once made
    std::ostringstream err;

    setup::SetupServices services() {
        setup::SetupServices s;
        s.now = [this] { return now; };
        s.drive_present = [this](char letter) { return drives.contains(letter); };
        // Copied here, unlike the drives and the clock, which are looked up at each call:
        // drive_letters must be set before screen() is called.
        s.drive_letters = drive_letters;
        // Goes through the member rather than copying it, so an import function assigned after the
        // screen was made is still used.
        s.import = [this](const ImportSource& source, const ProgressSink& sink) { return import(source, sink); };
        s.config_file = [this] { return config; };
        s.set_data_dir = [this](const std::filesystem::path& p) { overrides.push_back(p); };
        s.env = [this](std::string_view name) -> std::optional<std::filesystem::path> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        s.open_pads = [this]() -> std::expected<std::unique_ptr<platform::PadBackend>, std::string> {
            if (!with_pads) return std::unexpected(std::string("no pads here"));
            auto p = std::make_unique<platform::ScriptedPads>();
            // The address is taken before ownership passes to the caller.
            pads = p.get();
            return p;
        };
        s.err = &err;
        return s;
    }

    // By default there are no fonts and the board is one transparent pixel.
    std::unique_ptr<setup::SetupScreen> screen(std::uint32_t w = 640, std::uint32_t h = 480,
                                               std::optional<text::FontChain> fonts = std::nullopt,
                                               image::RgbaImage board = {{0, 0, 0, 0}, 1, 1}) {
        return std::make_unique<setup::SetupScreen>(w, h, false, locale::UiStrings("en", std::nullopt),
                                                    std::move(fonts), std::move(board), services());
    }
};

inline platform::WindowEvent key_event(platform::KeyCode code, platform::LogicalKey logical = {},
                                       platform::ElementState state = platform::ElementState::Pressed) {
    return {platform::WindowEvent::Keyboard{platform::KeyEvent{code, std::move(logical), state, false}}};
}
// The key code is KeyA whatever the text is; the text travels in the logical key.
inline platform::WindowEvent typed_event(std::string text) {
    return key_event(platform::KeyCode::KeyA, platform::LogicalKey{std::move(text)});
}
inline platform::WindowEvent pointer_event(double x, double y) { return {platform::WindowEvent::CursorMoved{x, y}}; }
inline platform::WindowEvent left_click_event() { return {platform::WindowEvent::MouseInput{}}; }
inline platform::WindowEvent wheel_event(platform::ScrollDelta::Unit unit, double y) {
    return {platform::WindowEvent::MouseWheel{platform::ScrollDelta{unit, 0.0, y}}};
}
inline platform::WindowEvent drop_event(std::filesystem::path path) {
    return {platform::WindowEvent::DroppedFile{std::move(path)}};
}

}  // namespace vantrel::test
