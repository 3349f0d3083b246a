#pragma once
// The log of a start: everything written to standard output and standard error also lands in
// <home folder>/logs/vantrel-<UTC stamp>.log, while still reaching the console. The folder keeps
// the newest five logs.
//
// The tee replaces descriptors 1 and 2 by pipes; a copier thread per stream moves each chunk
// read to the earlier destination and to the file. A fatal stop (std::terminate or abort, on
// any thread) puts the descriptors back and lets the copiers drain before the process ends, so
// its message reaches both.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// A UTC date and time of the proleptic Gregorian calendar.
struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    bool operator==(const CivilTime&) const = default;
};

// The civil time of whole seconds since 1970-01-01 00:00:00 UTC.
CivilTime civil_time(std::uint64_t seconds);

// Whole seconds and milliseconds since 1970; a time before 1970 reads as 0.
struct EpochTime {
    std::uint64_t seconds = 0;
    std::uint32_t millis = 0;
};
EpochTime epoch_time(std::chrono::system_clock::time_point now);

// "vantrel-YYYYMMDD-HHMMSS-mmm.log".
std::string log_file_name(EpochTime t);

// Deletes the oldest "vantrel-*.log" files of `folder` so that four remain; other names are
// never touched. An unlistable folder and failed deletions are ignored.
void prune_logs(const std::filesystem::path& folder);

// The path of a new log in <home>/logs (created with its ancestors, pruned first); the file
// itself is not created. None when the folder cannot be made.
std::optional<std::filesystem::path> open_log_file_in(const std::filesystem::path& home,
                                                      std::chrono::system_clock::time_point now);
// The same in the home folder of this run at the current time; none without a home folder.
std::optional<std::filesystem::path> open_log_file();

// Creates the log file and starts the tee of both streams into it. Does nothing when there is
// no log path, the file cannot be created, or standard output has no valid descriptor (then
// neither stream is teed); when only standard error's set-up fails, standard output stays
// teed. Gives the log's path when the tee runs.
std::optional<std::filesystem::path> start_log_file();
// The same into a given file (the tests' entry).
bool start_log_file_at(const std::filesystem::path& file);

// True once a write of this process's log has failed (a full disk): lines are missing from it.
// The file keeps whole lines only, and where it takes up again a line says that lines are
// missing there.
bool log_file_lost_lines();

// Flushes the streams, puts descriptors 1 and 2 back, and waits for the copiers to drain.
// Without a running tee (or a second time) it does nothing.
void finish_log_file();

}  // namespace vantrel
