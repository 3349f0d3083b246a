// The setup screen's rows: a folder's listing, the places list, and the names' order.

#include <algorithm>
#include <array>
#include <system_error>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "vantrel/import/setup/setup_screen.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;

// One scalar of UTF-8 text at `i`; `len` 0 for a malformed byte.
struct Scalar {
    char32_t cp = 0;
    std::size_t len = 0;
};

// Strict UTF-8 decoding; `i` must be inside the text. Any fault gives a length of 0, and the
// caller decides what to do with the byte.
Scalar next_scalar(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte fixes the length and gives the top bits. C0, C1 and F5 upwards cannot start a
    // valid sequence, and a lone continuation byte is refused here too.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
    else return {};
    if (s.size() - i < len) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        // Each further byte adds six bits: C3 89 starts as 3 and becomes 3 × 64 + 9 = 201, which
        // is U+00C9, "É".
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses values written with more bytes than needed, surrogates and anything above U+10FFFF:
    // E0 80 80 decodes to 0, below the 0x800 that three bytes require.
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

// Ranges whose capitals are a fixed distance below their small letters.
struct Shift {
    char32_t first, last;
    std::int32_t by;
};
constexpr std::array<Shift, 16> kShifts = {{
    {0x0041, 0x005A, 32}, {0x00C0, 0x00D6, 32}, {0x00D8, 0x00DE, 32},
    {0x0388, 0x038A, 37}, {0x038E, 0x038F, 63}, {0x0391, 0x03A1, 32}, {0x03A3, 0x03AB, 32},
    {0x0400, 0x040F, 80}, {0x0410, 0x042F, 32}, {0x0531, 0x0556, 48},
    {0x10A0, 0x10C5, 7264}, {0x13A0, 0x13EF, 38864}, {0x2160, 0x216F, 16}, {0x24B6, 0x24CF, 26},
    {0xFF21, 0xFF3A, 32}, {0x10400, 0x10427, 40},
}};

// Ranges where each capital is followed by its small letter; `even` says on which code
// points the capitals stand.
struct Pairs {
    char32_t first, last;
    bool even;
};
constexpr std::array<Pairs, 15> kPairs = {{
    {0x0100, 0x012F, true}, {0x0132, 0x0137, true}, {0x0139, 0x0148, false}, {0x014A, 0x0177, true},
    {0x0179, 0x017E, false}, {0x01CD, 0x01DC, false}, {0x01DE, 0x01EF, true}, {0x01F8, 0x021F, true},
    {0x0222, 0x0233, true}, {0x03D8, 0x03EF, true}, {0x0460, 0x0481, true}, {0x048A, 0x04BF, true},
    {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true}, {0x1E00, 0x1EFF, true},
}};

// Letters that fit neither table, among them the digraphs whose capital and title forms share one
// small letter (U+01C4 and U+01C5 both give U+01C6).
struct Single {
    char32_t upper, lower;
};
constexpr std::array<Single, 14> kSingles = {{
    {0x0130, 0x0069}, {0x0178, 0x00FF}, {0x0386, 0x03AC}, {0x038C, 0x03CC}, {0x04C0, 0x04CF},
    {0x01C4, 0x01C6}, {0x01C5, 0x01C6}, {0x01C7, 0x01C9}, {0x01C8, 0x01C9}, {0x01CA, 0x01CC},
    {0x01CB, 0x01CC}, {0x01F1, 0x01F3}, {0x01F2, 0x01F3}, {0x1E9E, 0x00DF},
}};

char32_t lower_scalar(char32_t c) {
    // The single letters must come first: U+1E9E also lies in the last range of kPairs, where the
    // exception would return it unchanged.
    for (const Single& s : kSingles)
        if (c == s.upper) return s.lower;
    for (const Shift& s : kShifts)
        if (c >= s.first && c <= s.last) return static_cast<char32_t>(static_cast<std::int32_t>(c) + s.by);
    for (const Pairs& p : kPairs)
        if (c >= p.first && c <= p.last) {
            // Latin Extended Additional holds a few letters without a pair (U+1E96..U+1E9F).
            if (c >= 0x1E96 && c <= 0x1E9F) return c;
            // In a range with `even` false the capitals are odd: U+0139 moves on to U+013A, while
            // U+013A is already small and stays.
            return ((c % 2 == 0) == p.even) ? c + 1 : c;
        }
    return c;
}

// Expects the extension in small letters and without its dot, as file_class_of prepares it.
bool is_image_extension(std::string_view ext) {
    for (std::string_view e : {"cue", "gdi", "mds", "mdf", "bin", "iso", "img"})
        if (ext == e) return true;
    return false;
}

FileClass file_class_of(const fs::path& path) {
    std::string ext = ascii_lower(path_text(path.extension()));
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // The extension alone settles an image file, so only the other files go through
    // classify_import_source, which is asked here just about archives.
    if (is_image_extension(ext)) return FileClass::ImageFile;
    if (std::holds_alternative<import_source::Archive>(classify_import_source(path))) return FileClass::ArchiveFile;
    return FileClass::OtherFile;
}

struct Named {
    std::string key;   // lowered
    std::string text;  // the name as UTF-8
    fs::path name;
};

// Names that differ only in case share a key, so the text decides next: "README" comes before
// "Readme". The native name settles names that convert to the same text, which keeps the order
// independent of the order of the listing.
void sort_named(std::vector<Named>& list) {
    std::sort(list.begin(), list.end(), [](const Named& a, const Named& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.text != b.text) return a.text < b.text;
        return a.name.native() < b.name.native();
    });
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Scalar s = next_scalar(text, i);
        if (s.len == 0) {
            // A malformed byte is copied as it is and decoding resumes at the next one, so a
            // damaged name still gets a usable key.
            out += text[i++];
            continue;
        }
        append_utf8(out, lower_scalar(s.cp));
        i += s.len;
    }
    return out;
}

// Gives the first character in small letters, "é" for "École". A malformed first byte is returned
// alone, and empty text gives an empty string.
std::string first_lower_char(std::string_view text) {
    if (text.empty()) return {};
    const Scalar s = next_scalar(text, 0);
    if (s.len == 0) return std::string(1, text[0]);
    std::string out;
    append_utf8(out, lower_scalar(s.cp));
    return out;
}

std::string entry_label(const SetupEntry& entry, const locale::UiStrings& strings) {
    if (std::holds_alternative<setup_entry::UseHere>(entry)) return std::string(strings.get("setup_use_here"));
    if (std::holds_alternative<setup_entry::Parent>(entry)) return "..";
    if (const auto* p = std::get_if<setup_entry::Place>(&entry)) return p->label;
    // The slash belongs to the label only; the stored name does not have it.
    if (const auto* f = std::get_if<setup_entry::Folder>(&entry)) return path_text(f->name) + "/";
    // File is the one kind left here; std::get would throw for any other, so a new kind of entry
    // needs its own branch above.
    return path_text(std::get<setup_entry::File>(entry).name);
}

std::string entry_tag(const SetupEntry& entry, const locale::UiStrings& strings) {
    if (const auto* u = std::get_if<setup_entry::UseHere>(&entry))
        return std::string(strings.get(std::holds_alternative<import_source::InstalledGame>(u->source)
                                           ? "setup_tag_installed"
                                           : "setup_tag_disc"));
    if (std::holds_alternative<setup_entry::Parent>(entry)) return std::string(strings.get("setup_tag_parent"));
    if (const auto* p = std::get_if<setup_entry::Place>(&entry)) return native_path_text(p->path);
    if (const auto* f = std::get_if<setup_entry::File>(&entry)) {
        if (f->file_class == FileClass::ImageFile) return std::string(strings.get("setup_tag_image"));
        if (f->file_class == FileClass::ArchiveFile) return std::string(strings.get("setup_tag_archive"));
    }
    // Folders and files of no special class have no tag, and draw_frame then gives the label the
    // full row.
    return {};
}

bool has_drive_letters() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// The rows come in a fixed order: the folder itself if it can be imported or used, the way up,
// then folders and files, each group sorted by name.
std::vector<SetupEntry> folder_rows(const fs::path& folder) {
    std::vector<SetupEntry> rows;
    const ImportSource source = classify_import_source(folder);
    if (std::holds_alternative<import_source::InstalledGame>(source) ||
        std::holds_alternative<import_source::PcDiscFolder>(source))
        rows.emplace_back(setup_entry::UseHere{source});
    rows.emplace_back(setup_entry::Parent{});

    std::vector<Named> folders, files;
    std::error_code ec;
    // A folder that cannot be opened sets `ec`, so the loop does not run and the fixed rows
    // remain, leaving a way back. An error midway ends the listing but keeps the entries found so
    // far.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        fs::path name = it->path().filename();
        std::string text = path_text(name);
        // Names starting with a dot are left out.
        if (text.empty() || text.front() == '.') continue;
        // Has its own error code, so one unreadable entry or dangling link is skipped without
        // ending the loop, which stops on `ec`.
        std::error_code sec;
        const fs::file_status st = fs::status(it->path(), sec);  // links followed
        if (sec || !fs::exists(st)) continue;
        // Braces evaluate from left to right, so the key is made from `text` before `text` is
        // moved away.
        Named n{unicode_lower(text), std::move(text), std::move(name)};
        (fs::is_directory(st) ? folders : files).push_back(std::move(n));
    }
    sort_named(folders);
    sort_named(files);
    for (Named& n : folders) rows.emplace_back(setup_entry::Folder{std::move(n.name)});
    for (Named& n : files) {
        // Must run before the next line, which moves the name out.
        const FileClass c = file_class_of(folder / n.name);
        rows.emplace_back(setup_entry::File{std::move(n.name), c});
    }
    return rows;
}

std::vector<SetupEntry> place_rows(const std::optional<fs::path>& user_folder,
                                   const std::function<bool(char letter)>& drive_present, bool drive_letters) {
    std::vector<SetupEntry> rows;
    // A relative or absent user folder gives no home rows. Home itself is listed without looking
    // at the disk, while the three folders below it appear only if they exist.
    if (user_folder && user_folder->is_absolute()) {
        rows.emplace_back(setup_entry::Place{"Home", *user_folder});
        for (const char* name : {"Downloads", "Desktop", "Documents"}) {
            std::error_code ec;
            const fs::path p = *user_folder / name;
            if (fs::is_directory(p, ec)) rows.emplace_back(setup_entry::Place{name, p});
        }
    }
    if (drive_letters) {
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (drive_present && drive_present(letter))
                rows.emplace_back(setup_entry::Place{std::string{letter, ':'},
                                                     fs::path(std::string{letter, ':', '\\'})});
    } else {
        rows.emplace_back(setup_entry::Place{"/", fs::path("/")});
    }
    return rows;
}

}  // namespace vantrel::setup
