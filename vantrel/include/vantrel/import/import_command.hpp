#pragma once
// The import from the command line: the `import` subcommand (plainly, or in the form a
// launcher drives) and the start-up `--disc` option, with their two progress printers.

#include <expected>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/import/import.hpp"

namespace vantrel {

// "{:>3}%  {}" per file to `err`; nothing for the final event or a repeated file.
class PercentPrinter {
public:
    explicit PercentPrinter(std::ostream& err) : err_(err) {}
    void operator()(const ImportProgress& p);

private:
    std::ostream& err_;
    std::string last_;
};

// "progress {:.3} {}" per file to `out`, flushed, ending with "Checked all game files".
class ProgressLinePrinter {
public:
    explicit ProgressLinePrinter(std::ostream& out) : out_(out) {}
    void operator()(const ImportProgress& p);

private:
    std::ostream& out_;
    std::string last_;
};

// The arguments after `import`. Lines go to `out`, the percentages to `err`.
std::expected<void, Error> run_import_command(std::span<const std::string> args, std::ostream& out,
                                              std::ostream& err, const ImportManifests& manifests = {});

// The value of `--disc`: an installed game is checked and used for this run; another source is
// imported unless an import has finished already, in which case the path is not opened.
std::expected<void, Error> import_from_disc_flag(const std::filesystem::path& path, std::ostream& err,
                                                 const ImportManifests& manifests = {});

}  // namespace vantrel
