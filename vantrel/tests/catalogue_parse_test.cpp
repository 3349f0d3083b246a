/*
 * Checks the grammar of parse_catalogue, which turns a TOML text into a catalogue or into a chain
 * of error messages. One table of documents drives two tests: the first compares the parser's
 * answers, the second hands the same documents to Python's TOML reader, so a case added once is
 * covered by both. The later tests look at what a single error text cannot show: where the chain
 * is split, the order and content of the stored lists, the defaults, and the fixed key and sheet
 * tables. The last one feeds in damaged copies and asks only that the parser returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/english/locale/port_setting_keys.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::locale {
namespace {

using lettering::Align;
using lettering::ShadowSpec;

// The smallest document that parses, since both language and name are required. It ends in a line
// break so that a section can be appended directly. A bare top-level key has to go in front of it
// instead: after the [meta] header, "ui = []" would be read as meta.ui.
const std::string kMeta = "[meta]\nlanguage = \"en\"\nname = \"English\"\n";

struct GrammarCase {
    std::string doc;
    std::string error;  // the chain's short form; empty: the document parses
};

// Every case is valid TOML (checked by an outside reader below) unless it is the one syntax
// error, so each message is the grammar's own.
const std::vector<GrammarCase>& grammar_cases() {
    // Built once, on the first call, and shared by both tests. The number cases sit on the edges
    // of their types: an id stops at 65535, so 0x10000 is refused; rect values run from -128 to
    // 127, so 128 and -129 are refused; pixel rectangles take no negative value and nothing above
    // 65535. Descriptor indexes count from 0, so on sheet 0x544 with its 29 descriptors 28 is
    // accepted and 29 is not. A value of the right size but the wrong type, such as 4.0 in a rect,
    // gets its own message.
    static const std::vector<GrammarCase> cases = {
        {kMeta, ""},
        {"[meta]\nlanguage = \"en\"\n", "meta.name missing"},
        {"[meta]\n", "meta.language missing"},
        {"", "meta.language missing"},
        {"[meta]\nname = \"x\"\n", "meta.language missing"},
        {"[meta]\nlanguage = \"\"\nname = \"\"\n", ""},
        {"[meta]\nlanguage = 1\nname = \"x\"\n", "meta.language must be a string"},
        {"[meta]\nlanguage = \"en\"\nname = \"x\"\nversion = 1\n", "unknown field meta.version"},
        {"meta = 1\n", "[meta] must be a table"},
        {"ui = []\n" + kMeta, "[ui] must be a table"},
        {"[bogus]\n", "unknown section [bogus]"},
        // the first error in key order wins: caption before meta, dreamcast before sheet before tbl
        {"[meta]\nlanguage = 1\n[caption]\nbogus = \"x\"\n", "unknown caption kind \"bogus\""},
        {kMeta + "[tbl]\n0x1 = 1\n[sheet.0x600]\n1 = \"a\"\n[dreamcast.tbl]\n0x2 = 1\n",
         "dreamcast.tbl: tbl.0x2: entry must be a string or a table"},
        {kMeta + "[tbl]\n0x1 = 1\n[sheet.0x600]\n1 = \"a\"\n",
         "sheet.0x600.1: sheet 0x600 has no descriptor table"},
        {"a = 1\n", "unknown section [a]"},
        // keys in byte order: "10" before "2", a key with bytes ≥ 0x80 last
        {kMeta + "[tbl]\n2 = 1\n10 = \"\"\n", "tbl.10: empty text"},
        {kMeta + "[ui]\n\"\xC3\xA9\" = \"x\"\non = \"\"\n", "ui.on: empty text"},
        {"x = 1\n[ui]\n\"\xC3\xA9\" = \"x\"\n", "unknown ui key \"\xC3\xA9\""},
        // id keys
        {kMeta + "[tbl]\n0X206 = \"a\"\n", "tbl key \"0X206\": invalid digit found in string"},
        {kMeta + "[tbl]\n0x = \"a\"\n", "tbl key \"0x\": cannot parse integer from empty string"},
        {kMeta + "[tbl]\n0x10000 = \"a\"\n", "tbl key \"0x10000\": number too large to fit in target type"},
        {kMeta + "[tbl]\n\"\" = \"a\"\n", "tbl key \"\": cannot parse integer from empty string"},
        {kMeta + "[tbl]\n\"0x+206\" = \"a\"\n", ""},
        {kMeta + "[tbl]\n\"+518\" = \"a\"\n", ""},
        {kMeta + "[tbl]\n\"-1\" = \"a\"\n", "tbl key \"-1\": invalid digit found in string"},
        // entry values
        {kMeta + "[tbl]\n1 = true\n", "tbl.1: entry must be a string or a table"},
        {kMeta + "[tbl]\n1 = false\n", "tbl.1: entry must be a string or a table"},
        {kMeta + "[tbl]\n1 = 5\n", "tbl.1: entry must be a string or a table"},
        {kMeta + "[tbl]\n1 = \" \\t\\u3000\"\n", "tbl.1: empty text"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nparts = [{text = \"b\", region = [0, 0, 1, 1]}]\n",
         "tbl.1: give either text or parts, not both"},
        {kMeta + "[tbl.1]\nalign = \"left\"\n", "tbl.1: entry without text"},
        {kMeta + "[tbl.1]\nparts = []\n", "tbl.1: parts is empty"},
        {kMeta + "[tbl.1]\nparts = 1\n", "tbl.1: parts must be an array of tables"},
        {kMeta + "[tbl.1]\nparts = [1]\n", "tbl.1: each part must be a table"},
        {kMeta + "[tbl.1]\nparts = [{}]\n", "tbl.1: part without text"},
        {kMeta + "[tbl.1]\nparts = [{text = 1}]\n", "tbl.1: text"},
        {kMeta + "[tbl.1]\nparts = [{text = \"a\"}]\n", "tbl.1: a part needs a region"},
        {kMeta + "[tbl.1]\nparts = [{text = \"a\", rect = [0, 0, 1, 1]}]\n", "tbl.1: unknown field rect"},
        {kMeta + "[tbl.1]\nparts = [{text = \"a\", parts = []}]\n", "tbl.1: unknown field parts"},
        {kMeta + "[tbl.1]\ntext = 1\n", "tbl.1: text must be a string"},
        {kMeta + "[tbl.1]\ntext = \"a\"\ncolour = 1\n", "tbl.1: unknown field colour"},
        {kMeta + "[tbl.1]\nregion = [0, 0, 8, 8]\nparts = [{text = \"a\"}, {text = \"b\"}]\n", ""},
        {kMeta + "[tbl.1]\nparts = [{text = \"\", region = [0, 0, 1, 1]}, {text = \"b\", region = [0, 1, 1, 1]}]\n", ""},
        {kMeta + "[tbl.1]\nparts = [{text = \"\", region = [0, 0, 1, 1]}, {text = \" \", region = [0, 1, 1, 1]}]\n",
         "tbl.1: empty text"},
        {kMeta + "[tbl.1]\ntext = \"\"\nregion = [0, 0, 1, 1]\n", "tbl.1: empty text"},
        // rect
        {kMeta + "[tbl.1]\ntext = \"a\"\nrect = 1\n", "tbl.1: rect must be [col, row, w, h]"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nrect = [1, 2, 3]\n", "tbl.1: rect must have 4 numbers"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nrect = [1, 2, 3, 4.0]\n", "tbl.1: rect values must be integers"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nrect = [1, 2, 3, 128]\n", "tbl.1: number too large to fit in target type"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nrect = [-129, 2, 3, 4]\n", "tbl.1: number too small to fit in target type"},
        // pixel rectangles
        {kMeta + "[tbl.1]\ntext = \"a\"\nregion = [0, 0, 0, 1]\n", "tbl.1: empty region"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nregion = [-1, 0, 1, 1]\n", "tbl.1: number too small to fit in target type"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nink = [0, 0, 65536, 1]\n", "tbl.1: number too large to fit in target type"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow_ink = \"x\"\n", "tbl.1: shadow_ink must be [x, y, w, h] in pixels"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nink = [0, 0, 1]\n", "tbl.1: ink must have 4 numbers"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nregion = [0, 0, 1, true]\n", "tbl.1: region values must be integers"},
        // entry keys
        {kMeta + "[tbl.1]\ntext = \"a\"\nfont = \"serif\"\n", "tbl.1: font must be body or display"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nalign = \"centre\"\n", "tbl.1: align must be left, center or right"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nstyle = 1\n", "tbl.1: style must be auto, plain or boxed"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nbackdrop = \"none\"\n", "tbl.1: backdrop must be art, solid or grid"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nlayout = \"grid\"\n", "tbl.1: layout must be ink or cell"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nvertical = 1\n", "tbl.1: vertical must be a boolean"},
        {kMeta + "[tbl.1]\ntext = \"a\"\noutline = \"no\"\n", "tbl.1: outline must be a boolean"},
        {kMeta + "[tbl.1]\ntext = \"a\"\ngradient = 0\n", "tbl.1: gradient must be a boolean"},
        {kMeta + "[tbl.1]\ntext = \"a\"\ngroup_outline = 0\n", "tbl.1: group_outline must be a boolean"},
        {kMeta + "[tbl.1]\ntext = \"a\"\ngroup = 1\n", "tbl.1: group must be a string"},
        {kMeta + "[tbl.1]\ntext = \"a\"\ngroup = \"\"\n", "tbl.1: empty group"},
        {kMeta + "[tbl.1]\ntext = \"a\"\ngroup = \" \"\n", ""},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshared_group = \"\"\n", "tbl.1: empty shared_group"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nkanji = \"\\u3000 \"\n", "tbl.1: empty kanji"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nkanji = 1\n", "tbl.1: kanji must be a string"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nline_height = \"1\"\n", "tbl.1: line_height must be a number"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nline_height = 3.01\n", "tbl.1: line_height must be 0.5 to 3"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nline_height = 0.49\n", "tbl.1: line_height must be 0.5 to 3"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nline_height = nan\n", "tbl.1: line_height must be 0.5 to 3"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nline_height = 3\n", ""},
        // shadow
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = [0, 0]\n", "tbl.1: shadow offset (0, 0)"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = [9, 1]\n", "tbl.1: shadow offsets must be -8 to 8"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = [1, -9, \"extrude\"]\n", "tbl.1: shadow offsets must be -8 to 8"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = [1, 1, \"sweep\"]\n",
         "tbl.1: shadow must be true, false, [dx, dy] or [dx, dy, \"extrude\"]"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = [1]\n",
         "tbl.1: shadow must be true, false, [dx, dy] or [dx, dy, \"extrude\"]"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = [1, 1.5]\n",
         "tbl.1: shadow must be true, false, [dx, dy] or [dx, dy, \"extrude\"]"},
        {kMeta + "[tbl.1]\ntext = \"a\"\nshadow = \"found\"\n",
         "tbl.1: shadow must be true, false, [dx, dy] or [dx, dy, \"extrude\"]"},
        // kanji pieces at " · "
        {kMeta + "[tbl.1]\ntext = \"Ann \\u00B7 Bo\"\nkanji = \"\\u5B89\"\n",
         "tbl.1: kanji \"\xE5\xAE\x89\": not one per name of \"Ann \xC2\xB7 Bo\""},
        {kMeta + "[tbl.1]\ntext = \"Ann \\u00B7 Bo\"\nkanji = \"\\u5B89 \\u00B7 \\u574A\"\n", ""},
        {kMeta + "[tbl.1]\ntext = \"Ann\\u00B7Bo\"\nkanji = \"\\u5B89\"\n", ""},
        // sheets
        {kMeta + "[sheet.0x544]\n29 = \"a\"\n", "sheet.0x544.29: index \xE2\x89\xA5 29"},
        {kMeta + "[sheet.0x544]\n28 = \"a\"\n", ""},
        {kMeta + "[sheet.0x544]\n\"+28\" = \"a\"\n", ""},
        {kMeta + "[sheet.0x544]\nname = \"a\"\n", "sheet.0x544.name: a named sheet entry needs a rect"},
        {kMeta + "[sheet.0x544.3]\ntext = \"a\"\nrect = [0, 0, 1, 1]\n", "sheet.0x544.3: rect on a descriptor"},
        {kMeta + "[sheet.0x600]\n3 = \"a\"\n", "sheet.0x600.3: sheet 0x600 has no descriptor table"},
        {kMeta + "[sheet.0x600.name]\ntext = \"a\"\nrect = [0, 0, 1, 1]\n", ""},
        {kMeta + "[sheet.0x600.\"-1\"]\ntext = \"a\"\nrect = [0, 0, 1, 1]\n", ""},
        {kMeta + "[sheet.0x600.99999999999999999999]\ntext = \"a\"\nrect = [0, 0, 1, 1]\n", ""},
        {kMeta + "[sheet]\n0x544 = 1\n", "sheet.0x544"},
        {kMeta + "[sheet.0X544]\n1 = \"a\"\n", "sheet key \"0X544\": invalid digit found in string"},
        {kMeta + "[sheet.0x544]\n1 = false\n", "sheet.0x544.1: entry must be a string or a table"},
        {kMeta + "[sheet.0x4fa.14]\ntext = \"a\"\nalign = \"middle\"\n",
         "sheet.0x4fa.14: align must be left, center or right"},
        // dreamcast
        {kMeta + "[dreamcast.sheet.0x4fa.14]\ntext = \"a\"\nalign = \"middle\"\n",
         "dreamcast.sheet: sheet.0x4fa.14: align must be left, center or right"},
        {kMeta + "[dreamcast.tbl]\n0x49a = false\n", ""},
        {kMeta + "[dreamcast.sheet.0x4fa]\n1 = false\n", "dreamcast.sheet: sheet.0x4fa.1: entry must be a string or a table"},
        {kMeta + "[dreamcast.plates]\n", "unknown section dreamcast.plates"},
        {kMeta + "[dreamcast]\ntbl = 1\n", "dreamcast.tbl: [tbl] must be a table"},
        {kMeta + "[dreamcast.tbl]\n0xg = \"a\"\n", "dreamcast.tbl: tbl key \"0xg\": invalid digit found in string"},
        // station plates and landmarks
        {kMeta + "[station_plate]\n92 = \"Last\"\n", ""},
        {kMeta + "[station_plate]\n93 = \"Past\"\n", "station_plate.93: not a station-name id"},
        {kMeta + "[station_plate]\n0x5d = \"Past\"\n", "station_plate.0x5d: not a station-name id"},
        {kMeta + "[station_plate]\n1 = 2\n", "station_plate.1"},
        {kMeta + "[station_plate]\nx = \"a\"\n", "station_plate key \"x\": invalid digit found in string"},
        {kMeta + "[landmark]\n0x700 = \"  \"\n", "landmark.0x700: empty text"},
        {kMeta + "[landmark]\n70000 = \"a\"\n", "landmark key \"70000\": number too large to fit in target type"},
        // captions
        {kMeta + "[caption]\nfont = \"serif\"\n", "caption.font: font must be body or display"},
        {kMeta + "[caption]\nbanner_font = 1\n", "caption.banner_font: font must be body or display"},
        {kMeta + "[caption]\nstaff_kanji = 1\n", "caption.staff_kanji"},
        {kMeta + "[caption]\nstaff_kanji = \"(kanji)\"\n", "caption.staff_kanji: no {kanji}"},
        {kMeta + "[caption]\nstaff_kanji = \"{kanji}\"\n", ""},
        {kMeta + "[caption]\npass = 1\n", "caption.pass"},
        {kMeta + "[caption]\nstop = \"\"\n", "caption.stop: empty text"},
        {kMeta + "[caption]\narrive = \"a\"\n", "unknown caption kind \"arrive\""},
        // subtitles
        {kMeta + "[subtitle]\n0x14e_0x150 = \"a\"\nseq_0x11 = \"b\"\n0x97 = \"c\"\n\"0x+97\" = \"d\"\nlimit = \"e\"\n", ""},
        {kMeta + "[subtitle]\n0x14e_ = \"a\"\n", "unknown subtitle key \"0x14e_\""},
        {kMeta + "[subtitle]\nseq_0x = \"a\"\n", "unknown subtitle key \"seq_0x\""},
        {kMeta + "[subtitle]\n0x1_0x2_0x3 = \"a\"\n", "unknown subtitle key \"0x1_0x2_0x3\""},
        {kMeta + "[subtitle]\n0x10000 = \"a\"\n", "unknown subtitle key \"0x10000\""},
        {kMeta + "[subtitle]\n151 = \"a\"\n", "unknown subtitle key \"151\""},
        {kMeta + "[subtitle]\nsignal = 1\n", "subtitle.signal"},
        // ui
        {kMeta + "[ui]\nlang_desc = \"a\"\n", ""},
        {kMeta + "[ui]\nsetup_banana = \"a\"\n", "unknown ui key \"setup_banana\""},
        {kMeta + "[ui]\non = \"  \"\n", "ui.on: empty text"},
        {kMeta + "[ui]\non = 1\n", "ui.on"},
    };
    // The vector is static, so the returned reference stays good for the rest of the run and both
    // tests see the same indexes.
    return cases;
}

// Compares the short form, in which the messages of the chain are joined by ": ". Only one error
// comes back per document, so cases with several faults pin the order of the walk: in "x = 1"
// followed by a bad ui key, the ui key is reported because "ui" sorts before "x". The same case
// has no [meta] at all, which shows that an absent meta is reported only after the sections that
// are present have passed.
TEST(CatalogueGrammar, EveryMessageInKeyOrder) {
    // The document itself is printed with each failure, because the cases carry no name or number
    // of their own.
    for (const GrammarCase& c : grammar_cases()) {
        const auto got = parse_catalogue(c.doc);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is called
            // here only if the parser did return an error.
            EXPECT_TRUE(got) << c.doc << "\n" << got.error().short_form();
        } else {
            // This has to be an ASSERT, as the next line reads error(), which exists only on
            // failure. It also ends the whole test, so the cases after a wrongly accepted document
            // are not run.
            ASSERT_FALSE(got) << c.doc;
            EXPECT_EQ(got.error().short_form(), c.error) << c.doc;
        }
    }
}

// An independent TOML reader agrees that every fixture above is valid TOML, so none of the
// grammar's messages stands in for a syntax error.
TEST(CatalogueGrammar, FixturesAreValidToml) {
    // Holds the fixtures and the script together. The script looks only for names ending in .toml,
    // so it does not pick up check.py. Numbers padded to three digits make the sorted names follow
    // the table, and a reported 007.toml is the case at index 7.
    const testkit::TempDir dir;
    const auto& cases = grammar_cases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        testkit::write_file(dir / fmt::format("{:03}.toml", i), testkit::ascii(cases[i].doc));
    // The script catches the exception for each file and goes on, so one run lists all the
    // fixtures that Python rejects. A bad fixture therefore does not change the exit status; it
    // shows only in the output.
    testkit::write_file(dir / "check.py", testkit::ascii(
        "import sys, tomllib, pathlib\n"
        "for p in sorted(pathlib.Path(sys.argv[1]).glob('*.toml')):\n"
        "    try:\n"
        "        tomllib.loads(p.read_text(encoding='utf-8'))\n"
        "    except Exception as e:\n"
        "        print(p.name, e)\n"));
    // Starts at a failing value, so a run that never sets the status cannot pass for a success.
    int status = -1;
    const std::string out = testkit::run_command(
        "/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + dir.path().string() + "'", &status);
    // A status other than 0 means that the script did not run to its end. An empty output would
    // then prove nothing, so the test stops before looking at it.
    ASSERT_EQ(status, 0) << out;
    // No output means no rejected fixture. On failure the text names each rejected file and gives
    // Python's reason.
    EXPECT_EQ(out, "");
}

// The header "[ui" lacks its closing bracket, so the text fails before the grammar sees any
// section. The chain then has two messages: a fixed first one, and a second in the words of the
// TOML reader. The second is only required to be non-empty, so that a change of wording in the
// reader does not break the test.
TEST(CatalogueGrammar, SyntaxErrorsNameTheReader) {
    const auto got = parse_catalogue(kMeta + "[ui\n");
    ASSERT_FALSE(got);
    const auto messages = got.error().messages();
    // Guards the two index accesses below, which would run past the end of a shorter chain.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "catalogue is not valid TOML");
    EXPECT_FALSE(messages[1].empty());
}

// The short form hides where one message ends and the next begins, because some messages contain
// ": " themselves. "sheet.0x600.3: sheet 0x600 has no descriptor table" is a single message, while
// the text for the key "0x" is two: the key, then the reason from the number parser. A dreamcast
// sheet entry gives three, one for the outer section, one for the entry and one for the cause.
TEST(CatalogueGrammar, ChainShape) {
    struct Shape {
        std::string doc;
        std::vector<std::string> messages;
    };
    const Shape shapes[] = {
        {kMeta + "[dreamcast.sheet.0x4fa.14]\ntext = \"a\"\nalign = \"middle\"\n",
         {"dreamcast.sheet", "sheet.0x4fa.14", "align must be left, center or right"}},
        {kMeta + "[sheet.0x600]\n3 = \"a\"\n", {"sheet.0x600.3: sheet 0x600 has no descriptor table"}},
        {kMeta + "[tbl]\n0x = \"a\"\n", {"tbl key \"0x\"", "cannot parse integer from empty string"}},
        {kMeta + "[ui]\non = \"\"\n", {"ui.on: empty text"}},
        {kMeta + "[caption]\nfont = 1\n", {"caption.font", "font must be body or display"}},
    };
    for (const Shape& s : shapes) {
        const auto got = parse_catalogue(s.doc);
        ASSERT_FALSE(got) << s.doc;
        const auto messages = got.error().messages();
        // Copied into a vector of strings so that length and content are compared together and a
        // failure prints both lists in full.
        EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.end()), s.messages) << s.doc;
    }
}

// Fixes what a catalogue holds when the optional sections are absent. Code that reads it can then
// loop over the lists without first asking whether a section was written.
TEST(CatalogueGrammar, OnlyMetaGivesEmptyLists) {
    const auto c = parse_catalogue(kMeta);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->language, "en");
    EXPECT_EQ(c->name, "English");
    // One expectation covers all six lists, so a failure says that one of them is filled but not
    // which.
    EXPECT_TRUE(c->entries.empty() && c->station_plates.empty() && c->landmarks.empty() && c->captions.empty() &&
                c->subtitles.empty() && c->ui.empty());
    // Unset is different from empty here: a written staff_kanji must contain {kanji}, so an empty
    // text could not come out of a document that parses.
    EXPECT_FALSE(c->staff_kanji);
    EXPECT_EQ(c->caption_font, FontChoice::Body);
    EXPECT_EQ(c->banner_font, FontChoice::Body);
}

// Shows how an id key is read. A lower-case "0x" is taken off and switches to hexadecimal, then
// one plus sign is allowed, then digits must follow. "0x206" gives 2 * 256 + 6 = 518, the same id
// as "518" and "0x+206". "0X206" is read as decimal and fails at the X, "++1" fails at the second
// sign, and "0x" leaves nothing to parse. The hexadecimal digits themselves may be of either case.
TEST(CatalogueGrammar, IdKeys) {
    struct IdCase {
        const char* key;
        std::expected<std::uint16_t, std::string> id;
    };
    const IdCase cases[] = {
        {"0x206", 518}, {"518", 518}, {"+518", 518}, {"0x+206", 518}, {"0xFFff", 65535}, {"0", 0},
        {"0X206", std::unexpected("invalid digit found in string")},
        {"0x", std::unexpected("cannot parse integer from empty string")},
        {"0x10000", std::unexpected("number too large to fit in target type")},
        {"65536", std::unexpected("number too large to fit in target type")},
        {"++1", std::unexpected("invalid digit found in string")},
        {" 1", std::unexpected("invalid digit found in string")},
    };
    // The whole result is compared, so a case passes only if value matches value or error text
    // matches error text.
    for (const IdCase& c : cases) EXPECT_EQ(parse_id_key(c.key), c.id) << c.key;
}

// Entries are stored in byte order of section and key, not in the order written and not by number.
// The sections come as dreamcast, sheet, tbl, although the document has tbl first. Within tbl the
// keys sort as text: "0x1ac", "0x1ad", "10", "2", which places id 10 before id 2.
TEST(CatalogueGrammar, EntriesInSectionAndKeyOrder) {
    const auto c = parse_catalogue(kMeta +
                                   "[tbl]\n2 = \"two\"\n10 = \"ten\"\n0x1ad = \"d\"\n0x1ac = \"c\"\n"
                                   "[sheet.0x544]\n3 = \"three\"\n[sheet.0x544.named]\ntext = \"n\"\nrect = [1, 27, -1, 3]\n"
                                   "[dreamcast.tbl]\n0x49a = false\n");
    ASSERT_TRUE(c) << c.error().short_form();
    std::vector<EntryTarget> targets;
    for (const auto& e : c->entries) targets.push_back(e.target);
    // The rect was written as [1, 27, -1, 3] and is expected as {1, 27, 0, 3}: a negative width is
    // accepted by the grammar and stored as 0. On the same sheet, key "3" becomes a descriptor
    // index, while "named" becomes a rectangle that carries its name.
    const std::vector<EntryTarget> expected = {
        {EntryTarget::Tbl{0x49a, {}}},
        {EntryTarget::Sheet{0x544, 3}},
        {EntryTarget::Rect{0x544, "named", {1, 27, 0, 3}}},
        {EntryTarget::Tbl{0x1ac, {}}},
        {EntryTarget::Tbl{0x1ad, {}}},
        {EntryTarget::Tbl{10, {}}},
        {EntryTarget::Tbl{2, {}}},
    };
    EXPECT_EQ(targets, expected);
    // The value false is allowed in dreamcast.tbl only. It still produces an entry, marked as
    // dreamcast and without parts, so code that walks the entries must expect an empty parts list.
    EXPECT_TRUE(c->entries[0].dreamcast);
    EXPECT_TRUE(c->entries[0].parts.empty());
    EXPECT_FALSE(c->entries[1].dreamcast);
    EXPECT_EQ(c->entries.back().parts.size(), 1u);
    EXPECT_EQ(c->entries.back().parts[0].text, "two");
}

// Settings on the entry act as defaults for its parts, and a part's own key replaces them. This is
// also what makes these parts acceptable, since neither has a region of its own and a part without
// any region is an error. The keys "region" and "vertical" sort after "parts", so the parts cannot
// be finished while the keys are still being walked.
TEST(CatalogueGrammar, PartsInheritEntrySettingsWhateverTheOrder) {
    // "align" sorts before "parts" and "valign"-like keys after it: both reach every part.
    const auto c = parse_catalogue(kMeta +
                                   "[tbl.1]\nalign = \"left\"\nvertical = true\nregion = [0, 0, 4, 4]\n"
                                   "parts = [{text = \"a\"}, {text = \"b\", align = \"right\", line_height = 2}]\n");
    ASSERT_TRUE(c) << c.error().short_form();
    const auto& parts = c->entries.at(0).parts;
    // Stops here if the count is off, because the lines below index both parts.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].align, Align::Left);
    EXPECT_EQ(parts[1].align, Align::Right);
    EXPECT_TRUE(parts[0].vertical && parts[1].vertical);
    EXPECT_EQ(parts[0].region, (PixelRect{0, 0, 4, 4}));
    // The line height was set on the second part alone, and it must not leak into its neighbour or
    // back into the entry.
    EXPECT_FALSE(parts[0].line_height);
    EXPECT_EQ(parts[1].line_height, 2.0f);
}

// Sets the fields of a part in one document and reads each one back, so a key that is stored in
// the wrong field shows up. The three rectangles use twelve different numbers for that reason: two
// rectangles swapped, or two coordinates swapped within one, would not compare equal.
TEST(CatalogueGrammar, PartFields) {
    const auto c = parse_catalogue(kMeta +
                                   "[tbl.1]\ntext = \"Hi\\nthere\"\ngroup = \"g\"\nshared_group = \"s\"\n"
                                   "line_height = 1.25\nregion = [1, 2, 3, 4]\nshadow_ink = [5, 6, 7, 8]\n"
                                   "ink = [9, 10, 11, 12]\nvertical = true\noutline = false\ngradient = false\n"
                                   "layout = \"cell\"\ngroup_outline = true\nfont = \"display\"\nalign = \"right\"\n"
                                   "style = \"boxed\"\nbackdrop = \"grid\"\nshadow = [-2, 3, \"extrude\"]\n"
                                   "[tbl.2]\ntext = \"x\"\nshadow = false\n[tbl.3]\ntext = \"x\"\nshadow = [1, 0]\n"
                                   "[tbl.4]\ntext = \"x\"\nshadow = true\n");
    ASSERT_TRUE(c) << c.error().short_form();
    const EntryPart& p = c->entries.at(0).parts.at(0);
    // The TOML escape \n has become a real line break in the stored text.
    EXPECT_EQ(p.text, "Hi\nthere");
    EXPECT_EQ(p.group, "g");
    EXPECT_EQ(p.shared_group, "s");
    // 1.25 has an exact binary form, so the double read from the text and the float stored are
    // equal and no tolerance is needed.
    EXPECT_EQ(p.line_height, 1.25f);
    EXPECT_EQ(p.region, (PixelRect{1, 2, 3, 4}));
    EXPECT_EQ(p.shadow_ink, (PixelRect{5, 6, 7, 8}));
    EXPECT_EQ(p.ink, (PixelRect{9, 10, 11, 12}));
    EXPECT_TRUE(p.vertical);
    EXPECT_FALSE(p.outline);
    EXPECT_FALSE(p.gradient);
    EXPECT_EQ(p.layout, lettering::PartLayout::Cell);
    EXPECT_TRUE(p.group_outline);
    EXPECT_EQ(p.font, FontChoice::Display);
    EXPECT_EQ(p.align, Align::Right);
    EXPECT_EQ(p.style, lettering::BoxStyle::Boxed);
    EXPECT_EQ(p.backdrop, lettering::Backdrop::Grid);
    // The forms of shadow map to four kinds: three values with "extrude", false for none, two
    // numbers for a plain offset, and true for found. The offset [1, 0] is valid because only (0,
    // 0) is refused; one zero is enough to keep a direction.
    EXPECT_EQ(p.shadow, ShadowSpec::extrude(-2, 3));
    EXPECT_EQ(c->entries.at(1).parts.at(0).shadow, ShadowSpec::none());
    EXPECT_EQ(c->entries.at(2).parts.at(0).shadow, ShadowSpec::offset(1, 0));
    EXPECT_EQ(c->entries.at(3).parts.at(0).shadow, ShadowSpec::found());
    // A plain string is one part at the defaults.
    const auto s = parse_catalogue(kMeta + "[tbl]\n1 = \" padded \"\n");
    ASSERT_TRUE(s);
    // A default-constructed part supplies the expected values, so this check follows the defaults
    // of EntryPart instead of repeating them. The text keeps its spaces: trimming decides whether
    // a text counts as empty, but the stored text is the one written.
    EntryPart plain;
    plain.text = " padded ";
    EXPECT_EQ(s->entries.at(0).parts.at(0).text, plain.text);
    EXPECT_EQ(s->entries.at(0).parts.at(0).align, plain.align);
    EXPECT_EQ(s->entries.at(0).parts.at(0).shadow, plain.shadow);
    // Stated as a plain value, unlike the lines above, so a change of this default is noticed. It
    // is also why the large document earlier writes outline = false: true would not show that the
    // key was read.
    EXPECT_TRUE(s->entries.at(0).parts.at(0).outline);
}

// Follows the simple sections from text to lists. Plate and landmark keys become numbers, while
// caption, subtitle and ui keys stay strings. The lists are in key order: "0x1" comes before "2"
// although it was written second, and "off" comes before "on".
TEST(CatalogueGrammar, SectionsStoredAsWritten) {
    const auto c = parse_catalogue(kMeta +
                                   "[station_plate]\n2 = \"B\"\n0x1 = \" A \"\n[landmark]\n0x700 = \"Tower\"\n"
                                   "[caption]\nbanner_font = \"display\"\nfont = \"display\"\nstaff_kanji = \"({kanji})\"\n"
                                   "pass = \"Passing {name}\"\n[subtitle]\n0x97 = \"Go\"\n[ui]\non = \"On\"\noff = \"Off\"\n");
    ASSERT_TRUE(c) << c.error().short_form();
    using Pairs16 = std::vector<std::pair<std::uint16_t, std::string>>;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(c->station_plates, (Pairs16{{1, " A "}, {2, "B"}}));
    EXPECT_EQ(c->landmarks, (Pairs16{{0x700, "Tower"}}));
    // Only "pass" is left in the list. The two font keys and staff_kanji share the section but go
    // to fields of their own, so code that walks the captions does not meet them.
    EXPECT_EQ(c->captions, (Pairs{{"pass", "Passing {name}"}}));
    // The key keeps its written form "0x97" and is not turned into 151.
    EXPECT_EQ(c->subtitles, (Pairs{{"0x97", "Go"}}));
    EXPECT_EQ(c->ui, (Pairs{{"off", "Off"}, {"on", "On"}}));
    EXPECT_EQ(c->staff_kanji, "({kanji})");
    EXPECT_EQ(c->caption_font, FontChoice::Display);
    EXPECT_EQ(c->banner_font, FontChoice::Display);
}

// The totals are fixed on purpose, so adding or removing a key means changing the number here too.
// The 104 ui keys of the settings are 2 * 52: each setting has one key for its name and one with
// "_desc" added, and the loop checks that the ui table knows both.
TEST(CatalogueGrammar, KnownKeys) {
    EXPECT_EQ(known_ui_keys().size(), 228u);
    EXPECT_EQ(port_setting_keys().size(), 52u);
    EXPECT_EQ(port_setting_ui_keys().size(), 104u);
    for (std::string_view k : port_setting_keys()) {
        EXPECT_TRUE(is_known_ui_key(k)) << k;
        EXPECT_TRUE(is_known_ui_key(std::string(k) + "_desc")) << k;
    }
    // The bare prefix is no key, so the lookup must match whole keys and not just their beginning.
    EXPECT_FALSE(is_known_ui_key("setup_"));
    EXPECT_FALSE(is_known_ui_key("controls_mode_7"));
    struct Count {
        std::uint16_t sheet;
        std::optional<std::uint64_t> count;
    };
    // These counts are the limits that the sheet cases of the grammar run into. A sheet without a
    // count, such as 0x600, has no descriptor table, so a numeric key with a plain text is refused
    // there, while named rectangles are still allowed.
    const Count counts[] = {{0x4fa, 37}, {0x4fb, 37}, {0x50b, 5}, {0x513, 5}, {0x53f, 2}, {0x544, 29},
                            {0x54d, 2},  {0x55f, 4},  {0x560, 5}, {0x561, 2}, {0x564, 28}, {0x600, std::nullopt}};
    // The sheet is printed in decimal on failure: 0x544 appears as 1348.
    for (const Count& c : counts) EXPECT_EQ(sheet_descriptor_count(c.sheet), c.count) << c.sheet;
}

// Cut and damaged copies of a catalogue that uses every section: never a crash under the
// sanitizers, whatever the parser answers.
TEST(CatalogueGrammar, DamagedCopiesNeverCrash) {
    // The dot between the names is written once as an escape and once as raw bytes, and the kanji
    // are raw too, so the damage below also hits the middle of multi-byte characters.
    const std::string doc = kMeta +
                            "[tbl.0x1ac]\ntext = \"A \\u00B7 B\"\nkanji = \"\xE5\xAE\x89 \xC2\xB7 \xE5\x9D\x8A\"\n"
                            "region = [0, 0, 8, 8]\nshadow = [1, 1, \"extrude\"]\nline_height = 1.5\n"
                            "[sheet.0x544]\n3 = \"x\"\n[sheet.0x544.n]\ntext = \"n\"\nrect = [0, 1, 2, 3]\n"
                            "[dreamcast.tbl]\n0x49a = false\n[station_plate]\n1 = \"P\"\n[landmark]\n2 = \"L\"\n"
                            "[caption]\nstaff_kanji = \"{kanji}\"\n[subtitle]\n0x14e_0x150 = \"s\"\n"
                            "[ui]\non = \"\xE3\x82\xAA\xE3\x83\xB3\"\n";
    // The undamaged text has to parse first. If it failed early, the damaged copies would stop at
    // the same place and the later sections would go untested.
    ASSERT_TRUE(parse_catalogue(doc));
    // Tries each cut, from the empty text to one byte short of the whole. The pieces are views
    // into doc, so the byte after the cut is ordinary text and not a terminator. The result is
    // dropped because a value and an error are equally fine.
    for (std::size_t n = 0; n < doc.size(); ++n) (void)parse_catalogue(std::string_view(doc).substr(0, n));
    // Damages one byte at a time in four ways. 0x01 gives a neighbouring character, turning '='
    // into '<'; 0x20 changes the case of a letter and turns '[' into '{'; 0x80 moves a byte into
    // or out of the ASCII range, which breaks UTF-8 sequences; 0xFF inverts all the bits.
    for (std::size_t i = 0; i < doc.size(); ++i)
        for (unsigned char flip : {0x01, 0x20, 0x80, 0xFF}) {
            // A fresh copy each time, so exactly one byte differs from the valid text.
            std::string copy = doc;
            // The XOR is done on unsigned values because plain char may be signed.
            copy[i] = static_cast<char>(static_cast<unsigned char>(copy[i]) ^ flip);
            (void)parse_catalogue(copy);
        }
}

}  // namespace
}  // namespace vantrel::locale
