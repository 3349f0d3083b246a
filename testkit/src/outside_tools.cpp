/*
 * Checks that an outside program or Python module is present before a test uses it, so that a
 * missing one is reported with the package that brings it. On Linux, require_program_of takes the
 * program from the command line, looks it up in the table and then on disk; require_python_module
 * uses it for the interpreter and then tries the import. On Windows both throw at once, and
 * linux_made_file finds files prepared beforehand. Failures are reported as std::runtime_error.
 */
#include "vantrel/testkit/outside_tools.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantrel::testkit {
namespace {

// Each entry gives a name, the Debian package that brings it and the kind. For a program the name
// is the bare file name, as require_program_of strips the folder before it searches.
constexpr OutsideTool kTools[] = {
    {"python3", "python3", ToolKind::Program},
    {"sha256sum", "coreutils", ToolKind::Program},
    {"od", "coreutils", ToolKind::Program},
    {"cmp", "diffutils", ToolKind::Program},
    {"shellcheck", "shellcheck", ToolKind::Program},
    {"sh", "dash", ToolKind::Program},
    {"objdump", "binutils", ToolKind::Program},
    {"ffmpeg", "ffmpeg", ToolKind::Program},
    {"ffprobe", "ffmpeg", ToolKind::Program},
    {"sox", "sox", ToolKind::Program},
    {"genisoimage", "genisoimage", ToolKind::Program},
    {"xorriso", "xorriso", ToolKind::Program},
    {"nasm", "nasm", ToolKind::Program},
    {"ndisasm", "nasm", ToolKind::Program},
    {"icotool", "icoutils", ToolKind::Program},
    {"i686-w64-mingw32-windres", "binutils-mingw-w64-i686", ToolKind::Program},
    {"i686-w64-mingw32-ld", "binutils-mingw-w64-i686", ToolKind::Program},
    {"i686-w64-mingw32-dlltool", "binutils-mingw-w64-i686", ToolKind::Program},
    // windres runs the C preprocessor itself (--preprocessor=cpp).
    {"cpp", "cpp", ToolKind::Program},
    {"pngcheck", "pngcheck", ToolKind::Program},
    {"gltfpack", "gltfpack", ToolKind::Program},
    {"unshield", "unshield", ToolKind::Program},
    {"iconv", "libc-bin", ToolKind::Program},
    // A full disk without privileges: a small tmpfs mounted in a user and mount namespace.
    {"unshare", "util-linux", ToolKind::Program},
    {"mount", "mount", ToolKind::Program},
    {"desktop-file-validate", "desktop-file-utils", ToolKind::Program},
    {"numpy", "python3-numpy", ToolKind::PythonModule},
    {"pefile", "python3-pefile", ToolKind::PythonModule},
    {"PIL", "python3-pil", ToolKind::PythonModule},
    {"fontTools", "python3-fonttools", ToolKind::PythonModule},
    {"pefile", "python3-pefile", ToolKind::PythonModule},
};

#ifndef _WIN32
// The first shell word of a command line, with single or double quotes taken off.
std::string first_word(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t");
    // A blank line gives an empty word, which require_program_of turns into an error.
    if (i == std::string_view::npos) return {};
    std::string word;
    // quote holds the open quote character, or 0 outside quotes. Blanks and operators end the word
    // only outside quotes, and adjoining pieces run together: "a b"c;d gives a bc.
    for (char quote = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|' || c == '<' ||
                   c == '>') {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

bool is_executable(const std::filesystem::path& p) {
    // Directories pass the X_OK test as well, when they may be entered, so they are ruled out
    // separately.
    return ::access(p.c_str(), X_OK) == 0 && !std::filesystem::is_directory(p);
}

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // For the last entry colon is npos, and substr then takes all that is left. Empty entries
        // are skipped.
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && is_executable(std::filesystem::path(dir) / program)) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

bool in_system_folder(std::string_view path) {
    // The closing slash keeps the match to whole folder names: /usr/bin/od matches, /usrdata/od
    // does not.
    for (std::string_view dir : {"/usr/", "/bin/", "/sbin/", "/opt/"})
        if (path.starts_with(dir)) return true;
    return false;
}

#endif

}  // namespace

std::span<const OutsideTool> outside_tools() { return kTools; }

const OutsideTool* find_outside_tool(std::string_view name, ToolKind kind) {
    // Both name and kind must match, so a program is not found when a module is asked for. The
    // result is null for an unknown name, and callers must test for that.
    for (const OutsideTool& t : kTools)
        if (t.name == name && t.kind == kind) return &t;
    return nullptr;
}

std::string missing_tool_message(const OutsideTool& tool) {
    const std::string what = tool.kind == ToolKind::Program
                                 ? "the program " + std::string(tool.name)
                                 : "the python module " + std::string(tool.name);
    return what + " is not installed: it comes with the Debian package " +
           std::string(tool.package) + " (listed in scripts/packages.txt; run scripts/setup)";
}

std::filesystem::path linux_made_file(std::string_view name) {
    const char* folder = std::getenv("VANTREL_LINUX_FIXTURES");
    // A variable that is set but empty counts as unset; otherwise the name would be resolved
    // against the current folder.
    if (folder == nullptr || *folder == '\0')
        throw std::runtime_error(std::string(name) + ": made on the Linux side, but VANTREL_LINUX_FIXTURES names no folder");
    std::filesystem::path path = std::filesystem::path(folder) / std::filesystem::path(std::string(name));
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined gives false and ends in the
    // message below instead of a filesystem_error.
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error(path.string() + ": missing; the Linux side makes it before this program runs");
    return path;
}

#ifdef _WIN32
// The tools are Linux programs: the Windows build hands their files over from the Linux side.
void require_program_of(std::string_view command_line) {
    throw std::runtime_error("no Linux tools on Windows: " + std::string(command_line));
}

void require_python_module(std::string_view module) {
    throw std::runtime_error("no python3 on Windows: module " + std::string(module));
}
#else
// Looks at the first word only and runs nothing. It returns quietly when the program may be used
// and throws otherwise, so it has to be called before the command is started.
void require_program_of(std::string_view command_line) {
    const std::string word = first_word(command_line);
    if (word.empty()) throw std::runtime_error("run_command: an empty command line");
    const bool has_folder = word.find('/') != std::string::npos;
    if (has_folder && !in_system_folder(word)) return;  // one of the project's own programs
    // The file name alone is looked up, so python3 and /usr/bin/python3 share one entry.
    const std::string name = std::filesystem::path(word).filename().string();
    const OutsideTool* tool = find_outside_tool(name, ToolKind::Program);
    if (!tool)
        throw std::runtime_error("run_command: " + name +
                                 " is not in the testkit's table of outside tools; add it there "
                                 "with the Debian package that brings it, and list that package "
                                 "in scripts/packages.txt");
    // A word with a folder is checked at exactly that place, while a bare name is searched for
    // along PATH, as the shell would do.
    if (has_folder ? !is_executable(word) : !on_path(name))
        throw std::runtime_error(missing_tool_message(*tool));
}

void require_python_module(std::string_view module) {
    const OutsideTool* tool = find_outside_tool(module, ToolKind::PythonModule);
    if (!tool)
        throw std::runtime_error("require_python_module: " + std::string(module) +
                                 " is not in the testkit's table of outside tools");
    static std::mutex mutex;
    // Remembers the modules that were found, so each is imported for the check just once per
    // process. Failures are not stored and are tested again on the next call. The transparent
    // std::less<> allows a lookup by string_view without building a string.
    static std::set<std::string, std::less<>> present;
    // Held during the import as well, so a second thread asking for the same module waits and then
    // finds it in the set.
    std::lock_guard lock(mutex);
    if (present.contains(module)) return;
    // Comes before the import, so that a missing interpreter is reported as python3 and not as a
    // missing module.
    require_program_of("/usr/bin/python3");
    // The module name comes from the table above, never from test input.
    const std::string check = "/usr/bin/python3 -c 'import " + std::string(module) + "' 2>/dev/null";
    const int rc = std::system(check.c_str());
    // std::system returns a wait status, and WEXITSTATUS has a meaning only after WIFEXITED holds.
    // A failed import makes python3 exit with a nonzero code.
    if (!(WIFEXITED(rc) && WEXITSTATUS(rc) == 0)) throw std::runtime_error(missing_tool_message(*tool));
    present.emplace(module);
}
#endif

}  // namespace vantrel::testkit
