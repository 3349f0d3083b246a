#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace vantrel::tools {
namespace {

bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_path_char(char c) { return is_word_char(c) || c == '/' || c == '.' || c == '-'; }

// The paths into `folder` (with its "/") that a text names: the folder not preceded by a word
// character (so "my" + folder is not one), then path characters, without the full stops that
// end a sentence; the last component needs an extension, so a bare mention of the folder is
// not taken for a file.
void collect_paths(std::string_view text, std::string_view folder, std::set<std::string>& named) {
    for (std::size_t at = text.find(folder); at != std::string_view::npos;
         at = text.find(folder, at + 1)) {
        if (at > 0 && is_word_char(text[at - 1])) continue;
        std::size_t end = at + folder.size();
        while (end < text.size() && is_path_char(text[end])) ++end;
        std::string_view path = text.substr(at, end - at);
        while (path.ends_with('.')) path.remove_suffix(1);
        const std::size_t slash = path.rfind('/');
        if (path.find('.', slash) == std::string_view::npos) continue;
        named.emplace(path);
    }
}

// Every document that a source file names (in a message, a usage text or a file header), as a
// path relative to the repository.
std::set<std::string> named_documents(const std::filesystem::path& root) {
    static const std::set<std::string> kScanned = {".cpp", ".hpp", ".h", ".txt", ".cmake", ".py", ".sh"};
    std::set<std::string> named;
    for (const auto& top : std::filesystem::directory_iterator(root)) {
        if (!top.is_directory() || !top.path().filename().string().starts_with("vantrel")) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top.path())) {
            if (!entry.is_regular_file() || !kScanned.contains(entry.path().extension().string()))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            collect_paths(text, "docs/", named);
        }
    }
    return named;
}

TEST(Documents, PathsAreTakenFromTheTextAsWritten) {
    struct Case {
        std::string_view text;
        std::set<std::string> named;
    };
    // Another folder name, so that this file names no document of its own.
    const Case cases[] = {
        {"(maintainers; notes/re/dreamcast.md))", {"notes/re/dreamcast.md"}},
        {"made by the tools (notes/a-b_c.md).\n", {"notes/a-b_c.md"}},
        {"see notes/x.md. And notes/y.txt", {"notes/x.md", "notes/y.txt"}},
        {"mynotes/x.md, notes/ alone, notes/folder/ and notes/name", {}},
        {"notes/z.md", {"notes/z.md"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> named;
        collect_paths(c.text, "notes/", named);
        EXPECT_EQ(named, c.named) << c.text;
    }
}

TEST(Documents, EveryDocumentTheSourcesNameExists) {
    const std::filesystem::path root(VANTREL_SOURCE_DIR);
    const std::set<std::string> named = named_documents(root);
    // The usage text alone names three; finding none means the scan itself is broken.
    EXPECT_TRUE(named.contains("docs/performance.md"));
    for (const std::string& doc : named)
        EXPECT_TRUE(std::filesystem::is_regular_file(root / doc)) << doc << " is named but missing";
}

}  // namespace
}  // namespace vantrel::tools
