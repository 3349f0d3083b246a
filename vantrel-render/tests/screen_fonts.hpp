#pragma once
// The synthetic screens' renderers from the text tests' fixture fonts: the body font from
// boxes.otf, the display font from ao.ttf, no fallback (legends then take the body font).

#include <memory>

#include "text_fonts.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::text::test {

inline testkit::ScreenFonts screen_fonts(const TestFonts& fonts) {
    return {std::make_shared<const TextRenderer>(std::make_shared<const FontChain>(fonts.boxes)),
            std::make_shared<const TextRenderer>(std::make_shared<const FontChain>(fonts.ao)), nullptr};
}

}  // namespace vantrel::text::test
