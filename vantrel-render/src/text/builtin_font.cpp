/*
 * Hands the embedded font's bytes to the text code.
 */
#include "vantrel/embedded/mplus2_medium.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::text {

std::span<const std::uint8_t> builtin_font_bytes() { return embedded::mplus2_medium(); }

}  // namespace vantrel::text
