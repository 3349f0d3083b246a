/*
 * Creates the numbered folder of an issue mark and fills it with recorded inputs, save data,
 * mark.toml and a script that renders the tick again. create_mark_dir() comes first and yields the
 * IssueMark; save_issue_mark() then writes into that folder and can pass a drawn notice to a
 * target. reproduce_cases() and reproduce_args() supply the file names and flags to the files, the
 * TOML text and the script alike, so a change to a name or flag belongs there.
 */
#include "vantrel/storage/marks/marks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/storage/log_file/log_file.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef VANTREL_GIT_COMMIT
#define VANTREL_GIT_COMMIT "000000000000"
#endif

namespace vantrel {

namespace fs = std::filesystem;

namespace {
// Counts attempts, not saved marks: the number is taken before the folder is known to be usable,
// so a failed attempt leaves a gap. The first mark of a process is 1.
std::atomic<std::uint32_t> g_mark_counter{0};
std::atomic<bool> g_mark_requested{false};

#ifdef _WIN32
constexpr std::string_view kNoDataDirHint = "VANTREL_HOME or APPDATA";
#else
constexpr std::string_view kNoDataDirHint = "XDG_DATA_HOME or HOME";
#endif

std::uint64_t now_seconds() { return epoch_time(std::chrono::system_clock::now()).seconds; }
}  // namespace

std::string_view program_version() { return "0.1.0"; }
std::string_view build_commit() { return VANTREL_GIT_COMMIT; }

// A flag, not a count: several requests before the next take_mark_request() give one mark.
void request_mark() { g_mark_requested.store(true, std::memory_order_release); }
// The exchange reads and clears in one step, so a request that arrives between a separate read and
// clear cannot be lost.
bool take_mark_request() { return g_mark_requested.exchange(false, std::memory_order_acq_rel); }

// The separators let one routine serve folder names and readable times. For 3:04:05 on 2 January
// 2024, "", "-", "" give 20240102-030405, and "-", " ", ":" give 2024-01-02 03:04:05.
std::string format_utc_stamp(std::uint64_t seconds, std::string_view date_sep, std::string_view date_time_sep,
                             std::string_view time_sep) {
    const CivilTime c = civil_time(seconds);
    return fmt::format("{:04}{}{:02}{}{:02}{}{:02}{}{:02}{}{:02}", c.year, date_sep, c.month, date_sep, c.day,
                       date_time_sep, c.hour, time_sep, c.minute, time_sep, c.second);
}

// Either failure writes its reason to err and returns nullopt, so the caller has nothing more to
// report. An absent marks path means that no data folder was found.
std::optional<IssueMark> create_mark_dir_in(const std::optional<fs::path>& marks, std::uint64_t time,
                                            std::optional<fs::path>* screenshot_slot, std::ostream& err) {
    const std::uint32_t number = g_mark_counter.fetch_add(1) + 1;
    if (!marks) {
        err << fmt::format("mark {}: no data dir (set {}); not saved\n", number, kNoDataDirHint);
        return std::nullopt;
    }
    // The number after the time keeps marks of the same second apart, as in 20240102-030405-1 and
    // 20240102-030405-2.
    const fs::path dir = *marks / fmt::format("{}-{}", format_utc_stamp(time, "", "-", ""), number);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        err << fmt::format("mark {}: {}: {}; not saved\n", number, path_text(dir), system_error(ec).message());
        return std::nullopt;
    }
    // Filled only once the folder exists, so both failure returns leave the caller's slot as it
    // was.
    if (screenshot_slot) *screenshot_slot = dir / "screenshot.png";
    return IssueMark{dir, time, number};
}

std::optional<IssueMark> create_mark_dir(std::optional<fs::path>* screenshot_slot, std::ostream& err) {
    const auto time = now_seconds();
    auto home = home_dir();
    // An absent home is passed on as it is, and create_mark_dir_in() reports it.
    if (home) *home /= "marks";
    return create_mark_dir_in(home, time, screenshot_slot, err);
}

// Returns text as one word for a POSIX shell. Text made up of harmless characters stays bare; the
// rest goes into single quotes, where only the quote itself needs care: it's becomes 'it'\''s'.
// Empty text becomes '', since a bare empty word would vanish from the command.
std::string shell_quote(std::string_view text) {
    constexpr std::string_view kPlain = "-_./:=,+@%";
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [&](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               kPlain.find(ch) != std::string_view::npos;
    });
    if (plain) return std::string(text);
    std::string out = "'";
    for (const char ch : text) {
        if (ch == '\'') out += "'\\''";
        else out += ch;
    }
    out += '\'';
    return out;
}

// Gives one row per item in the order of PORT_SETTINGS_ITEMS, even where there is no value.
// mark_toml_text() pairs two of these lists by index and depends on that.
std::vector<std::pair<std::string_view, std::optional<ConfigValue>>> mark_setting_values(const Settings& s) {
    std::vector<std::pair<std::string_view, std::optional<ConfigValue>>> rows;
    rows.reserve(PORT_SETTINGS_ITEMS.size());
    for (const auto& item : PORT_SETTINGS_ITEMS) rows.emplace_back(item.key, setting_config_value(item, s));
    return rows;
}

// Builds the unquoted argument list for one run; callers quote each element for the shell. The
// prefix must be the one save_issue_mark() used for the files, or --save and --inputs name files
// that do not exist.
std::vector<std::string> reproduce_args(const MarkData& data, const MarkRun& run, std::string_view prefix,
                                        std::string_view picture) {
    std::vector<std::string> args = {"--data", path_text(data.data_dir)};
    args.insert(args.end(), run.args.begin(), run.args.end());
    args.push_back("--save");
    args.push_back(fmt::format("{}eeprom.dat", prefix));
    for (const auto& [key, value] : mark_setting_values(run.settings)) {
        // A setting without a value gets no flag, which leaves the choice to the program's own
        // default.
        if (!value) continue;
        const std::string flag = switch_flag_name(key);
        if (const auto* b = std::get_if<bool>(&*value)) {
            // The flag text must begin with "--", which substr(2) cuts off: "--abc" set to false
            // becomes "--no-abc".
            args.push_back(*b ? flag : "--no-" + flag.substr(2));
        } else if (const auto* t = std::get_if<std::string>(&*value)) {
            args.push_back(flag);
            args.push_back(*t);
        } else {
            args.push_back(flag);
            args.push_back(std::to_string(std::get<std::int64_t>(*value)));
        }
    }
    if (run.settings.locale_dir) {
        args.push_back("--locale-dir");
        args.push_back(path_text(*run.settings.locale_dir));
    }
    args.push_back("--size");
    args.push_back(fmt::format("{}x{}", data.window.width, data.window.height));
    args.push_back("--inputs");
    args.push_back(fmt::format("{}inputs.txt", prefix));
    args.push_back("--shot");
    // Joins the tick and the picture name, so tick 120 of the replay gives 120:replay.ppm.
    args.push_back(fmt::format("{}:{}", run.tick, picture));
    return args;
}

// The run pointers point into data, so data must outlive the returned cases. The replay comes
// before the session, an order reproduce_script() relies on when it reverses the list.
std::vector<ReproduceCase> reproduce_cases(const MarkData& data) {
    std::vector<ReproduceCase> cases;
    if (data.replay) cases.push_back({&*data.replay, "", "replay.ppm"});
    if (data.session) cases.push_back({&*data.session, "session-", "session.ppm"});
    return cases;
}

namespace {

// The visit stores the held alternative itself, so booleans, integers and strings keep their own
// TOML types.
void insert_config_value(toml::table& t, std::string_view key, const ConfigValue& v) {
    std::visit([&](const auto& x) { t.insert_or_assign(key, x); }, v);
}

std::string reproduce_command(const MarkData& data, const ReproduceCase& c) {
    std::string line = "vantrel";
    for (const auto& a : reproduce_args(data, *c.run, c.prefix, c.picture)) line += " " + shell_quote(a);
    return line;
}

// One document holding only `key`, and the empty line after it.
std::string one_key_document(std::string_view key, const toml::node& value) {
    // A toml::table sorts its keys, so a single table could not keep the order of sections.
    // Writing each section as a document of its own leaves the order to the caller.
    toml::table t;
    t.insert_or_assign(key, value);
    return toml_document_text(t) + "\n";
}

std::string time_utc(const IssueMark& mark) { return format_utc_stamp(mark.time, "-", " ", ":"); }

}  // namespace

// The sections come out as mark, the known state keys, the other state keys by name, window,
// settings and reproduce. The settings table holds every row, with "(default)" where there is no
// value, and lists the keys that differ from a fresh Settings under non_default.
std::string mark_toml_text(const IssueMark& mark, const MarkData& data) {
    toml::table head{
        {"number", static_cast<std::int64_t>(mark.number)},
        {"time_utc", time_utc(mark)},
        {"version", std::string(program_version())},
        {"git", std::string(build_commit())},
        {"screen", data.screen},
        {"data_dir", path_text(data.data_dir)},
    };
    toml::table window{
        {"width", static_cast<std::int64_t>(data.window.width)},
        {"height", static_cast<std::int64_t>(data.window.height)},
        {"ui_scale", static_cast<std::int64_t>(data.window.ui_scale)},
        {"canvas", toml::array{static_cast<std::int64_t>(data.window.canvas_width),
                               static_cast<std::int64_t>(data.window.canvas_height)}},
        {"fullscreen", data.window.fullscreen},
    };
    toml::table settings;
    toml::array non_default;
    // Both lists come from the same item table, so index i is the same key in each. Two absent
    // values compare equal and are not listed as non-default.
    const auto defaults = mark_setting_values(Settings{});
    const auto rows = mark_setting_values(data.settings);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [key, value] = rows[i];
        if (value) insert_config_value(settings, key, *value);
        else settings.insert_or_assign(key, "(default)");
        // std::variant compares the alternative first, then the content.
        if (value != defaults[i].second) non_default.push_back(std::string(key));
    }
    settings.insert_or_assign("non_default", std::move(non_default));
    toml::table reproduce;
    for (const auto& c : reproduce_cases(data))
        reproduce.insert_or_assign(c.prefix.empty() ? "default" : "session", reproduce_command(data, c));

    std::string out = one_key_document("mark", head);
    if (data.state) {
        // These keys lead in this order when the state has them; a missing one is skipped.
        // Whatever else the state holds follows sorted, so no key is lost and the output order is
        // fixed.
        constexpr std::string_view kFirst[] = {"ticks", "run", "train", "camera", "input"};
        for (const auto key : kFirst)
            if (const auto* n = data.state->get(key)) out += one_key_document(key, *n);
        std::vector<std::string_view> others;
        for (const auto& [k, v] : *data.state)
            if (std::find(std::begin(kFirst), std::end(kFirst), k.str()) == std::end(kFirst)) others.push_back(k.str());
        std::sort(others.begin(), others.end());
        for (const auto key : others) out += one_key_document(key, *data.state->get(key));
    }
    out += one_key_document("window", window);
    out += one_key_document("settings", settings);
    out += one_key_document("reproduce", reproduce);
    return out;
}

namespace {
// A caller's text in a comment line: line breaks and other control characters would end the
// comment and make the rest a command.
std::string comment_text(std::string_view s) {
    std::string out(s);
    // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up would be
    // negative, count as below 0x20 and turn into spaces.
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return out;
}
}  // namespace

// Builds a POSIX shell script that picks a run by its first argument: "session" selects the
// session if there is one, and anything else selects the replay. An absent program falls back to
// looking up vantrel on the PATH.
std::string reproduce_script(const IssueMark& mark, const MarkData& data, const std::optional<std::string>& program) {
    std::string s = "#!/bin/sh\n";
    s += fmt::format("# Vantrel issue mark {} ({} UTC, {}): renders the marked tick again,\n", mark.number,
                     time_utc(mark), comment_text(data.screen));
    s += "# headless, from the recorded inputs (docs/marks.md). Compare with screenshot.png\n";
    s += "# (the window may have shown a frame between two ticks).\n";
    // Without a replay there is no tick to render, so the script only says so and exits with
    // status 1.
    if (!data.replay) {
        s += "echo 'this mark has no replay (a check aid run)' >&2\n";
        s += "exit 1\n";
        return s;
    }
    if (data.session) {
        s += "#   ./reproduce.sh          the run from its start, writes replay.ppm\n";
        s += "#   ./reproduce.sh session  the whole session from start-up, writes session.ppm\n";
    } else {
        s += "#   ./reproduce.sh          writes replay.ppm\n";
    }
    s += "set -eu\n";
    // The inputs, save and picture names are relative, so the script must first move to its own
    // folder.
    s += "cd \"$(dirname \"$0\")\"\n";
    s += "# The settings come from the flags below only.\n";
    // Only names that start with VANTREL_ are cleared. VANTREL itself has no underscore, so it
    // survives and can still choose the program on the next line.
    s += "for v in $(env | sed -n 's/^\\(VANTREL_[A-Z0-9_]*\\)=.*/\\1/p'); do unset \"$v\"; done\n";
    // The doubled braces are fmt escapes, so the script reads ${VANTREL:-program}. The fallback is
    // quoted in case the program's path has spaces.
    s += fmt::format("VANTREL=${{VANTREL:-{}}}\n", program ? shell_quote(*program) : std::string("vantrel"));
    s += "case \"${1:-}\" in\n";
    auto cases = reproduce_cases(data);
    // The "*)" branch matches any argument, so it must come last. Reversing puts "session)" ahead
    // of it.
    std::reverse(cases.begin(), cases.end());
    for (const auto& c : cases) {
        s += c.prefix.empty() ? "*)\n" : "session)\n";
        s += "    exec \"$VANTREL\"";
        bool previous_began_line = false;
        for (const auto& a : reproduce_args(data, *c.run, c.prefix, c.picture)) {
            // Keeps a value on the line of its flag: "--save", "eeprom.dat", "--size" give "--save
            // eeprom.dat" on one line and start the next with "--size". A second value in a row
            // gets its own continued line, which the shell reads the same way.
            if (previous_began_line && !a.starts_with("--")) {
                s += " " + shell_quote(a);
                previous_began_line = false;
            } else {
                s += " \\\n        " + shell_quote(a);
                previous_began_line = true;
            }
        }
        s += "\n    ;;\n";
    }
    s += "esac\n";
    return s;
}

namespace {

// Decodes UTF-8 without ever failing. The bytes C3 A9 give 3 from the lead byte, then (3 << 6) |
// 0x29 = 0xE9.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length. A stray continuation byte
        // matches no pattern and gets length 0, which marks it as bad.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        // This length test must come before the loop, which would otherwise read past the end of a
        // sequence that is cut short.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (c & 0x3f);
        }
        if (!ok) {
            // Only one byte is skipped after an error, so a valid character right behind a broken
            // sequence is still decoded.
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

}  // namespace

// Returns the notice height and the margin above and below its text. A 1080 pixel window gives
// 1080 / 30 = 36 and 36 * 43 / 256 = 6; a 480 pixel window would give 16 and is raised to 18, with
// a margin of 3. The clamp also keeps h - 2 * m positive in build_notice().
NoticeSize notice_size(std::uint32_t window_height) {
    const std::uint32_t h = std::clamp<std::uint32_t>(window_height / 30, 18, 80);
    return {h, h * 43 / 256};
}

// Measures the text, has the font rasterize it at that width, then blends the result over a dark,
// partly transparent bar. For a 1080 pixel window the bar is 36 high with 24 rows for text, so the
// advances are measured at size 19.2.
NoticeImage build_notice(std::string_view text, std::uint32_t window_height, const NoticeFont& font) {
    const auto [h, m] = notice_size(window_height);
    const std::uint32_t t = h - 2 * m;
    std::uint32_t w = 2;
    if (!text.empty()) {
        const float size = 0.8f * static_cast<float>(t);
        double sum = 0.0;
        for (const char32_t ch : code_points(text)) sum += static_cast<double>(font.advance(ch, size));
        // Rounds up and adds two spare pixels so that the last glyph fits: advances that sum to
        // 20.8 give 21 + 2 = 23. Empty text keeps the width of 2, so the raster never has zero
        // width.
        w = 2 + static_cast<std::uint32_t>(std::ceil(sum));
    }
    const auto raster = font.rasterize(text, w, t);
    NoticeImage img;
    const std::uint32_t left = h / 2;
    img.width = 2 * left + w;
    img.height = h;
    img.rgba.resize(std::size_t{img.width} * img.height * 4);
    constexpr std::uint32_t kBack[4] = {16, 16, 19, 204};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            std::uint32_t c = 0;
            if (x >= left && x - left < w && y >= m && y - m < t) {
                // The raster covers only the text box, so the margins are taken off first. Pixels
                // outside the box, or beyond the end of a short raster, keep c at 0 and show plain
                // background.
                const std::size_t i = std::size_t{y - m} * w + (x - left);
                if (i < raster.size()) c = raster[i];
            }
            // Mixes white with the background by c, alpha included: 0 gives kBack, 255 gives
            // opaque white, and 128 over 16 gives (255 * 128 + 127 * 16) / 255 = 135.
            for (int ch = 0; ch < 4; ++ch)
                img.rgba[(std::size_t{y} * img.width + x) * 4 + static_cast<std::size_t>(ch)] =
                    static_cast<std::uint8_t>((255 * c + (255 - c) * kBack[ch]) / 255);
        }
    }
    return img;
}

// A missing parent folder is an error here, reported before any write is tried. A bare file name
// has an empty parent path and fails as well.
std::expected<void, Error> write_mark_file(const fs::path& p, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    if (!fs::is_directory(p.parent_path(), ec))
        return std::unexpected(system_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    return write_atomically(p, bytes);
}

namespace {

std::expected<void, Error> write_text(const fs::path& p, std::string_view text) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto r = write_mark_file(p, {b, text.size()}); !r)
        return std::unexpected(std::move(r.error()).context(fmt::format("writing {}", path_text(p))));
    return {};
}

// Gives the path of the running executable for the script, or nullopt where the system does not
// reveal it.
std::optional<std::string> running_program() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result as long as the buffer means that the path was cut off, and a cut path is worse than
    // none.
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return path_text(fs::path(buf));
#else
    std::error_code ec;
    // Linux keeps this link to the running executable. Where it cannot be read, the script falls
    // back to the plain program name.
    const auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path_text(p);
#endif
}

}  // namespace

// Writes the files one after another and stops at the first failure, leaving those already written
// in place. The folder must already exist. A failure is returned and not written to err, which
// receives only the line for a saved mark.
std::expected<void, Error> save_issue_mark(const IssueMark& mark, const MarkData& data, const NoticeTarget* target,
                                           std::string_view notice_text, std::ostream& err) {
    for (const auto& c : reproduce_cases(data)) {
        const std::string header =
            fmt::format("# Vantrel issue mark {}: the inputs up to tick {} (docs/marks.md).\n", mark.number, c.run->tick);
        if (auto r = write_text(mark.path / fmt::format("{}inputs.txt", c.prefix), header + c.run->inputs); !r)
            return r;
        if (auto r = write_mark_file(mark.path / fmt::format("{}eeprom.dat", c.prefix), c.run->save); !r)
            return std::unexpected(std::move(r.error()).context("writing the save"));
    }
    if (auto r = write_text(mark.path / "mark.toml", mark_toml_text(mark, data)); !r) return r;
    const fs::path script = mark.path / "reproduce.sh";
    if (auto r = write_text(script, reproduce_script(mark, data, running_program())); !r) return r;
#ifndef _WIN32
    // The header comments run it as ./reproduce.sh.
    std::error_code ec;
    // The result in ec is not checked, because a script without the execute bit can still be run
    // through sh and the mark counts as saved.
    fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
#endif
    err << fmt::format("mark {} saved: {} ({}{})\n", mark.number, path_text(mark.path), data.screen,
                       data.replay ? fmt::format(", tick {}", data.replay->tick) : std::string());
    if (target) {
        // The notice comes after all the files, so it appears only for a saved mark. If fonts()
        // has no font to give, the notice is skipped and the save still succeeds.
        if (auto font = target->fonts(); font) target->show(build_notice(notice_text, data.window.height, *font), 2.0);
    }
    return {};
}

// A bare name has no parent and is returned unchanged: a/b.png gives a, but b.png gives b.png.
fs::path mark_dir_of(const fs::path& p) {
    const auto parent = p.parent_path();
    return parent.empty() ? p : parent;
}

}  // namespace vantrel
