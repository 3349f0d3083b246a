#pragma once
// Small movie and sound files made by ffmpeg once per test run, shared by the decoder tests.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/media_tools.hpp"

namespace vantrel::mpeg_fixtures {

// A fresh folder of the run, or the folder named by VANTREL_LINUX_FIXTURES. The Windows build
// has no ffmpeg: there the Linux build of these tests first makes the files into that folder
// (a CTest fixture of the Windows build), and the Windows tests only read them.
inline const std::filesystem::path& fixture_dir() {
    static const std::filesystem::path dir = [] {
        const char* handed = std::getenv("VANTREL_LINUX_FIXTURES");
        if (handed != nullptr && *handed != '\0') {
            std::filesystem::create_directories(handed);
            return std::filesystem::path(handed);
        }
        static const vantrel::testkit::TempDir fresh;
        return fresh.path();
    }();
    return dir;
}

// A custom matrix so that loaded quantiser matrices are decoded too.
inline const char* kMatrix =
    "8,11,14,17,20,23,26,29,10,13,16,19,22,25,28,31,12,15,18,21,24,27,30,33,14,17,20,23,26,29,"
    "32,35,16,19,22,25,28,31,34,37,18,21,24,27,30,33,36,39,20,23,26,29,32,35,38,41,22,25,28,31,"
    "34,37,40,43";

inline const std::string kTestVideo = "-f lavfi -i testsrc2=size=176x144:rate=25 ";
inline const std::string kTestSound =
    "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=44100\" ";

// Makes `name` in the fixture folder with ffmpeg the first time it is asked for.
inline std::filesystem::path made_by_ffmpeg(const std::string& name, const std::string& arguments) {
    const std::filesystem::path path = fixture_dir() / name;
    if (!std::filesystem::exists(path)) {
#ifdef _WIN32
        ADD_FAILURE() << name << " is missing: the Linux build makes it with ffmpeg into the folder "
                      << "named by VANTREL_LINUX_FIXTURES";
        (void)arguments;
#else
        const bool ok = vantrel::testkit::run_ffmpeg(arguments + " " + vantrel::testkit::shell_quote(path));
        EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
#endif
    }
    return path;
}

// Five I pictures with a loaded intra matrix.
inline std::filesystem::path i_only_stream() {
    return made_by_ffmpeg("i_only.mpg", kTestVideo + "-frames:v 5 -c:v mpeg1video -g 1 -intra_matrix " +
                                            kMatrix + " -f mpeg");
}

// I, P and B pictures (two B pictures between anchors, a group every ten pictures) with a
// loaded non-intra matrix, and stereo layer II sound at 44.1 kHz.
inline std::filesystem::path ipb_stream() {
    return made_by_ffmpeg("ipb.mpg", kTestVideo + kTestSound +
                                         "-t 0.5 -c:v mpeg1video -bf 2 -g 10 -inter_matrix " +
                                         kMatrix + " -c:a mp2 -b:a 192k -f mpeg");
}

// The decoded pictures of a stream as ffmpeg sees them, planar 4:2:0, in display order.
inline std::filesystem::path ffmpeg_yuv(const std::filesystem::path& movie, const std::string& name) {
    return made_by_ffmpeg(name, "-i " + vantrel::testkit::shell_quote(movie) +
                                    " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p");
}

}  // namespace vantrel::mpeg_fixtures


namespace vantrel::mpeg_fixtures {

// Joint stereo layer II at 48 kHz and 128 kbit/s (table A, bound from the mode extension), in
// a program stream: ffmpeg's raw layer II reader passes over the first frame of this file.
inline std::filesystem::path joint_stereo_mp2() {
    return made_by_ffmpeg("joint.mpg",
                          "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000\" "
                          "-t 0.3 -c:a libtwolame -mode joint_stereo -b:a 128k -f mpeg");
}

// Mono layer II at 32 kHz and 48 kbit/s (table D).
inline std::filesystem::path mono_32k_mp2() {
    return made_by_ffmpeg("mono32.mp2", "-f lavfi -i sine=frequency=300:sample_rate=32000 -t 0.3 "
                                        "-c:a mp2 -b:a 48k -f mp2");
}

// ffmpeg's decode of a file's first sound stream as interleaved 32-bit floats.
inline std::filesystem::path ffmpeg_f32(const std::filesystem::path& input, const std::string& name) {
    return made_by_ffmpeg(name, "-c:a mp2float -i " + vantrel::testkit::shell_quote(input) +
                                    " -map 0:a -f f32le");
}

}  // namespace vantrel::mpeg_fixtures

namespace vantrel::mpeg_fixtures {

// Stereo ADX at 48 kHz, 0.3 s, written to a file so that ffmpeg fills in the sample count.
inline std::filesystem::path adx_sound() {
    return made_by_ffmpeg("sound.adx",
                          "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000\" "
                          "-t 0.3 -c:a adpcm_adx -f adx");
}

// ffmpeg's decode of a file's sound as interleaved 16-bit samples.
inline std::filesystem::path ffmpeg_s16(const std::filesystem::path& input, const std::string& name) {
    return made_by_ffmpeg(name, "-i " + vantrel::testkit::shell_quote(input) + " -map 0:a -f s16le");
}

// The video of the test movie as a bare elementary stream.
inline std::filesystem::path video_elementary_stream() {
    return made_by_ffmpeg("video.m1v", kTestVideo + "-frames:v 6 -c:v mpeg1video -bf 2 -g 10 -f mpeg1video");
}

}  // namespace vantrel::mpeg_fixtures
