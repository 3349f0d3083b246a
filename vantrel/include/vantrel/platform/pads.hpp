#pragma once
// The gamepad library as the input layer sees it: device events, the connected pads with
// their identity, each pad's state in the standard layout and raw, and force feedback.
// `open_sdl_pads` is the SDL2 game-controller implementation; `ScriptedPads` stands in for it
// where no device exists (tests, scripted runs).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::platform {

// The standard layout's buttons, each with a value 0..1.
enum class PadButton : std::uint8_t {
    South, East, North, West, Start, Select, LeftShoulder, RightShoulder, LeftTrigger, RightTrigger,
    DpadUp, DpadDown, DpadLeft, DpadRight,
};
inline constexpr std::size_t kPadButtons = 14;

// The standard layout's axes, -1..1, stick Y positive upwards.
enum class PadAxis : std::uint8_t { LeftX, LeftY, LeftZ, RightX, RightY, RightZ, DpadX, DpadY };
inline constexpr std::size_t kPadAxes = 8;

// Raw codes: (kind << 16) | code with the Linux input event codes, kind 1 for buttons and
// kind 3 for absolute axes.
inline constexpr std::uint32_t kRawButton = 1u << 16;
inline constexpr std::uint32_t kRawAxis = 3u << 16;
inline constexpr std::uint32_t kBtnSouth = 0x130, kBtnEast = 0x131, kBtnNorth = 0x133, kBtnWest = 0x134,
                               kBtnTl = 0x136, kBtnTr = 0x137, kBtnTl2 = 0x138, kBtnTr2 = 0x139,
                               kBtnSelect = 0x13A, kBtnStart = 0x13B, kBtnThumbr = 0x13E;
inline constexpr std::uint32_t kAbsX = 0x00, kAbsY = 0x01, kAbsZ = 0x02, kAbsRx = 0x03, kAbsRy = 0x04,
                               kAbsRz = 0x05, kAbsGas = 0x09, kAbsBrake = 0x0A, kAbsHat0X = 0x10,
                               kAbsHat0Y = 0x11;

enum class PadEvent : std::uint8_t { Connected, Disconnected };

struct PadInfo {
    std::uint32_t id = 0;
    std::string name;
    std::string os_name;
    std::optional<std::uint16_t> vendor, product;
    std::array<std::uint8_t, 16> uuid{};
    std::string mapping_source;
    bool connected = true;
    bool rumble = false;
};

struct PadReading {
    std::array<std::optional<float>, kPadButtons> buttons{};  // absent when the pad has none
    std::array<std::optional<float>, kPadAxes> axes{};
    std::array<std::optional<std::uint32_t>, kPadButtons> button_codes{};  // raw code behind each
    std::vector<std::pair<std::uint32_t, float>> raw_buttons;  // every raw button: code, 0..1
    std::vector<std::pair<std::uint32_t, float>> raw_axes;     // every raw axis: code, -1..1

    std::optional<float> button(PadButton b) const { return buttons[static_cast<std::size_t>(b)]; }
    std::optional<float> axis(PadAxis a) const { return axes[static_cast<std::size_t>(a)]; }
    std::optional<float> raw_axis(std::uint32_t code) const;
    std::optional<float> raw_button(std::uint32_t code) const;
};

class PadBackend {
public:
    virtual ~PadBackend() = default;
    // The device events since the last call; also brings every pad's state up to date.
    virtual std::vector<PadEvent> take_events() = 0;
    // The pads known, in the library's order.
    virtual std::vector<PadInfo> pads() const = 0;
    virtual std::optional<PadReading> reading(std::uint32_t id) const = 0;
    // Force feedback in the library's model: the strong (low-frequency) and the weak
    // (high-frequency) motor at gains 0..0xFFFF for `duration_ms`, after which the library
    // stops them by itself; 0, 0 stops them. Fails with the library's message, or "no gamepad"
    // when the pad is gone.
    virtual std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t strong, std::uint16_t weak,
                                                    std::uint32_t duration_ms) = 0;
};

// The pad layer over SDL2's game controllers; fails with SDL's message.
std::expected<std::unique_ptr<PadBackend>, std::string> open_sdl_pads();

// While the library is open, SDL turns SIGINT and SIGTERM (Ctrl+C, a `kill`) into a quit
// request on its queue instead of ending the program: true once one is there. A program with
// no window loop to hear it (the pad tool) asks this to end as the signal would have it. The
// request stays on the queue.
bool quit_requested();

// Virtual joysticks of the SDL layer, for tests: no device, window or display is needed.
// A game-controller one gets SDL's own mapping of its 15 buttons and 6 axes (SDL's order),
// any other kind is left for the fallback mapping.
struct VirtualPadDesc {
    std::string name;
    std::uint16_t vendor = 0, product = 0;
    bool game_controller = true;
    bool rumble = false;
    int axes = 6, buttons = 15, hats = 0;
};
// The instance id of the attached joystick, which is also its pad id.
std::expected<std::uint32_t, std::string> attach_virtual_pad(const VirtualPadDesc& desc);
void detach_virtual_pad(std::uint32_t id);
void set_virtual_button(std::uint32_t id, int button, bool down);
void set_virtual_axis(std::uint32_t id, int axis, std::int16_t value);
void set_virtual_hat(std::uint32_t id, int hat, std::uint8_t sdl_hat_bits);
// The (low-frequency, high-frequency) values SDL handed a virtual pad with rumble, in order.
std::vector<std::pair<std::uint16_t, std::uint16_t>> virtual_rumble_calls(std::uint32_t id);

// A backend whose pads and events a test or a script sets.
class ScriptedPads final : public PadBackend {
public:
    struct RumbleCall {
        std::uint16_t strong = 0, weak = 0;
        std::uint32_t duration_ms = 0;
        bool operator==(const RumbleCall&) const = default;
    };
    struct Pad {
        PadInfo info;
        PadReading reading;
        std::vector<RumbleCall> rumble_calls;  // what the layer asked of a pad with rumble
    };

    // Adds a pad and queues its connection.
    void connect(Pad pad);
    // Marks a pad disconnected and queues the event.
    void disconnect(std::uint32_t id);
    Pad& pad(std::uint32_t id);

    std::vector<PadEvent> take_events() override;
    std::vector<PadInfo> pads() const override;
    std::optional<PadReading> reading(std::uint32_t id) const override;
    std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t strong, std::uint16_t weak,
                                            std::uint32_t duration_ms) override;

private:
    std::vector<Pad> pads_;
    std::vector<PadEvent> events_;
};

}  // namespace vantrel::platform
