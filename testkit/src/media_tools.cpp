/*
 * Runs ffmpeg and ffprobe through run_command and reduces the outcome to a bool or to the output
 * text.
 */
#include "vantrel/testkit/media_tools.hpp"

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

std::string shell_quote(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        // A single quote cannot stand inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool run_ffmpeg(const std::string& arguments) {
    int status = -1;
    run_command("ffmpeg -nostdin -v error -y " + arguments + " </dev/null", &status);
    return status == 0;
}

std::string run_ffprobe(const std::string& arguments) {
    int status = -1;
    std::string out = run_command("ffprobe -v error " + arguments, &status);
    // A failed run and a run without output both give an empty string.
    return status == 0 ? out : std::string();
}

}  // namespace vantrel::testkit
