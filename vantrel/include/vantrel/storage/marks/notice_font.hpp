#pragma once
// The notice's text services over a font chain of the text renderer: the advance of a
// character, and the text drawn left-aligned at the raster's height. Not in the builds without
// the text renderer (Windows, the readers-only build).

#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel {

// The font must outlive the result.
NoticeFont notice_font(const text::TextFont& font);

}  // namespace vantrel
