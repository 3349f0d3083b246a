// The fatal report of a start without a usable standard error, over a recording system (so it
// runs on Windows, where the report's real form is the system's message box): the long form
// into the log's stream, the box titled "vantrel" naming the log, then the end with the code's
// low byte; without a log nothing is shown and the caller goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "vantrel/app/main/fatal_error.hpp"

namespace vantrel::entry {
namespace {

// Standard error's buffer swapped for a string's while it lives.
class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

TEST(FatalReport, TheLongFormThenTheBoxNamingTheLogThenTheEnd) {
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> log;
        int status;
        std::vector<std::string> calls;
        std::string written;
    };
    const std::filesystem::path plain = std::filesystem::path("home") / "logs" / "v.log";
    // A home whose name is not ASCII: the box names it in UTF-8, as the system's wide text.
    const std::filesystem::path named = std::filesystem::path(u8"Zo\u00eb") / "logs" / "v.log";
    const std::string error_text = "Error: probing\n\nCaused by:\n    the probe's cause\n";
    const Case cases[] = {
        {"a log", plain, 3, {"box vantrel: probing: the probe's cause\n\nLog: " + plain.string(), "exit 3"},
         error_text},
        {"the status's low byte", plain, 0x1ff, {"box vantrel: probing: the probe's cause\n\nLog: " + plain.string(), "exit 255"},
         error_text},
        {"a home named outside ASCII", named, 2,
         {"box vantrel: probing: the probe's cause\n\nLog: Zo\u00eb" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
              "logs" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) + "v.log",
          "exit 2"},
         error_text},
        {"no log: the caller reports it", std::nullopt, 3, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        ConsoleOs os;
        os.show_box = [&](const std::string& title, const std::string& text) {
            calls.push_back("box " + title + ": " + text);
            return true;
        };
        os.exit = [&](int code) { calls.push_back("exit " + std::to_string(code)); };
        std::string written;
        {
            const CerrCapture err;
            show_fatal_error(Error("the probe's cause").context("probing"), c.log, c.status, os);
            written = err.text();
        }
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
    }
}

// The message's lines of a box text, without the blank line and the "Log: " line.
std::vector<std::string> message_lines(const std::string& box, const std::string& log_line) {
    std::vector<std::string> out;
    const std::string tail = "\n\n" + log_line;
    EXPECT_TRUE(box.ends_with(tail)) << box;
    const std::string message = box.substr(0, box.size() - std::min(box.size(), tail.size()));
    std::size_t start = 0;
    for (std::size_t nl; (nl = message.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(message.substr(start, nl - start));
    out.push_back(message.substr(start));
    return out;
}

TEST(FatalReport, TheBoxMessageIsWrappedAndCutToAScreen) {
    static_assert(kFatalBoxLines == 16 && kFatalBoxLineChars == 60, "the cases below are written for these");
    const auto joined = [](std::size_t n, const std::string& part, const char* between) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += (i ? between : "") + part;
        return s;
    };
    const std::string word(10, 'w');
    std::vector<std::string> lines;  // "line 0" to "line 29"
    for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i));
    const auto first = [&](std::size_t n) { return std::vector<std::string>(lines.begin(), lines.begin() + n); };
    const auto text_of = [](const std::vector<std::string>& v) {
        std::string s;
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "\n" : "") + v[i];
        return s;
    };
    std::vector<std::string> cut = first(15);
    cut.push_back("\u2026");
    // A run of empty lines where the message is cut is dropped before the ellipsis.
    std::vector<std::string> gap = first(13);
    gap.insert(gap.end(), {"", "  ", "after"});
    std::vector<std::string> gap_cut = first(13);
    gap_cut.push_back("\u2026");
    struct Case {
        const char* what;
        std::string message;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"short: as it stands", "a: b", {"a: b"}},
        // 25 words of 10 letters, 274 characters: five words (54 characters) a line.
        {"a long line breaks at the last space that fits", joined(25, word, " "),
         std::vector<std::string>(5, joined(5, word, " "))},
        {"a word longer than a line breaks inside it", std::string(130, 'x'),
         {std::string(60, 'x'), std::string(60, 'x'), std::string(10, 'x')}},
        {"an indented line breaks after its indent", "    " + joined(7, word, " "),
         {"    " + joined(5, word, " "), joined(2, word, " ")}},
        {"characters, not bytes, are counted", std::string(50, 'x') + "\u00e9" + std::string(19, 'y'),
         {std::string(50, 'x') + "\u00e9" + std::string(9, 'y'), std::string(10, 'y')}},
        {"sixteen lines fit", text_of(first(16)), first(16)},
        {"more lines end in an ellipsis", text_of(lines), cut},
        {"wrapped lines count", joined(3, std::string(61, 'z'), "\n") + "\n" + text_of(first(11)),
         [&] {
             std::vector<std::string> v;
             for (int i = 0; i < 3; ++i) v.insert(v.end(), {std::string(60, 'z'), "z"});
             for (const auto& l : first(9)) v.push_back(l);
             v.push_back("\u2026");
             return v;
         }()},
        {"empty lines before the cut go", text_of(gap) + "\nmore", gap_cut},
    };
    const std::filesystem::path log = std::filesystem::path("home") / "logs" / "v.log";
    for (const Case& c : cases) {
        const std::string box = fatal_box_text(Error(c.message), log);
        EXPECT_EQ(message_lines(box, "Log: " + log.string()), c.lines) << c.what;
    }
}

}  // namespace
}  // namespace vantrel::entry
