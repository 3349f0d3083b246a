// The console program vantrel_tools.

#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

#include "main/checked_output.hpp"
#include "main/tools_main.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace {

// Arguments are kept as the system gives them, so that every name a user can pass opens the
// file it names. On Windows the UTF-16 units become UTF-8, a unit that pairs up with nothing
// becoming U+FFFD; elsewhere the bytes are the argument as it stands, UTF-8 or not, and the
// reports print a name that is not UTF-8 in its quoted display form.
#ifdef _WIN32
std::string argument_text(const wchar_t* arg) {
    std::vector<std::uint8_t> bytes;
    for (; *arg != L'\0'; ++arg) {
        const auto unit = static_cast<std::uint16_t>(*arg);
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return vantrel::decode_utf16le(bytes).text;
}
#else
std::string argument_text(const char* arg) { return std::string(arg); }
#endif

template <class Char>
int run(int argc, Char** argv) {
#ifdef _WIN32
    // Reports and errors are written with LF line ends, byte for byte as on every other
    // system, so a report redirected to a file reads back the same.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argument_text(argv[i]));
    vantrel::tools::CheckedOutput checked(stdout);
    std::ostream out(&checked);
    return vantrel::tools::run_tools(args, out, std::cerr);
}

}  // namespace

#ifdef _WIN32
// The wide entry (linked with -municode): the narrow argv of the C runtime is in the ANSI
// code page, which cannot hold every folder name a user may pass.
int wmain(int argc, wchar_t** argv) { return run(argc, argv); }
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
