/*
 * Reads a fixed-count table from an executable image, where each 12-byte entry holds two list
 * addresses and a plain value. traffic_models walks the entries and has read_car_list follow each
 * address through 28-byte records up to one whose id is 0. The first failed read ends the whole
 * call with its error, so callers never get a partial table.
 */
#include <fmt/format.h>

#include "exe/va_offset.hpp"
#include "vantrel/formats/route.hpp"

namespace vantrel {

namespace {

constexpr const char* kTrafficModelsWhat = "traffic model table";

// Expands to several statements that declare var##_r and var in the current scope, so it needs a
// braced block and a name not yet used there.
#define VANTREL_TRY_ASSIGN(var, expr)                                 \
    auto var##_r = (expr);                                            \
    if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

}  // namespace

std::expected<std::vector<CarRecord>, FormatError> read_car_list(const PeImage& image,
                                                                 std::uint32_t va) {
    std::vector<CarRecord> out;
    // Address 0 stands for an empty list, not an error.
    if (va == 0) return out;
    for (std::uint64_t i = 0;; ++i) {
        VANTREL_TRY_ASSIGN(at, exe::va_plus(va, 28 * i));
        VANTREL_TRY_ASSIGN(r, image.table_at_va(at, 28, kTrafficModelsWhat));
        VANTREL_TRY_ASSIGN(id, r.i32_at(0));
        if (id == 0) return out;
        // Tested after the terminator, so exactly kCarListLimit records followed by an id of 0
        // still pass; one more record is an error.
        if (out.size() == kCarListLimit)
            return std::unexpected(FormatError::invalid(
                kTrafficModelsWhat, fmt::format("car list at {:#x} has no terminator", va)));
        CarRecord c;
        c.id = id;
        for (std::size_t j = 0; j < c.words.size(); ++j) {
            VANTREL_TRY_ASSIGN(w, r.u32_at(4 + 4 * j));
            c.words[j] = w;
        }
        for (std::size_t j = 0; j < c.values.size(); ++j) {
            VANTREL_TRY_ASSIGN(f, r.f32_at(20 + 4 * j));
            c.values[j] = f;
        }
        out.push_back(c);
    }
}

std::expected<std::vector<TrafficModel>, FormatError> traffic_models(const PeImage& image) {
    std::vector<TrafficModel> out;
    out.reserve(kTrafficModelCount);
    for (std::uint32_t i = 0; i < kTrafficModelCount; ++i) {
        // The entry's address failing is the image's error; the label reaches only the reads
        // through the returned reader.
        VANTREL_TRY_ASSIGN(r, image.table_at_va(kTrafficModelTableVa + 12 * i, 12, kTrafficModelsWhat));
        VANTREL_TRY_ASSIGN(a_va, r.u32_at(0));
        VANTREL_TRY_ASSIGN(b_va, r.u32_at(4));
        VANTREL_TRY_ASSIGN(value, r.u32_at(8));
        VANTREL_TRY_ASSIGN(a, read_car_list(image, a_va));
        VANTREL_TRY_ASSIGN(b, read_car_list(image, b_va));
        out.push_back({std::move(a), std::move(b), value});
    }
    return out;
}

}  // namespace vantrel

#undef VANTREL_TRY_ASSIGN
