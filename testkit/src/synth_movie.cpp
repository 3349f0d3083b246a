/*
 * Makes a small test movie at a given path. On Windows it copies a file prepared on Linux;
 * elsewhere it has ffmpeg encode a generated picture and tone. Both routes then meet in one step
 * that cuts or overwrites the finished file for the two broken kinds.
 */
#include "vantrel/testkit/synth_movie.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/media_tools.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::testkit {

std::string komachi_linux_file(KomachiKind kind) {
    switch (kind) {
        case KomachiKind::Mono: return "komachi-mono.mpg";
        case KomachiKind::Silent: return "komachi-silent.mpg";
        // The truncated and damaged kinds start from the stereo file, because the damage is done
        // after the copy.
        default: return "komachi-stereo.mpg";
    }
}

void write_komachi(const std::filesystem::path& path, KomachiKind kind) {
#ifdef _WIN32
    std::filesystem::copy_file(linux_made_file(komachi_linux_file(kind)), path,
                               std::filesystem::copy_options::overwrite_existing);
#else
    const std::string video = fmt::format("-f lavfi -i testsrc2=size=64x48:rate={} ", kKomachiRate);
    const std::string sound = "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=44100\" ";
    // ffmpeg applies options by position, so both inputs must come before -t and the codec
    // options, which then belong to the output.
    std::string args = video;
    if (kind != KomachiKind::Silent) args += sound;
    args += fmt::format("-t {} -c:v mpeg1video -bf 2 -g 10 ", kKomachiSeconds);
    if (kind == KomachiKind::Silent)
        args += "-an ";
    else
        args += kind == KomachiKind::Mono ? "-c:a mp2 -ac 1 -b:a 64k " : "-c:a mp2 -b:a 128k ";
    args += "-f mpeg " + shell_quote(path);
    if (!run_ffmpeg(args)) throw std::runtime_error("ffmpeg could not make " + path.string());
#endif
    if (kind == KomachiKind::Truncated || kind == KomachiKind::Damaged) {
        Bytes bytes = read_file(path);
        if (kind == KomachiKind::Truncated) {
            // Keeps the first six tenths: 1000 bytes become 600.
            bytes.resize(bytes.size() * 6 / 10);
        } else {
            // Overwrites at most 4096 bytes from the middle on and leaves the length unchanged.
            const std::size_t at = bytes.size() / 2;
            for (std::size_t i = 0; i < 4096 && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        write_file(path, bytes);
    }
}

}  // namespace vantrel::testkit
