#pragma once
// The stage data that the executable's tables as this program reads them do not hold: the
// value that makes a stage's clear play the ending, the stop view's train and the station
// result's scenery. The release's figures are built into the program from
// data-manifest/stage-extras.txt when the build has that file (as the release manifests are);
// without it the tables are empty: no stage has an ending, the stop view shows no train and
// the result replay no scenery.
//
// The text, one entry a line; '#' starts a comment, blank lines are skipped:
//   ending <stage 0-19> <value>      4 or more: clearing the stage plays the ending first
//   formation <stage 0-19> <index>   the formation the stage's stop view shows (unlisted: none)
//   car <formation> <model> <length> one car more at the end of that formation (model 0: a gap)
//   stop_offset <stop> <offset>      the stop view's offset at that stop index (unlisted: 0)
//   piece <set> <m0> <m1> <m2> <m3> <m4> <length>
//                                    one piece more at the end of that result scenery set: five
//                                    model ids, nearest detail first, and its length
// Formations, stops and sets are numbered 0 to 255; lengths and offsets are finite decimals.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/hud/screens/result_replay.hpp"

namespace vantrel::play {

inline constexpr std::size_t kExtraStages = 20;

inline constexpr std::size_t kExtraListLimit = 256;

struct StageAddenda {
    std::array<std::int32_t, kExtraStages> ending_values{};
    StopViewTables stop_view;
    screens::PieceSetList result_scenery;

    bool operator==(const StageAddenda&) const = default;
};

// Reads the text above; `name` is the file the refusal names. A later line for the same stage
// replaces the earlier one.
std::expected<StageAddenda, Error> parse_stage_extras(std::string_view text, std::string_view name);

// The text built into the program; empty when the build had no data-manifest/stage-extras.txt.
std::string_view builtin_stage_extras();

// The table every stage start reads: the built-in text, parsed once (a text that does not
// read warns once and counts as empty), unless use_stage_extras put another in place.
std::shared_ptr<const StageAddenda> stage_extras();
// Puts a table in place of the built-in one (none: back to the built-in); the stage jobs read
// it on their own threads, so it is swapped under a lock.
void use_stage_extras(std::shared_ptr<const StageAddenda> extras);

}  // namespace vantrel::play
