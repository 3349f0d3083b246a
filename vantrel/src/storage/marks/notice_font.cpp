/*
 * Wraps a TextFont in the two callbacks that build_notice() calls; they hold it by reference, so
 * it must outlive the returned NoticeFont.
 */
#include "vantrel/storage/marks/notice_font.hpp"

#include "vantrel/text/layout.hpp"

namespace vantrel {

NoticeFont notice_font(const text::TextFont& font) {
    return {[&font](char32_t ch, float size) { return font.char_advance(ch, size); },
            [&font](std::string_view s, std::size_t w, std::size_t h) {
                return text::rasterize_text_simple(s, w, h, text::kAlignLeft, false, font);
            }};
}

}  // namespace vantrel
