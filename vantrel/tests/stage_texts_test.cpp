/*
 * Follows a stage's translated texts from a catalogue document to the HUD that shows them.
 * Documents written inline are parsed, some of them behind a cache that counts its loads. Settings
 * decide which pieces are requested, the reader gathers those pieces, a build step turns them into
 * captions, landmark lines and a board, and the HUD takes over whatever is present. An absent
 * piece means that the HUD keeps what it has, so absence and emptiness are checked separately.
 * Boards are shared through a cache, and comparing the pointers shows whether one was built again.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprite_art.hpp"
#include "vantrel/hud/hud.hpp"
#include "vantrel/hud/stage_texts.hpp"
#include "vantrel/english/locale/stage_catalogue.hpp"

namespace vantrel::hud {
namespace {

using locale::CatalogueSource;
using vantrel::test::Art;

// The header that the well-formed documents here start with. A document holding a bare [meta]
// line, without language and name, serves as the one that cannot be read.
const std::string kMeta = "[meta]\nlanguage = \"en\"\nname = \"English\"\n";

// A cache over one document, counting the loads.
struct OneCatalogue {
    // Declared before the cache because members are initialised in declaration order and the
    // cache's loader copies this pointer. The loader and the test then share one counter, even
    // after the loader has been moved into the cache.
    std::shared_ptr<int> loads = std::make_shared<int>(0);
    locale::CatalogueCache cache;
    explicit OneCatalogue(std::string text)
        : cache([doc = std::move(text), n = loads](std::string_view, const std::optional<std::filesystem::path>&) {
              // The capture is const inside the lambda, but the integer it points to is not, so
              // counting works without a mutable lambda.
              ++*n;
              return locale::parse_catalogue(doc);
          }) {}
};

const std::optional<std::filesystem::path> kNoDir;

// The Japanese source must give its empty results without calling the loader at all, so the
// document deliberately holds entries that would show up if it were read. The English source
// afterwards proves that the same document does yield names.
TEST(StageCatalogue, JapaneseReadsNothing) {
    OneCatalogue c(kMeta + "[landmark]\n1 = \"Tower\"\n[caption]\nstop = \"{name}\"\n");
    const CatalogueSource ja{"ja", kNoDir};
    EXPECT_TRUE(locale::landmark_names(c.cache, ja)->empty());
    EXPECT_TRUE(locale::station_plate_names(c.cache, ja)->empty());
    // Two layers are tested here: the dereference needs a successful read, and the value inside it
    // is an optional that must be empty.
    EXPECT_FALSE(*locale::caption_templates(c.cache, ja, false));
    EXPECT_EQ(*c.loads, 0);
    const CatalogueSource en{"en", kNoDir};
    EXPECT_EQ(*locale::landmark_names(c.cache, en), (IdNames{{1, "Tower"}}));
    EXPECT_EQ(*c.loads, 1);
}

// Both spellings of a number name the same entry, so 0xa and 10 collide, as do 0x10 and 16. The
// pair that comes later in key order wins, whatever the order of the lines.
TEST(StageCatalogue, NamesLaterPairsReplace) {
    // "0xa" sorts before "10": the decimal key is the later of the two.
    OneCatalogue c(kMeta + "[station_plate]\n0xa = \"First\"\n10 = \"Second\"\n2 = \"Two\"\n"
                           "[landmark]\n0x10 = \"Hex\"\n16 = \"Dec\"\n");
    const CatalogueSource en{"en", kNoDir};
    EXPECT_EQ(*locale::station_plate_names(c.cache, en), (IdNames{{2, "Two"}, {10, "Second"}}));
    EXPECT_EQ(*locale::landmark_names(c.cache, en), (IdNames{{16, "Dec"}}));
    // A reader's error is the catalogue's.
    OneCatalogue broken("[meta]\n");
    EXPECT_FALSE(locale::landmark_names(broken.cache, en));
    EXPECT_FALSE(locale::caption_templates(broken.cache, en, false));
}

// Fonts and staff_kanji only modify templates. Without at least one real template the result is
// absent, even if the document has [tbl] entries.
TEST(StageCatalogue, CaptionTemplates) {
    struct Case {
        const char* name;
        std::string doc;
        bool present;
    };
    const Case cases[] = {
        {"only font", kMeta + "[caption]\nfont = \"display\"\n", false},
        {"fonts and staff_kanji", kMeta + "[caption]\nfont = \"display\"\nbanner_font = \"display\"\nstaff_kanji = \"({kanji})\"\n", false},
        {"no caption section", kMeta + "[tbl]\n0x5 = \"Five\"\n", false},
        {"one template", kMeta + "[caption]\nname = \"{name}\"\n", true},
    };
    for (const Case& c : cases) {
        const auto parsed = locale::parse_catalogue(c.doc);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(locale::caption_templates_of(*parsed, false).has_value(), c.present) << c.name;
    }

    const auto parsed = locale::parse_catalogue(kMeta +
                                                "[caption]\nbanner_font = \"display\"\npass = \"Passing {name}\"\n"
                                                "stop = \"Stop at {name}\"\n");
    ASSERT_TRUE(parsed);
    const auto t = locale::caption_templates_of(*parsed, false);
    ASSERT_TRUE(t);
    // Without the staff_kanji key the pattern falls back to the bare placeholder. The second
    // document below shows the key replacing it.
    EXPECT_EQ(t->staff_kanji, "{kanji}");
    // Templates sit at fixed positions: pass is 4, stop is 5, and name is 6 as a later test shows.
    // Positions without a key stay empty.
    EXPECT_EQ(t->templates[4], "Passing {name}");
    EXPECT_EQ(t->templates[5], "Stop at {name}");
    for (const std::size_t k : {0, 1, 2, 3, 6}) EXPECT_FALSE(t->templates[k]) << k;
    // The first font comes from font and the second from banner_font. Only the latter is given
    // here, so the first stays Body.
    EXPECT_EQ(t->fonts, (std::array{lettering::FontChoice::Body, lettering::FontChoice::Display}));

    const auto staff = locale::parse_catalogue(kMeta + "[caption]\nname = \"{name}\"\nstaff_kanji = \"({kanji})\"\n");
    ASSERT_TRUE(staff);
    EXPECT_EQ(locale::caption_templates_of(*staff, false)->staff_kanji, "({kanji})");
}

TEST(StageCatalogue, SpritePartsTakeTheEntriesOfSpriteTexts) {
    // 0x5 one part, 0x6 two parts, 0x7 one part on PC and replaced on Dreamcast data, 0x8 only
    // on Dreamcast data, 0x9 a Dreamcast `false` (no parts), 0xa a rectangle of a tilemap.
    const auto parsed = locale::parse_catalogue(
        kMeta + "[caption]\nname = \"{name}\"\n"
                "[tbl]\n0x5 = \"Five\"\n0x7 = \"Seven\"\n0x9 = \"Nine\"\n"
                "[tbl.0x6]\nregion = [0, 0, 8, 8]\nparts = [{text = \"Six\"}, {text = \"Sixth\"}]\n"
                "[dreamcast.tbl]\n0x7 = \"Seven DC\"\n0x8 = \"Eight\"\n0x9 = false\n");
    ASSERT_TRUE(parsed) << parsed.error().short_form();
    // Reduces each part to its text, in order, so that the comparison does not depend on regions
    // and other part data.
    const auto texts_of = [](const std::map<std::uint16_t, std::vector<locale::EntryPart>>& parts) {
        std::map<std::uint16_t, std::vector<std::string>> out;
        for (const auto& [id, list] : parts)
            for (const auto& p : list) out[id].push_back(p.text);
        return out;
    };
    using Texts = std::map<std::uint16_t, std::vector<std::string>>;
    // The document has a name template because without one the whole result would be absent, parts
    // included.
    const auto pc = locale::caption_templates_of(*parsed, false);
    ASSERT_TRUE(pc);
    // With the flag off the [dreamcast.tbl] section has no effect: 7 and 9 keep their base texts
    // and 8 does not exist.
    EXPECT_EQ(texts_of(pc->sprite_parts), (Texts{{5, {"Five"}}, {6, {"Six", "Sixth"}}, {7, {"Seven"}}, {9, {"Nine"}}}));
    // Entry 6 is missing because sprite_texts holds a single string for each id, and an entry of
    // two parts has no such string.
    EXPECT_EQ(pc->sprite_texts, (IdNames{{5, "Five"}, {7, "Seven"}, {9, "Nine"}}));
    const auto dc = locale::caption_templates_of(*parsed, true);
    ASSERT_TRUE(dc);
    // With the flag on the Dreamcast section is laid over the base: 7 is replaced, 8 is added, and
    // false removes 9 although the base has a text for it. Entries 5 and 6 come through unchanged.
    EXPECT_EQ(texts_of(dc->sprite_parts), (Texts{{5, {"Five"}}, {6, {"Six", "Sixth"}}, {7, {"Seven DC"}}, {8, {"Eight"}}}));
    EXPECT_EQ(dc->sprite_texts, (IdNames{{5, "Five"}, {7, "Seven DC"}, {8, "Eight"}}));
}

// Each case starts from default settings, where the language is not English, the layout is not
// Enhanced and the switches used here are on. The setup changes only what its name says.
TEST(StageTextRequests, TheSetUpRules) {
    struct Case {
        const char* name;
        void (*setup)(Settings&);
        bool active;
        // Filled by position, so the order of the fields matters. The first and last flags need
        // English and the Enhanced layout, the last also dreamcast_plates. The second follows
        // landmark_names. The third is set when captions or board names are wanted, the fourth and
        // fifth for each of those alone. The sixth needs both one_line_captions and staff_kanji.
        StageTextRequests expected;
    };
    const Case cases[] = {
        {"everything on, English, enhanced",
         [](Settings& s) {
             s.lang = "en";
             s.hud_layout = HudLayoutMode::Enhanced;
         },
         true, {true, true, true, true, true, true, true}},
        {"no translation active",
         [](Settings& s) {
             s.lang = "en";
             s.hud_layout = HudLayoutMode::Enhanced;
         },
         false, {}},
        {"Japanese: no plates (the readers give nothing else)",
         [](Settings& s) { s.hud_layout = HudLayoutMode::Enhanced; }, true,
         {false, true, true, true, true, true, false}},
        {"original layout: no plates", [](Settings& s) { s.lang = "en"; }, true,
         {false, true, true, true, true, true, false}},
        {"no dreamcast_plates",
         [](Settings& s) {
             s.lang = "en";
             s.hud_layout = HudLayoutMode::Enhanced;
             s.switches.dreamcast_plates = false;
         },
         true, {true, true, true, true, true, true, false}},
        {"landmarks off",
         [](Settings& s) {
             s.lang = "en";
             s.switches.landmark_names = false;
         },
         true, {false, false, true, true, true, true, false}},
        {"board names only",
         [](Settings& s) {
             s.lang = "en";
             s.switches.one_line_captions = false;
         },
         true, {false, true, true, false, true, false, false}},
        {"captions only, without staff_kanji",
         [](Settings& s) {
             s.lang = "en";
             s.switches.board_names = false;
             s.switches.staff_kanji = false;
         },
         true, {false, true, true, true, false, false, false}},
        {"neither captions nor board names",
         [](Settings& s) {
             s.lang = "en";
             s.switches.board_names = false;
             s.switches.one_line_captions = false;
         },
         true, {false, true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        Settings s;
        c.setup(s);
        EXPECT_EQ(stage_text_requests(s, c.active), c.expected) << c.name;
    }
}

// One document feeds several layers, so a request must not let a neighbour's data through. All
// flags are on first, then only those for board names, then documents and languages that have
// little or nothing to give.
TEST(StageTextInputs, EachPieceFeedsOnlyItsOwnLayer) {
    OneCatalogue c(kMeta + "[station_plate]\n3 = \"Tokyo\"\n[caption]\nname = \"{name}\"\nfont = \"display\"\n"
                           "[tbl]\n0x40 = \"Kanda\"\n");
    const CatalogueSource en{"en", kNoDir};
    StageTextRequests all{true, true, true, true, true, true, true};
    auto in = read_stage_text_inputs(all, en, false, &c.cache);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->plate_names, (IdNames{{3, "Tokyo"}}));
    EXPECT_FALSE(in->landmarks);  // an empty landmark map is dropped
    ASSERT_TRUE(in->captions);
    EXPECT_EQ(in->captions->templates[6], "{name}");
    // Board texts come from the [tbl] entries, not from [caption], yet they still depend on a
    // template being there, as the document with only fonts shows below.
    EXPECT_EQ(in->board_texts, (IdNames{{0x40, "Kanda"}}));
    ASSERT_TRUE(in->staff);
    EXPECT_EQ(in->staff->fonts[0], lettering::FontChoice::Display);
    EXPECT_TRUE(in->staff_kanji);

    // The third and fifth flags alone: the templates are read for the sake of the board, but
    // captions and staff must stay absent although the document could supply them.
    StageTextRequests board_only{false, false, true, false, true, false, false};
    in = read_stage_text_inputs(board_only, en, false, &c.cache);
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->plate_names);
    EXPECT_FALSE(in->captions);
    EXPECT_FALSE(in->staff);
    EXPECT_EQ(in->board_texts, (IdNames{{0x40, "Kanda"}}));

    // Only fonts in [caption]: neither captions nor board names.
    OneCatalogue fonts(kMeta + "[caption]\nfont = \"display\"\n[tbl]\n0x40 = \"Kanda\"\n");
    in = read_stage_text_inputs(all, en, false, &fonts.cache);
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->captions);
    EXPECT_FALSE(in->board_texts);

    // Japanese reads nothing whatever is asked.
    in = read_stage_text_inputs(all, {"ja", kNoDir}, false, &c.cache);
    ASSERT_TRUE(in);
    // Plate names and landmarks differ here: empty plate names stay present as an empty map, while
    // an empty landmark map is dropped.
    EXPECT_TRUE(in->plate_names && in->plate_names->empty());
    EXPECT_FALSE(in->landmarks);
    EXPECT_FALSE(in->captions);
    EXPECT_FALSE(in->board_texts);

    OneCatalogue broken("[meta]\n");
    EXPECT_FALSE(read_stage_text_inputs(all, en, false, &broken.cache));
}

// The synthetic number is 0x7F00 plus the station's index, so station 2 gets 0x7F02. Station 1 has
// no name and keeps -1, and name 9 lies past the three entries and is ignored. A single real
// sprite, the 5 in the second case, blocks the whole replacement. An empty list counts as given
// because no station in it has a sprite.
TEST(SyntheticPlateSprites, OnlyWhenNoStationHasANameSprite) {
    struct Case {
        std::vector<std::int16_t> sprites;
        bool given;
        std::vector<std::int16_t> after;
    };
    const IdNames names{{0, "A"}, {2, "C"}, {9, "Past the tables"}};
    const Case cases[] = {
        {{-1, -1, -1}, true, {0x7F00, -1, 0x7F02}},
        {{-1, 5, -1}, false, {-1, 5, -1}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> s = c.sprites;
        EXPECT_EQ(give_synthetic_plate_sprites(s, names), c.given);
        EXPECT_EQ(s, c.after);
    }
}

// A board art: backdrop 1, a bar over three quarters of the width, one station's lettering.
void put_board(sprites::SpriteBank& bank, std::size_t id) {
    Art a{64, 32};
    a.box(0, 0, 64, 32, 1).box(0, 4, 48, 6, 3).box(0, 28, 64, 29, 3).box(4, 8, 10, 14, 5);
    vantrel::test::put_art(bank, id, a);
}

// Eleven records make 10 the last valid stage. Record 0 names arts 2 and 3 and leaves the rest at
// 0xFFFF, which board_arts passes over. Stations 0 and 2 share the name sprite 0x40, so one text
// can serve two positions.
Hud board_hud() {
    Hud h;
    h.stage = 0;
    h.strip.records.assign(11, {});
    h.strip.records[0].fill(0xFFFF);
    h.strip.records[0][0] = 2;
    h.strip.records[0][1] = 3;
    h.captions.stations = {{0x40, 0, 0}, {0x41, 0, 0}, {0x40, 0, 0}};
    return h;
}

TEST(StageTexts, AbsentInputsGiveAbsentMembers) {
    BoardCache cache;
    const auto bank = vantrel::test::empty_bank(8);
    const StageTexts t = StageTexts::build(board_hud(), bank, std::nullopt, std::nullopt, std::nullopt, cache);
    EXPECT_FALSE(t.captions);
    EXPECT_FALSE(t.landmark_lines);
    EXPECT_FALSE(t.board);
    const StageTexts l = StageTexts::build(board_hud(), bank, IdNames{{1, "Tower"}}, std::nullopt, std::nullopt, cache);
    ASSERT_TRUE(l.landmark_lines);  // no landmark art: an empty set of lines, but asked for
    EXPECT_FALSE(l.board);
    // An empty map is treated like no map at all, unlike the map with one entry above, which
    // yields a present but empty set of lines.
    EXPECT_FALSE(StageTexts::build(board_hud(), bank, IdNames{}, std::nullopt, std::nullopt, cache).landmark_lines);
}

TEST(StageTexts, BoardArtsOfTheStage) {
    Hud h = board_hud();
    EXPECT_EQ(board_arts(h), (std::vector<std::uint16_t>{2, 3}));
    h.stage = 10;
    h.strip.records[10] = h.strip.records[0];
    // Stage 10 also takes the late record, whose arts follow those of its ordinary record. The
    // 0x8000 filler is skipped, so only the 9 is added.
    h.strip.late_record.fill(0x8000);
    h.strip.late_record[5] = 9;
    EXPECT_EQ(board_arts(h), (std::vector<std::uint16_t>{2, 3, 9}));
    h.stage = 11;  // past the records
    EXPECT_TRUE(board_arts(h).empty());
}

TEST(StageTexts, TheBoardCacheBuildsOncePerKey) {
    BoardCache cache;
    auto bank = vantrel::test::empty_bank(8);
    put_board(bank, 2);
    const IdNames texts{{0x40, "Kanda"}};
    const auto first = StageTexts::build(board_hud(), bank, std::nullopt, std::nullopt, texts, cache).board;
    ASSERT_TRUE(first);
    // The stage names arts 2 and 3, but only art 2 was drawn into the bank, so a single grid
    // results.
    EXPECT_EQ(first->grids.size(), 1u);
    EXPECT_TRUE(first->names.empty());  // the bank has no body renderer
    // The same board, bank and names: the same BoardEn.
    EXPECT_EQ(StageTexts::build(board_hud(), bank, std::nullopt, std::nullopt, texts, cache).board, first);
    // Other names, another bank, a new generation of the bank: built again.
    const auto other_names =
        StageTexts::build(board_hud(), bank, std::nullopt, std::nullopt, IdNames{{0x41, "Ochanomizu"}}, cache).board;
    EXPECT_NE(other_names, first);
    auto copy = vantrel::test::empty_bank(8);
    put_board(copy, 2);
    const auto other_bank = StageTexts::build(board_hud(), copy, std::nullopt, std::nullopt, texts, cache).board;
    EXPECT_NE(other_bank, other_names);
    // The contents are equal while the pointers differ: the other bank holds the same drawing, but
    // its identity is part of the key.
    EXPECT_EQ(other_bank->grids, first->grids);
    // Setting the font, even to null, starts a new generation of the bank, so boards built before
    // this call no longer match.
    copy.set_body_font(nullptr);
    const auto new_generation = StageTexts::build(board_hud(), copy, std::nullopt, std::nullopt, texts, cache).board;
    EXPECT_NE(new_generation, other_bank);
    EXPECT_EQ(StageTexts::build(board_hud(), copy, std::nullopt, std::nullopt, texts, cache).board, new_generation);
}

// The generator runs only on a miss, so counting its calls shows which keys are told apart.
TEST(StageTexts, TheKeyHoldsTheNamesByPosition) {
    BoardCache cache;
    std::size_t builds = 0;
    const auto get = [&](BoardKey key) {
        return cache.get(key, [&] {
            ++builds;
            return board_en::BoardEn{};
        });
    };
    const BoardKey a{{2, 3}, 1, 7, {{0, "Kanda"}, {2, "Kanda"}}};
    const auto board = get(a);
    EXPECT_EQ(get(a), board);
    // The same two texts at stations 0 and 1 instead of 0 and 2. A key that held only the texts
    // would wrongly return the first board.
    BoardKey b = a;
    b.names = {{0, "Kanda"}, {1, "Kanda"}};
    get(b);
    BoardKey c = b;
    // Only the order of the arts changes, and that alone must cause the third build.
    c.arts = {3, 2};
    get(c);
    EXPECT_EQ(builds, 3u);
}

TEST(HudStageTexts, OnlyPresentMembersReplace) {
    Hud h;
    h.captions.landmark_lines = captions::LandmarkLines{{1, {}}};
    h.captions.captions = captions::Captions{};
    h.captions.captions->names[0] = "Kept";
    int marker = 0;
    // Stands in for the existing board drawing. The counter tells whether it is still installed
    // after each call of set_stage_texts.
    h.board = [&](sprites::SpriteLayer&, const BoardCall&, std::span<const std::uint64_t>) { ++marker; };
    sprites::SpriteLayer layer;
    h.set_stage_texts({});
    ASSERT_TRUE(h.captions.landmark_lines);
    EXPECT_EQ(h.captions.landmark_lines->size(), 1u);
    ASSERT_TRUE(h.captions.captions);
    EXPECT_EQ(h.captions.captions->names.at(0), "Kept");
    h.board(layer, {}, {});
    EXPECT_EQ(marker, 1);

    StageTexts t;
    // Present but empty, so it must clear the one line held before. The captions are left absent
    // in the same object and must survive.
    t.landmark_lines = captions::LandmarkLines{};
    auto board = std::make_shared<board_en::BoardEn>();
    board->grids[7] = {{{90, 110, 20, 9}}, 10, 50, 200};
    board->names[4] = {"Aa", "Aa", 5, 5};
    t.board = board;
    h.set_stage_texts(std::move(t));
    EXPECT_TRUE(h.captions.landmark_lines && h.captions.landmark_lines->empty());
    EXPECT_EQ(h.captions.captions->names.at(0), "Kept");
    const std::uint64_t stations[] = {4};
    // The call names art 7 and passes station 4, matching the grid and the name stored above. Its
    // last two numbers come out as the widget's palette 40 and layer 3.
    h.board(layer, {7, 10, 20, 40, 3}, stations);
    // Still one: the new board replaced the old callback instead of being chained to it.
    EXPECT_EQ(marker, 1);
    ASSERT_EQ(layer.widgets.size(), 1u);
    EXPECT_EQ(layer.widgets[0].layer, 3);
    EXPECT_EQ(std::get<sprites::WidgetKind::Text>(layer.widgets[0].kind.value).style.palette, 40);
}

}  // namespace
}  // namespace vantrel::hud
