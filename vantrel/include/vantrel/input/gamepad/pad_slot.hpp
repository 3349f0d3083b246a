#pragma once
// The device layer under the lever states: one opened gamepad library context, the pad in
// use chosen from it, and that pad's state turned into one `PadSample` per tick.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/combos.hpp"
#include "vantrel/input/tables.hpp"
#include "vantrel/platform/pads.hpp"

namespace vantrel::gamepad {

enum class SlotState : std::uint8_t { Unavailable, NoPad, Active };

// Opens the library: the SDL layer in the game, a scripted one in tests.
using PadOpener = std::function<std::expected<std::unique_ptr<platform::PadBackend>, std::string>()>;

// The rumble of a slot. The library's effect is one call for both motors with a duration:
// the layer arms it for kRumbleArmMs and renews it while a level holds, so the motors run until
// stopped and stop soon after the program dies.
struct SlotRumble {
    std::optional<std::uint32_t> effects_for;  // the pad the effects were made for
    float strong = 0, weak = 0;                // the levels playing
    bool error_printed = false;
    std::chrono::steady_clock::time_point armed{};
};
inline constexpr std::uint32_t kRumbleArmMs = 1000;
inline constexpr std::chrono::milliseconds kRumbleRenewAfter{500};

struct PadSlot {
    SlotState state = SlotState::Unavailable;
    std::uint32_t active = 0;
    std::unique_ptr<platform::PadBackend> library;
    std::optional<input::LeverCombos> combos;
    SlotRumble rumble;
};

// The mapping source the layer names for pads SDL cannot map itself: their raw buttons and
// axes taken in the Linux order of a standard pad.
inline constexpr std::string_view kFallbackMapping = "fallback";
inline constexpr std::string_view kSdlMapping = "SDL";

// Opens the library and picks the pad in use; a library that cannot be opened gives an
// unavailable slot and one line on standard output.
PadSlot open_gamepads(const PadOpener& open, std::optional<input::LeverCombos> combos);
// The first connected pad with force feedback, else the first connected one.
void pick_pad(PadSlot& slot);
// Takes the library's events and picks again after a connection, a disconnection or the loss
// of the pad in use.
void drain_events(PadSlot& slot);

PadSnapshot snapshot_pad(const platform::PadInfo& info, const platform::PadReading& r);
std::optional<PadSample> read_pad(PadSlot& slot, const input::ModeRecord& record);
std::optional<input::ComboSet> read_pad_codes(PadSlot& slot);
// The index of the first combo equal to the active codes that occur in any of the combos.
std::optional<std::size_t> match_combo(std::span<const input::ComboSet> combos, const input::ComboSet& active);
std::optional<std::string> describe_pad(PadSlot& slot);

// Whether the pad in use is connected and has force feedback.
bool pad_can_rumble(const PadSlot& slot);
// Levels 0..1 for the strong and the weak motor (above 1 plays at 1, 0 or below is off).
// Effects are made on the first level above 0, for a pad with force feedback only; the same
// levels again make no library call unless the arming is due for renewal at `now`.
std::expected<void, std::string> set_pad_rumble(PadSlot& slot, float strong, float weak,
                                                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vantrel::gamepad
