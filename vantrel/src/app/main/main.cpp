// The game program vantrel.

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/app/main/start_tidy.hpp"
#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/storage/log_file/log_file.hpp"
#include "vantrel/app/main/fatal_error.hpp"
#include "vantrel/app/main/game_main.hpp"
#include "vantrel/app/main/program_manifests.hpp"
#include "vantrel/perf/frame_trace.hpp"

namespace {

int run() {
    using namespace vantrel;
    perf::init();
#ifdef _WIN32
    // Messages are written with LF line ends, byte for byte as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> process_args = process_arguments();
    const bool console = std::find(process_args.begin(), process_args.end(), "--console") != process_args.end();
    const std::optional<std::filesystem::path> log = entry::setup_console_or_log(console);
    const bool help = process_args.size() > 1 && (process_args[1] == "-h" || process_args[1] == "--help");
    if (!log && !help) start_log_file();
    entry::tidy_home_at_start(home_folder(), std::cerr);

    entry::GameIo io{std::cout, std::cerr, entry::process_option_sources(), entry::program_manifests()};
    const auto result = entry::game_main(entry::process_entry_args(), entry::landed_handlers(), io);
    int status = 0;
    if (!result) {
        status = exit_status(result.error());
        // Everything written so far reaches the log before the error handling may end the
        // process.
        std::cout.flush();
        std::cerr.flush();
        entry::show_fatal_error(result.error(), log, status);
        std::cerr << entry::error_report(result.error());
        std::cerr.flush();
    }
    finish_log_file();
    return status;
}

}  // namespace

#ifdef _WIN32
// The wide entry (linked with -municode); the arguments are read from the process itself.
int wmain(int, wchar_t**) { return run(); }
#else
int main() { return run(); }
#endif
