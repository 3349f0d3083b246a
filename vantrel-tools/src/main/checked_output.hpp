#pragma once
// Standard output as the commands write their reports to it: every write and the final flush
// are checked and the first failure is kept, so that a report lost on a full disk or a closed
// pipe ends the program with that failure instead of exit status 0.

#include <array>
#include <cstdio>
#include <expected>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

class CheckedOutput : public std::streambuf {
public:
    explicit CheckedOutput(std::FILE* file);
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;
    ~CheckedOutput() override;

    // The first failed write, or no error.
    std::error_code error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool drain();
    std::FILE* file_;
    std::array<char, 8192> buffer_{};
    std::error_code error_;
};

// Flushes `out` and gives the error "writing standard output" caused by the failure when any
// write to it failed (the failure's own text when `out` writes through a CheckedOutput).
std::expected<void, Error> finish_output(std::ostream& out);

}  // namespace vantrel::tools
