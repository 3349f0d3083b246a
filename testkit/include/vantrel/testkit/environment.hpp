#pragma once
// Setting and clearing environment variables in the test process, on every platform.

#include <optional>
#include <string>

namespace vantrel::testkit {

// Sets `name` to `value` for this process (and the programs it starts). On Windows an
// empty value removes the variable, as the C runtime has no empty variables.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Sets (or, given nothing, removes) a variable for the scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace vantrel::testkit
