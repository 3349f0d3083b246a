#pragma once
// The error value above the readers: a message with a chain of causes.
//
// A failing operation either starts a chain (`Error("...")`, or from a FormatError, whose text
// is kept as it stands) or wraps the error of an inner step with a context message
// (`std::move(e).context("reading x")`); the inner error stays in the chain as the cause.
// A context may also carry a typed value (such as an exit kind) that callers find again with
// `find<T>()`.

#include <any>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

class Error {
public:
    explicit Error(std::string message);
    Error(FormatError e);  // NOLINT(google-explicit-constructor): a reader's error is a cause as-is

    template <class T>
    static Error typed(T value, std::string message) {
        Error e(std::move(message));
        e.chain_.back().payload = std::move(value);
        return e;
    }

    Error context(std::string message) &&;
    Error context(std::string message) const&;
    template <class T>
    Error context_typed(T value, std::string message) && {
        Error e = std::move(*this).context(std::move(message));
        e.chain_.back().payload = std::move(value);
        return e;
    }

    // The outermost message.
    const std::string& message() const { return chain_.back().message; }
    // All messages, outermost first.
    std::vector<std::string_view> messages() const;
    // Number of causes below the outermost message.
    std::size_t cause_count() const { return chain_.size() - 1; }

    // The messages outermost first, joined by ": ".
    std::string short_form() const;
    // The outermost message; when there are causes, a blank line, "Caused by:" and one line per
    // cause, indented four spaces, or with indices from 0 right-aligned in five columns when
    // there are two or more. Continuation lines of a multi-line message keep that column.
    std::string long_form() const;

    // The first typed value of type T in the chain, outermost first; null when none.
    template <class T>
    const T* find() const {
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it)
            if (const T* p = std::any_cast<T>(&it->payload)) return p;
        return nullptr;
    }

private:
    struct Link {
        std::string message;
        std::any payload;
    };
    Error() = default;
    std::vector<Link> chain_;  // innermost first
};

}  // namespace vantrel
