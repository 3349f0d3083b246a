#pragma once
// The entry of the tools program: one command per run, chosen by the first argument.

#include <expected>
#include <ostream>
#include <string>

#include "main/command_args.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// Runs the command named by args[0]; reports go to `out`.
std::expected<void, Error> tools_main(Args args, std::ostream& out);

// The failure report on standard error: "Error: ", the message, and when there are causes a
// blank line, "Caused by:" and the causes; ends with a newline.
std::string error_report(const Error& error);

// tools_main with the program's exit handling: 0 on success, else the report on `err` and 1.
int run_tools(Args args, std::ostream& out, std::ostream& err);

}  // namespace vantrel::tools
