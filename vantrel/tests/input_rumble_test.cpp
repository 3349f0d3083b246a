// Rumble through the `Input`: the slot in use, the script's pad, errors printed once and the
// stop's wait.

#include <gtest/gtest.h>

#include <chrono>

#include "vantrel/input/input.hpp"
#include "input_fixture.hpp"

namespace vantrel::input {
namespace {

using platform::ScriptedPads;
using Call = ScriptedPads::RumbleCall;

// `pads` is filled by `make` through the opener, so a test can look at the scripted pads behind
// the `Input`. Members are destroyed in reverse order, so the `Input` goes before the image.
struct Made {
    test::Image image = test::pc_image();
    ScriptedPads* pads = nullptr;
    std::optional<Input> in;
};

// Fills an out parameter because a gtest `ASSERT_` can only return from a void function. After a
// failure `m.in` stays empty and the caller still runs on.
void make(Made& m, int mode, InputOptions options, std::vector<ScriptedPads::Pad> connected) {
    testing::internal::CaptureStdout();
    auto in = Input::make(m.image.pe, mode, options, test::scripted_opener(m.pads, std::move(connected)));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(in) << in.error().short_form();
    m.in = std::move(*in);
}

std::chrono::milliseconds timed_stop(Input& in) {
    const auto t0 = std::chrono::steady_clock::now();
    in.stop_rumble();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(InputRumble, PlaysOnThePadInUseForJoystickAndHybridModes) {
    struct Case {
        const char* what;
        int mode;
        bool hybrid;
    };
    const Case cases[] = {{"joystick mode 4", 4, false}, {"hybrid, Xbox layout", 0, true}, {"hybrid mode 6", 6, true}};
    for (const Case& c : cases) {
        Made m;
        InputOptions o;
        o.hybrid_input = c.hybrid;
        make(m, c.mode, o, {test::standard_pad(1), test::standard_pad(2, true)});
        EXPECT_TRUE(m.in->can_rumble()) << c.what;
        EXPECT_LT(timed_stop(*m.in).count(), 50) << c.what << ": nothing ran";
        m.in->set_rumble(0.5f, 0.25f);
        // The equal repeat must send nothing: the list below holds one start and one stop. 0.5
        // arrives as 32768 and 0.25 as 16384.
        m.in->set_rumble(0.5f, 0.25f);
        EXPECT_GE(timed_stop(*m.in).count(), 100) << c.what;
        EXPECT_EQ(m.pads->pad(2).rumble_calls, (std::vector<Call>{{32768, 16384, 1000}, {0, 0, 1000}})) << c.what;
        EXPECT_TRUE(m.pads->pad(1).rumble_calls.empty()) << c.what;
    }
}

TEST(InputRumble, AScriptedPadBlocksSetAndCanButNotStop) {
    Made m;
    InputOptions o;
    o.hybrid_input = true;
    make(m, 0, o, {test::standard_pad(1, true)});
    m.in->set_rumble(1, 1);
    // From here the script's pad is in charge: `set_rumble` is dropped, so the count stays at the
    // one call made before. The stop still gets through, or the motors started earlier would run
    // on.
    m.in->injected = gamepad::PadSample{};
    EXPECT_FALSE(m.in->can_rumble());
    m.in->set_rumble(0.2f, 0.2f);
    EXPECT_EQ(m.pads->pad(1).rumble_calls.size(), 1u);
    m.in->stop_rumble();
    EXPECT_EQ(m.pads->pad(1).rumble_calls.back(), (Call{0, 0, 1000}));
}

TEST(InputRumble, AFailureIsPrintedOncePerSlot) {
    Made m;
    make(m, 4, {}, {test::standard_pad(1, true)});
    m.in->set_rumble(1, 0);
    // The pad goes without the layer hearing of it: the library fails the next calls.
    m.pads->pad(1).info.connected = false;
    testing::internal::CaptureStdout();
    // Two different strengths and a stop, so that none is dropped as an equal repeat; the three
    // still give a single line.
    m.in->set_rumble(0.5f, 0);
    m.in->set_rumble(0.2f, 0);
    m.in->stop_rumble();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vibration: no gamepad\n");
}

}  // namespace
}  // namespace vantrel::input
