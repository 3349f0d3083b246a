#pragma once
// The synthetic game's intro movie, komachi.dat, made at test time by ffmpeg: an MPEG program
// stream of 4 s of 64 × 48 MPEG-1 video at 25 pictures a second (two B pictures between
// anchors) with layer II sound at 44.1 kHz.

#include <filesystem>

namespace vantrel::testkit {

enum class KomachiKind {
    Stereo,
    Mono,
    Silent,     // no sound stream
    Truncated,  // the stereo file cut off after 60 % of its bytes
    Damaged,    // the stereo file with 4 KiB of its middle overwritten
};

inline constexpr double kKomachiSeconds = 4.0;
inline constexpr unsigned kKomachiRate = 25;

// Writes the movie to `path`; throws std::runtime_error when ffmpeg fails (and, through the
// outside-tool table, naming its package when it is missing).
void write_komachi(const std::filesystem::path& path, KomachiKind kind);

}  // namespace vantrel::testkit
