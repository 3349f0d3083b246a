#pragma once
// The outside programs and python modules that tests and builders may run, each with the Debian
// package that installs it. `run_command` refuses a program that is not in this table, and a
// test checks that every package in it is listed in scripts/packages.txt, so a new tool cannot
// be used without its install step.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::testkit {

enum class ToolKind { Program, PythonModule };

struct OutsideTool {
    std::string_view name;     // the program's name as run (no folder), or the module's
    std::string_view package;  // the Debian package that brings it
    ToolKind kind;
};

std::span<const OutsideTool> outside_tools();

// The table's entry for a program or module; nullptr when the table does not know it.
const OutsideTool* find_outside_tool(std::string_view name, ToolKind kind);

// The message of a tool that is missing: its name, its package and how to install it.
std::string missing_tool_message(const OutsideTool& tool);

// Throws std::runtime_error when the program named by the first word of `command_line` is
// not in the table or not installed. The project's own programs are named by a path outside
// the system's folders and are let through.
void require_program_of(std::string_view command_line);

// Throws std::runtime_error, naming the package, when /usr/bin/python3 cannot import `module`.
// Python scripts of the tests call this for every module they import beyond the standard
// library.
void require_python_module(std::string_view module);

// A file a Linux program made for the Windows build's tests: `name` in the folder that the
// environment variable VANTREL_LINUX_FIXTURES names (set by CTest for a program whose cases
// read such files, after the Linux side has made them). Throws std::runtime_error, naming the
// file, when the variable is unset or the file is not there.
std::filesystem::path linux_made_file(std::string_view name);

}  // namespace vantrel::testkit
