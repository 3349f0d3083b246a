/*
 * Writes whole files and keeps one process-wide atomic count of them, raised after a write has
 * succeeded and lowered when a removal took something away. The text overload goes through the
 * byte overload, so a file is counted once.
 */
#include "data/output_file.hpp"

#include <atomic>

#include <fmt/format.h>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"

namespace vantrel::tools {

namespace {
std::atomic<std::size_t> files_written{0};
}  // namespace

std::size_t output_files_written() { return files_written.load(); }

void count_output_file() { files_written.fetch_add(1); }

void remove_output_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A path that does not exist gives false without an error, so the count stays. Pass only
    // counted files: the counter is unsigned and would wrap below 0.
    if (std::filesystem::remove(path, ec) && !ec) files_written.fetch_sub(1);
}

std::expected<void, Error> write_output_file(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> bytes) {
    auto written = write_atomically(path, bytes);
    if (!written)
        return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", path_display_text(path))));
    count_output_file();
    return {};
}

std::expected<void, Error> write_output_file(const std::filesystem::path& path, std::string_view text) {
    return write_output_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Error after_files_written(Error error, std::size_t written) {
    // The caller passes its own number; the shared counter is not read here. With 0 the error goes
    // back unchanged, with no added context.
    if (written == 0) return error;
    return std::move(error).context(
        fmt::format("stopped after writing {} {}", written, written == 1 ? "file, which stays" : "files, which stay"));
}

}  // namespace vantrel::tools
