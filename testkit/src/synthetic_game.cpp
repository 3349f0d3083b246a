#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/testkit/synth_hud_play.hpp"

#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"
#include "vantrel/testkit/synth_navigator.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace vantrel::testkit {

namespace {

using synthetic::kRouteMark;

// Runs of model 1 (plain track) over the main line in steps of 100 points, one every 25
// buckets (a bucket covers 4 main-line slots).
void add_main_runs(RouteBuilder& b, std::size_t points) {
    b.buckets.assign((points + 3) / 4, {});
    for (std::size_t from = 0; from < points; from += 100) {
        const std::size_t to = std::min(from + 100, points);
        b.buckets[from / 4].push_back(
            SynthRun{1, 0, 0x00010203u, SlotRef::at(0, static_cast<std::int64_t>(from)),
                    SlotRef::at(0, static_cast<std::int64_t>(to)), 1.0f});
    }
}

std::vector<Placement> placements_along(const std::vector<TrackPoint>& main, std::size_t count,
                                        std::size_t first, std::size_t step) {
    std::vector<Placement> out;
    for (std::size_t j = 0; j < count; ++j) {
        const TrackPoint& p = main.at(first + step * j);
        out.push_back({static_cast<std::int32_t>(1000 + j), p.x + 1.5f, 0, p.z,
                       j % 2 == 0 ? 0.0f : 3.14159265f});
    }
    return out;
}

CarRecord car(std::int32_t model, std::int32_t k) {
    CarRecord c;
    const std::int32_t base = 20000 + 100 * model + 5 * k;
    c.id = base;
    for (std::uint32_t j = 0; j < 4; ++j) c.words[j] = static_cast<std::uint32_t>(base) + j + 1;
    // Lead before the car moves, and its offset in the consist (walked back by its negation).
    c.values = {2.0f * static_cast<float>(k), -2.0f * static_cast<float>(k)};
    return c;
}

std::vector<CarRecord> consist(std::int32_t model, std::int32_t cars) {
    std::vector<CarRecord> out;
    for (std::int32_t k = 0; k < cars; ++k) out.push_back(car(model, k));
    return out;
}

std::vector<CgTile> synthetic_tiles() {
    std::vector<CgTile> tiles(synthetic::kArtTiles);
    std::uint32_t lcg = 12345;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t x = i % 16, y = i / 16;
        tiles[1][i] = static_cast<std::uint8_t>(i);                     // every index once
        tiles[2][i] = 7;                                                // one colour
        tiles[3][i] = static_cast<std::uint8_t>((x + y) % 2 ? 3 : 200);  // checkerboard
        tiles[4][i] = static_cast<std::uint8_t>((x + y) / 4 * 16 + 1);    // diagonal bands
        lcg = lcg * 1103515245u + 12345u;
        tiles[5][i] = static_cast<std::uint8_t>(lcg >> 24);              // noise, zeros too
        tiles[6][i] = static_cast<std::uint8_t>(y / 2 * 30 + 2);         // runs across rows
        tiles[7][i] = static_cast<std::uint8_t>(x == 0 || y == 0 || x == 15 || y == 15 ? 255 : 0);
    }
    return tiles;
}

Palette trailer_palette(std::uint32_t k) {
    Palette p{};
    for (std::uint32_t i = 1; i < 256; ++i)
        p[i] = (k + 1) << 24 | (255 - i) << 16 | i << 8 | (i ^ k);
    return p;
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

Palette synthetic_exe_palette(std::uint8_t slot) {
    Palette p{};
    for (std::uint32_t i = 1; i < 256; ++i)
        p[i] = std::uint32_t{slot} << 16 | (i * 7 & 0xFF) << 8 | i;  // G = slot, R, B from i
    return p;
}

RouteBuilder synthetic_route_a() {
    using namespace synthetic;
    RouteBuilder b;
    b.header_word0 = kRouteMark;

    TrackLayout layout(0.0, 0.0, 0.0);
    layout.straight(600).curve(400, 160.0).grade(0.01).straight(400).grade(0.0).straight(720);
    std::vector<TrackPoint> main = layout.take();
    set_flags(main, 700, 900, kTunnelMark | 5);
    for (std::size_t i = 1300; i < 1360; ++i) main[i].flags = static_cast<std::uint16_t>(28 + (i - 1300) / 20);
    set_flags(main, 1500, 1550, kNoPieceKind);
    set_flags(main, 1600, 1700, 6);

    // The siding beside station 1, 0.45 units to the right of main-line points 1000-1199.
    std::vector<TrackPoint> side;
    for (std::size_t i = 0; i < kSidePoints; ++i) {
        const TrackPoint& p = main[1000 + i];
        const TrackPoint& q = main[1001 + i];
        const double px = p.x, pz = p.z;
        const double dx = double{q.x} - px, dz = double{q.z} - pz;
        const double len = std::sqrt(dx * dx + dz * dz);
        side.push_back({static_cast<float>(px + 0.45 * dz / len),
                        static_cast<float>(pz - 0.45 * dx / len), p.height, 0});
    }

    SynthSegment seg0;
    seg0.points = main;
    seg0.start_marker = true;
    seg0.end_marker = true;
    seg0.value_a = 1;
    SynthSegment seg1;
    seg1.points = std::move(side);
    seg1.start_marker = true;
    seg1.end_marker = true;
    seg1.marker_x_bits = true;
    seg1.link_a = SlotRef::at(0, 1000);
    seg1.link_b = SlotRef::at(0, 1200);
    seg1.value_a = 2;
    b.segments = {std::move(seg0), std::move(seg1)};

    b.spawns = {{3, 1, SlotRef::at(0, 1700)}, {4, 0, SlotRef::at(1, 20)}};
    b.placements = placements_along(main, 6, 250, 300);
    b.activations = {{100, {1, 2}}, {500, {-1, 3}}, {800, {-2, 4}},
                     {1100, {-3, 5}}, {1400, {-4}}, {1700, {-5}}};
    add_main_runs(b, kRouteAPoints);
    // The siding's track, up to the position just past the side track run.
    b.buckets[250].push_back(SynthRun{2, 1, 0, SlotRef::at(1, 0), SlotRef::at(1, kSidePoints + 1), 0.5f});
    b.stops.assign(std::begin(kRouteAStops), std::end(kRouteAStops));
    return b;
}

RouteBuilder synthetic_route_b() {
    using namespace synthetic;
    RouteBuilder b;
    b.header_word0 = kRouteMark;

    TrackLayout layout(40.0, 300.0, 0.3, 0.5);
    layout.grade(-0.005).straight(500).curve(600, -200.0).straight(600);
    std::vector<TrackPoint> main = layout.take();
    set_flags(main, 400, 500, 7);
    set_flags(main, 1000, 1100, kTunnelMark | 5);

    SynthSegment seg0;
    seg0.points = main;
    seg0.start_marker = true;
    seg0.end_marker = true;
    b.segments = {std::move(seg0)};
    b.spawns = {{6, 0, SlotRef::at(0, 200)}};
    b.placements = placements_along(main, 3, 300, 600);
    b.activations = {{300, {1}}, {900, {-1, 2}}, {1500, {-2}}};
    add_main_runs(b, kRouteBPoints);
    b.stops.assign(std::begin(kRouteBStops), std::end(kRouteBStops));
    return b;
}

SyntheticGame synthetic_game() {
    using namespace synthetic;
    SyntheticGame g;
    SynthExe& exe = g.exe;
    exe.com_names[kComA] = ascii(kComAName);
    exe.com_names[kComB] = ascii(kComBName);
    exe.model_set_rows[0] = {0, -1, 2, -1};

    SynthStage& st = exe.stage(kStage);
    st.scene_kind = 1;
    st.model_row = 0;
    st.segments = {{kComA, 0}, {kComB, 2}};
    // Rows: time (ticks), position (m), leg start distance (m), stop flag, brake load,
    // home-signal distance (m), approach distance (m), unused, forced-stop distance (m).
    // Harder difficulties give less time for each leg.
    for (std::int32_t d = 0; d < static_cast<std::int32_t>(kDifficultyCount); ++d) {
        const std::int32_t tight = 150 * d;
        st.timetables[static_cast<std::size_t>(d)] = {
            timetable_row(972000, 0, 1000, 1, 100, 150, 400, 0, 50),
            timetable_row(975000 - tight, 1000, 1000, 1, 100, 150, 400, 0, 50),
            timetable_row(978900 - 2 * tight, 2000, 1250, 1, 110, 150, 400, 0, 50),
            timetable_row(983400 - 3 * tight, 3250, 0, 1, 120, 150, 400, 0, 50),
        };
    }
    st.station_names = {sjis("合成一条"), sjis("合成二条　"), sjis("合成三条  "), sjis("合成四条")};
    // station, trigger distance (m), kind, value, second value, third value
    st.course_events = {
        StageEvent{{0, 700, 3, 1, 100, 0}},  // horn point
        StageEvent{{2, 1000, 9, 3, 90, 0}},  // hint
    };
    st.limit_events = {
        StageEvent{{1, 900, 4, 60, 200, 0}},  // 60 km/h limit
        StageEvent{{1, 400, 6, 0, 0, 0}},     // its end
    };
    // flags, speed (km/h), count, model (-1: the route spawn's), station, distance (m), mask,
    // route spawn
    st.traffic_spawns = {
        StageSpawn{{0, 70, 0, -1, 0, 600, 0x0003, 0}},
        StageSpawn{{3, 40, 200, 5, 2, 900, 0x0002, 0}},
    };

    exe.traffic_models[2] = {consist(2, 3), consist(2, 3), 0};
    exe.traffic_models[3] = {consist(3, 2), consist(3, 2), 0};
    exe.traffic_models[5] = {consist(5, 4), consist(5, 4), 3};

    SynthDemoTables::sample().write_to(exe);
    SynthNavigatorTables::sample().write_to(exe);
    for (const ExePaletteRow& row : EXE_PALETTES) {
        Bytes colours;
        for (std::uint32_t c : synthetic_exe_palette(row.slot))
            for (int b = 0; b < 4; ++b) colours.push_back(static_cast<std::uint8_t>(c >> (8 * b)));
        exe.poke(row.va, colours);
    }
    // The stage HUD's own tables (the coupling game's and the signal sets).
    SynthHudPlayTables::sample().write_to(exe);

    g.art_tiles = synthetic_tiles();
    g.art_entries = {
        {{1}, 1, 1}, {{2, 3}, 2, 1}, {{4, 0, 5, 6}, 2, 2}, {{7, 7, 1}, 3, 1}, {{}, 0, 0}, {{5, 2}, 1, 2},
    };
    g.art_palettes.palettes = {trailer_palette(0), trailer_palette(1)};
    g.art_palettes.entries = {{1, 0}, {3, 0x81}};

    g.routes.emplace(kComAName, synthetic_route_a());
    g.routes.emplace(kComBName, synthetic_route_b());
    return g;
}

SyntheticGame synthetic_export_game() {
    SyntheticGame g = synthetic_game();
    for (std::size_t i = 0; i < kComNameCount; ++i)
        if (i != static_cast<std::size_t>(synthetic::kComA) && i != static_cast<std::size_t>(synthetic::kComB))
            g.exe.com_names[i].reset();
    constexpr std::int16_t kSceneryModels = 41;
    g.extra_data.emplace("partsR1.rom", synth_parts_rom(kSceneryModels));
    g.extra_data.emplace("texR1.rom", synth_tex_rom(kSceneryModels));
    return g;
}

SyntheticGame synthetic_hud_sprite_game() {
    SyntheticGame g = synthetic_game();
    for (std::size_t i = g.art_entries.size(); i < synthetic::kHudSpriteEntries; ++i)
        g.art_entries.push_back(ArtEntry{{static_cast<std::uint16_t>(1 + i % 7)}, 1, 1});
    // The speedometer's dial and a station plate a few tiles large (their zoom crops reach
    // into them), one map with a transparent hole, and one with no columns.
    g.art_entries[1354] = ArtEntry{{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5}, 4, 3};
    g.art_entries[400] = ArtEntry{{2, 0, 3, 4, 5, 6}, 2, 3};
    g.art_entries[83] = ArtEntry{{7, 0, 7}, 3, 1};
    g.art_entries[synthetic::kEmptyHudEntry] = ArtEntry{{}, 0, 1};

    SynthHudTables& hud = g.exe.hud;
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t i = 0; i < 10; ++i) hud.rows_10[r][i] = 200 + 10 * r + i;
    for (std::uint32_t i = 0; i < 11; ++i) hud.row_11u[i] = 300 + i;
    for (std::uint32_t i = 0; i < 6; ++i) hud.row_6[i] = 320 + i;
    hud.station_values.fill(0xFFFFFFFFu);
    hud.station_values[3] = 400;
    hud.station_values[7] = 0xFFFFFFFBu;  // -5
    hud.station_values[9] = 401;
    hud.station_values[11] = 402;
    hud.station_values[12] = 403;
    hud.station_sprites[3] = {410, 0, 411};
    // The station values' last three words are the pair table's first ones.
    hud.station_values[90] = hud.station_sprites[0][0];
    hud.station_values[91] = hud.station_sprites[0][2];
    hud.station_values[92] = hud.station_sprites[1][0];
    hud.stage_stations[0] = {3, 7, 9, 11, 12};
    return g;
}

void write_result_cameras(SynthExe& exe) {
    // Centre (0.6, -3), eye and target 3 behind and ahead of it at angle 0 (ahead is +z).
    const float record[7] = {0.6f, 4.0f, 3.0f, 3.0f, 0.8f, 0.5f, 3.14159274f};
    for (const std::uint32_t index : {0u, 1u, 2u, 4u, 5u, 6u})
        for (std::uint32_t i = 0; i < 7; ++i)
            exe.poke_u32(0x469454 + 28 * index + 4 * i, std::bit_cast<std::uint32_t>(record[i]));
}

namespace {

// A tile map of `cols` × `rows` tiles 1-7 in turn, from `first`.
ArtEntry tile_block(std::uint8_t cols, std::uint8_t rows, std::size_t first = 0) {
    ArtEntry e{{}, cols, rows};
    for (std::size_t i = 0; i < std::size_t{cols} * rows; ++i) e.tiles.push_back(static_cast<std::uint16_t>(1 + (first + i) % 7));
    return e;
}

// The same with its inner tiles empty: a frame.
ArtEntry tile_frame(std::uint8_t cols, std::uint8_t rows) {
    ArtEntry e = tile_block(cols, rows);
    for (std::size_t r = 1; r + 1 < rows; ++r)
        for (std::size_t c = 1; c + 1 < cols; ++c) e.tiles[r * cols + c] = 0;
    return e;
}

// x, y, layer, palette, slot of a station-result placement, in the words of a 40-byte record.
HudRecord result_row(std::int16_t x, std::int16_t y, std::int16_t slot) {
    HudRecord r{};
    r[5] = x;
    r[6] = y;
    r[7] = 3;
    r[8] = 4;
    r[9] = slot;
    return r;
}

// What the screens between the title and the stage draw beyond single tiles: the language
// prompt's row box (the title box's art), the departure board's flaps and their faces, and
// the station result's panel and the exit dialog's box, each a block of tiles where the real
// art would stand.
void give_screens_their_art(SyntheticGame& g) {
    // The title box, which is also the cursor's frame: a frame of 16 × 3 tiles, the rows of
    // the language prompt 216 wide.
    g.art_entries[1284] = tile_frame(16, 3);
    // The departure board: the flaps' blank face, the two in-between pictures and the faces of
    // the three lists 4 × 3 tiles, the board's fifth part a band of 28 × 2 below them.
    for (const std::uint16_t id : {981, 982, 983}) g.art_entries[id] = tile_block(4, 3, id);
    g.art_entries[984] = tile_block(28, 2);
    SynthFrontTables& front = g.exe.front;
    for (std::size_t k = 0; k < 3; ++k)
        for (const std::uint32_t id : front.board_ids[k].rows) g.art_entries[id] = tile_block(4, 3, id);
    // The five layout rows place the four flaps side by side and the band below them (the
    // rows are offsets from the menu origin).
    front.board_layout.rows.clear();
    for (std::int16_t k = 0; k < 4; ++k)
        front.board_layout.rows.push_back({static_cast<std::int16_t>(96 + 112 * k), 160, 3, 4, static_cast<std::int16_t>(54 + k)});
    front.board_layout.rows.push_back({96, 240, 3, 4, 58});
    // Every stage's train settles on faces within the lists.
    for (std::size_t i = 0; i < front.board_targets.size(); ++i)
        front.board_targets[i] = {static_cast<std::uint32_t>(i % 4), static_cast<std::uint32_t>(i % 2),
                                  static_cast<std::uint32_t>(i % 3), static_cast<std::uint32_t>((i + 1) % 3)};
    // The station result: its heading, the four lines (the stop, the emergency brake, the
    // re-power, the total) with their figures, and the remaining time below them.
    g.art_entries[416] = tile_block(20, 2);
    for (const std::uint16_t id : {448, 458, 425}) g.art_entries[id] = tile_block(8, 1, id);
    for (const std::uint16_t id : {422, 447, 451, 452, 457, 460}) g.art_entries[id] = tile_block(2, 1, id);
    front.placements_a.rows.clear();
    front.placements_a.rows.push_back(result_row(160, 112, 75));  // the first row stands 16 higher
    const std::int16_t line_y[4] = {160, 208, 256, 304};
    const std::int16_t labels[4] = {76, 77, 83, 86};
    for (std::size_t l = 1; l < 4; ++l) front.placements_a.rows.push_back(result_row(160, line_y[l], labels[l]));
    front.placements_a.rows.push_back(result_row(416, line_y[0], 76));
    const std::int16_t figures[4][3] = {{63, 64, 65}, {66, 67, -1}, {70, 71, -1}, {72, 73, 74}};
    for (std::size_t l = 0; l < 4; ++l)
        for (std::size_t d = 0; d < 3; ++d)
            if (figures[l][d] >= 0)
                front.placements_a.rows.push_back(result_row(static_cast<std::int16_t>(320 + 16 * d), line_y[l], figures[l][d]));
    for (const std::int16_t slot : {78, 79, 84, 85}) {
        const std::int16_t y = slot < 80 ? line_y[1] : line_y[2];
        front.placements_a.rows.push_back(result_row(static_cast<std::int16_t>(slot % 2 == 0 ? 384 : 416), y, slot));
    }
    for (std::int16_t d = 0; d < 3; ++d)
        front.placements_a.rows.push_back(result_row(static_cast<std::int16_t>(320 + 16 * d), 352, static_cast<std::int16_t>(24 + d)));
    // A capped result is laid out alike.
    front.placements_b = front.placements_a;
    // The front end's exit dialog: its box a frame of 16 × 6 tiles, centred.
    g.art_entries[front.dialogs[3].sprite] = tile_frame(16, 6);
}

}  // namespace

SyntheticGame shown_game() {
    SyntheticGame g = playable_game(synthetic_hud_sprite_game());
    make_stage0_drivable(g.exe);
    write_result_cameras(g.exe);
    for (std::size_t i = g.art_entries.size(); i < synthetic::kShownEntries; ++i)
        g.art_entries.push_back(ArtEntry{{static_cast<std::uint16_t>(1 + i % 7)}, 1, 1});
    give_screens_their_art(g);
    // Every TR set a stage lists (the attract's demos pick stages up to 12, `play` any): the
    // sets the synthetic data lacks are TR2's files under their names.
    const auto files = g.data_files();
    for (int set = 0; set <= 10; ++set) {
        for (const char* kind : {"texTR", "partsTR"}) {
            const std::string name = kind + std::to_string(set) + ".rom";
            if (!files.contains(name)) g.extra_data[name] = files.at(std::string(kind) + "2.rom");
        }
    }
    return g;
}

std::map<std::string, Bytes> SyntheticGame::data_files() const {
    std::map<std::string, Bytes> out;
    for (const auto& [name, builder] : routes) out.emplace(name, builder.bytes());
    out.merge(synth_data_roms());
    out.emplace("cg.rom", write_cg_rom(art_tiles, art_palettes));
    out.emplace("tbl.rom", write_tbl_rom(art_entries));
    for (const auto& [name, bytes] : extra_data) out.insert_or_assign(name, bytes);
    return out;
}

void SyntheticGame::write_to(const std::filesystem::path& root) const {
    namespace fs = std::filesystem;
    fs::create_directories(root / "BIN");
    fs::create_directories(root / synthetic::kDataFolder);
    write_file(root / synthetic::kExePath, exe_bytes());
    for (const auto& [name, bytes] : data_files()) {
        if (!is_plain_name(name)) throw std::invalid_argument("synthetic game: not a plain file name: " + name);
        write_file(root / synthetic::kDataFolder / name, bytes);
    }
}

SyntheticGame playable_game(SyntheticGame game) {
    write_sound_tables(game.exe);
    const auto files = game.data_files();
    game.extra_data["texTR3.rom"] = files.at("texTR2.rom");
    game.extra_data["partsTR3.rom"] = files.at("partsTR2.rom");
    // The attract opening plays stage 1: its run-up starts from station 24 on route B, and its
    // models come from the TR sets 2 and 9.
    game.exe.stage(1).segments.push_back({synthetic::kComB, 24});
    for (auto& [name, bytes] : synth_bonus_roms()) game.extra_data[name] = std::move(bytes);
    return game;
}

}  // namespace vantrel::testkit
