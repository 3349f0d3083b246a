#pragma once
// The kinds of failure the game program tells its caller apart by exit status. One is attached
// to an error as a typed context (`Error::context_typed`); the first one in the chain decides
// the status.

#include <string_view>

#include "vantrel/base/error.hpp"

namespace vantrel {

enum class ExitKind : int {
    NoGameData = 10,
    WrongDisc = 11,
    GraphicsFailed = 12,
};

// The context line of the kind: "no game data", "not the supported PC disc, or a damaged copy",
// "graphics could not start".
std::string_view exit_kind_text(ExitKind kind);

// The error with the kind as its outermost context.
Error with_exit_kind(Error error, ExitKind kind);

// The value of the first kind in the chain, outermost first; 1 when it holds none.
int exit_status(const Error& error);

}  // namespace vantrel
