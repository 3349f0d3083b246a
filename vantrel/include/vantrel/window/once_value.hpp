#pragma once
// A value computed once per process on first use: concurrent first callers wait for the one
// that computes, later callers read without a lock, and a failure is kept as its text, so
// every later caller sees the same failure without a second attempt.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantrel::window {

template <class T>
class OnceValue {
public:
    template <class Make>
    const std::expected<T, std::string>& get(Make&& make) const {
        std::call_once(once_, [&] { value_.emplace(std::forward<Make>(make)()); });
        return *value_;
    }

private:
    mutable std::once_flag once_;
    mutable std::optional<std::expected<T, std::string>> value_;
};

}  // namespace vantrel::window
