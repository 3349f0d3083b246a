#pragma once
// A synthetic Dreamcast release derived from a synthetic PC game by a hand-written Dreamcast
// map, the pair on which the conversion can be checked end to end. Synthetic throughout.
//
// The PC game is synthetic_game() with its pool at the end of .data (SynthExe::pool_in_data),
// 8 × 8 texture pages, a palette of exact ARGB1555 colours at kSynthDcQuantiseVa, its art
// trailer's two palettes of such colours, five sprite ids at kSynthDcSpriteIdsVa and an intro
// movie, so that what the disc stores in 16-bit colours converts back to the PC's pictures.
//
// The disc (names as on the disc):
//   RAVLO3K.EXE  SH-4 PE: .data at 0x90000 (filler with the sound table at 0x9830C and the
//                pinned sprite rows at 0xA2C1C and 0xA2DCC, then the PC .data in two runs
//                from 0xA3000), .rdata at 0x200000 (the PC .rdata in three runs, out of
//                order); pointer fields into the PC data hold Dreamcast addresses, the five
//                sprite ids Dreamcast ids
//   TBL.ROM      Dreamcast sprites in the PC's order: 0 PC 0 (flagged over CG2.ROM), 1 PC 1
//                (own palette), 2 PC 2 (quantised), 3 the Dreamcast's own (flagged, unused),
//                4 PC 3 (own palette, page 1), 5 PC 5 (flagged)
//   CG1.ROM      two 256 × 256 ARGB1555 pages of the direct-colour sprites' cells
//   CG2.ROM      the PC tiles, without the trailer
//   EFFECT1.ROM  three ADPCM effects; EFFECT2.ROM three PC-form effects; BGM.ROM 18 tracks
//   the routes, parts files and (as PowerVR pages) texture files, padded with zeros to
//   32-byte blocks; LOVE_DC_F.SFD the movie
// The map: PC sprites 0-3 and 5 (4 has no Dreamcast art), one `quantise` (PC 2) and two
// `own-palette` lines (PC 1 and 3), the segments, every pointer field the PC data holds into
// itself, the five sprite-id fields, and the cab HUD stack table.
//
// The PC executable also holds the stage intro table's code at 0x408F40, and rows of its own
// at the pinned places (0x457A68 and 0x458128, 36 rows of 0x30 bytes each), which the map
// builder reads.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantrel/formats/manifest_entry.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::testkit {

inline constexpr std::uint32_t kSynthDcQuantiseVa = 0x48D800;
inline constexpr std::uint32_t kSynthDcSpriteIdsVa = 0x48DF00;
inline constexpr std::uint32_t kSynthDcDataVa = 0x90000;
inline constexpr std::uint32_t kSynthDcRdataVa = 0x200000;

struct SynthDreamcastRelease {
    SyntheticGame game;                     // the PC game the release derives from
    std::map<std::string, Bytes> pc_files;  // by installed path: "BIN/ravlo3k.exe", "DATA/…"
    std::vector<ManifestEntry> pc_list;     // the PC files, in path order
    std::string map_text;
    std::map<std::string, Bytes> disc;  // by disc name
    // The PC executable built with SynthExe::dreamcast_marker: the image whose readers take
    // the same Dreamcast variants as a converted one.
    Bytes pc_exe_marked;
    // The PC ids stored at kSynthDcSpriteIdsVa, as u16.
    std::vector<std::uint16_t> sprite_ids;
};

SynthDreamcastRelease synthetic_dreamcast_release();

}  // namespace vantrel::testkit
