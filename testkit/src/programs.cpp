/*
 * Runs a program to its end and returns its exit status with everything it wrote to standard
 * output and standard error. The output goes to two files in a temporary directory, not to pipes,
 * so the child can't stall on a full pipe while the parent waits. Each platform has its own
 * run_to_files, and run_program reads the files only after that has returned.
 */
#include "vantrel/testkit/programs.hpp"

#include <cerrno>
#include <stdexcept>

#include "vantrel/testkit/bytes.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace vantrel::testkit {

namespace {

#ifdef _WIN32
// The quoting that CommandLineToArgvW and the C runtime undo: backslashes are literal except
// before a double quote, where each is doubled and the quote escaped.
std::wstring quoted_argument(const std::wstring& arg) {
    // An empty argument has to be quoted as well, or it would vanish from the command line and
    // shift those after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Handles the run of backslashes just before c. One backslash before a quote becomes
        // three, which read back as a backslash and a literal quote; before any other character
        // the run is copied as it is.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    // A trailing run stands before the closing quote, so it is doubled to keep that quote from
    // being escaped.
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // The TRUE makes the handle inheritable, which the child needs to use it as a standard stream.
    // The caller must close it.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    return h;
}

int run_to_files(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& out, const std::filesystem::path& err) {
    std::wstring line = quoted_argument(program.wstring());
    // Arguments are read as UTF-8, so the conversion doesn't depend on the active code page.
    for (const auto& a : args)
        line += L" " + quoted_argument(std::filesystem::path(std::u8string(a.begin(), a.end())).wstring());
    HANDLE in_h = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out_h = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err_h = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_h;
    si.hStdOutput = out_h;
    si.hStdError = err_h;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may modify the command line in place, so it gets the string's own writable
    // buffer.
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    // The child holds inherited copies by now, so the parent's handles are closed whether or not
    // the start worked.
    CloseHandle(in_h);
    CloseHandle(out_h);
    CloseHandle(err_h);
    if (!started) throw std::runtime_error("cannot start " + program.string());
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
#else
int run_to_files(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in words, which must not change until the spawn is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens take place in the child. Reading standard input there gives end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The result is an error number, zero on success; pid means something only in that case.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + program.string());
    int rc = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR just tries again.
    while (::waitpid(pid, &rc, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + program.string());
    }
    // A child ended by a signal has no exit code and is reported as -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
#endif

std::string text_of(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// A nonzero exit status is returned, not thrown; exceptions are for a program that can't be
// started or waited for.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    TempDir dir;
    ProgramRun run;
    run.status = run_to_files(program, args, dir / "out", dir / "err");
    run.out = text_of(dir / "out");
    run.err = text_of(dir / "err");
    return run;
}

}  // namespace vantrel::testkit
