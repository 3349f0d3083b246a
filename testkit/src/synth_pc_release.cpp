/*
 * Models a PC release as installed files, the cabinet that packs them and the loose installer
 * files, and can write all of it to a folder. Separate helpers turn folders into ISO or raw disc
 * tracks and produce the text sheets that describe such tracks.
 */
#include "vantrel/testkit/synth_pc_release.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "vantrel/testkit/sector_wrap.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::testkit {

namespace fs = std::filesystem;

CabinetWriter pc_cabinet(const std::map<std::string, Bytes>& installed) {
    CabinetWriter w;
    w.directories = {ascii("BIN"), ascii("DATA")};
    for (const auto& [path, bytes] : installed) {
        // Keys have the form folder/name; only the part after the first slash becomes the member
        // name.
        const std::size_t slash = path.find('/');
        const std::string folder = path.substr(0, slash);
        const std::string name = path.substr(slash + 1);
        // This number indexes w.directories, so the order of that list matters. Any folder other
        // than BIN is filed under DATA.
        const std::uint32_t dir = folder == "BIN" ? 0 : 1;
        if (folder == "BIN") {
            w.members.push_back(CabinetMember::plain(dir, name, bytes));
        } else {
            // Two chunks at least, none longer than the installer's.
            const std::array<std::size_t, 1> first = {std::min(bytes.size() / 2, kCabinetChunk)};
            w.members.push_back(CabinetMember::deflated(dir, name, bytes, first));
        }
    }
    return w;
}

SynthPcRelease synthetic_pc_release() { return synthetic_pc_release(synthetic_game()); }

SynthPcRelease synthetic_pc_release(const SyntheticGame& game) {
    SynthPcRelease r;
    r.installed.emplace(synthetic::kExePath, game.exe_bytes());
    for (auto& [name, bytes] : game.data_files()) r.installed.emplace("DATA/" + name, bytes);
    r.installer.emplace("SETUP.EXE", ascii("MZ synthetic installer"));
    r.installer.emplace("SETUP.INI", ascii("[Startup]\r\nAppName=synthetic\r\n"));
    r.installer.emplace("_SETUP.DLL", Bytes(300, 0x5A));
    // The cabinet is packed from the installed map, so it must come after the last file is added
    // there.
    r.cabinet = pc_cabinet(r.installed);
    return r;
}

void SynthPcRelease::write_to(const fs::path& root) const {
    for (const auto& [path, bytes] : installed) {
        // The map key holds a folder as well as a name, so the parent folder has to be created
        // first.
        const fs::path file = root / kPcInstallFolder / path;
        fs::create_directories(file.parent_path());
        write_file(file, bytes);
    }
    fs::create_directories(root / "disc");
    write_file(root / "disc" / "DATA1.CAB", cabinet.build());
    for (const auto& [name, bytes] : installer) write_file(root / "disc" / name, bytes);
}

// The volume name enters the option string unquoted, so it must be a single word. The image is
// left in the work folder.
Bytes iso_of_folder(const fs::path& folder, const fs::path& work, std::string_view volume) {
    fs::create_directories(work);
    return make_iso(folder, work / "volume.iso", fmt::format("-l -V {}", volume));
}

// MODE1/2352 promises raw sectors, so the named file must hold 2352 bytes per sector, not the 2048
// of a plain ISO.
std::string raw_cue_sheet(std::string_view bin_name) {
    return fmt::format("FILE \"{}\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", bin_name);
}

Bytes gd_rom_track(const fs::path& folder, const fs::path& work) {
    fs::create_directories(work);
    Bytes boot = dreamcast_boot_sector();
    // An ISO 9660 volume reserves its first 16 sectors for the system, so the boot data is padded
    // with zeros to 32768 bytes before -G places it there.
    boot.resize(16 * 2048, 0);
    write_file(work / "boot.bin", boot);
    const Bytes track = make_iso(folder, work / "gd.iso",
                                 fmt::format("-l -V SYNTH_DC -G '{}' -C 0,45000", (work / "boot.bin").string()));
    // The start sector 45000 appears in the -C option, here and in gdi_sheet, and all three must
    // agree or file addresses on the track would point to the wrong sectors.
    return wrap_sectors(track, 2352, SectorMode::Mode1, 45000);
}

// Each row gives track number, start sector, type (4 for data, 0 for audio), sector size, file
// name and offset. Only the third track's name can be chosen.
std::string gdi_sheet(std::string_view track_name) {
    return fmt::format("3\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n3 45000 4 2352 {} 0\n",
                       track_name);
}

}  // namespace vantrel::testkit
