#pragma once
// A synthetic PC release of the synthetic game, and the disc images it and the synthetic
// Dreamcast release come in, for the import. Synthetic throughout.
//
//   install/Program_Executable_Files/{BIN,DATA}/…   the installed game (synthetic_game())
//   disc/DATA1.CAB   the cabinet: members "BIN/ravlo3k.exe" (stored) and "DATA/…" (each
//                    compressed in two or more independent chunks), in path order, in one
//                    file group named as the install folder
//   disc/SETUP.EXE, disc/SETUP.INI, disc/_SETUP.DLL   installer files beside it

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/cabinet_writer.hpp"

namespace vantrel::testkit {

inline constexpr const char* kPcInstallFolder = "install/Program_Executable_Files";

struct SynthPcRelease {
    std::map<std::string, Bytes> installed;  // by installed path: "BIN/ravlo3k.exe", "DATA/…"
    std::map<std::string, Bytes> installer;  // the disc's other files, by name
    CabinetWriter cabinet;                    // DATA1.CAB; a test may change it before writing

    // <root>/install/Program_Executable_Files/… and <root>/disc/… (the cabinet as it stands).
    void write_to(const std::filesystem::path& root) const;
};

SynthPcRelease synthetic_pc_release();
// The same release of another synthetic game (the shown game, for a player's first start).
struct SyntheticGame;
SynthPcRelease synthetic_pc_release(const SyntheticGame& game);

// A cabinet of the installed files: directories "BIN" and "DATA"; the executable stored, every
// other member compressed in two chunks or more.
CabinetWriter pc_cabinet(const std::map<std::string, Bytes>& installed);

// ISO 9660 image of a folder with names up to 31 characters (genisoimage -l), volume `volume`.
Bytes iso_of_folder(const std::filesystem::path& folder, const std::filesystem::path& work,
                    std::string_view volume);

// A cue sheet of one raw (2352-byte, mode 1) data track in the file `bin_name`.
std::string raw_cue_sheet(std::string_view bin_name);

// A GD-ROM high-density data track of `folder`: the boot sector first, the volume placed at
// logical sector 45000, raw 2352-byte mode 1 sectors. `work` holds the intermediate files.
Bytes gd_rom_track(const std::filesystem::path& folder, const std::filesystem::path& work);

// The .gdi sheet of such a track in file `track_name` (with two low-density tracks before it).
std::string gdi_sheet(std::string_view track_name);

}  // namespace vantrel::testkit
