#pragma once
// The raw dumps and the CSV of `movie`, read and written through 8 KiB buffers. A read tells
// the end of the file apart from a failure, so that a damaged reference is never taken for a
// short one. A file being written is a temporary sibling until `close` renames it over the
// target, so a dump cut off by a full disk or a failed decode never stands under its name.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "vantrel/base/error.hpp"

namespace vantrel::tools::movie {

class RawFile {
public:
    static std::expected<RawFile, Error> open_for_reading(const std::filesystem::path& path);
    static std::expected<RawFile, Error> create(const std::filesystem::path& path);
    RawFile(RawFile&&) noexcept = default;
    RawFile& operator=(RawFile&&) noexcept = default;
    // A file created and never closed is removed.
    ~RawFile();

    // Fills `into` whole: true when it was filled, false at the end of the file (an empty or
    // short read), the system's error when the read failed.
    std::expected<bool, Error> read_exactly(std::span<std::uint8_t> into);
    std::expected<void, Error> write(std::span<const std::uint8_t> bytes);
    std::expected<void, Error> write(std::string_view text);
    // Flushes and closes; buffered data that cannot be written is the close's error. A created
    // file then takes its target's name; on a failure nothing is left under either name.
    std::expected<void, Error> close();

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    explicit RawFile(std::FILE* f, std::filesystem::path target = {}, std::filesystem::path temporary = {});
    // The buffer outlives the file, whose close still writes from it.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<std::FILE, Closer> file_;
    // Empty for a file opened for reading.
    std::filesystem::path target_;
    std::filesystem::path temporary_;
};

}  // namespace vantrel::tools::movie
