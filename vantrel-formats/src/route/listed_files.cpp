#include <system_error>

#include "vantrel/formats/route.hpp"

#include "vantrel/base/files.hpp"

namespace vantrel {

namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

std::optional<std::size_t> match_listed_name(std::span<const std::string> listing,
                                             std::string_view name) {
    // An empty name, or one that only names a folder entry such as "..", matches nothing a
    // listing of files holds; the comparison never builds a path from the name.
    if (name.empty()) return std::nullopt;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (same_name(listing[i], name)) return i;
    return std::nullopt;
}

namespace {

enum class EntryKind : std::uint8_t { RegularFile, Folder };

std::optional<std::filesystem::path> find_listed_entry(const std::filesystem::path& folder,
                                                       std::string_view name, EntryKind kind) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code type_ec;
        const bool fits = kind == EntryKind::RegularFile ? it->is_regular_file(type_ec)
                                                         : it->is_directory(type_ec);
        if (!fits) continue;
#ifdef _WIN32
        // As UTF-8 text: the narrow form of a Windows name throws on a surrogate without
        // its pair, where the text has U+FFFD.
        names.push_back(path_text(it->path().filename()));
#else
        names.push_back(it->path().filename().string());
#endif
        paths.push_back(it->path());
    }
    // Listing order is the file system's; the first name in byte order wins when two entries
    // differ only in case, so the choice does not depend on it.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (same_name(names[i], name) && (!best || names[i] < names[*best])) best = i;
    if (!best) return std::nullopt;
    return paths[*best];
}

}  // namespace

std::optional<std::filesystem::path> find_listed_file(const std::filesystem::path& folder,
                                                      std::string_view name) {
    return find_listed_entry(folder, name, EntryKind::RegularFile);
}

std::optional<std::filesystem::path> find_listed_folder(const std::filesystem::path& folder,
                                                        std::string_view name) {
    return find_listed_entry(folder, name, EntryKind::Folder);
}

}  // namespace vantrel
