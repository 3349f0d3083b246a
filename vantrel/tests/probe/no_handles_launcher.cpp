// Starts the program its command line names (the rest of the line, quoted as given) with no
// standard handles, as a desktop starts a program of the window subsystem, waits for it and
// ends with its exit code. Under Wine a program started from Linux gets the descriptors 0 to 2
// as its standard handles; the game's tests of a start without them run it through this.
#include <windows.h>

#include <cstdio>

int wmain() {
    wchar_t* line = GetCommandLineW();
    // This program's own name: a quoted token or one up to the first blank.
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    if (*line == L'\0') {
        std::fputs("usage: vantrel_no_handles_launcher PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "vantrel_no_handles_launcher: CreateProcessW failed with error %lu\n", GetLastError());
        return 127;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(child.hProcess, &code)) code = 1;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<int>(code);
}
