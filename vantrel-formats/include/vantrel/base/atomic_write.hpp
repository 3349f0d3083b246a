#pragma once
// The write that every file the programs keep or hand out goes through: the bytes go to a
// temporary sibling of the target, are flushed to the disk, and the temporary file then
// replaces the target by a rename, whose folder entry is flushed in turn. A crash or a failure
// at any point leaves either the old file or the new one, never a part; after a power cut the
// file is the old or the new one once the write has returned (docs/building.md).
//
// Each write has a temporary name of its own, `<target name>.<process id>.<serial>.tmp`,
// created exclusively, so that two writers of one target (two threads, or two instances of a
// program) never share one. A write removes its temporary file when it fails; one left by a
// process that was killed (or by an earlier process of the same id) is removed by the next write
// of the same target; a name of any other form is never touched.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "vantrel/base/error.hpp"

namespace vantrel {

// Creates the target's folder when missing, flushing the folders that hold the new ones. A
// failure is returned under the path it concerns (the folder, the temporary file, or the target
// for the rename); the target is untouched unless the rename happened.
std::expected<void, Error> write_atomically(const std::filesystem::path& target,
                                            std::span<const std::uint8_t> bytes);

// The temporary sibling of one write: "<target name>.<process>.<serial>.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t process,
                                     std::uint64_t serial);

// The next temporary name of this process for a write of `target`, for a writer that streams
// its file and renames it into place itself. The clean-up leaves a file of that name for as
// long as this process runs.
std::filesystem::path next_temporary_path(const std::filesystem::path& target);

// True when `name` is the name of a temporary file of a write of `target`, the pattern above;
// gives the process and the serial the name carries. Any other name, "<target name>.tmp"
// among them, is not one of ours.
bool is_temporary_of(const std::filesystem::path& target, const std::filesystem::path& name,
                     std::uint64_t* process = nullptr, std::uint64_t* serial = nullptr);

// Removes the temporary files of writes of `target` that no running process will finish: those
// of processes that have ended, and those of this process's id that no write of this process
// holds (an earlier process had the id). The temporaries of writes in flight, of this process
// or of one still running, are left, and so is every other name and whatever is not a regular
// file. Failures are ignored (the next write tries again). Gives the number removed.
std::size_t remove_stray_temporaries(const std::filesystem::path& target);

// The same for every temporary directly in `folder`, whatever its target (a folder only this
// system writes, whose files a later write may never name again). Gives the number removed.
std::size_t remove_stray_temporaries_in(const std::filesystem::path& folder);

// Creates or replaces `path` in place with `bytes`, flushed to the disk before it returns (a
// file of a folder that is renamed into place whole afterwards). A failure is the system's
// error with no context; the partial file is removed.
std::expected<void, Error> write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The chain holds a system error (`system_error` keeps its code) that says the disk, or the
// user's quota, is full.
bool is_disk_full(const Error& error);

// Tests only: the `nth` file write from now on (1 is the next) of `write_atomically` or
// `write_file_synced` fails as a full disk does, after its file was created; 0 turns it off.
void fail_nth_write_for_tests(std::uint32_t nth);

// Tests only: every flush to the disk of `write_atomically` and `write_file_synced` (a file's
// data, a folder's entries; on Windows the write-through rename) waits this long first, as on a
// busy disk. The environment variable VANTREL_SYNC_DELAY_MS (whole milliseconds, at most 60000)
// sets it for a whole program, read at the first flush; this call overrides it.
void delay_syncs_for_tests(std::chrono::milliseconds delay);

}  // namespace vantrel
