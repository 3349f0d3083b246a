/*
 * Turns the words after "dreamcast" into a call of the map builder or of the executable
 * conversion. run_dreamcast picks by the first word and hands on the whole span, so both runners
 * find their operands from index 1. The map path first reads its optional trace and function
 * folder through parse_read_ranges and function_starts, then passes everything on in one
 * DreamcastMapInputs. The exe path reads, converts and writes a single file. Failures come back as
 * Error values, and a command line that does not fit comes back as the usage text in the same
 * form.
 */
#include "dreamcast/dreamcast_command.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "dreamcast/map_builder.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/dreamcast/exe.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools {

namespace {

constexpr std::string_view kUsage =
    "usage: vantrel-tools dreamcast map <pc-install-dir> <dc-disc-dir> [--reads TRACE]\n"
    "           [--functions <pc-decomp-dir>] [--out FILE]\n"
    "       vantrel-tools dreamcast exe <RAVLO3K.EXE> <out.exe>\n"
    "                    the PC-layout data image the import builds from the Dreamcast exe\n"
    "  <pc-install-dir>  the PC release's installed tree (BIN/ and DATA/ inside)\n"
    "  <dc-disc-dir>     the files of the Dreamcast disc's high-density track\n"
    "  --functions DIR   per-function decompiler output of the PC exe (scripts/ghidra-analyze.sh;\n"
    "                    the Dreamcast's functions come from its .pdata): pairs functions by\n"
    "                    shared data to find the tables only they share\n"
    "  --reads TRACE     the exe reads of the port (feature `exe-trace` of vantrel-formats):\n"
    "                    constants are taken only where the port reads, and a report is printed";

std::unexpected<Error> usage() { return std::unexpected(Error(std::string(kUsage))); }

// The word after the first `name`; none when absent or when it is the last word.
std::optional<std::string> option(std::span<const std::string> args, std::string_view name) {
    // The test against end() has to come before it + 1 is formed, since stepping past the end is
    // undefined.
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

// The prefix is optional: "0x401000" and "401000" both give 0x401000. A word that does not parse
// comes back as an Error built from the parser's own.
std::expected<std::uint32_t, Error> hex_u32(std::string_view word) {
    while (word.starts_with("0x")) word.remove_prefix(2);
    auto v = parse_int<std::uint32_t>(word, 16);
    if (!v) return std::unexpected(Error(v.error()));
    return *v;
}

// The words are views into `line`, not copies, so the text behind it must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t k = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (k < line.size()) {
        while (k < line.size() && space(line[k])) ++k;
        const std::size_t start = k;
        while (k < line.size() && !space(line[k])) ++k;
        // With trailing blanks the first inner loop runs to the end and start equals k; without
        // this test "a b " would yield a third, empty word.
        if (k > start) words.push_back(line.substr(start, k - start));
    }
    return words;
}

// args[0] is the word "map" itself, hence three words for two folders. Both optional inputs are
// read and checked before the builder starts, so a bad trace ends the command before any building.
std::expected<void, Error> run_map(std::span<const std::string> args, std::ostream& out) {
    if (args.size() < 3) return usage();
    DreamcastMapInputs in;
    in.pc_folder = path_from_text(args[1]);
    in.dc_folder = path_from_text(args[2]);
    if (auto trace = option(args, "--reads")) {
        auto bytes = read_whole_file(path_from_text(*trace));
        if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + *trace));
        // The view over the file's bytes need not outlive this call, as the parsed ranges hold
        // plain numbers.
        auto ranges = parse_read_ranges(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!ranges) return std::unexpected(std::move(ranges.error()).context("reading " + *trace));
        in.reads = std::move(*ranges);
    }
    if (auto folder = option(args, "--functions")) {
        auto starts = function_starts(path_from_text(*folder));
        // Passed on without added context: function_starts already names the folder in its error.
        if (!starts) return std::unexpected(std::move(starts.error()));
        in.pc_functions = std::move(*starts);
    }
    if (auto file = option(args, "--out")) in.out = path_from_text(*file);
    return build_dreamcast_map(in, out);
}

std::expected<void, Error> run_exe(std::span<const std::string> args, std::ostream& out, std::string_view map_text) {
    if (args.size() < 2) return usage();
    auto file = read_whole_file(path_from_text(args[1]));
    if (!file) return std::unexpected(std::move(file.error()).context("reading " + args[1]));
    // Tested after the read, so with the output name missing an unreadable input is still reported
    // as such, and a readable one leads to the usage text.
    if (args.size() < 3) return usage();
    // An empty map parses, and maps every section to nothing: refused as the conversion does.
    if (map_text.empty()) return std::unexpected(Error("this build has no Dreamcast map"));
    auto map = dreamcast::DreamcastMap::parse(map_text);
    if (!map) return std::unexpected(Error(std::move(map.error())));
    auto mapped = dreamcast::map_dreamcast_exe(*file, *map);
    if (!mapped) return std::unexpected(Error(std::move(mapped.error())).context(args[1]));
    // Reached once reading, map parsing and conversion have succeeded, so a failure in those
    // leaves the output path untouched.
    auto written = write_output_file(path_from_text(args[2]), mapped->exe);
    if (!written) return written;
    out << fmt::format("wrote {} ({} bytes); {} pointers and {} sprite ids left as the Dreamcast's\n", args[2],
                       mapped->exe.size(), mapped->unresolved_ptrs.size(), mapped->unresolved_sprs.size());
    return {};
}

}  // namespace

std::string_view dreamcast_usage() { return kUsage; }

std::expected<void, Error> run_dreamcast(std::span<const std::string> args, std::ostream& out,
                                         std::string_view map_text) {
    // Must precede the comparisons below, which read args[0].
    if (args.empty()) return usage();
    if (args[0] == "map") return run_map(args, out);
    if (args[0] == "exe") return run_exe(args, out, map_text);
    return usage();
}

std::expected<std::vector<std::pair<std::uint32_t, std::uint32_t>>, Error> parse_read_ranges(std::string_view text) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::size_t start = 0;
    // `<=` lets start equal the size, as after a final line feed or for empty text; substr accepts
    // that position and gives an empty line without words. The loop ends at the break for the last
    // line.
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto words = words_of(line);
        // Lines of fewer than two words are skipped and words after the second are ignored, but a
        // first or second word that is not hexadecimal fails the whole trace.
        if (words.size() >= 2) {
            auto first = hex_u32(words[0]);
            if (!first) return std::unexpected(std::move(first.error()));
            auto len = hex_u32(words[1]);
            if (!len) return std::unexpected(std::move(len.error()));
            // Ends are exclusive: address 0x401000 with length 0x10 becomes {0x401000, 0x401010}.
            ranges.emplace_back(*first, static_cast<std::uint32_t>(*first + *len));
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& r : ranges) {
        // Sorted by start, a range can join only the last merged one. {0x1000, 0x1004} and
        // {0x1014, 0x1018} become {0x1000, 0x1018}, while a start of 0x1015 opens a new range. The
        // sum is taken in 64 bits so that + 16 cannot wrap near the top of the address space. The
        // maximum of the ends keeps a range lying inside the previous one from shortening it.
        if (!merged.empty() && std::uint64_t{r.first} <= std::uint64_t{merged.back().second} + 16)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

std::expected<std::vector<std::uint32_t>, Error> function_starts(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // Captures ec by reference, so the same lambda reports a failure to open the folder and one
    // met later while stepping through it.
    const auto listing = [&] {
        return std::unexpected(system_error(ec).context(fmt::format("listing {}", path_text(folder))));
    };
    if (ec) return listing();
    std::vector<std::uint32_t> starts;
    // A failing increment(ec) sets the iterator to the end, so the loop stops just as for a
    // finished listing; the test of ec after it tells the two apart.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        // "401000_main.c" gives "401000", thus 0x401000. Without an underscore find returns npos
        // and the whole name is tried.
        const std::string_view head = std::string_view(name).substr(0, name.find('_'));
        if (auto v = parse_int<std::uint32_t>(head, 16)) starts.push_back(*v);
    }
    if (ec) return listing();
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

std::expected<std::vector<std::uint8_t>, Error> read_named_file(const std::filesystem::path& folder,
                                                                std::string_view name) {
    std::error_code ec;
    // Opened just for its error: a folder that cannot be listed is then reported as that, and not
    // as lacking the file.
    std::filesystem::directory_iterator probe(folder, ec);
    if (ec) return std::unexpected(system_error(ec).context(fmt::format("listing {}", path_text(folder))));
    const auto file = find_file_ignoring_case(folder, name);
    if (!file) return std::unexpected(Error(fmt::format("{} has no {}", path_text(folder), name_display_text(name))));
    return read_whole_file(*file);
}

}  // namespace vantrel::tools
