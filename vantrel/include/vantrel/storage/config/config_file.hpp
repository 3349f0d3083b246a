#pragma once
// config.toml: the document read at start, and the one-key rewrite that keeps a hand-edited
// file as it was (other keys, their order, comments, blank lines, sections), line by line, and
// checks its own result with the TOML reader.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/base/error.hpp"
#include "vantrel/storage/config/toml.hpp"
#include "vantrel/storage/save/write_behind.hpp"

namespace vantrel {

// The two comment lines a new document starts with.
inline constexpr std::string_view CONFIG_HEADER =
    "# Vantrel settings (docs/settings.md).\n"
    "# Command-line flags and VANTREL_* environment variables override these.\n";

// A valid document: the ten named keys, each absent or of its TOML type, and every other
// root key with its value, of whatever kind.
struct ConfigFile {
    std::optional<std::string> lang;
    std::optional<std::string> hud_layout;
    std::optional<std::string> ui_scaling;
    std::optional<std::string> draw_distance;
    std::optional<std::string> audio_resampler;
    std::optional<std::string> movie_scaling;
    std::optional<std::uint64_t> ui_scale;  // a negative integer does not fit: invalid
    std::optional<std::string> font;
    std::optional<std::string> display_font;
    std::optional<std::string> texture_pack;
    toml::table other;
};

// The document mapped onto ConfigFile, or what is wrong with it: the reader's description
// (its range errors as "integer number overflowed" or "floating-point number overflowed"), or
// the named key whose value has another type.
std::expected<ConfigFile, std::string> parse_config_document(std::string_view text);

// The reading rules of the start: none without a file (silently), and none after a warning on
// `err` when the file cannot be read or is not a valid document.
std::optional<ConfigFile> read_config_file(const std::filesystem::path& path, std::ostream& err);

// The text with the root key `key` set to `value`, or removed when `value` is null. Lines
// not concerned stay byte for byte (line ends become line feeds); a result that does not read
// back as the intended document is replaced by the whole table written afresh.
std::string edit_config_document(std::string_view text, std::string_view key, const toml::node* value);

// Reads the file (a missing one starts from CONFIG_HEADER), sets an invalid one aside as
// `config.toml.bad` with a warning on `err`, edits the key and writes the result through a
// flushed temporary file and a rename. Every error carries the path it concerns.
std::expected<void, Error> update_config_file(const std::filesystem::path& path, std::string_view key,
                                              const toml::node* value, std::ostream& err);

// A change of config.toml made behind the game (WritesBehind::post), so that the file is read
// and written where no frame waits for it, after the changes handed over before it. `edit`
// makes the change, its warnings on the stream it is given; what the change then says is those
// warnings, followed by `failed` and the error's short form on one line when it fails, else
// by `written` (whole lines, or nothing).
std::function<WritesBehind::Outcome()> config_change(std::function<std::expected<void, Error>(std::ostream&)> edit,
                                                     std::string failed, std::string written);

// `<path>.bad`, where an invalid document is kept.
std::filesystem::path bad_config_path(const std::filesystem::path& path);

}  // namespace vantrel
