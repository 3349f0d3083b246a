#include "vantrel/main/fatal_error.hpp"

#include <cstdlib>
#include <iostream>

#include "vantrel/log_file/log_file.hpp"
#include "vantrel/main/game_main.hpp"

namespace vantrel::entry {

std::optional<std::filesystem::path> setup_console_or_log(bool /*console*/) {
    // Windows starts without a console only in the windowed build, which has no log of its
    // own yet; every start here keeps the handles it was given.
    return std::nullopt;
}

void show_fatal_error(const Error& error, const std::optional<std::filesystem::path>& log, int status) {
    if (!log) return;
    std::cerr << error_report(error);
    std::cerr.flush();
    finish_log_file();
    std::exit(status);
}

}  // namespace vantrel::entry
