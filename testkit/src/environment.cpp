#include "vantrel/testkit/environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vantrel::testkit {

#ifdef _WIN32
namespace {
// The value as UTF-16: the narrow calls of the C runtime take the ANSI code page.
std::wstring wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}
}  // namespace
#endif

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    const int failed = ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
    const int failed = ::setenv(name, value.c_str(), 1);
#endif
    if (failed) throw std::runtime_error(std::string("cannot set ") + name);
}

void unset_env(const char* name) {
#ifdef _WIN32
    const int failed = ::_wputenv_s(wide(name).c_str(), L"");
#else
    const int failed = ::unsetenv(name);
#endif
    if (failed) throw std::runtime_error(std::string("cannot unset ") + name);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
#ifdef _WIN32
    if (const wchar_t* old = ::_wgetenv(wide(name).c_str())) {
        const std::u8string text = std::filesystem::path(old).u8string();
        old_ = std::string(text.begin(), text.end());
    }
#else
    if (const char* old = std::getenv(name)) old_ = old;
#endif
    if (value) set_env(name, *value);
    else unset_env(name);
}

ScopedEnv::~ScopedEnv() {
    try {
        if (old_) set_env(name_, *old_);
        else unset_env(name_);
    } catch (const std::runtime_error&) {
        // Nothing sensible is left to do in a destructor; the next test sets its own value.
    }
}

}  // namespace vantrel::testkit
