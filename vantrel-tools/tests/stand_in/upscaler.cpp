// A stand-in for the external upscaler programs: reads every PNG of the "-i" folder and writes
// it ×N by pixel replication into the "-o" folder, N taken from "-s" or "--scale-ratio". Its
// argument list goes, one word a line, to the file named by STAND_IN_ARGV. STAND_IN_MODE makes
// it misbehave as a broken program might:
//   suffix      names its outputs t000000_x4.png
//   wrong-size  writes pictures one pixel too wide
//   skip7       leaves out tile 7
//   stray       leaves out tile 7 and writes t0000070.png
//   exit3       does its work, then exits with status 3
//   signal      kills itself with SIGKILL before writing anything
//   huge        writes, for every tile, a PNG header claiming 100000 × 100000 pixels and no data
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (const char* record = std::getenv("STAND_IN_ARGV")) {
        std::ofstream out(record, std::ios::binary);
        for (const std::string& a : args) out << a << '\n';
    }
    const std::string mode = std::getenv("STAND_IN_MODE") ? std::getenv("STAND_IN_MODE") : "";
#ifdef SIGKILL
    if (mode == "signal") std::raise(SIGKILL);
#else
    if (mode == "signal") std::abort();
#endif
    fs::path in, out;
    std::uint32_t scale = 0;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-i") in = args[i + 1];
        else if (args[i] == "-o") out = args[i + 1];
        else if (args[i] == "-s" || args[i] == "--scale-ratio") scale = static_cast<std::uint32_t>(std::stoul(args[i + 1]));
    }
    if (in.empty() || out.empty() || scale == 0) {
        std::fprintf(stderr, "stand-in upscaler: need -i, -o and a scale\n");
        return 2;
    }
    for (const auto& entry : fs::directory_iterator(in)) {
        const std::string stem = entry.path().stem().string();
        if ((mode == "skip7" || mode == "stray") && stem == "t000007") continue;
        auto picture = vantrel::tools::open_image_file(entry.path(), 16384);
        if (!picture) {
            std::fprintf(stderr, "stand-in upscaler: %s\n", picture.error().short_form().c_str());
            return 2;
        }
        const std::uint32_t w = picture->width * scale + (mode == "wrong-size" ? 1 : 0);
        const std::uint32_t h = picture->height * scale;
        std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t sx = std::min(x / scale, picture->width - 1);
                for (int c = 0; c < 4; ++c)
                    rgba[(std::size_t{y} * w + x) * 4 + c] =
                        picture->pixels[(std::size_t{y / scale} * picture->width + sx) * 4 + c];
            }
        const std::string name = mode == "suffix" ? stem + "_x4.png" : stem + ".png";
        auto png = vantrel::encode_png(w, h, rgba);
        if (mode == "huge") {
            // Signature and IHDR only; the width and height bytes (16 to 23) say 100000 (0x186a0).
            png.resize(33);
            for (const std::size_t at : {16u, 20u}) {
                png[at] = 0, png[at + 1] = 0x01, png[at + 2] = 0x86, png[at + 3] = 0xa0;
            }
        }
        if (!vantrel::write_whole_file(out / name, png)) return 2;
    }
    if (mode == "stray") {
        const std::vector<std::uint8_t> black(4, 0);
        const auto png = vantrel::encode_png(1, 1, black);
        if (!vantrel::write_whole_file(out / "t0000070.png", png)) return 2;
    }
    return mode == "exit3" ? 3 : 0;
}
