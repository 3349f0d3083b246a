#pragma once
// Rendering one catalogue part in the style of the lettering it replaces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vantrel/lettering/entry_part.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::text {

struct RenderedPart {
    TranslatedPart part;
    float size = 0.0f;  // px per em the text was laid out at; 0 when nothing was
};

// `art` is the art entry's indexed pixels for its tile rectangle, width × height bytes; the
// multiple is at least 1 (0 counts as 1); `max_size` caps the text size. None when the part's
// region is empty.
std::optional<RenderedPart> render_part(const lettering::EntryPart& part, std::span<const std::uint8_t> art,
                                        std::size_t width, std::size_t height, const TextFont& font,
                                        std::uint64_t multiple, std::optional<float> max_size);

}  // namespace vantrel::text
