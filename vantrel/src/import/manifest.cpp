#include "vantrel/import/manifest.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel {

namespace {
constexpr std::string_view kPathKey = "path = \"";
constexpr std::string_view kSizeKey = "size = ";
constexpr std::string_view kShaKey = "sha256 = \"";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<ManifestEntry> parse_manifest(std::string_view text, std::string_view prefix) {
    std::vector<ManifestEntry> entries;
    std::optional<std::string> pending;
    std::uint64_t size = 0;  // not reset between entries: an entry takes the last size line seen
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

        if (line.starts_with(kPathKey)) {
            pending.reset();
            std::string_view rest = line.substr(kPathKey.size());
            if (rest.ends_with('"')) {
                rest.remove_suffix(1);
                // Taken as it stands: the escapes of the writer are not undone.
                if (rest.starts_with(prefix)) pending = std::string(rest.substr(prefix.size()));
            }
        } else if (line.starts_with(kSizeKey)) {
            auto parsed = parse_int<std::uint64_t>(trim(line.substr(kSizeKey.size())));
            size = parsed ? *parsed : 0;
        } else if (line.starts_with(kShaKey)) {
            if (!pending) continue;
            std::string_view digits = line.substr(kShaKey.size());
            while (digits.ends_with('"')) digits.remove_suffix(1);
            ManifestEntry entry{std::move(*pending), size, {}};
            pending.reset();
            if (digits.size() != 64) continue;
            bool ok = true;
            for (std::size_t i = 0; i < 32 && ok; ++i) {
                const int hi = hex_value(digits[2 * i]);
                const int lo = hex_value(digits[2 * i + 1]);
                ok = hi >= 0 && lo >= 0;
                if (ok) entry.sha256[i] = static_cast<std::uint8_t>(hi << 4 | lo);
            }
            if (ok) entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<ManifestEntry> read_pc_list(std::string_view manifest) {
    return parse_manifest(manifest, kPcInstallPrefix);
}

std::vector<ManifestEntry> read_dreamcast_list(std::string_view manifest) {
    return parse_manifest(manifest, "");
}

std::string no_release_manifest_text(std::string_view release) {
    const std::string variant = ascii_lower(release);
    return fmt::format(
        "this build has no release manifest for the {0} release: write one from your own copy with "
        "\"vantrel_tools manifest <your copy> {1} > data-manifest/{1}.toml\" and build again (README: Release "
        "manifests). This build can play an installed game named by --data, VANTREL_DATA_DIR or data_dir, which "
        "is not checked against a manifest",
        release, variant);
}

std::expected<void, Error> verify_installed_game(const std::filesystem::path& root,
                                                 std::span<const ManifestEntry> pc_list) {
    // Without the list there is nothing to check the executable against, which is the build's
    // doing, not the manifest's fault nor the game's.
    if (pc_list.empty()) return std::unexpected(Error(no_release_manifest_text("PC")));
    const auto exe_entry = std::find_if(pc_list.begin(), pc_list.end(), [](const ManifestEntry& e) {
        return e.path == "BIN/ravlo3k.exe";
    });
    if (exe_entry == pc_list.end()) return std::unexpected(Error("manifest has the exe"));

    // Found like every other data file, by name without regard to ASCII case (a copy of the
    // disc made on Linux often has bin/RAVLO3K.EXE); what is missing is looked for under its
    // usual name, so the error names that path.
    const auto bin = find_listed_folder(root, "BIN").value_or(root / "BIN");
    const auto exe_path = find_listed_file(bin, "ravlo3k.exe").value_or(bin / "ravlo3k.exe");
    auto bytes = read_whole_file(exe_path);
    if (!bytes)
        return std::unexpected(
            std::move(bytes.error()).context(fmt::format("reading {}", path_text(exe_path))));

    // An executable that an earlier import converted from the Dreamcast release is accepted
    // as it is: it has no digest of its own in the manifest.
    if (auto image = PeImage::parse(*bytes); image && image->is_dreamcast()) return {};

    if (sha256(*bytes) != exe_entry->sha256)
        return std::unexpected(Error(fmt::format(
            "{}: this is not the {} release of the game (its ravlo3k.exe differs); only that "
            "release is supported so far",
            path_text(root), "PC")));
    return {};
}

std::expected<void, Error> verify_installed_game(const std::filesystem::path& root) {
    const auto list = read_pc_list();
    return verify_installed_game(root, list);
}

}  // namespace vantrel
