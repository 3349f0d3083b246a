// Reports what this process made of its home folder and its path options, one fact per line,
// so that tests can check the once-per-process computations in a fresh process each.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/home_folder.hpp"

namespace {
std::string shown(const std::optional<std::filesystem::path>& p) {
    return p ? vantrel::path_text(*p) : std::string("none");
}
}  // namespace

int main() {
    using namespace vantrel;
    const auto& home = home_folder();
    const auto kept = record_path_flags();
    // A second call must not change what the first recorded.
    record_path_flags({"probe", "--data", "other", "--disc", "other"});
    std::string args;
    for (std::size_t i = 1; i < kept.size(); ++i) args += (i > 1 ? "|" : "") + kept[i];
    fmt::print("home: {}\nnote: {}\nconfig: {}\neeprom: {}\ndata: {}\ndisc: {}\nargs: {}\n",
               shown(home), migration_note().value_or("none"), shown(config_path()),
               shown(eeprom_path()), shown(recorded_data_option()), shown(recorded_disc_option()),
               args);
    return 0;
}
