#pragma once
// Fixtures made at test time by ffmpeg and ffprobe.

#include <filesystem>
#include <string>

namespace vantrel::testkit {

// A path as one single-quoted shell word.
std::string shell_quote(const std::filesystem::path& path);
// Runs "ffmpeg -nostdin -v error -y" with the arguments the test wrote; true on success.
bool run_ffmpeg(const std::string& arguments);
// The standard output of "ffprobe -v error" with the test's arguments; empty on failure.
std::string run_ffprobe(const std::string& arguments);

}  // namespace vantrel::testkit
