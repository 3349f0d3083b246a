/*
 * Writes or removes the desktop entry and the two icons that make desktops list the program.
 * run_install_desktop reads the arguments, then hands the data folder it was given to install or
 * uninstall; data_home works out such a folder from the values of XDG_DATA_HOME and HOME.
 * installed_files fixes the paths and their order, and both directions rely on the entry being its
 * first element. desktop_entry runs check_exec before it formats anything, so a refused program
 * path fails before a file is touched. Errors travel back as std::expected, and the first one ends
 * the run.
 */
#include "vantrel/modes/desktop/install_desktop.hpp"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/window/logo/logo.hpp"

namespace vantrel::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHelp =
    "usage: vantrel install-desktop [--exec <path>] [--uninstall]\n"
    "  writes a desktop entry (applications/vantrel.desktop) and the program's icon\n"
    "  (icons/hicolor/256x256/apps/vantrel.png and icons/hicolor/32x32/apps/vantrel.png) under\n"
    "  $XDG_DATA_HOME, or ~/.local/share when it is not set, so that desktops list vantrel with\n"
    "  the other programs. Nothing is written unless asked for.\n"
    "  --exec <path>  the program the entry starts (default: this program's own path)\n"
    "  --uninstall    removes exactly these files again";

// The marker that makes an entry ours: --uninstall leaves a vantrel.desktop without it alone.
constexpr std::string_view kMarker = "X-Vantrel-Installed=true";

// Standard output is checked like every other write.
std::expected<void, Error> print(std::ostream& out, std::string_view text) {
    // Text can sit in the stream's buffer, so the flush belongs to the test: a full disk may show
    // only there.
    if (!(out << text).flush()) return std::unexpected(Error("writing to standard output failed"));
    return {};
}

// One argument of an Exec key: quoted when it holds a reserved character, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes; `%` doubled, as a field code would take it.
std::string exec_argument(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // `%` is not in the list because it is doubled with or without quotes: `/opt/50%` becomes
    // `/opt/50%%`, unquoted, while `/opt/a b` only gains quotes.
    const bool quote = arg.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (const char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// A string value of the file: the backslashes of the quoting are escaped once more.
std::string string_value(std::string_view text) {
    // Runs on the result of exec_argument: a `$` that was escaped there as `\$` ends up in the
    // file as `\\$`.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the length n and the top bits of cp. A stray continuation byte (0x80
        // to 0xBF) fits none of the patterns and is refused.
        if (b < 0x80) n = 1, cp = b;
        else if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07;
        else return false;
        // Refuses a sequence cut off by the end of the text before text[i + k] could read past it.
        if (text.size() - i < n) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // Indexed by n. C0 80 decodes to 0, below the 0x80 that two bytes must reach, and ED A0 80
        // decodes to 0xD800, a surrogate; both are refused.
        constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// A line feed in the path would end the Exec line and turn the rest into a line of its own. The
// cast keeps UTF-8 bytes above 0x7F from comparing as negative where char is signed. An empty path
// passes both the loop and is_utf8, hence the last test.
std::expected<void, Error> check_exec(std::string_view exec) {
    for (const char c : exec)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::unexpected(Error("the program path holds a control character, which a desktop entry cannot hold"));
    if (!is_utf8(exec))
        return std::unexpected(Error("the program path is not UTF-8 text, which a desktop entry must be"));
    if (exec.empty()) return std::unexpected(Error("the program path is empty"));
    return {};
}

std::expected<void, Error> write_icon(const fs::path& path, logo::IconSize size) {
    const image::RgbaImage icon = logo::icon_image(size);
    const auto png = encode_png(icon.width, icon.height, icon.pixels);
    return write_atomically(path, png);
}

// The entry's text is built before the first write, so a refused path leaves the disk as it was.
// Paths are printed only after all three writes have succeeded.
std::expected<void, Error> install(const fs::path& data, std::string_view exec, std::ostream& out) {
    auto entry = desktop_entry(exec);
    if (!entry) return std::unexpected(std::move(entry.error()));
    const auto files = installed_files(data);
    // The icons first: an entry that names an icon not yet there would show without one.
    if (auto w = write_icon(files[1], logo::IconSize::Large); !w) return w;
    if (auto w = write_icon(files[2], logo::IconSize::Small); !w) return w;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->data());
    if (auto w = write_atomically(files[0], std::span(bytes, entry->size())); !w) return w;
    for (const fs::path& f : files)
        if (auto p = print(out, fmt::format("wrote {}\n", path_text(f))); !p) return p;
    return {};
}

// The marker test precedes every removal: an entry without kMarker stops the run and the icons
// stay too. If there is no entry, the test is skipped and the icons are still removed.
std::expected<void, Error> uninstall(const fs::path& data, std::ostream& out) {
    const auto files = installed_files(data);
    std::error_code ec;
    if (fs::exists(files[0], ec)) {
        auto text = read_whole_file(files[0]);
        if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading {}", path_text(files[0]))));
        if (std::string_view(reinterpret_cast<const char*>(text->data()), text->size()).find(kMarker) ==
            std::string_view::npos)
            return std::unexpected(Error(fmt::format(
                "{} was not written by install-desktop; it is left as it is", path_text(files[0]))));
    }
    for (const fs::path& f : files) {
        // For a file that does not exist, remove returns false without an error, so a repeated
        // uninstall succeeds and prints nothing.
        const bool removed = fs::remove(f, ec);
        if (ec) return std::unexpected(system_error(ec).context(fmt::format("removing {}", path_text(f))));
        if (removed)
            if (auto p = print(out, fmt::format("removed {}\n", path_text(f))); !p) return p;
    }
    return {};
}

}  // namespace

std::string_view install_desktop_help() { return kHelp; }

// An empty or relative value counts as not set: `share` with a HOME of `/home/u` gives
// `/home/u/.local/share`.
std::expected<fs::path, Error> data_home(const std::optional<std::string>& xdg_data_home,
                                         const std::optional<std::string>& home) {
    if (xdg_data_home && !xdg_data_home->empty()) {
        const fs::path p = path_from_text(*xdg_data_home);
        if (p.is_absolute()) return p;
    }
    if (home && !home->empty() && path_from_text(*home).is_absolute())
        return path_from_text(*home) / ".local" / "share";
    return std::unexpected(Error("neither XDG_DATA_HOME nor HOME names an absolute folder"));
}

// install and uninstall depend on this order: 0 is the entry, 1 the large icon, 2 the small one.
// The icons' file stem has to match the entry's Icon value, which desktops look up by name.
std::vector<fs::path> installed_files(const fs::path& data) {
    return {data / "applications" / "vantrel.desktop", data / "icons" / "hicolor" / "256x256" / "apps" / "vantrel.png",
            data / "icons" / "hicolor" / "32x32" / "apps" / "vantrel.png"};
}

// Quoting comes before string escaping because a reader undoes them the other way round. The
// marker line must stay in the text, or uninstall would refuse the entry.
std::expected<std::string, Error> desktop_entry(std::string_view exec) {
    if (auto c = check_exec(exec); !c) return std::unexpected(std::move(c.error()));
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=vantrel\n"
        "Comment=Drive the trains of your own copy of the game\n"
        "Exec={}\n"
        "Icon=vantrel\n"
        "Terminal=false\n"
        "Categories=Game;Simulation;\n"
        "{}\n",
        string_value(exec_argument(exec)), kMarker);
}

std::expected<void, Error> run_install_desktop(std::span<const std::string> args, const fs::path& data,
                                               std::string_view own_path, std::ostream& out) {
    std::string exec(own_path);
    bool remove = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") return print(out, fmt::format("{}\n", kHelp));
        if (args[i] == "--uninstall") {
            remove = true;
        } else if (args[i] == "--exec") {
            if (i + 1 == args.size()) return std::unexpected(Error("--exec needs a path"));
            // The next argument is taken whatever it looks like, and ++i keeps the loop from
            // reading it as an option. A bare name without a slash is kept for a PATH lookup,
            // while `bin/vantrel` given in `/opt` becomes `/opt/bin/vantrel`.
            exec = args[++i];
            // Checked as given: making it absolute would read it as a path and mend it.
            if (auto c = check_exec(exec); !c) return c;
            // A relative path would be taken from wherever the desktop starts the program.
            if (exec.find('/') != std::string::npos) exec = path_text(fs::absolute(path_from_text(exec)));
        } else {
            return std::unexpected(Error(fmt::format("unknown option {}\n\n{}", args[i], kHelp)));
        }
    }
    // Acting only after the loop makes the order of the options irrelevant; a bad --exec is an
    // error even together with --uninstall.
    if (remove) return uninstall(data, out);
    return install(data, exec, out);
}

}  // namespace vantrel::desktop
