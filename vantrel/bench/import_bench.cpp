// Seconds and peak resident memory of importing a synthetic PC disc image whose cabinet holds
// one compressed member of 160 MiB, about the size of the release's largest file. The import
// holds one member at a time, so the peak should stay near the member's size.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel/testkit/cabinet_writer.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

constexpr std::size_t kMemberSize = std::size_t{160} << 20;

int make(const fs::path& dir) {
    std::vector<std::uint8_t> data(kMemberSize);
    std::uint32_t s = 0x9E3779B9u;
    // Bytes of a small alphabet: compressible, like the game's data, but not trivially so.
    for (auto& b : data) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>((s >> 24) & 0x3F);
    }
    testkit::CabinetWriter w;
    w.directories = {testkit::ascii("DATA")};
    const std::vector<std::size_t> chunks(kMemberSize / 32768, 32768);
    w.members.push_back(testkit::CabinetMember::deflated(0, "big.rom", data, chunks, 1));
    fs::create_directories(dir / "disc");
    testkit::write_file(dir / "disc" / "DATA1.CAB", w.build());
    const auto digest = sha256(data);
    std::string hex;
    for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
    const std::string manifest = fmt::format(
        "[[file]]\npath = \"install/Program_Executable_Files/DATA/big.rom\"\nsize = {}\nsha256 = \"{}\"\n",
        data.size(), hex);
    testkit::write_file(dir / "pc.toml", testkit::ascii(manifest));
    data = {};
    testkit::write_file(dir / "image.iso", testkit::iso_of_folder(dir / "disc", dir / "work", "BENCH"));
    fs::remove_all(dir / "work");
    return 0;
}

int run(const fs::path& dir) {
    const auto manifest_bytes = read_whole_file(dir / "pc.toml");
    if (!manifest_bytes) return 1;
    const std::string manifest(manifest_bytes->begin(), manifest_bytes->end());
    ::setenv("VANTREL_HOME", (dir / "home").c_str(), 1);
    ImportManifests texts{manifest, "", ""};
    const auto start = std::chrono::steady_clock::now();
    auto result = import_game_data(classify_import_source(dir / "image.iso"), nullptr, texts);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().long_form().c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("import of one %zu MiB member: %.2f s, peak resident %.1f MiB\n", kMemberSize >> 20, seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantrel_import_bench make|run <dir>\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "make") return make(argv[2]);
    if (mode == "run") return run(argv[2]);
    return 2;
}
