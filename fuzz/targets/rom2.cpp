// ROM2 archives, and the writer's output read back.
#include <vector>

#include "vantrel/formats/rom2.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Collects every member of an archive, writes them to a new one and expects the same members in
// the same order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto archive = Rom2::parse(fuzz::input(data, size));
    if (!archive) return 0;
    std::vector<std::span<const std::uint8_t>> members;
    for (std::size_t i = 0; i < archive->count(); ++i) {
        auto m = archive->entry(i);
        fuzz::check(m.has_value());
        members.push_back(*m);
    }
    // Count is one past the last index, so it must be refused, even as entry 0 of an empty
    // archive.
    fuzz::check(!archive->entry(archive->count()).has_value());
    const std::vector<std::uint8_t> written = Rom2::write(members);
    auto again = Rom2::parse(written);
    fuzz::check(again.has_value() && again->count() == members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto m = again->entry(i);
        // Given both ends, std::equal compares lengths too, so a padded member fails.
        fuzz::check(m && std::equal(m->begin(), m->end(), members[i].begin(), members[i].end()));
    }
    return 0;
}
