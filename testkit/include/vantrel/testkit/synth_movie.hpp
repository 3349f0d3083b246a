#pragma once
// The synthetic game's intro movie, komachi.dat, made at test time by ffmpeg: an MPEG program
// stream of 4 s of 64 × 48 MPEG-1 video at 25 pictures a second (two B pictures between
// anchors) with layer II sound at 44.1 kHz.

#include <filesystem>
#include <string>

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
// outside-tool table, naming its package when it is missing). The Windows build has no ffmpeg:
// it copies the file the Linux side made (linux_made_file) and cuts or damages it as here.
void write_komachi(const std::filesystem::path& path, KomachiKind kind);

// The name of ffmpeg's file of a kind among the Linux side's files: Stereo, Mono and Silent,
// which the other kinds are made from.
std::string komachi_linux_file(KomachiKind kind);

}  // namespace vantrel::testkit
