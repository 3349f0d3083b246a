/*
 * Reads stage data text into a StageAddenda and keeps the one in use. parse_stage_extras goes line
 * by line and the first bad line ends it with an error, so a caller gets a complete result or
 * none. stage_extras hands out the installed addenda if there is one, else the built-in text,
 * parsed on first need. use_stage_extras swaps the installed pointer; the lock guards that
 * pointer, while the addenda are shared as const.
 */
#include "vantrel/play/stage_data/stage_extras.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "play/stage_data/data_words.hpp"
#include <vector>

namespace vantrel::play {

namespace {

// The whole word must be used: "12x" stops before the x and is refused, as is a number too large
// for T. from_chars takes no leading blank or plus sign, and a minus only when T is signed, so
// "-1" fails as a stage.
template <class T>
bool whole_number(std::string_view word, T& out) {
    const char* first = word.data();
    const char* last = first + word.size();
    const auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc{} && end == last;
}

// A decimal number that fits a finite float: digits, an optional sign, point and exponent.
bool decimal(std::string_view word, float& out) {
    const char* first = word.data();
    const char* last = first + word.size();
    const auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    // from_chars also reads "inf" and "nan" without an error, so the finite test is what keeps
    // them out of lengths and offsets.
    return ec == std::errc{} && end == last && std::isfinite(out);
}

}  // namespace

std::expected<StageAddenda, Error> parse_stage_extras(std::string_view text, std::string_view name) {
    StageAddenda extras;
    for (DataLines lines(text); lines.next();) {
        const std::vector<std::string_view>& words = lines.words();
        const auto refuse = [&](std::string_view why) { return std::unexpected(lines.refusal(name, why)); };
        const std::string_view kind = words[0];
        if (kind == "ending" || kind == "formation") {
            if (words.size() != 3)
                return refuse(kind == "ending" ? "an ending entry is a stage and a value"
                                               : "a formation entry is a stage and a value");
            std::size_t stage = 0;
            std::int32_t value = 0;
            if (!whole_number(words[1], stage) || stage >= kExtraStages) return refuse("the stage is not 0 to 19");
            if (!whole_number(words[2], value)) return refuse("the value is not a 32-bit whole number");
            if (kind == "ending") {
                extras.ending_values[stage] = value;
            } else {
                std::vector<std::int32_t>& map = extras.stop_view.formation_map;
                // Stages skipped over get -1: a first entry for stage 3 makes the map -1, -1, -1
                // and then its value. A map already long enough is not resized, so entries may
                // come in any order.
                if (map.size() <= stage) map.resize(stage + 1, -1);
                map[stage] = value;
            }
        } else if (kind == "car" || kind == "stop_offset" || kind == "piece") {
            // Besides the models there are the kind, the index and the closing number, so a
            // stop_offset has 3 words, a car 4 and a piece 8.
            const std::size_t models = kind == "car" ? 1 : kind == "piece" ? 5 : 0;
            if (words.size() != 3 + models) {
                return refuse(kind == "car"           ? "a car entry is a formation, a model and a length"
                              : kind == "stop_offset" ? "a stop_offset entry is a stop and an offset"
                                                      : "a piece entry is a set, five models and a length");
            }
            std::size_t index = 0;
            if (!whole_number(words[1], index) || index >= kExtraListLimit)
                return refuse(fmt::format("the {} is not 0 to {}",
                                          kind == "car" ? "formation" : kind == "piece" ? "set" : "stop",
                                          kExtraListLimit - 1));
            float value = 0;
            if (!decimal(words.back(), value)) return refuse("the length or offset is not a finite decimal");
            if (kind == "stop_offset") {
                std::vector<float>& offsets = extras.stop_view.stop_offsets;
                if (offsets.size() <= index) offsets.resize(index + 1, 0.0f);
                offsets[index] = value;
            } else if (kind == "car") {
                std::int32_t model = 0;
                if (!whole_number(words[2], model)) return refuse("the model is not a 32-bit whole number");
                auto& formations = extras.stop_view.formations;
                if (formations.size() <= index) formations.resize(index + 1);
                // Repeated entries for one formation add cars in the order of the lines, unlike
                // stop_offset, where the last one wins.
                formations[index].push_back(FormationCar{model, value});
            } else {
                screens::ScenePiece piece;
                for (std::size_t m = 0; m < 5; ++m)
                    if (!whole_number(words[2 + m], piece.models[m]))
                        return refuse("a model is not an unsigned 32-bit whole number");
                piece.length = value;
                auto& sets = extras.result_scenery;
                if (sets.size() <= index) sets.resize(index + 1);
                sets[index].push_back(piece);
            }
        } else {
            return refuse(fmt::format("unknown entry \"{}\"", kind));
        }
    }
    return extras;
}

namespace {

std::mutex g_extras_lock;
std::shared_ptr<const StageAddenda> g_extras;

std::shared_ptr<const StageAddenda> parsed_builtin() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the text is parsed, and a warning printed, a single time.
    static const std::shared_ptr<const StageAddenda> builtin = [] {
        auto parsed = parse_stage_extras(builtin_stage_extras(), "stage-extras.txt");
        if (parsed) return std::make_shared<const StageAddenda>(*parsed);
        // A build fault, not the player's: the game runs as without the file.
        fmt::print(stderr, "warning: the built-in stage data does not read: {}\n", parsed.error().short_form());
        return std::make_shared<const StageAddenda>();
    }();
    return builtin;
}

}  // namespace

std::shared_ptr<const StageAddenda> stage_extras() {
    {
        // The lock is released before the fallback, so a first parse does not hold up
        // use_stage_extras.
        const std::lock_guard lock(g_extras_lock);
        if (g_extras) return g_extras;
    }
    return parsed_builtin();
}

// A null pointer brings the built-in data back. Callers still holding the earlier pointer keep
// that data alive.
void use_stage_extras(std::shared_ptr<const StageAddenda> extras) {
    const std::lock_guard lock(g_extras_lock);
    g_extras = std::move(extras);
}

}  // namespace vantrel::play
