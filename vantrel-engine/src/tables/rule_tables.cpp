/*
 * Gathers the rule tables from the game image into one RuleTables and reports bad input to its
 * callers. RuleTables::load runs load_tables, which reads table after table into a local object
 * and gives up at the first failure, so no half-filled set gets out. The BonusTables are loaded
 * last and become a member. A FormatError from any of these reads is wrapped in a RulesError,
 * which also carries the range errors for stage, difficulty and station.
 */
#include "vantrel/engine/rule_tables.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tables/table_read.hpp"

namespace vantrel::engine {

namespace {

constexpr const char* kWhat = "rule table";

// The address entry names its destination as a pointer to member, so one loop over
// kStageDifficultyTables can fill differently named fields. The 160 bytes are 80 signed 16-bit
// cells.
std::expected<void, FormatError> read_stage_difficulty(const PeImage& image,
                                                       const StageDifficultyTableAddress& t,
                                                       RuleTables& out) {
    VANTREL_ENGINE_TRY(r, image.table_at_va(t.va, 160, kWhat));
    return detail::read_each(r, 2, (out.*t.member).cells, detail::i16_reader());
}

// The list ends at a record whose first value is -1, which is not stored, or after
// kStationScenarioLimit records if there is none. Fetching one 12-byte record at a time means that
// nothing beyond the terminator has to be present in the image.
std::expected<std::vector<StationScenario>, FormatError> read_scenarios(const PeImage& image) {
    std::vector<StationScenario> out;
    for (std::size_t i = 0; i < kStationScenarioLimit; ++i) {
        const auto va = static_cast<std::uint32_t>(kStationScenariosVa + 12 * i);
        VANTREL_ENGINE_TRY(r, image.table_at_va(va, 12, kWhat));
        std::array<std::int16_t, 6> v{};
        VANTREL_ENGINE_CHECK(detail::read_each(r, 2, v, detail::i16_reader()));
        if (v[0] == -1) break;
        out.push_back(StationScenario{v[0], v[1], v[2], v[3], v[4], v[5]});
    }
    return out;
}

std::expected<RuleTables, FormatError> load_tables(const PeImage& image) {
    RuleTables t;
    // The plan thresholds first, then the other tables: the order decides which failure is
    // reported when several tables are missing.
    for (std::size_t m = 23; m < 30; ++m)
        VANTREL_ENGINE_CHECK(read_stage_difficulty(image, kStageDifficultyTables[m], t));

    {
        // VANTREL_ENGINE_TRY declares its variables in the enclosing scope, so each table gets its
        // own braces to be able to use the name r again.
        VANTREL_ENGINE_TRY(r, image.table_at_va(kRainTicksVa, 80, kWhat));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 4, t.rain_ticks, detail::u32_reader()));
    }
    {
        // 32-byte records of which only the first word is the stage kind.
        VANTREL_ENGINE_TRY(r, image.table_at_va(kStageKindVa, 640, kWhat));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 32, t.stage_kind, detail::u32_reader()));
    }
    {
        VANTREL_ENGINE_TRY(r, image.table_at_va(kAspectPatternsVa, 100, kWhat));
        for (std::size_t p = 0; p < t.aspect_patterns.size(); ++p)
            for (std::size_t a = 0; a < 5; ++a) {
                // A pattern is 5 words in 10 bytes, so pattern 2, aspect 3 is read at 20 + 6 = 26.
                VANTREL_ENGINE_TRY(v, r.u16_at(10 * p + 2 * a));
                t.aspect_patterns[p][a] = v;
            }
    }
    {
        VANTREL_ENGINE_TRY(list, read_scenarios(image));
        t.station_scenarios = std::move(list);
    }
    {
        // Aspect 1's limit is the word at +8, aspect 3's the word at +0.
        VANTREL_ENGINE_TRY(r, image.table_at_va(kAspectLimitsVa, 12, kWhat));
        for (std::size_t a = 0; a < 3; ++a) {
            // The file holds the limits in reverse: a = 0, 1, 2 reads +8, +4, +0. The unsigned
            // offset would wrap for a above 2.
            VANTREL_ENGINE_TRY(v, r.f32_at(8 - 4 * a));
            t.aspect_limits_kmh[a] = v;
        }
    }
    {
        VANTREL_ENGINE_TRY(r, image.table_at_va(kSignalSetsVa, 160, kWhat));
        for (std::size_t s = 0; s < kRuleStages; ++s) {
            VANTREL_ENGINE_TRY(first, r.u32_at(8 * s));
            VANTREL_ENGINE_TRY(second, r.u32_at(8 * s + 4));
            t.signal_sets[s] = SignalSet{first, second};
        }
    }
    {
        VANTREL_ENGINE_TRY(index, image.table_at_va(kStageRecordIndexVa, 80, kWhat));
        for (std::size_t s = 0; s < kRuleStages; ++s) {
            VANTREL_ENGINE_TRY(word, index.u32_at(4 * s));
            // A negative index selects record 0; any other is followed wherever it points,
            // the address wrapping at 32 bits as the game's pointer arithmetic does.
            const std::uint32_t k = static_cast<std::int32_t>(word) < 0 ? 0 : word;
            // Index 3 gives kSpeedBandsVa + 120. The product is formed in 64 bits and the cast
            // then drops the high part. Several stages may name the same record, and each gets its
            // own copy.
            const auto va = static_cast<std::uint32_t>(
                kSpeedBandsVa + static_cast<std::uint64_t>(k) * 40);
            VANTREL_ENGINE_TRY(r, image.table_at_va(va, 40, kWhat));
            VANTREL_ENGINE_CHECK(detail::read_each(r, 4, t.speed_bands[s], detail::u32_reader()));
        }
    }
    // Tables 23 to 29 were read at the top, so this loop completes the set.
    for (std::size_t m = 0; m < 23; ++m)
        VANTREL_ENGINE_CHECK(read_stage_difficulty(image, kStageDifficultyTables[m], t));
    {
        VANTREL_ENGINE_TRY(r, image.table_at_va(kBlockSpacingVa, 40, kWhat));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 2, t.block_spacing, detail::i16_reader()));
    }
    {
        VANTREL_ENGINE_TRY(r, image.table_at_va(kRainFromStationVa, 40, kWhat));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 2, t.rain_from_station, detail::i16_reader()));
    }
    VANTREL_ENGINE_TRY(bonus, BonusTables::load(image));
    t.bonus = bonus;
    return t;
}

}  // namespace

// Both indices are checked on their own because the cells lie in one row after another: difficulty
// kRuleDifficulties of stage 0 would otherwise read the first cell of stage 1. A bad index ends
// the process, so callers must check their input first.
std::int16_t StageDifficultyTable::at(std::uint64_t stage, std::uint64_t difficulty) const {
    if (stage >= kRuleStages || difficulty >= kRuleDifficulties) {
        std::fprintf(stderr, "rule table index out of bounds: stage %llu, difficulty %llu\n",
                     static_cast<unsigned long long>(stage),
                     static_cast<unsigned long long>(difficulty));
        std::abort();
    }
    return cells[kRuleDifficulties * stage + difficulty];
}

// The visitor needs an overload for each alternative of v_; a new kind of error without one does
// not compile.
std::string RulesError::message() const {
    struct Visitor {
        std::string operator()(const Format& f) const {
            return fmt::format("reading rule tables: {}", f.error.message());
        }
        std::string operator()(const BadStage& b) const {
            return fmt::format("stage {} out of range", b.stage);
        }
        std::string operator()(const BadDifficulty& b) const {
            return fmt::format("difficulty {} out of range", b.difficulty);
        }
        std::string operator()(const BadStation& b) const {
            return fmt::format("station {} out of range for a timetable of {} rows", b.station,
                               b.rows);
        }
    };
    return std::visit(Visitor{}, v_);
}

std::string to_string(const RulesError& e) { return e.message(); }

std::expected<RuleTables, RulesError> RuleTables::load(const PeImage& image) {
    auto t = load_tables(image);
    if (!t) return std::unexpected(RulesError(RulesError::Format{std::move(t.error())}));
    return std::move(*t);
}

}  // namespace vantrel::engine
