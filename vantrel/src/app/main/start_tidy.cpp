#include "vantrel/app/main/start_tidy.hpp"

#include <filesystem>
#include <system_error>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/import/import.hpp"

namespace vantrel::entry {

namespace fs = std::filesystem;

void tidy_home_at_start(const std::optional<fs::path>& home, std::ostream& log) {
    if (home) {
        remove_stray_temporaries_in(*home);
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
