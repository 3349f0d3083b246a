#include "vantrel/app/main/start_tidy.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/import/import.hpp"

namespace vantrel::entry {

namespace fs = std::filesystem;

void tidy_home_at_start(const std::optional<fs::path>& home, std::ostream& log) {
    if (home) {
        remove_stray_temporaries_in(*home);
        // The bare temporary names of earlier versions, of the home's own files only.
        for (std::string_view name : {"config.toml", "eeprom.dat", "REPLAY.DAT"})
            remove_stray_temporaries(*home / name);
        // A mark's files are written once: a temporary of a killed mark is never named again.
        std::error_code ec;
        for (fs::directory_iterator it(*home / "marks", ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) remove_stray_temporaries_in(it->path());
    }
    if (auto recovered = recover_import_folder()) {
        if (*recovered) log << **recovered << '\n';
        else log << "warning: could not recover the game data: " << recovered->error().short_form() << '\n';
    }
}

}  // namespace vantrel::entry
