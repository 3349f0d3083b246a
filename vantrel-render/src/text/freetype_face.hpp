#pragma once
// The rasteriser's side of font loading; the only entry into FreeType.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/text/font.hpp"

namespace vantrel::text {

// Face 0 of a whole font file image, which the face keeps; the rasteriser's message on failure.
// `name` ("font" and the file's path, or what else the font is called) heads the face's
// refusals.
std::expected<std::shared_ptr<const FontFace>, std::string> parse_font_face(std::vector<std::uint8_t> bytes,
                                                                            std::string name);

}  // namespace vantrel::text
