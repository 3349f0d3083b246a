/*
 * Turns a SoundError into text. message() visits the held alternative, and Visit needs an overload
 * for each one because std::visit must accept them all.
 */
#include "vantrel/audio/sound_error.hpp"

#include <fmt/format.h>

namespace vantrel::audio {

std::string SoundError::message() const {
    struct Visit {
        std::string operator()(const Io& e) const { return fmt::format("{}: {}", e.path, e.source); }
        std::string operator()(const Format& e) const {
            // When no file is set, the format error's text stands alone, without an empty prefix
            // and colon.
            return e.file ? fmt::format("{}: {}", e.file, e.error.message()) : e.error.message();
        }
        std::string operator()(const MissingTable& e) const {
            return fmt::format("{} not found in {}", e.name, e.folder);
        }
        std::string operator()(const Table& e) const {
            return fmt::format("ravlo3k.exe sound tables: {}", e.text);
        }
        std::string operator()(const Navigator& e) const { return e.text; }
    };
    return std::visit(Visit{}, v_);
}

// Gives a result for Io and Navigator only; the other alternatives yield an empty string.
std::string SoundError::source() const {
    if (const Io* io = std::get_if<Io>(&v_)) return io->source;
    if (const Navigator* n = std::get_if<Navigator>(&v_)) return n->text;
    return {};
}

std::string to_string(const SoundError& e) { return e.message(); }

}  // namespace vantrel::audio
