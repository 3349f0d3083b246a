/*
 * A stream buffer that collects output in a fixed array and hands it to a C stream whenever it
 * fills up, a flush is asked for, or the object ends. overflow, xsputn and sync all go through
 * drain, which keeps the first error and refuses every write after it. finish_output turns that
 * kept error into the command's result.
 */
#include "main/checked_output.hpp"

#include <cerrno>
#include <cstring>

#include "vantrel/base/files.hpp"

namespace vantrel::tools {

CheckedOutput::CheckedOutput(std::FILE* file) : file_(file) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// A failure here reaches nobody, so finish_output has to run before the object ends.
CheckedOutput::~CheckedOutput() { drain(); }

bool CheckedOutput::drain() {
    const auto n = static_cast<std::size_t>(pptr() - pbase());
    // Only the pointers go back to the start; the n bytes stay in place for the write below. After
    // an earlier error they are dropped instead.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (error_) return false;
    errno = 0;
    // The stream's own buffer is flushed at once: a failure must show here, where errno still
    // names it, not at the exit's flush.
    if ((n > 0 && std::fwrite(buffer_.data(), 1, n, file_) != n) || std::fflush(file_) != 0) {
        error_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    }
    return true;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize CheckedOutput::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (pptr() == epptr() && !drain()) return done;
        const auto room = static_cast<std::streamsize>(epptr() - pptr());
        const std::streamsize chunk = std::min(room, n - done);
        std::memcpy(pptr(), s + done, static_cast<std::size_t>(chunk));
        pbump(static_cast<int>(chunk));
        done += chunk;
    }
    return done;
}

int CheckedOutput::sync() { return drain() ? 0 : -1; }

std::expected<void, Error> finish_output(std::ostream& out) {
    out.flush();
    if (out) return {};
    std::error_code ec = std::make_error_code(std::errc::io_error);
    if (const auto* checked = dynamic_cast<const CheckedOutput*>(out.rdbuf()); checked && checked->error())
        ec = checked->error();
    return std::unexpected(system_error(ec).context("writing standard output"));
}

}  // namespace vantrel::tools
