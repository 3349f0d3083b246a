#include "data/game_exe.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantrel::tools {

std::expected<std::vector<std::uint8_t>, Error> read_game_exe(const DataPaths& paths) {
    return read_file_ignoring_case(paths.bin, kGameExeName);
}

std::optional<std::string> damaged_section(const PeImage& image) {
    for (const PeSection& s : image.sections)
        if (s.raw_size != 0 && std::uint64_t{s.raw_offset} + s.raw_size > image.data.size())
            return fmt::format("section {} data at {:#x}+{:#x} lies past the end of the {}-byte file", s.name,
                               s.raw_offset, s.raw_size, image.data.size());
    // The extent a lookup gives a section, as the image reader's reads take it. In address order
    // a section overlaps an earlier one when it starts before the furthest end so far.
    const auto end = [](const PeSection& s) { return std::uint64_t{s.va} + std::max(s.virtual_size, s.raw_size); };
    std::vector<const PeSection*> by_address;
    for (const PeSection& s : image.sections)
        if (end(s) != s.va) by_address.push_back(&s);
    std::stable_sort(by_address.begin(), by_address.end(),
                     [](const PeSection* a, const PeSection* b) { return a->va < b->va; });
    const PeSection* furthest = nullptr;
    for (const PeSection* s : by_address) {
        if (furthest && s->va < end(*furthest))
            return fmt::format("section {} at {:#x}+{:#x} overlaps section {} at {:#x}", furthest->name, furthest->va,
                               end(*furthest) - furthest->va, s->name, s->va);
        if (!furthest || end(*s) > end(*furthest)) furthest = s;
    }
    return std::nullopt;
}

}  // namespace vantrel::tools
