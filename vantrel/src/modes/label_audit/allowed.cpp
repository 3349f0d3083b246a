/*
 * Holds the table of accepted audit findings and answers whether a given finding is in it.
 * build_rows spells out the rows, using small helpers that expand number ranges into entry keys;
 * allowed_rows builds the table once and keeps it; allowed_reason searches it. A finding is
 * accepted only when part, kind and key all match one row, so a row for one kind says nothing
 * about another kind on the same art. Keys are compared as whole strings, so the helpers must
 * produce exactly the spelling that callers pass in.
 */
#include <fmt/format.h>

#include <algorithm>

#include "vantrel/modes/label_audit/label_audit.hpp"

// The findings that were looked at and accepted: what the audit sees there is art that must stay
// or that the English rightly replaces. Each row names the part, the kind and the entries.

namespace vantrel::label_audit {

namespace {

using K = text_audit::FindingKind;
using Keys = std::vector<std::string>;

// Both ends are included: 0x453 to 0x455 gives `tbl 0x453`, `tbl 0x454` and `tbl 0x455`. The
// prefix is joined on directly, so it has to bring its own trailing space.
Keys tbl_range(std::uint16_t first, std::uint16_t last, std::string_view prefix = "") {
    Keys keys;
    // The counter is wider than the bounds: a 16-bit one would wrap after 0xffff and never exceed
    // a last of 0xffff.
    for (std::uint32_t t = first; t <= last; ++t) keys.push_back(fmt::format("{}tbl {:#x}", prefix, t));
    return keys;
}

// Both ends are included and the number is decimal, unlike the hexadecimal tbl keys: 16 to 21 on
// `sheet 0x544` gives six keys, `sheet 0x544 #16` to `sheet 0x544 #21`.
Keys sheet_range(std::string_view sheet, std::size_t first, std::size_t last) {
    Keys keys;
    for (std::size_t i = first; i <= last; ++i) keys.push_back(fmt::format("{} #{}", sheet, i));
    return keys;
}

// Keeps order and duplicates; a repeated key does no harm, as the lookup only asks whether it is
// present.
Keys joined(std::initializer_list<Keys> lists) {
    Keys keys;
    for (const Keys& l : lists) keys.insert(keys.end(), l.begin(), l.end());
    return keys;
}

// Each row reads part, kind, keys, reason. Art accepted for two kinds or in two parts needs a row
// for each, which is why the key lists used more than once are named first.
std::vector<AllowedRow> build_rows() {
    // 12 + 25 + 2 = 39 keys; 0x3d5 to 0x3d8 are left out on purpose of the ranges and stay
    // reportable. The list includes `tbl 0x3e9`, but its rows cover part 0 only, so part 1 of that
    // entry has a row of its own.
    const Keys split_flaps = joined({tbl_range(0x3c9, 0x3d4), tbl_range(0x3d9, 0x3f1), {"tbl 0x40d", "tbl 0x40e"}});
    const Keys dc_buttons = {"dreamcast sheet 0x561 #0", "dreamcast sheet 0x561 #1"};
    // Used for Intrudes and for Sizing, in part 0 both times; widening a range here accepts both
    // kinds for the added entries.
    const Keys sign_posts = joined({tbl_range(0x45b, 0x46f), tbl_range(0x48a, 0x48f)});
    const Keys gauge_labels = {"tbl 0x9", "tbl 0x12", "tbl 0x50d"};
    // Shared by two rows, since a row holds a single part and the picture is accepted in parts 1
    // and 2.
    constexpr std::string_view dc_buttons_reason = "the Dreamcast's A / B button picture between Confirm and button stays";
    // Keep ranges as narrow as the finding: the signal housing is accepted as Intrudes for 0x473
    // to 0x47b, but as Sizing only up to 0x475, so a Sizing finding on 0x476 is still reported as
    // not accepted.
    return {
        {0, K::Border, split_flaps,
         "the split-flap gap across the face (rows 19–24 of a flap, 20–24 of the 秒 box) goes with the lettering; "
         "drawn over the English it would cut the words in half"},
        {0, K::Sizing, split_flaps,
         "the ink box spans the split-flap gap's ends, a pixel or two beyond the lettering, which only widens the "
         "room the text may grow into"},
        {1, K::Border, {"tbl 0x3e9", "dreamcast tbl 0x3e9"}, "the split-flap gap across the name panel goes with はくたか"},
        {0, K::Border, {"tbl 0x145"},
         "the hint's kanji start at x 5 on rows 26–40 and also reach rows 6 and 58, so a rectangle over them takes "
         "in 4 pixels of the balloon's rounded corners; leaving x 5–6 out would leave a stroke of 満 beside the "
         "English"},
        {1, K::Border, {"tbl 0x13e"},
         "not a frame: the tops of 内, 信 and 号 (rows 4–6) touch the balloon's white inside at row 3, the band "
         "having no top edge of its own, and pass for part of the frame"},
        {0, K::Border, {"tbl 0x24e"}, "not a frame: the vertical stroke of 事 runs 62 of the plate's 64 rows and passes for a rule"},
        {0, K::Leftover, {"tbl 0x24a", "tbl 0x250", "tbl 0x251"},
         "the outlines of the kanji touch CONTINUE / GAME OVER under them, which is Latin art and stays"},
        {0, K::Intrudes, {"tbl 0x250", "tbl 0x251"},
         "the GAME OVER art joined to the kanji outline: the few pixels of it inside the region are the kanji's "
         "outline"},
        {0, K::Intrudes,
         {"sheet 0x544 #22", "sheet 0x544 #23", "dreamcast sheet 0x564 #22", "dreamcast sheet 0x564 #23"},
         "the arrow's tip touches 右 at x 88; one pixel of the tip goes rather than a column of the kanji staying"},
        {0, K::Nearby, joined({sheet_range("sheet 0x544", 16, 21), sheet_range("dreamcast sheet 0x564", 16, 21)}),
         "the arrow icon left of the word stays"},
        {0, K::Border, {"dreamcast tbl 0x3e9"},
         "on the Dreamcast's sign the split-flap gap crosses the 特急 badge too; it goes with the kanji"},
        {1, K::Nearby, tbl_range(0x52c, 0x53b),
         "the A-button picture before the second line stays (\"… and press Ⓐ to confirm.\")"},
        {1, K::Nearby, {"tbl 0x2da"}, "the shock meter's frame line at x 200, grey like the panel's dots, beside the erased ー"},
        {1, K::Nearby, dc_buttons, dc_buttons_reason},
        {2, K::Nearby, dc_buttons, dc_buttons_reason},
        {0, K::Intrudes, sign_posts,
         "the sign's post runs down behind the caption and is joined to the kanji; under the English it is erased "
         "with them, as the kanji covered most of it"},
        {0, K::Sizing, sign_posts,
         "the caption kanji fill the band edge to edge, so the post adds nothing to the ink box that the kanji do "
         "not"},
        {0, K::Intrudes, joined({tbl_range(0x453, 0x455), tbl_range(0x473, 0x47b)}),
         "the bottom of the signal's black housing reaches into the solid black caption band and is painted black "
         "again"},
        {0, K::Sizing, tbl_range(0x473, 0x475), "one row of the housing above the caption: the ink box is one pixel taller"},
        {0, K::Intrudes, gauge_labels,
         "a plain label over the handle gauge: the label's box replaces the gauge art behind the kanji, which is "
         "joined to them"},
        {0, K::Sizing, gauge_labels, "the kanji fill the label's box, so the gauge art adds nothing to the ink box"},
        {0, K::Leftover, {"sheet 0x50b replay"}, "the red frame of the replay mark is joined to 自動運転 and stays round the English"},
        {0, K::Leftover, {"tbl 0x4fe"},
         "one pixel of 停 touches the dotted border at x 0; the region keeps to the panel (x 1–150) like the other "
         "centimetre plates"},
        {0, K::Leftover, {"tbl 0x548", "tbl 0x549"}, "the tag's divider and side marks (rows 13–20) touch the name above them and stay"},
        {1, K::Nearby, {"tbl 0x548", "tbl 0x549"}, "the left side mark of the divider stays"},
        {1, K::Backdrop, {"tbl 0x548"}, "not a backdrop: 通過 is dense enough to fill most of its band"},
        {1, K::Nearby, {"tbl 0x1a4", "tbl 0x1a5"}, "the digit before 秒 is drawn by the game and stays"},
        {0, K::Nearby, {"tbl 0x1cc"}, "EXCELLENT! after 停止位置 is Latin art and stays"},
        {0, K::Nearby, {"tbl 0x41d"}, "the header's rivets at the corners stay"},
        {0, K::Nearby, tbl_range(0x41f, 0x432), "the line's emblem beside the name stays"},
        {0, K::Nearby, {"tbl 0x545", "tbl 0x546"}, "the key icon before the word stays"},
    };
}

}  // namespace

const std::vector<AllowedRow>& allowed_rows() {
    // Built on the first call and kept until the program ends; initialisation of a local static is
    // thread-safe, and every caller gets the same vector.
    static const std::vector<AllowedRow> rows = build_rows();
    return rows;
}

// Returns the reason of the first matching row. An empty optional means the finding has not been
// accepted, which differs from a row with an empty reason. `tbl 0x3e9` and `dreamcast tbl 0x3e9`
// are different keys here.
std::optional<std::string_view> allowed_reason(std::string_view key, std::size_t part, text_audit::FindingKind kind) {
    for (const AllowedRow& row : allowed_rows())
        if (row.part == part && row.kind == kind && std::find(row.keys.begin(), row.keys.end(), key) != row.keys.end())
            return row.reason;
    return std::nullopt;
}

}  // namespace vantrel::label_audit
