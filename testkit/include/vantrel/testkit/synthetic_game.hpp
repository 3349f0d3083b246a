#pragma once
// The synthetic game: one small, deterministic data set in the game's real formats, made up
// for tests (no byte of it comes from the game). An executable image (SynthExe) and the DATA
// route files (RouteBuilder), kept as builders so that tests and later fixtures can change or
// extend them, and written as a game folder when a test needs files:
//   <root>/BIN/ravlo3k.exe
//   <root>/DATA/SYNTH_A.COM, <root>/DATA/SYNTH_B.COM
//   <root>/DATA/effect.rom, bgm.rom, partsRC.rom, partsTR1.rom, partsTR2.rom, tex.rom,
//     texRC.rom, texTR1.rom, texTR2.rom, texR1.rom, partsR1.rom (synth_data_roms, data_files.hpp)
//   <root>/DATA/cg.rom, tbl.rom (the sprite art below, by write_cg_rom and write_tbl_rom)
// The executable also carries the scene tables of synth_scene.hpp and the attract demo's
// tables (SynthDemoTables::sample, synth_exe_drive.hpp) and the navigator tables
// (SynthNavigatorTables::sample, synth_navigator.hpp).
//
// Stage 0 is the synthetic stage: four stations over two route files.
//   station  name (as stored)        route   stop  main-line slot  row position (m)
//   0        "合成一条"              A       0     320             0
//   1        "合成二条　" (U+3000)   A       1     1120            1000
//   2        "合成三条  " (spaces)   A / B   2 / 0 1920 / 320      2000
//   3        "合成四条"              B       1     1320            3250
// Route A (COM 1): a main line of 2120 points with start and end markers (a straight, a right
// curve, a climb), a tunnel stretch (points 700-899: kind 5, tunnel mark), a stretch of kinds
// 28-30 (1300-1359), points without pieces (kind 31, 1500-1549), a bridge (kind 6, 1600-1699);
// a side track of 200 points beside station 1, linked to main-line points 1000 and 1200;
// two route spawns (an oncoming train at main-line point 1700, a train standing in the siding),
// placements switched by activation lists, buckets of track runs, stops 320, 1120, 1920.
// Route B (COM 2): a main line of 1700 points falling gently, no side track, one route spawn,
// stops 320 and 1320.
// Sprite art: 8 tiles of patterns (tile 0 all zeros) and 6 art entries:
//   entry  cols x rows  tiles
//   0      1 x 1        1
//   1      2 x 1        2 3
//   2      2 x 2        4 0 5 6   (id 0: a transparent tile)
//   3      3 x 1        7 7 1
//   4      0 x 0        none
//   5      1 x 2        5 2
// cg.rom carries an art-palette trailer of two palettes with entries 1 -> palette 0 and
// 3 -> palette 1 with the flag bit (0x81); the other entries are drawn with the executable's
// palettes: every row of EXE_PALETTES holds synthetic_exe_palette(slot) at its address,
// written in table order. The rows of slots 1 and 18 overlap (18 starts 32 colours into 1), so
// slot 1 reads as its own first 32 colours followed by slot 18's first 224.
// Traffic models 2, 3 and 5 have car lists (5 with the value 3). The other 19 stages keep the
// SynthExe defaults (route A from station 0, two stations).

#include <filesystem>
#include <map>
#include <string>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/testkit/route_builder.hpp"
#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

namespace synthetic {
inline constexpr std::size_t kStage = 0;
inline constexpr std::int32_t kComA = 1;
inline constexpr std::int32_t kComB = 2;
inline constexpr const char* kComAName = "SYNTH_A.COM";
inline constexpr const char* kComBName = "SYNTH_B.COM";
inline constexpr const char* kExePath = "BIN/ravlo3k.exe";
inline constexpr const char* kDataFolder = "DATA";
inline constexpr std::size_t kStationCount = 4;
inline constexpr std::uint32_t kRouteAStops[] = {320, 1120, 1920};
inline constexpr std::uint32_t kRouteBStops[] = {320, 1320};
inline constexpr std::size_t kRouteAPoints = 2120;
inline constexpr std::size_t kRouteBPoints = 1700;
inline constexpr std::size_t kSidePoints = 200;
// The first header word of every synthetic route file: "SYN1".
inline constexpr std::uint32_t kRouteMark = 0x314E5953;
inline constexpr std::size_t kArtTiles = 8;
inline constexpr std::size_t kArtEntries = 6;
}  // namespace synthetic

// The synthetic palette of one executable palette slot: colour 0 is 0, every other colour is
// distinct from the colours of the other slots.
Palette synthetic_exe_palette(std::uint8_t slot);

RouteBuilder synthetic_route_a();
RouteBuilder synthetic_route_b();

struct SyntheticGame {
    SynthExe exe;
    std::map<std::string, RouteBuilder> routes;  // DATA file name -> builder
    std::vector<CgTile> art_tiles;               // cg.rom, in tile order
    ArtPalettes art_palettes;                    // cg.rom's trailer
    std::vector<ArtEntry> art_entries;           // tbl.rom, in entry order
    std::map<std::string, Bytes> extra_data;     // more DATA files, replacing any of the above

    Bytes exe_bytes() const { return exe.bytes(); }
    std::map<std::string, Bytes> data_files() const;
    // Writes the executable and the route files under `root`, creating the folders. File names
    // must be plain names (no folder separators, not "." or "..").
    void write_to(const std::filesystem::path& root) const;
};

SyntheticGame synthetic_game();

// A game a stage run starts from: stage 0 lists TR sets 0 and 2, and the synthetic data has no
// third set, so TR2's files stand in for it; the executable carries the sound tables, for the
// runs with stage cues. Stage 1 reaches station 24 (route B), where the attract opening's
// run-up starts; TR set 9 is the bonus world's (synth_bonus_roms, synth_bonus.hpp), which the
// opening loads too.
SyntheticGame playable_game(SyntheticGame game = synthetic_game());

// The synthetic game as the data export reads it: COM names only where some stage uses them
// (1 and 2, both used by stage 0, whose scenery number is 1), and the scenery files of that
// number: partsR1.rom of 41 models (synth_parts_rom) and texR1.rom, whose rectangles 1 to 8
// redefine those of texRC.rom on a page of its own.
SyntheticGame synthetic_export_game();

// The synthetic game with the HUD sprites the sprite tools build: tbl.rom grows to
// kHudSpriteEntries tile maps (entries 0-5 as above, then 1 × 1 maps of tiles 1-7 in turn,
// with a few larger ones and one of no columns, see synthetic_hud_art), and the executable's
// HUD tables name tile maps below that count: the sprite-id rows 200 + 10r + i, the
// 11-id row 300 + i, the 6-id row 320 + i, the first stage's stations 3, 7, 9, 11, 12 (plates
// 400, -5, 401, 402, 403; station 3's pair 410 and 411), every other plate -1.
namespace synthetic {
inline constexpr std::size_t kHudSpriteEntries = 1364;
inline constexpr std::uint32_t kEmptyHudEntry = 530;  // 0 columns × 1 row
}
SyntheticGame synthetic_hud_sprite_game();

// The station result's outside camera in `exe`: the six key records it reads (sets 0 and 1,
// low, middle and high) all one pose, so that the replay's camera stands still: from
// (0.6, 0.8, -6) towards (0.6, 0.5, 0), looking along the track where the scenery stands.
void write_result_cameras(SynthExe& exe);

// A game whose screens show: the playable game on the HUD sprites with stage 0 drivable
// (make_stage0_drivable), its tbl.rom grown to kShownEntries tile maps, the new ones 1 × 1
// maps of tiles 1-7 in turn, so that the art numbers the attract, the title and the route
// selection draw (up in the thousands, all below that count) have a picture behind them; its
// station result's camera is write_result_cameras'.
namespace synthetic {
inline constexpr std::size_t kShownEntries = 4096;
}
SyntheticGame shown_game();

}  // namespace vantrel::testkit
