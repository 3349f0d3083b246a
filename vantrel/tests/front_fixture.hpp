#pragma once
// The synthetic executable's front-end tables as the loaders give them, for the front-end
// tests: the image (PC layout or marked as built from the Dreamcast release) and the records
// the builder's words stand for.

#include <memory>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::front::test {

struct Image {
    testkit::BuiltExe built;
    PeImage pe;
    explicit Image(testkit::BuiltExe b) : built(std::move(b)), pe(*PeImage::parse(built.bytes())) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

inline std::unique_ptr<Image> image_of(const testkit::SynthExe& exe) {
    return std::make_unique<Image>(exe.build());
}

inline testkit::SynthExe dreamcast_exe(testkit::SynthExe exe = {}) {
    exe.dreamcast_marker = true;
    return exe;
}

inline SpriteCell cell_of(const testkit::SynthCell& c) {
    return {c.sprite, c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
}
inline SpriteCell cell_of(const testkit::SynthSheetCell& c) {
    return {static_cast<std::int16_t>(c.sheet), c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
}
inline PlacementRow row_of(const testkit::SynthRow& r) {
    return {r[0], r[1], static_cast<std::uint16_t>(r[2]), static_cast<std::uint16_t>(r[3]), r[4]};
}
// The second placement row of a slot-layout record.
inline PlacementRow second_row_of(const testkit::HudRecord& r) {
    return {r[5], r[6], static_cast<std::uint16_t>(r[7]), static_cast<std::uint16_t>(r[8]), r[9]};
}
inline Dialog dialog_of(const testkit::SynthDialog& d) {
    return {d.sprite, d.title, d.title_y, d.layout_a, d.layout_b, d.layout_c, d.items};
}

inline const testkit::SynthSheetTable& sheet_table(const testkit::SynthExe& exe, std::uint32_t va) {
    for (const auto& t : exe.sheet_tables)
        if (t.va == va) return t;
    throw std::logic_error("no sheet table there");
}

}  // namespace vantrel::front::test
