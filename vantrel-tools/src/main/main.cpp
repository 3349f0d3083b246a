// The console program vantrel_tools.

#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

#include "main/tools_main.hpp"
#include "vantrel/formats/text_decode.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
    // Reports are written with LF line ends exactly as they are meant to be read back.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string raw(argv[i]);
        // Arguments are text: bytes that are not UTF-8 become U+FFFD, so every report built
        // from them stays valid text.
        args.push_back(vantrel::decode_utf8({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}).text);
    }
    return vantrel::tools::run_tools(args, std::cout, std::cerr);
}
