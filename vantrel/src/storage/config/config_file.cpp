/*
 * Reads a config document into a ConfigFile and changes one key at a time on disk.
 * read_config_file gives nothing for a missing, unreadable or invalid file. update_config_file
 * starts from the file's text, or from a fresh header when there is none or it is not valid, lets
 * edit_config_document make the change and passes the result to write_atomically. config_change
 * wraps an edit so that it can run later and report in text.
 */
#include "vantrel/storage/config/config_file.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "vantrel/base/atomic_write.hpp"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

std::string_view kind_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a floating-point number";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        default: return "no value";
    }
}

// The packaged reader (toml++ 3.3) describes literals out of range in its own words, which
// also differ between builds; the messages name the problem the same way everywhere.
std::string reader_description(std::string description) {
    const std::string_view d = description;
    const bool integer = d.find(" integer: ") != std::string_view::npos;
    const bool floating = d.find(" floating-point: ") != std::string_view::npos;
    if (integer && (d.ends_with("is not representable in 64 bits") ||
                    d.ends_with(": exceeds length limit of 128 digits")))
        return "integer number overflowed";
    if (floating &&
        (d.ends_with("could not be interpreted as a value") || d.ends_with("is not representable in 64 bits")))
        return "floating-point number overflowed";
    return trim_end_white_space(description);
}

// There are three results: an absent key is an empty optional, a string is its value, and any
// other type is an error that names the key and what was found.
std::expected<std::optional<std::string>, std::string> named_string(const toml::table& doc, std::string_view key) {
    const toml::node* node = doc.get(key);
    if (!node) return std::nullopt;
    if (const auto* s = node->as_string()) return s->get();
    return std::unexpected(fmt::format("{}: expected a string, found {}", key, kind_name(*node)));
}

// The order must match the named array in parse_config_document, which pairs the two by index; a
// key moved in one alone would fill another key's field.
constexpr std::string_view kNamedStrings[] = {"lang", "hud_layout", "ui_scaling", "draw_distance",
                                              "audio_resampler", "movie_scaling", "font",
                                              "display_font", "texture_pack"};

}  // namespace

std::expected<ConfigFile, std::string> parse_config_document(std::string_view text) {
    auto doc = parse_toml(text);
    if (!doc) return std::unexpected(reader_description(std::move(doc.error())));
    ConfigFile file;
    std::optional<std::string>* const named[] = {&file.lang, &file.hud_layout, &file.ui_scaling,
                                                 &file.draw_distance, &file.audio_resampler,
                                                 &file.movie_scaling, &file.font, &file.display_font,
                                                 &file.texture_pack};
    for (std::size_t i = 0; i < std::size(kNamedStrings); ++i) {
        auto value = named_string(*doc, kNamedStrings[i]);
        if (!value) return std::unexpected(std::move(value.error()));
        *named[i] = std::move(*value);
    }
    if (const toml::node* node = doc->get("ui_scale")) {
        const auto* n = node->as_integer();
        if (!n) return std::unexpected(fmt::format("ui_scale: expected an integer of 0 or more, found {}", kind_name(*node)));
        // Tested before the cast to unsigned, which would turn -1 into 18446744073709551615. Zero
        // is accepted.
        if (n->get() < 0) return std::unexpected(fmt::format("ui_scale: expected an integer of 0 or more, found {}", n->get()));
        file.ui_scale = static_cast<std::uint64_t>(n->get());
    }
    // Keys not known here, tables included, are kept in other instead of being refused.
    for (auto&& [key, value] : *doc) {
        const std::string_view k = key.str();
        if (k == "ui_scale" || std::find(std::begin(kNamedStrings), std::end(kNamedStrings), k) != std::end(kNamedStrings))
            continue;
        file.other.insert(key, value);
    }
    return file;
}

std::optional<ConfigFile> read_config_file(const fs::path& path, std::ostream& err) {
    std::error_code ec;
    // Only a file reported as absent is passed over silently; after any other status the read is
    // tried, and its failure gives a warning.
    if (fs::status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
    auto bytes = read_whole_file(path);
    if (!bytes) {
        err << fmt::format("warning: {}: {}; using the defaults\n", path_text(path), bytes.error().short_form());
        return std::nullopt;
    }
    auto file = parse_config_document(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!file) {
        err << fmt::format("warning: {} is not valid: {}\nusing the defaults\n", path_text(path), file.error());
        return std::nullopt;
    }
    return std::move(*file);
}

// Sets one root key or, with a null value, removes it, while trying to keep the rest of the text,
// comments included. The search is by line and knows little of TOML, so its result is a proposal
// that must pass the comparison at the end; otherwise the document is written anew from its parsed
// values, which loses comments and layout.
std::string edit_config_document(std::string_view text, std::string_view key, const toml::node* value) {
    // Lines at line feeds, a carriage return before one going with it; a last line without a
    // line feed is still a line.
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        // The join below ends each line with a line feed alone, so CRLF text comes out with LF.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    const auto after_blanks = [](std::string_view line) {
        const std::size_t i = line.find_first_not_of(" \t");
        return i == std::string_view::npos ? std::string_view{} : line.substr(i);
    };
    // The root part ends at the first table header; a key of the same name below it is
    // another key.
    std::size_t root_end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (after_blanks(lines[i]).starts_with('[')) {
            root_end = i;
            break;
        }
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < root_end && !found; ++i) {
        std::string_view rest = after_blanks(lines[i]);
        if (!rest.starts_with(key)) continue;
        rest = after_blanks(rest.substr(key.size()));
        // The equals sign must follow at once or after blanks, so "lang" does not match "language
        // = 1". A quoted key is not found either: setting it inserts a duplicate, which does not
        // parse, and the document is rebuilt.
        if (rest.starts_with('=')) found = i;
    }

    const std::string new_line =
        value ? fmt::format("{} = {}", toml_key_text(key), toml_value_text(*value)) : std::string{};
    std::vector<std::string> out(lines.begin(), lines.end());
    if (found && !value) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*found));
    } else if (found) {
        const std::string_view old = lines[*found];
        const std::string_view after_eq = old.substr(old.find('=') + 1);
        const std::size_t hash = after_eq.find('#');
        std::string replaced = new_line;
        // In font = "a" # big, two quotes stand before the "#", so the comment moves to the new
        // line; for "a#b" the count is one and nothing is carried over.
        if (hash != std::string_view::npos) {
            const std::string_view before = after_eq.substr(0, hash);
            const auto count = [&](char q) { return std::count(before.begin(), before.end(), q); };
            // A "#" after an odd number of quotes is inside a string, not a comment.
            if (count('"') % 2 == 0 && count('\'') % 2 == 0) replaced += fmt::format(" {}", after_eq.substr(hash));
        }
        out[*found] = std::move(replaced);
    } else if (value) {
        // The new line goes just before the first header, since below it the key would belong to
        // that table; without a header it goes last.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(root_end), new_line);
    }
    std::string result;
    for (const std::string& line : out) {
        result += line;
        result += '\n';
    }

    // The edit is kept when the result reads as the given document with the one change. A
    // key that holds the value is not enough on its own: a line inside a multi-line string
    // can look like the key's line, and editing it would change another value.
    auto original = parse_toml(text);
    const auto edited = parse_toml(result);
    if (edited) {
        bool passes = false;
        if (original) {
            toml::table expected = *original;
            if (value) expected.insert_or_assign(key, *value);
            else expected.erase(key);
            passes = same_toml_value(expected, *edited);
        } else {
            // The given text did not parse but the edited one does, as when the bad line was the
            // one replaced. There is no parsed original to compare with, so only the key is
            // checked.
            const toml::node* now = edited->get(key);
            passes = value ? now && same_toml_value(*now, *value) : now == nullptr;
        }
        if (passes) return result;
    }
    // Text that did not parse contributes nothing here: the result holds the one key, or is empty
    // when the key was to be removed.
    toml::table rebuilt = original ? std::move(*original) : toml::table{};
    if (value) rebuilt.insert_or_assign(key, *value);
    else rebuilt.erase(key);
    return toml_document_text(rebuilt);
}

fs::path bad_config_path(const fs::path& path) {
    fs::path bad = path;
    bad += ".bad";
    return bad;
}

std::expected<void, Error> update_config_file(const fs::path& path, std::string_view key,
                                              const toml::node* value, std::ostream& err) {
    std::string start;
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found) {
        start = CONFIG_HEADER;
    } else {
        auto bytes = read_whole_file(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(path)));
        start.assign(bytes->begin(), bytes->end());
        // The check is stricter than TOML syntax: a document with font = 3 also counts as invalid
        // and is set aside.
        if (!parse_config_document(start)) {
            const fs::path bad = bad_config_path(path);
#ifdef _WIN32
            // The system's rename does not replace a file there.
            fs::remove(bad, ec);
#endif
            // rename sets ec afresh, so the outcome of the remove above does not count. On failure
            // the function stops before writing anything.
            fs::rename(path, bad, ec);
            if (ec) return std::unexpected(system_error(ec).context(path_text(bad)));
            err << fmt::format("warning: {} was not valid; kept as {}\n", path_text(path), path_text(bad));
            start = CONFIG_HEADER;
        }
    }
    const std::string text = edit_config_document(start, key, value);
    // write_atomically flushes the temporary file before the rename: without that a crash soon
    // after could leave an empty config.toml.
    return write_atomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The edit and both strings are moved into the returned function, so it can outlive this call.
// Warnings from the edit come first in the text; written is added as it is, while failed gets the
// error and a line break.
std::function<WritesBehind::Outcome()> config_change(std::function<std::expected<void, Error>(std::ostream&)> edit,
                                                     std::string failed, std::string written) {
    return [edit = std::move(edit), failed = std::move(failed), written = std::move(written)] {
        std::ostringstream warnings;
        const auto changed = edit(warnings);
        WritesBehind::Outcome outcome{warnings.str(), std::nullopt};
        outcome.said += changed ? written : fmt::format("{}{}\n", failed, changed.error().short_form());
        return outcome;
    };
}

}  // namespace vantrel
