// A child process for the tests of the log tee: starts the tee into the file named by the
// second argument and then does what the first argument says, so that descriptors 1 and 2,
// the copier threads and the fatal stops are those of a real process.
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// The log on a small disk of its own that fills while the program runs (the third argument,
// a file to fill it with): numbered lines before, while and after the disk is full. Ends with
// the number of the last line on the console.
int fill_the_disk(const std::filesystem::path& log, const std::filesystem::path& filler) {
    int n = 0;
    std::string expected;
    const auto say = [&] {
        const std::string line = "line " + std::to_string(++n) + " of the log\n";
        expected += line;
        std::fputs(line.c_str(), stderr);
    };
    const auto wait_for = [](const auto& done) {
        for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    for (int i = 0; i < 20; ++i) say();
    std::error_code ec;
    if (!wait_for([&] { return std::filesystem::file_size(log, ec) == expected.size(); })) return 5;
    std::FILE* f = std::fopen(filler.string().c_str(), "wb");
    if (f == nullptr) return 6;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    // The last page of the log still has room for some lines.
    while (!vantrel::log_file_lost_lines() && n < 100000) say();
    if (!vantrel::log_file_lost_lines()) return 7;
    for (int i = 0; i < 20; ++i) say();
    if (!std::filesystem::remove(filler, ec)) return 8;
    for (int i = 0; i < 20; ++i) say();
    vantrel::finish_log_file();
    std::fprintf(stderr, "the last line: %d\n", n);
    return 0;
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
    if (mode == "fill") return teed && argc > 3 ? fill_the_disk(argv[2], argv[3]) : 4;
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
