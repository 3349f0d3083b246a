// toml++'s own code, for the whole program: compiled here alone (never in a unity unit, whose
// other sources would have included the header first in its declarations-only form).
#define TOML_IMPLEMENTATION
#include "vantrel/storage/config/toml.hpp"
