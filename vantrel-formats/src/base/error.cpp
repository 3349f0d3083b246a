/*
 * Builds errors as a chain of messages and renders it as text. The chain is stored root cause
 * first and each added context goes at the end, so the readers walk it backwards to show the
 * outermost message first.
 */
#include "vantrel/base/error.hpp"

#include <fmt/format.h>

namespace vantrel {

Error::Error(std::string message) { chain_.push_back({std::move(message), {}}); }

Error::Error(FormatError e) {
    // The text is taken before e is moved into the std::any.
    std::string text = e.message();
    chain_.push_back({std::move(text), std::any(std::move(e))});
}

Error Error::context(std::string message) && {
    Error out;
    out.chain_ = std::move(chain_);
    out.chain_.push_back({std::move(message), {}});
    return out;
}

// Works on a copy, so the original's chain stays as it was.
Error Error::context(std::string message) const& { return Error(*this).context(std::move(message)); }

// The views point into this error's chain and must not outlive it.
std::vector<std::string_view> Error::messages() const {
    std::vector<std::string_view> out;
    out.reserve(chain_.size());
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) out.emplace_back(it->message);
    return out;
}

std::string Error::short_form() const {
    std::string out;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        if (it != chain_.rbegin()) out += ": ";
        out += it->message;
    }
    return out;
}

namespace {
// Appends `text` with every line after the first indented by `indent` spaces.
void append_indented(std::string& out, std::string_view text, std::size_t indent) {
    std::size_t start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        out.append(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) return;
        out += '\n';
        out.append(indent, ' ');
        start = nl + 1;
    }
}
}  // namespace

std::string Error::long_form() const {
    // Needs at least one message: back() is undefined on an empty chain.
    std::string out = chain_.back().message;
    const std::size_t causes = chain_.size() - 1;
    if (causes == 0) return out;
    out += "\n\nCaused by:";
    std::size_t index = 0;
    for (auto it = chain_.rbegin() + 1; it != chain_.rend(); ++it, ++index) {
        out += '\n';
        if (causes == 1) {
            out += "    ";
            append_indented(out, it->message, 4);
        } else {
            // The index padded to five columns plus ": " makes seven, the indent that aligns a
            // cause's further lines.
            out += fmt::format("{:>5}: ", index);
            append_indented(out, it->message, 7);
        }
    }
    return out;
}

}  // namespace vantrel
