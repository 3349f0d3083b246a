/*
 * Lists the text runs found in a file, and converts a picture file to the packed RGBA format. Both
 * commands read their input first, leave the scanning or packing to the library, and return the
 * first failure as an error before anything is printed.
 */
#include "release/small_commands.hpp"

#include <fmt/format.h>

#include "image/image_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/exe_strings.hpp"
#include "vantrel/image/rgba.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools {

std::string strings_line(std::uint64_t offset, std::string_view text) {
    std::string line = fmt::format("{:08x}  ", offset);
    line.reserve(line.size() + text.size() + 1);
    for (const char c : text) {
        // The escape keeps a run on one output line: "a", a line feed and "b" at offset 500 come
        // out as 000001f4, two spaces and a\nb.
        if (c == '\n') line += "\\n";
        else line += c;
    }
    line += '\n';
    return line;
}

std::expected<void, Error> run_strings(const StringsOptions& options, std::ostream& out) {
    auto bytes = read_whole_file(path_from_text(options.file));
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + options.file));
    // A minimum beyond any file's length finds nothing, as it would if it were kept whole.
    const auto min = static_cast<std::size_t>(std::min<std::uint64_t>(options.min, SIZE_MAX));
    for (const FoundString& run : scan_strings(*bytes, min)) {
        // The length minimum was already applied by the scan; this drops the runs not marked as
        // Shift-JIS.
        if (options.jp && !run.shift_jis) continue;
        out << strings_line(run.offset, run.text);
    }
    return {};
}

std::expected<void, Error> run_pack_rgba(Args args, std::ostream& out) {
    auto input = positional_arg(args, 1);
    if (!input) return std::unexpected(std::move(input.error()));
    // The packed format stores 16-bit sides: a larger picture is refused before it is decoded.
    auto picture = open_image_file(path_from_text(*input), image::packed_rgba_max_side);
    if (!picture) return std::unexpected(std::move(picture.error()).context(*input));
    const std::vector<std::uint8_t> packed = image::write_packed_rgba(*picture);
    auto output = positional_arg(args, 2);
    if (!output) return std::unexpected(std::move(output.error()));
    // Reached only with a fully packed picture, so a bad input leaves the output path untouched.
    auto written = write_output_file(path_from_text(*output), packed);
    if (!written) return std::unexpected(std::move(written.error()));
    out << fmt::format("wrote {} ({} bytes)\n", *output, packed.size());
    return {};
}

}  // namespace vantrel::tools
