#pragma once
// `vantrel install-desktop` on Linux: a desktop entry and the embedded icon under the user's
// data folder, written atomically, and `--uninstall`, which removes exactly those files.

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::desktop {

// The help text of `install-desktop --help`, without a final newline.
std::string_view install_desktop_help();

// $XDG_DATA_HOME when it is an absolute path (the base directory rules ignore a relative
// one), else $HOME/.local/share; an error when neither can be formed.
std::expected<std::filesystem::path, Error> data_home(const std::optional<std::string>& xdg_data_home,
                                                     const std::optional<std::string>& home);

// The files the command writes under the data folder, the desktop entry first.
std::vector<std::filesystem::path> installed_files(const std::filesystem::path& data_home);

// The desktop entry for a program at `exec` (kept as a bare name when it has no "/"), quoted
// and escaped as desktop entries require; an error for a path that cannot be written in one
// (a control character, or text that is not UTF-8).
std::expected<std::string, Error> desktop_entry(std::string_view exec);

// The command with the arguments after "install-desktop". `own_path` is the program's own
// path, the default of --exec.
std::expected<void, Error> run_install_desktop(std::span<const std::string> args, const std::filesystem::path& data,
                                               std::string_view own_path, std::ostream& out);

}  // namespace vantrel::desktop
