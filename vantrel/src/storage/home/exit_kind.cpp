/*
 * Attaches a kind of failure to an error and later turns it into the process's exit status.
 */
#include "vantrel/storage/home/exit_kind.hpp"

#include <string>

namespace vantrel {

std::string_view exit_kind_text(ExitKind kind) {
    switch (kind) {
        case ExitKind::NoGameData: return "no game data";
        case ExitKind::WrongDisc: return "not the supported PC disc, or a damaged copy";
        case ExitKind::GraphicsFailed: return "graphics could not start";
    }
    // Reached only by a value outside the enumerators handled above.
    return "unknown failure";
}

Error with_exit_kind(Error error, ExitKind kind) {
    return std::move(error).context_typed(kind, std::string(exit_kind_text(kind)));
}

int exit_status(const Error& error) {
    // An error that carries no kind exits with the general status 1.
    const ExitKind* kind = error.find<ExitKind>();
    return kind ? static_cast<int>(*kind) : 1;
}

}  // namespace vantrel
