#pragma once
// The device layer under the lever states: one opened gamepad library context, the pad in
// use chosen from it, and that pad's state turned into one `PadSample` per tick.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vantrel/gamepad/pad_sample.hpp"
#include "vantrel/input/combos.hpp"
#include "vantrel/input/tables.hpp"
#include "vantrel/platform/pads.hpp"

namespace vantrel::gamepad {

enum class SlotState : std::uint8_t { Unavailable, NoPad, Active };

// Opens the library: the SDL layer in the game, a scripted one in tests.
using PadOpener = std::function<std::expected<std::unique_ptr<platform::PadBackend>, std::string>()>;

struct PadSlot {
    SlotState state = SlotState::Unavailable;
    std::uint32_t active = 0;
    std::unique_ptr<platform::PadBackend> library;
    std::optional<input::LeverCombos> combos;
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

}  // namespace vantrel::gamepad
