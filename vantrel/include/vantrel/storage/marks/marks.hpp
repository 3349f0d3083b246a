#pragma once
// Issue marks: a moment of play frozen into a new folder under <home>/marks, with the inputs
// so far, the save, mark.toml, the screenshot and a reproduce.sh that renders the same tick
// headless. The window handlers call these; they collect the state themselves.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/storage/config/toml.hpp"
#include "vantrel/storage/settings/setting_values.hpp"
#include "vantrel/storage/settings/settings.hpp"

namespace vantrel {

struct IssueMark {
    std::filesystem::path path;
    std::uint64_t time = 0;  // whole seconds since 1970 UTC
    std::uint32_t number = 0;
};

// One way to reproduce the mark: a run with its arguments from its start.
struct MarkRun {
    std::vector<std::string> args;   // e.g. the play subcommand with its stage and options
    std::vector<std::uint8_t> save;  // the save image as it was when the run started
    std::string inputs;              // the input script of the inputs so far
    std::uint64_t tick = 0;          // the tick to render
    Settings settings;
};

struct MarkWindow {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t ui_scale = 1;
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
    bool fullscreen = false;
};

struct MarkData {
    Settings settings;
    std::optional<MarkRun> replay;   // the stage run in progress
    std::optional<MarkRun> session;  // the whole session since start-up
    std::string screen;              // the current screen or play phase
    std::filesystem::path data_dir;
    std::optional<toml::table> state;  // the caller's state record
    MarkWindow window;
};

// The request flag: set by the issue-mark key or pad button, taken when the next frame is drawn.
void request_mark();
bool take_mark_request();

// A new mark folder <marks>/<YYYYMMDD-HHMMSS>-<number>, with the next number of the process.
// Without a home or when the folder cannot be made, the message goes to `err` and there is no
// mark (the number is used up all the same). The slot, when given, receives the screenshot path.
std::optional<IssueMark> create_mark_dir(std::optional<std::filesystem::path>* screenshot_slot,
                                         std::ostream& err);
// The same with a given marks folder and time (the tests' entry); `marks` none is "no home".
std::optional<IssueMark> create_mark_dir_in(const std::optional<std::filesystem::path>& marks,
                                            std::uint64_t time,
                                            std::optional<std::filesystem::path>* screenshot_slot,
                                            std::ostream& err);

// The UTC time with the separators between date fields, between date and time, and between
// time fields.
std::string format_utc_stamp(std::uint64_t seconds, std::string_view date_sep, std::string_view date_time_sep,
                             std::string_view time_sep);

// The text as one word of a POSIX shell.
std::string shell_quote(std::string_view text);

// One row per port settings item, in the items' order; none when the setting is not set.
std::vector<std::pair<std::string_view, std::optional<ConfigValue>>> mark_setting_values(const Settings& s);

// The arguments that reproduce a run: `prefix` names its files, `picture` the rendered tick.
std::vector<std::string> reproduce_args(const MarkData& data, const MarkRun& run, std::string_view prefix,
                                        std::string_view picture);

struct ReproduceCase {
    const MarkRun* run;
    std::string_view prefix;
    std::string_view picture;
};
// The replay run ("", "replay.ppm") and then the session ("session-", "session.ppm"), each when present.
std::vector<ReproduceCase> reproduce_cases(const MarkData& data);

// The documents of a mark folder. `program` is the path the script runs by default.
std::string mark_toml_text(const IssueMark& mark, const MarkData& data);
std::string reproduce_script(const IssueMark& mark, const MarkData& data, const std::optional<std::string>& program);

// The notice that confirms a saved mark, an RGBA image.
struct NoticeImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const NoticeImage&) const = default;
};
// The text services the notice draws with: a character's advance at a pixel size, and the
// text's coverage raster (width × height bytes, drawn from the left edge at the height).
struct NoticeFont {
    std::function<float(char32_t ch, float size)> advance;
    std::function<std::vector<std::uint8_t>(std::string_view text, std::size_t width, std::size_t height)> rasterize;
};
struct NoticeSize {
    std::uint32_t height = 0;
    std::uint32_t margin = 0;
    bool operator==(const NoticeSize&) const = default;
};
NoticeSize notice_size(std::uint32_t window_height);
NoticeImage build_notice(std::string_view text, std::uint32_t window_height, const NoticeFont& font);

// Where a saved mark is shown: the game's fonts (a failure, such as missing fonts, shows no
// notice) and the window's notice, with its duration in seconds.
struct NoticeTarget {
    std::function<std::expected<NoticeFont, std::string>()> fonts;
    std::function<void(const NoticeImage&, double seconds)> show;
};

// One file of a mark, written atomically into the folder made for the mark: a folder that has
// gone away is a failure ("No such file or directory"), not a folder to make again.
std::expected<void, Error> write_mark_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes the runs' inputs and saves, mark.toml and reproduce.sh, prints the saved line to
// `err` and shows the notice. The first failed write ends it with its error.
std::expected<void, Error> save_issue_mark(const IssueMark& mark, const MarkData& data,
                                           const NoticeTarget* target, std::string_view notice_text,
                                           std::ostream& err);

// The parent folder of a path, or the path itself without one.
std::filesystem::path mark_dir_of(const std::filesystem::path& p);

// "0.1.0" and the build's commit, 12 lower-case hexadecimal digits.
std::string_view program_version();
std::string_view build_commit();

}  // namespace vantrel
