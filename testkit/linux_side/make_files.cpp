// Makes, on the Linux side, the files that the Windows build's tests read where the Linux tests
// run a Linux program: the text tests' fonts (make_test_fonts.py, through python3's fontTools),
// fontTools' reading of the built-in font's line metrics, the translation tests' fonts cut from
// the built-in font by fontTools' subsetter, and the synthetic intro movies (ffmpeg). CTest runs it before the Windows programs that read them.
//
//   vantrel_linux_side_files FOLDER MAKE_TEST_FONTS_PY BUILTIN_FONT

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/media_tools.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/synth_movie.hpp"

namespace {

std::string linux_side_python(const std::string& script, const std::string& arguments) {
    vantrel::testkit::require_python_module("fontTools");
    int status = -1;
    std::string out = vantrel::testkit::run_command(
        "/usr/bin/python3 " + vantrel::testkit::shell_quote(script) + " " + arguments + " 2>&1", &status);
    if (status != 0) throw std::runtime_error(script + " failed: " + out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    namespace tk = vantrel::testkit;
    if (argc != 4) {
        std::fputs("usage: vantrel_linux_side_files FOLDER MAKE_TEST_FONTS_PY BUILTIN_FONT\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    try {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (const std::string out = linux_side_python(argv[2], tk::shell_quote(folder)); out != "ok\n")
            throw std::runtime_error(std::string(argv[2]) + " said: " + out);
        tk::write_file(folder / "builtin-metrics.txt",
                       tk::ascii(linux_side_python(argv[2], "metrics " + tk::shell_quote(argv[3]))));
        // The translation tests' two fonts cut from the built-in font, 'A' alone and 'B' alone.
        for (const char* letter : {"a", "b"}) {
            const std::string upper(1, static_cast<char>(*letter - 'a' + 'A'));
            const std::filesystem::path out = folder / (std::string("subset-") + letter + ".otf");
            int status = -1;
            const std::string log = tk::run_command("/usr/bin/python3 -m fontTools.subset " + tk::shell_quote(argv[3]) +
                                                        " --text=" + upper + " --output-file=" + tk::shell_quote(out) +
                                                        " 2>&1",
                                                    &status);
            if (status != 0 || !std::filesystem::exists(out)) throw std::runtime_error("fontTools.subset failed: " + log);
        }
        for (const tk::KomachiKind kind : {tk::KomachiKind::Stereo, tk::KomachiKind::Mono, tk::KomachiKind::Silent})
            tk::write_komachi(folder / tk::komachi_linux_file(kind), kind);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel_linux_side_files: %s\n", e.what());
        return 1;
    }
    return 0;
}
