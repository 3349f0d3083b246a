// A child process for the tests of the log tee: starts the tee into the file named by the
// second argument and then does what the first argument says, so that descriptors 1 and 2,
// the copier threads and the fatal stops are those of a real process.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "vantrel/storage/log_file/log_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/marks/marks.hpp"
#include <iostream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// 40000 bytes in pieces of 1000, upper-case letters on standard output and lower-case on
// standard error, in a sequence that a test rebuilds: each stream's bytes can be picked out of
// the file and checked for order and completeness.
void write_letters(std::FILE* f, char first) {
    std::string piece;
    for (int i = 0; i < 40000; ++i) {
        piece += static_cast<char>(first + i * 7 % 26);
        if (piece.size() == 1000) {
            std::fwrite(piece.data(), 1, piece.size(), f);
            std::fflush(f);
            piece.clear();
        }
    }
}

[[noreturn]] void fatal_stop(std::string_view how) {
    if (how == "terminate") throw std::runtime_error("probe: uncaught on purpose");
    std::fputs("probe: print-and-abort stop\n", stderr);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "marks") {
        // The mark counter is per process: the first two marks of this one.
        for (int i = 0; i < 2; ++i) {
            std::optional<std::filesystem::path> slot;
            const auto mark = vantrel::create_mark_dir(&slot, std::cerr);
            if (!mark || !slot) return 1;
            std::cout << vantrel::path_text(mark->path) << " " << vantrel::path_text(*slot) << "\n";
        }
        return 0;
    }
#ifndef _WIN32
    if (mode == "closed-stdout") close(1);
#endif
    const bool teed = vantrel::start_log_file_at(argv[2]);
    if (mode == "streams") {
        std::thread err([] { write_letters(stderr, 'a'); });
        write_letters(stdout, 'A');
        err.join();
        vantrel::finish_log_file();
        vantrel::finish_log_file();
        std::fputs(teed ? "after the tee\n" : "no tee\n", stderr);
        return 0;
    }
    std::fprintf(stderr, "teed: %s\n", teed ? "yes" : "no");
    std::fflush(stderr);
    if (mode == "closed-stdout") {
        std::fputs("still on standard error\n", stderr);
        vantrel::finish_log_file();
        return 0;
    }
    const std::string_view how = argc > 3 ? argv[3] : "abort";
    std::fputs("before the stop\n", stdout);
    std::fflush(stdout);
    if (mode == "stop-main") fatal_stop(how);
    // Ended by exit() from a worker, as a library ends a process it gives up on, with the
    // main thread still at work.
    if (mode == "exit-worker") {
        std::thread worker([] {
            std::fputs("probe: ended by exit\n", stderr);
            std::exit(4);
        });
        worker.join();
    }
    if (mode == "stop-worker") {
        std::thread worker([how] { fatal_stop(how); });
        worker.join();
    }
    return 3;
}
