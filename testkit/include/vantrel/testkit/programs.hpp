#pragma once
// Runs one of the project's own programs with an argument list, on every platform (no
// shell in between), and hands back what it wrote.

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testkit {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the program was killed or did not start
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error
};

// Standard input is empty. Arguments reach the program exactly as given: on Windows they
// are quoted for the C runtime's command-line split and passed as UTF-16.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace vantrel::testkit
