// The import of a copy of the PC disc whose DATA1.CAB is the input, checked against the
// manifest of the seed cabinet's two members. Whatever the cabinet's names, only the import
// folders may change, and in them only manifest paths and the import record.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "vantrel/formats/sha256.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

namespace fs = std::filesystem;

// The seed cabinet's members (seed_writer.cpp writes the same).
std::string member_text(std::size_t n, std::string_view pattern) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(pattern[i % pattern.size()]);
    return s;
}

std::string entry(std::string_view path, std::string_view bytes) {
    const auto digest = vantrel::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string hex;
    for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
    return fmt::format("[[file]]\npath = \"install/Program_Executable_Files/{}\"\nsize = {}\nsha256 = \"{}\"\n",
                       path, bytes.size(), hex);
}

struct Work {
    fs::path dir = fs::temp_directory_path() / ("vantrel-fuzz-import-" + std::to_string(::getpid()));
    std::string manifest = entry("BIN/ravlo3k.exe", "MZ fuzz seed") +
                           entry("DATA/a.rom", member_text(3000, "route data "));
    Work() {
        fs::create_directories(dir / "disc");
        if (::setenv("VANTREL_HOME", (dir / "home").c_str(), 1) != 0) std::abort();
    }
};

bool allowed(const fs::path& relative) {
    const auto text = relative.generic_string();
    for (std::string_view folder : {"game/", "game.partial/"})
        if (text.starts_with(folder)) {
            const auto rest = std::string_view(text).substr(folder.size());
            return rest == "BIN/ravlo3k.exe" || rest == "DATA/a.rom" || rest == "vantrel-import.toml";
        }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Work work;
    {
        std::ofstream cab(work.dir / "disc" / "DATA1.CAB", std::ios::binary | std::ios::trunc);
        cab.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!cab) std::abort();
    }
    const vantrel::ImportManifests texts{work.manifest, "", ""};
    (void)vantrel::import_game_data(vantrel::import_source::PcDiscFolder{work.dir / "disc" / "DATA1.CAB"}, nullptr,
                                    texts);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work.dir / "home", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory() && !allowed(fs::relative(it->path(), work.dir / "home"))) std::abort();
    // Outside the import folders only the input itself.
    for (const auto& e : fs::directory_iterator(work.dir))
        if (e.path().filename() != "disc" && e.path().filename() != "home") std::abort();
    for (const auto& e : fs::directory_iterator(work.dir / "disc"))
        if (e.path().filename() != "DATA1.CAB") std::abort();
    return 0;
}
