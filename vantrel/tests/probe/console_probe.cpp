// A child process for the tests of the start-up output: decides where its streams go as the
// game program does, prints a line, then fails fatally with the code byte 3.
#include <cstdio>
#include <string>

#include "vantrel/app/main/fatal_error.hpp"

int main(int argc, char** argv) {
    const bool console = argc > 1 && std::string(argv[1]) == "--console";
    const auto log = vantrel::entry::setup_console_or_log(console);
    std::fputs("probe: started\n", stderr);
    std::fflush(stderr);
    const vantrel::Error error = vantrel::Error("the probe's cause").context("probing");
    vantrel::entry::show_fatal_error(error, log, 3);
    std::fputs("probe: no log\n", stderr);
    return 0;
}
