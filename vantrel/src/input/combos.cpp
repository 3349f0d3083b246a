/*
 * Reads and writes the text form of lever combos: a header line, then one line per lever position
 * with its notch number and hexadecimal codes. Parsing goes line by line and stops at the first
 * error, so a caller gets either a full set of positions or a message. The writer's lines follow
 * the same order that the parser demands.
 */
#include "vantrel/input/combos.hpp"

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"

namespace vantrel::input {

namespace {

constexpr std::string_view kHeader = "vantrel-combo 1";
constexpr std::string_view kLegacyHeader = "vtrl-combo 1";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Reads a hexadecimal code with or without its prefix, so "0x1f" and "1f" both give 31. A repeated
// prefix is stripped as well, and a token with no digits left is an error.
std::expected<RawCode, Error> parse_combo_code(std::string_view token) {
    std::string_view digits = token;
    while (digits.starts_with("0x")) digits.remove_prefix(2);
    if (digits.empty()) return std::unexpected(Error(fmt::format("bad input {}", token)));
    auto v = parse_int<std::uint64_t>(digits, 16);
    if (!v) return std::unexpected(Error(v.error()));
    return *v;
}

}  // namespace

std::expected<LeverCombos, Error> parse_combo_text(std::string_view text) {
    LeverCombos combos;
    bool header = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        // A last line without a line break ends the loop by leaving the text empty.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty()) continue;
        if (!header) {
            if (line != kHeader && line != kLegacyHeader)
                return std::unexpected(Error(fmt::format("not a {} file", kHeader)));
            header = true;
            continue;
        }
        // The line is trimmed and not empty, so there is at least one token and t[0] is valid.
        const auto t = tokens(line);
        std::vector<ComboSet>* lever = nullptr;
        if (t[0] == "power") lever = &combos.power;
        else if (t[0] == "brake") lever = &combos.brake;
        else return std::unexpected(Error(fmt::format("unknown handle {}", t[0])));
        if (t.size() < 2) return std::unexpected(Error("missing notch"));
        auto notch = parse_int<std::uint64_t>(t[1]);
        if (!notch) return std::unexpected(Error(notch.error()));
        // The number must equal the count of positions read so far for this lever, which rules out
        // gaps and duplicates: after "power 0" only "power 1" fits. Lines of the two levers may be
        // mixed.
        if (*notch != lever->size()) return std::unexpected(Error(fmt::format("notch {} out of order", *notch)));
        // A line with no codes after the notch is accepted and gives an empty set.
        ComboSet set;
        for (std::size_t i = 2; i < t.size(); ++i) {
            auto code = parse_combo_code(t[i]);
            if (!code) return std::unexpected(std::move(code.error()));
            set.insert(*code);
        }
        lever->push_back(std::move(set));
    }
    if (!header) return std::unexpected(Error(fmt::format("not a {} file", kHeader)));
    if (combos.power.size() != 6 || combos.brake.size() != 10)
        return std::unexpected(Error(fmt::format("need {} power and {} brake positions", 6, 10)));
    return combos;
}

// Modes 4, 5 and 6 become 0, 1 and 2 when no combo file is given. With a file the value is 2
// whichever of the three was asked for, and the parsed combos go along.
std::expected<JoyConfig, Error> read_combo_file(int mode, const std::optional<std::filesystem::path>& combo) {
    if (mode < 4 || mode > 6) return std::unexpected(Error("control modes are 0..=6"));
    if (!combo) return JoyConfig{static_cast<std::uint8_t>(mode - 4), std::nullopt};
    auto bytes = read_whole_file(*combo);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("reading {}", path_text(*combo))));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto combos = parse_combo_text(text);
    if (!combos) return std::unexpected(std::move(combos.error()));
    return JoyConfig{2, std::move(*combos)};
}

// Writes the current header, not the legacy one that the parser also accepts. A code of 31 at
// power position 2 comes out as "power 2 0x1f".
std::string write_combo_file(const LeverCombos& combos) {
    std::string out = fmt::format("{}\n", kHeader);
    auto lever = [&](std::string_view name, const std::vector<ComboSet>& sets) {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            out += fmt::format("{} {}", name, i);
            for (RawCode c : sets[i]) out += fmt::format(" {:#x}", c);
            out += '\n';
        }
    };
    lever("power", combos.power);
    lever("brake", combos.brake);
    return out;
}

}  // namespace vantrel::input
