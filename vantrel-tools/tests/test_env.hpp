#pragma once
// Scoped setting of VANTREL_DATA_DIR for tests that need a data folder (or its absence).

#include <cstdlib>
#include <optional>
#include <string>

namespace vantrel::tools::test {

class ScopedDataDir {
public:
    explicit ScopedDataDir(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("VANTREL_DATA_DIR")) old_ = old;
        if (value) ::setenv("VANTREL_DATA_DIR", value->c_str(), 1);
        else ::unsetenv("VANTREL_DATA_DIR");
    }
    ~ScopedDataDir() {
        if (old_) ::setenv("VANTREL_DATA_DIR", old_->c_str(), 1);
        else ::unsetenv("VANTREL_DATA_DIR");
    }
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace vantrel::tools::test
