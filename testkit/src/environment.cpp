#include "vantrel/testkit/environment.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vantrel::testkit {

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    const int failed = ::_putenv_s(name, value.c_str());
#else
    const int failed = ::setenv(name, value.c_str(), 1);
#endif
    if (failed) throw std::runtime_error(std::string("cannot set ") + name);
}

void unset_env(const char* name) {
#ifdef _WIN32
    const int failed = ::_putenv_s(name, "");
#else
    const int failed = ::unsetenv(name);
#endif
    if (failed) throw std::runtime_error(std::string("cannot unset ") + name);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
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
