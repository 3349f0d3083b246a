// The gamepad layer over SDL2's game controllers. Only the game-controller subsystem is
// started, and only device events are taken off SDL's queue: the window loop keeps the rest.

#include "vantrel/platform/pads.hpp"

#include <SDL.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace vantrel::platform {

namespace {

// Raw codes of SDL's joystick buttons, axes and hats, in the Linux event codes a standard
// pad reports: buttons from BTN_SOUTH to BTN_THUMBR, then BTN_TRIGGER_HAPPY1 on; axes from
// ABS_X on with the hat codes left out; hat n as ABS_HAT<n>X and ABS_HAT<n>Y.
constexpr std::uint32_t kBtnTriggerHappy = 0x2C0;
// The highest axis code given out: axis 55 becomes 63, and axis 56 gets no code.
constexpr std::uint32_t kAbsMax = 0x3F;

// Indices 0 to 14 run from BTN_SOUTH to BTN_THUMBR, 15 to 54 continue from BTN_TRIGGER_HAPPY1, and
// anything else has no code.
std::optional<std::uint32_t> raw_button_code(int index) {
    if (index < 0) return std::nullopt;
    const auto i = static_cast<std::uint32_t>(index);
    if (i <= kBtnThumbr - kBtnSouth) return kRawButton | (kBtnSouth + i);
    // The subtraction cannot wrap, because smaller indices have returned above. Index 20 becomes
    // kBtnTriggerHappy + 5.
    if (i - (kBtnThumbr - kBtnSouth + 1) < 40) return kRawButton | (kBtnTriggerHappy + i - 15);
    return std::nullopt;
}

// Axes from the first hat code on are moved up by 8, so a plain axis never shares a code with a
// hat: axis 15 stays 15, axis 16 becomes 24.
std::optional<std::uint32_t> raw_axis_code(int index) {
    if (index < 0) return std::nullopt;
    const auto i = static_cast<std::uint32_t>(index);
    if (i < kAbsHat0X) return kRawAxis | i;
    const std::uint32_t code = i + 8;  // past ABS_HAT0X .. ABS_HAT3Y
    if (code <= kAbsMax) return kRawAxis | code;
    return std::nullopt;
}

// Two codes per hat, X before Y: the vertical side of hat 1 is kAbsHat0X + 3. Linux has codes for
// four hats, so higher ones give none.
std::optional<std::uint32_t> raw_hat_code(int hat, bool vertical) {
    if (hat < 0 || hat > 3) return std::nullopt;
    return kRawAxis | (kAbsHat0X + 2 * static_cast<std::uint32_t>(hat) + (vertical ? 1 : 0));
}

// Sint16 reaches -32768, which would give slightly less than -1 without the clamp.
float axis_value(Sint16 v) { return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f); }

// One open device. If controller is set, joystick is borrowed from it and must not be closed
// separately; otherwise joystick is the owned handle. There is no destructor, so dropping an
// Opened releases nothing: close has to be called.
struct Opened {
    SDL_GameController* controller = nullptr;  // null for a joystick SDL cannot map
    SDL_Joystick* joystick = nullptr;
    PadInfo info;
};

// Closing the controller also gives up its joystick, hence the else. The handles are nulled so
// that a second call does nothing.
void close(Opened& p) {
    if (p.controller) SDL_GameControllerClose(p.controller);
    else if (p.joystick) SDL_JoystickClose(p.joystick);
    p.controller = nullptr;
    p.joystick = nullptr;
}

// SDL returns null for a name it does not know, and a std::string must not be built from null.
std::string text(const char* s) { return s ? s : ""; }

// SDL reports an unknown vendor or product as 0.
std::optional<std::uint16_t> id_or_none(Uint16 v) {
    if (v == 0) return std::nullopt;
    return v;
}

// Lists each button, axis and hat under its raw code, leaving out those without one. Hats go in
// with the axes, as two entries each, which is where fallback_state looks up the d-pad.
void raw_state(SDL_Joystick* js, PadReading& r) {
    for (int i = 0, n = SDL_JoystickNumButtons(js); i < n; ++i)
        if (auto code = raw_button_code(i)) r.raw_buttons.emplace_back(*code, SDL_JoystickGetButton(js, i) ? 1.0f : 0.0f);
    for (int i = 0, n = SDL_JoystickNumAxes(js); i < n; ++i)
        if (auto code = raw_axis_code(i)) r.raw_axes.emplace_back(*code, axis_value(SDL_JoystickGetAxis(js, i)));
    for (int h = 0, n = SDL_JoystickNumHats(js); h < n; ++h) {
        const Uint8 bits = SDL_JoystickGetHat(js, h);
        // Linux hats: X from -1 (left) to 1 (right), Y from -1 (up) to 1 (down).
        const float x = (bits & SDL_HAT_LEFT) ? -1.0f : (bits & SDL_HAT_RIGHT) ? 1.0f : 0.0f;
        const float y = (bits & SDL_HAT_UP) ? -1.0f : (bits & SDL_HAT_DOWN) ? 1.0f : 0.0f;
        if (auto code = raw_hat_code(h, false)) r.raw_axes.emplace_back(*code, x);
        if (auto code = raw_hat_code(h, true)) r.raw_axes.emplace_back(*code, y);
    }
}

// Gives a mapped control the same raw code raw_state lists it under, so the two can be matched. A
// hat binding yields the code of the whole axis, so d-pad up and down share one code; the
// direction is not kept.
std::optional<std::uint32_t> bind_code(const SDL_GameControllerButtonBind& b) {
    switch (b.bindType) {
    case SDL_CONTROLLER_BINDTYPE_BUTTON: return raw_button_code(b.value.button);
    case SDL_CONTROLLER_BINDTYPE_AXIS: return raw_axis_code(b.value.axis);
    case SDL_CONTROLLER_BINDTYPE_HAT:
        return raw_hat_code(b.value.hat.hat, (b.value.hat.hat_mask & (SDL_HAT_UP | SDL_HAT_DOWN)) != 0);
    default: return std::nullopt;
    }
}

void mapped_state(SDL_GameController* gc, PadReading& r) {
    struct ButtonMap {
        PadButton ours;
        SDL_GameControllerButton sdl;
    };
    // SDL's A, B, X, Y are positions (south, east, west, north), as the standard layout's.
    constexpr ButtonMap kButtons[] = {
        {PadButton::South, SDL_CONTROLLER_BUTTON_A},
        {PadButton::East, SDL_CONTROLLER_BUTTON_B},
        {PadButton::West, SDL_CONTROLLER_BUTTON_X},
        {PadButton::North, SDL_CONTROLLER_BUTTON_Y},
        {PadButton::Start, SDL_CONTROLLER_BUTTON_START},
        {PadButton::Select, SDL_CONTROLLER_BUTTON_BACK},
        {PadButton::LeftShoulder, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {PadButton::RightShoulder, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {PadButton::DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP},
        {PadButton::DpadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {PadButton::DpadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {PadButton::DpadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    };
    for (const ButtonMap& m : kButtons) {
        // A control the pad lacks is skipped, so its entry keeps the value PadReading began with.
        if (!SDL_GameControllerHasButton(gc, m.sdl)) continue;
        const auto i = static_cast<std::size_t>(m.ours);
        r.buttons[i] = SDL_GameControllerGetButton(gc, m.sdl) ? 1.0f : 0.0f;
        r.button_codes[i] = bind_code(SDL_GameControllerGetBindForButton(gc, m.sdl));
    }
    struct TriggerMap {
        PadButton ours;
        SDL_GameControllerAxis sdl;
    };
    constexpr TriggerMap kTriggers[] = {{PadButton::LeftTrigger, SDL_CONTROLLER_AXIS_TRIGGERLEFT},
                                        {PadButton::RightTrigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}};
    for (const TriggerMap& m : kTriggers) {
        if (!SDL_GameControllerHasAxis(gc, m.sdl)) continue;
        const auto i = static_cast<std::size_t>(m.ours);
        // Triggers rest at 0 and go up to 32767, so a half-pulled one at 16384 reads about 0.5.
        // The lower bound keeps a stray negative value out of the button range.
        r.buttons[i] = std::clamp(axis_value(SDL_GameControllerGetAxis(gc, m.sdl)), 0.0f, 1.0f);
        r.button_codes[i] = bind_code(SDL_GameControllerGetBindForAxis(gc, m.sdl));
    }
    struct AxisMap {
        PadAxis ours;
        SDL_GameControllerAxis sdl;
        bool flip;
    };
    // SDL's stick Y grows downward; ours grows upward.
    constexpr AxisMap kAxes[] = {{PadAxis::LeftX, SDL_CONTROLLER_AXIS_LEFTX, false},
                                 {PadAxis::LeftY, SDL_CONTROLLER_AXIS_LEFTY, true},
                                 {PadAxis::RightX, SDL_CONTROLLER_AXIS_RIGHTX, false},
                                 {PadAxis::RightY, SDL_CONTROLLER_AXIS_RIGHTY, true}};
    for (const AxisMap& m : kAxes) {
        if (!SDL_GameControllerHasAxis(gc, m.sdl)) continue;
        const float v = axis_value(SDL_GameControllerGetAxis(gc, m.sdl));
        // A stick pushed fully up reports -32767 on SDL's Y axis and comes out as 1.
        r.axes[static_cast<std::size_t>(m.ours)] = m.flip ? -v : v;
    }
}

// A joystick SDL cannot map: its raw codes read as a standard pad's in the Linux layout.
void fallback_state(PadReading& r) {
    // Works from the raw lists, so raw_state must have filled them first. kBtnSouth is the
    // joystick's button 0, and the other codes follow by their distance from it.
    struct ButtonMap {
        PadButton ours;
        std::uint32_t code;
    };
    constexpr ButtonMap kButtons[] = {
        {PadButton::South, kBtnSouth},       {PadButton::East, kBtnEast},
        {PadButton::North, kBtnNorth},       {PadButton::West, kBtnWest},
        {PadButton::LeftShoulder, kBtnTl},   {PadButton::RightShoulder, kBtnTr},
        {PadButton::LeftTrigger, kBtnTl2},   {PadButton::RightTrigger, kBtnTr2},
        {PadButton::Select, kBtnSelect},     {PadButton::Start, kBtnStart},
    };
    for (const ButtonMap& m : kButtons)
        if (auto v = r.raw_button(kRawButton | m.code)) {
            // Triggers are read from buttons here, so they are either 0 or 1, unlike the graded
            // values of mapped_state.
            r.buttons[static_cast<std::size_t>(m.ours)] = *v;
            r.button_codes[static_cast<std::size_t>(m.ours)] = kRawButton | m.code;
        }
    struct AxisMap {
        PadAxis ours;
        std::uint32_t code;
        bool flip;
    };
    // The d-pad arrives as an axis pair here, where mapped_state gives four buttons. Its Y is
    // flipped like the sticks', as raw_state reports up as -1.
    constexpr AxisMap kAxes[] = {
        {PadAxis::LeftX, kAbsX, false},  {PadAxis::LeftY, kAbsY, true},   {PadAxis::LeftZ, kAbsZ, false},
        {PadAxis::RightX, kAbsRx, false}, {PadAxis::RightY, kAbsRy, true}, {PadAxis::RightZ, kAbsRz, false},
        {PadAxis::DpadX, kAbsHat0X, false}, {PadAxis::DpadY, kAbsHat0Y, true},
    };
    for (const AxisMap& m : kAxes)
        if (auto v = r.raw_axis(kRawAxis | m.code)) r.axes[static_cast<std::size_t>(m.ours)] = m.flip ? -*v : *v;
}

// The real backend. It owns the handles in pads_ and one reference to SDL's game-controller
// subsystem, which open_sdl_pads takes before constructing it. The set of open pads changes only
// in refresh, at construction and on each take_events; the other calls look at what is already
// open.
class SdlPads final : public PadBackend {
public:
    SdlPads() { refresh(); }
    ~SdlPads() override {
        // The handles are closed while the subsystem is still running, since they are of no use to
        // SDL after it quits.
        for (auto& [id, p] : pads_) close(p);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    SdlPads(const SdlPads&) = delete;
    SdlPads& operator=(const SdlPads&) = delete;

    // Drains the device events and then brings pads_ up to date, so a caller that reacts to an
    // event finds the new list in pads. Events carry no id, and one mapped pad can cause two of
    // them, one as a joystick and one as a controller. They say that something changed, not how
    // many pads did.
    std::vector<PadEvent> take_events() override {
        SDL_PumpEvents();
        std::vector<PadEvent> out;
        // SDL_GETEVENT removes what it returns, and the type range leaves the other events in the
        // queue.
        auto peep = [&](Uint32 first, Uint32 last) {
            SDL_Event e;
            while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, first, last) > 0)
                out.push_back(e.type == SDL_JOYDEVICEREMOVED || e.type == SDL_CONTROLLERDEVICEREMOVED
                                  ? PadEvent::Disconnected
                                  : PadEvent::Connected);
        };
        peep(SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED);
        // The range ends at the remapped event, which is reported as Connected as well.
        peep(SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED);
        refresh();
        return out;
    }

    std::vector<PadInfo> pads() const override {
        std::vector<PadInfo> out;
        for (const auto& [id, p] : pads_) {
            PadInfo info = p.info;
            // Asked afresh, because a pad may have been unplugged since the last refresh and still
            // be in the map.
            info.connected = SDL_JoystickGetAttached(p.joystick) == SDL_TRUE;
            out.push_back(std::move(info));
        }
        return out;
    }

    std::optional<PadReading> reading(std::uint32_t id) const override {
        const auto it = pads_.find(id);
        if (it == pads_.end() || !SDL_JoystickGetAttached(it->second.joystick)) return std::nullopt;
        PadReading r;
        // The raw lists come first: fallback_state reads its values from them.
        raw_state(it->second.joystick, r);
        if (it->second.controller) mapped_state(it->second.controller, r);
        else fallback_state(r);
        return r;
    }

    // Strong drives the low-frequency motor and weak the high-frequency one. A pad that is unknown
    // or unplugged is an error, as is one SDL cannot rumble.
    std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t strong, std::uint16_t weak,
                                            std::uint32_t duration_ms) override {
        const auto it = pads_.find(id);
        if (it == pads_.end() || !SDL_JoystickGetAttached(it->second.joystick))
            return std::unexpected(std::string("no gamepad"));
        // SDL plays on its own and stops the motors when the duration runs out (checked as
        // the events are pumped); a call with the values already playing only renews it.
        if (SDL_JoystickRumble(it->second.joystick, strong, weak, duration_ms) != 0)
            return std::unexpected(text(SDL_GetError()));
        return {};
    }

private:
    // Opens the pads SDL lists that are not open yet and closes the ones it no longer has;
    // the map keeps them in the order they were connected.
    void refresh() {
        // Erasing returns the next entry, so the iterator advances by itself only for pads that
        // stay.
        for (auto it = pads_.begin(); it != pads_.end();) {
            if (SDL_JoystickGetAttached(it->second.joystick)) {
                ++it;
                continue;
            }
            close(it->second);
            it = pads_.erase(it);
        }
        for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
            // The index i is just a place in SDL's current list and shifts as devices come and go.
            // The instance id stays with the connection, so it serves as the key; a negative one
            // means the index is no longer valid.
            const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
            if (instance < 0 || pads_.contains(static_cast<std::uint32_t>(instance))) continue;
            Opened p;
            if (SDL_IsGameController(i)) {
                p.controller = SDL_GameControllerOpen(i);
                if (p.controller) p.joystick = SDL_GameControllerGetJoystick(p.controller);
            }
            // Also reached when SDL has a mapping but could not open the controller: the pad is
            // then read through the fallback layout.
            if (!p.joystick) p.joystick = SDL_JoystickOpen(i);
            if (!p.joystick) continue;
            p.info.id = static_cast<std::uint32_t>(instance);
            p.info.os_name = text(SDL_JoystickName(p.joystick));
            p.info.name = p.controller ? text(SDL_GameControllerName(p.controller)) : p.info.os_name;
            p.info.vendor = id_or_none(SDL_JoystickGetVendor(p.joystick));
            p.info.product = id_or_none(SDL_JoystickGetProduct(p.joystick));
            const SDL_JoystickGUID guid = SDL_JoystickGetGUID(p.joystick);
            // The SDL GUID has 16 bytes, and uuid must have room for them.
            std::copy(std::begin(guid.data), std::end(guid.data), p.info.uuid.begin());
            p.info.mapping_source = std::string(p.controller ? "SDL" : "fallback");
            p.info.rumble = SDL_JoystickHasRumble(p.joystick) == SDL_TRUE;
            // From here the map's entry owns the handles. The local p closes nothing when it goes
            // out of scope.
            pads_.emplace(p.info.id, std::move(p));
        }
    }

    // Instance ids grow with each connection, so the map's order is the connection order.
    std::map<std::uint32_t, Opened> pads_;
};

// The log of motor calls a virtual pad received. The mutex makes it immovable, so VirtualPad keeps
// it behind a pointer.
struct VirtualRumble {
    std::mutex mutex;  // SDL may stop an expired rumble from whichever thread pumps its events
    std::vector<std::pair<std::uint16_t, std::uint16_t>> calls;
};

struct VirtualPad {
    SDL_Joystick* joystick = nullptr;
    std::unique_ptr<VirtualRumble> rumble;  // SDL's callback holds its address
};

// Built on first use and shared by the virtual pad functions below.
std::map<std::uint32_t, VirtualPad>& virtual_pads() {
    static std::map<std::uint32_t, VirtualPad> pads;
    return pads;
}

// Called by SDL for each change of the motors. The stop at the end of a duration arrives as 0, 0
// and is recorded too.
int SDLCALL record_rumble(void* userdata, Uint16 low, Uint16 high) {
    auto* r = static_cast<VirtualRumble*>(userdata);
    const std::lock_guard lock(r->mutex);
    r->calls.emplace_back(low, high);
    return 0;
}

}  // namespace

std::expected<std::unique_ptr<PadBackend>, std::string> open_sdl_pads() {
    // Pads are read while the window is in the background too (the pad command has none).
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The reference taken here is given back by the destructor of SdlPads, whose constructor opens
    // the pads already plugged in.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(text(SDL_GetError()));
    return std::make_unique<SdlPads>();
}

bool quit_requested() {
    // Without SDL's event subsystem its signal handlers are not installed: a signal ends the
    // program by itself.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
    SDL_PumpEvents();
    // Counts the quit events without taking them, so the window loop still receives them.
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

// Creates a software pad inside SDL and returns its instance id, the same id SdlPads lists it
// under. Each pad holds its own reference to the subsystem until detach_virtual_pad, and both
// failure paths below give it back.
std::expected<std::uint32_t, std::string> attach_virtual_pad(const VirtualPadDesc& d) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(text(SDL_GetError()));
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(d.game_controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_THROTTLE);
    desc.naxes = static_cast<Uint16>(d.axes);
    desc.nbuttons = static_cast<Uint16>(d.buttons);
    desc.nhats = static_cast<Uint16>(d.hats);
    desc.vendor_id = d.vendor;
    desc.product_id = d.product;
    desc.name = d.name.c_str();
    // On the heap, so the address given to SDL stays valid when the pointer moves into the map. It
    // is made even without rumble, because virtual_rumble_calls dereferences it for any known pad.
    auto rumble = std::make_unique<VirtualRumble>();
    if (d.rumble) {
        desc.Rumble = record_rumble;
        desc.userdata = rumble.get();
    }
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return std::unexpected(text(SDL_GetError()));
    }
    // The open handle supplies the instance id and is what the set_virtual functions write
    // through.
    SDL_Joystick* js = SDL_JoystickOpen(index);
    if (!js) {
        // Detached before the return frees the rumble record, whose address SDL may hold.
        SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return std::unexpected(text(SDL_GetError()));
    }
    const auto id = static_cast<std::uint32_t>(SDL_JoystickInstanceID(js));
    virtual_pads()[id] = VirtualPad{js, std::move(rumble)};
    return id;
}

// An unknown id is ignored, so detaching twice is harmless.
void detach_virtual_pad(std::uint32_t id) {
    auto& pads = virtual_pads();
    const auto it = pads.find(id);
    if (it == pads.end()) return;
    // Detaching takes a device index, which has to be looked up again from the id. The loop stops
    // at the match, since the list changes with the removal.
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(id)) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    SDL_JoystickClose(it->second.joystick);
    // Erasing frees the rumble record, so it comes after SDL has detached and closed the joystick
    // that may still call it.
    pads.erase(it);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Unknown ids are ignored. SDL applies the new value at its next joystick update, which pumping
// the events brings about, so a reading taken right away may still show the old one.
void set_virtual_button(std::uint32_t id, int button, bool down) {
    if (auto it = virtual_pads().find(id); it != virtual_pads().end())
        SDL_JoystickSetVirtualButton(it->second.joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
}

// Takes SDL's raw range: 32767 reads back as 1 through axis_value. Applied at the next update,
// like the buttons.
void set_virtual_axis(std::uint32_t id, int axis, std::int16_t value) {
    if (auto it = virtual_pads().find(id); it != virtual_pads().end())
        SDL_JoystickSetVirtualAxis(it->second.joystick, axis, value);
}

// Bits are SDL's hat masks, the ones raw_state splits into X and Y.
void set_virtual_hat(std::uint32_t id, int hat, std::uint8_t bits) {
    if (auto it = virtual_pads().find(id); it != virtual_pads().end())
        SDL_JoystickSetVirtualHat(it->second.joystick, hat, bits);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> virtual_rumble_calls(std::uint32_t id) {
    const auto it = virtual_pads().find(id);
    if (it == virtual_pads().end()) return {};
    // SDL may append from another thread, so the list is copied under the lock.
    const std::lock_guard lock(it->second.rumble->mutex);
    return it->second.rumble->calls;
}

}  // namespace vantrel::platform
