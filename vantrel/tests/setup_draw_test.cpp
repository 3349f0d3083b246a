/*
 * Draws the setup screen into RGBA canvases and checks the pixels, partly against stored SHA-256
 * digests and partly at chosen coordinates. Each drawing test fills a SetupRig, builds a screen
 * from it, moves it with key actions or puts it into a state directly, and then calls draw_frame.
 * Tests that look at single pixels leave the fonts out, so that text cannot cover the shapes they
 * measure. The last two tests draw nothing: they check how messages are wrapped and what the
 * built-in text catalogues hold.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "setup_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;
using test::SetupRig;

// A small board: a colour ramp whose alpha falls to 0 along the bottom rows.
image::RgbaImage test_board() {
    // 62 × 14 keeps the ramps inside a byte: red ends at 4 × 61 = 244 and green at 200 - 130 = 70.
    // Blue would pass 255 and is reduced modulo 256.
    image::RgbaImage b{{}, 62, 14};
    for (std::uint32_t y = 0; y < b.height; ++y)
        for (std::uint32_t x = 0; x < b.width; ++x) {
            // Alpha falls from 255 in row 0 to 55 in row 10, and rows 11 to 13 are fully
            // transparent, so the digests also cover blending of the board.
            const auto a = static_cast<std::uint8_t>(y >= 11 ? 0 : 255 - 20 * y);
            b.pixels.insert(b.pixels.end(), {static_cast<std::uint8_t>(4 * x), static_cast<std::uint8_t>(200 - 10 * y),
                                             static_cast<std::uint8_t>((x * y) % 256), a});
        }
    return b;
}

// Throws when the fonts do not load, which ends the calling test at once with the loader's
// message; going on without fonts would show up only as digests that do not match.
std::optional<text::FontChain> builtin_fonts() {
    auto f = locale::fonts();
    if (!f) throw std::runtime_error("the built-in fonts load: " + f.error().short_form());
    return std::move(*f);
}

// Compares the canvas's SHA-256; a mismatch writes the picture as setup_canvases/<name>.png.
void expect_frame(const std::string& name, const SetupScreen& s, const std::string& golden) {
    // An ASSERT in this helper leaves the helper alone, so the calling test still goes on to its
    // next state after a failure here.
    const std::vector<std::uint8_t> canvas = s.draw_frame();
    ASSERT_EQ(canvas.size(), std::size_t{s.width()} * s.height() * 4);
    // Starts at byte 3 and steps by 4, which visits the alpha byte of each pixel: the finished
    // canvas must be opaque even where the board is transparent.
    for (std::size_t i = 3; i < canvas.size(); i += 4) ASSERT_EQ(canvas[i], 255) << name;
    const std::string digest = to_hex(sha256(canvas));
    EXPECT_EQ(digest, golden) << name;
    if (digest != golden) {
        // The folder is made relative to the working directory of the test run. The picture is
        // written only after EXPECT_EQ has recorded the mismatch, so writing it does not change
        // the result.
        fs::create_directories("setup_canvases");
        const auto png = encode_png(s.width(), s.height(), canvas);
        std::ofstream("setup_canvases/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
}

// Every state at 1280 × 800 and 320 × 240; the places list with twenty drives scrolled to its
// end shows the up arrow, a failure its wrapped message, an import part done its bar.
TEST(SetupDraw, EveryStateAtTwoSizesAgainstGoldenDigests) {
    struct Case {
        std::uint32_t w, h;
        // The position in this array is what the calls below index by: importing is 1 and checking
        // is 2, although the loop picks them with one flag.
        std::string golden[5];  // browsing, importing, checking, failed, done
    };
    const Case cases[] = {
        {1280, 800, {
             "594dffa3b76c8eca14aded6e9b59e4e9a99ec5842eefcad2f4e1aa5b6d965935",
             "f6f9e4a658bb656da65923fc52def8b1463ded8eb7af4a24cf1087cd53e66cd6",
             "94fbc1c596f7cfcab2974e3a15ae44189c3a9ffeea01a4752e267991303428fe",
             "1695af54f77837aa9d3c11a171ce6fc08330d802d688db8a1a7bb4dc0dc70d3a",
             "debb074a4d471ff6ee353f48b764d51c59954549f59a1e167eb16c17b4a7c994"}},
        {320, 240, {
             "0b3d9a54cec5bfa633a602c19e20cfd6258c23be7512c340e2500173b872820b",
             "cadcbecfad3251b0fa4301911e42ebd33435fb542e438bc7e75fa36fef15f679",
             "c6dbfde19e5b844af7b7d593a40fafaa65d4665fcc939907492bd4abbcd783b3",
             "f5b6e006c8bc66dcdd8c2d4a942ae257e78f76afd85739a8f7aa757a67ccc2e5",
             "debe1b578ffcf65fa71a45c2359f4bfe7bca1b8d27ce81432c8359db07ca91c5"}},
    };
    for (const Case& c : cases) {
        // The rig stands before the screen in the scope, so it is destroyed after it; the screen's
        // services point back into the rig.
        SetupRig rig;
        rig.drive_letters = true;
        // Inserts the letters A to T. The rig's environment stays empty.
        for (char d = 'A'; d < 'A' + 20; ++d) rig.drives.insert(d);
        const auto s = rig.screen(c.w, c.h, builtin_fonts(), test_board());
        const std::string size = fmt::format("{}x{}", c.w, c.h);
        // The selection ends on the last row but one, row 18 counted from 0. The list is then
        // still scrolled as far as Last took it, because row 18 is already in view.
        for (int i = 0; i < 8; ++i) s->key(SetupAction{SetupActionKind::Down, {}});
        s->key(SetupAction{SetupActionKind::Last, {}});
        s->key(SetupAction{SetupActionKind::Up, {}});
        // Fifteen rows fit in the list, as the arrow test below shows, so twenty drives leave 20 -
        // 15 = 5 rows above the visible part.
        ASSERT_EQ(s->scroll(), 5);
        expect_frame("browsing_" + size, *s, c.golden[0]);
#ifndef _WIN32
        // pngcheck is a Linux program: the Linux run checks the encoder's files with it.
        if (c.w == 320) {
            // The review pictures are valid PNG files.
            const testkit::TempDir dir;
            testkit::write_file(dir / "frame.png", encode_png(c.w, c.h, s->draw_frame()));
            // Starts at a value other than 0, so that the check below cannot pass on a status that
            // was never set.
            int status = -1;
            const std::string said =
                testkit::run_command(fmt::format("pngcheck -q '{}' 2>&1", path_text(dir / "frame.png")), &status);
            EXPECT_EQ(status, 0) << said;
        }
#endif

        for (const bool checking : {false, true}) {
            // Both passes use the same counts, 3 of 8, which put the end of the bar at 122 + 396 ×
            // 0.375 = 270.5 in design units.
            auto progress = std::make_shared<SharedProgress>();
            progress->replace(ImportProgress{"DATA/ROUTE01.BIN", 3, 8});
            s->set_state_for_test(setup_state::Importing{progress, nullptr, checking, {}});
            expect_frame((checking ? "checking_" : "importing_") + size, *s, c.golden[checking ? 2 : 1]);
        }
        // At 138 characters the message needs two lines: the first breaks after "says:" at 69
        // characters, since "1200" would bring it to 74, and the remaining 68 fit on the second.
        s->set_state_for_test(setup_state::Failed{
            "reading DATA/ROUTE01.BIN: the file is shorter than the manifest says: 1200 bytes, the manifest "
            "names 4096; choose another copy of the disc"});
        expect_frame("failed_" + size, *s, c.golden[3]);
        s->set_state_for_test(setup_state::Done{});
        expect_frame("done_" + size, *s, c.golden[4]);
    }
}

TEST(SetupDraw, ArrowsShowOnlyWhenRowsAreHidden) {
    // Without fonts only the board and the boxes are drawn: the arrows' pixels are the grey
    // ones right of the list box.
    const auto grey_rows = [](const SetupScreen& s) {
        // At 640 × 480 the scale is 1, so design units are pixels. The list box ends at column
        // 608, which leaves columns 616 to 623 free for the arrows.
        const std::vector<std::uint8_t> c = s.draw_frame();
        std::vector<std::uint32_t> rows;
        for (std::uint32_t y = 0; y < s.height(); ++y)
            for (std::uint32_t x = 616; x < 624; ++x) {
                const std::uint8_t* p = &c[(std::size_t{y} * s.width() + x) * 4];
                if (p[0] == 140 && p[1] == 140 && p[2] == 140) {
                    rows.push_back(y);
                    // One grey pixel is enough to list a row; leaving the inner loop here keeps a
                    // row from being listed once for each grey column.
                    break;
                }
            }
        return rows;
    };
    // Fifteen drives fill the list exactly, so even 14 steps down hide nothing. With sixteen, the
    // start hides the last row and gives the lower arrow; 15 steps down reach the last row, hide
    // the first and give the upper arrow instead.
    struct Case {
        int drives;
        int downs;
        std::vector<std::uint32_t> rows;
    };
    const Case cases[] = {
        {15, 14, {}},
        {16, 0, {416, 417, 418, 419}},
        {16, 15, {187, 188, 189, 190}},
    };
    for (const Case& c : cases) {
        SetupRig rig;
        rig.drive_letters = true;
        for (char d = 'A'; d < 'A' + c.drives; ++d) rig.drives.insert(d);
        const auto s = rig.screen(640, 480);
        for (int i = 0; i < c.downs; ++i) s->key(SetupAction{SetupActionKind::Down, {}});
        EXPECT_EQ(grey_rows(*s), c.rows) << c.drives << " " << c.downs;
    }
    // The up arrow is narrow at its top: over its 5 rows, 0, 2, 4, 6 and 8 of the 8 columns.
    SetupRig rig;
    rig.drive_letters = true;
    for (char d = 'A'; d < 'A' + 16; ++d) rig.drives.insert(d);
    const auto s = rig.screen(640, 480);
    for (int i = 0; i < 15; ++i) s->key(SetupAction{SetupActionKind::Down, {}});
    const std::vector<std::uint8_t> c = s->draw_frame();
    std::vector<int> widths;
    // Begins one row above the first grey row found earlier, so the tip's width of 0 is part of
    // the check. Columns 600 to 639 reach past both sides of the arrow, so one that was too wide
    // would be counted in full.
    for (std::uint32_t y = 186; y < 191; ++y) {
        int n = 0;
        for (std::uint32_t x = 600; x < 640; ++x) n += c[(std::size_t{y} * 640 + x) * 4] == 140;
        widths.push_back(n);
    }
    EXPECT_EQ(widths, (std::vector<int>{0, 2, 4, 6, 8}));
}

TEST(SetupDraw, TheBarAndTheBoxesWithoutFonts) {
    SetupRig rig;
    // The scale is 1 at this size, so the coordinates below are design units as well as pixels.
    const auto s = rig.screen(640, 480);
    const auto pixel = [](const std::vector<std::uint8_t>& c, int x, int y) {
        const std::uint8_t* p = &c[(std::size_t(y) * 640 + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto progress = std::make_shared<SharedProgress>();
    s->set_state_for_test(setup_state::Importing{progress, nullptr, false, {}});
    auto c = s->draw_frame();
    EXPECT_EQ(pixel(c, 122, 255), (std::array<int, 3>{16, 24, 40}));  // total 0: an empty bar
    EXPECT_EQ(pixel(c, 119, 255), (std::array<int, 3>{0, 0, 0}));
    // The state holds the same shared object, so the next frame shows the new counts without the
    // state being set again.
    progress->replace(ImportProgress{"x", 1, 4});
    c = s->draw_frame();
    // One of four parts fills 396 ÷ 4 = 99 columns, so the bar covers 122 to 220 and column 221
    // has the empty colour again. In height the fill reaches row 261 and stops before 262.
    EXPECT_EQ(pixel(c, 122, 252), (std::array<int, 3>{240, 192, 64}));
    EXPECT_EQ(pixel(c, 220, 261), (std::array<int, 3>{240, 192, 64}));
    EXPECT_EQ(pixel(c, 221, 261), (std::array<int, 3>{16, 24, 40}));
    EXPECT_EQ(pixel(c, 122, 262), (std::array<int, 3>{16, 24, 40}));

    // Single precision: 396 × (1 ÷ 3) in float, not in double.
    EXPECT_EQ(bar_end(1, 3), 122.0f + 396.0f * (1.0f / 3.0f));
    // A total of 0 has to give the left end of the bar: dividing 0 by 0 in floats would give NaN,
    // which compares unequal to everything.
    EXPECT_EQ(bar_end(0, 0), 122.0f);
    // Both counts round to floats first: 16777216 ÷ 33554436, not the double quotient's 320.
    EXPECT_EQ(bar_end(16777217, 33554435), 319.9999694824219f);

    // Without fonts the message leaves no pixels, so these points test the box itself. Its right
    // edge is exclusive: 579 is the last column inside.
    s->set_state_for_test(setup_state::Failed{"x"});
    c = s->draw_frame();
    EXPECT_EQ(pixel(c, 60, 200), (std::array<int, 3>{16, 24, 40}));
    EXPECT_EQ(pixel(c, 579, 319), (std::array<int, 3>{16, 24, 40}));
    EXPECT_EQ(pixel(c, 580, 319), (std::array<int, 3>{0, 0, 0}));
}

TEST(SetupDraw, TheDesignAreaIsScaledUniformlyAndCentred) {
    // 1280 × 800: s = 800 ÷ 480, the design area 1067 pixels wide from column 107.
    SetupRig rig;
    rig.drive_letters = true;  // an empty list: only the list box is drawn below the board
    const auto s = rig.screen(1280, 800);
    const auto c = s->draw_frame();
    // Compares with the box colour (16, 24, 40), which differs from the black around it in each
    // channel.
    const auto is_panel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &c[(std::size_t{y} * 1280 + x) * 4];
        return p[0] == 16 && p[1] == 24 && p[2] == 40;
    };
    // The list box, x 32..608 and y 182..426: columns round(32 s + 106.67) = 160 to 1120, rows
    // round(182 s) = 303 to 710.
    EXPECT_FALSE(is_panel(159, 400));
    // Each edge is tested by a pair of neighbouring pixels, one inside and one outside. Row 400
    // and column 600 lie well within the box, so a pair depends on one edge alone.
    EXPECT_TRUE(is_panel(160, 400));
    EXPECT_TRUE(is_panel(1119, 400));
    EXPECT_FALSE(is_panel(1120, 400));
    EXPECT_FALSE(is_panel(600, 302));
    EXPECT_TRUE(is_panel(600, 303));
    EXPECT_TRUE(is_panel(600, 709));
    EXPECT_FALSE(is_panel(600, 710));
}

TEST(SetupDraw, TheBoardIsResizedToTheScaleAtLeastOnePixel) {
    // The canvas size comes first, then the rectangle expected on it: left and top are rounded,
    // width and height are cut down to whole pixels but never below 1.
    struct Case {
        std::uint32_t w, h;
        std::uint32_t left, top, bw, bh;
    };
    // A white opaque board over black: its pixels are the white ones.
    const Case cases[] = {
        {640, 480, 166, 22, 308, 66},
        {1280, 800, 383, 37, 513, 110},  // s = 5 / 3: round(166 s + 106.67), trunc(513.33), trunc(110)
        {6, 4, 2, 0, 2, 1},
        {2, 2, 1, 0, 1, 1},
    };
    // On 6 × 4 the height decides: s = 4 ÷ 480 and the side margin is 0.33. Left is 166 s + 0.33 =
    // 1.72, rounded to 2; the width 308 s = 2.57 is cut to 2; the height 66 s = 0.55 would be cut
    // to 0 and is raised to 1.
    for (const Case& c : cases) {
        SetupRig rig;
        // A single colour stays the same under resizing, so the size of the source image, 4 × 4,
        // does not affect the rectangle found.
        image::RgbaImage white{std::vector<std::uint8_t>(16 * 4, 255), 4, 4};
        const auto s = rig.screen(c.w, c.h, std::nullopt, white);
        const auto canvas = s->draw_frame();
        // Finds the bounding box of the bright pixels, with x1 and y1 exclusive. If nothing bright
        // was drawn, x1 - x0 wraps round to a huge unsigned number and the comparison fails.
        std::uint32_t x0 = c.w, y0 = c.h, x1 = 0, y1 = 0;
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                if (canvas[(std::size_t{y} * c.w + x) * 4] > 128) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                }
        EXPECT_EQ((std::array<std::uint32_t, 4>{x0, y0, x1 - x0, y1 - y0}),
                  (std::array<std::uint32_t, 4>{c.left, c.top, c.bw, c.bh}))
            << c.w << "x" << c.h;
    }
}

TEST(SetupDraw, FailureMessagesWrapBeforeSeventyOneCharacters) {
    std::string words;
    // Six words of ten letters and five spaces make 65 characters; a seventh would make 76.
    // Fourteen words therefore split into 6, 6 and 2, and the last line has 21 characters.
    for (int i = 0; i < 14; ++i) words += (i ? " " : "") + std::string(10, static_cast<char>('a' + i));
    const std::string wrapped = wrap_message(words);
    std::vector<std::size_t> lines;
    // Measures the lines between newlines; the last one has no newline after it and is measured to
    // the end of the text.
    for (std::size_t from = 0;;) {
        const std::size_t nl = wrapped.find('\n', from);
        lines.push_back((nl == std::string::npos ? wrapped.size() : nl) - from);
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    EXPECT_EQ(lines, (std::vector<std::size_t>{65, 65, 21}));
    // A word longer than a line is not cut: the break comes at the space after it.
    EXPECT_EQ(wrap_message(std::string(80, 'x') + " y"), std::string(80, 'x') + "\ny");
    // Characters, not bytes: 35 two-byte letters and a word of 34 make 70 characters.
    std::string wide;
    for (int i = 0; i < 35; ++i) wide += "\xC3\xA4";
    EXPECT_EQ(wrap_message(wide + " " + std::string(34, 'b')), wide + " " + std::string(34, 'b'));
    // One more letter makes 71 characters, and the newline takes the place of the space. Counted
    // in bytes, the line above would already have been 105 long.
    EXPECT_EQ(wrap_message(wide + " " + std::string(35, 'b')), wide + "\n" + std::string(35, 'b'));
    // Text that needs no break comes back unchanged, double space included.
    EXPECT_EQ(wrap_message("a  b"), "a  b");
}

TEST(SetupDraw, TheBuiltInCataloguesHoldTheSetupTexts) {
    struct Text {
        const char* key;
        const char* en;
        const char* ja;
    };
    const Text texts[] = {
        {"setup_title", "Game data",
         "ゲームデータ"},
        {"setup_intro", "Choose your disc image (.cue, .gdi, .mds, .mdf, .bin or .iso), a copy of the disc, or an installed game.",
         "ディスクイメージ（.cue・.gdi・.mds・.mdf・.bin・.iso）、ディスクのコピー、またはインストール済みのゲームを選んでください。"},
        {"setup_intro2", "It is checked and copied once; afterwards the game starts by itself. You can also drop it onto this window.",
         "一度だけ確認してコピーします。次回からは自動で起動します。このウィンドウにドロップすることもできます。"},
        {"setup_places", "Places",
         "場所"},
        {"setup_empty", "This folder is empty or cannot be read.",
         "このフォルダーは空か、読み込めません。"},
        {"setup_keys", "Up/Down choose   Enter open or use   Backspace parent folder   Esc quit",
         "上下キー 選択   Enter 開く・使う   Backspace 上のフォルダー   Esc 終了"},
        {"setup_mouse", "Mouse: click to choose, double-click to open",
         "マウス：クリックで選択、ダブルクリックで開く"},
        {"setup_pad", "Controller: D-pad or stick choose   A open or use   B parent folder   LB/RB page   View quit",
         "コントローラー：十字キー・スティック 選択   A 開く・使う   B 上のフォルダー   LB・RB ページ   ビュー 終了"},
        {"setup_pad_ps", "Controller: D-pad or stick choose   Cross open or use   Circle parent folder   L1/R1 page   Share quit",
         "コントローラー：十字キー・スティック 選択   バツ 開く・使う   マル 上のフォルダー   L1・R1 ページ   SHARE 終了"},
        {"setup_importing", "Importing the game data…",
         "ゲームデータを取り込んでいます…"},
        {"setup_checking", "Checking the game…",
         "ゲームを確認しています…"},
        {"setup_failed", "That didn't work",
         "うまくいきませんでした"},
        {"setup_back", "Enter or click: back",
         "Enter またはクリックで戻る"},
        {"setup_done", "Ready. Starting the game…",
         "準備ができました。ゲームを起動します…"},
        {"setup_use_here", "Use this folder",
         "このフォルダーを使う"},
        {"setup_tag_installed", "installed game",
         "インストール済み"},
        {"setup_tag_disc", "copy of the disc",
         "ディスクのコピー"},
        {"setup_tag_parent", "parent folder",
         "上のフォルダー"},
        {"setup_tag_image", "disc image",
         "ディスクイメージ"},
        {"setup_tag_archive", "extract first",
         "先に展開"},
        {"setup_archive", "This is a .{ext} archive. Extract it first with your archive tool, then choose the disc image that was inside (.cue, .mds/.mdf, .bin or .iso).",
         "これは .{ext} アーカイブです。先に展開ツールで展開し、中のディスクイメージ（.cue・.mds/.mdf・.bin・.iso）を選んでください。"},
        {"setup_unknown", "This is not a disc image, a copy of the disc or an installed game.",
         "ディスクイメージ、ディスクのコピー、インストール済みのゲームのいずれでもありません。"},
    };
    const locale::UiStrings en("en", std::nullopt), ja("ja", std::nullopt);
    // The texts are compared as stored, so a placeholder such as {ext} must still stand in them
    // unfilled.
    for (const Text& t : texts) {
        EXPECT_EQ(en.primary().at(t.key), t.en) << t.key;
        EXPECT_EQ(ja.primary().at(t.key), t.ja) << t.key;
    }
    // Counts the English keys that begin with "setup_", each adding 1. A text added to the
    // catalogue under that prefix needs a row in the table above, or this count no longer agrees.
    std::size_t keys = 0;
    for (const auto& [key, text] : en.primary()) keys += key.starts_with("setup_");
    EXPECT_EQ(keys, std::size(texts));
}

}  // namespace
}  // namespace vantrel::setup
