/*
 * Loads the driving numbers from the game image: a record per train type, the train type of each
 * stage, and the grade and curve scales. DriveTables::load fills a local object and returns at the
 * first failure, so a caller gets a complete set or an error. load_stage_ranks stands apart and
 * reads its own table.
 */
#include <fmt/format.h>

#include "tables/table_read.hpp"
#include "vantrel/engine/physics.hpp"

namespace vantrel::engine {

namespace {

// Record i starts 60 × i bytes into the table, so type 2 begins at +120. The 15 floats go through
// an array because the fields are not in file order.
std::expected<TrainRecord, FormatError> read_train(const PeImage& image, std::size_t i) {
    const auto va = static_cast<std::uint32_t>(kTrainTableVa + 60 * i);
    VANTREL_ENGINE_TRY(r, image.table_at_va(va, 60, "train table"));
    std::array<float, 15> f{};
    VANTREL_ENGINE_CHECK(detail::read_each(r, 4, f, detail::f32_reader()));
    // f[k] is the value at file offset 4 × k.
    TrainRecord t;
    t.brake_gain = f[10];
    t.brake_ratio = f[11];
    t.knee_kmh = f[0];
    for (std::size_t n = 0; n < 5; ++n) t.notch_kmh[n] = f[1 + n];
    t.top_traction = f[6];
    t.traction = f[7];
    t.cyl_rate = f[8];
    t.cyl_max = f[9];
    t.drag_div = f[12];
    t.drag_coef = f[13];
    t.rules_value = f[14];
    return t;
}

}  // namespace

std::expected<DriveTables, FormatError> DriveTables::load(const PeImage& image) {
    DriveTables t;
    for (std::size_t i = 0; i < kTrainTypes; ++i) {
        VANTREL_ENGINE_TRY(record, read_train(image, i));
        t.train_records[i] = record;
    }
    {
        constexpr const char* kWhat = "stage train table";
        VANTREL_ENGINE_TRY(r, image.table_at_va(kStageTrainVa, 80, kWhat));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 4, t.stage_train, detail::u32_reader()));
        // The raw words are checked once here, so that a loaded stage_train value can index
        // train_records. One bad stage fails the whole load.
        for (std::size_t s = 0; s < kDriveStages; ++s)
            if (t.stage_train[s] >= kTrainTypes)
                return std::unexpected(FormatError::invalid(
                    kWhat, fmt::format("stage {}: train type {} out of range", s,
                                       t.stage_train[s])));
    }
    {
        VANTREL_ENGINE_TRY(r, image.table_at_va(kGradeScaleVa, 320, "grade scale table"));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 4, t.grade_scale, detail::f32_reader()));
    }
    {
        VANTREL_ENGINE_TRY(r, image.table_at_va(kCurveScaleVa, 320, "curve scale table"));
        VANTREL_ENGINE_CHECK(detail::read_each(r, 4, t.curve_scale, detail::f32_reader()));
    }
    return t;
}

std::expected<std::array<std::uint32_t, kDriveStages>, FormatError> load_stage_ranks(
    const PeImage& image) {
    std::array<std::uint32_t, kDriveStages> out{};
    for (std::size_t s = 0; s < kDriveStages; ++s) {
        // Only the first word of each 32-byte record is wanted, so stage 3 reads the 4 bytes at
        // +96.
        const auto va = static_cast<std::uint32_t>(kStageRankVa + 32 * s);
        VANTREL_ENGINE_TRY(r, image.table_at_va(va, 4, "stage rank"));
        VANTREL_ENGINE_TRY(v, r.u32_at(0));
        out[s] = v;
    }
    return out;
}

}  // namespace vantrel::engine
