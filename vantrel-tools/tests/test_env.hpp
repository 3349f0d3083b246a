#pragma once
// Scoped setting of VANTREL_DATA_DIR for tests that need a data folder (or its absence).

#include <optional>
#include <string>

#include "vantrel/testkit/environment.hpp"

namespace vantrel::tools::test {

class ScopedDataDir {
public:
    explicit ScopedDataDir(const std::optional<std::string>& value) : env_("VANTREL_DATA_DIR", value) {}

private:
    testkit::ScopedEnv env_;
};

}  // namespace vantrel::tools::test
