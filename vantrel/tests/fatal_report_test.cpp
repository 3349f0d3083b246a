// The fatal report of a start without a usable standard error, over a recording system (so it
// runs on Windows, where the report's real form is the system's message box): the long form
// into the log's stream, the box titled "vantrel" naming the log, then the end with the code's
// low byte; without a log nothing is shown and the caller goes on.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantrel::entry
