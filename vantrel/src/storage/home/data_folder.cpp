/*
 * Decides which folder holds the game's DATA and BIN directories. Path flags are recorded once per
 * process, data_dir_sources gathers them with the other places to look, and resolve_data_dir walks
 * that snapshot in a fixed order of precedence. record_path_flags has to run before the sources
 * are gathered, or --data is not seen. A non-empty VANTREL_DATA_DIR, a --data value or a data_dir
 * setting without a game under it ends the search with an error instead of falling through to the
 * next source.
 */
#include "vantrel/storage/home/data_folder.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include "vantrel/storage/config/toml.hpp"

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/storage/home/user_folders.hpp"
#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/storage/home/imported_game.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace vantrel {

namespace {

constexpr std::string_view kInstallFolder = "install/Program_Executable_Files";

// Both paths are written inside one call_once, so the first recording wins. The getters read them
// without going through the flag, so recording must be finished before another thread asks.
struct RecordedFlags {
    std::once_flag once;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> disc;
};

RecordedFlags& recorded_flags() {
    static RecordedFlags flags;
    return flags;
}

// The lock guards dir, which set_data_dir_override writes and data_dir_sources copies out.
struct Override {
    std::mutex lock;
    std::optional<std::filesystem::path> dir;
};

Override& data_dir_override() {
    static Override o;
    return o;
}

// Both folders are required. The error_code overloads turn a missing or unreadable path into false
// instead of an exception, so candidates can be probed freely.
bool is_game_root(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_directory(dir / "DATA", ec) &&
           std::filesystem::is_directory(dir / "BIN", ec);
}

Error no_game_data(Error e) { return with_exit_kind(std::move(e), ExitKind::NoGameData); }

Error holds_neither(std::string_view source, const std::filesystem::path& value) {
    return no_game_data(Error(fmt::format(
        "{}: {} holds neither {}/DATA (an extracted disc) nor DATA and BIN (an installed game)",
        source, native_path_text(value), kInstallFolder)));
}

// <dir>/data/extracted, then <dir>/data.
std::optional<std::filesystem::path> beside(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return std::nullopt;
    // find_game_root(data) would also reach data/extracted, but after data itself. Asking for it
    // first lets an extracted disc win over a game installed directly in data.
    if (auto root = find_game_root(*dir / "data" / "extracted")) return root;
    return find_game_root(*dir / "data");
}

}  // namespace

// Removes the option from the arguments in both spellings, and the last one wins: {"a", "--data",
// "x", "--data=y"} gives kept {"a"} and value "y".
TakenOption take_path_option(const std::vector<std::string>& args, std::string_view name) {
    TakenOption out;
    out.kept.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == name) {
            // The next word is taken as the value whatever it looks like, so "--data --disc"
            // yields the value "--disc".
            if (i + 1 < args.size()) {
                out.value = args[i + 1];
                ++i;
            } else {
                // A flag that ends the list has no value and also clears an earlier one.
                out.value.reset();
            }
        } else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
            // "--data=" gives an empty string, which is not the same as no value. "--database"
            // does not get here, since the character after the name must be '='.
            out.value = arg.substr(name.size() + 1);
        } else {
            out.kept.push_back(arg);
        }
    }
    return out;
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
#ifdef _WIN32
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words) return args;
    // Through path_text: a lone surrogate becomes U+FFFD where a plain conversion throws.
    for (int i = 0; i < count; ++i) args.push_back(path_text(std::filesystem::path(words[i])));
    ::LocalFree(words);
#else
    // The kernel's copy of the arguments: NUL-terminated words, as the program received them.
    auto bytes = read_whole_file("/proc/self/cmdline");
    if (!bytes) return args;
    std::string word;
    for (const std::uint8_t b : *bytes) {
        // Each NUL ends one argument, so an empty argument survives: the bytes a, NUL, NUL, b, NUL
        // give "a", "" and "b".
        if (b == 0) {
            args.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(static_cast<char>(b));
        }
    }
    if (!word.empty()) args.push_back(std::move(word));
#endif
    return args;
}

// The second scan runs on what the first one kept, so the result has neither flag. A later call
// still strips its arguments, but the paths it finds are dropped.
std::vector<std::string> record_path_flags(const std::vector<std::string>& args) {
    TakenOption data = take_path_option(args, "--data");
    TakenOption disc = take_path_option(data.kept, "--disc");
    RecordedFlags& flags = recorded_flags();
    std::call_once(flags.once, [&] {
        if (data.value) flags.data = path_from_text(*data.value);
        if (disc.value) flags.disc = path_from_text(*disc.value);
    });
    return std::move(disc.kept);
}

std::vector<std::string> record_path_flags() { return record_path_flags(process_arguments()); }

std::optional<std::filesystem::path> recorded_data_option() { return recorded_flags().data; }
std::optional<std::filesystem::path> recorded_disc_option() { return recorded_flags().disc; }

std::optional<std::filesystem::path> find_game_root(const std::filesystem::path& dir) {
    const std::filesystem::path install = std::filesystem::path("install") / "Program_Executable_Files";
    // The first match wins, with the folder itself tried before its "extracted" child. In each of
    // the two, the disc layout comes before an installed game.
    const std::filesystem::path candidates[] = {dir / install, dir, dir / "extracted" / install,
                                                dir / "extracted"};
    for (const auto& c : candidates)
        if (is_game_root(c)) return c;
    return std::nullopt;
}

// The path is stored unchecked and resolve_data_dir returns it as it is, so the caller must
// already know that it is a game root. The environment variable and --data still come before it.
void set_data_dir_override(const std::filesystem::path& dir) {
    Override& o = data_dir_override();
    const std::lock_guard guard(o.lock);
    o.dir = dir;
}

std::optional<std::filesystem::path> executable_dir() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A result equal to the buffer size means the path was cut short, so the buffer doubles
        // and the call is repeated. A shorter result is the length without the terminator.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
#else
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
#endif
}

std::optional<std::filesystem::path> config_data_dir(std::string_view text,
                                                     const std::filesystem::path& config_folder) {
    const auto doc = parse_toml(text);
    if (!doc) return std::nullopt;
    // Points into doc, so it must not outlive the parsed document.
    const std::string* value = nullptr;
    if (const toml::node* node = doc->get("data_dir"))
        if (const auto* s = node->as_string()) value = &s->get();
    if (!value) return std::nullopt;
    std::filesystem::path dir = path_from_text(*value);
    // A relative setting is resolved against the config file's folder, so it does not depend on
    // where the program was started.
    if (dir.is_relative()) dir = config_folder / dir;
    return dir;
}

DataDirSources data_dir_sources() {
    DataDirSources s;
    s.env_value = env_path("VANTREL_DATA_DIR");
    s.data_option = recorded_data_option();
    {
        Override& o = data_dir_override();
        const std::lock_guard guard(o.lock);
        s.override_dir = o.dir;
    }
    s.exe_dir = executable_dir();
    std::error_code ec;
    if (auto cwd = std::filesystem::current_path(ec); !ec) s.current_dir = std::move(cwd);
    // config_path goes through home_folder, so the first call in a process can run the copy of the
    // legacy folder.
    s.config_file = config_path();
    s.imported_dir = imported_game_dir();
    return s;
}

std::expected<std::filesystem::path, Error> resolve_data_dir(const DataDirSources& s) {
    if (s.env_value && !s.env_value->empty()) {
        if (auto root = find_game_root(*s.env_value)) return *root;
        return std::unexpected(holds_neither("VANTREL_DATA_DIR", *s.env_value));
    }
    if (s.data_option) {
        if (auto root = find_game_root(*s.data_option)) return *root;
        return std::unexpected(holds_neither("--data", *s.data_option));
    }
    if (s.override_dir) return *s.override_dir;
    if (auto root = beside(s.exe_dir)) return *root;
    if (auto root = beside(s.current_dir)) return *root;
    if (s.config_file) {
        // A config file that cannot be read, does not parse or has no data_dir string counts as no
        // setting, and the search goes on.
        if (auto text = read_whole_file(*s.config_file)) {
            const std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
            if (auto dir = config_data_dir(view, s.config_file->parent_path())) {
                if (auto root = find_game_root(*dir)) return *root;
                return std::unexpected(holds_neither("config.toml data_dir", *dir));
            }
        }
    }
    // Comes last, so a game found by the earlier sources hides the imported one. imported_game_dir
    // has already checked for the import's marker file.
    if (s.imported_dir) return *s.imported_dir;
    const std::string exe_hint =
        s.exe_dir ? fmt::format(" ({})", native_path_text(*s.exe_dir / "data")) : std::string();
    const std::string config_name = s.config_file ? native_path_text(*s.config_file) : "config.toml";
    return std::unexpected(no_game_data(Error(fmt::format(
        "the game data was not found. Import your disc image with `vantrel import <image>` (or "
        "start the game in a window and choose it), or put an extracted disc or installed game "
        "in a folder named `data` next to the executable{} or in the current directory, pass "
        "--data <dir>, set VANTREL_DATA_DIR, or set data_dir in {} (docs/building.md)",
        exe_hint, config_name))));
}

std::expected<std::filesystem::path, Error> resolve_data_dir() {
    return resolve_data_dir(data_dir_sources());
}

}  // namespace vantrel
